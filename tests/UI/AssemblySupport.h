// The assembled editor in this process: a plug-in instance made through the entry function, its editor
// opened inside a pretend host window on the recording native-window system with the pump's manual
// clock, the user interface's tree reached by path, scripted mouse events on its views, and the pixels
// each window was given. Debug lines are collected while a case runs; errorLines() lists those that
// report an error.
#pragma once

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "../Plugin/PluginInProcess.h"
#include "Audio/VST/CAudioWrapperVSTEditor.h"
#include "Core/CError.h"
#include "Core/CApplicationData.h"
#include "Core/CObject.h"
#include "Core/CSharedAttribute.h"
#include "Platform/MessagePump.h"
#include "Platform/PointerService.h"
#include "Platform/Vst/VstEffect.h"
#include "TestErrors.h"
#include "UI/CLinearBitmapDC.h"
#include "UI/CTextView.h"
#include "UI/CTextWrapper.h"
#include "UI/CView.h"
#include "UI/CWindowRenderer.h"
#include "ViewsPictureSupport.h"
#include "WindowsTestSupport.h"
#include "plugin/VstPlugin.h"
#include "TestStrings.h"

namespace asmtest {

// The pointer of the pretend desktop: drags hide and warp it; nothing reaches a display.
class QuietPointer : public qor::sys::CPointerService {
public:
    void warpPointer(int32_t, int32_t) override {}
    void showPointer(uint64_t, bool) override {}
    bool windowOrigin(uint64_t, double& x, double& y) override {
        x = y = 0;
        return false;
    }
};

using qortest::errorText;

using qortest::S;

// The recording window system that also keeps, per window, the picture its paints put together.
class AssemblyWindowSystem : public wintest::FakeWindowSystem {
public:
    void putBitmap(qor::sys::WindowHandle window, const qor::CLinearBitmapDC& bitmap, int32_t x, int32_t y) override {
        FakeWindowSystem::putBitmap(window, bitmap, x, y);
        Window* w = find(window);
        if (!w) return;
        qor::CLinearBitmap& canvas = canvases[window];
        if (canvas.width != w->rect.width || canvas.height != w->rect.height)
            (void)errorText(canvas.resize(w->rect.width, w->rect.height));
        for (int32_t row = 0; row < bitmap.height; ++row) {
            const int32_t cy = y + row;
            if (cy < 0 || cy >= canvas.height) continue;
            for (int32_t column = 0; column < bitmap.width; ++column) {
                const int32_t cx = x + column;
                if (cx < 0 || cx >= canvas.width) continue;
                std::memcpy(canvas.pixelRow(cy) + size_t(cx) * 4, bitmap.pixelRow(row) + size_t(column) * 4, 4);
            }
        }
    }
    // An invalidated area is painted at the next idle call (as a window system's expose would ask).
    void invalidate(qor::sys::WindowHandle window, int32_t left, int32_t top, int32_t right, int32_t bottom) override {
        FakeWindowSystem::invalidate(window, left, top, right, bottom);
        invalidated.push_back({window, qor::CIntRect{left, top, right - left, bottom - top}});
        auto [it, added] = pendingPaints.try_emplace(window, qor::CIntRect{left, top, right - left, bottom - top});
        if (!added) {
            qor::CIntRect& r = it->second;
            const int32_t l = std::min(r.x, left), t = std::min(r.y, top);
            const int32_t rr = std::max(r.x + r.width, right), b = std::max(r.y + r.height, bottom);
            r = qor::CIntRect{l, t, rr - l, b - t};
        }
    }
    void destroyNativeWindow(qor::sys::WindowHandle window) override {
        pendingPaints.erase(window);
        canvases.erase(window);
        FakeWindowSystem::destroyNativeWindow(window);
    }
    std::map<qor::sys::WindowHandle, qor::CLinearBitmap> canvases;
    std::map<qor::sys::WindowHandle, qor::CIntRect> pendingPaints;
    // Every area a window invalidated (a render pass invalidates each sector it redrew), in order.
    std::vector<std::pair<qor::sys::WindowHandle, qor::CIntRect>> invalidated;
};

// Collects the debug lines while alive.
// The pixel rows of a list's paragraph: the rectangle of the rows, in the list's window, that lie on the
// paragraph's first line as the list has laid it out; empty when none does.
inline qor::CRealRect listRowRect(qor::CTextView* list, int32_t paragraph) {
    if (!list || !list->wrapper) return {};
    const qor::CRealRect box = list->viewTotalRect();
    int first = -1, last = -1;
    for (int y = 0; y < int(box.height); ++y) {
        const qor::CTextLine* line = list->wrapper->lineAt(double(y), false);
        if (line && line->paragraphIndex == paragraph) {
            if (first < 0) first = y;
            last = y;
        } else if (first >= 0) {
            break;
        }
    }
    if (first < 0) return {};
    return {box.x, box.y + first, box.width, double(last - first + 1)};
}

struct AssemblyDebugLines : qor::CDebugLogHook {
    AssemblyDebugLines() { qor::setDebugLogHook(this); }
    ~AssemblyDebugLines() override { qor::setDebugLogHook(nullptr); }
    void debugLine(const qor::CString& line) override { lines.push_back(line.toNarrow()); }
    std::vector<std::string> lines;
};

class AssemblyTest : public ::testing::Test {
protected:
    // Where the pretend host window sits on the pretend desktop.
    static constexpr uint64_t kHostWindow = 0x5000;
    static constexpr int32_t kHostX = 100, kHostY = 80;

