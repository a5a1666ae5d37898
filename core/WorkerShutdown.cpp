/*
 * Holds one stop function per step in a fixed array and runs them in enum order, waiting on each.
 */
#include "core/WorkerShutdown.h"

#include <array>

#include "core/BusyWork.h"

namespace {

constexpr size_t kStepCount = static_cast<size_t>(WorkerShutdownStep::Count);

std::array<std::function<void()>, kStepCount>& Steps() {
    static std::array<std::function<void()>, kStepCount> steps;
    return steps;
}

void StopBusyWorker() {
    BusyWorkState& bw = GetBusyWork();
    // Raised before the join, so a worker that polls it can end early.
    bw.cancelRequested.store(true);
    if (bw.worker.joinable()) bw.worker.join();
}

} // namespace

void SetWorkerShutdownStep(WorkerShutdownStep step, std::function<void()> stop) {
    // Count and above would index past the array.
    if (step == WorkerShutdownStep::BusyWork || step >= WorkerShutdownStep::Count) return;
    Steps()[static_cast<size_t>(step)] = std::move(stop);
}

void JoinAllWorkers() {
    auto& steps = Steps();
    for (size_t i = 0; i < kStepCount; ++i) {
        if (static_cast<WorkerShutdownStep>(i) == WorkerShutdownStep::BusyWork) {
            StopBusyWorker();
        } else if (steps[i]) {
            steps[i]();
        }
    }
}
