// Typed references: lookups that follow the path afresh, the class check, change counting, the
// diagnostic lines, listening by full name and moving the registrations when the reference is bound
// again, and "request-view-area-updates" to a newly found target.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "Core/CNotifyServer.h"
#include "Core/CTarget.h"
#include "ObjectTestSupport.h"
#include "Platform/Thread.h"

namespace {

using namespace objtest;
using qor::CObject;
using qor::CTarget;

// A view-like target: counts the requests for area updates.
class TestView : public CObject {
public:
    int requests = 0;
    static qor::CError* thunkRequest(CObject* o) {
        static_cast<TestView*>(o)->requests++;
        return nullptr;
    }
    static void registerHandlers(qor::CClassDescriptor* d) {
        CObject::registerHandlers(d);
        d->setEventHandler(S("request-view-area-updates"), &thunkRequest);
    }
};

// An interface implemented besides CObject, as the dynamic lists do.
class Listish {
public:
    virtual ~Listish() = default;
    virtual int size() const = 0;
};

class ListObject : public TestView, public Listish {
public:
    int size() const override { return 3; }
};

// The holder of a reference to a Recorder: counts its change events and the target's "ping" events.
// With "read-in-change" set its change handler reads the reference.
class Holder : public CObject {
public:
    CTarget<Recorder> ref;
    int changes = 0;
    int pings = 0;
    Recorder* seenInChange = nullptr;

    static qor::CError* thunkChanged(CObject* o) {
        Holder* h = static_cast<Holder*>(o);
        h->changes++;
        if (h->getAttrBool(S("read-in-change"))) h->seenInChange = h->ref.resolve();
        return nullptr;
    }
    static qor::CError* thunkPing(CObject* o) {
        static_cast<Holder*>(o)->pings++;
        return nullptr;
    }
    static void registerHandlers(qor::CClassDescriptor* d) {
        CObject::registerHandlers(d);
        d->setEventHandler(S("target-changed"), &thunkChanged);
        d->setEventHandler(S("on-ping"), &thunkPing);
    }
};

const qor::CCreatorEntry* targetCreatorTable() {
    static const qor::CCreatorEntry table[] = {
        QOR_CREATOR("test:holder", Holder),
        QOR_CREATOR("test:view", TestView),
        QOR_CREATOR("test:list", ListObject),
        QOR_CREATOR_END,
    };
    return table;
}

class TargetTest : public ObjectTest {
protected:
    void SetUp() override {
        ObjectTest::SetUp();
        ASSERT_EQ(qor::buildClassRegistry(targetCreatorTable()), nullptr);
        // A root with a server, owning this thread: events raised here reach its listeners at once.
        root = makeRoot();
        root->setNotifyServer(new qor::CNotifyServer());
        root->inheritsOwnerThread = false;
        root->ownerThreadId = qor::sys::currentThreadId();
        holder = static_cast<Holder*>(add(root, "test:holder", "holder"));
        a = add(root, "test:recorder", "a");
        b = add(root, "test:recorder", "b");
        add(root, "test:other", "other");
    }

    // The senders under which the holder is registered for the event.
    std::vector<std::string> registrations(const char* event) {
        std::vector<std::string> out;
        for (auto& sender : holder->listenedEvents) {
            if (sender.value.contains(S(event))) out.push_back(U(sender.key));
        }
        return out;
    }
    // The listeners the tree's notification server holds for the sender's event.
    std::vector<CObject*> serverListeners(const char* sender, const char* event) {
        std::vector<CObject*> out;
        qor::CNotifyServer* server = root->notifyServer;
        qor::CNotifyEventEntry* entry = nullptr;
        {
            qor::sys::ScopedLock guard(server->eventsLock);
            if (auto found = server->events.find(S(event))) entry = found->value;
        }
        if (!entry) return out;
        qor::sys::ScopedLock guard(entry->lock);
        if (auto listeners = entry->senders.find(S(sender))) {
            for (auto& listener : listeners->value)
                out.push_back(listener.key);
        }
        return out;
    }
    void raise(CObject* sender, const char* event) {
        EXPECT_EQ(errorText(sender->notify(S(event), false)), "");
    }

