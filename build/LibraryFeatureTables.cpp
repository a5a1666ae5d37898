#include "build/LibraryFeatureTables.h"

#include <algorithm>
#include <atomic>
#include <cmath>
#include <deque>
#include <mutex>
#include <vector>

namespace {
constexpr uint64_t kKeyCountPrime = 0x100000001b3ull;
constexpr uint64_t kKeyNameMultiplier = 131;

// Every record ever published stays, so a reference a running build took
// never dangles; a new one comes only when the enabled libraries change.
std::mutex g_publishMutex;
std::deque<LibraryFeatureTables> g_published;
const LibraryFeatureTables g_empty;
std::atomic<const LibraryFeatureTables*> g_current{&g_empty};

// A NaN would break the sort's ordering; it counts as 0.
float Sortable(float v) { return std::isnan(v) ? 0.0f : v; }

// Entry k is the value at (size - 1) x k / 128 of the ascending list.
void FillQuantiles(std::vector<float>& values, float (&table)[kCurveLookupPoints]) {
    std::sort(values.begin(), values.end());
    const int last = kCurveLookupPoints - 1;
    for (int k = 0; k <= last; ++k) {
        const float position = static_cast<float>(values.size() - 1) * static_cast<float>(k) / static_cast<float>(last);
        table[k] = values[static_cast<size_t>(position)];
    }
}
}  // namespace

const LibraryFeatureTables& CurrentLibraryFeatureTables() { return *g_current.load(std::memory_order_acquire); }

void UpdateLibraryFeatureTables(const LibraryCollection& collection) {
    uint64_t key = 0;
    size_t n = 0;
    for (const SFXLibrary& library : collection.libraries) {
        if (!library.enabled) continue;
        key = library.files.size() + key * kKeyCountPrime;
        for (unsigned char b : library.name) key = key * kKeyNameMultiplier + b;
        n += library.files.size();
    }
    std::lock_guard<std::mutex> lock(g_publishMutex);
    if (key == g_current.load(std::memory_order_relaxed)->key) return;

    LibraryFeatureTables fresh;
    fresh.key = key;
    if (n >= kMinFeatureTableFiles) {
        std::vector<float> punch, rise, flux;
        punch.reserve(n);
        flux.reserve(n);
        for (const SFXLibrary& library : collection.libraries) {
            if (!library.enabled) continue;
            for (const LibraryFile& f : library.files) {
                punch.push_back(Sortable(f.peakToRmsDb));
                flux.push_back(Sortable(f.spectralFlux));
                if (f.riseTime > 0.0f) rise.push_back(f.riseTime);
            }
        }
        FillQuantiles(punch, fresh.peakToRmsDb);
        FillQuantiles(flux, fresh.spectralFlux);
        if (rise.size() >= kMinFeatureTableFiles) {
            FillQuantiles(rise, fresh.riseTime);
            fresh.riseTimeReady = true;
        }
        fresh.ready = true;
    }
    // Filled first, then published whole: a reader sees the old record or the new one.
    g_published.push_back(fresh);
    g_current.store(&g_published.back(), std::memory_order_release);
}
