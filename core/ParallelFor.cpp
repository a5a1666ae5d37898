/*
 * Splits work over short-lived threads that are joined before each call returns. ParallelFor turns
 * a range into chunks and AppendInRuns turns a text into runs; both hand them to RunWorkers, which
 * also uses the calling thread and carries the first exception back to it.
 */
#include "core/ParallelFor.h"

#include <algorithm>
#include <atomic>
#include <exception>
#include <mutex>
#include <system_error>
#include <thread>
#include <vector>

namespace {
constexpr int kItemsPerChunk = 64;
constexpr size_t kMaxTextRuns = 4;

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
    // An exception that leaves a thread's function ends the process, so each body's exception is
    // caught here and kept for the caller.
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
            // The check runs inside the try, so its exception takes the same path as a failed
            // thread start.
            if (detail::ThreadStartCheck check = g_threadStartCheck.load()) check(w);
            threads.emplace_back(guarded, w);
        } catch (...) {
            keep(std::current_exception());
            break;
        }
    }
    guarded(workers - 1);
    // The threads refer to locals of this function, so they must end before it returns or throws.
    for (std::thread& t : threads) t.join();
    if (firstError) std::rethrow_exception(firstError);
}

void ParallelFor(int count, int workers, const std::function<void(int, int)>& body) {
    if (count <= 0) return;
    if (workers <= 0) workers = static_cast<int>(std::max(1u, std::thread::hardware_concurrency()));
    // With count 100 and workers 8 this gives 100 / 64 + 1 = 2 chunks, 0..50 and 50..100.
    const int chunks = std::min(count / kItemsPerChunk + 1, workers);
    RunWorkers(chunks, [&](int c) {
        // The 64-bit product keeps count * c from overflowing int.
        const int first = static_cast<int>(static_cast<int64_t>(count) * c / chunks);
        const int end = static_cast<int>(static_cast<int64_t>(count) * (c + 1) / chunks);
        body(first, end);
    });
}

void AppendInRuns(std::string& out, size_t count, size_t minPerRun, const std::vector<size_t>& weights,
                  const std::function<void(std::string&, size_t, size_t)>& write) {
    const size_t runs = std::min({kMaxTextRuns, static_cast<size_t>(std::max(1u, std::thread::hardware_concurrency())),
                                  count / std::max<size_t>(minPerRun, 1) + 1});
    if (runs <= 1) {
        write(out, 0, count);
        return;
    }
    // Run r starts at the first item whose preceding weight reaches r / runs of the whole.
    std::vector<size_t> starts(runs + 1, count);
    starts[0] = 0;
    // Weights {3, 1, 1, 1} in two runs total 6; item 1 is the first with before * 2 >= 6, so the
    // runs are [0, 1) and [1, 4). Starts that are never reached stay at count and give empty runs.
    if (weights.size() == count) {
        size_t total = 0;
        for (size_t w : weights) total += w;
        size_t before = 0, r = 1;
        for (size_t i = 0; i < count && r < runs; ++i) {
            while (r < runs && before * runs >= total * r) starts[r++] = i;
            before += weights[i];
        }
    } else {
        for (size_t r = 1; r < runs; ++r) starts[r] = count * r / runs;
    }
    const size_t mark = out.size();
    std::vector<std::string> texts(runs - 1);
    try {
        RunWorkers(static_cast<int>(runs), [&](int run) {
            const auto r = static_cast<size_t>(run);
            write(r == 0 ? out : texts[r - 1], starts[r], starts[r + 1]);
        });
    } catch (const std::system_error&) {
        // The first run writes straight into out, so its part is cut off before everything is
        // written again. write must therefore bear being called twice for an item.
        out.resize(mark);
        write(out, 0, count);
        return;
    }
    size_t bytes = out.size();
    for (const std::string& text : texts) bytes += text.size();
    out.reserve(bytes);
    for (const std::string& text : texts) out += text;
}