    CObject* root = nullptr;
    Holder* holder = nullptr;
    CObject* a = nullptr;
    CObject* b = nullptr;
};

TEST_F(TargetTest, UnboundReferenceFindsNothing) {
    CTarget<Recorder> ref;
    DebugLines debug;
    EXPECT_EQ(ref.resolve(), nullptr);
    EXPECT_TRUE(debug.lines.empty());
    EXPECT_EQ(ref.get(), nullptr);
    EXPECT_EQ(debug.lines, (std::vector<std::string>{"NULL pointer usage detected!", "ObjectName: "}));
    debug.lines.clear();
    ref.isRequired = true;
    ref.fixedPath = S("somewhere");
    EXPECT_EQ(ref.resolve(), nullptr);
    EXPECT_EQ(debug.lines, (std::vector<std::string>{"Target object not found: somewhere (attr: )"}));
    // listen before bind only records.
    ref.listen(S("ping"), S("on-ping"));
    EXPECT_EQ(ref.targetEvents.count(), 1);
}

TEST_F(TargetTest, ChangeEventCountsEveryBindAndEveryChangeOfTarget) {
    holder->setAttribute(S("target"), S("^.a"), true);
    holder->ref.bind(holder, S(""), S("target-changed"), nullptr, S("target"));
    EXPECT_EQ(holder->changes, 1); // bind runs it even before any lookup
    EXPECT_EQ(U(holder->ref.targetFullName), "a");

    struct Step {
        const char* path; // new text of the attribute, or null to keep it
        CObject** expected;
        int changes;
    };
    CObject* none = nullptr;
    const Step steps[] = {
        {nullptr, &a, 2},        // first resolution finds a
        {nullptr, &a, 2},        // same object: nothing runs
        {"^.b", &b, 3},          // the attribute names another object
        {"^.b", &b, 3},          //
        {"^.missing", &none, 4}, // nothing there
        {"^.missing", &none, 4}, // still nothing: no change
        {"^.other", &none, 4},   // an object of another class is no target
        {"", &none, 4},          // an empty path designates nothing
        {"^.a", &a, 5},          // back to a
    };
    for (const Step& step : steps) {
        if (step.path) holder->setAttribute(S("target"), S(step.path), true);
        EXPECT_EQ(holder->ref.resolve(), *step.expected) << (step.path ? step.path : "(same)");
        EXPECT_EQ(holder->changes, step.changes) << (step.path ? step.path : "(same)");
    }
    // Binding again runs the change event even when the target stays the same.
    holder->ref.bind(holder, S(""), S("target-changed"), nullptr, S("target"));
    EXPECT_EQ(holder->changes, 6);
    EXPECT_EQ(holder->ref.resolve(), a);
    EXPECT_EQ(holder->changes, 7);
}

TEST_F(TargetTest, TargetMadeAgainUnderTheSameNameIsFoundAfresh) {
    holder->ref.bind(holder, S("^.a"), S("target-changed"), nullptr, S(""));
    ASSERT_EQ(holder->ref.resolve(), a);
    EXPECT_EQ(holder->changes, 2);
    CObject::destroyObject(a);
    EXPECT_EQ(holder->ref.resolve(), nullptr);
    EXPECT_EQ(holder->changes, 3);
    CObject* again = add(root, "test:recorder", "a");
    EXPECT_EQ(holder->ref.resolve(), again);
    EXPECT_EQ(holder->changes, 4);
}

TEST_F(TargetTest, ChangeHandlerReadingTheReferenceRunsNestedOnce) {
    holder->setAttribute(S("read-in-change"), S("true"), true);
    holder->ref.bind(holder, S("^.a"), S("target-changed"), nullptr, S(""));
    // The read inside the change handler is the first resolution: it finds a and runs the change again.
    EXPECT_EQ(holder->changes, 2);
    EXPECT_EQ(holder->seenInChange, a);
    EXPECT_EQ(holder->ref.resolve(), a);
    EXPECT_EQ(holder->changes, 2);
}

TEST_F(TargetTest, ChangeEventRunsOnTheObjectGiven) {
    Holder* other = static_cast<Holder*>(add(root, "test:holder", "second"));
    holder->ref.bind(holder, S("^.a"), S("target-changed"), other, S(""));
    holder->ref.resolve();
    EXPECT_EQ(holder->changes, 0);
    EXPECT_EQ(other->changes, 2);
    // A change event the object does not handle is logged and ignored.
    DebugLines debug;
    holder->ref.bind(holder, S("^.b"), S("no-such-event"), nullptr, S(""));
    EXPECT_EQ(holder->ref.resolve(), b);
    ASSERT_FALSE(debug.lines.empty());
    EXPECT_EQ(debug.lines.front(), "Unknown event 'no-such-event'.");
}

TEST_F(TargetTest, RequiredReferenceReportsEveryMiss) {
    holder->setAttribute(S("target"), S("^.missing"), true);
    holder->ref.bind(holder, S(""), S(""), nullptr, S("target"));
    holder->ref.isRequired = true;
    DebugLines debug;
    EXPECT_EQ(holder->ref.resolve(), nullptr);
    EXPECT_EQ(holder->ref.resolve(), nullptr);
    const std::vector<std::string> miss = {"Target object not found: ^.missing (attr: target)",
                                           "Owner: holder"};
    std::vector<std::string> expected = miss;
    expected.insert(expected.end(), miss.begin(), miss.end());
    EXPECT_EQ(debug.lines, expected);
    debug.lines.clear();
    EXPECT_EQ(holder->ref.get(), nullptr);
    expected = miss;
    expected.insert(expected.end(),
                    {"NULL pointer usage detected!", "Owner: holder", "ObjectName: ^.missing"});
    EXPECT_EQ(debug.lines, expected);
    // bind clears the flag.
    holder->ref.bind(holder, S(""), S(""), nullptr, S("target"));
    debug.lines.clear();
    EXPECT_EQ(holder->ref.resolve(), nullptr);
    EXPECT_TRUE(debug.lines.empty());
}

TEST_F(TargetTest, ObjectReferencesDoNoClassCheck) {
    CTarget<CObject> any;
    any.bind(holder, S("^.other"), S(""), nullptr, S(""));
    EXPECT_EQ(any.resolve(), root->findObject(S("other")));
    CTarget<Recorder> typed;
    typed.bind(holder, S("^.other"), S(""), nullptr, S(""));
    EXPECT_EQ(typed.resolve(), nullptr);
}

TEST_F(TargetTest, RebindMovesTheRegistrations) {
    holder->setAttribute(S("target"), S("^.a"), true);
    holder->ref.listen(S("ping"), S("on-ping")); // before bind: recorded only
    EXPECT_TRUE(registrations("ping").empty());
    holder->ref.bind(holder, S(""), S(""), nullptr, S("target"));
    EXPECT_EQ(registrations("ping"), (std::vector<std::string>{"a"}));
    raise(a, "ping");
    raise(b, "ping");
    EXPECT_EQ(holder->pings, 1);

    // The attribute changes: lookups follow it at once, the registration stays until the next bind.
    holder->setAttribute(S("target"), S("^.b"), true);
    EXPECT_EQ(holder->ref.resolve(), b);
    EXPECT_EQ(registrations("ping"), (std::vector<std::string>{"a"}));
    holder->ref.bind(holder, S(""), S(""), nullptr, S("target"));
    // Moved: nothing is left under the earlier name.
    EXPECT_EQ(registrations("ping"), (std::vector<std::string>{"b"}));
    raise(a, "ping");
    EXPECT_EQ(holder->pings, 1);
    raise(b, "ping");
    EXPECT_EQ(holder->pings, 2);

    // A second listen of the event replaces the handler.
    holder->ref.listen(S("ping"), S("target-changed"));
    raise(b, "ping");
    EXPECT_EQ(holder->pings, 2);
    EXPECT_EQ(holder->changes, 1);

    // Bound to an empty path: nothing is registered.
    holder->setAttribute(S("target"), S(""), true);
    holder->ref.bind(holder, S(""), S(""), nullptr, S("target"));
    EXPECT_TRUE(registrations("ping").empty());
    EXPECT_TRUE(holder->ref.targetFullName.isEmpty());

    holder->setAttribute(S("target"), S("^.a"), true);
    holder->ref.bind(holder, S(""), S(""), nullptr, S("target"));
    EXPECT_EQ(registrations("ping"), (std::vector<std::string>{"a"}));
    holder->ref.reset();
    EXPECT_TRUE(registrations("ping").empty());
    EXPECT_EQ(holder->ref.owner, nullptr);
    EXPECT_EQ(holder->ref.targetEvents.count(), 0);
}

TEST_F(TargetTest, ListenerFollowsTheFullNameAcrossRecreation) {
    holder->ref.bind(holder, S("^.a"), S(""), nullptr, S(""));
    holder->ref.listen(S("ping"), S("on-ping"));
    raise(a, "ping");
    EXPECT_EQ(holder->pings, 1);
    CObject::destroyObject(a);
    CObject* again = add(root, "test:recorder", "a");
    raise(again, "ping");
    EXPECT_EQ(holder->pings, 2);
}

TEST_F(TargetTest, DestroyingTheHolderRemovesItsRegistrations) {
    holder->ref.bind(holder, S("^.a"), S(""), nullptr, S(""));
    holder->ref.listen(S("ping"), S("on-ping"));
    ASSERT_EQ(serverListeners("a", "ping"), (std::vector<CObject*>{holder}));
    CObject::destroyObject(holder);
    holder = nullptr;
    EXPECT_TRUE(serverListeners("a", "ping").empty());
    raise(a, "ping"); // reaches nobody (a dangling listener would be caught by the sanitizer)
}

TEST_F(TargetTest, NewlyFoundTargetIsAskedForAreaUpdates) {
    TestView* view = static_cast<TestView*>(add(root, "test:view", "view"));
    CTarget<TestView> ref;
    ref.listen(S("view-area-update"), S("on-ping"));
    EXPECT_TRUE(ref.listensViewAreaUpdate);
    holder->setAttribute(S("shown"), S("^.view"), true);
    ref.bind(holder, S(""), S(""), nullptr, S("shown"));
    EXPECT_EQ(view->requests, 0); // bind does not look the target up
    EXPECT_EQ(ref.resolve(), view);
    EXPECT_EQ(view->requests, 1);
    EXPECT_EQ(ref.resolve(), view);
    EXPECT_EQ(view->requests, 1);
    // A change to null sends nothing; finding the view again asks again.
    holder->setAttribute(S("shown"), S("^.none"), true);
    EXPECT_EQ(ref.resolve(), nullptr);
    holder->setAttribute(S("shown"), S("^.view"), true);
    EXPECT_EQ(ref.resolve(), view);
    EXPECT_EQ(view->requests, 2);
    // Without "view-area-update" nothing is asked.
    CTarget<TestView> quiet;
    quiet.bind(holder, S("^.view"), S(""), nullptr, S(""));
    EXPECT_EQ(quiet.resolve(), view);
    EXPECT_EQ(view->requests, 2);
}

TEST_F(TargetTest, InterfaceTargetsConvertBothWays) {
    ListObject* list = static_cast<ListObject*>(add(root, "test:list", "list"));
    CTarget<Listish> ref;
    ref.listen(S("view-area-update"), S("on-ping"));
    ref.bind(holder, S("^.list"), S(""), nullptr, S(""));
    Listish* found = ref.resolve();
    ASSERT_EQ(found, static_cast<Listish*>(list));
    EXPECT_EQ(found->size(), 3);
    EXPECT_EQ(list->requests, 1); // run on the object that implements the interface
    ref.bind(holder, S("^.a"), S(""), nullptr, S(""));
    EXPECT_EQ(ref.resolve(), nullptr);
}

} // namespace
