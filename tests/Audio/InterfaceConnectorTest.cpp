// The message format and the in-process connector pair: the byte layout of a request, queued
// notifications from another thread, immediate answers before a request returns, errors in a batch,
// the string limit, unknown events and missing ends, client indexes and broadcasts, and notifications
// that wait for the user-interface thread (announced once, a later message taking an earlier's place).
#include "InterfaceSupport.h"

#include <algorithm>

#include "Core/CUIEventBridge.h"

using namespace iftest;
using qor::CByteBuffer;

namespace {

class Connectors : public InterfaceTree {
protected:
    // Sends a notification from another thread and waits for it to be queued.
    void sendFromThread(int32_t client, std::vector<CByteBuffer*> messages) {
        // The lambda captures by reference, and join waits until every send has finished, so all
        // messages are queued when this returns.
        std::thread t([&] {
            for (CByteBuffer* m : messages)
                connector->sendBaseData(client, *m);
        });
        t.join();
    }
    std::string request(const CByteBuffer& message) {
        qor::CMemoryReader reader(message.data(), message.size());
        // Feeds a request straight to the base connector's processing through a reader over the
        // message bytes, and returns its error text, which is empty on success.
        return errorText(connector->processClientData(reader));
    }
};

// Reads the first string argument, which is the text a note carries.
std::string noteText(const Got& g) {
    ArgReader r{g.args};
    return r.str();
}

} // namespace

TEST(InterfaceMessage, SetUndoHistoryPosIsTwentyEightBytes) {
    // A message is the length of its event name as a 4-byte little-endian integer, then the name's
    // bytes, then the arguments. Here that is 4 + 20 + 4 = 28 bytes.
    qor::CParamInterfaceWriter writer("set-undo-history-pos");
    writer.writeInt(3);
    CByteBuffer out;
    ASSERT_TRUE(writer.take(out));
    Bytes expected{0x14, 0, 0, 0};
    for (char c : std::string("set-undo-history-pos"))
        expected.push_back(uint8_t(c));
    for (uint8_t b : {3, 0, 0, 0})
        expected.push_back(b);
    EXPECT_EQ(messageBytes(out), expected);
    EXPECT_EQ(out.size(), 28);
}

TEST(InterfaceMessage, AMessageWithAFailedStepIsNotSent) {
    qor::CParamInterfaceWriter writer("update-param");
    writer.writeInt(1);
    // Once check has received an error the writer is failed: take then returns false and leaves
    // out empty, despite the write that follows.
    writer.check(qor::addError(nullptr, S("test"), 1, S(""), S("Write failed.")));
    writer.writeInt(2);
    CByteBuffer out;
    EXPECT_FALSE(writer.take(out));
    EXPECT_EQ(out.size(), 0);
    EXPECT_TRUE(writer.failed());
}

TEST_F(Connectors, ThreeQueuedNotificationsRunInOrderOnce) {
    End end = openClient();
    ASSERT_NE(end.connector, nullptr);
    CByteBuffer a = Msg("note").s(S("one")).take();
    CByteBuffer b = Msg("note").s(S("two")).take();
    CByteBuffer c = Msg("note").s(S("three")).take();
    // Sending from a second thread makes the messages wait in the connector instead of being
    // delivered at once.
    sendFromThread(end.connector->clientIndex(), {&a, &b, &c});
    EXPECT_EQ(end.connector->pendingCount(), 3);
    EXPECT_TRUE(end.client->received.empty());
    // Sending takes over the buffer's contents, leaving the caller's buffer empty.
    EXPECT_EQ(a.size(), 0); // taken over
    // Pumping the thread's messages runs the delivery, which hands all three over in the order
    // they were sent.
    qor::sys::pumpMessages();
    ASSERT_EQ(end.client->received.size(), 3u);
    EXPECT_EQ(noteText(end.client->received[0]), "one");
    EXPECT_EQ(noteText(end.client->received[1]), "two");
    EXPECT_EQ(noteText(end.client->received[2]), "three");
    // The two later announcements found nothing.
    EXPECT_EQ(end.connector->onProcessBaseData(), nullptr);
    EXPECT_EQ(end.client->received.size(), 3u);
}

