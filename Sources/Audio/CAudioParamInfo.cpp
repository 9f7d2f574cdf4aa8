// The parameter info record: ranges, default rows, the record written for the user interface side and
// the parsing of a definition's texts.
#include "Audio/CAudioParamInfo.h"

#include <cmath>

#include "Audio/CAudioParamStorage.h"
#include "Audio/Converters/CAudioParamConverter.h"
#include "Core/CError.h"
#include "Core/CInputStream.h"
#include "Core/CMemoryWriteBuffer.h"
#include "Core/CObject.h"
#include "Core/COutputStream.h"

namespace qor {

namespace {

// Version written first in a defined record. Save writes 0 instead for an info that is not
// defined. Load takes 0 to mean nothing follows and rejects any other value but this one.
constexpr int32_t kInfoRecordVersion = 1;
// Bytes a component takes on a stream at least: the converter name's count, minimum and maximum.
constexpr int64_t kMinComponentBytes = 20;

} // namespace

// ---------------------------------------------------------------------------------------------------
// Default rows.

CAudioParamDefaultRow::CAudioParamDefaultRow(const CAudioParamDefaultRow& other) : CCheckedObject() {
    *this = other;
}

// Copies by resizing through setCount and then overwriting every slot, so the row ends with
// exactly other's count of doubles. The self check matters because the first setCount(0) would
// otherwise empty the source before it is read.
CAudioParamDefaultRow& CAudioParamDefaultRow::operator=(const CAudioParamDefaultRow& other) {
    if (this == &other) return *this;
    m_values.setCount(0);
    setCount(other.count());
    for (int32_t i = 0; i < other.count(); ++i)
        m_values[i] = other.m_values[i];
    return *this;
}

// A negative count is treated as 0. Only doubles past the old count are zeroed: growing a row of 3
// to 5 keeps slots 0 to 2 and sets slots 3 and 4 to 0.0, while shrinking keeps the leading values.
void CAudioParamDefaultRow::setCount(int32_t n) {
    if (n < 0) n = 0;
    const int32_t old = m_values.count();
    // Capacity is raised only when it cannot hold n, so shrinking keeps the storage already in
    // place.
    if (n > m_values.capacity()) m_values.setCapacity(n);
    m_values.setCount(n);
    for (int32_t i = old; i < n; ++i)
        m_values[i] = 0.0;
}

// ---------------------------------------------------------------------------------------------------
// Queries.

CAudioParamInfo::~CAudioParamInfo() = default;

// A component outside the array, including a negative one, reads 0.0 instead of indexing past the
// end. Save writes these values for each component, so a component without a range goes out as 0.
double CAudioParamInfo::minValue(int32_t component) const {
    return component >= 0 && component < minValues.count() ? minValues[component] : 0.0;
}

double CAudioParamInfo::maxValue(int32_t component) const {
    return component >= 0 && component < maxValues.count() ? maxValues[component] : 0.0;
}

CAudioParamConverter* CAudioParamInfo::converter(int32_t component) const {
    return component >= 0 && component < converters.count() ? converters[component] : nullptr;
}

// A component missing from either array counts as having no range. Both ends are accepted in
// either order: with min 10 and max 0, a value of -5 gives 0 and 12 gives 10. Equal ends pass the
// value through unchanged.
double CAudioParamInfo::clampValue(int32_t component, double value) const {
    if (component < 0 || component >= minValues.count() || component >= maxValues.count())
        return std::isnan(value) ? 0.0 : value;
    const double a = minValues[component];
    const double b = maxValues[component];
    // NaN fails every comparison below, so it is caught here and mapped to the min entry, which is
    // the larger end when the range is reversed.
    if (std::isnan(value)) return a;
    if (a < b) {
        if (value < a) return a;
        if (value > b) return b;
    } else if (a > b) {
        if (value < b) return b;
        if (value > a) return a;
    }
    return value;
}

// ---------------------------------------------------------------------------------------------------
// Copying.

void CAudioParamInfo::clearContents() {
    // Names and rows are owned and deleted. Converters are only pointers to objects found
    // elsewhere, so their array is just emptied.
    converterNames.clearOwned();
    converters.setCount(0);
    minValues.setCount(0);
    maxValues.setCount(0);
    defaultRows.clearOwned();
    items.clear();
}

// Self-assignment returns early because clearContents would otherwise delete the names and rows
// about to be copied. Converter pointers end up shared with other, while each default row is
// duplicated; a null row becomes an empty one.
CAudioParamInfo& CAudioParamInfo::assign(const CAudioParamInfo& other) {
    if (&other == this) return *this;
    clearContents();
    defined = other.defined;
    format = other.format;
    isGlobal = other.isGlobal;
    isStorable = other.isStorable;
    isPersistent = other.isPersistent;
    isDiscrete = other.isDiscrete;
    isUndoDisabled = other.isUndoDisabled;
    visualName = other.visualName;
    name = other.name;
    registryName = other.registryName;
    converterNames.assign(other.converterNames);
    converters = other.converters;
    minValues = other.minValues;
    maxValues = other.maxValues;
    for (const CAudioParamDefaultRow* row : other.defaultRows)
        defaultRows.append(row ? new CAudioParamDefaultRow(*row) : new CAudioParamDefaultRow());
    items.assign(other.items);
    return *this;
}

// ---------------------------------------------------------------------------------------------------
// The info record.

CError* CAudioParamInfo::save(COutputStream& stream) const {
    // An undefined info writes only the int 0 and none of its fields.
    if (!defined) {
        if (CError* error = stream.writeInt(int32_t(0))) return passError(error);
        return nullptr;
    }
    // Each flag goes out as an int after the version. Load reads the five back in this same order
    // and takes any nonzero value as true.
    const int32_t head[6] = {kInfoRecordVersion, isGlobal,   isStorable,
                             isPersistent,       isDiscrete, isUndoDisabled};
    for (int32_t value : head) {
        if (CError* error = stream.writeInt(value)) return passError(error);
    }
    if (CError* error = stream.writeString(visualName)) return passError(error);
    if (CError* error = stream.writeString(name)) return passError(error);
    if (CError* error = stream.writeString(registryName)) return passError(error);
    // The shape order (esize, dtype, single group, single element, info serial) must match the
    // shape array that load reads.
    const int32_t shape[5] = {format.esize, format.dtype, format.isSingleGroup, format.isSingleElement,
                              format.infoSerial};
    for (int32_t value : shape) {
        if (CError* error = stream.writeInt(value)) return passError(error);
    }
    // Exactly esize components are written even when fewer names or ranges exist. A missing name
    // is written empty and a missing range as 0 through minValue and maxValue. Each component thus
    // takes at least a string count plus two doubles, which load's kMinComponentBytes bound relies
    // on.
    for (int32_t j = 0; j < format.esize; ++j) {
        const CString& converterName =
            j < converterNames.count() && converterNames[j] ? *converterNames[j] : CString::empty();
        if (CError* error = stream.writeString(converterName)) return passError(error);
        if (CError* error = stream.writeDouble(minValue(j))) return passError(error);
        if (CError* error = stream.writeDouble(maxValue(j))) return passError(error);
    }
    // The row count comes before the rows in both layouts. For string and raw parameters it also
    // comes before the item record.
    if (CError* error = stream.writeInt(int32_t(defaultRows.count()))) return passError(error);

    if (format.dtype == CAudioParamFormat::kNumbers) {
        for (const CAudioParamDefaultRow* row : defaultRows) {
            // A null row is written as a count of 0 with no values.
            const int32_t n = row ? row->count() : 0;
            if (CError* error = stream.writeInt(n)) return passError(error);
            for (int32_t i = 0; i < n; ++i) {
                if (CError* error = stream.writeDouble((*row)[i])) return passError(error);
            }
        }
        return nullptr;
    }

    // The items the rows name, renumbered in order of reference, go before the rows.
    CAudioParamData renumbered;
    // Rows are buffered because the renumbered item record must come first on the stream, yet it
    // is complete only after every row has been walked.
    CMemoryWriteBuffer rows(2048);
    for (const CAudioParamDefaultRow* row : defaultRows) {
        const int32_t n = row ? row->count() : 0;
        if (CError* error = rows.writeInt(n)) return passError(error);
        for (int32_t i = 0; i < n; ++i) {
            // Each row double holds an item index into items. copyItem copies that item into
            // renumbered and returns its new index. A result of 0 means nothing was copied, so a
            // placeholder item is added: an empty string for string parameters, a raw item
            // otherwise. This way every written index names an item that load can find.
            int32_t index = renumbered.copyItem(CAudioParamStorage::itemIndex((*row)[i]), items);
            if (index == 0)
                index = format.dtype == CAudioParamFormat::kStrings ? renumbered.addString(CString::empty())
                                                                    : renumbered.addRaw();
            if (CError* error = rows.writeInt(index)) return passError(error);
        }
    }
    // The stream now holds the row count, the item record, and then per row a count followed by
    // its indexes. This is the order load reads them in.
    if (CError* error = renumbered.save(stream)) return passError(error);
    if (CError* error = rows.writeTo(stream)) return passError(error);
    return nullptr;
}

CError* CAudioParamInfo::load(CInputStream& stream) {
    defined = false;
    int32_t version = 0;
    if (CError* error = stream.readInt(version)) return passError(error);
    // A version of 0 is the record of an undefined info. It succeeds with defined left false and
    // reads nothing more.
    if (version == 0) return nullptr;
    if (version != kInfoRecordVersion)
        return raiseError(CString::empty(),
                          "@qorstr_CAudioParamInfo_load_VersionError Unsupported data set version %1.",
                          CString::fromInt(version));

    // The record is read into scratch; this info takes it only when it was read whole.
    CAudioParamInfo scratch;
    int32_t flags[5] = {};
    for (int32_t& value : flags) {
        if (CError* error = stream.readInt(value)) return passError(error);
    }
    scratch.isGlobal = flags[0] != 0;
    scratch.isStorable = flags[1] != 0;
    scratch.isPersistent = flags[2] != 0;
    scratch.isDiscrete = flags[3] != 0;
    scratch.isUndoDisabled = flags[4] != 0;
    if (CError* error = stream.readString(scratch.visualName)) return passError(error);
    if (CError* error = stream.readString(scratch.name)) return passError(error);
    if (CError* error = stream.readString(scratch.registryName)) return passError(error);
    int32_t shape[5] = {};
    for (int32_t& value : shape) {
        if (CError* error = stream.readInt(value)) return passError(error);
    }
    scratch.format.esize = shape[0];
    scratch.format.dtype = shape[1];
    scratch.format.isSingleGroup = shape[2] != 0;
    scratch.format.isSingleElement = shape[3] != 0;
    scratch.format.infoSerial = shape[4];
    const int32_t esize = scratch.format.esize;
    // The shape is validated before esize is used to size or bound anything.
    if (!scratch.format.isValid())
        return raiseError(
            CString::empty(),
            "@qorstr_CAudioParamInfo_load_FormatError Invalid parameter format (esize=%1, dtype=%2).",
            CString::fromInt(esize), CString::fromInt(scratch.format.dtype));
    int64_t left = 0;
    // A stream that cannot report its remaining bytes is bounded by kMaxUnsizedBytes instead.
    const int64_t room = stream.bytesLeft(left) ? left : CInputStream::kMaxUnsizedBytes;
    // The product is formed in 64 bits so a huge esize cannot overflow. For example, esize 1000000
    // needs at least 20000000 bytes left, or the load fails here.
    if (int64_t(esize) * kMinComponentBytes > room)
        return raiseError(
            CString::empty(),
            "@qorstr_CAudioParamInfo_load_ComponentsError Element size %1 exceeds the data left.",
            CString::fromInt(esize));

    scratch.minValues.setCapacity(esize);
    scratch.maxValues.setCapacity(esize);
    for (int32_t j = 0; j < esize; ++j) {
        CString* converterName = scratch.converterNames.appendNew();
        double minimum = 0.0;
        double maximum = 0.0;
        if (CError* error = stream.readString(*converterName)) return passError(error);
        if (CError* error = stream.readDouble(minimum)) return passError(error);
        if (CError* error = stream.readDouble(maximum)) return passError(error);
        scratch.minValues.append(minimum);
        scratch.maxValues.append(maximum);
    }
    // Converters are resolved from scratch's own names. A component that names no converter
    // therefore fails the load before any row is read.
    if (CError* error = scratch.parseConverterNames()) return passError(error);

    int32_t rowCount = 0;
    // The second argument is the smallest size of one counted entry. A row takes at least its
    // 4-byte count, a numeric value takes 8 bytes and an item index takes 4 bytes.
    if (CError* error = stream.readCount(rowCount, 4)) return passError(error);
    scratch.defaultRows.setCapacity(rowCount);
    if (scratch.format.dtype == CAudioParamFormat::kNumbers) {
        for (int32_t r = 0; r < rowCount; ++r) {
            CAudioParamDefaultRow* row = scratch.defaultRows.appendNew();
            int32_t n = 0;
            if (CError* error = stream.readCount(n, 8)) return passError(error);
            row->setCount(n);
            for (int32_t i = 0; i < n; ++i) {
                if (CError* error = stream.readDouble((*row)[i])) return passError(error);
            }
        }
    } else {
        CAudioParamData record;
        if (CError* error = record.load(stream)) return passError(error);
        for (int32_t r = 0; r < rowCount; ++r) {
            CAudioParamDefaultRow* row = scratch.defaultRows.appendNew();
            int32_t n = 0;
            if (CError* error = stream.readCount(n, 4)) return passError(error);
            row->setCount(n);
            for (int32_t i = 0; i < n; ++i) {
                int32_t index = 0;
                if (CError* error = stream.readInt(index)) return passError(error);
                // Each index is checked against the record before use. copyItem then copies that
                // item into scratch.items and the row keeps the returned index, so the rows refer
                // only to scratch's own items.
                if (!record.contains(index))
                    return raiseError(
                        CString::empty(),
                        "@qorstr_CAudioParamInfo_load_ItemError Item index %1 is not part of the record.",
                        CString::fromInt(index));
                (*row)[i] = double(scratch.items.copyItem(index, record));
            }
        }
    }

    // assign copies scratch's defined flag, which is still false, so defined is set only after it.
    assign(scratch);
    defined = true;
    return nullptr;
}

// ---------------------------------------------------------------------------------------------------
// Parsing a definition's texts.

CError* CAudioParamInfo::parseConverterNames() {
    // Names are looked up as object paths from the shared root; with no root, every name fails.
    CObject* root = CObject::sharedRoot();
    // Converters are appended, not replaced, so the i-th converter matches the i-th name only when
    // converters starts empty, as it does for the fresh scratch in load.
    for (const CString* converterName : converterNames) {
        const CString& text = converterName ? *converterName : CString::empty();
        CAudioParamConverter* found = nullptr;
        // An empty name is not looked up, and an object that exists but is not a converter fails
        // the dynamic_cast. Both cases give the not-found error quoting the name.
        if (!text.isEmpty() && root) found = dynamic_cast<CAudioParamConverter*>(root->findObject(text));
        if (!found)
            return raiseError(
                CString::empty(),
                "@qorstr_CAudioParamInfo_parseConverterNames_ConverterNotFound Audio parameter converter "
                "'%1' not found.",
                text);
        converters.append(found);
    }
    return nullptr;
}

CError* CAudioParamInfo::convertMinMaxValues(const CString& minText, const CString& maxText) {
    // A negative esize is treated as 0, which leaves both arrays empty.
    const int32_t esize = format.esize > 0 ? format.esize : 0;
    minValues.setCount(0);
    maxValues.setCount(0);
    // String and raw components hold item indexes, so each gets the range 0 to kItemRangeMax and
    // the texts are not read.
    if (format.dtype != CAudioParamFormat::kNumbers) {
        for (int32_t j = 0; j < esize; ++j) {
            minValues.append(0.0);
            maxValues.append(kItemRangeMax);
        }
        return nullptr;
    }

    CStringArray minPieces;
    minText.split(minPieces, ' ', true);
    // Pieces beyond esize are ignored, while too few is an error. For example, esize 3 with the
    // min text "0 0" reports 2 (should be 3).
    if (minPieces.count() < esize)
        return raiseError(
            CString::empty(),
            "@qorstr_CAudioParamInfo_convertMinMaxValues_NotEnoughMin Not enough minimum values defined "
            "%1 (should be %2).",
            CString::fromInt(minPieces.count()), CString::fromInt(esize));
    for (int32_t j = 0; j < esize; ++j) {
        // Every converter is checked here while the minima are read, so the maximum loop below
        // calls converter(j) without checking again.
        CAudioParamConverter* c = converter(j);
        if (!c)
            return raiseError(
                CString::empty(),
                "@qorstr_CAudioParamInfo_parseConverterNames_ConverterNotFound Audio parameter converter "
                "'%1' not found.",
                j < converterNames.count() && converterNames[j] ? *converterNames[j] : CString::empty());
        minValues.append(c->parseValue(*this, j, *minPieces[j], nullptr));
    }

    CStringArray maxPieces;
    maxText.split(maxPieces, ' ', true);
    if (maxPieces.count() < esize)
        return raiseError(
            CString::empty(),
            "@qorstr_CAudioParamInfo_convertMinMaxValues_NotEnoughMax Not enough maximum values defined "
            "%1 (should be %2).",
            CString::fromInt(maxPieces.count()), CString::fromInt(esize));
    for (int32_t j = 0; j < esize; ++j) {
        maxValues.append(converter(j)->parseValue(*this, j, *maxPieces[j], nullptr));
        // Only equal ends are rejected. A reversed range such as min 1 and max 0 is accepted, and
        // clampValue handles either order.
        if (maxValues[j] - minValues[j] == 0.0)
            return raiseError(
                CString::empty(),
                "@qorstr_CAudioParamInfo_convertMinMaxValues_Zero Zero default min-max values difference "
                "detected in element %1.",
                CString::fromInt(j));
    }
    return nullptr;
}

CError* CAudioParamInfo::parseDefValues(const CString& text) {
    // An esize below 1 fails before any scanning.
    const int32_t esize = format.esize;
    if (esize < 1)
        return raiseError(CString::empty(),
                          "@qorstr_CAudioParamInfo_parseDefValues_Error Default values parsing error.");
    const int32_t length = text.length();
    int32_t r = 0;
    int32_t e = 0;
    int32_t c = 0;
    int32_t p = 0;
    // Each pass takes one token up to the next separator. Here r is the row, e the element within
    // the row, c the component within the element, and p the token's start. With esize 2, the text
    // "1 2,3 4;5 6" gives row 0 = 1 2 3 4 and row 1 = 5 6.
    for (;;) {
        int32_t q = p;
        // At the end of the text no separator is found, so ';' stands. The completeness check
        // below then also covers the last element, and atEnd ends the parse instead of starting a
        // new row.
        uint32_t separator = ';';
        while (q < length) {
            const uint32_t ch = text.charAt(q);
            // A blank separates components only when esize > 1; with esize 1 a blank stays part of
            // the value text.
            if (ch == ',' || ch == ';' || (esize > 1 && ch == ' ')) {
                separator = ch;
                break;
            }
            ++q;
        }
        const bool atEnd = q >= length;
        // An empty token is an error, as in "1,,2", after a trailing ';', or for an empty text.
        if (q == p)
            return raiseError(CString::empty(),
                              "@qorstr_CAudioParamInfo_parseDefValues_Error Default values parsing error.");
        // Too many blank-separated values reach this check: with esize 2, the third value of "1 2
        // 3" has c == 2.
        if (c >= esize)
            return raiseError(CString::empty(),
                              "@qorstr_CAudioParamInfo_parseDefValues_Error Default values parsing error.");

        const CString value = text.mid(p, q - p);
        double converted = 0.0;
        if (format.dtype == CAudioParamFormat::kNumbers) {
            CAudioParamConverter* cvt = converter(c);
            bool ok = false;
            // A component without a converter leaves ok false and so fails like a value that
            // cannot be parsed.
            if (cvt) converted = cvt->parseValue(*this, c, value, &ok);
            if (!ok)
                return raiseError(
                    CString::empty(),
                    "@qorstr_CAudioParamInfo_parseDefValues_Error Default values parsing error.");
        } else if (format.dtype == CAudioParamFormat::kStrings) {
            // Each string default becomes a new item, and the row stores that item's index as a
            // double.
            converted = double(items.addString(value));
        } else {
            // For other data the text is not used; a new raw item is added and its index stored.
            converted = double(items.addRaw());
        }

        if (defaultRows.count() == r) defaultRows.appendNew();
        CAudioParamDefaultRow& row = *defaultRows[r];
        // Values are element-major, so component c of element e sits at e * esize + c. The row
        // grows by one whole element when the first component of a new element arrives. For
        // example, e = 1 with esize 2 grows the row from 2 to 4 doubles.
        const int64_t slot = int64_t(e) * esize + c;
        if (row.count() == int64_t(e) * esize) row.setCount((e + 1) * esize);
        if (slot < row.count()) row[int32_t(slot)] = converted;

        // A ',' or ';' (or the end of the text) closes an element, so it must follow the last
        // component. With esize 2, the text "1,2" fails at position 1.
        if ((separator == ',' || separator == ';') && c != esize - 1)
            return raiseError(
                CString::empty(),
                "@qorstr_CAudioParamInfo_parseDefValues_NoElements Not enough default elements at pos %1.",
                CString::fromInt(q));
        if (separator == ' ') {
            ++c;
        } else if (separator == ',') {
            ++e;
            c = 0;
        } else if (atEnd) {
            return nullptr;
        } else {
            ++r;
            e = 0;
            c = 0;
        }
        p = q + 1;
    }
}

} // namespace qor
