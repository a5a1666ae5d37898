#pragma once
// Stand-ins for the picture conform, EDL, trace-file and
// reconform services the frame calls when background work ends, until they
// land. Each call is noted; the answers they would give are kept in
// PictureResultAnswers so the frame's handling can be exercised.
#include <atomic>
#include <cstdint>
#include <string>
#include <vector>

#include "conform/PictureConform.h"

struct PictureResultAnswers {
    bool traceReadable = false;       // what ReadTraceAnalysis finds
    int32_t traceEvents = 0;
};

PictureResultAnswers& GetPictureResultAnswers();

// Reads a ".qxtrace" file into the trace state; false when it cannot.
bool ReadTraceAnalysis(const std::string& path);
// Applies a finished reconform plan and clears reconformReady.
void ApplyReconformPlan();
