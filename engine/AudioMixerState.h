// The engine state: the live voices and the delivery-fold overlay, the one
// engine lock, the transport, the mixer settings and the preview player's
// slots. One live instance for the process; background renders fill private
// instances made on the heap, which never play.
#pragma once

#include <array>
#include <atomic>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <mutex>
#include <set>
#include <string>
#include <thread>
#include <unordered_map>
#include <utility>
#include <vector>

#include "core/ResultBlock.h"
#include "core/RelaxedShared.h"
#include "core/ReverbParams.h"
#include "core/SyncEvent.h"
#include "engine/CachedAudio.h"
#include "engine/HeadphoneMonitoring.h"
#include "engine/MultichannelRender.h"
#include "library/PagedSource.h"
#include "engine/Reverb.h"

constexpr int kPreviewSlots = 3;
constexpr int kPreviewMaxChannels = 16;
constexpr int kMixerGroups = 16;
constexpr int kCaptureRingFrames = 32768;
constexpr int64_t kCaptureMask = kCaptureRingFrames - 1;
constexpr int kDefaultVoiceCapacity = 256;
constexpr float kDefaultFadeInSeconds = 0.04f;   // for a voice without a fade entry
constexpr float kDefaultFadeOutSeconds = 0.05f;
constexpr int kMaxRenderFrames = 4096;       // frames of one stereo render call
constexpr int kResampleWindowFrames = 2048;  // output frames of a paged voice's resample window
constexpr int kResampleScratchFrames = 8392; // source frames behind them
constexpr int kChannelMeters = 12;
constexpr int kMonitorBuses = 12;  // planar buses of the multichannel monitor

// Adds reference audio (the picture's sound) into two buffers from a time in
// seconds; installed by the application, may be null.
using ReferenceAudioTapFn = void (*)(float* left, float* right, int frames, double seconds, int sampleRate);
extern ReferenceAudioTapFn ReferenceAudioTap;

// Counters shared with the page cache and the diagnostics: finished render
// callbacks, callbacks running now, and frames left silent for want of a page.
// They are the page cache's own, so it sees when no callback can still read a page.
using Paged::renderEpoch;
using Paged::rendersInFlight;
using Paged::pageMissFrames;

// A paged voice's frames resampled ahead for the rest of a buffer.
struct ResampleWindow {
    const CachedAudio* voice = nullptr;
    int64_t first = 0;  // output frame of entry 0
    int32_t count = 0;
    std::vector<float> left, right;                // kResampleWindowFrames each
    std::vector<float> sourceLeft, sourceRight;    // kResampleScratchFrames each
};

// Where each preview clip channel goes: up to two buffers with their gains.
struct PreviewRouting {
    float* to[kPreviewMaxChannels][2] = {};
    float gain[kPreviewMaxChannels][2] = {};
};

// Levels of the last buffer for the interface (linear), written by the audio thread.
struct OutputMeters {
    float peakLeft = 0.0f;
    float peakRight = 0.0f;
    std::array<float, kChannelMeters> channels{};
    int32_t channelCount = 2;
    std::array<float, kMixerGroups> groupPeakLeft{};
    std::array<float, kMixerGroups> groupPeakRight{};
    float gainReduction = 0.0f;  // 1 - the smallest limiter gain
};

// The interface reads the published levels without a lock, so the audio
// thread writes each one through a relaxed atomic view.
inline void ClearPublishedPeaks(OutputMeters& meters) {
    RelaxedStore(meters.peakLeft, 0.0f);
    RelaxedStore(meters.peakRight, 0.0f);
    RelaxedFill<float>(meters.channels, 0.0f);
    RelaxedFill<float>(meters.groupPeakLeft, 0.0f);
    RelaxedFill<float>(meters.groupPeakRight, 0.0f);
    RelaxedStore(meters.gainReduction, 0.0f);
}

struct PreviewSlot {
    std::vector<float> samples;  // interleaved
    int32_t channels = 1;
    std::array<int32_t, kPreviewMaxChannels> roles{};
};

// The delivery-fold overlay as taken out of the engine: its voices and fades
// and the per-live-voice folded flags.
struct FoldOverlay {
    std::vector<CachedAudio> voices;
    std::vector<float> fadeIn;
    std::vector<float> fadeOut;
    std::vector<uint8_t> voiceFolded;
};

