// Visualisation data records: the units of display data that travel from the audio side to the user
// interface (a meter reading, a text with a number, a spectrum, a colour triple).
//
// Body (little-endian): scopeId i32, subId i32, auxValue u32, time f64, dataId i32, then the payload:
//   Meter (0): value1 f64, value2 f64                                        body 40 bytes
//   Info (1): text (u32 byte count + UTF-8), value u32                       body 32 + text bytes
//   Spectrum (3): u32 count c, c x f64, param1 f64, param2 u32, param3 u32, param4 f64   body 52 + 8c
//   RGB (4): red f64, green f64, blue f64                                    body 48 bytes
// Envelope in a stream: u32 type, u32 body size, the body. Readers skip envelopes of other types.
//
// "viz-data" payload: f64 position (audio time), groups of {u32 record count n >= 1, data name string,
// n envelopes}, closed by u32 0.
#pragma once

#include <cstdint>

#include "Core/CCheckedObject.h"
#include "Core/CString.h"

namespace qor {

class CError;
class CInputStream;
class COutputStream;

class CAudioVizData : public CCheckedObject {
public:
    enum Type : uint32_t { kMeter = 0, kInfo = 1, kSpectrum = 3, kRGB = 4 };

    explicit CAudioVizData(uint32_t type) : type(type) {}
    virtual ~CAudioVizData() = default;
    CAudioVizData(const CAudioVizData&) = delete;
    CAudioVizData& operator=(const CAudioVizData&) = delete;

    // The header part alone; the classes add their payload.
    virtual CError* save(COutputStream& stream) const;
    virtual CError* load(CInputStream& stream);

    // Writes the envelope: type, body size, body.
    CError* writeToStream(COutputStream& stream) const;
    // Reads one envelope. A record of a known type replaces (and deletes) *record; another type is
    // skipped and leaves *record null. On failure *record is unchanged. A body size that is negative
    // or larger than what the stream has left is refused before anything is read or allocated.
    static CError* readFromStream(CInputStream& stream, CAudioVizData*& record);

    uint32_t type;
    int32_t scopeId = 0;
    int32_t subId = 0;
    uint32_t auxValue = 0;
    double time = 0.0;
    int32_t dataId = 0;
};

class CAudioVizDataMeter : public CAudioVizData {
public:
    CAudioVizDataMeter() : CAudioVizData(kMeter) {}
    CError* save(COutputStream& stream) const override;
    CError* load(CInputStream& stream) override;
    double value1 = 0.0;
    double value2 = 0.0;
};

class CAudioVizDataInfo : public CAudioVizData {
public:
    CAudioVizDataInfo() : CAudioVizData(kInfo) {}
    CError* save(COutputStream& stream) const override;
    CError* load(CInputStream& stream) override;
    CString text;
    uint32_t value = 0;
};

class CAudioVizDataSpectrum : public CAudioVizData {
public:
    static constexpr int32_t kInlineValues = 4;

    CAudioVizDataSpectrum() : CAudioVizData(kSpectrum) {}
    ~CAudioVizDataSpectrum() override;
    CError* save(COutputStream& stream) const override;
    // A negative count, or one whose values cannot be in what the stream has left, is refused before
    // the previous storage is touched.
    CError* load(CInputStream& stream) override;
    // Replaces the values (copied).
    void setValues(const double* values, int32_t count);

    const double* values() const { return m_values; }
    int32_t count() const { return m_count; }
    bool usesInlineRoom() const { return m_values == m_inline; }

    double param1 = 0.0;
    uint32_t param2 = 0;
    uint32_t param3 = 0;
    double param4 = 0.0;

private:
    void takeStorage(int32_t count);

    double m_inline[kInlineValues] = {};
    double* m_values = m_inline;
    int32_t m_count = 0;
};

class CAudioVizDataRGB : public CAudioVizData {
public:
    CAudioVizDataRGB() : CAudioVizData(kRGB) {}
    CError* save(COutputStream& stream) const override;
    CError* load(CInputStream& stream) override;
    double red = 0.0;
    double green = 0.0;
    double blue = 0.0;
};

} // namespace qor
