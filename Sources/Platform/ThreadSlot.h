// Thread-local slots: one pointer per thread under a slot number that the process shares, with a
// callback when a thread ends.
#pragma once

#include <cstdint>

// Declares a thread-local variable that a host thread may touch (the audio thread above all). The
// library is loaded with dlopen, where the default model gives each thread its block of the library's
// thread-local variables at its first use of one, taken from the heap; the initial-exec model puts them
// in the static block every thread has from its start, so a first use allocates nothing. That block has
// little room to spare (a few hundred bytes for every library a host loads): plain variables of a few
// bytes only, without constructors or destructors. With one such variable the library's whole block
// goes there, so debug builds, whose lock-order checker keeps a per-thread table of a kilobyte, keep
// the default model.
#ifdef NDEBUG
#define QOR_THREAD_LOCAL __attribute__((tls_model("initial-exec"))) thread_local
#else
#define QOR_THREAD_LOCAL thread_local
#endif

namespace qor::sys {

// Called on a thread that ends, with that thread's value of the slot.
using ThreadSlotEnd = void (*)(void* value);

// Makes a slot whose value is null in every thread, and gives its number. `atThreadEnd` (may be null)
// runs on every thread that ends while its value of the slot is not null, once, with that value (the
// slot's value is null again by then). A value set during another slot's end-of-thread callback is
// called back as well (the system goes round the slots a few times). 0, or the errno value when the
// system has no slot left.
int createThreadSlot(ThreadSlotEnd atThreadEnd, uint32_t& slot);
// Deletes the slot: no callback runs for it any more, not even for threads that still hold a value;
// their values are simply forgotten. The number may be given out again by a later createThreadSlot,
// whose slot starts out null in every thread.
void deleteThreadSlot(uint32_t slot);
// The calling thread's value of the slot; null when it set none.
void* threadSlotValue(uint32_t slot);
// Sets the calling thread's value of the slot. 0, or the errno value (out of memory).
int setThreadSlotValue(uint32_t slot, void* value);

} // namespace qor::sys
