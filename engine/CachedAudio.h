// One voice of the mixer: the rendered (or streamed) audio of one layer with
// what the audio thread needs to place, fade and balance it without touching
// the project model.
#pragma once

#include <array>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "core/ResultBlock.h"
#include "core/SyncEvent.h"
#include "engine/Equaliser.h"
#include "engine/OverviewLevels.h"
#include "library/PagedSource.h"
#include "engine/SpeakerGains.h"

constexpr int kOverviewColumns = 2048;
constexpr int kLevelBlockFrames = 256;  // frames per entry of the level envelope
constexpr float kVoiceNotMeasuredLufs = -1000.0f;  // any loudness below -900 is "not measured"

// Decoded-audio cache entries a voice may share (the caches own them).
struct RawAudioEntry;
struct NativeAudioEntry;
struct SourceWindowReader;
namespace DeconEQ {
struct Spectrum;
}

// Channel states a voice needs before the live mix runs its equaliser.
inline constexpr size_t kVoiceEqStates = 32;

// A voice's fades and which gain curves apply, for one length of the voice.
struct VoiceFade {
    float length = 0.0f;         // seconds, at least 0
    float inverseLength = 0.0f;  // 0 when the length is not positive
    float fadeIn = 0.0f;         // seconds
    float fadeOut = 0.0f;
    bool useIntensity = false;
    bool useIntGain = false;
    bool useFillGain = false;
    bool useDeconGain = false;

    bool Curved() const { return useIntensity || useIntGain || useFillGain || useDeconGain; }
    // Whether t seconds from the voice's start lies past both fades. The fade
    // in covers a start of the voice and the fade out an end, so two times
    // past them hold every time between past them too.
    bool PastFades(float t) const {
        return !(t < fadeIn && fadeIn > 0.0f) && !(fadeOut > length - t && fadeOut > 0.0f);
    }
};

// One read of a voice's source: a frame, the fraction toward the next and a gain.
struct VoiceTap {
    int64_t frame = 0;
    float fraction = 0.0f;
    float gain = 0.0f;
};

// The live rate a voice is asked to play at.
struct LiveRateParams {
    double rate = 1.0;
    double offset = 0.0;  // seconds
    float length = 0.0f;  // seconds
};

struct CachedAudio {
    // {source start, length, crossfade into it}, in samples, like a layer's fill chunks.
    using Segment = FillChunk;

    // Where a streamed voice's analysis left its source, so a later analysis
    // of the same arrangement after an edit can resume at a checkpoint.
    struct StreamResume {
        std::string path;       // of the paged source
        std::string decodeKey;  // the paged source's decode key
        int64_t fileSize = 0;
        int64_t fileTime = 0;
        int32_t sampleRate = 0;
        bool stereo = false;
        std::vector<Segment> segments;
        std::vector<int64_t> segmentFrames;
        int64_t sourceFrames = 0;           // the voice's length
        int64_t frames = 0;                 // frames analysed
        std::vector<double> gatingBlocks;   // power of every complete 400 ms block
        std::string checkpoints;            // kCheckpointBytes records, in frame order
    };
    // What a background re-render may reuse of a streamed voice it replaces.
    struct StreamPrior {
        std::shared_ptr<const StreamResume> resume;
        std::vector<float> levelPeak;
        std::vector<float> levelPower;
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
    bool ambisonic = false;     // the native channels are W, Y, Z, X
    bool scatterStems = false;  // the native channels are Scatter grid stems
    // Stem gains of the last multichannel pass (30 rows of 12 once sized),
    // from which the next pass glides.
    std::vector<float> stemGains;
    bool stemGainsValid = false;
    int32_t stemGainsChannels = 0;
    uint64_t stemsKey = 0;  // the stems key of the installed Scatter stems; 0 none

