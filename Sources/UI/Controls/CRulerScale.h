// The scale of a ruler: where along the axis its marks and labels go and what each label says. The
// ruler (CRuler) fills the range, the end positions and the visible part before every build and turns
// the output (mark positions per kind, label records) into hairline points and label views.
//
// Modes, tried in this order: one label when the axis has no length; evenly spaced lines labelled by a
// UI parameter ("line-count"); one label per item of a titles list ("is-labels-linear"); steps, with
// marks at multiples of a major and a minor step (linear) or on a decade grid (logarithmic).
//
// Positions are pixels along the axis, measured from the ruled view's total origin. Every build is
// bounded: a step pass whose step is (nearly) zero or would walk more than kMaxSteps values is skipped,
// and the line refinement stops below one pixel or after kMaxRefinements rounds.
#pragma once

#include <cstdint>

#include "Core/CArray.h"
#include "Core/CMap.h"
#include "Core/CString.h"
#include "Core/CTarget.h"

namespace qor {

struct CRulerStepPass;
class CUIParam;
class CValueList;

struct CRulerLabel {
    double position = 0.0;
    CString text;
};

struct CRulerStep {
    double minor = 0.0;
    double major = 0.0;
};

// The text of one label: item of the titles list at the value's place in the range, or the value
// formatted with the label format (a logarithmic value above 999.9 in thousands with "k"). A format is
// used only when it is literal text, "%%" and one %[flags][width][.prec] f, e or g; any other is
// replaced by "%g". Numbers use '.' whatever the host's locale; an exact "-0" becomes "0".
CString formatRulerLabel(double value, bool logarithmic, const CString& format, CValueList* titles,
                         double minimum, double maximum);

class CRulerScale {
public:
    // Mark kinds.
    static constexpr int32_t kMinorMark = 0;
    static constexpr int32_t kMajorMark = 1;
    static constexpr int32_t kEndMark = 2;
    // Guards.
    static constexpr double kMaxSteps = 1e4;
    static constexpr int32_t kMaxRefinements = 30;

    CRulerScale() = default;
    CRulerScale(const CRulerScale&) = delete;
    CRulerScale& operator=(const CRulerScale&) = delete;

    // The whole rebuild; `vertical`: the axis runs downwards.
    void build(bool vertical);

    // ---- Steps of the build.
    void addEnds();
    void addSteps(bool major, bool vertical);
    // One pass of the line-count mode; false when it ended the mode.
    bool addEvenLines(double start, double step, bool first, int32_t round);
    void removeDuplicateLabels(int32_t firstStepLabel);

    // ---- Axis mapping.
    double toNormalised(double value) const;
    double toOffset(double normalised) const;

    // The titles list when it resolves.
    CValueList* titleList();
    void appendMark(int32_t kind, double position);
    void appendLabel(double position, const CString& text);

    // ---- Members, in order.
    double maxPosition = 0.0;
    double minPosition = 0.0;
    CMap<int32_t, CArray<double>> marks;
    bool isLabelsLinear = false;
    bool isLog = false;
    bool isWaveform = false;
    CString labelFormat;
    double labelSize = 0.0;
    CPtrArray<CRulerLabel> labels;
    int32_t lineCount = 0;
    CUIParam* lineCountParam = nullptr; // not owned
    CPtrArray<CRulerStep> stepping;
    double minLabelStep = 0.0;
    double scalePower = 1.0;
    double stepMinor = 0.0;
    double stepMajor = 0.0;
    CTarget<CValueList> titles;
    double minimum = 0.0;
    double maximum = 1.0;
    double visibleStart = 0.0;
    double visibleEnd = 0.0;
    double lowerPosition = 0.0;
    CArray<double> labelValues;
    double span = 0.0;

private:
    void processStep(double h, CRulerStepPass& pass);
    CString textOf(double value);
    CString checkedFormat; // the label format in use during a build
};

} // namespace qor
