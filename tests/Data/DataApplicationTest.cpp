// The application start: once per process from the embedded data, the same outcome for every caller, a
// refused creator table, and the settings it reads (the UI scale, stored texts with a default).
#include <cmath>
#include <limits>
#include <set>
#include <string>

#include "Core/CApplication.h"
#include "Core/CClassRegistry.h"
#include "Core/CObject.h"
#include "Core/CResourceReader.h"
#include "Core/CTimer.h"
#include "Data/DataSupport.h"
#include "Gfx/GfxResources.h"
#include "Platform/FloatingPoint.h"

using namespace qor;
using namespace datatest;

namespace {

// An empty subclass of DataTest, so these tests share DataTest's setup and teardown under a name
// of their own.
class DataApplication : public DataTest {};

// The recorder is made before the start, so every line the start writes lands in it; errorText
// gives an empty text only when the call reported no error.
TEST_F(DataApplication, StartsFromTheEmbeddedSharedDescriptionWithoutAnError) {
    DebugLines log;
    ASSERT_EQ(errorText(ensureApplicationStarted()), "");
    EXPECT_TRUE(isApplicationRunning());
    // Not a diagnostic of any kind: the start's own line only.
    EXPECT_EQ(log.lines, std::vector<std::string>{"Initializing application..."});
    ASSERT_NE(CObject::sharedRoot(), nullptr);
    // Each path must resolve through findObjectChecked without an error; the path is streamed into
    // the failure message so a miss names its object.
    for (const char* path : {"shared::project", "shared::audio", "shared::is.button", "shared::pal.Default",
                             "shared::font.base", "shared::bs.brushes"}) {
        CObject* found = nullptr;
        EXPECT_EQ(errorText(CObject::sharedRoot()->findObjectChecked(found, S(path))), "") << path;
    }
    // The timer window class carries the product's prefix.
    EXPECT_EQ(U(CTimerClass::library().className), "Brimsel Tessarin GEQ vst Timer");
}

// The recorder is made only after the first start, so it sees just the second call, which must
// change nothing: the same root pointer, the same class count and no init line.
TEST_F(DataApplication, StartingTwiceStartsOnce) {
    ASSERT_EQ(errorText(ensureApplicationStarted()), "");
    CObject* shared = CObject::sharedRoot();
    const int classes = classRegistry().count();
    DebugLines log;
    EXPECT_EQ(errorText(ensureApplicationStarted()), "");
    EXPECT_EQ(CObject::sharedRoot(), shared);
    EXPECT_EQ(classRegistry().count(), classes);
    for (const std::string& line : log.lines)
        EXPECT_NE(line, "Initializing application...");
}

// The recorder's scope ends before the checks, so it collects only the shutdown's lines; the final
// start must then build a new shared tree from the emptied registry and resource map.
TEST_F(DataApplication, ShutdownFinishesAndAllowsAFreshStart) {
    ASSERT_EQ(errorText(ensureApplicationStarted()), "");
    {
        DebugLines log;
        shutdownApplication();
        EXPECT_NE(std::find(log.lines.begin(), log.lines.end(), "Finalizing application..."),
                  log.lines.end());
    }
    EXPECT_FALSE(isApplicationRunning());
    EXPECT_EQ(CObject::sharedRoot(), nullptr);
    EXPECT_EQ(classRegistry().count(), 0);
    EXPECT_EQ(embeddedResourceMap.count(), 0);
    ASSERT_EQ(errorText(ensureApplicationStarted()), "");
    EXPECT_NE(CObject::sharedRoot(), nullptr);
}

// One creator serves every row of the test table, so both "test:twice" rows point at the same
// function and only their tag repeats.
CObject* createPlain(CClassDescriptor* descriptor) {
    return createObjectOf<CObject>(descriptor);
}

TEST_F(DataApplication, ARepeatedCreatorTagFailsTheStartForEveryCaller) {
    // The all-null row ends the table, as the walk in the next test stops at the first row with no
    // create function; the table is static so it outlives the setup pointer handed over below.
    static const CCreatorEntry table[] = {
        {"core:object", &createPlain, &CObject::registerHandlers},
        {"test:twice", &createPlain, &CObject::registerHandlers},
        {"test:twice", &createPlain, &CObject::registerHandlers},
        {nullptr, nullptr, nullptr},
    };
    CApplicationSetup setup;
    setup.creatorTable = table;
    // The resource directory is the library's own, so the repeated tag is the only thing that can
    // fail the start.
    setup.resourceDirectory = applicationResourceDirectory();
    setApplicationSetupForTesting(&setup);
    DebugLines log;
    const std::string first = errorText(ensureApplicationStarted());
    EXPECT_NE(first.find("Creator for 'test:twice' has already been registered."), std::string::npos)
        << first;
    // The text reached the log once; the second caller gets the same text without a second report.
    const size_t logged = log.lines.size();
    EXPECT_GT(logged, 0u);
    // The failure is kept: a second call returns the same text and the log does not grow, so the
    // report is written once.
    EXPECT_EQ(errorText(ensureApplicationStarted()), first);
    EXPECT_EQ(log.lines.size(), logged);
    EXPECT_FALSE(isApplicationRunning());
    // Nothing of the refused start stays: no shared tree, no resources, an empty registry.
    EXPECT_EQ(CObject::sharedRoot(), nullptr);
    EXPECT_EQ(embeddedResourceMap.count(), 0);
    EXPECT_EQ(classRegistry().count(), 0);
    // The library's own tables start after the failure has been cleared.
    shutdownApplication();
    setApplicationSetupForTesting(nullptr);
    EXPECT_EQ(errorText(ensureApplicationStarted()), "");
}

TEST_F(DataApplication, TheLibraryTablesRegisterEveryTagOnce) {
    std::set<std::string> tags;
    int rows = 0;
    // The loop stops at the first row whose create is null; insert(...).second is false for a tag
    // seen before, and the rows counter advances with each row.
    for (const CCreatorEntry* row = applicationCreatorTable(); row->create; ++row, ++rows)
        EXPECT_TRUE(tags.insert(row->tag).second) << row->tag;
    // One tag of each subsystem's table.
    for (const char* tag :
         {"core:object", "ui:ui-event-bridge", "core:timer", "core:shared-attribute", "imageset",
          "audio:param", "audio:cvt-gain", "audio:zepra-context", "audio:fltgen-firlp", "audio:modGain",
          "audio:interface-base", "audio:ext-param-list"})
        EXPECT_EQ(tags.count(tag), 1u) << tag;
    // A lower bound only, so adding rows to the library tables does not break the test.
    EXPECT_GT(rows, 50);
}

TEST_F(DataApplication, WithoutSse2NothingIsStarted) {
    CApplicationSetup setup;
    setup.creatorTable = applicationCreatorTable();
    setup.resourceDirectory = applicationResourceDirectory();
    // The SSE2 check is replaced by a lambda that always answers no, so the refusal path runs on
    // any machine.
    setup.hasSse2 = [] { return false; };
    setApplicationSetupForTesting(&setup);
    // MXCSR is read before the start so the test can prove the refused start left the
    // floating-point mode as it was.
    const uint32_t mxcsr = sys::readMxcsr();
    EXPECT_EQ(qortest::withoutSourceLines(errorText(ensureApplicationStarted())),
              "SSE2 instruction set is required, but is not available on this computer.\n"
              "plugin/Application( # )");
    EXPECT_EQ(sys::readMxcsr(), mxcsr);
    EXPECT_EQ(classRegistry().count(), 0);
}

TEST_F(DataApplication, TheCallersFloatingPointModeComesBack) {
    const uint32_t saved = sys::readMxcsr();
    // Unmask the invalid-operation exception and round toward zero: the start changes and restores it.
    const uint32_t caller = (saved & ~0x6080u) | 0x6000u;
    sys::writeMxcsr(caller);
    // MXCSR is read right after the start and the saved mode is written back before any check, so
    // the rest of the test process runs in its usual mode.
    const CError* error = ensureApplicationStarted();
    const uint32_t after = sys::readMxcsr();
    sys::writeMxcsr(saved);
    EXPECT_EQ(error, nullptr);
    // The mode bits; the six status flags record what the start computed.
    EXPECT_EQ(after & ~0x3Fu, caller & ~0x3Fu);
}

// Entry names must be unique, every graphics entry must appear in the application directory, and
// the 41 graphics plus the four named files give the 45 entries in total.
TEST_F(DataApplication, TheResourceDirectoryHoldsTheGraphicsTheDescriptionsAndTheBankData) {
    std::set<std::string> names;
    for (const CEmbeddedResourceEntry* e = applicationResourceDirectory(); e->item; ++e)
        EXPECT_TRUE(names.insert(e->name).second) << e->name;
    int graphics = 0;
    for (const CEmbeddedResourceEntry* e = gfxResourceDirectory(); e->item; ++e, ++graphics)
        EXPECT_EQ(names.count(e->name), 1u) << e->name;
    EXPECT_EQ(graphics, 41);
    for (const char* name :
         {"SharedData.xml", "UserInterface.xml", "FactoryROM.cbf", "AppDataGlobal_routing-presets"})
        EXPECT_EQ(names.count(name), 1u) << name;
    EXPECT_EQ(names.size(), 45u);
}

// ---------------------------------------------------------------------------------------------------
// Settings

class DataSettings : public DataTest {};

TEST_F(DataSettings, UIScaleTexts) {
    const double nan = std::numeric_limits<double>::quiet_NaN();
    (void)nan;
    struct Case {
        const char* text;
        double factor;
    };
    // The last case has over three hundred digits, beyond the largest double, and must still give
    // 1.0.
    const Case cases[] = {
        {"1.25", 1.25},
        {"1,25", 1.25},
        {"0,8", 0.8},
        {"2", 2.0},
        {"1.0", 1.0},
        {"1.", 1.0},
        {"1.25x", 1.0},
        {"1.2.5", 1.0},
        {"", 1.0},
        {"0", 1.0},
        {"0.0", 1.0},
        {"-1", 1.0},
        {"-1.5", 1.0},
        {"nan", 1.0},
        {"inf", 1.0},
        {" 1.5", 1.0},
        {"1.5 ", 1.0},
        {"1-5", 1.0},
        {"0.25", 0.5},
        {"0,01", 0.5},
        {"4", 4.0},
        {"4.5", 4.0},
        {"100", 4.0},
        {"3.75", 3.75},
        {"9999999999999999999999999999999999999999999999999999999999999999999999999999999999999999999999"
         "9999999999999999999999999999999999999999999999999999999999999999999999999999999999999999999999"
         "9999999999999999999999999999999999999999999999999999999999999999999999999999999999999999999999"
         "99999999999999999999999999999999999999999999999999999",
         1.0},
    };
    for (const Case& c : cases) {
        EXPECT_DOUBLE_EQ(parseUIScale(S(c.text)), c.factor) << '"' << c.text << '"';
        // The same through the local store.
        storeText(CLocalData::instance(), "ui-scale", c.text);
        // The factor starts at -7 so a read that never writes it would fail every case.
        double factor = -7.0;
        readUIScale(factor);
        EXPECT_DOUBLE_EQ(factor, c.factor) << '"' << c.text << '"';
    }
}

// With no stored item the read still writes 1.0, as the -7 starting value shows.
TEST_F(DataSettings, UIScaleWithoutAStoredItemIsOne) {
    double factor = -7.0;
    readUIScale(factor);
    EXPECT_EQ(factor, 1.0);
}

TEST_F(DataSettings, TheStartSetsTheProcessWideUIScale) {
    // The comma form in the local store reaches the process-wide factor through the start.
    storeText(CLocalData::instance(), "ui-scale", "1,25");
    ASSERT_EQ(errorText(ensureApplicationStarted()), "");
    EXPECT_EQ(uiScaleFactor(), 1.25);
}

TEST_F(DataSettings, ADamagedUIScaleItemIsLoggedAndCountsAsOne) {
    // A length of 100 with two bytes behind it.
    storeBytes(CLocalData::instance(), "ui-scale", {100, 0, 0, 0, '2', '.'});
    DebugLines log;
    // The damaged item must still yield 1.0 and leave at least one error line in the log.
    double factor = -7.0;
    readUIScale(factor);
    EXPECT_EQ(factor, 1.0);
    EXPECT_FALSE(log.errorLines().empty());
}

TEST_F(DataSettings, ReadSettingString) {
    // The result starts as "old" so each call shows it replaced the text; the default is used only
    // when the item is missing.
    CString result("old");
    EXPECT_EQ(U(readSettingString(CGlobalData::instance(), result, S("force-2ch"), S("0"))), "0");
    storeText(CGlobalData::instance(), "force-2ch", "true");
    EXPECT_EQ(U(readSettingString(CGlobalData::instance(), result, S("force-2ch"), S("0"))), "true");
    // A stored empty text is the empty text, not the default.
    storeText(CGlobalData::instance(), "oversampling-level", "");
    result = S("old");
    EXPECT_EQ(U(readSettingString(CGlobalData::instance(), result, S("oversampling-level"), S("1"))), "");
    // The local store is another store.
    EXPECT_EQ(U(readSettingString(CLocalData::instance(), result, S("force-2ch"), S("dflt"))), "dflt");
    // A damaged item: logged, and the text read before the damage (none) is the result.
    storeBytes(CGlobalData::instance(), "vst-func-sync", {0xff, 0xff, 0xff, 0x7f});
    DebugLines log;
    result = S("old");
    // The damaged item gives the empty text, neither the default nor the old value.
    EXPECT_EQ(U(readSettingString(CGlobalData::instance(), result, S("vst-func-sync"), S("0"))), "");
    EXPECT_FALSE(log.errorLines().empty());
}

} // namespace
