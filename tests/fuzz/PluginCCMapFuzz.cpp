// Feeds bytes to the MIDI-controller table as the payload of its "ccmap" item. Nothing may crash or
// touch memory it should not; every entry is null or one of the instance's parameters.
#include <cstddef>
#include <cstdint>
#include <cstdlib>

#include "Audio/AudioCreators.h"
#include "Audio/CAudioCCTable.h"
#include "Audio/CAudioEnv.h"
#include "Audio/CAudioParamCollector.h"
#include "Audio/WrapperCreators.h"
#include "Core/CAttrValue.h"
#include "Core/CByteBuffer.h"
#include "Core/CClassRegistry.h"
#include "Core/CError.h"
#include "Core/CObject.h"

using namespace qor;

namespace {

// Built once and shared by every input. params holds the only two parameters the table may point
// to.
struct Instance {
    CObject* root = nullptr;
    CAudioParamCollector* collector = nullptr;
    CAudioCCTable* table = nullptr;
    CAudioParam* params[2] = {};
};

// Logs the error before aborting, so the failing setup step can be seen.
void require(CError* error) {
    if (error) {
        logError(error);
        delete error;
        std::abort();
    }
}

// Creates a typed child with an optional single attribute given at creation. Any failure aborts.
template <class T>
T* make(CObject* parent, const char* tag, const char* name, const char* key = nullptr,
        const char* value = nullptr) {
    CAttrMap pending;
    if (key) pending.findOrInsertText(key).setText(value);
    T* child = nullptr;
    require(parent->createChild(child, CString(tag), CString(name), false, &pending, nullptr));
    return child;
}

const Instance& instance() {
    static const Instance made = [] {
        Instance in;
        require(buildClassRegistry({coreCreatorTable(), audioCreatorTable(), wrapperCreatorTable()}));
        in.root = CObject::create(&baseDescriptor());
        in.root->initAsRoot();
        CObject::setSharedRoot(in.root);
        // The environment is made first, because the collector's "env" attribute names it.
        make<CAudioEnv>(in.root, "audio:audio-env", "audio-env");
        in.collector = make<CAudioParamCollector>(in.root, "audio:param-collector", "param-collector", "env",
                                                  "audio-env");
        in.params[0] = in.collector->getParam(CString("plugin.a"));
        in.params[1] = in.collector->getParam(CString("plugin.b"));
        in.table = make<CAudioCCTable>(in.root, "audio:cctable", "cctable");
        return in;
    }();
    return made;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const Instance& in = instance();
    // Inputs over 1 MiB are skipped, which keeps the size within int32_t.
    if (size > 1 << 20) return 0;
    CByteBuffer payload;
    payload.assign(data, int32_t(size));
    // The error is dropped; only the table's state after the load is checked.
    delete in.table->loadMap(payload);
    // Every controller slot is checked, whether or not the payload touched it.
    for (int32_t c = 0; c < CAudioCCTable::kControllerCount; ++c) {
        CAudioParam* p = in.table->entry(c);
        if (p && p != in.params[0] && p != in.params[1]) std::abort();
    }
    return 0;
}