TEST_F(Connectors, AnAnswerHasRunBeforeTheRequestReturnsAndWithoutBaseLocks) {
    End end = openClient();
    bool locksFree = false;
    // Records, while the answer is being received, whether the base holds none of its locks.
    end.client->onReceive = [&](RecordingClient*) { locksFree = base->locksFree(); };
    CByteBuffer ask = Msg("request-undo-history").i(end.connector->clientIndex()).take();
    // On this thread the answer is delivered inside sendClientData, so received is already filled
    // when it is checked next.
    EXPECT_TRUE(end.connector->sendClientData(ask));
    ASSERT_EQ(end.client->names(), std::vector<std::string>{"update-undo-history"});
    EXPECT_TRUE(locksFree);
    // The answer reads position 0, a count of one name, and that name.
    ArgReader r{end.client->received[0].args};
    EXPECT_EQ(r.i32(), 0);
    EXPECT_EQ(r.i32(), 1);
    EXPECT_EQ(r.str(), "Undo history start");
    EXPECT_TRUE(r.atEnd());
}

TEST_F(Connectors, AQueuedNotificationRunsBeforeAnImmediateOne) {
    End end = openClient();
    CByteBuffer early = Msg("note").s(S("early")).take();
    // The note waits in the queue from the other thread. The request made afterwards on this
    // thread delivers it ahead of its own answer, keeping the order of sending.
    sendFromThread(end.connector->clientIndex(), {&early});
    CByteBuffer ask = Msg("request-undo-history").i(end.connector->clientIndex()).take();
    EXPECT_TRUE(end.connector->sendClientData(ask));
    EXPECT_EQ(end.client->names(), (std::vector<std::string>{"note", "update-undo-history"}));
    qor::sys::pumpMessages(); // the posted announcement finds nothing
    EXPECT_EQ(end.client->received.size(), 2u);
}

TEST_F(Connectors, AnErrorInTheSecondOfThreeDropsTheThird) {
    End end = openClient();
    CByteBuffer a = Msg("note").s(S("one")).take();
    CByteBuffer b = Msg("fail").take();
    CByteBuffer c = Msg("note").s(S("three")).take();
    for (CByteBuffer* m : {&a, &b, &c})
        end.connector->queueBaseData(*m); // outside a delivery scope: announced through the bridge
    // Processing stops at the failing message and returns its error. The third message is dropped
    // rather than delivered later, as the pump below shows.
    const std::string error = errorText(end.connector->onProcessBaseData());
    EXPECT_EQ(error.substr(0, error.find('\n')), "Failed here.");
    EXPECT_EQ(end.client->names(), (std::vector<std::string>{"note", "fail"}));
    qor::sys::pumpMessages();
    EXPECT_EQ(end.client->received.size(), 2u);
}

TEST_F(Connectors, StringsUpTo61440BytesAreAccepted) {
    openClient();
    // 61440 is the longest accepted length and 61441 the shortest refused one, so both sides of
    // the limit are tried.
    for (int32_t length : {61440, 61441}) {
        std::string name(size_t(length), 'x');
        // The writer refuses what the reader would refuse: the longer string is put in byte by byte.
        Msg msg("listen-param");
        if (length == 61440) {
            msg.s(S(name.c_str()));
        } else {
            EXPECT_EQ(errorText(msg.writer.stream().writeInt(length)), "");
            EXPECT_EQ(errorText(msg.writer.stream().write(name.data(), length)), "");
        }
        // The id after the name is 0x10001 plus the length, which keeps the two requests apart.
        CByteBuffer listen = msg.i(0x10001 + length).take();
        const std::string error = request(listen);
        if (length == 61440) {
            EXPECT_EQ(error, "");
        } else {
            EXPECT_EQ(error.substr(0, error.find('\n')), "String length 61441 too long in readString().");
        }
    }
    // Only the request with the accepted length registered a listener.
    EXPECT_EQ(base->paramListenerCount(), 1);
}

