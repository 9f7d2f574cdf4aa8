// Events on one thread: running handlers by name, listening by full name, raising with inline delivery,
// deinit's withdrawal of registrations, and posting without a thread owner.
#include "ObjectTestSupport.h"

#include "Core/CNotifyServer.h"
#include "Core/CObjectEventBridge.h"
#include "Platform/Thread.h"

#include <algorithm>
#include <functional>

using namespace qor;
using namespace objtest;

namespace {

// Counts posts; never delivers.
class CountingBridge : public CObjectEventBridge {
public:
    // Counts posts and records the last listener but queues nothing. Posted events therefore never
    // run and never show up in the event log.
    CError* post(CAttrMap* params) override {
        ++posts;
        lastListener = U(params->findOrInsertText("listener").getString());
        return nullptr;
    }
    int posts = 0;
    std::string lastListener;
};

// The "act" handler is a lambda without captures, so a test passes behaviour to it through this
// global. It is reset in SetUp and TearDown so one test's closure cannot leak into the next.
std::function<void(CObject*)> g_act; // run by the handler "act"

class EventsTest : public ObjectTest {
protected:
    // The root gets a notify server. "ui" is made a thread owner on the current thread that posts
    // through bridge, and sender and listener are recorders below it.
    void SetUp() override {
        ObjectTest::SetUp();
        makeSharedRoot();
        root = makeRoot();
        root->setNotifyServer(new CNotifyServer());
        owner = add(root, "core:object", "ui");
        owner->inheritsOwnerThread = false;
        owner->ownerThreadId = sys::currentThreadId();
        owner->ownerEventBridge = &bridge;
        sender = add(owner, "test:recorder", "sender");
        listener = add(owner, "test:recorder", "listener");
        eventLog().clear();
        g_act = nullptr;
        // "act" records and runs g_act.
        listener->classDescriptor->setEventHandler(S("act"), [](CObject* o) -> CError* {
            logLine(o, "act");
            if (g_act) g_act(o);
            return nullptr;
        });
    }
    void TearDown() override {
        g_act = nullptr;
        listener->classDescriptor->eventHandlers.erase(S("act"));
        ObjectTest::TearDown();
    }
    // Two new recorders under the owner, the lower address first (the order of delivery).
    std::pair<CObject*, CObject*> orderedPair(const char* x, const char* y) {
        CObject* first = add(owner, "test:recorder", x);
        CObject* second = add(owner, "test:recorder", y);
        if (second < first) std::swap(first, second);
        eventLog().clear();
        return {first, second};
    }
    // Returns the server's entry for the event, or null when none exists.
    CNotifyEventEntry* entryOf(const char* event) {
        auto it = root->notifyServer->events.find(S(event));
        return it ? it->value : nullptr;
    }

