// The curve editor's CSV reader on a file of the input's bytes, and on a file its writer wrote.
//
// Input byte 0: bit 0 chooses the mode, the rest the point cap (2 to 129).
// - Bytes: the remaining bytes are the file. Whatever they hold, the reader ends (with or without an
//   error) with its points sorted by x without repeats, every x at 20, at 20000 or strictly between
//   19.99 and 20000.01, each y text one of the texts read, and no more points than the cap.
// - Round trip: the remaining bytes make points (two bytes of x in hundredths of a hertz from 20 Hz,
//   one byte of y text length and its characters from a plain alphabet), written line by line as the
//   surface saves them; reading the file back gives exactly those points (the later of two with one x
//   wins) and the default points at 20 and 20000 Hz that none replaced.
#include <unistd.h>

#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <string>

#include "Core/CError.h"
#include "Core/CString.h"
#include "UI/Controls/CControlSurfaceCsv.h"

using namespace qor;

namespace {

const std::string& filePath() {
    // In memory where the system offers it: the run writes one file per input.
    static const std::string folder = access("/dev/shm", W_OK) == 0 ? "/dev/shm" : "/tmp";
    static const std::string path = folder + "/curve-csv-fuzz-" + std::to_string(getpid()) + ".csv";
    static const int removed = std::atexit([] { std::remove(path.c_str()); });
    (void)removed;
    return path;
}

void writeFile(const uint8_t* data, size_t size) {
    FILE* f = std::fopen(filePath().c_str(), "wb");
    if (!f) std::abort();
    if (size && std::fwrite(data, 1, size, f) != size) std::abort();
    std::fclose(f);
}

void checkShape(const CCurveCsvReader& reader, int32_t cap) {
    CArray<CCurveCsvPoint> sorted;
    reader.sortedPoints(sorted);
    if (sorted.count() != reader.pointCount() || sorted.count() > cap) std::abort();
    for (int32_t i = 0; i < sorted.count(); ++i) {
        const double x = sorted[i].x;
        const bool isDefault = x == 20.0 || x == 20000.0;
        if (!isDefault && !(x > CCurveCsvReader::kLowestX && x < CCurveCsvReader::kHighestX)) std::abort();
        if (i > 0 && !(sorted[i - 1].x < x)) std::abort();
        if (sorted[i].yText < 0 || sorted[i].yText >= reader.yTexts.count()) std::abort();
    }
}

void fuzzBytes(const uint8_t* data, size_t size, int32_t cap) {
    writeFile(data, size);
    CCurveCsvReader reader(cap);
    logAndFree(CCurveCsvReader::readFile(CString(filePath().c_str()), reader));
    checkShape(reader, cap);
}

void fuzzRoundTrip(const uint8_t* data, size_t size, int32_t cap) {
    static const char alphabet[] = "0123456789.-+eEdBHzk%abc";
    std::string bytes;
    std::map<int64_t, std::string> expected{{2000, "0.0"}, {2000000, "0.0"}};
    size_t pos = 0;
    while (pos + 3 <= size && int32_t(expected.size()) < cap) {
        const int64_t hundredths = 2000 + ((int64_t(data[pos]) << 8 | data[pos + 1]) * 30) % 1998001;
        const size_t length = data[pos + 2] % 8;
        pos += 3;
        std::string y;
        for (size_t k = 0; k < length && pos < size; ++k)
            y.push_back(alphabet[data[pos++] % (sizeof alphabet - 1)]);
        char x[32];
        std::snprintf(x, sizeof x, "%lld.%02lld", (long long)(hundredths / 100), (long long)(hundredths % 100));
        CCurveCsvReader::appendLine(bytes, CString(x), CString(y.c_str()));
        expected[hundredths] = y;
    }
    writeFile(reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size());
    CCurveCsvReader reader(cap);
    CError* error = CCurveCsvReader::readFile(CString(filePath().c_str()), reader);
    if (error) {
        logAndFree(error);
        std::abort();
    }
    checkShape(reader, cap);
    CArray<CCurveCsvPoint> sorted;
    reader.sortedPoints(sorted);
    if (sorted.count() != int32_t(expected.size())) std::abort();
    int32_t i = 0;
    for (const auto& [hundredths, y] : expected) {
        if (std::llround(sorted[i].x * 100.0) != hundredths) std::abort();
        if (reader.yTexts[sorted[i].yText]->toUtf8() != y) std::abort();
        ++i;
    }
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size == 0) return 0;
    const int32_t cap = 2 + (data[0] >> 1);
    if (data[0] & 1)
        fuzzRoundTrip(data + 1, size - 1, cap);
    else
        fuzzBytes(data + 1, size - 1, cap);
    return 0;
}
