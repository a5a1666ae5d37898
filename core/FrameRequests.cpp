/*
 * Keeps redraw requests as two flags, so repeated requests before a take merge into one.
 */
#include "core/FrameRequests.h"

#include <atomic>

namespace {

std::atomic<bool> gCrossThreadRedraw{false};
bool gRedrawRequested = false;

}  // namespace

void RequestRedrawFromAnyThread() { gCrossThreadRedraw.store(true, std::memory_order_release); }

// Reading and clearing in one step loses no request stored in between.
bool TakeCrossThreadRedraw() { return gCrossThreadRedraw.exchange(false, std::memory_order_acq_rel); }

void RequestRedraw() { gRedrawRequested = true; }

bool TakeRedrawRequested() {
    bool was = gRedrawRequested;
    gRedrawRequested = false;
    return was;
}
