// Process records, lifecycle, ports, links and forwards.
#include "Audio/CAudioProcessBase.h"

#include <atomic>
#include <cmath>
#include <cstdio>
#include <utility>

#include "Audio/CAudioParam.h"
#include "Audio/CAudioParamCollector.h"
#include "Audio/CAudioParamFilter.h"
#include "Core/CError.h"

namespace qor {

__attribute__((weak)) void noteProcessDestroyed() noexcept {}

namespace {

// What process calls could not write: a slot a kind (by the literal's address), claimed on first use.
// More kinds than slots count in the last one under its first kind.
struct DeferredLimitLine {
    std::atomic<const char*> what{nullptr};
    std::atomic<int32_t> count{0};
};
constexpr int kDeferredLimitKinds = 8;
DeferredLimitLine g_deferredLimitLines[kDeferredLimitKinds];

// Finds the slot of `what` by comparing addresses. It uses a slot that already holds it, or a free
// slot it claims with compare-exchange, or a slot that another thread claimed for the same literal
// in the meantime (the failed exchange leaves it in expected). The last slot takes the count
// whatever its kind, so a ninth kind is counted under the eighth's text. There is no lock and no
// allocation, so this can run inside a process call.
void deferLimitLine(const char* what) {
    for (int i = 0; i < kDeferredLimitKinds; ++i) {
        DeferredLimitLine& line = g_deferredLimitLines[i];
        const char* expected = nullptr;
        if (line.what.load(std::memory_order_acquire) == what ||
            line.what.compare_exchange_strong(expected, what, std::memory_order_acq_rel) || expected == what ||
            i == kDeferredLimitKinds - 1) {
            line.count.fetch_add(1, std::memory_order_release);
            return;
        }
    }
}

} // namespace

void flushGraphLimitLogs() {
    // Inside a process call nothing is printed: the counts wait for a flush made outside
    // processing.
    if (CAudioParamThreadRole::processing()) return;
    for (DeferredLimitLine& line : g_deferredLimitLines) {
        // The kind stays claimed: the next count of it needs no new slot.
        const int32_t n = line.count.exchange(0, std::memory_order_acq_rel);
        // A kind counted zero times since the last flush prints nothing. This covers slots never
        // claimed, whose text is null.
        if (n == 1)
            debugPrint("audio graph: %s (once during processing)", line.what.load(std::memory_order_acquire));
        else if (n > 1)
            debugPrint("audio graph: %s (%d times during processing)", line.what.load(std::memory_order_acquire),
                       int(n));
    }
}

// Outside processing, the lines counted earlier are written first, so they come before this one in
// the log.
void graphLimitLog(const char* what, const CString* processName) {
    if (CAudioParamThreadRole::processing()) {
        deferLimitLine(what);
        return;
    }
    flushGraphLimitLogs();
    if (processName)
        debugPrintCtx(*processName, "audio graph: %s", what);
    else
        debugPrint("audio graph: %s", what);
}

// ---------------------------------------------------------------------------------------------------
// Queues and buffer sets.

CAudioLinkQueue::CAudioLinkQueue() {
    // Links the 16 blocks into a circle. Front and end start on the same block, which means empty.
    // One block always stays free between end and front, so a full queue holds 15.
    for (int i = 0; i < kBlocks; ++i)
        blocks[i].next = &blocks[(i + 1) % kBlocks];
    front = end = &blocks[0];
}

// Sums the counts from front up to end; an empty queue gives 0.
int CAudioLinkQueue::queuedSamples() const {
    int n = 0;
    for (const CAudioLinkBlock* b = front; b != end; b = b->next)
        n += b->count;
    return n;
}

// Each queued block gives back its one slot reference. Its slot and count are cleared so that the
// idle part of the ring holds no handle. Afterwards front equals end, and end is not moved.
void CAudioLinkQueue::drain(CZEPRAContext* context) {
    while (front != end) {
        if (front->slot >= 0) context->releaseSlot(CZEPRAContext::slotOf(front->slot));
        front->slot = -1;
        front->count = 0;
        front = front->next;
    }
}

// queueCapacity starts at 1, so queue 0 exists from construction. A link's refreshFront reads it
// even when the set has no channel.
CAudioLinkBufferSet::CAudioLinkBufferSet(CZEPRAContext* ctx, double rate) : sampleRate(rate), context(ctx) {
    queues[0] = new CAudioLinkQueue;
}

// Deletes every queue made, not only those in use, and drains each first so that its slot
// references go back to the context.
CAudioLinkBufferSet::~CAudioLinkBufferSet() {
    for (int i = queueCapacity - 1; i >= 0; --i) {
        queues[i]->drain(context);
        delete queues[i];
    }
}

// Drains all queueCapacity queues, including those past channelCount, and unchains them. byId is
// cleared only up to idRange, because entries past it were never set. The queue objects stay for
// the next channels.
void CAudioLinkBufferSet::reset(double rate) {
    for (int i = 0; i < queueCapacity; ++i) {
        queues[i]->drain(context);
        queues[i]->next = nullptr;
    }
    for (int i = 0; i < idRange; ++i)
        byId[i] = nullptr;
    idRange = 0;
    channelCount = 0;
    sampleRate = rate;
}

// Clamped to 32 and never shrinks. Example: n = 8 on a fresh set makes queues 1 to 7.
void CAudioLinkBufferSet::reserveQueues(int n) {
    if (n > kMaxChannels) n = kMaxChannels;
    while (queueCapacity < n)
        queues[queueCapacity++] = new CAudioLinkQueue;
}

// Takes the queue at index channelCount, making one only when every made queue is in use. It
// chains that queue after the previous channel's queue and maps the id to it. Example: with
// idRange 2 and id 17, entries 2 to 17 are nulled and idRange becomes 18, so queueOf finds no
// stale pointer there.
bool CAudioLinkBufferSet::addChannel(int id, int tag, int latency) {
    if (id < 0 || id >= kMaxChannels || channelCount >= kMaxChannels) {
        graphLimitLog("channel refused: buffer set full or channel id out of range", nullptr);
        return false;
    }
    if (id >= idRange) {
        for (int i = idRange; i <= id; ++i)
            byId[i] = nullptr;
        idRange = id + 1;
    }
    if (channelCount == queueCapacity) queues[queueCapacity++] = new CAudioLinkQueue;
    CAudioLinkQueue* q = queues[channelCount];
    q->next = nullptr;
    if (channelCount > 0) queues[channelCount - 1]->next = q;
    // The 16 blocks are rewritten only when the metadata differs, so a reused queue for the same
    // channel is left as it is.
    if (q->blockChannelId != id || q->blockStreamTag != tag || q->blockLatency != latency) {
        for (CAudioLinkBlock& b : q->blocks) {
            b.channelId = id;
            b.streamTag = tag;
            b.latency = latency;
        }
        q->blockChannelId = id;
        q->blockStreamTag = tag;
        q->blockLatency = latency;
    }
    byId[id] = q;
    ++channelCount;
    return true;
}

// Writes into the block at end and advances end; that block now holds the caller's reference.
void CAudioLinkBufferSet::push(int channelId, int slot, int n) {
    CAudioLinkQueue* q = queueOf(channelId);
    // A refused block has no other holder, so its reference is released here.
    if (!q || q->isFull()) {
        if (slot >= 0) context->releaseSlot(CZEPRAContext::slotOf(slot));
        return;
    }
    q->end->slot = slot;
    q->end->count = n;
    q->end = q->end->next;
}

// Used by openBufferSet. A set without channels, or with any empty queue, counts as holding no
// data and is dropped there.
bool CAudioLinkBufferSet::allQueuesHoldData() const {
    if (channelCount == 0) return false;
    for (int i = 0; i < channelCount; ++i)
        if (queues[i]->isEmpty()) return false;
    return true;
}

// ---------------------------------------------------------------------------------------------------
// Links.

CAudioProcessLink::CAudioProcessLink(CZEPRAContext* ctx, int srcPort, double offset, int* counter)
    : startOffset(offset), sourcePort(srcPort), context(ctx), portChangeCounter(counter) {
    // Room for four sets before the array has to grow.
    sets.setCapacity(kSpareSets + 2);
    sets.append(new CAudioLinkBufferSet(ctx, 44100.0));
    writeSet = sets[0];
    // The spare for the link's first format change, made with the link.
    CAudioLinkBufferSet* spare = new CAudioLinkBufferSet(ctx, 44100.0);
    spare->reserveQueues(kPreparedQueues);
    spares[spareCount++] = spare;
    // The new link's front blocks point into its first set.
    refreshFront();
}

// The link owns its spares and its time shifts; its working sets are freed by the array.
CAudioProcessLink::~CAudioProcessLink() {
    while (spareCount > 0)
        delete spares[--spareCount];
    for (CAudioTimeShift*& t : timeShifts) {
        delete t;
        t = nullptr;
    }
    timeShiftCount = 0;
    // CPtrArray deletes the sets, last (newest) first.
}

// frontCount is at least 1 whenever there is a front set, because queue 0 always exists. Example:
// the front set drops from 4 channels to 2, so entries 2 and 3 are nulled and frontCount becomes
// 2.
void CAudioProcessLink::refreshFront() {
    CAudioLinkBufferSet* set = frontSet();
    int filled = 0;
    if (set) {
        frontBlocks[0] = set->queues[0]->front;
        for (int i = 1; i < set->channelCount; ++i)
            frontBlocks[i] = set->queues[i]->front;
        filled = set->channelCount > 1 ? set->channelCount : 1;
    }
    // The entries past the set's channels are empty: only those filled before need clearing.
    for (int i = filled; i < frontCount; ++i)
        frontBlocks[i] = nullptr;
    frontCount = filled;
}

// Reads only channel 0's front block. With marks 1 and -1 (set when a new front set takes over),
// (q - 1) ^ -1 equals -q, so 256 queued reads as -256. With both marks 0 the result would be q
// itself.
int CAudioProcessLink::readAvailable() {
    refreshFront();
    const int queued = frontBlocks[0] ? frontBlocks[0]->count : 0;
    return (queued - switchMark0) ^ switchMark1;
}

// Picks the spare with the most queues, so that the new period is the most likely to need no new
// queue. The last spare moves into the freed place, keeping the spares packed.
CAudioLinkBufferSet* CAudioProcessLink::takeSet(double rate) {
    if (spareCount == 0) return new CAudioLinkBufferSet(context, rate);
    // The spare with the most queues.
    int best = spareCount - 1;
    for (int i = 0; i < spareCount - 1; ++i)
        if (spares[i]->queueCapacity > spares[best]->queueCapacity) best = i;
    CAudioLinkBufferSet* set = spares[best];
    spares[best] = spares[--spareCount];
    spares[spareCount] = nullptr;
    // A spare is reset when it becomes one (made empty, or reset by retireSet): without channels it holds
    // no block (a push finds no queue), and only the rate is new; its queues are not visited again.
    if (set->channelCount == 0)
        set->sampleRate = rate;
    else
        set->reset(rate);
    return set;
}

// Keeps at most two spares. When both are held, the retired set replaces the smaller spare only if
// it has more queues, and the loser is deleted. Example: spares with 1 and 8 queues and a retired
// set with 4, so the 1-queue spare is deleted and the 4-queue set is kept, reset. Every set kept
// as a spare is reset, which takeSet relies on.
void CAudioProcessLink::retireSet(CAudioLinkBufferSet* set) {
    if (!set) return;
    static_assert(kSpareSets == 2, "the spare kept is chosen between two");
    if (spareCount == kSpareSets) {
        // Keep the sets with more queues.
        CAudioLinkBufferSet*& smallest =
            spares[0]->queueCapacity <= spares[1]->queueCapacity ? spares[0] : spares[1];
        // On equal queue counts the retired set is the one deleted.
        if (smallest->queueCapacity >= set->queueCapacity) {
            delete set;
            return;
        }
        // After the swap, `set` names the old spare, which is deleted, and the spare entry holds
        // the retired set.
        std::swap(smallest, set);
        delete set;
        smallest->reset(smallest->sampleRate);
        return;
    }
    set->reset(set->sampleRate);
    spares[spareCount++] = set;
}

// Trailing sets whose queues are not all filled are taken off the end, including a write set that
// never got a block. So a format that changes twice before the reader catches up leaves no empty
// period behind.
CAudioLinkBufferSet* CAudioProcessLink::openBufferSet(double rate) {
    while (sets.count() > 0 && !sets[sets.count() - 1]->allQueuesHoldData()) {
        retireSet(sets[sets.count() - 1]);
        sets.setCount(sets.count() - 1);
    }
    const bool wasEmpty = sets.count() == 0;
    CAudioLinkBufferSet* set = takeSet(rate);
    sets.append(set);
    writeSet = set;
    // Every set was dropped, so the new set is also the front set. The reader is told of a switch,
    // and the front blocks point into the new set.
    if (wasEmpty) {
        switchMark0 = 1;
        switchMark1 = -1;
        refreshFront();
    }
    return set;
}

// New sets come from takeSet at 44100. writeSet becomes the newest set, or null for n = 0.
void CAudioProcessLink::setBufferSetCount(int n) {
    if (n < 0) n = 0;
    while (sets.count() > n) {
        retireSet(sets[sets.count() - 1]);
        sets.setCount(sets.count() - 1);
    }
    while (sets.count() < n)
        sets.append(takeSet(44100.0));
    writeSet = sets.count() > 0 ? sets[sets.count() - 1] : nullptr;
    refreshFront();
}

// Keeps and resets sets[0], retires the others into spares and frees the time shifts. Each field
// is restored to the state a new link starts in, for `port` at `offset`.
void CAudioProcessLink::renew(int port, double offset) {
    while (sets.count() > 1) {
        retireSet(sets[sets.count() - 1]);
        sets.setCount(sets.count() - 1);
    }
    if (sets.count() == 0)
        sets.append(takeSet(44100.0));
    else
        sets[0]->reset(44100.0);
    writeSet = sets[0];
    // The table is only walked while some shift exists.
    if (timeShiftCount > 0) {
        for (CAudioTimeShift*& t : timeShifts) {
            delete t;
            t = nullptr;
        }
        timeShiftCount = 0;
    }
    hasStartBlocks = false;
    active = true;
    startOffset = offset;
    sourcePort = port;
    switchMark0 = 1;
    switchMark1 = -1;
    available = 0;
    channelCount = 0;
    sampleRate = 44100.0;
    refreshFront();
}

// Acts only when another set follows, so the link always keeps a front set. retireSet either
// resets or deletes the old front set, and both release its blocks. The reader then sees a switch.
void CAudioProcessLink::dropFrontSet() {
    if (sets.count() < 2) return;
    context->spoilRecording();
    retireSet(sets[0]);
    sets.removeAt(0);
    switchMark0 = 1;
    switchMark1 = -1;
    refreshFront();
}

// ---------------------------------------------------------------------------------------------------
// Ports.

CAudioProcessPort::CAudioProcessPort(int n, CZEPRAContext* context) : number(n) {
    for (CAudioPortChannel& c : channels)
        c.channelId = -1;
    // Room for the sources of sums (several links into one channel) and for links still draining
    // beside new ones, so that relinking on the audio thread does not grow the tables.
    sources.setCapacity(kSourceRoom);
    sources.append(nullptr);
    links.setCapacity(kLinkRoom);
    // Every spare a port keeps: a port that has lost one to a link still draining (the output's, a
    // bypass's, when the resampler's stages go in on the audio thread) still has one for the next.
    while (context && spareLinkCount < kSpareLinks)
        spareLinks[spareLinkCount++] = new CAudioProcessLink(context, 0, 0.0, &changeCounter);
}

CAudioProcessPort::~CAudioProcessPort() {
    while (spareLinkCount > 0)
        delete spareLinks[--spareLinkCount];
}

// A spare or a reserved link of the context is renewed for this source port and offset. A reserved
// link is taken only outside a preparation, after its change counter is pointed at this port.
// Otherwise a new link is made, already in the state that renew gives.
CAudioProcessLink* CAudioProcessPort::takeLink(CZEPRAContext* context, int sourcePort, double startOffset) {
    CAudioProcessLink* link = nullptr;
    if (spareLinkCount > 0) {
        link = spareLinks[--spareLinkCount];
        spareLinks[spareLinkCount] = nullptr;
    } else if (context && !CAudioProcessPreparation::isOpen() && (link = context->takeReservedLink())) {
        // One of the context's (only its own thread takes them: a preparation makes its links itself):
        // it counts this port's changes from now on.
        link->portChangeCounter = &changeCounter;
    } else {
        return new CAudioProcessLink(context, sourcePort, startOffset, &changeCounter);
    }
    link->renew(sourcePort, startOffset);
    return link;
}

// Spare room comes first. When both spares are held, the context may keep the link for another
// port; otherwise the link is retired to the context for later deletion, or deleted now when it
// has no context.
void CAudioProcessPort::retireLink(CAudioProcessLink* link) {
    if (!link) return;
    // Drained: nothing of the context's is queued in it.
    if (spareLinkCount == kSpareLinks) {
        // Kept by the context for another port; beyond its reserve, freed where retired objects are.
        if (link->context && link->context->keepLink(link)) return;
        if (link->context)
            link->context->retire(link);
        else
            delete link;
        return;
    }
    // Renewing drops extra sets and time shifts, so a spare holds no block, which releaseLinkSlots
    // relies on.
    link->renew(0, 0.0);
    spareLinks[spareLinkCount++] = link;
}

// ---------------------------------------------------------------------------------------------------
// Process lifecycle.

CAudioProcessBase::CAudioProcessBase() {
    timeShiftList.setCapacity(1);
    // Every outgoing link the table can hold: linking on the audio thread does not grow it.
    outgoing.setCapacity(kMaxOutgoing);
}

// Listeners leave their parameters' lists before anything they point into goes. Remaps are
// released while remapNames still holds the names. Ports go last, deleting their links, sets and
// queued blocks.
CAudioProcessBase::~CAudioProcessBase() {
    noteProcessDestroyed();
    // Listener registrations (none left once unhooked) and remaps.
    releaseListeners();
    if (CAudioParamCollector* c = collector())
        for (CString* n : remapNames)
            c->releaseRemap(*n);
    // Wake-up pool and local cells.
    for (int i = 0; i < wakeupBlockCount; ++i)
        delete[] wakeupBlocks[i];
    for (int i = 0; i < localBlockCount; ++i)
        delete[] localBlocks[i];
    // Bindings.
    for (auto it = bindings.begin(); it; ++it)
        delete it->value;
    bindings.clear();
    for (int i = paramFilters.count() - 1; i >= 0; --i)
        delete paramFilters[i];
    paramFilters.setCount(0);
    remapNames.clearOwned();
    // Ports (and through them links, sets and queued blocks), last first.
    ports.clearOwned();
    // The change queue releases its changes in its own destructor.
}

void CAudioProcessBase::releaseListeners() {
    // Walks in reverse registration order and skips entries without a parameter; the array keeps
    // its capacity.
    for (int i = listeners.count() - 1; i >= 0; --i)
        if (listeners[i] && listeners[i]->param) listeners[i]->param->releaseListener(listeners[i]);
    listeners.setCount(0);
}

namespace {
// The blocks a link's sets hold and the states of its time shifts go back to the context. A link's
// spare sets hold none (a set is reset when it becomes a spare), nor do a port's spare links (renewed
// when they become spares: one empty set, no time shift), so neither is visited: a process retired in a
// change is mostly memory the audio thread has not touched for a while.
void releaseLinkSlots(CAudioProcessLink* link) {
    if (!link) return;
    for (CAudioLinkBufferSet* set : link->sets)
        set->reset(set->sampleRate);
    if (link->timeShiftCount == 0) return;
    for (CAudioTimeShift* t : link->timeShifts)
        if (t) t->delay.releaseSlots();
}
} // namespace

// Afterwards the links' sets hold no blocks and their time shifts no slots. Ports, links and sets
// remain, for the destructor.
void CAudioProcessBase::unhook() {
    releaseListeners();
    for (CAudioProcessPort* port : ports)
        for (CAudioProcessLink* link : port->links)
            releaseLinkSlots(link);
}

bool CAudioProcessBase::onAudioThread() const {
    CAudioParamCollector* c = collector();
    return c && c->isAudioThread();
}

// Without a context, or off the audio thread, the process is deleted at once. On the audio thread
// deletion is deferred, so unhook first gives back what that thread owns.
void CAudioProcessBase::retire(CAudioProcessBase* process) {
    if (!process) return;
    if (!process->context || !process->onAudioThread()) {
        delete process;
        return;
    }
    process->unhook();
    process->context->retire(process);
}

// The same thread rule as retire, without unhooking.
void CAudioProcessBase::retireObject(CZEPRARetired* object) {
    if (!object) return;
    if (context && onAudioThread())
        context->retire(object);
    else
        delete object;
}

// Arrays only grow here and never shrink. Each port's spare links are topped up to two. copyPairs
// gets 17 entries and fastLinks 17; forwardList gets 4. Each of these counts includes the end
// mark.
void CAudioProcessBase::prepareRoom() {
    auto room = [](auto& array, int n) {
        if (array.capacity() < n) array.setCapacity(n);
    };
    for (CAudioProcessPort* port : ports) {
        while (port->spareLinkCount < CAudioProcessPort::kSpareLinks)
            port->spareLinks[port->spareLinkCount++] =
                new CAudioProcessLink(context, 0, 0.0, &port->changeCounter);
        room(port->sources, CAudioProcessPort::kSourceRoom);
    }
    // The rows the bindings' first values take (a group's row, and the first row).
    for (auto it = bindings.begin(); it; ++it)
        it->value->storage.reserveRows(CAudioParamStorage::kRoomyRows, 2);
    // The tables a pass builds: one entry per channel or link and an end mark.
    room(copyPairs, CAudioProcessPort::kMaxChannels + 1);
    room(fastLinks, CAudioProcessPort::kLinkRoom + 1);
    room(forwardList, CAudioProcessPort::kSpareLinks + 2);
}

// Keeps only each link's newest set, the one being written, and retires the older ones. The switch
// marks are set only when sets were dropped. The kept set is then drained; one without channels
// still has queue 0 drained. Each time shift's delay restarts.
void CAudioProcessBase::reset() {
    for (CAudioProcessPort* port : ports) {
        for (CAudioProcessLink* link : port->links) {
            if (link->sets.count() > 1) {
                while (link->sets.count() > 1) {
                    link->retireSet(link->sets[0]);
                    link->sets.removeAt(0);
                }
                link->switchMark0 = 1;
                link->switchMark1 = -1;
            }
            CAudioLinkBufferSet* set = link->frontSet();
            if (set) {
                if (set->channelCount == 0) set->queues[0]->drain(context);
                for (int i = 0; i < set->channelCount; ++i)
                    set->queues[i]->drain(context);
            }
            link->writeSet = set;
            link->refreshFront();
        }
    }
    for (CAudioTimeShift* t : timeShiftList)
        if (t) t->delay.reset();
}

// Linear search that returns the first port with that number, or null.
CAudioProcessPort* CAudioProcessBase::findPort(int number) const {
    for (CAudioProcessPort* p : ports)
        if (p->number == number) return p;
    return nullptr;
}

// A new port changes what the fast path's tables cover, so fastPath is cleared.
CAudioProcessPort* CAudioProcessBase::getPort(int number) {
    if (CAudioProcessPort* p = findPort(number)) return p;
    CAudioProcessPort* p = new CAudioProcessPort(number, context);
    ports.append(p);
    fastPath = false;
    return p;
}

// ---------------------------------------------------------------------------------------------------
// Linking.

CAudioProcessLink* CAudioProcessBase::newLinkInto(CAudioProcessBase* destination, int port, int sourcePort,
                                                  double sourceTime) {
    // The start offset is the source time minus the destination time. Example: a source at 1.5 s
    // and a destination at 1.49 s give about 0.01, which counts as a pending start offset. A
    // difference under kMinOffset counts as none.
    const double d = sourceTime - destination->time;
    if (std::fabs(d) >= kMinOffset) ++destination->pendingStartOffsets;
    CAudioProcessPort* p = destination->getPort(port);
    p->active = true;
    CAudioProcessLink* link = p->takeLink(destination->context, sourcePort, d);
    p->links.append(link);
    destination->fastPath = false;
    return link;
}

// A leaf makes the link and opens a write set at outputSampleRate with every registered output
// channel. A container keeps only the entry, with a null link, and passes the link on. While it
// has no output processes the link becomes a forward from its port 0; otherwise each output
// process gets it.
void CAudioProcessBase::addLink(CAudioProcessBase* destination, int destinationPort, int sourcePort) {
    if (!destination) return;
    if (outgoing.count() >= kMaxOutgoing) {
        graphLimitLog("link refused: 16 outgoing links", name);
        return;
    }
    outgoing.append({destination, destinationPort, sourcePort, nullptr});
    newestOutgoing = outgoing.count() - 1;
    outgoingCount = outgoing.count();
    // Cleared first so that a container's entry has no write set; writeOutput skips null sets.
    writeSets[newestOutgoing] = nullptr;
    if (!isLeaf) {
        if (outputProcesses.isEmpty()) {
            addPortForward(0, destination, destinationPort);
        } else {
            for (CAudioProcessBase* child : outputProcesses)
                child->addLink(destination, destinationPort, sourcePort);
        }
        return;
    }
    CAudioProcessLink* link = newLinkInto(destination, destinationPort, sourcePort, time);
    outgoing[newestOutgoing].link = link;
    CAudioLinkBufferSet* set = link->openBufferSet(outputSampleRate);
    for (int i = 0; i < outputChannelCount; ++i)
        set->addChannel(outputChannels[i].channelId, outputChannels[i].streamTag, outputChannels[i].latency);
    writeSets[newestOutgoing] = set;
}

// Matches destination, port and source port, and only the first match is removed. A leaf's link is
// just marked inactive, leaving the destination port to delete it once drained. writeSets shifts
// down with the entries, so its indexes stay aligned with outgoing.
void CAudioProcessBase::removeLink(CAudioProcessBase* destination, int destinationPort, int sourcePort) {
    int index = -1;
    for (int i = 0; i < outgoing.count(); ++i) {
        const CAudioOutgoingLink& e = outgoing[i];
        if (e.destination == destination && e.destinationPort == destinationPort &&
            e.sourcePort == sourcePort) {
            index = i;
            break;
        }
    }
    if (index < 0) return;
    // Copied because the entry is removed after the recursive calls.
    const CAudioOutgoingLink entry = outgoing[index];
    if (isLeaf) {
        if (CAudioProcessPort* port = destination->findPort(destinationPort)) {
            for (CAudioProcessLink* l : port->links)
                if (l == entry.link) l->active = false;
        }
    } else if (outputProcesses.isEmpty()) {
        removePortForward(0, destination, destinationPort);
    } else {
        for (CAudioProcessBase* child : outputProcesses)
            child->removeLink(destination, destinationPort, sourcePort);
    }
    outgoing.removeAt(index);
    for (int i = index; i + 1 < kMaxOutgoing; ++i)
        writeSets[i] = writeSets[i + 1];
    writeSets[kMaxOutgoing - 1] = nullptr;
    outgoingCount = outgoing.count();
    newestOutgoing = outgoingCount - 1;
}

// Makes a link from this process into the target port and records it as a forward of own port
// `port`. While linkChanges is above 0 the link exists but no set is opened, and writeSet stays
// null. Otherwise a set at sampleRate is opened with the port's channels.
void CAudioProcessBase::addPortForward(int port, CAudioProcessBase* target, int targetPort) {
    if (!target) return;
    CAudioProcessPort* own = getPort(port);
    if (own->forwardCount >= CAudioProcessPort::kMaxForwards) {
        graphLimitLog("forward refused: 64 forwards on a port", name);
        return;
    }
    CAudioPortForward& f = own->forwards[own->forwardCount++];
    own->active = true;
    f.target = target;
    f.targetPort = targetPort;
    f.writeSet = nullptr;
    f.link = newLinkInto(target, targetPort, 0, time);
    fastPath = false;
    if (linkChanges > 0) return;
    f.writeSet = f.link->openBufferSet(sampleRate);
    for (int i = 0; i < own->channelCount; ++i)
        f.writeSet->addChannel(own->channels[i].channelId, own->channels[i].streamTag,
                               own->channels[i].latency);
    if (fastPath) rebuildForwardList();
}

// Marks the forward's link inactive in the target's port, where the target deletes it once
// drained. The later forwards shift down and the freed last entry is cleared. With no port or no
// match nothing changes.
void CAudioProcessBase::removePortForward(int port, CAudioProcessBase* target, int targetPort) {
    CAudioProcessPort* own = findPort(port);
    if (!own) return;
    int index = -1;
    for (int i = 0; i < own->forwardCount; ++i) {
        if (own->forwards[i].target == target && own->forwards[i].targetPort == targetPort) {
            index = i;
            break;
        }
    }
    if (index < 0) return;
    CAudioProcessLink* link = own->forwards[index].link;
    if (CAudioProcessPort* tp = target->findPort(targetPort)) {
        for (CAudioProcessLink* l : tp->links)
            if (l == link) l->active = false;
    }
    for (int i = index; i + 1 < own->forwardCount; ++i)
        own->forwards[i] = own->forwards[i + 1];
    own->forwards[--own->forwardCount] = CAudioPortForward{};
    if (linkChanges == 0 && fastPath) rebuildForwardList();
}

// The first output process takes over from the port-0 forwards. Those forwards are removed before
// the child links, so outgoing audio is not carried twice. Later children get every outgoing link
// as well.
void CAudioProcessBase::addOutputProcess(CAudioProcessBase* child) {
    if (!child) return;
    outputProcesses.append(child);
    const bool first = outputProcesses.count() == 1;
    for (int i = 0; i < outgoing.count(); ++i) {
        const CAudioOutgoingLink e = outgoing[i];
        if (first) removePortForward(0, e.destination, e.destinationPort);
        child->addLink(e.destination, e.destinationPort, e.sourcePort);
    }
}

// Removes the child's copies of every outgoing link. If it was the last output process, a port-0
// forward is made again for each outgoing link. An unknown child changes nothing.
void CAudioProcessBase::removeOutputProcess(CAudioProcessBase* child) {
    int index = -1;
    for (int i = 0; i < outputProcesses.count(); ++i) {
        if (outputProcesses[i] == child) {
            index = i;
            break;
        }
    }
    if (index < 0) return;
    for (int i = 0; i < outgoing.count(); ++i) {
        const CAudioOutgoingLink e = outgoing[i];
        child->removeLink(e.destination, e.destinationPort, e.sourcePort);
    }
    outputProcesses.removeAt(index);
    if (outputProcesses.isEmpty()) {
        for (int i = 0; i < outgoing.count(); ++i) {
            const CAudioOutgoingLink e = outgoing[i];
            addPortForward(0, e.destination, e.destinationPort);
        }
    }
}

// Each removeLink drops outgoing[0], so the loop ends when the table is empty. Each forward's link
// is marked inactive in its target's port before the entry is cleared.
void CAudioProcessBase::unlinkAll() {
    while (!outgoing.isEmpty()) {
        const CAudioOutgoingLink e = outgoing[0];
        removeLink(e.destination, e.destinationPort, e.sourcePort);
    }
    outputProcesses.setCount(0);
    for (CAudioProcessPort* port : ports) {
        for (int i = 0; i < port->forwardCount; ++i) {
            CAudioPortForward& f = port->forwards[i];
            if (CAudioProcessPort* tp = f.target->findPort(f.targetPort)) {
                for (CAudioProcessLink* l : tp->links)
                    if (l == f.link) l->active = false;
            }
            f = CAudioPortForward{};
        }
        port->forwardCount = 0;
    }
    if (fastPath) rebuildForwardList();
}

// One item per forward across all ports, followed by an all-null item as the end mark.
void CAudioProcessBase::rebuildForwardList() {
    forwardList.setCount(0);
    for (CAudioProcessPort* port : ports)
        for (int i = 0; i < port->forwardCount; ++i)
            forwardList.append({port->forwards[i].writeSet, port->current, port});
    forwardList.append({nullptr, nullptr, nullptr});
}

// Made like any incoming link, but no write set is opened: the caller pushes into the link.
CAudioProcessLink* CAudioProcessBase::addExternalInput(int port, int sourcePort, double sourceTime) {
    return newLinkInto(this, port, sourcePort, sourceTime);
}

// Rejects a full table and ids outside a buffer set's range of 0 to 31.
bool CAudioProcessBase::addOutputChannel(int channelId, int streamTag, int latency) {
    if (outputChannelCount >= kMaxOutputChannels || channelId < 0 ||
        channelId >= CAudioLinkBufferSet::kMaxChannels) {
        graphLimitLog("output channel refused", name);
        return false;
    }
    outputChannels[outputChannelCount++] = {channelId, streamTag, latency};
    return true;
}

// Entries with a null link, a container's, are skipped. Each new write set replaces the old one at
// the same index. openBufferSet first drops the link's trailing sets that never got data.
void CAudioProcessBase::openOutputSets() {
    for (int i = 0; i < outgoing.count(); ++i) {
        CAudioProcessLink* link = outgoing[i].link;
        if (!link) continue;
        CAudioLinkBufferSet* set = link->openBufferSet(outputSampleRate);
        for (int c = 0; c < outputChannelCount; ++c)
            set->addChannel(outputChannels[c].channelId, outputChannels[c].streamTag,
                            outputChannels[c].latency);
        writeSets[i] = set;
    }
}

// Every queued block must own a reference, so the slot is retained once per write set before the
// push, which releases it again on refusal. Example: three outgoing links with sets give three
// retains.
void CAudioProcessBase::writeOutput(int channelId, int slot, int n) {
    const int s = CZEPRAContext::slotOf(slot);
    for (int i = 0; i < outgoing.count(); ++i) {
        CAudioLinkBufferSet* set = writeSets[i];
        if (!set) continue;
        context->retainSlot(s);
        set->push(channelId, slot, n);
    }
}

} // namespace qor
