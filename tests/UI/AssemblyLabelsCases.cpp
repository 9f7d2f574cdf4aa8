// Typed labels of the main window: a double click on a band's frequency or gain opens its edit box and a
// typed value changes that band; a click on the instance's name opens its edit box, and the typed name
// travels with the instance's chunk; the right button on a value label offers copy and paste; the input
// channel labels window takes over the host's channel names.
#include "AssemblySupport.h"

#include <cmath>
#include <string>
#include <vector>

#include "Audio/CAudioParam.h"
#include "Audio/CAudioParamCollector.h"
#include "Audio/CAudioParamStorage.h"
#include "Audio/CAudioWrapper.h"
#include "UI/CTextWrapper.h"
#include "UI/Controls/CRuler.h"

namespace asmtest {
namespace {

constexpr const char* kLabelsPanel = "ui.main-window.panels.eq-a";

class AssemblyLabels : public AssemblyRunningTest {
protected:
    double value(const char* name, int32_t group, int32_t element) {
        qor::CAudioParam* p = param(name);
        return p ? p->currentValues().elementValue(group, element) : -1.0;
    }
    // The text of element `element` of row 0 of a text parameter.
    std::string text(const char* name, int32_t element) {
        qor::CAudioParam* p = param(name);
        if (!p) return "<none>";
        qor::CAudioParamStorage& v = p->currentValues();
        const int32_t item = qor::CAudioParamStorage::itemIndex(v.elementValue(0, element));
        return v.items().getString(item).toNarrow();
    }
    qor::CView* label(const char* ruler, int32_t k) {
        auto* r = dynamic_cast<qor::CRuler*>(find(std::string(kLabelsPanel) + ".curve." + ruler));
        return r && k < r->labelViews.count() ? r->labelViews[k] : nullptr;
    }
    // The pointer comes to the middle of the view, then presses and releases: once, or twice as a double
    // click (the second press carries the double-click flag, as the window system reports it).
    std::string clickAt(qor::CView* v, bool twice, char b = 'L') {
        if (!v) return "no view";
        qor::CWindowRenderer* r = rendererOf(v);
        if (!r) return "no window";
        const qor::CRealRect box = v->viewTotalRect();
        const double x = box.x + box.width / 2, y = box.y + box.height / 2;
        std::string out = move(r, x - 6, y - 3);
        idle(30);
        out += move(r, x, y);
        idle(30);
        out += button(r, x, y, b, true);
        out += button(r, x, y, b, false);
        if (twice) {
            idle(20);
            out += button(r, x, y, b, true, true);
            out += button(r, x, y, b, false);
        }
        settle();
        return out;
    }
    qor::CView* editBoxOf(qor::CView* owner) {
        return owner ? view(owner->fullName.toNarrow() + ".temp-editbox.readout") : nullptr;
    }
};

// A double click on a band's frequency opens its edit box with the frequency keyboard; the typed value
// moves that band and no other. A single click opens nothing.
TEST_F(AssemblyLabels, ADoubleClickOnABandFrequencyAndATypedValueMoveThatBand) {
    const char* freqs = "plugin.modMain.modTessarinGEQ.geq-freqs";
    ASSERT_EQ(value(freqs, 0, 2), 350.0);
    qor::CView* freq = label("ruler-bands", 2);
    ASSERT_NE(freq, nullptr);
    ASSERT_EQ(clickAt(freq, false), "");
    EXPECT_EQ(editBoxOf(freq), nullptr) << "a single click opens no edit box";
    ASSERT_EQ(clickAt(freq, true), "");
    qor::CView* box = editBoxOf(freq);
    ASSERT_NE(box, nullptr) << "the double click opens the edit box";
    EXPECT_EQ(box->getAttrString(S("virtual-keyboard-tag")).toNarrow(), "ui:virtual-keyboard-freq");
    ASSERT_EQ(typeAndEnter(box, "500"), "");
    run(4);
    EXPECT_EQ(editBoxOf(freq), nullptr);
    EXPECT_NEAR(value(freqs, 0, 2), 500.0, 1e-6);
    EXPECT_EQ(value(freqs, 0, 1), 150.0);
    EXPECT_EQ(value(freqs, 1, 2), 350.0) << "the other group keeps its band";
    EXPECT_EQ(freq->getAttrString(S("title")).toNarrow(), "500");
    EXPECT_EQ(errorLines(), std::vector<std::string>{});
}

// A band's gain read-out: a double click opens the edit box with the digit keyboard and a typed gain
// reaches that band; the read-out shows it.
TEST_F(AssemblyLabels, ADoubleClickOnABandGainOpensItsEditBoxAndATypedGainReachesTheBand) {
    qor::CView* gain = label("ruler-readouts", 4);
    ASSERT_NE(gain, nullptr);
    ASSERT_EQ(clickAt(gain, true), "");
    qor::CView* box = editBoxOf(gain);
    ASSERT_NE(box, nullptr);
    EXPECT_EQ(box->getAttrString(S("virtual-keyboard-tag")).toNarrow(), "ui:virtual-keyboard-digital");
    ASSERT_EQ(typeAndEnter(box, "-4.5"), "");
    run(4);
    const double factor = value("plugin.modMain.modTessarinGEQ.geq-gains", 0, 4);
    EXPECT_NEAR(20.0 * std::log10(factor), -4.5, 1e-6);
    EXPECT_EQ(gain->getAttrString(S("title")).toNarrow(), "-4.5");
    EXPECT_EQ(errorLines(), std::vector<std::string>{});
}

// The instance's name: a single click opens the edit box; the typed name reaches the instance, goes
// into its chunk and comes back with it; an emptied name reads "Unnamed instance". Letters outside the
// name set are not taken.
TEST_F(AssemblyLabels, TheInstanceNameIsTypedAfterOneClickAndRoundTripsThroughAChunk) {
    const char* nameParam = "plugin.modMain.instance-name";
    qor::CView* name = view("ui.main-window.header.instance-name");
    ASSERT_NE(name, nullptr);
    EXPECT_EQ(name->getAttrString(S("title")).toNarrow(), "Unnamed instance");
    ASSERT_EQ(clickAt(name, false), "");
    qor::CView* box = editBoxOf(name);
    ASSERT_NE(box, nullptr) << "one click opens the edit box";
    ASSERT_EQ(typeAndEnter(box, "Drums [L]"), "");
    run(4);
    EXPECT_EQ(text(nameParam, 0), "Drums L");
    EXPECT_EQ(name->getAttrString(S("title")).toNarrow(), "Drums L");
    const std::vector<uint8_t> chunk = plugin->chunk(true);
    ASSERT_FALSE(chunk.empty());

    // Emptied: the default name.
    ASSERT_EQ(clickAt(name, false), "");
    box = editBoxOf(name);
    ASSERT_NE(box, nullptr);
    qor::CAttrMap backspace;
    backspace.findOrInsertText("keycode").setInt(qor::CTextWrapper::kKeyBackspace);
    ASSERT_EQ(errorText(box->runEvent(S("key-press"), &backspace)), "");
    ASSERT_EQ(typeAndEnter(box, ""), "");
    run(4);
    EXPECT_EQ(text(nameParam, 0), "Unnamed instance");
    EXPECT_EQ(name->getAttrString(S("title")).toNarrow(), "Unnamed instance");

    // The chunk brings the name back, to the label as well.
    ASSERT_EQ(plugin->setChunk(chunk.data(), chunk.size(), true), 1);
    run(4);
    EXPECT_EQ(text(nameParam, 0), "Drums L");
    EXPECT_EQ(name->getAttrString(S("title")).toNarrow(), "Drums L");
    EXPECT_EQ(errorLines(), std::vector<std::string>{});
}

// The right button on a band's frequency, a band's gain or the instance's name opens the copy and paste
// menu, and a choice in it closes it again.
TEST_F(AssemblyLabels, TheRightButtonOnAValueLabelOpensTheCopyAndPasteMenu) {
    for (qor::CView* v : {label("ruler-bands", 0), label("ruler-readouts", 0), view("ui.main-window.header.instance-name")}) {
        ASSERT_NE(v, nullptr);
        SCOPED_TRACE(v->fullName.toNarrow());
        const size_t before = renderers().size();
        ASSERT_EQ(clickAt(v, false, 'R'), "");
        ASSERT_EQ(renderers().size(), before + 1) << "the menu opened";
        qor::CWindowRenderer* menu = renderers().back();
        qor::CView* copy = dynamic_cast<qor::CView*>(named(menu->parent, "copy"));
        ASSERT_NE(copy, nullptr);
        EXPECT_EQ(click(copy), "");
        EXPECT_EQ(renderers().size(), before) << "a choice closes the menu";
    }
    EXPECT_EQ(errorLines(), std::vector<std::string>{});
}

// The input channel labels window's Import takes over the names the host gives (here none is given:
// the plug-in's own "IN1", "IN2" ... stand for them).
TEST_F(AssemblyLabels, TheChannelLabelsWindowImportsTheHostsChannelNames) {
    const char* names = "plugin.modMain.io-params.in-channel-names";
    ASSERT_EQ(text(names, 0), "L");
    // Routing, then its Input Channel Labels button, as a user opens the window.
    ASSERT_EQ(click("ui.main-window.header.open-routing"), "");
    qor::CWindowRenderer* routing = renderers().back();
    ASSERT_NE(routing, main);
    qor::CView* open = dynamic_cast<qor::CView*>(named(routing->parent, "channel-labels"));
    ASSERT_NE(open, nullptr);
    const size_t before = renderers().size();
    ASSERT_EQ(clickAt(open, false), "");
    ASSERT_EQ(renderers().size(), before + 1);
    qor::CWindowRenderer* window = renderers().back();
    qor::CView* import = dynamic_cast<qor::CView*>(named(window->parent, "import"));
    ASSERT_NE(import, nullptr);
    ASSERT_EQ(clickAt(import, false), "");
    run(4);
    EXPECT_EQ(text(names, 0), "IN1");
    EXPECT_EQ(text(names, 1), "IN2");
    EXPECT_EQ(errorLines(), std::vector<std::string>{});
}

// The name fields take letters, digits, blanks and a few marks; list separators (";", "|") and the
// mark-up brackets are not taken.
TEST_F(AssemblyLabels, NameFieldsTakeLettersDigitsAndMarksButNoSeparatorsOrBrackets) {
    struct NameCase {
        const char* button;
        const char* param;
        int32_t element;
    };
    const NameCase cases[] = {
        {"group-names", "plugin.modMain.io-params.group-names", 1},
        {"channel-labels", "plugin.modMain.io-params.in-channel-names", 1},
    };
    ASSERT_EQ(click("ui.main-window.header.open-routing"), "");
    qor::CWindowRenderer* routing = renderers().back();
    ASSERT_NE(routing, main);
    for (const NameCase& c : cases) {
        SCOPED_TRACE(c.button);
        qor::CView* open = dynamic_cast<qor::CView*>(named(routing->parent, c.button));
        ASSERT_NE(open, nullptr);
        const size_t before = renderers().size();
        ASSERT_EQ(clickAt(open, false), "");
        ASSERT_EQ(renderers().size(), before + 1);
        qor::CObject* names = named(renderers().back()->parent, "names");
        ASSERT_NE(names, nullptr);
        qor::CView* field = view(names->fullName.toNarrow() + ".object" + std::to_string(c.element) + ".box.readout");
        ASSERT_NE(field, nullptr);
        ASSERT_EQ(clickAt(field, false), "");
        ASSERT_EQ(typeAndEnter(field, "Kick;|[2] (a-b)"), "");
        run(4);
        EXPECT_EQ(text(c.param, c.element), "Kick2 (a-b)");
        ASSERT_EQ(clickAt(open, false), "") << "the same button closes the window";
    }
    EXPECT_EQ(errorLines(), std::vector<std::string>{});
}

} // namespace
} // namespace asmtest
