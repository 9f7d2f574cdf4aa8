// Random layout work on a small tree of views and on a bare layout network.
//
// Even first byte: records set random texts into the layout attributes of a fixed tree of eight views
// (two of them scrollable, one under the other), run update passes and destroy views; a last pass
// follows. Every rectangle a view ends with must be finite.
// Odd first byte: records give random words to setExpression, set constants, free and reallocate
// nodes of a network of 48 nodes. Nothing may crash or leak.
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "FuzzByteReader.h"
#include "Core/CClassRegistry.h"
#include "Core/CError.h"
#include "Core/CObject.h"
#include "Other/UIScale.h"
#include "UI/CLayoutNetwork.h"
#include "UI/CViewArea.h"
#include "UI/CViewBasePlacement.h"

using namespace qor;

namespace {

class FuzzView : public CViewBasePlacement {
public:
    CError* updateLayout() override { return area ? area->updateLayout() : nullptr; }
    static CError* thunkMouseExit(CObject*) { return nullptr; }
    static void registerHandlers(CClassDescriptor* descriptor) {
        CViewBasePlacement::registerHandlers(descriptor);
        descriptor->setEventHandler(CString("mouse-exit"), &thunkMouseExit);
    }
};

const CCreatorEntry* fuzzCreators() {
    static const CCreatorEntry table[] = {
        QOR_CREATOR("fuzz:view", FuzzView),
        QOR_CREATOR_END,
    };
    return table;
}

CObject* sharedRoot() {
    static CObject* root = [] {
        // Debug lines go nowhere: no hook and no path.
        if (CError* error = buildClassRegistry({coreCreatorTable(), fuzzCreators()})) std::abort();
        CObject* made = CObject::create(&baseDescriptor());
        made->initAsRoot();
        CObject::setSharedRoot(made);
        return made;
    }();
    return root;
}

// Every attribute the view class answers ("placement-match" too, which "placement" "match" reads).
const std::vector<CString>& attributeNames() {
    static const std::vector<CString> names = [] {
        std::vector<CString> all;
        const CClassRegistryEntry* entry = classRegistry().find(CString("fuzz:view"));
        if (!entry) std::abort();
        for (const auto& node : entry->descriptor->attributeHandlers)
            all.push_back(node.key);
        all.push_back(CString("placement-match"));
        return all;
    }();
    return names;
}

// Texts the fuzzer would take long to find alone.
const char* const kWords[] = {
    "inline", "full",       "top",        "bottom",     "left",   "right",    "overlay",    "window-overlay",
    "match",  "scroller-h", "scroller-v", "scroller-p", "center", "balanced", "compact",    "full-compact",
    "auto",   "50%",        "true",       "false",      "^.a",    "^^.b.b1",  "L2 *T3 r-1", "0.25"};
constexpr int kWordCount = int(sizeof(kWords) / sizeof(kWords[0]));

using fuzzsupport::Reader;

void checkFinite(const CObject* object) {
    if (const auto* view = dynamic_cast<const FuzzView*>(object)) {
        if (view->area) {
            for (const CRealRect* r : {&view->area->totalRect, &view->area->clipRect}) {
                if (!std::isfinite(r->x) || !std::isfinite(r->y) || !std::isfinite(r->width) ||
                    !std::isfinite(r->height))
                    std::abort();
            }
        }
    }
    for (const CObject* child : object->children)
        checkFinite(child);
}

void runTree(Reader& in) {
    CObject* shared = sharedRoot();
    setUIScaleFactor((in.byte() & 1) ? 1.5 : 1.0);
    // root - a (a1, a2), b scrollable (b1 scrollable (b11), b2), c
    struct Spec {
        const char* name;
        int parent;
        bool scrollable;
    };
    static const Spec specs[] = {{"root", -1, false}, {"a", 0, false}, {"a1", 1, false},  {"a2", 1, false},
                                 {"b", 0, true},      {"b1", 4, true}, {"b11", 5, false}, {"c", 0, false}};
    std::vector<FuzzView*> views;
    for (const Spec& s : specs) {
        CAttrMap attrs;
        if (s.parent < 0) attrs.findOrInsertText("is-root-view").setString(CString("true"));
        if (s.scrollable) attrs.findOrInsertText("is-scrollable").setString(CString("true"));
        attrs.findOrInsertText("width").setString(CString("20"));
        attrs.findOrInsertText("height").setString(CString("10"));
        FuzzView* made = nullptr;
        CObject* parent = s.parent < 0 ? shared : views[size_t(s.parent)];
        if (!parent) std::abort();
        logAndFree(parent->createChild(made, CString("fuzz:view"), CString(s.name), false, nullptr, &attrs));
        if (!made) std::abort();
        views.push_back(made);
    }
    FuzzView* root = views[0];
    // Views destroyed by a record (with their subtrees) are forgotten here.
    auto forget = [&](CObject* gone) {
        for (FuzzView*& v : views) {
            if (v && (v == gone || v->fullName.toUtf8().rfind(gone->fullName.toUtf8() + ".", 0) == 0))
                v = nullptr;
        }
    };
    int records = 0;
    while (in.more() && ++records < 200) {
        const uint8_t kind = in.byte();
        FuzzView* v = views[in.byte() % views.size()];
        if (kind < 200) {
            const std::vector<CString>& names = attributeNames();
            const CString& attribute = names[in.byte() % names.size()];
            const uint8_t length = in.byte();
            const std::string text =
                length >= 0xF0 ? std::string(kWords[length % kWordCount]) : in.text(length % 64);
            if (v) logAndFree(v->setAttribute(attribute, CString(text.c_str()), true));
        } else if (kind < 240) {
            logAndFree(root->area->updateLayout());
        } else if (v && v != root) {
            forget(v);
            CObject::destroyObject(v);
        }
    }
    logAndFree(root->area->updateLayout());
    checkFinite(root);
    CObject::destroyObject(root);
    setUIScaleFactor(1.0);
}

void runNetwork(Reader& in) {
    CViewAreaUpdateHandler handler;
    CViewArea owner(&handler, nullptr, false);
    CLayoutNetwork net;
    std::vector<uint16_t> nodes;
    const float* value = nullptr;
    for (int i = 0; i < 48; ++i)
        nodes.push_back(net.allocNode(&owner, value));
    int records = 0;
    while (in.more() && ++records < 400) {
        const uint8_t op = in.byte();
        const uint16_t node = nodes[in.byte() % nodes.size()];
        switch (op % 4) {
        case 0: {
            const int count = in.byte() % 40;
            CLayoutExpression e;
            for (int i = 0; i < count; ++i) {
                const uint8_t b0 = in.byte(), b1 = in.byte();
                if (b0 < 0xE0) {
                    // Mostly well-formed words: an opcode, and small operands.
                    const uint16_t code = b0 % 14;
                    e.append(code);
                    if (code == opConst || code == opVar) e.append(uint16_t(b1 % 56));
                } else {
                    e.append(uint16_t(b0 << 8 | b1));
                }
            }
            net.setExpression(node, e);
            break;
        }
        case 1: {
            const int16_t raw = int16_t(in.byte() << 8 | in.byte());
            net.setConstant(node, double(raw) / 8.0);
            break;
        }
        case 2:
            net.freeNode(node);
            for (uint16_t& n : nodes) {
                if (n == node) n = net.allocNode(&owner, value);
            }
            break;
        default: {
            const int16_t raw = int16_t(in.byte() << 8 | in.byte());
            (void)net.constantIndex(float(raw) / 4.0f);
            break;
        }
        }
    }
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size == 0) return 0;
    Reader in{data + 1, data + size};
    if (data[0] & 1) {
        runNetwork(in);
    } else {
        runTree(in);
    }
    return 0;
}
