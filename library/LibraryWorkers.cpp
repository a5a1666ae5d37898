/*
 * Holds the two background threads and the installed hooks as function-local statics, built on
 * first use and shared by all callers.
 */
#include "library/LibraryWorkers.h"

#include <utility>

namespace {

LibraryUpkeepHooks& Hooks() {
    static LibraryUpkeepHooks hooks;
    return hooks;
}

}  // namespace

StoppableThread& GetWeightMeasureThread() {
    static StoppableThread worker;
    return worker;
}

StoppableThread& GetMissingSourceRefreshThread() {
    static StoppableThread worker;
    return worker;
}

void StopAndJoin(StoppableThread& worker) {
    // Raised before the join so the thread can see it; it stays raised afterwards.
    worker.stop.store(true);
    if (worker.thread.joinable()) worker.thread.join();
}

void SetLibraryUpkeepHooks(LibraryUpkeepHooks hooks) { Hooks() = std::move(hooks); }

const LibraryUpkeepHooks& GetLibraryUpkeepHooks() { return Hooks(); }
