// The window-drag view and the error message window on the views' fixture (window shared data, a
// recording window object): the window follows the pointer in one move per step and is constrained
// on release and on "mouse-cancel", the root view's flag decides, commands run as described; the error
// window opens with the error's text, copies it and closes.
#include "ViewsSupport.h"

#include "Core/ObjectTestSupport.h"
#include "Platform/Clipboard.h"
#include "UI/Controls/ButtonCreators.h"
#include "UI/Controls/CWinDrag.h"
#include "UI/Controls/CWinErrorMessage.h"

using namespace viewstest;
using qor::CString;

namespace {

// The window object: "move <x> <y>" when "y" arrives, "x=<x>" when a handler of "x" runs,
// "constrain" on "constrain-window".
class DragWindow : public qor::CObject {
public:
    static void registerHandlers(qor::CClassDescriptor* d) {
        qor::CObject::registerHandlers(d);
        d->setAttributeHandler(S("x"), [](qor::CObject* o, qor::CAttrValue* v) -> qor::CError* {
            static_cast<DragWindow*>(o)->log.push_back("x=" + std::to_string(int(v->getReal(0))));
            return nullptr;
        });
        d->setAttributeHandler(S("y"), [](qor::CObject* o, qor::CAttrValue*) -> qor::CError* {
            auto* self = static_cast<DragWindow*>(o);
            self->log.push_back("move " + std::to_string(int(self->getAttrReal(S("x")))) + " " +
                                std::to_string(int(self->getAttrReal(S("y")))));
            return nullptr;
        });
        d->setEventHandler(S("constrain-window"), [](qor::CObject* o) -> qor::CError* {
            static_cast<DragWindow*>(o)->log.push_back("constrain");
            return nullptr;
        });
        d->setEventHandler(S("content-ready"), [](qor::CObject*) -> qor::CError* { return nullptr; });
    }
    std::vector<std::string> take() {
        std::vector<std::string> out;
        out.swap(log);
        return out;
    }
    std::vector<std::string> log;
};

const qor::CCreatorEntry* dragCreators() {
    static const qor::CCreatorEntry table[] = {QOR_CREATOR("test:drag-window", DragWindow), QOR_CREATOR_END};
    return table;
}

class ControlsSmallWindow : public ViewsTest {
protected:
    void SetUp() override {
        ViewsTest::SetUp();
        ASSERT_EQ(errorText(qor::buildClassRegistry({qor::buttonCreatorTable(), dragCreators()})), "");
        window = make<DragWindow>(ui, "test:drag-window", "win", {{"actual-x", "100"}, {"actual-y", "50"}});
        ASSERT_NE(window, nullptr);
        sink = make<EventSink>(ui, "test:event-sink", "sink", {});
    }
    // A drag view as the root of a window; `draggable` is the root's flag.
    qor::CWinDrag* popup(bool draggable, const char* name = "popup") {
        auto* view = make<qor::CWinDrag>(ui, "ui:window-drag", name,
                                         {{"is-root-view", "true"},
                                          {"is-window-draggable", draggable ? "true" : "false"},
                                          {"window", "ui.win"}});
        EXPECT_EQ(lastError, "");
        if (view) {
            make<qor::CObject>(view, "ui:view-command", "cmd",
                               {{"on-event", "mouse-move"}, {"run-event", "ping"}, {"run-event-target", "ui.sink"}});
        }
        return view;
    }
    void pointer(double x, double y) {
        shared->hidInfo.previousX = x;
        shared->hidInfo.previousY = y;
    }
    static std::string send(qor::CObject* o, const char* event) {
        qor::CAttrMap map;
        return errorText(o->runEvent(S(event), &map));
    }

    DragWindow* window = nullptr;
    EventSink* sink = nullptr;
};

} // namespace

TEST_F(ControlsSmallWindow, TheWindowFollowsThePointerInOneMoveAndIsConstrainedOnRelease) {
    qor::CWinDrag* v = popup(true);
    ASSERT_NE(v, nullptr);
    EXPECT_TRUE(v->isDragEnabled);
    pointer(10, 10);
    ASSERT_EQ(send(v, "mouse-press"), "");
    EXPECT_TRUE(v->isDragging);
    pointer(40, -10);
    ASSERT_EQ(send(v, "mouse-move"), "");
    // Never through (130, 50): "x" waits while "y" moves the window to both.
    EXPECT_EQ(window->take(), std::vector<std::string>{"move 130 30"});
    EXPECT_EQ(sink->events.size(), 1u); // the move's command
    ASSERT_EQ(send(v, "mouse-release"), "");
    EXPECT_FALSE(v->isDragging);
    EXPECT_EQ(window->take(), std::vector<std::string>{"constrain"});
    // A plain click constrains too; a move without a press runs no commands and moves nothing.
    sink->events.clear();
    ASSERT_EQ(send(v, "mouse-move"), "");
    EXPECT_TRUE(sink->events.empty());
    ASSERT_EQ(send(v, "mouse-press"), "");
    ASSERT_EQ(send(v, "mouse-release"), "");
    EXPECT_EQ(window->take(), std::vector<std::string>{"constrain"});
    // The right button starts no drag.
    ASSERT_EQ(send(v, "mouse-press-r"), "");
    EXPECT_FALSE(v->isDragging);
}

