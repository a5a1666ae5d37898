/*
 * Turns what an export run leaves behind into text for people: a timing log, a delivery report and
 * a one-line summary. Timing marks and the pending delivery details live in function-local
 * statics, so they carry over from one call to the next until restarted or cleared. The timing
 * clock is started first, marks then add lines to a buffer, and the log writer puts that buffer on
 * disk. The summary takes its main sentence from the caller's input and the delivery plan, then
 * its notes from the shared run report, read under that report's mutex.
 */
#include "delivery/ExportReports.h"

#include <chrono>
#include <cstdio>
#include <filesystem>

#include "core/FileUtil.h"
#include "core/TextUtil.h"
#include "delivery/fit/DeliveryPlanUpkeep.h"
#include "delivery/ExportJournal.h"
#include "delivery/ExportRunReport.h"
#include "project/UserFolders.h"

namespace {

constexpr size_t kTimingLineBytes = 320;
// A limit in bytes, not characters, applied both to the main sentence and to the sentence with its
// notes.
constexpr size_t kSummaryMaxBytes = 511;
constexpr size_t kSummaryFormatBytes = 4096;  // cut afterwards at a character boundary

// The steady clock does not jump when the system time is set. Its epoch is arbitrary, so only
// differences between two readings mean anything.
double SteadyMs() {
    return std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now().time_since_epoch()).count();
}

struct ExportTiming {
    std::string buffer;
    double lastMarkMs = 0.0;
    ExportTimingClock clock = SteadyMs;
};

ExportTiming& Timing() {
    static ExportTiming timing;
    return timing;
}

const char* PluralS(int32_t n) { return n == 1 ? "" : "s"; }

} // namespace

PendingDeliveryDetails& GetPendingDeliveryDetails() {
    static PendingDeliveryDetails details;
    return details;
}

// A plan that was not conformed leaves source and report empty, yet its track, fold and deferred
// counts are still copied.
void PublishPendingDeliveryDetails(const DeliveryPlan& plan) {
    PendingDeliveryDetails& d = GetPendingDeliveryDetails();
    d.source = plan.conformed ? "bus declarations" : "";
    d.report = plan.conformed ? plan.report : "";
    d.sourceTracks = plan.sourceTracks;
    d.deliveredTracks = plan.deliveredTracks;
    d.folds = int32_t(plan.folds.size());
    d.deferred = plan.deferred;
}

void ClearPendingDeliveryDetails() { GetPendingDeliveryDetails() = PendingDeliveryDetails{}; }

// The first mark is measured from here. With a start at 1000 ms and marks at 1250 and 1300, the
// buffer shows 250 and then 50. The chosen clock is kept.
void StartExportTiming() {
    Timing().buffer.clear();
    Timing().lastMarkMs = Timing().clock();
}

// Null brings back the steady clock. The last mark still holds a reading of the former clock, so
// restart the timing after a change.
void SetExportTimingClock(ExportTimingClock clock) { Timing().clock = clock != nullptr ? clock : SteadyMs; }

void MarkExportTiming(const std::string& label) {
    const double now = Timing().clock();
    char line[kTimingLineBytes];
    std::snprintf(line, sizeof(line), "%8.0f ms  %s\n", now - Timing().lastMarkMs, label.c_str());
    Timing().buffer += line;
    // Reuses the reading taken at the top, so the time spent formatting falls into the next
    // interval and the intervals add up to the whole.
    Timing().lastMarkMs = now;
}

const std::string& ExportTimingBuffer() { return Timing().buffer; }

// Expects bare line feeds: "a\nb" becomes "a\r\nb", but a line end that already has its carriage
// return would get a second one. The reserve allows for one line feed per 32 bytes; shorter lines
// only make the string grow.
std::string WithCrLfLineEnds(const std::string& text) {
    std::string out;
    out.reserve(text.size() + text.size() / 32);
    for (char c : text) {
        if (c == '\n') out += '\r';
        out += c;
    }
    return out;
}

void WriteExportTimingLog(const std::string& name, int32_t layerCount, bool withHeader) {
    const std::string folder = AppDataFolder();
    if (folder.empty()) return;
    std::string text;
    if (withHeader) text = "Export " + name + " - " + std::to_string(layerCount) + " blocks\n";
    text += Timing().buffer;
    if (withHeader) {
        text += "Slowest clips (ms, clip length ms, varispeed):\n";
        ExportRunReport& r = GetExportRunReport();
        // Held to the end of this block, so the list cannot change under the loop and the lock is
        // released before the disk work.
        std::lock_guard<std::mutex> lock(r.mutex);
        for (const SlowClip& clip : r.slowestClips) {
            text += "  " + std::to_string(int64_t(clip.ms)) + "  " + std::to_string(clip.lengthMs) + "  " +
                    (clip.varispeed ? "yes" : "no") + "  " + clip.name + "\n";
        }
    }
    std::error_code ec;
    // The error code overload reports a failure through ec instead of throwing.
    std::filesystem::create_directories(folder, ec);
    WriteFileAtomically(folder + "/" + kExportTimingLogName, WithCrLfLineEnds(text));
}

