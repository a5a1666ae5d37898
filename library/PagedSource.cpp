/*
 * Decodes source files into fixed-size pages, folding and resampling their channels on the way,
 * and keeps the results in a shared cache. OpenSource finds or creates a source, RequestPages
 * queues its pages, LoaderLoop decodes them through LoadPage, and Install publishes them for
 * lock-free reading. Trim evicts by age and budget and parks evicted pages while a running render
 * callback may still hold them. AnalysisPageOf consults the same tables but decodes on the calling
 * thread. The cache lock guards the page tables and is released while pages are decoded; idle file
 * handles and recycled buffers have locks of their own.
 */
#include "library/PagedSource.h"

#include <algorithm>
#include <cstdio>

#include "core/FileUtil.h"
#include "core/SoundFileReader.h"
#include "core/ThreadGuards.h"
#include "library/AudioFileHelpers.h"
#include "library/LibraryCollection.h"

namespace Paged {

std::atomic<int32_t> rendersInFlight{0};
std::atomic<uint64_t> renderEpoch{0};
std::atomic<int64_t> pageMissFrames{0};

namespace {

constexpr uint64_t kCloseHandlesEveryTicks = 120;

// Page buffers kept for reuse by exact size. Never destroyed, so pages that
// die late at exit can still hand their buffers back.
struct PageBufferPool {
    std::mutex mutex;
    std::vector<PageSamples> buffers;
    uint64_t totalBytes = 0;
};

PageBufferPool& GetPageBufferPool() {
    static PageBufferPool* pool = new PageBufferPool;
    return *pool;
}

uint64_t BufferBytes(const PageSamples& buffer) { return buffer.capacity() * sizeof(float); }

// A buffer of exactly floats samples, reused from the pool when one fits;
// its contents are left to the caller to write.
PageSamples TakePageBuffer(size_t floats) {
    PageBufferPool& pool = GetPageBufferPool();
    PageSamples buffer;
    {
        std::lock_guard<std::mutex> lock(pool.mutex);
        for (size_t i = 0; i < pool.buffers.size(); ++i) {
            // Only an exact capacity fits, because LoadPage counts a page's budget bytes from the
            // size it asked for.
            if (pool.buffers[i].capacity() != floats) continue;
            buffer = std::move(pool.buffers[i]);
            pool.buffers[i] = std::move(pool.buffers.back());
            pool.buffers.pop_back();
            // The move carried the capacity along, so buffer now tells how many bytes left the
            // pool.
            pool.totalBytes -= BufferBytes(buffer);
            break;
        }
    }
    buffer.resize(floats);
    return buffer;
}

// Weights with which a channel enters the left and right sums. A centre goes to both sides at
// 0.7071, which keeps its power; LFE is dropped; a role not listed goes to both sides at full
// level.
void RoleShares(int32_t role, float& left, float& right) {
    switch (role) {
    case kRoleL: left = 1.0f, right = 0.0f; break;
    case kRoleR: left = 0.0f, right = 1.0f; break;
    case kRoleC: left = right = kMinus3Db; break;
    case kRoleLFE: left = right = 0.0f; break;
    case kRoleLs: case kRoleLrs: case kRoleLtf: case kRoleLtr: left = kMinus3Db, right = 0.0f; break;
    case kRoleRs: case kRoleRrs: case kRoleRtf: case kRoleRtr: left = 0.0f, right = kMinus3Db; break;
    default: left = right = 1.0f; break;
    }
}

// Decode scratch reused by every page a thread loads.
struct DecodeScratch {
    std::vector<float> frames;                 // interleaved
    std::vector<std::vector<float>> channels;  // one per page channel, for the resampler
    std::vector<float> right;                  // the fold to mono's right half
};

DecodeScratch& ThreadScratch() {
    // One scratch per thread needs no lock, and its vectors keep their capacity from page to page.
    thread_local DecodeScratch scratch;
    return scratch;
}

// Folds count interleaved frames into the page channels out[c].
void FoldFrames(const Source& s, const float* f, int64_t count, float* const* out, DecodeScratch& d) {
    const int n = s.fileChannels;
    const ChannelRoles& map = s.channelMap;
    if (s.multichannel) {
        for (int64_t i = 0; i < count; ++i)
            for (int c = 0; c < n; ++c) out[c][i] = f[i * n + c];
        return;
    }
    const bool small = !s.keepStereo || n == 1 || map.ambisonic || map.discrete || (n != 2 && !map.known);
    if (!small) {
        DownmixInto(f, count, n, map, out[0], out[1]);
        return;
    }
    if (n == 1) {
        std::copy(f, f + count, out[0]);
    } else if (map.ambisonic) {
        // The first two channels become a stereo pair by sum and difference: 0.5 in both gives
        // 0.707 left and 0 right. out[1] is set only when the page has a second channel.
        for (int64_t i = 0; i < count; ++i) {
            const float w = f[i * n] * kMinus3Db;
            const float y = f[i * n + 1] * kMinus3Db;
            out[0][i] = w + y;
            if (s.pageChannels > 1) out[1][i] = w - y;
        }
    } else if (map.known && n > 2) {
        // The stereo fold is made first and its halves are summed at 0.7071. A centre sample of
        // 1.0 becomes 0.7071 on each side and comes back as 1.0, while a left-only sample ends at
        // 0.7071.
        d.right.resize(count);
        DownmixInto(f, count, n, map, out[0], d.right.data());
        for (int64_t i = 0; i < count; ++i) out[0][i] = (out[0][i] + d.right[i]) * kMinus3Db;
    } else {
        // Without usable roles the channels are averaged, so 1.0 and 0.0 give 0.5 and the result
        // cannot exceed the loudest channel.
        const float share = 1.0f / static_cast<float>(n);
        for (int64_t i = 0; i < count; ++i) {
            float sum = 0.0f;
            for (int c = 0; c < n; ++c) sum += f[i * n + c];
            out[0][i] = sum * share;
        }
    }
}

}  // namespace

void DownmixInto(const float* frames, int64_t count, int channels, const ChannelRoles& map, float* left,
                 float* right) {
    // Only the channels a side takes are summed, in channel order.
    struct Share {
        int channel;
        float weight;
    };
    std::vector<Share> toLeft, toRight;
    for (int c = 0; c < channels; ++c) {
        float l = 1.0f, r = 1.0f;
        RoleShares(c < static_cast<int>(map.roles.size()) ? map.roles[c] : kRoleNone, l, r);
        if (l != 0.0f) toLeft.push_back({c, l});
        if (r != 0.0f) toRight.push_back({c, r});
    }
    // Plain left-right stereo is only split, which gives the same samples as the weighted loops. A
    // file with the sides swapped fails this test and takes the general path.
    if (channels == 2 && toLeft.size() == 1 && toRight.size() == 1 && toLeft[0].channel == 0 &&
        toRight[0].channel == 1 && toLeft[0].weight == 1.0f && toRight[0].weight == 1.0f) {
        for (int64_t i = 0; i < count; ++i) {
            left[i] = frames[2 * i];
            right[i] = frames[2 * i + 1];
        }
        return;
    }
    for (int64_t i = 0; i < count; ++i) {
        const float* frame = frames + i * channels;
        float l = 0.0f, r = 0.0f;
        for (const Share& s : toLeft) l += frame[s.channel] * s.weight;
        for (const Share& s : toRight) r += frame[s.channel] * s.weight;
        left[i] = l;
        right[i] = r;
    }
}

void DownmixInterleaved(const float* frames, int64_t count, int channels, const ChannelRoles& map,
                        std::vector<float>& left, std::vector<float>& right) {
    left.resize(count);
    right.resize(count);
    DownmixInto(frames, count, channels, map, left.data(), right.data());
}

Page::~Page() { ReleasePageBuffer(std::move(samples)); }

// Defined here because the header only forward-declares SoundReader, and destroying the idle
// handles needs the complete type.
Source::Source() = default;
Source::~Source() = default;

// Works out which file frames the page needs, reads them through a kept or fresh handle, then
// folds and, if needed, resamples them into the page. It holds no lock while decoding, so several
// threads can load pages of one source at once, each with its own reader.
bool Source::LoadPage(int64_t index, Page& page) {
    if (!opened || index < 0 || index >= pageCount) return false;
    const int64_t t0 = index * kPageFrames;
    const int64_t t1 = std::min(t0 + kPageFrames, outputFrames);
    int64_t a = t0, b = std::min(t1, fileFrames);
    // The filter needs neighbours on both sides of each output frame, so the file range is widened
    // and then clamped to the file. With num 2, den 1 and half 16, page 1 covers output frames
    // 65536 to 131071 and reads file frames 131057 up to, but not including, 262159.
    if (resampling) {
        const int64_t w = filter->half;
        a = std::max<int64_t>(0, filter->num * t0 / filter->den - (w - 1));
        b = std::min(filter->num * (t1 - 1) / filter->den + w + 1, fileFrames);
    }
    if (b <= a) return false;

    std::unique_ptr<SoundReader> reader;
    {
        std::lock_guard<std::mutex> lock(handleLock);
        if (!idleHandles.empty()) {
            reader = std::move(idleHandles.back().reader);
            idleHandles.pop_back();
        }
    }
    DecodeScratch& d = ThreadScratch();
    d.frames.resize(static_cast<size_t>((b - a) * fileChannels));
    sf_count_t read = 0;
    // A kept handle that fails (its read budget spent, the file replaced)
    // gets one more try with a fresh one.
    for (bool fresh = !reader;; fresh = true) {
        if (!reader) {
            reader = std::make_unique<SoundReader>();
            if (!OpenSoundReader(path, *reader) || reader->info.channels != fileChannels) return false;
        }
        if (sf_seek(reader->handle, a, SEEK_SET) >= 0) read = sf_readf_float(reader->handle, d.frames.data(), b - a);
        if (read >= 1) break;
        reader.reset();
        if (fresh) return false;
    }
    {
        std::lock_guard<std::mutex> lock(handleLock);
        if (idleHandles.size() < kMaxIdleHandles)
            idleHandles.push_back({std::move(reader), std::chrono::steady_clock::now()});
    }
    reader.reset();  // closed outside the lock when the shelf was full

    const size_t floats = static_cast<size_t>(pageChannels) * kPageFrames;
    // A page passed in with a buffer of the right size keeps it.
    if (page.samples.size() != floats || page.samples.capacity() != floats) {
        ReleasePageBuffer(std::move(page.samples));
        page.samples = TakePageBuffer(floats);
    }
    page.channels = pageChannels;
    // With 100000 output frames, page 0 holds 65536 frames and page 1 the remaining 34464.
    page.frames = static_cast<int32_t>(t1 - t0);
    page.capacity = static_cast<int64_t>(floats);

    // Without resampling the fold writes straight into the page; with it,
    // into per-channel buffers of the file range that the filter reads.
    float* out[kMaxPageChannels];
    int64_t written = read;
    if (resampling) {
        d.channels.resize(pageChannels);
        for (int c = 0; c < pageChannels; ++c) {
            d.channels[c].resize(b - a);
            // The scratch still holds samples of an earlier page, so whatever a short read left
            // unwritten must be cleared before the filter reads it.
            std::fill(d.channels[c].begin() + read, d.channels[c].end(), 0.0f);
            out[c] = d.channels[c].data();
        }
        FoldFrames(*this, d.frames.data(), read, out, d);
        for (int c = 0; c < pageChannels; ++c)
            filter->ProcessSpan(out[c], a, fileFrames, t0, t1, page.samples.data() + c * kPageFrames);
        written = t1 - t0;
    } else {
        for (int c = 0; c < pageChannels; ++c) out[c] = page.samples.data() + c * kPageFrames;
        FoldFrames(*this, d.frames.data(), read, out, d);
    }
    for (int c = 0; c < pageChannels; ++c) {
        float* channel = page.samples.data() + c * kPageFrames;
        // A recycled buffer carries another page's samples, so everything behind the written
        // frames is zeroed.
        std::fill(channel + written, channel + kPageFrames, 0.0f);
    }
    return true;
}

void Source::CloseIdleHandles(double seconds) {
    // Declared outside the locked block so that the files are closed after handleLock is released
    // and loaders are not held up.
    std::vector<IdleHandle> closing;
    {
        std::lock_guard<std::mutex> lock(handleLock);
        const auto now = std::chrono::steady_clock::now();
        for (size_t i = 0; i < idleHandles.size();) {
            if (std::chrono::duration<double>(now - idleHandles[i].since).count() >= seconds) {
                closing.push_back(std::move(idleHandles[i]));
                // The last handle fills the gap, so i stays put and the moved one is checked next.
                idleHandles[i] = std::move(idleHandles.back());
                idleHandles.pop_back();
            } else {
                ++i;
            }
        }
    }
}

PageCache::Request TakeNextRequest(std::deque<PageCache::Request>& requests) {
    auto best = requests.begin();
    // The strict comparison keeps the earlier entry on a tie: priorities 0.5, 0.2, 0.2 yield the
    // second.
    for (auto it = requests.begin(); it != requests.end(); ++it)
        if (it->priority < best->priority) best = it;
    PageCache::Request request = std::move(*best);
    requests.erase(best);
    return request;
}

// Requests still queued are dropped, loads already running are finished, and threads blocked in
// WaitUntilIdle are woken by stopping as well.
PageCache::~PageCache() {
    {
        std::lock_guard<std::mutex> guard(lock);
        stopping = true;
    }
    workReady.notify_all();
    idle.notify_all();
    for (std::thread& t : loaders) t.join();
}

void PublishResidentPage(Source& source, int64_t index, Page* page) {
    // Release: a reader that loads the pointer with acquire sees the samples written before.
    std::atomic_ref<Page*>(source.residentPages[static_cast<size_t>(index)]).store(page, std::memory_order_release);
}

const Page* LoadResidentPage(const Source& source, int64_t index) {
    if (index < 0 || index >= static_cast<int64_t>(source.residentPages.size())) return nullptr;
    // atomic_ref needs a non-const object here; the slot is only read.
    Page*& slot = const_cast<Page*&>(source.residentPages[static_cast<size_t>(index)]);
    return std::atomic_ref<Page*>(slot).load(std::memory_order_acquire);
}

// The slot must be empty: replacing a page here would free it without the retirement that protects
// a running callback. The raw pointer is published before the shared pointer is moved into the
// table, since page is empty afterwards.
void PageCache::Install(Source& source, int64_t index, std::shared_ptr<Page> page) {
    residentBytes.fetch_add(PageBytes(*page));
    source.pending[index] = 0;
    PublishResidentPage(source, index, page.get());
    source.pages[index] = std::move(page);
}

void PageCache::RequestPages(const std::shared_ptr<Source>& source, int64_t from, int64_t to, double priority) {
    if (!source || !source->opened) return;
    from = std::max<int64_t>(0, from);
    to = std::min(to, source->outputFrames);
    if (from >= to) return;
    bool queued = false;
    {
        std::lock_guard<std::mutex> guard(lock);
        const int64_t first = from >> kPageShift;
        // Using to - 1 keeps an end on a page boundary from pulling in the next page: frames 60000
        // to 140000 need pages 0 to 2, while 0 to 65536 needs only page 0.
        const int64_t last = (to - 1) >> kPageShift;
        for (int64_t p = first; p <= last; ++p) {
            // Resident and pending pages are stamped too, since this is what keeps pages in use
            // from being evicted by Trim.
            source->lastUse[p] = tick;
            if (source->pages[p] || source->pending[p]) continue;
            source->pending[p] = 1;
            // The small step per page makes a span load front to back among equals. The request
            // holds the source weakly, so a queue entry does not keep a closed source alive.
            requests.push_back({source, p, priority + static_cast<double>(p - first) * 0.001});
            queued = true;
        }
        // The threads start with the first valid request, so a process that only reads offline
        // never has them.
        if (loaders.empty() && !stopping) {
            for (int i = 0; i < kLoaderThreads; ++i)
                loaders.emplace_back([this] { RunThreadGuarded("Page loader", [this] { LoaderLoop(); }); });
        }
    }
    if (queued) workReady.notify_all();
}

void PageCache::LoaderLoop() {
    for (;;) {
        Request request;
        {
            std::unique_lock<std::mutex> guard(lock);
            workReady.wait(guard, [this] { return stopping || !requests.empty(); });
            if (stopping) return;
            request = TakeNextRequest(requests);
            // Counted under the same lock that emptied the queue, so WaitUntilIdle cannot see an
            // empty queue while this load is still uncounted.
            ++inFlight;
        }
        // A source nobody holds any more makes the request void. Both pointers live outside the
        // locked blocks, so a last reference dropped here closes files and frees pages without the
        // cache lock.
        std::shared_ptr<Source> source = request.source.lock();
        std::shared_ptr<Page> page;
        bool loaded = false;
        if (source) {
            page = std::make_shared<Page>();
            try {
                loaded = source->LoadPage(request.page, *page);
            } catch (...) {
                loaded = false;
            }
            if (loaded) pagesRead.fetch_add(1);
        }
        {
            std::lock_guard<std::mutex> guard(lock);
            if (source) {
                // Clearing pending after a failure lets a later request try again. If an offline
                // reader installed the page meanwhile, this copy is discarded.
                if (!loaded || source->pages[request.page])
                    source->pending[request.page] = 0;
                else
                    Install(*source, request.page, page);
            }
            if (--inFlight == 0 && requests.empty()) idle.notify_all();
        }
    }
}

void PageCache::WaitUntilIdle() {
    std::unique_lock<std::mutex> guard(lock);
    idle.wait(guard, [this] { return stopping || (requests.empty() && inFlight == 0); });
}

void PageCache::Trim(uint64_t window) {
    // These lists outlive the locked block, so pages and sources whose last reference they hold
    // are destroyed after the lock is released.
    std::vector<Retired> releasing;
    std::vector<std::shared_ptr<Source>> live;
    std::vector<std::shared_ptr<Source>> closing;
    {
        std::lock_guard<std::mutex> guard(lock);
        ++tick;
        const uint64_t epoch = renderEpoch.load();
        const bool rendering = rendersInFlight.load() > 0;
        for (size_t i = 0; i < retired.size();) {
            // While a callback runs and the epoch is unchanged since the eviction, that callback
            // may have fetched the pointer before it was withdrawn. A page retired at epoch 41
            // stays while the epoch is 41 and a render is in flight; it goes once the epoch is 42
            // or nothing renders.
            if (rendering && retired[i].epoch == epoch) {
                ++i;
                continue;
            }
            releasing.push_back(std::move(retired[i]));
            retired[i] = std::move(retired.back());
            retired.pop_back();
        }

        // Counted afresh on each trim, because a source that died took its pages along without
        // subtracting their bytes.
        int64_t bytes = 0;
        for (auto it = sources.begin(); it != sources.end();) {
            std::shared_ptr<Source> s = it->second.lock();
            if (!s) {
                it = sources.erase(it);
                continue;
            }
            for (const std::shared_ptr<Page>& page : s->pages)
                if (page) bytes += PageBytes(*page);
            live.push_back(std::move(s));
            ++it;
        }
        residentBytes.store(bytes);

        // The pointer is withdrawn from the audio thread before ownership moves to retired, which
        // keeps the samples alive for a callback already reading them.
        auto evict = [&](Source& s, size_t p) {
            residentBytes.fetch_sub(PageBytes(*s.pages[p]));
            PublishResidentPage(s, static_cast<int64_t>(p), nullptr);
            retired.push_back({std::move(s.pages[p]), epoch});
            s.pages[p] = nullptr;
        };
        // With idleTicks 600 and window 120 the limit is 600: a page last used at tick 400
        // survives tick 1000 and goes at 1001.
        const uint64_t idleLimit = std::max(idleTicks, window);
        for (const std::shared_ptr<Source>& s : live)
            for (size_t p = 0; p < s->pages.size(); ++p)
                if (s->pages[p] && tick - s->lastUse[p] > idleLimit) evict(*s, p);
        // Only copied here; the handles are closed after the cache lock is released, since
        // handleLock is never taken under it.
        if (tick % kCloseHandlesEveryTicks == 0) closing = live;

        // A stereo page counts 2 * 65536 * 4 + 24 = 524312 bytes, so 511 of them fit in 256 MiB.
        // Pages used within the window are no candidates, so the cache may stay over budget rather
        // than drop what is being played.
        if (residentBytes.load() > static_cast<int64_t>(budgetBytes)) {
            struct Candidate {
                // A plain pointer is enough because live holds the sources until the block ends.
                Source* source;
                size_t page;
                uint64_t lastUse;
            };
            std::vector<Candidate> candidates;
            for (const std::shared_ptr<Source>& s : live)
                for (size_t p = 0; p < s->pages.size(); ++p)
                    if (s->pages[p] && tick - s->lastUse[p] > window)
                        candidates.push_back({s.get(), p, s->lastUse[p]});
            std::stable_sort(candidates.begin(), candidates.end(),
                             [](const Candidate& x, const Candidate& y) { return x.lastUse < y.lastUse; });
            for (const Candidate& c : candidates) {
                if (residentBytes.load() <= static_cast<int64_t>(budgetBytes)) break;
                evict(*c.source, c.page);
            }
        }
    }
    live.clear();
    for (const std::shared_ptr<Source>& s : closing) s->CloseIdleHandles(kIdleHandleSeconds);
}

PageCache::Stats PageCache::GetStats() {
    Stats stats;
    std::lock_guard<std::mutex> guard(lock);
    for (const auto& [key, weak] : sources) {
        std::shared_ptr<Source> s = weak.lock();
        if (!s) continue;
        ++stats.sources;
        for (const std::shared_ptr<Page>& page : s->pages)
            if (page) ++stats.residentPages;
    }
    stats.queued = requests.size();
    stats.residentBytes = static_cast<uint64_t>(std::max<int64_t>(0, residentBytes.load()));
    stats.budgetBytes = budgetBytes;
    stats.pagesRead = pagesRead.load();
    stats.pageMisses = static_cast<uint64_t>(std::max<int64_t>(0, pageMissFrames.load()));
    return stats;
}

std::shared_ptr<Source> OpenSource(PageCache& cache, const std::string& path, int32_t targetRate, bool keepStereo,
                                   int32_t multichannel, int64_t frameCap) {
    frameCap = std::max<int64_t>(0, frameCap);
    char suffix[160];
    // Whatever changes the decoded samples is part of the key, so a new channel order or
    // interpretation setting leads to a new source instead of pages folded the old way.
    std::snprintf(suffix, sizeof suffix, "|%d|%d|%d|f%d|o%d|i%d|c%lld", targetRate, keepStereo ? 1 : 0, multichannel,
                  kDecodeVersion, ChannelOrderFallback(), InterpretationForPath(path),
                  static_cast<long long>(frameCap));
    const std::string key = path + suffix;

    // Held through the opening of the file, so two threads asking for the same key get one source.
    std::lock_guard<std::mutex> lock(cache.lock);
    auto found = cache.sources.find(key);
    if (found != cache.sources.end()) {
        if (std::shared_ptr<Source> alive = found->second.lock()) {
            int64_t size = -1, time = 0;
            // A file whose size and time cannot be read keeps its living source; a changed one
            // gets a new source under the same key, while holders of the old one keep theirs.
            if (!GetFileSizeAndTime(path, &size, &time) || (size == alive->fileSize && time == alive->fileTime))
                return alive;
        }
    }
    auto source = std::make_shared<Source>();
    source->path = path;
    source->targetRate = targetRate;
    source->keepStereo = keepStereo;
    source->multichannel = multichannel;
    source->frameCap = frameCap;
    source->keySuffix = suffix;
    if (!OpenSourceFile(*source)) return nullptr;
    cache.sources[key] = source;
    return source;
}

}  // namespace Paged

