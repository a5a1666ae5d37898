/*
 * Clears state that would otherwise go on pointing at events or layers by an index that may now
 * mean another one. Indices go back to -1 or to a default-built flag.
 */
#include "app/SelectionState.h"

#include <mutex>
#include <set>
#include <utility>
#include <vector>

#include "core/ProjectModel.h"
#include "ui/UIState.h"
#include "engine/AudioMixerState.h"
#include "engine/EventRenderQueue.h"
#include "ui/timeline/TimelineState.h"
#include "edits/ProjectContext.h"

void ResetSelectionState(ProjectContext& ctx) {
    UIState& ui = GetUIState();
    BuildRequest& request = ui.buildRequest;
    // Other kinds of build request are left waiting.
    if (request.kind == BuildRequestEvent || request.kind == BuildRequestEvents) {
        request.kind = BuildRequestNone;
        request.eventIdx = -1;
        request.eventIndices.clear();
    }
    AudioMixerState& mixer = ctx.mixer;
    {
        // The lock covers just the clearing of the mixer's pending list.
        std::lock_guard<std::mutex> lock(mixer.pendingMutex);
        mixer.pendingEventRenders.clear();
    }
    TimelineState& timeline = GetTimelineState();
    timeline.hover = TimelineIndexFlag{};
    timeline.anchor = TimelineIndexFlag{};
    GetEventRenderQueue().liveRateEvent.store(-1);
    ui.liveRateLayer = -1;
}
