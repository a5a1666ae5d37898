#pragma once
// Opening a project in two steps that share one job: reading the file as busy
// work on the worker thread, then installing what was read on the interface
// thread once the busy work has been wound up.
#include <string>

#include "project/ProjectFile.h"
#include "project/ProjectSession.h"
#include "project/ProjectSettings.h"

struct ProjectContext;

inline constexpr const char* kOpeningProjectText = "Opening project\xE2\x80\xA6";
inline constexpr const char* kLoadingAudioText = "Loading audio\xE2\x80\xA6";

struct OpenJob {
    ProjectReadResult result;
    ProjectFileStamp stamp;     // of the file read, taken just before
    bool done = false;          // the reading step ran to its end
};

// What the finishing step carries besides the job.
struct OpenFinishArgs {
    std::string path;
    std::string source;         // the file actually read
    bool force = false;         // opens as untitled work
    bool hasReadFrom = false;
    std::string offerFile;      // a crash backup found by the lock check
    std::string lockWarning;
};


// Starts an open; true when the reading step was started.
bool DoOpenProjectAtPath(ProjectContext& ctx, const std::string& path, const std::string& readFrom, bool force);

// True from the start of an open until its finishing step runs: between the
// two, the model may hold another file's content under the old project path.
bool OpenAwaitingFinish();

// The reading step (worker thread).
void OpenJobParse(ProjectContext& ctx, OpenJob& job, const std::string& source);
// The finishing step (interface thread).
void OpenJobFinish(ProjectContext& ctx, const OpenJob& job, const OpenFinishArgs& args);
