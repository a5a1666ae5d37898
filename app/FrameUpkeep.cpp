/*
 * Counts down the toast, watches the audio output and advances the auto-save clock, then at the
 * frame's end brings two notes in line with the current state. Output messages go to the toast and
 * the activity list and are then emptied, so one message is reported once. The update note is
 * compared with the text last posted, which is held between frames.
 */
#include "app/FrameUpkeep.h"

#include <string>
#include <vector>

#include "app/ProjectFrame.h"
#include "app/UpdateCheck.h"
#include "core/Activity.h"
#include "core/StatusToast.h"
#include "engine/AudioOutput.h"
#include "edits/ProjectContext.h"

namespace {

constexpr int32_t kUpdateNoteKind = 0;

// The update text last posted as a note; empty while none is posted.
std::string gPostedUpdateText;

void WatchAudioOutput(AudioOutput& output, float frameSeconds) {
    output.deviceCheckSeconds += frameSeconds;
    if (output.deviceCheckSeconds >= kDeviceCheckSeconds || output.DeviceCheckWanted()) {
        output.deviceCheckSeconds = 0.0f;
        output.HandleDeviceLoss();
        if (output.deviceCheckRunning.load()) return;  // the worker owns the output and its message
    }
    if (!output.message.empty()) {
        ShowStatusAndNote(output.message);
        // Set after the call, so this duration replaces whatever the toast had.
        GetStatusToast().seconds = kOutputMessageToastSeconds;
        output.message.clear();
    }
}

void UpdateAvailableNote() {
    std::string text = ShownUpdateVersion();
    // Posts or removes on a change of text alone; an unchanged version leaves the note as it is.
    if (text == gPostedUpdateText) return;
    gPostedUpdateText = text;
    if (text.empty()) {
        RemoveActivityNote(kUpdateNoteKey);
        return;
    }
    std::vector<NoteAction> actions;
    actions.push_back(NoteAction{"Download", &OpenDownloadsPage});
    ActivityNote& note = AddActivityNote(kUpdateNoteTitle, kUpdateNoteKind, std::move(actions), kUpdateNoteKey);
    note.detail = text;
}

}  // namespace

void StepFrameUpkeep(ProjectContext& ctx, float frameSeconds) {
    StepStatusToast(frameSeconds);
    if (AudioOutput* output = GetAudioOutput()) WatchAudioOutput(*output, frameSeconds);
    StepTimedAutoSave(ctx, frameSeconds);
}

void DrawLiveNotes(ProjectContext& ctx) {
    UpdateAvailableNote();
    UpdateRecoveryOfferNote(ctx);
}

namespace detail {
void ForgetLiveNotesForTests() {
    gPostedUpdateText.clear();
    ForgetRecoveryNoteForTests();
}
}  // namespace detail
