// The shared attribute across threads: saves made on another thread reach the mirror only as posted
// updates run on the mirror's own thread, and mirrors may be destroyed while another thread saves.
#include <gtest/gtest.h>

#include <stdlib.h>

#include <atomic>
#include <deque>
#include <filesystem>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "Core/CApplicationData.h"
#include "Core/CMemoryWriteBuffer.h"
#include "Core/CObjectEventBridge.h"
#include "Core/CSharedAttribute.h"
#include "Core/CSystem.h"
#include "ObjectTestSupport.h"
#include "Platform/Thread.h"

namespace {

using namespace objtest;
namespace fs = std::filesystem;
using qor::CObject;
using qor::CSharedAttribute;

// Queues the posted maps from any thread; the owner's thread takes them out.
class LockedQueueBridge : public qor::CObjectEventBridge {
public:
    qor::CError* post(qor::CAttrMap* params) override {
        // post is called from the saver thread while the test thread takes; the mutex keeps the
        // deque consistent between them.
        std::lock_guard<std::mutex> guard(lock);
        queue.push_back(*params);
        return nullptr;
    }
    bool take(qor::CAttrMap& out) {
        // The front is copied out and removed under the lock, so the event runs outside it and a
        // post never waits for a delivery.
        std::lock_guard<std::mutex> guard(lock);
        if (queue.empty()) return false;
        out = queue.front();
        queue.pop_front();
        return true;
    }
    std::mutex lock;
    std::deque<qor::CAttrMap> queue;
};

// The item bytes of a text, as storeValue writes them.
qor::CByteBuffer itemBytes(const std::string& text) {
    // Written with the same string writer that storeValue uses, so the mirror can read the saved
    // item as text.
    qor::CMemoryWriteBuffer buffer(2048);
    EXPECT_EQ(buffer.writeString(S(text.c_str())), nullptr);
    qor::CByteBuffer bytes;
    buffer.getData(bytes, false);
    return bytes;
}

class SharedAttrThreadsTest : public ObjectTest {
protected:
    void SetUp() override {
        ObjectTest::SetUp();
        ASSERT_EQ(qor::buildClassRegistry(qor::sharedAttributeCreatorTable()), nullptr);
        char pattern[] = "/tmp/qor-shared-attr-threads-XXXXXX";
        ASSERT_NE(mkdtemp(pattern), nullptr);
        folder = pattern;
        setenv("XDG_CONFIG_HOME", (folder + "/user").c_str(), 1);
        setenv("XDG_CONFIG_DIRS", (folder + "/common").c_str(), 1);
        savedModuleFolder = qor::moduleFolder();
        qor::moduleFolder() = qor::CString((folder + "/module/").c_str());
        // Only the local store is reset, since every save here goes to the local store.
        qor::CLocalData::instance().resetForTesting();

        makeSharedRoot();
        root = makeRoot();
        // The root takes this thread and the locked bridge, so saves made on the saver thread
        // reach the mirror only as queued updates run here.
        root->inheritsOwnerThread = false;
        root->ownerThreadId = qor::sys::currentThreadId();
        root->ownerEventBridge = &bridge;
    }
    void TearDown() override {
        ObjectTest::TearDown();
        qor::CLocalData::instance().resetForTesting();
        qor::moduleFolder() = savedModuleFolder;
        std::error_code ignored;
        fs::remove_all(folder, ignored);
    }

    // Runs the queued updates on this thread; returns how many reached an object.
    int pump() {
        int delivered = 0;
        qor::CAttrMap params;
        while (bridge.take(params)) {
            // Only the name is checked, not the id, so an update for a destroyed mirror is dropped
            // only while no object of that name exists.
            CObject* listener = root->findObject(params.findOrInsertText("listener").getString());
            if (!listener) continue;
            EXPECT_EQ(
                errorText(listener->runEvent(params.findOrInsertText("listener-proc").getString(), &params)),
                "");
            ++delivered;
        }
        return delivered;
    }

    CSharedAttribute* makeMirror(const char* name) {
        qor::CAttrMap pending;
        pending.findOrInsertText("attribute").setString(S("value"));
        // Every mirror fills "value" from the same item and has no def-value.
        pending.findOrInsertText("data-name").setString(S("shared-item"));
        CSharedAttribute* mirror = nullptr;
        EXPECT_EQ(errorText(root->createChild(mirror, S("core:shared-attribute"), S(name), false, &pending,
                                              nullptr)),
                  "");
        return mirror;
    }

    LockedQueueBridge bridge;
    CObject* root = nullptr;
    std::string folder;
    qor::CString savedModuleFolder;
};

TEST_F(SharedAttrThreadsTest, SavesOfAnotherThreadArriveAsUpdatesOnTheOwnersThread) {
    CSharedAttribute* mirror = makeMirror("mirror");
    ASSERT_NE(mirror, nullptr);
    // Each save notifies the single mirror once, so 40 saves must give 40 delivered updates.
    constexpr int kSaves = 40;
    std::atomic<bool> done{false};
    std::thread saver([&] {
        for (int i = 0; i < kSaves; ++i)
            qor::CLocalData::instance().save(S("shared-item"), itemBytes("v" + std::to_string(i)), nullptr,
                                             qor::CApplicationData::kTypeString);
        done = true;
    });
    int delivered = 0;
    // Updates are run on this thread while the saves go on; the pump after join collects the ones
    // posted after the last pass.
    while (!done.load())
        delivered += pump();
    saver.join();
    delivered += pump();
    EXPECT_EQ(delivered, kSaves);
    // With 40 saves, the mirror ends with the text of the last one, "v39".
    EXPECT_EQ(U(mirror->getAttrString(S("value"))), "v" + std::to_string(kSaves - 1));
}

TEST_F(SharedAttrThreadsTest, MirrorsComeAndGoWhileAnotherThreadSaves) {
    std::atomic<bool> stop{false};
    std::thread saver([&] {
        int i = 0;
        while (!stop.load())
            qor::CLocalData::instance().save(S("shared-item"), itemBytes("w" + std::to_string(i++)), nullptr,
                                             qor::CApplicationData::kTypeString);
    });
    // Each round attaches and detaches a bridge while the other thread keeps saving and notifying
    // the item.
    for (int round = 0; round < 30; ++round) {
        CSharedAttribute* mirror = makeMirror("m");
        pump();
        CObject::destroyObject(mirror);
        pump(); // updates posted for the destroyed mirror find nobody
    }
    stop = true;
    saver.join();
    pump();
    qor::CLocalData& store = qor::CLocalData::instance();
    // Every destroyed mirror left the store, so no bridge on the item remains.
    EXPECT_EQ(store.bridgeCount(store.eventIdOf(S("shared-item"))), 0);
}

} // namespace
