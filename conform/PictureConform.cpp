/*
 * Carries a new picture from its choice to a pending update. ConformBegin fills the state record
 * and starts a worker that fingerprints both pictures, matches them and checks the match against
 * cut lists. PollPictureConform then joins the finished worker and either shows why nothing
 * changed or fills the PictureUpdate record and asks for the new picture's load. A second worker
 * fingerprints a picture ahead of need, and ConformBegin stops it before starting its own. Only
 * the atomics may be touched by both threads during a run; the other fields are free to read once
 * the worker is joined.
 */
#include "conform/PictureConform.h"

#include <sys/resource.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cerrno>
#include <cmath>
#include <cstdlib>
#include <utility>

#include "conform/EdlCheck.h"
#include "conform/PictureFingerprint.h"
#include "conform/PictureUpdate.h"
#include "conform/update/ApplyUpdate.h"
#include "conform/edl/EdlConfirm.h"
#include "core/CLocale.h"
#include "core/BusyWork.h"
#include "core/StatusToast.h"
#include "core/ThreadGuards.h"
#include "core/Timecode.h"
#include "edits/ProjectContext.h"
#include "video/VideoPlayer.h"

namespace {

constexpr const char* kConformThreadName = "picture conform";
constexpr const char* kAheadThreadName = "picture fingerprint";
constexpr const char* kNothingChanged = " - nothing changed";
constexpr float kPictureMovedSeconds = 5.0f;
constexpr float kConformStoppedSeconds = 4.0f;
constexpr float kCurrentPictureMissingSeconds = 10.0f;
constexpr float kNewPictureFailedSeconds = 8.0f;
constexpr float kMatchRefusedSeconds = 8.0f;
constexpr float kConformFailedSeconds = 8.0f;
constexpr float kPuttingUpSeconds = 30.0f;
constexpr double kPictureMovedTolerance = 1e-4;    // seconds
constexpr double kUnchangedOffsetTolerance = 1e-6; // seconds
constexpr double kMaxTimecodeShift = 900.0;        // seconds
// Below-normal priority for the ahead worker.
constexpr int kAheadNiceIncrement = 10;

PictureConformHooks gConformHooks;
ConformRunOverrides gRunOverrides;

// Both workers take their fingerprints through here, so a fingerprint override replaces cache and
// decode for the conform and for the ahead run alike.
bool TakeConformFingerprint(const std::string& path, PictureConform::Fingerprint& out, const std::atomic<bool>* cancel,
                 const std::function<void(float)>& progress, std::string& error) {
    if (gRunOverrides.fingerprint) return gRunOverrides.fingerprint(path, out, cancel, progress, error);
    return PictureFingerprint::FingerprintVideo(path, out, cancel, progress, error);
}

// Called on the worker: true when the match was stored.
bool RunConformStages(PictureConformState& c) {
    auto progress = [&c](float value) { c.progress.exchange(value); };
    c.phase.exchange(0);
    PictureConform::Fingerprint current;
    std::string error;
    if (!TakeConformFingerprint(c.currentPicturePath, current, &c.cancel, progress, error)) {
        // A cancel and a failure both come back as false; the flag tells them apart, and a cancel
        // must leave no error behind.
        if (!c.cancel.load()) {
            c.currentPictureFailed = true;
            c.errorText = error;
        }
        return false;
    }
    c.phase.exchange(1);
    c.progress.exchange(0.0f);
    PictureConform::Fingerprint incoming;
    if (!TakeConformFingerprint(c.newPicturePath, incoming, &c.cancel, progress, error)) {
        // The text may not stay empty: for the new picture CollectConform knows a failure only by
        // errorText, and would otherwise go on to judge the empty result.
        if (!c.cancel.load()) c.errorText = error.empty() ? "The new picture can't be read" : error;
        return false;
    }
    c.phase.exchange(2);
    c.progress.exchange(0.0f);
    if (gRunOverrides.match)
        c.result = gRunOverrides.match(current, incoming, &c.cancel);
    else
        c.result = PictureConform::MatchPictures(current, incoming, PictureConform::Params{}, &c.cancel, progress);
    // Set only once the result is complete. The thread body reads it to tell an exception in the
    // later cut list check, which leaves a usable match, from one that came before.
    c.matchStored = true;
    return true;
}

// A run that ends without an update gives back the change list it took,
// unless another one was kept meanwhile.
void GiveBackChangeList(PictureConformState& c) {
    std::string& pending = PendingChangeListText();
    if (pending.empty()) pending = std::move(c.currentChangeListText);
    c.currentChangeListText.clear();
}

// Empties the run's record into a fresh PictureUpdate by moving from it, so it can run only once
// per conform. The kind is settled first because it decides how the offset is found.
void PreparePictureUpdate(PictureConformState& c) {
    if (gConformHooks.stopPlayback) gConformHooks.stopPlayback();
    PictureUpdate& update = GetPictureUpdate();
    const PictureConform::MatchResult& r = c.result;
    update = PictureUpdate{};
    update.pending = true;
    // The test for regions is needed because the loop below would leave an empty list counted as
    // unchanged.
    bool unchanged = r.status == PictureConform::MatchFound && r.removed.empty() && !r.regions.empty();
    for (const PictureConform::MatchRegion& region : r.regions)
        unchanged = unchanged && region.kind == PictureConform::RegionMatched && region.offset == 0;
    update.kind = r.status == PictureConform::MatchNotANewVersion ? PictureUpdateReplaces
                  : unchanged                                   ? PictureUpdateUnchanged
                                                                : PictureUpdateMoves;
    // r refers to c.result, so everything read through r has to come before this move.
    update.match = std::move(c.result);
    update.oldPicturePath = c.currentPicturePath;
    update.newPicturePath = c.newPicturePath;
    update.keptEdlText = std::move(c.keptEdlText);
    update.edlNote = std::move(c.edlNote);
    update.oldOffset = c.currentOffset;
    if (update.kind == PictureUpdateReplaces) {
        update.newOffset = update.oldOffset;
    } else {
        update.newOffset = PlaceByTimecode(update.match, update.oldOffset, update.placementNote);
        // Identical frames can still start elsewhere: if the timecode places the picture 1 s
        // later, the offsets differ by far more than the tolerance and the update counts as a move
        // after all.
        if (update.kind == PictureUpdateUnchanged &&
            std::fabs(update.newOffset - update.oldOffset) > kUnchangedOffsetTolerance)
            update.kind = PictureUpdateMoves;
    }
    // The update is complete and pending before the load is requested. The request carries the
    // offset as a float, while the record keeps the double.
    if (gConformHooks.requestPictureLoad)
        gConformHooks.requestPictureLoad(update.newPicturePath, static_cast<float>(update.newOffset));
    ShowToastFor("Putting up the new picture\xE2\x80\xA6", kPuttingUpSeconds);
}

// Turns a finished run into one message or a pending update. The order of the tests matters: after
// a cancel or a failure the result may still be the empty record, so its status is looked at last.
// Every ending but the update gives the change list back.
void CollectConform(PictureConformState& c) {
    // The worker stores ConformFinished as its last step, so this join is short; it also makes the
    // plain fields readable here.
    if (c.thread.joinable()) c.thread.join();
    c.state.exchange(ConformIdle);
    const VideoPlayer& player = GetVideoPlayer();
    const std::string& newName = PictureConform::PictureFileName(c.newPicturePath);
    const int32_t status = c.result.status;
    // The match describes the picture and offset noted by ConformBegin. If the player now shows
    // another file or starts it elsewhere, the match no longer applies.
    if (player.currentPath != c.currentPicturePath ||
        std::fabs(player.startTime - static_cast<float>(c.currentOffset)) > kPictureMovedTolerance) {
        ShowNoteFor(std::string("The picture changed while it was being matched") + kNothingChanged,
                    kPictureMovedSeconds);
    } else if (c.cancel.load()) {
        ShowToastFor(std::string("Conform stopped") + kNothingChanged, kConformStoppedSeconds);
    } else if (c.currentPictureFailed) {
        ShowNoteFor("To conform, the current picture is needed once: " +
                        PictureConform::PictureFileName(c.currentPicturePath) + " can't be found" + kNothingChanged,
                    kCurrentPictureMissingSeconds);
    } else if (!c.errorText.empty()) {
        ShowNoteFor(newName + ": " + c.errorText + kNothingChanged, kNewPictureFailedSeconds);
    } else if (c.workerFailed) {
        // Its result is the empty record of the start: applied, it would park every event.
        ShowNoteFor(newName + ": the pictures couldn't be matched" + kNothingChanged, kConformFailedSeconds);
    } else if (status == PictureConform::MatchRatesDiffer || status == PictureConform::MatchTooShort) {
        ShowNoteFor(c.result.message + kNothingChanged, kMatchRefusedSeconds);
    } else if (status == PictureConform::MatchCancelled) {
        // Abandoned silently.
    } else {
        PreparePictureUpdate(c);
        return;
    }
    GiveBackChangeList(c);
}

// On Linux setpriority with a thread id changes that thread alone, so the rest of the program
// keeps its priority. A nice value of 0 becomes 10.
void LowerOwnPriority() {
    const auto tid = static_cast<id_t>(syscall(SYS_gettid));
    // getpriority may return -1 as a real value, so only errno, cleared beforehand, shows a
    // failure.
    errno = 0;
    const int nice = getpriority(PRIO_PROCESS, tid);
    if (errno != 0) return;
    // A refusal leaves the thread at normal priority.
    (void)setpriority(PRIO_PROCESS, tid, nice + kAheadNiceIncrement);
}

}  // namespace

