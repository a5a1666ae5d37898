/*
 * Serves pages of one source to a forward reader while worker threads decode the next ones.
 * GetPage and the workers share entries and queue under one mutex, and both load through LoadSlot,
 * which marks a slot, decodes with the mutex released and then wakes the waiters on pageReady.
 * Workers sleep on workReady until QueueReadAhead adds pages or the destructor raises stopping.
 */
#include "library/PageLoaderPool.h"

#include <algorithm>

#include "core/ThreadGuards.h"

PageLoaderPool::PageLoaderPool(std::shared_ptr<Paged::Source> s, int workerCount, int ahead)
    : source(std::move(s)), readAhead(std::max(1, ahead)) {
    const int count = std::clamp(workerCount, 0, kPoolMaxWorkers);
    for (int i = 0; i < count; ++i)
        workers.emplace_back([this] { RunThreadGuarded("Page loader", [this] { WorkerLoop(); }); });
}

PageLoaderPool::~PageLoaderPool() {
    {
        std::lock_guard<std::mutex> lock(mutex);
        // Raised under the mutex so that a worker between its check and its wait cannot miss the
        // wake-up; a load already running is finished before join returns.
        stopping = true;
    }
    workReady.notify_all();
    for (std::thread& t : workers) t.join();
}

std::shared_ptr<Paged::Page> PageLoaderPool::Load(int32_t index) {
    if (loadPage) return loadPage(index);
    return AnalysisPageOf(GetPageCache(), source, index, false);
}

void PageLoaderPool::QueueReadAhead(int32_t first, int32_t last) {
    if (workers.empty() || !source) return;
    last = std::min(last, source->pageCount - 1);
    bool queued = false;
    for (int32_t p = first; p <= last; ++p) {
        if (entries.count(p) || std::find(queue.begin(), queue.end(), p) != queue.end()) continue;
        queue.push_back(p);
        queued = true;
    }
    if (queued) workReady.notify_all();
}

void PageLoaderPool::EvictOldest() {
    while (entries.size() > kPoolMaxPages) {
        auto oldest = entries.end();
        // Loading slots are passed over because their thread still has to fill them, so the map
        // can exceed the limit for a while. Readers of an erased page keep it alive through their
        // own pointer.
        for (auto it = entries.begin(); it != entries.end(); ++it)
            if (!it->second.loading && (oldest == entries.end() || it->second.stamp < oldest->second.stamp))
                oldest = it;
        if (oldest == entries.end()) return;
        entries.erase(oldest);
    }
}

std::shared_ptr<Paged::Page> PageLoaderPool::GetPage(int32_t index) {
    if (!source || index < 0 || index >= source->pageCount) return nullptr;
    std::unique_lock<std::mutex> lock(mutex);
    QueueReadAhead(index + 1, index + readAhead);
    // A failed load erases its slot, so a woken waiter finds nothing, leaves the loop and loads
    // the page itself. The lookup is repeated because the map may change during the wait.
    for (auto it = entries.find(index); it != entries.end(); it = entries.find(index)) {
        if (!it->second.loading) {
            it->second.stamp = ++counter;
            return it->second.page;
        }
        pageReady.wait(lock);
    }
    return LoadSlot(lock, index);
}

std::shared_ptr<Paged::Page> PageLoaderPool::LoadSlot(std::unique_lock<std::mutex>& lock, int32_t index) {
    entries[index].loading = true;
    lock.unlock();
    std::shared_ptr<Paged::Page> page;
    try {
        page = Load(index);
    } catch (...) {
        lock.lock();
        entries.erase(index);
        pageReady.notify_all();
        throw;
    }
    lock.lock();
    // A page that could not be had leaves no slot, so a later request tries again.
    if (page) {
        Slot& slot = entries[index];
        slot.page = page;
        slot.loading = false;
        slot.stamp = ++counter;
        EvictOldest();
    } else {
        entries.erase(index);
    }
    pageReady.notify_all();
    return page;
}

void PageLoaderPool::WorkerLoop() {
    for (;;) {
        std::unique_lock<std::mutex> lock(mutex);
        workReady.wait(lock, [this] { return stopping || !queue.empty(); });
        if (stopping) return;
        const int32_t index = queue.front();
        queue.pop_front();
        // A reader may have started or finished this page since it was queued.
        if (entries.count(index)) continue;
        try {
            LoadSlot(lock, index);
        } catch (...) {
            // A failed read-ahead only costs the reader its own load later.
        }
    }
}
