// The processing context of a plug-in instance: the owner of the audio graph's sample memory and the
// place where every kernel operation runs.
//
// Sample memory is held in 4000 reference-counted work slots. Each slot's buffer comes from the run-time
// heap (made ahead by another thread where it can: the buffer reserve, below), only grows, and is freed
// with the context (a buffer a slot gives up when it grows is freed by the reserve's next top-up). A slot reference is an int: the slot index in bits
// 0-11 and a signed byte offset in bits 12-31 (n samples = n * 32768); -1 means none.
//
// Work is described as an op (a kernel, a count, a constant and up to five operand references) and run
// at once on the submitting thread: when submitOp returns the result is in its buffer and the op's own
// operand references are given back. The context takes no lock: all users of one context run on one
// thread at a time (the audio thread while processing, the main thread while the instance is built and
// torn down); only its buffer reserve and its retired objects are reached by other threads, through
// lock-free lists and atomics: a thread destroying what the context's thread retired (freeRetired)
// records the slot releases it makes, and the context's thread applies them (applyDeferred).
//
// Free slots wait in lists by the size of their buffer: a request takes the most recently released slot
// of the smallest size that holds it, so a buffer only grows when no free slot is large enough. A slot
// that must grow takes its new buffer from the buffer reserve when one of the size waits there (made
// ahead by a thread that may allocate) and puts the buffer it gives up there to be freed by such a
// thread; only a slot the reserve has nothing for allocates on the context's thread.
//
// Acquiring a slot never writes outside the slot table: when no slot is free, or a buffer cannot be
// grown, acquireSlot returns -1 and the caller goes without (a process passes its input through).
// Retaining or releasing a reference to a slot that does not exist or is free changes nothing.
//
// While a run plan records a chunk (setRecorder), every op that runs is told to it, and so is what a
// replay of the chunk could not do: an op left out for an empty operand, a slot not had or grown, and
// samples reached outside an op (samples(); the host's input and output go through ioSamples, which the
// wrapper records itself).
#pragma once

#include <atomic>
#include <cstdint>
#include <initializer_list>

#include "Audio/CAudioWorker.h"
#include "Core/CArray.h"
#include "Core/CCheckedObject.h"
#include "Core/CMap.h"
#include "kernels/ZepraKernels.h"
#include "kernels/ZepraOp.h"
#include "Platform/LockFreeList.h"

// Per-context state shared by several users, kept under a key (65535: the filter generators' kernel
// sets; 57311: the convolution engine's FFT set-ups). The context owns it.
class CZEPRAContextWorkspace : public qor::CCheckedObject {
public:
    virtual ~CZEPRAContextWorkspace();
};

namespace qor {

class CAudioRunPlan;
class CAudioProcessLink;

// An object the context's thread no longer uses and has cut loose from everything else that thread owns
// (a process taken out of the graph and unhooked, a filter design or plan replaced): it waits in the
// context's retired list until a thread that may free destroys it (the next preparation, suspend or
// close), so that the context's thread frees nothing while it runs.
class CZEPRARetired : public sys::ListEntry {
public:
    CZEPRARetired() { next = nullptr; }
    virtual ~CZEPRARetired() = default;
};

// Buffers for work slots, made ahead by a thread that may allocate and taken by the context's thread
// when a slot grows; the buffers slots give up wait here until such a thread frees them. Buffers come
// in size classes (2^k bytes, one for each k). Only the context's thread takes a waiting buffer (one
// consumer); any thread adds buffers, frees given-up ones or raises the counts that should wait. No
// lock: the state shared between the threads is lock-free lists and atomic counts.
class CZEPRABufferReserve {
public:
    static constexpr int kClasses = 31;

    CZEPRABufferReserve() = default;
    // Frees every buffer waiting and given up.
    ~CZEPRABufferReserve();
    CZEPRABufferReserve(const CZEPRABufferReserve&) = delete;
    CZEPRABufferReserve& operator=(const CZEPRABufferReserve&) = delete;

    // The class of a buffer of exactly `bytes` bytes; -1 when `bytes` is not a power of two of a class.
    static int classOf(int bytes);

    // ---- The context's thread; no lock, no allocation.
    // A waiting buffer of the class, or null.
    void* take(int sizeClass);
    // A buffer of at least 16 bytes a slot gave up (or null): freed by the next top-up.
    void giveUp(void* buffer);