    // Placement, seconds.
    float placedStart = 0.0f;  // where it sounds: the layer's start plus its decon offset
    float startTime = 0.0f;    // the layer's start when placed; a live rate change measures from it
    float duration = 0.0f;
    int32_t length = 0;        // frames at the engine rate
    // The layer's length in frames at the rate it was rendered for; a layer of
    // another length no longer fits. -1: not rendered from a layer, never checked.
    int32_t renderFrames = -1;
    int32_t renderRate = 0;  // the rate renderFrames was counted at; 0: the caller's rate

    // Where it sounds in the room.
    float panX = 0.0f;        // -1 left .. 1 right
    float panY = 1.0f;        // -1 back .. 1 front
    float panAzimuth = 0.0f;  // radians, positive to the left
    float panElevation = 0.0f;
    float panWidth = 0.61086524f;  // radians either side of the azimuth (35 degrees)
    bool panManual = false;   // placed by its event's own pan
    float spatialWeight = 1.0f;
    float scatterPlaced = 0.0f;  // 1 when a Scatter event set the direction and width
    float scatterX = 0.0f;       // the Scatter event's pan position and its two width terms
    float scatterY = 1.0f;
    float scatterZ = 1.0f;
    float scatterW = 1.0f;

    // Gains and loudness.
    float gain = 1.0f;      // after rebalancing
    float baseGain = 1.0f;  // the renderer's gain, where a full rebalance starts
    float normGain = 1.0f;
    float loudness = kVoiceNotMeasuredLufs;  // LUFS
    float peak = -1.0f;                      // below 0: not measured
    bool carriesEventGain = false;  // its samples hold its event's gain already (a delivery comp)
    float weight = 0.5f;  // the layer's weight, 0..1

    // Identity.
    int32_t group = 0;  // 0..15 where used
    int32_t track = 0;
    bool muted = false;
    int32_t eventIndex = -1;
    int32_t blockIndex = -1;  // -1 once the layer is gone
    int32_t blockUid = -1;
    int32_t overviewSerial = 0;  // published with release ordering after the arrays
    OverviewLevels overviewPeak = OverviewLevels(kOverviewColumns);
    OverviewLevels overviewRms = OverviewLevels(kOverviewColumns);

    // Envelope and segments.
    // Seam markers: where the pieces are joined and how wide each crossfade
    // is, both relative to the voice's length.
    std::vector<float> gainPointTimes;
    std::vector<float> gainPointValues;
    int32_t gainPointCount = 0;
    // The source pieces the voice plays, one after the other, each crossfading
    // into the one before by its crossfade.
    std::vector<Segment> segments;
    int32_t segmentCount = 0;
    // Points into the event list; re-pointed whenever that list moves, and
    // cleared when it is replaced wholesale (undo) until voices are re-linked.
    const EventCurve* intensityCurve = nullptr;
    int32_t curvePoints = kCurvePoints;
    bool isBedEvent = false;  // the curve gates fully instead of leaving 0.3 of the signal
    float intensityScale = 1.0f;

    // Fades and layer gain curves.
    float audioSyncOffset = 0.0f;  // seconds; caps a short fade-in
    bool syncTransient = false;    // short fades
    bool xfadeOut = false;         // the fade-out is a crossfade (S-curve)
    std::array<float, kFillGainPoints> fillGain{};
    bool hasFillGain = false;
    float fillGainSpan = 0.0f;  // seconds the fill curve spans (its event's duration)
    std::array<float, kIntGainPoints> intGain{};
    bool hasIntGain = false;
    std::array<float, kDeconGainPoints> deconGain{};
    bool hasDeconGain = false;
    float reverbSend = -1.0f;  // below 0: the group's send

    // Live rate: asked for by the interface, applied by the audio thread with
    // a crossfade from the previous parameters.
    bool liveRate = false;
    float pendingRate = 1.0f;
    double pendingShift = 0.0;  // seconds
    float pendingLength = 0.0f;
    bool liveApplied = false;
    double rate = 1.0;
    double shift = 0.0;
    float liveLength = 0.0f;
    double previousRate = 1.0;
    double previousShift = 0.0;
    float previousLength = 0.0f;
    int32_t rateFadeLeft = 0;  // frames of the running rate crossfade

