#pragma once
// The user's reverb settings. The engine's processor reads them; the project
// file and the preferences store them, so the record lives below both.
#include <cstdint>

#include "core/RelaxedShared.h"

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

// The live record is written by the interface and read by the audio thread
// without a lock: a copy taken field by field, and a whole record put in.
inline ReverbParams LoadReverbParams(ReverbParams& shared) {
    ReverbParams r;
    r.size = RelaxedLoad(shared.size);
    r.decay = RelaxedLoad(shared.decay);
    r.damping = RelaxedLoad(shared.damping);
    r.preDelay = RelaxedLoad(shared.preDelay);
    r.diffusion = RelaxedLoad(shared.diffusion);
    r.modulation = RelaxedLoad(shared.modulation);
    r.enabled = RelaxedLoad(shared.enabled);
    for (int i = 0; i < kReverbGroupSends; ++i) r.groupSends[i] = RelaxedLoad(shared.groupSends[i]);
    r.macro = RelaxedLoad(shared.macro);
    return r;
}

inline void StoreReverbParams(ReverbParams& shared, const ReverbParams& from) {
    RelaxedStore(shared.size, from.size);
    RelaxedStore(shared.decay, from.decay);
    RelaxedStore(shared.damping, from.damping);
    RelaxedStore(shared.preDelay, from.preDelay);
    RelaxedStore(shared.diffusion, from.diffusion);
    RelaxedStore(shared.modulation, from.modulation);
    RelaxedStore(shared.enabled, from.enabled);
    for (int i = 0; i < kReverbGroupSends; ++i) RelaxedStore(shared.groupSends[i], from.groupSends[i]);
    RelaxedStore(shared.macro, from.macro);
}
