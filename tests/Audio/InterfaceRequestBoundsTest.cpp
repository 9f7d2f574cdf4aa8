// Requests that address more than a parameter can hold: "reset-param" with an element or a channel group
// beyond what a record from outside may address is ignored as "change-param" ignores it, and
// "activate-preset" refuses a channel group other than all (-1) or one an instance can have.
#include "InterfaceSupport.h"

#include <chrono>

using namespace iftest;
using qor::CAudioParam;
using qor::CAudioParamRegistry;
using qor::CByteBuffer;

namespace {

class RequestBounds : public GainEqTree {
protected:
    int32_t id(int32_t n) { return (a.connector->clientIndex() << 16) + 1 + n; }
    bool send(CByteBuffer message) { return a.connector->sendClientData(message); }
    static int32_t rows(CAudioParam* p) {
        qor::sys::ScopedLock hold(p->lock());
        return p->currentValues().rowCount();
    }
    static int32_t length(CAudioParam* p, int32_t row) {
        qor::sys::ScopedLock hold(p->lock());
        return row < p->currentValues().rowCount() ? p->currentValues().rowLength(row) : -1;
    }
    std::string request(CByteBuffer message) {
        qor::CMemoryReader reader(message.data(), message.size());
        std::string error = errorText(connector->processClientData(reader));
        return error.substr(0, error.find('\n'));
    }
};

} // namespace

TEST_F(RequestBounds, ResetStaysWithinWhatAChangeMayAddress) {
    // "eq" has four elements: a row from outside may hold 1024 of them, as "change-param" allows.
    ASSERT_EQ(CAudioParamRegistry::maxElementsOf(eq->info()), 1024);
    struct Case {
        int32_t group, element;
        int32_t rowLength; // of row 0 afterwards; -1 when the request is ignored (the row stays as set)
    };
    const std::vector<Case> cases = {
        {0, 20000, -1},  // far beyond: ignored at once
        {0, 1024, -1},   // the first element a row may not hold
        {0, 2, 4},       // an element of the row
        {0, -1, 4},      // the whole row
        {0, 1023, 1024}, // the last one a row may hold: the row grows to it
    };
    EXPECT_TRUE(send(Msg("listen-param").s(S("plugin.modMain.eq")).i(id(0)).take()));
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << "group " << c.group << " element " << c.element);
        setRow(eq, 0, {9, 9, 9, 9});
        const auto start = std::chrono::steady_clock::now();
        EXPECT_TRUE(send(Msg("reset-param").i(id(0)).i(c.group).i(c.element).i(-1).i(0).take()));
        const double seconds =
            std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
        EXPECT_LT(seconds, 2.0);
        if (c.rowLength < 0) {
            EXPECT_EQ(length(eq, 0), 4);
            EXPECT_EQ(valueOf(eq, 0, 2), 9.0);
        } else {
            EXPECT_EQ(length(eq, 0), c.rowLength);
            if (c.element == 2 || c.element == -1) {
                EXPECT_EQ(valueOf(eq, 0, 2), 3.0);
            }
        }
    }
    // A channel group that no record from outside addresses is ignored as well, even where the
    // parameter has that row (set here from inside).
    EXPECT_TRUE(send(Msg("listen-param").s(S("plugin.modMain.gain")).i(id(1)).take()));
    const int32_t beyond = CAudioParamRegistry::kMaxPresetRows;
    setRow(gain, beyond, {5});
    ASSERT_EQ(rows(gain), beyond + 1);
    EXPECT_TRUE(send(Msg("reset-param").i(id(1)).i(beyond).i(0).i(-1).i(0).take()));
    EXPECT_EQ(valueOf(gain, beyond, 0), 5.0);
    EXPECT_TRUE(send(Msg("reset-param").i(id(1)).i(beyond - 1).i(0).i(-1).i(0).take()));
    EXPECT_EQ(valueOf(gain, beyond - 1, 0), 1.0);
}

TEST_F(RequestBounds, ActivatePresetRefusesGroupsAnInstanceCannotHave) {
    auto* master = registry("param-registry", "QRTG", "plugin.modMain",
                            {{"is-master", "true"}, {"file", "NoSuchROM.cbf"}, {"param-undo", "pib"}});
    ASSERT_NE(master, nullptr);
    collector->bindParams();
    EXPECT_TRUE(send(Msg("listen-registry").s(S("param-registry")).i(id(0)).take()));
    setRow(gain, 0, {7});
    auto activate = [&](int32_t group) {
        Msg m("activate-preset");
        m.i(id(0)).i(group);
        EXPECT_EQ(master->acquirePreset(false, -1, -1, m.writer.stream()), nullptr);
        return request(m.take());
    };
    struct Case {
        int32_t group;
        const char* error;
    };
    const std::vector<Case> cases = {
        {-2, "Invalid channel group -2 specified."},
        {CAudioParamRegistry::kMaxPresetRows, "Invalid channel group 8 specified."},
        {20000, "Invalid channel group 20000 specified."},
        {-1, ""},
        {CAudioParamRegistry::kMaxPresetRows - 1, ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << "group " << c.group);
        EXPECT_EQ(activate(c.group), c.error);
        EXPECT_LE(rows(gain), CAudioParamRegistry::kMaxPresetRows);
        EXPECT_LE(rows(eq), CAudioParamRegistry::kMaxPresetRows);
        EXPECT_EQ(valueOf(gain), 7.0);
    }
}
