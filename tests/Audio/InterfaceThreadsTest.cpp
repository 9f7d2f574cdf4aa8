// The parameter interface under three threads, with fixed seeds and a watchdog that turns a hang into
// a failure: a parameter storm (user-interface gestures, undo and redo, listening and unlistening
// against host-thread program changes and an audio thread running blocks) and editor churn (clients
// made and destroyed while the host broadcasts). After quiescing, every listener's mirrored values
// equal the parameter's storage and the host saw balanced edit gestures. Run under the thread
// sanitizer (the name carries "Threads").
#include "InterfaceSupport.h"

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <random>

#include "Audio/CAudioParamInfo.h"

using namespace iftest;
using qor::CAudioParam;
using qor::CAudioParamValueChange;
using qor::CParamInterfaceClient;

namespace {

using Clock = std::chrono::steady_clock;

// Mirrors a parameter's storage from the notifications.
struct Mirror : qor::CParamInterfaceParamListener {
    // Loads the parameter info into a local that is then discarded, so the mirror only reads it
    // off the stream; the load's error, or null, goes back to the caller.
    qor::CError* updateParamInfo(qor::CInputStream& reader) override {
        qor::CAudioParamInfo info;
        return info.load(reader);
    }
    // A change that covers all rows first resets the mirror's format to the one the change
    // carries, and only then are its values applied; updates counts every notification, and the
    // storm test requires more than 10 of them for gain.
    void updateParam(const CAudioParamValueChange& change) override {
        if (change.isAllRows()) {
            storage.resetFormat(change.format);
            // A change of all rows carries the row that stands for every row; the rows follow singly.
        }
        storage.setValues(change);
        ++updates;
    }
    qor::CAudioParamStorage storage;
    int updates = 0;
};

// Counts edit gestures per element; balanced when every count is back at 0.
struct GestureCount {
    // Keyed by (row, element); each value is the number of begins minus ends seen so far for that
    // element.
    std::map<std::pair<int32_t, int32_t>, int> open;
    int begins = 0;
    // Latches false as soon as any count drops below zero, that is, an end arrived before its
    // begin; later begins that bring the count back to 0 do not clear it.
    bool balancedAndNeverNegative = true;
    // Walks the edits in recorded order, for example begin, end, end on one element gives counts
    // 1, 0, -1, which clears balancedAndNeverNegative; begins counts every begin across all
    // elements.
    void take(const std::vector<RecordingBase::Edit>& edits) {
        for (const auto& e : edits) {
            int& n = open[{e.row, e.element}];
            n += e.begin ? 1 : -1;
            if (e.begin) ++begins;
            if (n < 0) balancedAndNeverNegative = false;
        }
    }
    // Balanced needs every element back at 0 and no moment below zero.
    bool balanced() const {
        for (const auto& [key, n] : open)
            if (n != 0) return false;
        return balancedAndNeverNegative;
    }
};

// Fixture on top of InterfaceTree: it defines gain, band and a preset-name text parameter,
// registers a bank of three presets as an embedded resource, and creates a master registry that
// loads that file, names presets through the preset-name parameter and has parameter undo; gain
// and band are fetched from the collector before bindParams.
class InterfaceThreads : public InterfaceTree {
protected:
    void SetUp() override {
        InterfaceTree::SetUp();
        defineNumbers("modMain.gain", "1,1,1,1");
        defineNumbers("modMain.band", "2");
        defineText("modMain.preset-name", "Default");
        qor::CAudioPresetBank bank;
        bank.resize(3);
        for (int i = 0; i < 3; ++i)
            bank.preset(i)->name = S(("QRTG:P" + std::to_string(i)).c_str());
        registerBankResource("InterfaceThreadsROM.cbf", bank, resource);
        rtg = registry("param-registry", "QRTG", "plugin.modMain",
                       {{"is-master", "true"},
                        {"file", "InterfaceThreadsROM.cbf"},
                        {"preset-name-param", "plugin.modMain.preset-name"},
                        {"preset-naming", "Master preset"},
                        {"param-undo", "pib"}});
        // A fatal failure here ends SetUp early, and gtest then skips the test body, so the tests
        // never run with a null registry.
        ASSERT_NE(rtg, nullptr);
        gain = collector->getParam(S("plugin.modMain.gain"));
        band = collector->getParam(S("plugin.modMain.band"));
        defined("plugin.modMain.preset-name");
        collector->bindParams();
        base->recordLockState = false; // the probe thread would slow the storm down too much
    }
    // The base teardown runs first, then the bank resource is taken out of the process-wide
    // embedded resource map so it does not stay there for later tests.
    void TearDown() override {
        InterfaceTree::TearDown();
        qor::embeddedResourceMap.erase(S("InterfaceThreadsROM.cbf"));
    }

