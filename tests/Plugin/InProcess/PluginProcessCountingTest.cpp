// The plug-in's process call, made the way a host's audio thread makes it, allocates nothing and never
// waits for a lock once it is warm: every pool allocation, malloc and global new and every
// pthread_mutex_lock of the audio thread is counted (the link wraps their entry points) while whole
// instances of the plug-in, linked into this program, process block after block, with the host
// setting parameters on the audio thread between blocks as hosts do, and another host thread changing
// and reading parameters all the while.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cctype>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <memory>
#include <optional>
#include <random>
#include <ostream>
#include <string>
#include <chrono>
#include <thread>
#include <utility>
#include <vector>

#include "Audio/CAudioParamChangeQueue.h"
#include "Audio/CAudioParamValueChange.h"
#include "Audio/CAudioProcessStack.h"
#include "Audio/CAudioVizCollector.h"
#include "Audio/CAudioWorker.h"
#include "Core/CString.h"
#include "Platform/Thread.h"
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
    int64_t spins = 0;        // yields and spin rounds
    int64_t frees = 0;        // blocks given back to the pool or the system
    int64_t processFrees = 0; // processes of the graph destroyed
    int64_t wakes = 0;        // other threads woken (semaphore posts)

    // Adds what the calling thread counted since its last resetCounts().
    void addThisThread() {
        allocations += t_allocations;
        locks += t_locks;
        waits += t_waits;
        spins += t_spins;
        frees += t_frees;
        processFrees += t_processFrees;
        wakes += t_wakes;
    }
};

// Prints one line of counts under `what` (a row, a change, a stretch of blocks).
void printCounts(const std::string& what, const Counts& c) {
    std::printf("[ counts   ] %s: %lld allocations, %lld frees (%lld processes), %lld locks, %lld waits, %lld yields "
                "or spins, %lld wake-ups on the audio thread\n",
                what.c_str(), (long long)c.allocations, (long long)c.frees, (long long)c.processFrees,
                (long long)c.locks, (long long)c.waits, (long long)c.spins, (long long)c.wakes);
}

// The audio thread did nothing of what the counting sees: no allocation, free, destroyed process, lock
// (taken or waited for), yield or spin, or wake-up of another thread.
void expectNothingCounted(const Counts& c, const std::string& what) {
    EXPECT_EQ(c.allocations, 0) << what << ": allocations on the audio thread";
    EXPECT_EQ(c.frees, 0) << what << ": frees on the audio thread";
    EXPECT_EQ(c.processFrees, 0) << what << ": processes destroyed on the audio thread";
    EXPECT_EQ(c.locks, 0) << what << ": locks taken";
    EXPECT_EQ(c.waits, 0) << what << ": locks waited for";
    EXPECT_EQ(c.spins, 0) << what << ": yields or spins";
    EXPECT_EQ(c.wakes, 0) << what << ": threads woken from the audio thread (system calls)";
}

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

// ---- Changes made by the host while audio runs.
//
// Each row starts an instance in a first state and processes a steady two-tone signal on the host's
// audio thread; between two blocks that thread stops while the host's other thread (here: the test's
// own) makes a change, then it runs on. The blocks after each change are counted on the audio thread:
// no allocation, no blocking lock (another thread may hold any lock the audio thread waits for) and no
// yield or spin. The change must be heard within the next two blocks: the output leaves that of an
// instance made in the state before (fed the same signal from the start), and once settled it equals
// that of an instance made in the new state. The process level is the host's answer, read by the
// plug-in before each block: that change is made on the audio thread itself, and the blocks rendered
// offline are not counted (offline rendering has no deadline). The rows of the host's processing
// threads (Host) make a parameter change on the processing thread before its block instead, counted
// with the block: the first after a resume, on a new thread, on two threads taking turns.
//
// What a change replaces is freed off the audio thread: no process is destroyed there (the graph's own
// hook counts destructions) and no block at all is freed there, not even the copies a program's change
// records hold (the program's texts among them), which the audio thread retires when it lets them go.

// Parameter: the host's setParameter of one band gain, made on the processing thread before the block.
// Grouping: the group channel 1 is routed to ("grouping" allows 0 to 7), from an instance whose group 0
// is coloured (below). BandCount: the band count of group 0, every band of it boosting one of the test
// tones, so that each band that comes or goes is heard.
enum class ChangeKind {
    Program,
    BankChunk,
    PresetChunk,
    Oversampling,
    LinearPhase,
    ProcessLevel,
    Parameter,
    Grouping,
    BandCount
};

// How the host processes. OneThread: one audio thread throughout, the change made by the host's other
// thread between two blocks. The others make a parameter change on the processing thread itself, before
// its block, as hosts automate: Resumed, the first call after the host suspended and resumed the
// instance (the blocks' thread stays the same); NewThread, every change on a thread that never called
// the instance before, which then processes the blocks after it; TakingTurns, two threads of the host's
// worker pool taking turns block by block, each setting the parameter before each of its blocks.
enum class Host { OneThread, Resumed, NewThread, TakingTurns };

// What is checked of a change's counts; the changes still to be made clean only report theirs.
enum class Check {
    Reported,
    Allocations, // no allocation (the locks are another change's business)
    All,         // no allocation, no lock, no wait, no yield or spin
};

struct ChangeRow {
    const char* name;
    ChangeKind kind;
    double first;              // the state the instance starts in
    std::vector<double> steps; // the states it is changed to, in order
    double oversampling;       // the "oversampling" value set before the start (-1: left as it is)
    std::vector<Check> checks; // per change
    Host host = Host::OneThread;
    // Another thread holds every change record of the shared free list while the change is made and
    // heard (a user interface in the middle of a program change holds many).
    bool recordsHeld = false;
};

