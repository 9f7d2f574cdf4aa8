// Events between two real threads, each the owner of a subtree with its own event bridge: inline
// delivery on the raising thread, posting to the other thread's pumped queue, listeners removed or
// replaced before their turn, failing handlers and posts, forced posting by server id, and a stress run
// of both threads raising and re-registering at once.
#include "ObjectTestSupport.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <thread>

#include "Core/CNotifyServer.h"
#include "Core/CUIEventBridge.h"
#include "Platform/MessagePump.h"
#include "Platform/SystemError.h"
#include "Platform/Thread.h"

using namespace qor;
using namespace objtest;

namespace {

// ---------------------------------------------------------------------------------------------------
// What the listeners heard, from any thread.

struct Heard {
    std::string object;
    uint32_t thread = 0;
    std::string sender;
    std::string event;
    std::string listener;
    int32_t listenerId = -99;
    std::string proc;
    std::string x;
};

std::mutex g_heardMutex;
std::vector<Heard> g_heard;
std::function<void(CObject*)> g_action; // run by the handler "act"
std::atomic<int> g_mainCount{0};
std::atomic<int> g_workerCount{0};
std::atomic<int> g_wrongThread{0};
std::atomic<int> g_aCount{0}; // "count" calls of ui.a

std::vector<Heard> heard() {
    std::lock_guard<std::mutex> guard(g_heardMutex);
    return g_heard;
}

std::vector<std::string> heardObjects() {
    std::vector<std::string> out;
    for (const Heard& h : heard())
        out.push_back(h.object);
    return out;
}

void record(CObject* o, CAttrMap* p) {
    Heard h;
    h.object = U(o->fullName);
    h.thread = sys::currentThreadId();
    if (p) {
        h.sender = U(p->findOrInsertText("sender").getString());
        h.event = U(p->findOrInsertText("event-name").getString());
        h.listener = U(p->findOrInsertText("listener").getString());
        h.listenerId = p->findOrInsertText("listener-id").getInt(-99);
        h.proc = U(p->findOrInsertText("listener-proc").getString());
        h.x = U(p->findOrInsertText("x").getString());
    }
    std::lock_guard<std::mutex> guard(g_heardMutex);
    g_heard.push_back(h);
}

// A listener class: "hear" records the parameters, "plain" records without them, "fail" records and
// fails, "act" records and runs g_action, "count" counts by subtree and checks the thread.
class Ear : public CObject {
public:
    static CError* hear(CObject* o, CAttrMap* p) {
        record(o, p);
        return nullptr;
    }
    static CError* plain(CObject* o) {
        record(o, nullptr);
        return nullptr;
    }
    static CError* fail(CObject* o, CAttrMap* p) {
        record(o, p);
        return addError(nullptr, S("Test/Ear"), 1, o->fullName, S("ear refused"));
    }
    static CError* act(CObject* o, CAttrMap* p) {
        record(o, p);
        if (g_action) g_action(o);
        return nullptr;
    }
    static CError* count(CObject* o) {
        uint32_t thread = 0;
        CObjectEventBridge* bridge = nullptr;
        if (!findThreadOwner(o, thread, bridge) || thread != sys::currentThreadId()) ++g_wrongThread;
        if (o->fullName.charAt(0) == 'u') {
            ++g_mainCount;
            if (U(o->fullName) == "ui.a") ++g_aCount;
        } else {
            ++g_workerCount;
        }
        return nullptr;
    }
    static void registerHandlers(CClassDescriptor* d) {
        CObject::registerHandlers(d);
        d->setParamEventHandler(S("hear"), &hear);
        d->setEventHandler(S("plain"), &plain);
        d->setParamEventHandler(S("fail"), &fail);
        d->setParamEventHandler(S("act"), &act);
        d->setEventHandler(S("count"), &count);
    }
};

const CCreatorEntry* earTable() {
    static const CCreatorEntry table[] = {QOR_CREATOR("test:ear", Ear), QOR_CREATOR_END};
    return table;
}

// ---------------------------------------------------------------------------------------------------
// A second thread that runs jobs handed to it, one at a time. It pumps its queue only inside jobs.

class Worker {
public:
    Worker() {
        EXPECT_EQ(sys::startThread(&Worker::main, this, handle_), 0);
        id = handle_.id;
    }
    ~Worker() {
        run([this] { stopping_ = true; });
        sys::joinThread(handle_);
    }
    // Runs fn on the worker and waits for it.
    void run(std::function<void()> fn) {
        start(std::move(fn));
        wait();
    }
    void start(std::function<void()> fn) {
        std::lock_guard<std::mutex> guard(mutex_);
        job_ = std::move(fn);
        done_ = false;
        cv_.notify_all();
    }
    void wait() {
        std::unique_lock<std::mutex> lock(mutex_);
        cv_.wait(lock, [this] { return done_; });
    }
    // Delivers what is queued for the worker's windows.
    void pump() {
        run([] { sys::pumpMessages(); });
    }

