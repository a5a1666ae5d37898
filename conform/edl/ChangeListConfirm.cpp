/*
 * Checks a picture match against a change list by turning the list into a pair of EDLs and handing
 * them to the EDL check. The old cut starts as one long run; the changes are replayed on it in
 * list order, and the runs that remain give the new cut, while their edges give the cuts of the
 * old one. This is done for both readings of an end timecode, and the reading with the better
 * check result wins.
 */
#include <algorithm>
#include <set>

#include "conform/edl/ChangeListReader.h"
#include "conform/edl/EdlConfirm.h"
#include "core/Timecode.h"

namespace {

constexpr const char* kOldReel = "OLD";
constexpr const char* kFillerReel = "BL";
// The replayed old cut runs this long past the old picture, so that changes
// lengthening the cut still land on it.
constexpr int64_t kReplaySlackSeconds = 600;
constexpr int64_t kSecondsPerHour = 3600;

// Record and source ends are exclusive, and both sides have the same length.
EdlEvent CutEvent(const char* reel, int64_t recordIn, int64_t sourceIn, int64_t length) {
    EdlEvent event;
    event.reel = reel;
    event.recordIn = recordIn;
    event.recordOut = recordIn + length;
    event.sourceIn = sourceIn;
    event.sourceOut = sourceIn + length;
    return event;
}

// Relies on the events being in record order, as only the first and last are looked at.
void SetRecordSpan(EdlList& edl) {
    if (edl.events.empty()) return;
    edl.firstRecordFrame = edl.events.front().recordIn;
    edl.lastRecordFrame = edl.events.back().recordOut;
}

// Rounds the earliest change down to a whole hour. At 24 frames per second an hour is 86400
// frames, so frame 90000 gives 86400; the negative branch also rounds downwards, so -1 gives
// -86400.
int64_t StartOfHour(const std::vector<ChangeRecord>& changes, int64_t rate) {
    const int64_t hour = rate * kSecondsPerHour;
    if (hour <= 0 || changes.empty()) return 0;
    int64_t earliest = changes.front().recordFrame;
    for (const ChangeRecord& change : changes) earliest = std::min(earliest, change.recordFrame);
    const int64_t hours = earliest >= 0 ? earliest / hour : -((-earliest + hour - 1) / hour);
    return hours * hour;
}

}  // namespace

int64_t ChangeListStartFrame(const std::string& oldStartTimecode, const std::vector<ChangeRecord>& changes,
                             int64_t rate) {
    int64_t start = 0;
    if (!oldStartTimecode.empty() && ParseTimecodeFrames(oldStartTimecode.c_str(), static_cast<int32_t>(rate), &start))
        return start;
    return StartOfHour(changes, rate);
}

// Returns the index of the run that starts at position, splitting a run if it falls inside one.
// Splitting a run of 100 old frames at 40 leaves 40 frames, then 60 frames from old position 40,
// and returns 1. At or past the end nothing is split and the run count comes back.
int32_t SplitCutRunAt(std::vector<CutRun>& runs, int64_t position) {
    int64_t start = 0;
    for (size_t i = 0; i < runs.size(); ++i) {
        if (position == start) return static_cast<int32_t>(i);
        const int64_t end = start + runs[i].length;
        if (position > start && position < end) {
            CutRun second = runs[i];
            second.length = end - position;
            if (second.fromOld) second.oldPosition += position - start;
            runs[i].length = position - start;
            runs.insert(runs.begin() + static_cast<std::ptrdiff_t>(i) + 1, second);
            return static_cast<int32_t>(i + 1);
        }
        start = end;
    }
    return static_cast<int32_t>(runs.size());
}

