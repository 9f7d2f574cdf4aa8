// The interface client: id arithmetic, listening before the request returns, unlistening and deinit,
// presets through a registry listener, and the notification handlers' edge cases.
#include "InterfaceSupport.h"

#include "Audio/CAudioParamInfo.h"
#include "Audio/CAudioPreset.h"

using namespace iftest;
using qor::CAudioParamValueChange;
using qor::CByteBuffer;
using qor::CParamInterfaceClient;

namespace {

// Records each callback as a line in events so tests can compare the order of notifications.
// updateParam also copies each change into storage and keeps the first value of the latest change
// in last, which stays -1 until a change with values arrives.
struct ParamSpy : qor::CParamInterfaceParamListener {
    qor::CError* updateParamInfo(qor::CInputStream& reader) override {
        qor::CAudioParamInfo info;
        qor::CError* e = info.load(reader);
        // A description that fails to load still adds an event, and the load error is handed back
        // to the caller.
        events.push_back(info.defined ? "info" : "info-undefined");
        return e;
    }
    void updateParam(const CAudioParamValueChange& c) override {
        events.push_back("param row " + std::to_string(c.row));
        storage.setValues(c);
        // Changes without values or with no elements leave last unchanged, so last only ever holds
        // a delivered value.
        if (c.values && c.elementCount > 0) last = c.values[0];
        // then runs inside the notification, which lets a test send requests from within a
        // handler.
        if (then) then(c);
    }
    std::vector<std::string> events;
    double last = -1.0;
    qor::CAudioParamStorage storage; // the listener's copy, as a binding keeps it
    std::function<void(const CAudioParamValueChange&)> then;
};

// Records registry callbacks as text. listenStarted copies id into idAtStart, so a test can see
// whether the id was already filled in when listening started.
struct RegistrySpy : qor::CParamInterfaceRegistryListener {
    void listenStarted() override {
        idAtStart = id;
        if (then) then();
    }
    void updateRegistry(bool factory, const qor::CString& registryId, const qor::CStringArray& names,
                        int32_t current) override {
        // Each line reads kind, registry id and current index, then the names, for example
        // "session QRTG 0 QRTG:Default". With no names the line ends after the index.
        std::string line = std::string(factory ? "factory " : "session ") + registryId.toUtf8() + " " +
                           std::to_string(current);
        for (const qor::CString* n : names)
            line += " " + n->toUtf8();
        events.push_back(line);
    }
    void receivePreset(uint32_t requestId, const qor::CAudioPreset& preset) override {
        events.push_back("preset " + std::to_string(requestId) + " " + preset.name.toUtf8());
    }
    void receiveBank(uint32_t requestId, const qor::CAudioPresetBank& bank) override {
        events.push_back("bank " + std::to_string(requestId) + " " + std::to_string(bank.presets.count()));
    }
    uint32_t id = 0;
    uint32_t idAtStart = 0;
    std::function<void()> then;
    std::vector<std::string> events;
};

class Client : public InterfaceTree {
protected:
    // Every test starts with gain defined from "1"; later checks expect 1.0 wherever no row was
    // set.
    void SetUp() override {
        InterfaceTree::SetUp();
        defineNumbers("modMain.gain", "1");
        gain = defined("plugin.modMain.gain");
    }
    // A real client with its connector.
    struct Real {
        qor::CParamInterfaceClientConnectorUni* connector = nullptr;
        CParamInterfaceClient* client = nullptr;
    };
    Real openReal(const char* name) {
        Real r;
        // The connector finds the base through its base-connector attribute. The client names its
        // connector with "^" followed by the connector's name, so each name yields its own pair.
        r.connector = make<qor::CParamInterfaceClientConnectorUni>(
            ui, "other:param-interface-client-connector-uni", name,
            {{"base-connector", "interface-base-connector"}});
        r.client = make<CParamInterfaceClient>(ui, "test:param-interface-client",
                                               (std::string(name) + "-client").c_str(),
                                               {{"client-connector", std::string("^") + name}});
        return r;
    }
    void closeReal(Real& r) {
        // The client is destroyed before its connector, and the handles are reset to null
        // afterwards.
        qor::CObject::destroyObject(r.client);
        qor::CObject::destroyObject(r.connector);
        r = Real();
    }
    // Runs a notification on the client as the connector would.
    std::string deliver(Real& r, CByteBuffer message) {
        // Queues the message and processes it at once on this thread, returning the error text,
        // which is empty when processing succeeds.
        r.connector->queueBaseData(message);
        return errorText(r.connector->onProcessBaseData());
    }
    qor::CAudioParam* gain = nullptr;
};

} // namespace

