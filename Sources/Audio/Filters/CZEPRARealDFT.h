// FFT set-ups of the convolution engine, pooled per transform order in the context's workspace 57311.
// Every set-up that exists is either in the pool or held by exactly one convolver partition; the pool
// never shrinks and is freed with the context. A partition destroyed off the context's thread (a
// retired one, CZEPRAContext::freeRetired) returns its set-ups through a lock-free list that the
// context's thread empties into the pool when it next takes one.
#pragma once

#include <cstdint>

#include "Audio/CZEPRAContext.h"

// The list entry a set-up is returned through from another thread (its own `next` links the pool).
struct CZEPRARealDFTSetup : qor::sys::ListEntry {
    qor::CZEPRAContext* context = nullptr;
    int32_t order = 0;
    int32_t size = 0;
    double inverseSize = 0.0;
    int32_t specSlot = -1; // memory of the primitives' set-up record
    int32_t workSlot = -1; // the primitives' work buffer
    int32_t specRef = -1;  // reference to the record inside the spec slot
    CZEPRARealDFTSetup* next = nullptr; // the pool's link (the base's is the returned list's)

    CZEPRARealDFTSetup() { qor::sys::ListEntry::next = nullptr; }
    ~CZEPRARealDFTSetup();
};

// Fills a set-up of `order` (2^order reals, unscaled transforms) in the context's slots.
void buildRealDFTSetup(CZEPRARealDFTSetup* setup, qor::CZEPRAContext* context, int order);
// The bytes of the three memories a set-up of `order` takes (before the 64 bytes of alignment room
// each slot gets): the set-up record, the scratch of its making, the work buffer.
void realDFTSizes(int order, int32_t& specBytes, int32_t& scratchBytes, int32_t& workBytes);

class CZEPRARealDFTWorkspace : public CZEPRAContextWorkspace {
public:
    static constexpr int kKey = 57311;

    explicit CZEPRARealDFTWorkspace(qor::CZEPRAContext* owner) : context(owner) {}
    ~CZEPRARealDFTWorkspace() override;

    // Orders a pool is kept for (every order a transform can have).
    static constexpr int kOrders = 32;

    // A set-up of `order`: the first pooled one, or `fresh` (when given) or a new one, built.
    CZEPRARealDFTSetup* take(int order, CZEPRARealDFTSetup* fresh = nullptr);
    // Puts a set-up back on the front of its order's pool (without allocating: a convolver given up on
    // the audio thread returns its set-ups there). Inside CZEPRAContext::freeRetired it waits in the
    // returned list instead.
    void give(CZEPRARealDFTSetup* setup);

    qor::CZEPRAContext* context;
    CZEPRARealDFTSetup* pool[kOrders] = {}; // per order, a list linked through `next`
    qor::sys::LockFreeList returned;         // set-ups given back by freeRetired's thread

private:
    // The context's thread: the returned set-ups join the pool.
    void takeReturned();
};

// The context's real-DFT workspace, created empty when missing.
CZEPRARealDFTWorkspace* getRealDFTWorkspace(qor::CZEPRAContext* context);
