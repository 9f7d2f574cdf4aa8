/*
 * Makes and pools the real-FFT set-ups of the convolution engine. buildRealDFTSetup asks the
 * primitives for the sizes of the set-up record, its scratch and its work buffer, takes a context
 * slot for each, fills the record inside the spec slot and keeps its position as a reference; the
 * scratch slot is given back at once. The workspace keeps one list per order: take reuses a pooled
 * set-up and rebuilds it when its record or work slot is missing, while give puts one back. During
 * freeRetired a given set-up waits on the lock-free returned list instead, and take drains that
 * list first.
 */
#include "Audio/Filters/CZEPRARealDFT.h"

#include "fft/PrimFft.h"

CZEPRARealDFTSetup::~CZEPRARealDFTSetup() {
    // Only buildRealDFTSetup sets the context, so a set-up that was never built holds no slots and
    // there is nothing to release.
    if (!context) return;
    if (workSlot != -1) context->releaseSlot(qor::CZEPRAContext::slotOf(workSlot));
    if (specSlot != -1) context->releaseSlot(qor::CZEPRAContext::slotOf(specSlot));
}

void realDFTSizes(int order, int32_t& specBytes, int32_t& scratchBytes, int32_t& workBytes) {
    specBytes = scratchBytes = workBytes = 0;
    qor::fft::prim_rdft_get_sizes(order, qor::fft::PRIM_SCALE_NONE, 1, &specBytes, &scratchBytes, &workBytes);
}

void buildRealDFTSetup(CZEPRARealDFTSetup* setup, qor::CZEPRAContext* context, int order) {
    using namespace qor;
    setup->context = context;
    setup->order = order;
    setup->size = 1 << order;
    setup->inverseSize = 1.0 / double(setup->size);
    int32_t specBytes = 0, scratchBytes = 0, workBytes = 0;
    fft::prim_rdft_get_sizes(order, fft::PRIM_SCALE_NONE, 1, &specBytes, &scratchBytes, &workBytes);
    // Every slot gets room for the primitives' own alignment and is never empty, so that the ops that
    // name it always run.
    const int scratch = context->acquireSlot(scratchBytes + 64);
    // Slots from an earlier build are released before new ones are taken, so a set-up that take
    // rebuilds still holds only one spec slot and one work slot.
    if (setup->specSlot != -1) context->releaseSlot(CZEPRAContext::slotOf(setup->specSlot));
    setup->specSlot = context->acquireSlot(specBytes + 64);
    if (setup->workSlot != -1) context->releaseSlot(CZEPRAContext::slotOf(setup->workSlot));
    setup->workSlot = context->acquireSlot(workBytes + 64);
    uint8_t* specMem = reinterpret_cast<uint8_t*>(context->samples(setup->specSlot));
    fft::RdftSpec* spec = nullptr;
    const int status = specMem ? fft::prim_rdft_init(&spec, order, fft::PRIM_SCALE_NONE, 1, specMem,
                                                     reinterpret_cast<uint8_t*>(context->samples(scratch)))
                               : fft::PRIM_ERR_NULL;
    // A set-up missing a slot, or one the primitives could not make, names no record: the ops that
    // would use it are left out, and the pool makes it again when it is next taken.
    if (status < 0 || !spec || setup->workSlot == -1) {
        setup->specRef = -1;
    } else {
        const int32_t offset = int32_t(reinterpret_cast<uint8_t*>(spec) - specMem);
        // The reference packs the record's byte offset inside the spec slot as multiples of 4096
        // added to the slot reference. For example, an offset of 16 gives specSlot + 65536.
        setup->specRef = setup->specSlot + offset * 4096;
    }
    // The scratch slot is needed only while prim_rdft_init runs.
    if (scratch != -1) context->releaseSlot(scratch);
}

CZEPRARealDFTWorkspace::~CZEPRARealDFTWorkspace() {
    takeReturned();
    for (CZEPRARealDFTSetup*& head : pool) {
        CZEPRARealDFTSetup* s = head;
        while (s) {
            CZEPRARealDFTSetup* next = s->next;
            delete s;
            s = next;
        }
        head = nullptr;
    }
}

void CZEPRARealDFTWorkspace::takeReturned() {
    // flush detaches the whole list in one step. Each entry's base link is cleared before give
    // relinks it through the pool's own next.
    for (qor::sys::ListEntry* e = returned.flush(); e;) {
        qor::sys::ListEntry* following = e->next;
        auto* setup = static_cast<CZEPRARealDFTSetup*>(e);
        e->next = nullptr;
        give(setup);
        e = following;
    }
}

CZEPRARealDFTSetup* CZEPRARealDFTWorkspace::take(int order, CZEPRARealDFTSetup* fresh) {
    if (!returned.isEmpty()) takeReturned();
    // Orders outside [0, kOrders) skip the pool and always build a set-up; give deletes such
    // set-ups instead of pooling them.
    if (order >= 0 && order < kOrders && pool[order]) {
        CZEPRARealDFTSetup* s = pool[order];
        pool[order] = s->next;
        s->next = nullptr;
        if (s->specRef == -1 || s->workSlot == -1) buildRealDFTSetup(s, context, order);
        return s;
    }
    CZEPRARealDFTSetup* s = fresh ? fresh : new CZEPRARealDFTSetup();
    buildRealDFTSetup(s, context, order);
    return s;
}

void CZEPRARealDFTWorkspace::give(CZEPRARealDFTSetup* setup) {
    if (!setup) return;
    // While retired objects are being freed, the pool is left untouched and the set-up waits on
    // the returned list until the next take.
    if (qor::CZEPRAContext::isFreeingRetired()) {
        returned.push(setup);
        return;
    }
    if (setup->order < 0 || setup->order >= kOrders) {
        delete setup;
        return;
    }
    setup->next = pool[setup->order];
    pool[setup->order] = setup;
}

CZEPRARealDFTWorkspace* getRealDFTWorkspace(qor::CZEPRAContext* context) {
    auto* ws = static_cast<CZEPRARealDFTWorkspace*>(context->findWorkspace(CZEPRARealDFTWorkspace::kKey));
    if (!ws) {
        ws = new CZEPRARealDFTWorkspace(context);
        context->insertWorkspace(CZEPRARealDFTWorkspace::kKey, ws);
    }
    return ws;
}
