#include "video/MixReferenceAudioStandIn.h"

#include <atomic>

#include "video/VideoPlayer.h"

namespace {
std::atomic<int> gFrames{0};
std::atomic<double> gVideoSeconds{0.0};
std::atomic<int> gSampleRate{0};
}  // namespace

// Adds nothing until the soundtrack reader exists; the call is kept so the
// hook's time arithmetic can be checked.
void MixReferenceAudio(float*, float*, int frames, double videoSeconds, int sampleRate) {
    gFrames.store(frames);
    gVideoSeconds.store(videoSeconds);
    gSampleRate.store(sampleRate);
}

ReferenceAudioMixCall LastReferenceAudioMix() {
    return ReferenceAudioMixCall{gFrames.load(), gVideoSeconds.load(), gSampleRate.load()};
}
