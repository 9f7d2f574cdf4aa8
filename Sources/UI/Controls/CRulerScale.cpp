/*
 * Computes a ruler's scale from a value range, two end positions in pixels, and step or line
 * settings. build fills marks (pixel positions grouped by kind) and labels (position and text),
 * and labelValues holds the value of the label at the same index. toNormalised (linear,
 * logarithmic, power) and toOffset (axis direction) turn values into positions. addEnds adds the
 * ends and the zero line, and addSteps walks step values through processStep, which keeps marks
 * and labels apart. The minor pass must follow the major pass, because it avoids the major marks
 * and all labels made before it.
 */
#include "UI/Controls/CRulerScale.h"

#include <algorithm>
#include <cmath>
#include <set>
#include <vector>

#include "UI/CParamBridge.h"
#include "UI/CUIParam.h"
#include "UI/CValueList.h"
#include "UI/CValueListAudio.h"
#include "UI/UINumbers.h"

namespace qor {

namespace {

// The text as a number with the attribute grammar (CString::toReal); `fallback` when it does not read
// in full.
double readNumber(const CString& text, double fallback) {
    bool ok = false;
    const double out = text.toReal(&ok);
    return ok ? out : fallback;
}

} // namespace

// The state of one pass over the step values.
struct CRulerStepPass {
    bool major = false;
    bool vertical = false;
    int32_t kind = 0;
    // These are the offsets of the minimum, maximum and zero. Marks keep 3 pixels away from them,
    // and labels keep one label size away.
    double oMin = 0.0;
    double oMax = 0.0;
    double oZero = 0.0;
    // These start at twice the span, a point beyond the axis, so the first value is measured
    // against that point.
    double lastMark = 0.0;
    double lastLabel = 0.0;
    std::vector<double> majorMarks;       // minor pass: the major marks, sorted
    std::multiset<double> labelPositions; // minor pass: the labels made so far
};

namespace {

// A label format as it is used: the format itself when it passes the check, else "%g".
const CString& usableFormat(const CString& format) {
    // The fallback is a function-local static, so the returned reference stays valid after the
    // call.
    static const CString fallback("%g");
    return CValueListAudio::isValidFormat(format) ? format : fallback;
}

// formatRulerLabel with a format that passed the check.
CString formatChecked(double value, bool logarithmic, const CString& format, CValueList* titles,
                      double minimum, double maximum) {
    if (titles) {
        const int32_t n = titles->titles.count();
        // For example, 5 titles, a range of 0 to 100 and a value of 60 give t 0.6 and index
        // round(4 × 0.6) = 2, the third item. A NaN t becomes 0, and an empty list gives empty
        // text.
        double t = std::fabs(maximum - minimum) <= kEpsilon ? 0.0 : (value - minimum) / (maximum - minimum);
        if (!(t >= 0.0)) t = 0.0;
        if (t > 1.0) t = 1.0;
        const double i = roundHalfAway(double(n - 1) * t);
        if (i >= 0.0 && i < double(n)) {
            const CString* item = titles->titles[int32_t(i)];
            return item ? *item : CString();
        }
        return CString();
    }
    const char* suffix = nullptr;
    // Logarithmic values above 999.9 are shown in thousands with "k": 2000 with "%g" gives "2k".
    if (logarithmic && value > 999.9) {
        suffix = "k";
        value /= 1000.0;
    }
    CString text = CValueListAudio::formatValue(format, value);
    // A small negative value that formats as "-0" is shown as "0".
    if (text.equalsText("-0")) text = CString("0");
    if (suffix) text.appendText(suffix);
    return text;
}

} // namespace

CString formatRulerLabel(double value, bool logarithmic, const CString& format, CValueList* titles,
                         double minimum, double maximum) {
    // The format is checked here, so callers may pass any format.
    return formatChecked(value, logarithmic, usableFormat(format), titles, minimum, maximum);
}

// ---------------------------------------------------------------------------------------------------
// Mapping and output.

double CRulerScale::toNormalised(double value) const {
    double t = 0.0;
    // For example, a range of 20 to 20000 maps 632.5 to ln(31.6) / ln(1000), about 0.5. A power of
    // 0.5 then turns 0.25 into 0.5, and a negative t becomes 0.
    if (isLog) {
        t = std::fabs(minimum) <= kEpsilon
                ? 0.0
                : (std::log(value) - std::log(minimum)) / std::log(maximum / minimum);
    } else {
        t = (value - minimum) / (maximum - minimum);
    }
    if (std::fabs(scalePower - 1.0) > kEpsilon) t = t < 0.0 ? 0.0 : std::pow(t, scalePower);
    return t;
}

double CRulerScale::toOffset(double normalised) const {
    // Ends 0 and 199 give span 199, with the maximum at offset 0 and the minimum at 199. Ends 199
    // and 0 give span -199 and an offset of t × 199. Adding lowerPosition yields the position in
    // both cases.
    return minPosition > maxPosition ? (1.0 - normalised) * span : -normalised * span;
}

CValueList* CRulerScale::titleList() {
    return titles.resolve();
}

void CRulerScale::appendMark(int32_t kind, double position) {
    marks[kind].append(position);
}

void CRulerScale::appendLabel(double position, const CString& text) {
    CRulerLabel* label = labels.appendNew();
    label->position = position;
    label->text = text;
}

CString CRulerScale::textOf(double value) {
    return formatChecked(value, isLog, checkedFormat, titleList(), minimum, maximum);
}

// ---------------------------------------------------------------------------------------------------
// The build.

void CRulerScale::build(bool vertical) {
    // The format is checked once per build and kept for textOf.
    checkedFormat = usableFormat(labelFormat);
    marks.clear();
    labels.clearOwned();
    labelValues.setCount(0);
    // lowerPosition is the smaller end. span is signed and is halved for waveforms, so ends 0 and
    // 199 give span 199, or 99.5 for a waveform.
    const double d = minPosition - maxPosition;
    lowerPosition = maxPosition + (d < 0.0 ? d : 0.0);
    span = isWaveform ? d / 2.0 : d;
    // A range that is zero at both ends makes nothing.
    if (std::fabs(minimum) <= kEpsilon && std::fabs(maximum) <= kEpsilon) return;
    if (std::fabs(span) <= kEpsilon) {
        appendLabel(maxPosition, textOf(maximum));
        return;
    }
    // In even-lines mode, lineCount 5 gives normalised steps of 0.25.
    if (lineCount >= 2) {
        addEvenLines(0.0, 1.0 / double(lineCount - 1), true, 0);
        return;
    }
    if (isLabelsLinear) {
        CValueList* list = titleList();
        const int32_t n = list ? list->titles.count() : 0;
        for (int32_t i = 0; i < n; ++i) {
            const double v = n == 1 ? 0.0 : double(i) / double(n - 1);
            // Item i goes to maxPosition + span × i / (n - 1): three items on span 199 land at 0,
            // 99.5 and 199, and a single item lands in the middle.
            const double position = n == 1 ? maxPosition + span / 2.0 : maxPosition + span * v;
            appendLabel(position, textOf(minimum + v * (maximum - minimum)));
        }
        return;
    }
    addEnds();
    // e counts the end and zero labels; duplicate removal and mirroring affect only the labels
    // after them.
    const int32_t e = labels.count();
    if (!stepping.isEmpty()) {
        // The first entry whose minor step is more than minLabelStep pixels from zero is used,
        // otherwise the last one. For example, with range 0 to 100, span 199 and minLabelStep 36,
        // "1/5 10/50" gives 1.99 and 19.9 pixels, so 10/50 is used.
        const double keptMinor = stepMinor, keptMajor = stepMajor;
        const double zero = toOffset(toNormalised(0.0));
        for (const CRulerStep* entry : stepping) {
            stepMinor = entry->minor;
            stepMajor = entry->major;
            if (std::fabs(zero - toOffset(toNormalised(entry->minor))) > minLabelStep) break;
        }
        // The major pass runs first because the minor pass reads the major marks and the labels
        // made so far.
        addSteps(true, vertical);
        addSteps(false, vertical);
        stepMinor = keptMinor;
        stepMajor = keptMajor;
    } else {
        if (std::fabs(stepMinor) <= kEpsilon) return;
        addSteps(true, vertical);
        addSteps(false, vertical);
    }
    // This runs only for formats that contain no '.' or that end in ".0f", such as "%d" or "%.0f".
    if (!labelFormat.matchWildcard(CString("*.*")) || labelFormat.matchWildcard(CString("*.0f")))
        removeDuplicateLabels(e);
    if (isWaveform) {
        const int32_t count = labels.count();
        // Each step label is copied to minPosition - position + maxPosition: with ends 0 and 199,
        // a label at 40 is repeated at 159. The copies get no labelValues entry.
        for (int32_t i = e; i < count; ++i) {
            const CRulerLabel* label = labels[i];
            appendLabel(minPosition - label->position + maxPosition, CString(label->text));
        }
    }
}

void CRulerScale::addEnds() {
    // In log mode the end marks use the minor kind.
    const int32_t kind = isLog ? kMinorMark : kEndMark;
    appendMark(kind, maxPosition);
    labelValues.append(maximum);
    appendLabel(maxPosition, textOf(maximum));
    if (isWaveform) {
        appendMark(kind, minPosition);
        // labelValues is kept parallel to labels, so the extra waveform end label gets an entry as
        // well.
        labelValues.append(maximum);
        appendLabel(minPosition, textOf(maximum));
    }
    appendMark(kind, maxPosition + span);
    labelValues.append(minimum);
    appendLabel(maxPosition + span, textOf(minimum));
    if (isLog) return;
    // The zero line: its position must lie strictly between the two ends (end positions set by the
    // ruler's owner need not start at 0, so the position is compared, not the offset).
    const double z = toOffset(toNormalised(0.0));
    // For example, a range of -50 to 50 on ends 0 and 199 gives t 0.5 and offset 99.5, which lies
    // inside, so a "0" label is made there.
    const double position = lowerPosition + z;
    const double end = maxPosition + span;
    const bool inside = span > 0.0 ? (position > maxPosition && position < end)
                                   : (span < 0.0 && position < maxPosition && position > end);
    if (!inside) return;
    appendMark(kEndMark, position);
    labelValues.append(0.0);
    appendLabel(position, textOf(0.0));
    if (isWaveform) appendMark(kEndMark, minPosition - lowerPosition + maxPosition - z);
}

void CRulerScale::addSteps(bool major, bool vertical) {
    const bool reversed = maximum < minimum;
    double step = major ? stepMajor : stepMinor;
    // For a reversed range the step is negated, so the walk still moves from the maximum toward
    // the minimum.
    if (reversed) step = -step;
    const int32_t kind = isLog ? kMinorMark : (major ? kMajorMark : kMinorMark);
    CRulerStepPass pass;
    pass.major = major;
    pass.vertical = vertical;
    pass.kind = kind;
    pass.oMin = toOffset(toNormalised(minimum));
    pass.oMax = toOffset(toNormalised(maximum));
    pass.oZero = toOffset(toNormalised(0.0));
    pass.lastMark = 2.0 * span;
    pass.lastLabel = 2.0 * span;
    if (!major) {
        // The minor pass looks up the major marks and the labels made so far by position.
        auto found = marks.find(kMajorMark);
        if (found)
            for (double p : found->value)
                if (std::isfinite(p)) pass.majorMarks.push_back(p);
        std::sort(pass.majorMarks.begin(), pass.majorMarks.end());
        for (const CRulerLabel* label : labels)
            if (std::isfinite(label->position)) pass.labelPositions.insert(label->position);
    }
    if (!isLog) {
        // A step of (nearly) zero, or one that would walk more than kMaxSteps values, makes nothing.
        if (!(std::fabs(step) > kEpsilon)) return;
        const double walk = std::fabs((maximum - minimum) / step);
        if (!(walk <= kMaxSteps)) return;
        // For a range of 0 to 100 with step 25, p starts at 150. The loop skips 125, passes 100
        // and 0 (processStep drops them) and keeps 75, 50 and 25, then stops when p reaches 0.
        double p = step + (roundHalfAway(maximum / step) + 1.0) * step;
        // The guard bounds the loop to kMaxSteps + 4 rounds, even if the exit test never holds.
        for (int32_t guard = 0; guard < int32_t(kMaxSteps) + 4; ++guard) {
            if (std::fabs(p - minimum) <= kEpsilon || (reversed ? p > minimum : p < minimum)) break;
            const double h = p - step;
            p = h;
            if (reversed ? h < maximum : h > maximum) continue;
            processStep(h, pass);
        }
        return;
    }
    // In log mode the step sizes are not used: both passes visit the same fixed grid, 1,000,000
    // down to 2.
    bool previousAbove = false;
    bool first = true;
    auto visit = [&](double g) {
        // The first grid value below the maximum that follows one above it is dropped when it lies
        // within a label size of the maximum's offset.
        if (!first && previousAbove && g < maximum) {
            const double q = toOffset(toNormalised(g));
            if (std::fabs(pass.oMax - q) <= labelSize) {
                previousAbove = false;
                return;
            }
        }
        first = false;
        previousAbove = g > maximum;
        processStep(g, pass);
    };
    for (int32_t n = 100; n >= 1; --n)
        visit(n * 10000.0);
    for (const double decade : {1000.0, 100.0, 10.0, 1.0}) {
        for (int32_t n = 9; n >= 1; --n) {
            if (decade == 1.0 && n == 1) return; // the walk ends at 1 x 1
            visit(n * decade);
        }
    }
}

void CRulerScale::processStep(double h, CRulerStepPass& pass) {
    // The ends and zero are skipped because addEnds already gives them.
    if (std::fabs(h - minimum) <= kEpsilon || std::fabs(h - maximum) <= kEpsilon || std::fabs(h) <= kEpsilon)
        return;
    const double q = toOffset(toNormalised(h));
    const double position = lowerPosition + q;
    // A mark needs more than 2 pixels to the last kept mark and more than 3 pixels to zero and
    // both ends.
    if (std::fabs(pass.lastMark - q) > 2.0 && std::fabs(pass.oZero - q) > 3.0 &&
        std::fabs(pass.oMin - q) > 3.0 && std::fabs(pass.oMax - q) > 3.0) {
        // On a vertical ruler, positions beyond the minimum's end are never marked.
        bool blocked = pass.vertical && position > maxPosition + span;
        if (!pass.major && !blocked) {
            // A major mark p with |p - position + 1| < 2, that is position - 3 < p < position + 1.
            auto it = std::upper_bound(pass.majorMarks.begin(), pass.majorMarks.end(), position - 3.0);
            blocked = it != pass.majorMarks.end() && std::fabs(*it - position + 1.0) < 2.0;
        }
        if (!blocked) {
            pass.lastMark = q;
            appendMark(pass.kind, position);
            if (isWaveform) appendMark(pass.kind, minPosition - lowerPosition + maxPosition - q);
        }
    }
    // A label needs more than one label size to the last label, to zero and to both ends, and its
    // value must lie inside the range.
    if (std::fabs(pass.lastLabel - q) > labelSize && std::fabs(pass.oMin - q) > labelSize &&
        std::fabs(pass.oMax - q) > labelSize && std::fabs(pass.oZero - q) > labelSize) {
        const bool reversed = maximum < minimum;
        bool blocked = reversed ? (h > minimum || h < maximum) : (h < minimum || h > maximum);
        if (!pass.major && !blocked) {
            // An existing label less than the label size away.
            auto it = pass.labelPositions.upper_bound(position - labelSize);
            blocked = it != pass.labelPositions.end() && std::fabs(*it - position) < labelSize;
        }
        if (!blocked) {
            pass.lastLabel = q;
            labelValues.append(h);
            appendLabel(position, textOf(h));
            // Minor labels join the set, so later minor labels keep their distance from them as
            // well.
            if (!pass.major && std::isfinite(position)) pass.labelPositions.insert(position);
        }
    }
}

bool CRulerScale::addEvenLines(double start, double step, bool first, int32_t round) {
    // Lines closer than one pixel, or a refinement beyond kMaxRefinements rounds, end the mode.
    if (round > kMaxRefinements || !(step * std::fabs(span) >= 1.0)) return false;
    CArray<CRulerLabel*> provisional;
    bool overflow = false;
    // The 1.0001 bound lets h reach 1 despite the accumulated rounding in the steps.
    for (double h = start; h < 1.0001; h += step) {
        const double position = maxPosition + (1.0 - h) * span;
        if (position < visibleStart - 0.1 || position > visibleEnd + 0.1) continue;
        auto* label = new CRulerLabel();
        label->position = position;
        CParamBridge* bridge = lineCountParam ? lineCountParam->getBridge() : nullptr;
        if (bridge) {
            // A two-component parameter formats its second component; without a parameter or
            // bridge the text is "?".
            const int32_t component = lineCountParam->getComponentCount() == 2 ? 1 : 0;
            bridge->normalisedToText(label->text, h, component, 0);
        } else {
            label->text = CString("?");
        }
        provisional.append(label);
        // If this round would exceed lineCount, its labels are deleted, while earlier rounds'
        // labels stay and now belong to labels.
        if (provisional.count() + labels.count() > lineCount) {
            overflow = true;
            break;
        }
    }
    if (overflow) {
        for (CRulerLabel* label : provisional)
            delete label;
        return false;
    }
    for (CRulerLabel* label : provisional) {
        appendMark(first ? kMajorMark : kMinorMark, label->position);
        labels.append(label);
    }
    if (labels.count() >= lineCount) return true;
    // Round 0 adds the midpoints (step 0.25 from 0.125). Later rounds halve both start and step,
    // so they fill the gaps between existing lines.
    if (round == 0) return addEvenLines(step / 2.0, step, false, round + 1);
    return addEvenLines(start / 2.0, step / 2.0, false, round + 1);
}

void CRulerScale::removeDuplicateLabels(int32_t firstStepLabel) {
    const int32_t count = labels.count();
    // The labels before e are always kept, and step labels with empty text are never kept.
    const int32_t e = firstStepLabel < count ? firstStepLabel : count;
    // The step labels ordered by text, then by index: each text's labels form one run, its first label
    // first.
    std::vector<int32_t> order;
    for (int32_t j = e; j < count; ++j)
        if (!labels[j]->text.isEmpty()) order.push_back(j);
    std::sort(order.begin(), order.end(), [this](int32_t a, int32_t b) {
        const int c = CString::compare(labels[a]->text, labels[b]->text);
        return c != 0 ? c < 0 : a < b;
    });
    // For each step label: kept (its text's choice), or dropped.
    std::vector<bool> keep(size_t(count), false);
    for (size_t first = 0; first < order.size();) {
        size_t last = first + 1;
        while (last < order.size() && labels[order[last]]->text == labels[order[first]]->text)
            ++last;
        const CString& text = labels[order[first]]->text;
        bool isEndText = false;
        for (int32_t i = 0; i < e && !isEndText; ++i)
            isEndText = labels[i]->text == text;
        // A text that matches an end label drops all of its step labels.
        if (!isEndText) {
            // The label whose value is nearest the number read from the text is chosen, with ties
            // going to the earliest. For example, labels 3 (2.4) and 5 (1.7) both showing "2"
            // choose 5, and label 3 stays but takes label 5's position.
            const double x = readNumber(text, -999.0);
            int32_t chosen = order[first];
            double distance = 999.0;
            for (size_t k = first; k < last; ++k) {
                const int32_t index = order[k];
                const double value = index < labelValues.count() ? labelValues[index] : 0.0;
                const double dk = std::fabs(value - x);
                if (dk < distance) {
                    distance = dk;
                    chosen = index;
                }
            }
            // The chosen label takes the place of the text's first label.
            keep[size_t(order[first])] = true;
            if (chosen != order[first]) std::swap(labels[order[first]]->position, labels[chosen]->position);
        }
        first = last;
    }
    // Kept labels move to a new list in their old order, and their slots are nulled before
    // clearOwned.
    CPtrArray<CRulerLabel> kept;
    for (int32_t i = 0; i < count; ++i) {
        if (i < e || keep[size_t(i)]) {
            kept.append(labels[i]);
            labels[i] = nullptr;
        }
    }
    labels.clearOwned();
    for (CRulerLabel* label : kept)
        labels.append(label);
    kept.setCount(0);
}

} // namespace qor