    // ---- Any thread.
    // At least `count` buffers of the class should wait (a lower count leaves the target as it is).
    void want(int sizeClass, int count);
    int wanted(int sizeClass) const;
    int waiting(int sizeClass) const;
    // A thread that may allocate: frees the given-up buffers and makes what should wait.
    void topUp();

private:
    sys::LockFreeList m_spare[kClasses];
    std::atomic<int> m_waiting[kClasses];
    std::atomic<int> m_wanted[kClasses];
    sys::LockFreeList m_givenUp;
};

// Buffers one preparation made off the context's thread for the slots it knows it will take there
// (one per slot request, of the capacity the context gives such a slot). The context uses them first
// while they are lent to it (lendBuffers); what is left goes to the reserve's given-up buffers. Reached
// by one thread at a time: the preparing thread fills it, the context's thread takes from it.
class CZEPRABufferBag {
public:
    CZEPRABufferBag() = default;
    // Frees the buffers still held.
    ~CZEPRABufferBag();
    CZEPRABufferBag(const CZEPRABufferBag&) = delete;
    CZEPRABufferBag& operator=(const CZEPRABufferBag&) = delete;

    // A thread that may allocate: a buffer for a slot request of `bytes`; false when none can be had.
    bool addFor(int bytes);
    // A held buffer of the class, or null.
    void* take(int sizeClass);
    bool holds(int sizeClass) const;
    int count() const { return m_buffers.count(); }
    // Hands every buffer still held to the reserve's given-up list (no allocation, no lock).
    void giveUpTo(CZEPRABufferReserve& reserve);

private:
    struct Held {
        void* buffer;
        int sizeClass;
    };
    CArray<Held> m_buffers;
};

struct CZEPRASlot {
    void* buffer = nullptr; // run-time heap; null until first sized
    int32_t capacity = 0;   // bytes
    // Free: index of the next free slot of its size (-1 ends the chain). In use: the reference count.
    int32_t link = -1;
    bool inUse = false;
};

class CZEPRAContext : public CCheckedObject {
public:
    static constexpr int kSlotCount = 4000;
    // The smallest buffer a slot is given: a chunk of 512 samples of 8 bytes.
    static constexpr int kMinimumSlotBytes = 4096;
    static constexpr int kSlotMask = 0xFFF;
    static constexpr int kSampleStep = 32768; // one 8-byte sample of offset in a reference

    static int slotOf(int ref) { return ref & kSlotMask; }
    static int byteOffsetOf(int ref) { return ref >> 12; }
    // The reference advanced by n samples.
    static int advance(int ref, int samples) { return ref + samples * kSampleStep; }
    // Free lists: one for slots without a buffer (0), one per buffer size class (2^k bytes: k).
    static constexpr int kFreeLists = CZEPRABufferReserve::kClasses + 1;

    // An empty context: slots handed out in index order 0, 1, 2 ...
    CZEPRAContext();
    // Flushes, deletes every workspace, frees every slot buffer (slots still in use included) and every
    // pooled op record.
    ~CZEPRAContext();
    CZEPRAContext(const CZEPRAContext&) = delete;
    CZEPRAContext& operator=(const CZEPRAContext&) = delete;

    // A free slot with one reference and a buffer of at least `bytes` bytes: the slot released last of
    // the smallest size that holds the request, or (when no free slot is that large) the slot released
    // last of the largest size below it, whose buffer is replaced (old contents lost, new memory not
    // cleared), or a slot without a buffer. -1 when no slot is free or the buffer cannot be had.
    int acquireSlot(int bytes);
    // Adds one reference to slot `index` (the low 12 bits of a reference).
    void retainSlot(int index);
    // Removes one reference; the last one puts the slot at the front of its size's free list (the slot
    // released last is handed out next), keeping its buffer.
    void releaseSlot(int index);

    // Ops: a record from the pool (or a new one), filled by the caller, then submitted.
    CZEPRAOp* newOp();
    // Sets operand i from a slot reference: the slot gains a reference for the op's lifetime. A
    // reference to a missing or free slot leaves the operand empty; an op with an empty operand is not
    // run.
    void setOperand(CZEPRAOp* op, int i, int ref);
    // Runs the kernel, gives back the operands' references (last first) and pools the record.
    void submitOp(CZEPRAOp* op);
    // Builds and submits one op: refs are the operand references in order.
    void run(const CZEPRAOpDesc& desc, int count, double constant, std::initializer_list<int> refs);
    // Completes every queued op. Ops always run inside submitOp, so there is never anything to wait for.
    void flush() {}

