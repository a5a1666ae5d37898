#pragma once
// Edits that leave a layer's audio alone (fades dragged, layers moved, a
// masking curve or an event equaliser changed) are copied into the voices
// that play those layers instead of rendering again. Each gathers from the
// model first and touches voices only under the engine mutex.
#include <cstdint>
#include <unordered_map>
#include <vector>

#include "core/ResultBlock.h"

struct AudioMixerState;
struct CachedAudio;
struct ProjectModel;

// Index of each layer by uid: how voices find their layers.
std::unordered_map<int32_t, size_t> LayerIndexByUid(const std::vector<ResultBlock>& layers);

// Copies the fades of the event's layers into the engine's fade lists, for
// voices the lists reach.
void SyncVoiceFades(AudioMixerState& engine, const std::vector<ResultBlock>& layers, int32_t eventIdx);
// Copies start times and masking gain curves from the layers into their
// voices, found by layer uid; a voice whose layer is gone keeps its own.
void SyncVoicesToBlocks(AudioMixerState& engine, const std::vector<ResultBlock>& layers);

// A layer's gain before loudness: heavy layers (weight above 0.7, Scatter
// excepted) are turned down by up to 30 %.
float WeightGain(const ResultBlock& layer);
// The cut that keeps a rendered voice's peak at 0.5; its overview must be built.
float PeakTrimGain(const CachedAudio& voice);

// After layers were moved, cut, copied or replaced wholesale: drops voices
// whose layer is gone or whose render no longer fits its length, and gives
// the others their layer's times, gain, pan and event settings, packing the
// fade lists with them. rate is the engine's. Takes the engine mutex; the
// caller holds the model's blocks mutex. Returns the events whose Clip voices
// must render again, in the order found (repeats kept).
std::vector<int32_t> ResyncVoicesToLayerList(AudioMixerState& engine, const ProjectModel& model, int rate);
