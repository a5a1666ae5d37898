/*
 * Changes a Clip event's rate, direction or source file, then brings its layer into line. The
 * functions that return a result check their arguments, then call BeginEdit, and write to the
 * event only after both succeed. Pitch and Reverse write the event first and let SyncClipLayer
 * carry the change to the layer, while a new file ends the other way round, with the layer's
 * length copied back to the event. Reverse also relies on one remembered before/after pair, which
 * ForgetClipReverse clears.
 */
#include "edits/ClipFileEdits.h"

#include <algorithm>
#include <cmath>
#include <mutex>

#include "core/ShapeType.h"
#include "edits/LibraryFileEdits.h"
#include "engine/AudioMixerState.h"
#include "engine/EditHandOff.h"
#include "engine/EngineCalls.h"
#include "library/ClipEventSource.h"
#include "library/WaveformOverview.h"
#include "edits/ProjectContext.h"

namespace {
// The clip last reversed, as it was before and after, so a second press
// with nothing changed in between puts back every value exactly.
struct ReverseMemory {
    int eventIdx = -1;
    ClipGeometry before, after;
};
ReverseMemory& LastReverse() {
    // One memory serves every clip, so reversing a second clip replaces what was kept for the
    // first.
    static ReverseMemory memory;
    return memory;
}

// Has to cover the same fields as CaptureClipGeometry; one left out here would keep its reversed
// value after the second press.
void RestoreClipGeometry(SyncEvent& e, const ClipGeometry& g) {
    e.clipSourceOffset = g.clipSourceOffset;
    e.clipSourceDuration = g.clipSourceDuration;
    e.syncOffset = g.syncOffset;
    e.time = g.time;
    e.duration = g.duration;
    e.clipFadeIn = g.clipFadeIn;
    e.clipFadeOut = g.clipFadeOut;
    e.clipPitchRate = g.clipPitchRate;
    e.clipReverse = g.clipReverse;
}
}  // namespace

ClipGeometry CaptureClipGeometry(const SyncEvent& e) {
    ClipGeometry g;
    g.clipSourceOffset = e.clipSourceOffset;
    g.clipSourceDuration = e.clipSourceDuration;
    g.syncOffset = e.syncOffset;
    g.time = e.time;
    g.duration = e.duration;
    g.clipFadeIn = e.clipFadeIn;
    g.clipFadeOut = e.clipFadeOut;
    g.clipPitchRate = e.clipPitchRate;
    g.clipReverse = e.clipReverse;
    return g;
}

EditResult SetClipPitch(ProjectContext& ctx, int idx, float semitones, float sourceSeconds,
                        const ClipView* start, bool live, UndoStep undo) {
    ProjectModel& model = ctx.model;
    AudioMixerState& mixer = ctx.mixer;
    // Written as !(x > 0) so that a NaN length is refused along with zero and negative ones.
    if (!IsValidEventIndex(model, idx) || !std::isfinite(semitones) || !(sourceSeconds > 0.0f)) return {};
    if (!BeginEdit(ctx, undo)) return {};
    SyncEvent& e = model.events[static_cast<size_t>(idx)];
    // Twelve semitones double the rate: 12 gives 2.0, 0 gives 1.0 and -12 gives 0.5.
    const float rate = std::pow(2.0f, semitones / 12.0f);
    SetClipRateAndReverse(e, sourceSeconds, rate, e.clipReverse, start);
    SyncClipLayer(model, idx);
    if (live) SetEventLiveRate(model, mixer, idx, ClipPitchRate(model.events[static_cast<size_t>(idx)]));
    return ChangedResult();
}

EditResult ToggleClipReverse(ProjectContext& ctx, int idx, float sourceSeconds, UndoStep undo) {
    ProjectModel& model = ctx.model;
    if (!IsValidEventIndex(model, idx) || !(sourceSeconds > 0.0f)) return {};
    if (!BeginEdit(ctx, undo)) return {};
    SyncEvent& e = model.events[static_cast<size_t>(idx)];
    ReverseMemory& memory = LastReverse();
    const ClipGeometry now = CaptureClipGeometry(e);
    // The index alone is not enough: all nine captured values must still equal those the last
    // reverse left, so a move, trim or fade in between makes this a fresh reverse.
    if (memory.eventIdx == idx && now == memory.after) {
        RestoreClipGeometry(e, memory.before);
        // Cleared once used, so a third press reverses anew and records a new pair.
        memory = ReverseMemory{};
    } else {
        SetClipRateAndReverse(e, sourceSeconds, ClipPitchRate(e), !e.clipReverse, nullptr);
        memory.eventIdx = idx;
        memory.before = now;
        memory.after = CaptureClipGeometry(e);
    }
    SyncClipLayer(model, idx);
    InvalidateEventBlocks(ctx.model, ctx.mixer, idx);
    return ChangedResult();
}

void ForgetClipReverse() { LastReverse() = ReverseMemory{}; }

void RebuildClipFromFile(ProjectContext& ctx, int idx, const std::string& path,
                         float playhead) {
    ProjectModel& model = ctx.model;
    AudioMixerState& mixer = ctx.mixer;
    if (!IsValidEventIndex(model, idx) || path.empty()) return;
    // Continue, because ReplaceClipFile has already begun the edit by the time it calls this.
    RepinClipEvent(ctx, idx, ReadClipSourceFacts(path), playhead, UndoStep::Continue);
    std::lock_guard<std::recursive_mutex> lock(model.blocksMutex);
    // The event's first layer decides the length; if it has none, the duration stays as the
    // repinning left it.
    for (const ResultBlock& layer : model.blocks)
        if (layer.eventIdx == idx) {
            model.events[static_cast<size_t>(idx)].duration = layer.duration;
            break;
        }
}

EditResult ReplaceClipFile(ProjectContext& ctx, int idx, const std::string& path,
                           float playhead, UndoStep undo) {
    ProjectModel& model = ctx.model;
    AudioMixerState& mixer = ctx.mixer;
    if (!IsValidEventIndex(model, idx) || path.empty()) return {};
    if (!BeginEdit(ctx, undo)) return {};
    RebuildClipFromFile(ctx, idx, path, playhead);
    return ChangedResult();
}