    // The last sound of the voice this one replaced, crossfaded out from tailStart.
    std::vector<float> tailLeft;
    std::vector<float> tailRight;
    int64_t tailStart = -1;  // play position the tail was taken at; -1: none

    // Loop regeneration of Bed layers.
    bool looped = false;    // a loop regenerated to any length
    bool fillLoop = false;  // the layer's fill-loop setting it was rendered with
    float pitchShift = 0.0f;  // semitones it was rendered with
    std::vector<FillChunk> fillChunks;
    int32_t loopRegenerations = 0;

    // State and streaming.
    bool released = false;  // audio given back: not rendered, not mixed
    bool streamed = false;  // plays from pagedSource; sourceFrames is its sample count
    std::shared_ptr<const RawAudioEntry> nativeEntry;
    std::vector<int64_t> segmentFrames;  // source frame of each segment
    int64_t sourceFrames = 0;
    double ratio = 1.0;  // source rate over engine rate
    int32_t frames = 0;  // output frames of a streamed voice
    int32_t segmentCursor = 0;  // the audio thread's place in streamSegments
    float pageGain = 1.0f;      // 0 after a page miss, back to 1 within 5 ms
    std::shared_ptr<NativeAudioEntry> nativeMultichannel;
    std::shared_ptr<Paged::Source> pagedSource;
    std::shared_ptr<Paged::Source> pagedSourceAlt;  // the same file with every channel
    // The segments planned from the source, from which segments are cut to
    // the voice's length.
    std::vector<Segment> streamSegments;
    bool streamSegmentsValid = false;
    std::vector<float> levelPeak;   // one per kLevelBlockFrames frames
    std::vector<float> levelPower;  // mean square of the same frames
    std::shared_ptr<const StreamResume> streamResume;
    std::shared_ptr<const DeconEQ::Spectrum> maskingSpectrum;  // kept and stored only

    // What the block render settled for the voice.
    uint32_t sourceIdentity = 0;  // the layer's source file and offset; never 0
    int32_t role = 2;             // 1 hero, 2 other, 3 support, 4 Fill or Bed
    std::array<float, kBandEnergyCount> toneShares{};

    // What the voice fill and the Alloy and Scatter renders leave on the voice.
    float streamSpan = 0.0f;  // seconds of source nativeEntry was decoded over
    float nativeSpan = 0.0f;  // the same for nativeMultichannel
    bool readerFlag = false;    // the source read was cut at three hours
    bool sourceFailed = false;  // the source could not be read: the voice is silence
    bool nativeFromReader = false;  // nativeChannels came from a whole read, not the fill's segments
    bool nativeRendererMark = false;  // set by the renderer: the native channels stay in memory
    float alloyLowHz = 0.0f;  // crossovers the Alloy render used
    float alloyHighHz = 0.0f;
    uint64_t scatterMixKey = 0;
    int32_t scatterScaleType = 0;  // the scale a Scatter mix was first rendered with
    int32_t scatterScaleRoot = 0;
    float pitchRate = 1.0f;  // playback rate of the layer's pitch variation, 0.25..4
    uint64_t sourceKey = 0;  // the layer's source key when rendered

    // Event equaliser. The target is redesigned off the audio thread, which
    // notices the new serial at its next buffer.
    ChannelEQ eqSettings;
    EqBandSet eqTarget;
    int32_t eqSerial = 0;
    int32_t eqAppliedSerial = 0;
    FourBandEQ eq;
    bool eqActive = false;
    std::vector<EqChannelState> eqStates;  // one per channel; the live mix needs kVoiceEqStates
    int64_t eqEndFrame = -1;               // absolute frame where the last buffer ended

