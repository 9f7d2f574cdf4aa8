/*
 * Serialises visualisation records. Each class's save and load write or read the shared header
 * fields and then that class's own payload in one fixed order, so load must mirror save field for
 * field. writeToStream saves the body into a memory buffer first, so its byte size is known, and
 * then emits the type, the size and the body. readFromStream reads that envelope and checks the
 * size against what a positioned stream has left. It then builds the class matching the type and
 * loads it, or skips an unknown type by its size. A spectrum keeps up to four values in inline
 * room and moves to heap storage only above that.
 */
#include "Audio/CAudioVizData.h"

#include <cstdlib>
#include <cstring>

#include "Core/CError.h"
#include "Core/CInputStream.h"
#include "Core/CMemoryWriteBuffer.h"
#include "Core/COutputStream.h"

namespace qor {

namespace {

// Bytes the stream has left, or -1 when it cannot tell.
int64_t remainingBytes(CInputStream& stream) {
    // Only positioned streams can report a size and position; for any other stream the callers
    // skip their bounds checks.
    auto* positioned = dynamic_cast<CPosInputStream*>(&stream);
    if (!positioned) return -1;
    int64_t size = 0, position = 0;
    CError* e1 = positioned->getSize(size);
    CError* e2 = positioned->getPosition(position);
    // Both errors are owned here and deleted whether or not they occurred; a failure of either
    // call becomes -1 rather than an error.
    const bool ok = !e1 && !e2;
    delete e1;
    delete e2;
    return ok ? size - position : -1;
}

} // namespace

// ---------------------------------------------------------------------------------------------------
// Header.

CError* CAudioVizData::save(COutputStream& s) const {
    // The header order scopeId, subId, auxValue, time, dataId must match load exactly; every
    // subclass calls this first and appends its payload after it.
    if (CError* e = s.writeInt(scopeId)) return passError(e);
    if (CError* e = s.writeInt(subId)) return passError(e);
    if (CError* e = s.writeInt(auxValue)) return passError(e);
    if (CError* e = s.writeDouble(time)) return passError(e);
    if (CError* e = s.writeInt(dataId)) return passError(e);
    return nullptr;
}

CError* CAudioVizData::load(CInputStream& s) {
    if (CError* e = s.readInt(scopeId)) return passError(e);
    if (CError* e = s.readInt(subId)) return passError(e);
    if (CError* e = s.readInt(auxValue)) return passError(e);
    if (CError* e = s.readDouble(time)) return passError(e);
    if (CError* e = s.readInt(dataId)) return passError(e);
    return nullptr;
}

CError* CAudioVizData::writeToStream(COutputStream& stream) const {
    // The body is buffered because the envelope's size field comes before the body, so the size
    // must be known before anything reaches the stream.
    CMemoryWriteBuffer body(2048);
    if (CError* e = save(body)) return passError(e);
    if (CError* e = stream.writeInt(type)) return passError(e);
    if (CError* e = stream.writeInt(body.size())) return passError(e);
    if (CError* e = body.writeTo(stream)) return passError(e);
    return nullptr;
}

CError* CAudioVizData::readFromStream(CInputStream& stream, CAudioVizData*& record) {
    uint32_t type = 0;
    int32_t size = 0;
    if (CError* e = stream.readInt(type)) return passError(e);
    if (CError* e = stream.readInt(size)) return passError(e);
    // The size is read as signed, so a stored u32 above 2^31-1 arrives negative and is refused
    // here.
    if (size < 0)
        return raiseError(CString::empty(),
                          "@qorstr_CAudioVizData_readFromStream_BadSize Invalid record size %1.",
                          CString::fromInt(int32_t(size)));
    // Example: a size of 40 with 30 bytes left is refused before any object is made; when left is
    // -1 the check is skipped.
    const int64_t left = remainingBytes(stream);
    if (left >= 0 && size > left)
        return raiseError(
            CString::empty(),
            "@qorstr_CAudioVizData_readFromStream_SizeTooLarge Record size %1 exceeds the data left.",
            CString::fromInt(int32_t(size)));
    CAudioVizData* made = nullptr;
    switch (type) {
    case kMeter:
        made = new CAudioVizDataMeter();
        break;
    case kInfo:
        made = new CAudioVizDataInfo();
        break;
    case kSpectrum:
        made = new CAudioVizDataSpectrum();
        break;
    case kRGB:
        made = new CAudioVizDataRGB();
        break;
    // An unknown type, such as 2, is skipped by consuming size bytes; the previous record is
    // deleted and set null, so the caller gets success with no record.
    default:
        if (CError* e = stream.consume(size)) return passError(e);
        delete record;
        record = nullptr;
        return nullptr;
    }
    // For a known type the body is read by load itself, field by field; size served only the
    // bounds check. On failure only the new object is deleted, and *record keeps its previous
    // value.
    if (CError* e = made->load(stream)) {
        delete made;
        return passError(e);
    }
    // The old record is deleted only after a successful load, so the caller never holds a
    // half-loaded record.
    delete record;
    record = made;
    return nullptr;
}

// ---------------------------------------------------------------------------------------------------
// Classes.

CError* CAudioVizDataMeter::save(COutputStream& s) const {
    if (CError* e = CAudioVizData::save(s)) return passError(e);
    if (CError* e = s.writeDouble(value1)) return passError(e);
    if (CError* e = s.writeDouble(value2)) return passError(e);
    return nullptr;
}

CError* CAudioVizDataMeter::load(CInputStream& s) {
    if (CError* e = CAudioVizData::load(s)) return passError(e);
    if (CError* e = s.readDouble(value1)) return passError(e);
    if (CError* e = s.readDouble(value2)) return passError(e);
    return nullptr;
}

CError* CAudioVizDataInfo::save(COutputStream& s) const {
    if (CError* e = CAudioVizData::save(s)) return passError(e);
    if (CError* e = s.writeString(text)) return passError(e);
    if (CError* e = s.writeInt(value)) return passError(e);
    return nullptr;
}

CError* CAudioVizDataInfo::load(CInputStream& s) {
    if (CError* e = CAudioVizData::load(s)) return passError(e);
    if (CError* e = s.readString(text)) return passError(e);
    if (CError* e = s.readInt(value)) return passError(e);
    return nullptr;
}

CAudioVizDataSpectrum::~CAudioVizDataSpectrum() {
    if (m_values != m_inline) std::free(m_values);
}

void CAudioVizDataSpectrum::takeStorage(int32_t count) {
    // Frees any heap block and falls back to the inline room, allocating only above kInlineValues;
    // for example, 4 values stay inline and 5 take a 40-byte block. Old contents are not kept.
    if (m_values != m_inline) std::free(m_values);
    m_values = m_inline;
    if (count > kInlineValues) {
        m_values = static_cast<double*>(std::malloc(size_t(count) * sizeof(double)));
        if (!m_values) std::abort(); // out of memory on the user-interface side
    }
    m_count = count;
}

void CAudioVizDataSpectrum::setValues(const double* values, int32_t count) {
    // A negative count is clamped to 0, and the copy is skipped for zero, so values may be null
    // when the count is zero.
    takeStorage(count < 0 ? 0 : count);
    if (m_count > 0) std::memcpy(m_values, values, size_t(m_count) * sizeof(double));
}

CError* CAudioVizDataSpectrum::save(COutputStream& s) const {
    if (CError* e = CAudioVizData::save(s)) return passError(e);
    if (CError* e = s.writeInt(m_count)) return passError(e);
    for (int32_t i = 0; i < m_count; ++i)
        if (CError* e = s.writeDouble(m_values[i])) return passError(e);
    if (CError* e = s.writeDouble(param1)) return passError(e);
    if (CError* e = s.writeInt(param2)) return passError(e);
    if (CError* e = s.writeInt(param3)) return passError(e);
    if (CError* e = s.writeDouble(param4)) return passError(e);
    return nullptr;
}

CError* CAudioVizDataSpectrum::load(CInputStream& s) {
    if (CError* e = CAudioVizData::load(s)) return passError(e);
    int32_t count = 0;
    if (CError* e = s.readInt(count)) return passError(e);
    // Both checks run before takeStorage, so a refused load leaves the previous values intact.
    if (count < 0)
        return raiseError(CString::empty(),
                          "@qorstr_CAudioVizDataSpectrum_load_BadCount Invalid value count %1.",
                          CString::fromInt(int32_t(count)));
    const int64_t left = remainingBytes(s);
    // Example: a count of 10 needs 80 bytes, so it is refused with 60 bytes left; the 64-bit
    // product cannot overflow for any int32 count.
    if (left >= 0 && int64_t(count) * 8 > left)
        return raiseError(
            CString::empty(),
            "@qorstr_CAudioVizDataSpectrum_load_CountTooLarge Value count %1 exceeds the data left.",
            CString::fromInt(int32_t(count)));
    takeStorage(count);
    for (int32_t i = 0; i < count; ++i)
        if (CError* e = s.readDouble(m_values[i])) return passError(e);
    if (CError* e = s.readDouble(param1)) return passError(e);
    if (CError* e = s.readInt(param2)) return passError(e);
    if (CError* e = s.readInt(param3)) return passError(e);
    if (CError* e = s.readDouble(param4)) return passError(e);
    return nullptr;
}

CError* CAudioVizDataRGB::save(COutputStream& s) const {
    if (CError* e = CAudioVizData::save(s)) return passError(e);
    if (CError* e = s.writeDouble(red)) return passError(e);
    if (CError* e = s.writeDouble(green)) return passError(e);
    if (CError* e = s.writeDouble(blue)) return passError(e);
    return nullptr;
}

CError* CAudioVizDataRGB::load(CInputStream& s) {
    if (CError* e = CAudioVizData::load(s)) return passError(e);
    if (CError* e = s.readDouble(red)) return passError(e);
    if (CError* e = s.readDouble(green)) return passError(e);
    if (CError* e = s.readDouble(blue)) return passError(e);
    return nullptr;
}

} // namespace qor
