// Values of the assembled editor: the global settings' precision read-outs follow a drag and the wheel
// as every read-out does; the group the main selector holds is kept by the instance, so the minimal
// mode's group is still chosen when the editor opens again; the channel groups offered are the eight the
// plug-in processes.
#include "AssemblySupport.h"

#include <string>
#include <vector>

#include "Audio/CAudioParam.h"
#include "Audio/CAudioParamCollector.h"
#include "Audio/CAudioWrapper.h"
#include "Core/CSharedAttribute.h"
#include "UI/CParamGroupSelector.h"
#include "UI/CValueList.h"

namespace asmtest {
namespace {

class AssemblyValues : public AssemblyRunningTest {
protected:
    double stored(const char* path, const char* attribute) {
        qor::CObject* o = find(path);
        return o ? o->getAttrReal(S(attribute)) : -1.0;
    }
};

// A drag up over a precision read-out raises its value, a drag down lowers it; a wheel step up raises
// the other one: each is stored in the vendor-wide settings.
TEST_F(AssemblyValues, ThePrecisionReadOutsFollowADragAndTheWheel) {
    qor::CView* global = openGlobalSettings();
    ASSERT_NE(global, nullptr);
    qor::CView* drag = view(global->fullName.toNarrow() + ".content.drag-precision.readout");
    qor::CView* wheel = view(global->fullName.toNarrow() + ".content.mouse-wheel-precision.readout");
    ASSERT_NE(drag, nullptr);
    ASSERT_NE(wheel, nullptr);
    ASSERT_DOUBLE_EQ(stored("ui.global-data.drag-precision", "drag-precision"), 0.8);
    ASSERT_DOUBLE_EQ(stored("ui.global-data.mouse-wheel-precision", "mouse-wheel-precision"), 0.5);

    qor::CWindowRenderer* r = rendererOf(drag);
    ASSERT_NE(r, nullptr);
    auto dragBy = [&](double dy) {
        const qor::CRealRect box = drag->viewTotalRect();
        return dragVertically(r, box.x + box.width / 2, box.y + box.height / 2, dy, 10, 20);
    };
    ASSERT_EQ(dragBy(-40), "");
    const double raised = stored("ui.global-data.drag-precision", "drag-precision");
    EXPECT_GT(raised, 0.8);
    ASSERT_EQ(dragBy(60), "");
    EXPECT_LT(stored("ui.global-data.drag-precision", "drag-precision"), raised);

    const qor::CRealRect box = wheel->viewTotalRect();
    const double x = box.x + box.width / 2, y = box.y + box.height / 2;
    ASSERT_EQ(move(r, x, y), "");
    qor::CAttrMap map;
    map.findOrInsertText("x").setInt(int32_t(r->actualX + x));
    map.findOrInsertText("y").setInt(int32_t(r->actualY + y));
    map.findOrInsertText("delta").setInt(120);
    map.findOrInsertText("is-alt").setInt(0);
    map.findOrInsertText("is-ctrl").setInt(0);
    map.findOrInsertText("is-shift").setInt(0);
    ASSERT_EQ(errorText(r->runEvent(S("mouse-wheel"), &map)), "");
    settle();
    EXPECT_GT(stored("ui.global-data.mouse-wheel-precision", "mouse-wheel-precision"), 0.5);
    EXPECT_EQ(errorLines(), std::vector<std::string>{});
}

// The group the main selector holds (the minimal mode's group) lives in the instance: the editor opened
// again shows the same group.
TEST_F(AssemblyValues, TheMainSelectorsGroupOutlivesTheEditor) {
    auto* selector = dynamic_cast<qor::CParamGroupSelector*>(find("ui.groupsel"));
    ASSERT_NE(selector, nullptr);
    ASSERT_EQ(selector->currentGroup, 0);
    ASSERT_EQ(errorText(selector->setGroup(3)), "");
    run();
    ASSERT_EQ(selector->currentGroup, 3);
    closeEditor();
    openEditor();
    run();
    selector = dynamic_cast<qor::CParamGroupSelector*>(find("ui.groupsel"));
    ASSERT_NE(selector, nullptr);
    EXPECT_EQ(selector->currentGroup, 3);
    EXPECT_EQ(errorLines(), std::vector<std::string>{});
}

// The routing window's group choices and the group names window offer the eight channel groups the
// plug-in processes, as the settings window's feature list says.
TEST_F(AssemblyValues, EightChannelGroupsAreOffered) {
    auto* groups = dynamic_cast<qor::CValueList*>(find("ui.audio-groups-list"));
    ASSERT_NE(groups, nullptr);
    EXPECT_EQ(groups->items.count(), 8);
    EXPECT_EQ(errorLines(), std::vector<std::string>{});
}

} // namespace
} // namespace asmtest