// Takes every record of the shared free list of change records and keeps them until it goes.
class SharedRecordsHeld {
public:
    SharedRecordsHeld() {
        while (qor::CAudioParamQueuedChange::freeRecordCount() > 0)
            m_records.push_back(new qor::CAudioParamQueuedChange(nullptr, qor::CAudioParamValueChange(), 0.0));
    }
    ~SharedRecordsHeld() {
        for (qor::CAudioParamQueuedChange* record : m_records)
            record->release();
    }
    SharedRecordsHeld(const SharedRecordsHeld&) = delete;
    SharedRecordsHeld& operator=(const SharedRecordsHeld&) = delete;

private:
    std::vector<qor::CAudioParamQueuedChange*> m_records;
};

std::ostream& operator<<(std::ostream& out, const ChangeRow& row) {
    return out << row.name;
}

constexpr double kRate = 44100.0;
constexpr int32_t kBlock = 512;
constexpr int kWarmBlocks = 30;
constexpr int kStepBlocks = 60;

void fillTones(CInProcessInstance& plugin, int round) {
    for (size_t c = 0; c < plugin.in().size(); ++c)
        for (size_t i = 0; i < plugin.in()[c].size(); ++i) {
            const double n = double(round) * double(plugin.block()) + double(i);
            const double t = n / plugin.rate();
            plugin.in()[c][i] = float(0.2 * std::sin(2.0 * M_PI * 1000.0 * t) +
                                      0.2 * std::sin(2.0 * M_PI * (c ? 15000.0 : 12000.0) * t));
        }
}

float maxDifference(CInProcessInstance& a, CInProcessInstance& b) {
    float worst = 0.0f;
    for (size_t c = 0; c < a.out().size() && c < b.out().size(); ++c)
        for (size_t i = 0; i < a.out()[c].size(); ++i)
            worst = std::max(worst, std::fabs(a.out()[c][i] - b.out()[c][i]));
    return worst;
}

// The chunk of a fresh instance: the program's alone, or the bank's whose current program (0) was
// given that program's values.
std::vector<uint8_t> chunkOf(int program, bool preset) {
    CInProcessInstance source(&qor::pluginMain, kRate, kBlock);
    source.setProgram(program);
    if (preset) return source.chunk(true);
    const std::vector<uint8_t> values = source.chunk(true);
    source.setProgram(0);
    if (values.empty() || source.setChunk(values.data(), values.size(), true) == 0) return {};
    return source.chunk(false);
}

// The host's number of the parameter the Parameter rows set: the gain of the band at 1 kHz in the first
// group (the test signal's lower tone).
constexpr const char* kAutomatedName = "EQA3";

int32_t paramIndexNamed(CInProcessInstance& plugin, const char* name) {
    for (int32_t i = 0; i < plugin.numParams(); ++i) {
        char text[64] = {};
        plugin.dispatch(qor::vst::kEffGetParamName, i, 0, text);
        if (std::string(text) == name) return i;
    }
    return -1;
}

// Sets one element of a row of the instance's parameter of that full name, as the user interface does.
bool setElement(CInProcessInstance& plugin, const char* name, int32_t row, int32_t element, double value) {
    qor::CAudioWrapper* wrapper = plugin.wrapper();
    qor::CAudioParam* param = wrapper && wrapper->paramCollector
                                  ? wrapper->paramCollector->findParam(qor::CString(name))
                                  : nullptr;
    if (!param) return false;
    qor::CAudioParamLockScope scope(*param, nullptr);
    if (!param->info().defined) return false;
    param->setValues(qor::CAudioParamValueChange::ofElement(row, element, param->info().format, &value, nullptr),
                     &scope, qor::CAudioParamSetContext());
    return true;
}

constexpr const char* kGrouping = "plugin.modMain.io-params.grouping";
constexpr const char* kRouting = "plugin.modMain.io-params.in-routing";
constexpr const char* kBandCount = "plugin.modMain.modTessarinGEQ.band-count";
constexpr int kMaxBands = 10; // the band count's range is 1 to 10

// Group 0's bands all boost a test tone (1 kHz or 12 kHz), by 1 dB each (so that ten stay clear of
// clipping); the other groups stay flat.
void colourGroupZero(CInProcessInstance& plugin) {
    for (int band = 0; band < kMaxBands; ++band) {
        EXPECT_TRUE(setElement(plugin, "plugin.modMain.modTessarinGEQ.geq-freqs", 0, band, band % 2 ? 12000.0 : 1000.0));
        EXPECT_TRUE(setElement(plugin, "plugin.modMain.modTessarinGEQ.geq-gains", 0, band, 1.0));
    }
}

// Makes the change of a row to `state`; before resume for an instance made in that state.
void applyState(CInProcessInstance& plugin, ChangeKind kind, double state) {
    switch (kind) {
    case ChangeKind::Grouping:
        EXPECT_TRUE(setElement(plugin, kGrouping, 0, 1, state));
        break;
    case ChangeKind::BandCount:
        EXPECT_TRUE(setElement(plugin, kBandCount, 0, 0, state));
        break;
    case ChangeKind::Parameter: {
        const int32_t index = paramIndexNamed(plugin, kAutomatedName);
        ASSERT_GE(index, 0);
        plugin.setParameter(index, float(state));
        break;
    }
    case ChangeKind::Program:
        plugin.setProgram(int32_t(state));
        break;
    case ChangeKind::BankChunk:
    case ChangeKind::PresetChunk: {
        const bool preset = kind == ChangeKind::PresetChunk;
        const std::vector<uint8_t> bytes = chunkOf(int(state), preset);
        ASSERT_FALSE(bytes.empty());
        EXPECT_NE(plugin.setChunk(bytes.data(), bytes.size(), preset), 0);
        break;
    }
    case ChangeKind::Oversampling:
        EXPECT_TRUE(plugin.setNamed("plugin.modMain.oversampling", state));
        break;
    case ChangeKind::LinearPhase:
        EXPECT_TRUE(plugin.setNamed("plugin.modMain.lp-oversampling-enable", state));
        break;
    case ChangeKind::ProcessLevel:
        plugin.setProcessLevel(state != 0.0 ? qor::vst::kProcessLevelOffline
                                            : qor::vst::kProcessLevelRealtime);
        break;
    }
}