// One record for the whole process. Its thread must be joined before exit, since destroying a
// joinable std::thread ends the program.
PictureConformState& GetPictureConformState() {
    static PictureConformState state;
    return state;
}

std::string& PendingChangeListText() {
    static std::string text;
    return text;
}

PictureUpdate& GetPictureUpdate() {
    static PictureUpdate update;
    return update;
}

void SetPictureConformHooks(PictureConformHooks hooks) { gConformHooks = std::move(hooks); }
void SetConformRunOverrides(ConformRunOverrides overrides) { gRunOverrides = std::move(overrides); }

// Leaves the cancel flag raised and the state as it was. After a stopped run the next poll
// therefore still collects it and reports the stop; DiscardPictureConform and ConformBegin lower
// the flag.
void StopPictureConform() {
    PictureConformState& conform = GetPictureConformState();
    conform.cancel.exchange(true);
    if (conform.thread.joinable()) conform.thread.join();
}

// The worker has to be joined first, as it writes the fields cleared here. Going to ConformIdle
// keeps the next poll from collecting the dropped run.
void DiscardPictureConform() {
    StopPictureConform();
    PictureConformState& c = GetPictureConformState();
    c.state.exchange(ConformIdle);
    c.result = PictureConform::MatchResult{};
    c.matchStored = false;
    c.workerFailed = false;
    c.currentPictureFailed = false;
    c.errorText.clear();
    c.edlPaths.clear();
    c.currentEdlText.clear();
    c.keptEdlText.clear();
    c.edlNote.clear();
    c.currentChangeListText.clear();
    c.cancel.exchange(false);
    PendingChangeListText().clear();
    DiscardPendingPictureUpdate();
}

