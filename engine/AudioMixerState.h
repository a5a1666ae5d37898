// The engine state. Thin for now: the preview player's slots, which the
// library's audition hand-over fills and the audio thread plays; the locks,
// change counters and voice links the model relies on; the transport and
// mixer come with the engine.
#pragma once

#include <array>
#include <atomic>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

#include "core/ResultBlock.h"
#include "core/ReverbParams.h"
#include "core/SyncEvent.h"
#include "engine/PagedSource.h"

constexpr int kPreviewSlots = 3;
constexpr int kPreviewMaxChannels = 16;
constexpr int kMixerGroups = 16;
constexpr float kVoiceNotMeasuredLufs = -1000.0f;  // any loudness below -900 is "not measured"

struct PreviewSlot {
    std::vector<float> samples;  // interleaved
    int32_t channels = 1;
    std::array<int32_t, kPreviewMaxChannels> roles{};
};

constexpr int kOverviewColumns = 2048;
constexpr int kLevelBlockFrames = 256;  // frames per entry of the level envelope

// One engine voice: the rendered audio of one layer. Thin for now: the links
// to its event and layer, and its sample buffers.
struct CachedAudio {
    // {source start, length, crossfade into it}, in samples, like a layer's fill chunks.
    using Segment = FillChunk;

    int32_t eventIdx = -1;
    int32_t busIdx = 0;
    int32_t layerIdx = -1;
    int32_t layerUid = -1;
    // Points into the event list; re-pointed whenever that list moves, and
    // cleared when it is replaced wholesale (undo) until voices are re-linked.
    const EventCurve* eventIntensity = nullptr;
    // Where the voice starts on the timeline (seconds, from its layer); both
    // move together when a remembered layer set comes back elsewhere.
    double startTime = 0.0;
    double startTimeAlt = 0.0;
    bool inUse = true;
    float baseGain = 1.0f;            // the layer's and its event's gain
    int64_t frames = 0;               // rendered length
    double duration = 0.0;            // seconds
    float weight = 0.5f;              // the layer's weight, 0..1
    bool looped = false;              // a loop regenerated to any length
    bool fillLoop = false;            // the layer's fill-loop setting it was rendered with
    float pitchShift = 0.0f;          // semitones it was rendered with
    int64_t sourceFrames = 0;         // source samples at hand (a loop's decoded source, a streamed voice's source)
    std::vector<FillChunk> fillChunks;
    int32_t loopRegenerations = 0;
    float loudness = kVoiceNotMeasuredLufs;  // LUFS
    float peak = -1.0f;               // below 0: not measured
    float normGain = 1.0f;            // written by NormalizeEventVoices
    std::vector<float> samples;      // the voice's two sample buffers
    std::vector<float> samplesAlt;
    int32_t stereo = 0;              // 1 when samplesAlt carries a second channel

    // The source pieces the voice plays, one after the other, each crossfading
    // into the one before by its crossfade.
    std::vector<Segment> segments;
    int32_t segmentCount = 0;
    // Seam markers: where the pieces are joined and how wide each crossfade
    // is, both relative to the voice's length.
    std::vector<float> gainPointTimes;
    std::vector<float> gainPointValues;
    int32_t gainPointCount = 0;
    // The segments planned from the source, from which segments are cut to
    // the voice's length.
    std::vector<Segment> streamSegments;
    bool streamSegmentsValid = false;
    bool streamed = false;           // plays from pagedSource; sourceFrames is its sample count
    std::shared_ptr<Paged::Source> pagedSource;

    std::vector<float> levelPeak;    // one entry per kLevelBlockFrames frames
    std::vector<float> levelPower;   // mean square of the same frames
    std::vector<float> overviewPeak = std::vector<float>(kOverviewColumns, 0.0f);
    std::vector<float> overviewRms = std::vector<float>(kOverviewColumns, 0.0f);
    int32_t overviewSerial = 0;      // published with release ordering once the overviews are filled

    void AddSourceSegment(int32_t start, int32_t length, int32_t crossfade);
    void AddGainPoint(float position, float width);
    // Rebuilds both overviews from the samples over the voice's length and
    // stamps a new serial.
    void BuildOverview();
    // Rebuilds both overviews from the level envelope over the first frames.
    void BuildOverviewFor(int32_t frameCount);
};

// Empties the voice's seam markers.
void ClearVoiceScratch(CachedAudio& voice);

// Voices taken out of the mixer while their event is under another shape,
// with the mixer's two per-voice side lists in the same order.
struct ShapeAudio {
    std::vector<CachedAudio> voices;
    std::vector<int32_t> sideA;
    std::vector<int32_t> sideB;
};

// Bytes of the sample buffers the shape audio keeps (whole 4-byte samples).
uint64_t ShapeAudioBytes(const ShapeAudio& audio);

struct AudioMixerState {
    int32_t sampleRate = 48000;  // the engine's output rate

