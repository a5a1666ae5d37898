/*
 * Turns a voice and its export gain record into the fade settings that offline renders evaluate
 * sample by sample. One form follows the live mix's choice of curves, the other keeps only the
 * voice's own shaping.
 */
#include "delivery/render/VoiceEnvelope.h"

#include <algorithm>

#include "engine/VoiceFades.h"

VoiceFade ExportVoiceFade(const CachedAudio& voice, const VoiceExportGain& record) {
    // Which curves apply comes from the live mix's own rule; the lengths are
    // the record's, already bounded when it was made.
    VoiceFade fade = MakeVoiceFade(voice, voice.duration, record.fadeIn, record.fadeOut);
    fade.length = voice.duration;
    fade.inverseLength = record.invLength;
    fade.fadeIn = record.fadeIn;
    fade.fadeOut = record.fadeOut;
    if (record.curveBypass) {
        fade.useIntensity = false;
        fade.useIntGain = false;
    }
    return fade;
}

float VoiceFadeGainAt(const CachedAudio& voice, const VoiceExportGain& record, int64_t sampleIndex) {
    // Rebuilds the fade on each call; loops should make it once and use the other overload.
    return VoiceFadeGainAt(voice, record, ExportVoiceFade(voice, record), sampleIndex);
}

VoiceFade OwnVoiceFade(const CachedAudio& voice, const VoiceExportGain& record, bool& fill) {
    VoiceFade fade;
    fade.fadeIn = record.fadeIn;
    fade.fadeOut = record.fadeOut;
    fade.length = std::max(voice.duration, 0.0f);
    fill = false;
    // Without a positive duration the inverse length is left alone and no curve applies.
    if (voice.duration > 0.0f) {
        fade.inverseLength = 1.0f / voice.duration;
        fade.useIntGain = voice.hasIntGain;
        fade.useDeconGain = voice.hasDeconGain;
        fill = voice.hasFillGain;
    }
    return fade;
}

float FillCurveOverVoice(const CachedAudio& voice, float p) {
    const float v = p * static_cast<float>(kFillGainPoints - 1);
    // Clamping to the last segment keeps c[j + 1] in range: p = 1 lands exactly on the final
    // point.
    const int32_t j = std::clamp(static_cast<int32_t>(v), 0, kFillGainPoints - 2);
    const float* c = voice.fillGain.data();
    return c[j] + (c[j + 1] - c[j]) * (v - static_cast<float>(j));
}
