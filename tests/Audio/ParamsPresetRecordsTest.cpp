// Preset and bank records: layout, key order, repeated keys, partial loads, list sizes, counts bounded by
// the bytes left, loading from a compressed resource, and the routing-compatibility test.
#include <gtest/gtest.h>

#include "Audio/CAudioParamStorage.h"
#include "Audio/CAudioPreset.h"
#include "Core/CResourceReader.h"
#include "ParamsRecordsSupport.h"

using namespace paramtest;
using qor::CAudioPreset;
using qor::CAudioPresetBank;

namespace {

qor::CError* loadPreset(CAudioPreset& p, const Bytes& b) {
    qor::CMemoryReader reader(b.data(), int32_t(b.size()));
    return p.load(reader);
}

qor::CError* loadBank(CAudioPresetBank& bank, const Bytes& b) {
    qor::CMemoryReader reader(b.data(), int32_t(b.size()));
    return bank.load(reader);
}

std::string entry(const CAudioPreset& p, const char* key) {
    auto it = p.entries.find(S(key));
    if (!it) return "<none>";
    return std::string(reinterpret_cast<const char*>(it->value.data()), size_t(it->value.size()));
}

// A preset entry: the name string, then a numeric storage record of one row.
qor::CByteBuffer routingEntry(const std::vector<double>& values, int32_t dtype = 0) {
    RecordBytes b;
    b.str("audio.x").i32(1).i32(1).i32(dtype).i32(1).i32(int32_t(values.size()));
    for (double v : values)
        b.f64(v);
    qor::CByteBuffer out;
    out.assign(b.bytes.data(), int32_t(b.bytes.size()));
    return out;
}

} // namespace

// Saving an empty preset writes only the name and a zero entry count; after entries are added, the
// save must list them sorted by key, not in insertion order.
TEST(ParamsPresetRecords, EmptyPresetAndKeyOrder) {
    CAudioPreset p;
    p.name = S("QRTG:Default");
    // The expected bytes are the name followed by a count of 0, with nothing after it.
    EXPECT_EQ(written([&](auto& w) { return p.save(w); }), RecordBytes().str("QRTG:Default").i32(0).bytes);
    p.entries[S("b")].assign("BB", 2);
    p.entries[S("a")].assign("A", 1);
    // An entry whose value is empty is still saved: its key and a length of 0, with no value
    // bytes.
    p.entries[S("c")].assign(nullptr, 0);
    const Bytes bytes = written([&](auto& w) { return p.save(w); });
    EXPECT_EQ(bytes, RecordBytes().str("QRTG:Default")
                         .i32(3)
                         .str("a")
                         .i32(1)
                         .raw("A")
                         .str("b")
                         .i32(2)
                         .raw("BB")
                         .str("c")
                         .i32(0)
                         .bytes);

    // Loading the saved bytes into a new preset and saving it again must give the very same bytes.
    CAudioPreset q;
    EXPECT_EQ(errorText(loadPreset(q, bytes)), "");
    EXPECT_EQ(q.name.toUtf8(), "QRTG:Default");
    EXPECT_EQ(q.entries.count(), 3);
    EXPECT_EQ(entry(q, "b"), "BB");
    EXPECT_EQ(written([&](auto& w) { return q.save(w); }), bytes);
}

// Two entries share the key "k", so the declared count is 2 but only one entry remains, and it
// holds the value read last.
TEST(ParamsPresetRecords, RepeatedKeyKeepsTheLaterValue) {
    CAudioPreset p;
    EXPECT_EQ(errorText(loadPreset(
                  p, RecordBytes().str("n").i32(2).str("k").i32(1).raw("1").str("k").i32(2).raw("22").bytes)),
              "");
    EXPECT_EQ(p.entries.count(), 1);
    EXPECT_EQ(entry(p, "k"), "22");
}

// A load starts by clearing the entries, so nothing from before survives. When a load fails,
// whatever was read before the failure stays.
TEST(ParamsPresetRecords, LoadClearsEntriesFirstAndKeepsWhatWasRead) {
    CAudioPreset p;
    p.entries[S("old")].assign("x", 1);
    // The record ends after the name, so reading the count fails; the name has already been set,
    // and the old entry is already gone.
    EXPECT_NE(errorText(loadPreset(p, RecordBytes().str("name").bytes)), "");
    EXPECT_EQ(p.entries.count(), 0);
    EXPECT_EQ(p.name.toUtf8(), "name");

    // Entry "b" declares 5 value bytes, but only 2 follow, so its read fails after "a" has been
    // stored.
    EXPECT_NE(errorText(loadPreset(
                  p, RecordBytes().str("n").i32(2).str("a").i32(1).raw("1").str("b").i32(5).raw("12").bytes)),
              "");
    EXPECT_EQ(entry(p, "a"), "1");
    EXPECT_EQ(entry(p, "b"), "") << "the failing entry is left empty";
    // A count of zero or less reads nothing more.
    EXPECT_EQ(errorText(loadPreset(p, RecordBytes().str("n").i32(-3).bytes)), "");
    EXPECT_EQ(p.entries.count(), 0);
}

