#pragma once
// Running work on a few threads: a fixed split of a range, and the plain
// worker pool under it.
#include <cstddef>
#include <functional>
#include <string>
#include <vector>

// Runs body(0) .. body(workers - 1), each but the last on a thread of its own
// and the last on the calling thread. Every started thread is joined before
// the first exception (a body's, or a thread that could not start, as a
// std::system_error) is rethrown here; workers that could not start do not run.
void RunWorkers(int workers, const std::function<void(int worker)>& body);

// Calls body(first, end) over chunks of 0..count: min(count / 64 + 1, workers)
// of them, workers <= 0 meaning one per hardware thread. An exception of any
// chunk reaches the caller after every chunk ended.
void ParallelFor(int count, int workers, const std::function<void(int first, int end)>& body);

// Appends to out the text of items 0..count, written in runs on up to four
// threads (one per hardware thread at most, and none for fewer than
// minPerRun items) and joined in order: write(into, first, end) appends the
// text of items [first, end) to into, which is out itself for the first run
// and an empty text for the others. Runs hold equal shares of weights (one
// a item) or, without them, equal counts. Where a thread cannot start, the
// whole text is written on the calling thread instead.
void AppendInRuns(std::string& out, size_t count, size_t minPerRun, const std::vector<size_t>& weights,
                  const std::function<void(std::string& into, size_t first, size_t end)>& write);

namespace detail {
// Called before each thread is started; a test throws from it to stand for a
// thread that cannot start. Null restores the default (nothing).
using ThreadStartCheck = void (*)(int worker);
void SetThreadStartCheck(ThreadStartCheck check);
}  // namespace detail
