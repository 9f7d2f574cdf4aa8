// The audio environment's initial values and its "viz-fps" reading, the seed counter, and the
// MIDI-controller table read from the local store's "ccmap" item: missing, good, repeated, out-of-range
// and damaged items.
#include "PluginWrapperSupport.h"

#include "Core/CApplicationData.h"
#include "Core/CByteBuffer.h"

using namespace plugintest;

namespace {

using EnvTable = WrapperTree;

// A "ccmap" payload: the count as given, then (controller, path) entries.
Bytes ccmap(uint32_t count, const std::vector<std::pair<uint32_t, std::string>>& entries) {
    // The count is written as given rather than taken from the entries, so a payload can claim
    // more entries than follow, or a count that is negative as a signed 32-bit value.
    B b;
    b.i32(int32_t(count));
    for (const auto& [controller, path] : entries)
        b.i32(int32_t(controller)).str(path);
    return b.bytes;
}

// Stores the bytes as the local store's "ccmap" data item, where tables made afterwards in the
// test read it.
void saveItem(const Bytes& bytes) {
    qor::CByteBuffer buffer;
    buffer.assign(bytes.data(), int32_t(bytes.size()));
    qor::CLocalData::instance().save(qor::CString("ccmap"), buffer, nullptr,
                                     qor::CApplicationData::kTypeData);
}

} // namespace

TEST_F(EnvTable, EnvironmentStartsWithTheDocumentedValues) {
    qor::CAudioEnv* e = make<qor::CAudioEnv>(root, "audio:audio-env", "env-b", {});
    ASSERT_NE(e, nullptr);
    EXPECT_EQ(e->sampleRate, 44100.0);
    EXPECT_EQ(e->latency.load(), 0);
    EXPECT_EQ(e->blockSize, 512);
    EXPECT_FALSE(e->active);
    EXPECT_EQ(e->time.load(), 0.0);
    EXPECT_EQ(e->vizFps, 0.0);
    // Setting the running time shows both in the atomic time field and through runningTime().
    e->setRunningTime(2.5);
    EXPECT_EQ(e->time.load(), 2.5);
    EXPECT_EQ(e->runningTime(), 2.5);
}

TEST_F(EnvTable, EnvironmentReadsVizFps) {
    struct Case {
        const char* text;
        double fps;
    } cases[] = {{"30.0", 30.0}, {"12.5", 12.5}, {"fast", 0.0}};
    int i = 0;
    // Each environment needs a name of its own (env0, env1, env2); a text that is not a number,
    // such as "fast", reads as 0.0, the same value an environment without the attribute starts
    // with.
    for (const Case& c : cases) {
        qor::CAudioEnv* e = make<qor::CAudioEnv>(
            root, "audio:audio-env", ("env" + std::to_string(i++)).c_str(), {{"viz-fps", c.text}});
        ASSERT_NE(e, nullptr);
        EXPECT_EQ(e->vizFps, c.fps) << c.text;
    }
}

TEST_F(EnvTable, SeedCounterGivesEveryCallerAnotherValue) {
    const uint32_t a = qor::takeAudioSeed();
    const uint32_t b = qor::takeAudioSeed();
    // The two calls are consecutive on one thread, so the second value is exactly one more than
    // the first.
    EXPECT_EQ(b, a + 1);
}

TEST_F(EnvTable, NoItemLeavesTheTableEmpty) {
    numbersParam("modMain.p0", "1");
    auto* table = make<qor::CAudioCCTable>(root, "audio:cctable", "cctable", {});
    ASSERT_NE(table, nullptr);
    // The loop starts at -1 and ends at 128, one past each end of the controller range 0 to 127,
    // so out-of-range lookups must also give null.
    for (int c = -1; c <= 128; ++c)
        EXPECT_EQ(table->entry(c), nullptr) << c;
}

