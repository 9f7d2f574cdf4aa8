// External parameters: the normalised value taken at start-up, host automation into the parameter
// (clamping, refusal of non-finite values, gap filling), changes from elsewhere towards the host after
// the parameter's lock, texts, labels and the neutral answers of an unbound parameter.
#include "PluginWrapperSupport.h"

#include <cmath>
#include <limits>

using namespace plugintest;

namespace {

using ExtParam = WrapperTree;

// Returns the row of group 0, read while the parameter's lock is held, so the values come from one
// consistent state; the lock is released as the function returns.
Values row0(qor::CAudioParam* p) {
    qor::sys::ScopedLock locked(p->lock());
    return rowOf(p->currentValues(), 0);
}

} // namespace

TEST_F(ExtParam, InitTakesTheCurrentValueAndTheListKeepsTheOrder) {
    qor::CAudioParam* p = numbersParam("modMain.gains", "10,20,30,40");
    qor::CAudioExtParam* a = ext("a", "plugin.modMain.gains", "EQA1", 1);
    qor::CAudioExtParam* b = ext("b", "plugin.modMain.gains", "EQA3", 3);
    ASSERT_NE(a, nullptr);
    ASSERT_NE(b, nullptr);
    EXPECT_EQ(a->param, p);
    EXPECT_EQ(a->paramCollector, collector);
    // The normalised value is the element's value over the range 0 to 100: element 1 defaults to
    // 20, giving 0.2, and element 3 defaults to 40, giving 0.4.
    EXPECT_DOUBLE_EQ(a->getNormalized(), 0.2);
    EXPECT_DOUBLE_EQ(b->getNormalized(), 0.4);
    EXPECT_EQ(a->hostBridge, nullptr);
    EXPECT_EQ(a->extName.toUtf8(), "EQA1");
    // The list keeps creation order, and an index past the end answers nullptr.
    ASSERT_EQ(list->count(), 2);
    EXPECT_EQ(list->item(0), a);
    EXPECT_EQ(list->item(1), b);
    EXPECT_EQ(list->item(2), nullptr);

    // Destroying an external parameter removes it from the list, so b moves up to index 0.
    qor::CObject::destroyObject(a);
    ASSERT_EQ(list->count(), 1);
    EXPECT_EQ(list->item(0), b);
}

TEST_F(ExtParam, InitFailures) {
    numbersParam("modMain.gains", "10");
    struct Case {
        const char* extName;
        const char* expected;
    } cases[] = {{"EQABCDEF", "Externalized parameter name 'EQABCDEF' is too long"},
                 {"", "Externalized parameter name '' is too long"}};
    int i = 0;
    // An eight-character name and an empty name are both refused with the same message, while the
    // seven-character name below is accepted, so seven is the longest name that passes.
    for (const Case& c : cases) {
        std::string error;
        ext(("bad" + std::to_string(i++)).c_str(), "plugin.modMain.gains", c.extName, 0, 0, &error);
        EXPECT_NE(error.find(c.expected), std::string::npos) << error;
    }
    std::string error;
    // Without the param-collector attribute the external parameter is not created and an error
    // text comes back.
    make<qor::CAudioExtParam>(list, "audio:ext-param", "nocollector",
                              {{"param-name", "plugin.modMain.gains"}, {"ext-name", "X"}}, &error);
    EXPECT_NE(error, "");
    std::string ok;
    ext("seven", "plugin.modMain.gains", "ABCDEFG", 0, 0, &ok);
    EXPECT_EQ(ok, "");
}

TEST_F(ExtParam, HostSetsTheValueOnceAndIsNotToldOfItsOwnChange) {
    qor::CAudioParam* p = numbersParam("modMain.gains", "10,20,30,40");
    qor::CAudioExtParam* a = ext("a", "plugin.modMain.gains", "EQA1", 1);
    CheckingHost host;
    a->hostBridge = &host;
    a->extIndex = 5;
    HubRecorder hub(collector, p);

    // 0.25 of the range writes 25 into element 1. The repeated call with the same value announces
    // nothing more on the hub, and the change, marked with a as its source, is not sent back to
    // the host.
    a->setNormalized(0.25);
    EXPECT_EQ(row0(p), (Values{10, 25, 30, 40}));
    a->setNormalized(0.25);
    ASSERT_EQ(hub.seen.size(), 1u);
    EXPECT_EQ(hub.seen[0].source, a);
    EXPECT_TRUE(host.calls.empty());
    EXPECT_DOUBLE_EQ(a->getNormalized(), 0.25);
}

