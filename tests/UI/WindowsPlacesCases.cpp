// Where a window opens that has no stored place: beside the secondary window it was opened from (right,
// else left, else over it below its title row), clear of the windows opened from the same window
// (cascaded when they are in the way); a stored place, a modal window and a window opened from the main
// window without others open keep their own places.
#include "WindowsFixture.h"

#include "Core/CApplicationData.h"
#include "Core/CByteBuffer.h"
#include "Core/CMemoryWriteBuffer.h"

using namespace qor;
using namespace wintest;

namespace {

class PlacesTest : public WindowsTest {
protected:
    void SetUp() override {
        WindowsTest::SetUp();
        CGlobalData::instance().resetForTesting();
        CLocalData::instance().resetForTesting();
        main = mainWindow("main", "0 0 400 300");
        button = addView(main, "button", {{"rect", "10 10 50 20"}});
    }
    // A window of the size opened from `parent` (a view), aligned "center" on it (anchor 0, 0), keeping
    // its place under `id` when given.
    TestRootView* open(CObject* parent, const std::string& name, const char* rect, Attributes more = {},
                       const char* id = nullptr) {
        WindowSpec spec;
        spec.name = name;
        spec.root = {{"rect", rect},         {"window-x", "0"},     {"window-y", "0"},
                     {"opener", parent->fullName.toUtf8()}, {"window-alignment", "center"}};
        if (id) {
            spec.root.push_back({"window-position-id", id});
            spec.root.push_back({"is-window-position-stored", "true"});
            spec.root.push_back({"is-window-position-storing-enabled", "true"});
            spec.winposTimer = true;
        }
        for (const auto& a : more)
            spec.root.push_back(a);
        return window(parent, spec);
    }
    // A window opened from the main window's button, moved to (x, y) as a user would, with a view to
    // open windows from (`opener`); it keeps its place under its name when `isKept`.
    TestRootView* owner(const std::string& name, const char* rect, int32_t x, int32_t y, bool isKept = false) {
        TestRootView* o = open(button, name, rect, {}, isKept ? name.c_str() : nullptr);
        if (!o) return nullptr;
        system.place(o->renderer()->windowHandle, x, y);
        opener = addView(o, "b", {{"rect", "10 10 50 20"}});
        return o;
    }
    // Where the window was made.
    CIntRect made(TestRootView* w) {
        const FakeWindowSystem::Window* n = w ? system.find(w->renderer()->windowHandle) : nullptr;
        return n ? CIntRect{n->spec.x, n->spec.y, n->spec.width, n->spec.height} : CIntRect{-1, -1, 0, 0};
    }
    static void store(const char* name, const char* text) {
        CMemoryWriteBuffer buffer(64);
        delete buffer.writeString(S(text));
        CByteBuffer bytes;
        buffer.getData(bytes, true);
        CLocalData::instance().save(S(name), bytes, nullptr, CApplicationData::kTypeString);
    }

    TestRootView* main = nullptr;
    TestView* button = nullptr;
    TestView* opener = nullptr;
};

// Opened from a secondary window: on its right, else on its left (both at its top, raised into the work
// area), else over it just below its title row; a second window of the same opener goes where the first
// is not, or is cascaded outwards from it.
TEST_F(PlacesTest, AWindowOpensBesideTheSecondaryWindowItWasOpenedFrom) {
    struct Row {
        const char* what;
        const char* ownerRect;
        int32_t ownerX, ownerY;
        int32_t firstX, firstY;   // where a 200 x 100 window opens
        int32_t secondX, secondY; // and a second one while the first is open
    } rows[] = {
        {"room on both sides", "0 0 300 200", 400, 100, 704, 100, 196, 100},
        {"no room on the right", "0 0 300 200", 900, 100, 696, 100, 656, 140},
        {"no room on the left", "0 0 300 200", 100, 100, 404, 100, 444, 140},
        {"raised into the work area", "0 0 300 200", 400, 950, 704, 924, 196, 924},
        {"no room beside it", "0 0 1200 200", 40, 100, 40, 140, 80, 180},
    };
    int n = 0;
    for (const Row& row : rows) {
        SCOPED_TRACE(row.what);
        // Each row's windows stay open: they were opened from another window than the next row's.
        TestRootView* o = owner("owner" + std::to_string(n++), row.ownerRect, row.ownerX, row.ownerY);
        ASSERT_NE(o, nullptr);
        TestRootView* first = open(opener, "first", "0 0 200 100");
        TestRootView* second = open(opener, "second", "0 0 200 100");
        ASSERT_NE(first, nullptr);
        ASSERT_NE(second, nullptr);
        EXPECT_EQ(made(first).x, row.firstX);
        EXPECT_EQ(made(first).y, row.firstY);
        EXPECT_EQ(made(second).x, row.secondX);
        EXPECT_EQ(made(second).y, row.secondY);
        // The renderer's position and attributes say the same.
        EXPECT_EQ(second->renderer()->x, row.secondX);
        EXPECT_EQ(second->renderer()->getAttrInt(S("y")), row.secondY);
    }
}

// A stored place wins; a modal window stays centred on its opener; a window opened from the main window
// stays where its alignment puts it until another window of the main window lies there, and then is
// cascaded below that one's title row.
TEST_F(PlacesTest, StoredPlacesModalWindowsAndWindowsOfTheMainWindow) {
    // The centred place of a 200 x 100 window on the 400 x 300 main window, from its 50 x 20 button at
    // (10, 10) with the anchor at (0, 0).
    TestRootView* alone = open(button, "alone", "0 0 200 100");
    ASSERT_NE(alone, nullptr);
    EXPECT_EQ(made(alone).x, 90);
    EXPECT_EQ(made(alone).y, 70);
    TestRootView* next = open(button, "next", "0 0 200 100");
    ASSERT_NE(next, nullptr);
    EXPECT_EQ(made(next).x, 130);
    EXPECT_EQ(made(next).y, 110);

    TestRootView* o = owner("owner", "0 0 300 200", 400, 100, true);
    ASSERT_NE(o, nullptr);
    // Centred on the opener's window: anchor - 10 + (300 - 200) / 2, anchor - 30 + (200 - 100) / 2.
    TestRootView* modal = open(opener, "modal", "0 0 200 100", {{"is-modal-window", "true"}});
    ASSERT_NE(modal, nullptr);
    EXPECT_EQ(made(modal).x, 40);
    EXPECT_EQ(made(modal).y, 20);
    // Stored 30 right of and 40 below the opener's window.
    store("winpos-owner-kept", "30 40");
    TestRootView* kept = open(opener, "kept", "0 0 200 100", {}, "kept");
    ASSERT_NE(kept, nullptr);
    EXPECT_EQ(made(kept).x, 430);
    EXPECT_EQ(made(kept).y, 140);
}

} // namespace
