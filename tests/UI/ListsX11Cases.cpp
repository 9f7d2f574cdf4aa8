// Under a display (cases named X11: label x11; they skip without a DISPLAY): a routing grid in a real
// window on the test registry whose items are real buttons bound to the grid's value list. A click on
// an item reaches its button; its list of choices is a text view on the grid's value list in the same
// window, whose results the case points at that button as the popup would. A click on a row reaches the
// grid as the button's popup result and changes the routed parameter. Rows marked "[N/A]" are shown
// disabled, a click on them changes nothing, and the button's side-button steps skip them.
#include "ListsSupport.h"
#include "TextSupport.h"
#include "ViewsSupport.h"

#include <X11/Xlib.h>
#include <X11/extensions/XTest.h>

#include <cstdlib>
#include <functional>

#include "Core/CTimer.h"
#include "Platform/MessagePump.h"
#include "Platform/PointerService.h"
#include "Platform/X11/X11Window.h"
#include "UI/CGlobalSettings.h"
#include "UI/CTextView.h"
#include "UI/CTextWrapper.h"
#include "UI/CWindowRenderer.h"
#include "UI/CWindowSharedData.h"
#include "UI/Resources/CFontObject.h"
#include "UI/Resources/UIResourceCreators.h"
#include "WindowsTestSupport.h"

using namespace liststest;

