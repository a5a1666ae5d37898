#include "edits/EventRemoval.h"

#include <algorithm>
#include <mutex>

#include "core/EventOps.h"
#include "edits/VoiceRemap.h"
#include "engine/AudioMixerState.h"
#include "engine/EngineCalls.h"
#include "engine/VoiceLinks.h"
#include "edits/ProjectContext.h"

EditResult DeleteEvents(ProjectContext& ctx, std::vector<int> indices, float playhead,
                        UndoStep undo) {
    ProjectModel& model = ctx.model;
    AudioMixerState& mixer = ctx.mixer;
    EditResult result;
    indices.erase(std::remove_if(indices.begin(), indices.end(),
                                 [&model](int idx) { return !IsValidEventIndex(model, idx); }),
                  indices.end());
    std::sort(indices.rbegin(), indices.rend());
    indices.erase(std::unique(indices.begin(), indices.end()), indices.end());
    if (indices.empty()) return result;
    if (!BeginEdit(ctx, undo)) return {};
    const int oldCount = static_cast<int>(model.events.size());
    std::vector<CachedAudio> dropped;  // freed after the lock is released
    {
        // The audio thread reads the events through its voices: erase and
        // renumber under the engine mutex, and re-point the voices (their
        // curves and gains at the new indices) before releasing it.
        std::lock_guard<std::recursive_mutex> layers(model.blocksMutex);
        EventListEdit edit(mixer, model.events);
        for (int idx : indices) DeleteEvent(model, idx);
        RenumberVoicesLocked(mixer, indices, oldCount, dropped);
        edit.End();
    }
    SettleVoicesAfterEventRemoval(ctx);
    CheckCacheIntegrity(ctx.model, ctx.mixer);
    mixer.Seek(playhead);
    result.changed = true;
    result.removed.assign(indices.begin(), indices.end());
    return result;
}
