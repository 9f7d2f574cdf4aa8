// Bridges: attaching, moving and detaching, notification by event id, and either side destroyed first.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <new>
#include <vector>

#include "Core/CBridge.h"

using namespace qor;

namespace {

// A bridge that records its calls.
struct RecordingBridge : CBridge {
    ~RecordingBridge() override { detach(); }
    void onBridgeEvent(const CBridgeEvent* event) override {
        ++calls;
        last = event;
    }
    int calls = 0;
    const CBridgeEvent* last = nullptr;
};

// A subject with a mapping of its own: the key's id is ten times the key.
struct TimesTenSubject : CBridgeBase {
    TimesTenSubject() : CBridgeBase(CDeferOpen()) { openSubject(); }
    ~TimesTenSubject() override { closeSubject(); }
    int64_t getEventId(intptr_t key) override {
        ++lookups;
        return static_cast<int64_t>(key) * 10;
    }
    int lookups = 0;
};

// A record longer than CBridgeEvent, as subjects may pass.
struct LongEvent : CBridgeEvent {
    int32_t extra = 0;
};

// Stores the extra field of the record it receives.
struct LongEventBridge : CBridge {
    ~LongEventBridge() override { detach(); }
    void onBridgeEvent(const CBridgeEvent* event) override {
        extra = static_cast<const LongEvent*>(event)->extra;
        source = event->source;
    }
    int32_t extra = -1;
    void* source = nullptr;
};

// An object that contains its bridge and is told through it.
struct Owner {
    struct Bridge : COwnedBridge<Owner> {
        explicit Bridge(Owner* owner) : COwnedBridge<Owner>(owner) {}
        ~Bridge() override { detach(); }
        void onBridgeEvent(const CBridgeEvent*) override { ++owner()->heard; }
    };
    Owner() : bridge(this) {}
    int heard = 0;
    Bridge bridge;
};

} // namespace

TEST(ObjectBridge, NewBridgeIsDetached) {
    RecordingBridge bridge;
    EXPECT_EQ(bridge.base(), nullptr);
    EXPECT_EQ(bridge.eventId(), 0);
}

TEST(ObjectBridge, AttachTwiceWithTheSameKeyRegistersOnce) {
    CBridgeBase subject;
    RecordingBridge bridge;
    bridge.attach(&subject, 5);
    bridge.attach(&subject, 5);
    EXPECT_EQ(bridge.base(), &subject);
    EXPECT_EQ(bridge.eventId(), 5);
    EXPECT_EQ(subject.bridgeCount(5), 1);
    EXPECT_EQ(subject.idCount(), 1);
    CBridgeEvent event;
    event.id = 5;
    subject.notifyBridges(&event);
    EXPECT_EQ(bridge.calls, 1);
}

TEST(ObjectBridge, AttachToAnotherKeyMovesTheBridge) {
    CBridgeBase subject;
    RecordingBridge bridge, other;
    bridge.attach(&subject, 5);
    other.attach(&subject, 5);
    bridge.attach(&subject, 7);
    EXPECT_EQ(subject.bridgeCount(5), 1);
    EXPECT_EQ(subject.bridgeCount(7), 1);
    EXPECT_EQ(bridge.eventId(), 7);
    // The last bridge leaving an id takes the id's entry with it.
    other.attach(&subject, 7);
    EXPECT_EQ(subject.bridgeCount(5), 0);
    EXPECT_EQ(subject.idCount(), 1);
    EXPECT_EQ(subject.bridgeCount(7), 2);
}

TEST(ObjectBridge, AttachToAnotherSubjectLeavesTheFirst) {
    CBridgeBase first, second;
    RecordingBridge bridge;
    bridge.attach(&first, 3);
    bridge.attach(&second, 4);
    EXPECT_EQ(first.idCount(), 0);
    EXPECT_EQ(second.bridgeCount(4), 1);
    EXPECT_EQ(bridge.base(), &second);
    CBridgeEvent event;
    event.id = 3;
    first.notifyBridges(&event);
    EXPECT_EQ(bridge.calls, 0);
}

TEST(ObjectBridge, AttachToNullDetaches) {
    CBridgeBase subject;
    RecordingBridge bridge;
    bridge.attach(&subject, 9);
    bridge.attach(nullptr, 0);
    EXPECT_EQ(bridge.base(), nullptr);
    EXPECT_EQ(subject.idCount(), 0);
    bridge.attach(&subject, 9);
    bridge.detach();
    EXPECT_EQ(bridge.base(), nullptr);
    EXPECT_EQ(subject.idCount(), 0);
}

