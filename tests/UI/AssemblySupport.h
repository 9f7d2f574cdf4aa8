// The assembled editor in this process: a plug-in instance made through the entry function, its editor
// opened inside a pretend host window on the recording native-window system with the pump's manual
// clock, the user interface's tree reached by path, scripted mouse events on its views, and the pixels
// each window was given. Debug lines are collected while a case runs; errorLines() lists those that
// report an error.
#pragma once

#include <gtest/gtest.h>

#include <sys/stat.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "../Plugin/PluginInProcess.h"
#include "Audio/CAudioParam.h"
#include "Audio/CAudioParamCollector.h"
#include "Audio/CAudioWrapper.h"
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
#include "UI/Controls/CControlSurface.h"
#include "ViewsPictureSupport.h"
#include "WindowsTestSupport.h"
#include "plugin/VstPlugin.h"
#include "TestStrings.h"

namespace asmtest {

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
        // The columns that fall on the canvas, copied a row at a time (a copy per pixel was a good part
        // of the editor cases' time under the sanitizers, which check each copy).
        const int32_t first = std::max(0, -x), end = std::min(bitmap.width, canvas.width - x);
        for (int32_t row = 0; row < bitmap.height && first < end; ++row) {
            const int32_t cy = y + row;
            if (cy < 0 || cy >= canvas.height) continue;
            std::memcpy(canvas.pixelRow(cy) + size_t(x + first) * 4, bitmap.pixelRow(row) + size_t(first) * 4,
                        size_t(end - first) * 4);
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
        restorePath();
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
    // Audio blocks (the parameter changes the editor queued are applied at the start of each, and its
    // requests reach the audio side), then idle time.
    void run(int blocks = 2) {
        for (int i = 0; i < blocks; ++i)
            plugin->process();
        settle();
    }

    // An audio parameter of the instance by its full name, or null.
    qor::CAudioParam* param(const char* name) {
        qor::CAudioWrapper* wrapper = plugin->wrapper();
        return wrapper && wrapper->paramCollector ? wrapper->paramCollector->findParam(S(name)) : nullptr;
    }
    // A band gain on the audio side (kept as a factor), in dB rounded to 0.01 dB; -999 without one.
    double gainDb(int32_t group, int32_t band) {
        qor::CAudioParam* p = param("plugin.modMain.modTessarinGEQ.geq-gains");
        const double factor = p ? p->currentValues().elementValue(group, band) : 0.0;
        return factor > 0.0 ? std::round(2000.0 * std::log10(factor)) / 100.0 : -999.0;
    }

    // The object at a path of the user interface's tree ("ui.main-window...."), or null.
    qor::CObject* find(const std::string& path) const { return root ? root->findObject(S(path)) : nullptr; }
    qor::CView* view(const std::string& path) const { return dynamic_cast<qor::CView*>(find(path)); }
    // The curve editor's surface of a panel of the main window ("ui.main-window.panels.eq-a"), or null.
    qor::CControlSurface* surface(const std::string& panel) const {
        return dynamic_cast<qor::CControlSurface*>(find(panel + ".curve.graph.surface"));
    }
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
    // The windows open besides the main window, in the order they opened.
    std::vector<qor::CWindowRenderer*> popups() const {
        std::vector<qor::CWindowRenderer*> found = renderers();
        std::erase(found, main);
        return found;
    }
    // The root view of the window opened since `before` was taken (the first new renderer's), or null.
    qor::CView* newWindowSince(const std::vector<qor::CWindowRenderer*>& before) const {
        for (qor::CWindowRenderer* r : renderers())
            if (std::find(before.begin(), before.end(), r) == before.end()) return dynamic_cast<qor::CView*>(r->parent);
        return nullptr;
    }

    // The first object of the tree from `at` (itself included, then depth first) with that name, or null.
    static qor::CObject* named(qor::CObject* at, const char* name) {
        if (!at) return nullptr;
        if (at->getAttrString(S("name")).toUtf8() == name) return at;
        for (qor::CObject* child : at->children)
            if (qor::CObject* found = named(child, name)) return found;
        return nullptr;
    }
    static qor::CView* namedView(qor::CObject* at, const char* name) { return dynamic_cast<qor::CView*>(named(at, name)); }
    // The view at a path below a window's root view, or null.
    qor::CView* in(qor::CView* rootView, const std::string& path) const {
        return rootView ? view(rootView->fullName.toNarrow() + "." + path) : nullptr;
    }
    // An attribute's text, "<none>" without the object.
    static std::string attr(qor::CObject* o, const char* name) {
        return o ? o->getAttrString(S(name)).toUtf8() : std::string("<none>");
    }
    // The paragraphs a text view shows.
    static std::vector<std::string> paragraphs(qor::CView* v) {
        std::vector<std::string> out;
        auto* text = dynamic_cast<qor::CTextView*>(v);
        if (!text || !text->wrapper) return out;
        for (int i = 0; i < text->wrapper->paragraphCount(); ++i)
            out.push_back(text->wrapper->getParagraph(i).text.toUtf8());
        return out;
    }

    // The root view of the window a view opened (its child root view), or null.
    static qor::CView* popupOf(qor::CObject* opener) {
        if (!opener) return nullptr;
        for (qor::CObject* child : opener->children) {
            auto* r = dynamic_cast<qor::CView*>(child);
            if (r && r->getAttrBool(S("is-root-view"))) return r;
        }
        return nullptr;
    }
    // The root view of the window that `opener` has open (by its "popup window name"), or null.
    static qor::CView* windowOf(qor::CView* opener) {
        if (!opener || opener->popupWindowName.isEmpty()) return nullptr;
        qor::CObject* renderer = opener->findObject(opener->popupWindowName);
        return renderer ? dynamic_cast<qor::CView*>(renderer->parent) : nullptr;
    }
    // Below `at`, the view whose command runs "popup-toggle" with a parameter container naming the
    // template `tag` (the container a child of the command or of the view), or null.
    static qor::CView* openerIn(qor::CObject* at, const char* tag) {
        if (!at) return nullptr;
        if (at->getAttrString(S("popup-tag")).toNarrow() == tag) {
            for (qor::CObject* up = at->parent; up; up = up->parent) {
                if (auto* v = dynamic_cast<qor::CView*>(up)) return v;
            }
        }
        for (int32_t i = 0; i < at->children.count(); ++i)
            if (qor::CView* v = openerIn(at->children[i], tag)) return v;
        return nullptr;
    }
    // The main window's button that opens the window of `tag`.
    qor::CView* mainOpener(const char* tag) {
        qor::CView* v = openerIn(view("ui.main-window"), tag);
        EXPECT_NE(v, nullptr) << "no button of the main window opens " << tag;
        return v;
    }
    // Opens a template's window from the main window with the parameters, as a view's "popup-toggle"
    // does; its root view.
    qor::CView* openFromMain(const std::string& tag, const std::vector<std::pair<const char*, std::string>>& params = {
                                                         {"title", "A window"}, {"title-message", "A message."}}) {
        const std::vector<qor::CWindowRenderer*> before = renderers();
        qor::CAttrMap map;
        map.findOrInsertText("popup-tag").setString(S(tag));
        map.findOrInsertText("is-popup-toggle-always-create").setInt(1);
        for (const auto& [name, value] : params)
            map.findOrInsertText(name).setString(S(value));
        EXPECT_EQ(errorText(view("ui.main-window")->runEvent(S("popup-toggle"), &map)), "");
        settle();
        return newWindowSince(before);
    }
    // The settings window, opened through the main window's "Settings" button.
    qor::CView* openSettings() {
        auto* button = namedView(find("ui.main-window"), "open-settings");
        EXPECT_NE(button, nullptr);
        EXPECT_EQ(click(button), "");
        return popupOf(button);
    }
    // The global settings window, opened through the settings window's button, as a user opens it.
    qor::CView* openGlobalSettings() {
        qor::CView* settings = openSettings();
        qor::CView* opener = in(settings, "content.windows.global-settings");
        EXPECT_NE(opener, nullptr);
        EXPECT_EQ(click(opener), "");
        return popupOf(opener);
    }

    // Mouse events at window point (x, y) of a renderer's window, as its window procedure raises them.
    // A press with `doubleClick` carries the double-click flag, as the window system reports a second
    // press.
    std::string button(qor::CWindowRenderer* r, double x, double y, char b, bool down, bool doubleClick = false) {
        return buttonOnScreen(r, r->actualX + x, r->actualY + y, b, down, doubleClick);
    }
    std::string move(qor::CWindowRenderer* r, double x, double y, bool leftDown = false) {
        return moveOnScreen(r, r->actualX + x, r->actualY + y, leftDown);
    }
    // The same events given to a renderer's window at a point of the desktop (where the hand is while the
    // window moves under it).
    static std::string buttonOnScreen(qor::CWindowRenderer* r, double sx, double sy, char b, bool down,
                                      bool doubleClick = false) {
        qor::CAttrMap map = mouseMap(sx, sy);
        map.findOrInsertText("button").setInt(b);
        map.findOrInsertText("is-button-down").setInt(down ? 1 : 0);
        map.findOrInsertText("is-double-click").setInt(doubleClick ? 1 : 0);
        return errorText(r->runEvent(S("mouse-button"), &map));
    }
    static std::string moveOnScreen(qor::CWindowRenderer* r, double sx, double sy, bool leftDown = false) {
        qor::CAttrMap map = mouseMap(sx, sy);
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
    // A hand's vertical drag from window point (x, y) of a renderer's window by dy pixels (negative: up):
    // the pointer comes and presses, moves in `steps` equal steps with `stepMs` of idle time after each,
    // and releases at the end; then idle time.
    std::string dragVertically(qor::CWindowRenderer* r, double x, double y, double dy, int steps, uint32_t stepMs) {
        std::string out = move(r, x, y);
        out += button(r, x, y, 'L', true);
        for (int step = 1; step <= steps; ++step) {
            out += move(r, x, y + dy * step / double(steps), true);
            idle(stepMs);
        }
        out += button(r, x, y + dy, 'L', false);
        settle();
        return out;
    }
    // Types the text into a text view (one "key-press" a character), then Enter; the first error, or "".
    static std::string typeAndEnter(qor::CView* field, const char* typed) {
        if (!field) return "no field";
        std::string error;
        for (const char* c = typed; *c && error.empty(); ++c) {
            qor::CAttrMap key;
            key.findOrInsertText("keycode").setInt(*c);
            error = errorText(field->runEvent(S("key-press"), &key));
        }
        qor::CAttrMap enter;
        enter.findOrInsertText("keycode").setInt(qor::CTextWrapper::kKeyEnter);
        return error.empty() ? errorText(field->runEvent(S("key-press"), &enter)) : error;
    }

    // PATH of the case's own, for the browser opener: a new empty folder (/tmp/<prefix>-XXXXXX), alone on
    // PATH or ahead of the PATH the case found. PATH goes back and the folder goes away after the case.
    void ownPathFolder(const std::string& prefix, bool aheadOfPath) {
        std::string pattern = "/tmp/" + prefix + "-XXXXXX";
        ASSERT_NE(mkdtemp(pattern.data()), nullptr);
        pathFolder = pattern;
        const char* path = std::getenv("PATH");
        savedPath = path ? path : "";
        setenv("PATH", (aheadOfPath ? pathFolder + ":" + savedPath : pathFolder).c_str(), 1);
    }
    // A stand-in "xdg-open" in the PATH folder: a shell script with that body.
    void putOpener(const std::string& body) {
        const std::string script = pathFolder + "/xdg-open";
        {
            std::ofstream out(script);
            out << "#!/bin/sh\n" << body;
        }
        chmod(script.c_str(), 0755);
    }
    void restorePath() {
        if (pathFolder.empty()) return;
        setenv("PATH", savedPath.c_str(), 1);
        std::system(("rm -rf '" + pathFolder + "'").c_str());
        pathFolder.clear();
    }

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

    // A copy of the picture a window's paints put together (left as it is before its first paint).
    void picture(qor::CWindowRenderer* r, qor::CLinearBitmap& copy) const {
        if (const qor::CLinearBitmap* drawn = pixels(r)) copy.copyFrom(*drawn);
    }
    // Pixels (colour bytes) that differ between two pictures of one size inside a rectangle of them, or in
    // the whole; -1 when the sizes differ.
    static long differing(const qor::CLinearBitmap& a, const qor::CLinearBitmap& b, const qor::CRealRect& box) {
        if (a.width != b.width || a.height != b.height) return -1;
        long n = 0;
        for (int32_t y = std::max(0, int32_t(box.y)); y < std::min(a.height, int32_t(box.y + box.height)); ++y)
            for (int32_t x = std::max(0, int32_t(box.x)); x < std::min(a.width, int32_t(box.x + box.width)); ++x)
                n += std::memcmp(a.pixelRow(y) + size_t(x) * 4, b.pixelRow(y) + size_t(x) * 4, 3) != 0;
        return n;
    }
    static long differing(const qor::CLinearBitmap& a, const qor::CLinearBitmap& b) {
        return differing(a, b, qor::CRealRect{0, 0, double(a.width), double(a.height)});
    }
    // Where a case writes the pictures it compared, to look at: the folder QOR_ASSEMBLY_SHOTS names, else
    // after a failure `actualDir` (made when missing); "" when neither.
    static std::string pictureFolder(const char* actualDir) {
        const char* shots = std::getenv("QOR_ASSEMBLY_SHOTS");
        if (shots && *shots) return shots;
        if (!HasFailure()) return "";
        ::mkdir(actualDir, 0755);
        return actualDir;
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
    // The case's own PATH folder (ownPathFolder), and the PATH it replaced.
    std::string pathFolder, savedPath;

private:
    // A mouse event's position (a point of the desktop) and modifier keys (none).
    static qor::CAttrMap mouseMap(double sx, double sy) {
        qor::CAttrMap map;
        map.findOrInsertText("x").setInt(int32_t(sx));
        map.findOrInsertText("y").setInt(int32_t(sy));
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

// The assembled editor with the plug-in resumed and audio blocks run (two, or as many as the fixture
// asks for) before each case.
class AssemblyRunningTest : public AssemblyTest {
protected:
    explicit AssemblyRunningTest(int blocks = 2) : startBlocks(blocks) {}
    void SetUp() override {
        AssemblyTest::SetUp();
        if (HasFatalFailure()) return;
        plugin->resume();
        run(startBlocks);
    }

private:
    int startBlocks;
};

} // namespace asmtest