// A declared count or length larger than the remaining bytes is rejected before anything is
// allocated for it.
TEST(ParamsPresetRecords, CountsAndLengthsAreBoundedByTheBytesLeft) {
    CAudioPreset p;
    // 0x7fffffff is 2147483647, the number the expected message quotes.
    const std::string manyEntries = errorText(loadPreset(p, RecordBytes().str("n").i32(0x7fffffff).str("a").bytes));
    EXPECT_NE(manyEntries.find("Entry count 2147483647 exceeds the data left"), std::string::npos)
        << manyEntries;
    const std::string longValue =
        errorText(loadPreset(p, RecordBytes().str("n").i32(1).str("a").i32(1000000).raw("x").bytes));
    EXPECT_NE(longValue, "");
    // A negative value length is also rejected, while a negative entry count is not.
    const std::string negativeValue = errorText(loadPreset(p, RecordBytes().str("n").i32(1).str("a").i32(-1).bytes));
    EXPECT_NE(negativeValue, "");

    CAudioPresetBank bank;
    // The bank starts with two presets so the test can show that a rejected preset count leaves
    // its size alone.
    bank.resize(2);
    const std::string manyPresets = errorText(loadBank(bank, RecordBytes().str("bank").i32(100000000).bytes));
    EXPECT_NE(manyPresets, "");
    EXPECT_EQ(bank.count(), 2) << "nothing is made for a count that cannot be there";
    EXPECT_NE(errorText(loadBank(bank, RecordBytes().str("bank").i32(-1).bytes)), "");
    EXPECT_EQ(bank.count(), 2);
}

// Loading a bank resizes its list to the count in the record, which here shrinks it from 5 to 2.
// Saving it again, or saving a copy made with assign, reproduces the record.
TEST(ParamsPresetRecords, BankListSizesAndRoundTrip) {
    CAudioPresetBank bank;
    bank.resize(5);
    for (int i = 0; i < 5; ++i)
        bank.preset(i)->name = qor::CString::fromInt(i);
    const Bytes two = RecordBytes().str("Session Bank")
                          .i32(2)
                          .str("QRTG:A")
                          .i32(0)
                          .str("QRTG:B")
                          .i32(1)
                          .str("k")
                          .i32(1)
                          .raw("v")
                          .bytes;
    EXPECT_EQ(errorText(loadBank(bank, two)), "");
    EXPECT_EQ(bank.count(), 2);
    EXPECT_EQ(bank.name.toUtf8(), "Session Bank");
    EXPECT_EQ(bank.preset(1)->name.toUtf8(), "QRTG:B");
    EXPECT_EQ(written([&](auto& w) { return bank.save(w); }), two);

    CAudioPresetBank copy;
    copy.assign(bank);
    EXPECT_EQ(written([&](auto& w) { return copy.save(w); }), two);

    // A failing preset: earlier ones hold their new contents, later ones what they held.
    CAudioPresetBank three;
    three.resize(3);
    three.preset(2)->name = S("kept");
    // Preset 1 declares one entry, but the data ends there. The load fails inside that preset
    // after its name "new1" was read, so preset 2 is never reached.
    EXPECT_NE(errorText(loadBank(three, RecordBytes().str("b").i32(3).str("new0").i32(0).str("new1").i32(1).bytes)),
              "");
    EXPECT_EQ(three.preset(0)->name.toUtf8(), "new0");
    EXPECT_EQ(three.preset(1)->name.toUtf8(), "new1");
    EXPECT_EQ(three.preset(2)->name.toUtf8(), "kept");
}

