/*
 * Finishes a conform that waits in GetPictureUpdate() once its new picture has loaded or failed
 * to. ApplyPendingPictureUpdate empties that slot and goes one of three ways: report a failed
 * load, move the edit to the new cut through ApplyPictureUpdate, or accept the picture and move
 * nothing. Both ways that accept the picture write a backup and take an undo step before the model
 * changes. ConformFrameHousekeeping separately serves the fit request held in gFitRequested and
 * drops flags that later edits have made stale.
 */
#include "conform/update/ApplyUpdate.h"

#include <algorithm>
#include <cmath>
#include <ctime>
#include <filesystem>
#include <mutex>
#include <utility>

#include "conform/NewCut.h"
#include "conform/PictureConform.h"
#include "conform/PictureFingerprint.h"
#include "conform/PictureUpdate.h"
#include "conform/update/ChangeHistory.h"
#include "conform/update/FitToCut.h"
#include "conform/update/UpdateNotes.h"
#include "core/BusyWork.h"
#include "core/CLocale.h"
#include "core/StatusToast.h"
#include "core/TextUtil.h"
#include "engine/AudioMixerState.h"
#include "project/Backups.h"
#include "project/ProjectPaths.h"
#include "edits/ProjectContext.h"
#include "video/VideoPlayer.h"

namespace fs = std::filesystem;

namespace {

constexpr const char* kBackupInfix = ".pre-conform-";
constexpr const char* kBackupTimeFormat = "%Y%m%d-%H%M";
constexpr const char* kBackupExtension = ".qxproj";
constexpr const char* kHistoryTimeFormat = "%Y-%m-%d %H:%M";
// 13 bytes of infix, 13 of time and 7 of extension; a change to any of the three strings above
// must change this sum too.
constexpr size_t kBackupSuffixBytes = 33;  // ".pre-conform-YYYYmmdd-HHMM.qxproj"
constexpr float kLoadFailedSeconds = 8.0f;
constexpr float kReplacedSeconds = 8.0f;
constexpr float kUnchangedSeconds = 5.0f;
constexpr float kAppliedSeconds = 6.0f;
constexpr float kRoomAfterLatestEnd = 5.0f;  // seconds
constexpr int32_t kFlagCheckFrames = 15;

PictureUpdateHooks gHooks;
bool gFitRequested = false;
int32_t gHousekeepingFrames = 0;

std::string LocalTimeText(const char* format) {
    const std::time_t now = std::time(nullptr);
    std::tm local{};
    if (!localtime_r(&now, &local)) return {};
    char text[64];
    const size_t n = std::strftime(text, sizeof(text), format, &local);
    return std::string(text, n);
}

// Clears the flags of events the user changed since an update flagged them.
void ClearFlagsOfEditedEvents(ProjectModel& model) {
    for (SyncEvent& e : model.events) {
        if (e.conformFlags == 0) continue;
        const uint64_t now = ConformSignature(e);
        // A signature of 0 means none has been taken yet, so the first pass only records one; a
        // later pass that computes a different value takes the event as edited and clears both
        // fields.
        if (e.conformSig == 0) {
            e.conformSig = now;
        } else if (e.conformSig != now) {
            e.conformFlags = 0;
            e.conformSig = 0;
        }
    }
}

}  // namespace

void SetPictureUpdateHooks(PictureUpdateHooks hooks) { gHooks = std::move(hooks); }

std::string PictureUpdateToastText(const std::string& summary, int32_t scenesSplit, const std::string& placementNote,
                                   const std::vector<std::string>& warnings) {
    // With two split scenes, a note and one warning the text reads "summary - 2 scenes split by
    // the cut - note (warning)"; a part that is empty leaves no separator behind.
    std::string text = summary;
    if (scenesSplit > 0)
        text += CLocale::FormatString(" - %d %s split by the cut", scenesSplit, scenesSplit == 1 ? "scene" : "scenes");
    if (!placementNote.empty()) text += " - " + placementNote;
    for (const std::string& warning : warnings) text += " (" + warning + ")";
    return text;
}

void BackupBeforeConform(const std::string& oldPicturePath, float oldOffset) {
    const std::string project = gHooks.projectPath ? gHooks.projectPath() : std::string();
    if (project.empty() || !gHooks.writeProject) return;
    const std::string folder = BackupFolder(project);
    std::error_code ec;
    fs::create_directories(folder, ec);
    // Shortens the project's name and not the suffix, so that a long name still leaves room for
    // the time and the extension, plus kTempSuffixBytes, within kMaxFileNameBytes.
    const std::string stem = CutUtf8(ProjectStem(project), kMaxFileNameBytes - kTempSuffixBytes - kBackupSuffixBytes);
    const std::string target =
        (fs::path(folder) / (stem + kBackupInfix + LocalTimeText(kBackupTimeFormat) + kBackupExtension)).string();
    // The update goes on without it; the writer's log names the missing file.
    gHooks.writeProject(target, oldPicturePath, oldOffset);
}

