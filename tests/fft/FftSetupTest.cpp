// Real-FFT set-up: the size table and the worked large order, the record's layout, the order of the
// status checks of every entry, and the contents of the tables the passes read.
#include "FftTestSupport.h"

#include <cmath>

using namespace ffttest;

namespace {

// Sizes per level family (every level shares this table except where noted; level 3's medium orders
// need no work buffer).
const SizeRow kSizesCommon[] = {
    {4, 168, 0, 0},
    {6, 704, 0, 0},
    {8, 4480, 0, 2080},
    {9, 8704, 0, 4128},
    {10, 17152, 0, 8224},
    {11, 34048, 4160, 16416},
    {13, 135424, 16448, 65568},
};

// All six levels are set, not only the runnable ones, because this test only queries sizes. The
// third column is 2N + 64 from order 11 on (order 11: 4160, order 13: 16448) and 0 below that. The
// work column is 8N + 32 (order 8: 2080, order 13: 65568) and is replaced by 0 for level 3.
TEST(FftSetup, SizeTableAtEveryLevel) {
    for (int level : {0, 1, 2, 3, 4, 5}) {
        LevelGuard guard(level);
        for (const SizeRow& row : kSizesCommon) {
            SCOPED_TRACE(testing::Message() << "order " << row.order << " level " << level);
            ASSERT_NO_FATAL_FAILURE(expectSizes(row, level == 3 ? 0 : row.work));
        }
        // w5 and w7 start at -1 so that an unwritten work size would show. Level 5 differs at
        // orders 5 and 7: order 7 needs 1216 record bytes and no work buffer there, against 2368
        // bytes and 1056 = 8 * 128 + 32 elsewhere.
        int32_t s5 = 0, s7 = 0, u = 0, w5 = -1, w7 = -1;
        prim_rdft_get_sizes(5, PRIM_SCALE_FWD, 0, &s5, &u, &w5);
        prim_rdft_get_sizes(7, PRIM_SCALE_INV, 0, &s7, &u, &w7);
        EXPECT_EQ(s5, level == 5 ? 448 : 168);
        EXPECT_EQ(s7, level == 5 ? 1216 : 2368);
        EXPECT_EQ(w7, level == 5 || level == 3 ? 0 : 1056);
    }
}

// At order 16 the set-up size is 131136 bytes, 2 per sample plus 64. At order 28 the set-up is
// 2^29 + 64 and the record must exceed 2^30, and both stay below the int32 limit of 2^31 - 1.
TEST(FftSetup, WorkedLargeOrder) {
    LevelGuard guard(0);
    int32_t spec = 0, setup = 0, work = 0;
    ASSERT_EQ(prim_rdft_get_sizes(16, PRIM_SCALE_NONE, 1, &spec, &setup, &work), PRIM_OK);
    EXPECT_EQ(spec, 852224);
    EXPECT_EQ(setup, 2 * 65536 + 64);
    EXPECT_EQ(work, 32800);
    // The largest order still fits the 32-bit sizes at every level; level 3 ends at order 27.
    for (int level = 0; level <= 5; ++level) {
        LevelGuard inner(level);
        const int largest = level == 3 ? 27 : 28;
        if (level == 3) {
            EXPECT_EQ(prim_rdft_get_sizes(28, PRIM_SCALE_NONE, 1, &spec, &setup, &work), PRIM_ERR_ORDER);
        }
        ASSERT_EQ(prim_rdft_get_sizes(largest, PRIM_SCALE_NONE, 1, &spec, &setup, &work), PRIM_OK);
        EXPECT_GT(spec, (8 << (largest - 1))) << level; // at least the combine reserve of depth 0
        EXPECT_GT(work, 0) << level;
        EXPECT_EQ(setup, (2 << largest) + 64);
    }
}

// The statuses fix the order of the checks. Orders 31 and -1 fail as ORDER even with the bad flag
// 3, so a first range test comes before the flag check. Order 29 fails as FLAG with flag 3 but as
// ORDER with flag 8, so a tighter order limit comes after the flag check. A null output beats flag
// 3, so pointers are checked before the flag.
TEST(FftSetup, SizeQueryCheckOrder) {
    int32_t a = 7, b = 7, c = 7;
    EXPECT_EQ(prim_rdft_get_sizes(31, 3, 0, &a, &b, &c), PRIM_ERR_ORDER);
    EXPECT_EQ(prim_rdft_get_sizes(-1, 8, 0, &a, &b, &c), PRIM_ERR_ORDER);
    EXPECT_EQ(prim_rdft_get_sizes(29, 3, 0, &a, &b, &c), PRIM_ERR_FLAG);
    EXPECT_EQ(prim_rdft_get_sizes(29, 8, 0, &a, &b, &c), PRIM_ERR_ORDER);
    EXPECT_EQ(prim_rdft_get_sizes(10, 3, 0, nullptr, &b, &c), PRIM_ERR_NULL);
    EXPECT_EQ(prim_rdft_get_sizes(10, 3, 0, &a, &b, &c), PRIM_ERR_FLAG);
    EXPECT_EQ(prim_rdft_get_sizes(28, 8, 12345, &a, &b, &c), PRIM_OK); // the hint is not examined
    EXPECT_EQ(prim_rdft_get_sizes(10, 8, 0, &a, &b, nullptr), PRIM_ERR_NULL);
    // All three outputs alias x, so any write during the failing call would change it.
    int32_t x = 7;
    EXPECT_EQ(prim_rdft_get_sizes(10, 5, 0, &x, &x, &x), PRIM_ERR_FLAG);
    EXPECT_EQ(x, 7) << "nothing written on failure";
}

// spec starts at a non-null sentinel so that any write to the result shows. A null result, order
// 31 and order 29 with flag 8 are each refused, and a null memory pointer is reported before the
// bad flag 3. None of these calls touches the result.
TEST(FftSetup, InitCheckOrderAndFailedRecords) {
    std::vector<uint8_t> mem(4096 * 64);
    RdftSpec* spec = reinterpret_cast<RdftSpec*>(uintptr_t(1));
    EXPECT_EQ(prim_rdft_init(nullptr, 31, 3, 0, nullptr, nullptr), PRIM_ERR_NULL);
    EXPECT_EQ(prim_rdft_init(&spec, 31, 3, 0, nullptr, nullptr), PRIM_ERR_ORDER);
    EXPECT_EQ(prim_rdft_init(&spec, 29, 8, 0, mem.data(), nullptr), PRIM_ERR_ORDER);
    EXPECT_EQ(prim_rdft_init(&spec, 10, 3, 0, nullptr, nullptr), PRIM_ERR_NULL);
    EXPECT_EQ(spec, reinterpret_cast<RdftSpec*>(uintptr_t(1))) << "result untouched";

    // A bad flag leaves a cleared header with kind 0, which the transforms refuse.
    EXPECT_EQ(prim_rdft_init(&spec, 10, 3, 77, mem.data(), nullptr), PRIM_ERR_FLAG);
    // The failed header sits at the first 32-aligned address in mem, the same place where a
    // successful record starts.
    const RdftSpec* failed = reinterpret_cast<const RdftSpec*>(prim_align32(mem.data()));
    EXPECT_EQ(failed->kind, 0);
    EXPECT_EQ(failed->order, 10);
    EXPECT_EQ(failed->hint, 77);
    double buf[1024] = {};
    EXPECT_EQ(prim_rdft_forward(buf, failed, nullptr), PRIM_ERR_SPEC);

    // Order 11 needs the set-up buffer; order 10 does not.
    EXPECT_EQ(prim_rdft_init(&spec, 11, 8, 0, mem.data(), nullptr), PRIM_ERR_NULL);
    EXPECT_EQ(failed->kind, kRdftSpecKind) << "header complete before the late check";
    EXPECT_EQ(prim_rdft_init(&spec, 10, 8, 0, mem.data(), nullptr), PRIM_OK);
}

// The checks run in this order: spec null, then spec kind, then data null. A null data pointer
// gives PRIM_ERR_SPEC with a bad kind and PRIM_ERR_NULL with a good record.
TEST(FftSetup, TransformCheckOrder) {
    for (int level : runnableLevels()) {
        LevelGuard guard(level);
        Spec s(8);
        double buf[256] = {};
        EXPECT_EQ(prim_rdft_forward(buf, nullptr, nullptr), PRIM_ERR_NULL);
        EXPECT_EQ(prim_rdft_inverse(nullptr, nullptr, nullptr), PRIM_ERR_NULL);
        EXPECT_EQ(prim_rdft_forward(nullptr, s.spec, nullptr), PRIM_ERR_NULL);
        EXPECT_EQ(prim_rdft_inverse(nullptr, s.spec, nullptr), PRIM_ERR_NULL);
        RdftSpec copy = *s.spec;
        copy.kind = 8;
        EXPECT_EQ(prim_rdft_forward(nullptr, &copy, nullptr), PRIM_ERR_SPEC);
        // A record built under another level is refused.
        LevelGuard other(level == 0 ? 1 : 0);
        EXPECT_EQ(prim_rdft_forward(buf, s.spec, s.workPtr()), PRIM_ERR_SPEC);
        EXPECT_EQ(prim_rdft_inverse(buf, s.spec, s.workPtr()), PRIM_ERR_SPEC);
    }
}

// For offsets 0, 8 and 24, the record must start at prim_align32 of the given address. The level's
// parameters define three ranges. Up to smallMax there are no tables and no work. Up to
// splitOnlyMax there are only split tables, starting at the first 32-aligned byte after the
// header. Above that, the bit-reverse table follows the header directly and the twiddles are
// 32-aligned.
TEST(FftSetup, RecordLayoutByRange) {
    for (int level : runnableLevels()) {
        LevelGuard guard(level);
        const PrimLevelParams& p = prim_level_params(level);
        for (int order = 0; order <= 18; ++order) {
            SCOPED_TRACE(testing::Message() << "order " << order << " level " << level);
            for (int offset : {0, 8, 24}) {
                Spec s(order, PRIM_SCALE_BOTH, offset);
                ASSERT_EQ(s.status, PRIM_OK);
                const uint8_t* base = s.mem.data() + offset;
                EXPECT_EQ(reinterpret_cast<uint8_t*>(s.spec), prim_align32(const_cast<uint8_t*>(base)));
                // PRIM_SCALE_BOTH stores 1/sqrt(N) and marks both directions; order 6, for
                // example, gives 0.125.
                EXPECT_EQ(s.spec->scale, 1.0 / std::sqrt(double(1 << order)));
                EXPECT_EQ(s.spec->scaleForward, 1);
                EXPECT_EQ(s.spec->scaleInverse, 1);
                if (order <= p.smallMax) {
                    EXPECT_EQ(s.spec->bitReverse, nullptr);
                    EXPECT_EQ(s.spec->splitForward, nullptr);
                    EXPECT_EQ(s.spec->workBytes, 0);
                    continue;
                }
                ASSERT_NE(s.spec->splitForward, nullptr);
                EXPECT_EQ(reinterpret_cast<uintptr_t>(s.spec->splitForward) % 32, 0u);
                EXPECT_EQ(reinterpret_cast<uintptr_t>(s.spec->splitInverse) % 32, 0u);
                if (order <= p.splitOnlyMax) {
                    EXPECT_EQ(s.spec->bitReverse, nullptr);
                    EXPECT_EQ(reinterpret_cast<uint8_t*>(s.spec->splitForward),
                              prim_align32(reinterpret_cast<uint8_t*>(s.spec) + sizeof(RdftSpec)));
                } else {
                    EXPECT_EQ(reinterpret_cast<uint8_t*>(s.spec->bitReverse),
                              reinterpret_cast<uint8_t*>(s.spec) + sizeof(RdftSpec));
                    EXPECT_EQ(reinterpret_cast<uintptr_t>(s.spec->twiddles) % 32, 0u);
                }
                // Everything the set-up wrote lies inside the reported size.
                const int64_t n = int64_t(1) << order;
                // Split-table bytes are 4N below twoLevelOrder. Otherwise they are 16 per fine
                // value (512 of them) plus 16 per coarse value (N/2048); order 19 gives 8192 +
                // 4096 = 12288. The end of the inverse table is taken as the end of everything
                // set-up wrote.
                const int64_t splitBytes =
                    order < p.twoLevelOrder ? 4 * n : 16 * (512 / 2 * 2) + 16 * (n / 4 / 512);
                const uint8_t* end = reinterpret_cast<uint8_t*>(s.spec->splitInverse) + splitBytes;
                EXPECT_LE(end, s.mem.data() + s.mem.size());
            }
        }
    }
}

// In combineTwiddles, the first null entry marks how many depths the record has: order 22 fills
// depth 0 only, and order 24 fills depths 0 and 1.
TEST(FftSetup, LargeOrderRecordDepths) {
    LevelGuard guard(0);
    Spec s22(22), s24(24);
    ASSERT_EQ(s22.status, PRIM_OK);
    ASSERT_EQ(s24.status, PRIM_OK);
    EXPECT_NE(s22.spec->combineTwiddles[0], nullptr);
    EXPECT_EQ(s22.spec->combineTwiddles[1], nullptr);
    EXPECT_NE(s24.spec->combineTwiddles[1], nullptr);
    EXPECT_EQ(s24.spec->combineTwiddles[2], nullptr);
    EXPECT_EQ(s22.spec->workBytes, 16 << 14); // max(16 * 2^13 leaves, 16 * 2^T, T = 14)
}

TEST(FftSetup, PermutationAndTwiddleTablesOfOrder7) {
    LevelGuard guard(0);
    Spec s(7);
    // The first 16 entries are the 4-bit reversal of i times 2, for example rev(1) = 8 gives 16
    // and rev(3) = 12 gives 24; a 0 follows them.
    const int32_t expected[17] = {0, 16, 8, 24, 4, 20, 12, 28, 2, 18, 10, 26, 6, 22, 14, 30, 0};
    for (int i = 0; i < 17; ++i)
        EXPECT_EQ(s.spec->bitReverse[i], expected[i]) << i;
    // First radix-4 stage of span 16: (cos 0, cos(pi/8), -sin 0, -sin(pi/8)), then multiplier 2, then 3.
    const double* t = s.spec->twiddles;
    EXPECT_EQ(t[0], 1.0);
    EXPECT_NEAR(t[1], std::cos(M_PI / 8), 2.5e-16);
    EXPECT_EQ(t[2], 0.0);
    // Negating sin 0 would give -0.0, but the table must hold +0.0 here.
    EXPECT_FALSE(std::signbit(t[2]));
    EXPECT_NEAR(t[3], -std::sin(M_PI / 8), 2.5e-16);
    EXPECT_NEAR(t[5], std::cos(M_PI / 4), 2.5e-16);
    EXPECT_NEAR(t[9], std::cos(3 * M_PI / 8), 2.5e-16);
}

TEST(FftSetup, SwapListsAndBlockedTable) {
    int32_t list[1100];
    prim_bitrev_swaps(2, list);
    EXPECT_EQ(list[0], 0);
    EXPECT_EQ(list[1], 0);
    prim_bitrev_swaps(4, list);
    const int32_t four[5] = {4, 8, 0, 12, 0};
    for (int i = 0; i < 5; ++i)
        EXPECT_EQ(list[i], four[i]);
    // Exponent 9: pairs (1, 64), (2, 32), (3, 96) first, 56 pairs, fixed points at the back.
    uint8_t* end = prim_bitrev_swaps(9, list);
    // Values are the comment's pair indices times 4, so (1, 64) is stored as 4 and 256 and (3, 96)
    // as 12 and 384; the 56 pairs fill list[0 .. 111].
    EXPECT_EQ(list[0], 4);
    EXPECT_EQ(list[1], 256);
    EXPECT_EQ(list[4], 12);
    EXPECT_EQ(list[5], 384);
    EXPECT_EQ(list[112], 0);
    EXPECT_EQ(list[127], 32);
    EXPECT_EQ(list[128], 0);
    EXPECT_EQ(reinterpret_cast<uintptr_t>(end) % 32, 0u);
    // Blocked table of m = 19, s = 6: 128 entries rev_7(i) * 64, then the 12-bit list of 1025 entries.
    std::vector<int32_t> blocked(128 + 1025 + 16);
    uint8_t* bend = prim_bitrev_blocked(19, 6, blocked.data());
    EXPECT_EQ(blocked[0], 0);
    // rev_7(1) = 64 and rev_7(2) = 32, each scaled by 2^6 = 64.
    EXPECT_EQ(blocked[1], 64 * 64);
    EXPECT_EQ(blocked[2], 32 * 64);
    EXPECT_EQ(blocked[128 + 1024], 0);
    EXPECT_LE(bend, reinterpret_cast<uint8_t*>(blocked.data() + 128 + 1025 + 8));
}

TEST(FftSetup, SplitTables) {
    double quarter[257];
    // Order 10 means N = 1024, and the quarter table holds N/4 + 1 = 257 values.
    prim_quarter_sine(10, quarter);
    std::vector<double> fwd(4 * 1024), inv(4 * 1024);
    prim_split_table_forward(10, false, quarter, 10, fwd.data());
    prim_split_table_inverse(10, false, quarter, 10, inv.data());
    EXPECT_EQ(fwd[0], 0.5 * quarter[255]);
    EXPECT_EQ(fwd[1], 0.5 * quarter[254]);
    EXPECT_EQ(fwd[2], 0.5 - quarter[1] * 0.5);
    EXPECT_EQ(fwd[3], 0.5 - quarter[2] * 0.5);
    // The last value (k = Q) is (0, 0) forward and (0, -1) inverse.
    EXPECT_EQ(fwd[4 * 127 + 1], 0.0);
    EXPECT_EQ(fwd[4 * 127 + 3], 0.0);
    EXPECT_EQ(inv[4 * 127 + 1], 0.0);
    EXPECT_EQ(inv[4 * 127 + 3], -1.0);
    // Two-level table of order 19: 512 fine and 256 coarse values, the coarse part starting with (1, 0).
    std::vector<double> q19((1 << 17) + 8);
    prim_quarter_sine(19, q19.data());
    std::vector<double> two(2 * (512 + 256) + 8);
    uint8_t* end = prim_split_table_forward(19, true, q19.data(), 19, two.data());
    // The 512 fine values take 1024 doubles stored as pairs, so the coarse part starts at index
    // 1024.
    EXPECT_EQ(two[1024], 1.0);
    EXPECT_EQ(two[1025], 0.0);
    EXPECT_EQ(end, prim_align32(reinterpret_cast<uint8_t*>(two.data() + 2 * (512 + 256))));
}

TEST(FftSetup, QuarterWaveTable) {
    std::vector<double> s(1025 + 8);
    prim_quarter_sine(12, s.data());
    // For order 12, c is 2 pi / 4096, so the 1025 entries (N/4 + 1) cover the angles 0 .. pi/2.
    const double c = 6.283185307179586 / 4096;
    EXPECT_EQ(s[0], 0.0);
    EXPECT_EQ(s[512], std::sin(512 * c));
    // Past the midpoint, entries come from the cosine of the complementary angle: sin(513c) =
    // cos(511c), because 513 + 511 = 1024 steps make pi/2. The exact equality requires the table
    // to be built in this form.
    EXPECT_EQ(s[513], std::cos(511 * c));
    EXPECT_EQ(s[1024], 1.0);
}

// Each plan lists one radix per stage, and the radices multiply to 2^e: 8844 is 8*8*4*4 = 1024 =
// 2^10, and 44444444 is 4^8 = 2^16. Families may plan the same e differently; e = 7 gives 844 for
// SSE2 and AVX but 448 for SSSE3.
TEST(FftSetup, StagePlans) {
    struct Row {
        PrimPlanFamily family;
        int e;
        const char* plan;
    };
    const Row rows[] = {
        {kPlanSse2, 6, "444"},      {kPlanSse2, 7, "844"},     {kPlanSse2, 10, "8844"},
        {kPlanSse2, 14, "88884"},   {kPlanSsse3, 6, "88"},     {kPlanSsse3, 7, "448"},
        {kPlanSsse3, 10, "4848"},   {kPlanSsse3, 16, "888448"}, {kPlanAvx, 7, "844"},
        {kPlanAvx, 11, "48444"},    {kPlanAvx, 13, "48884"},   {kPlanAvx, 15, "488484"},
        {kPlanAvx, 16, "44444444"}, {kPlanAvx, 17, "4884844"},
    };
    for (const Row& row : rows) {
        int radices[32];
        const int count = prim_stage_plan(row.family, row.e, radices);
        std::string plan;
        for (int i = 0; i < count; ++i)
            plan += char('0' + radices[i]);
        EXPECT_EQ(plan, row.plan) << "family " << row.family << " e " << row.e;
    }
}

} // namespace
