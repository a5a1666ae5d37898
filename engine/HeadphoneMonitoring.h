// Headphone monitoring: a loudspeaker bed folded to two ears. Each bed channel
// gets a simple binaural model of a speaker in its direction (interaural delay
// of the low band, head shadow on the far ear, extra damping from behind, a
// presence lift for the height channels); a small room of early reflections
// with cross-feed is then added to both ears. The interface thread configures
// and resets them; the audio thread only runs Process. Nothing allocates.
#pragma once

#include <array>
#include <cstdint>

#include "engine/SpeakerGains.h"

inline constexpr int kMonitorBedChannels = 12;
inline constexpr int kMonitorLineFrames = 128;
inline constexpr int kHeadphoneLineFrames = 8192;
inline constexpr int kHeadphoneTaps = 6;
inline constexpr int kHeightEqSections = 3;

// One transposed direct form II section; identity at construction.
struct MonitorBiquad {
    float b0 = 1.0f, b1 = 0.0f, b2 = 0.0f, a1 = 0.0f, a2 = 0.0f;
    float z1 = 0.0f, z2 = 0.0f;
};

struct MonitorChannelModel {
    bool active = false;
    bool direct = false;    // no direction: no delay, no filters, equal to both ears
    bool leftNear = true;   // the left ear faces the speaker
    int32_t delay = 0;      // far-ear delay of the low band, samples
    float nearGain = 1.0f, farGain = 1.0f;
    float nearCoef = 1.0f, farCoef = 1.0f;  // ear low-passes
    std::array<float, kMonitorLineFrames> line{};
    int32_t index = 0;
    float splitNow = 0.0f, splitDelayed = 0.0f;  // 1200 Hz low band of the input and of the delayed input
    float nearNow = 0.0f, farNow = 0.0f;
    bool heightEq = false;
    std::array<MonitorBiquad, kHeightEqSections> biquads{};
};

struct MonitorChain {
    std::array<MonitorChannelModel, kMonitorBedChannels> channelModels{};
    int32_t activeChannels = 0;
    float splitCoef = 0.1f;

    // Builds the models of the row's first 12 roles for the rate, with cleared
    // memories; models past the row keep what they held.
    void Configure(SpeakerRoles roles, int sampleRate);
    // Clears every delay line and filter memory; the models stay.
    void Reset();
    // Folds the interleaved bed (stride floats a frame, the first
    // activeChannels used) into the two ears, overwriting them.
    void Process(const float* bed, int stride, int frames, float* left, float* right);
};

struct HeadphoneMonitor {
    std::array<float, kHeadphoneLineFrames> lineLeft{}, lineRight{};
    int32_t writeIndex = 0;
    std::array<int32_t, kHeadphoneTaps> tapsLeft{}, tapsRight{};
    std::array<float, kHeadphoneTaps> tapGains{};
    static constexpr float crossFeed = 0.15f;
    static constexpr float wetGain = 0.24f;
    float roomCoef = 0.0f;
    float roomLeft = 0.0f, roomRight = 0.0f;

    // Clears the lines and memories and sets the taps and the room's low-pass for the rate.
    void Reset(int sampleRate);
    // Adds the room to both ears in place.
    void Process(float* left, float* right, int frames);
};

struct AudioMixerState;

// Rebuilds the mixer's fold for a 7.1.4 bed at the rate (48000 when below 1)
// from the interface thread: fold-down passes stay silent until the bed's
// channel count is set again at the end.
void PrepareHeadphoneMonitoring(AudioMixerState& mixer, int sampleRate);
