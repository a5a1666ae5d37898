/*
 * Passes one result between threads through a mutex-guarded slot; a later result replaces one not
 * yet taken.
 */
#include "core/UpdateHandOver.h"

#include <mutex>

namespace {

struct UpdateSlot {
    std::mutex mutex;
    std::optional<UpdateInfo> pending;
    // Kept apart from pending, because an empty result is a result too.
    bool ready = false;
};

// Never destroyed: a check may still be downloading when the program ends.
UpdateSlot& Slot() {
    static UpdateSlot* slot = new UpdateSlot;
    return *slot;
}

}  // namespace

void SetUpdateCheckResult(std::optional<UpdateInfo> result) {
    UpdateSlot& slot = Slot();
    std::lock_guard<std::mutex> lock(slot.mutex);
    slot.pending = std::move(result);
    slot.ready = true;
}

bool TakeUpdateCheckResult(std::optional<UpdateInfo>* result) {
    UpdateSlot& slot = Slot();
    std::lock_guard<std::mutex> lock(slot.mutex);
    if (!slot.ready) return false;
    *result = std::move(slot.pending);
    // A moved-from optional still counts as holding a value, so it is emptied here.
    slot.pending.reset();
    slot.ready = false;
    return true;
}
