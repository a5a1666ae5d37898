/*
 * Carries edits of layers and events into voices that already hold rendered audio. Voices find
 * their layer by uid, since positions in the layer list shift under edits. The two smaller syncs
 * copy a few fields, while ResyncVoicesToLayerList first drops voices that no longer fit, then
 * refreshes the rest and reports events to render again. PrepareEventAudio designs filters between
 * two short holds of engineMutex, so it checks each voice again before storing a result. These
 * functions lock engineMutex themselves, and it is not recursive, so a caller must not hold it
 * already.
 */
#include "engine/VoiceLayerSync.h"

#include <algorithm>
#include <cmath>
#include <mutex>
#include <unordered_map>

#include "core/ProjectModel.h"
#include "engine/AudioMixerState.h"
#include "engine/EngineCalls.h"
#include "engine/Equaliser.h"
#include "engine/ScatterAudioCache.h"
#include "engine/SpeakerGains.h"
#include "engine/VoiceLinks.h"
#include "library/SourceAudioCaches.h"

namespace {

// The voice's layer: at its layer index when that still holds its uid, else
// wherever the uid is now.
const ResultBlock* VoiceLayer(const CachedAudio& voice, const std::vector<ResultBlock>& layers) {
    const int32_t count = static_cast<int32_t>(layers.size());
    // The stored index is only a hint. If blockIndex is 2 and a layer before it was deleted, slot
    // 2 holds another uid or is past the end, and the search below finds the layer at 1.
    if (voice.blockIndex >= 0 && voice.blockIndex < count && layers[voice.blockIndex].uid == voice.blockUid)
        return &layers[voice.blockIndex];
    for (const ResultBlock& layer : layers) {
        if (layer.uid == voice.blockUid) return &layer;
    }
    return nullptr;
}

}  // namespace

void SyncVoiceFades(AudioMixerState& engine, const std::vector<ResultBlock>& layers, int32_t eventIdx) {
    std::lock_guard<std::mutex> lock(engine.engineMutex);
    for (size_t i = 0; i < engine.voices.size(); ++i) {
        const CachedAudio& voice = engine.voices[i];
        if (voice.eventIndex != eventIdx) continue;
        const ResultBlock* layer = VoiceLayer(voice, layers);
        // A voice whose layer is gone keeps the fades it has.
        if (!layer) continue;
        if (i < engine.voiceFadeIn.size()) engine.voiceFadeIn[i] = layer->fadeIn;
        if (i < engine.voiceFadeOut.size()) engine.voiceFadeOut[i] = layer->fadeOut;
    }
}

std::unordered_map<int32_t, size_t> LayerIndexByUid(const std::vector<ResultBlock>& layers) {
    std::unordered_map<int32_t, size_t> byUid;
    byUid.reserve(layers.size());
    // Should two layers share a uid, the later one wins, because assignment overwrites the earlier
    // index.
    for (size_t i = 0; i < layers.size(); ++i) byUid[layers[i].uid] = i;
    return byUid;
}

void SyncVoicesToBlocks(AudioMixerState& engine, const std::vector<ResultBlock>& layers) {
    // Built before the lock is taken, so hashing the layers does not lengthen the time engineMutex
    // is held.
    const std::unordered_map<int32_t, size_t> byUid = LayerIndexByUid(layers);
    std::lock_guard<std::mutex> lock(engine.engineMutex);
    RecordEngineCall([](EngineCallLog& log) { ++log.voiceSyncs; });
    for (CachedAudio& voice : engine.voices) {
        const auto found = byUid.find(voice.blockUid);
        if (found == byUid.end()) continue;
        const ResultBlock& layer = layers[found->second];
        voice.startTime = layer.startTime;
        voice.placedStart = layer.startTime + layer.deconOffset;
        voice.hasDeconGain = layer.hasDeconGain;
        // The voice's array must be at least as long as the layer's. When the layer has no curve,
        // the old values stay and only the flag above goes off.
        if (layer.hasDeconGain) std::copy(layer.deconGain.begin(), layer.deconGain.end(), voice.deconGain.begin());
    }
}

