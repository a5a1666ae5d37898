// A layer's source read again for a multichannel render: every channel of the
// file at the render rate with the channel roles it carries, so that a 5.0 or
// 7.1 source lands on the matching speakers instead of the voice's one or two
// channels. Fill layers are built anew from their chunks. Every reader says no
// (false) where the source cannot serve; the render then takes the voice.
#pragma once

#include <cstdint>
#include <vector>

#include "library/ChannelRoles.h"

struct CachedAudio;
struct ResultBlock;

// One fill chunk placed in the layer's output, in samples.
struct FillChunkPlace {
    int64_t outputStart = 0;  // may be negative: the first chunk's crossfade lies before the layer
    int64_t sourceStart = 0;
    int64_t length = 0;
    int64_t crossfade = 0;  // its first samples fade in over what the previous chunk left
};

// A fill layer's chunks over its whole source, laid into spans on demand.
struct FillChunkPlan {
    bool ready = false;
    int32_t channels = 0;
    int64_t outputLength = 0;  // samples of the layer at the render rate
    int64_t sourceLength = 0;  // samples of the source read (channel 0)
    std::vector<std::vector<float>> source;  // one buffer per channel, at the render rate
    std::vector<FillChunkPlace> chunks;       // in the voice's order
};

// The layer's source region (its offset and duration) at the render rate, one
// buffer per channel. A four-channel B-format file passes without known roles;
// anything else needs them.
bool ReadLayerSourceForRender(const ResultBlock& layer, int32_t renderRate, int channelOrder,
                              std::vector<std::vector<float>>& channels, ChannelRoles& roles);

// Reads the whole source of a fill layer and places the voice's chunks.
bool PrepareFillChunks(FillChunkPlan& plan, const ResultBlock& layer, const CachedAudio& voice, int32_t renderRate,
                       int channelOrder, ChannelRoles& roles);

// Lays the plan's chunks of one channel into span[0 .. count), which holds
// output samples first .. first + count: cleared, then each chunk written over
// it, fading in over its crossfade. Samples at or past outputLength stay 0.
void LayFillChunks(const FillChunkPlan& plan, int32_t channel, int64_t first, int64_t count, float* span);

// The whole fill layer at once, for layers that are pitched or reversed after.
bool RenderFillFromSource(const ResultBlock& layer, const CachedAudio& voice, int32_t renderRate, int channelOrder,
                          std::vector<std::vector<float>>& channels, ChannelRoles& roles);