std::unique_ptr<CInProcessInstance> makeInState(const ChangeRow& row, double state) {
    auto plugin = std::make_unique<CInProcessInstance>(&qor::pluginMain, kRate, kBlock);
    if (!plugin->valid()) return plugin;
    if (row.oversampling >= 0.0) plugin->setNamed("plugin.modMain.oversampling", row.oversampling);
    if (row.kind == ChangeKind::Grouping || row.kind == ChangeKind::BandCount) colourGroupZero(*plugin);
    applyState(*plugin, row.kind, state);
    plugin->resume();
    return plugin;
}

class PluginChangeCounting : public ::testing::TestWithParam<ChangeRow> {};

// A thread of the host that runs what it is given, one call at a time, while the test's thread waits
// (the host decides which of its threads calls the plug-in, and never two at once).
class HostThread {
public:
    HostThread() : m_thread([this] { loop(); }) {}
    ~HostThread() {
        m_stop.store(true);
        m_ticket.fetch_add(1);
        m_thread.join();
    }
    HostThread(const HostThread&) = delete;
    HostThread& operator=(const HostThread&) = delete;

    void run(const std::function<void()>& call) {
        m_call.store(&call);
        const int ticket = m_ticket.fetch_add(1) + 1;
        while (m_done.load() != ticket)
            std::this_thread::yield();
    }

private:
    void loop() {
        int seen = 0;
        for (;;) {
            int ticket = 0;
            while ((ticket = m_ticket.load()) == seen)
                std::this_thread::yield();
            seen = ticket;
            if (m_stop.load()) return;
            (*m_call.load())();
            m_done.store(ticket);
        }
    }

    std::atomic<const std::function<void()>*> m_call{nullptr};
    std::atomic<int> m_ticket{0};
    std::atomic<int> m_done{0};
    std::atomic<bool> m_stop{false};
    std::thread m_thread;
};

TEST_P(PluginChangeCounting, ChangesMadeWhileAudioRunsAreHeardWithoutAllocatingOrWaiting) {
    const ChangeRow row = GetParam();
    const std::unique_ptr<CInProcessInstance> plugin = makeInState(row, row.first);
    ASSERT_TRUE(plugin->valid());
    // The instances made in each state, fed the same signal from the start.
    std::vector<std::unique_ptr<CInProcessInstance>> states;
    states.push_back(makeInState(row, row.first));
    for (double state : row.steps)
        states.push_back(makeInState(row, state));
    for (const auto& state : states)
        ASSERT_TRUE(state->valid());
    const int32_t automated = row.kind == ChangeKind::Parameter ? paramIndexNamed(*plugin, kAutomatedName) : -1;
    if (row.kind == ChangeKind::Parameter) {
        ASSERT_GE(automated, 0);
    }

    struct StepResult {
        Counts counts;
        float settledBefore = 0.0f; // against the instance in the state before, in the block before
        float heard = 0.0f;         // the same, the largest in the two blocks after the change
        float settledAfter = 0.0f;  // against the instance in the new state, in the step's last block
    };
    std::vector<StepResult> results(row.steps.size());

    // One block on the calling thread, with the host's parameter change before it when `automation` is
    // a value; both are counted with `count`.
    int round = 0;
    auto block = [&](bool count, int step, double automation) {
        fillTones(*plugin, round);
        resetCounts();
        t_counting = count;
        if (automation >= 0.0) plugin->setParameter(automated, float(automation));
        plugin->process();
        t_counting = false;
        if (step >= 0) {
            Counts& counts = results[size_t(step)].counts;
            counts.addThisThread();
        }
        for (const auto& state : states) {
            fillTones(*state, round);
            state->process();
        }
        ++round;
    };
    HostThread audio;
    HostThread other;  // the second worker of a host whose threads take turns
    std::unique_ptr<HostThread> moved; // the thread a host moved processing to
    for (int i = 0; i < kWarmBlocks; ++i)
        audio.run([&] { block(false, -1, -1.0); });
    for (size_t step = 0; step < row.steps.size(); ++step) {
        results[step].settledBefore = maxDifference(*plugin, *states[step]);
        HostThread* thread = &audio;
        switch (row.host) {
        case Host::OneThread:
            // The host's other thread (here: the test's own) changes while the audio thread waits, at a
            // user's pace: what the library's worker was asked to make again since the last change is
            // made.
            qor::CAudioWorker::settle();
            applyState(*plugin, row.kind, row.steps[step]);
            break;
        case Host::Resumed:
            // The host restarts processing (every instance alike, so that their sound stays comparable).
            plugin->suspend();
            plugin->resume();
            for (const auto& state : states) {
                state->suspend();
                state->resume();
            }
            break;
        case Host::NewThread:
            moved = std::make_unique<HostThread>();
            thread = moved.get();
            break;
        case Host::TakingTurns:
            break;
        }
        const bool offline = row.kind == ChangeKind::ProcessLevel && row.steps[step] != 0.0;
        std::optional<SharedRecordsHeld> held;
        if (row.recordsHeld) {
            held.emplace();
            EXPECT_EQ(qor::CAudioParamQueuedChange::freeRecordCount(), 0);
        }
        for (int i = 0; i < kStepBlocks; ++i) {
            double automation = -1.0;
            if (row.host == Host::TakingTurns) {
                // The step's first block falls to each worker in turn; every block is automated.
                thread = (i + int(step)) % 2 ? &other : &audio;
                automation = row.steps[step];
            } else if (row.host != Host::OneThread && i == 0) {
                automation = row.steps[step];
            }
            thread->run([&] { block(!offline, int(step), automation); });
            if (i < 2)
                results[step].heard = std::max(results[step].heard, maxDifference(*plugin, *states[step]));
        }
        results[step].settledAfter = maxDifference(*plugin, *states[step + 1]);
    }

    for (size_t step = 0; step < row.steps.size(); ++step) {
        const StepResult& r = results[step];
        SCOPED_TRACE(::testing::Message()
                     << row.name << ", change " << step + 1 << " to " << row.steps[step]);
        char what[160];
        std::snprintf(what, sizeof what, "%s, change %zu to %g", row.name, step + 1, row.steps[step]);
        printCounts(what, r.counts);
        EXPECT_LT(r.settledBefore, 1e-4f) << "settled in the state before the change";
        EXPECT_GT(r.heard, 1e-3f) << "heard within two blocks";
        EXPECT_LT(r.settledAfter, 1e-4f) << "settled in the new state";
        const Check check = step < row.checks.size() ? row.checks[step] : Check::Reported;
        if (check == Check::Reported) continue;
        EXPECT_EQ(r.counts.allocations, 0);
        if (check == Check::Allocations) continue;
        expectNothingCounted(r.counts, row.name);
    }
}