TEST_F(ExtParam, HostValuesAreClampedAndNonFiniteValuesIgnored) {
    qor::CAudioParam* p = numbersParam("modMain.gains", "10,20");
    qor::CAudioExtParam* a = ext("a", "plugin.modMain.gains", "EQA0", 0);
    struct Case {
        double in;
        double normalised;
        double value;
    } cases[] = {{0.5, 0.5, 50},
                 {1.5, 1.0, 100},
                 {std::numeric_limits<double>::quiet_NaN(), 1.0, 100},
                 {-3.0, 0.0, 0},
                 {std::numeric_limits<double>::infinity(), 0.0, 0},
                 {-std::numeric_limits<double>::infinity(), 0.0, 0},
                 {0.75, 0.75, 75}};
    // Each case starts from what the previous one left. NaN follows 1.5 and keeps 1.0, and both
    // infinities follow -3.0 and keep 0.0, so non-finite input changes neither the normalised
    // value nor the row; finite input is clamped to 0 to 1 and scaled by 100.
    for (const Case& c : cases) {
        a->setNormalized(c.in);
        EXPECT_DOUBLE_EQ(a->getNormalized(), c.normalised) << c.in;
        EXPECT_DOUBLE_EQ(row0(p)[0], c.value) << c.in;
    }
}

TEST_F(ExtParam, ExternalParameterGapFilling) {
    qor::CAudioParam* p = numbersParam("modMain.gains", "1,2,3,4");
    {
        // The row holds one element only.
        qor::CAudioParamLockScope scope(*p, nullptr);
        const Values seven{7};
        qor::CAudioParamValueChange c = numbers(p->currentValues().format(), 0, 0, seven, true);
        p->setValues(c, &scope, qor::CAudioParamSetContext());
    }
    ASSERT_EQ(row0(p), (Values{7}));
    qor::CAudioExtParam* a = ext("a", "plugin.modMain.gains", "EQA3", 3);
    EXPECT_DOUBLE_EQ(a->getNormalized(), 0.04); // the default of element 3
    HubRecorder hub(collector, p);

    // Element 3 of a one-element row: elements 1 and 2 are filled from their defaults 2 and 3, and
    // element 3 gets 0.5 × 100 = 50, all in a single change that starts at element 1 and covers
    // three elements.
    a->setNormalized(0.5);
    EXPECT_EQ(row0(p), (Values{7, 2, 3, 50}));
    ASSERT_EQ(hub.seen.size(), 1u) << "one change";
    EXPECT_EQ(hub.seen[0].first, 1);
    EXPECT_EQ(hub.seen[0].count, 3);
    EXPECT_EQ(hub.seen[0].values, (Values{2, 3, 50}));
}

TEST_F(ExtParam, ChangesFromElsewhereReachTheHostAfterTheLock) {
    qor::CAudioParam* p = numbersParam("modMain.gains", "10,20,30,40");
    qor::CAudioExtParam* a = ext("a", "plugin.modMain.gains", "EQA1", 1);
    qor::CAudioExtParam* b = ext("b", "plugin.modMain.gains", "EQA2", 2);
    qor::CAudioExtParam* g1 = ext("g1", "plugin.modMain.gains", "EQB1", 1, 1);

    // Before the wrapper set the host bridge: the value follows, nobody is told.
    setRow(p, 0, {10, 60, 30, 40});
    // Without a host bridge only the normalised value follows: 60 / 100 = 0.6.
    EXPECT_DOUBLE_EQ(a->getNormalized(), 0.6);

    CheckingHost host;
    host.watched.push_back(p);
    // Each external parameter gets its own index, which the host's recorded calls carry, so the
    // single expected call can be told apart.
    for (auto [e, index] : {std::pair{a, 0}, std::pair{b, 1}, std::pair{g1, 2}}) {
        e->hostBridge = &host;
        e->extIndex = index;
    }
    // Elements 1 and 3 of group 0: a hears of it, b's element is outside, g1's group differs.
    {
        qor::CAudioParamLockScope scope(*p, nullptr);
        const Values v70{70}, v90{90}, v80{80};
        qor::CAudioParamValueChange c = numbers(p->currentValues().format(), 0, 1, v70);
        p->setValues(c, &scope, qor::CAudioParamSetContext());
        qor::CAudioParamValueChange d = numbers(p->currentValues().format(), 0, 3, v90);
        p->setValues(d, &scope, qor::CAudioParamSetContext());
        // Element 1 is written twice under one lock, 70 then 80. After the scope ends the host
        // gets a single call with the last value, 80 / 100 = 0.8.
        qor::CAudioParamValueChange again = numbers(p->currentValues().format(), 0, 1, v80);
        p->setValues(again, &scope, qor::CAudioParamSetContext());
        EXPECT_TRUE(host.calls.empty()) << "nothing is sent under the lock";
    }
    ASSERT_EQ(host.calls.size(), 1u) << "one call per external parameter, with the last value";
    EXPECT_EQ(host.calls[0].index, 0u);
    EXPECT_DOUBLE_EQ(host.calls[0].value, 0.8);
    EXPECT_EQ(host.callsUnderLock, 0);

    // A change that writes the same value again tells nobody.
    host.calls.clear();
    setRow(p, 0, {10, 80, 30, 90});
    EXPECT_TRUE(host.calls.empty());
}

