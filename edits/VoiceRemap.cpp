/*
 * Renumbers the voices' event indices when events are deleted, then brings the structures built on
 * those indices up to date. RenumberVoicesLocked belongs in the locked removal itself,
 * SettleVoicesAfterEventRemoval after it.
 */
#include "edits/VoiceRemap.h"

#include <utility>

#include "core/EventGroups.h"
#include "edits/ProjectContext.h"
#include "engine/EngineCalls.h"
#include "engine/EventRenderQueue.h"
#include "engine/VoiceLinks.h"

void RenumberVoicesLocked(AudioMixerState& mixer, const std::vector<int>& removed, int oldCount,
                          std::vector<CachedAudio>& dropped) {
    if (oldCount < 0) oldCount = 0;
    // Maps old index to new, with -1 for removed: five events without 1 and 3 give 0, -1, 1, -1,
    // 2. Duplicate or out-of-range removals do no harm.
    std::vector<int> newIndex(static_cast<size_t>(oldCount), 0);
    for (int r : removed)
        if (r >= 0 && r < oldCount) newIndex[r] = -1;
    for (int i = 0, next = 0; i < oldCount; ++i)
        if (newIndex[i] != -1) newIndex[i] = next++;
    RemoveVoicesLocked(
        mixer,
        [&newIndex, oldCount](CachedAudio& voice) {
            // Voices whose index names no old event are kept unchanged; testing first also keeps
            // the lookup within the table.
            if (voice.eventIndex < 0 || voice.eventIndex >= oldCount) return true;
            voice.eventIndex = newIndex[voice.eventIndex];
            return voice.eventIndex >= 0;
        },
        [&dropped](CachedAudio&& voice, int32_t, int32_t) { dropped.push_back(std::move(voice)); });
}

void SettleVoicesAfterEventRemoval(ProjectContext& ctx) {
    AudioMixerState& mixer = ctx.mixer;
    ProjectModel& model = ctx.model;
    // Panels that hold an event index may now name another event.
    GetEventRenderQueue().pendingClipSourceEvent = -1;
    RebuildBlockVoiceIndex(mixer, model.blocks);
    {
        std::lock_guard<std::recursive_mutex> lock(model.blocksMutex);
        CountGroupTracks(model.trackLayout, model.blocks);
    }
    mixer.RebalanceVoices(true);
    GetEventRenderQueue().liveRateEvent.store(-1);  // its index may name another event now
}