INSTANTIATE_TEST_SUITE_P(
    Changes, PluginChangeCounting,
    ::testing::Values(
        ChangeRow{"program",
                  ChangeKind::Program,
                  0,
                  {1, 2, 3, 1},
                  -1,
                  {Check::All, Check::All, Check::All, Check::All}},
        // Program 4 routes channels to another group (whose band levels the stack makes); the programs
        // after it read longer rows.
        ChangeRow{"program rebuilding processes",
                  ChangeKind::Program,
                  0,
                  {4, 5, 6, 0},
                  -1,
                  {Check::All, Check::All, Check::All, Check::All}},
        ChangeRow{"bank chunk", ChangeKind::BankChunk, 0, {3}, -1, {Check::All}},
        ChangeRow{"preset chunk", ChangeKind::PresetChunk, 0, {3, 2}, -1, {Check::All, Check::All}},
        ChangeRow{"oversampling 1x, 8x, 1x",
                  ChangeKind::Oversampling,
                  1,
                  {4, 1},
                  -1,
                  {Check::All, Check::All}},
        ChangeRow{"linear phase on, off",
                  ChangeKind::LinearPhase,
                  0,
                  {1, 0},
                  4,
                  {Check::All, Check::All}},
        // With "oversampling" on Auto the host's level chooses the factor. Back to real time, the level
        // reaches the parameters by a change the wrapper hands over on the audio thread.
        ChangeRow{"offline, real-time",
                  ChangeKind::ProcessLevel,
                  0,
                  {1, 0},
                  0,
                  {Check::Reported, Check::All}},
        // The host's processing threads: which thread sets a parameter and processes must not matter.
        ChangeRow{"first setParameter after resume",
                  ChangeKind::Parameter,
                  0.5,
                  {0.8, 0.2},
                  -1,
                  {Check::All, Check::All},
                  Host::Resumed},
        ChangeRow{"processing moved to a new thread",
                  ChangeKind::Parameter,
                  0.5,
                  {0.8, 0.2, 0.65},
                  -1,
                  {Check::All, Check::All, Check::All},
                  Host::NewThread},
        // Five changes of sixty blocks: 300 blocks, each automated, the threads taking turns.
        ChangeRow{"two processing threads taking turns",
                  ChangeKind::Parameter,
                  0.5,
                  {0.8, 0.2, 0.65, 0.35, 0.9},
                  -1,
                  {Check::All, Check::All, Check::All, Check::All, Check::All},
                  Host::TakingTurns},
        // Every group of the parameter's range, beyond the groups the product names too.
        ChangeRow{"routing a channel to each group and back",
                  ChangeKind::Grouping,
                  0,
                  {1, 0, 2, 0, 3, 0, 4, 0, 5, 0, 6, 0, 7, 0},
                  -1,
                  std::vector<Check>(14, Check::All)},
        // Every count, then the whole range down and up at once.
        ChangeRow{"every band count",
                  ChangeKind::BandCount,
                  7,
                  {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 1, 10},
                  -1,
                  std::vector<Check>(12, Check::All)},
        // The new band levels' listeners get their first rows in records the audio thread keeps.
        ChangeRow{"band counts while another thread holds every shared change record",
                  ChangeKind::BandCount,
                  7,
                  {1, 10, 4, 10},
                  -1,
                  std::vector<Check>(4, Check::All),
                  Host::OneThread,
                  true}),
    [](const ::testing::TestParamInfo<ChangeRow>& info) {
        std::string name;
        for (const char* p = info.param.name; *p; ++p)
            if (std::isalnum(static_cast<unsigned char>(*p))) name += *p;
        return name;
    });

