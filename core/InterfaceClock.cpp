/*
 * Reads time through a replaceable function pointer, atomic so a swap may overlap a read.
 */
#include "core/InterfaceClock.h"

#include <atomic>
#include <chrono>

namespace {

double MonotonicSeconds() {
    // Fixed on the first call, so the default clock counts from about zero.
    static const auto origin = std::chrono::steady_clock::now();
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - origin).count();
}

std::atomic<InterfaceClockFn> g_clock{&MonotonicSeconds};

} // namespace

double InterfaceClockNow() { return g_clock.load(std::memory_order_relaxed)(); }

void SetInterfaceClock(InterfaceClockFn fn) {
    g_clock.store(fn ? fn : &MonotonicSeconds, std::memory_order_relaxed);
}
