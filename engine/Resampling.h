// Rate conversion between a source's file rate and the engine rate.
// Thin for now: the filter of a rate pair carries its reduced ratio; the
// filter design and its tables come with the engine's resampler.
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <numeric>
#include <utility>

struct PolyphaseFilter {
    int64_t num = 1;  // input rate / gcd
    int64_t den = 1;  // output rate / gcd; also the number of phases
    bool downsampling = false;
};

// The shared filter of a rate pair, built on first request and kept for the
// whole process; the same pair always gives the same object.
inline const PolyphaseFilter* GetResamplerTables(int32_t inputRate, int32_t outputRate) {
    static std::mutex mutex;
    static std::map<std::pair<int32_t, int32_t>, std::unique_ptr<PolyphaseFilter>> filters;
    std::lock_guard<std::mutex> lock(mutex);
    auto& slot = filters[{inputRate, outputRate}];
    if (!slot) {
        int64_t a = inputRate > 0 && outputRate > 0 ? inputRate : 1;
        int64_t b = inputRate > 0 && outputRate > 0 ? outputRate : 1;
        const int64_t g = std::gcd(a, b);
        slot = std::make_unique<PolyphaseFilter>();
        slot->num = a / g;
        slot->den = b / g;
        slot->downsampling = b < a;
    }
    return slot.get();
}