    void SetUp() override {
        qor::setWindowSystem(&system);
        qor::setPointerService(&pointer);
        qor::sys::setManualClock(true);
        debug = std::make_unique<AssemblyDebugLines>();
        plugin = std::make_unique<plugintest::CInProcessInstance>(&qor::pluginMain, 44100.0, 512);
        ASSERT_TRUE(plugin->valid());
        openEditor();
    }
    void TearDown() override {
        resetSettings();
        closeEditor();
        plugin.reset();
        qor::sys::pumpMessages();
        debug.reset();
        qor::setWindowSystem(nullptr);
        qor::setPointerService(nullptr);
        qor::sys::setManualClock(false);
    }

    // The stored settings go back to their defaults, so that the next case of a whole-program run (one
    // home folder for all) starts from them.
    void resetSettings() {
        bool changed = false;
        for (const char* store : {"ui.global-data", "ui.local-data"}) {
            qor::CObject* data = find(store);
            if (!data) continue;
            for (qor::CObject* child : data->children) {
                auto* setting = dynamic_cast<qor::CSharedAttribute*>(child);
                if (!setting) continue;
                const qor::CString name = setting->getAttrString(S("attribute"));
                const qor::CString def = setting->getAttrString(S("def-value"));
                if (setting->getAttrString(name) == def) continue;
                setting->storeValue(def);
                changed = true;
            }
        }
        // The update check's date is an item of its own.
        qor::CByteBuffer date;
        qor::CLocalData::instance().load(S("last-check-date"), date, qor::CApplicationData::kTypeString, false);
        if (date.size() != 0)
            qor::CLocalData::instance().save(S("last-check-date"), qor::CByteBuffer(), nullptr,
                                             qor::CApplicationData::kTypeString);
        if (changed) settle();
    }

    // Opens the editor in the host window (the size the editor asks for) and lets it settle.
    // Opens the editor in the host's window, then lets it settle for `settleMs` of idle calls.
    void openEditor(uint32_t settleMs = 500) {
        qor::vst::Rect* rect = nullptr;
        ASSERT_EQ(plugin->dispatch(qor::vst::kEffEditGetRect, 0, 0, &rect), 1);
        ASSERT_NE(rect, nullptr);
        system.foreign[kHostWindow] = qor::CIntRect{kHostX, kHostY, rect->right - rect->left, rect->bottom - rect->top};
        ASSERT_EQ(plugin->dispatch(qor::vst::kEffEditOpen, 0, 0, reinterpret_cast<void*>(uintptr_t(kHostWindow))), 1);
        auto* effect = static_cast<qor::vst::CEffectBase*>(plugin->effect()->object);
        editor = dynamic_cast<CAudioWrapperVSTEditor*>(effect->getEditor());
        ASSERT_NE(editor, nullptr);
        root = editor->userInterfaceRoot();
        ASSERT_NE(root, nullptr);
        main = editor->mainRenderer();
        ASSERT_NE(main, nullptr);
        idle(settleMs);
    }
    void closeEditor() {
        if (!editor || !editor->userInterfaceRoot()) return;
        plugin->dispatch(qor::vst::kEffEditClose);
        qor::sys::pumpMessages();
        root = nullptr;
        main = nullptr;
    }

    // The host's idle calls for `ms` milliseconds of the manual clock, one every 10 ms: timers fall due,
    // posted and bridged events run, the main window renders.
    void idle(uint32_t ms = 10) {
        for (uint32_t t = 0; t < ms; t += 10) {
            qor::sys::advanceManualClock(10);
            plugin->dispatch(qor::vst::kEffEditIdle);
            paintPending();
        }
    }
    // Paints what the windows invalidated, as the window procedure's "paint" does.
    void paintPending() {
        if (system.pendingPaints.empty()) return;
        std::map<qor::sys::WindowHandle, qor::CIntRect> due;
        due.swap(system.pendingPaints);
        for (qor::CWindowRenderer* r : renderers()) {
            auto it = due.find(r->windowHandle);
            if (it == due.end()) continue;
            qor::CAttrMap paint;
            paint.findOrInsertText("x").setReal(it->second.x);
            paint.findOrInsertText("y").setReal(it->second.y);
            paint.findOrInsertText("width").setReal(it->second.width);
            paint.findOrInsertText("height").setReal(it->second.height);
            const std::string error = errorText(r->runEvent(S("paint"), &paint));
            EXPECT_EQ(error, "") << "paint of " << r->fullName.toNarrow();
        }
    }
    // Enough idle time for windows to open, close and draw (the window opener's timer runs at 15 Hz).
    void settle() { idle(500); }