    // The workspace kept under `key`, or null. insertWorkspace hands one over (an existing one under
    // the same key is deleted first).
    CZEPRAContextWorkspace* findWorkspace(int key) const;
    void insertWorkspace(int key, CZEPRAContextWorkspace* workspace);

    // The samples a reference names (the slot's buffer plus the byte offset); null for a missing slot.
    // Outside an op: a chunk being recorded can no longer be replayed.
    double* samples(int ref) const;
    // The same for the host's input and output blocks, which the run plan records as such.
    double* ioSamples(int ref) const;
    const CZEPRASlot& slot(int index) const { return m_slots[index]; }
    int refCount(int index) const;
    // Counts the slot buffers replaced (a run plan's recorded addresses hold while it stays).
    uint32_t bufferChanges() const { return m_bufferChanges; }
    // Slots currently in use, and the most ever in use at once.
    int usedSlotCount() const { return m_used; }
    int peakUsedSlotCount() const { return m_peakUsed; }
    // Takes free slots out of the free list for the caller, one reference each: walks the list from its
    // head and takes each slot `wanted(index)` holds for, until `count` are taken; returns how many
    // were taken. A run plan keeps the slots of its chunk-long blocks so while it replays.
    template <class Wanted>
    int takeFreeSlots(int count, Wanted wanted) {
        int taken = 0;
        for (int list = 0; list < kFreeLists; ++list) {
            for (int* link = &m_freeHeads[list]; *link >= 0 && taken < count;) {
                const int index = *link;
                CZEPRASlot& s = m_slots[index];
                if (!wanted(index)) {
                    link = &s.link;
                    continue;
                }
                *link = s.link;
                s.link = 1;
                s.inUse = true;
                ++taken;
                if (++m_used > m_peakUsed) m_peakUsed = m_used;
            }
        }
        return taken;
    }
    // Makes `count` free slots hold buffers of at least the largest capacity any slot has, and at least
    // `bytes` (those that do count; the others grow, the largest first, then slots without a buffer in
    // index order), so that a block that needs more slots than the blocks before it (a crossfade) finds
    // them sized; they are handed out in the order they were counted or grown. Runs off the audio thread.
    void reserveSlots(int count, int bytes = 0);

    // The reserve slot growth takes buffers from; the context owns it, and another thread may reach
    // it while the context lives (see CZEPRABufferReserve).
    CZEPRABufferReserve& bufferReserve() { return m_reserve; }
    // How many slot buffers were allocated on the context's thread because the reserve had none.
    uint32_t bufferMisses() const { return m_bufferMisses; }
    // While a bag is lent (null: none), slots that grow take its buffers before the reserve's.
    void lendBuffers(CZEPRABufferBag* bag) { m_lent = bag; }
    // The capacity a slot asked for `bytes` is given: a power of two, at least kMinimumSlotBytes.
    static int capacityFor(int bytes);

    // ---- Links kept for the ports.
    // A port that has no spare link left (a chain relinked again before the links it had drained)
    // takes one that waits here, and a drained link its port cannot keep comes back here: relinking on
    // the context's thread neither makes nor frees a link. A thread that may allocate makes what
    // should wait (topUpLinks); only the context's thread takes and keeps (one consumer).
    static constexpr int kReservedLinks = 16;
    // The context's thread: a waiting link (renewed when it was kept), or null.
    CAudioProcessLink* takeReservedLink();
    // The context's thread: keeps a drained link (renewed here); false when kReservedLinks wait already.
    bool keepLink(CAudioProcessLink* link);
    // A thread that may allocate: makes links until kReservedLinks wait.
    void topUpLinks();
    // Any thread (the context's thread after it took from the reserves): queues a job on the library's
    // worker that tops up the buffer reserve and the links (once until it runs; no lock, no allocation).
    void askForTopUp() { m_topUp.queueOwned(); }

