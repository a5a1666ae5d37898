// links: tl_conform tl_export
// Exports a session of 10,000 clips to AAF through the export run, then reads
// back the picture editor's return of it, saved in a folder of its own: every
// tenth clip moved, head-trimmed, tail-trimmed, slipped and deleted in turn,
// the rest as delivered. Plans its reconform as the import command's busy work
// does: every clip identified through its print record and placed against the
// original delivery, which the plan finds where it was delivered. Prints the
// read and the plan beside a return of a tenth of the clips; both together
// must stay within 4 s, and the plan must hold the edits: each moved clip
// placed sample-exactly with its move, each deleted clip's layer not returned.
//   bench_ReconformReturnBench [clips]
#include <malloc.h>

#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <string>

#include "aaf/AafSessionImport.h"
#include "aaf/AafWriter.h"
#include "aaf/SessionExport.h"
#include "aaf/SessionHandOff.h"
#include "bench/BenchTiming.h"
#include "bench/PeakMemory.h"
#include "bench/SessionExportSetup.h"
#include "conform/reconform/ReconformPlanBuild.h"

using namespace bench;

namespace {
constexpr int kClips = 10000;
constexpr int kSourceFiles = 500;  // real sources, so the delivered files have handles
constexpr double kLimitSeconds = 4.0;
constexpr int kEditEvery = 10;        // of each ten clips: one moved, two trimmed, one slipped, one deleted
constexpr int64_t kMoveSamples = 6000;  // 0.125 s: into the gap before the track's next clip
constexpr const char* kMovedReport = "moved +0.12500 s";
constexpr int64_t kTrimSamples = 960;
constexpr int64_t kSlipSamples = 480;
constexpr float kHandleSeconds = 0.05f;  // room in the delivered files to slip into

// What the editor changed, counted as it was done.
struct Edits {
    int moved = 0;
    int headTrimmed = 0;
    int tailTrimmed = 0;
    int slipped = 0;
    int deleted = 0;
};

// The delivered table as an editor returns it.
EssenceTable EditTable(const EssenceTable& delivered, Edits& edits) {
    EssenceTable returned;
    for (size_t i = 0; i < delivered.size(); ++i) {
        EssenceRow row = delivered[i];
        switch (i % kEditEvery) {
        case 1:
            row.start += kMoveSamples;
            ++edits.moved;
            break;
        case 3:
            row.start += kTrimSamples;
            row.offset += kTrimSamples;
            row.length -= kTrimSamples;
            ++edits.headTrimmed;
            break;
        case 5:
            row.length -= kTrimSamples;
            ++edits.tailTrimmed;
            break;
        case 7:
            if (row.offset + row.length + kSlipSamples > row.fileLength) break;
            row.offset += kSlipSamples;
            ++edits.slipped;
            break;
        case 9:
            ++edits.deleted;
            continue;
        default:
            break;
        }
        returned.push_back(std::move(row));
    }
    return returned;
}

struct ReconformMeasure {
    bool ok = false;
    double read = 0.0;
    double plan = 0.0;
    size_t clips = 0;
    size_t items = 0;
    int32_t exactMoves = 0;
    int32_t restoreEntries = 0;
    int movedReports = 0;  // clips the plan reports moved by the editor's move
    Edits edits;
    double cpu = 0.0;  // processor seconds of the read and the plan: a busy machine stretches the others
};

ReconformMeasure MeasureReconform(SessionExportSetup& setup, int clips, const std::string& name) {
    setup.MakeProject(clips, kSourceFiles);
    ReconformMeasure m;
    const std::string dest = (setup.Root() / name).string();
    const std::string returned = (setup.Root() / ("editor-" + name) / "Reel edited.aaf").string();
    std::filesystem::create_directories(std::filesystem::path(returned).parent_path());
    // The editor's return, saved in a folder of its own: the table the
    // delivery was written from, edited, through the AAF writer.
    bool written = false;
    SessionExportStages stages;
    stages.handOff = [&](SessionExportState& s) {
        if (!HandOffToSessionWriters(s)) return false;
        const SessionExportInputs& in = s.in;
        written = WriteAAFCompositionShared(returned, EditTable(s.table, m.edits), s.groups, s.tracks.names, {},
                                            in.sampleRate, in.frameRate, in.startSeconds, in.dropFrame, 0);
        return true;
    };
    SetSessionExportStages(stages);
    const bool exported = setup.Export(dest, "Reel", kHandleSeconds);
    SetSessionExportStages({});
    if (!exported || !written) {
        std::printf("the export of %d clips or its return failed\n", clips);
        return m;
    }
    const std::string media = (setup.Root() / ("media-" + name)).string();
    malloc_trim(0);  // the read finds none of what the export freed, as in a later session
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
    m.clips = session.clips.size();
    m.items = plan.items.size();
    m.exactMoves = plan.exactMoves;
    m.restoreEntries = plan.restoreEntryCount;
    for (const std::string& line : plan.clipReport)
        if (line.find(kMovedReport) != std::string::npos) ++m.movedReports;
    m.ok = true;
    return m;
}

void PrintMeasure(const ReconformMeasure& m) {
    std::printf("%6zu clips read in %6.2f s, planned in %6.2f s (%zu items, %d entries to restore, %d clips placed "
                "exactly, %d moved), cpu %.2f s\n",
                m.clips, m.read, m.plan, m.items, m.restoreEntries, m.exactMoves, m.movedReports, m.cpu);
    std::printf("        the editor moved %d, trimmed %d at the head and %d at the tail, slipped %d, deleted %d\n",
                m.edits.moved, m.edits.headTrimmed, m.edits.tailTrimmed, m.edits.slipped, m.edits.deleted);
}

// The plan holds what the editor did: every returned clip placed exactly
// against the original delivery, each moved one with its move, and events to
// restore.
bool PlanHoldsTheEdits(const ReconformMeasure& m) {
    const bool held = m.exactMoves == int32_t(m.clips) && m.movedReports == m.edits.moved && m.restoreEntries > 0 &&
                      m.edits.slipped > 0 && m.edits.deleted > 0;
    if (!held) std::printf("the plan of %zu clips does not hold the editor's changes\n", m.clips);
    return held;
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
    const bool work = verdicts.Add("work", PlanHoldsTheEdits(small) && PlanHoldsTheEdits(full));
    const bool speed = verdicts.Add("speed", total <= kLimitSeconds);
    verdicts.Print();
    return work && speed ? 0 : 2;
}
