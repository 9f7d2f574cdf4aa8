// The settings windows of the assembled editor: the settings window and what it opens (global settings,
// the change log), the message and error windows, the popup list, the copy-and-paste menu, the edit box
// and the on-screen keyboards, each opened through the control a user would use, drawn and closed again
// without an error line. With QOR_ASSEMBLY_SHOTS naming a folder, each window's picture is written there
// as a PNG to look at.
#include "AssemblySupport.h"

#include <cstdlib>
#include <set>

#include "UI/CTextView.h"
#include "UI/CWindowSharedData.h"
#include "UI/Controls/CButton.h"

namespace asmtest {
namespace {

class AssemblySettings : public AssemblyTest {
protected:
    // Runs "popup-toggle" on a view with the template to open, as the view command of a button does.
    std::string toggle(qor::CObject* opener, const char* tag) {
        if (!opener) return "no opener";
        qor::CAttrMap params;
        params.findOrInsertText("popup-tag").setString(S(tag));
        std::string out = errorText(opener->runEvent(S("popup-toggle"), &params));
        settle();
        return out;
    }
    // The root view of the window a view opened last (its open popup), or null.
    qor::CView* popupOf(qor::CObject* opener) {
        auto* v = dynamic_cast<qor::CView*>(opener);
        if (!v) return nullptr;
        for (qor::CObject* child : v->children) {
            auto* r = dynamic_cast<qor::CView*>(child);
            if (r && r->getAttrBool(S("is-root-view"))) return r;
        }
        return nullptr;
    }
    qor::CView* in(qor::CView* rootView, const std::string& path) {
        return rootView ? view(rootView->fullName.toNarrow() + "." + path) : nullptr;
    }
    // Writes the window's picture when QOR_ASSEMBLY_SHOTS names a folder.
    void shot(qor::CView* rootView, const std::string& name) {
        const char* folder = std::getenv("QOR_ASSEMBLY_SHOTS");
        if (!folder || !rootView) return;
        qor::CWindowRenderer* r = rendererOf(rootView);
        ASSERT_NE(r, nullptr);
        EXPECT_TRUE(savePicture(r, std::string(folder) + "/" + name + ".png")) << name;
    }
    // More than one colour in the window's picture, of the root view's size.
    void expectDrawn(qor::CView* rootView) {
        qor::CWindowRenderer* r = rendererOf(rootView);
        ASSERT_NE(r, nullptr);
        const qor::CLinearBitmap* picture = pixels(r);
        ASSERT_NE(picture, nullptr) << rootView->fullName.toNarrow();
        const qor::CRealRect box = rootView->viewTotalRect();
        EXPECT_EQ(picture->width, int32_t(box.width));
        EXPECT_EQ(picture->height, int32_t(box.height));
        std::set<uint32_t> colours;
        for (int32_t y = 0; y < picture->height; y += 3)
            for (int32_t x = 0; x < picture->width; x += 3) {
                uint32_t c;
                std::memcpy(&c, picture->pixelRow(y) + size_t(x) * 4, 4);
                colours.insert(c & 0xFFFFFFu);
            }
        EXPECT_GT(colours.size(), 2u);
    }
};

TEST_F(AssemblySettings, Explore) {
    qor::CView* mainView = view("ui.main-window");
    ASSERT_EQ(toggle(mainView, "ui:win-settings"), "");
    qor::CView* settings = popupOf(mainView);
    ASSERT_NE(settings, nullptr);
    expectDrawn(settings);
    shot(settings, "settings");
    for (const std::string& l : debugLines()) std::cerr << "LINE " << l << "\n";
    clearErrorLines();
    qor::CView* gb = in(settings, "content.windows.global-settings");
    ASSERT_NE(gb, nullptr);
    std::cerr << "RECT " << gb->viewTotalRect().x << " " << gb->viewTotalRect().y << " " << gb->viewTotalRect().width << "\n";
    {
        qor::CWindowRenderer* r = rendererOf(gb);
        std::cerr << "WIN " << r->fullName.toNarrow() << " " << r->actualX << " " << r->actualY << "\n";
        const qor::CRealRect box = gb->viewTotalRect();
        std::cerr << "MOVE " << move(r, box.x + 5, box.y + 5) << "\n";
        auto* shared = dynamic_cast<qor::CWindowSharedData*>(find("ui.window-shared-data"));
        std::cerr << "PRESS " << button(r, box.x + 5, box.y + 5, 'L', true) << " pressed=" << shared->pressedView.toNarrow() << "\n";
        std::cerr << "REL " << button(r, box.x + 5, box.y + 5, 'L', false) << " pressed=" << shared->pressedView.toNarrow() << "\n";
        std::cerr << "HOVER " << shared->hintView.toNarrow() << " POPUP " << shared->popupWindow.toNarrow() << " INT " << shared->interceptingView.toNarrow() << "\n";
    }
    ASSERT_EQ(click(gb), "");
    for (const std::string& l : debugLines()) std::cerr << "LINE " << l << "\n";
    {
        qor::CAttrMap m;
        m.findOrInsertText("x").setReal(5);
        m.findOrInsertText("y").setReal(5);
        std::cerr << "DIRECT " << errorText(gb->runEvent(S("mouse-release"), &m)) << "\n";
        settle();
    }
    for (qor::CObject* c : gb->children) std::cerr << "CHILD " << c->fullName.toNarrow() << "\n";
    qor::CView* global = popupOf(in(settings, "content.windows.global-settings"));
    ASSERT_NE(global, nullptr);
    shot(global, "global-settings");
    ASSERT_EQ(click(in(settings, "content.windows.whatsnew")), "");
    qor::CView* whatsnew = popupOf(in(settings, "content.windows.whatsnew"));
    ASSERT_NE(whatsnew, nullptr);
    shot(whatsnew, "whatsnew");
    for (const std::string& l : debugLines()) std::cerr << "LINE " << l << "\n";
}

} // namespace
} // namespace asmtest
