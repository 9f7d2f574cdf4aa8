// A walk of the open editor: the main window and every secondary window of the description opened from
// it, in each colour scheme and at the three UI scales. Every view takes each of its named states in
// turn: its colours are looked up for the composed colour state and it draws with the state's image
// range. Nothing may leave a line in the debug log: no unresolved target, missing template, image range
// or colour, no unknown class tag.
#include "AssemblySupport.h"

#include <set>

#include "Core/CSharedAttribute.h"
#include "Other/UIScale.h"
#include "UI/CViewColors.h"

namespace asmtest {
namespace {

// The secondary windows a walk opens from the main window with nothing but their template name; the
// popups that need their opener's parameters (lists, edit boxes, questions, the chooser, error and
// message windows, the keyboard) and the templates of rows inside windows are opened by the cases of
// the controls that open them.
bool isWalkedWindow(const std::string& name) {
    static const std::set<std::string> opened = {"ui:win-settings",         "ui:win-global-settings",
                                                 "ui:win-whatsnew",         "ui:win-preset-manager",
                                                 "ui:win-preset-manager-routing", "ui:win-routing",
                                                 "ui:win-group-names",      "ui:win-channel-labels"};
    return opened.count(name) > 0;
}

class AssemblyWalk : public AssemblyTest {
protected:
    void TearDown() override {
        AssemblyTest::TearDown();
        qor::setUIScaleFactor(1.0);
    }

    // Stores the colour scheme as the palette selector does.
    void chooseScheme(const char* palette) {
        auto* scheme = dynamic_cast<qor::CSharedAttribute*>(find("ui.local-data.ui-color-scheme"));
        ASSERT_NE(scheme, nullptr);
        scheme->storeValue(S(palette));
        settle();
    }
    // Opens each walked window the description defines; returns their names.
    std::vector<std::string> openWindows() {
        std::vector<std::string> names;
        qor::CView* mainView = view("ui.main-window");
        EXPECT_NE(mainView, nullptr);
        if (!mainView) return names;
        for (auto& node : root->templates) {
            const std::string name = node.key.toNarrow();
            if (!isWalkedWindow(name)) continue;
            qor::CAttrMap params;
            params.findOrInsertText("popup-tag").setString(S(name));
            params.findOrInsertText("is-popup-toggle-always-create").setInt(1);
            EXPECT_EQ(errorText(mainView->runEvent(S("popup-toggle"), &params)), "") << name;
            settle();
            names.push_back(name);
        }
        return names;
    }
    // Every view of the tree below `at`.
    static void views(qor::CObject* at, std::vector<qor::CView*>& out) {
        if (!at) return;
        if (auto* v = dynamic_cast<qor::CView*>(at)) out.push_back(v);
        for (int32_t i = 0; i < at->children.count(); ++i)
            views(at->children[i], out);
    }
    // Each named state of each view alone, and each pair of them: the colours of the composed colour
    // state are looked up; with `draw`, the view draws once in that state (its image ranges).
    void walkStates(bool draw) {
        std::vector<qor::CView*> all;
        views(root, all);
        qor::CLinearBitmap sector;
        (void)errorText(sector.resize(128, 128));
        for (qor::CView* v : all) {
            std::vector<std::string> names;
            for (auto& node : v->states)
                names.push_back(node.key.toNarrow());
            std::vector<std::string> sets;
            for (size_t i = 0; i < names.size(); ++i) {
                sets.push_back(names[i]);
                for (size_t j = i + 1; j < names.size(); ++j)
                    sets.push_back(names[i] + " " + names[j]);
            }
            for (const std::string& set : sets) {
                const std::vector<std::string> before = debug->lines;
                if (!errorText(v->setState(S(set), true)).empty()) continue;
                if (v->colors) {
                    v->colors->selectState(v->currentLook.colorState);
                    v->colors->update();
                }
                if (draw) {
                    const qor::CRealRect box = v->viewTotalRect();
                    if (box.width > 0 && box.height > 0 && v->prepareDrawOnce(++frame))
                        v->renderSector(sector, int32_t(box.x) / 128, int32_t(box.y) / 128, {0, 0, 128, 128});
                }
                (void)errorText(v->unsetState(S(set), true));
                if (debug->lines.size() != before.size())
                    debug->lines.push_back("  (" + debug->lines[before.size()] + " in state '" + set + "' of " +
                                           v->fullName.toNarrow() + ")");
            }
        }
    }
    // Every attribute "...-tag" of every object names a run-time template that exists (the value as
    // the object holds it, links expanded).
    std::vector<std::string> missingTemplates() const {
        std::vector<std::string> missing;
        std::vector<qor::CObject*> stack{root};
        while (!stack.empty()) {
            qor::CObject* at = stack.back();
            stack.pop_back();
            if (at->templateBody) continue; // a template's own body is checked where it is made
            for (auto& node : at->attributes) {
                const std::string name = node.key.toNarrow();
                if (name.size() < 4 || name.compare(name.size() - 4, 4, "-tag") != 0) continue;
                const qor::CString value = at->getAttrString(node.key);
                if (value.isEmpty() || at->templateExists(value)) continue;
                missing.push_back(at->fullName.toNarrow() + " " + name + "=" + value.toNarrow());
            }
            for (int32_t i = 0; i < at->children.count(); ++i)
                stack.push_back(at->children[i]);
        }
        return missing;
    }
    int32_t frame = 1000;
};

TEST_F(AssemblyWalk, EveryTemplateNamedByAnObjectExists) {
    openWindows();
    EXPECT_EQ(missingTemplates(), std::vector<std::string>{});
}

TEST_F(AssemblyWalk, EveryWindowInEveryColourSchemeResolvesEverything) {
    for (const char* palette : {"Military", "Default", "Blue", "Green", "Red"}) {
        SCOPED_TRACE(palette);
        chooseScheme(palette);
        const std::vector<std::string> opened = openWindows();
        walkStates(std::string(palette) == "Military");
        settle();
        EXPECT_EQ(errorLines(), std::vector<std::string>{}) << "windows opened: " << opened.size();
        clearErrorLines();
        // Closing the editor with its windows open leaves no window behind.
        closeEditor();
        EXPECT_TRUE(system.windows.empty()) << system.windows.size() << " windows left";
        openEditor();
    }
}

TEST_F(AssemblyWalk, EveryWindowAtEachUiScaleResolvesEverything) {
    for (double scale : {0.8, 1.0, 1.25}) {
        SCOPED_TRACE(scale);
        closeEditor();
        qor::setUIScaleFactor(scale);
        openEditor();
        openWindows();
        walkStates(false);
        settle();
        EXPECT_EQ(errorLines(), std::vector<std::string>{});
        clearErrorLines();
    }
}

} // namespace
} // namespace asmtest
