// The shared banks under two threads (labels "manager" and "threads"): the managers of two instances,
// each in a tree of its own on a user-interface thread of its own, add, insert, rename and delete shared
// banks with fixed seeds while the other does the same, each save notifying both through the store.
// Once both are done and have handled what was posted to them, both hold exactly the banks of the
// store's file. Run under the thread sanitizer (the name carries "Threads").
#include "ManagerSupport.h"

#include <barrier>
#include <mutex>
#include <random>
#include <thread>

using namespace mgrtest;
using qor::CString;

namespace {

constexpr int kRounds = 150;

class ManagerThreads : public ManagerTree {};

} // namespace

TEST_F(ManagerThreads, TwoInstancesEditTheSharedBanks) {
    Watchdog watchdog("shared banks", 300);
    std::mutex treeLock; // trees are built and taken down one at a time
    std::barrier edited(2);
    std::vector<uint8_t> results[2];
    auto instance = [&](int index) {
        qor::CObject* root = nullptr;
        TestManager* m = nullptr;
        {
            std::lock_guard<std::mutex> hold(treeLock);
            root = qor::CObject::create(&qor::baseDescriptor());
            root->initAsRoot();
            root->setNotifyServer(new qor::CNotifyServer());
            qor::CObject* thread = make<qor::CObject>(root, "ui:ui-event-bridge", "ui", {});
            thread->notifyServer = root->notifyServer;
            m = make<TestManager>(thread, "test:preset-manager", "manager",
                                  {{"store-name", "shared-banks"}, {"defbankname", "Bank"}});
        }
        ASSERT_NE(m, nullptr);
        std::mt19937 random(uint32_t(17 + index));
        for (int round = 0; round < kRounds; ++round) {
            qor::sys::pumpMessages();
            const int32_t banks = m->presetCore.sharedBanks.count();
            m->bankRow = banks > 0 ? 2 + int32_t(random() % uint32_t(banks)) : 0;
            qor::CAttrMap params;
            switch (random() % 4) {
            case 0:
                params.findOrInsertText("is-insert").setText("true");
                EXPECT_EQ(errorText(m->runEvent(CString("bank-add"), &params)), "");
                break;
            case 1:
                EXPECT_EQ(errorText(m->runEvent(CString("bank-add"))), "");
                break;
            case 2:
                m->edited = "T" + std::to_string(index) + "-" + std::to_string(round);
                EXPECT_EQ(errorText(m->runEvent(CString("bank-rename"))), "");
                m->edited.clear();
                break;
            default:
                if (banks > 3) {
                    EXPECT_EQ(errorText(m->runEvent(CString("bank-delete"))), "");
                }
                break;
            }
            m->take();
        }
        edited.arrive_and_wait();
        for (int i = 0; i < 10; ++i) {
            qor::sys::pumpMessages();
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        }
        results[index] = m->banksBytes();
        {
            std::lock_guard<std::mutex> hold(treeLock);
            qor::CObject::destroyObject(root);
        }
        qor::sys::pumpMessages();
        qor::sys::releaseIdleThreadQueue();
    };
    std::thread first(instance, 0);
    std::thread second(instance, 1);
    first.join();
    second.join();
    const std::vector<uint8_t> stored = storedItem();
    ASSERT_GT(stored.size(), 4u);
    EXPECT_EQ(results[0], stored);
    EXPECT_EQ(results[1], stored);
}
