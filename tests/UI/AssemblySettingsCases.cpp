// The settings windows of the assembled editor: the settings window and what it opens (global settings,
// the change log), the message and error windows, the popup list, the copy-and-paste menu, the edit box
// and the on-screen keyboard, each opened through the control a user would use, drawn and closed again
// without an error line; the stored settings the selectors and checkboxes write. With QOR_ASSEMBLY_SHOTS
// naming a folder, each window's picture is written there as a PNG to look at.
#include "AssemblySupport.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cmath>
#include <cstdlib>
#include <fstream>
#include <functional>
#include <map>
#include <set>
#include <sstream>

#include "Core/CSharedAttribute.h"
#include "Other/UIScale.h"
#include "UI/CGlobalSettings.h"
#include "UI/CTextView.h"
#include "UI/CTextWrapper.h"
#include "UI/CWindowSharedData.h"
#include "UI/CViewColors.h"
#include "UI/Controls/CButton.h"
#include "UI/Controls/CSelector.h"

namespace asmtest {
namespace {

class AssemblySettings : public AssemblyTest {
protected:
    void SetUp() override {
        // A stand-in for the browser opener, first on PATH: it records its arguments and opens nothing.
        ownPathFolder("qor-asm-url", true);
        if (HasFatalFailure()) return;
        urlRecord = pathFolder + "/record";
        putOpener("printf '%s\\n' \"$1\" >> '" + urlRecord + "'\n");
        AssemblyTest::SetUp();
    }
    // The base puts the settings back to their defaults, and PATH.

    // The addresses the stand-in opener was given, waiting a moment for the started processes.
    std::vector<std::string> openedUrls(size_t expected) {
        std::vector<std::string> lines;
        for (int attempt = 0; attempt < 200; ++attempt) {
            lines.clear();
            std::ifstream in(urlRecord);
            for (std::string line; std::getline(in, line);)
                lines.push_back(line);
            if (lines.size() >= expected) break;
            usleep(10000);
        }
        return lines;
    }

