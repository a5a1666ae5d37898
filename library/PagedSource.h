// Paged sources: a source file described once (rates, channels, length) and
// decoded on demand in pages of 65,536 output frames, all kept in one
// process-wide page cache under a memory budget. The interface thread asks
// for the pages around the play position and trims; two loader threads
// decode the requests nearest-first; the audio thread reads residentPages
// without a lock and misses what is not there. Offline readers fetch pages
// directly (AnalysisPageOf) or through a PageLoaderPool.
#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <unordered_map>
#include <utility>
#include <vector>

#include "core/DefaultInitAllocator.h"
#include "library/ChannelRoles.h"
#include "library/Resampling.h"

struct SoundReader;

namespace Paged {

constexpr int64_t kPageFrames = 65536;
constexpr int kPageShift = 16;  // sample i lies in page i >> kPageShift
constexpr int64_t kPageOffsetMask = kPageFrames - 1;
constexpr int64_t kPageOverheadBytes = 24;  // counted per page beside its samples
constexpr uint64_t kPageBudgetBytes = 268435456;  // 256 MiB
constexpr uint64_t kPageIdleTicks = 600;          // trims without a request before a page goes
constexpr uint64_t kTrimWindow = 120;             // the interface's trim window, in trims
constexpr int kLoaderThreads = 2;
constexpr int kMaxPageChannels = 12;  // a multichannel source keeps at most this many
constexpr size_t kMaxIdleHandles = 3;
constexpr double kIdleHandleSeconds = 5.0;
constexpr uint64_t kPageBufferPoolBytes = 4194304;  // 4 MiB of page buffers kept for reuse
constexpr float kMinus3Db = 0.70710677f;
// Part of every source and decode key: audio decoded by an older rule is not reused.
constexpr int kDecodeVersion = 3;

// Tie the page cache to the render callbacks: a callback adds 1 to
// rendersInFlight at its start, adds 1 to renderEpoch at its end and then
// subtracts 1 from rendersInFlight. pageMissFrames counts the output frames a
// callback could not play because their page was not resident.
extern std::atomic<int32_t> rendersInFlight;
extern std::atomic<uint64_t> renderEpoch;
extern std::atomic<int64_t> pageMissFrames;

// A page buffer is written whole by its decode.
using PageSamples = std::vector<float, DefaultInitAllocator<float>>;

struct Page {
    int32_t channels = 0;
    int32_t frames = 0;   // valid frames; 65,536 except in the last page
    PageSamples samples;  // planar: channel c at c * kPageFrames; zero past frames
    int64_t capacity = 0;        // floats allocated

    Page() = default;
    ~Page();  // hands the buffer to the page-buffer pool
    Page(const Page&) = delete;
    Page& operator=(const Page&) = delete;
};

// Bytes a page counts against the budget.
inline int64_t PageBytes(const Page& page) { return page.capacity * 4 + kPageOverheadBytes; }

struct IdleHandle {
    std::unique_ptr<SoundReader> reader;
    std::chrono::steady_clock::time_point since;
};

struct Source {
    // Set by whoever opens the source.
    std::string path;
    int32_t targetRate = 0;  // rate the pages are delivered at
    bool keepStereo = false;
    int32_t multichannel = 0;  // 1: pages keep every channel of the file
    int64_t frameCap = 0;      // 0 = none

    // Filled by OpenSourceFile.
    bool opened = false;
    int32_t fileRate = 0;
    int32_t fileChannels = 0;
    int32_t pageChannels = 0;
    bool stereo = false;
    int64_t fileFrames = 0;    // file frames used (at most three hours, then frameCap)
    int64_t outputFrames = 0;  // length at targetRate
    double step = 1.0;         // fileRate / targetRate
    const PolyphaseFilter* filter = nullptr;
    bool resampling = false;
    ChannelRoles channelMap;
    std::vector<int32_t> channelRoles;  // kept for multichannel sources
    int32_t pageCount = 0;
    std::string keySuffix;
    int64_t fileSize = -1;
    int64_t fileTime = 0;

    // Page state, guarded by the page cache's lock. The audio thread reads
    // residentPages only, and only within one render callback.
    std::vector<Page*> residentPages;
    std::vector<std::shared_ptr<Page>> pages;
    std::vector<uint64_t> lastUse;  // cache tick of the last request or installation
    std::vector<uint8_t> pending;   // a load is queued or being served

    // Open decoder handles kept for the next page; never taken under the cache lock.
    std::mutex handleLock;
    std::vector<IdleHandle> idleHandles;

    Source();
    ~Source();
    Source(const Source&) = delete;
    Source& operator=(const Source&) = delete;

