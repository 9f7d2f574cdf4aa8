// The filter-generator contract: a generator turns a sample rate and named parameter values into
// filter stages (coefficient lists plus the kernels that run them), appended to a stage list.
//
// Generators are built once from the shared description and serve every instance: generate reads only
// the generator's own configuration and writes to the caller's stage list and context. A parameter is
// read by name through the caller's name-to-position map; it is missing when the name is absent, its
// position is outside the values, or its value is not finite. Appending nothing is how a generator
// says "no filter" (a missing parameter, or a design that would not be stable).
#pragma once

#include <cstdint>

#include "Audio/CZEPRAContext.h"
#include "Core/CArray.h"
#include "Core/CMap.h"
#include "Core/CObject.h"
#include "Core/CString.h"

// The three kernels of one filter kind and the bytes of its running state.
struct CAudioFilterKernelSet {
    const qor::CZEPRAOpDesc* init;
    const qor::CZEPRAOpDesc* update;
    const qor::CZEPRAOpDesc* run;
    uint32_t stateBytes;
};

// The kernel sets of one context, under the keys the generators share (1-8 half-band by coefficient
// count, 9/10/16 one-pole, 11-15 biquad kinds). Kept in the context's workspace map under 65535.
class CZEPRAFilterWorkspace : public CZEPRAContextWorkspace {
public:
    static constexpr int kKey = 65535;
    static constexpr int kKnownKeys = 16;

    explicit CZEPRAFilterWorkspace(qor::CZEPRAContext* owner) : context(owner) {}
    ~CZEPRAFilterWorkspace() override;

    // The kernel set under `key`, created empty (created = true) when absent or not filled yet; the
    // caller fills a new one at once. The workspace itself is created in the context on first use.
    static CAudioFilterKernelSet* findOrCreateKernelSet(qor::CZEPRAContext* context, int key, bool& created);

    qor::CMap<int32_t, CAudioFilterKernelSet> kernelSets;
    qor::CZEPRAContext* context;
};

// One stage of a cascade, or one FIR kernel. For the biquad generators list A holds b0, b1, b2 and list
// B a1, a2 (a0 divided out).
class CAudioFilterStage : public qor::CCheckedObject {
public:
    CAudioFilterStage() = default;
    ~CAudioFilterStage();
    CAudioFilterStage(const CAudioFilterStage&) = delete;
    CAudioFilterStage& operator=(const CAudioFilterStage&) = delete;

    CAudioFilterKernelSet* kernelSet = nullptr;
    qor::CArray<double> listA;
    qor::CArray<double> listB;
    // A work slot the FIR module filled with the kernel's taps; -1 for none. Released with the stage.
    qor::CZEPRAContext* preparedContext = nullptr;
    int32_t preparedRef = -1;
    int32_t preparedCount = 0;

    // Releases the prepared work slot, if any.
    void releasePrepared();
};

// The stages of one design. Cleared stages are kept for the next design: a module that designs its
// filter again on the audio thread (a parameter changed) takes no memory once it has designed as many
// stages before.
class CAudioFilterStageList : public qor::CCheckedObject {
public:
    // The new, empty stage at the end of the list.
    CAudioFilterStage* appendStage();
    void clear();
    // Room for `count` stages of `coefficients` numbers in each list, made before the first design (a
    // thread that prepares the filter runs it), so that designs of that size allocate nothing.
    void reserve(int count, int coefficients);
    // Appends a copy of every stage of `other` (a design another unit made from the same inputs) and
    // takes its latency; false, with the list left partly filled, when a stage holds a prepared work
    // slot (which only its own list may release).
    bool copyFrom(const CAudioFilterStageList& other);

    int32_t latency = 0;
    qor::CPtrArray<CAudioFilterStage> stages;

private:
    qor::CPtrArray<CAudioFilterStage> m_spare; // cleared stages, emptied, ready to be appended again
};

namespace qor {

using CFilterNameMap = CMap<CString, int32_t>;

class CAudioFilterGen : public CObject {
public:
    virtual void generate(CAudioFilterStageList& stages, double sampleRate, const double* values,
                          int32_t valueCount, const CFilterNameMap& names, CZEPRAContext* context) = 0;

    // The value of the named parameter: false when the name is absent, its position is outside the
    // values, or the value is not finite.
    static bool findValue(const CFilterNameMap& names, const double* values, int32_t valueCount,
                          const char* name, double& value);
    // Appends a biquad stage b0/a0 ... a2/a0 with the kernel set of `key` (11 to 15), unless a
    // coefficient is not finite or a pole lies on or outside the unit circle. True when appended.
    // A decimal number: optional '-', digits, optionally '.' or ',' and more digits, nothing else, at
    // least one digit. The value is integer part + fraction digits / 10^k in double precision; fraction
    // digits beyond the eighteenth are ignored. False (value untouched) for any other text.
    static bool parseDecimal(const CString& text, double& value);
    static bool appendBiquad(CAudioFilterStageList& stages, CZEPRAContext* context, int key, double b0,
                             double b1, double b2, double a0, double a1, double a2);
};

// "audio:fltgen-bypass": appends nothing.
class CAudioFilterBypassGen : public CAudioFilterGen {
public:
    void generate(CAudioFilterStageList&, double, const double*, int32_t, const CFilterNameMap&,
                  CZEPRAContext*) override {}
};

} // namespace qor
