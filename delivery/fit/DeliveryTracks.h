#pragma once
// Keeping the delivery track numbers and each bus's loudness target true
// after the layout or the routing changed.
#include <cstdint>
#include <unordered_map>
#include <vector>

#include "core/ResultBlock.h"
#include "engine/CachedAudio.h"

struct AudioMixerState;
struct ProjectModel;

// Re-routes the project's layers to their busses, recounts each bus's
// lanes, numbers the delivery tracks and matches the mixer's voices to their
// bus's loudness target.
void RenumberDeliveryTracks(ProjectModel& model, AudioMixerState& mixer);

// With the mixer's normalise switch on, measures the voices not measured yet
// (outside the engine mutex) and gives each voice of a listed layer, and the
// layer's normGain, the gain that brings it to its bus's target; 1 with the
// switch off. Drops the delivery-fold overlay, whose gains are now stale.
void MatchVoicesToBusLoudness(AudioMixerState& mixer, std::vector<ResultBlock>& layers);

// One voice to measure, as it was when collected.
struct LoudnessCandidate {
    size_t voice = 0;
    int32_t uid = -1;
    const float* left = nullptr;
    const float* right = nullptr;  // null for one channel
    int64_t frames = 0;
    float loudness = kVoiceNotMeasuredLufs;
    float peak = 0.0f;
};

// The held, unmeasured voices of the layers in byUid (uid -> layer), and the
// rate they play at; takes the engine mutex briefly.
std::vector<LoudnessCandidate> CollectLoudnessCandidates(AudioMixerState& mixer,
                                                         const std::unordered_map<int32_t, size_t>& byUid, int& rate);
// Writes each measure into its voice under the engine mutex, unless the
// voice was replaced, measured or resized meanwhile or the rate changed.
void StoreLoudnessMeasures(AudioMixerState& mixer, const std::vector<LoudnessCandidate>& measured, int rate);
