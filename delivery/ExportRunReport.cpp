/*
 * Holds one process-wide record that an export run fills and its closing reports read. The texts
 * and the slowest-clip list change under the record's mutex, so parallel writers can share them. A
 * reset has to come before a run's first note, because a failure reason stays until it is cleared.
 * The two flags live outside the record, and a reset leaves them as they are.
 */
#include "delivery/ExportRunReport.h"

#include <algorithm>
#include <cstdio>

ExportRunReport& GetExportRunReport() {
    static ExportRunReport report;
    return report;
}

void ResetExportRunReport() {
    ExportRunReport& r = GetExportRunReport();
    std::lock_guard<std::mutex> lock(r.mutex);
    r.failureReason.clear();
    r.sessionNote.clear();
    r.exportNote.clear();
    r.clipsTrimmed = 0;
    r.clipsDropped = 0;
    r.clipsFromCache = 0;
    r.clipsWrittenLower = 0;
    r.filesWithoutProvenance = 0;
    r.proToolsStepReached = false;
    r.slowestClips.clear();
}

void NoteExportFailure(const std::string& reason) {
    ExportRunReport& r = GetExportRunReport();
    std::lock_guard<std::mutex> lock(r.mutex);
    if (!r.failureReason.empty() || reason.empty()) return;
    r.failureReason = reason;
    std::printf("[Export] failure reason: %s\n", reason.c_str());
}

namespace {
void AppendNote(const std::string& text, bool once) {
    ExportRunReport& r = GetExportRunReport();
    std::lock_guard<std::mutex> lock(r.mutex);
    // This is a substring search, so a text found inside a longer note counts as said: "cut" is
    // skipped after "2 clips cut".
    if (once && r.exportNote.find(text) != std::string::npos) return;
    if (!r.exportNote.empty()) r.exportNote += ", ";
    r.exportNote += text;
}
}  // namespace

void AppendExportNote(const std::string& text) { AppendNote(text, false); }

void AppendExportNoteOnce(const std::string& text) { AppendNote(text, true); }

void AddSlowestClip(const SlowClip& clip) {
    ExportRunReport& r = GetExportRunReport();
    std::lock_guard<std::mutex> lock(r.mutex);
    r.slowestClips.push_back(clip);
    // Equal times keep their order of arrival, so a newcomer that ties with the last place of a
    // full list is dropped.
    std::stable_sort(r.slowestClips.begin(), r.slowestClips.end(),
                     [](const SlowClip& a, const SlowClip& b) { return a.ms > b.ms; });
    if (r.slowestClips.size() > kMaxSlowestClips) r.slowestClips.resize(kMaxSlowestClips);
}

std::atomic<bool>& ExportEqActive() {
    static std::atomic<bool> flag{false};
    return flag;
}

std::atomic<bool>& EqIntoEssence() {
    static std::atomic<bool> flag{false};
    return flag;
}
