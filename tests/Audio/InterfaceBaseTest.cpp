// The interface base: listening to parameters, changes and resets, undo steps with balanced edit
// gestures in key order, changes of all rows, the undo history, and registry requests.
#include "InterfaceSupport.h"

#include "Audio/CAudioParamInfo.h"

using namespace iftest;
using qor::CAudioParam;
using qor::CAudioParamValueChange;
using qor::CByteBuffer;

namespace {

// A decoded "update-param" or the change of an "update-param-info".
struct Update {
    // hasValues is filled only for an "update-param-info"; for an "update-param" it stays false
    // while row, first, count and values are still decoded.
    int32_t id = 0;
    bool hasValues = false;
    int32_t row = 0;
    int32_t first = 0;
    int32_t count = 0;
    Values values;
};

// Both message kinds start with the listener id; an info message then carries the parameter info
// and an int flag, and only a non-zero flag is followed by the value change both kinds share.
Update decode(const Got& g) {
    Update u;
    qor::CMemoryReader r(g.args.data(), int32_t(g.args.size()));
    EXPECT_EQ(r.readInt(u.id), nullptr);
    if (g.name == "update-param-info") {
        qor::CAudioParamInfo info;
        EXPECT_EQ(info.load(r), nullptr);
        int32_t has = 0;
        EXPECT_EQ(r.readInt(has), nullptr);
        u.hasValues = has != 0;
        if (!u.hasValues) return u;
    }
    qor::CAudioParamValueChangeHolder holder;
    CAudioParamValueChange c;
    EXPECT_EQ(qor::CAudioParamStorage::loadValueChange(holder, r, c), nullptr);
    u.row = c.row;
    u.first = c.firstElement;
    u.count = c.elementCount;
    // The copy takes elementCount times format.esize values: two elements with an esize of 1 give
    // two doubles.
    if (c.values) u.values.assign(c.values, c.values + int64_t(c.elementCount) * c.format.esize);
    return u;
}

// A history message is the current position, a count, then that many step names; the position goes
// back through the pointer.
std::vector<std::string> historyOf(const Got& g, int32_t* position) {
    ArgReader r{g.args};
    *position = r.i32();
    const int32_t n = r.i32();
    std::vector<std::string> names;
    for (int32_t i = 0; i < n; ++i)
        names.push_back(r.str());
    return names;
}

class Base : public GainEqTree {
protected:
    bool send(End& end, CByteBuffer message) { return end.connector->sendClientData(message); }
    // A listener or undo id has the client index in its high 16 bits and 1 + n below it; client
    // a's first listen id decodes as 1 below, so its index is 0.
    int32_t id(End& end, int32_t n) { return (end.connector->clientIndex() << 16) + 1 + n; }
    void listen(End& end, const char* name, int32_t listenerId) {
        EXPECT_TRUE(send(end, Msg("listen-param").s(S(name)).i(listenerId).take()));
    }
    // The format is read under the parameter's lock, so it cannot change halfway through being
    // copied.
    qor::CAudioParamFormat formatOf(CAudioParam* p) {
        qor::sys::ScopedLock hold(p->lock());
        return p->currentValues().format();
    }
    bool change(End& end, int32_t listenerId, int32_t undoId, CAudioParam* p, int32_t row, int32_t first,
                const Values& v) {
        const Values copy = v;
        return send(end, Msg("change-param")
                             .i(listenerId)
                             .i(undoId)
                             .change(numbers(formatOf(p), row, first, copy))
                             .take());
    }
    void create(End& end, int32_t undoId, const char* name) {
        EXPECT_TRUE(send(end, Msg("create-undo-data").i(undoId).s(S(name)).i(0).i(-1).take()));
    }
    void submit(End& end, int32_t undoId, const char* name) {
        EXPECT_TRUE(send(end, Msg("submit-undo-data").i(undoId).s(S(name)).take()));
    }
};

using Edit = RecordingBase::Edit;

} // namespace

