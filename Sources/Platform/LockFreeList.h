// Lock-free last-in first-out list of caller-owned entries (a Treiber stack).
//
// The head is a {pointer, tag} pair swapped by one 16-byte compare-and-swap; every push and pop
// changes the tag, so a pop that read an entry which was popped and pushed again meanwhile fails its
// swap instead of linking a stale successor (the ABA case).
//
// Entries are not owned. Their memory must stay mapped while any list that ever held them is in use
// (pool memory): a losing pop may still read the `next` of an entry another thread took meanwhile.
#pragma once

#include <cstdint>

namespace qor::sys {

struct ListEntry {
    ListEntry* next;
};

class alignas(16) LockFreeList {
public:
    LockFreeList() = default;
    LockFreeList(const LockFreeList&) = delete;
    LockFreeList& operator=(const LockFreeList&) = delete;

    void push(ListEntry* entry);
    // The most recently pushed entry, or null when the list is empty.
    ListEntry* pop();
    // Takes the whole list at once; returns its first entry (the chain follows through `next`).
    ListEntry* flush();
    // The same, oldest first: the entries in the order they were pushed.
    ListEntry* flushInOrder() {
        ListEntry* reversed = nullptr;
        for (ListEntry* entry = flush(); entry;) {
            ListEntry* next = entry->next;
            entry->next = reversed;
            reversed = entry;
            entry = next;
        }
        return reversed;
    }
    // A snapshot; another thread may change the list at any moment.
    bool isEmpty() const;

private:
    // half[0]: the first entry; half[1]: the change tag, incremented by every push, pop and flush.
    union alignas(16) Head {
        unsigned __int128 whole;
        uint64_t half[2];
    };
    Head head_{};
};

} // namespace qor::sys
