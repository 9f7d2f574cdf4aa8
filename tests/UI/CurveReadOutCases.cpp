// The read-out on real UI parameters of a test registry: the title follows the element's value text
// (or "default-value" without element), typing reaches the parameter as one change only when the text
// differs, clearing sets the default, texts are shown as they stand, the shared-attribute link, the
// element attribute, and the drag and wheel calls on a recording stand-in of the UI parameter
// controller (ending on release and on "mouse-cancel", also when a step fails).
#include "BindingSupport.h"
#include "TextSupport.h"

#include "Core/CSharedAttribute.h"
#include "UI/CTextWrapper.h"
#include "UI/CViewColors.h"
#include "UI/Controls/CReadOut.h"
#include "UI/Controls/CUIParamController.h"
#include "UI/Resources/CFontObject.h"
#include "UI/Resources/UIResourceCreators.h"

using namespace bindtest;
using qor::CReadOut;
using qor::CString;

namespace {

// Records the controller calls the read-out makes; `failing` makes every call fail.
class RecordingController : public qor::CUIParamController {
public:
    static void registerHandlers(qor::CClassDescriptor* d) { qor::CView::registerHandlers(d); }
    // The test expects "begin 1 1 1" for a read-out on element 1, with first and count coming from
    // the read-out's element. " surface" is added only when a control surface is passed, and none
    // of these tests pass one.
    qor::CError* beginDrag(int32_t mode, int32_t first, int32_t count,
                           qor::CControlSurfaceBase* source) override {
        return record("begin " + std::to_string(mode) + " " + std::to_string(first) + " " +
                      std::to_string(count) + (source ? " surface" : ""));
    }
    // std::to_string of a bool gives "0" or "1", so the three flags run together. For example,
    // fine = 1, invert = 0 and stop = 1 give "scale 101".
    qor::CError* applyScale(bool fine, bool invert, bool stop) override {
        return record("scale " + std::to_string(fine) + std::to_string(invert) + std::to_string(stop));
    }
    qor::CError* endDrag() override { return record("end"); }
    // The stream prints the delta without a decimal part when it is whole, and the bool as 0 or 1
    // because boolalpha is not set. A delta of -1 with fine set therefore reads "wheel -1 1 1 1".
    qor::CError* applyWheel(double delta, int32_t first, int32_t count, bool fine) override {
        std::ostringstream line;
        line << "wheel " << delta << " " << first << " " << count << " " << fine;
        return record(line.str());
    }
    // The line is stored before the failure check, so a failing call still appears in `calls`.
    // This is why the failing drag below still lists "begin" and "end". On success the result is
    // nullptr, and otherwise it is a new error carrying "step failed".
    qor::CError* record(const std::string& line) {
        calls.push_back(line);
        if (!failing) return nullptr;
        return qor::addError(nullptr, CString("Test/RecordingController"), 1, CString(),
                             CString("step failed"));
    }
    // Swapping empties `calls`, so each take returns only the calls made since the previous take.
    std::vector<std::string> take() {
        std::vector<std::string> out;
        out.swap(calls);
        return out;
    }
    std::vector<std::string> calls;
    // Set by a test between steps to make every later call fail until it is cleared again.
    bool failing = false;
};

// A controller that cannot be made.
class FailingController : public RecordingController {
public:
    // With init failing, the "failing" row below expects the read-out to log under its source
    // path, keep no controller and have no "ui-param-controller" child.
    qor::CError* init() override {
        return qor::addError(nullptr, CString("Test/FailingController"), 1, CString(),
                             CString("no controller"));
    }
};

// The table is static, so the returned pointer stays valid after the call. The
// "test:dynamic-palette" tag is what SetUp uses to create the palette.
const qor::CCreatorEntry* curveReadOutCreators() {
    static const qor::CCreatorEntry table[] = {
        QOR_CREATOR("test:controller", RecordingController),
        QOR_CREATOR("test:failing-controller", FailingController),
        QOR_CREATOR("test:dynamic-palette", qor::CDynamicPalette),
        QOR_CREATOR_END,
    };
    return table;
}

class CurveReadOut : public BindingTree {
protected:
    // The class registry is built before any make call, because objects are created through the
    // tags it registers. The gain parameter is read back later as 5 at element 0.
    void SetUp() override {
        BindingTree::SetUp();
        ASSERT_EQ(qor::buildClassRegistry({CReadOut::creatorTable(), qor::uiResourceCreatorTable(),
                                           qor::sharedAttributeCreatorTable(), curveReadOutCreators()}),
                  nullptr);
        param("gain", "Gain", "5,6");
        openEditor();
        bridge("gain-bridge", "plugin.modMain.gain");
        make<qor::CDynamicPalette>(ui, "test:dynamic-palette", "palette", {});
        fonts = make<qor::CFontObject>(ui, "font", "fonts", {});
        ASSERT_NE(fonts, nullptr);
        // Every style slot is nulled first so that only the regular style has a font, made by the
        // text helpers.
        fonts->styles.setCount(qor::CFontObject::kStyleCount);
        for (int i = 0; i < qor::CFontObject::kStyleCount; ++i)
            fonts->styles[i] = nullptr;
        fonts->styles[qor::CFontObject::kRegular] = texttest::makeFont();
    }
    // The base attributes come first and `extra` is appended after them. A repeated key such as
    // "default-value" therefore appears twice, and the cleared-box test expects the later value
    // "3" to be the one used.
    CReadOut* readOut(const Attrs& extra, const char* name = "readout", std::string* error = nullptr) {
        Attrs all{{"is-root-view", "true"},
                  {"font-name", "ui.fonts"},
                  {"ui-param-tag", "ui:ui-param"},
                  {"default-value", "--"}};
        all.insert(all.end(), extra.begin(), extra.end());
        return make<CReadOut>(ui, "ui:readout", name, all, error);
    }
    static std::string title(CReadOut* r) { return r->getAttrString(CString("title")).toUtf8(); }
    // The value text of element `e` of the read-out's UI parameter.
    static std::string valueText(CReadOut* r, int32_t e) {
        CString text;
        r->uiParam->getValueText(e, text, 0, -1, 0);
        return text.toUtf8();
    }
    // The user confirms the edit box with this text.
    static qor::CError* type(CReadOut* r, const char* text) {
        r->wrapper->clearParagraphs();
        r->wrapper->addParagraph(CString(text));
        return r->notifyTextChanged();
    }
    RecordingController* controllerOf(CReadOut* r) {
        // This gives null both when the read-out has no controller and when its controller is not
        // a RecordingController.
        return dynamic_cast<RecordingController*>(r->controller);
    }
    static qor::CAttrMap params(std::initializer_list<std::pair<const char*, double>> values) {
        qor::CAttrMap map;
        for (const auto& [k, v] : values) {
            // Flags come as integers (as booleans convert), positions and deltas as reals.
            if (std::string(k).rfind("is-", 0) == 0) {
                map.findOrInsertText(k).setInt(int32_t(v));
            } else {
                map.findOrInsertText(k).setReal(v);
            }
        }
        return map;
    }

