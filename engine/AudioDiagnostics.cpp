/*
 * Turns the mixer's running totals into an occasional text line appended to a log file. Each
 * streaming-window pass ends in RecordEvictionPass, which stores its timing in the engine and then
 * hands the engine to WriteAudioDiagnostics. That function compares the totals with baselines kept
 * in the engine, so a line shows what changed rather than lifetime counts. An environment
 * variable, read once, decides whether anything is written, and the log is rotated by size before
 * it is opened.
 */
#include "engine/AudioDiagnostics.h"

#include "engine/AudioMixerState.h"
#include "library/AnalysisCache.h"
#include "library/PagedSource.h"
#include "platform/FileCopy.h"
#include "project/UserFolders.h"

#include <cinttypes>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <atomic>
#include <mutex>
#include <string>

namespace {

constexpr double kBytesPerMiB = 1024.0 * 1024.0;
constexpr int kPageTextBytes = 256;

// -1 until the variable is read, then 0 or 1 for the rest of the process.
std::atomic<int> gLogging{-1};

// An unset or empty variable counts as off. If two threads get here first, the exchange lets one
// store its reading and the reload makes both return that value.
bool LoggingOn() {
    int state = gLogging.load();
    if (state < 0) {
        const char* value = std::getenv(kAudioDiagVariable);
        int read = value && *value ? 1 : 0;
        gLogging.compare_exchange_strong(state, read);
        state = gLogging.load();
    }
    return state == 1;
}

std::string Fixed2(double v) {
    char buf[64];
    std::snprintf(buf, sizeof buf, "%.2f", v);
    return buf;
}

// Keeps the log to one older generation; a log that cannot be moved aside
// is deleted so it cannot grow past the limit.
void RotateWhenFull(const std::string& path) {
    std::error_code ec;
    if (!std::filesystem::is_regular_file(path, ec)) return;
    const auto size = std::filesystem::file_size(path, ec);
    if (ec || size <= static_cast<uintmax_t>(kAudioDiagMaxBytes)) return;
    const std::string older = path + ".1";
    std::filesystem::remove(older, ec);
    // The rename resets ec, so a failed removal of the older log does not matter by itself; only a
    // failed rename deletes the current one.
    std::filesystem::rename(path, older, ec);
    if (ec) std::filesystem::remove(path, ec);
}

}  // namespace

namespace detail {
void ForgetAudioDiagSwitch() { gLogging.store(-1); }
}  // namespace detail

void WriteAudioDiagnostics(AudioMixerState& engine, std::chrono::steady_clock::time_point now) {
    if (!LoggingOn()) {
        engine.diagForceLine = false;
        return;
    }
    const int64_t callbacks = engine.renderCallbacks.load();
    const int64_t dropoutsNow = engine.renderDropouts.load();
    const int64_t restoredNow = engine.restoredTotal.load();
    // The first call with logging on only takes baselines, so counts from before it never appear
    // as a burst in the first line.
    if (!engine.diagStarted) {
        engine.diagStarted = true;
        engine.diagStartTime = engine.diagLineTime = now;
        engine.diagBaseCallbacks = callbacks;
        engine.diagBaseDropouts = dropoutsNow;
        engine.diagBaseRestored = restoredNow;
        return;
    }
    // Returning before the baselines move lets a short interval's counts carry into the next line.
    // A pending diagForceLine also survives.
    if (now - engine.diagLineTime < std::chrono::seconds(1)) return;
    const int64_t buffers = callbacks - engine.diagBaseCallbacks;
    const int64_t dropouts = dropoutsNow - engine.diagBaseDropouts;
    const int64_t restores = restoredNow - engine.diagBaseRestored;
    engine.diagBaseCallbacks = callbacks;
    engine.diagBaseDropouts = dropoutsNow;
    engine.diagBaseRestored = restoredNow;
    engine.diagLineTime = now;
    // Quiet intervals write nothing unless a line was forced. The baselines and the line time have
    // already advanced, so the next interval starts from here.
    if (buffers == 0 && dropouts == 0 && !engine.diagForceLine) return;
    engine.diagForceLine = false;

    // The path is built once and kept in the engine; without a data folder it stays empty and is
    // tried again at the next due line.
    if (engine.diagLogPath.empty()) {
        const std::string folder = AppDataFolder();
        if (folder.empty()) return;
        std::error_code ec;
        std::filesystem::create_directories(folder + "/Logs", ec);
        engine.diagLogPath = folder + kAudioDiagLogName;
    }
    RotateWhenFull(engine.diagLogPath);
    Platform::FileHandle file;
    if (!Platform::OpenRegularFileForAppend(engine.diagLogPath.c_str(), &file, nullptr)) return;

    const double seconds = std::chrono::duration<double>(now - engine.diagStartTime).count();
    // Dropouts as a percentage of buffers and dropouts together: 95 buffers and 5 dropouts give
    // 5.00. A forced line can have neither, hence the zero case.
    const double share = buffers + dropouts > 0 ? dropouts * 100.0 / static_cast<double>(dropouts + buffers) : 0.0;
    std::string line = "t=" + Fixed2(seconds) + "s buffers=" + std::to_string(buffers) +
                       " dropouts=" + std::to_string(dropouts) + " (" + Fixed2(share) + "%) restores=" +
                       std::to_string(restores) + " evictPass[last=" + Fixed2(engine.evictPassLastMs) +
                       "ms max=" + Fixed2(engine.evictPassMaxMs) + "ms] pendingRestores=" +
                       std::to_string(engine.pendingRestores);
    if (engine.diagStatusHook) line += " " + engine.diagStatusHook(engine);

    const Paged::PageCache::Stats pages = GetPageCache().GetStats();
    const uint64_t hits = AnalysisCacheHits();
    char pageText[kPageTextBytes];
    std::snprintf(pageText, sizeof pageText,
                  "pages[%.1f/%.0fMB in=%zu sources=%zu queued=%zu read=+%" PRIu64 " missed=+%" PRIu64
                  "] analysis[hits=+%" PRIu64 "]",
                  pages.residentBytes / kBytesPerMiB, pages.budgetBytes / kBytesPerMiB,
                  static_cast<size_t>(pages.residentPages), static_cast<size_t>(pages.sources),
                  static_cast<size_t>(pages.queued), pages.pagesRead - static_cast<uint64_t>(engine.diagBasePagesRead),
                  pages.pageMisses - static_cast<uint64_t>(engine.diagBasePagesMissed),
                  hits - static_cast<uint64_t>(engine.diagBaseAnalysisHits));
    // These baselines move only when a line gets this far, so the page and analysis deltas span
    // skipped intervals, unlike the buffer counts above.
    engine.diagBasePagesRead = static_cast<int64_t>(pages.pagesRead);
    engine.diagBasePagesMissed = static_cast<int64_t>(pages.pageMisses);
    engine.diagBaseAnalysisHits = static_cast<int64_t>(hits);
    line += " ";
    line += pageText;
    line += "\n";
    Platform::WriteAllToFile(file, line.data(), line.size());
}

// The timings are stored before the log call so that the line describes this pass. The same end
// time serves as the log's clock.
void AudioMixerState::RecordEvictionPass(std::chrono::steady_clock::time_point start, int restored, int pending) {
    const auto now = std::chrono::steady_clock::now();
    evictPassLastMs = std::chrono::duration<double, std::milli>(now - start).count();
    if (evictPassLastMs > evictPassMaxMs) evictPassMaxMs = evictPassLastMs;
    evictPassRestored = restored;
    pendingRestores = pending;
    WriteAudioDiagnostics(*this, now);
}