// Every way of allocating, of spinning and of waking another thread that the wrappers claim to see is
// counted (the system's allocators once).
TEST(PluginChangeCountingControl, EveryAllocatorAndSpinIsCounted) {
    struct alignas(64) Wide {
        char bytes[64];
    };
    auto escape = [](void* p) { asm volatile("" : : "g"(p) : "memory"); };
    const std::pair<const char*, std::function<void()>> ways[] = {
        {"malloc",
         [&] {
             void* p = std::malloc(24);
             escape(p);
             std::free(p);
         }},
        {"calloc",
         [&] {
             void* p = std::calloc(3, 8);
             escape(p);
             std::free(p);
         }},
        {"realloc",
         [&] {
             void* p = std::realloc(nullptr, 40);
             escape(p);
             std::free(p);
         }},
        {"aligned_alloc",
         [&] {
             void* p = std::aligned_alloc(64, 128);
             escape(p);
             std::free(p);
         }},
        {"posix_memalign",
         [&] {
             void* p = nullptr;
             EXPECT_EQ(posix_memalign(&p, 64, 128), 0);
             escape(p);
             std::free(p);
         }},
        {"new",
         [&] {
             auto* p = new int(3);
             escape(p);
             delete p;
         }},
        {"aligned new",
         [&] {
             auto* p = new Wide();
             escape(p);
             delete p;
         }},
        {"pool",
         [&] {
             qor::CString text("a text too long for the string's own room");
             escape(&text);
         }},
    };
    for (const auto& [name, allocate] : ways) {
        resetCounts();
        t_counting = true;
        allocate();
        t_counting = false;
        // The pool also counts what it takes from the system for a thread's first block (and, where it
        // passes blocks through to the system, the system's free after its own release).
        if (std::string(name) == "pool") {
            EXPECT_GE(t_allocations, 1) << name;
            EXPECT_GE(t_frees, 1) << name << ": the free";
        } else {
            EXPECT_EQ(t_allocations, 1) << name;
            EXPECT_EQ(t_frees, 1) << name << ": the free";
        }
    }
    resetCounts();
    t_counting = true;
    std::this_thread::yield();
    qor::sys::noteSpin();
    qor::sys::WakeSignal wake;
    wake.post();
    t_counting = false;
    EXPECT_EQ(t_spins, 2);
    EXPECT_EQ(t_wakes, 1) << "a wake-up";
}

// The counters see the instance's making on the host's thread: a control for the zeros above.
TEST(PluginProcessCountingControl, MakingAnInstanceIsCounted) {
    resetCounts();
    t_counting = true;
    {
        CInProcessInstance plugin(&qor::pluginMain, 44100.0, 256);
        EXPECT_TRUE(plugin.valid());
    }
    t_counting = false;
    EXPECT_GT(t_allocations, 0);
    // Its destruction frees blocks, processes of its graph among them.
    EXPECT_GT(t_frees, 0);
    EXPECT_GT(t_processFrees, 0);
}

