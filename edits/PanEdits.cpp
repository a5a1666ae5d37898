/*
 * Changes the pan of several events through one shared path: PanEach drops invalid indices, begins
 * a single edit for the whole list, then changes each event and re-pans its voices. The setters
 * and the paste differ in the change they pass in. An event is written before its voices are
 * refreshed, because the refresh reads the new values. The refresh takes the engine mutex once per
 * event, so callers must not already hold it.
 */
#include "edits/PanEdits.h"

#include <algorithm>
#include <cmath>
#include <mutex>

#include "core/ProjectModel.h"
#include "engine/AudioMixerState.h"
#include "engine/SpeakerGains.h"
#include "edits/ProjectContext.h"

namespace {
// Manual pan starts from centre front at ear level.
void BeginManualPan(SyncEvent& e) {
    // An event already panned by hand keeps its place, so setting x and y leaves its height alone,
    // and setting the height leaves x and y. A height of 0.5 on an automatic event gives x 0, y 1,
    // z 0.5.
    if (e.panManual) return;
    e.panX = 0.0f;
    e.panY = 1.0f;
    e.panZ = 0.0f;
    e.panManual = true;
}

void ClearManualPan(SyncEvent& e) {
    e.panManual = false;
    e.panX = 0.0f;
    e.panY = 1.0f;
    e.panZ = 0.0f;
}

float FiniteOr(float v, float fallback) { return std::isfinite(v) ? v : fallback; }

// The change applied to each valid event and its voices re-panned.
template <typename Change>
EditResult PanEach(ProjectContext& ctx, const std::vector<int>& events, UndoStep undo,
                   Change change) {
    ProjectModel& model = ctx.model;
    AudioMixerState& mixer = ctx.mixer;
    const std::vector<int> valid = ValidEventIndices(model, events);
    if (valid.empty()) return {};
    if (!BeginEdit(ctx, undo)) return {};
    for (int idx : valid) {
        change(model.events[static_cast<size_t>(idx)]);
        RefreshEventVoicesPan(ctx, idx);
    }
    return ChangedResult();
}
}  // namespace

void RefreshEventVoicesPan(ProjectContext& ctx, int eventIdx) {
    const ProjectModel& model = ctx.model;
    AudioMixerState& mixer = ctx.mixer;
    if (!IsValidEventIndex(model, eventIdx)) return;
    const SyncEvent* event = &model.events[static_cast<size_t>(eventIdx)];
    std::lock_guard<std::mutex> lock(mixer.engineMutex);
    for (CachedAudio& voice : mixer.voices)
        if (voice.eventIndex == eventIdx) ComputeVoicePan(voice, event);
}

EditResult SetEventsPan(ProjectContext& ctx, const std::vector<int>& events, float x, float y,
                        UndoStep undo) {
    ProjectModel& model = ctx.model;
    AudioMixerState& mixer = ctx.mixer;
    return PanEach(ctx, events, undo, [x, y](SyncEvent& e) {
        BeginManualPan(e);
        e.panX = x;
        e.panY = y;
    });
}

EditResult SetEventsPanHeight(ProjectContext& ctx, const std::vector<int>& events, float z,
                              UndoStep undo) {
    ProjectModel& model = ctx.model;
    AudioMixerState& mixer = ctx.mixer;
    return PanEach(ctx, events, undo, [z](SyncEvent& e) {
        BeginManualPan(e);
        e.panZ = z;
    });
}

EditResult ResetEventsPan(ProjectContext& ctx, const std::vector<int>& events, UndoStep undo) {
    ProjectModel& model = ctx.model;
    AudioMixerState& mixer = ctx.mixer;
    const std::vector<int> valid = ValidEventIndices(model, events);
    const bool anyManual = std::any_of(valid.begin(), valid.end(),
                                       [&model](int idx) { return model.events[static_cast<size_t>(idx)].panManual; });
    // Also covers an empty list. Tested before PanEach so that resetting events that are all
    // automatic takes no undo step.
    if (!anyManual) return {};
    return PanEach(ctx, valid, undo, ClearManualPan);
}

EditResult PasteEventsPan(ProjectContext& ctx, const PanPosition& pan,
                          const std::vector<int>& events, UndoStep undo) {
    ProjectModel& model = ctx.model;
    AudioMixerState& mixer = ctx.mixer;
    return PanEach(ctx, events, undo, [&pan](SyncEvent& e) {
        e.panManual = pan.manual;
        // Finiteness is settled before the clamp, which would let NaN through. Pasting a manual x
        // 1.4, y NaN, z -0.2 gives 1, 1 and 0; height starts at 0 while x and y start at -1.
        e.panX = pan.manual ? std::clamp(FiniteOr(pan.x, 0.0f), -1.0f, 1.0f) : 0.0f;
        e.panY = pan.manual ? std::clamp(FiniteOr(pan.y, 1.0f), -1.0f, 1.0f) : 1.0f;
        e.panZ = pan.manual ? std::clamp(FiniteOr(pan.z, 0.0f), 0.0f, 1.0f) : 0.0f;
    });
}
