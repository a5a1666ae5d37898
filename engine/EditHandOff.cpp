/*
 * Carries an edit to the voices in two ways: a live rate staged in each voice of an event, and the
 * gain and fades an offline render gives one voice. The live path reads the event's first layer
 * under blocksMutex, releases it, and only then takes engineMutex to write the voices. The export
 * path takes no lock and changes nothing, so the voices and fade lists must hold still during the
 * call.
 */
#include "engine/EditHandOff.h"

#include <algorithm>
#include <cmath>
#include <mutex>

#include "engine/EventRenderQueue.h"
#include "engine/VoiceFades.h"

namespace {
constexpr float kMinLiveRateRatio = 0.25f;
constexpr float kMaxLiveRateRatio = 4.0f;
constexpr float kSilentExportGain = 0.000001f;
}  // namespace

void SetEventLiveRate(ProjectModel& model, AudioMixerState& engine, int eventIdx, float rate) {
    if (!IsValidEventIndex(model, eventIdx) || !std::isfinite(rate)) return;
    float layerStart, layerLength;
    {
        std::lock_guard<std::recursive_mutex> lock(model.blocksMutex);
        auto first = std::find_if(model.blocks.begin(), model.blocks.end(),
                                  [eventIdx](const ResultBlock& layer) { return layer.eventIdx == eventIdx; });
        if (first == model.blocks.end()) return;
        layerStart = first->startTime;
        layerLength = first->duration;
    }
    if (!std::isfinite(layerStart) || !std::isfinite(layerLength)) return;
    // Stored only once every check has passed, so a refused call leaves the queue's event as it
    // was.
    GetEventRenderQueue().liveRateEvent.store(eventIdx);

    const bool playing = engine.playing.load();
    std::lock_guard<std::mutex> lock(engine.engineMutex);
    for (CachedAudio& voice : engine.voices) {
        if (voice.eventIndex != eventIdx) continue;
        // Only the first live change starts from a clean state; later ones just replace the
        // pending values, leaving a fade under way alone.
        if (!voice.liveRate) {
            voice.liveRate = true;
            voice.liveApplied = false;
            voice.rateFadeLeft = 0;
        }
        // The staged rate is relative to the voice's own: asking for 3 with a pitchRate of 1.5
        // stages 2. An unusable pitchRate counts as 1.
        const float base = std::isfinite(voice.pitchRate) && voice.pitchRate > 0.0f ? voice.pitchRate : 1.0f;
        voice.pendingRate = std::clamp(rate / base, kMinLiveRateRatio, kMaxLiveRateRatio);
        voice.pendingShift = static_cast<double>(layerStart) - static_cast<double>(voice.startTime);
        voice.pendingLength = std::max(layerLength, 0.0f);
        if (!playing) {
            voice.shift = voice.pendingShift;
            voice.rate = voice.pendingRate;
            voice.liveLength = voice.pendingLength;
            voice.liveApplied = true;
            voice.rateFadeLeft = 0;
        }
    }
}

float VoiceOwnExportGain(const CachedAudio& voice, const AudioMixerState& engine) {
    return voice.normGain * voice.gain * engine.EventGainOf(voice);
}

VoiceExportGain ComputeVoiceExportGain(const CachedAudio& voice, int index, const AudioMixerState& engine,
                                       float groupGain, int sampleRate, float timeOrigin) {
    VoiceExportGain result;
    if (voice.muted || voice.length <= 0) return result;
    result.startFrame = static_cast<int64_t>((voice.placedStart - timeOrigin) * static_cast<float>(sampleRate));
    result.gain = VoiceOwnExportGain(voice, engine) * groupGain;
    // Negated so that a NaN gain also returns here, inactive.
    if (!(result.gain >= kSilentExportGain)) return result;
    const size_t i = static_cast<size_t>(index);
    const bool listed = index >= 0;
    // A negative index, or one past a fade list, takes the default fade.
    const float fadeIn = listed && i < engine.voiceFadeIn.size() ? engine.voiceFadeIn[i] : kDefaultFadeInSeconds;
    const float fadeOut = listed && i < engine.voiceFadeOut.size() ? engine.voiceFadeOut[i] : kDefaultFadeOutSeconds;
    const VoiceFade fade = MakeVoiceFade(voice, voice.duration, fadeIn, fadeOut);
    result.fadeIn = fade.fadeIn;
    result.fadeOut = fade.fadeOut;
    result.invRate = 1.0f / static_cast<float>(sampleRate);
    result.invLength = voice.duration > 0.0f ? 1.0f / voice.duration : 0.0f;
    result.active = true;
    return result;
}
