#include "delivery/render/VoiceEnvelope.h"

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
    return VoiceFadeGainAt(voice, record, ExportVoiceFade(voice, record), sampleIndex);
}