// A listen is answered first by the definition with a change of all rows holding the default
// {1.0}, then by one "update-param" for each row that exists, here rows 0 and 1.
TEST_F(Base, ListenAnswersTheDefinitionThenEveryRow) {
    setRow(gain, 1, {7.0});
    listen(a, "plugin.modMain.gain", id(a, 0));
    ASSERT_EQ(a.client->names(),
              (std::vector<std::string>{"update-param-info", "update-param", "update-param"}));
    const Update info = decode(a.client->received[0]);
    EXPECT_EQ(info.id, 1);
    EXPECT_TRUE(info.hasValues);
    EXPECT_EQ(info.row, CAudioParamValueChange::kAllRows);
    EXPECT_EQ(info.values, Values{1.0});
    const Update row0 = decode(a.client->received[1]), row1 = decode(a.client->received[2]);
    EXPECT_EQ(row0.row, 0);
    EXPECT_EQ(row0.values, Values{1.0});
    EXPECT_EQ(row1.row, 1);
    EXPECT_EQ(row1.values, Values{7.0});

    // The same id again: ignored, nothing sent.
    listen(a, "plugin.modMain.eq", id(a, 0));
    // A second listen under an id already in use is dropped even though it names another
    // parameter, and nothing is sent for it.
    EXPECT_EQ(a.client->received.size(), 3u);
    EXPECT_EQ(base->paramListenerCount(), 1);

    // A name that no definition knows: the short definition, no values.
    listen(a, "plugin.modMain.unknown", id(a, 1));
    ASSERT_EQ(a.client->received.size(), 4u);
    EXPECT_EQ(a.client->received[3].name, "update-param-info");
    EXPECT_FALSE(decode(a.client->received[3]).hasValues);
}

TEST_F(Base, AChangeReachesEveryListenerAndOneStepEntersTheHistory) {
    End b = openClient("b");
    listen(a, "plugin.modMain.gain", id(a, 0));
    listen(b, "plugin.modMain.gain", id(b, 0));
    a.client->received.clear();
    b.client->received.clear();
    create(a, id(a, 100), "Gain change");
    EXPECT_TRUE(change(a, id(a, 0), id(a, 100), gain, 0, 0, {42.0}));
    // The change takes effect before any submit; only its undo step waits.
    EXPECT_EQ(valueOf(gain), 42.0);
    for (End* e : {&a, &b}) {
        ASSERT_EQ(e->client->names(), std::vector<std::string>{"update-param"});
        EXPECT_EQ(decode(e->client->received[0]).values, Values{42.0});
        e->client->received.clear();
    }
    // An empty name at submit leaves the name given at creation, "Gain change".
    submit(a, id(a, 100), "");
    for (End* e : {&a, &b}) {
        ASSERT_EQ(e->client->names(), std::vector<std::string>{"update-undo-history"});
        int32_t position = -1;
        EXPECT_EQ(historyOf(e->client->received[0], &position),
                  (std::vector<std::string>{"Undo history start", "Gain change"}));
        // Position 1 is the new step, one past "Undo history start".
        EXPECT_EQ(position, 1);
        e->client->received.clear();
    }
    // Back to the start: the value returns and everybody hears of it.
    EXPECT_TRUE(send(a, Msg("set-undo-history-pos").i(0).take()));
    EXPECT_EQ(valueOf(gain), 1.0);
    // Moving back through the history restores the value, and every listener hears the value
    // change first and the new position after it.
    ASSERT_EQ(b.client->names(), (std::vector<std::string>{"update-param", "update-undo-history"}));
    int32_t position = -1;
    historyOf(b.client->received[1], &position);
    EXPECT_EQ(position, 0);
    // The same position again sends nothing.
    b.client->received.clear();
    EXPECT_TRUE(send(a, Msg("set-undo-history-pos").i(0).take()));
    EXPECT_TRUE(b.client->received.empty());
}

TEST_F(Base, EditGesturesAreBalancedInKeyOrderAndMadeAfterTheLocks) {
    listen(a, "plugin.modMain.eq", id(a, 0));
    create(a, id(a, 100), "EQ change");
    EXPECT_TRUE(change(a, id(a, 0), id(a, 100), eq, 2, 3, {9.0}));
    // Only the first change to each row and element begins a gesture: the second change of (2,3)
    // adds none.
    EXPECT_TRUE(change(a, id(a, 0), id(a, 100), eq, 2, 1, {8.0}));
    EXPECT_TRUE(change(a, id(a, 0), id(a, 100), eq, 5, 0, {7.0}));
    EXPECT_TRUE(change(a, id(a, 0), id(a, 100), eq, 2, 3, {6.0}));
    EXPECT_EQ(base->edits, (std::vector<Edit>{{true, 2, 3, true}, {true, 2, 1, true}, {true, 5, 0, true}}));
    base->edits.clear();
    submit(a, id(a, 100), "EQ edit");
    // Ends come in key order, element first and then row: (5,0), then (2,1), then (2,3), whatever
    // order the gestures began in.
    EXPECT_EQ(base->edits,
              (std::vector<Edit>{{false, 5, 0, true}, {false, 2, 1, true}, {false, 2, 3, true}}));
    for (const Edit& e : base->edits)
        EXPECT_TRUE(e.locksFree);
    // A submitted step leaves no pending step behind.
    EXPECT_EQ(base->pendingStepCount(), 0);
}

