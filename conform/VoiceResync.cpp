/*
 * Brings the mixer's voices back in line with the model's layers after the layers have changed.
 * The voice list is resynced first, then events whose layers still lack a voice are rendered
 * again, one by one or in a full rebuild. Both ways end with a seek to the playhead. The model
 * lock and the engine lock are taken in turn here, not nested, and each is released before the
 * invalidating calls.
 */
#include <algorithm>
#include <cmath>
#include <mutex>
#include <set>

#include "conform/PictureConform.h"
#include "core/EventGroups.h"
#include "core/ModelHooks.h"
#include "engine/AudioMixerState.h"
#include "engine/EngineCalls.h"
#include "engine/EngineSync.h"
#include "engine/EventRenderQueue.h"
#include "engine/VoiceLayerSync.h"

namespace {

// Up to this many events (or a quarter of them) render again one by one;
// beyond it one full rebuild is cheaper.
constexpr size_t kMinEventsBeforeRebuild = 10;

}  // namespace

void SyncVoicesToLayers(ProjectModel& model, AudioMixerState& engine) {
    const ModelHooks& hooks = GetModelHooks();
    int rate = engine.sampleRate.load();
    if (rate < 1) rate = ProjectSampleRate();

    std::vector<int32_t> rerender;
    {
        std::lock_guard<std::recursive_mutex> layers(model.blocksMutex);
        rerender = ResyncVoicesToLayerList(engine, model, rate);
    }
    for (int32_t e : rerender) InvalidateEventBlocks(model, engine, e);

    // The ids are copied out under the engine lock, so the layers can be compared later under the
    // model lock alone.
    std::set<int32_t> voiced;
    {
        std::lock_guard<std::mutex> lock(engine.engineMutex);
        for (const CachedAudio& voice : engine.voices) voiced.insert(voice.blockUid);
    }
    std::set<int32_t> voiceless;
    size_t eventCount = 0;
    {
        std::lock_guard<std::recursive_mutex> layers(model.blocksMutex);
        eventCount = model.events.size();
        // A layer without a source that is no placeholder never gets a voice.
        for (const ResultBlock& layer : model.blocks)
            if (layer.eventIdx >= 0 && !voiced.count(layer.uid) && (!layer.filepath.empty() || layer.isSketch))
                voiceless.insert(layer.eventIdx);
    }
    // With 20 events the limit is 10, so 11 voiceless events cause a rebuild; with 100 events the
    // limit is 25. The set holds event indices, so an event with several silent layers counts
    // once.
    if (voiceless.size() > std::max(kMinEventsBeforeRebuild, eventCount / 4)) {
        RebuildCacheAsync(model, engine, kUpdatingAudioLabel, false);
    } else {
        for (int32_t e : voiceless) InvalidateEventAudio(model, engine, e);
        {
            std::lock_guard<std::recursive_mutex> layers(model.blocksMutex);
            CountGroupTracks(model.trackLayout, model.blocks);
        }
        {
            std::lock_guard<std::mutex> lock(engine.engineMutex);
            engine.voiceCount.store(static_cast<int32_t>(engine.voices.size()));
        }
        engine.RebalanceVoices(true);
        CheckCacheIntegrity(model, engine);
    }

    const float playhead = hooks.playheadSeconds ? hooks.playheadSeconds() : 0.0f;
    // A negative, NaN or infinite playhead seeks to frame 0. At 48000 samples per second, 2.5
    // seconds give frame 120000.
    const int64_t frame = playhead > 0.0f && std::isfinite(playhead) ? static_cast<int64_t>(static_cast<double>(playhead) * rate) : 0;
    engine.playPosition.store(frame);
    // The target is stored before the flag is raised, so a thread that sees the flag also finds
    // the new frame.
    engine.pendingSeek.store(frame);
    engine.seekPending.store(true);
}