    qor::CFontObject* fonts = nullptr;
};

} // namespace

TEST_F(CurveReadOut, TitleFollowsTheElementOrShowsTheDefault) {
    CReadOut* none = readOut({{"bridge", "ui.gain-bridge"}, {"element", "-1"}}, "none");
    ASSERT_NE(none, nullptr);
    ASSERT_NE(none->uiParam, nullptr);
    // An element of -1 still leaves a UI parameter on the read-out, but it is disabled and its
    // title is the "--" that readOut passes as the default.
    EXPECT_EQ(none->element, -1);
    EXPECT_TRUE(none->isDisabled);
    EXPECT_EQ(title(none), "--");

    CReadOut* second = readOut({{"bridge", "ui.gain-bridge"}, {"element", "1"}}, "second");
    ASSERT_NE(second, nullptr);
    EXPECT_FALSE(second->isDisabled);
    EXPECT_FALSE(valueText(second, 1).empty());
    // Because the two elements have different texts, a title equal to element 1's text shows that
    // the element was chosen, not just that some text appeared.
    EXPECT_NE(valueText(second, 1), valueText(second, 0));
    EXPECT_EQ(title(second), valueText(second, 1));
    EXPECT_EQ(second->valueText.toUtf8(), valueText(second, 1));

    // Another element refreshes the text; the same element again does nothing, not even a refresh.
    ASSERT_EQ(errorText(second->setAttribute(CString("element"), CString("0"), true)), "");
    EXPECT_EQ(title(second), valueText(second, 0));
    // Writing "stale" literally bypasses any refresh. If setting the same element again refreshed
    // anything, the title would no longer be "stale".
    ASSERT_EQ(errorText(second->setAttributeLiterally(CString("title"), CString("stale"))), "");
    ASSERT_EQ(errorText(second->setAttribute(CString("element"), CString("0"), true)), "");
    EXPECT_EQ(title(second), "stale");
    // A negative element other than -1 is no index either.
    ASSERT_EQ(errorText(second->setAttribute(CString("element"), CString("-7"), true)), "");
    EXPECT_TRUE(second->isDisabled);
    EXPECT_EQ(title(second), "--");
}