    struct Real {
        qor::CParamInterfaceClientConnectorUni* connector = nullptr;
        CParamInterfaceClient* client = nullptr;
    };
    // Makes a connector under ui that is attached to "interface-base-connector", then a client
    // whose client-connector setting is "^" plus the connector's name; callers check client for
    // null.
    Real openReal(const std::string& name) {
        Real r;
        r.connector = make<qor::CParamInterfaceClientConnectorUni>(
            ui, "other:param-interface-client-connector-uni", name.c_str(),
            {{"base-connector", "interface-base-connector"}});
        r.client = make<CParamInterfaceClient>(ui, "test:param-interface-client", (name + "-client").c_str(),
                                               {{"client-connector", "^" + name}});
        return r;
    }
    // Destroys the client before its connector, then clears both pointers so the Real no longer
    // holds destroyed objects.
    void closeReal(Real& r) {
        qor::CObject::destroyObject(r.client);
        qor::CObject::destroyObject(r.connector);
        r = Real();
    }
    // Runs blocks until the collector has nothing pending, and delivers what was posted.
    void quiesce() {
        // A fixed four rounds of flushing at time 0 and pumping, so updates posted by one flush
        // and delivered by the pump can still be flushed and delivered by the next round.
        for (int i = 0; i < 4; ++i) {
            collector->flushUpdates(0.0);
            qor::sys::pumpMessages();
        }
    }
    // Holds the parameter's lock while reading its storage so the host thread cannot change it
    // mid-comparison; row counts must match before rows are compared one by one, and a mismatch
    // returns from this helper only.
    static void expectMirrored(Mirror& mirror, CAudioParam* p, const char* what) {
        qor::sys::ScopedLock hold(p->lock());
        const qor::CAudioParamStorage& s = p->currentValues();
        ASSERT_EQ(mirror.storage.rowCount(), s.rowCount()) << what;
        for (int32_t row = 0; row < s.rowCount(); ++row)
            EXPECT_EQ(rowOf(mirror.storage, row), rowOf(s, row)) << what << " row " << row;
    }
    // Returns the format by value, read under the lock, so the caller never uses the storage after
    // the lock is released.
    qor::CAudioParamFormat formatOf(CAudioParam* p) {
        qor::sys::ScopedLock hold(p->lock());
        return p->currentValues().format();
    }

    Bytes resource;
    qor::CAudioParamRegistry* rtg = nullptr;
    CAudioParam* gain = nullptr;
    CAudioParam* band = nullptr;
};

} // namespace

TEST_F(InterfaceThreads, ParameterStorm) {
    Watchdog watchdog("parameter storm");
    Real c = openReal("storm");
    ASSERT_NE(c.client, nullptr);
    Mirror gainMirror, bandMirror;
    // Both listeners exist before the threads start, so their mirrors see every change; the
    // returned ids address the parameters in changeParam and resetParam below.
    const uint32_t gainId = c.client->listenParam(S("plugin.modMain.gain"), &gainMirror);
    const uint32_t bandId = c.client->listenParam(S("plugin.modMain.band"), &bandMirror);

    std::atomic<bool> stop{false};
    std::atomic<int> blocks{0}, programs{0};
    // Audio thread: each pass flushes with a time 0.01 later than the last and counts a block; the
    // yield lets the other threads get turns.
    std::thread audio([&] {
        double time = 0.0;
        while (!stop.load()) {
            collector->flushUpdates(time);
            time += 0.01;
            ++blocks;
            std::this_thread::yield();
        }
    });
    std::thread host([&] {
        // Host thread with seed 1234: program change, preset exchange, gain automation or a band
        // change, each picked with random() % 4.
        std::mt19937 random(1234);
        while (!stop.load()) {
            switch (random() % 4) {
            case 0:
                rtg->setProgram(int32_t(random() % 3), nullptr);
                ++programs;
                break;
            case 1:
                rtg->exchangeShadowPreset();
                break;
            case 2:
                setRow(gain, 0, {double(random() % 100), 1, 2, 3}); // automation
                break;
            default:
                // Band gets one value in row 0 or row 1.
                setRow(band, int32_t(random() % 2), {double(random() % 100)});
                break;
            }
            std::this_thread::yield();
        }
    });

    // The user-interface thread: gestures, undo and redo, extra listeners.
    std::mt19937 random(42);
    // The user-interface loop runs for 1.5 s of wall time, so its number of iterations varies from
    // run to run even with fixed seeds; the more-than-10 checks at the end depend on that time.
    const auto end = Clock::now() + std::chrono::milliseconds(1500);
    std::vector<std::pair<uint32_t, Mirror*>> extra;
    int gestures = 0;
    while (Clock::now() < end) {
        switch (random() % 5) {
        case 0:
        case 1: {
            // One gesture is one undo step holding one to four moves, and each move changes a band
            // row and gain row 0 under that step.
            const uint32_t step = c.client->createUndoData(S("Drag"), random() % 2 == 0, 7);
            const int moves = 1 + int(random() % 4);
            for (int m = 0; m < moves; ++m) {
                const Values v{double(random() % 50)};
                // The format is read under the lock right before each change, because the host
                // thread can act on the parameter between moves.
                c.client->changeParam(bandId, numbers(formatOf(band), int32_t(random() % 2), 0, v), step);
                const Values g{double(random() % 50), 1, 2, 3};
                c.client->changeParam(gainId, numbers(formatOf(gain), 0, 0, g), step);
            }
            // One gesture in four is dropped with removeUndoData and the rest are submitted with
            // an empty name; both kinds must still leave the host's begins and ends balanced.
            if (random() % 4 == 0) {
                c.client->removeUndoData(step);
            } else {
                c.client->submitUndoData(step, S(""));
            }
            ++gestures;
            break;
        }
        case 2:
            c.client->setUndoHistoryPos(int32_t(random() % 5));
            break;
        case 3:
            // Up to four extra gain listeners are added; after that each pass removes the newest,
            // and its mirror is deleted only after unlistenParam has returned.
            if (extra.size() < 4) {
                auto* m = new Mirror();
                extra.emplace_back(c.client->listenParam(S("plugin.modMain.gain"), m), m);
            } else {
                c.client->unlistenParam(extra.back().first);
                delete extra.back().second;
                extra.pop_back();
            }
            break;
        default:
            c.client->resetParam(bandId, -1, -1, uint32_t(-1), false);
            break;
        }
        // Pumping on this thread delivers the posted notifications that fill the mirrors.
        qor::sys::pumpMessages();
    }
    // Both threads are stopped and joined before quiesce, so nothing changes the parameters while
    // the last updates are flushed and delivered.
    stop.store(true);
    host.join();
    audio.join();
    quiesce();

    EXPECT_GT(gestures, 10);
    EXPECT_GT(blocks.load(), 10);
    EXPECT_GT(programs.load(), 0);
    EXPECT_GT(gainMirror.updates, 10);
    expectMirrored(gainMirror, gain, "gain");
    expectMirrored(bandMirror, band, "band");
    // Extra listeners still registered at the end, zero to four of them, must mirror gain as well.
    for (auto& [id, m] : extra)
        expectMirrored(*m, gain, "extra gain listener");
    GestureCount count;
    count.take(base->edits);
    EXPECT_GT(count.begins, 0);
    EXPECT_TRUE(count.balanced());
    // No undo step may remain open once every gesture has been submitted or removed.
    EXPECT_EQ(base->pendingStepCount(), 0);
    // The client is closed while extra listeners are still registered; the listener count must
    // reach 0 all the same, and only then are those mirrors deleted.
    closeReal(c);
    for (auto& [id, m] : extra)
        delete m;
    EXPECT_EQ(base->paramListenerCount(), 0);
}

