#pragma once
// What one export run gathers for its closing reports: the first failure
// reason, notes, counters and the slowest clip renders; and the two flags
// that steer the run's offline renders. Process-wide: one export at a time.
#include <atomic>
#include <cstdint>
#include <mutex>
#include <string>
#include <vector>

constexpr size_t kMaxSlowestClips = 8;

struct SlowClip {
    double ms = 0.0;
    std::string name;
    int64_t lengthMs = 0;
    bool varispeed = false;
};

struct ExportRunReport {
    std::string failureReason;  // the run's first failure reason
    std::string sessionNote;    // the session export's note on the Pro Tools session
    std::string exportNote;     // notes joined by ", "
    int32_t clipsTrimmed = 0;
    int32_t clipsDropped = 0;
    int32_t clipsFromCache = 0;
    std::atomic<int32_t> clipsWrittenLower{0};
    std::atomic<int32_t> filesWithoutProvenance{0};
    // A Pro Tools export reached its Pro Tools session (its AAF written): a
    // failure before names the AAF step.
    std::atomic<bool> proToolsStepReached{false};
    std::vector<SlowClip> slowestClips;  // slowest first
    std::mutex mutex;                    // guards the texts and the list against parallel writers
};

ExportRunReport& GetExportRunReport();

// Empties the texts, the counters and the slowest clips for a new run.
void ResetExportRunReport();
// Keeps reason as the run's failure reason when none is kept yet and it is
// not empty; later reasons are ignored, so the first one reaches the summary.
void NoteExportFailure(const std::string& reason);
// Appends text to the notes, after ", " when there are notes already.
void AppendExportNote(const std::string& text);
// The same, unless the notes hold the text already (targets of one run that
// find the same thing say it once).
void AppendExportNoteOnce(const std::string& text);
// Adds one rendered clip, keeping the slowest kMaxSlowestClips, slowest first.
void AddSlowestClip(const SlowClip& clip);

// Renders apply each event's export equaliser.
std::atomic<bool>& ExportEqActive();
// The session export puts each event's equaliser into the essence it renders.
std::atomic<bool>& EqIntoEssence();
