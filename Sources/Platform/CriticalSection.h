// Re-entrant lock: the owning thread may enter it again; each enter needs its leave.
#pragma once

namespace qor::sys {

class CriticalSection {
public:
    // The spin count is accepted for callers that pass one and otherwise ignored.
    explicit CriticalSection(int spinCount = 4000);
    ~CriticalSection();
    CriticalSection(const CriticalSection&) = delete;
    CriticalSection& operator=(const CriticalSection&) = delete;

    // A rank of the plug-in's lock order (Platform/LockRank.h); 0, the default, is not checked. Set it
    // before the lock is used.
    void setRank(int rank) { rank_ = rank; }
    int rank() const { return rank_; }

    void enter();
    // Enters without waiting; false when another thread holds the lock.
    bool tryEnter();
    void leave();

private:
    // Room for the system's mutex (its size and alignment are checked where it is made).
    alignas(8) unsigned char mutex_[40];
    int rank_ = 0;
};

// Enters the section for the lifetime of the object.
class ScopedLock {
public:
    explicit ScopedLock(CriticalSection& section) : section_(section) { section_.enter(); }
    ~ScopedLock() { section_.leave(); }
    ScopedLock(const ScopedLock&) = delete;
    ScopedLock& operator=(const ScopedLock&) = delete;

private:
    CriticalSection& section_;
};

// Made visible to test programs: code that spins or yields while another thread finishes something
// calls noteSpin() once per round. The plug-in's own definition does nothing (and is weak); a
// program that counts what a thread does defines its own. A thread that waits for a CriticalSection
// waits in pthread_mutex_lock, where such a program sees it.
void noteSpin() noexcept;

} // namespace qor::sys
