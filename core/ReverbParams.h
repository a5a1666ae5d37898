#pragma once
// The user's reverb settings. The engine's processor reads them; the project
// file and the preferences store them, so the record lives below both.
#include <cstdint>

constexpr int kReverbGroupSends = 16;
constexpr float kDefaultReverbSend = 0.2f;

struct ReverbParams {
    ReverbParams() {
        for (float& send : groupSends) send = kDefaultReverbSend;
    }

    float size = 0.5f;          // 0..1 room size
    float decay = 0.5f;         // 0..1: 0.3 + 9.7 * decay seconds to -60 dB
    float damping = 0.3f;       // 0..1 high-frequency loss
    float preDelay = 0.015f;    // seconds
    float diffusion = 0.7f;     // 0..1
    float modulation = 0.03f;   // 0..1 depth of line-length modulation
    bool enabled = true;        // the live render runs the reverb only when set
    float groupSends[kReverbGroupSends];
    float macro = 0.65f;        // the mixer panel's single control; the processor ignores it
};
