/*
 * Moves the fades and edges of a Clip's layer during a drag and settles the audio afterwards.
 * FadeClipLayer and TrimClipLayer find the layer by index, begin the edit and change layer and
 * event together, so the two agree at every step. The settle functions, to be called once the drag
 * is over, make the layer again from the event and then update the engine: a fade only renews the
 * voices' fades, a trim invalidates the event's blocks.
 */
#include "edits/ClipLayerTrims.h"

#include <algorithm>
#include <cmath>

#include "core/BusLanes.h"
#include "core/ClipEvents.h"
#include "core/EventOps.h"
#include "core/ShapeType.h"
#include "engine/AudioMixerState.h"
#include "engine/EventRenderQueue.h"
#include "engine/VoiceLayerSync.h"
#include "library/ClipEventSource.h"
#include "library/WaveformOverview.h"
#include "edits/ProjectContext.h"

namespace {
// The Clip event of a valid layer index, else -1.
int ClipLayerEvent(const ProjectModel& model, int layer) {
    if (layer < 0 || layer >= static_cast<int>(model.blocks.size())) return -1;
    const int eventIdx = model.blocks[layer].eventIdx;
    return IsValidEventIndex(model, eventIdx) ? eventIdx : -1;
}
}  // namespace

float DragClipFade(ResultBlock& layer, SyncEvent& event, bool fadeIn, float t) {
    const float s = layer.startTime, d = layer.duration;
    // A 4 s layer allows a fade of 1.8 s. The max keeps the upper bound from dropping below 0,
    // which std::clamp requires.
    const float limit = std::max(0.0f, kMaxFadeShare * d);
    if (fadeIn) {
        const float v = std::clamp(t - s, 0.0f, limit);
        event.clipFadeIn = layer.fadeIn = v;
        return v;
    }
    // Measured back from the layer's end: for a layer at 10 s lasting 4 s, t = 13 gives a 1 s
    // fade-out.
    const float v = std::clamp(s + d - t, 0.0f, limit);
    event.clipFadeOut = layer.fadeOut = v;
    return v;
}

void DragClipEdge(ResultBlock& layer, SyncEvent& event, bool leftEdge, float t, float fileSeconds,
                  float projectLength) {
    const float limit = std::max(0.0f, projectLength);
    // NaN is caught first because std::clamp would hand it straight through.
    t = std::isnan(t) ? 0.0f : std::clamp(t, 0.0f, limit);
    const ClipRegion region = ClipSourceRegion(event, fileSeconds);
    // Length is in source seconds, so dividing by the rate gives timeline seconds: start 5, length
    // 4 and rate 2 put the right edge at 7.
    const float edge = leftEdge ? region.start : region.start + region.length / region.rate;
    // Takes a shift, not a position: dragging that edge from 7 to 6 passes -1. The region is read
    // from the event on each call, so shifts do not pile up over a drag.
    TrimClipEdge(event, region, event.syncOffset, leftEdge, t - edge, fileSeconds, limit);
    ClipLayerFollowsEvent(layer, event);
}

ResultBlock* ClipLayerAt(ProjectContext& ctx, int layer) {
    ProjectModel& model = ctx.model;
    const int eventIdx = ClipLayerEvent(model, layer);
    // ClipLayerEvent checks only the two indices, so the shape is tested here. The result points
    // into model.blocks; look it up again after anything that adds or removes layers.
    if (eventIdx < 0 || model.events[eventIdx].shape != ShapeClip) return nullptr;
    return &model.blocks[layer];
}

EditResult FadeClipLayer(ProjectContext& ctx, int layer, bool fadeIn, float t, UndoStep undo) {
    ProjectModel& model = ctx.model;
    EditResult result;
    ResultBlock* b = ClipLayerAt(ctx, layer);
    if (!b) return result;
    if (!BeginEdit(ctx, undo)) return {};
    DragClipFade(*b, model.events[b->eventIdx], fadeIn, t);
    result.changed = true;
    return result;
}

EditResult TrimClipLayer(ProjectContext& ctx, int layer, bool leftEdge, float t, float projectLength,
                         UndoStep undo) {
    ProjectModel& model = ctx.model;
    EditResult result;
    ResultBlock* b = ClipLayerAt(ctx, layer);
    if (!b) return result;
    if (!BeginEdit(ctx, undo)) return {};
    SyncEvent& e = model.events[b->eventIdx];
    const WaveformOverview* overview = e.pinnedFile.empty() ? nullptr : FindWaveformOverview(e.pinnedFile);
    DragClipEdge(*b, e, leftEdge, t, overview ? overview->seconds : 0.0f, projectLength);
    RerouteStaleBusBlocks(model);
    result.changed = true;
    return result;
}

void SettleClipLayerFade(ProjectContext& ctx, int layer) {
    ProjectModel& model = ctx.model;
    AudioMixerState& mixer = ctx.mixer;
    const int eventIdx = ClipLayerEvent(model, layer);
    if (eventIdx < 0) return;
    SyncClipLayer(model, eventIdx);
    SyncVoiceFades(mixer, model.blocks, eventIdx);
}

void SettleClipLayerTrim(ProjectContext& ctx, int layer) {
    ProjectModel& model = ctx.model;
    AudioMixerState& mixer = ctx.mixer;
    const int eventIdx = ClipLayerEvent(model, layer);
    if (eventIdx < 0) return;
    SyncClipLayer(model, eventIdx);
    InvalidateEventBlocks(model, mixer, eventIdx);
}
