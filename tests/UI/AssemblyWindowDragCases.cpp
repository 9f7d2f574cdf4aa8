// The editor's frameless windows move when the user drags them by their background, as the description
// makes them (a window-drag root view, "is-window-draggable"), and the windows that keep their place
// store the new offset from their owner. The windows are opened from the main window as their openers
// do; the grip is found where a press reaches the window's drag view; the drag is a hand's on the
// recording window system.
#include "AssemblySupport.h"

#include <string>
#include <vector>

#include "Core/CApplicationData.h"
#include "Core/CByteBuffer.h"
#include "UI/CWindowSharedData.h"
#include "UI/Controls/CWinDrag.h"

namespace asmtest {
namespace {

// Where a window stores its place (Part of the window host): nowhere, in this product's store or in
// the store shared by the maker's products.
enum class PlaceStore { Nowhere, Local, Global };

struct DraggedWindowRow {
    const char* tag;
    PlaceStore store;
    const char* id; // "window-position-id"
};

const DraggedWindowRow kDraggedWindows[] = {
    {"ui:win-settings", PlaceStore::Local, "settings"},
    {"ui:win-global-settings", PlaceStore::Local, "global-settings"},
    {"ui:win-whatsnew", PlaceStore::Local, "whatsnew"},
    {"ui:win-message", PlaceStore::Nowhere, "win-message"},
    {"ui:win-error-message", PlaceStore::Nowhere, "win-error-message"},
    {"ui:win-confirmation", PlaceStore::Nowhere, ""},
    {"ui:virtual-keyboard", PlaceStore::Nowhere, ""},
    {"ui:virtual-keyboard-digital", PlaceStore::Nowhere, ""},
    {"ui:virtual-keyboard-freq", PlaceStore::Nowhere, ""},
    {"ui:win-routing", PlaceStore::Local, "routing"},
    {"ui:win-group-names", PlaceStore::Global, "groupnames"},
    {"ui:win-channel-labels", PlaceStore::Global, "chanlabels"},
    {"ui:win-preset-manager", PlaceStore::Global, "preset-manager"},
    {"ui:win-preset-manager-routing", PlaceStore::Global, "routing-presets"},
};

class AssemblyWindowDrag : public AssemblyTest {
protected:
    void SetUp() override {
        AssemblyTest::SetUp();
        plugin->resume();
    }
    // A point of the window (window pixels) where a press reaches a drag view that moves the window:
    // the view under the pointer, or its nearest parent that is not click-through. Scanned from the top
    // left; false when there is none.
    static bool gripOf(qor::CWindowRenderer* r, int& gx, int& gy) {
        qor::CWindowSharedData* shared = r ? r->sharedData() : nullptr;
        auto* rootView = r ? dynamic_cast<qor::CView*>(r->parent) : nullptr;
        if (!shared || !rootView) return false;
        const qor::CRealRect box = rootView->viewTotalRect();
        for (int y = 1; y < int(box.height) - 1; y += 2)
            for (int x = 1; x < int(box.width) - 1; x += 2) {
                qor::CWindowView* t = shared->getViewAtPoint(r->actualX + x, r->actualY + y, false);
                while (t) {
                    auto* v = dynamic_cast<qor::CView*>(t->viewObject());
                    if (!v || !v->getAttrBool(S("is-click-through"))) break;
                    t = t->viewParentView();
                }
                auto* drag = t ? dynamic_cast<qor::CWinDrag*>(t->viewObject()) : nullptr;
                if (drag && drag->isDragEnabled) {
                    gx = x, gy = y;
                    return true;
                }
            }
        return false;
    }
    // The stored text item, "" when there is none.
    static std::string storedText(PlaceStore store, const std::string& name) {
        qor::CApplicationData& data = store == PlaceStore::Global ? static_cast<qor::CApplicationData&>(qor::CGlobalData::instance())
                                                             : qor::CLocalData::instance();
        qor::CByteBuffer bytes;
        data.load(S(name), bytes, qor::CApplicationData::kTypeString, true);
        if (bytes.size() < 4) return "";
        uint32_t length = 0;
        std::memcpy(&length, bytes.data(), 4);
        if (size_t(bytes.size()) < 4 + size_t(length)) return "";
        return std::string(reinterpret_cast<const char*>(bytes.data()) + 4, length);
    }
};

// Each frameless window follows a drag of its background and, when it keeps its place, stores its new
// offset from the main window.
TEST_F(AssemblyWindowDrag, EachFramelessWindowMovesWithADragOfItsBackgroundAndStoresItsPlace) {
    constexpr int kDx = 37, kDy = 23;
    for (const DraggedWindowRow& row : kDraggedWindows) {
        SCOPED_TRACE(row.tag);
        qor::CView* rootView = openFromMain(row.tag);
        ASSERT_NE(rootView, nullptr) << "no window opened";
        qor::CWindowRenderer* r = rendererOf(rootView);
        ASSERT_NE(r, nullptr);
        int gx = -1, gy = -1;
        ASSERT_TRUE(gripOf(r, gx, gy)) << "no place of the window takes a drag";
        wintest::FakeWindowSystem::Window* w = system.find(r->windowHandle);
        ASSERT_NE(w, nullptr);
        const qor::CIntRect before = w->rect;
        // Press on the grip, move in steps, release (the window follows under the hand: the grip keeps
        // its place in the window).
        EXPECT_EQ(move(r, gx, gy), "");
        EXPECT_EQ(button(r, gx, gy, 'L', true), "");
        const double sx = r->actualX + gx, sy = r->actualY + gy;
        for (int step = 1; step <= 4; ++step) {
            EXPECT_EQ(moveOnScreen(r, sx + kDx * step / 4, sy + kDy * step / 4, true), "");
            idle(20);
        }
        EXPECT_EQ(button(r, gx, gy, 'L', false), "");
        settle();
        w = system.find(r->windowHandle);
        ASSERT_NE(w, nullptr);
        EXPECT_EQ(w->rect.x - before.x, kDx) << "the window did not follow the drag";
        EXPECT_EQ(w->rect.y - before.y, kDy);
        if (row.store != PlaceStore::Nowhere) {
            EXPECT_EQ(rootView->getAttrString(S("window-position-id")).toNarrow(), row.id);
            const std::string expected = std::to_string(w->rect.x - int(main->actualX)) + " " +
                                         std::to_string(w->rect.y - int(main->actualY));
            EXPECT_EQ(storedText(row.store, std::string("winpos-plugin-") + row.id), expected);
        }
        EXPECT_EQ(errorText(r->runEvent(S("close-window"))), "");
        settle();
    }
    EXPECT_EQ(errorLines(), std::vector<std::string>{});
}

} // namespace
} // namespace asmtest
