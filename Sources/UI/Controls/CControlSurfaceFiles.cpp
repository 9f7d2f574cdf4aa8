// The curve editor's CSV files: loading and saving the current layer's points.
#include <algorithm>
#include <cmath>
#include <string>

#include "Core/CAttrValue.h"
#include "Core/CError.h"
#include "Core/CFileReader.h"
#include "Core/CFileWriter.h"
#include "Core/CTextLineReader.h"
#include "Platform/Files.h"
#include "Platform/Process.h"
#include "UI/CFileDialog.h"
#include "UI/CParamBridge.h"
#include "UI/Controls/CControlSurface.h"
#include "UI/Controls/CControlSurfaceCsv.h"

namespace qor {

namespace {

bool isBlank(uint32_t c) {
    return c == ' ' || c == '\t' || c == '\r' || c == '\n';
}

// The line cut at its first "#" and without blanks, tabs, CR and LF at either end.
CString cleanLine(const CString& line) {
    int end = line.find('#');
    if (end < 0) end = line.length();
    int start = 0;
    while (start < end && isBlank(line.charAt(start)))
        ++start;
    while (end > start && isBlank(line.charAt(end - 1)))
        --end;
    return line.mid(start, end - start);
}

CString fullPathOf(CAttrMap* params) {
    CString path;
    if (!params) return path;
    if (auto it = params->find(CString("path"))) path = it->value.getString();
    if (auto it = params->find(CString("filename"))) path.append(it->value.getString());
    return path;
}

} // namespace

// ---------------------------------------------------------------------------------------------------
// The reader.

CCurveCsvReader::CCurveCsvReader(int32_t maxPoints) : m_maxPoints(maxPoints) {
    // The two end points seeded here, at x 20 and 20000, share y text index 0 ("0.0"). They count
    // against m_maxPoints, and a file line close enough to either x merges into it instead of
    // adding a point.
    yTexts.append(CString("0.0"));
    for (double x : {20.0, 20000.0}) {
        m_byX[x] = points.count();
        points.append(CCurveCsvPoint{x, 0});
    }
}

// Accepts only an optional leading minus, decimal digits and at most one dot; a plus sign,
// exponent, space or second dot returns false. An empty text, "-" or "." returns true with 0.
// Example: "-12.50" gives whole 12, fraction 50 and scale 100, so x is -12.5.
bool CCurveCsvReader::parseX(const CString& text, double& x) {
    const int n = text.length();
    int i = 0;
    const bool negative = n > 0 && text.charAt(0) == '-';
    if (negative) ++i;
    double whole = 0.0;
    for (; i < n && text.charAt(i) != '.'; ++i) {
        const uint32_t c = text.charAt(i);
        if (c < '0' || c > '9') return false;
        whole = whole * 10.0 + double(c - '0');
    }
    double fraction = 0.0, scale = 1.0;
    if (i < n) {
        // The dot: decimal digits only after it. Digits past the eighteenth cannot change a double.
        int digits = 0;
        for (++i; i < n; ++i) {
            const uint32_t c = text.charAt(i);
            if (c < '0' || c > '9') return false;
            if (digits++ < 18) {
                fraction = fraction * 10.0 + double(c - '0');
                scale *= 10.0;
            }
        }
    }
    x = whole + fraction / scale;
    if (negative) x = -x;
    return true;
}

// Returns false only when a new, unmerged point would exceed m_maxPoints. Lines that are blank,
// lack a comma, carry a bad x or an x outside the open range (kLowestX, kHighestX) are skipped
// with true. The y text is kept raw and is not checked here.
bool CCurveCsvReader::addLine(const CString& line) {
    const CString text = cleanLine(line);
    if (text.isEmpty()) return true;
    const int comma = text.find(',');
    if (comma < 0) return true;
    double x = 0.0;
    if (!parseX(text.mid(0, comma), x)) return true;
    if (!(x > kLowestX) || !(x < kHighestX)) return true;
    const int end = text.find(',', comma + 1);
    // The y text runs from the first comma to the second, dropping later fields: "100,3.5,x" has
    // comma 3 and end 7, so the length is 3 and y is "3.5".
    const CString y = text.mid(comma + 1, end < 0 ? -1 : end - comma - 1);

    // Points lie at least kMergeDistance apart (a nearer one merges), so at most two lie this near; the
    // first met of them takes the line. Two texts with two decimals one hundredth apart (as the writer
    // writes them) stay two points, whatever the rounding of their difference.
    int32_t merged = -1;
    // lower_bound starts at the first key not below x - kMergeDistance. A merge keeps the old x
    // and only repoints its y text, so a later line's y replaces an earlier one.
    for (auto it = m_byX.lower_bound(x - kMergeDistance); it != m_byX.end() && it->first <= x + kMergeDistance; ++it)
        if (std::fabs(it->first - x) < kMergeDistance - kMergeSlack && (merged < 0 || it->second < merged))
            merged = it->second;
    // Checked before yTexts grows, so a refused line leaves the reader as it was.
    if (merged < 0 && points.count() >= m_maxPoints) return false;
    // Every accepted line appends its y text, merged or not, so yTexts can hold texts that no
    // point refers to any more.
    yTexts.append(y);
    const int32_t k = yTexts.count() - 1;
    if (merged >= 0) {
        points[merged].yText = k;
    } else {
        m_byX[x] = points.count();
        points.append(CCurveCsvPoint{x, k});
    }
    return true;
}

// m_byX iterates its x keys in ascending order, so the output is sorted by x whatever the file
// order was. Any old content of out is dropped first.
void CCurveCsvReader::sortedPoints(CArray<CCurveCsvPoint>& out) const {
    out.setCount(0);
    for (const auto& [x, index] : m_byX)
        out.append(points[index]);
}

// Each line ends in CRLF and no header is written; on reading, cleanLine strips the CR again.
void CCurveCsvReader::appendLine(std::string& out, const CString& xText, const CString& yText) {
    out += xText.toUtf8();
    out += ',';
    out += yText.toUtf8();
    out += "\r\n";
}

CError* CCurveCsvReader::readFile(const CString& path, CCurveCsvReader& reader) {
    {
        // This first open only takes the size and is closed before the text is read, so an
        // oversized file is refused before any line is parsed.
        CFileReader probe;
        if (CError* error = probe.open(path, 0)) return passError(error, path);
        int64_t size = 0;
        CError* error = probe.getSize(size);
        logAndFree(probe.close());
        if (error) return passError(error, path);
        if (size > kMaxFileBytes)
            return raiseError(
                path, "@qorstr_CControlSurface_readCsv_TooLarge The file '%1' is larger than %2 bytes.", path,
                CString::fromInt(int(kMaxFileBytes)));
    }
    // The line reader closes its file when it goes, on every path out of here.
    CTextReaderLine lines;
    if (CError* error = lines.open(path, CTextReaderLine::kUtf8)) return passError(error, path);
    CString line;
    int64_t total = 0;
    for (;;) {
        int32_t last = 0;
        if (CError* error = lines.readLine(line, last)) return passError(error, path);
        // The file may have grown since its size was taken: count what is read as well.
        total += line.length() + 1;
        if (line.length() > kMaxLineChars || total > kMaxFileBytes + 1)
            return raiseError(
                path,
                "@qorstr_CControlSurface_readCsv_LineTooLong A line of '%1' is longer than %2 characters.",
                path, CString::fromInt(kMaxLineChars));
        // A point over the limit ends the read with an error rather than loading a cut-off curve.
        if (!reader.addLine(line))
            return raiseError(
                path,
                "@qorstr_CControlSurface_readCsv_TooManyPoints The file '%1' holds more than %2 points.",
                path, CString::fromInt(reader.m_maxPoints));
        // The loop ends only after the line that came with last set to 0 has been handled.
        if (last == 0) break;
    }
    return nullptr;
}

// ---------------------------------------------------------------------------------------------------
// The handlers.

CError* CControlSurface::onCsvLoad() {
    // Only opens the dialog; the chosen file comes back through the "on-csv-load" event, and
    // nothing is read here.
    CFileDialogRequest request;
    request.mode = CFileDialogRequest::kOpen;
    request.filters[CString("csv")] = CString("Comma-separated values file");
    request.resultEvent = CString("on-csv-load");
    if (CError* error = CFileDialog::createDialog(this, request)) return passError(error, fullName);
    return nullptr;
}

CError* CControlSurface::onCsvSave() {
    CFileDialogRequest request;
    request.mode = CFileDialogRequest::kSave;
    request.filters[CString("csv")] = CString("Comma-separated values file");
    request.resultEvent = CString("on-csv-save");
    if (CError* error = CFileDialog::createDialog(this, request)) return passError(error, fullName);
    return nullptr;
}

// Each of the layer's pointCount points becomes one x,y line built from its two value texts, in
// stored index order.
CError* CControlSurface::onPerformCsvSave(CAttrMap* params) {
    const CString path = fullPathOf(params);
    CControlSurfaceLayerData* layer = layerAt(currentLayer);
    // Without a layer, an xy parameter or resolved ranges, this returns quietly with nothing
    // written and no error shown.
    if (!layer || !layer->uiParamXy || !layer->minMaxX.resolve() || !layer->minMaxY.resolve()) return nullptr;

    std::string bytes;
    CString x, y;
    for (int32_t i = 0; i < layer->pointCount; ++i) {
        layer->uiParamXy->getValueText(i, x, 3, -1, 0);
        layer->uiParamXy->getValueText(i, y, 3, -1, 1);
        CCurveCsvReader::appendLine(bytes, x, y);
    }

    // Written next to the file and put in its place in one step: a failure leaves the old file whole.
    std::string target;
    CError* error = nullptr;
    // A path that cannot be converted, or one ending in '/', fails before any file is made.
    if (!streams::systemPath(path, target) || target.empty() || target.back() == '/')
        error = raiseError(fullName,
                           "@qorstr_CControlSurface_onPerformCsvSave_Name Unable to write file '%1'.", path);
    std::string temporaryPath;
    if (!error) {
        CString temporary(path);
        temporary.appendText(".");
        // The process id in the temporary name stops two processes saving to the same path from
        // sharing one temporary file.
        temporary.append(CString::fromInt(int(sys::currentProcessId())));
        temporary.appendText(".tmp");
        streams::systemPath(temporary, temporaryPath);
        CFileWriter writer;
        error = writer.open(temporary, 0, false);
        // A layer with no points still replaces the target, with an empty file.
        if (!error && !bytes.empty()) error = writer.write(bytes.data(), int32_t(bytes.size()));
        // Close runs even after a failed write. The first error is kept and a later close error is
        // freed.
        CError* closeError = writer.isOpen() ? writer.close() : nullptr;
        if (!error) error = closeError;
        else delete closeError;
        if (!error) {
            const int code = sys::replaceFile(temporaryPath, target);
            if (code != 0)
                error = raiseError(fullName,
                                   "@qorstr_CControlSurface_onPerformCsvSave_Replace Unable to replace file "
                                   "'%1' (error %2).",
                                   path, CString::fromInt(code));
        }
        // On any failure after the open, the temporary file is deleted so that no ".tmp" file is
        // left behind.
        if (error) sys::removeFile(temporaryPath);
    }
    // Save errors are logged and reported through the "error-csv-save" command rather than
    // returned; only a failure of that command is passed up.
    if (!error) return nullptr;
    logAndFree(error);
    if (CError* commandError = runCommand(CString("error-csv-save"), nullptr))
        return passError(commandError, fullName);
    return nullptr;
}

CError* CControlSurface::onPerformCsvLoad(CAttrMap* params) {
    CControlSurfaceLayerData* layer = layerAt(currentLayer);
    if (!layer || !layer->uiParamXy) return nullptr;
    CUIParam* xy = layer->uiParamXy;
    const CString path = fullPathOf(params);

    // No more points than the layer can hold.
    int32_t count = 0, maximum = kMaxLayerPoints;
    // A failed count query is not fatal: its error is freed and the layer's full capacity is used.
    if (CError* error = getPointCount(currentLayer, count, maximum, -1)) {
        delete error;
        maximum = kMaxLayerPoints;
    }
    // A count parameter that is not connected yet tells no maximum.
    if (maximum <= 0 || maximum > kMaxLayerPoints) maximum = kMaxLayerPoints;

    // The limit includes the reader's two seeded end points.
    CCurveCsvReader reader(maximum);
    // Nothing in the layer has changed yet, so a failed read leaves the curve as it was.
    if (CError* error = CCurveCsvReader::readFile(path, reader)) {
        logAndFree(error);
        if (CError* commandError = runCommand(CString("error-csv-load"), nullptr))
            return passError(commandError, fullName);
        return nullptr;
    }
    CArray<CCurveCsvPoint> sorted;
    reader.sortedPoints(sorted);

    // Leaving freeform mode commits its own undo step, separate from the load step opened below.
    if (CError* error = toggleFreeformDrawing(currentLayer, false)) return passError(error, fullName);
    undoGroup.addUIParam(xy);
    const int32_t n = sorted.count();
    if (layer->uiParamCount) {
        // The count belongs to the same step: undoing the load gives the old count back with the points.
        undoGroup.addUIParam(layer->uiParamCount);
        CUIParamValue value;
        value.v[0] = double(n);
        layer->uiParamCount->setValue(0, value, -1);
    }
    CParamBridge* bridge = xy->getBridge();
    CArray<CUIParamValue> values;
    values.setCount(n);
    for (int32_t i = 0; i < n; ++i) {
        CUIParamValue value;
        // Without a bridge, the point keeps a default-constructed value.
        if (bridge) {
            value.v[0] = clampUnit(bridge->plainToNormalised(sorted[i].x, 0));
            // The y text becomes a plain value and is then normalised with 1 as the last argument,
            // while x uses 0. Both results are clamped to the unit range.
            value.v[1] = clampUnit(bridge->plainToNormalised(bridge->textToPlain(*reader.yTexts[sorted[i].yText], 1), 1));
        }
        values[i] = value;
    }
    // All n points are written in one call, in ascending x.
    xy->setNormalisedValues(0, n, values.data(), 1, -1);
    undoGroup.commitNamed(CString("CSV file load"));
    return nullptr;
}

} // namespace qor
