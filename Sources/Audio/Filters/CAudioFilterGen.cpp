/*
 * Implements the stage storage and the helpers shared by the generators. Stages move between a
 * list's stages and its spare pool: clear empties them into the pool, while appendStage and
 * reserve take from it or fill it, so redesigns reuse memory. Kernel sets live in a per-context
 * workspace created by the first findOrCreateKernelSet call; appendBiquad fills a new set once and
 * points each biquad stage at it. findValue and parseDecimal turn parameter values and text into
 * numbers for the designs.
 */
#include "Audio/Filters/CAudioFilterGen.h"

#include <cmath>
#include <cstring>
#include <cstdint>
#include <string>

#include "kernels/ZepraDsp.h"

CZEPRAFilterWorkspace::~CZEPRAFilterWorkspace() = default;

CAudioFilterKernelSet* CZEPRAFilterWorkspace::findOrCreateKernelSet(qor::CZEPRAContext* context, int key,
                                                                    bool& created) {
    created = false;
    // Without a context no kernel set is found, and appendBiquad then appends the coefficients
    // with kernelSet left null.
    if (!context) return nullptr;
    auto* workspace = static_cast<CZEPRAFilterWorkspace*>(context->findWorkspace(kKey));
    if (!workspace) {
        workspace = new CZEPRAFilterWorkspace(context);
        context->insertWorkspace(kKey, workspace);
        // An entry for every key the generators use, empty until the first filter of its kind fills it:
        // a kind first designed on the audio thread (a half-band filter of a stage the resampler adopts)
        // finds its entry without growing the map.
        for (int k = 1; k <= kKnownKeys; ++k)
            workspace->kernelSets.findOrInsert(k)->value = CAudioFilterKernelSet{nullptr, nullptr, nullptr, 0};
    }
    auto* node = workspace->kernelSets.findOrInsert(key);
    // A filled entry (run set) is shared as it is; a pre-made empty one counts as new and is reset
    // for the caller to fill.
    if (node->value.run) return &node->value;
    created = true;
    node->value = CAudioFilterKernelSet{nullptr, nullptr, nullptr, 0};
    return &node->value;
}

CAudioFilterStage::~CAudioFilterStage() {
    releasePrepared();
}

void CAudioFilterStage::releasePrepared() {
    // A slot is released only when the stage knows both its context and its slot. The fields are
    // reset, so a second call (clear, then the destructor) does nothing.
    if (preparedContext && preparedRef != -1)
        preparedContext->releaseSlot(qor::CZEPRAContext::slotOf(preparedRef));
    preparedContext = nullptr;
    preparedRef = -1;
    preparedCount = 0;
}

CAudioFilterStage* CAudioFilterStageList::appendStage() {
    if (m_spare.isEmpty()) return stages.appendNew();
    CAudioFilterStage* stage = m_spare[m_spare.count() - 1];
    m_spare.setCount(m_spare.count() - 1);
    stages.append(stage);
    return stage;
}

void CAudioFilterStageList::reserve(int count, int coefficients) {
    if (stages.capacity() < count) stages.setCapacity(count);
    if (m_spare.capacity() < count) m_spare.setCapacity(count);
    // The count includes stages in use: with 2 in use and 1 spare, reserve(5, n) makes 2 more. New
    // stages go to the front of the pool, so the spares already there are taken first.
    while (stages.count() + m_spare.count() < count) {
        auto* stage = new CAudioFilterStage();
        stage->listA.setCapacity(coefficients);
        stage->listB.setCapacity(coefficients);
        m_spare.insertAt(0, stage);
    }
}

bool CAudioFilterStageList::copyFrom(const CAudioFilterStageList& other) {
    for (const CAudioFilterStage* from : other.stages) {
        // The check runs stage by stage, so stages copied before a refusal remain in this list.
        if (from->preparedRef >= 0) return false;
        CAudioFilterStage* stage = appendStage();
        // The kernel set pointer is shared, not duplicated.
        stage->kernelSet = from->kernelSet;
        for (double v : from->listA)
            stage->listA.append(v);
        for (double v : from->listB)
            stage->listB.append(v);
    }
    // The latency is replaced, not added, even when this list already had stages.
    latency = other.latency;
    return true;
}

void CAudioFilterStageList::clear() {
    // Kept in the order they will be taken again: the first stage last.
    for (int i = stages.count() - 1; i >= 0; --i) {
        CAudioFilterStage* stage = stages[i];
        stage->releasePrepared();
        stage->kernelSet = nullptr;
        stage->listA.setCount(0);
        stage->listB.setCount(0);
        m_spare.append(stage);
    }
    stages.setCount(0);
    latency = 0;
}

