// links: tl_export
// Exports a session of 10,000 clips to AAF through the export run the Export
// tab starts: essence files, the AAF and the print records. Prints the run's
// time and the memory it adds at its height beside a run of a tenth of the
// clips; the whole run must stay within 5 s and 300 MB. Every layer reads a
// region of a real source file, so each clip's region is read again from disk.
//   bench_SessionAafExportBench [clips]
#include <cstdio>
#include <cstdlib>
#include <string>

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
constexpr double kLimitSeconds = 5.0;
constexpr double kLimitMegabytes = 300.0;

struct ExportMeasure {
    bool ok = false;
    double seconds = 0.0;
    double megabytes = 0.0;  // resident memory added at the run's height
};

ExportMeasure MeasureExport(SessionExportSetup& setup, int clips, const std::string& dest) {
    setup.MakeProject(clips, kSourceFiles);
    ExportMeasure m;
    ResetPeakResident();
    const int64_t before = StatusKiB("VmRSS");
    const auto started = Clock::now();
    m.ok = setup.Export(dest, "Reel");
    m.seconds = Seconds(started, Clock::now());
    m.megabytes = double(StatusKiB("VmHWM") - before) / 1024.0;
    std::printf("%d clips, the run's own phases:\n%s", clips, ExportTimingBuffer().c_str());
    if (!m.ok) std::printf("export of %d clips failed: %s\n", clips, GetExportRunReport().failureReason.c_str());
    return m;
}
}  // namespace

int main(int argc, char** argv) {
    const int clips = argc > 1 ? std::atoi(argv[1]) : kClips;
    SessionExportSetup setup("tl_aaf_export_bench");
    const ExportMeasure small = MeasureExport(setup, clips / 10, (setup.Root() / "small").string());
    const ExportMeasure full = MeasureExport(setup, clips, (setup.Root() / "full").string());
    if (!small.ok || !full.ok) return 1;
    std::printf("%6d clips  %8.2f s  %7.1f MB added\n", clips / 10, small.seconds, small.megabytes);
    std::printf("%6d clips  %8.2f s  %7.1f MB added  (limits %.0f s, %.0f MB)\n", clips, full.seconds,
                full.megabytes, kLimitSeconds, kLimitMegabytes);
    std::printf("growth for 10x the clips: %.1fx\n", small.seconds > 0.0 ? full.seconds / small.seconds : 0.0);
    Verdicts verdicts("SessionAafExportBench");
    const bool speed = verdicts.Add("speed", full.seconds <= kLimitSeconds);
    const bool memory = verdicts.Add("memory", full.megabytes <= kLimitMegabytes);
    verdicts.Print();
    return speed && memory ? 0 : 2;
}
