/*
 * Supplies the fakes that window tests drive: a fake window system that records each native call
 * as a text line and keeps window rectangles and a stacking order, test views that log their
 * events into one shared log and paint flat colours into sectors, a root view that collects redraw
 * requests, and a renderer subclass that logs window events before passing them on, unless told to
 * only record. Tests build a tree with makeUi and makeWindow, which follow the description
 * loader's order of init, postInit and initChilds. They then read results back through log,
 * logWith, the fake's call list and sectorPixel. Per-view behaviour is steered by attributes such
 * as fail-event and close-answer, and by hooks keyed on a view's full name and an event.
 */
#include "WindowsTestSupport.h"

#include <algorithm>
#include <cmath>
#include <sstream>

#include "Core/CClassRegistry.h"
#include "Core/CError.h"
#include "Core/CNotifyServer.h"
#include "Core/CTimer.h"
#include "UI/CWindowSharedData.h"
#include "TestStrings.h"

using namespace qor;

namespace wintest {

namespace {

using qortest::S;

// Keeps the text after the last dot of the full name, so "app.ui.main" logs as "main"; a name with
// no dot is kept whole.
std::string shortName(const CObject* object) {
    const std::string full = object->fullName.toUtf8();
    const size_t dot = full.rfind('.');
    return dot == std::string::npos ? full : full.substr(dot + 1);
}

// Renders parameters as " key=value" pairs in the map's order, skipping sender, event-name and any
// key starting with "listener" so logged lines stay stable; null params give an empty string.
std::string mapText(CAttrMap* params) {
    std::string text;
    if (!params) return text;
    for (auto& node : *params) {
        const std::string key = node.key.toUtf8();
        if (key == "sender" || key == "event-name" || key.rfind("listener", 0) == 0) continue;
        text += " " + key + "=" + node.value.getString().toUtf8();
    }
    return text;
}

// Builds a test error with code 1 whose text is the event name plus " failed", used when a view is
// told to fail.
CError* failure(CObject* object, const std::string& what) {
    return addError(nullptr, CString("Test/View"), 1, object->fullName, S(what + " failed"));
}

// Reads four numbers "x y width height"; if any is missing or not a number, the whole fallback is
// returned rather than a partly filled rect.
CRealRect parseRect(const CString& text, const CRealRect& fallback) {
    std::istringstream in(text.toUtf8());
    CRealRect r;
    if (!(in >> r.x >> r.y >> r.width >> r.height)) return fallback;
    return r;
}

} // namespace

// One process-wide log shared by every view and renderer; entries are "shortName:what" and stay
// until a caller clears them.
std::vector<std::string>& log() {
    static std::vector<std::string> lines;
    return lines;
}

void logLine(const CObject* object, const std::string& what) {
    log().push_back(shortName(object) + ":" + what);
}

// Returns, in log order, every line that contains the given text anywhere, so "draw" also matches
// "main:draw 0,0 ...".
std::vector<std::string> logWith(const std::string& part) {
    std::vector<std::string> found;
    for (const std::string& line : log())
        if (line.find(part) != std::string::npos) found.push_back(line);
    return found;
}

// Hooks are looked up by "fullName:event" after logging; a hook's returned error becomes the
// event's result.
std::map<std::string, std::function<CError*(CObject*, CAttrMap*)>>& hooks() {
    static std::map<std::string, std::function<CError*(CObject*, CAttrMap*)>> all;
    return all;
}

// ---------------------------------------------------------------------------------------------------
// The recording system.

int FakeWindowSystem::createNativeWindow(sys::WindowHandle window, const CNativeWindowSpec& spec) {
    // A nonzero refuseCreation makes only the next creation fail with that code, since it is reset
    // to 0 before returning; no window or call line is recorded for the refused attempt.
    if (refuseCreation) {
        const int code = refuseCreation;
        refuseCreation = 0;
        return code;
    }
    Window w;
    w.handle = window;
    // Native ids come from a counter, so a destroyed window's id is not handed out again.
    w.nativeId = nextNativeId++;
    w.spec = spec;
    w.rect = CIntRect{spec.x, spec.y, spec.width, spec.height};
    if (spec.kind == CNativeWindowKind::Child) {
        // A child sits at (0, 0) of its host's window.
        auto host = foreign.find(spec.parent);
        // If the host id is not among the foreign windows, the child keeps the position from its
        // spec.
        if (host != foreign.end()) w.rect.x = host->second.x, w.rect.y = host->second.y;
    }
    windows.push_back(w);
    // New windows go to the end of the stacking list, which compareStacking treats as the top.
    stacking.push_back(w.nativeId);
    // Indexed by the kind's enum value to give the word written in the "create" line.
    static const char* const kinds[] = {"child", "main", "popup", "secondary"};
    std::ostringstream line;
    line << "create " << kinds[int(spec.kind)] << " parent=" << spec.parent << " " << spec.x << "," << spec.y << " "
         << spec.width << "x" << spec.height << " title=" << spec.title.toUtf8() << " taskbar=" << spec.isTaskbar;
    calls.push_back(line.str());
    return 0;
}

void FakeWindowSystem::destroyNativeWindow(sys::WindowHandle window) {
    for (size_t i = 0; i < windows.size(); ++i) {
        if (windows[i].handle != window) continue;
        // Removing the id from stacking first keeps compareStacking from ranking a destroyed
        // window; unknown handles are ignored with no call line.
        std::erase(stacking, windows[i].nativeId);
        calls.push_back("destroy " + std::to_string(windows[i].nativeId));
        windows.erase(windows.begin() + long(i));
        return;
    }
}

FakeWindowSystem::Window* FakeWindowSystem::find(sys::WindowHandle window) {
    for (Window& w : windows)
        if (w.handle == window) return &w;
    return nullptr;
}

FakeWindowSystem::Window* FakeWindowSystem::findNative(uint64_t nativeId) {
    for (Window& w : windows)
        if (w.nativeId == nativeId) return &w;
    return nullptr;
}

uint64_t FakeWindowSystem::nativeIdOf(sys::WindowHandle window) {
    Window* w = find(window);
    // Zero is returned for handles with no window, and then shows up as id 0 in recorded lines.
    return w ? w->nativeId : 0;
}

void FakeWindowSystem::showWindow(sys::WindowHandle window, bool activate) {
    if (Window* w = find(window)) {
        w->shown = true;
        w->activated = activate;
        calls.push_back("show " + std::to_string(w->nativeId) + (activate ? " activate" : " no-activate"));
    }
}

void FakeWindowSystem::setWindowBounds(sys::WindowHandle window, int32_t x, int32_t y, int32_t width, int32_t height) {
    if (Window* w = find(window)) {
        // A child's position stays at its host's corner; only its size follows the call, though
        // the line records all four values.
        if (w->spec.kind == CNativeWindowKind::Child) {
            w->rect.width = width, w->rect.height = height;
        } else {
            w->rect = CIntRect{x, y, width, height};
        }
        std::ostringstream line;
        line << "bounds " << w->nativeId << " " << x << "," << y << " " << width << "x" << height;
        calls.push_back(line.str());
    }
}

void FakeWindowSystem::setWindowSize(sys::WindowHandle window, int32_t width, int32_t height) {
    if (Window* w = find(window)) {
        w->rect.width = width, w->rect.height = height;
        calls.push_back("size " + std::to_string(w->nativeId) + " " + std::to_string(width) + "x" +
                        std::to_string(height));
    }
}

// Own windows are searched before foreign ones, so an id present in both reports the own window's
// rect.
bool FakeWindowSystem::windowRect(uint64_t nativeId, CIntRect& rect) {
    if (Window* w = findNative(nativeId)) {
        rect = w->rect;
        return true;
    }
    auto it = foreign.find(nativeId);
    if (it == foreign.end()) return false;
    rect = it->second;
    return true;
}

// Always succeeds with whatever desktop the test set.
bool FakeWindowSystem::desktopRect(CIntRect& rect) {
    rect = desktop;
    return true;
}

bool FakeWindowSystem::monitors(CArray<CMonitorArea>& areas) {
    // The output is cleared even when there are no monitors, and false then signals that none are
    // known.
    areas.setCount(0);
    for (const CMonitorArea& m : monitorList)
        areas.append(m);
    return !monitorList.empty();
}

// A window later in the stacking list is higher: with stacking [3, 5], comparing 3 with 5 gives -1
// and 5 with 3 gives 1; unknown ids or equal ids give 0.
int FakeWindowSystem::compareStacking(uint64_t a, uint64_t b) {
    const auto ia = std::find(stacking.begin(), stacking.end(), a);
    const auto ib = std::find(stacking.begin(), stacking.end(), b);
    if (ia == stacking.end() || ib == stacking.end() || a == b) return 0;
    return ia < ib ? -1 : 1;
}

void FakeWindowSystem::invalidate(sys::WindowHandle window, int32_t left, int32_t top, int32_t right, int32_t bottom) {
    // Invalidations only reach the call list when the test asked for them, keeping other call
    // checks short.
    if (!recordInvalidations) return;
    std::ostringstream line;
    line << "invalidate " << nativeIdOf(window) << " " << left << "," << top << "," << right << "," << bottom;
    calls.push_back(line.str());
}

void FakeWindowSystem::putBitmap(sys::WindowHandle, const CLinearBitmapDC&, int32_t, int32_t) {
    // Bitmap contents are not kept; tests only count how many were put.
    ++puts;
}

void FakeWindowSystem::setFocus(sys::WindowHandle window) {
    calls.push_back("focus " + std::to_string(nativeIdOf(window)));
}

void FakeWindowSystem::setCapture(sys::WindowHandle window) {
    // Capture changes go to their own list so they don't interleave with the window calls.
    captureHolder = nativeIdOf(window);
    captures.push_back("capture " + std::to_string(captureHolder));
}

void FakeWindowSystem::releaseCapture() {
    captureHolder = 0;
    captures.push_back("release");
}

void FakeWindowSystem::postQuit(int code) {
    calls.push_back("quit " + std::to_string(code));
}

// Moves a window without recording a call, letting a test set a position as if the user had moved
// it.
void FakeWindowSystem::place(sys::WindowHandle window, int32_t x, int32_t y) {
    if (Window* w = find(window)) w->rect.x = x, w->rect.y = y;
}

// Brings the id to the top of the stacking order; an id not yet listed is added at the top.
void FakeWindowSystem::raise(uint64_t nativeId) {
    std::erase(stacking, nativeId);
    stacking.push_back(nativeId);
}

// ---------------------------------------------------------------------------------------------------
// Test views.

CError* TestView::init() {
    // Base init runs first so the attribute getters below have their values; its error stops the
    // setup.
    if (CError* error = CObject::init()) return error;
    // A missing or malformed rect gives a 300x200 view at the origin.
    rect = parseRect(getAttrString(CString("rect")), CRealRect{0, 0, 300, 200});
    z = getAttrInt(CString("z"));
    dynamic = getAttrBool(CString("is-dynamic"));
    decorative = getAttrBool(CString("is-decorative"));
    disabled = getAttrBool(CString("is-disabled"));
    focusable = getAttrBool(CString("is-focusable"));
    visible = !getAttrBool(CString("is-hidden"));
    hint = getAttrString(CString("hint"));
    border = getAttrReal(CString("inner-border"));
    // color and draws keep their defaults unless the attribute is present, so an absent value
    // never resets them.
    if (attributes.contains(CString("color"))) color = uint32_t(getAttrInt(CString("color")));
    if (attributes.contains(CString("draws"))) draws = getAttrBool(CString("draws"));
    textView = getAttrBool(CString("is-text-view"));
    // The view's area is known: the window's map (when it has a grid) learns it.
    if (TestRootView* r = root(); r && r != this) r->map.updateViewRect(this, CRealRect(), rect);
    return nullptr;
}

void TestView::removeFromParent() {
    // Clears the view's area from the map and drops it from the root's pending redraws before
    // detaching, so the root keeps no pointer to a view that left its tree.
    if (TestRootView* r = root(); r && r != this) {
        r->map.invalidateView(this, rect);
        for (int i = 0; i < r->redrawList.count(); ++i) {
            if (r->redrawList[i] == this) {
                r->redrawList.removeAt(i);
                break;
            }
        }
    }
    CObject::removeFromParent();
}

CSectorView* TestView::sectorChild(int32_t index) const {
    // Out-of-range indexes and non-view children yield null.
    CObject* child = index >= 0 && index < children.count() ? children[index] : nullptr;
    if (!child || dynamic_cast<TestRootView*>(child)) return nullptr; // another window's root
    return dynamic_cast<TestView*>(child);
}

CWindowView* TestView::viewParentView() const {
    return dynamic_cast<TestView*>(parent);
}

CWindowView* TestView::viewRootView() const {
    return root();
}

TestRootView* TestView::root() const {
    // Climbs parents until the first root; a parent that is not a test view ends the climb with
    // null, so a view hanging outside a window has no root.
    for (const CObject* o = this; o; o = o->parent) {
        if (auto* r = dynamic_cast<const TestRootView*>(o)) return const_cast<TestRootView*>(r);
        if (!dynamic_cast<const TestView*>(o)) return nullptr;
    }
    return nullptr;
}

CError* TestView::viewUpdateLayout() {
    return nullptr;
}

void TestView::viewTakeRedrawList(CArray<CWindowView*>& views) {
    views.setCount(0);
}

void TestView::viewInvalidate() {
    // Marks the whole view dirty and queues it once on its root, then logs "invalidate".
    request.isWhole = true;
    if (TestRootView* r = root()) r->queueRedraw(this);
    logLine(this, "invalidate");
}

bool TestView::viewIsDisabledInChain() const {
    // Any disabled test view from here up to and including the root disables this one; the climb
    // stops at the root or at the first non-view parent.
    for (const CObject* o = this; o; o = o->parent) {
        const auto* v = dynamic_cast<const TestView*>(o);
        if (!v) break;
        if (v->disabled) return true;
        if (dynamic_cast<const TestRootView*>(o)) break;
    }
    return false;
}

bool TestView::viewPrepareDrawOnce(uint32_t frame) {
    // The answer is cached per frame: repeated calls with the same frame reuse it, and the first
    // call always evaluates even if frame matches the initial preparedFrame; prepareCalls counts
    // evaluations, not calls.
    if (frame != preparedFrame || prepareCalls == 0) {
        preparedFrame = frame;
        prepared = draws;
        ++prepareCalls;
    }
    return prepared;
}

void TestView::viewRenderSector(CLinearBitmap& sector, int32_t column, int32_t row, const CIntRect& r) {
    ++drawCalls;
    // ox and oy are the sector's origin in view coordinates.
    const int32_t ox = column * CSector::kSize, oy = row * CSector::kSize;
    // The clip rectangle in sector pixels, cut to the asked rectangle.
    const int32_t left = std::max<int32_t>(r.x, int32_t(std::floor(rect.x)) - ox);
    const int32_t top = std::max<int32_t>(r.y, int32_t(std::floor(rect.y)) - oy);
    const int32_t right = std::min<int32_t>(r.x + r.width, int32_t(std::ceil(rect.x + rect.width)) - ox);
    const int32_t bottom = std::min<int32_t>(r.y + r.height, int32_t(std::ceil(rect.y + rect.height)) - oy);
    if (logDraws) {
        logLine(this, "draw " + std::to_string(column) + "," + std::to_string(row) + " " + std::to_string(r.x) + "," +
                          std::to_string(r.y) + "," + std::to_string(r.width) + "x" + std::to_string(r.height));
    }
    const uint32_t pixel = pixelOf(color);
    // Rows and columns are also clamped to zero and to the sector bitmap's size, so a clip
    // reaching past it writes nothing outside.
    for (int32_t y = std::max(0, top); y < std::min(bottom, sector.height); ++y) {
        uint32_t* row32 = reinterpret_cast<uint32_t*>(sector.pixelRow(y));
        for (int32_t x = std::max(0, left); x < std::min(right, sector.width); ++x)
            row32[x] = pixel;
    }
}

bool TestView::viewShowErrorMessage(CError* error) {
    // A null error is reported as not shown; otherwise its text is stored in shownErrors and true
    // tells the caller the view handled it.
    if (!error) return false;
    CString text;
    CError::takeText(error, text, true);
    shownErrors.push_back(text.toUtf8());
    logLine(this, "error shown");
    return true;
}

void TestView::setRect(const CRealRect& r) {
    const CRealRect old = rect;
    rect = r;
    // The old rect lets the map drop the area the view left when it records the new one.
    if (TestRootView* root = this->root(); root && root != this) root->map.updateViewRect(this, old, r);
}

void TestView::requestRedraw(const CRealRect* r) {
    // A given rect is added to the pending list while null marks the whole view; either way the
    // view is queued once on its root.
    if (r) {
        request.rects.append(*r);
    } else {
        request.isWhole = true;
    }
    if (TestRootView* root = this->root()) root->queueRedraw(this);
}

namespace {

// One handler for every logged view event: log, then the view's own behaviour, then a hook.
template <int Kind>
CError* viewEvent(CObject* object, CAttrMap* params);

// Hooks are found by the object's full name and the event, e.g. "app.main.button:mouse-press".
CError* runHook(CObject* object, const char* event, CAttrMap* params) {
    auto it = hooks().find(object->fullName.toUtf8() + ":" + event);
    if (it == hooks().end()) return nullptr;
    return it->second(object, params);
}

// The event is logged first, so even a failing or hooked event shows up; a fail-event attribute
// equal to this event returns a failure and the hook is then not run.
CError* logged(CObject* object, const char* event, CAttrMap* params, bool withParams) {
    logLine(object, std::string(event) + (withParams ? mapText(params) : ""));
    if (object->getAttrString(CString("fail-event")).equalsText(event)) return failure(object, event);
    return runHook(object, event, params);
}

// The event name is a template argument, so each event gets its own function with the plain
// handler signature.
template <const char* Name>
CError* plainEvent(CObject* object) {
    return logged(object, Name, nullptr, false);
}

template <const char* Name>
CError* paramEvent(CObject* object, CAttrMap* params) {
    return logged(object, Name, params, true);
}

// These arrays give the names static storage, which their use as template arguments above
// requires.
constexpr char kMouseEnter[] = "mouse-enter", kMouseExit[] = "mouse-exit", kMouseTopExit[] = "mouse-top-exit",
               kBlur[] = "blur", kFocus[] = "focus", kPopupCreated[] = "popup-created", kPopupClosed[] = "popup-closed",
               kRender[] = "render";
constexpr char kMousePress[] = "mouse-press", kMousePressR[] = "mouse-press-r", kMouseRelease[] = "mouse-release",
               kMouseReleaseR[] = "mouse-release-r", kXPress[] = "mouse-xbutton-press",
               kXRelease[] = "mouse-xbutton-release", kMouseCancel[] = "mouse-cancel", kMouseCancelR[] = "mouse-cancel-r",
               kMouseMove[] = "mouse-move", kMouseWheel[] = "mouse-wheel", kKeyPress[] = "key-press",
               kKeyRelease[] = "key-release", kAutoClick[] = "auto-click";

CError* onViewCloseWindow(CObject* object) {
    // After logging, the request is forwarded to the object named by the root's "window"
    // attribute; a view with no root or an unknown window ends quietly with no error.
    if (CError* error = logged(object, "close-window", nullptr, false)) return error;
    auto* view = dynamic_cast<TestView*>(object);
    TestRootView* root = view ? view->root() : nullptr;
    CObject* window = root ? object->findObject(root->getAttrString(CString("window"))) : nullptr;
    return window ? window->runEvent(CString("close-window")) : nullptr;
}

// The view answers at once with its "close-answer" (a confirmation by default), as CView does.
CError* onPreCloseWindow(CObject* object, CAttrMap* params) {
    if (CError* error = logged(object, "pre-close-window", params, false)) return error;
    // "none" sends no reply, "fail" returns an error, "deny" denies, and any other value,
    // including an empty one, confirms.
    const CString answer = object->getAttrString(CString("close-answer"));
    if (answer.equalsText("none")) return nullptr;
    if (answer.equalsText("fail")) return failure(object, "pre-close-window");
    // params must be non-null here; the queue id and closer name come from it, and the queue id is
    // echoed back so the closer can match the reply.
    const int32_t queueId = params->findOrInsertText("queue-id").getInt(0);
    const CString closerName = params->findOrInsertText("window-closer").getString();
    CObject* closer = object->findObject(closerName);
    // Error code 2 tells a missing closer apart from an event failure, which uses code 1.
    if (!closer) return addError(nullptr, CString("Test/View"), 2, object->fullName, CString("no closer"));
    CAttrMap reply;
    reply.findOrInsertText("queue-id").setInt(queueId);
    reply.findOrInsertText("window").setString(object->fullName);
    return closer->runEvent(CString(answer.equalsText("deny") ? "deny-close-window" : "confirm-close-window"), &reply);
}

} // namespace

void TestView::registerHandlers(CClassDescriptor* d) {
    // Base handlers are registered first; each entry below maps an event name to its logging
    // handler, with param handlers for events whose parameters appear in the log.
    CObject::registerHandlers(d);
    d->setEventHandler(CString(kMouseEnter), &plainEvent<kMouseEnter>);
    d->setEventHandler(CString(kMouseExit), &plainEvent<kMouseExit>);
    d->setEventHandler(CString(kMouseTopExit), &plainEvent<kMouseTopExit>);
    d->setEventHandler(CString(kBlur), &plainEvent<kBlur>);
    d->setParamEventHandler(CString(kFocus), &paramEvent<kFocus>);
    d->setParamEventHandler(CString(kPopupCreated), &paramEvent<kPopupCreated>);
    d->setEventHandler(CString(kPopupClosed), &plainEvent<kPopupClosed>);
    d->setEventHandler(CString(kRender), &plainEvent<kRender>);
    d->setEventHandler(CString("close-window"), &onViewCloseWindow);
    d->setParamEventHandler(CString("pre-close-window"), &onPreCloseWindow);
    // The control events the window's routing raises (logged with their parameters).
    d->setParamEventHandler(CString(kMousePress), &paramEvent<kMousePress>);
    d->setParamEventHandler(CString(kMousePressR), &paramEvent<kMousePressR>);
    d->setParamEventHandler(CString(kMouseRelease), &paramEvent<kMouseRelease>);
    d->setParamEventHandler(CString(kMouseReleaseR), &paramEvent<kMouseReleaseR>);
    d->setParamEventHandler(CString(kXPress), &paramEvent<kXPress>);
    d->setParamEventHandler(CString(kXRelease), &paramEvent<kXRelease>);
    d->setEventHandler(CString(kMouseCancel), &plainEvent<kMouseCancel>);
    d->setEventHandler(CString(kMouseCancelR), &plainEvent<kMouseCancelR>);
    d->setParamEventHandler(CString(kMouseMove), &paramEvent<kMouseMove>);
    d->setParamEventHandler(CString(kMouseWheel), &paramEvent<kMouseWheel>);
    d->setParamEventHandler(CString(kKeyPress), &paramEvent<kKeyPress>);
    d->setParamEventHandler(CString(kKeyRelease), &paramEvent<kKeyRelease>);
    d->setParamEventHandler(CString(kAutoClick), &paramEvent<kAutoClick>);
}

// ---------------------------------------------------------------------------------------------------
// Root views.

CError* TestRootView::initChilds() {
    // Children are initialised first so the views exist when the renderer hears content-ready;
    // no-content-ready, an empty window name or an unknown window skips the event.
    if (CError* error = CObject::initChilds()) return error;
    if (getAttrBool(CString("no-content-ready"))) return nullptr;
    const CString window = getAttrString(CString("window"));
    CObject* renderer = window.isEmpty() ? nullptr : findObject(window);
    if (!renderer) return nullptr;
    return renderer->runEvent(CString("content-ready"));
}

void TestRootView::viewTakeRedrawList(CArray<CWindowView*>& views) {
    // Hands over the queued views and empties the list, so a second call returns nothing until
    // more redraws are queued.
    views = redrawList;
    redrawList.setCount(0);
}

CError* TestRootView::viewUpdateLayout() {
    // Counts every layout pass, including ones that then fail through fail-layout.
    ++layoutUpdates;
    if (getAttrBool(CString("fail-layout")))
        return addError(nullptr, CString("Sources/UI/CViewBasePlacement"), 438, fullName, CString("layout failed"));
    return nullptr;
}

void TestRootView::queueRedraw(CWindowView* view) {
    // A view already queued is not added again, so many requests before a paint yield one entry.
    for (CWindowView* v : redrawList)
        if (v == view) return;
    redrawList.append(view);
}

CError* TestRootView::setSize(double width, double height) {
    // The new size is stored before the renderer is told, so update-window-bounds sees it; with no
    // renderer nothing else happens.
    rect.width = width;
    rect.height = height;
    CWindowRenderer* r = renderer();
    return r ? r->runEvent(CString("update-window-bounds")) : nullptr;
}

CWindowRenderer* TestRootView::renderer() {
    // The "window" attribute names the renderer; an empty name or an object of another type gives
    // null.
    const CString window = getAttrString(CString("window"));
    return window.isEmpty() ? nullptr : dynamic_cast<CWindowRenderer*>(findObject(window));
}

// ---------------------------------------------------------------------------------------------------
// The recording renderer.

namespace {

CError* record(CWindowRenderer* r, const char* event, CAttrMap* params) {
    // Renderer events log under the root's short name, or "?" when there is no root, and logging
    // never fails.
    CObject* root = r->rootObject();
    log().push_back((root ? shortName(root) : std::string("?")) + ":" + event + mapText(params));
    return nullptr;
}

} // namespace

// Logs the event, then runs the base handler and returns its result.
#define QOR_RECORD(Method, event)                                                                            \
    CError* RecordingRenderer::Method() {                                                                    \
        record(this, event, nullptr);                                                                        \
        return CWindowRenderer::Method();                                                                    \
    }
#define QOR_RECORD_PARAMS(Method, event)                                                                     \
    CError* RecordingRenderer::Method(CAttrMap* params) {                                                    \
        record(this, event, params);                                                                         \
        return CWindowRenderer::Method(params);                                                              \
    }
// Like QOR_RECORD_PARAMS, but with recordOnly set the base handler is skipped, so routing can be
// checked from the log alone.
#define QOR_RECORD_ROUTED(Method, event)                                                                     \
    CError* RecordingRenderer::Method(CAttrMap* params) {                                                    \
        record(this, event, params);                                                                         \
        return recordOnly ? nullptr : CWindowRenderer::Method(params);                                       \
    }
QOR_RECORD(onActivateWindow, "activate-window")
QOR_RECORD(onDeactivateWindow, "deactivate-window")
QOR_RECORD(onFocusLost, "focus-lost")
QOR_RECORD(onCloseApp, "close-app")
QOR_RECORD(onCloseWindow, "close-window")
CError* RecordingRenderer::onMouseExit() {
    // Has no parameters yet follows the routed rule of skipping the base handler when recordOnly
    // is set.
    record(this, "mouse-exit", nullptr);
    return recordOnly ? nullptr : CWindowRenderer::onMouseExit();
}
QOR_RECORD(onPerformCloseWindow, "perform-close-window")
QOR_RECORD(onMouseButtonReset, "mouse-button-reset")
QOR_RECORD_ROUTED(onKeyPress, "key-press")
QOR_RECORD_ROUTED(onKeyRelease, "key-release")
QOR_RECORD_ROUTED(onMouseButton, "mouse-button")
QOR_RECORD_ROUTED(onMouseMove, "mouse-move")
QOR_RECORD_ROUTED(onMouseWheel, "mouse-wheel")
QOR_RECORD_ROUTED(onMouseXbutton, "mouse-xbutton")
QOR_RECORD_PARAMS(onPaint, "paint")
#undef QOR_RECORD
#undef QOR_RECORD_PARAMS
#undef QOR_RECORD_ROUTED

const CCreatorEntry* testViewCreatorTable() {
    // The renderer entry creates a RecordingRenderer but registers CWindowRenderer's handlers.
    static const CCreatorEntry table[] = {
        QOR_CREATOR("test:view", TestView),
        QOR_CREATOR("test:root-view", TestRootView),
        {"test:window-renderer", &createObjectOf<RecordingRenderer>, &CWindowRenderer::registerHandlers},
        QOR_CREATOR_END,
    };
    return table;
}

// ---------------------------------------------------------------------------------------------------
// Building.

namespace {

// Each value is read as UTF-8 and stored as a string under its key.
CAttrMap toMap(const Attributes& attributes) {
    CAttrMap map;
    for (const auto& [key, value] : attributes) {
        CString text;
        text.assignUtf8(value.c_str());
        map.findOrInsert(S(key)).setString(text);
    }
    return map;
}

// Makes a child the way the description loader does: attached, its attributes pending for its init,
// init and postInit, then (after the caller made its children) initChilds.
CObject* begin(CObject* parent, const char* tag, const std::string& name, CAttrMap& attributes, CError*& error) {
    // pendingAttributes points at the caller's map only while init runs, so the map need only live
    // through this call; postInit is skipped after an init error, and the child is returned even
    // when either step failed.
    CObject* child = nullptr;
    error = parent->addChild(child, CString(tag), S(name), false);
    if (error || !child) return nullptr;
    child->pendingAttributes = &attributes;
    error = child->init();
    child->pendingAttributes = nullptr;
    if (!error) error = child->postInit();
    return child;
}

CObject* complete(CObject* parent, const char* tag, const std::string& name, const Attributes& attributes,
                  CError*& error) {
    CAttrMap map = toMap(attributes);
    CObject* child = begin(parent, tag, name, map, error);
    // With no children to add, initChilds follows at once, and only when the child was made
    // without error.
    if (child && !error) error = child->initChilds();
    return child;
}

} // namespace

CObject* makeUi(CObject* treeRoot) {
    CError* error = nullptr;
    CAttrMap none;
    // The shared data's children are completed before shared->initChilds, and the ui's children
    // before ui->initChilds. Errors are not returned: one left at the end is logged and deleted,
    // and ui is returned regardless.
    CObject* ui = begin(treeRoot, "ui:ui-event-bridge", "ui", none, error);
    CObject* shared = begin(ui, "ui:window-shared-data", "window-shared-data", none, error);
    complete(shared, "ui:window-closer", "window-closer", {}, error);
    complete(shared, "ui:window-opener", "window-opener",
             {{"timer-tag", "core:timer"}, {"update-fps", "15"}, {"wait-timeout", "5"}}, error);
    if (!error) error = shared->initChilds();
    complete(ui, "ui:global-settings", "global-settings", {}, error);
    complete(ui, "ui:style", "style",
             {{"ui-flat-panels", "false"}, {"ui-shadows", "true"}, {"ui-spotlight", "true"}, {"ui-textures", "true"}},
             error);
    if (!error) error = ui->initChilds();
    if (error) {
        logError(error);
        delete error;
    }
    return ui;
}

TestRootView* makeWindow(CObject* parent, const WindowSpec& spec, CError** errorOut) {
    CError* error = nullptr;
    // Defaults come first and spec.root entries are appended after them.
    Attributes rootAttributes{{"rect", "0 0 300 200"}, {"window-alignment", "bottom"}, {"constrain-y", "-1"}};
    for (const auto& a : spec.root)
        rootAttributes.push_back(a);
    CAttrMap rootMap = toMap(rootAttributes);
    CObject* root = begin(parent, "test:root-view", spec.name, rootMap, error);
    if (!error) {
        CAttrMap rendererMap = toMap(spec.renderer);
        // The renderer always gets a render timer at 30 fps; the other three timers exist only
        // when the spec asks for them.
        CObject* renderer = begin(root, spec.rendererTag.c_str(), "window-renderer", rendererMap, error);
        auto timer = [&](bool wanted, const char* name) {
            if (wanted && !error) complete(renderer, "core:timer", name, {{"fps", "30"}}, error);
        };
        timer(spec.autoClickTimer, "auto-click-timer");
        timer(true, "render-timer");
        timer(spec.deactivateTimer, "deactivate-timer");
        timer(spec.winposTimer, "winpos-store-timer");
        if (!error) error = renderer->initChilds();
    }
    // Views are made after the renderer and before root->initChilds, so content-ready reaches a
    // renderer whose views already exist.
    for (const auto& [name, attributes] : spec.views) {
        if (!error) complete(root, "test:view", name, attributes, error);
    }
    if (!error) error = root->initChilds();
    // With errorOut the caller takes ownership of any error; without it the error is logged and
    // deleted here.
    if (errorOut) {
        *errorOut = error;
    } else if (error) {
        logError(error);
        delete error;
    }
    return dynamic_cast<TestRootView*>(root);
}

TestView* addView(CObject* parent, const std::string& name, const Attributes& attributes) {
    CError* error = nullptr;
    CObject* made = complete(parent, "test:view", name, attributes, error);
    if (error) {
        logError(error);
        delete error;
    }
    auto* view = dynamic_cast<TestView*>(made);
    // A new view asks for a whole redraw so the next paint includes it.
    if (view) view->requestRedraw();
    return view;
}

uint32_t pixelOf(uint32_t rgb) {
    // Drops the top byte and keeps the red, green and blue bytes in place, e.g. 0x12345678 gives
    // 0x345678.
    const uint32_t r = (rgb >> 16) & 0xFF, g = (rgb >> 8) & 0xFF, b = rgb & 0xFF;
    return b | (g << 8) | (r << 16);
}

uint32_t sectorPixel(CSectorMap& map, int32_t x, int32_t y) {
    // The sector is picked by dividing by the sector size and the pixel by the remainder; a
    // missing or empty sector returns 0xDEADBEEF, whose top byte is nonzero so no masked pixel can
    // equal it.
    CSector* s = map.sector(x / CSector::kSize, y / CSector::kSize);
    if (!s || s->isEmpty()) return 0xDEADBEEF;
    const uint32_t* row = reinterpret_cast<const uint32_t*>(s->pixelRow(y % CSector::kSize));
    // The top byte is masked off so results compare directly with pixelOf values.
    return row[x % CSector::kSize] & 0xFFFFFF;
}

} // namespace wintest
