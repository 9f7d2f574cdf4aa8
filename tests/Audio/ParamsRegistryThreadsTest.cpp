// A user-interface thread makes undoable changes, renames the program through the preset-name
// parameter and moves in the undo history, a host thread switches programs, saves and restores the
// bank and exchanges the A/B states, and an audio thread flushes the changes to listeners block by
// block. Nothing may deadlock, and once all stop the applied values equal the current values. Run
// under the thread sanitizer, this finds unguarded sharing between the registries, the undo history
// and the collector.
#include <gtest/gtest.h>

#include <atomic>
#include <thread>

#include "ParamsRegistrySupport.h"

using namespace regtest;
using qor::CAudioParam;
using qor::CAudioParamRegistry;
using qor::CAudioParamUndoEntry;

namespace {

constexpr int kRegistryRounds = 300;

using RegistryThreads = Tree;

} // namespace

TEST_F(RegistryThreads, UiHostAndAudioThreadsTogether) {
    defineNumbers("modMain.gain", "1,1,1,1");
    defineNumbers("modMain.band", "2");
    defineText("modMain.preset-name", "Default");
    // Three programs to switch between.
    qor::CAudioPresetBank bank;
    bank.resize(3);
    for (int i = 0; i < 3; ++i)
        bank.preset(i)->name = S(("QRTG:P" + std::to_string(i)).c_str());
    Bytes resource;
    registerBankResource("ThreadsROM.cbf", bank, resource);
    CAudioParamRegistry* rtg = registry("param-registry", "QRTG", "plugin.modMain",
                                        {{"is-master", "true"},
                                         {"file", "ThreadsROM.cbf"},
                                         {"preset-name-param", "plugin.modMain.preset-name"},
                                         {"preset-naming", "Master preset"}});
    ASSERT_NE(rtg, nullptr);
    ASSERT_EQ(rtg->getProgramCount(), 3);
    CAudioParam* gain = collector->getParam(S("plugin.modMain.gain"));
    CAudioParam* band = collector->getParam(S("plugin.modMain.band"));
    CAudioParam* presetName = defined("plugin.modMain.preset-name");
    collector->bindParams();
    ASSERT_NE(gain->info().defined, false);

    Listener listener;
    collector->flushUpdates(0.0);
    listener.node =
        collector->addListener(gain, &listener.queue, &listener.storage, &listener.changed, -1, -1);

    std::atomic<bool> stop{false};
    std::thread audio([&] {
        double time = 0.0;
        while (!stop.load()) {
            collector->flushUpdates(time);
            listener.queue.clear();
            time += 1.0;
            std::this_thread::yield();
        }
    });
    std::thread host([&] {
        for (int i = 0; i < kRegistryRounds; ++i) {
            switch (i % 5) {
            case 4:
                rtg->setProgram(i % 3, nullptr);
                break;
            case 0: {
                qor::CMemoryWriteBuffer w(2048);
                qor::CError* error = rtg->acquireBank(false, w);
                EXPECT_EQ(error, nullptr);
                delete error;
                const Bytes bytes = bytesOf(w);
                qor::CMemoryReader r(bytes.data(), int32_t(bytes.size()));
                EXPECT_EQ(errorText(rtg->activateBank(r, true)), "");
                break;
            }
            case 1:
                rtg->exchangeShadowPreset();
                break;
            case 2: {
                qor::CMemoryWriteBuffer w(2048);
                qor::CError* error = rtg->acquirePreset(false, -1, -1, w);
                EXPECT_EQ(error, nullptr);
                delete error;
                const Bytes bytes = bytesOf(w);
                qor::CMemoryReader r(bytes.data(), int32_t(bytes.size()));
                EXPECT_EQ(errorText(rtg->activatePreset(r, true, -1)), "");
                break;
            }
            default:
                rtg->activateDefaultPreset();
                break;
            }
        }
    });
    std::thread ui([&] {
        for (int i = 0; i < kRegistryRounds; ++i) {
            auto* entry = new CAudioParamUndoEntry(S("Drag"), true, i % 3);
            setRow(gain, 0, {double(i % 10), 1, 2, 3}, entry);
            setRow(band, 0, {double(i % 5)}, entry);
            undo->addEntry(entry);
            if (i % 7 == 0)
                presetName->setStringValue(0, 0, S(("Name " + std::to_string(i)).c_str()), nullptr, nullptr,
                                           nullptr);
            if (i % 5 == 0) undo->setHistoryPosition(0, true);
            if (i % 5 == 1) undo->setHistoryPosition(2, true);
        }
    });
    ui.join();
    host.join();
    stop.store(true);
    audio.join();

    // The changes of the last block are applied at the next block that finds changes pending.
    collector->flushUpdates(0.0);
    setRow(band, 0, {4});
    collector->flushUpdates(0.0);
    {
        qor::sys::ScopedLock locked(gain->lock());
        EXPECT_EQ(rowOf(gain->appliedValues, 0), rowOf(gain->currentValues(), 0));
    }
    gain->releaseListener(listener.node);
    qor::embeddedResourceMap.erase(S("ThreadsROM.cbf"));
}
