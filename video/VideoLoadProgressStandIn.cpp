#include "video/VideoLoadProgressStandIn.h"

#include <atomic>

#include "video/VideoPlayer.h"

namespace {
std::atomic<float> gLoadProgress{0.0f};
std::atomic<float> gReferenceAudioProgress{-1.0f};
}  // namespace

float VideoLoadProgress() { return gLoadProgress.load(); }
void SetVideoLoadProgressStandIn(float progress) { gLoadProgress.store(progress); }

float VideoPlayer::ReferenceAudioProgress() const { return gReferenceAudioProgress.load(); }
void SetReferenceAudioProgressStandIn(float progress) { gReferenceAudioProgress.store(progress); }