    // Decodes page index into page; false when the source is not open, the
    // index is out of range or the file cannot be read. Never touches the cache.
    bool LoadPage(int64_t index, Page& page);
    // Closes the idle handles that have been idle for at least seconds.
    void CloseIdleHandles(double seconds);
};

struct PageCache {
    struct Stats {
        uint64_t residentBytes = 0;
        uint64_t budgetBytes = 0;
        uint64_t residentPages = 0;
        uint64_t sources = 0;
        uint64_t queued = 0;
        uint64_t pagesRead = 0;
        uint64_t pageMisses = 0;  // pageMissFrames
    };
    struct Request {
        std::weak_ptr<Source> source;
        int64_t page = 0;
        double priority = 0.0;  // seconds until heard; the smallest is served first
    };
    struct Retired {
        std::shared_ptr<Page> page;
        uint64_t epoch = 0;
    };

    uint64_t budgetBytes = kPageBudgetBytes;
    uint64_t idleTicks = kPageIdleTicks;
    std::atomic<int64_t> residentBytes{0};
    std::atomic<uint64_t> pagesRead{0};
    std::mutex lock;  // guards what follows and every source's page state
    std::condition_variable workReady;
    std::condition_variable idle;
    std::deque<Request> requests;
    std::vector<std::thread> loaders;
    std::vector<Retired> retired;
    std::unordered_map<std::string, std::weak_ptr<Source>> sources;
    uint64_t tick = 1;
    uint32_t inFlight = 0;
    bool stopping = false;

    PageCache() = default;
    ~PageCache();  // stops and joins the loaders
    PageCache(const PageCache&) = delete;
    PageCache& operator=(const PageCache&) = delete;

    // Puts page into the source's tables; the caller holds lock.
    void Install(Source& source, int64_t index, std::shared_ptr<Page> page);
    // Queues the pages covering output frames [fromFrame, toFrame) that are
    // neither resident nor pending, and stamps them all as wanted now.
    void RequestPages(const std::shared_ptr<Source>& source, int64_t fromFrame, int64_t toFrame, double priority);
    // One trim per drawn frame: releases retired pages no callback can still
    // read, evicts pages idle for max(idleTicks, window) trims, then, over
    // budget, pages idle for more than window trims, oldest first.
    void Trim(uint64_t window);
    Stats GetStats();
    // Blocks until the queue is empty and no load is in flight.
    void WaitUntilIdle();
    void LoaderLoop();
};

// Publishes a page (or null, on eviction) in the slot the audio thread reads;
// the caller holds the cache's lock.
void PublishResidentPage(Source& source, int64_t index, Page* page);
// The published page of a slot, or null; never waits. The samples the loader
// wrote before publishing are visible through it.
const Page* LoadResidentPage(const Source& source, int64_t index);

// Removes and returns the request to serve next: the smallest priority, the
// earliest queued among equals. requests must not be empty.
PageCache::Request TakeNextRequest(std::deque<PageCache::Request>& requests);

// The source for path under these decode parameters, shared while anyone
// holds it; null when the file cannot be opened. The same parameters give the
// same object until the file changes size or last-write time.
std::shared_ptr<Source> OpenSource(PageCache& cache, const std::string& path, int32_t targetRate, bool keepStereo,
                                   int32_t multichannel, int64_t frameCap);

// Sums interleaved frames into left and right by each channel's role.
void DownmixInto(const float* frames, int64_t frameCount, int channels, const ChannelRoles& channelMap, float* left,
                 float* right);
// The same into vectors resized to frameCount.
void DownmixInterleaved(const float* frames, int64_t frameCount, int channels, const ChannelRoles& channelMap,
                        std::vector<float>& left, std::vector<float>& right);

}  // namespace Paged

Paged::PageCache& GetPageCache();

// Keeps a page buffer for reuse (up to 4 MiB in all), else frees it.
void ReleasePageBuffer(Paged::PageSamples&& buffer);

// Page index of source: the resident page, else freshly decoded (counted in
// pagesRead) and, only with install, stamped and installed unless another
// thread installed one first (that one is returned then).
std::shared_ptr<Paged::Page> AnalysisPageOf(Paged::PageCache& cache, const std::shared_ptr<Paged::Source>& source,
                                            int32_t index, bool install);

// One sample of a channel; 0 outside the source. holder and holderPage keep
// the current page between calls; pages fetched here are never installed.
float ReadPagedSample(Paged::PageCache& cache, const std::shared_ptr<Paged::Source>& source, int32_t channel,
                      int64_t frame, std::shared_ptr<Paged::Page>& holder, int32_t& holderPage);