    void AddSourceSegment(int32_t start, int32_t length, int32_t crossfade);
    // Gain of the voice t seconds after its start: fades times gain curves.
    // Renders ask it for every sample; past the fades of a voice without
    // curves it is exactly 1, answered here without the call.
    float EnvelopeGain(const VoiceFade& fade, double t) const {
        if (!fade.Curved() && fade.PastFades(static_cast<float>(t))) return 1.0f;
        return ShapedEnvelopeGain(fade, t);
    }
    float ShapedEnvelopeGain(const VoiceFade& fade, double t) const;
    // Rate, offset and length the interface asks for, made safe.
    LiveRateParams LiveParams() const;
    // Seconds [from, to] a varispeed voice covers from its start s, for the
    // asked offset and length; initialises the live state on first use.
    void LiveWindow(double start, double offset, float liveLengthAsked, double& from, double& to);
    // The stereo pair at output frame `frame` of a streamed voice through its
    // segments; the cursor carries the segment search from call to call.
    void ReadFrameAt(int64_t frame, float& left, float& right, int32_t& cursor) const;
    // The pair at a frame of the segment timeline, from `segment` backwards.
    void ReadSegmentFrame(int32_t segment, int64_t frame, float& left, float& right) const;
    // One channel of the multichannel source at a frame of the segment
    // timeline, from `segment` backwards.
    float ReadSegmentChannel(int32_t segment, int64_t frame, int32_t channel) const;
    // Sample of one channel of the multichannel source (pages, else the
    // decoded lists); 0 outside it or while its page is not resident.
    float SourceSample(int32_t channel, int64_t sourceFrame) const;
    // Frames of the multichannel source: its pages, else its first decoded list.
    int64_t MultichannelSourceFrames() const;
    // Channels of the multichannel source: its pages', else its decoded lists; 0 without one.
    int32_t SourceChannelCount() const;
    // Whether every page output frames [from, to) need is resident.
    bool PagesResident(int64_t from, int64_t to, int source) const;
    bool EnsurePagesFor(int64_t from, int64_t to) const;
    // Fills segmentFrames from streamSegments.
    void BuildSegmentOffsets();
    // Offline reads of a streamed voice, fetching every page they need (never
    // installing it) instead of tolerating misses like the audio thread. Each
    // returns how many source frames inside the voice and its source could
    // not be read (a page that cannot be decoded, a decoded entry that is
    // gone): they read as 0, and the caller decides whether to warn or fail.
    //
    // The first min(count, sourceFrames) source-rate frames; right is emptied
    // for a mono voice.
    int64_t ReadSpan(std::vector<float>& left, std::vector<float>& right, int64_t count) const;
    // Source-rate frames [start, start + count); right may be null.
    int64_t ReadSpanAt(float* left, float* right, int64_t start, int32_t count) const;
    // Output-rate frames [start, start + count) at the voice's ratio; the
    // scratch vectors are the caller's, kept between spans.
    int64_t RenderSpanForExport(float* left, float* right, int64_t start, int32_t count,
                                std::vector<float>& scratchLeft, std::vector<float>& scratchRight) const;
    // Whether the source has a second channel the voice plays.
    bool HasStereoSource() const;
    // Reverses the held samples and every native channel in place.
    void Reverse();
    // Seconds of source a streamed voice reads: its segments' reach in whole
    // 600-second chunks, 600..10800.
    double SourceSpanSeconds(int rate) const;
    // Gives up a rendered plain fill's samples when its decoded source entry
    // (or, with usePaged, its paged source) reproduces them through its
    // segments; otherwise keeps them and drops the entry.
    void MakeStreamable(const ResultBlock& block, int rate, bool usePaged);
    // Gives up a resampled fill's samples when its paged source, played at
    // ratio through segments, reproduces three windows of them.
    void AdoptVarispeedStream(const ResultBlock& block, int rate, int64_t sourceFrameCount, double sourceRatio,
                              const std::vector<Segment>& plan);
    // Output frames [from, to) of a streamed voice at its ratio, from a
    // reader over its source of available frames.
    void RenderStreamSpan(SourceWindowReader& reader, int64_t available, bool stereoWanted, int64_t from, int64_t to,
                          std::vector<float>& left, std::vector<float>& right, std::vector<float>& scratchLeft,
                          std::vector<float>& scratchRight) const;
    // Pitch (Hz) and confidence of the first frames of a streamed voice's
    // source, read through a page loader pool (or the decoded entry).
    void EstimateSourcePitch(int64_t frames, int rate, float& pitchHz, float& confidence) const;
    // Replaces the held samples by `frames` frames of them played at `ratio`
    // source frames per output frame. Nothing happens unless frames > 0 and
    // the ratio is positive and finite.
    void ResampleBuffers(double ratio, int64_t frames);
    // Per buffer of the live mix: whether the equaliser runs in the buffer
    // starting at blockStart. A change during uninterrupted playback glides
    // over glideLength samples; after a seek, stop or first play it jumps.
    bool BeginEqBlock(int64_t blockStart, int32_t glideLength);
    // Once per frame while the equaliser runs.
    void StepEqTransition();
    // After every buffer, with the absolute frame where it ended.
    void EndEqBlock(int64_t blockEnd);
    void AddGainPoint(float position, float width);
    // Speaker gains for the voice's pan position: one vector for a mono voice,
    // the left channel's in `gains` and the right's in `rightGains` for stereo.
    void SpeakerGains(bool stereoVoice, SpeakerRoles roles, std::vector<float>& gains,
                      std::vector<float>& rightGains) const;
    // Whether the held samples cover the voice's length; a stereo voice with
    // an empty right channel counts as complete.
    bool HasAudio() const;
    // Peak and mean square of every 256 frames. A streamed voice spans its
    // source frames; what it does not hold counts as silence.
    void BuildLevelEnvelope();
    // Refills the 2048-point peak and RMS overviews from the samples over the
    // voice's length and stamps a new serial.
    void BuildOverview();
    // Rebuilds both overviews from the level envelope over the first frames.
    void BuildOverviewFor(int32_t frameCount);
    // Measures a streamed voice in one pass over its source: the level
    // envelope of all its frames, and over the first `frames` the overviews,
    // gated loudness, sample peak and the checkpoints a later analysis after
    // an edit resumes from (taken from prior when it matches the voice).
    void PrepareFromSource(int64_t frames, int rate, const StreamPrior* prior);
};

// First frame of overview column `column` over n frames (single precision).
int64_t OverviewColumnStart(int64_t n, int column);

// Stamps the voice's overviews with the next process-wide overview serial.
void StampOverviewSerial(CachedAudio& voice);

// Empties the voice's seam markers.
void ClearVoiceScratch(CachedAudio& voice);

// The buffers a voice can lend or give away, in the voice's member order.
struct VoiceBuffers {
    std::vector<float> samplesLeft;
    std::vector<float> samplesRight;
    std::vector<std::vector<float>> nativeChannels;
    std::shared_ptr<const RawAudioEntry> nativeEntry;
    std::shared_ptr<NativeAudioEntry> nativeMultichannel;
};

struct AudioMixerState;

// Exchanges the voice's buffers with the holder's and marks the voice
// released. The caller holds the engine mutex when the voice is live.
void SwapVoiceBuffers(AudioMixerState& engine, CachedAudio& voice, VoiceBuffers& holder);
// Frees the voice's audio and marks it released.
void ReleaseVoiceAudio(AudioMixerState& engine, CachedAudio& voice);
// Whether the streaming window may take the voice's audio, refilling it from
// its layer near the playhead: a voice whose layer is gone, and a Scatter
// mix, whose scale the refill lacks, keep theirs.
bool VoiceRefillable(const CachedAudio& voice);

// The timeline frame up to which two segment lists (with their start frames)
// describe the same audio; the largest value when they agree throughout.
int64_t SegmentPrefixFrames(const std::vector<CachedAudio::Segment>& segmentsA, const std::vector<int64_t>& positionsA,
                            const std::vector<CachedAudio::Segment>& segmentsB, const std::vector<int64_t>& positionsB);