// What swapping an event's voices needs, made before engineMutex is taken so
// the swap allocates nothing while the audio thread waits: tail scratch,
// room for the retired voices, and larger storage for each list the swap
// would grow past its room (left empty while the list has room).
struct EventSwapSpace {
    ResampleWindow window;
    // Per new voice: the play position its tail was made at before locking
    // (-1: none) and the old voice's samples it was read from.
    std::vector<int64_t> tailAt;
    std::vector<const float*> tailFrom;
    std::vector<CachedAudio> retired;
    std::vector<size_t> slots;
    std::vector<CachedAudio> voices;
    std::vector<float> fadeIn, fadeOut;
    std::vector<int32_t> sideA, sideB;
};

// Voices taken out of the mixer while their event is under another shape,
// with the mixer's two per-voice side lists in the same order.
struct ShapeAudio {
    std::vector<CachedAudio> voices;
    std::vector<int32_t> sideA;
    std::vector<int32_t> sideB;
};

// Bytes of the sample buffers the shape audio keeps (whole 4-byte samples).
uint64_t ShapeAudioBytes(const ShapeAudio& audio);

struct StreamLoader;

struct AudioMixerState {
    AudioMixerState();
    // Joins the render and analysis threads this engine started.
    ~AudioMixerState();

    // Voice sets. Every change of the voices, their fades or the delivery-fold
    // overlay happens under engineMutex; voices are destroyed only after it is
    // released (swapped out first). The audio thread only try-locks it.
    std::vector<CachedAudio> voices;
    std::vector<float> voiceFadeIn;   // seconds, parallel to voices (a missing entry reads 0.04)
    std::vector<float> voiceFadeOut;  // (a missing entry reads 0.05)
    std::vector<int32_t> voiceSideA;  // parallel to voices
    std::vector<int32_t> voiceSideB;
    std::vector<std::string> missingSources;  // sources that failed in the last render
    std::mutex missingSourcesMutex;           // parallel renders append one at a time
    // Stream states of the live voices a background re-render replaces, by layer uid.
    std::unordered_map<int32_t, std::shared_ptr<const CachedAudio::StreamPrior>> streamPriors;
    // Delivery-fold overlay: while foldActive, every fold voice plays and so
    // does every live voice whose voiceFolded flag is 0 or missing.
    bool foldActive = false;
    std::vector<CachedAudio> foldVoices;
    std::vector<float> foldFadeIn;
    std::vector<float> foldFadeOut;
    std::vector<uint8_t> voiceFolded;  // one per live voice when installed
    // Layers a fold render needed but did not copy, with the delivery layout
    // hash they belong to; the next render copies them too.
    std::set<int32_t> foldExtraLayers;
    int32_t foldExtraHash = -1;
    std::mutex engineMutex;

    // Transport, in frames at sampleRate.
    std::atomic<int64_t> playPosition{0};
    std::atomic<bool> playing{false};
    float stopFade = 0.0f;
    int64_t renderEndFrame = 0;

    // Publication to the interface.
    std::atomic<bool> voicesReady{false};
    std::atomic<int32_t> voiceCount{0};
    std::atomic<int32_t> renderProgress{0};
    std::atomic<int32_t> voiceSerial{0};  // grows whenever the voices change
    std::atomic<int32_t> editCounter{0};  // views compare it with cached values

