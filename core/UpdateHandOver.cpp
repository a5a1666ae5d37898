#include "core/UpdateHandOver.h"

#include <mutex>

namespace {

std::mutex gUpdateMutex;
std::optional<UpdateInfo> gPendingUpdate;
bool gUpdateResultPending = false;

}  // namespace

void SetUpdateCheckResult(std::optional<UpdateInfo> result) {
    std::lock_guard<std::mutex> lock(gUpdateMutex);
    gPendingUpdate = std::move(result);
    gUpdateResultPending = true;
}

bool TakeUpdateCheckResult(std::optional<UpdateInfo>* result) {
    std::lock_guard<std::mutex> lock(gUpdateMutex);
    if (!gUpdateResultPending) return false;
    *result = std::move(gPendingUpdate);
    gPendingUpdate.reset();
    gUpdateResultPending = false;
    return true;
}
