// Block hand-over shared by the processes that make their own output blocks.
#pragma once

#include "Audio/CAudioProcessBase.h"
#include "Audio/CZEPRAContext.h"

namespace qor {

// Hands a block the caller made on to the links and gives back the caller's reference; a negative block
// (none was made) does nothing.
inline void handOnBlock(CAudioProcessBase* p, int channel, int block, int n) {
    if (block < 0) return;
    p->writeOutput(channel, block, n);
    p->context->releaseSlot(CZEPRAContext::slotOf(block));
}

} // namespace qor