TEST_F(Connectors, UnknownEventsShortRequestsAndAMissingBaseFail) {
    struct Case {
        const char* what;
        CByteBuffer message;
        const char* first;
    };
    std::vector<Case> cases;
    cases.push_back({"unknown", Msg("no-such-event").take(), "Unknown event 'no-such-event'."});
    cases.push_back({"empty name", Msg("").take(), "Unknown event ''."});
    // With no argument the message is 24 bytes, the name header alone, so reading the position's 4
    // bytes at offset 24 runs past the end.
    cases.push_back({"short", Msg("set-undo-history-pos").take(),
                     "Premature end of memory resource while reading (pos 24, count 4, size 24)."});
    for (Case& c : cases) {
        const std::string error = request(c.message);
        EXPECT_EQ(error.substr(0, error.find('\n')), c.first) << c.what;
    }
    // Without a base the request fails, and a client opened afterwards also gets false from
    // sendClientData.
    connector->setBase(nullptr);
    CByteBuffer ask = Msg("request-undo-history").i(0).take();
    const std::string error = request(ask);
    EXPECT_EQ(error.substr(0, error.find('\n')), "No base object defined.");
    End end = openClient();
    EXPECT_FALSE(end.connector->sendClientData(ask));
}

TEST_F(Connectors, ADeliveryWithoutClientFails) {
    End end = openClient();
    // Without a client the delivery fails, and the waiting message is discarded rather than kept
    // for later.
    end.connector->setClient(nullptr);
    CByteBuffer a = Msg("note").s(S("x")).take();
    end.connector->queueBaseData(a);
    const std::string error = errorText(end.connector->onProcessBaseData());
    EXPECT_EQ(error.substr(0, error.find('\n')), "No client object defined.");
    EXPECT_EQ(end.connector->pendingCount(), 0);
}

TEST_F(Connectors, IndexesAreNeverReusedAndRemovedIndexesAreDropped) {
    End first = openClient("first");
    // Indexes are not handed out again after a client closes, so the second client gets 1 while
    // the connector counts only one client.
    EXPECT_EQ(first.connector->clientIndex(), 0);
    closeClient(first);
    End second = openClient("second");
    EXPECT_EQ(second.connector->clientIndex(), 1);
    EXPECT_EQ(connector->clientCount(), 1);
    CByteBuffer lost = Msg("note").s(S("lost")).take();
    // Index 0 no longer has a client. The message stays with the caller (16 bytes: 4 + 4 for the
    // name, 4 + 4 for the text) and nobody receives it.
    connector->sendBaseData(0, lost);
    EXPECT_EQ(lost.size(), 16); // not taken
    qor::sys::pumpMessages();
    EXPECT_TRUE(second.client->received.empty());
}

TEST_F(Connectors, ABroadcastReachesEveryClientWithTheSameBytes) {
    End a = openClient("a"), b = openClient("b"), c = openClient("c");
    CByteBuffer message = Msg("note").s(S("for all of you, with more than 32 bytes")).take();
    const Bytes sent = messageBytes(message);
    // Index -1 sends to every open client. Each one gets the same text, and the buffer is taken.
    sendFromThread(-1, {&message});
    EXPECT_EQ(message.size(), 0);
    qor::sys::pumpMessages();
    for (End* e : {&a, &b, &c}) {
        ASSERT_EQ(e->client->received.size(), 1u);
        EXPECT_EQ(noteText(e->client->received[0]), "for all of you, with more than 32 bytes");
    }
    closeClient(a);
    closeClient(b);
    closeClient(c);
    CByteBuffer none = Msg("note").s(S("nobody")).take();
    // With no clients left the broadcast takes nothing, leaving 4 + 4 + 4 + 6 = 18 bytes in the
    // buffer.
    connector->sendBaseData(-1, none);
    EXPECT_EQ(none.size(), 18); // left to the caller
    (void)sent;
}