void BuildEdlPairFromChangeList(const std::vector<ChangeRecord>& changes, int64_t startFrame, int64_t length,
                                EdlList& oldEdl, EdlList& newEdl) {
    std::vector<CutRun> runs{{true, 0, length}};
    for (const ChangeRecord& change : changes) {
        // Positions count in the cut as the earlier changes left it, so the order of the list
        // matters. With 100 old frames, removing 10 at 20 and then adding 5 at 50 leaves old 0-20,
        // old 30-60, 5 filler frames and old 60-100.
        const int64_t p = change.recordFrame - startFrame;
        if (p < 0) continue;
        const int32_t i = SplitCutRunAt(runs, p);
        if (change.addsMaterial) {
            runs.insert(runs.begin() + i, CutRun{false, 0, change.length});
        } else {
            // The second split can only insert behind run i, so i stays valid. A removal starting
            // past the end gives equal indices and erases nothing.
            const int32_t j = SplitCutRunAt(runs, p + change.length);
            if (i < j) runs.erase(runs.begin() + i, runs.begin() + j);
        }
    }

    oldEdl = EdlList{};
    newEdl = EdlList{};
    // The set sorts the edges and drops duplicates. In the example above they are 0, 20, 30, 60
    // and 100, which makes four old events, the removed frames 20-30 among them.
    std::set<int64_t> oldCuts{0, length};
    int64_t d = 0;
    for (const CutRun& run : runs) {
        if (run.length > 0) {
            if (run.fromOld) {
                newEdl.events.push_back(CutEvent(kOldReel, startFrame + d, startFrame + run.oldPosition, run.length));
                oldCuts.insert(run.oldPosition);
                oldCuts.insert(run.oldPosition + run.length);
            } else {
                newEdl.events.push_back(CutEvent(kFillerReel, startFrame + d, 0, run.length));
            }
        }
        d += run.length;
    }
    // In the old cut the source equals the record position, so a frame's source number tells where
    // it sat before the changes.
    for (auto a = oldCuts.begin(), b = std::next(a); a != oldCuts.end() && b != oldCuts.end(); ++a, ++b)
        oldEdl.events.push_back(CutEvent(kOldReel, startFrame + *a, startFrame + *a, *b - *a));
    SetRecordSpan(oldEdl);
    SetRecordSpan(newEdl);
}

PictureConform::MatchResult ConfirmMatchWithChangeList(const PictureConform::MatchResult& match,
                                                       std::string_view changeListText, EdlCheckResult& result,
                                                       std::string& error) {
    result = EdlCheckResult{};
    const int64_t rate = EdlCheckFrameRate(match.fpsNum, match.fpsDen);
    PictureConform::MatchResult best = match;
    EdlCheckResult bestResult;
    // An end timecode may name the change's last frame or the first after
    // it; the reading the picture agrees with better is kept.
    for (const bool inclusiveEnd : {true, false}) {
        // The inclusive reading is tried first and becomes the reference. If it can't be parsed,
        // the match is returned unchanged with the error; if only the second reading fails, the
        // first one stays.
        std::vector<ChangeRecord> changes;
        std::string trialError;
        if (!ParseChangeList(changeListText, static_cast<int32_t>(rate), inclusiveEnd, changes, trialError)) {
            if (inclusiveEnd) {
                error = trialError;
                return match;
            }
            // Every change ends on its own record frame: only the inclusive
            // reading has any, and it stands.
            break;
        }
        error = trialError;
        const int64_t start = ChangeListStartFrame(match.oldStartTimecode, changes, rate);
        EdlList oldEdl, newEdl;
        BuildEdlPairFromChangeList(changes, start, match.oldFrames + rate * kReplaySlackSeconds, oldEdl, newEdl);
        PictureConform::MatchResult trial = match;
        // Both pictures get the start that the EDLs were built from, so that record frames line up
        // during the check. The real start timecodes are put back on the confirmed match
        // afterwards.
        trial.oldStartTimecode = trial.newStartTimecode = FormatTimecodeText(start, static_cast<int32_t>(rate), false);
        EdlCheckResult trialResult;
        PictureConform::MatchResult confirmed = ConfirmMatchWithEdls(trial, oldEdl, newEdl, trialResult);
        confirmed.oldStartTimecode = match.oldStartTimecode;
        confirmed.newStartTimecode = match.newStartTimecode;
        // A used reading beats an unused one; between two alike the higher agreement wins, and a
        // tie keeps the inclusive reading.
        const bool better = inclusiveEnd || (trialResult.used && !bestResult.used) ||
                            (trialResult.used == bestResult.used && trialResult.agreement > bestResult.agreement);
        if (!better) continue;
        best = trialResult.used ? std::move(confirmed) : match;
        bestResult = trialResult;
    }
    result = bestResult;
    if (result.used || !result.note.empty()) {
        // The check words its note for EDLs, but the user supplied a change list.
        const size_t at = result.note.find("EDLs");
        if (at != std::string::npos) result.note.replace(at, 4, "change list");
    }
    return best;
}
