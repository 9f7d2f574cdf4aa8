// Random view states and commands: a view under a root whose window is a plain object, with state
// objects of random "state-name", "state-attrs", values and durations and commands of random attributes
// on random events; then records of random set, unset and toggle calls (immediate or not), events run at
// the views and clock ticks raising "render". Nothing may crash, hang or leak, and every morphing value
// written stays finite.
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

#include "Core/CClassRegistry.h"
#include "Core/CError.h"
#include "Core/CObject.h"
#include "FuzzByteReader.h"
#include "FuzzViewsTree.h"
#include "Core/CNotifyServer.h"
#include "UI/CView.h"
#include "UI/CViewColors.h"
#include "UI/CViewCommand.h"
#include "UI/CWindowRenderer.h"

using namespace qor;
using fuzzsupport::Reader;

namespace {

// The clock the views read through fuzzClock. It is reset to 0 for each input and only advanced by
// the tick records, by a byte over 256: 0 to 255/256 per tick.
double fuzzNow = 0.0;
double fuzzClock() {
    return fuzzNow;
}

// The creator table given to viewsTree. It registers CDynamicPalette under "fuzz:dynamic-palette"
// and is closed by QOR_CREATOR_END.
const CCreatorEntry* fuzzCreators() {
    static const CCreatorEntry table[] = {
        QOR_CREATOR("fuzz:dynamic-palette", CDynamicPalette),
        QOR_CREATOR_END,
    };
    return table;
}

// Built once per process by the static lambda and reused by every input. It adds a plain
// "core:object" named "win" under "ui", aborts if that child was not made, and installs fuzzClock
// as the UI clock before any view is created.
CObject* sharedRoot() {
    static CObject* root = [] {
        CObject* made = fuzzsupport::viewsTree(fuzzCreators());
        CObject* window = nullptr;
        logAndFree(made->findObject(CString("ui"))->createChild(window, CString("core:object"), CString("win"), false,
                                                               nullptr, nullptr));
        if (!window) std::abort();
        setUIClockSource(&fuzzClock);
        return made;
    }();
    return root;
}

// State names mix valid ones with the empty name, a blank, a name holding a space and a case
// variant of "hover".
const char* const kNames[] = {"hover", "pushed", "a", "b", "ok", "", " ", "a b", "Hover"};
const char* const kAttrs[] = {"opacity", "width", "height", "color-state", "image-set-range", "title",
                              "inner-border", "duration", "morph-duration", "full-name", "is-hidden", "x"};
// Values span percentages, units, signs, an exponent, an overflowing integer, a comma decimal, the
// texts "nan" and "inf", and path-like and list-like texts, so the parsers meet every kind.
const char* const kValues[] = {"0",  "1.0", "0.5", "50%", "100%", "22", "-3", "1e9", "12px", "/Hover", "Active",
                               "",   "%",   "99999999999", "-0", "0,25", "true", "L2 T3", "nan", "inf"};
const char* const kCommandAttrs[] = {"condition-state-set", "condition-state-unset", "run-event", "run-event-target",
                                     "run-event-params", "run-event-forward-params", "set-state", "unset-state",
                                     "toggle-state", "state-target", "set-attr", "set-attr-target", "set-attr-value",
                                     "toggle-attr", "toggle-attr-target", "reset-shared-attr"};
// Events a command may run: none of them raises the events commands are bound to (a description that
// has a view's command run the very event it is bound to recurses without end).
const char* const kRunEvents[] = {"set-state", "unset-state", "timer", "no-such-event", "request-view-area-updates"};
// Target paths, including the empty path, an unknown object, a parameter reference and a climb
// past the root.
const char* const kPaths[] = {".", "^", "^v1", "^v0", "ui.win", "", "ui.nowhere", ".run-event-params", "^^"};
const char* const kOnEvents[] = {"state-ready", "mouse-enter", "mouse-exit", "mouse-press", "mouse-release",
                                 "mouse-cancel"};

template <size_t N>
const char* pick(Reader& in, const char* const (&list)[N]) {
    // The list entry is chosen by the next byte modulo the list length.
    return list[in.byte() % N];
}

// Draws a byte b. From 0xE0 up (32 of 256 values) it returns b % 12 raw bytes from the reader;
// otherwise it returns list entry b % count. For example, b = 0xE5 (229) gives 1 raw byte, and b =
// 0x0A with count 20 gives list[10].
std::string text(Reader& in, const char* const* list, size_t count) {
    const uint8_t b = in.byte();
    return b >= 0xE0 ? in.text(b % 12) : std::string(list[b % count]);
}

// Aborts, which the fuzzer reports as a crash, when a morph record value, the blend, or an
// opacity, width or height attribute stored as a real is NaN or infinite.
void checkFinite(CView* v) {
    for (const CViewAttrMorph* record : {&v->morphOpacity, &v->morphWidth, &v->morphHeight}) {
        if (!std::isfinite(record->value)) std::abort();
    }
    if (!std::isfinite(v->blend)) std::abort();
    for (const char* name : {"opacity", "width", "height"}) {
        auto it = v->attributes.find(CString(name));
        if (it && it->value.type == CAttrValue::kTypeReal && !std::isfinite(it->value.realValue)) std::abort();
    }
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    Reader in{data, data + size};
    CObject* shared = sharedRoot();
    CObject* ui = shared->findObject(CString("ui"));
    CObject* window = shared->findObject(CString("ui.win"));
    // The root object is shared across inputs, so the clock must restart here for runs to repeat.
    fuzzNow = 0.0;

    CAttrMap rootAttrs;
    rootAttrs.findOrInsertText("is-root-view").setString(CString("true"));
    // Half of the inputs bind the root view to "ui.win"; the others leave it with no window.
    if (in.byte() & 1) rootAttrs.findOrInsertText("window").setString(CString("ui.win"));
    CView* root = nullptr;
    logAndFree(ui->createChild(root, CString("ui:view"), CString("root"), false, nullptr, &rootAttrs));
    // Without a root there is nothing to fuzz; the input is simply accepted.
    if (!root) return 0;
    std::vector<CView*> views;
    for (int i = 0; i < 2; ++i) {
        // Built as the loader builds: the view, its state and command children, then its initChilds.
        CView* v = nullptr;
        CAttrMap attrs;
        // Zero to three attributes. findOrInsert makes a repeated name overwrite the earlier
        // value.
        for (int k = in.byte() % 4; k > 0; --k)
            attrs.findOrInsert(CString(pick(in, kAttrs))).setString(CString(text(in, kValues, 20).c_str()));
        CObject* made = nullptr;
        logAndFree(root->addChild(made, CString("ui:view"), CString(i == 0 ? "v0" : "v1"), false));
        v = dynamic_cast<CView*>(made);
        if (!v) continue;
        // init reads its attributes through pendingAttributes. The pointer is cleared right after,
        // because attrs dies at the end of this iteration.
        v->pendingAttributes = &attrs;
        CError* error = v->init();
        v->pendingAttributes = nullptr;
        if (!error) error = v->postInit();
        if (error) {
            logAndFree(error);
            continue;
        }
        for (int s = in.byte() % 4; s > 0; --s) {
            CAttrMap stateAttrs;
            stateAttrs.findOrInsertText("state-name").setString(CString(text(in, kNames, 9).c_str()));
            std::string list;
            for (int k = in.byte() % 4; k > 0; --k) {
                const char* name = pick(in, kAttrs);
                list += (list.empty() ? "" : " ") + std::string(name);
                stateAttrs.findOrInsert(CString(name)).setString(CString(text(in, kValues, 20).c_str()));
            }
            // An odd byte replaces the built list with up to 15 raw bytes, so "state-attrs" may
            // name attributes that were never set, or unparseable text.
            if (in.byte() & 1) list = in.text(in.byte() % 16);
            stateAttrs.findOrInsertText("state-attrs").setString(CString(list.c_str()));
            stateAttrs.findOrInsertText("duration").setString(CString(text(in, kValues, 20).c_str()));
            stateAttrs.findOrInsertText("morph-duration").setString(CString(text(in, kValues, 20).c_str()));
            CViewState* state = nullptr;
            logAndFree(v->createChild(state, CString("ui:view-state"), CString("state"), false, nullptr, &stateAttrs));
        }
        for (int c = in.byte() % 4; c > 0; --c) {
            CAttrMap commandAttrs;
            commandAttrs.findOrInsertText("on-event").setString(CString(pick(in, kOnEvents)));
            for (int k = in.byte() % 5; k > 0; --k) {
                const char* name = pick(in, kCommandAttrs);
                // "run-event" only takes names from kRunEvents, which keeps commands from
                // re-running their own event. Every other attribute gets a path or a state name.
                const std::string value = std::string(name) == "run-event" ? pick(in, kRunEvents)
                                          : (in.byte() & 1)               ? pick(in, kPaths)
                                                                          : text(in, kNames, 9);
                commandAttrs.findOrInsert(CString(name)).setString(CString(value.c_str()));
            }
            CViewCommand* command = nullptr;
            logAndFree(v->createChild(command, CString("ui:view-command"), CString("cmd"), false, nullptr, &commandAttrs));
        }
        // Runs only after all state and command children exist, matching the loader's order.
        logAndFree(v->initChilds());
        views.push_back(v);
    }
    int records = 0;
    // ++records < 96 lets at most 95 records run; the loop also ends when the reader has no bytes
    // left.
    while (!views.empty() && in.more() && ++records < 96) {
        const uint8_t kind = in.byte();
        CView* v = views[in.byte() % views.size()];
        // The top bit of kind selects immediate, and kind % 6 selects the action. For example,
        // 0x86 (134) gives 134 % 6 = 2, an immediate toggle.
        const bool immediate = (kind & 0x80) != 0;
        switch (kind % 6) {
        case 0: logAndFree(v->setState(CString(text(in, kNames, 9).c_str()), immediate)); break;
        case 1: logAndFree(v->unsetState(CString(text(in, kNames, 9).c_str()), immediate)); break;
        case 2: logAndFree(v->toggleState(CString(text(in, kNames, 9).c_str()), immediate)); break;
        case 3: {
            // Time moves forward before "render" is raised at the window, so pending morphs
            // advance by this step.
            fuzzNow += double(in.byte()) / 256.0;
            logAndFree(window->notify(CString("render"), false));
            break;
        }
        case 4: {
            CAttrMap params;
            params.findOrInsertText("state").setString(CString(text(in, kNames, 9).c_str()));
            // Bit 0x40 passes parameters carrying a "state" entry; otherwise the command runs with
            // none.
            logAndFree(v->runCommand(CString(pick(in, kOnEvents)), (kind & 0x40) ? &params : nullptr));
            break;
        }
        // Only kind % 6 == 5 lands here; bit 0x40 picks enter or exit.
        default: logAndFree(v->runEvent(CString((kind & 0x40) ? "mouse-enter" : "mouse-exit"))); break;
        }
        // Finiteness is checked after every record, so a bad value is caught at the step that
        // wrote it.
        for (CView* each : views)
            checkFinite(each);
    }
    // Destroying the root removes this input's views, so the shared tree is back to its built
    // state for the next input.
    CObject::destroyObject(root);
    return 0;
}
