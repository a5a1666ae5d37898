#pragma once
// The ".qxtrace" file that keeps one picture trace.
#include <cstdint>
#include <string>

#include "core/TraceRecords.h"

inline constexpr const char* kTraceFileSuffix = "_trace.qxtrace";

// Where the traced picture came from, written into the file.
struct TraceSource {
    std::string path;
    std::string appVersion;
    float sourceFps = 25.0f;
    float tcStartSec = 0.0f;  // seconds
    bool dropFrame = false;
    int32_t width = 0;
    int32_t height = 0;
};

// Writes the trace to path (replacing a file there); false when it could not.
bool WriteTraceAnalysis(const std::string& path, const PictureTraceAnalysis& analysis, const TraceParams& params,
                        const TraceSource& source);
