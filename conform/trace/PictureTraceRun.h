#pragma once
// The picture trace run: decodes the loaded picture at the analysis rate on
// the "trace analysis" thread, measures every frame, analyses the whole and
// writes the trace file.
#include <chrono>
#include <cstdint>
#include <string>
#include <string_view>

#include "conform/trace/TraceFile.h"
#include "core/TraceRecords.h"
#include "project/Prefs.h"

struct ProjectModel;

inline constexpr const char* kTraceThreadName = "trace analysis";
inline constexpr int kTraceMaxWidth = 160;  // pixels; narrower pictures keep their size
// How often a read waiting for busy work looks again.
inline constexpr std::chrono::milliseconds kTraceYieldPoll{20};
inline constexpr const char* kTracesFolderName = "Traces";
inline constexpr float kDefaultTraceSourceFps = 25.0f;

// What a run needs, taken on the interface thread when it starts so the run
// never reads the project while the user edits it.
struct TraceRunArgs {
    float rate = 10.0f;            // analysis frames per second
    std::string projectPath;       // empty while the project was never saved
    std::string picturePath;
    TraceParams params;
    TraceModelPrefs model;
    float timecodeRate = 0.0f;     // the project's; 0 or below when unknown
    float timecodeStartSec = 0.0f;
    bool dropFrame = false;
    float pictureStart = 0.0f;     // the picture's start on the timeline, seconds
    int32_t width = 0;             // the picture's, pixels
    int32_t height = 0;
};

// The thread body: fills the application's trace and writes its file.
void RunPictureTrace(const TraceRunArgs& args);
// Called at the start of every run when set; lets a test make a run throw.
inline void (*gTraceRunStartHook)() = nullptr;

// The body inside the thread guard; false when it threw.
bool RunPictureTraceGuarded(const char* threadName, const TraceRunArgs& args);

// The extractor's callbacks. OnTraceFrame's context is the PictureTraceAnalysis,
// OnTraceProgress's the TraceAnalysisThread whose progress and cancel it uses.
void OnTraceFrame(uint32_t index, float seconds, const uint8_t* rgba, uint32_t width, int32_t height, void* context);
float OnTraceProgress(float progress, void* context);

// The text before the last '/' or '\'; "." when there is neither.
std::string ParentFolderOf(std::string_view path);
// The file name without its last '.' and what follows ("" for ".name").
std::string FileStemOf(std::string_view path);
// The trace file of a picture: beside the project, or in the application
// data's "Traces" folder (made here) while the project was never saved.
// Empty when there is no such folder.
std::string TraceFilePath(const std::string& projectPath, const std::string& picturePath);
// The file's description of the picture.
TraceSource TraceSourceOf(const TraceRunArgs& args);

// Starts a run on the trace holder's thread slot, which must be free, with the
// trace already reset for it (ResetTraceAccumulator): takes the project's and
// the picture's values and the preferences' trace model, sets the running
// flag, and clears it when the run ends.
void StartTraceAnalysis(const ProjectModel& project, float rate, const std::string& projectPath,
                        const std::string& picturePath);