TEST_F(EnvTable, EntriesAreResolvedAndALaterEntryWins) {
    qor::CAudioParam* p0 = numbersParam("modMain.p0", "1");
    qor::CAudioParam* p1 = numbersParam("modMain.p1", "1");
    // Controller 7 is named twice, first for p0 and then for p1, so p1 must win; 200 lies outside
    // 0 to 127 and is skipped, and the unknown path resolves to no parameter, leaving controller 3
    // empty.
    saveItem(ccmap(6, {{7, "plugin.modMain.p0"},
                       {1, "plugin.modMain.p1"},
                       {7, "plugin.modMain.p1"},
                       {200, "plugin.modMain.p0"},
                       {127, "plugin.modMain.p0"},
                       {3, "plugin.modMain.unknown"}}));
    auto* table = make<qor::CAudioCCTable>(root, "audio:cctable", "cctable", {});
    ASSERT_NE(table, nullptr);
    EXPECT_EQ(table->entry(7), p1);
    EXPECT_EQ(table->entry(1), p1);
    EXPECT_EQ(table->entry(127), p0);
    EXPECT_EQ(table->entry(3), nullptr) << "a path that names no parameter";
    EXPECT_EQ(table->entry(200 - 128), nullptr) << "an out-of-range number wraps nowhere";
    EXPECT_EQ(table->entry(0), nullptr);
}

TEST_F(EnvTable, DamagedItemsKeepTheEntriesReadBeforeAndAreLogged) {
    qor::CAudioParam* p0 = numbersParam("modMain.p0", "1");
    Bytes tooLong = ccmap(2, {{5, "plugin.modMain.p0"}});
    B huge;
    // An entry for controller 9 whose path is 61441 characters long follows the good entry for
    // controller 5, so the table must keep entry 5 while rejecting the long one.
    huge.i32(9).i32(61441).raw(std::string(61441, 'x'));
    tooLong.insert(tooLong.end(), huge.bytes.begin(), huge.bytes.end());
    // entryFive tells whether the entry for controller 5 comes before the damage; in the last two
    // payloads the damage comes before any whole entry, so nothing is kept.
    struct Case {
        const char* what;
        Bytes bytes;
        bool entryFive;
    } cases[] = {
        {"count 3, two entries", ccmap(3, {{5, "plugin.modMain.p0"}, {6, "plugin.modMain.p0"}}), true},
        {"path too long", tooLong, true},
        {"short payload", Bytes{0x02, 0x00}, false},
        {"cut inside a path", Bytes{0x01, 0, 0, 0, 0x05, 0, 0, 0, 0x10, 0, 0, 0, 'p', 'l'}, false}};
    int i = 0;
    for (const Case& c : cases) {
        saveItem(c.bytes);
        DebugLines log;
        std::string error;
        auto* table =
            make<qor::CAudioCCTable>(root, "audio:cctable", ("t" + std::to_string(i++)).c_str(), {}, &error);
        // Creation reports no error even for damaged items; the damage must appear only in a
        // logged line that names Audio/CAudioCCTable.
        EXPECT_EQ(error, "") << c.what;
        ASSERT_NE(table, nullptr) << c.what;
        EXPECT_EQ(table->entry(5), c.entryFive ? p0 : nullptr) << c.what;
        EXPECT_FALSE(log.lines.empty()) << c.what;
        bool located = false;
        for (const std::string& line : log.lines)
            located = located || line.find("Audio/CAudioCCTable") != std::string::npos;
        EXPECT_TRUE(located) << c.what;
        // Nothing is lost: the item stays in the store as it was.
        qor::CByteBuffer kept;
        qor::CLocalData::instance().load(qor::CString("ccmap"), kept, qor::CApplicationData::kTypeData, true);
        EXPECT_EQ(Bytes(kept.data(), kept.data() + kept.size()), c.bytes) << c.what;
    }
}

TEST_F(EnvTable, AHugeOrZeroCountMeansNoEntries) {
    numbersParam("modMain.p0", "1");
    // A count of zero and counts with the top bit set all give an empty table even though an entry
    // for controller 5 follows.
    for (uint32_t count : {0u, 0x80000000u, 0xFFFFFFFFu}) {
        saveItem(ccmap(count, {{5, "plugin.modMain.p0"}}));
        DebugLines log;
        auto* table =
            make<qor::CAudioCCTable>(root, "audio:cctable", ("t" + std::to_string(count)).c_str(), {});
        ASSERT_NE(table, nullptr);
        EXPECT_EQ(table->entry(5), nullptr) << count;
        // Unlike damaged items, these counts produce no log line.
        EXPECT_TRUE(log.lines.empty()) << count;
    }
}