TEST_F(InterfaceThreads, EditorChurnDuringHostBroadcasts) {
    Watchdog watchdog("editor churn");
    std::atomic<bool> stop{false};
    std::thread host([&] {
        std::mt19937 random(99);
        while (!stop.load()) {
            setRow(gain, 0, {double(random() % 100), 1, 2, 3});
            if (random() % 8 == 0) rtg->setProgram(int32_t(random() % 3), nullptr);
            std::this_thread::yield();
        }
    });
    std::mt19937 random(7);
    // A thousand open-and-close cycles, each creating a client under the same name "churn".
    for (int i = 0; i < 1000; ++i) {
        Real r = openReal("churn");
        ASSERT_NE(r.client, nullptr);
        Mirror m;
        // The mirror lives on the stack and is destroyed at the end of the iteration, after
        // closeReal.
        r.client->listenParam(S("plugin.modMain.gain"), &m);
        if (random() % 2) {
            // In half of the cycles a step is opened, band is also listened on the same mirror,
            // and one change is sent; its id has 1 in the low 16 bits and the client index above
            // them, so client index 3 gives 196609.
            const uint32_t step = r.client->createUndoData(S("Open gesture"), false, -1);
            const Values g{double(i % 50), 1, 2, 3};
            r.client->listenParam(S("plugin.modMain.band"), &m);
            r.client->changeParam(1u + (uint32_t(r.client->clientIndex()) << 16),
                                  numbers(formatOf(gain), 0, 0, g), step);
            // The step stays open: closing the editor must end its gestures.
        }
        // A third of the cycles pump before closing; the others close while posted messages are
        // still queued.
        if (random() % 3 == 0) qor::sys::pumpMessages();
        closeReal(r);
    }
    stop.store(true);
    host.join();
    quiesce();
    EXPECT_EQ(connector->clientCount(), 0);
    // The thousandth client's index is 999.
    EXPECT_EQ(connector->lastClientIndex(), 999);
    EXPECT_EQ(base->paramListenerCount(), 0);
    // Steps were left open above, so no pending steps together with balanced gestures means that
    // closing each editor ended everything it had begun.
    EXPECT_EQ(base->pendingStepCount(), 0);
    GestureCount count;
    count.take(base->edits);
    EXPECT_GT(count.begins, 0);
    EXPECT_TRUE(count.balanced());
}
