// The reverb stage of a render pass: the summed sends go into the network 24 dB
// down, which keeps it far below its clamp, and everything it returns comes
// back 24 dB up.
#include <algorithm>

#include "engine/AudioMixerState.h"

namespace {

constexpr float kSendHeadroom = 0.0625f;
constexpr float kReturnMakeup = 16.0f;

void ScaleInPlace(float* v, int n, float gain) {
    int i = 0;
    for (; i + 4 <= n; i += 4) {
        v[i] *= gain;
        v[i + 1] *= gain;
        v[i + 2] *= gain;
        v[i + 3] *= gain;
    }
    for (; i < n; ++i) v[i] *= gain;
}

}  // namespace

void AudioMixerState::ProcessReverbSends(int frames, float* const* extra, int count) {
    frames = std::clamp(frames, 0, kMaxRenderFrames);
    // The processor writes at most this many further outputs; buffers past them are not its own.
    count = extra ? std::clamp(count, 0, kReverbMaxExtraOutputs) : 0;
    ScaleInPlace(reverbSendLeft.data(), frames, kSendHeadroom);
    ScaleInPlace(reverbSendRight.data(), frames, kSendHeadroom);
    reverbProcessor.Process(reverbSendLeft.data(), reverbSendRight.data(), reverbReturnLeft.data(),
                            reverbReturnRight.data(), frames, extra, count);
    ScaleInPlace(reverbReturnLeft.data(), frames, kReturnMakeup);
    ScaleInPlace(reverbReturnRight.data(), frames, kReturnMakeup);
    for (int j = 0; j < count; ++j) {
        if (extra[j]) ScaleInPlace(extra[j], frames, kReturnMakeup);
    }
}
