/*
 * Runs the picture trace from start to finished file. The caller's thread copies the project's,
 * picture's and preferences' values into a TraceRunArgs, and a worker thread then works from that
 * copy. The video player's extractor calls back for frames and progress: frames accumulate in the
 * shared analysis, while the trace holder's flags carry progress, waiting and cancel between the
 * threads. Once extraction ends without a cancel, the gathered frames are analysed and the trace
 * file is written.
 */
#include "conform/trace/PictureTraceRun.h"

#include <cstdio>
#include <filesystem>
#include <system_error>
#include <thread>

#include "conform/PictureTrace.h"
#include "conform/trace/TraceFrameAnalysis.h"
#include "conform/trace/TraceSignals.h"
#include "core/BusyWork.h"
#include "core/ProjectModel.h"
#include "core/TextUtil.h"
#include "core/ThreadGuards.h"
#include "project/UserFolders.h"
#include "project/Version.h"
#include "video/VideoPlayer.h"

void OnTraceFrame(uint32_t index, float seconds, const uint8_t* rgba, uint32_t width, int32_t height, void* context) {
    // The analysis counts in int32_t, so a value that would turn negative in the casts below drops
    // the frame.
    if (index > static_cast<uint32_t>(INT32_MAX) || width > static_cast<uint32_t>(INT32_MAX)) return;
    AnalyzeTraceFrame(*static_cast<PictureTraceAnalysis*>(context), static_cast<int32_t>(index), seconds, rgba,
                      static_cast<int32_t>(width), height);
}

float OnTraceProgress(float progress, void* context) {
    TraceAnalysisThread& trace = *static_cast<TraceAnalysisThread*>(context);
    trace.progress.store(progress);
    // A look at the Trace tab must not hold up a build: busy work goes first,
    // and the read waits between two frames until it is over.
    if (GetBusyWork().busy.load()) {
        trace.waiting.store(true);
        // Cancel is tested here too, so a cancelled run doesn't sit out the rest of the busy work.
        while (GetBusyWork().busy.load() && !trace.cancelRequested.load())
            std::this_thread::sleep_for(kTraceYieldPoll);
        trace.waiting.store(false);
    }
    // A negative answer stands for cancel; otherwise the progress goes back unchanged.
    return trace.cancelRequested.load() ? -1.0f : progress;
}

std::string ParentFolderOf(std::string_view path) {
    const size_t sep = path.find_last_of("/\\");
    // "/cut.proj" gives an empty folder, to which TraceFilePath adds "/", so the trace still lands
    // in the root.
    return sep == std::string_view::npos ? std::string(".") : std::string(path.substr(0, sep));
}

std::string FileStemOf(std::string_view path) {
    std::string name = FileNameFromPath(path);
    const size_t dot = name.rfind('.');
    if (dot != std::string::npos) name.resize(dot);
    return name;
}

std::string TraceFilePath(const std::string& projectPath, const std::string& picturePath) {
    std::string folder;
    if (!projectPath.empty()) {
        folder = ParentFolderOf(projectPath);
    } else {
        const std::string appData = AppDataFolder();
        if (appData.empty()) return std::string();
        folder = appData + "/" + kTracesFolderName;
        std::error_code ec;
        // The error_code overload reports a file system error through ec instead of throwing, and
        // the path is returned either way.
        std::filesystem::create_directories(std::filesystem::u8path(folder), ec);
    }
    return folder + "/" + FileStemOf(picturePath) + kTraceFileSuffix;
}

TraceSource TraceSourceOf(const TraceRunArgs& args) {
    TraceSource source;
    source.path = args.picturePath;
    source.appVersion = kRunningVersion;
    source.sourceFps = args.timecodeRate > 0.0f ? args.timecodeRate : kDefaultTraceSourceFps;
    // A project starting at 3600 s with the picture placed 12 s in gives 3612 s.
    source.tcStartSec = args.timecodeStartSec + args.pictureStart;
    source.dropFrame = args.dropFrame;
    source.width = args.width;
    source.height = args.height;
    return source;
}

void RunPictureTrace(const TraceRunArgs& args) {
    if (gTraceRunStartHook) gTraceRunStartHook();
    TraceAnalysisThread& trace = GetTraceAnalysisThread();
    PictureTraceAnalysis& analysis = GetPictureTraceBlock().analysis;
    GetVideoPlayer().ExtractFrames(args.rate, kTraceMaxWidth, &OnTraceFrame, &analysis, &OnTraceProgress, &trace);
    // A cancelled run ends before the analysis and the file, so a half-read picture never replaces
    // an earlier trace file.
    if (trace.cancelRequested.load()) return;
    AnalyzeTrace(analysis, args.params, args.model);
    if (args.picturePath.empty()) return;
    const std::string path = TraceFilePath(args.projectPath, args.picturePath);
    // A failed write is printed but doesn't throw, so the run doesn't count as failed and its
    // analysis stays in memory.
    if (path.empty() || !WriteTraceAnalysis(path, analysis, args.params, TraceSourceOf(args)))
        std::printf("[Trace] couldn't write the trace file %s\n", path.empty() ? "(no folder)" : path.c_str());
}

bool RunPictureTraceGuarded(const char* threadName, const TraceRunArgs& args) {
    return RunThreadGuarded(threadName, [&args] { RunPictureTrace(args); });
}

void StartTraceAnalysis(const ProjectModel& project, float rate, const std::string& projectPath,
                        const std::string& picturePath) {
    TraceRunArgs args;
    args.rate = rate;
    args.projectPath = projectPath;
    args.picturePath = picturePath;
    args.params = GetPictureTraceBlock().analysis.params;
    args.model = GetPreferences().traceModel;
    args.timecodeRate = project.fps;
    args.timecodeStartSec = project.startTC;
    args.dropFrame = project.dropFrame;
    const VideoPlayer& player = GetVideoPlayer();
    args.pictureStart = player.startTime;
    args.width = player.frameWidth;
    args.height = player.frameHeight;
    TraceAnalysisThread& trace = GetTraceAnalysisThread();
    trace.progress.store(0.0f);
    trace.failed.store(false);
    // Set before the thread exists: set afterwards, it could overwrite the false that a very short
    // run stores at its end.
    trace.running.store(true);
    // Assigning to a std::thread that is still joinable terminates the program, hence the need for
    // a free slot. The lambda owns its args, as this function returns while the run goes on.
    trace.thread = std::thread([args = std::move(args)] {
        NameCurrentThread(kTraceThreadName);
        TraceAnalysisThread& self = GetTraceAnalysisThread();
        // Stored before running is cleared, so whoever sees the run ended also sees whether it
        // failed.
        if (!RunPictureTraceGuarded(kTraceThreadName, args)) self.failed.store(true);
        self.running.store(false);
    });
}
