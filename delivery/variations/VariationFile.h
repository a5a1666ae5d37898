#pragma once
// One variation, rendered into the voices of a scratch engine state, mixed
// offline over its sounding span into one broadcast WAV file: with the reverb
// return and its tail, folded into a seamless loop, brought to a ceiling or
// normalised, 16 or 24 bit, with its bext description, iXML and sampler loop.
#include <cstdint>
#include <set>
#include <string>
#include <vector>

#include "core/ResultBlock.h"
#include "core/ReverbParams.h"

struct AudioMixerState;
struct FrozenMixerView;

// Frames of one file at most: an hour at the render rate.
inline constexpr double kVariationMaxSeconds = 3600.0;
// A loop shorter than this is no loop.
inline constexpr float kMinVariationLoopSeconds = 0.01f;
// Bytes the bext description field holds.
inline constexpr size_t kVariationDescriptionBytes = 255;

struct VariationWrite {
    std::set<int32_t> events;  // project indices of the events to mix
    std::string path;
    int channels = 2;   // 1 mono, 2 stereo, 4 AmbiX, 6 5.1, 8 7.1, 12 7.1.4; others stereo
    int bitDepth = 24;  // 16, else 24
    bool reverb = false;
    const ReverbParams* reverbParams = nullptr;  // the live engine's
    float ceilingDb = -1.0f;
    bool normalise = false;  // bring the peak to the ceiling, up or down
    std::string description;
    std::string ixml;
    float loopStart = -1.0f;  // seconds on the timeline
    float loopLength = 0.0f;  // a loop only above 0.01 s with loopStart >= 0
    // The engine's current spatial settings and the channel-order setting.
    float spatialAmount = 0.0f;
    float spatialDiffuse = 0.0f;
    int channelOrder = 0;
    // Set when the render came out silent although the events' sources are
    // not: a fault, so no file is written.
    bool* silentFault = nullptr;
};

// scratch holds the variation's voices, at the file's rate; layers are the
// variation's layers the voices point into. True when the whole file was
// written; a file cut short is deleted.
bool WriteVariationFile(const FrozenMixerView& scratch, const VariationWrite& write,
                        const std::vector<ResultBlock>& layers);

// Lays every buffer onto a loop of length samples starting at offset, so that
// what lies before and after it flows into its start and end.
void WrapIntoLoop(std::vector<float>& left, std::vector<float>& right, int64_t offset, int64_t length);
void WrapIntoLoop(std::vector<std::vector<float>>& buffers, int64_t offset, int64_t length);

// The description cut for the bext field: before the last ", " starting
// within the first 256 bytes when that is at byte 33 or later, else at 255
// bytes (on a character boundary).
std::string CutBextDescription(const std::string& description);

// The span of the voices of events that sound (not muted, at least one
// frame): the earliest start and the latest end; false when there is none or
// the span is empty.
bool VoiceSelectionSpan(const AudioMixerState& mixer, const std::set<int32_t>& events, double& start, double& end);

// Some voice of the events, or its layer's sources (in layers), should be
// heard: a render of them that comes out silent is a fault.
bool EventSourcesAudible(const AudioMixerState& mixer, const std::set<int32_t>& events,
                         const std::vector<ResultBlock>& layers);