TEST_F(ExtParam, AResetOfEveryRowReportsEachChangedParameterOnce) {
    qor::CAudioParam* p = numbersParam("modMain.gains", "10,20,30,40");
    qor::CAudioExtParam* a = ext("a", "plugin.modMain.gains", "EQA0", 0);
    qor::CAudioExtParam* b = ext("b", "plugin.modMain.gains", "EQA1", 1);
    qor::CAudioExtParam* c = ext("c", "plugin.modMain.gains", "EQA2", 2);
    setRow(p, 0, {50, 20, 60, 40});
    CheckingHost host;
    host.watched.push_back(p);
    for (auto [e, index] : {std::pair{a, 0}, std::pair{b, 1}, std::pair{c, 2}}) {
        e->hostBridge = &host;
        e->extIndex = index;
    }
    HubRecorder hub(collector, p);
    // Resetting every row brings element 0 from 50 to 10 and element 2 from 60 to 30, while
    // element 1 stays at 20, so only indices 0 and 2 are reported, with 0.1 and 0.3.
    p->resetValues(-1, -1, nullptr, qor::CAudioParamSetContext(), false);
    EXPECT_EQ(row0(p), (Values{10, 20, 30, 40}));
    ASSERT_FALSE(hub.seen.empty());
    std::vector<uint32_t> told;
    for (const auto& call : host.calls)
        told.push_back(call.index);
    EXPECT_EQ(told, (std::vector<uint32_t>{0, 2}));
    EXPECT_DOUBLE_EQ(host.calls[0].value, 0.1);
    EXPECT_DOUBLE_EQ(host.calls[1].value, 0.3);
    EXPECT_EQ(host.callsUnderLock, 0);
}

TEST_F(ExtParam, TextsAndLabel) {
    numbersParam("modMain.gains", "10,20", "real-db");
    qor::CAudioExtParam* a = ext("a", "plugin.modMain.gains", "EQA1", 1);
    EXPECT_EQ(a->getLabel().toUtf8(), "dB");
    // The fixture's real-db converter gives one decimal and the label dB, so element 1's default
    // 20 shows as 20.0 and 0.255 shows as 25.5.
    EXPECT_EQ(a->getDisplay().toUtf8(), "20.0");
    EXPECT_EQ(a->normalizedToText(0.255).toUtf8(), "25.5");
    EXPECT_DOUBLE_EQ(a->textToNormalized(qor::CString("50")), 0.5);
    // Text beyond the range clamps to 1.0, and text that does not parse gives the element's
    // default, 20 / 100 = 0.2.
    EXPECT_DOUBLE_EQ(a->textToNormalized(qor::CString("250")), 1.0);
    EXPECT_DOUBLE_EQ(a->textToNormalized(qor::CString("loud")), 0.2) << "the default of element 1";
}

TEST_F(ExtParam, AnUnboundParameterGivesNeutralAnswers) {
    // No parameter is defined under this name, yet creation succeeds. Every query answers 0 or
    // empty text, text is still read on the 0 to 100 scale, and setNormalized leaves the values
    // without a format.
    qor::CAudioExtParam* a = ext("a", "plugin.modMain.nothing", "EQA1", 1);
    ASSERT_NE(a, nullptr);
    EXPECT_EQ(a->getNormalized(), 0.0);
    EXPECT_EQ(a->getLabel().toUtf8(), "");
    EXPECT_EQ(a->getDisplay().toUtf8(), "");
    EXPECT_EQ(a->normalizedToText(0.3).toUtf8(), "");
    EXPECT_DOUBLE_EQ(a->textToNormalized(qor::CString("50")), 0.5);
    a->setNormalized(0.7);
    EXPECT_EQ(a->getNormalized(), 0.0);
    qor::sys::ScopedLock locked(a->param->lock());
    EXPECT_FALSE(a->param->currentValues().isFormatSet());
}

TEST_F(ExtParam, HostSetsAnElementOfAGroupThatDoesNotExistYet) {
    qor::CAudioParam* p = numbersParam("modMain.gains", "10,20,30");
    qor::CAudioExtParam* a = ext("a", "plugin.modMain.gains", "EQC1", 1, 2);
    // Group 2 has no row yet, so reading uses element 1's default 20. Writing creates group 2's
    // row up to element 1, fills element 0 with its default 10 and leaves group 0 untouched.
    EXPECT_DOUBLE_EQ(a->getNormalized(), 0.2) << "the default of element 1";
    a->setNormalized(0.5);
    qor::sys::ScopedLock locked(p->lock());
    EXPECT_EQ(rowOf(p->currentValues(), 2), (Values{10, 50}));
    EXPECT_EQ(rowOf(p->currentValues(), 0), (Values{10, 20, 30}));
}
