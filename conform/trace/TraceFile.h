#pragma once
// The ".qxtrace" file that keeps one picture trace.
#include <cstdint>
#include <string>
#include <string_view>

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

// Writes the trace to path (replacing a file there whole, or leaving the old
// one as it was); false when it could not.
bool WriteTraceAnalysis(const std::string& path, const PictureTraceAnalysis& analysis, const TraceParams& params,
                        const TraceSource& source);
// The file's text, as WriteTraceAnalysis writes it.
std::string TraceAnalysisText(const PictureTraceAnalysis& analysis, const TraceParams& params,
                              const TraceSource& source);

// Replaces the results in analysis with the file's; true when it held at
// least one frame or event. A file that is not a trace leaves analysis alone.
bool ReadTraceAnalysis(const std::string& path, PictureTraceAnalysis& analysis);
// The same into the project's trace.
bool ReadTraceAnalysis(const std::string& path);

// Clears the results, keeping the timing, the frame count read so far, the
// model, the settings and the previous-frame memory.
void ResetTraceResults(PictureTraceAnalysis& analysis);

// Appends text as a quoted JSON string: '"' and '\' escaped, a line feed as
// \n and every other control byte as \u00XX.
void WriteJsonStringToFile(std::string& file, std::string_view text);
