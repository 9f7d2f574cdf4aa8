#include "Platform/LockFreeList.h"

namespace qor::sys {

namespace {

#if defined(__SANITIZE_THREAD__)
#define QOR_LIST_TSAN 1
#elif defined(__has_feature)
#if __has_feature(thread_sanitizer)
#define QOR_LIST_TSAN 1
#endif
#endif

// The successor of an entry that was the head when it was read. Another thread may have popped the
// entry meanwhile and be writing to it, so the value may be stale; the tagged swap that follows then
// fails and the value is discarded. The entry's memory stays mapped (see the header), which makes
// this unsynchronised read benign; the thread sanitizer is told so.
// (noipa under GCC: a merely non-inlined function may still have its load moved into the caller.)
#if defined(QOR_LIST_TSAN) && defined(__clang__)
__attribute__((no_sanitize("thread"), noinline))
#elif defined(QOR_LIST_TSAN)
__attribute__((no_sanitize("thread"), noipa))
#else
inline
#endif
ListEntry*
staleNext(const ListEntry* entry) {
    return entry->next;
}

inline bool swapHead(unsigned __int128* head, uint64_t oldPtr, uint64_t oldTag, uint64_t newPtr,
                     uint64_t newTag) {
    const unsigned __int128 expected = (static_cast<unsigned __int128>(oldTag) << 64) | oldPtr;
    const unsigned __int128 desired = (static_cast<unsigned __int128>(newTag) << 64) | newPtr;
    return __sync_bool_compare_and_swap(head, expected, desired);
}

} // namespace

// The tag is read before the pointer: a swap can only succeed when the head still holds both, and
// since the tag never repeats, the pointer read must then belong to that same head.

void LockFreeList::push(ListEntry* entry) {
    for (;;) {
        const uint64_t tag = __atomic_load_n(&head_.half[1], __ATOMIC_ACQUIRE);
        const uint64_t first = __atomic_load_n(&head_.half[0], __ATOMIC_ACQUIRE);
        entry->next = reinterpret_cast<ListEntry*>(first);
        if (swapHead(&head_.whole, first, tag, reinterpret_cast<uint64_t>(entry), tag + 1)) return;
    }
}

ListEntry* LockFreeList::pop() {
    for (;;) {
        const uint64_t tag = __atomic_load_n(&head_.half[1], __ATOMIC_ACQUIRE);
        const uint64_t first = __atomic_load_n(&head_.half[0], __ATOMIC_ACQUIRE);
        if (first == 0) return nullptr;
        ListEntry* entry = reinterpret_cast<ListEntry*>(first);
        const ListEntry* next = staleNext(entry);
        if (swapHead(&head_.whole, first, tag, reinterpret_cast<uint64_t>(next), tag + 1)) return entry;
    }
}

ListEntry* LockFreeList::flush() {
    for (;;) {
        const uint64_t tag = __atomic_load_n(&head_.half[1], __ATOMIC_ACQUIRE);
        const uint64_t first = __atomic_load_n(&head_.half[0], __ATOMIC_ACQUIRE);
        if (first == 0) return nullptr;
        if (swapHead(&head_.whole, first, tag, 0, tag + 1)) return reinterpret_cast<ListEntry*>(first);
    }
}

bool LockFreeList::isEmpty() const {
    return __atomic_load_n(&head_.half[0], __ATOMIC_ACQUIRE) == 0;
}

} // namespace qor::sys