    // Mixer settings.
    float masterGain = 1.0f;  // linear
    float monitorGain = 1.0f;
    bool monitorMuted = false;
    std::atomic<int32_t> soloVoice{-1};
    // The analysed event's output: the interface sets the event and reads the
    // rings while the audio thread writes them, so the samples are relaxed
    // atomics (AddCapture) and the count is published with release after them.
    std::atomic<int32_t> captureVoice{-1};
    std::atomic<int64_t> captureWrite{0};
    std::array<std::vector<float>, 2> captureRing;  // left, right; kCaptureRingFrames each
    int32_t capturePass = -1;  // the audio thread's copy of captureVoice for the pass it renders
    // Base and direction gains of Scatter voices' spread, reused by every call.
    std::array<std::vector<float>, 4> spreadScratch;
    std::array<float, kMixerGroups> groupGains;
    // Each event's gain by event index, as the model holds it: written only
    // by PublishEventGains under engineMutex, read by the renders through
    // EventGainOf, so a gain change is heard without touching the voices.
    std::vector<float> eventGains;
    std::array<bool, kMixerGroups> groupMute{};
    std::array<bool, kMixerGroups> groupSolo{};
    bool referenceMuted = false;
    bool masterMuted = false;
    std::array<float, kMixerGroups> groupTargetLufs;
    bool normalizeLoudness = true;
    float refGain = 1.0f;
    bool streamVoices = false;       // the preferences loader turns these three on
    bool analysisPlacement = false;
    bool measureAndRelease = false;
    float lookAheadSeconds = 30.0f;
    float previewTrimDb = 0.0f;
    int32_t previewGroup = -1;  // the group whose fader the preview follows; -1 none
    ReverbParams reverb;
    ReverbProcessor reverbProcessor;
    // Monitor format: the speaker layout code of the multichannel render
    // (0 Stereo, 1 5.1, 2 7.1.4) and headphone monitoring, under which every
    // stereo pass is the 7.1.4 bed folded to two ears.
    int32_t monitorLayout = 0;
    bool monitorBinaural = false;
    // Headphone monitoring: the bed's binaural fold and the headphone room.
    // The interface holds monitorChannels at 0 while it rebuilds them, which
    // makes fold-down passes silent; then it sets the bed's channel count.
    MonitorChain monitorChain;
    HeadphoneMonitor headphoneMonitor;
    std::atomic<int32_t> monitorChannels{0};
    int32_t effectsRate = 48000;  // the rate the effects were prepared for

    // Output limiter (one-pole coefficients set by Reset).
    float limiterEnvelope = 0.0f;
    float limiterCeiling = 0.85f;
    float limiterAttack = 0.0f;
    float limiterRelease = 0.0f;

    // The audio thread's working memory and what it publishes.
    // Summed reverb sends of one pass and the reverb's returns, kMaxRenderFrames
    // each; the extra returns serve the channels of multichannel layouts.
    std::vector<float> reverbSendLeft, reverbSendRight;
    std::vector<float> reverbReturnLeft, reverbReturnRight;
    std::array<std::vector<float>, kReverbMaxExtraOutputs> reverbExtraReturns;
    std::array<std::vector<float>, 2> referenceScratch;
    // The multichannel monitor's buses and which device channel each goes to
    // (applied once dspPrepared is set).
    std::array<std::vector<float>, kMonitorBuses> monitorBuses;  // kMaxRenderFrames each
    std::array<int32_t, kMonitorBuses> activeRouting{};
    bool dspPrepared = false;
    MultichannelScratch routeScratch;
    // The stereo mix of an interleaved stream before it goes onto its pair.
    std::vector<float> interleaveScratchLeft, interleaveScratchRight;  // kMaxRenderFrames each
    // Channel test: the channel asked for (-1 off), the one sounding and its level.
    int32_t testToneChannel = -1;
    int32_t testChannel = -1;
    float testLevel = 0.0f;
    TestNoiseState testNoise;
    // Headphone fold-down: the interleaved bed and the limiter's look-ahead.
    std::vector<float> foldScratch;
    std::array<float, kFoldLookAhead> foldDelayLeft{};
    std::array<float, kFoldLookAhead> foldDelayRight{};
    int32_t foldDelayIndex = 0;
    ResampleWindow resampleWindow;
    OutputMeters meters;
    std::atomic<int64_t> renderCallbacks{0};  // buffers that took the voice path
    std::atomic<int64_t> renderDropouts{0};   // buffers dropped for want of the lock

    std::atomic<int32_t> eqChangeCount{0};  // grows whenever an event's voices get new equaliser settings
    std::vector<ChannelEQ> eventEqualisers;  // one record per event, from PrepareEventAudio
    // The engine's output rate. Project open and Reset write it while the audio
    // callback runs, so readers take one load per buffer.
    std::atomic<int32_t> sampleRate{48000};
    std::atomic<bool> seekPending{false};
    std::atomic<int64_t> pendingSeek{INT64_MIN};  // INT64_MIN: no seek waits

    // Events whose rendered audio is stale, for the pending-event renderer.
    std::mutex pendingMutex;
    std::vector<int32_t> pendingEventRenders;
    std::thread pendingRenderThread;
    std::thread cacheRebuildThread;
    // Refills released voices near the playhead; made when streaming first starts.
    std::shared_ptr<StreamLoader> streamLoader;

