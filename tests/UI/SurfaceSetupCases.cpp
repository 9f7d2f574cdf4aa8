// The surface's set-up from its description: switches, initial read-out attributes, drawing areas,
// auto types, rulers, the auto-scroll timer and the sweep settings.
#include "SurfaceSupport.h"
#include "ErrorLocationSupport.h"

using namespace surftest;

namespace {

class SurfaceSetup : public SurfaceTree {};

// Init reads the switches and numbers from the description. Init then overwrites several read-out
// attributes with its own starting values, whatever the description gave.
TEST_F(SurfaceSetup, InitReadsTheDescription) {
    openSurface({{"is-export-x", "true"},
                 {"is-simple-xy-param-mode", "true"},
                 {"max-point-number-shown", "9"},
                 {"curpos-band-sel", "4"},
                 {"curpos-alignment", "top"},
                 {"ruler", "  ui.r1    ui.r2  "},
                 {"is-zooming-enabled", "false"},
                 {"zoom-in-label", "ui.label"},
                 {"freehand-right-button-delta", "0.25"}});
    EXPECT_TRUE(surface->isExportX);
    EXPECT_FALSE(surface->isExportY);
    EXPECT_TRUE(surface->isSimpleXyParamMode);
    EXPECT_TRUE(surface->isFreehandModeAllowed); // forced by simple x/y mode
    EXPECT_EQ(surface->maxPointNumberShown, 9);
    EXPECT_EQ(surface->freehandRightButtonDelta, 0.25);
    EXPECT_TRUE(surface->isDirty);
    EXPECT_FALSE(surface->isCrosshairShown);
    // Before any layout, the graph rectangle starts at 0.001 by 0.001.
    EXPECT_EQ(surface->graphRect.width, 0.001);
    EXPECT_EQ(surface->graphRect.height, 0.001);
    // Init replaces the description's band selection of 4 with -1 and its "top" alignment with
    // "bottom".
    EXPECT_EQ(surface->getAttrInt(CString("curpos-band-sel")), -1);
    EXPECT_EQ(surface->getAttrString(CString("curpos-alignment")).toUtf8(), "bottom");
    EXPECT_EQ(surface->getAttrString(CString("curpos-active-color")).toUtf8(), "Default");
    for (const char* name : {"curpos-hide-labels", "curpos-hide-spectrum", "curpos-hide-values", "curpos-hide-td-values"})
        EXPECT_EQ(surface->getAttrInt(CString(name)), 1) << name;
    // The ruler list is split on whitespace. Leading, trailing and repeated spaces produce no
    // empty entries.
    ASSERT_EQ(surface->rulers.count(), 2);
    EXPECT_EQ(surface->rulers[0]->targetFullName.toUtf8(), "ui.r1");
    EXPECT_EQ(surface->rulers[1]->targetFullName.toUtf8(), "ui.r2");
    // Zooming is switched off, so the zoom-in label target stays empty even though the description
    // names one.
    EXPECT_TRUE(surface->zoomInLabel.targetFullName.isEmpty());
    // Four distinct drawing areas.
    EXPECT_NE(surface->drawingAreas[1], surface->drawingAreas[2]);
    EXPECT_NE(surface->drawingAreas[2], surface->drawingAreas[3]);
    // The timer child with its frame rate.
    qor::CObject* timer = surface->autoScrollTimer.resolve();
    ASSERT_NE(timer, nullptr);
    EXPECT_EQ(timer->fullName.toUtf8(), "ui.surface.auto-scroll-timer");
    EXPECT_EQ(timer->getAttrInt(CString("fps")), 60);
}

// Numbers are read in triples of lower, upper and type. The prefixes 0x, $ and # read as hex (0x20
// = 32, #10 = 16). An incomplete trailing triple is dropped, so "1,2,3,4,5" keeps one entry. Words
// read as 0, empty fields are skipped, and empty text gives no entries.
TEST_F(SurfaceSetup, AutoTypesTable) {
    const struct {
        const char* text;
        std::vector<std::array<int, 3>> expected; // lower, upper, type
    } rows[] = {
        {"", {}},
        {"1,2,3,4,5", {{1, 2, 3}}},
        {"10, 0x20 ,$3", {{10, 32, 3}}},
        {"a,b,c", {{0, 0, 0}}},
        {"1,,2,3", {{1, 2, 3}}},
        {"-5,#10,2,7,8,1", {{-5, 16, 2}, {7, 8, 1}}},
    };
    for (const auto& row : rows) {
        qor::CArray<qor::CControlSurfaceAutoType> types;
        qor::CControlSurfaceBase::parseAutoTypes(CString(row.text), types);
        std::vector<std::array<int, 3>> got;
        for (const auto& t : types)
            got.push_back({t.lower, t.upper, t.type});
        EXPECT_EQ(got, row.expected) << row.text;
    }
}

// The template named by timer-tag must exist. Otherwise init fails, and the error traces child
// creation and then surface set-up for ui.surface.
TEST_F(SurfaceSetup, AMissingTimerTemplateFailsInit) {
    prepareEditor();
    std::string error;
    make<CControlSurface>(ui, "ui:control-surface", "surface", {{"is-root-view", "true"}, {"timer-tag", "test:none"}},
                          &error);
    EXPECT_NE(error.find("Run-time template 'test:none' does not exist."), std::string::npos) << error;
    EXPECT_NE(errorlocation::find(error, "Run-time template 'test:none' does not exist.\n"
                                         "Sources/Core/CObjectChildren( # ) // ui.surface\n"
                                         "Sources/UI/Controls/CControlSurfaceSetup( # ) // ui.surface\n"),
              std::string::npos)
        << error;
}

// temp-point-layer-name "second" resolves to index 1, the second layer child. The filter mode is
// read as the integer 2, and the sweep keeps a pointer back to its surface.
TEST_F(SurfaceSetup, SweepSettingsComeFromTheLayers) {
    bandParams();
    prepareEditor();
    paramOwner = owner("param-owner");
    objtest::Entry node("ui:control-surface", "surface");
    node.attr("is-root-view", "true").attr("timer-tag", "test:timer").attr("color-swatch", "ui.color-swatch");
    node.attr("temp-point-layer-name", "second").attr("temp-point-filter-mode", "2");
    node.child(layerEntry("first", {})).child(layerEntry("second", {}));
    load(ui, objtest::Entry("ui:event-bridge", "ui").child(node));
    surface = dynamic_cast<CControlSurface*>(ui->findObject(CString(".surface")));
    ASSERT_NE(surface, nullptr);
    EXPECT_EQ(surface->sweep.tempPointLayer, 1);
    EXPECT_EQ(surface->sweep.tempPointFilterMode, 2);
    EXPECT_EQ(surface->sweep.surface, surface);
}

} // namespace
