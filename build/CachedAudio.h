// One voice of the mixer: the rendered (or streamed) audio of one layer with
// what the audio thread needs to place, fade and balance it without touching
// the project model. It lives below the engine because the source analysis
// of the build fills voices too.
#pragma once

#include <array>
#include <cstdint>
#include <memory>
#include <vector>

#include "core/ResultBlock.h"
#include "core/SyncEvent.h"

constexpr int kVoiceOverviewPoints = 2048;
constexpr int kVoiceLevelBlockFrames = 256;  // frames per level-envelope entry
constexpr float kVoiceNotMeasuredLufs = -1000.0f;  // any loudness below -900 is "not measured"

// Decoded-audio cache entries a voice may share (the caches own them).
struct RawAudioEntry;
struct NativeAudioEntry;

struct CachedAudio {
    // One piece of the voice's source, in frames: start in the source, length,
    // and crossfade into it from the previous piece.
    struct Segment {
        int32_t s = 0;
        int32_t l = 0;
        int32_t x = 0;
        bool operator==(const Segment&) const = default;
    };

    // Audio at the engine rate; the right channel is empty for a mono voice.
    std::vector<float> samplesLeft;
    std::vector<float> samplesRight;
    int32_t stereo = 0;
    bool isScatterMix = false;  // no peak trim; normalised per event on its own terms
    float scatterMixGain = 1.0f;
    std::vector<std::vector<float>> nativeChannels;  // a multichannel source held per channel
    std::vector<uint32_t> nativeRoles;
    bool hasNativeChannels = false;

    // Placement, seconds.
    float placedStart = 0.0f;  // where it sounds: the layer's start plus its decon offset
    float startTime = 0.0f;    // the layer's start when placed; a live rate change measures from it
    float duration = 0.0f;
    int32_t length = 0;        // frames at the engine rate

    // Gains and loudness.
    float gain = 1.0f;      // after rebalancing
    float baseGain = 1.0f;  // the renderer's gain, where a full rebalance starts
    float normGain = 1.0f;
    float loudness = kVoiceNotMeasuredLufs;  // LUFS
    float peak = -1.0f;                      // below 0: not measured
    float eventGain = 1.0f;
    float weight = 0.5f;  // the layer's weight, 0..1

    // Identity.
    int32_t group = 0;  // 0..15 where used
    int32_t track = 0;
    bool muted = false;
    int32_t eventIndex = -1;
    int32_t blockIndex = -1;  // -1 once the layer is gone
    int32_t blockUid = -1;
    int32_t overviewSerial = 0;  // published with release ordering after the arrays
    std::vector<float> overviewPeak = std::vector<float>(kVoiceOverviewPoints, 0.0f);
    std::vector<float> overviewRms = std::vector<float>(kVoiceOverviewPoints, 0.0f);

    // Envelope and segments.
    std::vector<float> gainPointTimes;
    std::vector<float> gainPointValues;
    int32_t gainPointCount = 0;
    std::vector<Segment> segments;
    int32_t segmentCount = 0;
    // Points into the event list; re-pointed whenever that list moves, and
    // cleared when it is replaced wholesale (undo) until voices are re-linked.
    const EventCurve* intensityCurve = nullptr;

    // Loop regeneration of Bed layers.
    bool looped = false;    // a loop regenerated to any length
    bool fillLoop = false;  // the layer's fill-loop setting it was rendered with
    float pitchShift = 0.0f;  // semitones it was rendered with
    std::vector<FillChunk> fillChunks;
    int32_t loopRegenerations = 0;

    // State and streaming.
    bool released = false;  // audio given back: not rendered, not mixed
    bool streamed = false;
    std::shared_ptr<RawAudioEntry> nativeEntry;
    std::vector<int64_t> segmentFrames;  // source frame of each segment
    int64_t sourceFrames = 0;
    double ratio = 1.0;  // source rate over engine rate
    std::shared_ptr<NativeAudioEntry> nativeMultichannel;
    std::vector<float> levelPeak;   // one per 256 frames
    std::vector<float> levelPower;  // mean square, one per 256 frames

    void AddSourceSegment(int s, int l, int x);
    void AddGainPoint(float time, float value);
    // Whether the held samples cover the voice's length; a stereo voice with
    // an empty right channel counts as complete.
    bool HasAudio() const;
    // Peak and mean square of every 256 frames. A streamed voice spans its
    // source frames; what it does not hold counts as silence.
    void BuildLevelEnvelope();
    // Refills the 2048-point peak and RMS overviews and stamps a new serial.
    void BuildOverview();
};

// The buffers a voice can lend or give away, in the voice's member order.
struct VoiceBuffers {
    std::vector<float> samplesLeft;
    std::vector<float> samplesRight;
    std::vector<std::vector<float>> nativeChannels;
    std::shared_ptr<RawAudioEntry> nativeEntry;
    std::shared_ptr<NativeAudioEntry> nativeMultichannel;
};

struct AudioMixerState;

// Exchanges the voice's buffers with the holder's and marks the voice
// released. The caller holds the engine mutex when the voice is live.
void SwapVoiceBuffers(AudioMixerState& engine, CachedAudio& voice, VoiceBuffers& holder);
// Frees the voice's audio and marks it released.
void ReleaseVoiceAudio(AudioMixerState& engine, CachedAudio& voice);

// The timeline frame up to which two segment lists (with their start frames)
// describe the same audio; the largest value when they agree throughout.
int64_t SegmentPrefixFrames(const std::vector<CachedAudio::Segment>& segmentsA, const std::vector<int64_t>& positionsA,
                            const std::vector<CachedAudio::Segment>& segmentsB, const std::vector<int64_t>& positionsB);
