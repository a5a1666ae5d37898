#pragma once
// Two cheap level profiles of a library sound, measured over its first
// minutes and cached per path until a build clears them: its sounding
// regions and a coarse energy curve.
#include <atomic>
#include <cstdint>
#include <string>
#include <vector>

#include "core/SoundRegion.h"

constexpr float kSourceEnvelopeMaxSeconds = 300.0f;
constexpr int32_t kSourceEnergyBinsPerSecond = 20;
constexpr float kSourceShortestRegion = 0.05f;  // seconds

// The file's regions in time order, each at least `shortest` seconds long.
// `seconds` is the sound's full length: a region still sounding at the end
// of the analysed span ends there. A low-frequency channel named by the
// file's channel map takes no part. Unreadable or silent files give an empty
// list, which is not cached. The first computation for a path decides what
// later calls get until the cache is cleared. Setting cancel (when given)
// ends the read early with an empty, uncached list.
std::vector<SoundRegion> LoadSourceEnvelope(const std::string& path, float seconds, float shortest,
                                            const std::atomic<bool>* cancel = nullptr);

// Root-mean-square level per bin over all channels, not normalised. Empty
// (and not cached) when the file cannot be read or has no frames.
std::vector<float> LoadSourceEnergyBins(const std::string& path, int32_t binsPerSecond);

// Empties both caches.
void ClearSourceProfileCaches();
