#include "Other/UIScale.h"

#include <atomic>

namespace qor {

namespace {
// Set at start and read by the loading thread and the user-interface thread afterwards; an atomic keeps
// a late change (tests) free of data races.
std::atomic<double> gUIScale{1.0};
} // namespace

double uiScaleFactor() {
    return gUIScale.load(std::memory_order_relaxed);
}

void setUIScaleFactor(double scale) {
    gUIScale.store(scale, std::memory_order_relaxed);
}

} // namespace qor
