/*
 * Edits a Clip by dragging over its source file. BeginClipSourceDrag records the clip at the
 * press, each DragClipSource step writes new values to the event and passes them to its first
 * layer, and SettleClipSourceDrag makes the layer again and picks between renewing fades and
 * rendering anew. The same ClipSourceDrag must go through all the steps, since a sync drag keeps
 * in it how far the voices have already moved. ComputeClipPanelGeometry gives them all the same
 * bounded view of the event.
 */
#include "edits/ClipSourceEdits.h"

#include <algorithm>
#include <cmath>
#include <mutex>

#include "core/BusLanes.h"
#include "edits/ClipLayerTrims.h"
#include "edits/FrameSnap.h"
#include "engine/AudioMixerState.h"
#include "engine/EngineCalls.h"
#include "engine/VoiceLayerSync.h"
#include "library/ClipEventSource.h"
#include "edits/ProjectContext.h"

namespace {
constexpr float kAutoFadeInShare = 0.02f, kAutoFadeInCap = 0.01f;
constexpr float kAutoFadeOutShare = 0.05f, kAutoFadeOutCap = 0.05f;
constexpr float kMinLength = 0.01f;

float FiniteOr(float v, float fallback) { return std::isfinite(v) ? v : fallback; }

// The event's first layer follows the clip at once; skipped when the layers are busy.
void RefreshFirstLayer(ProjectContext& ctx, int idx, float srcLen, bool trimmed) {
    ProjectModel& model = ctx.model;
    // Tried rather than waited for, so a drag step never stalls here; a skipped update is made
    // good when SettleClipSourceDrag syncs the layer.
    std::unique_lock<std::recursive_mutex> lock(model.blocksMutex, std::try_to_lock);
    if (!lock.owns_lock()) return;
    const SyncEvent& e = model.events[static_cast<size_t>(idx)];
    const ClipPanelGeometry g = ComputeClipPanelGeometry(e, srcLen);
    for (ResultBlock& b : model.blocks) {
        if (b.eventIdx != idx) continue;
        // The sync point, not the clip's start, sits at the event's time: time 10 with a sync
        // offset of 1.5 starts the layer at 8.5.
        b.startTime = e.time - e.syncOffset;
        b.sourceOffset = g.offset;
        b.sourceDuration = g.length;
        b.duration = g.duration;
        b.fadeIn = g.fadeIn;
        b.fadeOut = g.fadeOut;
        break;
    }
    if (trimmed) RerouteStaleBusBlocks(model);
}

// The event's playing voices move with its sync point.
void ShiftEventVoices(ProjectContext& ctx, int idx, float shift) {
    AudioMixerState& mixer = ctx.mixer;
    std::lock_guard<std::mutex> lock(mixer.engineMutex);
    for (CachedAudio& voice : mixer.voices) {
        if (voice.eventIndex != idx) continue;
        // A later sync point means an earlier start, hence the minus: a shift of 0.5 takes a voice
        // from 8.5 to 8.0.
        voice.placedStart -= shift;
        voice.startTime -= shift;
    }
}

// Depends on the order of ClipDragMode: values 1 to 6 edit, while 0 (none) and 7 (the scroll
// thumb) do not.
bool Edits(int mode) { return mode >= kClipDragOffsetEdge && mode <= kClipDragSync; }
}  // namespace

ClipPanelGeometry ComputeClipPanelGeometry(const SyncEvent& e, float srcLen) {
    ClipPanelGeometry g;
    const float src = std::max(FiniteOr(srcLen, 0.0f), 0.0f);
    g.offset = std::isfinite(e.clipSourceOffset) && e.clipSourceOffset > 0.0f ? std::min(e.clipSourceOffset, src)
                                                                             : 0.0f;
    const float room = src - g.offset;
    // A stored length counts only when it is positive and fits in what is left of the file;
    // otherwise the clip runs to the file's end. In a 10 s file at offset 4, a length of 5 is kept
    // and one of 8 becomes 6.
    g.length = e.clipSourceDuration > 0.0f && e.clipSourceDuration <= room ? e.clipSourceDuration : room;
    // The floor keeps the region, and so the duration, above zero even for an empty source.
    g.length = std::max(g.length, kMinLength);
    g.rate = std::isfinite(e.clipPitchRate) ? std::clamp(e.clipPitchRate, kClipMinRate, kClipMaxRate) : 1.0f;
    g.duration = g.length / g.rate;
    const float limit = g.duration * kMaxFadeShare;
    // A negative stored fade means automatic: 2 % of the duration, at most 10 ms. A 0.2 s clip
    // gets 4 ms, a 2 s clip gets 10 ms.
    g.fadeIn = e.clipFadeIn >= 0.0f ? e.clipFadeIn : std::min(g.duration * kAutoFadeInShare, kAutoFadeInCap);
    g.fadeIn = std::min(g.fadeIn, limit);
    // Automatic here is 5 %, at most 50 ms: 25 ms for a 0.5 s clip, 50 ms for a 2 s one.
    g.fadeOut = e.clipFadeOut >= 0.0f ? e.clipFadeOut : std::min(g.duration * kAutoFadeOutShare, kAutoFadeOutCap);
    g.fadeOut = std::min(g.fadeOut, limit);
    g.sync = std::isfinite(e.syncOffset) && e.syncOffset > 0.0f ? std::min(e.syncOffset, g.duration) : 0.0f;
    g.reversed = e.clipReverse;
    // A reversed clip is shown mirrored: offset 2 and length 3 in a 10 s file begin at 5 on the
    // display.
    g.regionStart = g.reversed ? src - (g.offset + g.length) : g.offset;
    return g;
}

