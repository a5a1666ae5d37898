/*
 * Adds each event's distance to the start times of its layers, then to those of its voices. The
 * inner scope gives up its hold on blocksMutex before engineMutex is taken.
 */
#include "edits/EventShift.h"

#include "edits/ProjectContext.h"

#include <mutex>

#include "core/ProjectModel.h"
#include "engine/AudioMixerState.h"

namespace {
// Layers and voices with an index of -1 or beyond the list stay where they are.
float MovedBy(const std::vector<float>& moved, int eventIdx) {
    return eventIdx >= 0 && static_cast<size_t>(eventIdx) < moved.size() ? moved[eventIdx] : 0.0f;
}
}  // namespace

void ShiftLayersAndVoices(ProjectContext& ctx, const std::vector<float>& moved) {
    ProjectModel& model = ctx.model;
    AudioMixerState& mixer = ctx.mixer;
    {
        std::lock_guard<std::recursive_mutex> lock(model.blocksMutex);
        for (ResultBlock& layer : model.blocks) layer.startTime += MovedBy(moved, layer.eventIdx);
    }
    std::lock_guard<std::mutex> lock(mixer.engineMutex);
    for (CachedAudio& voice : mixer.voices) {
        const float by = MovedBy(moved, voice.eventIndex);
        voice.startTime += by;
        voice.placedStart += by;
    }
}