    // ---- Retired objects.
    // The context's thread: the object waits for freeRetired (no lock, no allocation).
    void retire(CZEPRARetired* object) {
        if (object) m_retired.push(object);
    }
    bool hasRetired() const { return !m_retired.isEmpty(); }
    // Any thread that may free, while the context's thread runs or not: destroys the retired objects.
    // The slot references their destructors give back wait until the context's thread applies them
    // (applyDeferred), and so does whatever else of the context's they return (isFreeingRetired).
    void freeRetired();
    // True on a thread inside freeRetired: what a destructor gives back to the context's own records
    // waits for the context's thread.
    static bool isFreeingRetired();
    // The context's thread (at the start of a block, or while it is not running): gives back the slot
    // references released inside freeRetired. Without any, one relaxed load.
    void applyDeferred() {
        if (m_deferredAny.load(std::memory_order_acquire)) applyDeferredReleases();
    }

    // Diagnostics: a function told of every op just before its kernel runs (null for none).
    using OpObserver = void (*)(void* user, const CZEPRAOp* op);
    void setOpObserver(OpObserver observer, void* user) {
        m_observer = observer;
        m_observerUser = user;
    }
    bool hasOpObserver() const { return m_observer != nullptr; }

    // The run plan recording the chunk that runs now; null when none.
    void setRecorder(CAudioRunPlan* recorder) { m_recorder = recorder; }
    CAudioRunPlan* recorder() const { return m_recorder; }
    // The chunk being recorded (if any) cannot be replayed.
    void spoilRecording() const;

private:
    // Replaces the slot's buffer with one of at least `bytes` bytes; false when none can be had.
    bool growSlot(CZEPRASlot& slot, int bytes);
    bool valid(int index) const { return index >= 0 && index < kSlotCount && m_slots[index].inUse; }
    // The free list a slot of `capacity` bytes waits in (0: no buffer; k: at least 2^k bytes).
    static int listOf(int capacity);
    // Unhooks the head of a free list and marks it in use with one reference.
    int takeHead(int list);
    void pushFree(int index);
    // A release made inside freeRetired, counted for the context's thread.
    void deferRelease(int index);
    void applyDeferredReleases();
    static constexpr int kDeferredWords = (kSlotCount + 63) / 64;

    CZEPRASlot m_slots[kSlotCount];
    int m_freeHeads[kFreeLists];
    int m_used = 0;
    int m_peakUsed = 0;
    int m_largest = 0; // the largest slot capacity
    uint32_t m_bufferChanges = 0;
    uint32_t m_bufferMisses = 0;
    CZEPRABufferReserve m_reserve;
    CZEPRABufferBag* m_lent = nullptr;
    CZEPRAOp* m_pool = nullptr;
    CMap<int, CZEPRAContextWorkspace*> m_workspaces;
    OpObserver m_observer = nullptr;
    void* m_observerUser = nullptr;
    CAudioRunPlan* m_recorder = nullptr;
    // The worker's job that tops the reserves up; the context waits for it before it goes.
    class TopUpJob : public CAudioWorkerOwnedJob {
    public:
        explicit TopUpJob(CZEPRAContext* context) : m_context(context) {}

    protected:
        void runOwnedJob() override;

    private:
        CZEPRAContext* m_context;
    };
    TopUpJob m_topUp{this};
    sys::LockFreeList m_links;            // links kept for the ports
    std::atomic<int> m_linkCount{0};       // entries of m_links
    sys::LockFreeList m_retired;
    std::atomic<int> m_freeing{0}; // threads inside freeRetired
    std::atomic<bool> m_deferredAny{false};
    std::atomic<uint64_t> m_deferredMask[kDeferredWords]; // slots with deferred releases
    std::atomic<int32_t> m_deferred[kSlotCount];            // deferred releases per slot
};

// The context operations under their working names.
inline int zepraAcquireSlot(CZEPRAContext* c, int bytes) {
    return c->acquireSlot(bytes);
}
inline void zepraRetainSlot(CZEPRAContext* c, int index) {
    c->retainSlot(index);
}
inline void zepraReleaseSlot(CZEPRAContext* c, int index) {
    c->releaseSlot(index);
}
inline CZEPRAOp* zepraNewOp(CZEPRAContext* c) {
    return c->newOp();
}
inline void zepraSubmitOp(CZEPRAContext* c, CZEPRAOp* op) {
    c->submitOp(op);
}
inline void zepraContextFlush(CZEPRAContext* c) {
    c->flush();
}
inline CZEPRAContextWorkspace* zepraFindWorkspace(CZEPRAContext* c, int key) {
    return c->findWorkspace(key);
}

} // namespace qor
