/*
 * Changes project-wide settings and carries them to what depends on them. Most setters settle the
 * value's final form, compare it with the one in use and only then begin the edit, so a repeated
 * value takes no undo step. Frame rate and drop-frame changes also convert the start time; sample
 * rate, loudness and scale changes go on to the mixer, the delivery tracks or a rebuild. The scale
 * setters and the picture's adoption bypass the gate and count their changes without BeginEdit.
 */
#include "edits/ProjectSettingsEdits.h"

#include <algorithm>
#include <cmath>

#include "delivery/fit/DeliveryTracks.h"
#include "edits/BatchEdits.h"
#include "edits/ProjectContext.h"
#include "engine/AudioOutput.h"
#include "engine/EventRenderQueue.h"
#include "project/Prefs.h"
#include "project/ProjectSession.h"

namespace {
constexpr const char* kChangingRateText = "Changing sample rate\u2026";
constexpr const char* kApplyingScaleText = "Applying musical scale\u2026";
constexpr int kRootNotes = 12;

// A setting's new value: the edit begun, or nothing when it stays or the gate
// holds edits back.
template <typename T>
bool BeginSetting(ProjectContext& ctx, const T& now, const T& wanted, UndoStep undo) {
    // The values are compared first, so an unchanged setting neither asks the gate, which may tell
    // the user why it refuses, nor takes an undo step.
    return now != wanted && BeginEdit(ctx, undo);
}
}  // namespace

TimecodeRate ProjectTimecodeRate(const ProjectModel& model) {
    return MakeTimecodeRate(model.fps > 0.0f ? model.fps : kUnsetProjectFps, model.dropFrame);
}

EditResult SetExportEq(ProjectContext& ctx, bool on, UndoStep undo) {
    ProjectModel& model = ctx.model;
    // Off by choice differs from off and undecided: choosing the value already held still records
    // the decision the first time.
    if (model.exportEQ == on && model.exportEQDecided) return {};
    if (!BeginEdit(ctx, undo)) return {};
    model.exportEQ = on;
    model.exportEQDecided = true;
    return ChangedResult();
}

EditResult SetStartTimecode(ProjectContext& ctx, double seconds, UndoStep undo) {
    if (!std::isfinite(seconds) || seconds < 0.0) return {};
    // Narrowed to float before the comparison, because a double such as 0.1 does not equal its own
    // float value and would look like a change each time.
    const float start = static_cast<float>(seconds);
    if (!BeginSetting(ctx, ctx.model.startTC, start, undo)) return {};
    ctx.model.startTC = start;
    return ChangedResult();
}

EditResult SetProjectFrameRate(ProjectContext& ctx, float fps, UndoStep undo) {
    ProjectModel& model = ctx.model;
    if (!std::isfinite(fps) || fps <= 0.0f || !BeginSetting(ctx, model.fps, fps, undo)) return {};
    // Taken while the model still holds the old fps. The start time is converted from this rate to
    // the new one, so fps is written last.
    const TimecodeRate from = ProjectTimecodeRate(model);
    model.startTC = static_cast<float>(KeepTimecodeLabel(model.startTC, from, MakeTimecodeRate(fps, model.dropFrame)));
    model.fps = fps;
    return ChangedResult();
}

EditResult SetProjectDropFrame(ProjectContext& ctx, bool dropFrame, UndoStep undo) {
    ProjectModel& model = ctx.model;
    if (!BeginSetting(ctx, model.dropFrame, dropFrame, undo)) return {};
    const TimecodeRate from = ProjectTimecodeRate(model);
    const TimecodeRate to = MakeTimecodeRate(model.fps > 0.0f ? model.fps : kUnsetProjectFps, dropFrame);
    model.startTC = static_cast<float>(KeepTimecodeLabel(model.startTC, from, to));
    model.dropFrame = dropFrame;
    return ChangedResult();
}

EditResult SetTimelineDuration(ProjectContext& ctx, double seconds, UndoStep undo) {
    if (!std::isfinite(seconds)) return {};
    // Raised to the minimum before the comparison, so asking for too short a length when the
    // timeline is already at the minimum changes nothing.
    const float length = static_cast<float>(std::max(kMinTimelineSeconds, seconds));
    if (!BeginSetting(ctx, ctx.model.totalDuration, length, undo)) return {};
    ctx.model.totalDuration = length;
    return ChangedResult();
}