namespace {

constexpr int kWindowX = 120, kWindowY = 90; // asked for; clicks go where the server placed it

// The list of choices: records the mouse events it gets.
class PopupList : public qor::CTextView {
public:
    qor::CError* onMousePress(qor::CAttrMap* params) override {
        events.push_back("press " + params->findOrInsertText("y").getString().toUtf8());
        return qor::CTextView::onMousePress(params);
    }
    qor::CError* onMouseRelease(qor::CAttrMap* params) override {
        events.push_back("release " + params->findOrInsertText("y").getString().toUtf8());
        return qor::CTextView::onMouseRelease(params);
    }
    std::vector<std::string> events;
};

const qor::CCreatorEntry* x11Creators() {
    static const qor::CCreatorEntry table[] = {QOR_CREATOR("test:popup-list", PopupList),
                                               QOR_CREATOR("test:event-sink", viewstest::EventSink), QOR_CREATOR_END};
    return table;
}

class ListsX11 : public ListsTree {
protected:
    static void SetUpTestSuite() {
        ASSERT_EQ(errorText(qor::CTimerClass::library().init(qor::windowClassPrefix())), "");
    }
    void SetUp() override {
        if (!std::getenv("DISPLAY")) GTEST_SKIP() << "DISPLAY is not set: the X11 cases need a display";
        display = qor::sys::x11::openOwnDisplay();
        if (!display) GTEST_SKIP() << "no display connection";
        ListsTree::SetUp();
        qor::setWindowSystem(nullptr); // the platform's X11 service
        qor::setPointerService(nullptr);
        qor::sys::setManualClock(true);
        ASSERT_EQ(qor::buildClassRegistry({qor::timerCreatorTable(), qor::uiSettingsCreatorTable(),
                                           qor::uiResourceCreatorTable(), qor::windowCreatorTable(),
                                           qor::CTextView::creatorTable(), x11Creators()}),
                  nullptr);
        // What windows need of the editor's tree, as the editor's description gives it.
        build(ui, {Entry("ui:window-shared-data", "window-shared-data")
                       .child(Entry("ui:window-closer", "window-closer"))
                       .child(Entry("ui:window-opener", "window-opener")
                                  .attr("timer-tag", "core:timer")
                                  .attr("update-fps", "15")
                                  .attr("wait-timeout", "5")),
                   Entry("ui:global-settings", "global-settings")});
        fonts = make<qor::CFontObject>(ui, "font", "fonts", {});
        fonts->styles.setCount(qor::CFontObject::kStyleCount);
        for (int i = 0; i < qor::CFontObject::kStyleCount; ++i)
            fonts->styles[i] = nullptr;
        fonts->styles[qor::CFontObject::kRegular] = texttest::makeFont();

        param("in-routing", "Input routing", "1,2,5,0", true, "1", "0", "8");
        openEditor();
        bridge("in-routing-bridge", "plugin.modMain.in-routing");
        valueList(ui, "channels", {"Off;0", "Ch 1;1", "Ch 2;2", "[N/A]Ch 3;3", "Ch 4;4", "Ch 5;5"},
                  {{"separator-char", ";"}});
        // The item is the button itself here: one view in the row per object. Its release tells the sink.
        sink = make<viewstest::EventSink>(ui, "test:event-sink", "sink", {});
        declareTemplates(ui, {objtest::templateEntry("test:popup-item", "ui:button-base",
                                                     Entry("ui:button-base", "")
                                                         .attr("object-index", "-1")
                                                         .attr("placement", "inline")
                                                         .attr("width", "60")
                                                         .attr("height", "30")
                                                         .attr("popup-result-target", "^")
                                                         .attr("item-list", "ui.top.grid.dynlist-value-list")
                                                         .attr("is-x-button-allowed", "true")
                                                         .child(Entry("ui:view-command", "cmd-release")
                                                                    .attr("on-event", "mouse-release")
                                                                    .attr("run-event", "ping")
                                                                    .attr("run-event-target", "ui.sink")))});
        qor::sys::pumpMessages();

        build(ui, {Entry("ui:view", "top")
                       .attr("is-root-view", "true")
                       .attr("width", "300")
                       .attr("height", "200")
                       .child(Entry("ui:control-array", "grid")
                                  .attr("placement", "top")
                                  .attr("width", "300")
                                  .attr("height", "40")
                                  .attr("object-tag", "test:popup-item")
                                  .attr("object-count", "4")
                                  .attr("object-value-list", "ui.channels")
                                  .attr("dynlist-value-list-tag", "ui:dynlist-value-list")
                                  .attr("interface-client", "ui.interface-client")
                                  .child(uiParamEntry("ui-param-values", "in-routing-bridge")))
                       .child(Entry("test:popup-list", "popup")
                                  .attr("placement", "bottom")
                                  .attr("font-name", "ui.fonts")
                                  .attr("text-source", "ui.top.grid.dynlist-value-list")
                                  .attr("dynamic-list-parent-id", "-1")
                                  .attr("is-read-only", "true")
                                  .attr("is-paragraph-selectable", "true")
                                  .attr("width", "200")
                                  .attr("height", "120"))});
        top = dynamic_cast<qor::CView*>(ui->findChild(CString("top")));
        ASSERT_NE(top, nullptr);
        array = dynamic_cast<CControlArray*>(top->findChild(CString("grid")));
        popup = dynamic_cast<qor::CTextView*>(top->findChild(CString("popup")));
        ASSERT_NE(array, nullptr);
        ASSERT_NE(popup, nullptr);

        build(top, {Entry("ui:window-renderer", "window-renderer")
                        .attr("is-main-window", "true")
                        .attr("x", std::to_string(kWindowX))
                        .attr("y", std::to_string(kWindowY))
                        .child(Entry("core:timer", "render-timer").attr("fps", "30"))});
        renderer = dynamic_cast<qor::CWindowRenderer*>(top->findChild(CString("window-renderer")));
        ASSERT_NE(renderer, nullptr);
        ASSERT_EQ(errorText(top->setAttribute(CString("window"), renderer->fullName, true)), "");
        ASSERT_EQ(errorText(renderer->createWindow(300, 200)), "");
        pumpUntil([] { return false; });
    }
    void TearDown() override {
        if (!display) return;
        XTestFakeButtonEvent(display, 1, False, CurrentTime);
        XSync(display, False);
        if (renderer) renderer->destroyWindow(true);
        ListsTree::TearDown();
        qor::sys::setManualClock(false);
        XCloseDisplay(display);
    }
    // The window point of a view-local point of a view, as the layout placed it.
    static void windowPoint(qor::CView* view, double& x, double& y) {
        const qor::CRealRect laid = view->viewLayoutRect();
        x += laid.x;
        y += laid.y;
    }
    bool pumpUntil(const std::function<bool()>& done) {
        for (int i = 0; i < 200; ++i) {
            if (done()) return true;
            XSync(display, False);
            qor::sys::x11::syncDisplay();
            qor::sys::advanceManualClock(34);
            qor::sys::waitAndPump(10);
        }
        return done();
    }
    // A click at a window point.
    void click(double x, double y) {
        Window child = 0;
        int originX = 0, originY = 0;
        XTranslateCoordinates(display, Window(qor::sys::x11::nativeWindowId(renderer->windowHandle)),
                              DefaultRootWindow(display), 0, 0, &originX, &originY, &child);
        XTestFakeMotionEvent(display, -1, originX + int(x), originY + int(y), CurrentTime);
        XSync(display, False);
        pumpUntil([] { return false; });
        XTestFakeButtonEvent(display, 1, True, CurrentTime);
        XTestFakeButtonEvent(display, 1, False, CurrentTime);
        XSync(display, False);
    }
    // A click in the middle of a view.
    void clickView(qor::CView* view) {
        const qor::CRealRect laid = view->viewLayoutRect();
        click(laid.x + laid.width / 2, laid.y + laid.height / 2);
    }
    // A click on a row of the list.
    void clickRow(int row) {
        popup->wrapper->update();
        const qor::CTextLine* line = popup->wrapper->getParagraph(row).lines[0];
        double x = 20, y = line->y + line->height * 0.5;
        windowPoint(popup, x, y);
        click(x, y);
    }

