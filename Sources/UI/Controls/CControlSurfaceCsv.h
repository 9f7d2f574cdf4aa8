// The curve editor's comma-separated curve files: one line per point, "x,y" and CR LF; x in hertz,
// y in the layer's own export text. The reader takes what the writer writes and more: blank lines,
// comments from "#", further fields, LF line ends. x must be a plain decimal number of hertz strictly
// between 19.99 and 20000.01; points closer than 0.01 Hz to an earlier one give that one their y.
#pragma once

#include <cstdint>
#include <map>
#include <string>

#include "Core/CArray.h"
#include "Core/CString.h"

namespace qor {

class CError;

struct CCurveCsvPoint {
    double x = 0.0;     // hertz
    int32_t yText = 0;  // index into CCurveCsvReader::yTexts
};

class CCurveCsvReader {
public:
    static constexpr int64_t kMaxFileBytes = int64_t(4) << 20;
    static constexpr int32_t kMaxLineChars = 64 * 1024;
    static constexpr double kLowestX = 19.99;
    static constexpr double kHighestX = 20000.01;
    static constexpr double kMergeDistance = 0.01;
    static constexpr double kMergeSlack = 1e-9;

    // At most `maxPoints` distinct points (the two default points at 20 and 20000 Hz included).
    explicit CCurveCsvReader(int32_t maxPoints);
    CCurveCsvReader(const CCurveCsvReader&) = delete;
    CCurveCsvReader& operator=(const CCurveCsvReader&) = delete;

    // One line without its line end. False when the line would make more points than allowed (the
    // line is then not taken); lines that cannot be used are skipped and answer true.
    bool addLine(const CString& line);
    // The points sorted by x, ascending.
    void sortedPoints(CArray<CCurveCsvPoint>& out) const;
    int32_t pointCount() const { return points.count(); }

    // x as the file writes it: an optional leading "-", digits, optionally "." and digits; nothing else.
    static bool parseX(const CString& text, double& x);
    // Reads the file line by line into the reader. Null when every line was read; an error when the
    // file cannot be opened or read, is larger than kMaxFileBytes, has a line longer than kMaxLineChars
    // or holds more points than allowed. The file is closed on every path.
    static CError* readFile(const CString& path, CCurveCsvReader& reader);
    // One line of the file: "x,y" and CR LF, as UTF-8.
    static void appendLine(std::string& out, const CString& xText, const CString& yText);

    CStringArray yTexts;            // entry 0 is "0.0"
    CArray<CCurveCsvPoint> points;  // in the order first met

private:
    int32_t m_maxPoints;
    std::map<double, int32_t> m_byX; // x -> index into points
};

} // namespace qor
