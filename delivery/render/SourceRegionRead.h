// Reading a region of a layer's source file again for a delivery: the region
// with optional handles before (head) and after (tail) it, converted to the
// delivery's rate and reduced to one channel, a left/right pair or every
// channel apart. Nothing is kept between calls; the rate converters are the
// process-wide shared ones.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "library/ChannelRoles.h"

struct PolyphaseFilter;

// A head or tail this long or longer takes everything the file has on that side.
inline constexpr float kWholeSideSeconds = 100000.0f;

// What one read of a source region holds, at the source's rate.
struct SourceRegionRead {
    std::vector<float> samples;  // interleaved, frames x channels
    int32_t channels = 0;
    int32_t sourceRate = 0;
    int64_t frames = 0;      // frames read
    int64_t headFrames = 0;  // before the region's start
    int64_t bodyFrames = 0;  // of the region itself
    ChannelRoles channelRoles;  // only for sources of more than 2 channels
    const PolyphaseFilter* resampler = nullptr;  // when the source rate is not the target rate

    // A frame count at the source rate, at the target rate.
    int64_t AtTargetRate(int64_t sourceFrames) const;
};

// Times in seconds. False when the file does not open or is empty, the target
// rate is not positive, the region and its handles are empty, or nothing reads.
bool ReadSourceRegion(const std::string& path, float offset, float duration, float head, float tail,
                      int32_t targetRate, SourceRegionRead& out);

// One channel at the target rate. Head and body frames are at the target rate.
bool ReadSourceDownmix(const std::string& path, float offset, float duration, float head, float tail,
                       int32_t targetRate, std::vector<float>& mono, int& headFrames, int* bodyFrames = nullptr);

// A left/right pair at the target rate; right stays empty (and multiChannel
// false) when the source reduces to one channel.
bool ReadSourceStereoPair(const std::string& path, float offset, float duration, float head, float tail,
                          int32_t targetRate, std::vector<float>& left, std::vector<float>& right, int& headFrames,
                          bool& multiChannel, int* bodyFrames = nullptr);

// Every source channel apart, at the target rate.
bool ReadSourceChannels(const std::string& path, float offset, float duration, float head, float tail,
                        int32_t targetRate, std::vector<std::vector<float>>& channels, int& headFrames,
                        int& channelCount);
