// Where a window opens that has no stored place: beside the secondary window it was opened from (right,
// else left, else over it below its title row), clear of the windows opened from the same window
// (cascaded when they are in the way), on the title row of no other open window of ours while the work
// area has a free place; a stored place, a modal window and a window opened from the main window without
// others open keep their own places.
#include "WindowsFixture.h"

#include "Core/CApplicationData.h"
#include "Core/CByteBuffer.h"
#include "Core/CMemoryWriteBuffer.h"

#include <map>
#include <string>
#include <utility>
#include <vector>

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
    // A window of the size opened from `parent` (a view), aligned "center" on it (from the anchor at
    // `anchorX`, `anchorY`), keeping its place under `id` when given.
    TestRootView* open(CObject* parent, const std::string& name, const char* rect, Attributes more = {},
                       const char* id = nullptr) {
        WindowSpec spec;
        spec.name = name;
        spec.root = {{"rect", rect},
                     {"window-x", std::to_string(anchorX)},
                     {"window-y", std::to_string(anchorY)},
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
    int32_t anchorX = 0, anchorY = 0;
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
        int32_t secondX, secondY; // and a second one while the first is open (beside it, not over it)
    } rows[] = {
        {"room on both sides", "0 0 300 200", 400, 100, 704, 100, 196, 100},
        {"no room on the right", "0 0 300 200", 900, 100, 696, 100, 492, 100},
        {"no room on the left", "0 0 300 200", 100, 100, 404, 100, 608, 100},
        {"raised into the work area", "0 0 300 200", 400, 950, 704, 924, 196, 924},
        {"no room beside it", "0 0 1200 200", 40, 100, 40, 140, 80, 180},
    };
    int n = 0;
    for (const Row& row : rows) {
        SCOPED_TRACE(row.what);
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
        CObject::destroyObject(second);
        CObject::destroyObject(first);
        CObject::destroyObject(o);
        qor::sys::pumpMessages();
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

// Every window of ours leaves the title rows of the others free, whichever window opened them, as long as
// the work area has room: when the cascade from the editor runs out at the work area's edge, the free
// place nearest to the aligned one; a window beside its opener that would lie on the title row of a
// window opened from another window is cascaded outwards; with no free place at all, the aligned place.
TEST_F(PlacesTest, AWindowLeavesEveryOpenWindowsTitleRowFreeWhileTheWorkAreaHasRoom) {
    struct Step {
        const char* name;
        const char* from; // "" for the main window's button, else an earlier step's window
        const char* rect;
        int32_t moveX = -1, moveY = -1; // where the user moves it after it opened (-1: not moved)
    };
    struct Row {
        const char* what;
        int32_t anchorX, anchorY; // the anchor of the windows opened from the main window's button
        std::vector<Step> steps;
        int32_t lastX, lastY; // where the last step's window opens
        bool isFree;          // whether it leaves every title row free
    } rows[] = {
        {"the editor's cascade runs out at the work area's corner", 920, 790,
         {{"routing", "", "0 0 300 200"}, {"settings", "", "0 0 300 200"}}, 960, 590, true},
        {"the editor's cascade runs out along the work area's bottom", 410, 790,
         {{"routing", "", "0 0 600 200"}, {"settings", "", "0 0 600 200"}}, 300, 590, true},
        {"beside its opener on the title row of another opener's window", 0, 0,
         {{"routing", "", "0 0 300 200", 100, 100},
          {"names", "routing", "0 0 200 100"},
          {"settings", "", "0 0 300 200", 790, 100},
          {"global", "settings", "0 0 200 100"}},
         546, 140, true},
        {"on the right of its opener on another opener's window's title row: on the left", 0, 0,
         {{"settings", "", "0 0 300 200", 500, 300},
          {"global", "settings", "0 0 200 100"},
          {"routing", "", "0 0 300 200", 500, 250},
          {"names", "routing", "0 0 200 100"}},
         296, 250, true},
        {"no free place: the aligned place, moved into the work area", 0, 0,
         {{"routing", "", "0 0 1280 1000"}, {"settings", "", "0 0 1280 1000"}}, 0, 0, false},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.what);
        anchorX = row.anchorX;
        anchorY = row.anchorY;
        std::map<std::string, std::pair<TestRootView*, TestView*>> opened;
        TestRootView* last = nullptr;
        for (const Step& step : row.steps) {
            CObject* from = *step.from ? static_cast<CObject*>(opened[step.from].second) : button;
            ASSERT_NE(from, nullptr) << step.name;
            last = open(from, step.name, step.rect);
            ASSERT_NE(last, nullptr) << step.name;
            if (step.moveX >= 0) system.place(last->renderer()->windowHandle, step.moveX, step.moveY);
            opened[step.name] = {last, addView(last, "b", {{"rect", "10 10 50 20"}})};
        }
        // Where it is now (a place outside the work area is moved into it once the window is made).
        CIntRect at;
        ASSERT_TRUE(system.windowRect(system.find(last->renderer()->windowHandle)->nativeId, at));
        EXPECT_EQ(at.x, row.lastX);
        EXPECT_EQ(at.y, row.lastY);
        // Inside the work area; its box with a title bar of 16 above it on no title row (the title bar
        // and a first row of 24) of the other windows.
        EXPECT_TRUE(at.x >= 0 && at.y >= 0 && at.x + at.width <= 1280 && at.y + at.height <= 1024);
        bool isFree = true;
        for (const auto& [name, w] : opened) {
            if (w.first == last) continue;
            CIntRect o;
            ASSERT_TRUE(system.windowRect(system.find(w.first->renderer()->windowHandle)->nativeId, o));
            const bool covers = at.x < o.x + o.width && o.x < at.x + at.width && at.y - 16 < o.y + 24 &&
                                o.y - 16 < at.y + at.height;
            EXPECT_TRUE(!covers || !row.isFree) << "it covers " << name << "'s title row";
            isFree = isFree && !covers;
        }
        EXPECT_EQ(isFree, row.isFree);
        // Closed the last first: a window opened from another one goes with it.
        for (auto it = row.steps.rbegin(); it != row.steps.rend(); ++it)
            CObject::destroyObject(opened[it->name].first);
        qor::sys::pumpMessages();
    }
}

} // namespace
