#include "core/ParallelFor.h"

#include <algorithm>
#include <atomic>
#include <exception>
#include <mutex>
#include <thread>
#include <vector>

namespace {
constexpr int kItemsPerChunk = 64;

std::atomic<detail::ThreadStartCheck> g_threadStartCheck{nullptr};
}  // namespace

void detail::SetThreadStartCheck(ThreadStartCheck check) { g_threadStartCheck.store(check); }

void RunWorkers(int workers, const std::function<void(int)>& body) {
    if (workers <= 0) return;
    std::mutex errorMutex;
    std::exception_ptr firstError;
    auto keep = [&](std::exception_ptr error) {
        std::lock_guard<std::mutex> lock(errorMutex);
        if (!firstError) firstError = error;
    };
    auto guarded = [&](int worker) {
        try {
            body(worker);
        } catch (...) {
            keep(std::current_exception());
        }
    };
    std::vector<std::thread> threads;
    threads.reserve(static_cast<size_t>(workers - 1));
    for (int w = 0; w < workers - 1; ++w) {
        try {
            if (detail::ThreadStartCheck check = g_threadStartCheck.load()) check(w);
            threads.emplace_back(guarded, w);
        } catch (...) {
            keep(std::current_exception());
            break;
        }
    }
    guarded(workers - 1);
    for (std::thread& t : threads) t.join();
    if (firstError) std::rethrow_exception(firstError);
}

void ParallelFor(int count, int workers, const std::function<void(int, int)>& body) {
    if (count <= 0) return;
    if (workers <= 0) workers = static_cast<int>(std::max(1u, std::thread::hardware_concurrency()));
    const int chunks = std::min(count / kItemsPerChunk + 1, workers);
    RunWorkers(chunks, [&](int c) {
        const int first = static_cast<int>(static_cast<int64_t>(count) * c / chunks);
        const int end = static_cast<int>(static_cast<int64_t>(count) * (c + 1) / chunks);
        body(first, end);
    });
}