TEST_F(Client, IdsCarryTheClientIndexAndOneCounterPerKind) {
    Real zero = openReal("zero");
    ASSERT_NE(zero.client, nullptr);
    // The first client opened in a test gets index 0, and its first param listener gets id 1.
    EXPECT_EQ(zero.client->clientIndex(), 0);
    ParamSpy p;
    EXPECT_EQ(zero.client->listenParam(S("plugin.modMain.gain"), &p), 1u);
    // Destroying the client drops its listener at the base, so the listener count below counts
    // only the second client's two.
    closeReal(zero);
    Real one = openReal("one");
    EXPECT_EQ(one.client->clientIndex(), 1);
    ParamSpy p1, p2;
    RegistrySpy r;
    // Index 1 puts 65536 above the counter, so the first id of each kind is 65537. Param, registry
    // and undo ids each start there, and only the second param listener moves on to 65538.
    EXPECT_EQ(one.client->listenParam(S("plugin.modMain.gain"), &p1), 65537u);
    one.client->listenRegistry(S("none"), &r, r.id);
    EXPECT_EQ(r.id, 65537u);
    EXPECT_EQ(one.client->createUndoData(S("Step"), false, -1), 65537u);
    EXPECT_EQ(one.client->listenParam(S("plugin.modMain.gain"), &p2), 65538u);
    EXPECT_EQ(base->paramListenerCount(), 2);
    // The counter goes round inside the client's own range instead of carrying into the index bits.
    EXPECT_EQ(CParamInterfaceClient::makeId(1, 65534), 0x1FFFFu);
    EXPECT_EQ(CParamInterfaceClient::makeId(1, 65535), 65537u);
    EXPECT_EQ(CParamInterfaceClient::makeId(0, 65535 * 3 + 4), 5u);
}

TEST_F(Client, ListeningAnswersBeforeTheCallReturns) {
    setRow(gain, 1, {4.0});
    Real c = openReal("c");
    ParamSpy spy;
    // All four events have arrived by the time listenParam returns: the description, a change for
    // row 9999, then one change per row. last then holds row 1's 4.0.
    c.client->listenParam(S("plugin.modMain.gain"), &spy);
    EXPECT_EQ(spy.events, (std::vector<std::string>{"info", "param row 9999", "param row 0", "param row 1"}));
    EXPECT_EQ(spy.last, 4.0);
    ParamSpy undefinedSpy;
    // A name with no parameter definition yields only an undefined description and no value
    // changes.
    c.client->listenParam(S("plugin.modMain.later"), &undefinedSpy);
    EXPECT_EQ(undefinedSpy.events, std::vector<std::string>{"info-undefined"});
    // The undo history came with init.
    ASSERT_EQ(c.client->undoHistoryNames().count(), 1);
    EXPECT_EQ(c.client->undoHistoryNames()[0]->toUtf8(), "Undo history start");
}

// A listener that comes late gets the default row with the whole-storage change: a row the parameter
// does not have (or an emptied one) reads the parameter's default there, not its first row.
TEST_F(Client, ALateListenerReadsEveryRowAsTheParameterDoes) {
    // Row 0 holds 7.0, row 2 is set and then emptied, and row 1 is never set; the parameter then
    // reports three rows.
    setRow(gain, 0, {7.0});
    setRow(gain, 2, {5.0});
    setRow(gain, 2, {});
    Real c = openReal("c");
    ParamSpy spy;
    c.client->listenParam(S("plugin.modMain.gain"), &spy);
    // The lock is held through all comparisons so the base's storage cannot change while it is
    // read.
    qor::sys::ScopedLock hold(gain->lock());
    const qor::CAudioParamStorage& s = gain->currentValues();
    ASSERT_EQ(s.rowCount(), 3);
    // Row 3 lies past the last row and element 1 lies past the single value, so the loop also
    // covers reads outside what was written.
    for (int32_t row = 0; row < 4; ++row)
        for (int32_t e = 0; e < 2; ++e)
            EXPECT_EQ(spy.storage.elementValue(row, e, 0), s.elementValue(row, e, 0)) << "row " << row;
    // Row 1 must read the defined 1.0, not row 0's 7.0.
    EXPECT_EQ(spy.storage.elementValue(1, 0, 0), 1.0);
}