    uint32_t id = 0;

private:
    static void main(void* arg) {
        Worker* self = static_cast<Worker*>(arg);
        while (!self->stopping_) {
            std::function<void()> job;
            {
                std::unique_lock<std::mutex> lock(self->mutex_);
                self->cv_.wait(lock, [self] { return bool(self->job_); });
                job = std::move(self->job_);
                self->job_ = nullptr;
            }
            job();
            std::lock_guard<std::mutex> guard(self->mutex_);
            self->done_ = true;
            self->cv_.notify_all();
        }
    }

    sys::ThreadHandle handle_;
    std::mutex mutex_;
    std::condition_variable cv_;
    std::function<void()> job_;
    bool done_ = true;
    bool stopping_ = false; // written and read on the worker only
};

// Pumps the calling thread until pred holds (bounded, so that a lost event fails instead of hanging).
template <class Pred>
bool pumpUntil(Pred pred) {
    for (int i = 0; i < 2000 && !pred(); ++i)
        sys::waitAndPump(10);
    return pred();
}

// ---------------------------------------------------------------------------------------------------
// The tree: root (with server)
//   ui  (event bridge of the test's thread): sender, a, b, c
//   w   (event bridge of the worker):        talker, d, e
class EventsThreadsTest : public ObjectTest {
protected:
    void SetUp() override {
        ObjectTest::SetUp();
        ASSERT_EQ(buildClassRegistry({eventBridgeCreatorTable(), earTable()}), nullptr);
        makeSharedRoot();
        root = makeRoot();
        root->setNotifyServer(new CNotifyServer());
        ui = add(root, "ui:ui-event-bridge", "ui");
        sender = add(ui, "core:object", "sender");
        a = add(ui, "test:ear", "a");
        b = add(ui, "test:ear", "b");
        c = add(ui, "test:ear", "c");
        worker.run([this] {
            w = add(root, "ui:ui-event-bridge", "w");
            talker = add(w, "core:object", "talker");
            d = add(w, "test:ear", "d");
            e = add(w, "test:ear", "e");
        });
        clearHeard();
        g_action = nullptr;
    }
    void TearDown() override {
        // The worker's subtree goes on the worker, with its window.
        worker.run([this] { CObject::destroyObject(w); });
        g_action = nullptr;
        sys::pumpMessages();
        ObjectTest::TearDown();
    }
    static void clearHeard() {
        std::lock_guard<std::mutex> guard(g_heardMutex);
        g_heard.clear();
    }
    CNotifyEventEntry* entryOf(const char* event) {
        auto it = root->notifyServer->events.find(S(event));
        return it ? it->value : nullptr;
    }
    CUIEventBridge* bridgeOf(CObject* owner) { return static_cast<CStdEventBridge*>(owner)->uiEventBridge; }