bool IsConformRunning() {
    // A finished run counts until it is collected, and collecting sets pending within the same
    // call, so the interface thread sees no gap between run and update.
    return GetPictureConformState().state.load() != ConformIdle || GetPictureUpdate().pending;
}

bool NewPictureNeedsConform(const ProjectModel& model, const std::string& path) {
    const VideoPlayer& player = GetVideoPlayer();
    return player.loaded && !player.currentPath.empty() && path != player.currentPath && !model.events.empty() &&
           !IsConformRunning();
}

// Expects no conform in progress: the join below waits for an earlier worker without cancelling
// it.
void ConformBegin(const ProjectModel& model, const std::string& newPicturePath, const std::vector<std::string>& edlPaths) {
    StopPictureFingerprintAhead();
    PictureConformState& c = GetPictureConformState();
    if (c.thread.joinable()) c.thread.join();
    const VideoPlayer& player = GetVideoPlayer();
    c.currentPicturePath = player.currentPath;
    c.newPicturePath = newPicturePath;
    c.currentOffset = player.startTime;
    // CollectConform decides by these fields, so anything left from the last run would be reported
    // as the outcome of this one.
    c.result = PictureConform::MatchResult{};
    c.errorText.clear();
    c.currentPictureFailed = false;
    c.workerFailed = false;
    c.matchStored = false;
    c.edlPaths = edlPaths;
    c.currentEdlText = model.pictureEdl;
    c.keptEdlText.clear();
    c.edlNote.clear();
    c.currentChangeListText = std::move(PendingChangeListText());
    // A moved-from string has no guaranteed content, and leftover text would make
    // GiveBackChangeList believe a newer list was kept.
    PendingChangeListText().clear();
    c.cancel.exchange(false);
    c.progress.exchange(0.0f);
    c.phase.exchange(0);
    // Must precede the thread: set afterwards, it could overwrite the ConformFinished of a quick
    // worker, and the run would never be collected.
    c.state.exchange(ConformRunning);
    c.thread = std::thread([&c] {
        if (!RunThreadGuarded(kConformThreadName, RunPictureConform) && !c.matchStored) c.workerFailed = true;
        // Reached after success, failure and cancel alike, so that the poll always gets to join
        // the thread.
        c.state.exchange(ConformFinished);
    });
}