    // Runs "popup-toggle" on a view with the parameters (a template in "popup-tag"), as a view command
    // or a control does, and returns the window it opened.
    qor::CView* toggle(qor::CView* opener, const std::vector<std::pair<const char*, std::string>>& params) {
        EXPECT_NE(opener, nullptr);
        if (!opener) return nullptr;
        qor::CAttrMap map;
        for (const auto& [name, value] : params)
            map.findOrInsertText(name).setString(S(value));
        EXPECT_EQ(errorText(opener->runEvent(S("popup-toggle"), &map)), "");
        settle();
        return popupOf(opener);
    }
    std::string stored(const char* path, const char* attribute) { return attr(find(path), attribute); }
    // Writes the window's picture when QOR_ASSEMBLY_SHOTS names a folder.
    void shot(qor::CView* rootView, const std::string& name) {
        const char* folder = std::getenv("QOR_ASSEMBLY_SHOTS");
        if (!folder || !rootView) return;
        qor::CWindowRenderer* r = rendererOf(rootView);
        ASSERT_NE(r, nullptr);
        EXPECT_TRUE(savePicture(r, std::string(folder) + "/" + name + ".png")) << name;
    }
    // The window's picture has the root view's size and more than two colours.
    void expectDrawn(qor::CView* rootView) {
        ASSERT_NE(rootView, nullptr);
        qor::CWindowRenderer* r = rendererOf(rootView);
        ASSERT_NE(r, nullptr);
        const qor::CLinearBitmap* picture = pixels(r);
        ASSERT_NE(picture, nullptr) << rootView->fullName.toNarrow();
        const qor::CRealRect box = rootView->viewTotalRect();
        EXPECT_EQ(picture->width, int32_t(box.width));
        EXPECT_EQ(picture->height, int32_t(box.height));
        EXPECT_GT(colourCount(*picture), 2u);
    }
    static std::vector<uint8_t> bytesOf(const qor::CLinearBitmap& picture) {
        std::vector<uint8_t> out;
        for (int32_t y = 0; y < picture.height; ++y)
            out.insert(out.end(), picture.pixelRow(y), picture.pixelRow(y) + size_t(picture.width) * 4);
        return out;
    }
    static size_t colourCount(const qor::CLinearBitmap& picture) {
        std::set<uint32_t> colours;
        for (int32_t y = 0; y < picture.height; y += 3)
            for (int32_t x = 0; x < picture.width; x += 3) {
                uint32_t c;
                std::memcpy(&c, picture.pixelRow(y) + size_t(x) * 4, 4);
                colours.insert(c & 0xFFFFFFu);
            }
        return colours.size();
    }
    // Closes a window through its "Close" button (a child "close" somewhere below the root view) and
    // checks that its native window went.
    void closeThrough(qor::CView* rootView, const std::string& closePath) {
        ASSERT_NE(rootView, nullptr);
        qor::CWindowRenderer* r = rendererOf(rootView);
        ASSERT_NE(r, nullptr);
        const qor::sys::WindowHandle handle = r->windowHandle;
        const std::string name = rootView->fullName.toNarrow();
        ASSERT_EQ(click(in(rootView, closePath)), "");
        EXPECT_EQ(find(name), nullptr) << name;
        EXPECT_EQ(system.find(handle), nullptr) << name;
    }
    // The buttons of a selector row.
    qor::CView* selectorButton(qor::CView* rootView, const std::string& selectorPath, int index) {
        auto* selector = dynamic_cast<qor::CSelector*>(in(rootView, selectorPath));
        if (!selector || index < 0 || index >= selector->buttons.count()) return nullptr;
        return selector->buttons[index];
    }
    std::string urlRecord;
};

// ---------------------------------------------------------------------------------------------------
// The settings window

TEST_F(AssemblySettings, TheSettingsWindowShowsItsRowsDrawsAndClosesThroughItsButton) {
    qor::CView* settings = openSettings();
    ASSERT_NE(settings, nullptr);
    qor::CWindowRenderer* r = rendererOf(settings);
    ASSERT_NE(r, nullptr);
    EXPECT_EQ(attr(r, "title"), "Tessarin GEQ settings");
    EXPECT_EQ(attr(settings, "palette"), "Military");
    EXPECT_EQ(attr(settings, "window-position-id"), "settings");
    EXPECT_TRUE(settings->getAttrBool(S("is-window-position-stored")));
    EXPECT_TRUE(settings->getAttrBool(S("is-window-draggable")));
    const struct {
        const char* path;
        const char* title;
    } labels[] = {{"content.color-scheme.title", "Color scheme:"},
                  {"content.ui-scale.title", "UI scale:"},
                  {"content.oversampling.title", "Oversampling:"},
                  {"content.auto-oversampling.title", "Auto Oversampling Level:"},
                  {"content.update.check-update", "Check for Tessarin GEQ update"},
                  {"content.windows.whatsnew", "Version change history"}};
    for (const auto& label : labels)
        EXPECT_EQ(attr(in(settings, label.path), "title"), label.title) << label.path;
    EXPECT_EQ(attr(in(settings, "content.ui-scale"), "hint"),
              "Changes UI scale (visual size). Change takes effect after host application restart.");
    EXPECT_EQ(attr(in(settings, "content.windows.whatsnew"), "hint"), "Plug-in's changes from version to version.");
    EXPECT_EQ(attr(in(settings, "content.min-infrastructure"), "hint"),
              "Enables minimal user interface infrastructure mode.");
    // The rows of the selectors: five palettes, three scales, two filters, four levels.
    const struct {
        const char* path;
        std::vector<std::string> titles;
    } rows[] = {{"content.color-scheme.selector", {"?", "?", "?", "?", "?"}},
                {"content.ui-scale.selector", {"80%", "100%", "125%"}},
                {"content.oversampling.selector", {"Min-Phase", "Lin-Phase"}},
                {"content.auto-oversampling.selector", {"1X", "2X", "4X", "8X"}}};
    for (const auto& row : rows) {
        auto* selector = dynamic_cast<qor::CSelector*>(in(settings, row.path));
        ASSERT_NE(selector, nullptr) << row.path;
        std::vector<std::string> titles;
        for (qor::CView* b : selector->buttons)
            titles.push_back(attr(b, "title"));
        EXPECT_EQ(titles, row.titles) << row.path;
    }
    // The defaults: Military, 100%, Min-Phase, 4X (the stored level 1 less the increment -1).
    EXPECT_EQ(dynamic_cast<qor::CSelector*>(in(settings, "content.color-scheme.selector"))->activeIndex, 0);
    EXPECT_EQ(dynamic_cast<qor::CSelector*>(in(settings, "content.ui-scale.selector"))->activeIndex, 1);
    EXPECT_EQ(dynamic_cast<qor::CSelector*>(in(settings, "content.oversampling.selector"))->activeIndex, 0);
    EXPECT_EQ(dynamic_cast<qor::CSelector*>(in(settings, "content.auto-oversampling.selector"))->activeIndex, 2);
    expectDrawn(settings);
    shot(settings, "settings");
    closeThrough(settings, "content.buttons.close");
    EXPECT_EQ(errorLines(), std::vector<std::string>{});
}

// A click on a palette button stores its name; every root view's palette follows, each scheme draws the
// window differently, and a scheme chosen again draws the same picture again.
TEST_F(AssemblySettings, TheColourSchemeSelectorStoresThePaletteAndEveryRootViewFollows) {
    qor::CView* settings = openSettings();
    ASSERT_NE(settings, nullptr);
    qor::CWindowRenderer* r = rendererOf(settings);
    ASSERT_NE(r, nullptr);
    // The picture with the pointer on the window's empty corner (no hover look anywhere).
    const auto picture = [&] {
        EXPECT_EQ(move(r, 2, settings->viewTotalRect().height - 2), "");
        settle();
        const qor::CLinearBitmap* now = pixels(r);
        return now ? bytesOf(*now) : std::vector<uint8_t>{};
    };
    const struct {
        int index;
        const char* name;
    } choices[] = {{2, "Red"}, {4, "Green"}, {1, "Default"}, {3, "Blue"}, {0, "Military"}, {2, "Red"}, {0, "Military"}};
    std::map<std::string, std::vector<uint8_t>> seen;
    for (const auto& choice : choices) {
        SCOPED_TRACE(choice.name);
        ASSERT_EQ(click(selectorButton(settings, "content.color-scheme.selector", choice.index)), "");
        EXPECT_EQ(stored("ui.local-data.ui-color-scheme", "palette-name"), choice.name);
        for (qor::CWindowRenderer* window : renderers())
            EXPECT_EQ(attr(window->parent, "palette"), choice.name) << window->fullName.toNarrow();
        EXPECT_EQ(dynamic_cast<qor::CSelector*>(in(settings, "content.color-scheme.selector"))->activeIndex,
                  choice.index);
        const std::vector<uint8_t> now = picture();
        ASSERT_FALSE(now.empty());
        auto [it, added] = seen.try_emplace(choice.name, now);
        if (!added) {
            EXPECT_TRUE(it->second == now) << "the scheme chosen again draws the same picture";
            continue;
        }
        for (const auto& [name, other] : seen)
            EXPECT_TRUE(name == choice.name || other != now) << "the same picture as " << name;
        shot(settings, std::string("scheme-") + choice.name);
    }
    EXPECT_EQ(seen.size(), 5u);
    EXPECT_EQ(errorLines(), std::vector<std::string>{});
}

// The scale, filter and level rows store what their buttons stand for.
TEST_F(AssemblySettings, TheScaleAndOversamplingSelectorsStoreTheirValues) {
    qor::CView* settings = openSettings();
    ASSERT_NE(settings, nullptr);
    const struct {
        const char* selector;
        int index;
        const char* path;
        const char* attribute;
        const char* value;
    } rows[] = {{"content.ui-scale.selector", 2, "ui.local-data.ui-scale", "scale", "1.2500"},
                {"content.ui-scale.selector", 0, "ui.local-data.ui-scale", "scale", "0.8000"},
                {"content.oversampling.selector", 1, "ui.local-data.lp-oversampling-enable", "lp-oversampling-enable", "1"},
                {"content.auto-oversampling.selector", 0, "ui.global-data.oversampling-level", "oversampling-level", "-1"},
                {"content.auto-oversampling.selector", 3, "ui.global-data.oversampling-level", "oversampling-level", "2"}};
    for (const auto& row : rows) {
        SCOPED_TRACE(std::string(row.selector) + " " + std::to_string(row.index));
        ASSERT_EQ(click(selectorButton(settings, row.selector, row.index)), "");
        EXPECT_EQ(stored(row.path, row.attribute), row.value);
        EXPECT_EQ(dynamic_cast<qor::CSelector*>(in(settings, row.selector))->activeIndex, row.index);
    }
    // The running editor keeps its scale; the stored one is read at the next start.
    EXPECT_EQ(qor::uiScaleFactor(), 1.0);
    EXPECT_EQ(errorLines(), std::vector<std::string>{});
}

// The settings rows' choices are as wide as their captions ("compact"), not stretched over the row: each
// button is its caption's width and the label's side borders, and the row keeps room to its right.
TEST_F(AssemblySettings, TheChoicesOfTheSettingsRowsAreAsWideAsTheirCaptions) {
    qor::CView* settings = openSettings();
    ASSERT_NE(settings, nullptr);
    if (const char* out = std::getenv("QOR_SETTINGS_PICTURE")) savePicture(rendererOf(settings), out);
    for (const char* path : {"content.ui-scale.selector", "content.oversampling.selector",
                             "content.auto-oversampling.selector"}) {
        SCOPED_TRACE(path);
        auto* selector = dynamic_cast<qor::CSelector*>(in(settings, path));
        ASSERT_NE(selector, nullptr);
        ASSERT_GE(selector->buttons.count(), 2);
        double used = 0.0;
        for (int i = 0; i < selector->buttons.count(); ++i) {
            qor::CView* button = selector->buttons[i];
            auto* label = dynamic_cast<qor::CTextView*>(named(button, "label"));
            ASSERT_NE(label, nullptr);
            const qor::CRealRect b = button->viewTotalRect(), l = label->viewTotalRect();
            // The caption's side borders (6 each) and nothing more.
            EXPECT_NEAR(b.width, l.width + 12.0, 1.0) << i;
            EXPECT_GE(l.x - b.x, 5.0) << i;
            EXPECT_GE(b.x + b.width - (l.x + l.width), 5.0) << i;
            used += b.width;
        }
        EXPECT_LT(used, selector->viewTotalRect().width - 20.0);
    }
    // A longer caption makes a wider button.
    EXPECT_GT(selectorButton(settings, "content.oversampling.selector", 1)->viewTotalRect().width,
              selectorButton(settings, "content.auto-oversampling.selector", 0)->viewTotalRect().width + 10.0);
    EXPECT_EQ(errorLines(), std::vector<std::string>{});
}

// Text views keep 10 px between their paragraphs unless they set another spacing: the lists that show
// items from a source set none, so their rows stay as close as their item count sizes them.
TEST_F(AssemblySettings, TextViewsSpaceTheirParagraphsByTheDescriptionsDefault) {
    qor::CView* settings = openSettings();
    ASSERT_NE(settings, nullptr);
    int checked = 0;
    std::function<void(qor::CObject*)> walk = [&](qor::CObject* object) {
        if (auto* text = dynamic_cast<qor::CTextView*>(object); text && text->wrapper) {
            const bool isList = !object->getAttrString(S("text-source")).isEmpty();
            EXPECT_EQ(text->wrapper->paragraphSpacing, isList ? 0.0 : 10.0) << object->fullName.toNarrow();
            ++checked;
        }
        for (qor::CObject* child : object->children) walk(child);
    };
    walk(find("ui.main-window"));
    walk(settings);
    EXPECT_GT(checked, 40);
    EXPECT_EQ(errorLines(), std::vector<std::string>{});
}

// Choosing a scale says when it takes effect: a note below the scale row shows while the chosen scale
// is not the one the editor runs with (also when the window opens again), and goes when the running
// scale is chosen again; the rows below make room for it.
TEST_F(AssemblySettings, AChosenScaleSaysItTakesEffectAfterTheHostRestarts) {
    ASSERT_EQ(qor::uiScaleFactor(), 1.0);
    qor::CView* settings = openSettings();
    ASSERT_NE(settings, nullptr);
    const char* const kSelector = "content.ui-scale.selector";
    auto note = [&] { return in(settings, "content.ui-scale-note"); };
    ASSERT_NE(note(), nullptr);
    EXPECT_EQ(attr(note(), "title"), "Takes effect when the host is restarted.");
    auto shown = [&] {
        qor::CView* v = note();
        return v && v->area && v->area->isShown && v->area->totalRect.height > 0.0;
    };
    EXPECT_FALSE(shown()) << "the stored scale is the running one";
    const struct {
        int button; // 80%, 100%, 125%
        bool isNoteShown;
    } choices[] = {{2, true}, {1, false}, {0, true}, {2, true}, {1, false}, {2, true}};
    for (const auto& choice : choices) {
        SCOPED_TRACE(choice.button);
        ASSERT_EQ(click(selectorButton(settings, kSelector, choice.button)), "");
        settle();
        EXPECT_EQ(shown(), choice.isNoteShown);
        const qor::CRealRect scale = in(settings, "content.ui-scale")->area->totalRect;
        const qor::CRealRect next = in(settings, "content.oversampling")->area->totalRect;
        if (!choice.isNoteShown) {
            EXPECT_EQ(next.y, scale.y + scale.height);
            continue;
        }
        const qor::CRealRect n = note()->area->totalRect;
        EXPECT_EQ(n.y, scale.y + scale.height);
        EXPECT_EQ(next.y, n.y + n.height);
        EXPECT_EQ(paragraphs(note()), std::vector<std::string>{attr(note(), "title")});
        // The text fits beside the title column, and the last row stays inside the window.
        auto* text = dynamic_cast<qor::CTextView*>(note());
        ASSERT_NE(text, nullptr);
        ASSERT_NE(text->wrapper, nullptr);
        double textWidth = 0.0, textHeight = 0.0;
        text->wrapper->getTextSize(textWidth, textHeight);
        EXPECT_GT(textWidth, 0.0);
        EXPECT_LE(textWidth, n.width);
        const qor::CRealRect last = in(settings, "content.buttons")->area->totalRect;
        EXPECT_LE(last.y + last.height, settings->area->totalRect.height);
    }
    shot(settings, "settings-scale-note");
    // Opened again with a scale waiting for the next start: the note is there from the start.
    ASSERT_EQ(click(dynamic_cast<qor::CView*>(named(settings, "close"))), "");
    settle();
    settings = openSettings();
    ASSERT_NE(settings, nullptr);
    settle();
    EXPECT_TRUE(shown());
    EXPECT_EQ(qor::uiScaleFactor(), 1.0);
    EXPECT_EQ(errorLines(), std::vector<std::string>{});
}

// The checkboxes flip their stored setting and show it.
TEST_F(AssemblySettings, TheHintAndInfrastructureCheckboxesFlipTheirSettings) {
    qor::CView* settings = openSettings();
    ASSERT_NE(settings, nullptr);
    auto* shared = dynamic_cast<qor::CWindowSharedData*>(find("ui.window-shared-data"));
    ASSERT_NE(shared, nullptr);
    EXPECT_TRUE(shared->isShowHints);
    auto* hints = dynamic_cast<qor::CButton*>(in(settings, "content.show-hints"));
    ASSERT_NE(hints, nullptr);
    EXPECT_TRUE(hints->isActive);
    ASSERT_EQ(click(hints), "");
    EXPECT_EQ(stored("ui.local-data.ui-show-hints", "show-hints"), "false");
    EXPECT_FALSE(shared->isShowHints);
    EXPECT_FALSE(hints->isActive);
    EXPECT_TRUE(in(settings, "content.show-hints.box.tick")->getAttrBool(S("is-hidden")));
    ASSERT_EQ(click(hints), "");
    EXPECT_TRUE(shared->isShowHints);
    EXPECT_FALSE(in(settings, "content.show-hints.box.tick")->getAttrBool(S("is-hidden")));

    auto* minimal = dynamic_cast<qor::CButton*>(in(settings, "content.min-infrastructure"));
    ASSERT_NE(minimal, nullptr);
    EXPECT_FALSE(minimal->isActive);
    ASSERT_EQ(click(minimal), "");
    EXPECT_EQ(stored("ui.local-data.ui-min-infrastructure", "min-infrastructure"), "true");
    EXPECT_TRUE(minimal->isActive);
    EXPECT_EQ(errorLines(), std::vector<std::string>{});
}

// "Check for ... update" opens the version-check page (on example.com) and shows today's date below.
TEST_F(AssemblySettings, TheUpdateCheckOpensTheVersionPageAndShowsTheDate) {
    qor::CView* settings = openSettings();
    ASSERT_NE(settings, nullptr);
    qor::CView* date = in(settings, "content.last-check-date");
    ASSERT_NE(date, nullptr);
    EXPECT_EQ(attr(date, "title"), "") << "no check was made yet";
    ASSERT_EQ(click(in(settings, "content.update.check-update")), "");
    const std::string shown = attr(date, "title");
    EXPECT_EQ(shown.rfind("(last checked on ", 0), 0u) << shown;
    EXPECT_EQ(shown.back(), ')') << shown;
    EXPECT_EQ(openedUrls(1), std::vector<std::string>{"https://www.example.com/tessarin-geq/version-check"});
    // A window opened later shows the stored date.
    closeThrough(settings, "content.buttons.close");
    settings = openSettings();
    ASSERT_NE(settings, nullptr);
    EXPECT_EQ(attr(in(settings, "content.last-check-date"), "title"), shown);
    EXPECT_EQ(errorLines(), std::vector<std::string>{});
}

// The maker's web site and the quality survey open their pages (on example.com).
TEST_F(AssemblySettings, TheLinkButtonsOpenTheMakersPages) {
    qor::CView* settings = openSettings();
    ASSERT_NE(settings, nullptr);
    EXPECT_EQ(attr(in(settings, "content.links.vendor-site"), "title"), "Brimsel web site");
    ASSERT_EQ(click(in(settings, "content.links.vendor-site")), "");
    ASSERT_EQ(openedUrls(1).size(), 1u);
    ASSERT_EQ(click(in(settings, "content.links.survey")), "");
    EXPECT_EQ(openedUrls(2), (std::vector<std::string>{"https://www.example.com/",
                                                       "https://www.example.com/tessarin-geq/survey"}));
    EXPECT_EQ(errorLines(), std::vector<std::string>{});
}

// The feature list: the arrows step through ten entries with wrapping, the card shows the entry and its
// click opens the entry's page.
TEST_F(AssemblySettings, TheFeatureListStepsThroughItsEntriesAndOpensTheirPages) {
    qor::CView* settings = openSettings();
    ASSERT_NE(settings, nullptr);
    qor::CView* list = in(settings, "content.plugin-infolist");
    ASSERT_NE(list, nullptr);
    qor::CView* title = in(settings, "content.plugin-infolist.card.card.title");
    ASSERT_NE(title, nullptr);
    const std::string first = attr(list, "current-title");
    EXPECT_EQ(first, "Seven-band curve editor");
    EXPECT_EQ(attr(title, "title"), first);
    EXPECT_EQ(attr(in(settings, "content.plugin-infolist.card.card.screenshot"), "image-set-range"), first)
        << "the picture's range is named after the entry";
    std::set<std::string> titles{first};
    for (int i = 0; i < 9; ++i) {
        ASSERT_EQ(click(in(settings, "content.plugin-infolist.next")), "");
        titles.insert(attr(list, "current-title"));
        EXPECT_EQ(attr(title, "title"), attr(list, "current-title"));
    }
    EXPECT_EQ(titles.size(), 10u);
    ASSERT_EQ(click(in(settings, "content.plugin-infolist.next")), "");
    EXPECT_EQ(attr(list, "current-title"), first) << "the last entry wraps to the first";
    ASSERT_EQ(click(in(settings, "content.plugin-infolist.prev")), "");
    EXPECT_EQ(attr(list, "current-title"), "Colour schemes and scale") << "and back to the last";
    ASSERT_EQ(click(in(settings, "content.plugin-infolist.card")), "");
    EXPECT_EQ(openedUrls(1), std::vector<std::string>{"https://www.example.com/tessarin-geq/features/looks"});
    EXPECT_EQ(errorLines(), std::vector<std::string>{});
}


// ---------------------------------------------------------------------------------------------------
// Global settings and the change log, opened from the settings window

TEST_F(AssemblySettings, TheGlobalSettingsWindowOpensFromTheSettingsAndSwitchesTheSharedSettings) {
    qor::CView* global = openGlobalSettings();
    ASSERT_NE(global, nullptr);
    EXPECT_EQ(attr(rendererOf(global), "title"), "Global settings of all Brimsel plug-ins");
    EXPECT_EQ(attr(global, "window-position-id"), "global-settings");
    EXPECT_EQ(attr(global, "palette"), "Military");
    expectDrawn(global);
    shot(global, "global-settings");
    auto* settingsObject = dynamic_cast<qor::CGlobalSettings*>(find("ui.global-settings"));
    ASSERT_NE(settingsObject, nullptr);
    // The precisions show their stored values.
    EXPECT_EQ(paragraphs(in(global, "content.drag-precision.readout")), std::vector<std::string>{"0.8"});
    EXPECT_EQ(paragraphs(in(global, "content.mouse-wheel-precision.readout")), std::vector<std::string>{"0.5"});
    // Each checkbox flips its stored global setting.
    const struct {
        const char* name;
        bool before;
    } switches[] = {{"tablet-mode", false},     {"show-virtual-keyboard", true}, {"radial-knob-mode", false},
                    {"show-knob-labels", true}, {"builtin-refresh", false},      {"winpos-store", true},
                    {"ui-flat-panels", false},  {"ui-shadows", true},            {"ui-spotlight", true},
                    {"ui-textures", true}};
    for (const auto& s : switches) {
        SCOPED_TRACE(s.name);
        qor::CObject* setting = find(std::string("ui.global-data.") + s.name);
        ASSERT_NE(setting, nullptr);
        auto* box = dynamic_cast<qor::CButton*>(in(global, std::string("content.") + s.name));
        ASSERT_NE(box, nullptr);
        EXPECT_EQ(setting->getAttrBool(S(s.name)), s.before);
        EXPECT_EQ(box->isActive, s.before);
        ASSERT_EQ(click(box), "");
        EXPECT_EQ(attr(setting, s.name), s.before ? "false" : "true");
        EXPECT_EQ(box->isActive, !s.before);
    }
    EXPECT_TRUE(settingsObject->isTabletMode);
    EXPECT_FALSE(settingsObject->isShowVirtualKeyboard);
    EXPECT_TRUE(settingsObject->isRadialKnobMode);
    EXPECT_TRUE(settingsObject->isBuiltinRefresh);
    EXPECT_EQ(stored("ui.style", "button-image-set"), "shared::is.buttonreal") << "flat panels";
    EXPECT_EQ(stored("ui.style", "is-shadow-hidden"), "1");
    // The two-channel switch stores what the host wrapper reads: "true" or "false".
    ASSERT_EQ(click(in(global, "content.force-2ch")), "");
    EXPECT_EQ(stored("ui.global-data.force-2ch", "force-2ch"), "true");
    closeThrough(global, "content.buttons.close");
    EXPECT_EQ(errorLines(), std::vector<std::string>{});
}

TEST_F(AssemblySettings, TheChangeLogOpensFromTheSettingsAndListsTheSharedVersions) {
    qor::CView* settings = openSettings();
    ASSERT_NE(settings, nullptr);
    qor::CView* opener = in(settings, "content.windows.whatsnew");
    ASSERT_EQ(click(opener), "");
    qor::CView* log = popupOf(opener);
    ASSERT_NE(log, nullptr);
    EXPECT_EQ(attr(rendererOf(log), "title"), "Tessarin GEQ version change history");
    EXPECT_EQ(attr(log, "window-position-id"), "whatsnew");
    const std::vector<std::string> shown = paragraphs(in(log, "history"));
    ASSERT_GE(shown.size(), 8u);
    EXPECT_EQ(shown[0], "[B]Version 1.10, 13-dec-2026[/B]");
    EXPECT_EQ(shown[1], "[IMG=is.button#DynListCircle:ListItemMarker] Linux VST 2.4 version.");
    EXPECT_EQ(shown[2], "[IMG=is.button#HR:Action]");
    EXPECT_EQ(shown[3], "[B]Version 1.9, 02-nov-2009[/B]");
    expectDrawn(log);
    shot(log, "whatsnew");
    closeThrough(log, "buttons.close");
    EXPECT_EQ(errorLines(), std::vector<std::string>{});
}


// ---------------------------------------------------------------------------------------------------
// Messages and errors

// The message window as the preset manager's error commands open it: its title and text, left-aligned
// and unwrapped, closed by its button.
TEST_F(AssemblySettings, TheMessageWindowShowsItsTitleAndTextAndClosesThroughItsButton) {
    qor::CView* settings = openSettings();
    ASSERT_NE(settings, nullptr);
    qor::CView* message = toggle(in(settings, "content"), {{"popup-tag", "ui:win-message"},
                                                           {"title", "Bank file load"},
                                                           {"title-message", "Unsupported file or file read error."},
                                                           {"owner-window", settings->fullName.toNarrow()},
                                                           {"text-alignment", "left"},
                                                           {"is-text-wrapped", "false"}});
    ASSERT_NE(message, nullptr);
    EXPECT_EQ(attr(rendererOf(message), "title"), "Bank file load");
    EXPECT_EQ(paragraphs(in(message, "message")), std::vector<std::string>{"Unsupported file or file read error."});
    EXPECT_EQ(attr(in(message, "message"), "text-alignment"), "left");
    EXPECT_EQ(attr(in(message, "buttons.close"), "title"), "Close");
    expectDrawn(message);
    shot(message, "message");
    closeThrough(message, "buttons.close");
    EXPECT_EQ(errorLines(), std::vector<std::string>{});
}

// An error shown by a view (CView::showErrorMessage): the error window names it, shows the error's
// first line, copies it to the clipboard and closes.
TEST_F(AssemblySettings, TheErrorWindowShowsTheErrorCopiesItAndCloses) {
    qor::CView* settings = openSettings();
    ASSERT_NE(settings, nullptr);
    // A button that opens a window shows the errors of that opening; the description names its error
    // window.
    qor::CView* reporter = in(settings, "content.windows.global-settings");
    ASSERT_NE(reporter, nullptr);
    qor::CError* error = qor::addError(nullptr, S("Sources/UI/Controls/CControlSurfaceFiles"), 120, S("ui.test"),
                                       S("@qorstr_CFileReader_open_OpenError Unable to open file '%1' for reading (error %2, flags %3)."),
                                       S("/tmp/curve.csv"), S("13"), S("0"));
    EXPECT_TRUE(reporter->showErrorMessage(error, S(""), true));
    settle();
    qor::CView* window = popupOf(reporter);
    ASSERT_NE(window, nullptr);
    const std::string text = "Unable to open file '/tmp/curve.csv' for reading (error 13, flags 0).";
    EXPECT_EQ(attr(rendererOf(window), "title"), "Error occured");
    EXPECT_EQ(paragraphs(in(window, "message")), std::vector<std::string>{text});
    EXPECT_TRUE(window->getAttrBool(S("is-modal-window")));
    EXPECT_FALSE(in(window, "buttons.copy-to-clipboard")->getAttrBool(S("is-hidden")));
    expectDrawn(window);
    shot(window, "error-message");
    qor::CString::empty().copyToClipboard();
    ASSERT_EQ(click(in(window, "buttons.copy-to-clipboard")), "");
    qor::CString clipboard;
    clipboard.getFromClipboard();
    EXPECT_EQ(clipboard.toUtf8(), text);
    closeThrough(window, "buttons.close");
    // Without the copy: the button is hidden.
    error = qor::addError(nullptr, S("x"), 1, S(""), S("@qorstr_X_y_Z Second."));
    EXPECT_TRUE(reporter->showErrorMessage(error, S("Curve file load"), false));
    settle();
    window = popupOf(reporter);
    ASSERT_NE(window, nullptr);
    EXPECT_EQ(attr(rendererOf(window), "title"), "Curve file load");
    EXPECT_TRUE(in(window, "buttons.copy-to-clipboard")->getAttrBool(S("is-hidden")));
    closeThrough(window, "buttons.close");
    EXPECT_EQ(errorLines(), std::vector<std::string>{});
}

// ---------------------------------------------------------------------------------------------------
// Popups

// The popup list of a control: its lines come from the list the control names; a click on a line
// reports it to the control and closes the popup.
TEST_F(AssemblySettings, ThePopupListShowsTheControlsItemsAndClosesOnAChoice) {
    qor::CView* settings = openSettings();
    ASSERT_NE(settings, nullptr);
    qor::CView* opener = in(settings, "content.ui-scale.title");
    ASSERT_NE(opener, nullptr);
    qor::CView* popup = toggle(opener, {{"popup-tag", "ui:window-app-popup-list"},
                                        {"popup-text-source", in(settings, "content.ui-scale")->fullName.toNarrow() + ".ui-scale-titles"},
                                        {"selected-item", "1"},
                                        {"popup-inner-border", "LR6"}});
    ASSERT_NE(popup, nullptr);
    EXPECT_TRUE(popup->getAttrBool(S("is-popup-window")));
    qor::CView* list = in(popup, "list");
    EXPECT_EQ(paragraphs(list), (std::vector<std::string>{"80%", "100%", "125%"}));
    expectDrawn(popup);
    shot(popup, "popup-list");
    // A click on the third line: the popup closes.
    const std::string name = popup->fullName.toNarrow();
    qor::CWindowRenderer* r = rendererOf(popup);
    const qor::CRealRect box = list->viewTotalRect();
    const double y = box.y + box.height * 5 / 6;
    ASSERT_EQ(move(r, box.x + box.width / 2, y), "");
    ASSERT_EQ(button(r, box.x + box.width / 2, y, 'L', true), "");
    ASSERT_EQ(button(r, box.x + box.width / 2, y, 'L', false), "");
    settle();
    EXPECT_EQ(find(name), nullptr);
    EXPECT_EQ(errorLines(), std::vector<std::string>{});
}

// The main window's quick preset list opens the popup list on a press: the banks of the session, in the
// popup's own window; a second press closes it.
TEST_F(AssemblySettings, TheQuickPresetListOpensThePopupListAndClosesItAgain) {
    qor::CView* quick = view("ui.main-window.header.quick-preset-list");
    ASSERT_NE(quick, nullptr);
    qor::CWindowRenderer* r = rendererOf(quick);
    const qor::CRealRect box = quick->viewTotalRect();
    const double x = box.x + box.width / 2, y = box.y + box.height / 2;
    ASSERT_EQ(move(r, x, y), "");
    ASSERT_EQ(button(r, x, y, 'L', true), "");
    ASSERT_EQ(button(r, x, y, 'L', false), "");
    settle();
    qor::CView* popup = popupOf(quick);
    ASSERT_NE(popup, nullptr);
    EXPECT_TRUE(popup->getAttrBool(S("is-popup-window")));
    EXPECT_EQ(attr(popup, "opener"), quick->fullName.toNarrow());
    const std::vector<std::string> lines = paragraphs(in(popup, "list"));
    EXPECT_FALSE(lines.empty());
    expectDrawn(popup);
    shot(popup, "popup-list-presets");
    const std::string name = popup->fullName.toNarrow();
    ASSERT_EQ(move(r, x, y), "");
    ASSERT_EQ(button(r, x, y, 'L', true), "");
    ASSERT_EQ(button(r, x, y, 'L', false), "");
    settle();
    EXPECT_EQ(find(name), nullptr);
    EXPECT_EQ(errorLines(), std::vector<std::string>{});
}

// A label's copy-and-paste menu: "Copy" puts the label's text on the clipboard, "Paste" replaces it;
// each closes the menu.
TEST_F(AssemblySettings, TheCopyAndPasteMenuCopiesAndPastesTheLabelsText) {
    qor::CView* settings = openSettings();
    ASSERT_NE(settings, nullptr);
    qor::CView* label = in(settings, "content.last-check-date");
    ASSERT_NE(label, nullptr);
    ASSERT_EQ(errorText(label->setAttribute(S("title"), S("Session 7"), true)), "");
    const auto open = [&] { return toggle(label, {{"popup-tag", "ui:label-copy-paste"}}); };
    qor::CView* menu = open();
    ASSERT_NE(menu, nullptr);
    EXPECT_TRUE(menu->getAttrBool(S("is-popup-window")));
    expectDrawn(menu);
    shot(menu, "label-copy-paste");
    std::string name = menu->fullName.toNarrow();
    ASSERT_EQ(click(in(menu, "copy")), "");
    EXPECT_EQ(find(name), nullptr);
    qor::CString clipboard;
    clipboard.getFromClipboard();
    EXPECT_EQ(clipboard.toUtf8(), "Session 7");
    S("Session 8").copyToClipboard();
    menu = open();
    ASSERT_NE(menu, nullptr);
    name = menu->fullName.toNarrow();
    ASSERT_EQ(click(in(menu, "paste")), "");
    EXPECT_EQ(find(name), nullptr);
    EXPECT_EQ(paragraphs(label), std::vector<std::string>{"Session 8"});
    EXPECT_EQ(errorLines(), std::vector<std::string>{});
}


// ---------------------------------------------------------------------------------------------------
// Edit box and on-screen keyboard

// A double click on a precision opens the edit box over it; its text view takes the key focus and opens
// the digit keyboard below it (the global switch is on by default); the keys type a new precision, which
// "OK" stores; the keyboard and the edit box go.
TEST_F(AssemblySettings, TheEditBoxAndTheKeyboardTypeANewPrecision) {
    qor::CView* global = openGlobalSettings();
    ASSERT_NE(global, nullptr);
    qor::CView* readout = in(global, "content.drag-precision.readout");
    ASSERT_NE(readout, nullptr);
    // The double click.
    qor::CWindowRenderer* r = rendererOf(readout);
    const qor::CRealRect box = readout->viewTotalRect();
    const double x = box.x + box.width / 2, y = box.y + box.height / 2;
    ASSERT_EQ(move(r, x, y), "");
    for (int press = 0; press < 2; ++press) {
        qor::CAttrMap map;
        map.findOrInsertText("x").setInt(int32_t(r->actualX + x));
        map.findOrInsertText("y").setInt(int32_t(r->actualY + y));
        map.findOrInsertText("button").setInt('L');
        map.findOrInsertText("is-double-click").setInt(press);
        for (const char* k : {"is-alt", "is-ctrl", "is-shift"})
            map.findOrInsertText(k).setInt(0);
        map.findOrInsertText("is-button-down").setInt(1);
        ASSERT_EQ(errorText(r->runEvent(S("mouse-button"), &map)), "");
        map.findOrInsertText("is-button-down").setInt(0);
        map.findOrInsertText("is-double-click").setInt(0);
        ASSERT_EQ(errorText(r->runEvent(S("mouse-button"), &map)), "");
        idle(50);
    }
    settle();
    qor::CView* editbox = view(readout->fullName.toNarrow() + ".temp-editbox");
    ASSERT_NE(editbox, nullptr) << "the edit box over the precision";
    qor::CView* typed = in(editbox, "readout");
    ASSERT_NE(typed, nullptr);
    qor::CView* keyboard = popupOf(typed);
    ASSERT_NE(keyboard, nullptr) << "the keyboard below the edit box";
    EXPECT_TRUE(keyboard->getAttrBool(S("is-helper-window")));
    expectDrawn(keyboard);
    shot(keyboard, "virtual-keyboard-digital");
    shot(global, "global-settings-editing");
    // The text is selected: the keys replace it with 0.3, and OK ends the edit.
    const std::string keyboardName = keyboard->fullName.toNarrow();
    for (const char* key : {"key-0", "key-dot", "key-3"}) {
        ASSERT_EQ(click(in(keyboard, std::string("main.alpha.") + key)), "") << key;
    }
    EXPECT_EQ(paragraphs(typed), std::vector<std::string>{"0.3"});
    ASSERT_EQ(click(in(keyboard, "main.alpha.key-ok")), "");
    EXPECT_EQ(find(keyboardName), nullptr) << "the keyboard closed with the edit";
    EXPECT_EQ(view(readout->fullName.toNarrow() + ".temp-editbox"), nullptr) << "and the edit box";
    EXPECT_EQ(stored("ui.global-data.drag-precision", "drag-precision"), "0.3");
    auto* settingsObject = dynamic_cast<qor::CGlobalSettings*>(find("ui.global-settings"));
    ASSERT_NE(settingsObject, nullptr);
    EXPECT_NEAR(settingsObject->dragFactor, 0.05 * std::pow(0.02, 0.3), 1e-9);
    EXPECT_EQ(errorLines(), std::vector<std::string>{});
}


// The letter keyboard, opened for a text view that names no keyboard of its own: its keys reach the
// text view (CAPS switches capitals), "Cancel" ends the edit without storing.
TEST_F(AssemblySettings, TheLetterKeyboardOpensForAnEditBoxWithoutAKeyboardOfItsOwn) {
    qor::CView* global = openGlobalSettings();
    ASSERT_NE(global, nullptr);
    auto* readout = dynamic_cast<qor::CTextView*>(in(global, "content.shift-key-precision.readout"));
    ASSERT_NE(readout, nullptr);
    ASSERT_EQ(errorText(readout->setAttribute(S("virtual-keyboard-tag"), S(""), true)), "");
    ASSERT_EQ(errorText(readout->setAttribute(S("accept-chars"), S(""), true)), "");
    ASSERT_EQ(errorText(readout->beginEdit(0, false)), "");
    settle();
    qor::CView* typed = view(readout->fullName.toNarrow() + ".temp-editbox.readout");
    ASSERT_NE(typed, nullptr);
    EXPECT_EQ(attr(typed, "virtual-keyboard-tag"), "ui:virtual-keyboard");
    qor::CView* keyboard = popupOf(typed);
    ASSERT_NE(keyboard, nullptr);
    expectDrawn(keyboard);
    shot(keyboard, "virtual-keyboard");
    for (const char* key : {"key-q", "caps", "key-w", "caps", "key-7"})
        ASSERT_EQ(click(in(keyboard, std::string("main.alpha.") + key)), "") << key;
    EXPECT_EQ(paragraphs(typed), std::vector<std::string>{"qW7"});
    const std::string keyboardName = keyboard->fullName.toNarrow();
    ASSERT_EQ(click(in(keyboard, "main.alpha.key-cancel")), "");
    EXPECT_EQ(find(keyboardName), nullptr);
    EXPECT_EQ(stored("ui.global-data.shift-key-precision", "shift-key-precision"), "0.5");
    EXPECT_EQ(errorLines(), std::vector<std::string>{});
}

} // namespace
} // namespace asmtest
