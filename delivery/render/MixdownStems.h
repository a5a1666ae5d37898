#pragma once
// The mixdown and stem bodies of the WAV export: every voice (or a bus
// group's voices) mixed offline block after block and streamed to the file,
// stereo or in the target's speaker layout. The mixdown adds the reverb
// return, may be brought to a loudness and is limited; stems are dry and
// untouched. Memory stays with the block, whatever the range's length.
#include <cstdint>
#include <vector>

#include "core/ResultBlock.h"
#include "engine/AudioMixerState.h"
#include "engine/SpeakerLayouts.h"

struct WavTargetRun;

// The linear gain that brings a measured loudness to the target, at most
// 30 dB either way; 1 for silence (-100 LUFS or below). Logs the change.
float LufsNormaliseGain(float loudness, float targetLufs);
// The same measured on a pair (right may be null) of count samples.
float LufsNormaliseGain(const float* left, const float* right, int64_t count, int sampleRate, float targetLufs);
// Scales every channel by the gain measured on channels 0 and 1, unless it is within 1e-4 of 1.
void NormaliseChannelsToLufs(const std::vector<float*>& channels, int64_t count, int sampleRate, float targetLufs);

// The safety limiter of exported files: the live master's envelope rule on an
// envelope of the file's own (start it at 0 for each file), then its soft knee.
void LimitChannelsForExport(const AudioMixerState& mixer, float& envelope, float* const* channels, int channelCount,
                            int64_t count);
inline void LimitStereoForExport(const AudioMixerState& mixer, float& envelope, float* left, float* right,
                                 int64_t count) {
    float* pair[2] = {left, right};
    LimitChannelsForExport(mixer, envelope, pair, 2, count);
}

// The gain of a voice in the mixdown and the stems: master gain times its
// group's gain (a group outside 0..15 counts as 0 when negative, 15 above).
float MixdownVoiceGain(const AudioMixerState& mixer, const CachedAudio& voice, float masterGain);

// The bus group a voice's stem is: its layer's group when its layer index
// is valid, else the voice's own group.
int32_t StemGroupOfVoice(const CachedAudio& voice, const std::vector<ResultBlock>& layers);
// The voice's layer was left out of this delivery.
bool IsUnplacedVoice(const CachedAudio& voice, const std::vector<ResultBlock>& layers);

// What one streamed file holds: which voices with which gains, in which
// layout, with or without the reverb return.
struct StreamedMixPlan {
    const WavTargetRun* run = nullptr;
    SpeakerLayout layout;  // Stereo for layout code 0
    int channels = 2;      // rendered
    bool offline = false;  // each voice from its layer's material into the layout
    bool monoFile = false; // the file holds the first rendered channel only
    std::vector<int> voices;
    bool withMasterGain = true;   // false: each voice at its group's gain alone
    std::vector<float> lfeSends;  // per voice; empty: none
    bool reverbReturn = false;
};
// The ceiling of a normalised file's true peak.
inline constexpr float kTruePeakCeilingDb = -1.0f;

// What kept a normalised file from its target loudness.
enum class LoudnessHeld : uint8_t {
    kNo,          // within kLoudnessTargetTolerance of it
    kPeakCeiling, // raising it more would pass the true-peak ceiling
    kMostRaise,   // it was raised by the most a normalisation raises
    kLimiter,     // the export limiter took what further passes gave
};

// How close a normalised file lands to its target, in LU.
inline constexpr float kLoudnessTargetTolerance = 0.1f;

// What a file measured as written: integrated loudness over every channel
// with the layout's weights, and the true peak.
struct StreamedMixMeasure {
    bool measured = false;
    float loudness = -100.0f;  // LUFS
    float truePeakDb = -200.0f;
    LoudnessHeld held = LoudnessHeld::kNo;  // a normalised file only
};

// What happens to the mix between the render and the file.
struct StreamedMixFinish {
    bool normalise = false;
    bool limit = false;
    float gain = 1.0f;  // every sample's gain when not normalised
    float* appliedGain = nullptr;  // when given: the linear gain the file was written with, limiter aside
    // When given: the file is measured as written and kept at or below the
    // true-peak ceiling.
    StreamedMixMeasure* measure = nullptr;
    float* writtenPeak = nullptr;  // when given: the largest sample the file holds
};
// The target's layout with its channels (offline for any code but Stereo).
StreamedMixPlan MixPlanForTarget(const WavTargetRun& run);
bool IsMultichannelMix(const StreamedMixPlan& plan);
// Renders the plan block by block into the file (twice or three times when
// the file needs its loudness or peak before its first sample). A measured
// file is written again when its true peak passes the ceiling, and a
// normalised one while the limiter left it off its target (a few times at
// most): the measuring pass renders the mix plain, the file has it limited.
bool StreamMixFile(const StreamedMixPlan& plan, const StreamedMixFinish& finish, const std::string& path,
                   const std::string& description, int64_t blockFrames);

// Target bodies: the files written, or -1 when one could not be written.
int WriteMixdown(WavTargetRun& run);
int WriteStems(WavTargetRun& run);
