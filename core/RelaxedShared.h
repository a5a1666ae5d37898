#pragma once
// Plain mixer fields that the interface writes and the audio thread reads
// once per buffer (and the peaks it publishes back) are shared without a
// lock; each access goes through a relaxed atomic view so neither side
// races, while the fields stay plain for the project and preference code.
#include <atomic>

template <typename T>
inline T RelaxedLoad(T& field) {
    return std::atomic_ref<T>(field).load(std::memory_order_relaxed);
}

template <typename T, typename U>
inline void RelaxedStore(T& field, U value) {
    std::atomic_ref<T>(field).store(static_cast<T>(value), std::memory_order_relaxed);
}
