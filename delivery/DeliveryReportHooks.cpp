/*
 * Passes the writers' reports on to the installed hooks. Each call copies the hook table under the
 * mutex and runs its hook after the lock is released; a null hook drops the report.
 */
#include "delivery/DeliveryReportHooks.h"

#include <mutex>

namespace {
std::mutex gReportHooksMutex;
DeliveryReportHooks gReportHooks;

// Returned by value, so a hook may itself replace the hooks without deadlock.
DeliveryReportHooks CurrentReportHooks() {
    std::lock_guard<std::mutex> lock(gReportHooksMutex);
    return gReportHooks;
}
}  // namespace

void SetDeliveryReportHooks(const DeliveryReportHooks& hooks) {
    std::lock_guard<std::mutex> lock(gReportHooksMutex);
    gReportHooks = hooks;
}

void ReportDeliveryFailure(const std::string& reason) {
    if (auto hook = CurrentReportHooks().noteFailure) hook(reason);
}

void ReportDeliveryNote(const std::string& note) {
    if (auto hook = CurrentReportHooks().appendNote) hook(note);
}

void ReportFileWithoutProvenance() {
    if (auto hook = CurrentReportHooks().countFileWithoutProvenance) hook();
}

void ReportClipsWrittenLower(int count) {
    if (auto hook = CurrentReportHooks().addClipsWrittenLower) hook(count);
}

bool DeliveryCancelRequested() {
    auto hook = CurrentReportHooks().cancelRequested;
    // Without a hook the answer is no cancel.
    return hook != nullptr && hook();
}