TEST_F(CurveReadOut, TypingTheCurrentTextChangesNothing) {
    CReadOut* r = readOut({{"bridge", "ui.gain-bridge"}, {"element", "0"}});
    ASSERT_NE(r, nullptr);
    // The history is saved and the recorded events are cleared before typing, so the later take
    // sees only events caused by the typed text.
    const std::string current = valueText(r, 0);
    const std::vector<std::string> before = history();
    take();
    // The current text is surrounded by spaces, a tab and a line break. The test expects them to
    // be trimmed so the text counts as unchanged, and expects the box to be rewritten to the bare
    // text.
    ASSERT_EQ(errorText(type(r, ("  " + current + "\t\r\n").c_str())), "");
    // Messages are pumped so that any deferred parameter change has arrived before its absence is
    // checked.
    qor::sys::pumpMessages();
    EXPECT_TRUE(take({"change-param"}).empty());
    EXPECT_EQ(history(), before);
    EXPECT_EQ(title(r), current);
    EXPECT_EQ(r->wrapper->getParagraph(0).text.toUtf8(), current);
}

TEST_F(CurveReadOut, TypedTextAndTheClearedBoxReachTheParameterAsOneChange) {
    CReadOut* r = readOut({{"bridge", "ui.gain-bridge"}, {"element", "1"}, {"default-value", "3"}});
    ASSERT_NE(r, nullptr);
    take();
    // " 42 " is trimmed to 42. Exactly one "change-param" is expected, only element 1 moves, and
    // element 0 keeps its 5.
    ASSERT_EQ(errorText(type(r, " 42 ")), "");
    qor::sys::pumpMessages();
    EXPECT_EQ(take({"change-param"}).size(), 1u);
    EXPECT_EQ(r->uiParam->getValue(1, -1).v[0], 42);
    EXPECT_EQ(r->uiParam->getValue(0, -1).v[0], 5);
    EXPECT_EQ(title(r), valueText(r, 1));

    // An empty box sets the default value.
    ASSERT_EQ(errorText(type(r, "   ")), "");
    qor::sys::pumpMessages();
    EXPECT_EQ(take({"change-param"}).size(), 1u);
    EXPECT_EQ(r->uiParam->getValue(1, -1).v[0], 3);
    EXPECT_EQ(title(r), valueText(r, 1));
}

TEST_F(CurveReadOut, TextsAreShownAsTheyStand) {
    // Without UI parameter the typed text becomes the title; braces are not an expression.
    CReadOut* plain = readOut({}, "plain");
    ASSERT_NE(plain, nullptr);
    // With no bridge or shared attribute, the read-out has no UI parameter, and typed text goes
    // straight into the title after trimming.
    EXPECT_EQ(plain->uiParam, nullptr);
    ASSERT_EQ(errorText(type(plain, " {/ui.fonts name} ")), "");
    EXPECT_EQ(title(plain), "{/ui.fonts name}");
    // The default text shown without element is not expanded either.
    CReadOut* none = readOut({{"bridge", "ui.gain-bridge"}, {"element", "-1"}}, "none");
    ASSERT_NE(none, nullptr);
    ASSERT_EQ(errorText(none->setAttributeLiterally(CString("default-value"), CString("{/ui.fonts name}"))),
              "");
    // The literal write does not refresh the title, so the update is called directly to show the
    // new default with its braces kept.
    ASSERT_EQ(errorText(none->updateUIParam(none->uiParam, 0, 0)), "");
    EXPECT_EQ(title(none), "{/ui.fonts name}");
}