namespace qor {

bool CAudioFilterGen::findValue(const CFilterNameMap& names, const double* values, int32_t valueCount,
                                const char* name, double& value) {
    // A design reads a few values of a short table, on the processing thread when a change arrives:
    // the names are compared in place (making a string and descending the tree for each value cost more
    // than the design's arithmetic). A wide name is looked up as a string.
    const CFilterNameMap::Node* found = nullptr;
    // A linear scan over 8-bit keys. The first wide key switches to a map lookup of the whole name
    // and ends the scan, whether or not the name is found.
    for (auto it = names.begin(); it && !found; ++it) {
        if (it->key.isWide()) {
            auto wide = names.find(CString(name));
            found = wide ? &*wide : nullptr;
            break;
        }
        if (std::strcmp(it->key.data8(), name) == 0) found = &*it;
    }
    if (!found) return false;
    const int32_t position = found->value;
    // On every false return, value is left unchanged.
    if (position < 0 || position >= valueCount || !values) return false;
    if (!std::isfinite(values[position])) return false;
    value = values[position];
    return true;
}

bool CAudioFilterGen::parseDecimal(const CString& text, double& value) {
    const std::string utf8 = text.toUtf8();
    const char* p = utf8.c_str();
    bool negative = false;
    if (*p == '-') {
        negative = true;
        ++p;
    }
    int digits = 0;
    int64_t whole = 0;
    double wholeBig = 0.0;
    bool big = false;
    // digits counts integer and fraction digits together, so "", "-" and "." fail while "5." and
    // ".5" pass.
    for (; *p >= '0' && *p <= '9'; ++p, ++digits) {
        const int d = *p - '0';
        // Just before the next digit would overflow int64, the integer part moves to double
        // arithmetic, and every later digit stays there.
        if (!big && whole > (INT64_MAX - d) / 10) {
            big = true;
            wholeBig = double(whole);
        }
        if (big)
            wholeBig = wholeBig * 10.0 + d;
        else
            whole = whole * 10 + d;
    }
    int64_t fraction = 0;
    int64_t scale = 1;
    if (*p == '.' || *p == ',') {
        ++p;
        int kept = 0;
        for (; *p >= '0' && *p <= '9'; ++p, ++digits) {
            // At most 18 fraction digits are kept, so scale stays at or below 10^18, within int64;
            // later digits are only checked.
            if (kept < 18) {
                fraction = fraction * 10 + (*p - '0');
                scale *= 10;
                ++kept;
            }
        }
    }
    // Any leftover character (a blank, a second separator, a letter) rejects the whole text; "-0"
    // passes and gives negative zero.
    if (*p != 0 || digits == 0) return false;
    double v = (big ? wholeBig : double(whole)) + double(fraction) / double(scale);
    value = negative ? -v : v;
    return true;
}

bool CAudioFilterGen::appendBiquad(CAudioFilterStageList& stages, CZEPRAContext* context, int key, double b0,
                                   double b1, double b2, double a0, double a1, double a2) {
    // Dividing by a0 normalises the coefficients; an a0 of 0 gives infinities or NaN, which are
    // rejected just below.
    const double c[5] = {b0 / a0, b1 / a0, b2 / a0, a1 / a0, a2 / a0};
    for (double v : c)
        if (!std::isfinite(v)) return false;
    // Poles of 1 + a1 z^-1 + a2 z^-2 strictly inside the unit circle.
    if (!(std::fabs(c[4]) < 1.0 && std::fabs(c[3]) < 1.0 + c[4])) return false;
    // The stage is appended only after the checks, so a rejected design leaves the list untouched.
    CAudioFilterStage* stage = stages.appendStage();
    bool created = false;
    if (CAudioFilterKernelSet* set = CZEPRAFilterWorkspace::findOrCreateKernelSet(context, key, created)) {
        // Kernels are chosen only for a new set. Keys 12 to 15 get their own run kernel and any
        // other key the common one; all keys share the same init and update kernels.
        if (created) {
            const CZEPRAOpDesc* run = &zepra::fltbiqcommon;
            if (key == 12)
                run = &zepra::fltbiqlp;
            else if (key == 13)
                run = &zepra::fltbiqhp;
            else if (key == 14)
                run = &zepra::fltbiqbp;
            else if (key == 15)
                run = &zepra::fltbiqnotch;
            *set = CAudioFilterKernelSet{&zepra::fltbiqi, &zepra::fltbiqu, run, 200};
        }
        stage->kernelSet = set;
    }
    stage->listA.append(c[0]);
    stage->listA.append(c[1]);
    stage->listA.append(c[2]);
    // List B holds only a1 and a2, because a0 is 1 after normalising.
    stage->listB.append(c[3]);
    stage->listB.append(c[4]);
    return true;
}

} // namespace qor
