#pragma once
// The picture trace analysis thread, until the picture decoding and event
// detection land: it appends the frames of a script one by one (as a real
// read would, at its own pace), then installs the script's traced events.
#include <cstdint>
#include <string>
#include <vector>

#include "core/TraceRecords.h"

struct TraceRunScript {
    std::vector<TraceFrame> frames;
    std::vector<TraceSuggestion> suggestions;
    float maxComposite = 1.0f;
    int32_t frameDelayMicroseconds = 0;   // pause after each frame
};

TraceRunScript& GetTraceRunScript();

// Starts the analysis on its own thread (the trace holder's slot, which must
// be free): sets the running flag, reads at rate frames per second and clears
// the flag when it ends or is cancelled. The trace must have been reset for
// the read (ResetTraceAccumulator).
void StartTraceAnalysis(float rate, const std::string& projectPath, const std::string& videoPath);
