/*
 * Copies a block's event index out under the blocks lock, then invalidates that event's audio and
 * seeks the mixer to the interface's playhead.
 */
#include "app/LayerCommands.h"

#include <mutex>

#include "app/AppState.h"
#include "ui/UIState.h"
#include "build/AlloyBuild.h"
#include "core/AlloyLayers.h"
#include "core/BusyWork.h"
#include "core/StatusToast.h"
#include "engine/AudioMixerState.h"
#include "engine/EngineCalls.h"
#include "project/Undo.h"

void RequeueBlockEvent(int layerIdx) {
    ProjectModel& model = GetProjectModel();
    int eventIdx = -1;
    {
        std::lock_guard<std::recursive_mutex> lock(model.blocksMutex);
        if (layerIdx < 0 || static_cast<size_t>(layerIdx) >= model.blocks.size()) return;
        eventIdx = model.blocks[layerIdx].eventIdx;
    }
    // The lock is already released here. A negative index skips only the invalidation; the
    // integrity check and the seek still run.
    if (eventIdx >= 0) InvalidateEventAudio(eventIdx);
    CheckCacheIntegrity();
    GetAudioMixerState().Seek(GetUIState().playheadTime);
}