    // Held by the interface thread while the event list grows and voice links
    // change; the audio thread only try-locks it.
    std::mutex engineMutex;
    // Guards events, per-voice gain and pan, and voice-to-event links; the
    // audio thread only try-locks it.
    std::recursive_mutex modelMutex;
    std::atomic<int32_t> editCounter{0};  // views compare it with cached values
    std::atomic<int32_t> eqCounter{0};
    std::vector<CachedAudio> voices;
    std::vector<int32_t> voiceSideA;      // parallel to voices
    std::vector<int32_t> voiceSideB;

    // Events whose rendered audio is stale, for the pending-event renderer.
    std::mutex pendingMutex;
    std::vector<int32_t> pendingEventRenders;
    std::thread pendingRenderThread;
    std::thread cacheRebuildThread;

    // Transport, in frames at sampleRate.
    std::atomic<bool> playing{false};
    std::atomic<int64_t> playPosition{0};
    std::atomic<int64_t> pendingSeek{0};
    std::atomic<bool> seekRequested{false};
    bool normalizeLoudness = true;
    float masterGain = 1.0f;              // linear
    float refGain = 1.0f;
    ReverbParams reverb;
    int32_t effectsRate = 48000;          // the rate the effects were prepared for
    std::array<float, kMixerGroups> groupGains = [] {
        std::array<float, kMixerGroups> gains;
        gains.fill(1.0f);
        return gains;
    }();

    std::array<float, kMixerGroups> busTargetLufs = [] {
        std::array<float, kMixerGroups> targets;
        targets.fill(-24.0f);
        return targets;
    }();
    std::atomic<bool> voicesReady{false};
    std::atomic<int32_t> changeCounter{0};  // grows whenever the voices change
    std::vector<float> voiceFadeIn;         // seconds, parallel to voices
    std::vector<float> voiceFadeOut;

    // Delivery-fold overlay adopted from a background delivery fit, and the
    // layers a fit would fold that were not rendered yet (with the plan
    // generation they belong to).
    std::vector<CachedAudio> foldVoices;
    std::vector<float> foldFadeIn;
    std::vector<float> foldFadeOut;
    std::vector<uint8_t> layerFolded;
    std::vector<int32_t> foldExtraLayers;
    int32_t foldExtraGeneration = -1;

    // Moves both transport counters to the time and raises the seek flag.
    void Seek(double seconds);
    // Empties the voices and queues (engine mutex) and sets the sample rate.
    void Reset(int sampleRate, int layerCount);
    // Clears the voices, queues and per-project caches (engine mutex).
    void ResetForNewProject();
    // Sets the rate the effects run at; thin until the effects come.
    void PrepareEffects(int sampleRate);
    // Renders every layer into its voice.
    void RenderAllBlocks(const std::vector<ResultBlock>& layers, int sampleRate, const std::vector<float>& eventGains,
                         const std::vector<SyncEvent>& events, int scaleType, int scaleRoot);
    // Installs a background rebuild's voices with their fade tables (engine mutex).
    void AdoptRebuiltVoices(std::vector<CachedAudio> voices, std::vector<float> fadeIn, std::vector<float> fadeOut,
                            std::vector<uint8_t> flags);
    // Renders one layer into its voice; eventGains holds one gain per event.
    void RenderBlock(const ResultBlock& layer, int layerIdx, int sampleRate, const std::vector<float>& eventGains,
                     const std::vector<SyncEvent>& events);
    // Balances voices sharing a link group and normalises event voices.
    void RebalanceVoices(bool afterFullRender);

    // Clears every voice's link to its event's settings (model mutex held).
    void ClearVoiceEventLinks();
    // Signals the masking-analysis thread to stop and joins it.
    void StopDeconEQ();

    // Preview player. The interface publishes into a slot the audio thread is
    // not reading; the audio thread plays previewCurrent while
    // previewPosition < previewLength.
    std::array<PreviewSlot, kPreviewSlots> previewSlots;
    std::atomic<int32_t> previewCurrent{0};
    std::atomic<int32_t> previewReading{-1};  // slot the audio thread reads, -1 none
    std::atomic<uint32_t> previewGeneration{0};
    std::atomic<int32_t> previewPosition{0};
    std::atomic<int32_t> previewLength{0};  // frames at sampleRate
    std::atomic<int32_t> previewRate{48000};
    float previewTargetLufs = -20.0f;

    // Copies an audition sound into a free slot, brings it to the preview
    // target loudness (raised by at most 12 dB, peak at most 0.891) and
    // publishes it. roles may be null.
    void LoadPreviewBuffer(const float* interleaved, size_t sampleCount, int rate, int channels,
                           const int32_t* roles);
    void LoadPreviewBufferMono(const float* samples, size_t sampleCount, int rate);
};

AudioMixerState& GetAudioMixerState();

// Brings pending event renders up to date before long work starts.
void FlushPendingEventRenders();