TEST_F(Base, ReplacedRemovedAndAbandonedStepsEndTheirGestures) {
    listen(a, "plugin.modMain.gain", id(a, 0));
    struct Case {
        const char* what;
        std::function<void(int32_t)> finish;
    };
    // Each case ends the step in another way: a new step created under the same undo id, a
    // removal, or the client closing; in each the host must see the one gesture ended.
    std::vector<Case> cases{
        {"replaced", [&](int32_t u) { create(a, u, "Again"); }},
        {"removed", [&](int32_t u) { EXPECT_TRUE(send(a, Msg("remove-undo-data").i(u).take())); }},
        {"client gone", [&](int32_t) { closeClient(a); }},
    };
    int32_t n = 100;
    for (Case& c : cases) {
        // A connector is reopened only when an earlier case closed it.
        if (!a.connector) a = openClient("again");
        listen(a, "plugin.modMain.gain", id(a, 0));
        base->edits.clear();
        const int32_t u = id(a, n++);
        create(a, u, "Gain change");
        // n has already been incremented, so each case writes its own value: 101, 102, 103.
        EXPECT_TRUE(change(a, id(a, 0), u, gain, 0, 0, {double(n)}));
        c.finish(u);
        EXPECT_EQ(base->edits, (std::vector<Edit>{{true, 0, 0, true}, {false, 0, 0, true}})) << c.what;
    }
    EXPECT_EQ(base->pendingStepCount(), 0);
}

TEST_F(Base, AChangeOfAllRowsKeepsItsKeysApartAndAnswersTheDefinition) {
    setRow(eq, 1, {5.0, 6.0});
    listen(a, "plugin.modMain.eq", id(a, 0));
    a.client->received.clear();
    create(a, id(a, 100), "All rows");
    EXPECT_TRUE(change(a, id(a, 0), id(a, 100), eq, CAudioParamValueChange::kAllRows, 0, {3.0, 4.0}));
    // A change of all rows is answered with the definition, not with an "update-param".
    ASSERT_EQ(a.client->names(), std::vector<std::string>{"update-param-info"});
    EXPECT_EQ(decode(a.client->received[0]).row, CAudioParamValueChange::kAllRows);
    // One gesture per row and element; none with a row of 9999 cut to 8 bits.
    EXPECT_EQ(
        base->edits,
        (std::vector<Edit>{{true, 0, 0, true}, {true, 0, 1, true}, {true, 1, 0, true}, {true, 1, 1, true}}));
    base->edits.clear();
    submit(a, id(a, 100), "");
    EXPECT_EQ(base->edits,
              (std::vector<Edit>{
                  {false, 0, 0, true}, {false, 1, 0, true}, {false, 0, 1, true}, {false, 1, 1, true}}));
}

TEST_F(Base, GesturesStayWithinTheElementsOfTheParameter) {
    // "gain" has one element, "eq" four: a change that carries more makes gestures only for those.
    listen(a, "plugin.modMain.gain", id(a, 0));
    listen(a, "plugin.modMain.eq", id(a, 1));
    create(a, id(a, 100), "Long changes");
    // Three values across all rows of the one-element "gain" begin just one gesture, and four
    // values from element 2 of the four-element "eq" begin only (1,2) and (1,3).
    EXPECT_TRUE(change(a, id(a, 0), id(a, 100), gain, CAudioParamValueChange::kAllRows, 0, {1, 2, 3}));
    EXPECT_TRUE(change(a, id(a, 1), id(a, 100), eq, 1, 2, {7, 8, 9, 10}));
    EXPECT_EQ(base->edits, (std::vector<Edit>{{true, 0, 0, true}, {true, 1, 2, true}, {true, 1, 3, true}}));
    // The change of all rows gave "gain" a shared row of three elements.
    base->edits.clear();
    EXPECT_TRUE(change(a, id(a, 0), id(a, 100), gain, 1, 0, {4, 5, 6, 7, 8, 9}));
    // Six values into that three-element row begin three gestures, one for each element the row
    // holds when the change comes in.
    EXPECT_EQ(base->edits, (std::vector<Edit>{{true, 1, 0, true}, {true, 1, 1, true}, {true, 1, 2, true}}));
    // The values themselves are written whole; a later change may edit what the row holds now.
    EXPECT_EQ(valueOf(gain, 1, 5), 9.0);
    base->edits.clear();
    EXPECT_TRUE(change(a, id(a, 0), id(a, 100), gain, 1, 4, {1}));
    EXPECT_EQ(base->edits, (std::vector<Edit>{{true, 1, 4, true}}));
    base->edits.clear();
    submit(a, id(a, 100), "");
    // Seven gestures were begun, 1 + 2 + 3 + 1, and each one is ended by the submit.
    EXPECT_EQ(base->edits.size(), 7u) << "every gesture begun is ended";
    for (const Edit& e : base->edits)
        EXPECT_FALSE(e.begin);
}

