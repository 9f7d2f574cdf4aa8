// Feeds bytes to the readers of the parameter records: the data-item table, value storages of every
// shape, the value-change record and the info record. Nothing may crash or touch memory it should not;
// a failed storage load must leave the storage as it was, and what a reader accepted must be written
// and read back unchanged.
//
// The first byte chooses the reader (its low three bits) and the input form: with bit 3 clear the rest
// is the record as it is; with bit 3 set the rest is a cut length followed by (position, value) pairs
// XORed into a valid record of that reader, which reaches the deeper fields quickly.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "Audio/CAudioParamData.h"
#include "Audio/CAudioParamInfo.h"
#include "Audio/CAudioParamStorage.h"
#include "Audio/CAudioParamValueChange.h"
#include "Audio/Converters/CAudioParamConverter.h"
#include "Core/CByteBuffer.h"
#include "Core/CClassRegistry.h"
#include "Core/CError.h"
#include "Core/CMemoryReader.h"
#include "Core/CMemoryWriteBuffer.h"
#include "Core/CObject.h"
#include "Core/CString.h"

using namespace qor;

namespace {

using Bytes = std::vector<uint8_t>;

// A converter that reads plain decimal numbers.
class FuzzConverter : public CAudioParamConverter {
public:
    // Parses the text with parseValue, then passes the number through info.clampValue for the
    // given component, so the parsed value reaches the caller only after clamping.
    double textToValue(const CAudioParamInfo& info, int32_t component, const CString& text,
                       bool* ok) override {
        return info.clampValue(component, parseValue(info, component, text, ok));
    }
    double parseValue(const CAudioParamInfo&, int32_t, const CString& text, bool* ok) override {
        const std::string s = text.toUtf8();
        char* end = nullptr;
        // Empty text gives 0.0 and counts as valid. Otherwise ok is set only when strtod consumed
        // the whole string: "0.5" sets ok, while "0.5x" clears it but still returns 0.5.
        const double v = s.empty() ? 0.0 : std::strtod(s.c_str(), &end);
        if (ok) *ok = s.empty() || (end && *end == 0);
        return v;
    }
    CString valueToText(const CAudioParamInfo&, int32_t, double value, const CAudioParamData*,
                        int32_t) override {
        return CString::fromReal(value, 2);
    }
};

// Resolves through the tree that setUpSharedTree builds (root, then audio, paramcvt and real).
// defineInfo names it once for every component.
const char* const kConverterPath = "shared::audio.paramcvt.real";

// Registers the core classes plus FuzzConverter under "fuzz:cvt", then builds a shared root with
// the children audio/paramcvt/real. Any failure aborts, because every converter lookup later
// depends on this tree. It must run before seeds(), which is why LLVMFuzzerInitialize calls it
// first.
void setUpSharedTree() {
    static const CCreatorEntry table[] = {QOR_CREATOR("fuzz:cvt", FuzzConverter), QOR_CREATOR_END};
    if (buildClassRegistry({coreCreatorTable(), table})) std::abort();
    CObject* root = CObject::create(&baseDescriptor());
    root->initAsRoot();
    CObject::setSharedRoot(root);
    CObject* audio = nullptr;
    CObject* cvt = nullptr;
    CObject* real = nullptr;
    if (root->addChild(audio, CString("core:object"), CString("audio"), false)) std::abort();
    if (audio->addChild(cvt, CString("core:object"), CString("paramcvt"), false)) std::abort();
    if (cvt->addChild(real, CString("fuzz:cvt"), CString("real"), false)) std::abort();
}

// Runs write on a fresh 2048-byte buffer and returns the bytes it produced. Any error aborts,
// since callers only write state they built or that a reader accepted. The returned bytes are how
// states are compared exactly.
template <class F>
Bytes written(F&& write) {
    CMemoryWriteBuffer buffer(2048);
    if (CError* error = write(buffer)) {
        delete error;
        std::abort();
    }
    CByteBuffer out;
    buffer.getData(out, false);
    return Bytes(out.data(), out.data() + out.size());
}

// infoSerial is always 1, so every shape built here differs only in esize and dtype.
CAudioParamFormat shapeOf(int32_t esize, int32_t dtype) {
    CAudioParamFormat f;
    f.esize = esize;
    f.dtype = dtype;
    f.infoSerial = 1;
    return f;
}

// A storage of the given shape with a default row and three rows.
void fill(CAudioParamStorage& s, int32_t esize, int32_t dtype) {
    CAudioParamData items;
    std::vector<double> values;
    // Makes 6 * esize values. For dtype 1 and 2 each value is the index returned for a string or
    // raw item added to items; for dtype 0 it is a plain number (0, 0.5, 1, and so on).
    for (int i = 0; i < 6 * esize; ++i) {
        if (dtype == 1)
            values.push_back(items.addString(CString::fromInt(i)));
        else if (dtype == 2)
            values.push_back(items.addRaw());
        else
            values.push_back(i * 0.5);
    }
    // The first change sets 2 elements on all rows with truncation. Each loop pass then writes row
    // r from element r onward without truncation: row 0 gets 3 elements, row 1 gets 2 from element
    // 1, and row 2 gets 1 from element 2.
    CAudioParamValueChange c;
    c.row = CAudioParamValueChange::kAllRows;
    c.elementCount = 2;
    c.truncate = true;
    c.format = shapeOf(esize, dtype);
    c.values = values.data();
    c.items = &items;
    s.setValues(c);
    for (int32_t r = 0; r < 3; ++r) {
        c.row = r;
        c.firstElement = r;
        c.elementCount = 3 - r;
        c.truncate = false;
        s.setValues(c);
    }
}

// Aborts on any error, for steps that must succeed.
void require(CError* error) {
    if (error) {
        delete error;
        std::abort();
    }
}

// Gives each of the esize components the same converter and the range 0 to 1. It then parses the
// default text, and marks the info defined only after all three steps have succeeded.
void defineInfo(CAudioParamInfo& info, int32_t esize, int32_t dtype, const char* defaults) {
    info.format = shapeOf(esize, dtype);
    info.name.assignText("p");
    for (int32_t j = 0; j < esize; ++j)
        info.converterNames.append(CString(kConverterPath));
    require(info.parseConverterNames());
    require(info.convertMinMaxValues(CString("0 0 0"), CString("1 1 1")));
    require(info.parseDefValues(CString(defaults)));
    info.defined = true;
}

// One valid record per reader, in the order used by the reader number in LLVMFuzzerTestOneInput:
// table is 0, through stringInfo at 7.
struct Seeds {
    Bytes table, numbers1, numbers3, strings, raw, change, info, stringInfo;
};

const Seeds& seeds() {
    // Built once, on the first call. Building it needs the converter tree, because defineInfo
    // parses converter names.
    static const Seeds s = [] {
        Seeds out;
        CAudioParamData table;
        table.addString(CString("abc"));
        table.addRaw();
        out.table = written([&](CMemoryWriteBuffer& w) { return table.save(w); });
        CAudioParamStorage n1, n3, st, rw;
        fill(n1, 1, 0);
        fill(n3, 3, 0);
        fill(st, 1, 1);
        fill(rw, 1, 2);
        out.numbers1 = written([&](CMemoryWriteBuffer& w) { return n1.save(w, -1); });
        out.numbers3 = written([&](CMemoryWriteBuffer& w) { return n3.save(w, -1); });
        out.strings = written([&](CMemoryWriteBuffer& w) { return st.save(w, -1); });
        out.raw = written([&](CMemoryWriteBuffer& w) { return rw.save(w, -1); });
        // The change seed copies row 1 of the string storage together with its item table, so the
        // written change carries text items.
        CAudioParamValueChange c;
        c.row = 1;
        c.elementCount = st.rowLength(1);
        c.format = st.format();
        c.values = st.rowValues(1);
        c.items = &st.items();
        out.change =
            written([&](CMemoryWriteBuffer& w) { return CAudioParamStorage::saveValueChange(c, w); });
        CAudioParamInfo info;
        defineInfo(info, 2, 0, "0 1,1 0;0.5 0.5");
        out.info = written([&](CMemoryWriteBuffer& w) { return info.save(w); });
        CAudioParamInfo strings;
        defineInfo(strings, 1, 1, "L,R;IN3");
        out.stringInfo = written([&](CMemoryWriteBuffer& w) { return strings.save(w); });
        return out;
    }();
    return s;
}

// Discards an error where failing is allowed.
void consume(CError* error) {
    delete error;
}

void checkStorage(const Bytes& record, int32_t esize, int32_t dtype) {
    CAudioParamStorage s;
    // Starts from a filled storage of the reader's shape, so that a failed load can be checked
    // against both the saved bytes and the item count taken before it.
    fill(s, esize, dtype);
    const Bytes before = written([&](CMemoryWriteBuffer& w) { return s.save(w, -1); });
    const int32_t items = s.items().count();
    CMemoryReader reader(record.data(), int32_t(record.size()));
    if (CError* error = s.load(reader)) {
        delete error;
        // Two-phase: a failed load changes nothing.
        if (written([&](CMemoryWriteBuffer& w) { return s.save(w, -1); }) != before) std::abort();
        if (s.items().count() != items) std::abort();
        return;
    }
    CAudioParamInfo info;
    info.format = s.format();
    // Three min and max entries cover every shape used here, since esize is at most 3.
    info.minValues.append(0.0);
    info.minValues.append(0.0);
    info.minValues.append(0.0);
    info.maxValues.append(1.0);
    info.maxValues.append(1.0);
    info.maxValues.append(1.0);
    const Bytes again = written([&](CMemoryWriteBuffer& w) { return s.save(w, -1); });
    CAudioParamStorage t;
    // t gets the loaded format before loading, and its saved bytes must equal those it was loaded
    // from.
    t.resetFormat(s.format());
    CMemoryReader second(again.data(), int32_t(again.size()));
    require(t.load(second));
    if (written([&](CMemoryWriteBuffer& w) { return t.save(w, -1); }) != again) std::abort();
    // Saves each row from -1 to one past the last row. The errors are discarded, because only
    // crashes matter here.
    for (int32_t r = -1; r <= s.rowCount(); ++r) {
        CMemoryWriteBuffer sink(256);
        consume(s.save(sink, r));
    }
    // Clamping and shrinking to one row run over whatever the load accepted.
    s.clampToInfo(info);
    s.setRowCount(1);
}

void checkChange(const Bytes& record) {
    CAudioParamValueChangeHolder holder;
    CAudioParamValueChange change;
    CMemoryReader reader(record.data(), int32_t(record.size()));
    if (CError* error = CAudioParamStorage::loadValueChange(holder, reader, change)) {
        delete error;
        return;
    }
    const Bytes again =
        written([&](CMemoryWriteBuffer& w) { return CAudioParamStorage::saveValueChange(change, w); });
    CAudioParamValueChangeHolder holder2;
    CAudioParamValueChange back;
    CMemoryReader second(again.data(), int32_t(again.size()));
    require(CAudioParamStorage::loadValueChange(holder2, second, back));
    if (written([&](CMemoryWriteBuffer& w) { return CAudioParamStorage::saveValueChange(back, w); }) != again)
        std::abort();
    // Bound what applying may grow to: what a change from outside may address (a channel group's row
    // or all rows; rows of up to 4,096 elements, the longest default row a parameter of the product has
    // being shorter), so that one input cannot spend seconds copying text items.
    if ((int64_t(change.firstElement) + change.elementCount) * change.format.esize > 4096) return;
    // The int64_t product above cannot overflow: firstElement 1000, elementCount 100 and esize 3
    // give 3300, which passes. Rows 8 and up are skipped unless the change addresses all rows.
    if (change.row != CAudioParamValueChange::kAllRows && change.row >= 8) return;
    CAudioParamStorage s;
    fill(s, 1, change.format.dtype);
    // The change is applied to its row, then to all rows, then to its row again, so that the last
    // application meets a storage the all-rows change has already reshaped.
    s.setValues(change);
    CAudioParamValueChange allRows = change;
    allRows.row = CAudioParamValueChange::kAllRows;
    s.setValues(allRows);
    s.setValues(change);
}

void checkInfo(const Bytes& record) {
    CAudioParamInfo info;
    CMemoryReader reader(record.data(), int32_t(record.size()));
    if (CError* error = info.load(reader)) {
        delete error;
        // A failed load must not leave the info marked as defined.
        if (info.defined) std::abort();
        return;
    }
    // An info that loaded without error but is not defined has nothing to round-trip.
    if (!info.defined) return;
    const Bytes again = written([&](CMemoryWriteBuffer& w) { return info.save(w); });
    CAudioParamInfo back;
    CMemoryReader second(again.data(), int32_t(again.size()));
    require(back.load(second));
    if (written([&](CMemoryWriteBuffer& w) { return back.save(w); }) != again) std::abort();
    // Storages built from it, limited to modest sizes.
    int64_t total = 0;
    for (const CAudioParamDefaultRow* row : info.defaultRows)
        total += row->count();
    // Skips infos whose default rows together exceed 65536 entries, or that have more than 64
    // rows.
    if (total > 65536 || info.defaultRows.count() > 64) return;
    CAudioParamStorage s;
    // Each storage is built both with initFromInfo's default arguments and with (1, 2).
    s.initFromInfo(info);
    s.clampToInfo(info);
    CAudioParamStorage one;
    one.initFromInfo(info, 1, 2);
}

void checkTable(const Bytes& record) {
    CAudioParamData table;
    CMemoryReader reader(record.data(), int32_t(record.size()));
    if (CError* error = table.load(reader)) {
        delete error;
        // Even after a failed load the table must still take a new item.
        table.addString(CString("after"));
        return;
    }
    const Bytes again = written([&](CMemoryWriteBuffer& w) { return table.save(w); });
    CAudioParamData copy;
    // A copy made with assign must save byte-for-byte like the loaded table.
    copy.assign(table);
    if (written([&](CMemoryWriteBuffer& w) { return copy.save(w); }) != again) std::abort();
    const int32_t last = table.lastIndex();
    // Indices stay consecutive after a load: a table whose lastIndex is 4 must give 5 to the next
    // addRaw.
    if (table.addRaw() != last + 1) std::abort();
}

} // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    setUpSharedTree();
    seeds();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < 1) return 0;
    // Example: first byte 0x0D selects reader 5 (the change record) in mutate form.
    const int reader = data[0] & 7;
    const bool mutate = (data[0] & 8) != 0;
    Bytes record;
    if (!mutate) {
        record.assign(data + 1, data + size);
    } else {
        const Seeds& s = seeds();
        const Bytes* seed[8] = {&s.table, &s.numbers1, &s.numbers3, &s.strings,
                                &s.raw,   &s.change,   &s.info,     &s.stringInfo};
        record = *seed[reader];
        size_t at = 1;
        if (at < size) {
            const size_t cut = data[at++];
            // A cut byte that is nonzero and smaller than the seed shortens the seed by cut % 17.
            // For a 40-byte seed, a cut of 20 removes 3 bytes, while a cut of 17 removes none.
            if (cut != 0 && cut < record.size()) record.resize(record.size() - cut % 17);
        }
        // Each pair XORs a byte at position modulo the record size. A trailing odd byte is
        // ignored.
        for (; at + 1 < size; at += 2) {
            if (record.empty()) break;
            record[data[at] % record.size()] ^= data[at + 1];
        }
    }
    // Readers 6 and 7 both reach checkInfo, with the numeric and the string info seeds.
    switch (reader) {
    case 0:
        checkTable(record);
        break;
    case 1:
        checkStorage(record, 1, 0);
        break;
    case 2:
        checkStorage(record, 3, 0);
        break;
    case 3:
        checkStorage(record, 1, 1);
        break;
    case 4:
        checkStorage(record, 1, 2);
        break;
    case 5:
        checkChange(record);
        break;
    default:
        checkInfo(record);
        break;
    }
    return 0;
}
