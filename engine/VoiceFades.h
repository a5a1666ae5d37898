// Per-voice pieces of the live mix: fade lengths, the gain of a voice at a
// moment of its life, and the interpolation taps of a varispeed voice.
#pragma once

#include <cstdint>

#include "engine/CachedAudio.h"

inline constexpr float kMinFadeSeconds = 0.015f;
inline constexpr float kMinTransientFadeSeconds = 0.0015f;  // fade-in of a sync-transient voice

struct FadeLengths {
    float fadeIn = 0.0f;  // seconds
    float fadeOut = 0.0f;
};

// The fades a sound `length` seconds long plays with from the requested ones:
// at least the minimum (a sync-transient's fade-in at least 1.5 ms and at most
// its sync offset), at most 0.45 of the length, together at most 0.9. The one
// rule of the mix and of every session delivery.
FadeLengths SettleFadeLengths(float length, bool syncTransient, float audioSyncOffset, float fadeInRequest,
                              float fadeOutRequest);

// Fade lengths for a voice `length` seconds long from the requested ones, by
// SettleFadeLengths.
VoiceFade MakeVoiceFade(const CachedAudio& voice, float length, float fadeInRequest, float fadeOutRequest);

// What a varispeed frame needs to place its taps.
struct VoiceTapContext {
    const CachedAudio* voice = nullptr;
    double t = 0.0;            // voice-local seconds
    int32_t sampleRate = 0;
    int64_t usableFrames = 0;  // frames the voice's buffers hold
    float gain = 1.0f;         // the voice gain
    VoiceTap taps[2];
    int32_t count = 0;
};

// Appends the tap of one parameter set (rate, offset in seconds, fade) with
// the given weight; returns the tap's gain without the weight (0 when none).
float AddVarispeedTap(VoiceTapContext& context, double rate, double offset, const VoiceFade& fade, float weight);

// The taps' weighted samples of one channel; z is the last usable frame.
// Catmull-Rom when cubic, else linear.
float SumVoiceTaps(const VoiceTap* taps, int32_t count, const float* buffer, int64_t lastFrame, bool cubic);