TEST_F(Connectors, WithoutTheInstanceRootTheBaseConnectorIsNotFound) {
    // A separate root outside the tree that holds the base connector, so the path named in
    // base-connector cannot be found from it.
    qor::CObject* lonely = qor::CObject::create(&qor::baseDescriptor());
    lonely->initAsRoot();
    auto* owner = make<qor::CObject>(lonely, "ui:ui-event-bridge", "ui", {});
    std::string error;
    auto* end = make<qor::CParamInterfaceClientConnectorUni>(
        owner, "other:param-interface-client-connector-uni", "conn",
        {{"base-connector", "plugin.interface-base-connector"}}, &error);
    EXPECT_EQ(error.substr(0, error.find('\n')),
              "Unable to find object 'plugin.interface-base-connector' ('plugin.interface-base-connector')");
    // The failed connector did not register with the fixture's base connector as a client.
    EXPECT_EQ(connector->clientCount(), 0);
    (void)end;
    qor::CObject::destroyObject(lonely);
}

// ---------------------------------------------------------------------------------------------------
// Notifications that wait for the user-interface thread: one announcement through the bridge until a
// delivery takes them, and a message that says again all that an earlier waiting one said takes its
// place (the rest keep their order).

namespace {

// One message of a merging scenario. kind chooses the event; listener, row, first and count select
// what a value change touches; truncate and serial go into the change and its format.
struct Step {
    enum Kind { param, info, infoBroken, infoValues, infoText, registry, history, note };
    Kind kind = param;
    int32_t listener = 1;
    int32_t row = 0;
    int32_t first = 0;
    int32_t count = 1;
    bool truncate = false;
    int32_t serial = 0;
};

// Builds a value-change step. serial becomes the format's infoSerial, so changes under different
// descriptions can be told apart.
Step P(int32_t listener, int32_t row, int32_t first, int32_t count = 1, bool truncate = false, int32_t serial = 0) {
    return Step{Step::param, listener, row, first, count, truncate, serial};
}
// Builds a step of any other kind. For registry steps, row is written as the factory flag.
Step Of(Step::Kind kind, int32_t listener = 1, int32_t row = 0) {
    Step s;
    s.kind = kind;
    s.listener = listener;
    s.row = row;
    return s;
}

class WaitingNotifications : public Connectors {
protected:
    void SetUp() override {
        Connectors::SetUp();
        // Both definitions must exist because infoValues and infoText steps write out their
        // descriptions.
        gainDef = defineNumbers("modMain.gain", "1");
        ASSERT_NE(gainDef, nullptr);
        nameDef = defineText("modMain.preset-name", "Default");
        ASSERT_NE(nameDef, nullptr);
    }
    // The message of a step; `index` makes it unique (a value, position or text of it).
    CByteBuffer compose(const Step& s, int index) {
        const double value = double(index);
        switch (s.kind) {
        case Step::param: {
            qor::CAudioParamFormat format;
            format.esize = 1;
            format.infoSerial = s.serial;
            // count elements, all equal to the index, starting at first in the given row.
            const Values values(size_t(s.count), value);
            qor::CAudioParamValueChange change = numbers(format, s.row, s.first, values, s.truncate);
            return Msg("update-param").i(s.listener).change(change).take();
        }
        case Step::info:
            return Msg("update-param-info").i(s.listener).i(0).i(0).take();
        case Step::infoBroken: // a record version nobody writes, then nothing
            return Msg("update-param-info").i(s.listener).i(77).take();
        case Step::infoValues: {
            // Writes the full description, then 1, then an all-rows change that truncates to one
            // value equal to the index.
            const qor::CAudioParamInfo& info = gainDef->info();
            const Values values{value};
            Msg m("update-param-info");
            m.i(s.listener);
            m.writer.check(info.save(m.writer.stream()));
            m.i(1);
            m.change(numbers(info.format, qor::CAudioParamValueChange::kAllRows, 0, values, true));
            return m.take();
        }
        case Step::infoText: {
            // A text's description carries its items; the change names none (its first element makes
            // it unique).
            const qor::CAudioParamInfo& info = nameDef->info();
            qor::CAudioParamValueChange change;
            change.row = qor::CAudioParamValueChange::kAllRows;
            change.firstElement = index;
            change.truncate = true;
            change.format = info.format;
            Msg m("update-param-info");
            m.i(s.listener);
            m.writer.check(info.save(m.writer.stream()));
            m.i(1);
            m.change(change);
            return m.take();
        }
        case Step::registry:
            // A registry list with row as the factory flag, the index as the current entry, and no
            // names.
            return Msg("update-registry").i(s.listener).i(s.row).s(S("QRTG")).i(index).i(0).take();
        case Step::history:
            // The index becomes the history position, with no names.
            return Msg("update-undo-history").i(index).i(0).take();
        case Step::note:
            return Msg("note").s(S(std::to_string(index).c_str())).take();
        }
        return CByteBuffer();
    }
    qor::CUIEventBridge* bridge() {
        // The bridge exists only when the fixture's ui object is a CStdEventBridge; otherwise
        // bridgeQueued reports -1.
        auto* owner = dynamic_cast<qor::CStdEventBridge*>(ui);
        return owner ? owner->uiEventBridge : nullptr;
    }
    int32_t bridgeQueued() {
        qor::CUIEventBridge* b = bridge();
        if (!b) return -1;
        // The queue count is read under the bridge's lock, the same lock the test takes whenever
        // it reads that queue.
        qor::sys::ScopedLock hold(b->lock);
        return b->queue.count();
    }
    qor::CAudioParamDef* gainDef = nullptr;
    qor::CAudioParamDef* nameDef = nullptr;
};

} // namespace