// A bank is saved, wrapped in a compressed block tagged with the bank's block id, and registered
// as an embedded resource. Loading it by name must give back the same bank.
TEST(ParamsPresetRecords, BankFromACompressedResource) {
    CAudioPresetBank source;
    source.name = S("Session Bank");
    source.resize(7);
    for (int i = 0; i < 7; ++i) {
        source.preset(i)->name = S("QRTG:P");
        source.preset(i)->name.append(qor::CString::fromInt(i));
        // Each value is 10 - i bytes long, so the seven presets hold values of 10 down to 4 bytes.
        source.preset(i)->entries[S("modOutGain.gain")].assign("0123456789", 10 - i);
    }
    const Bytes record = written([&](auto& w) { return source.save(w); });
    qor::CByteBuffer payload;
    payload.assign(record.data(), int32_t(record.size()));
    const Bytes block =
        written([&](auto& w) { return w.writeCompressedData(payload, CAudioPresetBank::kBlockId); });
    // The embedded item: a 4-byte size, then the payload.
    static std::vector<uint8_t> item;
    item = RecordBytes().i32(int32_t(block.size())).raw(block).bytes;
    // The registered data starts 4 bytes into item, past the size field, and is block.size() bytes
    // long.
    qor::embeddedResourceMap[S("TestFactory.cbf")] = {item.data() + 4, int32_t(block.size())};

    CAudioPresetBank loaded;
    EXPECT_EQ(errorText(loaded.loadFromResource(S("TestFactory.cbf"))), "");
    EXPECT_EQ(loaded.count(), 7);
    EXPECT_EQ(written([&](auto& w) { return loaded.save(w); }), record);

    // The resource holds a block with the bank's id, so loading it as a single preset has to fail.
    CAudioPreset wrongId;
    EXPECT_NE(errorText(wrongId.loadFromResource(S("TestFactory.cbf"))), "")
        << "an 'abnk' block is not a preset";
    CAudioPresetBank missing;
    EXPECT_NE(errorText(missing.loadFromResource(S("NoSuchBank.cbf"))), "");
    qor::embeddedResourceMap.erase(S("TestFactory.cbf"));
}

// The mid-side cases expect values of magnitude 0.5 to count as used and 0.4 not. For the
// side-chain, the identity sequence 0 to 7 counts as unused and any moved slot as used.
TEST(ParamsPresetRecords, RoutingEntryAndCompatibilityTable) {
    using K = CAudioPreset;
    EXPECT_FALSE(K::isRoutingEntryUsed(routingEntry({0.4, -0.4}), K::kMidSide));
    EXPECT_TRUE(K::isRoutingEntryUsed(routingEntry({0.5}), K::kMidSide));
    EXPECT_TRUE(K::isRoutingEntryUsed(routingEntry({0, -0.5}), K::kMidSide));
    EXPECT_FALSE(K::isRoutingEntryUsed(routingEntry({0, 1, 2, 3, 4, 5, 6, 7}), K::kSidechain));
    EXPECT_TRUE(K::isRoutingEntryUsed(routingEntry({2, 3, 2, 3, 4, 5, 6, 7}), K::kSidechain));
    // Passing 1 as the record's type field, in place of the default 0, makes the record text; its
    // values are not read as routing.
    EXPECT_FALSE(K::isRoutingEntryUsed(routingEntry({1, 1}, 1), K::kMidSide))
        << "a text record does not load";
    qor::CByteBuffer garbage;
    garbage.assign("\x05\x00", 2);
    // Two bytes that do not form a storage record make the test return false instead of an error.
    EXPECT_FALSE(K::isRoutingEntryUsed(garbage, K::kMidSide));

    // midSide and sidechain say which routing features are allowed, and expected is the result
    // that isRoutingCompatible must return for the row's entries.
    struct Row {
        const char* what;
        std::vector<std::pair<const char*, std::vector<double>>> entries;
        bool midSide;
        bool sidechain;
        bool expected;
    };
    const std::vector<Row> table{
        {"no routing entries", {{"gain", {5}}}, false, false, true},
        {"ms-pairs used, not allowed", {{"ms-pairs", {1, 1, 0, 0, 0, 0, 0, 0}}}, false, true, false},
        {"ms-pairs used, allowed", {{"ms-pairs", {1, 1, 0, 0, 0, 0, 0, 0}}}, true, false, true},
        {"identity side-chain, zero mute",
         {{"sidechain", {0, 1, 2, 3, 4, 5, 6, 7}}, {"sidechain-mute", {0, 0}}},
         false,
         false,
         true},
        {"side-chain moved", {{"sidechain", {2, 3, 2, 3, 4, 5, 6, 7}}}, false, false, false},
        {"side-chain mute used", {{"sidechain-mute", {0, 1}}}, true, false, false},
        {"side-chain used, allowed", {{"sidechain-mute", {0, 1}}}, false, true, true},
        {"master keys never match", {{"io-params.ms-pairs", {1, 1}}}, false, false, true},
    };
    for (const Row& r : table) {
        CAudioPreset p;
        // Each key gets a numeric routing entry built from its values.
        for (const auto& [key, values] : r.entries)
            p.entries[S(key)] = routingEntry(values);
        EXPECT_EQ(p.isRoutingCompatible(r.midSide, r.sidechain), r.expected) << r.what;
    }
}

