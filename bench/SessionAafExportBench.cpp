// links: tl_export
// Exports a session of 10,000 clips to AAF through the export run the Export
// tab starts: essence files, the AAF and the print records. Each run is a
// process of its own that makes the project and exports it, so the peak it
// shows is the whole process's, project included, as the program meets it.
// Prints the run's time and that peak beside a run of a tenth of the clips;
// the whole run must stay within 4 s and the process within 500 MB, and the
// run must have written an AAF with every clip. Every layer reads a region of
// a real source file, so each clip's region is read again from disk.
//   bench_SessionAafExportBench [clips]
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>

#include "aaf/SessionExport.h"
#include "bench/BenchTiming.h"
#include "bench/PeakMemory.h"
#include "bench/SessionExportSetup.h"
#include "delivery/ExportReports.h"
#include "delivery/ExportRunReport.h"
#include "delivery/ExportStatus.h"

using namespace bench;

namespace {
constexpr int kClips = 10000;
constexpr int kSourceFiles = 500;
constexpr double kLimitSeconds = 4.0;
constexpr double kLimitMegabytes = 500.0;

struct ExportMeasure {
    bool ok = false;
    double seconds = 0.0;
    double peakMegabytes = 0.0;  // the process's resident peak, project and export together
    int clipsWritten = 0;
};

// In a process of its own: the project, its export, and what the export left.
ExportMeasure MeasureExport(int clips) {
    SessionExportSetup setup("tl_aaf_export_bench");
    setup.MakeProject(clips, kSourceFiles);
    ExportMeasure m;
    const std::string dest = (setup.Root() / "out").string();
    const auto started = Clock::now();
    m.ok = setup.Export(dest, "Reel");
    m.seconds = Seconds(started, Clock::now());
    m.peakMegabytes = double(StatusKiB("VmHWM")) / 1024.0;
    std::error_code ec;
    if (m.ok && std::filesystem::file_size(dest + "/Reel/Reel.aaf", ec) > 0 && !ec)
        m.clipsWritten = int(ExportClipNames().size());
    std::printf("%d clips, the run's own phases:\n%s", clips, ExportTimingBuffer().c_str());
    if (!m.ok) std::printf("export of %d clips failed: %s\n", clips, GetExportRunReport().failureReason.c_str());
    return m;
}

// The measure of a child process that made and exported the project.
ExportMeasure MeasureInChild(int clips) {
    ExportMeasure m;
    int pipeEnds[2];
    if (pipe(pipeEnds) != 0) return m;
    std::fflush(stdout);
    const pid_t child = fork();
    if (child < 0) return m;
    if (child == 0) {
        close(pipeEnds[0]);
        const ExportMeasure own = MeasureExport(clips);
        std::fflush(stdout);
        const bool sent = write(pipeEnds[1], &own, sizeof own) == ssize_t(sizeof own);
        _exit(sent ? 0 : 1);
    }
    close(pipeEnds[1]);
    if (read(pipeEnds[0], &m, sizeof m) != ssize_t(sizeof m)) m = ExportMeasure{};
    close(pipeEnds[0]);
    int status = 0;
    waitpid(child, &status, 0);
    return m;
}
}  // namespace

int main(int argc, char** argv) {
    const int clips = argc > 1 ? std::atoi(argv[1]) : kClips;
    const ExportMeasure small = MeasureInChild(clips / 10);
    const ExportMeasure full = MeasureInChild(clips);
    if (!small.ok || !full.ok) return 1;
    std::printf("%6d clips  %8.2f s  process peak %7.1f MB\n", clips / 10, small.seconds, small.peakMegabytes);
    std::printf("%6d clips  %8.2f s  process peak %7.1f MB  (limits %.0f s, %.0f MB)\n", clips, full.seconds,
                full.peakMegabytes, kLimitSeconds, kLimitMegabytes);
    std::printf("growth for 10x the clips: %.1fx; clips written %d and %d\n",
                small.seconds > 0.0 ? full.seconds / small.seconds : 0.0, small.clipsWritten, full.clipsWritten);
    Verdicts verdicts("SessionAafExportBench");
    const bool work = verdicts.Add("work", small.clipsWritten == clips / 10 && full.clipsWritten == clips);
    const bool speed = verdicts.Add("speed", full.seconds <= kLimitSeconds);
    const bool memory = verdicts.Add("memory", full.peakMegabytes <= kLimitMegabytes);
    verdicts.Print();
    return work && speed && memory ? 0 : 2;
}
