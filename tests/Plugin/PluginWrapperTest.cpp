// The host-neutral audio wrapper inside the VST instance: the failures of its initialisation, version
// parsing, the oversampling-mode rule, the global settings, the external-parameter map, edit gestures,
// channel-label import and the window size.
#include "WrapperFixture.h"

#include <cmath>
#include <limits>
#include <string>
#include <vector>

#include "Audio/CAudioParamDef.h"
#include "Audio/CAudioParamUndo.h"
#include "Core/CMemoryReader.h"
#include "Core/CString.h"

namespace {

using namespace wrappertest;

// A null error means the initialisation succeeded and yields an empty string; otherwise the
// error's text is taken out and narrowed.
std::string takeText(qor::CError* error) {
    if (!error) return std::string();
    qor::CString text;
    qor::CError::takeText(error, text, true);
    return text.toNarrow();
}

double valueOf(qor::CAudioParam* p, int element = 0) {
    // The value is read on the calling thread, under the parameter's lock, from row 0 of the
    // current values; `element` picks the column.
    qor::sys::ScopedLock locked(p->lock());
    return p->currentValues().elementValue(0, element);
}

class PluginWrapper : public PluginFixture {
protected:
    qor::CObject* project() {
        // The EXPECT records a failed start but still returns the project lookup, which may then
        // be null.
        EXPECT_EQ(qor::ensureApplicationStarted(), nullptr);
        return qor::CObject::sharedRoot()->findObject(qor::CString("project"));
    }
    // The text of an initialisation, empty when it succeeded.
    std::string initText() {
        // A fresh wrapper is built on the stack for each call and destroyed after init, so each
        // row sees the project attributes as they stand at that moment.
        CAudioWrapperVST instance(&fakeCallback);
        return takeText(instance.init());
    }
};

TEST_F(PluginWrapper, NoApplicationNoInstance) {
    CAudioWrapperVST instance(&fakeCallback);
    // Without a started application, init fails with a text that names the wrapper's source path
    // as well as the reason.
    const std::string text = takeText(instance.init());
    EXPECT_NE(text.find("No application object created."), std::string::npos) << text;
    EXPECT_NE(text.find("Audio/VST/CAudioWrapperVST"), std::string::npos) << text;
}

TEST_F(PluginWrapper, ProjectAttributesThatRefuseTheInstance) {
    struct Row {
        const char* attribute;
        const char* value;
        const char* message; // null: accepted
    };
    // The ranges are 1 to 32 internal channels and 1 to 8 groups, both ends accepted. The plug-in
    // code must have exactly four characters, the version must parse, and the name and vendor must
    // not be empty.
    const Row rows[] = {
        {"plugin-intchannel-count", "0", "Invalid 'plugin-intchannel-count' attribute value."},
        {"plugin-intchannel-count", "33", "Invalid 'plugin-intchannel-count' attribute value."},
        {"plugin-intchannel-count", "1", nullptr},
        {"plugin-intchannel-count", "32", nullptr},
        {"plugin-group-count", "0", "Invalid 'plugin-group-count' attribute value."},
        {"plugin-group-count", "9", "Invalid 'plugin-group-count' attribute value."},
        {"plugin-group-count", "1", nullptr},
        {"plugin-group-count", "8", nullptr},
        {"plugin-code", "QRT", "Invalid plug-in code in string 'QRT'."},
        {"plugin-code", "QRTGX", "Invalid plug-in code in string 'QRTGX'."},
        {"app-version", "1.x", "Invalid version specification in string '1.x'."},
        {"app-name", "", "Plug-in name is empty."},
        {"app-vendor", "", "Vendor name is empty."},
    };
    qor::CObject* p = project();
    ASSERT_NE(p, nullptr);
    for (const Row& row : rows) {
        SCOPED_TRACE(std::string(row.attribute) + "=" + row.value);
        const qor::CString name(row.attribute);
        // The attribute's value is saved before the change and restored after each row, so the
        // rows stay independent. The last initText shows the project is acceptable again.
        const qor::CString before = p->getAttrString(name);
        p->setAttribute(name, qor::CString(row.value), true);
        const std::string text = initText();
        if (row.message) {
            EXPECT_NE(text.find(row.message), std::string::npos) << text;
        } else {
            EXPECT_EQ(text, "");
        }
        p->setAttribute(name, before, true);
    }
    EXPECT_EQ(initText(), "");
}

TEST_F(PluginWrapper, AFailedInitialisationGivesTheHostNothing) {
    // A two-character code fails the initialisation, so open gives the host null.
    project()->setAttribute(qor::CString("plugin-code"), qor::CString("QR"), true);
    EXPECT_EQ(open(), nullptr);
}

TEST_F(PluginWrapper, PluginCodeFirstCharacterMostSignificant) {
    EffectRecord* r = open();
    ASSERT_NE(r, nullptr);
    // The first character goes into the top byte: 'Q' at bits 24 to 31, down to 'G' at bits 0 to
    // 7.
    EXPECT_EQ(wrapper(r)->pluginCode,
              (uint32_t('Q') << 24) | (uint32_t('R') << 16) | (uint32_t('T') << 8) | 'G');
}

TEST_F(PluginWrapper, VersionTexts) {
    struct Row {
        const char* text;
        bool ok;
        int32_t major, minor, build;
    };
    // Two or three dot-separated parts are accepted; one part, four parts, a trailing dot and a
    // negative number fail. "1..10" passes as 1.10. Hex parts may start with 0x, 0X, $ or #, so
    // "$ff.0X10.7" gives 255, 16, 7, while a prefix with no digits ("0x.1") fails.
    const Row rows[] = {
        {"1.10", true, 1, 10, 0},    {"1.10.3", true, 1, 10, 3},       {"2", false, 0, 0, 0},
        {"1.2.3.4", false, 0, 0, 0}, {"1.x", false, 0, 0, 0},          {"1.", false, 0, 0, 0},
        {"1..10", true, 1, 10, 0},   {"0x1.#A", true, 1, 10, 0},       {"1.-2", false, 0, 0, 0},
        {"0.0", true, 0, 0, 0},      {"$ff.0X10.7", true, 255, 16, 7}, {"0x.1", false, 0, 0, 0},
        {"", false, 0, 0, 0},
    };
    for (const Row& row : rows) {
        // The outputs start at -9, so the checks show that a successful parse wrote all three.
        // Failed rows skip those checks.
        int32_t major = -9, minor = -9, build = -9;
        EXPECT_EQ(qor::CAudioWrapper::parseVersionText(qor::CString(row.text), major, minor, build), row.ok)
            << row.text;
        if (!row.ok) continue;
        EXPECT_EQ(major, row.major) << row.text;
        EXPECT_EQ(minor, row.minor) << row.text;
        EXPECT_EQ(build, row.build) << row.text;
    }
}

TEST_F(PluginWrapper, OversamplingModeThresholds) {
    EffectRecord* r = open();
    ASSERT_NE(r, nullptr);
    CAudioWrapperVST* w = wrapper(r);
    struct Row {
        int32_t level;
        int32_t rtMode;
        bool offline;
        double rate;
        int32_t mode;
    };
    // Offline, level 1: mode 2 below 72000 Hz, mode 1 from 72000 to below 144000 Hz, and mode 0
    // from 144000 Hz up; 96000 gives 1. Level 0 gives 0, and levels 2 and 3 give 3 at 44100 Hz. In
    // real time the mode is rtMode − 1 at any rate: 0 gives -1 and 9 gives 8.
    const Row rows[] = {
        {1, 1, true, 44100.0, 2},   {1, 1, true, 71999.0, 2},  {1, 1, true, 72000.0, 1},
        {1, 1, true, 96000.0, 1},   {1, 1, true, 143999.0, 1}, {1, 1, true, 144000.0, 0},
        {1, 1, true, 192000.0, 0},  {3, 1, true, 44100.0, 3},  {0, 1, true, 192000.0, 0},
        {2, 1, true, 44100.0, 3},   {1, 1, false, 44100.0, 0}, {1, 0, false, 44100.0, -1},
        {1, 4, false, 192000.0, 3}, {1, 9, false, 44100.0, 8},
    };
    for (const Row& row : rows) {
        // Both fields are written on the instance, and oversamplingModeFor reads them on each
        // call.
        w->oversamplingLevel = row.level;
        w->autoOversamplingRtMode = row.rtMode;
        EXPECT_EQ(w->oversamplingModeFor(row.offline, row.rate), row.mode)
            << row.level << " " << row.rtMode << " " << row.offline << " " << row.rate;
    }
}

TEST_F(PluginWrapper, OversamplingLevelAndTheRealTimeModeAtInit) {
    // The stored text "abc" is not an integer, so the level falls back to 1. The rtmode attribute
    // 0 gives the real-time mode 0 − 1 = -1.
    storeSetting(qor::CGlobalData::instance(), "oversampling-level", "abc");
    project()->setAttribute(qor::CString("auto-oversampling-rtmode"), qor::CString("0"), true);
    EffectRecord* r = open();
    ASSERT_NE(r, nullptr);
    CAudioWrapperVST* w = wrapper(r);
    EXPECT_EQ(w->oversamplingLevel, 1) << "a stored text that is not an integer";
    EXPECT_EQ(w->hostOversamplingMode, -1);
    EXPECT_EQ(valueOf(w->hostOversamplingModeParam), -1.0) << "written unclamped";
}

TEST_F(PluginWrapper, WithoutHostTempoTheFeedWritesNothing) {
    project()->setAttribute(qor::CString("use-host-bpm"), qor::CString("false"), true);
    EffectRecord* r = open();
    ASSERT_NE(r, nullptr);
    CAudioWrapperVST* w = wrapper(r);
    // With use-host-bpm set to false, the instance keeps no tempo parameter. setHostTempo then
    // writes nothing, and the declared parameter keeps its default of 120.
    EXPECT_EQ(w->hostBpmParam, nullptr);
    w->setHostTempo(140.0);
    qor::CAudioParam* bpm = w->paramCollector->findParam(qor::CString("plugin.modMain.host-bpm"));
    ASSERT_NE(bpm, nullptr) << "the description declares it";
    EXPECT_EQ(valueOf(bpm), 120.0) << "the feed writes nothing";
}

TEST_F(PluginWrapper, ARepeatedTempoWritesNothing) {
    EffectRecord* r = open();
    ASSERT_NE(r, nullptr);
    CAudioWrapperVST* w = wrapper(r);
    // setHostTempo remembers the last tempo in hostTempo and skips a tempo equal to it, even when
    // the parameter has changed since.
    w->setHostTempo(100.0);
    EXPECT_EQ(valueOf(w->hostBpmParam), 100.0);
    // Changed behind the feed's back: a repeated tempo does not write it again.
    w->hostBpmParam->setValue(50.0, false, 0.0, nullptr);
    w->setHostTempo(100.0);
    EXPECT_EQ(valueOf(w->hostBpmParam), 50.0);
    // NaN, negative, zero and infinite tempos are all ignored: neither the parameter nor hostTempo
    // changes.
    for (double bad : {std::nan(""), -1.0, 0.0, std::numeric_limits<double>::infinity()}) {
        w->setHostTempo(bad);
        EXPECT_EQ(valueOf(w->hostBpmParam), 50.0) << bad;
        EXPECT_EQ(w->hostTempo, 100.0);
    }
}

TEST_F(PluginWrapper, LaterExternalParameterWinsInTheMap) {
    EffectRecord* r = open();
    ASSERT_NE(r, nullptr);
    CAudioWrapperVST* w = wrapper(r);
    qor::CAudioParam* gain = w->paramCollector->findParam(qor::CString("plugin.modMain.modOutGain.gain"));
    // Gain element 0 is shown by external indices 0 and 2, and the map keeps the later one, 2.
    // Element 1 has no entry. Bypass maps to 1, and the offline parameter is not external at all.
    EXPECT_EQ(w->externalIndexOf(gain, 0, 0), 2);
    EXPECT_EQ(w->externalIndexOf(gain, 1, 0), -1);
    EXPECT_EQ(w->externalIndexOf(w->bypassParam, 0, 0), 1);
    EXPECT_EQ(w->externalIndexOf(w->hostOfflineParam, 0, 0), -1);
}

TEST_F(PluginWrapper, EditGesturesReachTheHostOnlyOnceStarted) {
    EffectRecord* r = open();
    ASSERT_NE(r, nullptr);
    CAudioWrapperVST* w = wrapper(r);
    // Before the start, beginParamEdit sends nothing. After it, the host gets the bypass
    // parameter's external index, 1.
    w->started = false;
    w->beginParamEdit(w->bypassParam, 0, 0);
    EXPECT_EQ(host.count(kHostBeginEdit), 0);
    w->started = true;
    w->beginParamEdit(w->bypassParam, 0, 0);
    EXPECT_EQ(host.count(kHostBeginEdit), 1);
    EXPECT_EQ(host.lastIndex, 1);
    w->endParamEdit(w->bypassParam, 0, 0);
    EXPECT_EQ(host.count(kHostEndEdit), 1);
    // A parameter without an external index sends no gesture, so the count stays at 1.
    w->beginParamEdit(w->hostOfflineParam, 0, 0);
    EXPECT_EQ(host.count(kHostBeginEdit), 1) << "no external parameter";
}

TEST_F(PluginWrapper, GlobalSettingFollowsAcrossInstances) {
    // The stored "0" is read by both instances at open, so both parameters start at 0.
    storeSetting(qor::CGlobalData::instance(), "denorm-enable", "0");
    EffectRecord* a = open();
    EffectRecord* b = open();
    ASSERT_NE(a, nullptr);
    ASSERT_NE(b, nullptr);
    qor::CAudioParam* pa =
        wrapper(a)->paramCollector->findParam(qor::CString("plugin.modMain.denorm-enable"));
    qor::CAudioParam* pb =
        wrapper(b)->paramCollector->findParam(qor::CString("plugin.modMain.denorm-enable"));
    ASSERT_NE(pa, nullptr);
    EXPECT_EQ(valueOf(pa), 0.0) << "the stored text sets the parameter";
    EXPECT_EQ(valueOf(pb), 0.0);
    // A change in one instance reaches the other at once, and is stored as the text "1.00", with
    // two decimals.
    pa->setValue(1.0, false, 0.0, nullptr);
    EXPECT_EQ(valueOf(pb), 1.0) << "the other instance follows";
    qor::CByteBuffer item;
    // The item is loaded as a string entry and read back as a string; readString returns null on
    // success.
    qor::CGlobalData::instance().load(qor::CString("denorm-enable"), item, qor::CApplicationData::kTypeString,
                                      false);
    qor::CMemoryReader reader(item.data(), item.size());
    qor::CString stored;
    ASSERT_EQ(reader.readString(stored), nullptr);
    EXPECT_EQ(stored.toNarrow(), "1.00");
    // A local setting without a stored item keeps the parameter's default.
    qor::CAudioParam* rms =
        wrapper(a)->paramCollector->findParam(qor::CString("plugin.modMain.meter-rmstime"));
    // meter-rmstime has no stored item, so it keeps its default of 0.3.
    EXPECT_EQ(valueOf(rms), 0.3);
    // An instance going away leaves the others working.
    close(a);
    // After `a` is closed, writing `b`'s parameter still works.
    pb->setValue(0.0, false, 0.0, nullptr);
    EXPECT_EQ(valueOf(pb), 0.0);
}

TEST_F(PluginWrapper, ChannelLabelImport) {
    EffectRecord* r = open();
    ASSERT_NE(r, nullptr);
    CAudioWrapperVST* w = wrapper(r);
    // The text parameter as a module of the chain would declare it.
    qor::CAudioParam* names =
        w->paramCollector->getParam(qor::CString("plugin.modMain.io-params.in-channel-names"));
    auto* def = dynamic_cast<qor::CAudioParamDef*>(
        qor::CObject::sharedRoot()->findObject(qor::CString("audio.modMain.io-params.in-channel-names")));
    ASSERT_NE(def, nullptr);
    names->setInfo(def->info(), nullptr, qor::CAudioParamSetContext());
    qor::CStringArray history;
    int32_t position = 0;
    // The history length is taken before the import, so exactly one new entry can be checked.
    w->interfaceBase->getHistory(history, position);
    const int32_t before = history.count();
    // The import writes the labels IN1 to IN8 into the text elements as one undo entry, "Channel
    // label import".
    w->importChannelLabels();
    EXPECT_EQ(names->getStringValue(0, 0).toNarrow(), "IN1");
    EXPECT_EQ(names->getStringValue(0, 7).toNarrow(), "IN8");
    w->interfaceBase->getHistory(history, position);
    ASSERT_EQ(history.count(), before + 1);
    EXPECT_EQ(history[history.count() - 1]->toNarrow(), "Channel label import");
    // Labels equal to the texts: no further undo entry.
    w->importChannelLabels();
    w->interfaceBase->getHistory(history, position);
    EXPECT_EQ(history.count(), before + 1);
}

TEST_F(PluginWrapper, WindowSizeFollowsItsParameter) {
    ASSERT_EQ(qor::ensureApplicationStarted(), nullptr);
    // With factor 1.25 the opening size is 750 × 500.
    qor::setUIScaleFactor(1.25); // after the start, which reads the stored factor
    EffectRecord* r = open();
    ASSERT_NE(r, nullptr);
    CAudioWrapperVST* w = wrapper(r);
    EXPECT_EQ(w->windowWidth, 750);
    EXPECT_EQ(w->windowHeight, 500);
    qor::CAudioParam* size = w->windowSizeParam;
    ASSERT_NE(size, nullptr);
    const double values[2] = {801.0, 333.0};
    // The change covers row 0 with two elements, width then height, in the parameter's current
    // format. The format is read under its lock.
    qor::CAudioParamValueChange change;
    {
        qor::sys::ScopedLock locked(size->lock());
        change.format = size->currentValues().format();
    }
    change.row = 0;
    change.elementCount = 2;
    change.truncate = true;
    change.values = values;
    size->setValues(change, nullptr, qor::CAudioParamSetContext());
    // 333 × 1.25 = 416.25, which rounds to 416.
    EXPECT_EQ(w->windowWidth, 1001) << "801 x 1.25 rounded half away from zero";
    EXPECT_EQ(w->windowHeight, 416);
    // updateWindowSize returns 1 when the size is already current.
    EXPECT_EQ(w->updateWindowSize(), 1) << "unchanged";
}

} // namespace
