#pragma once
// Library-wide quantile tables of punch, attack and movement that the file
// score reads to judge a file relative to the libraries in use. One record
// per process, replaced whole when the enabled libraries change.
#include <cstdint>

#include "core/EventCurves.h"
#include "library/LibraryCollection.h"

// Fewer files (or positive rise times) than this leave a table unfilled.
constexpr size_t kMinFeatureTableFiles = 64;

struct LibraryFeatureTables {
    float peakToRmsDb[kCurveLookupPoints] = {};
    float riseTime[kCurveLookupPoints] = {};
    float spectralFlux[kCurveLookupPoints] = {};
    bool ready = false;
    bool riseTimeReady = false;
    uint64_t key = 0;  // hash of the enabled libraries' names and file counts
};

// The current tables; all zero and not ready until they are first filled.
// The record never changes once published and stays valid for the process,
// so a build that runs on while new tables come keeps reading whole ones.
const LibraryFeatureTables& CurrentLibraryFeatureTables();

// Remakes the tables when the enabled libraries, their names or their file
// counts differ from those the tables were made for, and publishes the new
// record whole. Builds, swaps and previews on any thread call it first.
void UpdateLibraryFeatureTables(const LibraryCollection& collection);
