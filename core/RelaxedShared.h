#pragma once
// Plain mixer fields that the interface writes and the audio thread reads
// once per buffer (and the peaks it publishes back) are shared without a
// lock; each access goes through a relaxed atomic view so neither side
// races, while the fields stay plain for the project and preference code.
#include <atomic>
#include <cstddef>

// A load changes nothing, so const fields are read through the same view.
template <typename T>
inline T RelaxedLoad(const T& field) {
    return std::atomic_ref<T>(const_cast<T&>(field)).load(std::memory_order_relaxed);
}

template <typename T, typename U>
inline void RelaxedStore(T& field, U value) {
    std::atomic_ref<T>(field).store(static_cast<T>(value), std::memory_order_relaxed);
}

template <typename T, typename Array, typename U>
inline void RelaxedFill(Array& fields, U value) {
    for (T& field : fields) RelaxedStore(field, value);
}

template <typename Array, typename Source>
inline void RelaxedCopy(Array& fields, const Source& from) {
    size_t i = 0;
    for (auto& field : fields) RelaxedStore(field, from[i++]);
}
