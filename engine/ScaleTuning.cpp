/*
 * Estimates the pitch of a layer's source and shifts it onto the nearest degree of a scale.
 * TuneLayerToScale drives the work: it gets the pitch, lets TuneBlockToScale store a shift in
 * semitones on the layer, then fits the voice to the amount of source that shift consumes. When
 * the length changes noticeably it tries a new plan of the source; otherwise, or when that plan
 * fails, it loads the frames and leaves resampling to the caller. The tuned flag is set only on
 * the first path.
 */
#include "engine/ScaleTuning.h"

#include <algorithm>
#include <cmath>
#include <vector>

#include "core/ResultBlock.h"
#include "core/SyncEvent.h"
#include "core/ThreadGuards.h"
#include "engine/CachedAudio.h"
#include "engine/FillPlacement.h"
#include "engine/SourceLoading.h"
#include "engine/SourcePitch.h"
#include "engine/SourceWindowReader.h"
#include "library/PageLoaderPool.h"
#include "library/SourceAudioCaches.h"

namespace {
constexpr int32_t kMidiA4 = 69;
constexpr double kA4Hz = 440.0;
constexpr float kMaxScaleOffset = 6.0f;
}  // namespace

float NearestScaleOffset(double pitchSemitones, ScaleType scale, int32_t root) {
    const std::span<const int32_t> degrees = ScaleDegrees(scale);
    if (degrees.empty()) return 0.0f;
    // fmod takes the sign of its first argument, so a pitch below the root would give a negative
    // remainder; adding 1200, a hundred octaves, keeps it positive without changing its place in
    // the octave.
    const double c = std::fmod(pitchSemitones - root + 1200.0, 12.0);
    double best = 0.0;
    bool found = false;
    for (int32_t d : degrees) {
        double diff = d - c;
        // Takes the short way round the octave: with c at 11.8, degree 0 gives -11.8, which wraps
        // to 0.2, a small rise instead of a drop of almost an octave.
        if (diff > 6.0) diff -= 12.0;
        if (diff < -6.0) diff += 12.0;
        if (!found || std::fabs(diff) < std::fabs(best)) best = diff;
        found = true;
    }
    if (std::isnan(best)) return -kMaxScaleOffset;
    return std::clamp(static_cast<float>(best), -kMaxScaleOffset, kMaxScaleOffset);
}

void TuneBlockToScale(ResultBlock& block, float pitchHz, float confidence, const SyncEvent* events,
                      int32_t eventCount, ScaleType scale, int32_t root) {
    // Negated so that NaN readings are rejected too; the block then keeps whatever pitchShift it
    // already had.
    if (!(pitchHz > kTuneLowestHz && pitchHz < kTuneHighestHz && confidence > kTuneMinConfidence)) return;
    // For example, 450 Hz gives m of about 69.39, hence note 69 and 38.9 cents.
    const double m = 12.0 * std::log2(pitchHz / kA4Hz) + kMidiA4;
    const double n = std::round(m);
    const int32_t note = static_cast<int32_t>(std::clamp(n, 0.0, 127.0));
    const double cents = (m - n) * 100.0;
    block.detectedCents = static_cast<float>(cents);
    block.detectedPitchHz = pitchHz;
    block.pitchConfidence = confidence;
    block.detectedNote = note;
    if (events && block.eventIdx >= 0 && block.eventIdx < eventCount &&
        events[block.eventIdx].scaleTuneOverride == kScaleTuneOverrideOff)
        scale = 0;
    // The variation shift joins the pitch before the search, so the varied pitch is what lands on
    // the scale: 69.3 with a variation of 1 is matched as 70.3.
    const float correction = NearestScaleOffset(cents / 100.0 + note + block.pitchVarShift, scale, root);
    block.scaleCorrection = correction;
    block.pitchShift = block.pitchVarShift + correction;
}

void CachedAudio::EstimateSourcePitch(int64_t frameCount, int rate, float& pitchHz, float& confidence) const {
    pitchHz = confidence = 0.0f;
    if (pagedSource) {
        const int workers = AnalysisWorkerCount();
        // The pool must be declared before the reader, which is given its address: locals are
        // destroyed in reverse order, so the reader goes first.
        PageLoaderPool pool(pagedSource, workers, 2 * workers);
        SourceWindowReader reader(pagedSource, &pool);
        std::vector<float> left, right;
        const bool stereoRead = stereo != 0 && pagedSource->pageChannels > 1;
        EstimatePitchPaged(frameCount, rate, PagedPitchContext{this, &reader, stereoRead, &left, &right}, pitchHz,
                           confidence);
        return;
    }
    if (!nativeEntry) return;
    const RawAudioEntry& entry = *nativeEntry;
    const bool stereoRead = stereo != 0 && static_cast<int64_t>(entry.right.size()) >=
                                               std::min<int64_t>(static_cast<int64_t>(entry.left.size()), entry.frames);
    // The decoded entry is read through the segments frame by frame.
    std::vector<float> left(static_cast<size_t>(std::max<int64_t>(frameCount, 0)));
    std::vector<float> right(stereoRead ? left.size() : 0);
    int32_t cursor = 0;
    for (int64_t i = 0; i < frameCount; ++i) {
        float l = 0.0f, r = 0.0f;
        ReadFrameAt(i, l, r, cursor);
        left[i] = l;
        if (stereoRead) right[i] = r;
    }
    EstimatePitch(frameCount, rate, LayerBuffers{left.data(), right.data(), stereoRead}, pitchHz, confidence);
}

