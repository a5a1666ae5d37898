// Paged sources: a source file described once (rates, channels, length) and
// decoded later in pages of 65,536 output frames, kept in one process-wide
// page cache. Thin for now: pages are decoded at the file's own rate (a source
// that needs resampling is not decoded yet), and the cache has no budget,
// loader threads or trimming.
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <unordered_map>
#include <vector>

#include "library/ChannelRoles.h"
#include "library/Resampling.h"

namespace Paged {

constexpr int64_t kPageFrames = 65536;
constexpr int kPageShift = 16;                 // sample i lies in page i >> kPageShift
constexpr int64_t kPageOffsetMask = kPageFrames - 1;
constexpr int64_t kPageOverheadBytes = 24;     // counted per page beside its samples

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

    // Decodes page index into page; false when the source is not open, the
    // index is out of range or the file cannot be read. Never touches the cache.
    bool LoadPage(int64_t index, Page& page) const;
};

struct PageCache {
    std::mutex lock;  // guards the map and every source's page tables
    uint64_t tick = 1;
    std::atomic<int64_t> residentBytes{0};
    std::atomic<uint64_t> pagesRead{0};
    std::unordered_map<std::string, std::weak_ptr<Source>> sources;

    // Puts page into the source's tables; the caller holds lock.
    void Install(Source& source, int32_t index, std::shared_ptr<Page> page);
};

// The source for path under these decode parameters, shared while anyone
// holds it; null when the file cannot be opened.
std::shared_ptr<Source> OpenSource(PageCache& cache, const std::string& path, int32_t targetRate, bool keepStereo,
                                   int32_t multichannel, int64_t frameCap);

}  // namespace Paged

Paged::PageCache& GetPageCache();
