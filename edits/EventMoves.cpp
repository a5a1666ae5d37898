/*
 * Moves events along the timeline and stretches or trims them by their end. MoveEvents and
 * NudgeEvents filter the indices, begin the edit, change the event times, and note how far each
 * event really went in a list that ShiftLayersAndVoices applies to layers and voices. DragEventEnd
 * changes the length instead, and leaves the renewal of a Scatter to the caller through
 * scatterOnRelease.
 */
#include "edits/EventMoves.h"

#include <algorithm>
#include <cmath>

#include "core/BusLanes.h"
#include "core/ClipEvents.h"
#include "core/EventOps.h"
#include "core/ProjectModel.h"
#include "core/ShapeType.h"
#include "edits/EventShift.h"
#include "edits/FrameSnap.h"
#include "library/WaveformOverview.h"
#include "edits/ProjectContext.h"

namespace {
constexpr float kMinMoveDelta = 0.0001f;  // s: smaller moves are not made
constexpr float kMinOldDuration = 0.001f;  // s: shorter events place their sync point afresh
constexpr float kSameDuration = 1e-6f;     // s: a Scatter this close keeps its sounds
}  // namespace

float LimitMoveDelta(const std::vector<SyncEvent>& events, const std::vector<int>& selected, float delta,
                     float length) {
    for (int idx : selected) {
        if (!IsValidEventIndex(events, idx)) continue;
        const float t = events[idx].time;
        // Each event narrows what the ones before it allowed: in a 10 s project with events at 2 s
        // and 1 s, a delta of -5 becomes -2, then -1. The inner max keeps the bounds in order when
        // length is negative, as std::clamp requires.
        delta = std::clamp(delta, -t, std::max(-t, length - t));
    }
    return delta;
}

EditResult MoveEvents(ProjectContext& ctx, const std::vector<int>& indices, float delta,
                      float length, UndoStep undo) {
    ProjectModel& model = ctx.model;
    AudioMixerState& mixer = ctx.mixer;
    EditResult result;
    const std::vector<int> events = ValidEventIndices(model, indices);
    delta = LimitMoveDelta(model.events, events, delta, length);
    // Written as a negated comparison so that a NaN delta, which passes through the clamp, is
    // turned away too. It stands before BeginEdit so that an empty move begins no edit.
    if (events.empty() || !(std::fabs(delta) > kMinMoveDelta)) return result;
    if (!BeginEdit(ctx, undo)) return {};
    // One entry per event of the project, not per selected one, because layers and voices look up
    // their distance by event index.
    std::vector<float> moved(model.events.size(), 0.0f);
    for (int idx : events) {
        model.events[idx].time += delta;
        moved[idx] = delta;
    }
    ShiftLayersAndVoices(ctx, moved);
    RerouteStaleBusBlocks(model);
    result.changed = true;
    return result;
}

EditResult NudgeEvents(ProjectContext& ctx, const std::vector<int>& indices, float step,
                       float length, UndoStep undo) {
    ProjectModel& model = ctx.model;
    AudioMixerState& mixer = ctx.mixer;
    EditResult result;
    const std::vector<int> events = ValidEventIndices(model, indices);
    if (events.empty()) return result;
    if (!BeginEdit(ctx, undo)) return {};
    std::vector<float> moved(model.events.size(), 0.0f);
    for (int idx : events) {
        SyncEvent& e = model.events[idx];
        const float from = e.time;
        // Each event is clamped alone, so spacing can shrink at the edges: with a step of -0.04,
        // an event at 0.02 moves by -0.02 while one at 1.0 moves the full step. length must not be
        // negative.
        e.time = std::clamp(from + step, 0.0f, length);
        moved[idx] = e.time - from;  // the layers and voices stay with a clamped event
    }
    ShiftLayersAndVoices(ctx, moved);
    result.changed = true;
    return result;
}

EditResult DragEventEnd(ProjectContext& ctx, int idx, float mouseTime, UndoStep undo) {
    ProjectModel& model = ctx.model;
    EditResult result;
    if (!IsValidEventIndex(model, idx)) return result;
    if (!BeginEdit(ctx, undo)) return {};
    SyncEvent& e = model.events[idx];
    const float start = EventStart(e);
    const float fps = ProjectFrameRate(model);
    const float frame = 1.0f / fps;
    const float length = std::max(0.0f, model.totalDuration);
    // NaN would pass through std::clamp, so it is given the shortest length instead. The upper
    // bound is raised to start + frame for an event that starts at or beyond the project's end.
    float end = std::isnan(mouseTime) ? start + frame
                                      : std::clamp(mouseTime, start + frame, std::max(length, start + frame));
    // At 25 fps an end of 1.03 s is 25.75 frames, which rounds to 26 and gives 1.04 s.
    end = SnapToFrame(end, fps);
    const float oldDuration = e.duration;
    if (e.shape == ShapeClip) {
        const WaveformOverview* overview = e.pinnedFile.empty() ? nullptr : FindWaveformOverview(e.pinnedFile);
        const float fileSeconds = overview ? overview->seconds : 0.0f;
        const ClipView view = ClipSourceView(e, fileSeconds);
        const ClipRegion& region = view.region;
        // Dividing by the rate turns source length into timeline length: a region at 2 s with
        // length 3 and rate 1.5 ends at 4 s, so an end of 5 s asks for a trim of +1.
        const float regionEnd = region.start + region.length / region.rate;
        TrimClipEdge(e, region, view.syncPosition, false, end - regionEnd, fileSeconds, length);
    } else {
        const float oldSync = e.syncOffset;
        e.duration = end - start;
        // The offset scales with the length: 0.5 in a 2 s event becomes 1.0 at 4 s. A tiny old
        // duration skips the division and keeps the offset.
        if (oldDuration > kMinOldDuration)
            e.syncOffset = std::clamp(e.duration / oldDuration * oldSync, 0.0f, std::max(0.0f, e.duration));
    }
    // A Scatter keeps its lock state here, whether or not its length changed.
    if (e.shape == ShapeScatter && std::fabs(e.duration - oldDuration) > kSameDuration)
        result.scatterOnRelease.push_back(idx);
    else if (e.shape != ShapeScatter)
        e.locked = false;
    result.changed = e.duration != oldDuration;
    result.reachedTime = end;
    return result;
}
