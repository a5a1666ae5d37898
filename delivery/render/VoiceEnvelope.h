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

// The voice's own shaping, without its event's: the record's fades, "intGain"
// and "deconGain", no intensity curve; `fill` says whether the fill curve
// applies, over the voice's own duration (FillCurveOverVoice) rather than its
// event's. Sounds rendered on their own (reverb sends, clips) take this.
VoiceFade OwnVoiceFade(const CachedAudio& voice, const VoiceExportGain& record, bool& fill);
// The fill curve at p (0..1 of the voice), the segment clamped to the curve.
float FillCurveOverVoice(const CachedAudio& voice, float p);
