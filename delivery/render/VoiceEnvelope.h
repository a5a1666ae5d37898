#pragma once
// The per-sample gain every offline render gives a mixer voice: its gain,
// its fades and its layer's gain curves, as the live mix plays them.
#include <cstdint>

#include "engine/CachedAudio.h"
#include "engine/EditHandOff.h"

// The fades and curves of a voice under its export gain record: the
// record's fade lengths over the voice's whole duration, and no intensity
// curve (nor "intGain") when the record bypasses it.
VoiceFade ExportVoiceFade(const CachedAudio& voice, const VoiceExportGain& record);

// The linear gain at a sample counted from the voice's own first sample.
float VoiceFadeGainAt(const CachedAudio& voice, const VoiceExportGain& record, int64_t sampleIndex);

// The same with the fade made once for the whole render.
inline float VoiceFadeGainAt(const CachedAudio& voice, const VoiceExportGain& record, const VoiceFade& fade,
                             int64_t sampleIndex) {
    const float t = static_cast<float>(sampleIndex) * record.invRate;
    return record.gain * voice.EnvelopeGain(fade, t);
}