void ApplyPictureUpdate(ProjectContext& ctx, const PictureConform::MatchResult& match,
                        const std::string& oldPicturePath, const std::string& newPicturePath, double oldOffset,
                        double newOffset, const std::string& placementNote) {
    ProjectModel& model = ctx.model;
    // The backup and the undo step need the old state, so both come before the move below touches
    // the model.
    BackupBeforeConform(oldPicturePath, static_cast<float>(oldOffset));
    TakePictureStep(ctx, oldPicturePath, static_cast<float>(oldOffset));

    AudioMixerState& mixer = ctx.mixer;
    const UndoHooks& ui = ctx.undoHooks;
    // An absent pointer reads as -1, which makes the work area invalid for the move; an empty
    // area, such as 4 to 4, is invalid too.
    float workIn = ui.workAreaIn ? *ui.workAreaIn : -1.0f;
    float workOut = ui.workAreaOut ? *ui.workAreaOut : -1.0f;
    const bool workAreaValid = workIn >= 0.0f && workOut >= 0.0f && workIn < workOut;
    NewCutMove moved;
    {
        // The layer lock comes before the engine's, as in every other edit.
        std::lock_guard<std::recursive_mutex> layers(model.blocksMutex);
        std::unique_lock<std::mutex> lock(mixer.engineMutex);
        moved = MoveEventsToNewCut(model, match, oldOffset, newOffset, workIn, workOut, workAreaValid,
                                   [&model](double t) { return TimelineTimecodeText(model, t); });
        // The move may change the number of blocks; the release store makes the finished blocks
        // visible to a thread that reads the new count with acquire.
        model.publishedBlockCount.store(static_cast<uint32_t>(model.blocks.size()), std::memory_order_release);
        mixer.UnlockAfterEventEdit(lock, model.events);
    }
    if (ui.workAreaIn) *ui.workAreaIn = workIn;
    if (ui.workAreaOut) *ui.workAreaOut = workOut;
    // Only ever lengthens the timeline: with a total of 120 s, a latest end of 118 s makes it 123
    // s, while one of 100 s leaves it alone.
    model.totalDuration = std::max(model.totalDuration, moved.latestEnd + kRoomAfterLatestEnd);

    // The newest entry goes to the back, where ReadLastUpdateOfOpenPicture looks for it, and the
    // oldest drop off the front.
    model.conformHistory.push_back(
        WriteConformHistoryEntry(match, newOffset, LocalTimeText(kHistoryTimeFormat), oldOffset));
    while (model.conformHistory.size() > kConformHistoryEntries) model.conformHistory.erase(model.conformHistory.begin());

    // The toast below reads the summary from GetLastPictureUpdate(), so the notes and the summary
    // have to be made first.
    WriteShotNotes(model, match, oldOffset, newOffset, newPicturePath);
    SummarisePictureUpdate(model);
    if (model.hasBlocks) SyncVoicesToLayers(model, mixer);
    NoteProjectChanged(ctx);
    ShowToastFor(PictureUpdateToastText(GetLastPictureUpdate().summary, moved.scenesSplit, placementNote, match.warnings),
                 kAppliedSeconds);
}

void ApplyPendingPictureUpdate(ProjectContext& ctx, bool pictureLoaded) {
    PictureUpdate& pending = GetPictureUpdate();
    if (!pending.pending) return;
    // Only a picture that loaded waits for busy work; a failed load is reported at once. The
    // update stays pending, so a later call can finish it.
    if (pictureLoaded && IsBusyOrExporting()) {
        pending.deferred = true;
        return;
    }
    // Empties the slot before any work starts, so code reached from here finds no update pending
    // and can't apply this one twice.
    const PictureUpdate update = std::move(pending);
    pending = PictureUpdate{};

    if (!pictureLoaded) {
        ShowNoteFor(PictureConform::PictureFileName(update.newPicturePath) + " can't be played here - nothing changed",
                    kLoadFailedSeconds);
        const UndoHooks& hooks = ctx.undoHooks;
        if (!GetVideoPlayer().loaded && hooks.requestPictureLoad)
            hooks.requestPictureLoad(update.oldPicturePath, static_cast<float>(update.oldOffset));
        return;
    }
    ProjectModel& model = ctx.model;
    if (update.kind == PictureUpdateMoves) {
        ApplyPictureUpdate(ctx, update.match, update.oldPicturePath, update.newPicturePath, update.oldOffset,
                           update.newOffset, update.placementNote);
        // Set after ApplyPictureUpdate because the undo step is taken in there, and at that point
        // the model must still hold the old EDL text. The EDL note is then added to the toast that
        // call has just shown.
        model.pictureEdl = update.keptEdlText;
        if (!update.edlNote.empty()) GetStatusToast().text += " - " + update.edlNote;
        return;
    }
    BackupBeforeConform(update.oldPicturePath, static_cast<float>(update.oldOffset));
    TakePictureStep(ctx, update.oldPicturePath, static_cast<float>(update.oldOffset));
    model.pictureEdl = update.keptEdlText;
    // The shown activity text stays so the next frame sees the change and takes the note down.
    GetLastPictureUpdate() = LastPictureUpdate{};
    if (update.kind == PictureUpdateReplaces)
        ShowToastFor("This isn't a new version of the picture - it was replaced, nothing moved", kReplacedSeconds);
    else
        ShowToastFor("Picture updated - no changes", kUnchangedSeconds);
}

void DiscardPendingPictureUpdate() { GetPictureUpdate() = PictureUpdate{}; }

void RequestFitToCut() { gFitRequested = true; }

void ConformFrameHousekeeping(ProjectContext& ctx, const std::set<int32_t>& selectedEvents) {
    if (gFitRequested) {
        gFitRequested = false;
        FitEventsToCut(ctx, selectedEvents);
    }
    JoinFinishedFingerprintAhead();
    if (++gHousekeepingFrames % kFlagCheckFrames != 0) return;
    ClearFlagsOfEditedEvents(ctx.model);
    if (GetLastPictureUpdate().valid) SummarisePictureUpdate(ctx.model);
}