    Worker worker;
    CObject* root = nullptr;
    CObject* ui = nullptr;
    CObject* sender = nullptr;
    CObject* a = nullptr;
    CObject* b = nullptr;
    CObject* c = nullptr;
    CObject* w = nullptr;
    CObject* talker = nullptr;
    CObject* d = nullptr;
    CObject* e = nullptr;
};

TEST_F(EventsThreadsTest, TheBridgeObjectsOwnTheirThreads) {
    uint32_t thread = 0;
    CObjectEventBridge* bridge = nullptr;
    EXPECT_EQ(findThreadOwner(a, thread, bridge), ui);
    EXPECT_EQ(thread, sys::currentThreadId());
    EXPECT_EQ(bridge, bridgeOf(ui));
    EXPECT_EQ(findThreadOwner(d, thread, bridge), w);
    EXPECT_EQ(thread, worker.id);
    EXPECT_EQ(bridge, bridgeOf(w));
    EXPECT_EQ(sys::windowThreadId(bridgeOf(w)->window), worker.id);
    EXPECT_FALSE(w->inheritsOwnerThread);
}

TEST_F(EventsThreadsTest, SameThreadRunsInsideTheRaiseOtherThreadWhenItPumps) {
    a->listenObject(S("ui.sender"), S("changed"), S("hear"));
    worker.run([this] { d->listenObject(S("ui.sender"), S("changed"), S("hear")); });

    CAttrMap params;
    params.findOrInsertText("x").setText("one");
    ASSERT_EQ(errorText(sender->notify(S("changed"), &params, false)), "");
    // The test thread's listener ran inside the call; the worker's waits for its pump.
    std::vector<Heard> got = heard();
    ASSERT_EQ(got.size(), 1u);
    EXPECT_EQ(got[0].object, "ui.a");
    EXPECT_EQ(got[0].thread, sys::currentThreadId());
    EXPECT_EQ(got[0].sender, "ui.sender");
    EXPECT_EQ(got[0].event, "changed");
    EXPECT_EQ(got[0].x, "one");
    EXPECT_EQ(bridgeOf(w)->queue.count(), 1);

    worker.pump();
    got = heard();
    ASSERT_EQ(got.size(), 2u);
    EXPECT_EQ(got[1].object, "w.d");
    EXPECT_EQ(got[1].thread, worker.id);
    EXPECT_EQ(got[1].sender, "ui.sender");
    EXPECT_EQ(got[1].event, "changed");
    EXPECT_EQ(got[1].listener, "w.d");
    EXPECT_EQ(got[1].listenerId, d->objectId);
    EXPECT_EQ(got[1].proc, "hear");
    EXPECT_EQ(got[1].x, "one");
    EXPECT_EQ(bridgeOf(w)->queue.count(), 0);

    // The other way round: raised on the worker, its own listener runs at once, ours when we pump.
    clearHeard();
    a->listenObject(S("w.talker"), S("changed"), S("hear"));
    worker.run([this] {
        d->listenObject(S("w.talker"), S("changed"), S("hear"));
        EXPECT_EQ(errorText(talker->notify(S("changed"), false)), "");
        EXPECT_EQ(heardObjects(), (std::vector<std::string>{"w.d"}));
    });
    EXPECT_EQ(heardObjects(), (std::vector<std::string>{"w.d"}));
    ASSERT_TRUE(pumpUntil([] { return heard().size() == 2; }));
    got = heard();
    EXPECT_EQ(got[1].object, "ui.a");
    EXPECT_EQ(got[1].thread, sys::currentThreadId());
    EXPECT_EQ(got[1].sender, "w.talker");
    EXPECT_EQ(got[1].listenerId, a->objectId);
}

TEST_F(EventsThreadsTest, EachPostedListenerGetsItsOwnListenerEntries) {
    worker.run([this] {
        d->listenObject(S("ui.sender"), S("changed"), S("hear"));
        e->listenObject(S("ui.sender"), S("changed"), S("act"));
    });
    a->listenObject(S("ui.sender"), S("changed"), S("hear"));
    CAttrMap params;
    ASSERT_EQ(sender->notify(S("changed"), &params, false), nullptr);
    // The inline handler saw the entries of the last listener posted to.
    ASSERT_EQ(heard().size(), 1u);
    EXPECT_FALSE(heard()[0].listener.empty());
    worker.pump();
    std::vector<Heard> got = heard();
    ASSERT_EQ(got.size(), 3u);
    std::sort(got.begin() + 1, got.end(), [](const Heard& x, const Heard& y) { return x.object < y.object; });
    EXPECT_EQ(got[1].object, "w.d");
    EXPECT_EQ(got[1].listener, "w.d");
    EXPECT_EQ(got[1].listenerId, d->objectId);
    EXPECT_EQ(got[1].proc, "hear");
    EXPECT_EQ(got[2].object, "w.e");
    EXPECT_EQ(got[2].listener, "w.e");
    EXPECT_EQ(got[2].listenerId, e->objectId);
    EXPECT_EQ(got[2].proc, "act");
}

TEST_F(EventsThreadsTest, PostedEventsFindTheirListenerByNameAndId) {
    worker.run([this] { d->listenObject(S("ui.sender"), S("changed"), S("hear")); });

    struct Case {
        const char* what;
        std::function<void()> beforePump; // on the worker, after the raise
        std::vector<std::string> delivered;
    };
    const Case cases[] = {
        // Withdrawing the registration after the post does not stop the delivery.
        {"unlistened after posting", [this] { d->unlistenObject(S("ui.sender"), S("changed")); }, {"w.d"}},
        // The listener is gone: dropped.
        {"destroyed",
         [this] {
             CObject::destroyObject(d);
             d = nullptr;
         },
         {}},
        // Another object took the name: its id differs, dropped as well.
        {"replaced under the same name",
         [this] {
             CObject::destroyObject(d);
             d = add(w, "test:ear", "d");
             ASSERT_EQ(U(d->fullName), "w.d");
         },
         {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        worker.run([this] {
            if (!d) d = add(w, "test:ear", "d");
            d->listenObject(S("ui.sender"), S("changed"), S("hear"));
        });
        clearHeard();
        ASSERT_EQ(sender->notify(S("changed"), false), nullptr);
        worker.run([&c] {
            c.beforePump();
            sys::pumpMessages();
        });
        EXPECT_EQ(heardObjects(), c.delivered);
        EXPECT_EQ(bridgeOf(w)->queue.count(), 0);
        worker.run([this] {
            CObject::destroyObject(d);
            d = nullptr;
        });
    }
    // Listening is by full name: a new object under the sender's name is heard.
    worker.run([this] {
        d = add(w, "test:ear", "d");
        d->listenObject(S("ui.later"), S("changed"), S("hear"));
    });
    clearHeard();
    CObject* later = add(ui, "core:object", "later");
    ASSERT_EQ(later->notify(S("changed"), false), nullptr);
    worker.pump();
    EXPECT_EQ(heardObjects(), (std::vector<std::string>{"w.d"}));
}

TEST_F(EventsThreadsTest, ListenersRemovedDuringTheDeliveryAreNotCalled) {
    std::vector<CObject*> ears{a, b, c};
    std::sort(ears.begin(), ears.end()); // the order of delivery
    CObject* first = ears[0];
    CObject* second = ears[1];
    CObject* third = ears[2];
    first->listenObject(S("ui.sender"), S("changed"), S("act"));
    second->listenObject(S("ui.sender"), S("changed"), S("hear"));
    third->listenObject(S("ui.sender"), S("changed"), S("hear"));
    const std::string secondName = U(second->fullName);
    g_action = [&](CObject*) {
        // The second stops listening; the third first re-registers with another handler, then is
        // destroyed: neither is called in this delivery.
        second->unlistenObject(S("ui.sender"), S("changed"));
        third->listenObject(S("ui.sender"), S("changed"), S("plain"));
        CObject::destroyObject(third);
        g_action = nullptr;
    };
    ASSERT_EQ(errorText(sender->notify(S("changed"), false)), "");
    EXPECT_EQ(heardObjects(), (std::vector<std::string>{U(first->fullName)}));
    EXPECT_EQ(entryOf("changed")->activeDeliveries.count(), 0);

    // A listener registered during a delivery is called from the next one on.
    clearHeard();
    g_action = [&](CObject*) {
        second->listenObject(S("ui.sender"), S("changed"), S("hear"));
        g_action = nullptr;
    };
    ASSERT_EQ(sender->notify(S("changed"), false), nullptr);
    EXPECT_EQ(heardObjects(), (std::vector<std::string>{U(first->fullName)}));
    clearHeard();
    ASSERT_EQ(sender->notify(S("changed"), false), nullptr);
    EXPECT_EQ(heardObjects(), (std::vector<std::string>{U(first->fullName), secondName}));
}

TEST_F(EventsThreadsTest, AHandlerRunsWithoutTheEventsLock) {
    // While a handler runs, another thread registers for the same event (it needs the event's lock);
    // the handler waits for it, which would never end if the delivery held the lock.
    a->listenObject(S("ui.sender"), S("changed"), S("act"));
    std::atomic<bool> added{false};
    bool waited = false;
    g_action = [&](CObject*) {
        std::thread other([&] {
            b->listenObject(S("ui.sender"), S("changed"), S("hear"));
            added = true;
        });
        for (int i = 0; i < 500 && !added.load(); ++i)
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        waited = added.load();
        if (waited) {
            other.join();
        } else {
            other.detach(); // still waiting for the lock: the failure below says so
        }
        g_action = nullptr;
    };
    ASSERT_EQ(errorText(sender->notify(S("changed"), false)), "");
    EXPECT_TRUE(waited) << "another thread could not register while a handler ran";
    EXPECT_EQ(entryOf("changed")->activeDeliveries.count(), 0);
    clearHeard();
    ASSERT_EQ(errorText(sender->notify(S("changed"), false)), "");
    EXPECT_EQ(heard().size(), 2u);
}

TEST_F(EventsThreadsTest, AFailingHandlerStopsTheNext) {
    std::vector<CObject*> ears{a, b, c};
    std::sort(ears.begin(), ears.end());
    ears[0]->listenObject(S("ui.sender"), S("changed"), S("hear"));
    ears[1]->listenObject(S("ui.sender"), S("changed"), S("fail"));
    ears[2]->listenObject(S("ui.sender"), S("changed"), S("hear"));
    const std::string text = errorText(sender->notify(S("changed"), false));
    EXPECT_EQ(text.substr(0, text.find('\n')), "ear refused");
    EXPECT_NE(text.find("Core/CNotifyServer( "), std::string::npos);
    EXPECT_NE(text.find(" ) // ui.sender"), std::string::npos);
    EXPECT_EQ(heardObjects(), (std::vector<std::string>{U(ears[0]->fullName), U(ears[1]->fullName)}));
    EXPECT_EQ(entryOf("changed")->activeDeliveries.count(), 0);

    // On the other thread the error cannot return to the raiser: the bridge writes it to the debug log.
    for (CObject* ear : ears)
        ear->unlistenObject(S("ui.sender"), S("changed"));
    worker.run([this] { d->listenObject(S("ui.sender"), S("changed"), S("fail")); });
    clearHeard();
    ASSERT_EQ(sender->notify(S("changed"), false), nullptr);
    DebugLines lines;
    worker.pump();
    EXPECT_EQ(heardObjects(), (std::vector<std::string>{"w.d"}));
    std::string all;
    for (const std::string& line : lines.lines)
        all += line + "\n";
    EXPECT_NE(all.find("ear refused"), std::string::npos);
    EXPECT_NE(all.find("Sources/Core/CUIEventBridge"), std::string::npos);
    EXPECT_NE(all.find(" ) // w"), std::string::npos);
}

TEST_F(EventsThreadsTest, AFailedPostEndsTheDeliveryAndLeavesNothingQueued) {
    std::vector<CObject*> mine{a, b};
    for (CObject* o : mine)
        o->listenObject(S("ui.sender"), S("changed"), S("hear"));
    worker.run([this] {
        d->listenObject(S("ui.sender"), S("changed"), S("hear"));
        // The worker's window goes behind its bridge's back: every post to it is refused.
        sys::destroyWindow(bridgeOf(w)->window);
    });
    const std::string text = errorText(sender->notify(S("changed"), false));
    EXPECT_EQ(text.substr(0, text.find('\n')),
              "Post message error " + std::to_string(sys::kErrorInvalidHandle) + ".");
    EXPECT_NE(text.find("Sources/Core/CUIEventBridge( "), std::string::npos);
    EXPECT_NE(text.find("Core/CNotifyServer( "), std::string::npos);
    // Posts come before the inline calls: none of ours ran, and no copy stays queued.
    EXPECT_TRUE(heard().empty());
    EXPECT_EQ(bridgeOf(w)->queue.count(), 0);
    EXPECT_EQ(entryOf("changed")->activeDeliveries.count(), 0);
}

TEST_F(EventsThreadsTest, NotifyByIdAlwaysPosts) {
    a->listenObject(S("ui.sender"), S("changed"), S("hear"));
    worker.run([this] { d->listenObject(S("ui.sender"), S("changed"), S("hear")); });
    const int32_t id = root->getNotifyServerId();
    // From the worker: neither listener runs inside the call, not even the worker's own.
    worker.run([id] {
        CAttrMap params;
        params.findOrInsertText("x").setText("by-id");
        EXPECT_EQ(CNotifyServer::notifyById(id, S("ui.sender"), S("changed"), &params), nullptr);
        EXPECT_TRUE(heard().empty());
        sys::pumpMessages();
    });
    EXPECT_EQ(heardObjects(), (std::vector<std::string>{"w.d"}));
    ASSERT_TRUE(pumpUntil([] { return heard().size() == 2; }));
    EXPECT_EQ(heard()[1].object, "ui.a");
    EXPECT_EQ(heard()[1].x, "by-id");
    EXPECT_EQ(heard()[1].listener, "ui.a");
    // From the test thread: the same.
    clearHeard();
    CAttrMap params;
    EXPECT_EQ(CNotifyServer::notifyById(id, S("ui.sender"), S("changed"), &params), nullptr);
    EXPECT_TRUE(heard().empty());
    ASSERT_TRUE(pumpUntil([] { return heard().size() == 1; }));
    EXPECT_EQ(heard()[0].object, "ui.a");
    worker.pump();
    EXPECT_EQ(heard().size(), 2u);
    // A server that is gone is not found by its id any more.
    CNotifyServer* gone = new CNotifyServer();
    const int32_t goneId = gone->id;
    EXPECT_GT(goneId, id);
    delete gone;
    EXPECT_EQ(CNotifyServer::notifyById(goneId, S("ui.sender"), S("changed"), &params), nullptr);
}

TEST_F(EventsThreadsTest, PostEventFromAnyThreadRunsOnTheOwnersThreadLater) {
    CAttrMap params;
    params.findOrInsertText("x").setText("posted");
    d->postEvent(S("someone"), S("hear"), &params); // from the test thread to the worker's object
    worker.run([this] {
        CAttrMap own;
        e->postEvent(S("self"), S("hear"), &own); // on the owner's own thread: not inline
        EXPECT_TRUE(heard().empty());
        sys::pumpMessages();
    });
    std::vector<Heard> got = heard();
    ASSERT_EQ(got.size(), 2u);
    EXPECT_EQ(got[0].object, "w.d");
    EXPECT_EQ(got[0].sender, "someone");
    EXPECT_EQ(got[0].x, "posted");
    EXPECT_EQ(got[0].thread, worker.id);
    EXPECT_EQ(got[1].object, "w.e");
    EXPECT_EQ(got[1].sender, "self");
}

// Both threads raise the same event at once, each heard by the other's listener, while the test thread
// keeps withdrawing and renewing a second registration of its own.
TEST_F(EventsThreadsTest, StressBothThreadsRaiseAndListenAtOnce) {
    constexpr int kRaises = 2000;
    g_mainCount = 0;
    g_workerCount = 0;
    g_wrongThread = 0;
    g_aCount = 0;
    a->listenObject(S("w.talker"), S("changed"), S("count"));
    worker.run([this] { d->listenObject(S("ui.sender"), S("changed"), S("count")); });

    worker.start([this] {
        for (int i = 0; i < kRaises; ++i) {
            EXPECT_EQ(talker->notify(S("changed"), false), nullptr);
            sys::pumpMessages();
        }
        for (int i = 0; i < 2000 && g_workerCount < kRaises; ++i)
            sys::waitAndPump(10);
    });
    for (int i = 0; i < kRaises; ++i) {
        EXPECT_EQ(sender->notify(S("changed"), false), nullptr);
        if (i % 2 == 0) {
            b->listenObject(S("w.talker"), S("changed"), S("count"));
        } else {
            b->unlistenObject(S("w.talker"), S("changed"));
        }
        sys::pumpMessages();
    }
    b->unlistenObject(S("w.talker"), S("changed"));
    // Every raise of the worker reaches a once; b adds some on the way.
    EXPECT_TRUE(pumpUntil([] { return g_aCount >= kRaises; }));
    worker.wait();
    sys::pumpMessages();
    EXPECT_EQ(g_workerCount, kRaises);
    EXPECT_EQ(g_aCount, kRaises);
    EXPECT_GE(g_mainCount, kRaises);
    EXPECT_EQ(g_wrongThread, 0);
    EXPECT_EQ(bridgeOf(ui)->queue.count(), 0);
}

} // namespace
