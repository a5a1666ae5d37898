#pragma once
// What the model's operations ask of the engine after an edit. A test may
// record the calls; the thin ones do nothing more yet.
#include <functional>
#include <string>
#include <vector>

struct EngineCallLog {
    std::vector<int> staleEventAudio;     // InvalidateEventAudio
    std::vector<int> staleEventBlocks;    // InvalidateEventBlocks
    std::vector<std::string> cacheRebuilds;
    std::vector<int> renderedLayerUids;   // AudioMixerState::RenderBlock
    int integrityChecks = 0;
    int voiceIndexRebuilds = 0;
    int rebalances = 0;
    int voiceSyncs = 0;                   // SyncVoicesToBlocks
};

// While one lives, the engine's calls are recorded into its log, under a lock
// of their own so they may come from any thread; read the log only while none
// is being made. With none installed (the running program) nothing is
// recorded and the calls take no lock. One at a time.
struct EngineCallRecorder {
    EngineCallLog log;
    EngineCallRecorder();
    ~EngineCallRecorder();
    EngineCallRecorder(const EngineCallRecorder&) = delete;
    EngineCallRecorder& operator=(const EngineCallRecorder&) = delete;
};
// Adds one call to the installed recorder's log; does nothing without one.
void RecordEngineCall(const std::function<void(EngineCallLog&)>& entry);

// The render queue's calls an edit makes on a project
// (engine/EventRenderQueue.h); each is also recorded here.
struct AudioMixerState;
struct ProjectModel;
struct ResultBlock;
// Queues one event's audio for re-rendering (renders it at once in busy work).
void InvalidateEventAudio(ProjectModel& model, AudioMixerState& engine, int eventIdx);
// Queues a Clip or Bed event for a background re-render.
void InvalidateEventBlocks(ProjectModel& model, AudioMixerState& engine, int eventIdx);
// Whether every voice still matches its layer; callers may ignore the answer.
bool CheckCacheIntegrity(const ProjectModel& model, const AudioMixerState& engine);
// Busy work that renders every layer's voice.
void RebuildCacheAsync(ProjectModel& model, AudioMixerState& engine, const std::string& label, bool flag);
// Sets every live voice's blockIndex to the index of the layer with its
// blockUid (-1 when the layer is gone). The caller owns the layers.
void RebuildBlockVoiceIndex(AudioMixerState& engine, const std::vector<ResultBlock>& layers);
// Stops the transport; with resetVoices also empties the voices with their
// side and fade lists and sets the group gains to 1.
void StopPlaybackAndReset(AudioMixerState& mixer, bool resetVoices);
