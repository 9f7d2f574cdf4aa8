/*
 * Records the work of one chunk while the graph runs it, and replays it once two steady chunks in
 * a row match. begin makes the plan the context's recorder, the record calls fill m_recording, and
 * end swaps m_recording with m_plan when the chunk was steady, then decides readiness. Slots get
 * pattern numbers in order of first use through a per-slot stamp, so chunks are compared by
 * pattern rather than by slot index. A ready plan holds its chunk-long slots out of the context's
 * free list until begin or clear gives them back; run replays ops, live steps and time steps.
 */
#include "Audio/CAudioRunPlan.h"

#include <cstring>

#include "Audio/CZEPRAContext.h"

namespace qor {

// These capacities are the only allocation: every append later checks count against capacity and
// spoils the chunk instead of growing.
CAudioRunPlan::CAudioRunPlan() {
    for (Record& r : m_records) {
        r.ops.setCapacity(kMaxOps);
        r.patterns.setCapacity(kMaxOps);
        r.steps.setCapacity(kMaxTimeSteps);
        r.inputs.setCapacity(kMaxChannels);
        r.outputs.setCapacity(kMaxChannels);
        r.lives.setCapacity(kMaxChannels * 4);
    }
    m_numbers = new int32_t[CZEPRAContext::kSlotCount];
    // Stamps start at zero and begin raises m_stamp to 1 before any use, so no slot looks
    // numbered. The other two arrays are read only where a stamp matches, so they need no initial
    // values.
    m_stamps = new uint32_t[CZEPRAContext::kSlotCount]();
    m_slotOfNumber = new int32_t[CZEPRAContext::kSlotCount];
    m_taken.setCapacity(CZEPRAContext::kSlotCount);
}

// The slots taken stay with the context, which frees every slot buffer with itself.
CAudioRunPlan::~CAudioRunPlan() {
    delete[] m_numbers;
    delete[] m_stamps;
    delete[] m_slotOfNumber;
}

void CAudioRunPlan::Record::reset() {
    ops.setCount(0);
    patterns.setCount(0);
    steps.setCount(0);
    inputs.setCount(0);
    outputs.setCount(0);
    lives.setCount(0);
}

// Operand pointers are not compared directly; their slots and offsets are compared through the
// patterns. Host sample pointers of inputs and outputs are not compared either.
bool CAudioRunPlan::Record::alikeAs(const Record& other) const {
    if (frames != other.frames || inputChannels != other.inputChannels || ops.count() != other.ops.count() ||
        steps.count() != other.steps.count() || inputs.count() != other.inputs.count() ||
        outputs.count() != other.outputs.count())
        return false;
    for (int i = 0; i < ops.count(); ++i) {
        const CZEPRAOp& a = ops[i];
        const CZEPRAOp& b = other.ops[i];
        if (a.desc != b.desc || a.count != b.count || std::memcmp(&a.constant, &b.constant, sizeof a.constant) != 0)
            return false;
    }
    // Equal op counts mean equal pattern counts, since recordOp appends one pattern per op.
    if (std::memcmp(patterns.data(), other.patterns.data(), sizeof(CAudioRunOpPattern) * size_t(patterns.count())))
        return false;
    for (int i = 0; i < steps.count(); ++i) {
        const CAudioRunTimeStep& a = steps[i];
        const CAudioRunTimeStep& b = other.steps[i];
        if (a.time != b.time || a.rate != b.rate || a.count != b.count ||
            std::memcmp(&a.step, &b.step, sizeof a.step) != 0)
            return false;
    }
    for (int i = 0; i < inputs.count(); ++i)
        if (inputs[i].channel != other.inputs[i].channel || inputs[i].block != other.inputs[i].block) return false;
    for (int i = 0; i < outputs.count(); ++i) {
        const CAudioRunOutput& a = outputs[i];
        const CAudioRunOutput& b = other.outputs[i];
        if (a.channel != b.channel || a.block != b.block || a.offset != b.offset || a.count != b.count)
            return false;
    }
    if (lives.count() != other.lives.count()) return false;
    for (int i = 0; i < lives.count(); ++i) {
        const CAudioRunLiveStep& a = lives[i];
        const CAudioRunLiveStep& b = other.lives[i];
        if (a.run != b.run || a.object != b.object || a.count != b.count || a.op != b.op ||
            a.inputBlock != b.inputBlock || a.outputBlock != b.outputBlock ||
            CZEPRAContext::byteOffsetOf(a.input) != CZEPRAContext::byteOffsetOf(b.input) ||
            CZEPRAContext::byteOffsetOf(a.output) != CZEPRAContext::byteOffsetOf(b.output))
            return false;
    }
    return true;
}

bool CAudioRunPlan::fits(const CZEPRAContext* context, int frames, int inputChannels,
                         uint32_t deliveries) const {
    // A changed buffer count means a slot buffer was replaced, so the recorded operand addresses
    // no longer hold.
    return m_ready && m_plan->frames == frames && m_plan->inputChannels == inputChannels &&
           m_plan->deliveries == deliveries && m_plan->bufferChanges == context->bufferChanges() &&
           !context->hasOpObserver();
}

void CAudioRunPlan::begin(CZEPRAContext* context, int frames, int inputChannels, uint32_t deliveries) {
    // The graph runs: the slots the plan held go back first.
    giveBlocksBack();
    m_context = context;
    m_recordingNow = true;
    m_ready = false;
    m_spoiled = false;
    m_liveDepth = 0;
    m_recording->reset();
    m_recording->frames = frames;
    m_recording->inputChannels = inputChannels;
    m_recording->deliveries = deliveries;
    m_recording->bufferChanges = context->bufferChanges();
    // end compares against this value: a different count after the chunk means a block outlived
    // it.
    m_usedAtBegin = context->usedSlotCount();
    ++m_stamp;
    // Without the reset, a slot left stamped from 2^32 chunks earlier would match the new stamp,
    // and blockNumber would reuse its stale number.
    if (m_stamp == 0) {
        // The stamps went round: none may look current.
        std::memset(m_stamps, 0, sizeof(uint32_t) * CZEPRAContext::kSlotCount);
        m_stamp = 1;
    }
    m_nextNumber = 0;
    if (context->hasOpObserver()) m_spoiled = true;
    context->setRecorder(this);
}

void CAudioRunPlan::end(uint32_t deliveries) {
    if (!m_recordingNow) return;
    m_recordingNow = false;
    m_lastDeliveries = deliveries;
    m_context->setRecorder(nullptr);
    // A non-zero live depth means a beginLive had no matching endLive.
    const bool steady = !m_spoiled && m_liveDepth == 0 && deliveries == m_recording->deliveries &&
                        m_context->usedSlotCount() == m_usedAtBegin;
    if (!steady) {
        // The swap is skipped, so the next steady chunk finds m_planSteady false and cannot be
        // alike: two more steady chunks are needed.
        m_planSteady = false;
        return;
    }
    // The new chunk becomes m_plan even when it is not alike, so the next chunk is compared with
    // it. For example, with steady chunks A and B alike, the plan is ready after B, and only if
    // takeBlocks succeeds.
    const bool alike = m_planSteady && m_recording->alikeAs(*m_plan);
    Record* last = m_plan;
    m_plan = m_recording;
    m_recording = last;
    m_planSteady = true;
    m_ready = alike && takeBlocks();
}

void CAudioRunPlan::clear() {
    if (m_recordingNow) m_context->setRecorder(nullptr);
    m_recordingNow = false;
    giveBlocksBack();
    m_ready = false;
    m_planSteady = false;
}

bool CAudioRunPlan::takeBlocks() {
    // The chunk's slots that are free now are those of its chunk-long blocks: the others hold states.
    for (int i = 0; i < m_nextNumber; ++i) {
        const int slot = m_slotOfNumber[i];
        if (!m_context->slot(slot).inUse) m_taken.append(slot);
    }
    const uint32_t stamp = m_stamp;
    const uint32_t* stamps = m_stamps;
    const int taken =
        m_context->takeFreeSlots(m_taken.count(), [stamps, stamp](int slot) { return stamps[slot] == stamp; });
    if (taken == m_taken.count()) return true;
    // Not all of them (which cannot be): the plan is not used. Giving back one not taken changes nothing.
    giveBlocksBack();
    return false;
}

void CAudioRunPlan::giveBlocksBack() {
    for (int i = m_taken.count() - 1; i >= 0; --i)
        m_context->releaseSlot(m_taken[i]);
    m_taken.setCount(0);
}

int32_t CAudioRunPlan::blockNumber(int slot) {
    // An out-of-range slot gets -1, the same mark that recordOp gives an unused operand.
    if (slot < 0 || slot >= CZEPRAContext::kSlotCount) return -1;
    if (m_stamps[slot] != m_stamp) {
        m_stamps[slot] = m_stamp;
        m_slotOfNumber[m_nextNumber] = slot;
        // For example, the first new slot seen gets 0 and the next gets 1; seeing the first again
        // returns 0.
        m_numbers[slot] = m_nextNumber++;
    }
    return m_numbers[slot];
}

void CAudioRunPlan::recordOp(const CZEPRAOp& op) {
    // A spoiled chunk is recorded no further.
    if (m_liveDepth > 0 || m_spoiled) return;
    Record& r = *m_recording;
    if (r.ops.count() == r.ops.capacity()) {
        m_spoiled = true;
        return;
    }
    CAudioRunOpPattern pattern;
    for (int i = 0; i < CZEPRAOp::kMaxOperands; ++i) {
        const int slot = op.slot[i];
        // Unused operands get block -1 and offset 0, so they compare equal across chunks.
        if (slot < 0 || !op.operand[i]) {
            pattern.blocks[i] = -1;
            pattern.offsets[i] = 0;
            continue;
        }
        pattern.blocks[i] = blockNumber(slot);
        pattern.offsets[i] = int32_t(static_cast<const char*>(op.operand[i]) -
                                     static_cast<const char*>(m_context->slot(slot).buffer));
    }
    CZEPRAOp& copy = r.ops.append(op);
    // run() walks the ops by array index, so the copy keeps no link to the graph's next op.
    copy.next = nullptr;
    r.patterns.append(pattern);
}

void CAudioRunPlan::recordTimeStep(double* time, const double* rate, int count, bool replaySafe) {
    if (m_spoiled) return;
    Record& r = *m_recording;
    if (!replaySafe || m_liveDepth > 0 || r.steps.count() == r.steps.capacity()) {
        m_spoiled = true;
        return;
    }
    // The step is worked out once: a count of 512 at a rate of 48000 gives about 0.0106667.
    r.steps.append({time, rate, count / *rate, count});
}

void CAudioRunPlan::recordInput(int channel, int block) {
    Record& r = *m_recording;
    if (r.inputs.count() == r.inputs.capacity()) {
        m_spoiled = true;
        return;
    }
    // The samples pointer is where the host input is written on replay; only the pattern number
    // takes part in alikeAs.
    r.inputs.append({channel, blockNumber(CZEPRAContext::slotOf(block)), m_context->ioSamples(block)});
}

void CAudioRunPlan::recordOutput(int channel, int block, int offset, int count) {
    Record& r = *m_recording;
    if (r.outputs.count() == r.outputs.capacity()) {
        m_spoiled = true;
        return;
    }
    r.outputs.append({channel, blockNumber(CZEPRAContext::slotOf(block)), offset, count, m_context->ioSamples(block)});
}

void CAudioRunPlan::endLive(CAudioRunLiveStep::Run run, void* object, int input, int output, int count) {
    // Only the outermost endLive records. At depth 2, the first call drops to 1 and returns; at
    // depth 0 the call is ignored.
    if (m_liveDepth == 0 || --m_liveDepth > 0) return;
    Record& r = *m_recording;
    if (r.lives.count() == r.lives.capacity() || input == -1 || output == -1) {
        m_spoiled = true;
        return;
    }
    // Taking the current op count places the call after every op recorded before it and before the
    // next one.
    r.lives.append({run, object, input, output, count, r.ops.count(), blockNumber(CZEPRAContext::slotOf(input)),
                    blockNumber(CZEPRAContext::slotOf(output))});
}

void CAudioRunPlan::run() {
    CZEPRAOp* ops = m_plan->ops.data();
    const int n = m_plan->ops.count();
    int i = 0;
    for (const CAudioRunLiveStep& live : m_plan->lives) {
        // i carries over between live steps, so each op runs once, in recorded order.
        for (; i < live.op; ++i)
            ops[i].desc->kernel(&ops[i]);
        live.run(live.object, live.input, live.output, live.count);
    }
    for (; i < n; ++i)
        ops[i].desc->kernel(&ops[i]);
    // Time steps are applied after all ops, once per recorded pass.
    for (const CAudioRunTimeStep& s : m_plan->steps)
        *s.time += s.step;
    ++m_replayed;
}

} // namespace qor
