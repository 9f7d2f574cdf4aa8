// The plug-in's process call, made the way a host's audio thread makes it, allocates nothing and never
// waits for a lock once it is warm: every pool allocation, malloc and global new and every
// pthread_mutex_lock of the audio thread is counted (the link wraps their entry points) while whole
// instances of the plug-in, linked into this program, process block after block, with the host
// setting parameters on the audio thread between blocks as hosts do, and another host thread changing
// and reading parameters all the while.
#include <gtest/gtest.h>

#include <atomic>
#include <cstdint>
#include <memory>
#include <thread>

#include "Plugin/PluginInProcess.h"
#include "plugin/VstPlugin.h"

#include "AudioThreadCounting.h"

using plugintest::CInProcessInstance;

namespace {

struct Counts {
    int64_t allocations = 0;
    int64_t locks = 0;
    int64_t waits = 0;
    int64_t settingWaits = 0; // of those, in the host's parameter change before the block
};

void fill(CInProcessInstance& plugin, int round) {
    for (size_t c = 0; c < plugin.in().size(); ++c)
        for (size_t i = 0; i < plugin.in()[c].size(); ++i)
            plugin.in()[c][i] = float(((round * 131 + int(i) * 17 + int(c) * 7) % 200) - 100) / 400.0f;
}

// Rounds of one block each, on a thread of their own (the host's audio thread); the blocks from
// `countFrom` on are counted. With `automate`, every block is preceded by a parameter change. With
// `busyHost`, a second host thread (the user interface) changes and reads other parameters until the
// rounds are done.
Counts audioThread(CInProcessInstance& plugin, int rounds, int countFrom, bool automate, bool busyHost) {
    Counts counts;
    std::atomic<bool> done{!busyHost};
    std::thread host([&] {
        for (int i = 0; !done.load(); ++i) {
            const int32_t index = plugin.numParams() - 1 - i % 4;
            if (index < 0) break;
            plugin.setParameter(index, float(i % 9) / 8.0f);
            (void)plugin.getParameter(index);
        }
    });
    std::thread audio([&] {
        for (int round = 0; round < rounds; ++round) {
            fill(plugin, round);
            t_allocations = 0;
            t_locks = 0;
            t_waits = 0;
            t_counting = round >= countFrom;
            if (automate && plugin.numParams() > 0)
                plugin.setParameter(round % plugin.numParams(), float(round % 11) / 10.0f);
            const int64_t settingWaits = t_waits;
            plugin.process();
            t_counting = false;
            counts.allocations += t_allocations;
            counts.locks += t_locks;
            counts.waits += t_waits;
            counts.settingWaits += settingWaits;
        }
    });
    audio.join();
    done.store(true);
    host.join();
    return counts;
}

struct Case {
    double rate;
    int32_t block;
    int program;
};

class PluginProcessCounting : public ::testing::TestWithParam<Case> {};

TEST_P(PluginProcessCounting, WarmBlocksAllocateNothingAndNeverWait) {
    const Case c = GetParam();
    CInProcessInstance plugin(&qor::pluginMain, c.rate, c.block);
    ASSERT_TRUE(plugin.valid());
    if (c.program < plugin.numPrograms()) plugin.setProgram(c.program);
    plugin.resume();
    const Counts steady = audioThread(plugin, 200, 50, false, false);
    EXPECT_EQ(steady.allocations, 0) << "allocations in 150 warm blocks";
    EXPECT_EQ(steady.waits, 0) << "waits in 150 warm blocks, " << steady.locks << " locks";
    // Every change of a band redesigns its filter on the audio thread.
    const Counts automated = audioThread(plugin, 200, 50, true, false);
    EXPECT_EQ(automated.allocations, 0) << "allocations in 150 warm blocks with a parameter change each";
    EXPECT_EQ(automated.waits, 0) << "waits in 150 warm blocks with a parameter change each, "
                                  << automated.locks << " locks";
}

// While another host thread changes parameters, its changes reach the audio thread without an
// allocation there (the in-flight lists and listener queues have their nodes, the applied values their
// rows) and the process call never waits (the hand-over lock is only tried on the audio side). A
// parameter the host sets on the audio thread while the other thread sets it too takes no lock either:
// the change is handed over, and the waits inside the host's parameter change are held to zero too.
TEST_P(PluginProcessCounting, AnotherHostThreadChangingParametersNeitherAllocatesNorWaits) {
    const Case c = GetParam();
    CInProcessInstance plugin(&qor::pluginMain, c.rate, c.block);
    ASSERT_TRUE(plugin.valid());
    if (c.program < plugin.numPrograms()) plugin.setProgram(c.program);
    plugin.resume();
    const Counts busy = audioThread(plugin, 200, 50, true, true);
    EXPECT_EQ(busy.allocations, 0) << "allocations in 150 warm blocks";
    EXPECT_EQ(busy.waits - busy.settingWaits, 0)
        << "waits in 150 warm process calls, " << busy.locks << " locks, " << busy.settingWaits
        << " waits for a parameter's lock while setting it";
    // The host's parameter change on the audio thread takes no lock another thread may hold.
    EXPECT_EQ(busy.settingWaits, 0);
}

INSTANTIATE_TEST_SUITE_P(Blocks, PluginProcessCounting,
                         ::testing::Values(Case{44100.0, 512, 0}, Case{96000.0, 64, 1},
                                           Case{44100.0, 1300, 2}));

// The counters see the instance's making on the host's thread: a control for the zeros above.
TEST(PluginProcessCountingControl, MakingAnInstanceIsCounted) {
    t_allocations = 0;
    t_counting = true;
    {
        CInProcessInstance plugin(&qor::pluginMain, 44100.0, 256);
        EXPECT_TRUE(plugin.valid());
    }
    t_counting = false;
    EXPECT_GT(t_allocations, 0);
}

// A host automating on its audio thread between blocks while its user-interface thread changes programs:
// the setParameter (and getParameter) calls made there neither allocate nor take a lock. They are counted apart from the process calls: a program change still makes processes on the
// audio thread in the block that follows it (counted by the rows above once that is mended; then the
// process calls of this row can be held to zero as well).
struct AutomationCase {
    double rate;
    int32_t block;
    int32_t setsPerBlock;
};

class PluginAutomationCounting : public ::testing::TestWithParam<AutomationCase> {};

TEST_P(PluginAutomationCounting, SetParameterOnTheAudioThreadWhileProgramsChange) {
    const AutomationCase c = GetParam();
    CInProcessInstance plugin(&qor::pluginMain, c.rate, c.block);
    ASSERT_TRUE(plugin.valid());
    ASSERT_GT(plugin.numParams(), 0);
    ASSERT_GT(plugin.numPrograms(), 1);
    plugin.resume();

    std::atomic<bool> done{false};
    std::atomic<int> programChanges{0};
    std::thread ui([&] {
        for (int i = 0; !done.load(); ++i) {
            plugin.setProgram(i % plugin.numPrograms());
            (void)plugin.getParameter(i % plugin.numParams());
            programChanges.fetch_add(1);
        }
    });
    int64_t settingAllocations = 0;
    int64_t settingLocks = 0;
    int64_t settingWaits = 0;
    int64_t sets = 0;
    std::thread audio([&] {
        for (int round = 0; round < 400; ++round) {
            fill(plugin, round);
            for (int k = 0; k < c.setsPerBlock; ++k) {
                const int32_t index = (round * c.setsPerBlock + k) % plugin.numParams();
                const float value = float((round * 7 + k * 3) % 21) / 20.0f;
                t_allocations = 0;
                t_locks = 0;
                t_waits = 0;
                t_counting = round >= 50;
                plugin.setParameter(index, value);
                (void)plugin.getParameter(index);
                t_counting = false;
                if (round < 50) continue;
                ++sets;
                settingAllocations += t_allocations;
                settingLocks += t_locks;
                settingWaits += t_waits;
            }
            plugin.process();
        }
    });
    audio.join();
    done.store(true);
    ui.join();
    EXPECT_GT(programChanges.load(), 0);
    EXPECT_EQ(sets, int64_t(350) * c.setsPerBlock);
    EXPECT_EQ(settingAllocations, 0) << "allocations in " << sets << " setParameter calls on the audio thread";
    EXPECT_EQ(settingLocks, 0) << "locks taken by " << sets << " setParameter calls on the audio thread";
    EXPECT_EQ(settingWaits, 0) << "waits in " << sets << " setParameter calls on the audio thread";
}

INSTANTIATE_TEST_SUITE_P(Blocks, PluginAutomationCounting,
                         ::testing::Values(AutomationCase{44100.0, 512, 1}, AutomationCase{96000.0, 64, 8}));

} // namespace