    // Streaming counters and the state of the per-second diagnostics log
    // (engine/AudioDiagnostics.h); the render counters are above.
    std::atomic<int64_t> restoredTotal{0};    // voices the streaming window restored
    double evictPassLastMs = 0.0;
    double evictPassMaxMs = 0.0;
    int32_t evictPassRestored = 0;
    int32_t pendingRestores = 0;
    std::chrono::steady_clock::time_point diagLineTime{};
    std::chrono::steady_clock::time_point diagStartTime{};
    bool diagStarted = false;
    int64_t diagBaseCallbacks = 0;
    int64_t diagBaseDropouts = 0;
    int64_t diagBaseRestored = 0;
    std::string (*diagStatusHook)(const AudioMixerState&) = nullptr;  // the A/V status text, installed by the interface
    bool diagForceLine = false;  // the interface wants a line although the counters stood still
    std::string diagLogPath;
    int64_t diagBasePagesRead = 0;
    int64_t diagBasePagesMissed = 0;
    int64_t diagBaseAnalysisHits = 0;

    // The last full streaming-window pass: when, at which playhead (seconds),
    // over how many voices, and whether it found nothing to give up or refill.
    std::chrono::steady_clock::time_point windowPassTime{};
    float windowPassPosition = 0.0f;
    int32_t windowPassVoices = -1;
    bool windowIdle = false;

    // Keeps the audio of voices near the playhead and gives up that of far
    // ones, then queues refills of the nearest released voices in the window
    // unless hold is set (the user scrubs). Interface thread.
    void UpdateStreamingWindow(const ResultBlock* layers, int32_t layerCount, bool hold,
                               std::chrono::steady_clock::time_point now = std::chrono::steady_clock::now());
    // The end of a streaming-window pass begun at start: records its duration
    // and counts, then writes a diagnostics line when one is due.
    void RecordEvictionPass(std::chrono::steady_clock::time_point start, int restored, int pending);

    // Moves both transport counters to the time and raises the seek flag.
    void Seek(double seconds);
    // Empties the voices (room reserved for voiceCapacity, 256 when not
    // positive), takes the overlay away, sets the rate and the limiter.
    void Reset(int sampleRate, int voiceCapacity);
    // Empties the voices, the overlay, the streaming loader and the decoded-audio caches.
    void ResetForNewProject();
    // Moves the overlay into out (caller holds engineMutex); live voices stay.
    void TakeVoices(FoldOverlay& out);
    // Drops the overlay; its voices are destroyed after the lock is released.
    void ClearVoices();
    double PlayheadSeconds() const;
    // Requests the pages the streamed voices play from before seconds ahead
    // of the play position to after seconds past it, nearest first.
    void PrefetchAround(double before, double after);
    // Sets the rate the effects run at; thin until the effects come.
    void PrepareEffects(int sampleRate);
    // Renders every layer into its voice on the render workers and appends
    // the voices with their fades; with measureAndRelease, voices far from
    // the play position give back their audio. The first render error is
    // rethrown after the finished voices were handed over.
    void RenderAllBlocks(std::vector<ResultBlock>& layers, int sampleRate, const SyncEvent* events, int eventCount,
                         int scaleType, int scaleRoot, bool noTuning, const bool* cancel,
                         std::atomic<int32_t>* progress);
    // Replaces the event's voices by newVoices (moved out of the vector) under
    // engineMutex. While playing, each new voice gets a 30 ms tail of the old
    // voice of its layer; each keeps its old voice's running equaliser. The
    // voices stay in place when every new voice has an old one of its own,
    // else the event's voices move to the end. fades holds (in, out) seconds
    // per new voice; missing pairs are 0.04 and 0.05. Old voices and the fold
    // overlay are freed after the lock is released.
    void SwapEventVoices(int eventIndex, std::vector<CachedAudio>& newVoices,
                         const std::vector<std::pair<float, float>>& fades);
    // The two halves of SwapEventVoices: the allocations, made by the thread
    // that alone changes the voice set, then the swap under engineMutex.
    void PrepareEventSwap(int eventIndex, std::vector<CachedAudio>& newVoices, EventSwapSpace& space) const;
    void SwapEventVoices(int eventIndex, std::vector<CachedAudio>& newVoices,
                         const std::vector<std::pair<float, float>>& fades, EventSwapSpace& space);
    // Installs a background delivery fold as the overlay; flags are per layer.
    void AdoptRebuiltVoices(std::vector<CachedAudio> voices, std::vector<float> fadeIn, std::vector<float> fadeOut,
                            const std::vector<uint8_t>& layerFlags);
    // Fills a fresh voice from its layer (or, for a streamed voice, only
    // re-acquires its source handles); never fails: what cannot be read
    // becomes silence marked sourceFailed. With attachNative the native
    // channels of a multichannel source are attached too.
    void FillVoice(CachedAudio& voice, const ResultBlock& block, int rate, bool attachNative);
    // A Scatter layer's hits spread over the 15 grid stems (30 with a height
    // layer) at its mix gain, for deliveries; false and no stems when the
    // layer is shorter than a frame, has no members or its mix fails.
    static bool LoadAudioScatterStems(const ResultBlock& block, int rate, bool spatial, int32_t scaleType,
                                      int32_t scaleRoot, std::vector<std::vector<float>>& stems);
    // Renders one layer into a voice: appended to outVoices when given, else
    // to the engine's voices under engineMutex. events holds eventCount
    // entries (may be null). The layer takes back what the
    // render settled (resolved source, tuning, fill chunks, loudness gain,
    // missing-source flags); a layer without a path that is no placeholder
    // gives no voice.
    void RenderBlock(ResultBlock& block, int blockIndex, int sampleRate, const SyncEvent* events, int eventCount,
                     int scaleType, int scaleRoot, bool noTuning,
                     std::vector<CachedAudio>* outVoices);
    // The loudness gain of a rendered voice toward its group's target,
    // measuring the voice first when it was not measured yet.
    float ComputeNormGain(CachedAudio& voice, int sampleRate) const;
    // Settles every voice's gain: the voices of one event carry at most unit
    // power and, on a full rebalance, what sounds at once stays under the
    // headroom; then marks the voices ready.
    void RebalanceVoices(bool full);

