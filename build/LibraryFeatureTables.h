#pragma once
// Library-wide quantile tables of punch, attack and movement that the file
// score reads to judge a file relative to the libraries in use. One record
// per process, replaced whole when the enabled libraries change.
#include <cstdint>

#include "core/EventCurves.h"

struct LibraryFeatureTables {
    float peakToRmsDb[kCurveLookupPoints] = {};
    float riseTime[kCurveLookupPoints] = {};
    float spectralFlux[kCurveLookupPoints] = {};
    bool ready = false;
    bool riseTimeReady = false;
    uint64_t key = 0;
};

// The current tables; all zero and not ready until they are first filled.
const LibraryFeatureTables& CurrentLibraryFeatureTables();
