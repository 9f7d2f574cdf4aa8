// Input gathering, block consumption, input-format updates, start offsets and link time shifts.
#include "Audio/CAudioProcessBase.h"

#include <algorithm>
#include <cmath>

#include "Audio/GraphMath.h"

namespace qor {

namespace {

// Cap on the sources summed into one port channel. updateInputFormat refuses any further source
// with a log line, which also bounds the gathered table it builds on the stack.
constexpr int kMaxSourcesPerChannel = 64;

} // namespace

// ---------------------------------------------------------------------------------------------------
// Summing the sources of one port channel.

int CAudioProcessBase::sumSources(CAudioLinkBlock** const* sources, int count) {
    // Sums the current blocks of one channel's `count` sources over passCount samples and returns
    // a handle that the caller holds one reference to; consumeInputs releases it after the pass.
    // At most three handles are held pending, and a fourth folds them all into a fresh slot with
    // add4. Example with five sources: s0, s1 and s2 wait; s3 gives t = s0+s1+s2+s3, leaving [t];
    // s4 gives [t, s4], which add2 sums.
    const int n = passCount;
    // Eight bytes per sample.
    const int bytes = n * 8;
    int pending[3] = {-1, -1, -1};
    // partial marks pending entries that are intermediate sums owned here, not sources' blocks, so
    // they must be released once they are folded in.
    bool partial[3] = {false, false, false};
    int pendingCount = 0;
    auto dropPartials = [&]() {
        for (int i = 0; i < pendingCount; ++i)
            if (partial[i]) context->releaseSlot(CZEPRAContext::slotOf(pending[i]));
    };
    for (int s = 0; s < count; ++s) {
        const int h = (*sources[s])->slot;
        if (pendingCount == 3) {
            const int out = context->acquireSlot(bytes);
            // When the acquire fails the loop stops, so the sources after this one are left out of
            // the sum.
            if (out < 0) break; // no memory: sum what is pending
            context->run(zepra::add4, n, 0.0, {out, pending[0], pending[1], pending[2], h});
            dropPartials();
            pending[0] = out;
            partial[0] = true;
            pendingCount = 1;
            continue;
        }
        pending[pendingCount] = h;
        partial[pendingCount] = false;
        ++pendingCount;
    }
    int result = -1;
    // Weighted input averages the sources. The scale is one over the number of sources, e.g. 0.25
    // for four, and it is applied in the same kernel as the final addition.
    if (isWeightedInput) {
        const double scale = 1.0 / double(count);
        result = context->acquireSlot(bytes);
        if (result >= 0) {
            if (pendingCount == 1)
                context->run(zepra::mulc, n, scale, {result, pending[0]});
            else if (pendingCount == 2)
                context->run(zepra::add2mul, n, scale, {result, pending[0], pending[1]});
            else
                context->run(zepra::add3mul, n, scale, {result, pending[0], pending[1], pending[2]});
            dropPartials();
            return result;
        }
    } else if (pendingCount == 1) {
        // A lone intermediate sum is already owned here and is returned as is. A lone source block
        // gets an extra reference, so the caller's release leaves the source intact.
        if (partial[0]) return pending[0];
        context->retainSlot(CZEPRAContext::slotOf(pending[0]));
        return pending[0];
    } else {
        result = context->acquireSlot(bytes);
        if (result >= 0) {
            if (pendingCount == 2)
                context->run(zepra::add2, n, 0.0, {result, pending[0], pending[1]});
            else
                context->run(zepra::add3, n, 0.0, {result, pending[0], pending[1], pending[2]});
            dropPartials();
            return result;
        }
    }
    // No slot for the sum: the first pending block passes through alone.
    const int keep = pending[0];
    // The kept block needs a reference of its own unless it is an owned partial. The other
    // partials are released, so the samples summed into them are lost.
    if (!partial[0]) context->retainSlot(CZEPRAContext::slotOf(keep));
    for (int i = 1; i < pendingCount; ++i)
        if (partial[i]) context->releaseSlot(CZEPRAContext::slotOf(pending[i]));
    return keep;
}

// ---------------------------------------------------------------------------------------------------
// Input steps.

namespace {

// The availability read of one link. Returns false when a live link has no data.
bool readLink(CAudioProcessBase* p, CAudioProcessPort* port, CAudioProcessLink* link) {
    // readAvailable gives three cases. A positive count is the samples ready in the current set. A
    // negative count means the front moved to a new buffer set holding that many samples, whose
    // channel count and rate are taken. Zero means nothing is ready.
    const int available = link->readAvailable();
    if (available > 0) {
        link->available = available;
        // passCount becomes the minimum over all links, so one pass never reads past any link's
        // data.
        p->passCount = std::min(p->passCount, available);
    } else if (available < 0) {
        CAudioLinkBufferSet* set = link->frontSet();
        link->channelCount = set ? set->channelCount : 0;
        link->sampleRate = set ? set->sampleRate : 44100.0;
        ++p->linkChanges;
        // The change reaches the port's counter directly. On the fast path no port is given, so it
        // goes through the counter pointer the link holds. updateInputFormat reopens the forwards
        // of ports whose counter is positive.
        if (port)
            ++port->changeCounter;
        else
            ++*link->portChangeCounter;
        link->available = -available;
        p->passCount = std::min(p->passCount, -available);
    } else {
        link->available = 0;
        // An active link without data stalls the whole pass. An ended one counts as a change so
        // that updateInputFormat can remove it once it is drained.
        if (link->active) return false;
        ++p->linkChanges;
        if (port)
            ++port->changeCounter;
        else
            ++*link->portChangeCounter;
    }
    return true;
}

} // namespace

// Steps shared by both input steps after the availability reads.
static void afterReads(CAudioProcessBase* p) {
    // A pass that takes a change or runs time shifts cannot be replayed.
    if (p->linkChanges > 0 || p->changesPending || !p->timeShiftList.isEmpty()) p->context->spoilRecording();
    // updateInputFormat also resets linkChanges to zero. When it reports a change, every binding's
    // change mask is set to all bits, so each bound parameter is treated as changed when the
    // changes are applied.
    if (p->linkChanges > 0 && p->updateInputFormat()) {
        p->formatChanged = true;
        for (auto it = p->bindings.begin(); it; ++it)
            if (it->value->changeMask) *it->value->changeMask = -1;
        p->changesApplied = true;
        p->applyParamChanges();
    } else if (p->changesPending) {
        p->applyParamChanges();
    }
    // Time shifts run after the format update because setupTimeShifts, called inside it, rebuilds
    // timeShiftList.
    for (CAudioTimeShift* t : p->timeShiftList)
        if (t) p->runTimeShift(t);
}

// True when any queue of any buffer set of any link still holds a block.
bool CAudioProcessBase::holdsInput() const {
    for (const CAudioProcessPort* port : ports)
        for (const CAudioProcessLink* link : port->links)
            for (const CAudioLinkBufferSet* set : link->sets)
                for (int c = 0; c < set->channelCount; ++c)
                    if (!set->queues[c]->isEmpty()) return true;
    return false;
}

// Always returns false, so a stalled input step can return it directly.
bool CAudioProcessBase::noteHeldInput() {
    // Samples left for a later chunk: a run plan cannot replay this chunk.
    if (context && context->recorder() && holdsInput()) context->spoilRecording();
    return false;
}

// General input step. It reads every link, applies format and parameter changes, then points each
// port channel's current block at its single source or at the channel's own sum. Returns false
// when a link stalls or when no link gave a sample count.
bool CAudioProcessBase::gatherInputs() {
    passCount = kNoPass;
    for (CAudioProcessPort* port : ports)
        for (CAudioProcessLink* link : port->links)
            if (!readLink(this, port, link)) return noteHeldInput();
    // passCount still kNoPass means no link reported data, e.g. a port whose links have all ended
    // and drained; nothing runs this pass.
    if (passCount == kNoPass) return false;
    afterReads(this);
    for (CAudioProcessPort* port : ports) {
        int s = 0;
        // sources is flat: channel c's sources follow those of the channels before it, so s walks
        // it by each channel's count. Example: counts 1 and 3 put channel 0 at index 0 and channel
        // 1 at indexes 1 to 3.
        for (int c = 0; c < port->channelCount; ++c) {
            CAudioPortChannel& ch = port->channels[c];
            const int count = ch.count;
            if (count == 1) {
                // A single source is used directly: current points at the link's own front block,
                // with no copy.
                port->current[c] = *port->sources[s];
            } else if (count > 1) {
                port->current[c] = &ch;
                ch.slot = sumSources(port->sources.data() + s, count);
            }
            s += count;
        }
    }
    return true;
}

// Fast input step, used while no channel sums sources. It reads the flat, null-terminated
// fastLinks and copies each source block pointer into its current entry through copyPairs,
// skipping the per-port loops.
bool CAudioProcessBase::pullInput() {
    if (!fastPath) return gatherInputs();
    passCount = kNoPass;
    for (CAudioProcessLink* link : fastLinks) {
        if (!link) break;
        if (!readLink(this, nullptr, link)) return noteHeldInput();
    }
    if (passCount == kNoPass) return false;
    afterReads(this);
    if (!fastPath) {
        // The format update left the fast path: prepare the channels the general way.
        for (CAudioProcessPort* port : ports) {
            int s = 0;
            for (int c = 0; c < port->channelCount; ++c) {
                CAudioPortChannel& ch = port->channels[c];
                if (ch.count == 1) {
                    port->current[c] = *port->sources[s];
                } else if (ch.count > 1) {
                    port->current[c] = &ch;
                    ch.slot = sumSources(port->sources.data() + s, ch.count);
                }
                s += ch.count;
            }
        }
        return true;
    }
    // Both lists end at the null entry that updateInputFormat appends.
    for (const CAudioCopyPair& pair : copyPairs) {
        if (!pair.source) break;
        *pair.current = *pair.source;
    }
    return true;
}

// Ends a pass of passCount samples. It hands the current blocks to the forwards, releases this
// process's sums, and advances or pops each link's front blocks. Returns true only when no link
// has samples left in its front blocks, its queues or a further buffer set.
bool CAudioProcessBase::consumeInputs() {
    const int n = passCount;
    bool exhausted = true;
    for (CAudioProcessPort* port : ports) {
        // Forwards: every port channel's current block goes on, under the channel index the forward's
        // write set registered.
        for (int f = 0; f < port->forwardCount; ++f) {
            CAudioLinkBufferSet* set = port->forwards[f].writeSet;
            if (!set) continue;
            for (int c = 0; c < port->channelCount; ++c) {
                CAudioLinkBlock* b = port->current[c];
                if (!b || b->slot < 0) continue;
                // Each push holds its own reference to the slot, taken here, so the forward's
                // reader releases independently of the source link.
                context->retainSlot(CZEPRAContext::slotOf(b->slot));
                set->push(port->channels[c].channelId, b->slot, n);
            }
        }
        // Sums are dropped only after the forwards have taken their references, and only on ports
        // that have summed channels.
        for (int c = 0; port->summedChannels > 0 && c < port->channelCount; ++c) {
            CAudioPortChannel& ch = port->channels[c];
            if (ch.count > 1 && ch.slot >= 0) {
                context->releaseSlot(CZEPRAContext::slotOf(ch.slot));
                ch.slot = -1;
            }
        }
        for (CAudioProcessLink* link : port->links) {
            if (link->available == 0) continue; // ended and drained
            CAudioLinkBlock* first = link->frontBlocks[0];
            if (!first) continue;
            CAudioLinkBufferSet* set = link->frontSet();
            const int channels = set ? set->channelCount : 0;
            bool switched = false;
            // The first channel's count stands for all of them: a link's channels are kept in
            // step, so every front block has the same count.
            first->count -= n;
            link->available -= n;
            // Partly used: each channel's front handle moves forward n samples. Example: a
            // 512-sample block after a 128-sample pass keeps 384 samples, starting at its sample
            // 128.
            if (first->count > 0) {
                first->slot = CZEPRAContext::advance(first->slot, n);
                for (int c = 1; c < channels; ++c) {
                    CAudioLinkBlock* b = link->frontBlocks[c];
                    b->slot = CZEPRAContext::advance(b->slot, n);
                    b->count -= n;
                }
                exhausted = false;
            } else {
                // Used up: each channel's front block gives up its slot and the queue moves to the
                // next block. The emptied block stays in the ring as a spare.
                for (int c = 0; c < channels; ++c) {
                    CAudioLinkQueue* q = set->queues[c];
                    CAudioLinkBlock* b = q->front;
                    if (q->isEmpty()) continue;
                    if (b->slot >= 0) context->releaseSlot(CZEPRAContext::slotOf(b->slot));
                    b->slot = -1;
                    b->count = 0;
                    q->front = b->next;
                }
                // If the first queue is empty and another set waits behind it, the link switches
                // to that set. If there is only one set, the link waits for more data, and only
                // that case leaves exhausted untouched.
                if (set && set->queues[0]->isEmpty()) {
                    if (link->sets.count() > 1) {
                        link->dropFrontSet();
                        switched = true;
                        exhausted = false;
                    }
                } else {
                    exhausted = false;
                }
                link->refreshFront();
            }
            // The switch marks are kept only after a pass that switched sets.
            if (!switched) {
                link->switchMark0 = 0;
                link->switchMark1 = 0;
            }
        }
    }
    return exhausted;
}

// ---------------------------------------------------------------------------------------------------
// Input format.

bool CAudioProcessBase::updateInputFormat() {
    // Start offsets are applied first, so their prepended blocks are in the front blocks read
    // below.
    if (pendingStartOffsets > 0) {
        pendingStartOffsets = 0;
        applyStartOffsets();
    }
    // Returns true when the rate, the maximum input latency or the channel layout changed.
    const int oldLatency = maxInputLatency;
    const double oldRate = sampleRate;
    linkChanges = 0;
    maxInputLatency = 0;
    bool changed = false;
    bool candidate = true;
    bool rateTaken = false;

    for (int pi = 0; pi < ports.count();) {
        CAudioProcessPort* port = ports[pi];
        for (int li = 0; li < port->links.count();) {
            CAudioProcessLink* link = port->links[li];
            // Links that ended and were drained are removed and handed to the port to retire.
            if (!link->active && link->available == 0) {
                port->links.removeAt(li);
                port->retireLink(link);
            } else {
                ++li;
            }
        }
        if (port->links.isEmpty() && port->forwardCount == 0) {
            port->active = false;
            // Port number 0 stays even without links; any other empty port is deleted.
            if (port->number != 0) {
                ports.removeAt(pi);
                delete port;
                changed = true;
                continue;
            }
        }
        // Sources per channel index, in link order.
        CAudioLinkBlock** gathered[CAudioProcessPort::kMaxChannels][kMaxSourcesPerChannel];
        int gatheredCount[CAudioProcessPort::kMaxChannels] = {};
        for (CAudioProcessLink* link : port->links) {
            // The sample rate comes from the first link of the first port that has one; later
            // links do not change it.
            if (!rateTaken) {
                rateTaken = true;
                CAudioLinkBufferSet* set = link->frontSet();
                sampleRate = link->sampleRate = set ? set->sampleRate : link->sampleRate;
                sampleRateInv = 1.0 / sampleRate;
            }
            CAudioLinkBufferSet* set = link->frontSet();
            const int channels = set ? set->channelCount : 0;
            link->channelCount = channels;
            for (int c = 0; c < channels; ++c) {
                CAudioLinkBlock* b = link->frontBlocks[c];
                // Only blocks whose upper channel-id bits name the link's source port count, and
                // the low four bits give the channel index. For example, channel id 0x23 from
                // source port 2 goes to index 3.
                if (!b || (b->channelId >> 4) != link->sourcePort) continue;
                if (b->latency > maxInputLatency) maxInputLatency = b->latency;
                const int index = b->channelId & 15;
                int& k = gatheredCount[index];
                // A channel index takes only the stream tag of its first gathered source; sources
                // with another tag are skipped.
                if (k > 0 && (*gathered[index][0])->streamTag != b->streamTag) continue;
                if (k >= kMaxSourcesPerChannel) {
                    graphLimitLog("source refused: 64 sources on a port channel", name);
                    continue;
                }
                gathered[index][k++] = &link->frontBlocks[c];
            }
        }
        const int oldCount = port->channelCount;
        int newCount = 0;
        port->summedChannels = 0;
        port->sources.setCount(0);
        // Gathered indexes are packed into consecutive channel entries in index order, so indexes
        // 0 and 3 become channels 0 and 1.
        for (int index = 0; index < CAudioProcessPort::kMaxChannels; ++index) {
            const int k = gatheredCount[index];
            if (k == 0) continue;
            CAudioPortChannel& ch = port->channels[newCount];
            const int tag = (*gathered[index][0])->streamTag;
            if (ch.channelId != index || ch.streamTag != tag) changed = true;
            ch.channelId = index;
            ch.streamTag = tag;
            // Every channel records the port's maximum latency. Blocks with less latency are
            // delayed up to it by the time shifts.
            ch.latency = maxInputLatency;
            ch.count = k;
            // A channel that no longer sums drops its sum handle.
            if (ch.slot >= 0 && k <= 1) ch.slot = -1;
            if (k > 1) {
                candidate = false;
                ++port->summedChannels;
            }
            for (int j = 0; j < k; ++j)
                port->sources.append(gathered[index][j]);
            port->current[newCount] = &ch;
            ++newCount;
        }
        // A port without channels gets one null source and keeps the fast path off.
        if (newCount == 0) {
            port->sources.append(nullptr);
            candidate = false;
        }
        port->channelCount = newCount;
        if (newCount != oldCount) {
            // The entries past the count are kept clear (channel -1, no current block): only those the
            // count gave up are cleared, not the whole table of a port that gains channels.
            for (int c = newCount; c < oldCount && c < CAudioProcessPort::kTableSize; ++c) {
                port->channels[c].channelId = -1;
                port->current[c] = nullptr;
            }
            changed = true;
        }
        ++pi;
    }
    if (!rateTaken) {
        sampleRate = 44100.0;
        sampleRateInv = 1.0 / 44100.0;
    }
    // Latency in seconds, e.g. 441 samples at 44100 Hz give 0.01.
    latencyTimeShift = useTimeShift ? double(maxInputLatency) / sampleRate : 0.0;

    for (CAudioProcessPort* port : ports) {
        // Forwards without a write set (added while link changes were pending) are opened too.
        bool missing = false;
        for (int f = 0; f < port->forwardCount; ++f)
            missing = missing || port->forwards[f].writeSet == nullptr;
        // Forwards get a new write set, with one channel per port channel, only when the port's
        // layout changed or a write set is missing.
        if (port->changeCounter <= 0 && !missing) continue;
        port->changeCounter = 0;
        for (int f = 0; f < port->forwardCount; ++f) {
            CAudioPortForward& fw = port->forwards[f];
            fw.writeSet = fw.link->openBufferSet(sampleRate);
            for (int c = 0; c < port->channelCount; ++c)
                fw.writeSet->addChannel(port->channels[c].channelId, port->channels[c].streamTag,
                                        port->channels[c].latency);
        }
    }

    // The fast path needs each channel to have exactly one source, so channel c's source is
    // sources[c], which the copy pairs rely on.
    fastPath = candidate && ports.count() > 0 && !ports[0]->links.isEmpty();
    if (fastPath) {
        fastLinks.setCount(0);
        copyPairs.setCount(0);
        for (CAudioProcessPort* port : ports) {
            for (CAudioProcessLink* link : port->links)
                fastLinks.append(link);
            for (int c = 0; c < port->channelCount; ++c)
                copyPairs.append({port->sources[c], &port->current[c]});
        }
        // The null terminators end the loops in pullInput.
        fastLinks.append(nullptr);
        copyPairs.append({nullptr, nullptr});
        rebuildForwardList();
    }

    // A rate change resets the delay lines of the time shifts and always counts as a change.
    if (sampleRate != oldRate || std::isnan(sampleRate) || std::isnan(oldRate)) {
        setupTimeShifts(true);
        return true;
    }
    setupTimeShifts(false);
    return maxInputLatency != oldLatency || changed;
}

// Prepends to each link a block of startOffset seconds, so the link's data begins that late. For
// example, 0.01 s at 48000 Hz gives 480 samples, clamped to 2^22. The offset is cleared whether or
// not blocks were added.
void CAudioProcessBase::applyStartOffsets() {
    for (CAudioProcessPort* port : ports) {
        for (CAudioProcessLink* link : port->links) {
            CAudioLinkBufferSet* front = link->frontSet();
            const int d = graphClampToInt(link->startOffset * link->sampleRate, 0, 1 << 22);
            if (d <= 0 || !front) {
                link->startOffset = 0.0;
                continue;
            }
            link->refreshFront();
            // Every channel gets its start block or none does: a link's channels stay in step.
            const int channels = std::min(front->channelCount, int(CAudioLinkBufferSet::kMaxChannels));
            int32_t starts[CAudioLinkBufferSet::kMaxChannels] = {};
            int taken = 0;
            for (; taken < channels; ++taken) {
                // A full queue has no spare block to make the new front.
                if (front->queues[taken]->isFull()) {
                    graphLimitLog("start block refused: channel queue full", name);
                    break;
                }
                starts[taken] = context->acquireSlot(d * 8);
                if (starts[taken] < 0) break;
            }
            // On any failure the slots already taken are released and the link gets no start
            // blocks.
            if (taken < channels) {
                for (int c = taken - 1; c >= 0; --c)
                    context->releaseSlot(CZEPRAContext::slotOf(starts[c]));
            }
            for (int c = 0; taken == channels && c < channels; ++c) {
                CAudioLinkQueue* q = front->queues[c];
                const int id = q->front->channelId;
                const int slot = starts[c];
                int f = 0;
                // f is the most samples queued on the same channel id in the port's other links.
                for (CAudioProcessLink* other : port->links) {
                    if (other == link) continue;
                    for (CAudioLinkBufferSet* set : other->sets) {
                        if (CAudioLinkQueue* oq = set->queueOf(id)) {
                            const int queued = oq->queuedSamples();
                            if (queued > f) f = queued;
                        }
                    }
                }
                // The first min(f, d) samples are zeros. The rest come from the filld run on the
                // front block, or are zeros when the queue is empty. Example: d of 480 with 200
                // queued elsewhere gives 200 zeros, then 280 samples.
                const int zeros = std::min(f, d);
                context->run(zepra::fill0, zeros, 0.0, {slot});
                if (d - zeros > 0) {
                    if (!q->isEmpty())
                        context->run(zepra::filld, d - zeros, 0.0,
                                     {CZEPRAContext::advance(slot, zeros), q->front->slot});
                    else
                        context->run(zepra::fill0, d - zeros, 0.0, {CZEPRAContext::advance(slot, zeros)});
                }
                // The slot is remembered per channel id so that setupTimeShifts can recognise the
                // start block and leave it unshifted.
                if (id >= 0 && id < CAudioProcessLink::kMaxChannels) {
                    if (!link->hasStartBlocks) {
                        link->hasStartBlocks = true;
                        for (int i = 0; i < CAudioProcessLink::kMaxChannels; ++i)
                            link->startBlocks[i] = -1;
                    }
                    link->startBlocks[id] = slot;
                }
                // The spare block just before the front becomes the new front.
                CAudioLinkBlock* before = q->front;
                // The queue is a ring: the block whose next is the front is the spare just before
                // it.
                while (before->next != q->front)
                    before = before->next;
                before->slot = slot;
                before->count = d;
                q->front = before;
            }
            // Availability is read again since the queue grew by d samples, and passCount narrows
            // to it.
            const int available = link->readAvailable();
            link->available = available < 0 ? -available : available;
            if (link->available > 0) passCount = std::min(passCount, link->available);
            link->startOffset = 0.0;
        }
    }
}

// ---------------------------------------------------------------------------------------------------
// Time shifts.

void CAudioProcessBase::setupTimeShifts(bool rateChanged) {
    // Gives each front block whose latency is below maxInputLatency a delay line of the
    // difference. A link's delay is reused per channel index, and delays no longer needed are
    // deleted. All are then listed in timeShiftList. Example: latencies 64 and 256 give the
    // 64-latency channel a 192-sample delay.
    for (CAudioProcessPort* port : ports) {
        for (CAudioProcessLink* link : port->links) {
            // Every delay starts unused; those not marked below are deleted.
            if (link->timeShiftCount > 0)
                for (CAudioTimeShift* t : link->timeShifts)
                    if (t) t->inUse = false;
            int stillStarting = 0;
            CAudioLinkBufferSet* set = link->frontSet();
            const int channels = set ? set->channelCount : 0;
            for (int c = 0; c < channels; ++c) {
                CAudioLinkBlock* b = link->frontBlocks[c];
                if (!b) continue;
                if (link->hasStartBlocks && b->channelId >= 0 &&
                    b->channelId < CAudioProcessLink::kMaxChannels) {
                    // A front block that is still the start block is skipped. Once it has passed,
                    // its mark is cleared.
                    if (link->startBlocks[b->channelId] == b->slot && b->slot >= 0) {
                        ++stillStarting;
                        continue;
                    }
                    link->startBlocks[b->channelId] = -1;
                }
                if ((b->channelId >> 4) != link->sourcePort) continue;
                const int d = maxInputLatency - b->latency;
                if (d <= 0) continue;
                CAudioTimeShift*& t = link->timeShifts[b->channelId & 15];
                if (!t) {
                    t = new CAudioTimeShift;
                    ++link->timeShiftCount;
                    // A new delay line is set up once; an existing one keeps its state unless the
                    // rate changed.
                    t->delay.setup(context, 1024, 512, 0.0, true, false);
                } else if (rateChanged) {
                    t->delay.reset();
                }
                // The delay points at the link's front-block entry, not at the block, so it
                // follows the front as blocks are consumed.
                t->blockSlot = &link->frontBlocks[c];
                t->delay.setDelay(d, 0.5);
                t->inUse = true;
            }
            // hasStartBlocks stays set only while a start block is at a front.
            if (stillStarting == 0) link->hasStartBlocks = false;
            if (link->timeShiftCount == 0) continue;
            for (CAudioTimeShift*& t : link->timeShifts) {
                if (t && !t->inUse) {
                    delete t;
                    t = nullptr;
                    --link->timeShiftCount;
                }
            }
        }
    }
    timeShiftList.setCount(0);
    for (CAudioProcessPort* port : ports)
        for (CAudioProcessLink* link : port->links)
            if (link->timeShiftCount > 0)
                for (CAudioTimeShift* t : link->timeShifts)
                    if (t) timeShiftList.append(t);
}

// Delays the front block by its link's time shift over passCount samples. When this process holds
// the only reference, the block is delayed in place. Otherwise the result goes to a new slot, so
// other readers keep the undelayed samples.
void CAudioProcessBase::runTimeShift(CAudioTimeShift* record) {
    const int n = passCount;
    CAudioLinkBlock* b = record->blockSlot ? *record->blockSlot : nullptr;
    if (!b || b->slot < 0 || n < 1) return;
    CModUtilDelay& line = record->delay;
    // A fresh line that fills from a slot first has one sample of the block copied into its fill
    // slot.
    const bool primeFill = line.fresh && line.fillFromSlot && line.fillSlot >= 0;
    if (context->refCount(CZEPRAContext::slotOf(b->slot)) == 1) {
        if (primeFill) context->run(zepra::copy, 1, 0.0, {line.fillSlot, b->slot});
        line.run(b->slot, b->slot, n);
        return;
    }
    const int offset = CZEPRAContext::byteOffsetOf(b->slot);
    // The new slot is as large as the original's byte offset plus the block. The handle keeps the
    // same byte offset, so the samples sit at the same position.
    const int fresh = context->acquireSlot(offset + b->count * 8);
    if (fresh < 0) return; // no memory: the block goes unshifted
    const int handle = fresh + (offset << 12);
    if (primeFill) context->run(zepra::copy, 1, 0.0, {line.fillSlot, b->slot});
    line.run(b->slot, handle, n);
    // Samples beyond this pass are copied unchanged, so the block stays whole in the new slot.
    if (b->count > n)
        context->run(zepra::copy, b->count - n, 0.0,
                     {CZEPRAContext::advance(handle, n), CZEPRAContext::advance(b->slot, n)});
    // This process's reference to the shared slot is released, and the block now uses the copy.
    context->releaseSlot(CZEPRAContext::slotOf(b->slot));
    b->slot = handle;
}

} // namespace qor