namespace {

constexpr float kNoShiftSemitones = 0.01f;
constexpr float kPlanSlackSeconds = 0.05f;  // a plan this close is resampled instead of re-planned

// The varispeed voice z replaces v's stream set-up and measurements.
void AdoptVarispeedVoice(CachedAudio& v, CachedAudio& z) {
    v.stereo = z.stereo;
    v.gainPointTimes = std::move(z.gainPointTimes);
    v.gainPointValues = std::move(z.gainPointValues);
    // Counted from v's vectors after the moves, since z's no longer hold the elements.
    v.gainPointCount = static_cast<int32_t>(v.gainPointTimes.size());
    v.segments = std::move(z.segments);
    v.segmentCount = static_cast<int32_t>(v.segments.size());
    v.streamSegments = std::move(z.streamSegments);
    v.segmentFrames = std::move(z.segmentFrames);
    v.pagedSource = std::move(z.pagedSource);
    v.sourceFrames = z.sourceFrames;
    v.ratio = z.ratio;
    v.frames = z.frames;
    v.length = z.length;
    v.duration = z.duration;
    v.levelPeak = std::move(z.levelPeak);
    v.levelPower = std::move(z.levelPower);
    v.overviewPeak = std::move(z.overviewPeak);
    v.overviewRms = std::move(z.overviewRms);
    v.overviewSerial = z.overviewSerial;
    v.loudness = z.loudness;
    v.peak = z.peak;
    v.nativeEntry.reset();
    v.streamResume.reset();
    v.streamed = true;
    v.streamSegmentsValid = false;
    v.segmentCursor = 0;
}

}  // namespace

void TuneLayerToScale(ResultBlock& layer, int rate, CachedAudio& v, const SyncEvent* events, int32_t eventCount,
                      int32_t scaleType, int32_t scaleRoot, bool& tuned) {
    float hz = 0.0f, clarity = 0.0f;
    v.EstimateSourcePitch(v.length, rate, hz, clarity);
    TuneBlockToScale(layer, hz, clarity, events, eventCount, static_cast<ScaleType>(scaleType), scaleRoot);
    const float s = layer.pitchShift;
    if (!(std::fabs(s) > kNoShiftSemitones)) return;
    const double q = std::pow(2.0, static_cast<double>(s) / 12.0);
    const float h = static_cast<float>(q) * layer.duration;  // source seconds the pitched layer consumes
    const float g = static_cast<float>(rate);
    // At 48 kHz the slack is 2400 frames. For a 2 s layer with 96000 frames held, a shift of 1
    // semitone needs about 5700 more and is re-planned; 0.3 semitones needs about 1700 and is
    // resampled.
    if (std::fabs(static_cast<float>(v.length) - g * h) > kPlanSlackSeconds * g) {
        CachedAudio y;
        if (PlanSourceExtension(v.pagedSource, layer.filepath, h, rate, layer.groupTrack, layer.fillLoop, y) &&
            FillChunksCovered(y.segments) == static_cast<int64_t>(g * h)) {
            // The placement call reads the layer, so the new chunks must be in it beforehand; the
            // saved ones go back if placement fails, and v stays untouched until it succeeds.
            std::vector<FillChunk> saved = layer.fillChunks;
            layer.fillChunks = y.segments;
            CachedAudio z;
            if (LayerAnalysisPlacementAlt(layer, rate, z, h, q)) {
                AdoptVarispeedVoice(v, z);
                tuned = true;
                return;
            }
            layer.fillChunks = std::move(saved);
        }
    }
    // Materialised: the caller resamples the held frames by q.
    v.ReadSpan(v.samplesLeft, v.samplesRight, v.sourceFrames);
    // The paged source may be dropped only now that ReadSpan has run. The old loudness and peak no
    // longer apply to frames about to be resampled, so both are marked unmeasured.
    v.streamed = false;
    v.pagedSource.reset();
    v.segmentFrames.clear();
    v.streamResume.reset();
    v.loudness = kVoiceNotMeasuredLufs;
    v.peak = -1.0f;
}