    CountingBridge bridge;
    CObject* root = nullptr;
    CObject* owner = nullptr;
    CObject* sender = nullptr;
    CObject* listener = nullptr;
};

// Called without a map, "ping-params" still receives one, an empty map, so x logs empty. An
// unknown name gives an error that ends with the object's full name.
TEST_F(EventsTest, RunEventByName) {
    EXPECT_EQ(listener->runEvent(S("ping")), nullptr);
    CAttrMap params;
    params.findOrInsertText("x").setInt(5);
    EXPECT_EQ(listener->runEvent(S("ping-params"), &params), nullptr);
    EXPECT_EQ(listener->runEvent(S("ping-params")), nullptr); // an empty map
    EXPECT_EQ(eventLog(), (std::vector<std::string>{"ui.listener:ping", "ui.listener:ping-params x=5",
                                                    "ui.listener:ping-params x="}));
    const std::string text = errorText(listener->runEvent(S("nope")));
    EXPECT_EQ(text.substr(0, text.find('\n')), "Unknown event 'nope'.");
    EXPECT_NE(text.find(" ) // ui.listener"), std::string::npos);
}

// Both listeners share the raising thread's owner, so they run inside notify. Their order follows
// addresses, so the log is sorted before comparing. notify writes sender and event-name into the
// caller's map. With forced posting there is one post per listener, 2 in all.
TEST_F(EventsTest, ListenersOfTheRaisingThreadRunInsideTheRaise) {
    listener->listenObject(S("ui.sender"), S("changed"), S("ping"));
    CObject* second = add(owner, "test:recorder", "second");
    second->listenObject(S("ui.sender"), S("changed"), S("ping-params"));
    eventLog().clear();
    CAttrMap params;
    params.findOrInsertText("x").setText("7");
    ASSERT_EQ(errorText(sender->notify(S("changed"), &params, false)), "");
    std::vector<std::string> log = eventLog();
    std::sort(log.begin(), log.end());
    EXPECT_EQ(log, (std::vector<std::string>{"ui.listener:ping", "ui.second:ping-params x=7"}));
    EXPECT_EQ(U(params.findOrInsertText("sender").getString()), "ui.sender");
    EXPECT_EQ(U(params.findOrInsertText("event-name").getString()), "changed");
    EXPECT_EQ(bridge.posts, 0);
    // Forced posting goes through the owner's bridge for every listener.
    eventLog().clear();
    ASSERT_EQ(sender->notify(S("changed"), true), nullptr);
    EXPECT_TRUE(eventLog().empty());
    EXPECT_EQ(bridge.posts, 2);
}

// The second listenObject for the same sender and event replaces the first handler, so only
// ping-params runs.
TEST_F(EventsTest, ListeningTwiceKeepsTheSecondHandlerAndUnlistenStops) {
    listener->listenObject(S("ui.sender"), S("changed"), S("ping"));
    listener->listenObject(S("ui.sender"), S("changed"), S("ping-params"));
    ASSERT_EQ(sender->notify(S("changed"), false), nullptr);
    EXPECT_EQ(eventLog(), (std::vector<std::string>{"ui.listener:ping-params x="}));
    listener->unlistenObject(S("ui.sender"), S("changed"));
    listener->unlistenObject(S("ui.sender"), S("changed")); // nothing left: no effect
    EXPECT_TRUE(listener->listenedEvents.isEmpty());
    eventLog().clear();
    ASSERT_EQ(sender->notify(S("changed"), false), nullptr);
    EXPECT_TRUE(eventLog().empty());
}

// An unknown handler writes one debug line and registers nothing.
TEST_F(EventsTest, UnknownHandlerIsOneDebugLineAndNoRegistration) {
    DebugLines lines;
    listener->listenObject(S("ui.sender"), S("changed"), S("no-handler"));
    ASSERT_EQ(lines.lines.size(), 1u);
    EXPECT_EQ(lines.lines[0], "Event handler 'no-handler' not found in listenObject(). // ui.listener");
    EXPECT_TRUE(listener->listenedEvents.isEmpty());
}

// The registration names ui.later before any such object exists. The object created later under
// that full name reaches the listener.
TEST_F(EventsTest, ListeningIsByFullName) {
    listener->listenObject(S("ui.later"), S("changed"), S("ping"));
    CObject* later = add(owner, "core:object", "later");
    ASSERT_EQ(later->notify(S("changed"), false), nullptr);
    EXPECT_EQ(eventLog(), (std::vector<std::string>{"ui.listener:ping"}));
}

// The first error ends the delivery and comes back from notify. If failing has the lower address,
// only "boom" is logged; otherwise "ping" runs first, which makes 2 lines.
TEST_F(EventsTest, AFailingHandlerStopsTheDelivery) {
    CObject* failing = add(owner, "test:recorder", "failing");
    // "fail" is an attribute handler; run it as an event handler through a record of its own.
    failing->classDescriptor->setEventHandler(S("boom"), [](CObject* o) -> CError* {
        logLine(o, "boom");
        return addError(nullptr, S("Test/Events"), 1, o->fullName, S("boom failed"));
    });
    failing->listenObject(S("ui.sender"), S("changed"), S("boom"));
    listener->listenObject(S("ui.sender"), S("changed"), S("ping"));
    const std::string text = errorText(sender->notify(S("changed"), false));
    EXPECT_EQ(text.substr(0, text.find('\n')), "boom failed");
    EXPECT_NE(text.find("Core/CNotifyServer( "), std::string::npos);
    EXPECT_NE(text.find(" ) // ui.sender"), std::string::npos);
    // Listeners run in ascending address order; the one after the failing one did not run.
    const bool failingFirst = failing < listener;
    EXPECT_EQ(eventLog().size(), failingFirst ? 1u : 2u);
    failing->classDescriptor->eventHandlers.erase(S("boom"));
}

// Destroying gone withdraws its registration during deinit, so the notify afterwards adds nothing
// to the log.
TEST_F(EventsTest, DeinitWithdrawsRegistrations) {
    CObject* gone = add(owner, "test:recorder", "gone");
    gone->listenObject(S("ui.sender"), S("changed"), S("ping"));
    CObject::destroyObject(gone);
    ASSERT_EQ(sender->notify(S("changed"), false), nullptr);
    EXPECT_EQ(eventLog(), (std::vector<std::string>{"ui.gone:deinit", "ui.gone:delete"}));
}

// With no server, notify leaves the map empty, yet listenObject still records the registration in
// listenedEvents.
TEST_F(EventsTest, ObjectsWithoutServerOrOwner) {
    // No server: notify succeeds and leaves the map alone.
    CObject* plain = makeRoot();
    CObject* child = add(plain, "test:recorder", "child");
    CAttrMap params;
    EXPECT_EQ(child->notify(S("changed"), &params, false), nullptr);
    EXPECT_TRUE(params.isEmpty());
    child->listenObject(S("child"), S("changed"), S("ping"));
    EXPECT_TRUE(child->listenedEvents.contains(S("child")));
    // No thread owner: postEvent does nothing.
    child->postEvent(S("x"), S("ping"), &params);
    EXPECT_TRUE(params.isEmpty());
    // A listener outside every owner's subtree is skipped.
    CObject* outside = add(root, "test:recorder", "outside");
    // outside lies under root, not under ui, so no thread owner is found for it.
    outside->listenObject(S("ui.sender"), S("changed"), S("ping"));
    eventLog().clear();
    ASSERT_EQ(sender->notify(S("changed"), false), nullptr);
    EXPECT_TRUE(eventLog().empty());
}

// postEvent writes sender, listener, listener-id and listener-proc into the caller's map and posts
// it through the owner's bridge. findThreadOwner climbs to ui and hands back its bridge; root has
// no thread owner.
TEST_F(EventsTest, PostEventNeverRunsInline) {
    CAttrMap params;
    listener->postEvent(S("someone"), S("ping"), &params);
    EXPECT_TRUE(eventLog().empty());
    EXPECT_EQ(bridge.posts, 1);
    EXPECT_EQ(U(params.findOrInsertText("sender").getString()), "someone");
    EXPECT_EQ(U(params.findOrInsertText("listener").getString()), "ui.listener");
    EXPECT_EQ(params.findOrInsertText("listener-id").getInt(-5), listener->objectId);
    EXPECT_EQ(U(params.findOrInsertText("listener-proc").getString()), "ping");
    uint32_t thread = 0;
    CObjectEventBridge* found = nullptr;
    EXPECT_EQ(findThreadOwner(listener, thread, found), owner);
    EXPECT_EQ(found, &bridge);
    EXPECT_EQ(findThreadOwner(root, thread, found), nullptr);
}

// Each new server's id is one more than the last. In a fresh tree with a server, the root has id 0
// and the first added child has id 1.
TEST_F(EventsTest, ServerAndObjectIds) {
    CNotifyServer* next = new CNotifyServer();
    EXPECT_GT(next->id, root->getNotifyServerId());
    CNotifyServer* after = new CNotifyServer();
    EXPECT_EQ(after->id, next->id + 1);
    delete after;
    delete next;
    CObject* fresh = makeRoot();
    fresh->setNotifyServer(new CNotifyServer());
    EXPECT_EQ(fresh->objectId, 0);
    EXPECT_EQ(add(fresh, "core:object", "first")->objectId, 1);
}

// low registers second, yet it runs first.
TEST_F(EventsTest, ListenersRunInAddressOrderNotRegistrationOrder) {
    auto [low, high] = orderedPair("x", "y");
    high->listenObject(S("ui.sender"), S("changed"), S("ping"));
    low->listenObject(S("ui.sender"), S("changed"), S("ping"));
    ASSERT_EQ(sender->notify(S("changed"), false), nullptr);
    EXPECT_EQ(eventLog(),
              (std::vector<std::string>{U(low->fullName) + ":ping", U(high->fullName) + ":ping"}));
}

// Only the first "act" raises again, because depth guards it. The nested raise runs low's act and
// high's ping to the end before the outer raise reaches high, which gives act, act, ping, ping.
// Inside, one delivery is still active; afterwards none is.
TEST_F(EventsTest, ANestedRaiseRunsToTheEndBeforeTheOuterGoesOn) {
    auto [low, high] = orderedPair("x", "y");
    low->listenObject(S("ui.sender"), S("changed"), S("act"));
    high->listenObject(S("ui.sender"), S("changed"), S("ping"));
    int depth = 0;
    g_act = [&](CObject*) {
        if (depth++ == 0) {
            EXPECT_EQ(sender->notify(S("changed"), false), nullptr);
            EXPECT_EQ(entryOf("changed")->activeDeliveries.count(), 1);
        }
    };
    ASSERT_EQ(sender->notify(S("changed"), false), nullptr);
    const std::string l = U(low->fullName), h = U(high->fullName);
    EXPECT_EQ(eventLog(), (std::vector<std::string>{l + ":act", l + ":act", h + ":ping", h + ":ping"}));
    EXPECT_EQ(entryOf("changed")->activeDeliveries.count(), 0);
}

TEST_F(EventsTest, PendingCallsAreMatchedByListenerAndHandlerNotSender) {
    // high listens to "changed" of two senders with one handler; low's handler withdraws high's
    // registration for the other sender while the delivery of the first is running.
    auto [low, high] = orderedPair("x", "y");
    CObject* other = add(owner, "core:object", "other");
    low->listenObject(S("ui.sender"), S("changed"), S("act"));
    high->listenObject(S("ui.sender"), S("changed"), S("ping"));
    high->listenObject(S("ui.other"), S("changed"), S("ping"));
    CObject* target = high;
    g_act = [&](CObject*) { target->unlistenObject(S("ui.other"), S("changed")); };
    eventLog().clear();
    ASSERT_EQ(sender->notify(S("changed"), false), nullptr);
    // high's pending call for ui.sender is dropped as well, because it has the same listener and
    // handler as the withdrawn registration.
    EXPECT_EQ(eventLog(), (std::vector<std::string>{U(low->fullName) + ":act"}));
    // Its registration for the first sender stands.
    g_act = nullptr;
    eventLog().clear();
    ASSERT_EQ(sender->notify(S("changed"), false), nullptr);
    // low's act and high's ping run, showing that high's registration for ui.sender stands.
    // Notifying from other adds nothing.
    EXPECT_EQ(eventLog().size(), 2u);
    ASSERT_EQ(other->notify(S("changed"), false), nullptr);
    EXPECT_EQ(eventLog().size(), 2u);
}

// Raising an event that has no registrations creates no entry and leaves the map untouched.
// Removing a listener from it does nothing. After the last unlisten the entry remains, but the
// sender is gone from it.
TEST_F(EventsTest, EntriesComeWithTheFirstRegistrationAndSendersGoWithTheLast) {
    CAttrMap params;
    ASSERT_EQ(sender->notify(S("never"), &params, false), nullptr);
    EXPECT_EQ(entryOf("never"), nullptr);
    EXPECT_TRUE(params.isEmpty()); // no entry: the map is not touched
    root->notifyServer->removeListener(listener, S("ui.sender"), S("never"));
    EXPECT_EQ(entryOf("never"), nullptr);

    listener->listenObject(S("ui.sender"), S("changed"), S("ping"));
    ASSERT_NE(entryOf("changed"), nullptr);
    EXPECT_TRUE(entryOf("changed")->senders.contains(S("ui.sender")));
    listener->unlistenObject(S("ui.sender"), S("changed"));
    ASSERT_NE(entryOf("changed"), nullptr);
    EXPECT_FALSE(entryOf("changed")->senders.contains(S("ui.sender")));
    ASSERT_EQ(sender->notify(S("changed"), false), nullptr);
    EXPECT_TRUE(eventLog().empty());
}

} // namespace
