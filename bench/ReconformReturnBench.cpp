// links: tl_conform tl_export
// Exports a session of 10,000 clips to AAF through the export run, then reads
// that AAF back as the returned session and plans its reconform, as the
// import command's busy work does: every clip identified through its print
// record and the original delivery. Prints the read and the plan beside a
// return of a tenth of the clips; both together must stay within 5 s. The
// memory the read and the plan add at their height is shown beside.
//   bench_ReconformReturnBench [clips]
#include <malloc.h>

#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <string>

#include "aaf/AafSessionImport.h"
#include "bench/BenchTiming.h"
#include "bench/PeakMemory.h"
#include "bench/SessionExportSetup.h"
#include "conform/reconform/ReconformPlanBuild.h"

using namespace bench;

namespace {
constexpr int kClips = 10000;
constexpr double kLimitSeconds = 5.0;

struct ReconformMeasure {
    bool ok = false;
    double read = 0.0;
    double plan = 0.0;
    size_t clips = 0;
    size_t items = 0;
    int32_t identified = 0;
    double peakMegabytes = 0.0;  // above the resident size before the read
    double cpu = 0.0;            // processor seconds of the read and the plan: a busy machine stretches the others
};

ReconformMeasure MeasureReconform(SessionExportSetup& setup, int clips, const std::string& name) {
    setup.MakeProject(clips);
    ReconformMeasure m;
    const std::string dest = (setup.Root() / name).string();
    if (!setup.Export(dest, "Reel")) {
        std::printf("the export of %d clips failed\n", clips);
        return m;
    }
    const std::string returned = dest + "/Reel/Reel.aaf";
    const std::string media = (setup.Root() / ("media-" + name)).string();
    malloc_trim(0);  // what the export freed is not counted as the read's
    ResetPeakResident();
    const int64_t before = StatusKiB("VmRSS");
    const std::clock_t cpuStarted = std::clock();
    const auto started = Clock::now();
    AafImportSession session;
    if (!ImportAafSession(returned, media, session)) {
        std::printf("the return of %d clips could not be read\n", clips);
        return m;
    }
    const auto read = Clock::now();
    const std::string originalMedia = media + "/Original";
    const ReconformDeliveryLoader loader = [originalMedia](const std::string& path, AafImportSession& delivered) {
        return ImportAafSession(path, originalMedia, delivered);
    };
    const ReconformPlan plan = BuildReconformPlan(session, loader);
    m.read = Seconds(started, read);
    m.plan = Seconds(read, Clock::now());
    m.cpu = double(std::clock() - cpuStarted) / CLOCKS_PER_SEC;
    m.peakMegabytes = double(StatusKiB("VmHWM") - before) / 1024.0;
    m.clips = session.clips.size();
    m.items = plan.items.size();
    m.identified = plan.identifiedCount;
    m.ok = true;
    return m;
}

void PrintMeasure(const ReconformMeasure& m) {
    std::printf("%6zu clips read in %6.2f s, planned in %6.2f s (%zu items, %d identified), cpu %.2f s, peak +%.0f MB\n",
                m.clips, m.read, m.plan, m.items, m.identified, m.cpu, m.peakMegabytes);
}
}  // namespace

int main(int argc, char** argv) {
    const int clips = argc > 1 ? std::atoi(argv[1]) : kClips;
    SessionExportSetup setup("tl_reconform_bench");
    const ReconformMeasure small = MeasureReconform(setup, clips / 10, "small");
    const ReconformMeasure full = MeasureReconform(setup, clips, "full");
    if (!small.ok || !full.ok) return 1;
    PrintMeasure(small);
    PrintMeasure(full);
    const double total = full.read + full.plan;
    std::printf("read and plan of %d clips: %.2f s (limit %.0f s); growth for 10x the clips: %.1fx\n", clips, total,
                kLimitSeconds, small.read + small.plan > 0.0 ? total / (small.read + small.plan) : 0.0);
    Verdicts verdicts("ReconformReturnBench");
    const bool speed = verdicts.Add("speed", total <= kLimitSeconds);
    verdicts.Print();
    return speed ? 0 : 2;
}
