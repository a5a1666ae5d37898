#include "library/LibraryWorkers.h"

StoppableThread& GetWeightMeasureThread() {
    static StoppableThread worker;
    return worker;
}

StoppableThread& GetMissingSourceRefreshThread() {
    static StoppableThread worker;
    return worker;
}

void StopAndJoin(StoppableThread& worker) {
    worker.stop.store(true);
    if (worker.thread.joinable()) worker.thread.join();
}
