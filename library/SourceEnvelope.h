#pragma once
// Sounding regions of a library sound, found in a mean-square envelope of
// its first minutes and cached per path for the rest of the build.
#include <string>
#include <vector>

#include "core/SoundRegion.h"

constexpr float kSourceEnvelopeMaxSeconds = 300.0f;

// The file's regions in time order, each at least `shortest` seconds long.
// `seconds` is the sound's full length: a region still sounding at the end
// of the analysed span ends there. Unreadable or silent files give an empty
// list, which is not cached. The first computation for a path decides what
// later calls get until the cache is cleared.
std::vector<SoundRegion> LoadSourceEnvelope(const std::string& path, float seconds, float shortest);

void ClearSourceProfileCaches();