TEST_F(CurveReadOut, SharedAttributeNameLinksTheParameterToTheSetting) {
    auto* shared = make<qor::CSharedAttribute>(
        ui, "core:shared-attribute", "zoom",
        {{"attribute", "value"}, {"data-name", "curve-zoom"}, {"def-value", "1.5"}});
    ASSERT_NE(shared, nullptr);
    CReadOut* linked = readOut(
        {{"shared-attribute", "ui.zoom"}, {"shared-attribute-name", "value"}, {"element", "0"}}, "linked");
    ASSERT_NE(linked, nullptr);
    ASSERT_NE(linked->uiParam, nullptr);
    EXPECT_TRUE(linked->hasSharedAttribute);
    // The value read back is the shared attribute's def-value of 1.5, so the read-out's parameter
    // reads the shared setting.
    EXPECT_EQ(linked->uiParam->getValue(0, 0).v[0], 1.5);
    EXPECT_EQ(title(linked), valueText(linked, 0));
    // Without a name the UI parameter gets no value text to follow.
    CReadOut* unnamed = readOut({{"shared-attribute", "ui.zoom"}, {"element", "0"}}, "unnamed");
    ASSERT_NE(unnamed, nullptr);
    // The "linked" read-out is checked too, so the unnamed read-out's empty value is shown to come
    // from the missing name and not from the shared attribute.
    EXPECT_TRUE(unnamed->uiParam->getAttrString(CString("shared-attribute-value")).isEmpty());
    EXPECT_FALSE(linked->uiParam->getAttrString(CString("shared-attribute-value")).isEmpty());
}

TEST_F(CurveReadOut, DragAndWheelGoThroughTheController) {
    CReadOut* r = readOut({{"bridge", "ui.gain-bridge"},
                           {"element", "1"},
                           {"needs-ui-param-controller", "true"},
                           {"ui-param-controller-tag", "test:controller"}});
    ASSERT_NE(r, nullptr);
    RecordingController* c = controllerOf(r);
    ASSERT_NE(c, nullptr);
    // The controller is told which UI parameter to drive through its "ui-param" attribute, which
    // is set to the parameter's full name.
    EXPECT_EQ(c->getAttrString(CString("ui-param")), r->uiParam->fullName);
    qor::CAttrMap press = params({{"x", 3}, {"y", 4}});
    ASSERT_EQ(errorText(r->runEvent(CString("mouse-press"), &press)), "");
    qor::CAttrMap move = params({{"x", 3}, {"y", 9}});
    ASSERT_EQ(errorText(r->runEvent(CString("mouse-move"), &move)), "");
    // The first move carries no shift flag, so the read-out writes "is-shift" into the caller's
    // map. Scale "001" follows from that, and the move with shift set gives "101".
    EXPECT_TRUE(bool(move.find(CString("is-shift")))); // the map gains the entry
    qor::CAttrMap fine = params({{"is-shift", 1}});
    ASSERT_EQ(errorText(r->runEvent(CString("mouse-move"), &fine)), "");
    qor::CAttrMap release = params({});
    ASSERT_EQ(errorText(r->runEvent(CString("mouse-release"), &release)), "");
    qor::CAttrMap wheel = params({{"delta", -1}, {"is-shift", 1}});
    ASSERT_EQ(errorText(r->runEvent(CString("mouse-wheel"), &wheel)), "");
    qor::CAttrMap bare = params({});
    // A wheel event with an empty map is expected to use a delta of 0 and fine 0.
    ASSERT_EQ(errorText(r->runEvent(CString("mouse-wheel"), &bare)), "");
    EXPECT_EQ(c->take(), (std::vector<std::string>{"begin 1 1 1", "scale 001", "scale 101", "end",
                                                   "wheel -1 1 1 1", "wheel 0 1 1 0"}));

    // "mouse-cancel" ends a running drag, and only a running one.
    ASSERT_EQ(errorText(r->runEvent(CString("mouse-press"), &press)), "");
    ASSERT_EQ(errorText(r->runEvent(CString("mouse-cancel"))), "");
    // The second cancel comes after the drag has already ended, so nothing more is recorded. Only
    // one "end" appears.
    ASSERT_EQ(errorText(r->runEvent(CString("mouse-cancel"))), "");
    EXPECT_EQ(c->take(), (std::vector<std::string>{"begin 1 1 1", "end"}));

    // A failing step is reported with the read-out's location; the release still ends the drag.
    c->failing = true;
    const std::string error = errorText(r->runEvent(CString("mouse-press"), &press));
    EXPECT_NE(error.find("step failed"), std::string::npos) << error;
    EXPECT_NE(error.find("Sources/UI/Controls/CReadOut"), std::string::npos) << error;
    EXPECT_NE(errorText(r->runEvent(CString("mouse-release"), &release)), "");
    EXPECT_FALSE(r->isDragging);
    EXPECT_EQ(c->take(), (std::vector<std::string>{"begin 1 1 1", "end"}));
    // The drag ended at the failing release, so a cancel after it reaches the controller with
    // nothing.
    ASSERT_EQ(errorText(r->runEvent(CString("mouse-cancel"))), "");
    EXPECT_TRUE(c->take().empty());

    // Without element nothing reaches the controller.
    c->failing = false;
    // With the element set to -1, neither the press nor the wheel reaches the controller, and
    // neither returns an error.
    ASSERT_EQ(errorText(r->setAttribute(CString("element"), CString("-1"), true)), "");
    ASSERT_EQ(errorText(r->runEvent(CString("mouse-press"), &press)), "");
    ASSERT_EQ(errorText(r->runEvent(CString("mouse-wheel"), &wheel)), "");
    EXPECT_TRUE(c->take().empty());
    // A controller child that goes away is forgotten.
    ASSERT_EQ(errorText(r->setAttribute(CString("element"), CString("0"), true)), "");
    ASSERT_EQ(errorText(r->runEvent(CString("mouse-press"), &press)), "");
    // Element 0 now shows as the first index in "begin 1 0 1".
    EXPECT_EQ(c->take(), std::vector<std::string>{"begin 1 0 1"});
    // Destroying the controller while a drag runs is expected to clear both the read-out's pointer
    // and its drag state. The release and wheel that follow then return no error.
    qor::CObject::destroyObject(c);
    EXPECT_EQ(r->controller, nullptr);
    EXPECT_FALSE(r->isDragging);
    ASSERT_EQ(errorText(r->runEvent(CString("mouse-release"), &release)), "");
    ASSERT_EQ(errorText(r->runEvent(CString("mouse-wheel"), &wheel)), "");
}