TEST_F(WaitingNotifications, ALaterMessageThatSaysItAllTakesTheEarliersPlace) {
    using K = Step::Kind;
    // Each case lists steps sent from another thread and the indexes of the ones expected to be
    // delivered. For example, three identical changes of element 3 deliver only the last (index
    // 2). A change of elements 0 to 2 after one of element 1 delivers only the wider one (index
    // 1).
    const struct {
        const char* what;
        std::vector<Step> steps;
        std::vector<int> delivered; // indexes into steps, in delivery order
    } cases[] = {
        {"one element changed again and again", {P(1, 0, 3), P(1, 0, 3), P(1, 0, 3)}, {2}},
        {"two elements taking turns", {P(1, 0, 0), P(1, 0, 1), P(1, 0, 0)}, {1, 2}},
        {"other rows and listeners stay", {P(1, 0, 0), P(1, 1, 0), P(2, 0, 0), P(1, 0, 0)}, {1, 2, 3}},
        {"a wider run covers a narrower", {P(1, 0, 1, 1), P(1, 0, 0, 3)}, {1}},
        {"a narrower run leaves a wider", {P(1, 0, 0, 3), P(1, 0, 1, 1)}, {0, 1}},
        {"a run that truncates stays before one that does not", {P(1, 0, 0, 2, true), P(1, 0, 0, 2)}, {0, 1}},
        {"a run that truncates covers one that did not", {P(1, 0, 0, 2), P(1, 0, 0, 2, true)}, {1}},
        {"another description's format stays", {P(1, 0, 0, 1, false, 0), P(1, 0, 0, 1, false, 1)}, {0, 1}},
        {"a description without values parts the updates", {P(1, 0, 0), Of(K::info), P(1, 0, 0)}, {0, 1, 2}},
        {"so does one that cannot be read", {P(1, 0, 0), Of(K::infoBroken), P(1, 0, 0)}, {0, 1, 2}},
        {"a description with values replaces its listener's earlier messages",
         {P(1, 0, 0), P(2, 0, 0), Of(K::info), P(1, 1, 4), Of(K::infoValues), P(1, 0, 0)},
         {1, 4, 5}},
        {"a text's description with values too", {P(1, 0, 0), Of(K::info), Of(K::infoText), P(2, 0, 0)}, {2, 3}},
        {"a registry's list per listener and kind",
         {Of(K::registry, 5, 0), Of(K::registry, 5, 1), Of(K::registry, 6, 0), Of(K::registry, 5, 0)},
         {1, 2, 3}},
        {"the undo history", {Of(K::history), P(1, 0, 0), Of(K::history)}, {1, 2}},
        {"other messages are never merged and keep their place",
         {Of(K::note), P(1, 0, 0), Of(K::note), P(1, 0, 0)},
         {0, 2, 3}},
    };
    for (const auto& c : cases) {
        End end = openClient("merging");
        ASSERT_NE(end.connector, nullptr) << c.what;
        std::vector<CByteBuffer> messages;
        std::vector<Bytes> sent;
        // Keeps a copy of each message's bytes before sending, because sending empties the buffer.
        for (size_t i = 0; i < c.steps.size(); ++i) {
            messages.push_back(compose(c.steps[i], int(i)));
            sent.push_back(messageBytes(messages.back()));
        }
        std::vector<CByteBuffer*> pointers;
        for (CByteBuffer& m : messages)
            pointers.push_back(&m);
        // All messages are sent from another thread so they wait together, letting later ones
        // merge into earlier ones before any delivery.
        sendFromThread(end.connector->clientIndex(), pointers);
        // The queue already holds exactly the messages that will be delivered, so merging is done
        // by the time the sends finish.
        EXPECT_EQ(end.connector->pendingCount(), int32_t(c.delivered.size())) << c.what;
        qor::sys::pumpMessages();
        std::vector<int> got;
        for (const Got& g : end.client->received) {
            int found = -1;
            for (size_t i = 0; i < sent.size(); ++i) {
                // Skips the 4-byte length and the name so that only the arguments are compared. A
                // received message that matches none stays -1.
                const size_t nameBytes = 4 + g.name.size();
                if (sent[i].size() == nameBytes + g.args.size() &&
                    std::equal(g.args.begin(), g.args.end(), sent[i].begin() + long(nameBytes)))
                    found = int(i);
            }
            got.push_back(found);
        }
        EXPECT_EQ(got, c.delivered) << c.what;
        // Every merged-away message is counted; for example, 3 steps with 1 delivered give 2.
        EXPECT_EQ(end.connector->mergedCount(), int64_t(c.steps.size() - c.delivered.size())) << c.what;
        closeClient(end);
    }
}

