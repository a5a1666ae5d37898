#pragma once
// The project file (".qxproj"): one JSON document holding the model, the
// project's settings and the picture analysis, checked for damage before it
// is read and converted from older versions while reading.
#include <cstdint>
#include <set>
#include <string>
#include <vector>

#include "core/EventJson.h"
#include "core/Json.h"
#include "core/ProjectModel.h"
#include "core/ReverbParams.h"
#include "core/Timecode.h"
#include "core/TraceRecords.h"
#include "project/PictureAnalysis.h"
#include "project/ProjectSettings.h"

inline constexpr const char* kProjectFormatName = "Tessaloom";
constexpr int32_t kProjectFileVersion = 12;
constexpr int32_t kProjectMinReaderVersion = 1;
constexpr int32_t kDefaultProjectSampleRate = 48000;
// The sample rates a project may run at.
inline constexpr int32_t kProjectSampleRates[] = {44100, 48000, 88200, 96000, 192000};
constexpr float kDefaultProjectFps = 24.0f;
constexpr float kMinProjectFps = 1.0f;
constexpr float kMaxProjectFps = 240.0f;

// What ReadProjectFile returns beside the model it fills.
struct ProjectReadResult {
    bool ok = false;
    std::string error;                  // why the file was refused
    std::string warning;                // the newer-version warning
    std::string videoPath;
    float videoStartTime = 0.0f;        // seconds
    std::vector<std::string> libraryPaths;
    std::vector<std::string> missingFiles;
    int32_t projectSampleRate = kDefaultProjectSampleRate;
    std::string projectDescription;
    PictureTraceAnalysis optical;
    float opticalDetail = kDefaultOpticalDetail;
    bool traceKeepAbove = true;
    std::set<std::string> linkedGroups;
    ProjectSettings settings;           // read from the same parsed document
};

// What every writer of project files hands to WriteProjectFile. The pointed-to
// objects are only read; a null pointer writes the empty or default value.
// The export options start as every writer of project files sets them.
struct ProjectSaveInputs : ProjectExportOptions {
    ProjectSaveInputs() {
        exportWithHandles = true;
        snapToFrames = false;
        exportFillVirtual = true;
        for (float& g : groupGains) g = 1.0f;
    }

    const ProjectModel* model = nullptr;
    const std::string* videoPath = nullptr;
    float videoStartTime = 0.0f;
    const std::vector<std::string>* libraryPaths = nullptr;
    const std::string* projectDescription = nullptr;
    int32_t projectSampleRate = kDefaultProjectSampleRate;
    const ReverbParams* reverb = nullptr;
    float workAreaIn = -1.0f;
    float workAreaOut = -1.0f;
    const std::vector<SceneMarker>* scenes = nullptr;   // null: the model's scenes
    const PictureTraceAnalysis* optical = nullptr;
    float opticalDetail = kDefaultOpticalDetail;
    bool traceKeepAbove = true;
    float spatialAmount = 0.0f;
    float spatialDiffuse = 0.0f;
    const std::set<std::string>* linkedGroups = nullptr;
    float masterGain = 1.0f;
    float refGain = 1.0f;
    float groupGains[kProjectGroupGains];
    bool collectAudio = false;
    bool collectInBackground = false;
};

// Reads the file into the model in place. A refused file (error set, ok
// false) leaves the model as it was.
ProjectReadResult ReadProjectFile(const std::string& path, ProjectModel& model);

// Builds the document; with textOut it is stored there and no file is
// written, otherwise it replaces the file at path through a temporary file.
bool WriteProjectFile(const std::string& path, const ProjectSaveInputs& inputs, std::string* textOut = nullptr);

// True when the text is one complete, well-bracketed JSON document.
bool DiagnoseProjectText(std::string_view text, std::string* reasonOut);

// Start timecode as the file stores it: displayed seconds and a frame count.
int64_t FramesPerDay(TimecodeRate rate);
int64_t TimecodeSecondsToFrames(double seconds, double fps, TimecodeRate rate);
double FramesToTimecodeSeconds(int64_t frames, TimecodeRate rate, double fps);

// Index among the first busCount buses with this id, or -1.
int FindBusIndexById(const TrackLayout& layout, int32_t busId);

// The "fileRefs" member for these ids; nothing when the set is empty.
void WriteFileRefs(JsonWriter& w, std::string_view key, const std::set<std::string>& ids, const JsonPathMap& collectMap);
