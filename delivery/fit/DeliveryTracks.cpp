/*
 * Recounts the project's lanes, numbers the layers' delivery tracks and sets the gains of their
 * voices. RenumberDeliveryTracks holds the blocks mutex throughout, and MatchVoicesToBusLoudness
 * takes the engine mutex inside it, so code that needs both must take them in that order.
 * Measuring runs in three steps: collect under the engine mutex, measure without it, store under
 * it again. Voices can change in between, so the store step checks each one against what was
 * collected.
 */
#include "delivery/fit/DeliveryTracks.h"

#include <algorithm>
#include <mutex>
#include <unordered_map>

#include "core/BusLanes.h"
#include "core/EventGroups.h"
#include "engine/AudioMixerState.h"
#include "engine/EngineSync.h"
#include "library/Loudness.h"

namespace {
constexpr float kUnmeasuredBelowLufs = -900.0f;

// A stereo voice with an empty right channel passes, since it is then measured as one channel; a
// right channel that holds samples must cover the full length too.
bool Measurable(const CachedAudio& voice) {
    if (voice.length < 1 || !(voice.loudness < kUnmeasuredBelowLufs) || voice.streamed) return false;
    const size_t frames = static_cast<size_t>(voice.length);
    if (voice.samplesLeft.size() < frames) return false;
    return !(voice.stereo && !voice.samplesRight.empty() && voice.samplesRight.size() < frames);
}
}  // namespace

std::vector<LoudnessCandidate> CollectLoudnessCandidates(AudioMixerState& mixer,
                                                         const std::unordered_map<int32_t, size_t>& byUid, int& rate) {
    std::vector<LoudnessCandidate> candidates;
    std::lock_guard<std::mutex> lock(mixer.engineMutex);
    // Read under the same lock as the voices, so that StoreLoudnessMeasures can tell whether the
    // rate has changed since.
    rate = mixer.sampleRate.load();
    for (size_t i = 0; i < mixer.voices.size(); ++i) {
        const CachedAudio& v = mixer.voices[i];
        if (!Measurable(v) || !byUid.count(v.blockUid)) continue;
        LoudnessCandidate c;
        c.voice = i;
        c.uid = v.blockUid;
        c.left = v.samplesLeft.data();
        c.right = v.stereo && !v.samplesRight.empty() ? v.samplesRight.data() : nullptr;
        c.frames = v.length;
        candidates.push_back(c);
    }
    return candidates;
}

void StoreLoudnessMeasures(AudioMixerState& mixer, const std::vector<LoudnessCandidate>& measured, int rate) {
    std::lock_guard<std::mutex> lock(mixer.engineMutex);
    if (mixer.sampleRate.load() != rate) return;
    for (const LoudnessCandidate& c : measured) {
        if (c.voice >= mixer.voices.size()) continue;
        CachedAudio& v = mixer.voices[c.voice];
        // The index alone proves nothing after the unlocked gap: another voice may sit there or
        // its samples may have moved, so uid, length and sample pointer must all still match.
        if (v.blockUid != c.uid || !(v.loudness < kUnmeasuredBelowLufs) || v.length != c.frames ||
            v.samplesLeft.data() != c.left)
            continue;
        v.loudness = c.loudness;
        v.peak = c.peak;
    }
}

void MatchVoicesToBusLoudness(AudioMixerState& mixer, std::vector<ResultBlock>& layers) {
    std::unordered_map<int32_t, size_t> byUid;
    byUid.reserve(layers.size());
    for (size_t i = 0; i < layers.size(); ++i) byUid[layers[i].uid] = i;
    if (mixer.normalizeLoudness) {
        // The pass over the samples runs without the engine mutex.
        int rate = 0;
        std::vector<LoudnessCandidate> candidates = CollectLoudnessCandidates(mixer, byUid, rate);
        for (LoudnessCandidate& c : candidates) LoudnessAndPeak(c.left, c.right, c.frames, rate, c.loudness, c.peak);
        if (!candidates.empty()) StoreLoudnessMeasures(mixer, candidates, rate);
    }

    FoldOverlay stale;  // declared first: destroyed after the lock is released
    {
        std::lock_guard<std::mutex> lock(mixer.engineMutex);
        mixer.TakeVoices(stale);
        // Read again, because the rate may have changed since the measuring pass.
        const int rate = mixer.sampleRate.load();
        for (CachedAudio& voice : mixer.voices) {
            auto found = byUid.find(voice.blockUid);
            if (found == byUid.end()) continue;
            ResultBlock& layer = layers[found->second];
            // Set before ComputeNormGain, so that it gets the voice with its current bus.
            voice.group = layer.group;
            voice.track = layer.track;
            const float gain = mixer.ComputeNormGain(voice, rate);
            voice.normGain = gain;
            layer.normGain = gain;
        }
    }
    mixer.RebalanceVoices(true);
}

void RenumberDeliveryTracks(ProjectModel& model, AudioMixerState& mixer) {
    // The engine threads read the layers under the blocks mutex, so the lanes
    // and track numbers change under it too.
    std::lock_guard<std::recursive_mutex> lock(model.blocksMutex);
    RerouteStaleBusBlocks(model);
    TrackLayout& layout = model.trackLayout;
    CountGroupTracks(layout, model.blocks);
    const int busCount = ActiveBusCount(layout);
    // A layer outside the active busses keeps its old number; order index 6 and lane 2 give track
    // 8.
    for (ResultBlock& layer : model.blocks)
        if (layer.group >= 0 && layer.group < busCount) layer.track = GroupOrderIndex(layout, layer.group) + layer.groupTrack;
    if (model.blocks.empty()) return;
    // Must run before the matching, whose gains depend on the bus targets.
    UpdateBusLoudnessSettings(model, mixer);
    MatchVoicesToBusLoudness(mixer, model.blocks);
}