TEST_F(Client, ChangesStepsAndTheHistoryMirrorTheBase) {
    Real c = openReal("c");
    ParamSpy spy;
    const uint32_t id = c.client->listenParam(S("plugin.modMain.gain"), &spy);
    const uint32_t step = c.client->createUndoData(S("Gain change"), false, -1);
    qor::CAudioParamFormat format;
    {
        qor::sys::ScopedLock hold(gain->lock());
        format = gain->currentValues().format();
    }
    const Values v{60.0};
    // Passing the step id records the change in that undo step. The listener sees 60.0 before
    // changeParam returns.
    c.client->changeParam(id, numbers(format, 0, 0, v), step);
    EXPECT_EQ(spy.last, 60.0);
    // Submitting with an empty name keeps the name given when the step was created, as the history
    // check shows.
    c.client->submitUndoData(step, S(""));
    EXPECT_EQ(c.client->undoHistoryPosition(), 1);
    ASSERT_EQ(c.client->undoHistoryNames().count(), 2);
    EXPECT_EQ(c.client->undoHistoryNames()[1]->toUtf8(), "Gain change");
    // Moving back to position 0 restores the default 1.0 and notifies the listener.
    c.client->setUndoHistoryPos(0);
    EXPECT_EQ(spy.last, 1.0);
    EXPECT_EQ(c.client->undoHistoryPosition(), 0);
    // Only completion of the reset is required here; nothing about its effect is asserted.
    c.client->resetParam(id, 0, -1, uint32_t(-1), false);
}

// A handler runs while the client's connector delivers its notifications; it may send requests of its
// own (a control writing back a corrected value). Debug builds check the lock order on that road.
TEST_F(Client, AHandlerSendsARequestWhileItsNotificationRuns) {
    Real c = openReal("c");
    ParamSpy spy;
    const uint32_t id = c.client->listenParam(S("plugin.modMain.gain"), &spy);
    qor::CAudioParamFormat format;
    {
        qor::sys::ScopedLock hold(gain->lock());
        format = gain->currentValues().format();
    }
    const Values corrected{70.0};
    int sent = 0;
    // The handler answers only the first notification of 60.0 by sending 70.0. That second
    // notification does not match, so sent ends at 1 and no loop forms.
    spy.then = [&](const CAudioParamValueChange& change) {
        if (change.values && change.elementCount > 0 && change.values[0] == 60.0 && sent++ == 0)
            c.client->changeParam(id, numbers(format, 0, 0, corrected), uint32_t(-1));
    };
    const Values v{60.0};
    // The nested request runs before this call returns, so both spy.last and the base already read
    // 70.0 below.
    c.client->changeParam(id, numbers(format, 0, 0, v), uint32_t(-1));
    EXPECT_EQ(sent, 1);
    EXPECT_EQ(spy.last, 70.0);
    qor::sys::ScopedLock hold(gain->lock());
    EXPECT_EQ(gain->currentValues().rowValues(0)[0], 70.0);
}

TEST_F(Client, UnlistenAndDeinitUnregisterAtTheBase) {
    Real c = openReal("c");
    ParamSpy a, b, d;
    RegistrySpy r;
    const uint32_t first = c.client->listenParam(S("plugin.modMain.gain"), &a);
    c.client->listenParam(S("plugin.modMain.gain"), &b);
    c.client->listenParam(S("plugin.modMain.gain"), &d);
    c.client->listenRegistry(S("none"), &r, r.id);
    EXPECT_EQ(base->paramListenerCount(), 3);
    EXPECT_EQ(base->registryListenerCount(), 1);
    // Removing the same id twice, and removing an id that was never issued, are both ignored; the
    // base loses only one listener.
    c.client->unlistenParam(first);
    c.client->unlistenParam(first);
    c.client->unlistenParam(999);
    EXPECT_EQ(base->paramListenerCount(), 2);
    EXPECT_EQ(c.client->paramListenerCount(), 2);
    // deinit returns no error and removes every listener at the base. The client keeps its own
    // lists (2 param, 1 registry), and the connector no longer points at the client.
    EXPECT_EQ(c.client->deinit(), nullptr);
    EXPECT_EQ(base->paramListenerCount(), 0);
    EXPECT_EQ(base->registryListenerCount(), 0);
    EXPECT_EQ(c.client->paramListenerCount(), 2);
    EXPECT_EQ(c.client->registryListenerCount(), 1);
    EXPECT_EQ(c.connector->client(), nullptr);
}

