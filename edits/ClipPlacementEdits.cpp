/*
 * Turns the facts read from an audio file into a locked Clip event with a layer of its own.
 * AppendClipEvent does the building but begins no edit and mends no bus routing; PlaceClip adds
 * both and selects the new event. The event is filled in first, then refreshed from its source and
 * given its layer, and last of all takes its length from that layer.
 */
#include "edits/ClipPlacementEdits.h"

#include <algorithm>
#include <mutex>

#include "core/BusLanes.h"
#include "core/EventOps.h"
#include "core/ProjectModel.h"
#include "core/ShapeType.h"
#include "engine/AudioMixerState.h"
#include "engine/VoiceLinks.h"
#include "library/ClipEventSource.h"
#include "library/WaveformOverview.h"
#include "edits/ProjectContext.h"

int AppendClipEvent(ProjectContext& ctx, const ClipSourceFacts& facts, float time,
                    const ClipTrim* trim) {
    ProjectModel& model = ctx.model;
    AudioMixerState& engine = ctx.mixer;
    const std::string& path = facts.path;
    // A negative time is raised to 0. The 2 s length only stands in until the layer's own is
    // known.
    const int idx = AppendEventLocked(engine, model.events,
                                      MakePlacedEvent(std::max(time, 0.0f), ShapeClip, kPlacedClipDuration));
    SyncEvent& e = model.events[idx];
    e.pinnedFile = path;
    e.pinnedFileId = facts.fileId;
    e.pinned = true;
    e.locked = true;
    if (trim) {
        e.clipSourceOffset = trim->offset;
        e.clipSourceDuration = trim->duration;
        e.clipFadeIn = e.clipFadeOut = trim->fade;
    }
    if (!facts.provenanceRead)
        SyncEvent::RecoverProvenance(e, path);
    else if (e.bounceSource.empty())
        e.bounceSource = facts.bounceSource;

    RefreshClipEventSource(model, idx, &facts);  // lengthens the project to the clip's end
    SyncClipLayer(model, idx, &facts);
    GetWaveformOverview(path);
    // This floor lasts only when the loop below finds no layer; a layer's length replaces it, even
    // a shorter one.
    e.duration = std::max(kPlacedClipMinDuration, e.duration);
    std::lock_guard<std::recursive_mutex> lock(model.blocksMutex);
    for (const ResultBlock& layer : model.blocks) {
        if (layer.eventIdx != idx) continue;
        e.duration = layer.duration;
        break;
    }
    return idx;
}

EditResult PlaceClip(ProjectContext& ctx, const ClipSourceFacts& facts, float time,
                     const ClipTrim* trim, UndoStep undo) {
    ProjectModel& model = ctx.model;
    AudioMixerState& mixer = ctx.mixer;
    if (!BeginEdit(ctx, undo)) return {};
    EditResult result = ChangedResult();
    result.select = {AppendClipEvent(ctx, facts, time, trim)};
    RerouteStaleBusBlocks(model);
    return result;
}