namespace {

constexpr float kMinStretch = 0.25f;
constexpr float kMaxStretch = 4.0f;

// Whether the voice's rendered audio still fits the layer: same length in
// frames, and for a Scatter mix the same mix key, both counted at the rate the
// voice was rendered for (the device may run at another one).
bool RenderFitsLayer(const CachedAudio& voice, const ResultBlock& layer, int engineRate) {
    // A negative frame count gives nothing to compare, and a released voice is not measured
    // either. Both count as fitting, so a resync drops them only when their layer is gone.
    if (voice.renderFrames < 0 || voice.released) return true;
    const int rate = voice.renderRate > 0 ? voice.renderRate : engineRate;
    // The cast truncates: 0.5 s at 48000 gives 24000 frames. The comparison below is exact, so
    // renderFrames has to be counted the same way or a voice that fits would be dropped.
    const int32_t frames = static_cast<int32_t>(static_cast<double>(rate) * layer.duration);
    // A mix with key 0 has nothing to match and falls through to the plain length test.
    if (voice.isScatterMix && voice.scatterMixKey != 0)
        return ScatterKeyHash(layer, rate, voice.stereo != 0, frames, voice.scatterScaleType,
                              voice.scatterScaleRoot) == voice.scatterMixKey;
    return frames == voice.renderFrames;
}

// A Clip voice plays on at the layer's new length and rate until its event
// renders again.
void StretchClipVoice(CachedAudio& voice, const ResultBlock& layer, double moved) {
    // Runs once, when the voice enters live playback: it starts at rate 1 with the layer's move as
    // its shift. Later calls replace only the pending values, so a rate already in use is not
    // reset.
    if (!voice.liveRate) {
        voice.liveRate = true;
        voice.liveApplied = false;
        voice.rateFadeLeft = 0;
        voice.rate = voice.previousRate = 1.0;
        voice.shift = voice.previousShift = std::isfinite(moved) ? moved : 0.0;
        voice.previousLength = voice.liveLength;
    }
    const float clipRate = std::isfinite(voice.pitchRate) && voice.pitchRate > 0.0f ? voice.pitchRate : 1.0f;
    // Pitch is in semitones, relative to the rate the clip already has: a shift of 12 gives 2, and
    // with a pitchRate of 2 the result is 1, no further change.
    const float stretch = std::exp2(layer.pitchVarShift / 12.0f) / clipRate;
    // A shift of 36 on a clip at rate 1 asks for 8 and is held to 4. NaN is tested first because
    // clamp would pass it through.
    voice.pendingRate = std::isnan(stretch) ? 1.0f : std::clamp(stretch, kMinStretch, kMaxStretch);
    voice.pendingShift = 0.0;
    voice.pendingLength = std::max(layer.duration, 0.0f);
}

}  // namespace

std::vector<int32_t> ResyncVoicesToLayerList(AudioMixerState& engine, const ProjectModel& model, int rate) {
    const std::vector<ResultBlock>& layers = model.blocks;
    const std::unordered_map<int32_t, size_t> byUid = LayerIndexByUid(layers);
    std::vector<int32_t> rerender;
    std::vector<CachedAudio> dropped;  // destroyed after the lock is released
    std::lock_guard<std::mutex> lock(engine.engineMutex);
    RecordEngineCall([](EngineCallLog& log) { ++log.voiceSyncs; });
    // Dropping packs every list parallel to the voices alike.
    RemoveVoicesLocked(
        engine,
        [&](CachedAudio& voice) {
            const auto found = byUid.find(voice.blockUid);
            return found != byUid.end() && RenderFitsLayer(voice, layers[found->second], rate);
        },
        [&dropped](CachedAudio&& voice, int32_t, int32_t) { dropped.push_back(std::move(voice)); });
    std::vector<float>& fadeIn = engine.voiceFadeIn;
    std::vector<float>& fadeOut = engine.voiceFadeOut;
    for (size_t i = 0; i < engine.voices.size(); ++i) {
        CachedAudio& voice = engine.voices[i];
        // at() cannot throw here: the filter above kept only voices whose uid is in this map, and
        // the lock has been held since.
        const size_t layerIndex = byUid.at(voice.blockUid);
        const ResultBlock& layer = layers[layerIndex];
        // Old start minus new start, so it must be taken before startTime is overwritten. A layer
        // moved from 2 s to 3 s gives -1.
        const double moved = static_cast<double>(voice.startTime) - layer.startTime;
        voice.placedStart = layer.startTime + layer.deconOffset;
        voice.startTime = layer.startTime;
        voice.duration = layer.duration;
        if (voice.liveRate && std::isfinite(moved)) {
            voice.shift += moved;
            voice.pendingShift += moved;
            voice.previousShift += moved;
        }
        voice.group = layer.group;
        voice.track = layer.track;
        voice.muted = layer.muted;
        voice.eventIndex = layer.eventIdx;
        voice.blockIndex = static_cast<int32_t>(layerIndex);
        voice.gain = voice.baseGain = WeightGain(layer) * layer.layerGain * layer.userVolume * PeakTrimGain(voice);

        const SyncEvent* event = IsValidEventIndex(model, layer.eventIdx)
                                     ? &model.events[static_cast<size_t>(layer.eventIdx)]
                                     : nullptr;
        ComputeVoicePan(voice, event);
        if (event) {
            voice.reverbSend = event->reverbSend;
            voice.muted = voice.muted || event->muted;
        }
        // Points into model.events itself, so the link has to be renewed whenever that list's
        // storage moves.
        if (voice.curvePoints > 1) voice.intensityCurve = event ? &event->intensity : nullptr;
        if (event && event->shape == ShapeClip) {
            if (i < fadeIn.size()) fadeIn[i] = layer.fadeIn;
            if (i < fadeOut.size()) fadeOut[i] = layer.fadeOut;
            const bool sourceChanged = SourceKey::Hash(layer) != voice.sourceKey;
            if (sourceChanged) rerender.push_back(layer.eventIdx);
            // A voice already in live playback is updated on each resync, even when its source is
            // unchanged, so a further change of length or pitch reaches it.
            if (voice.liveRate || sourceChanged) {
                StretchClipVoice(voice, layer, moved);
                rerender.push_back(layer.eventIdx);
            }
        }
    }
    // Still under the lock taken above, as PublishEventGains requires.
    PublishEventGains(engine, model.events);
    return rerender;
}

