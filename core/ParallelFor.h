#pragma once
// Running work on a few threads: a fixed split of a range, and the plain
// worker pool under it.
#include <functional>

// Runs body(0) .. body(workers - 1), each but the last on a thread of its own
// and the last on the calling thread. Every started thread is joined before
// the first exception (a body's, or a thread that could not start, as a
// std::system_error) is rethrown here; workers that could not start do not run.
void RunWorkers(int workers, const std::function<void(int worker)>& body);

// Calls body(first, end) over chunks of 0..count: min(count / 64 + 1, workers)
// of them, workers <= 0 meaning one per hardware thread. An exception of any
// chunk reaches the caller after every chunk ended.
void ParallelFor(int count, int workers, const std::function<void(int first, int end)>& body);

namespace detail {
// Called before each thread is started; a test throws from it to stand for a
// thread that cannot start. Null restores the default (nothing).
using ThreadStartCheck = void (*)(int worker);
void SetThreadStartCheck(ThreadStartCheck check);
}  // namespace detail