TEST_F(Base, StaleShortAndUnknownChangesApplyNothing) {
    listen(a, "plugin.modMain.gain", id(a, 0));
    a.client->received.clear();
    // A format one info serial behind the current one marks a change made against an older
    // definition.
    qor::CAudioParamFormat stale = formatOf(gain);
    stale.infoSerial -= 1;
    const Values v{50.0};
    // A stale change is dropped quietly: the send still reports success.
    EXPECT_TRUE(send(a, Msg("change-param").i(id(a, 0)).i(-1).change(numbers(stale, 0, 0, v)).take()));
    EXPECT_TRUE(change(a, id(a, 9), -1, gain, 0, 0, {51.0}));   // no such listener
    EXPECT_TRUE(change(a, id(a, 0), -1, gain, 300, 0, {52.0})); // no such row
    EXPECT_TRUE(change(a, id(a, 0), -1, gain, 8, 0, {52.0}));   // no such channel group
    EXPECT_TRUE(change(a, id(a, 0), -1, gain, 0, 1024, {52.0})); // beyond what a row may hold
    // A negative first element is reported as an error, unlike the ignored changes above, which
    // all send without error.
    EXPECT_FALSE(change(a, id(a, 0), -1, gain, 0, -1, {52.0})); // malformed
    CByteBuffer full =
        Msg("change-param").i(id(a, 0)).i(-1).change(numbers(formatOf(gain), 0, 0, {53.0})).take();
    CByteBuffer cut;
    // Dropping the last 4 bytes cuts the change short, so reading the message fails.
    cut.assign(full.data(), full.size() - 4);
    EXPECT_FALSE(send(a, static_cast<CByteBuffer&&>(cut)));
    // None of these changes touched the value, told a listener or began a gesture.
    EXPECT_EQ(valueOf(gain), 1.0);
    EXPECT_TRUE(a.client->received.empty());
    EXPECT_TRUE(base->edits.empty());
}

TEST_F(Base, ResetRestoresDefaultsWithoutGestures) {
    listen(a, "plugin.modMain.eq", id(a, 0));
    EXPECT_TRUE(change(a, id(a, 0), -1, eq, 0, 0, {9.0, 9.0}));
    a.client->received.clear();
    create(a, id(a, 100), "Reset");
    EXPECT_TRUE(send(a, Msg("reset-param").i(id(a, 0)).i(0).i(1).i(id(a, 100)).i(0).take()));
    // Element 0 keeps the 9 written before, while element 1 returns to its default of 2.0.
    EXPECT_EQ(valueOf(eq, 0, 0), 9.0);
    EXPECT_EQ(valueOf(eq, 0, 1), 2.0);
    EXPECT_TRUE(base->edits.empty());
    // A reset inside an undo step sends one "update-param", begins no gesture, and still enters
    // the history under its step's name.
    EXPECT_EQ(a.client->names(), std::vector<std::string>{"update-param"});
    submit(a, id(a, 100), "");
    int32_t position = -1;
    EXPECT_EQ(historyOf(a.client->received.back(), &position),
              (std::vector<std::string>{"Undo history start", "Reset"}));
}

TEST_F(Base, UnlistenStopsTheUpdates) {
    listen(a, "plugin.modMain.gain", id(a, 0));
    EXPECT_TRUE(send(a, Msg("unlisten-param").i(id(a, 0)).take()));
    EXPECT_EQ(base->paramListenerCount(), 0);
    a.client->received.clear();
    setRow(gain, 0, {12.0});
    // Even after pumping there is nothing to deliver, since no listener remains.
    qor::sys::pumpMessages();
    EXPECT_TRUE(a.client->received.empty());
}

TEST_F(Base, AChangeFromAnotherThreadArrivesThroughTheBridge) {
    listen(a, "plugin.modMain.gain", id(a, 0));
    a.client->received.clear();
    std::thread host([&] { setRow(gain, 0, {33.0}); });
    host.join();
    // A change made on another thread sends nothing from that thread; it waits in the bridge until
    // this thread pumps messages.
    EXPECT_TRUE(a.client->received.empty());
    qor::sys::pumpMessages();
    ASSERT_EQ(a.client->names(), std::vector<std::string>{"update-param"});
    EXPECT_EQ(decode(a.client->received[0]).values, Values{33.0});
}

