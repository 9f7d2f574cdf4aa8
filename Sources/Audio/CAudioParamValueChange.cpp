// The value-change record: how a change travels between the audio side and the user interface.
#include "Audio/CAudioParamValueChange.h"

#include "Audio/CAudioParamStorage.h"
#include "Core/CError.h"
#include "Core/CInputStream.h"
#include "Core/COutputStream.h"

namespace qor {

// Writes nine ints (row, first element, count, truncate flag, then the format's esize, dtype,
// single-group flag, single-element flag and info serial) and then the payload. loadValueChange
// reads them back in exactly this order, so the two functions must change together.
CError* CAudioParamStorage::saveValueChange(const CAudioParamValueChange& change, COutputStream& stream) {
    const CAudioParamFormat& f = change.format;
    const int32_t header[9] = {change.row,
                               change.firstElement,
                               change.elementCount,
                               change.truncate ? 1 : 0,
                               f.esize,
                               f.dtype,
                               f.isSingleGroup ? 1 : 0,
                               f.isSingleElement ? 1 : 0,
                               f.infoSerial};
    for (int32_t value : header) {
        if (CError* error = stream.writeInt(value)) return passError(error);
    }
    // A negative element count still goes into the header as it is, but no payload values are sent
    // for it.
    const int32_t count = change.elementCount > 0 ? change.elementCount : 0;
    if (count > 0 && !change.values)
        return raiseError(CString::empty(),
                          "@qorstr_CAudioParamValueChange_save_NoValues Value change without values.");

    if (f.dtype == CAudioParamFormat::kNumbers) {
        // Numbers travel as count * esize doubles in element-major order. For example, 3 elements
        // of esize 2 write 6 doubles. A non-positive esize writes none.
        const int64_t numbers = int64_t(count) * (f.esize > 0 ? f.esize : 0);
        for (int64_t i = 0; i < numbers; ++i) {
            if (CError* error = stream.writeDouble(change.values[i])) return passError(error);
        }
        return nullptr;
    }

    // One copy per value, numbered 1 ... n in order; an item missing from the sender's set travels as
    // an empty item so that the record stays whole.
    CAudioParamData copies;
    for (int32_t i = 0; i < count; ++i) {
        // For item types each value is an item index held in a double. The item is copied into a
        // fresh set, so the receiver gets only the items this change refers to, under new indexes.
        const int32_t source = CAudioParamStorage::itemIndex(change.values[i]);
        int32_t index = change.items ? copies.copyItem(source, *change.items) : 0;
        // An index of 0 from copyItem, or a change with no item set, is treated as a missing item.
        if (index == 0)
            index =
                f.dtype == CAudioParamFormat::kStrings ? copies.addString(CString::empty()) : copies.addRaw();
        if (CError* error = stream.writeInt(index)) return passError(error);
    }
    // The record of copied items follows all the indexes. A reader therefore has every index
    // before the record that resolves them.
    if (CError* error = copies.save(stream)) return passError(error);
    return nullptr;
}

// Reads and checks the header into `change`, then reads the payload into `holder`. From then on
// the holder owns the values and items that `change` points at, so it must outlive the change.
CError* CAudioParamStorage::loadValueChange(CAudioParamValueChangeHolder& holder, CInputStream& stream,
                                            CAudioParamValueChange& change) {
    int32_t header[9] = {};
    for (int32_t& value : header) {
        if (CError* error = stream.readInt(value)) return passError(error);
    }
    change.row = header[0];
    change.firstElement = header[1];
    change.elementCount = header[2];
    change.truncate = header[3] != 0;
    change.format.esize = header[4];
    change.format.dtype = header[5];
    change.format.isSingleGroup = header[6] != 0;
    change.format.isSingleElement = header[7] != 0;
    change.format.infoSerial = header[8];
    // These are cleared before any check, so an error return leaves no pointer into an earlier
    // holder's data.
    change.values = nullptr;
    change.items = nullptr;

    const CAudioParamFormat& f = change.format;
    if (!f.isValid())
        return raiseError(CString::empty(),
                          "@qorstr_CAudioParamValueChange_load_FormatError Invalid value change format "
                          "(esize=%1, dtype=%2).",
                          CString::fromInt(f.esize), CString::fromInt(f.dtype));
    const int32_t count = change.elementCount;
    // The run must fit a storage row: (first + count) * esize numbers within int32.
    if (change.row < 0 || change.firstElement < 0 || count < 0 ||
        (int64_t(change.firstElement) + count) * f.esize > INT32_MAX)
        return raiseError(
            CString::empty(),
            "@qorstr_CAudioParamValueChange_load_RangeError Invalid value change range (row=%1, "
            "first element %2, count %3).",
            CString::fromInt(change.row), CString::fromInt(change.firstElement), CString::fromInt(count));

    // The values must fit into what the stream still holds before anything is sized for them.
    const bool numbers = f.dtype == CAudioParamFormat::kNumbers;
    // Numbers need 8 bytes per double. Items need 4 bytes per index plus at least 4 for the record
    // that follows, so 100 items need at least 404 bytes. When the stream cannot report what is
    // left, kMaxUnsizedBytes is used as the bound.
    const int64_t needed = numbers ? int64_t(count) * f.esize * 8 : int64_t(count) * 4 + 4;
    int64_t left = 0;
    const int64_t room = stream.bytesLeft(left) ? left : CInputStream::kMaxUnsizedBytes;
    if (needed > room)
        return raiseError(CString::empty(),
                          "@qorstr_CAudioParamValueChange_load_CountError Element count %1 exceeds the data "
                          "left.",
                          CString::fromInt(count));

    holder.values.setCount(0);
    if (numbers) {
        const int64_t total = int64_t(count) * f.esize;
        // The cast cannot truncate: the range check above already bounds (first + count) * esize
        // by INT32_MAX, and count * esize is no larger.
        holder.values.setCount(int32_t(total));
        for (int64_t i = 0; i < total; ++i) {
            if (CError* error = stream.readDouble(holder.values[int32_t(i)])) return passError(error);
        }
    } else {
        CArray<int32_t> indexes;
        indexes.setCount(count);
        for (int32_t i = 0; i < count; ++i) {
            if (CError* error = stream.readInt(indexes[i])) return passError(error);
        }
        CAudioParamData record;
        if (CError* error = record.load(stream)) return passError(error);
        // Every index must name an item of the loaded record before anything is copied into the
        // holder.
        for (int32_t i = 0; i < count; ++i) {
            if (!record.contains(indexes[i]))
                return raiseError(
                    CString::empty(),
                    "@qorstr_CAudioParamValueChange_load_ItemError Item index %1 is not part of "
                    "the record.",
                    CString::fromInt(indexes[i]));
        }
        holder.values.setCount(count);
        for (int32_t i = 0; i < count; ++i)
            holder.values[i] = double(holder.items.copyItem(indexes[i], record));
    }
    change.values = holder.values.data();
    change.items = &holder.items;
    return nullptr;
}

} // namespace qor