EditResult FitTimelineToPicture(ProjectContext& ctx, double pictureStart, double pictureDuration, UndoStep undo) {
    if (!std::isfinite(pictureStart) || !std::isfinite(pictureDuration)) return {};
    // The picture's start is the project's too: moving it is a change even
    // when the timeline is long enough already.
    if (!BeginEdit(ctx, undo)) return {};
    // The timeline can grow here but not shrink. A start of 10 and a duration of 50 end at 60: a
    // length of 45 becomes 60, one of 90 stays. Negative inputs count as zero.
    const float end = static_cast<float>(std::max(0.0, pictureStart) + std::max(0.0, pictureDuration));
    ctx.model.totalDuration = std::max(ctx.model.totalDuration, end);
    return ChangedResult();
}

EditResult SetProjectDescription(ProjectContext& ctx, std::string_view text, UndoStep undo) {
    std::string& description = GetProjectSession().projectDescription;
    if (description == text || !BeginEdit(ctx, undo)) return {};
    description.assign(text);
    return ChangedResult();
}

EditResult SetProjectSampleRate(ProjectContext& ctx, int rate, UndoStep undo) {
    Preferences& prefs = GetPreferences();
    if (rate <= 0 || !BeginSetting(ctx, prefs.projectSampleRate, rate, undo)) return {};
    prefs.projectSampleRate = rate;
    AudioMixerState& mixer = ctx.mixer;
    mixer.sampleRate = rate;
    mixer.PrepareEffects(rate);
    if (AudioOutput* output = GetAudioOutput()) output->SetSampleRate(rate);
    // Comes last, once the mixer, its effects and the output have been given the new rate.
    if (ctx.model.hasBlocks) RebuildCacheAsync(ctx.model, mixer, kChangingRateText, false);
    return ChangedResult();
}

EditResult SetNormalizeLoudness(ProjectContext& ctx, bool on, UndoStep undo) {
    ProjectModel& model = ctx.model;
    if (!BeginSetting(ctx, model.normalizeLUFS, on, undo)) return {};
    model.normalizeLUFS = on;
    // The mixer holds its own copy of this flag, so both are written before the tracks are
    // renumbered.
    ctx.mixer.normalizeLoudness = on;
    if (model.hasBlocks) RenumberDeliveryTracks(model, ctx.mixer);
    return ChangedResult();
}

// The scale controls are not held back by long work: the tuning they set is
// applied once the work is done (RebuildForScale).
EditResult SetScaleType(ProjectContext& ctx, int scaleType, UndoStep undo) {
    if (scaleType < 0 || scaleType >= kScaleTypeCount) return {};
    // Noted before the write. The rebuild runs either way, but only a real change is counted and
    // reported.
    const bool changes = ctx.model.scaleType != scaleType;
    if (changes) {
        if (undo == UndoStep::Take) PushUndoStep(ctx);
        else NoteProjectChanged(ctx);
        ctx.model.scaleType = scaleType;
    }
    // Choosing the scale in use tunes the project again too.
    RebuildForScale(ctx, kApplyingScaleText);
    return changes ? ChangedResult() : EditResult{};
}

EditResult SetScaleRoot(ProjectContext& ctx, int root, UndoStep undo) {
    // Roots run from 0 to 11. Unlike the scale type, choosing the root already in use returns here
    // without a rebuild.
    if (root < 0 || root >= kRootNotes || ctx.model.scaleRoot == root) return {};
    if (undo == UndoStep::Take) PushUndoStep(ctx);
    else NoteProjectChanged(ctx);
    ctx.model.scaleRoot = root;
    RebuildForScale(ctx, kApplyingScaleText);
    return ChangedResult();
}

EditResult AdoptPicture(ProjectContext& ctx, double pictureStart, double pictureDuration, double pictureFps) {
    // Not held back by long work: the picture is already on show.
    NoteProjectChanged(ctx);
    ProjectModel& model = ctx.model;
    model.pictureEdl.clear();
    // Not finite when either input is NaN or infinite; the length then stays, while the EDL is
    // still cleared and the rate still set. A start of 5 and a duration of 60 turn a length of 30
    // into 65.
    const double end = pictureStart + pictureDuration;
    if (std::isfinite(end)) model.totalDuration = std::max(model.totalDuration, static_cast<float>(end));
    // A rate outside the limits is replaced by the fallback; the project's earlier rate is not
    // kept.
    const bool rateUsable = std::isfinite(pictureFps) && pictureFps >= kMinPictureFps && pictureFps <= kMaxPictureFps;
    model.fps = rateUsable ? static_cast<float>(pictureFps) : kFallbackPictureFps;
    return ChangedResult();
}
