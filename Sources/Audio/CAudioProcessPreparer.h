// Processes a container will want later, made off the audio thread.
//
// A container whose children come and go while audio runs (the alternatives of a process switch, the
// children of a container whose links follow bypass states, the levels of a stack) declares once, while
// it is made, every kind of process it may make: a definition with the identity its process takes
// (name, group, element, stack and group binding). The audio thread says how many of each kind should
// wait (want) and takes them (take); the preparer makes what is wanted on a thread that may allocate:
// at once when asked on such a thread, otherwise on the library's worker (CAudioWorker), which the
// audio thread wakes without a lock.
//
// A prepared process is made inside a CAudioProcessPreparation (its listeners prepared, not linked),
// with its own structure built (buildPrepared) and its room made (prepareRoom); it waits in its kind's
// lock-free list inside an item that carries its name. The audio thread adopts what it takes
// (adoptPrepared: its clock and its listeners) and links it; it allocates nothing and takes no lock.
// Items it no longer needs go back (giveBack) and are freed where the next preparation runs, and so are
// the processes and other objects the audio thread retired to the context (CZEPRAContext::retire).
//
// Only the audio thread pops a kind's list. A preparation that drops what waits (made for another
// rate) takes the whole list at once and frees it only once no take that may have read its first
// entry is under way (each take is bracketed by a count, odd while it runs), so a losing pop never
// reads freed memory, whatever the allocator.
//
// The preparer holds copies of what making a process needs and never reads its owner, which the audio
// thread owns. It is shared by its owner and the worker's queue: it goes when neither holds it. When
// the owner goes (retire) the preparer waits for a preparation under way and frees what it holds at
// once, while the definitions and the collector still exist; a job still queued then only lets it go.
#pragma once

#include <atomic>

#include "Audio/CAudioParam.h"
#include "Audio/CAudioWorker.h"
#include "Audio/CZEPRAContext.h"
#include "Core/CArray.h"
#include "Core/CString.h"
#include "Platform/CriticalSection.h"
#include "Platform/LockFreeList.h"

namespace qor {

class CAudioProcessBase;
class CAudioProcessDefBase;
struct CAudioProcessEnv;

// A process with the name it points at (CAudioProcessBase::name), in a list or owned by a container;
// retired whole (process and name) when the audio thread lets it go.
struct CProcessSeqItem : CCheckedObject, CZEPRARetired {
    ~CProcessSeqItem() override;
    CString name;
    CAudioProcessBase* process = nullptr; // owned
};

// A thread that prepares: makes the process (inside a CAudioProcessPreparation the caller holds open),
// builds its children and its room, and with a known input rate (above 0) what its first format at
// that rate sets up (prepareFormat); null (logged) when it cannot be made.
CProcessSeqItem* makePreparedItem(CAudioProcessDefBase* definition, const CString& name,
                                  CAudioProcessEnv& environment, int group, int element, bool inStack,
                                  bool groupBound, double rate = 0.0);

class CProcessPreparer : public CAudioWorkerJob {
public:
    // One kind of process: what createProcess is given, and the processes of it that wait.
    struct Kind : CCheckedObject {
        CAudioProcessDefBase* definition = nullptr;
        CString name;
        int group = 0;
        int element = 0;
        bool inStack = false;
        bool groupBound = false;
        sys::LockFreeList ready;
        std::atomic<int> readyCount{0};
        std::atomic<int> wanted{0};
    };

    // A preparer for the processes of an instance's graph (one hold, the owner's).
    explicit CProcessPreparer(CAudioProcessEnv* environment);

    // ---- The owner, while it is made (before the audio thread can reach it).
    // Declares a kind; its index. `wanted` of it are made by the first preparation.
    int addKind(CAudioProcessDefBase* definition, const CString& name, int group, int element, bool inStack,
                bool groupBound, int wanted);
    int kindCount() const { return m_kinds.count(); }
    const Kind& kindAt(int kind) const { return *m_kinds[kind]; }

    // ---- The owner's thread (the audio thread while processing runs); no lock, no allocation.
    // A prepared item of the kind, or null when none waits. Its process is adopted by the caller.
    CProcessSeqItem* take(int kind);
    // How many processes of the kind should wait.
    void want(int kind, int count);
    // An item for the preparing thread to free (its process unlinked, or taken out of it).
    void giveBack(CProcessSeqItem* item);
    // Makes what is wanted now on a thread that may allocate, or queues it on the worker.
    void request();
    // The sample rate the processes will receive (0: not known). The next preparation replaces those
    // made for another rate by processes whose first format at this rate is set up beforehand.
    void setRate(double rate) { m_rate.store(rate, std::memory_order_release); }
    // The owner is going (a thread that may free): waits for a preparation under way, frees what waits;
    // nothing more is made, and the preparer goes once the worker's queue lets it go.
    void retire();

    // ---- A non-audio thread.
    // Frees what was given back, what the audio thread retired to the context and the processes beyond
    // what is wanted; makes what is missing.
    void prepare();
    void runJob() override {
        prepare();
        release();
    }

private:
    ~CProcessPreparer() override;
    void release();
    CProcessSeqItem* make(Kind& kind);
    void freeGiven();
    // Frees every item of the kind's list (taken at once; see above).
    void dropReady(Kind& kind);
    // Returns the count a queued job added to the collector's preparations (when `counted`).
    void countDone(bool counted);

    CAudioProcessEnv* m_environment = nullptr;
    CPtrArray<Kind> m_kinds;
    sys::LockFreeList m_given;
    std::atomic<double> m_rate{0.0};
    double m_madeRate = 0.0; // the rate of the processes waiting (under m_prepareLock)
    std::atomic<int> m_refs{1};
    std::atomic<bool> m_alive{true};
    std::atomic<uint32_t> m_taking{0}; // odd while the audio thread pops
    std::atomic<bool> m_counted{false}; // a queued job is counted in the collector's preparations
    sys::CriticalSection m_prepareLock{4000}; // one preparation at a time (never the audio thread's)
};

} // namespace qor