// A host automating on its audio thread between blocks while its user-interface thread changes programs:
// the setParameter (and getParameter) calls made there neither allocate nor take a lock. They are
// counted apart from the process calls (PluginProgramStormCounting counts those). A program change
// waits for the worker, which a loaded machine may run late: the audio thread goes on past its rounds
// until several changes were made while it counted, so that the row always sees them.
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
    constexpr int kCountFrom = 50;
    constexpr int kRounds = 400;
    constexpr int kChangesCounted = 5; // program changes made while the rounds are counted, at least
    constexpr auto kLimit = std::chrono::seconds(60);
    int64_t settingAllocations = 0;
    int64_t settingLocks = 0;
    int64_t settingWaits = 0;
    int64_t sets = 0;
    int rounds = 0;
    int changesCounted = 0;
    std::thread audio([&] {
        const auto start = std::chrono::steady_clock::now();
        int changesBefore = 0;
        for (int round = 0;; ++round) {
            if (round == kCountFrom) changesBefore = programChanges.load();
            if (round >= kRounds) {
                changesCounted = programChanges.load() - changesBefore;
                if (changesCounted >= kChangesCounted || std::chrono::steady_clock::now() - start > kLimit) {
                    rounds = round;
                    break;
                }
            }
            fill(plugin, round);
            for (int k = 0; k < c.setsPerBlock; ++k) {
                const int32_t index = (round * c.setsPerBlock + k) % plugin.numParams();
                const float value = float((round * 7 + k * 3) % 21) / 20.0f;
                t_allocations = 0;
                t_locks = 0;
                t_waits = 0;
                t_counting = round >= kCountFrom;
                plugin.setParameter(index, value);
                (void)plugin.getParameter(index);
                t_counting = false;
                if (round < kCountFrom) continue;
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
    std::printf("[ automate ] %d rounds, %d program changes while counted\n", rounds, changesCounted);
    EXPECT_GE(changesCounted, kChangesCounted) << "program changes made while the rounds were counted";
    EXPECT_EQ(sets, int64_t(rounds - kCountFrom) * c.setsPerBlock);
    EXPECT_EQ(settingAllocations, 0) << "allocations in " << sets << " setParameter calls on the audio thread";
    EXPECT_EQ(settingLocks, 0) << "locks taken by " << sets << " setParameter calls on the audio thread";
    EXPECT_EQ(settingWaits, 0) << "waits in " << sets << " setParameter calls on the audio thread";
}

INSTANTIATE_TEST_SUITE_P(Blocks, PluginAutomationCounting,
                         ::testing::Values(AutomationCase{44100.0, 512, 1}, AutomationCase{96000.0, 64, 8}));

// A user-interface thread cycling programs without a pause while audio runs: every process call is
// counted, not only the blocks after one change, so a change arriving before the processes the one
// before it took were made again is seen too. No block keeps a group's old band count while it waits
// for levels the worker has not made: a change made faster than the worker waits on its own thread
// instead. When the cycling stops on a program, the output settles at that of an instance made in
// that program (the latest change wins). At 512 frames a block and at 32, where a block is shorter
// than a round of the worker.
struct StormCase {
    int32_t frames;
    int cyclingBlocks;
};

class PluginProgramStormCounting : public ::testing::TestWithParam<StormCase> {};

TEST_P(PluginProgramStormCounting, ProgramsCycledFromAnotherThreadWhileAudioRuns) {
    const StormCase sc = GetParam();
    for (const int last : {4, 2}) {
        SCOPED_TRACE(::testing::Message() << "the cycling stops on program " << last);
        CInProcessInstance plugin(&qor::pluginMain, kRate, sc.frames);
        CInProcessInstance alone(&qor::pluginMain, kRate, sc.frames);
        ASSERT_TRUE(plugin.valid());
        ASSERT_TRUE(alone.valid());
        ASSERT_GT(plugin.numPrograms(), last);
        alone.setProgram(last);
        plugin.resume();
        alone.resume();

        std::atomic<bool> stop{false};
        std::atomic<bool> stopped{false};
        std::atomic<int> programChanges{0};
        std::thread ui([&] {
            for (int i = 0; !stop.load(); ++i) {
                plugin.setProgram(i % plugin.numPrograms());
                programChanges.fetch_add(1);
            }
            plugin.setProgram(last);
            stopped.store(true);
        });
        Counts storm;
        Counts after;
        int64_t waitingBlocks = 0; // blocks in which a band count waited for its levels
        int64_t longestWait = 0;   // the most of them in a row
        float settled = 0.0f;
        std::thread audio([&] {
            // While programs cycle, blocks come at the host's pace.
            const auto blockTime = std::chrono::duration_cast<std::chrono::steady_clock::duration>(
                std::chrono::duration<double>(double(sc.frames) / kRate));
            auto due = std::chrono::steady_clock::now();
            int64_t run = 0;
            // The stretch after the cycling lasts as long in time at every block size: the filters'
            // states take that long to forget the programs they ran through.
            const int afterBlocks = kStepBlocks * kBlock / sc.frames;
            for (int round = 0; round < kWarmBlocks + sc.cyclingBlocks + afterBlocks; ++round) {
                const bool cycling = round >= kWarmBlocks && round < kWarmBlocks + sc.cyclingBlocks;
                if (cycling) {
                    due += blockTime;
                    std::this_thread::sleep_until(due);
                } else {
                    due = std::chrono::steady_clock::now();
                }
                if (round == kWarmBlocks + sc.cyclingBlocks) {
                    stop.store(true);
                    while (!stopped.load())
                        std::this_thread::yield();
                }
                fillTones(plugin, round);
                fillTones(alone, round);
                resetCounts();
                const int64_t waitsBefore = qor::CAudioProcessStack::levelWaitsOnThisThread();
                t_counting = round >= kWarmBlocks;
                plugin.process();
                t_counting = false;
                const bool waited = qor::CAudioProcessStack::levelWaitsOnThisThread() != waitsBefore;
                Counts& counts = round < kWarmBlocks + sc.cyclingBlocks ? storm : after;
                counts.addThisThread();
                if (round >= kWarmBlocks) {
                    run = waited ? run + 1 : 0;
                    waitingBlocks += waited ? 1 : 0;
                    longestWait = std::max(longestWait, run);
                }
                // Once the cycling stopped, a block that still waits for its levels lets the worker
                // run a round before the next: on a machine so loaded that the low-priority worker gets
                // no core for the whole stretch, the levels of the last program would otherwise never
                // come within it. Between blocks, uncounted, as a host's next period would.
                if (waited && round >= kWarmBlocks + sc.cyclingBlocks) qor::CAudioWorker::settle();
                alone.process();
                settled = maxDifference(plugin, alone);
            }
        });
        audio.join();
        ui.join();
        for (const auto& [what, c] : {std::pair{"while programs cycle", storm}, std::pair{"after", after}})
            printCounts(std::string(what) + " (" + std::to_string(sc.frames) + " frames, stop on " +
                            std::to_string(last) + ")",
                        c);
        // A change waits for the worker a bounded time: on a machine so loaded that the low-priority
        // worker did not run for that long, a band count may still wait for its levels (the waits that
        // gave up are counted). Otherwise none does.
        const int32_t givenUp = plugin.wrapper()->paramCollector->preparationWaitsGivenUp();
        std::printf("[ storm    ] %d program changes in %d blocks; %lld blocks waited for levels (%lld in a row); "
                    "%d waits for the worker gave up at their limit\n",
                    programChanges.load(), sc.cyclingBlocks, (long long)waitingBlocks, (long long)longestWait,
                    int(givenUp));
        EXPECT_GT(programChanges.load(), 10);
        EXPECT_LT(settled, 1e-4f) << "settled in the program the cycling stopped on";
        if (givenUp == 0) {
            EXPECT_EQ(waitingBlocks, 0) << "blocks that kept a band count waiting for its levels (" << longestWait
                                        << " in a row)";
        }
        for (const auto& [what, c] : {std::pair{"while programs cycle", storm}, std::pair{"after", after}})
            expectNothingCounted(c, what);
    }
}

INSTANTIATE_TEST_SUITE_P(Blocks, PluginProgramStormCounting,
                         ::testing::Values(StormCase{kBlock, 300}, StormCase{32, 1200}),
                         [](const ::testing::TestParamInfo<StormCase>& info) {
                             return std::to_string(info.param.frames) + "Frames";
                         });

// A host that changes programs on its audio thread itself (offline rendering on one thread): no other
// thread runs the preparations, so the band chain is built at once and each change is heard in its
// first block, however fast they come.
TEST(PluginProgramsOnTheAudioThread, ProgramsChangedOnTheAudioThreadAreBuiltAtOnce) {
    CInProcessInstance plugin(&qor::pluginMain, kRate, kBlock);
    ASSERT_TRUE(plugin.valid());
    std::vector<std::unique_ptr<CInProcessInstance>> programs;
    for (int p = 0; p < plugin.numPrograms(); ++p) {
        programs.push_back(std::make_unique<CInProcessInstance>(&qor::pluginMain, kRate, kBlock));
        ASSERT_TRUE(programs.back()->valid());
        programs.back()->setProgram(p);
        programs.back()->resume();
    }
    plugin.resume();
    const int sequence[] = {0, 4, 2, 4, 0, 5, 1, 4};
    int round = 0;
    for (const int program : sequence) {
        SCOPED_TRACE(::testing::Message() << "program " << program << " at block " << round);
        plugin.setProgram(program);
        // Three blocks each. The filters' states still differ from those of an instance that ran in the
        // program all along (about 1e-3 in the third block); a chain that waited for its levels would
        // still differ by the bands it lacks (above 1e-2).
        float first = 0.0f;
        for (int i = 0; i < 3; ++i, ++round) {
            fillTones(plugin, round);
            plugin.process();
            for (auto& other : programs) {
                fillTones(*other, round);
                other->process();
            }
            if (i == 0) first = maxDifference(plugin, *programs[size_t(program)]);
        }
        const float heard = maxDifference(plugin, *programs[size_t(program)]);
        std::printf("[ program  ] %d: %g in its first block, %g in its third\n", program, double(first),
                    double(heard));
        EXPECT_LT(heard, 5e-3f) << "the program's sound in its third block";
    }
}

// A host that changes programs between its blocks on its one thread: in real time the records those
// blocks let go are retired there, and the library's worker frees them; blocks rendered offline free
// what they let go themselves, so that nothing gathers.
TEST(PluginRetiredRecords, OfflineBlocksFreeWhatTheAudioThreadRetired) {
    CInProcessInstance plugin(&qor::pluginMain, kRate, kBlock);
    ASSERT_TRUE(plugin.valid());
    ASSERT_GT(plugin.numPrograms(), 2);
    plugin.resume();
    const qor::CAudioParamRetiredRecords& retired = plugin.wrapper()->paramCollector->retiredRecords();
    int round = 0;
    // Frees counted in the process calls.
    auto programs = [&] {
        int64_t frees = 0;
        for (int p = 1; p <= plugin.numPrograms(); ++p, ++round) {
            plugin.setProgram(p % plugin.numPrograms());
            fillTones(plugin, round);
            for (int i = 0; i < 2; ++i) {
                resetCounts();
                t_counting = true;
                plugin.process();
                t_counting = false;
                frees += t_frees;
            }
        }
        return frees;
    };
    programs();
    qor::CAudioWorker::settle();
    EXPECT_EQ(retired.count(), 0) << "real time: freed by the worker";
    plugin.setProcessLevel(qor::vst::kProcessLevelOffline);
    fillTones(plugin, round++);
    plugin.process();
    EXPECT_GT(programs(), 0) << "offline: freed by the blocks that let them go";
    EXPECT_EQ(retired.count(), 0) << "offline: none gathers";
}

// The seed of the random changes: QOR_TEST_SEED when set, else a fixed one; printed either way. The fixed
// one's change 284 is a program that routes channels to a group whose band count it raises at once (its
// levels were made only up to the count it had: the group was silent for a block or two).
uint32_t testSeed() {
    const char* text = std::getenv("QOR_TEST_SEED");
    const uint32_t seed = text && *text ? uint32_t(std::strtoul(text, nullptr, 10)) : 5u;
    std::printf("[ seed     ] %u (QOR_TEST_SEED)\n", seed);
    return seed;
}

// One change of the random mix: what it is and its values.
struct MixedChange {
    enum Kind { Routing, Grouping, BandCount, Program } kind;
    int32_t index; // the channel (routing, grouping), the group (band count)
    double value;  // the input, the group, the count, the program
};

std::vector<MixedChange> mixedChanges(uint32_t seed, int count, int programs) {
    std::mt19937 random(seed);
    std::vector<MixedChange> changes;
    for (int i = 0; i < count; ++i) {
        MixedChange c{};
        c.kind = MixedChange::Kind(random() % 4);
        switch (c.kind) {
        case MixedChange::Routing:
            c.index = int32_t(random() % 8);
            c.value = double(random() % 17); // "in-routing": 0 (none) to 16
            break;
        case MixedChange::Grouping:
            c.index = int32_t(random() % 8);
            c.value = double(random() % 8);
            break;
        case MixedChange::BandCount:
            c.index = int32_t(random() % 8);
            c.value = double(1 + random() % kMaxBands);
            break;
        case MixedChange::Program:
            c.index = 0;
            c.value = double(random() % uint32_t(programs));
            break;
        }
        changes.push_back(c);
    }
    return changes;
}

void applyMixed(CInProcessInstance& plugin, const MixedChange& c) {
    switch (c.kind) {
    case MixedChange::Routing:
        EXPECT_TRUE(setElement(plugin, kRouting, 0, c.index, c.value));
        break;
    case MixedChange::Grouping:
        EXPECT_TRUE(setElement(plugin, kGrouping, 0, c.index, c.value));
        break;
    case MixedChange::BandCount:
        EXPECT_TRUE(setElement(plugin, kBandCount, c.index, 0, c.value));
        break;
    case MixedChange::Program:
        plugin.setProgram(int32_t(c.value));
        break;
    }
}

// A second thread makes 500 random routing, grouping, band-count and program changes while the audio
// thread runs, one change every two blocks (each side waits for the other's count, never for its
// speed: the two sides take turns), each once the library's worker has made what the blocks before
// asked for (a user's pace: the library's own wait for the worker is bounded, and a loaded machine
// may starve the low-priority worker longer; the storm rows show that wait). Every process call is
// counted. Once the changes stop, the output settles at that of an
// instance made with the same changes before it started.
TEST(PluginMixedChangesCounting, RoutingGroupingBandCountAndProgramsFromASecondThread) {
    constexpr int kChanges = 500;
    constexpr int kBlocksPerChange = 2;
    constexpr int kTail = 60;
    const uint32_t seed = testSeed();
    CInProcessInstance plugin(&qor::pluginMain, kRate, kBlock);
    ASSERT_TRUE(plugin.valid());
    const std::vector<MixedChange> changes = mixedChanges(seed, kChanges, plugin.numPrograms());
    CInProcessInstance alone(&qor::pluginMain, kRate, kBlock);
    ASSERT_TRUE(alone.valid());
    for (const MixedChange& c : changes)
        applyMixed(alone, c);
    // Given each change on its processing thread just before the block the plug-in takes it in (what a
    // change made there needs is built at once): the plug-in sounds the same in every block, so none of
    // its changes waited for the worker, or left a group silent meanwhile.
    CInProcessInstance follower(&qor::pluginMain, kRate, kBlock);
    ASSERT_TRUE(follower.valid());
    plugin.resume();
    alone.resume();
    follower.resume();

    std::atomic<int> blocks{-1}; // the changes' blocks done, from the end of the warm blocks (0)
    std::atomic<int> made{0};
    std::thread changer([&] {
        for (int i = 0; i < kChanges; ++i) {
            while (blocks.load() < i * kBlocksPerChange)
                std::this_thread::yield();
            // At a user's pace: what the blocks since the last change asked the worker for is made.
            qor::CAudioWorker::settle();
            applyMixed(plugin, changes[size_t(i)]);
            made.store(i + 1);
        }
    });
    Counts counts;
    float settled = 0.0f;
    float apart = 0.0f; // the plug-in against the follower: the largest difference, and its block
    int apartBlock = -1;
    std::thread audio([&] {
        const int total = kWarmBlocks + kChanges * kBlocksPerChange + kTail;
        for (int round = 0; round < total; ++round) {
            const int block = round - kWarmBlocks;
            // The two blocks of change i follow it, and change i + 1 follows them and the worker's
            // round: what those blocks asked the worker for is made before the next change, however
            // slowly the worker runs beside them.
            if (block >= 0 && block < kChanges * kBlocksPerChange)
                while (made.load() < block / kBlocksPerChange + 1)
                    std::this_thread::yield();
            if (block == kChanges * kBlocksPerChange) {
                while (made.load() < kChanges)
                    std::this_thread::yield();
                // The changes are over: what the worker was asked for is made (a user's pause).
                qor::CAudioWorker::settle();
            }
            if (block >= 0 && block < kChanges * kBlocksPerChange && block % kBlocksPerChange == 0)
                applyMixed(follower, changes[size_t(block / kBlocksPerChange)]);
            fillTones(plugin, round);
            fillTones(alone, round);
            fillTones(follower, round);
            resetCounts();
            t_counting = round >= kWarmBlocks;
            plugin.process();
            t_counting = false;
            counts.addThisThread();
            alone.process();
            settled = maxDifference(plugin, alone);
            follower.process();
            if (block >= 0 && maxDifference(plugin, follower) > apart) {
                apart = maxDifference(plugin, follower);
                apartBlock = block;
            }
            if (block >= -1) blocks.store(block + 1);
        }
    });
    audio.join();
    changer.join();
    printCounts(std::to_string(kChanges) + " mixed changes (seed " + std::to_string(seed) + ")", counts);
    // From about 300,000 allocations, and 1,200 while links, pass tables and work slots still grew
    // there: links come from the context's reserve, tables have room for every routing, and what a
    // block took from the reserves is made again on the worker.
    expectNothingCounted(counts, "mixed changes");
    EXPECT_LT(settled, 1e-4f) << "settled at the sound of an instance made with the same changes";
    EXPECT_LT(apart, 1e-4f) << "the sound of an instance given each change on its processing thread, at block "
                            << apartBlock << " (change " << apartBlock / kBlocksPerChange << ")";
}

// A user interface listens to a visualisation (and stops) while audio runs: the block that takes the
// listen takes no lock, allocates and frees nothing; the listener is counted in that block, and the
// slot's enable parameter follows (set by the library's worker).
TEST(PluginVizListenCounting, AListenAndAnUnlistenWhileAudioRuns) {
    CInProcessInstance plugin(&qor::pluginMain, kRate, kBlock);
    ASSERT_TRUE(plugin.valid());
    plugin.resume();
    qor::CAudioVizCollector* viz = plugin.wrapper()->vizCollector;
    ASSERT_NE(viz, nullptr);
    qor::CAudioParamCollector* params = plugin.wrapper()->paramCollector;
    HostThread audio;
    int round = 0;
    Counts counts;
    auto block = [&] {
        fillTones(plugin, round++);
        resetCounts();
        t_counting = true;
        plugin.process();
        t_counting = false;
        counts.addThisThread();
    };
    for (int i = 0; i < kWarmBlocks; ++i)
        audio.run([&] { fillTones(plugin, round++); plugin.process(); });
    // The interface base finds the slot on its own thread, then counts a listener.
    qor::CAudioVizCollector::VizSlotEntry* slot = viz->getVizSlot(qor::CString("meter"));
    auto enableValue = [&]() -> double {
        qor::CAudioParam* enable = params->findParam(qor::CString("meter-enable"));
        if (!enable) return -1.0;
        qor::CAudioParamLockScope scope(*enable, nullptr);
        return enable->currentValues().isFormatSet() ? enable->currentValues().elementValue(0, 0, 0) : -1.0;
    };
    for (const int delta : {1, -1}) {
        SCOPED_TRACE(::testing::Message() << (delta > 0 ? "listen" : "unlisten"));
        counts = Counts{};
        if (delta > 0)
            viz->addListen(slot);
        else
            viz->removeListen(slot);
        audio.run(block);
        EXPECT_EQ(viz->listenerCount(qor::CString("meter")), delta > 0 ? 1 : 0) << "counted in the next block";
        for (int i = 0; i < 2; ++i)
            audio.run(block);
        printCounts(std::string("viz ") + (delta > 0 ? "listen" : "unlisten"), counts);
        expectNothingCounted(counts, delta > 0 ? "listen" : "unlisten");
        qor::CAudioWorker::settle();
        EXPECT_EQ(enableValue(), delta > 0 ? 1.0 : 0.0) << "the enable parameter follows";
    }
}

} // namespace
#include "PluginBindingCountingRows.h"