    // The object at a path of the user interface's tree ("ui.main-window...."), or null.
    qor::CObject* find(const std::string& path) const { return root ? root->findObject(S(path)) : nullptr; }
    qor::CView* view(const std::string& path) const { return dynamic_cast<qor::CView*>(find(path)); }
    // The renderer of the window whose root view is the object (or contains it).
    static qor::CWindowRenderer* rendererOf(qor::CObject* object) {
        for (qor::CObject* at = object; at; at = at->parent) {
            for (int32_t i = 0; i < at->children.count(); ++i) {
                if (auto* r = dynamic_cast<qor::CWindowRenderer*>(at->children[i])) return r;
            }
        }
        return nullptr;
    }
    // The open windows' renderers (the main window's first), found in the tree.
    std::vector<qor::CWindowRenderer*> renderers() const {
        std::vector<qor::CWindowRenderer*> found;
        collect(root, found);
        return found;
    }

    // Mouse events at window point (x, y) of a renderer's window, as its window procedure raises them.
    std::string button(qor::CWindowRenderer* r, double x, double y, char b, bool down) {
        qor::CAttrMap map = mouseMap(r, x, y);
        map.findOrInsertText("button").setInt(b);
        map.findOrInsertText("is-button-down").setInt(down ? 1 : 0);
        map.findOrInsertText("is-double-click").setInt(0);
        return errorText(r->runEvent(S("mouse-button"), &map));
    }
    std::string move(qor::CWindowRenderer* r, double x, double y, bool leftDown = false) {
        qor::CAttrMap map = mouseMap(r, x, y);
        map.findOrInsertText("is-button-l").setInt(leftDown ? 1 : 0);
        map.findOrInsertText("is-button-r").setInt(0);
        return errorText(r->runEvent(S("mouse-move"), &map));
    }
    // A left click in the middle of a view, on its own window: move, press, release, then idle time.
    std::string click(qor::CView* v, char b = 'L') {
        if (!v) return "no view";
        qor::CWindowRenderer* r = rendererOf(v);
        if (!r) return "no window";
        const qor::CRealRect box = v->viewTotalRect();
        const double x = box.x + box.width / 2, y = box.y + box.height / 2;
        std::string out = move(r, x, y);
        out += button(r, x, y, b, true);
        out += button(r, x, y, b, false);
        settle();
        return out;
    }
    std::string click(const std::string& path, char b = 'L') { return click(view(path), b); }

    // The debug lines that report something wrong (every line but the library's start and stop and the
    // UI parameters' activity trace), since the case began or the last clearErrorLines().
    std::vector<std::string> errorLines() const {
        static const char* const benign[] = {"Initializing application", "Finalizing application",
                                             "checkUIParamActivity ", "handleUIParam ", "registerUIParam ",
                                             "performRegisterUIParam ", "audio graph: "};
        std::vector<std::string> found;
        for (const std::string& line : debug->lines) {
            bool ok = false;
            for (const char* b : benign)
                ok = ok || line.find(b) != std::string::npos;
            // Each line once, in the order first written.
            if (!ok && std::find(found.begin(), found.end(), line) == found.end()) found.push_back(line);
        }
        return found;
    }
    void clearErrorLines() { debug->lines.clear(); }
    const std::vector<std::string>& debugLines() const { return debug->lines; }

    // The picture a window's paints put together (null before its first paint).
    const qor::CLinearBitmap* pixels(qor::CWindowRenderer* r) const {
        auto it = system.canvases.find(r->windowHandle);
        return it == system.canvases.end() ? nullptr : &it->second;
    }

    // Writes a window's picture as PNG (to look at while writing a case).
    bool savePicture(qor::CWindowRenderer* r, const std::string& path) const {
        const qor::CLinearBitmap* picture = pixels(r);
        return picture && viewstest::savePng(path, *picture);
    }

    AssemblyWindowSystem system;
    // The editor's windows are the recording system's, which no display knows: hiding, showing and
    // warping the pointer are recorded instead.
    viewstest::RecordingPointer pointer;
    std::unique_ptr<AssemblyDebugLines> debug;
    std::unique_ptr<plugintest::CInProcessInstance> plugin;
    CAudioWrapperVSTEditor* editor = nullptr;
    qor::CObject* root = nullptr;
    qor::CWindowRenderer* main = nullptr;

private:
    static qor::CAttrMap mouseMap(qor::CWindowRenderer* r, double x, double y) {
        qor::CAttrMap map;
        map.findOrInsertText("x").setInt(int32_t(r->actualX + x));
        map.findOrInsertText("y").setInt(int32_t(r->actualY + y));
        map.findOrInsertText("is-alt").setInt(0);
        map.findOrInsertText("is-ctrl").setInt(0);
        map.findOrInsertText("is-shift").setInt(0);
        return map;
    }
    static void collect(qor::CObject* at, std::vector<qor::CWindowRenderer*>& found) {
        if (!at) return;
        if (auto* r = dynamic_cast<qor::CWindowRenderer*>(at)) found.push_back(r);
        for (int32_t i = 0; i < at->children.count(); ++i)
            collect(at->children[i], found);
    }
};

} // namespace asmtest