TEST_F(Base, RegistryRequests) {
    auto* master = registry("param-registry", "QRTG", "plugin.modMain",
                            {{"is-master", "true"}, {"file", "NoSuchROM.cbf"}, {"param-undo", "pib"}});
    ASSERT_NE(master, nullptr);
    // The parameters are bound to the new registry before any client listens to it.
    collector->bindParams();
    EXPECT_TRUE(send(a, Msg("listen-registry").s(S("param-registry")).i(id(a, 0)).take()));
    // A listen to a registry is answered by two "update-registry" messages, each starting with the
    // listener id, which this test checks field by field.
    ASSERT_EQ(a.client->names(), (std::vector<std::string>{"update-registry", "update-registry"}));
    ArgReader s{a.client->received[0].args};
    EXPECT_EQ(s.i32(), id(a, 0));
    EXPECT_EQ(s.i32(), 0);
    EXPECT_EQ(s.str(), "QRTG");
    EXPECT_EQ(s.i32(), 0);
    EXPECT_EQ(s.i32(), 1);
    EXPECT_EQ(s.str(), "QRTG:Default");
    ArgReader f{a.client->received[1].args};
    f.i32();
    EXPECT_EQ(f.i32(), 1);
    EXPECT_EQ(f.str(), "QRTG");
    EXPECT_EQ(f.i32(), -1);
    EXPECT_EQ(f.i32(), 0);
    a.client->received.clear();

    // Renaming the current program answers through the registry's own notification.
    EXPECT_TRUE(send(a, Msg("rename-preset").i(id(a, 0)).i(0).s(S("Mine")).take()));
    ASSERT_FALSE(a.client->received.empty());
    // The last message after a rename is an "update-registry".
    EXPECT_EQ(a.client->received.back().name, "update-registry");
    a.client->received.clear();

    // The current program as a preset record; a factory index past the bank fails and sends nothing.
    EXPECT_TRUE(send(a, Msg("request-preset").i(id(a, 0)).i(77).i(0).i(-1).i(-1).take()));
    // The record is answered as "registry-data" that echoes the listener id and the request's
    // second argument, 77.
    ASSERT_EQ(a.client->names(), std::vector<std::string>{"registry-data"});
    ArgReader d{a.client->received[0].args};
    EXPECT_EQ(d.i32(), id(a, 0));
    EXPECT_EQ(d.i32(), 77);
    EXPECT_EQ(d.i32(), 1);
    a.client->received.clear();
    CByteBuffer bad = Msg("request-preset").i(id(a, 0)).i(78).i(1).i(0).i(-1).take();
    qor::CMemoryReader reader(bad.data(), bad.size());
    // This request is handed straight to processClientData, because the client send reports only
    // success or failure and this test needs the error text.
    std::string error = errorText(connector->processClientData(reader));
    EXPECT_EQ(error.substr(0, error.find('\n')), "Invalid preset index 0 specified.");
    EXPECT_TRUE(a.client->received.empty());

    // A name that no registry bears: no answer, and its id names no registry.
    EXPECT_TRUE(send(a, Msg("listen-registry").s(S("nothing")).i(id(a, 1)).take()));
    // A listen to a name no registry bears is given no answer.
    EXPECT_TRUE(a.client->received.empty());
    CByteBuffer program = Msg("set-current-program").i(id(a, 1)).i(0).take();
    qor::CMemoryReader programReader(program.data(), program.size());
    error = errorText(connector->processClientData(programReader));
    // id(a, 1) is (0 << 16) + 1 + 1 = 2, the number in the message, and it names no registry.
    EXPECT_EQ(error.substr(0, error.find('\n')), "No param registry object '2' found.");

    // After unlistening, registry changes send nothing for the id.
    EXPECT_TRUE(send(a, Msg("unlisten-registry").i(id(a, 0)).take()));
    // After the unlisten the id names no registry, so a rename through it fails.
    EXPECT_TRUE(send(a, Msg("rename-preset").i(id(a, 0)).i(0).s(S("Other")).take()) == false);
    master->renamePreset(0, S("Third"), nullptr);
    qor::sys::pumpMessages();
    // A rename made on the registry itself must not reach the listener that was removed.
    for (const Got& g : a.client->received)
        EXPECT_NE(g.name, "update-registry");
}