    // Hands each voice its event's equaliser record and coefficients where
    // they changed; designs without the engine mutex, copies under it.
    void PrepareEventAudio(const SyncEvent* events, int32_t eventCount);

    // The gain of the voice's event; 1 for a voice without an event in the
    // table and for one whose samples already carry it (a delivery comp).
    float EventGainOf(const CachedAudio& voice) const {
        if (voice.carriesEventGain || voice.eventIndex < 0) return 1.0f;
        const size_t i = static_cast<size_t>(voice.eventIndex);
        return i < eventGains.size() ? eventGains[i] : 1.0f;
    }

    // Ends an edit of the event list: re-points the voices' curve links into
    // its current storage and releases the caller's lock on engineMutex
    // (engine/VoiceLinks.cpp); nothing when the lock is not held.
    void UnlockAfterEventEdit(std::unique_lock<std::mutex>& lock, std::vector<SyncEvent>& events);
    // Clears every voice's link to its event's settings (engine mutex held).
    void ClearVoiceEventLinks();
    // The masking ("deconflict") analysis: off unless the switch is set, which
    // nothing does, so no analysis thread ever starts.
    uint8_t deconflictSwitch = 0;
    std::thread deconThread;
    // After every change of the voices; returns at once while the switch is off.
    void StartDeconEQ();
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