float SnapClipSyncToFrames(float seconds, float fps) { return SnapToFrame(seconds, fps); }

ClipSourceDrag BeginClipSourceDrag(const SyncEvent& e, int mode, float sourceSeconds) {
    ClipSourceDrag drag;
    const ClipPanelGeometry g = ComputeClipPanelGeometry(e, sourceSeconds);
    drag.mode = mode;
    drag.sourceSeconds = sourceSeconds;
    drag.startOffset = g.offset;
    drag.startLength = g.length;
    // Kept as stored in the event, unlike the offset and length above, which are the bounded panel
    // values.
    drag.startSync = e.syncOffset;
    drag.region = ClipSourceRegion(e, sourceSeconds);
    drag.view = ClipSourceView(e, sourceSeconds);
    drag.lastSync = drag.view.syncPosition;
    return drag;
}

EditResult DragClipSource(ProjectContext& ctx, int idx, ClipSourceDrag& drag, float moved,
                          float at, UndoStep undo) {
    ProjectModel& model = ctx.model;
    AudioMixerState& mixer = ctx.mixer;
    if (!IsValidEventIndex(model, idx) || !Edits(drag.mode)) return {};
    if (!BeginEdit(ctx, undo)) return {};
    SyncEvent& e = model.events[static_cast<size_t>(idx)];
    const float srcLen = drag.sourceSeconds;
    const ClipPanelGeometry g = ComputeClipPanelGeometry(e, srcLen);
    const float fadeLimit = std::max(g.duration * kMaxFadeShare, 0.0f);
    float syncShift = 0.0f;
    switch (drag.mode) {
        case kClipDragOffsetEdge:
        case kClipDragOtherEdge: {
            // Played backwards, the edge at the source offset comes last, so the other edge is the
            // one that starts the clip on the timeline.
            const bool startEdge = (drag.mode == kClipDragOffsetEdge) != drag.region.reverse;
            // The region, the sync offset and moved all count from the press, so each step trims
            // afresh instead of adding to the one before. Dividing by the rate turns source
            // seconds into timeline seconds.
            TrimClipEdge(e, drag.region, drag.startSync, startEdge, moved / drag.region.rate, srcLen,
                         model.totalDuration);
            break;
        }
        case kClipDragSlip: {
            // On the mirrored display of a reversed clip, a move to the right lowers the offset.
            const float offset = drag.startOffset + (g.reversed ? -moved : moved);
            // The length stays as it was at the press and only the offset gives way: a 4 s region
            // in a 10 s file can slip between 0 and 6.
            e.clipSourceOffset = std::clamp(offset, 0.0f, std::max(srcLen - drag.startLength, 0.0f));
            e.clipSourceDuration = drag.startLength;
            break;
        }
        case kClipDragFadeIn:
            // With the region at 2 and a rate of 2, a pointer at 3 asks for a 0.5 s fade. FiniteOr
            // comes last because std::clamp lets NaN through.
            e.clipFadeIn = FiniteOr(std::clamp((at - g.regionStart) / g.rate, 0.0f, fadeLimit), 0.0f);
            break;
        case kClipDragFadeOut:
            e.clipFadeOut = FiniteOr(std::clamp(g.duration - (at - g.regionStart) / g.rate, 0.0f, fadeLimit), 0.0f);
            break;
        default: {  // the sync point
            const ClipRegion& r = drag.view.region;
            // Measured from the region at the press, not from g, which is worked out from the
            // event as earlier steps left it.
            const float pressStart = r.reverse ? srcLen - (r.offset + r.length) : r.offset;
            float p = SnapClipSyncToFrames((at - pressStart) / r.rate, model.fps);
            p = FiniteOr(std::clamp(p, 0.0f, r.length / r.rate), 0.0f);
            // The fades go back to their press values before being clamped, so one shortened at an
            // earlier step can grow again as the pointer returns.
            e.clipFadeIn = drag.view.fadeIn;
            e.clipFadeOut = drag.view.fadeOut;
            const float duration = ClipTrimMath(e, r, p);
            ClampClipFades(e, duration);
            // Only the distance since the last step, as the voices already carry the earlier ones:
            // going from 1.0 to 1.2 shifts them by 0.2.
            syncShift = p - drag.lastSync;
            drag.lastSync = p;
            break;
        }
    }
    RefreshFirstLayer(ctx, idx, srcLen, drag.mode == kClipDragOffsetEdge || drag.mode == kClipDragOtherEdge);
    if (syncShift != 0.0f) ShiftEventVoices(ctx, idx, syncShift);
    return ChangedResult();
}

void SettleClipSourceDrag(ProjectContext& ctx, int idx, const ClipSourceDrag& drag) {
    ProjectModel& model = ctx.model;
    AudioMixerState& mixer = ctx.mixer;
    if (!IsValidEventIndex(model, idx) || !Edits(drag.mode)) return;
    const ClipPanelGeometry now = ComputeClipPanelGeometry(model.events[static_cast<size_t>(idx)], drag.sourceSeconds);
    const bool sourceKept = now.offset == drag.startOffset && now.length == drag.startLength;
    SyncClipLayer(model, idx);
    if (drag.mode == kClipDragFadeIn || drag.mode == kClipDragFadeOut) {
        std::lock_guard<std::recursive_mutex> lock(model.blocksMutex);
        SyncVoiceFades(mixer, model.blocks, idx);
    } else if (drag.mode != kClipDragSync || !sourceKept) {
        InvalidateEventBlocks(ctx.model, ctx.mixer, idx);
    }
}