// Records from outside: a preset of more entries than allowed is refused once its count is read; of a
// bank only the presets wanted are kept, the others are read one at a time and dropped, so the list
// never grows with what the record declares.
TEST(ParamsPresetRecords, LimitsOfRecordsFromOutside) {
    // A preset of n entries with distinct keys.
    auto preset = [](const char* name, int32_t n) {
        // The keys count up from "k100000", so every key is distinct and no entries merge.
        RecordBytes b;
        b.str(name).i32(n);
        for (int32_t i = 0; i < n; ++i)
            b.str(("k" + std::to_string(100000 + i)).c_str()).i32(1).raw("x");
        return b;
    };
    // The limit is 4, so the cases are one at the limit, one just over it, and two far over it.
    for (int32_t n : {4, 5, 1000, 100000}) {
        SCOPED_TRACE(n);
        const Bytes bytes = preset("QRTG:Many", n).bytes;
        CAudioPreset p;
        qor::CMemoryReader reader(bytes.data(), int32_t(bytes.size()));
        // The second argument caps the number of entries this preset may hold.
        qor::CError* error = p.load(reader, 4);
        int64_t position = -1;
        ASSERT_EQ(reader.getPosition(position), nullptr);
        if (n <= 4) {
            EXPECT_EQ(errorText(error), "");
            EXPECT_EQ(p.entries.count(), n);
            continue;
        }
        EXPECT_EQ(errorMessage(error),
                  "The preset holds " + std::to_string(n) + " entries; at most 4 are allowed.");
        // The test expects position 17: the name's length field, the nine characters of
        // "QRTG:Many" and the four-byte count. No entry has been read yet.
        EXPECT_EQ(position, int64_t(4 + 9 + 4)) << "refused right after the count";
        EXPECT_EQ(p.entries.count(), 0);
    }

    // A bank of 6 presets of which 2 are wanted.
    RecordBytes bank;
    bank.str("Bank").i32(6);
    for (int32_t i = 0; i < 6; ++i)
        bank.raw(preset(("QRTG:P" + std::to_string(i)).c_str(), i % 3).bytes);
    CAudioPresetBank b;
    b.resize(4);
    qor::CMemoryReader reader(bank.bytes.data(), int32_t(bank.bytes.size()));
    // The bank keeps at most 2 presets, each holding at most 4 entries, so its four-slot list
    // shrinks to the first two presets of the record.
    ASSERT_EQ(errorText(b.load(reader, 2, 4)), "");
    ASSERT_EQ(b.count(), 2);
    EXPECT_EQ(b.preset(0)->name.toUtf8(), "QRTG:P0");
    EXPECT_EQ(b.preset(1)->name.toUtf8(), "QRTG:P1");
    EXPECT_EQ(b.preset(1)->entries.count(), 1);
    int64_t position = -1;
    ASSERT_EQ(reader.getPosition(position), nullptr);
    // The dropped presets are still read through to the end of the record.
    EXPECT_EQ(position, int64_t(bank.bytes.size())) << "the presets behind are read";
    // A preset behind the wanted ones that breaks a limit, or cannot be read, still fails the bank.
    RecordBytes over;
    over.str("Bank")
        .i32(3)
        .raw(preset("QRTG:A", 1).bytes)
        .raw(preset("QRTG:B", 1).bytes)
        .raw(preset("QRTG:C", 5).bytes);
    qor::CMemoryReader overReader(over.bytes.data(), int32_t(over.bytes.size()));
    // Preset C is not kept, yet its 5 entries over the limit of 4 still make the whole load fail.
    EXPECT_EQ(errorMessage(b.load(overReader, 1, 4)), "The preset holds 5 entries; at most 4 are allowed.");
    Bytes cut = over.bytes;
    cut.resize(cut.size() - 1);
    qor::CMemoryReader cutReader(cut.data(), int32_t(cut.size()));
    // With a limit of 8, preset C's 5 entries are allowed. The load fails only because the last
    // byte of its final value is cut off.
    EXPECT_NE(errorText(b.load(cutReader, 1, 8)), "");
    // Without limits every preset is kept, as before.
    qor::CMemoryReader all(bank.bytes.data(), int32_t(bank.bytes.size()));
    ASSERT_EQ(errorText(b.load(all)), "");
    EXPECT_EQ(b.count(), 6);
}
