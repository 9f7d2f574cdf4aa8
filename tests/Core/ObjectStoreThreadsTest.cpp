// Application-data stores used from several threads at once: saves, loads, bridges that load from the
// store inside their notification, and bridges attached and detached meanwhile.
#include <gtest/gtest.h>

#include <atomic>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "Core/CApplicationData.h"
#include "Core/CByteBuffer.h"
#include "Core/CString.h"

using namespace qor;

namespace {

// Type tag passed to every save and load in this test, so each save is read back as the same type.
constexpr uint32_t kString = CApplicationData::kTypeString;

struct Watcher {
    struct Bridge : CApplicationDataBridge<Watcher> {
        explicit Bridge(Watcher* owner) : CApplicationDataBridge<Watcher>(owner) {}
        // Detaches while the owning Watcher is still whole: bridge is the last member, so it is
        // destroyed before item and store.
        ~Bridge() override { detach(); }
        void onBridgeEvent(const CBridgeEvent*) override {
            Watcher* watcher = owner();
            watcher->heard.fetch_add(1);
            // The store's lock is taken inside the subject's lock here.
            CByteBuffer out;
            watcher->store->load(watcher->item, out, kString, false);
            // Each notification follows a save of "shared", so the load should always find bytes;
            // an empty result is counted here and must stay at zero.
            if (out.isEmpty()) watcher->emptyLoads.fetch_add(1);
        }
    };
    // Members are built in declaration order, so store and item are set before the bridge is built
    // with this.
    Watcher(CApplicationData* s, const char* name) : store(s), item(name), bridge(this) {}
    CApplicationData* store;
    CString item;
    std::atomic<int> heard{0};
    std::atomic<int> emptyLoads{0};
    Bridge bridge;
};

} // namespace

TEST(ObjectStoreThreads, ConcurrentSavesLoadsAndBridges) {
    char pattern[] = "/tmp/qor-store-threads-XXXXXX";
    ASSERT_NE(mkdtemp(pattern), nullptr);
    const std::string root = pattern;
    // Both config roots point into the fresh temporary directory, so the store's files land there
    // and are removed at the end.
    setenv("XDG_CONFIG_HOME", (root + "/user").c_str(), 1);
    setenv("XDG_CONFIG_DIRS", (root + "/common").c_str(), 1);

    {
        CApplicationData store(CString("Brimsel/Threads/"), CString(), CString("AppDataTest_"));
        constexpr int kThreads = 4;
        constexpr int kSaves = 15;
        std::vector<Watcher*> watchers;
        for (int i = 0; i < kThreads; ++i) {
            watchers.push_back(new Watcher(&store, "shared"));
            watchers.back()->bridge.attachItem(&store, watchers.back()->item);
        }
        // The roaming watcher's counts are never checked; it only churns attachments while the
        // saves run.
        Watcher roaming(&store, "shared");
        std::atomic<bool> done{false};

        std::vector<std::thread> threads;
        for (int t = 0; t < kThreads; ++t) {
            threads.emplace_back([&, t] {
                const std::string own = "own-" + std::to_string(t);
                for (int i = 0; i < kSaves; ++i) {
                    const std::string text = own + ":" + std::to_string(i);
                    CByteBuffer bytes;
                    bytes.assign(text.data(), static_cast<int32_t>(text.size()));
                    store.save(CString("shared"), bytes, nullptr, kString);
                    store.save(CString(own.c_str()), bytes, nullptr, kString);
                    CByteBuffer out;
                    store.load(CString(own.c_str()), out, kString, i % 3 == 0);
                    EXPECT_EQ(std::string(reinterpret_cast<const char*>(out.data()), out.size()), text);
                }
            });
        }
        threads.emplace_back([&] {
            const CString names[] = {CString("shared"), CString("own-0"), CString("elsewhere")};
            // Runs at least 200 rounds and keeps going until the savers finish; every fifth round
            // (i = 0, 5, 10, …) detaches right after attaching.
            for (int i = 0; !done.load() || i < 200; ++i) {
                roaming.bridge.attachItem(&store, names[i % 3]);
                if (i % 5 == 0) roaming.bridge.detach();
            }
        });
        for (int t = 0; t < kThreads; ++t)
            threads[t].join();
        // Set only after all saver threads have joined, so the roaming thread overlaps every save.
        done.store(true);
        threads.back().join();

        for (Watcher* watcher : watchers) {
            // Every thread saves "shared" kSaves times, so each watcher hears 4 × 15 = 60
            // notifications.
            EXPECT_EQ(watcher->heard.load(), kThreads * kSaves);
            EXPECT_EQ(watcher->emptyLoads.load(), 0);
            delete watcher;
        }
    }
    // The error_code overload keeps a failed cleanup from throwing after the checks.
    std::error_code ignored;
    std::filesystem::remove_all(root, ignored);
}