TEST_F(Client, RegistryListenersPresetsAndBanks) {
    // The registry names a file that does not exist. The factory list then reports index -1 and no
    // names, while the session list holds QRTG:Default.
    auto* master = registry("param-registry", "QRTG", "plugin.modMain",
                            {{"is-master", "true"}, {"file", "NoSuchROM.cbf"}, {"param-undo", "pib"}});
    ASSERT_NE(master, nullptr);
    collector->bindParams();
    Real c = openReal("c");
    RegistrySpy r;
    // The bank request is sent from inside listenStarted, so bank 5 arrives before listenRegistry
    // returns, after both list updates.
    r.then = [&] { c.client->requestBank(r.id, 5, false); };
    c.client->listenRegistry(S("param-registry"), &r, r.id);
    // idAtStart being 1 shows that listenRegistry filled r.id before calling listenStarted.
    EXPECT_EQ(r.idAtStart, 1u);
    EXPECT_EQ(r.events,
              (std::vector<std::string>{"session QRTG 0 QRTG:Default", "factory QRTG -1", "bank 5 1"}));
    r.events.clear();
    c.client->requestPreset(r.id, 6, false, -1, -1);
    EXPECT_EQ(r.events, std::vector<std::string>{"preset 6 QRTG:Default"});
    qor::CAudioPreset preset;
    preset.name = S("XXXX:Stranger");
    // A preset whose name starts with a registry id other than QRTG is refused; one starting with
    // QRTG is accepted.
    EXPECT_FALSE(c.client->activatePreset(r.id, preset, -1));
    preset.name = S("QRTG:Friend");
    EXPECT_TRUE(c.client->activatePreset(r.id, preset, -1));
}

TEST_F(Client, NotificationEdgeCases) {
    Real c = openReal("c");
    ParamSpy spy;
    RegistrySpy r;
    // Listening on an undefined parameter still yields an id. Its description event is cleared
    // below so that only later events count.
    const uint32_t id = c.client->listenParam(S("plugin.modMain.later"), &spy);
    c.client->listenRegistry(S("none"), &r, r.id);
    spy.events.clear();

    // A removed id: dropped without reading the rest.
    c.client->unlistenParam(id);
    // A notification for an unlistened id returns no error, even though its remaining fields are
    // missing.
    EXPECT_EQ(deliver(c, Msg("update-param").i(int32_t(id)).take()), "");
    EXPECT_TRUE(spy.events.empty());

    // An empty history.
    EXPECT_EQ(deliver(c, Msg("update-undo-history").i(3).i(0).take()), "");
    EXPECT_EQ(c.client->undoHistoryNames().count(), 0);
    EXPECT_EQ(c.client->undoHistoryPosition(), 3);

    // Registry updates: none, a cut one, a negative count; and both record kinds of "registry-data".
    EXPECT_EQ(deliver(c, Msg("update-registry").i(int32_t(r.id)).i(1).s(S("QRTG")).i(-1).i(0).take()), "");
    EXPECT_EQ(r.events, std::vector<std::string>{"factory QRTG -1"});
    CByteBuffer whole =
        Msg("update-registry").i(int32_t(r.id)).i(0).s(S("QRTG")).i(0).i(1).s(S("QRTG:A")).take();
    CByteBuffer cut;
    // Dropping the final byte cuts the last name short, so reading fails with a premature-end
    // error.
    cut.assign(whole.data(), whole.size() - 1);
    const std::string cutError = deliver(c, static_cast<CByteBuffer&&>(cut));
    EXPECT_EQ(cutError.substr(0, 46), "Premature end of memory resource while reading");
    const std::string countError =
        deliver(c, Msg("update-registry").i(int32_t(r.id)).i(0).s(S("QRTG")).i(0).i(-2).take());
    EXPECT_EQ(countError.substr(0, countError.find('\n')), "Invalid name count -2.");
    // Neither faulty update reached the listener; only the first registry event remains.
    EXPECT_EQ(r.events.size(), 1u);

    Msg presetMessage("registry-data");
    // After the listener id come the request id and the record kind. As the expected events show,
    // 1 makes the record a preset and 0 a bank.
    presetMessage.i(int32_t(r.id)).i(9).i(1);
    qor::CAudioPreset preset;
    preset.name = S("QRTG:P");
    presetMessage.writer.check(preset.save(presetMessage.writer.stream()));
    EXPECT_EQ(deliver(c, presetMessage.take()), "");
    Msg bankMessage("registry-data");
    bankMessage.i(int32_t(r.id)).i(10).i(0);
    qor::CAudioPresetBank bank;
    // An empty bank arrives as "bank 10 0".
    bankMessage.writer.check(bank.save(bankMessage.writer.stream()));
    EXPECT_EQ(deliver(c, bankMessage.take()), "");
    EXPECT_EQ(r.events, (std::vector<std::string>{"factory QRTG -1", "preset 9 QRTG:P", "bank 10 0"}));
}

TEST_F(Client, InitNeedsItsConnector) {
    std::string error;
    // An empty client-connector attribute makes creation fail, and the error text comes back
    // through error.
    make<CParamInterfaceClient>(ui, "test:param-interface-client", "lonely", {{"client-connector", ""}},
                                &error);
    EXPECT_EQ(error.substr(0, error.find('\n')), "Object name attribute 'client-connector' cannot be empty.");
}