void AudioMixerState::PrepareEventAudio(const SyncEvent* events, int32_t eventCount) {
    if (!events || eventCount <= 0) return;
    eventEqualisers.resize(static_cast<size_t>(eventCount));
    for (int32_t e = 0; e < eventCount; ++e) eventEqualisers[static_cast<size_t>(e)] = EventEqualiserRecord(events[e]);
    struct Change {
        size_t voice;
        int32_t layerUid;
        ChannelEQ record;
        EqBandSet coefficients;
    };
    struct Seen {
        int32_t eventIndex;
        int32_t layerUid;
        ChannelEQ record;
    };
    // A short snapshot under the lock, since other threads may replace
    // voices; the designs run without it and every copy is checked again.
    std::vector<Seen> seen;
    {
        std::lock_guard<std::mutex> lock(engineMutex);
        seen.reserve(voices.size());
        for (const CachedAudio& voice : voices) seen.push_back({voice.eventIndex, voice.blockUid, voice.eqSettings});
    }
    std::vector<Change> changes;
    const ChannelEQ flat;
    for (size_t j = 0; j < seen.size(); ++j) {
        // A voice without a valid event is compared with the flat record, so it loses an equaliser
        // left from an earlier event.
        const bool linked = seen[j].eventIndex >= 0 && seen[j].eventIndex < eventCount;
        const ChannelEQ& record = linked ? eventEqualisers[static_cast<size_t>(seen[j].eventIndex)] : flat;
        if (SameEqualiserRecord(seen[j].record, record)) continue;
        changes.push_back({j, seen[j].layerUid, record, DesignEQBiquads(record, sampleRate)});
    }
    // Nothing differs, so the second lock is skipped and eqChangeCount stays as it is.
    if (changes.empty()) return;
    std::lock_guard<std::mutex> lock(engineMutex);
    for (const Change& change : changes) {
        if (change.voice >= voices.size()) continue;
        CachedAudio& voice = voices[change.voice];
        // The list may have changed while the filters were designed, so this slot can hold another
        // layer's voice, or one that already has the record.
        if (voice.blockUid != change.layerUid || SameEqualiserRecord(voice.eqSettings, change.record)) continue;
        // Growing the list keeps the states already there; only the added ones start fresh.
        if (voice.eqStates.size() < kVoiceEqStates) voice.eqStates.resize(kVoiceEqStates, EqChannelState{});
        voice.eqSettings = change.record;
        voice.eqTarget = change.coefficients;
        ++voice.eqSerial;
    }
    eqChangeCount.fetch_add(1);
}