TEST_F(CurveReadOut, WithoutControllerThePointerChangesNothing) {
    objtest::DebugLines debug;
    // This returns true when any captured debug line contains the text being searched for.
    auto logged = [&debug](const std::string& part) {
        for (const auto& line : debug.lines)
            if (line.find(part) != std::string::npos) return true;
        return false;
    };
    // The rows cover no controller requested, a tag naming a font object, an unregistered tag, and
    // a controller whose init fails. Only the last row is expected to log.
    const struct {
        const char* name;
        Attrs attrs;
        bool logged;
    } rows[] = {
        {"off", {}, false},
        {"not-a-controller",
         {{"needs-ui-param-controller", "true"}, {"ui-param-controller-tag", "font"}},
         false},
        {"plain-object",
         {{"needs-ui-param-controller", "true"}, {"ui-param-controller-tag", "test:nothing"}},
         false},
        {"failing",
         {{"needs-ui-param-controller", "true"}, {"ui-param-controller-tag", "test:failing-controller"}},
         true},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        debug.lines.clear();
        Attrs attrs{{"bridge", "ui.gain-bridge"}, {"element", "0"}};
        attrs.insert(attrs.end(), row.attrs.begin(), row.attrs.end());
        std::string error;
        CReadOut* r = readOut(attrs, row.name, &error);
        ASSERT_EQ(error, "");
        ASSERT_NE(r, nullptr);
        EXPECT_EQ(r->controller, nullptr);
        // A "ui-param-controller" child is expected whenever one was requested and its creation
        // did not fail. This is every row except "off" and "failing", even though no row ends with
        // a usable controller.
        EXPECT_EQ(r->findChild(CString("ui-param-controller")) != nullptr,
                  std::string(row.name) != "off" && !row.logged);
        EXPECT_EQ(logged("Sources/UI/Controls/CReadOut"), row.logged)
            << ::testing::PrintToString(debug.lines);
        take();
        qor::CAttrMap press = params({{"x", 1}, {"y", 1}});
        qor::CAttrMap wheel = params({{"delta", 1}});
        ASSERT_EQ(errorText(r->runEvent(CString("mouse-press"), &press)), "");
        ASSERT_EQ(errorText(r->runEvent(CString("mouse-wheel"), &wheel)), "");
        // The press map is reused for the release, since its coordinates do not matter here.
        ASSERT_EQ(errorText(r->runEvent(CString("mouse-release"), &press)), "");
        qor::sys::pumpMessages();
        EXPECT_TRUE(take({"change-param"}).empty());
        // No pointer event may change the parameter, so element 0 is still 5.
        EXPECT_EQ(r->uiParam->getValue(0, -1).v[0], 5);
    }
}