void WriteDeliveryReport(const std::string& destFolder, const std::string& name, const DeliveryPlan& plan,
                         const std::vector<ExportedFile>& delivered) {
    // The report goes beside the first .aaf or .rpp delivered, in any letter case, else into
    // destFolder. With destFolder /out and a delivered /out/Mix/Mix.RPP, it lands in /out/Mix.
    std::string folder = destFolder;
    for (const ExportedFile& file : delivered) {
        const std::filesystem::path path(file.path);
        const std::string extension = ToLowerCopy(path.extension().string());
        if (extension == ".aaf" || extension == ".rpp") {
            folder = path.parent_path().string();
            break;
        }
    }
    WriteFileAtomically(folder + "/" + name + kDeliveryReportSuffix, WithCrLfLineEnds(plan.report));
}

// The first note opens the suffix with a dash and later ones follow a comma: 2 trimmed and 1
// cached give " - 2 clips trimmed for overlap, 1 clip from cache". Zero adds nothing.
void AppendClipCountNote(std::string& suffix, int32_t n, const char* text) {
    if (n <= 0) return;
    suffix += suffix.empty() ? " - " : ", ";
    suffix += std::to_string(n) + (n == 1 ? " clip " : " clips ") + text;
}

namespace {
void AppendSummaryNote(std::string& suffix, const std::string& note) {
    if (note.empty()) return;
    suffix += suffix.empty() ? " - " : ", ";
    suffix += note;
}

// What a run that did not fail adds to its summary: clip counts, notes and
// the files that carry no provenance.
std::string SummarySuffix() {
    ExportRunReport& r = GetExportRunReport();
    std::string suffix;
    std::lock_guard<std::mutex> lock(r.mutex);
    AppendClipCountNote(suffix, r.clipsTrimmed, "trimmed for overlap");
    AppendClipCountNote(suffix, r.clipsDropped, "dropped for overlap");
    AppendClipCountNote(suffix, r.clipsFromCache, "from cache");
    AppendClipCountNote(suffix, r.clipsWrittenLower.load(), "written lower so they never clip");
    AppendSummaryNote(suffix, r.exportNote);
    AppendSummaryNote(suffix, r.sessionNote);
    const int32_t bare = r.filesWithoutProvenance.load();
    if (bare > 0) AppendSummaryNote(suffix, std::to_string(bare) + (bare == 1 ? " file" : " files") + " without provenance");
    return suffix;
}
}  // namespace

// The order of the branches decides what is told: a failed session outranks failed WAV kinds, and
// those outrank an empty run. Failed kinds with no file written fall through to the "no files"
// text. Layers that did not fit hide the track and fold counts.
std::string ComposeExportSummary(const ExportSummaryInput& in, const DeliveryPlan& plan) {
    const std::string& reason = GetExportRunReport().failureReason;
    const char* s = PluralS(in.filesWritten);
    const char* name = in.name.c_str();
    const std::string where = in.folder.empty() ? std::string() : " in " + in.folder;
    char text[kSummaryFormatBytes];
    if (in.sessionFailed) {
        if (!reason.empty()) {
            std::snprintf(text, sizeof(text), "%s export failed - %d WAV%s written - %s", in.sessionLabel.c_str(),
                          in.filesWritten, s, reason.c_str());
        } else {
            std::snprintf(text, sizeof(text), "%s export failed - %d WAV%s written", in.sessionLabel.c_str(),
                          in.filesWritten, s);
        }
    } else if (!in.failedKinds.empty() && in.filesWritten > 0) {
        std::snprintf(text, sizeof(text), "WAV export failed (%s) - %d other file%s written%s%s", in.failedKinds.c_str(),
                      in.filesWritten, s, reason.empty() ? "" : " - ", reason.c_str());
    } else if (in.filesWritten == 0) {
        if (!reason.empty()) {
            std::snprintf(text, sizeof(text), "Export failed - no files were written - %s", reason.c_str());
        } else {
            std::snprintf(text, sizeof(text), "Export failed - no files were written");
        }
    } else if (plan.deferred > 0) {
        std::snprintf(text, sizeof(text), "Exported %s, %d file%s%s - %d layer%s did not fit", name, in.filesWritten,
                      s, where.c_str(), plan.deferred, PluralS(plan.deferred));
    } else if (plan.conformed) {
        int32_t folds = int32_t(plan.folds.size());
        // The escaped bytes are the UTF-8 arrow. The space after them matters, since a hex escape
        // swallows any hex digit that follows it.
        std::snprintf(text, sizeof(text), "Exported %s, %d file%s%s, %d \xE2\x86\x92 %d tracks, %d fold%s", name,
                      in.filesWritten, s, where.c_str(), plan.sourceTracks, plan.deliveredTracks, folds,
                      PluralS(folds));
    } else {
        std::snprintf(text, sizeof(text), "Exported %s, %d file%s%s", name, in.filesWritten, s, where.c_str());
    }
    std::string summary = CutUtf8(text, kSummaryMaxBytes);
    // Repeats the conditions of the three failure branches above, so a change to one must be made
    // in both places.
    const bool failed = in.sessionFailed || (!in.failedKinds.empty() && in.filesWritten > 0) || in.filesWritten == 0;
    // Notes come last, so the cut takes them before the main sentence. A failed run gets none.
    if (!failed && summary.size() < kSummaryMaxBytes) summary = CutUtf8(summary + SummarySuffix(), kSummaryMaxBytes);
    return summary;
}
