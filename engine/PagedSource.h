// Paged sources: a source file described once (rates, channels, length) and
// decoded later in pages of 65,536 output frames. Thin for now: the fields
// that opening a source fills; decoding and the page cache come with the
// engine's paged source cache.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "engine/Resampling.h"
#include "library/ChannelRoles.h"

namespace Paged {

constexpr int64_t kPageFrames = 65536;

struct Page {
    int32_t channels = 0;
    int32_t frames = 0;
    std::vector<float> samples;  // planar: channel c at c * kPageFrames
    int64_t capacity = 0;
};

struct Source {
    // Set by whoever opens the source.
    std::string path;
    int32_t targetRate = 0;  // rate the pages are delivered at
    bool keepStereo = false;
    int32_t multichannel = 0;
    int64_t frameCap = 0;  // 0 = none

    // Filled by OpenSourceFile.
    bool opened = false;
    int32_t fileRate = 0;
    int32_t fileChannels = 0;
    int32_t pageChannels = 0;
    bool stereo = false;
    int64_t fileFrames = 0;
    int64_t outputFrames = 0;
    double step = 1.0;  // fileRate / targetRate
    const PolyphaseFilter* filter = nullptr;
    bool resampling = false;
    ChannelRoles channelMap;
    std::vector<int32_t> channelRoles;  // kept for multichannel sources
    int32_t pageCount = 0;
    std::string keySuffix;
    int64_t fileSize = -1;
    int64_t fileTime = 0;
    std::vector<Page*> residentPages;
    std::vector<std::shared_ptr<Page>> pages;
    std::vector<uint64_t> lastUse;
    std::vector<uint8_t> pending;
};

}  // namespace Paged
