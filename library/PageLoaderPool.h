#pragma once
// Loader threads over one paged source for an offline reader: they decode the
// pages after the one asked for, so that a reader walking forward finds them
// ready. The pool keeps its own small window of pages and never puts them into
// the process page cache.
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

#include "library/PagedSource.h"

constexpr int kPoolMaxWorkers = 6;
constexpr size_t kPoolMaxPages = 24;

struct PageLoaderPool {
    struct Slot {
        std::shared_ptr<Paged::Page> page;
        bool loading = false;  // some thread is decoding it; others wait for pageReady
        uint64_t stamp = 0;
    };

    std::shared_ptr<Paged::Source> source;
    int32_t readAhead = 1;
    std::mutex mutex;
    std::condition_variable workReady;
    std::condition_variable pageReady;
    std::map<int32_t, Slot> entries;
    std::deque<int32_t> queue;
    uint64_t counter = 0;
    bool stopping = false;
    std::vector<std::thread> workers;
    // How a page is obtained (outside the mutex); the page cache's analysis
    // read unless a test puts its own.
    std::function<std::shared_ptr<Paged::Page>(int32_t)> loadPage;

    // workers is clamped to 0..6, readAhead to at least 1.
    PageLoaderPool(std::shared_ptr<Paged::Source> source, int workers, int readAhead);
    ~PageLoaderPool();
    PageLoaderPool(const PageLoaderPool&) = delete;
    PageLoaderPool& operator=(const PageLoaderPool&) = delete;

    // Page index of the source, or null; thread-safe. Queues the read-ahead,
    // waits for a page another thread is loading, else loads it here.
    std::shared_ptr<Paged::Page> GetPage(int32_t index);
    // With the mutex held: queues pages first .. last that are neither held
    // nor queued, and wakes the workers when it queued any.
    void QueueReadAhead(int32_t first, int32_t last);
    // With the mutex held: drops the idle pages with the oldest stamps while
    // more than kPoolMaxPages are held.
    void EvictOldest();
    void WorkerLoop();

private:
    std::shared_ptr<Paged::Page> Load(int32_t index);
    // Called with the mutex held, which it releases while loading: marks the
    // slot loading, loads, then stores the page (or drops the slot) and wakes
    // the waiters. An exception drops the slot and passes on.
    std::shared_ptr<Paged::Page> LoadSlot(std::unique_lock<std::mutex>& lock, int32_t index);
};
