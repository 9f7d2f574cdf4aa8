// The preset entry of one parameter: the name text, then the storage record of its current values.
// Saving writes it; loading reads it completely before anything changes and then applies it to the
// default values, to every group, to the all-rows default or to one group or element; resetting to the
// defaults stands in for an entry that a preset lacks.
#include <cstring>

#include "Audio/CAudioParam.h"
#include "Audio/CAudioParamDef.h"
#include "Audio/CAudioParamRegistry.h"
#include "Core/CByteBuffer.h"
#include "Core/CError.h"
#include "Core/CMemoryReader.h"
#include "Core/CMemoryWriteBuffer.h"

namespace qor {

namespace {

// Up to four numbers of a built change stay in the array itself.
using CLocalValues = CArray<double, 4 * sizeof(double)>;

} // namespace

// The entry is built in a memory buffer, and out is filled only after both the name and the values
// were written, so a failed write returns before out is touched. A positive prefixLength drops
// that many leading characters of the name: "Mix.Gain" with 4 is written as "Gain".
CError* CAudioParam::savePresetEntry(CByteBuffer& out, CAudioParamLockScope* outer, int32_t row,
                                     int32_t prefixLength) {
    CAudioParamLockScope scope(*this, outer);
    CMemoryWriteBuffer buffer(2048);
    const CString name = prefixLength <= 0 ? m_info.name : m_info.name.mid(prefixLength);
    if (CError* error = buffer.writeString(name)) return passError(error, *m_name);
    if (CError* error = m_current.save(buffer, row)) return passError(error, *m_name);
    buffer.getData(out, false);
    return nullptr;
}

CError* CAudioParam::loadPresetEntry(const CByteBuffer& entry, CAudioParamLockScope* outer, bool intoDefaults,
                                     const CAudioParamSetContext& context, int32_t group, int32_t element,
                                     bool truncate) {
    // Forwards the buffer's bytes and size to the pointer form.
    return loadPresetEntry(entry.data(), entry.size(), outer, intoDefaults, context, group, element,
                           truncate);
}

CError* CAudioParam::loadPresetEntry(const uint8_t* entry, int32_t size, CAudioParamLockScope* outer,
                                     bool intoDefaults, const CAudioParamSetContext& context, int32_t group,
                                     int32_t element, bool truncate) {
    CAudioParamLockScope scope(*this, outer);
    // A null entry gives the reader zero bytes whatever size says.
    CMemoryReader reader(entry, entry ? size : 0);
    {
        // The name is read only to step past it; it is not compared with this parameter's name.
        CString name;
        if (CError* error = reader.readString(name)) return passError(error, *m_name);
    }

    // Default values are replaced and clamped to the ranges with no undo records and no
    // announcement.
    if (intoDefaults) {
        // The storage reads the whole record before it replaces anything.
        if (CError* error = m_defaults.load(reader)) return passError(error, *m_name);
        m_defaults.clampToInfo(m_info);
        return nullptr;
    }

    // Group -1 replaces every current row with the rows from the entry.
    if (group == -1) {
        const int32_t before = m_current.rowCount();
        if (context.undo) {
            // The rows as they were, recorded only once the entry has been read completely.
            CAudioParamStorage previous;
            previous.assign(m_current);
            if (CError* error = m_current.load(reader)) return passError(error, *m_name);
            // Rows that existed before take their old state from the copy, which was made before
            // the load replaced them.
            for (int32_t i = 0; i < before; ++i)
                context.undo->recordBefore(*m_name, i, previous, false);
        } else if (CError* error = m_current.load(reader)) {
            return passError(error, *m_name);
        }
        m_current.clampToInfo(m_info);
        const int32_t after = m_current.rowCount();
        // Rows the entry added get before-states with the last argument true. Every row after the
        // load gets its after-state. Rows the entry dropped get after-states with true.
        if (context.undo) {
            for (int32_t i = before; i < after; ++i)
                context.undo->recordBefore(*m_name, i, m_current, true);
            for (int32_t i = 0; i < after; ++i)
                context.undo->recordAfter(*m_name, i, m_current, false);
            for (int32_t i = after; i < before; ++i)
                context.undo->recordAfter(*m_name, i, m_current, true);
        }
        // Announce without writing again.
        CAudioParamValueChange change;
        change.firstElement = 0;
        change.truncate = true;
        change.source = this;
        change.format = m_current.format();
        change.items = &m_current.items();
        // For example, 3 rows before and 2 after announce rows 0 and 1 with their values, then row
        // 2 with no elements and false as the last argument.
        for (int32_t i = 0; i < after; ++i) {
            change.row = i;
            change.elementCount = m_current.rowLength(i);
            change.values = m_current.rowValues(i);
            announce(change, scope, context, true);
        }
        for (int32_t i = after; i < before; ++i) {
            change.row = i;
            change.elementCount = 0;
            change.values = nullptr;
            announce(change, scope, context, false);
        }
        return nullptr;
    }

    // Any other group loads into a separate storage in the info's format, so the current rows
    // change only through setValues. The values are clamped to the ranges first.
    CAudioParamStorage loaded;
    loaded.resetFormat(m_info.format);
    if (CError* error = loaded.load(reader)) return passError(error, *m_name);
    loaded.clampToInfo(m_info);

    // An entry without a single value falls back to the defaults for the same group and element.
    if (loaded.rowCount() < 1 || loaded.rowLength(0) < 1) {
        resetToDefault(group, element, truncate, &scope, context);
        return nullptr;
    }

    // esize is at least 1 so the divisions below cannot divide by zero.
    const int32_t esize = loaded.esize() >= 1 ? loaded.esize() : 1;
    const double* row0 = loaded.rowValues(0);
    CAudioParamValueChange change;
    change.row = group;
    change.source = this;
    change.format = loaded.format();
    change.items = &loaded.items();
    CLocalValues values;

    // Element -1 sends the whole first loaded row to the group, truncating anything after it.
    if (element == -1) {
        change.firstElement = 0;
        change.elementCount = loaded.rowLength(0);
        change.truncate = true;
        change.values = row0;
    } else if (group != CAudioParamValueChange::kAllRows) {
        // For a single group, an element below -1 changes nothing.
        if (element < 0) return nullptr;
        change.firstElement = element;
        change.elementCount = 1;
        change.truncate = truncate;
        change.values = row0;
    } else if (element < 1) {
        change.firstElement = 0;
        change.elementCount = 1;
        change.truncate = true;
        change.values = row0;
    } else {
        // A later element of the all-rows default may only be the one right after the current
        // last. For example, with esize 2 and 6 default doubles the expected element is 3; any
        // other number is logged and ignored.
        const int32_t expected = m_current.defaultLength() / esize;
        if (element != expected) {
            debugPrint("Unexpected LoadElement %i (expected %i), param '%s'.", element, expected,
                       m_name->toNarrow().c_str());
            return nullptr;
        }
        // The current default elements, followed by the loaded element.
        const bool isData = loaded.dtype() != CAudioParamFormat::kNumbers;
        values.setCount((element + 1) * esize);
        for (int32_t e = 0; e < element; ++e) {
            const double* def = m_current.defaultElement(e);
            for (int32_t j = 0; j < esize; ++j) {
                double v = def && j < m_current.esize() ? def[j] : 0.0;
                // For string and raw data, the current default's indexes name m_current's items.
                // Each is copied into loaded's items so that every index in values refers to
                // change.items.
                if (isData)
                    v = double(loaded.items().copyItem(CAudioParamStorage::itemIndex(v), m_current.items()));
                values[e * esize + j] = v;
            }
        }
        // rowLength(0) >= 1 was checked above, so row0 holds at least one element of esize
        // doubles.
        std::memcpy(values.data() + int64_t(element) * esize, row0, uint64_t(esize) * sizeof(double));
        change.firstElement = 0;
        change.elementCount = element + 1;
        change.truncate = true;
        change.values = values.data();
    }
    setValues(change, &scope, context);
    return nullptr;
}

void CAudioParam::resetToDefault(int32_t group, int32_t element, bool truncate, CAudioParamLockScope* outer,
                                 const CAudioParamSetContext& context) {
    CAudioParamLockScope scope(*this, outer);
    // esize is at least 1 to keep the divisions safe. infoElements counts whole elements of the
    // info's first default row, and is 0 when there is none.
    const int32_t esize = m_current.esize() >= 1 ? m_current.esize() : 1;
    const CAudioParamDefaultRow* infoRow = m_info.defaultRows.count() > 0 ? m_info.defaultRows[0] : nullptr;
    const int32_t infoElements = infoRow ? infoRow->count() / esize : 0;

    CAudioParamValueChange change;
    change.source = this;
    change.format = m_current.format();
    change.items = &m_current.items();
    change.firstElement = 0;
    change.truncate = true;

    // Row 0 from the current default row; every other row empty, so that it reads the default row.
    auto defaultRowChange = [&](int32_t row) {
        change.row = row;
        change.firstElement = 0;
        change.truncate = true;
        change.items = &m_current.items();
        if (row == 0) {
            change.elementCount = m_current.defaultLength() / esize;
            change.values = m_current.defaultValues();
        } else {
            change.elementCount = 0;
            change.values = nullptr;
        }
    };

    // A negative group resets every row, and at least row 0 even when no rows exist yet.
    if (group < 0) {
        const int32_t rows = m_current.rowCount() > 1 ? m_current.rowCount() : 1;
        for (int32_t i = 0; i < rows; ++i) {
            defaultRowChange(i);
            setValues(change, &scope, context);
        }
        return;
    }

    CLocalValues values;
    if (element == -1) {
        // The all-rows default takes the info's first default row together with the info's items,
        // not the current ones.
        if (group == CAudioParamValueChange::kAllRows) {
            change.row = group;
            change.elementCount = infoElements;
            change.values = infoElements > 0 ? infoRow->data() : nullptr;
            change.items = &m_info.items;
        } else {
            defaultRowChange(group);
        }
    } else if (group == CAudioParamValueChange::kAllRows && element >= 1) {
        // The same append rule as in loadPresetEntry applies: the element must equal the current
        // count of default elements.
        const int32_t expected = m_current.defaultLength() / esize;
        if (element != expected) {
            debugPrint("Unexpected Element %i (expected %i), param '%s'.", element, expected,
                       m_name->toNarrow().c_str());
            return;
        }
        const bool isData = m_current.dtype() != CAudioParamFormat::kNumbers;
        values.setCount((element + 1) * esize);
        for (int32_t e = 0; e < element; ++e) {
            const double* def = m_current.defaultElement(e);
            for (int32_t j = 0; j < esize; ++j)
                values[e * esize + j] = def && j < m_current.esize() ? def[j] : 0.0;
        }
        // The new element takes the info's element at the same position when the info has one,
        // else the info's first element. For example, with 2 info elements, element 3 takes info
        // element 0.
        const int32_t from = element < infoElements ? element : 0;
        for (int32_t j = 0; j < esize; ++j)
            values[element * esize + j] = infoElements > 0 ? (*infoRow)[from * esize + j] : 0.0;
        // items starts as a copy of the current items, so the kept default indexes still name the
        // right items.
        CAudioParamData items;
        if (isData) {
            // The default indexes are kept as they are; the last element's item comes from the info.
            items.assign(m_current.items());
            values[element] =
                double(items.copyItem(CAudioParamStorage::itemIndex(values[element]), m_info.items));
        }
        change.row = group;
        change.elementCount = element + 1;
        change.values = values.data();
        change.items = isData ? &items : &m_current.items();
        setValues(change, &scope, context);
        return;
    } else if (group == CAudioParamValueChange::kAllRows) {
        // For the all-rows default, element 0 or any element below -1 makes the default row the
        // info's first element alone.
        change.row = group;
        change.elementCount = 1;
        values.setCount(esize);
        for (int32_t j = 0; j < esize; ++j)
            values[j] = infoElements > 0 ? (*infoRow)[j] : 0.0;
        change.values = values.data();
        change.items = &m_info.items;
    } else if (element >= 0) {
        // A single group's element is set from the current default element at the same index,
        // using zeros when there is none.
        change.row = group;
        change.firstElement = element;
        change.elementCount = 1;
        change.truncate = truncate;
        values.setCount(esize);
        const double* def = m_current.defaultElement(element);
        for (int32_t j = 0; j < esize; ++j)
            values[j] = def && j < m_current.esize() ? def[j] : 0.0;
        change.values = values.data();
    } else {
        // For a single group, an element below -1 changes nothing.
        return;
    }
    setValues(change, &scope, context);
}

bool CAudioParam::resolveInfo(const CPtrArray<CAudioParamRemapPair>& remaps, CAudioParamLockScope* outer,
                              const CAudioParamSetContext& context) {
    CAudioParamLockScope scope(*this, outer);
    // An info already defined is kept. Otherwise each remap whose from text is a prefix of the
    // full name builds a path of its to text plus the rest of the name; from "A." and to "B." turn
    // "A.Gain" into "B.Gain". The first path that names a CAudioParamDef supplies the info. With
    // no root or no such path, the result is false.
    if (m_info.defined) return true;
    CObject* root = CObject::sharedRoot();
    if (!root) return false;
    const CString& full = *m_name;
    for (const CAudioParamRemapPair* pair : remaps) {
        const int32_t n = pair->from.length();
        if (full.length() < n) continue;
        bool matches = true;
        for (int32_t i = 0; i < n && matches; ++i)
            matches = full.charAt(i) == pair->from.charAt(i);
        if (!matches) continue;
        CString path = pair->to;
        if (full.length() > n) path.append(full.mid(n));
        if (auto* def = dynamic_cast<CAudioParamDef*>(root->findObject(path))) {
            setInfo(def->info(), &scope, context);
            return true;
        }
    }
    return false;
}

} // namespace qor
