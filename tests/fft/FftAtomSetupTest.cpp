// Level 3 (SSSE3 with MOVBE) set-up: the sizes of the large orders by the common rule (zero-parts branch,
// cuts of 4 and 6 parts, three depths at the top orders), and where each depth's combine table lies in the
// record: the next table starts behind the depth's reserve of 16 bytes per value, not behind its records.
#include "FftTestSupport.h"

#include <algorithm>

using namespace ffttest;

namespace {

bool atomLevelRuns(int level) {
    const auto levels = runnableLevels();
    return std::find(levels.begin(), levels.end(), level) != levels.end();
}

// Order 14 joins two halves (no parts), 15 cuts into 2^4 parts, 20 and 22 cut twice, 23 on tiles of 2^12
// values, 26 and 27 cut three times.
const SizeRow kAtomLargeSizes[] = {
    {12, 67840, 8256, 0},
    {14, 237824, 32832, 0},
    {15, 542016, 65600, 32800},
    {16, 1058176, 131136, 32800},
    {18, 2152192, 524352, 32800},
    {19, 4286720, 1048640, 32800},
    {20, 8957184, 2097216, 32800},
    {22, 34178304, 8388672, 32800},
    {23, 68338944, 16777280, 65568},
    {26, 546989312, 134217792, 65568},
    {27, 1093174528, 268435520, 65568},
};

TEST(FftAtomSetup, LargeOrderSizesFollowTheCommonRule) {
    LevelGuard guard(3);
    for (const SizeRow& row : kAtomLargeSizes) {
        SCOPED_TRACE(testing::Message() << "order " << row.order);
        ASSERT_NO_FATAL_FAILURE(expectSizes(row, row.work));
    }
}

const uint8_t* addressOf(const void* p) {
    return static_cast<const uint8_t*>(p);
}

// Depth d of a large order cuts the exponent e_d (e_0 = m); each depth's table starts where the deeper
// one's reserve ends, and the forward split table where depth 0's reserve ends.
TEST(FftAtomSetup, CombineTablesFollowEachOtherByTheirReserves) {
    if (!atomLevelRuns(3)) GTEST_SKIP() << "no SSSE3 with MOVBE";
    LevelGuard guard(3);
    struct Case {
        int order;
        std::vector<int> exponents; // e_0, e_1, ...
    };
    const Case cases[] = {
        {15, {14}},     // 2^4 parts of 2^10
        {17, {16}},     // 2^6 parts of 2^10
        {20, {19, 15}}, // 4 + 15, 15 = 6 + 9
        {22, {21, 15}}, // 6 + 15, 15 = 6 + 9
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << "order " << c.order);
        for (int offset : {0, 8}) {
            Spec s(c.order, PRIM_SCALE_NONE, offset);
            ASSERT_EQ(s.status, PRIM_OK);
            const RdftSpec* r = s.spec;
            const int depths = int(c.exponents.size());
            for (int d = 0; d < 3; ++d)
                EXPECT_EQ(r->combineTwiddles[d] != nullptr, d < depths) << d;
            for (int d = depths - 1; d >= 0; --d) {
                const uint8_t* behind =
                    addressOf(r->combineTwiddles[d]) + 16 * (int64_t(1) << c.exponents[size_t(d)]);
                const uint8_t* next =
                    d > 0 ? addressOf(r->combineTwiddles[d - 1]) : addressOf(r->splitForward);
                EXPECT_EQ(next, behind) << "depth " << d;
            }
            // The leaves' twiddles lie before the deepest table; everything lies inside the reported size.
            EXPECT_LT(addressOf(r->twiddles), addressOf(r->combineTwiddles[depths - 1]));
            const int64_t n = int64_t(1) << c.order;
            const int64_t splitBytes = c.order < 18 ? 4 * n : 16 * (512 + n / 4 / 512);
            EXPECT_EQ(addressOf(r->splitInverse), addressOf(r->splitForward) + splitBytes);
            EXPECT_LE(addressOf(r->splitInverse) + splitBytes, s.mem.data() + s.mem.size());
        }
    }
}

} // namespace
