// The complete editor opens from its description in a host window, draws, and closes again leaving no
// window behind; the common run-time templates build.
#include "AssemblySupport.h"

#include <set>

#include "UI/Controls/CButton.h"

namespace asmtest {
namespace {

TEST_F(AssemblyTest, TheEditorOpensDrawsAndClosesWithoutAnErrorLine) {
    ASSERT_NE(find("ui.main-window"), nullptr);
    EXPECT_NE(main->windowHandle, 0u);
    // The main window was painted: a picture of the window's size with more than one colour in it.
    const qor::CLinearBitmap* picture = pixels(main);
    ASSERT_NE(picture, nullptr);
    const qor::CRealRect box = view("ui.main-window")->viewTotalRect();
    EXPECT_EQ(picture->width, int32_t(box.width));
    EXPECT_EQ(picture->height, int32_t(box.height));
    std::set<uint32_t> colours;
    for (int32_t y = 0; y < picture->height; y += 7)
        for (int32_t x = 0; x < picture->width; x += 7) {
            uint32_t c;
            std::memcpy(&c, picture->pixelRow(y) + size_t(x) * 4, 4);
            colours.insert(c & 0xFFFFFFu);
        }
    EXPECT_GT(colours.size(), 1u);
    EXPECT_EQ(errorLines(), std::vector<std::string>{});
    closeEditor();
    EXPECT_TRUE(system.windows.empty());
    EXPECT_EQ(errorLines(), std::vector<std::string>{});
}

// The button that selectors and lists create from "ui:button": its states, shadows and label, the label
// following the button's title.
TEST_F(AssemblyTest, TheButtonTemplateBuildsWithItsStatesShadowsAndLabel) {
    qor::CObject* parent = find("ui.main-window");
    ASSERT_NE(parent, nullptr);
    qor::CObject* made = nullptr;
    qor::CAttrMap attrs;
    attrs.findOrInsertText("title").setString(S("Press"));
    attrs.findOrInsertText("placement").setString(S("top"));
    attrs.findOrInsertText("width").setString(S("60"));
    attrs.findOrInsertText("height").setString(S("20"));
    ASSERT_EQ(errorText(parent->createChild(made, S("ui:button"), S("probe"), true, &attrs, nullptr)), "");
    auto* button = dynamic_cast<qor::CButton*>(made);
    ASSERT_NE(button, nullptr);
    for (const char* child : {"shadow-light", "shadow-hard", "label"})
        EXPECT_NE(button->findChild(S(child)), nullptr) << child;
    qor::CObject* label = button->findChild(S("label"));
    ASSERT_NE(label, nullptr);
    EXPECT_EQ(label->getAttrString(S("title")).toNarrow(), "Press");
    ASSERT_EQ(errorText(button->setAttribute(S("title"), S("Again"), true)), "");
    EXPECT_EQ(label->getAttrString(S("title")).toNarrow(), "Again");
    settle();
    EXPECT_EQ(errorLines(), std::vector<std::string>{});
}

} // namespace
} // namespace asmtest
