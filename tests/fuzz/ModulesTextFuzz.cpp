// Feeds bytes to the texts the modules parse: the latency uniformer's "latencies" table and the
// process switch's "process-list". Nothing may crash; every latency entry has a rate of at least 1 and
// a latency of at least 0, and every switch entry has a non-negative index and a definition.
//
// The first byte chooses the text: even - "latencies", odd - "process-list" of a switch whose children
// are "mod1" and "mod2".
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

#include "Audio/AudioCreators.h"
#include "Audio/GraphCreators.h"
#include "Audio/Processes/CModProcessSeq.h"
#include "Audio/Processes/CModRate.h"
#include "Audio/Processes/ModuleCreators.h"
#include "Core/CAttrValue.h"
#include "Core/CClassRegistry.h"
#include "Core/CError.h"
#include "Core/CObject.h"

using namespace qor;

namespace {

CModProcessSwitchDef* switchDef() {
    static CModProcessSwitchDef* d = [] {
        if (CError* e = buildClassRegistry(
                {coreCreatorTable(), audioCreatorTable(), graphCreatorTable(), moduleCreatorTable()})) {
            delete e;
            std::abort();
        }
        CObject* root = CObject::create(&baseDescriptor());
        root->initAsRoot();
        CObject::setSharedRoot(root);
        CAttrMap none;
        CModProcessSwitchDef* sw = nullptr;
        if (CError* e = root->createChild(sw, CString("audio:modProcessSwitch"), CString("sw"), false, &none,
                                          nullptr)) {
            delete e;
            std::abort();
        }
        for (const char* n : {"mod1", "mod2"}) {
            CObject* child = nullptr;
            if (CError* e =
                    sw->createChild(child, CString("audio:modNode"), CString(n), false, &none, nullptr)) {
                delete e;
                std::abort();
            }
        }
        return sw;
    }();
    return d;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < 1) return 0;
    const std::string text(reinterpret_cast<const char*>(data + 1), size - 1);
    if (text.find('\0') != std::string::npos) return 0;
    if ((data[0] & 1) == 0) {
        CArray<CLatencyEntry> table;
        CModLatencyUniformerDef::parseLatencies(CString(text.c_str()), table);
        for (const CLatencyEntry& e : table)
            if (e.rate < 1 || e.latency < 0) std::abort();
        return 0;
    }
    CModProcessSwitchDef* d = switchDef();
    if (CError* e = d->setAttribute(CString("process-list"), CString(text.c_str()), true)) delete e;
    if (CError* e = d->initChilds()) delete e;
    for (auto it = d->processList.begin(); it; ++it)
        if (it->key < 0 || !it->value || !it->value->definition) std::abort();
    return 0;
}