    // A side button (1 forward, 2 back) released over the item's button, its selection at `selected`
    // as the item's value has it.
    std::string stepFrom(qor::CButton* b, int32_t selected, int32_t xbutton) {
        EXPECT_EQ(errorText(b->setAttrInt(CString("selected-item"), selected, true)), "");
        qor::CAttrMap p;
        p.findOrInsertText("xbutton").setInt(xbutton);
        const std::string error = errorText(b->runEvent(CString("mouse-xbutton-release"), &p));
        pumpUntil([] { return false; });
        return error;
    }

    Display* display = nullptr;
    viewstest::EventSink* sink = nullptr;
    qor::CFontObject* fonts = nullptr;
    qor::CView* top = nullptr;
    CControlArray* array = nullptr;
    qor::CTextView* popup = nullptr;
    qor::CWindowRenderer* renderer = nullptr;
};

} // namespace

TEST_F(ListsX11, X11AChoiceByMouseChangesTheRoutedParameter) {
    ASSERT_EQ(array->objectCount(), 4);
    EXPECT_EQ(column(array, "object-value-title"), (std::vector<std::string>{"Ch 1", "Ch 2", "Ch 5", "Off"}));
    auto* opener = dynamic_cast<qor::CButton*>(array->childViews[2]);
    ASSERT_NE(opener, nullptr);
    // The button follows the grid's list: six items, none missing.
    EXPECT_EQ(opener->itemCount(), 6);
    EXPECT_EQ(opener->getAttrString(CString("is-item-list-empty")).toUtf8(), "0");
    // The list shows the choices; the marked row without its marker and disabled.
    ASSERT_TRUE(pumpUntil([&] { return popup->wrapper->paragraphCount() == 6; }));
    EXPECT_EQ(popup->wrapper->getParagraph(3).text.toUtf8(), "Ch 3");
    EXPECT_TRUE(popup->wrapper->getParagraph(3).isDisabled);
    EXPECT_FALSE(popup->wrapper->getParagraph(4).isDisabled);

    // A click on the third item reaches its button; the list's results go to that button.
    clickView(opener);
    ASSERT_TRUE(pumpUntil([&] { return sink->events.size() == 1; }));
    EXPECT_EQ(sink->events[0], "ping()");
    EXPECT_FALSE(opener->isMouseDown);
    ASSERT_EQ(errorText(opener->setAttributePlain(CString("original-opener"), opener->fullName, true)), "");
    ASSERT_EQ(errorText(popup->setAttributePlain(CString("result-target"), opener->fullName, true)), "");
    ASSERT_EQ(errorText(popup->setAttributePlain(CString("result-target-redirect-attr"), CString("original-opener"),
                                                 true)),
              "");
    take();

    // A click on the disabled row changes nothing.
    auto* list = static_cast<PopupList*>(popup);
    clickRow(3);
    ASSERT_TRUE(pumpUntil([&] { return list->events.size() == 2; })); // the click reached the list
    pumpUntil([] { return false; });
    EXPECT_TRUE(take({"change-param"}).empty());
    EXPECT_EQ(valueOf(array, 2), 5);

    // A click on "Ch 4": one change of the routed parameter, element 2.
    clickRow(4);
    ASSERT_TRUE(pumpUntil([&] { return valueOf(array, 2) == 4; }));
    std::vector<Request> changes = take({"change-param"});
    ASSERT_EQ(changes.size(), 1u);
    EXPECT_EQ(changes[0].change().first, 2);
    EXPECT_EQ(changes[0].change().values, Values{4});
    ASSERT_TRUE(pumpUntil([&] { return column(array, "object-value-title")[2] == "Ch 4"; }));
    EXPECT_EQ(opener->getAttrString(CString("object-value")).toUtf8(), "4");
    EXPECT_EQ(history().back(), "Input routing change");

    // The button's side-button steps skip the row marked not available, both ways, and wrap.
    const struct {
        int32_t selected, xbutton;
        double value;
    } steps[] = {{4, 2, 2}, {2, 1, 4}, {5, 1, 0}, {0, 2, 5}};
    for (const auto& step : steps) {
        SCOPED_TRACE(std::to_string(step.selected) + " " + std::to_string(step.xbutton));
        EXPECT_EQ(stepFrom(opener, step.selected, step.xbutton), "");
        EXPECT_EQ(valueOf(array, 2), step.value);
        changes = take({"change-param"});
        ASSERT_EQ(changes.size(), 1u);
        EXPECT_EQ(changes[0].change().first, 2);
    }
    ASSERT_TRUE(pumpUntil([&] { return column(array, "object-value-title")[2] == "Ch 5"; }));
}