TEST(ObjectBridge, SubjectMapsTheKeyToTheEventId) {
    TimesTenSubject subject;
    RecordingBridge bridge;
    bridge.attach(&subject, 4);
    EXPECT_EQ(subject.lookups, 1);
    EXPECT_EQ(bridge.eventId(), 40);
    EXPECT_EQ(subject.bridgeCount(40), 1);
    EXPECT_EQ(subject.bridgeCount(4), 0);
}

TEST(ObjectBridge, NotifyReachesExactlyTheBridgesOfTheId) {
    CBridgeBase subject;
    RecordingBridge a1, a2, b, zero, elsewhere;
    CBridgeBase other;
    a1.attach(&subject, 1);
    a2.attach(&subject, 1);
    b.attach(&subject, 2);
    zero.attach(&subject, 0);
    elsewhere.attach(&other, 1);

    struct Case {
        int64_t id;
        bool nullRecord;
        int a, b, zero;
    };
    const Case cases[] = {
        {1, false, 1, 0, 0}, {2, false, 0, 1, 0},  {3, false, 0, 0, 0}, // an id without bridges
        {0, true, 0, 0, 1},                                             // a null record stands for id 0
        {0, false, 0, 0, 1}, {-1, false, 0, 0, 0},
    };
    for (const Case& c : cases) {
        a1.calls = a2.calls = b.calls = zero.calls = 0;
        CBridgeEvent event;
        event.id = c.id;
        const CBridgeEvent* record = c.nullRecord ? nullptr : &event;
        subject.notifyBridges(record);
        EXPECT_EQ(a1.calls, c.a) << "id " << c.id;
        EXPECT_EQ(a2.calls, c.a) << "id " << c.id;
        EXPECT_EQ(b.calls, c.b) << "id " << c.id;
        EXPECT_EQ(zero.calls, c.zero) << "id " << c.id;
        if (c.a) {
            EXPECT_EQ(a1.last, record);
        }
        if (c.zero) {
            EXPECT_EQ(zero.last, record);
        }
        EXPECT_EQ(elsewhere.calls, 0);
    }
}

TEST(ObjectBridge, ObserversReceiveTheSubjectsLongerRecord) {
    CBridgeBase subject;
    LongEventBridge bridge;
    bridge.attach(&subject, 6);
    LongEvent event;
    event.id = 6;
    event.extra = 1234;
    int marker = 0;
    event.source = &marker;
    subject.notifyBridges(&event);
    EXPECT_EQ(bridge.extra, 1234);
    EXPECT_EQ(bridge.source, &marker);
}

TEST(ObjectBridge, OwnedBridgeReachesItsOwner) {
    CBridgeBase subject;
    Owner owner;
    EXPECT_EQ(owner.bridge.owner(), &owner);
    owner.bridge.attach(&subject, 2);
    CBridgeEvent event;
    event.id = 2;
    subject.notifyBridges(&event);
    subject.notifyBridges(&event);
    EXPECT_EQ(owner.heard, 2);
}

TEST(ObjectBridge, SubjectIsLiveFromConstructionToDestruction) {
    auto* subject = new CBridgeBase;
    const CBridgeBase* address = subject;
    EXPECT_TRUE(CBridgeBase::isLive(address));
    CBridgeBase neighbour;
    delete subject;
    EXPECT_FALSE(CBridgeBase::isLive(address));
    EXPECT_TRUE(CBridgeBase::isLive(&neighbour));
    EXPECT_FALSE(CBridgeBase::isLive(nullptr));
}

TEST(ObjectBridge, DeferredSubjectBecomesLiveWhenOpened) {
    struct Deferred : CBridgeBase {
        Deferred() : CBridgeBase(CDeferOpen()) {}
        void open() { openSubject(); }
    } subject;
    EXPECT_FALSE(CBridgeBase::isLive(&subject));
    RecordingBridge early;
    early.attach(&subject, 1);
    EXPECT_EQ(subject.idCount(), 0);
    subject.open();
    subject.open();
    EXPECT_TRUE(CBridgeBase::isLive(&subject));
    early.attach(&subject, 1);
    EXPECT_EQ(subject.bridgeCount(1), 1);
}

TEST(ObjectBridge, SubjectDestroyedFirstDetachesEveryBridge) {
    auto* subject = new TimesTenSubject;
    RecordingBridge a, b, c;
    a.attach(subject, 1);
    b.attach(subject, 1);
    c.attach(subject, 2);
    delete subject;
    for (RecordingBridge* bridge : {&a, &b, &c})
        EXPECT_EQ(bridge->base(), nullptr);
    // Neither re-attaching nor detaching touches the dead subject (the address sanitizer would see it).
    CBridgeBase next;
    a.attach(&next, 3);
    EXPECT_EQ(next.bridgeCount(3), 1);
    b.detach();
    EXPECT_EQ(b.base(), nullptr);
}

