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

void ProcessReverbSendsThrough(ReverbProcessor& processor, float* sendLeft, float* sendRight, float* outLeft,
                               float* outRight, int32_t frames, float* const* extra, int32_t extraCount) {
    frames = std::max(frames, 0);
    // The processor writes at most this many further outputs; buffers past them are not its own.
    extraCount = extra ? std::clamp(extraCount, 0, kReverbMaxExtraOutputs) : 0;
    ScaleInPlace(sendLeft, frames, kSendHeadroom);
    ScaleInPlace(sendRight, frames, kSendHeadroom);
    processor.Process(sendLeft, sendRight, outLeft, outRight, frames, extra, extraCount);
    ScaleInPlace(outLeft, frames, kReturnMakeup);
    ScaleInPlace(outRight, frames, kReturnMakeup);
    for (int j = 0; j < extraCount; ++j) {
        if (extra[j]) ScaleInPlace(extra[j], frames, kReturnMakeup);
    }
}

void AudioMixerState::ProcessReverbSends(int frames, float* const* extra, int count) {
    ProcessReverbSendsThrough(reverbProcessor, reverbSendLeft.data(), reverbSendRight.data(), reverbReturnLeft.data(),
                              reverbReturnRight.data(), std::clamp(frames, 0, kMaxRenderFrames), extra, count);
}
