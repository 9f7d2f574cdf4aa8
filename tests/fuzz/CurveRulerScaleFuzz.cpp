// Builds ruler scales from the input: range, end positions, visible part, steps, stepping entries,
// label size, line count, flags and a label format. Nothing may crash or hang; every label text fits
// the label's room (127 characters), and for finite input every label lies between the scale's ends.
//
// Input: 4 flag bytes (log, waveform, power curve, line count), then 11 numbers of 2 bytes each
// (minimum, maximum, max and min position, visible start and end, step minor and major, label size,
// two stepping entries' parts packed in two numbers), then the label format as text.
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

#include "Core/CString.h"
#include "UI/Controls/CRulerScale.h"

using namespace qor;

namespace {

struct Reader {
    const uint8_t* data;
    size_t size;
    size_t pos = 0;
    uint8_t byte() { return pos < size ? data[pos++] : 0; }
    uint16_t word() { return uint16_t(byte() | (byte() << 8)); }
};

// A number from a word: small integers, fractions, extremes and the edge values a range meets.
double number(uint16_t w) {
    static const double specials[] = {
        0.0,  -0.0,    1.0,   -1.0,   1e-300, -1e-300, 1e300, -1e300, 2.220446049250313e-16,
        20.0, 20000.0, 999.9, 1000.0, 0.5,    -18.0,   18.0};
    switch (w >> 14) {
    case 0:
        return specials[w & 15];
    case 1:
        return double(int32_t(w & 0x3FFF) - 0x2000);
    case 2:
        return double(int32_t(w & 0x3FFF) - 0x2000) / 64.0;
    default:
        return std::ldexp(double(w & 0xFF) + 1.0, int32_t((w >> 8) & 0x3F) - 32);
    }
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    Reader in{data, size};
    CRulerScale s;
    const uint8_t flags = in.byte();
    s.isLog = flags & 1;
    s.isWaveform = flags & 2;
    s.isLabelsLinear = flags & 4;
    const bool vertical = flags & 8;
    const uint8_t power = in.byte();
    s.scalePower = power == 0 ? 1.0 : 0.1 + power / 25.0;
    const uint8_t lines = in.byte();
    s.lineCount = lines < 200 ? lines % 12 : (lines == 255 ? 2000000000 : lines * 1000);
    const uint8_t steppingCount = in.byte() % 4;
    s.minimum = number(in.word());
    s.maximum = number(in.word());
    // Positions within what a view can be (the layout clamps sizes to 1e7 pixels).
    s.maxPosition = double(int32_t(in.word()) - 0x8000);
    s.minPosition = double(int32_t(in.word()) - 0x8000);
    s.visibleStart = double(int32_t(in.word()) - 0x8000);
    s.visibleEnd = double(int32_t(in.word()) - 0x8000);
    s.stepMinor = number(in.word());
    s.stepMajor = number(in.word());
    s.labelSize = double(in.byte());
    s.minLabelStep = 1.2 * s.labelSize;
    for (uint8_t i = 0; i < steppingCount; ++i) {
        CRulerStep* step = s.stepping.appendNew();
        step->minor = number(in.word());
        step->major = number(in.word());
    }
    std::string format;
    while (in.pos < in.size)
        format.push_back(char(in.byte()));
    s.labelFormat = CString(format.c_str());

    s.build(vertical);

    const bool finite = std::isfinite(s.minimum) && std::isfinite(s.maximum);
    const double low = std::fmin(s.maxPosition, s.minPosition);
    const double high = std::fmax(s.maxPosition, s.minPosition);
    const double tolerance = 1e-3 * (high - low + 1.0);
    for (const CRulerLabel* label : s.labels) {
        if (label->text.length() > 127) std::abort();
        if (finite && std::isfinite(label->position) &&
            (label->position < low - tolerance || label->position > high + tolerance))
            std::abort();
    }
    if (s.labels.count() > 4 * int32_t(CRulerScale::kMaxSteps) + 16 && s.lineCount < s.labels.count())
        std::abort();

    // The label text alone, with the raw format on any value.
    const CString text = formatRulerLabel(s.minimum, s.isLog, s.labelFormat, nullptr, s.minimum, s.maximum);
    if (text.length() > 127) std::abort();
    return 0;
}
