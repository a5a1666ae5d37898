/*
 * Runs the range rebuild and the event render directly in the call, and logs each call's name in a
 * shared list. The rebuild must come before the reload, or the engine would take its sources from
 * the layers as they were before.
 */
#include "app/BuildRangeStandIn.h"

#include <mutex>

#include "app/AppState.h"
#include "build/BuildRun.h"
#include "core/StandInCalls.h"
#include "engine/AudioMixerState.h"
#include "engine/EngineSync.h"

void BuildEventsInRange(float rangeStart, float rangeEnd) {
    StandInCalls().push_back("BuildEventsInRange");
    ProjectModel& model = GetProjectModel();
    BuildEvents(model, GetLibraryCollection(), -1, rangeStart, rangeEnd, false, false, 0);
    ReloadEventSources(model, GetAudioMixerState());
}

void ReportBuildNotes() { StandInCalls().push_back("ReportBuildNotes"); }

void RenderEventVoices(AudioMixerState& engine, int32_t eventIdx, std::vector<ResultBlock>& layers, int32_t sampleRate,
                       const float* eventGains, int32_t gainCount, const SyncEvent* events, int32_t scaleType,
                       int32_t scaleRoot) {
    StandInCalls().push_back("RenderEventVoices");
    // The engine gets the layer's position in the whole list: an event owning layers 4 and 5
    // renders blocks 4 and 5.
    for (size_t i = 0; i < layers.size(); ++i)
        if (layers[i].eventIdx == eventIdx)
            engine.RenderBlock(layers[i], static_cast<int>(i), sampleRate, eventGains, gainCount, events, scaleType,
                               scaleRoot, false, nullptr);
}