TEST_F(WaitingNotifications, ManyChangesAreAnnouncedOnceAndWaitAsOneMessagePerElement) {
    End end = openClient();
    ASSERT_NE(end.connector, nullptr);
    // Nothing may be posted to the bridge before the test sends.
    ASSERT_EQ(bridgeQueued(), 0);
    // A host's automation of two elements, a thousand changes each, while the thread delivers nothing.
    std::vector<CByteBuffer> messages;
    // Even i changes element 0 and odd i changes element 1, each with value i.
    for (int i = 0; i < 2000; ++i)
        messages.push_back(compose(P(7, 0, i % 2), i));
    std::vector<CByteBuffer*> pointers;
    for (CByteBuffer& m : messages)
        pointers.push_back(&m);
    sendFromThread(end.connector->clientIndex(), pointers);
    // The 2000 messages merge into one per element, and the bridge holds a single announcement.
    EXPECT_EQ(end.connector->pendingCount(), 2);
    EXPECT_EQ(bridgeQueued(), 1);
    qor::sys::pumpMessages();
    ASSERT_EQ(end.client->received.size(), 2u);
    EXPECT_EQ(bridgeQueued(), 0);
    // The last value of each element arrived, in the order of their last changes.
    for (int k = 0; k < 2; ++k) {
        ArgReader r{end.client->received[size_t(k)].args};
        EXPECT_EQ(r.i32(), 7);
        EXPECT_EQ(r.i32(), 0);     // row
        EXPECT_EQ(r.i32(), k % 2); // first element
        double value = 0;
        // Element 0's last change was i = 1998 and element 1's was 1999, so they arrive in that
        // order with those values.
        std::memcpy(&value, end.client->received[size_t(k)].args.data() + 40, sizeof value);
        EXPECT_EQ(value, double(1998 + k));
    }
    // The delivery took the list: the next change is announced again.
    CByteBuffer again = compose(P(7, 0, 0), 5000);
    sendFromThread(end.connector->clientIndex(), {&again});
    EXPECT_EQ(bridgeQueued(), 1);
    qor::sys::pumpMessages();
    EXPECT_EQ(end.client->received.size(), 3u);
}