TEST_F(ControlsSmallWindow, ACancelEndsTheDragLikeARelease) {
    qor::CWinDrag* v = popup(true);
    pointer(0, 0);
    ASSERT_EQ(send(v, "mouse-press"), "");
    pointer(5, 7);
    ASSERT_EQ(send(v, "mouse-move"), "");
    window->take();
    ASSERT_EQ(errorText(v->runEvent(S("mouse-cancel"))), "");
    EXPECT_FALSE(v->isDragging);
    EXPECT_EQ(window->take(), std::vector<std::string>{"constrain"});
    // Later moves over the view move nothing.
    pointer(50, 50);
    ASSERT_EQ(send(v, "mouse-move"), "");
    EXPECT_TRUE(window->take().empty());
    // A cancel without a drag constrains nothing.
    ASSERT_EQ(errorText(v->runEvent(S("mouse-cancel"))), "");
    EXPECT_TRUE(window->take().empty());
}

TEST_F(ControlsSmallWindow, TheRootViewsFlagDecides) {
    qor::CWinDrag* still = popup(false, "still");
    auto* inner = make<qor::CWinDrag>(still, "ui:window-drag", "main", {{"is-window-draggable", "true"}});
    ASSERT_NE(inner, nullptr);
    EXPECT_FALSE(inner->isDragEnabled);
    for (qor::CWinDrag* v : {still, inner}) {
        pointer(0, 0);
        ASSERT_EQ(send(v, "mouse-press"), "");
        pointer(30, 30);
        ASSERT_EQ(send(v, "mouse-move"), "");
        ASSERT_EQ(send(v, "mouse-release"), "");
        EXPECT_FALSE(v->isDragging);
    }
    EXPECT_TRUE(window->take().empty());
    // Inside a draggable root the inner view drags.
    qor::CWinDrag* moving = popup(true, "moving");
    auto* main = make<qor::CWinDrag>(moving, "ui:window-drag", "main", {});
    ASSERT_NE(main, nullptr);
    EXPECT_TRUE(main->isDragEnabled);
}

TEST_F(ControlsSmallWindow, TheErrorWindowOpensWithItsTextCopiesItAndCloses) {
    using objtest::Entry;
    Entry templates("", "");
    templates.child(objtest::templateEntry(
        "test-error-window", "ui:win-error-message",
        Entry().attr("is-root-view", "true").attr("is-window-draggable", "true").attr("window", "ui.sink")));
    objtest::registerDescription("controls-error-window", objtest::compile(templates));
    ASSERT_EQ(errorText(tree->loadFromResource(S("controls-error-window"), false)), "");
    qor::CView* r = root({{"window", "ui.sink"}});
    place(r, {0, 0, 400, 300});
    qor::CView* v = make(r, "ui:view", "v", {{"win-error-message-tag", "test-error-window"}});
    place(v, {10, 10, 100, 20});

    qor::CError* error = qor::addError(nullptr, S("Here"), 7, S(""), S("@qorstr_X Broken {/ui x} \"%1\"."), S("thing"));
    ASSERT_TRUE(v->showErrorMessage(error, S("Error occured"), true));
    auto* message = dynamic_cast<qor::CWinErrorMessage*>(v->findChild(S("popup-1")));
    ASSERT_NE(message, nullptr);
    const std::string text = message->getAttrString(S("title-message")).toUtf8();
    EXPECT_EQ(text.rfind("Broken ", 0), 0u) << text;
    EXPECT_NE(text.find("\"thing\"."), std::string::npos) << text;
    EXPECT_EQ(message->getAttrString(S("title")).toUtf8(), "Error occured");

    ASSERT_EQ(qor::sys::clipboardSetText(u"before"), true);
    ASSERT_EQ(errorText(message->runEvent(S("copy-to-clipboard"))), "");
    std::u16string copied;
    ASSERT_TRUE(qor::sys::clipboardGetText(copied));
    EXPECT_EQ(qor::CString::fromUtf16(copied.c_str()).toUtf8(), text);

    sink->events.clear();
    ASSERT_EQ(errorText(message->runEvent(S("close-window"))), "");
    EXPECT_EQ(sink->events, std::vector<std::string>{"close-window"});

    // Without "title-message" the clipboard gets the empty text.
    auto* bare = make<qor::CWinErrorMessage>(ui, "ui:win-error-message", "bare", {{"is-root-view", "true"}});
    ASSERT_NE(bare, nullptr);
    ASSERT_EQ(errorText(bare->runEvent(S("copy-to-clipboard"))), "");
    copied = u"x";
    qor::sys::clipboardGetText(copied);
    EXPECT_TRUE(copied.empty());
}