void RunPictureConform() {
    PictureConformState& c = GetPictureConformState();
    if (!RunConformStages(c)) return;
    if (!c.cancel.load()) CheckMatchAgainstEdls(c);
}

void PollPictureConform(ProjectContext& ctx, bool escapePressed) {
    PictureUpdate& update = GetPictureUpdate();
    if (update.pending && update.deferred && !IsBusyOrExporting()) ApplyPendingPictureUpdate(ctx, true);
    PictureConformState& c = GetPictureConformState();
    // Read once, so Escape has no effect on a run already seen as finished. If the worker finishes
    // just after this read, the raised flag still makes the collection report a stop.
    const int32_t state = c.state.load();
    if (state == ConformRunning && escapePressed) c.cancel.exchange(true);
    if (state == ConformFinished && !IsBusyOrExporting()) CollectConform(c);
}

// Shifts the old offset by the distance between the two start timecodes. Missing, unreadable or
// equal timecodes leave the offset alone and the note empty.
double PlaceByTimecode(const PictureConform::MatchResult& match, double oldOffset, std::string& note) {
    note.clear();
    if (match.oldStartTimecode.empty() || match.newStartTimecode.empty()) return oldOffset;
    const auto fps = static_cast<int32_t>(NominalFrameRate(match.fpsNum, match.fpsDen));
    int64_t oldFrames = 0, newFrames = 0;
    if (!ParseTimecodeFrames(match.oldStartTimecode.c_str(), fps, &oldFrames) ||
        !ParseTimecodeFrames(match.newStartTimecode.c_str(), fps, &newFrames) || oldFrames == newFrames)
        return oldOffset;
    // The frame difference is divided by the exact rate, not the nominal one used for parsing: 48
    // frames at 24000/1001 give 48 x 1001 / 24000 = 2.002 s.
    const double shift = match.fpsNum == 0 ? 0.0
                                           : static_cast<double>(newFrames - oldFrames) *
                                                 static_cast<double>(match.fpsDen) / static_cast<double>(match.fpsNum);
    // Starts an hour apart differ by about 3600 s, beyond the 900 s limit, so the offset stays and
    // only the note mentions the new timecode.
    if (std::fabs(shift) <= kMaxTimecodeShift) {
        note = CLocale::FormatString("placed by its timecode (%s, %+.2f s)", match.newStartTimecode.c_str(), shift);
        return oldOffset + shift;
    }
    note = "its timecode starts at " + match.newStartTimecode + " - kept where the old picture was";
    return oldOffset;
}

PictureFingerprintAhead& GetPictureFingerprintAhead() {
    static PictureFingerprintAhead ahead;
    return ahead;
}

// The flag is lowered only after the join, or the worker could miss it. The state is reset after
// it too, because the worker's last act is to store AheadDone.
void StopPictureFingerprintAhead() {
    PictureFingerprintAhead& ahead = GetPictureFingerprintAhead();
    ahead.stop.store(true);
    if (ahead.thread.joinable()) ahead.thread.join();
    ahead.state.store(AheadIdle);
    ahead.stop.store(false);
}

void FingerprintPictureAhead(const std::string& path) {
    if (path.empty() || IsConformRunning()) return;
    PictureFingerprintAhead& ahead = GetPictureFingerprintAhead();
    if (ahead.state.load() == AheadRunning && ahead.path == path) return;
    // Also joins a thread that has finished: assigning a new std::thread over a joinable one would
    // end the program.
    StopPictureFingerprintAhead();
    ahead.path = path;
    ahead.state.store(AheadRunning);
    // The path is captured by value because the caller's string may be gone while the thread runs.
    ahead.thread = std::thread([&ahead, path] {
        LowerOwnPriority();
        RunThreadGuarded(kAheadThreadName, [&] {
            PictureConform::Fingerprint print;
            std::string error;
            // The print and the error are dropped; what remains of the work is the cache entry
            // that FingerprintVideo saves.
            TakeConformFingerprint(path, print, &ahead.stop, {}, error);
        });
        ahead.state.store(AheadDone);
    });
}

void JoinFinishedFingerprintAhead() {
    PictureFingerprintAhead& ahead = GetPictureFingerprintAhead();
    // Joining only after AheadDone keeps the frame from waiting for a whole decode.
    if (ahead.state.load() != AheadDone || !ahead.thread.joinable()) return;
    ahead.thread.join();
    ahead.state.store(AheadIdle);
}