    // The live stereo mix: fills `frames` (at most 4096) planar samples per
    // side on the audio thread. Never allocates, logs or blocks.
    void RenderStereo(float* left, float* right, int frames);
    // On the audio thread: stopped, the stop fade over and no preview left,
    // so renders stay silent until one of those changes.
    bool AtRest() const;
    // From any thread: playing, or a preview left to play.
    bool WantsSound() const;
    // The start frame of this buffer: a pending seek is taken unless a stop
    // fade-out still runs from where the last buffer ended.
    int64_t TakeRenderPosition(bool isPlaying);
    // Adds the reference audio from start frame `start`, after the master section.
    void MixReferenceTap(float* left, float* right, int frames, int64_t start);
    // Runs the reverb over the first `frames` send frames with 24 dB of
    // headroom: sends in at 1/16, every return (and each non-null extra
    // output) back at x16.
    void ProcessReverbSends(int frames, float* const* extra, int count);
    // Headphone monitoring: the 7.1.4 bed folded to two ears, given the
    // headphone room and limited with a 48-frame look-ahead.
    void RenderFoldDown(float* left, float* right, int frames);
    // One pass of the mix into min(channels, 12) interleaved channels of the
    // monitor layout: every voice routed by its kind, reverb returns by
    // direction, transport fade, preview and output stage.
    void RenderMultichannel(float* out, int channels, int frames);
    // The interleaved stream callback: the multichannel render, the channel
    // test, or the stereo mix on its routed pair of channels.
    void RenderInterleaved(float* out, int channels, int frames);
    // Pink noise on the test channel; true while the test owns the output.
    bool RenderTestNoise(float* out, int channels, int frames);
    // Preview level: master gain, the preview trim and its group's fader.
    float PreviewGain() const;
    // Adds the preview clip into one buffer (right null) or two.
    void MixPreview(float* left, float* right, int frames);
    // Adds the preview clip into the monitor buses by their speaker roles.
    void MixPreviewMultichannel(const int32_t* busRoles, int busCount, int frames);
    // Monitor gain, non-finite removal, peak limiter, soft clip and mutes.
    void ApplyMasterSection(float* left, float* right, int frames);
    // The same over the monitor buses, interleaved into the device buffer
    // through the channel map; returns whether the output was muted.
    bool ApplyMasterSectionMultichannel(float* out, int busCount, int frames);
    void ClearChannelMeters();
    // Zeroes `frames` entries of both capture rings from the write index.
    void ClearCaptureRing(int frames);
    // Adds a sample into a capture ring entry; the audio thread is the only writer.
    void AddCapture(int channel, size_t at, float value) {
        std::atomic_ref<float> sample(captureRing[static_cast<size_t>(channel)][at]);
        sample.store(sample.load(std::memory_order_relaxed) + value, std::memory_order_relaxed);
    }
    // Counts `frames` more captured samples, after they were written.
    void PublishCapture(int frames) {
        captureWrite.store(captureWrite.load(std::memory_order_relaxed) + frames, std::memory_order_release);
    }
    // Prepares a processor (the engine's own or an export's) for a rate.
    static void PrepareEffects(ReverbProcessor& processor, int sampleRate);

  private:
    void RenderVoices(float* left, float* right, int frames, bool isPlaying);
    // The voices of one multichannel pass into the first n monitor buses.
    void RenderVoicesMultichannel(const SpeakerLayout& row, int n, int frames, int64_t start, bool soloMode,
                                  std::array<float, kMixerGroups>& groupPeaks);
    // The eight directional reverb returns spread over the first n buses.
    void MixReverbReturnsByDirection(const SpeakerLayout& row, int n, int frames);
    // Meters and output of a pass that rendered no voices.
    void SilentMultichannelPass(float* out, const SpeakerLayout& row, int channels, int frames);
    bool HasPreviewFrames() const;
    const PreviewSlot& ClaimPreviewSlot();
    void PlayPreview(const PreviewSlot& slot, const PreviewRouting& routing, int frames);
    // One frame of the peak limiter: the gain for a frame of this peak.
    float LimitFrame(float peak);
    // Limiter times for a rate; the constructor sets them too, so an engine
    // that was never reset (preview before any project) still limits.
    void SetLimiterRate(int rate);
};

// Refills the window with the voice's output frames from `first`, at most
// 2048 of them; it stays empty when the source span does not fit.
void FillResampleWindow(ResampleWindow& window, const CachedAudio& voice, int64_t first, int64_t count);

// Keeps try-locking until it succeeds or min(1 ms, a quarter of the buffer) passes.
bool SpinTryLock(const AudioMixerState& engine, std::unique_lock<std::mutex>& lock, int frames);

// The master clipper: linear up to 0.84, then a tanh knee that stays below 0.891.
float SoftClip(float x);
// One frame of the peak limiter on an envelope the caller keeps: the gain for
// a frame of this peak. The live master and offline renders share the rule.
float LimiterGainForPeak(float& envelope, float peak, float ceiling, float attack, float release);

// Reverb send a new bus starts with.
inline constexpr float kNewBusSend = 0.2f;

// The live mixer's state of a fresh bus at index i: not muted or soloed, these
// gain, send and loudness target. An index the mixer has no slot for is ignored.
void ResetBusEngineState(AudioMixerState& mixer, int i, float gain, float send, float targetLufs);

// Once at start-up, before the stream opens: identity routing, the render's
// scratch reserved and the fold-down bed sized.
void PrepareMixerDsp(AudioMixerState& mixer);