TEST(ObjectBridge, BridgesAreNotTouchedAfterTheSubjectDied) {
    // The subject lives in storage that outlasts it and is scribbled over once it is destroyed: a bridge
    // operation that still read it would find garbage in place of its lock and map.
    alignas(CBridgeBase) unsigned char storage[sizeof(TimesTenSubject)];
    auto* subject = ::new (static_cast<void*>(storage)) TimesTenSubject;
    RecordingBridge bridge;
    bridge.attach(subject, 1);
    subject->~TimesTenSubject();
    std::memset(storage, 0xA5, sizeof storage);
    EXPECT_EQ(bridge.base(), nullptr);
    bridge.detach();
    EXPECT_EQ(bridge.base(), nullptr);
}

TEST(ObjectBridge, AttachToASubjectThatIsNotLiveRegistersNothing) {
    alignas(CBridgeBase) unsigned char storage[sizeof(TimesTenSubject)];
    auto* dead = ::new (static_cast<void*>(storage)) TimesTenSubject;
    dead->~TimesTenSubject();
    std::memset(storage, 0x5A, sizeof storage);

    CBridgeBase live;
    RecordingBridge bridge;
    bridge.attach(&live, 8);
    bridge.attach(reinterpret_cast<CBridgeBase*>(storage), 2);
    // The pointer is kept, the old subject was left, and the id stays what it was.
    EXPECT_EQ(bridge.base(), reinterpret_cast<CBridgeBase*>(storage));
    EXPECT_EQ(bridge.eventId(), 8);
    EXPECT_EQ(live.idCount(), 0);
    // Leaving the dangling subject skips it.
    bridge.attach(&live, 9);
    EXPECT_EQ(live.bridgeCount(9), 1);
}

TEST(ObjectBridge, ObserverDestroyedFirstLeavesTheSubject) {
    CBridgeBase subject;
    RecordingBridge stays;
    stays.attach(&subject, 1);
    auto* goes = new RecordingBridge;
    goes->attach(&subject, 1);
    auto* alone = new RecordingBridge;
    alone->attach(&subject, 2);
    delete goes;
    delete alone;
    EXPECT_EQ(subject.bridgeCount(1), 1);
    EXPECT_EQ(subject.bridgeCount(2), 0);
    EXPECT_EQ(subject.idCount(), 1);
    CBridgeEvent event;
    event.id = 1;
    subject.notifyBridges(&event); // would call the deleted bridge if it were still registered
    EXPECT_EQ(stays.calls, 1);
}

TEST(ObjectBridge, StripeOfAnAddress) {
    struct Case {
        uint64_t address;
        int stripe;
    };
    // (a >> 4) ^ (a >> 12) ^ (a >> 20) ^ (a >> 28), low 6 bits.
    const Case cases[] = {
        {0x0, 0},
        {0x10, 1},
        {0x3F0, 63},
        {0x400, 0},
        {0x1000, 1},     // 0x100 ^ 0x1
        {0x1010, 0},     // 0x101 ^ 0x1
        {0x12345670, 0}, // 0x1234567 ^ 0x12345 ^ 0x123 ^ 0x1 ends in six zero bits
        {0xABCDEF0, 9},
        {0x7FFD12345678, 16},    // a typical stack address
        {0xFFFFFFFFFFFFFFF0, 0}, // four times -1
        {0xFFFFFFFFFFFFFF00, 15},
        {0x8000000000000000, 0},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(CBridgeBase::stripeOf(reinterpret_cast<const void*>(static_cast<uintptr_t>(c.address))),
                  c.stripe)
            << std::hex << c.address;
    }
}

TEST(ObjectBridge, ManySubjectsShareStripesWithoutInterference) {
    std::vector<CBridgeBase*> subjects;
    std::vector<RecordingBridge*> bridges;
    for (int i = 0; i < 300; ++i) {
        subjects.push_back(new CBridgeBase);
        bridges.push_back(new RecordingBridge);
        bridges.back()->attach(subjects.back(), i);
    }
    // Destroy every other subject; the rest stay live and reachable.
    for (int i = 0; i < 300; i += 2) {
        delete subjects[i];
        subjects[i] = nullptr;
    }
    for (int i = 0; i < 300; ++i) {
        if (i % 2 == 0) {
            EXPECT_EQ(bridges[i]->base(), nullptr);
            continue;
        }
        CBridgeEvent event;
        event.id = i;
        subjects[i]->notifyBridges(&event);
        EXPECT_EQ(bridges[i]->calls, 1);
    }
    for (RecordingBridge* bridge : bridges)
        delete bridge;
    for (CBridgeBase* subject : subjects) {
        if (subject) {
            EXPECT_EQ(subject->idCount(), 0);
            delete subject;
        }
    }
}
