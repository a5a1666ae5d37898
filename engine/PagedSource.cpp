/*
 * Opens audio files as shared sources and decodes them one page at a time. OpenSource forms a key
 * from the path and the decode parameters, then hands out the living source under that key or
 * registers a new one. LoadPage reads one page's frames, folds the file's channels through
 * SplitChannels and lays them out planar in the caller's Page. It leaves source and cache
 * unchanged; entering a finished page in the source's tables is the separate step Install, which
 * needs the cache lock.
 */
#include "engine/PagedSource.h"

#include <algorithm>
#include <cstdio>

#include "core/FileUtil.h"
#include "core/SoundFileReader.h"
#include "library/AudioFileHelpers.h"
#include "library/ChannelRoles.h"
#include "library/LibraryCollection.h"

namespace Paged {

namespace {

constexpr float kMinus3Db = 0.70710677f;
constexpr int kDecodeVersion = 3;  // part of every source key: pages decoded by an older rule are not reused

// Left and right shares of one channel role when folding to two channels.
void RoleShares(int32_t role, float& left, float& right) {
    switch (role) {
    case 0: left = 1.0f, right = 0.0f; break;
    case 1: left = 0.0f, right = 1.0f; break;
    // The squares of the two shares add up to 1, so the channel keeps its power when it is spread
    // over both sides.
    case 2: left = right = kMinus3Db; break;
    case 3: left = right = 0.0f; break;
    case 4: case 6: case 8: case 10: left = kMinus3Db, right = 0.0f; break;
    case 5: case 7: case 9: case 11: left = 0.0f, right = kMinus3Db; break;
    // Roles outside 0 to 11 land here and go to both sides in full. DownmixInterleaved passes 12
    // for channels the map does not cover.
    default: left = right = 1.0f; break;
    }
}

// Adds up the weighted channels without limiting the sum: full-scale samples in roles 0 and 4 give
// 1.707 on the left.
void DownmixInterleaved(const float* frames, int64_t count, int channels, const ChannelRoles& map,
                        std::vector<float>& left, std::vector<float>& right) {
    left.assign(count, 0.0f);
    right.assign(count, 0.0f);
    for (int c = 0; c < channels; ++c) {
        float l = 1.0f, r = 1.0f;
        RoleShares(c < static_cast<int>(map.roles.size()) ? map.roles[c] : 12, l, r);
        for (int64_t i = 0; i < count; ++i) {
            left[i] += frames[i * channels + c] * l;
            right[i] += frames[i * channels + c] * r;
        }
    }
}

// The file's frames split into the page's channels.
void SplitChannels(const Source& s, const std::vector<float>& frames, int64_t count,
                   std::vector<std::vector<float>>& out) {
    const int n = s.fileChannels;
    const ChannelRoles& map = s.channelMap;
    out.assign(s.pageChannels, std::vector<float>(count, 0.0f));
    // Channels are copied one to one here, so pageChannels must be at least fileChannels.
    if (s.multichannel) {
        for (int c = 0; c < n; ++c)
            for (int64_t i = 0; i < count; ++i) out[c][i] = frames[i * n + c];
        return;
    }
    // The two-sided downmix needs a stereo page and a plain pair or a known layout. Other cases
    // are folded below by rules of their own.
    const bool decodeSmall = !s.keepStereo || n == 1 || map.ambisonic || map.discrete || (n != 2 && !map.known);
    if (!decodeSmall) {
        DownmixInterleaved(frames.data(), count, n, map, out[0], out[1]);
        return;
    }
    if (map.ambisonic) {
        for (int64_t i = 0; i < count; ++i) {
            if (n == 1) {
                out[0][i] = frames[i];
                continue;
            }
            const float w = frames[i * n] * kMinus3Db;
            const float y = frames[i * n + 1] * kMinus3Db;
            out[0][i] = w + y;
            if (out.size() > 1) out[1][i] = w - y;
        }
    } else if (map.known && n > 2) {
        std::vector<float> left, right;
        DownmixInterleaved(frames.data(), count, n, map, left, right);
        // A sample of 1.0 in role 2 gives 0.707 on each side and comes out as 1.0; one in role 0
        // comes out as 0.707.
        for (int64_t i = 0; i < count; ++i) out[0][i] = (left[i] + right[i]) * kMinus3Db;
    } else {
        // Dividing by the channel count keeps the sum within the range of its inputs: 1.0 and 0.0
        // give 0.5.
        const float share = 1.0f / static_cast<float>(n);
        for (int64_t i = 0; i < count; ++i) {
            float sum = 0.0f;
            for (int c = 0; c < n; ++c) sum += frames[i * n + c];
            out[0][i] = sum * share;
        }
    }
}

}  // namespace

bool Source::LoadPage(int64_t index, Page& page) const {
    if (!opened || index < 0 || index >= pageCount || resampling) return false;
    const int64_t t0 = index * kPageFrames;
    const int64_t t1 = std::min(t0 + kPageFrames, outputFrames);
    // The page may reach past the end of the file; only frames the file has are read, and the rest
    // stay silent.
    const int64_t last = std::min(t1, fileFrames);
    if (last <= t0) return false;

    SoundReader file;
    // The file is reopened for each page and may have changed since the source was opened. Another
    // channel count would break the interleaved indexing below.
    if (!OpenSoundReader(path, file) || file.info.channels != fileChannels) return false;
    if (sf_seek(file.handle, t0, SEEK_SET) < 0) return false;
    // Zeroed beforehand, so a short read leaves silence behind the frames it delivered.
    std::vector<float> frames((last - t0) * fileChannels, 0.0f);
    const sf_count_t read = sf_readf_float(file.handle, frames.data(), last - t0);
    if (read < 1) return false;

    std::vector<std::vector<float>> channels;
    SplitChannels(*this, frames, last - t0, channels);
    // The page is first written here, so a call that returns false leaves it untouched.
    page.channels = pageChannels;
    page.frames = static_cast<int32_t>(t1 - t0);
    // Even a short last page gets full-size channels, which keeps channel c at c * kPageFrames.
    // With 100,000 output frames, page 1 has 34,464 valid frames in 65,536 places.
    page.samples.assign(static_cast<size_t>(pageChannels) * kPageFrames, 0.0f);
    page.capacity = static_cast<int64_t>(page.samples.size());
    for (int c = 0; c < pageChannels; ++c)
        std::copy(channels[c].begin(), channels[c].begin() + read, page.samples.begin() + c * kPageFrames);
    return true;
}

void PageCache::Install(Source& source, int32_t index, std::shared_ptr<Page> page) {
    residentBytes.fetch_add(page->capacity * static_cast<int64_t>(sizeof(float)) + kPageOverheadBytes);
    source.pending[index] = 0;
    // The raw pointer must be taken before the move below empties page.
    source.residentPages[index] = page.get();
    source.pages[index] = std::move(page);
}

std::shared_ptr<Source> OpenSource(PageCache& cache, const std::string& path, int32_t targetRate, bool keepStereo,
                                   int32_t multichannel, int64_t frameCap) {
    frameCap = std::max<int64_t>(0, frameCap);
    char suffix[160];
    std::snprintf(suffix, sizeof suffix, "|%d|%d|%d|f%d|o%d|i%d|c%lld", targetRate, keepStereo ? 1 : 0, multichannel,
                  kDecodeVersion, ChannelOrderFallback(), InterpretationForPath(path),
                  static_cast<long long>(frameCap));
    const std::string key = path + suffix;

    // Held while the file is opened too, so two callers asking for the same key cannot both create
    // a source.
    std::lock_guard<std::mutex> lock(cache.lock);
    auto found = cache.sources.find(key);
    if (found != cache.sources.end()) {
        // The map holds weak pointers and keeps no source alive; an expired entry is overwritten
        // further down.
        if (std::shared_ptr<Source> alive = found->second.lock()) {
            int64_t size = -1, time = 0;
            // A changed size or time leads to a new source under the same key, while holders of
            // the old one keep it. If the file cannot be queried, the living source is still
            // returned.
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