Paged::PageCache& GetPageCache() {
    static Paged::PageCache cache;
    return cache;
}

void ReleasePageBuffer(Paged::PageSamples&& buffer) {
    const uint64_t bytes = Paged::BufferBytes(buffer);
    if (bytes == 0) return;
    Paged::PageBufferPool& pool = Paged::GetPageBufferPool();
    Paged::PageSamples freed;  // freed outside the mutex
    std::lock_guard<std::mutex> lock(pool.mutex);
    // A stereo buffer takes 524288 bytes, so eight fill the 4 MiB and a ninth is freed.
    if (pool.totalBytes + bytes > Paged::kPageBufferPoolBytes) {
        freed = std::move(buffer);
        return;
    }
    pool.totalBytes += bytes;
    pool.buffers.push_back(std::move(buffer));
}

std::shared_ptr<Paged::Page> AnalysisPageOf(Paged::PageCache& cache, const std::shared_ptr<Paged::Source>& source,
                                            int32_t p, bool install) {
    if (!source || !source->opened || p < 0 || p >= source->pageCount) return nullptr;
    {
        std::lock_guard<std::mutex> lock(cache.lock);
        // A hit here does not stamp lastUse, so offline reading does not prolong a page's stay in
        // the cache.
        if (source->pages[p]) return source->pages[p];
    }
    auto page = std::make_shared<Paged::Page>();
    // Decoded without the cache lock, so two threads may decode the same page; the second check
    // below then keeps the one installed first.
    if (!source->LoadPage(p, *page)) return nullptr;
    cache.pagesRead.fetch_add(1);
    if (!install) return page;
    std::lock_guard<std::mutex> lock(cache.lock);
    source->lastUse[p] = cache.tick;
    if (source->pages[p]) return source->pages[p];
    cache.Install(*source, p, page);
    return page;
}

float ReadPagedSample(Paged::PageCache& cache, const std::shared_ptr<Paged::Source>& source, int32_t channel,
                      int64_t frame, std::shared_ptr<Paged::Page>& holder, int32_t& holderPage) {
    if (!source || frame < 0 || frame >= source->outputFrames || channel < 0 || channel >= source->pageChannels)
        return 0.0f;
    const int32_t p = static_cast<int32_t>(frame >> Paged::kPageShift);
    // Only the page number is compared, so a caller that changes source must reset holder. After a
    // failed load holder stays null and the next call tries again.
    if (!holder || holderPage != p) {
        holder = AnalysisPageOf(cache, source, p, false);
        holderPage = p;
    }
    // Frame 70000 lies in page 1 at offset 4464; for channel 1 that is samples[65536 + 4464].
    return holder ? holder->samples[channel * Paged::kPageFrames + (frame & Paged::kPageOffsetMask)] : 0.0f;
}
