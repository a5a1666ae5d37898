#pragma once
// Paged sources for engine tests: held wholly in memory (every page resident,
// nothing to decode), or written to a float WAV and opened like any source.
#include <algorithm>
#include <memory>
#include <string>
#include <vector>

#include "library/PagedSource.h"
#include "tests/library/WavFixture.h"

namespace pagedtest {

// A source whose pages already hold samples, one list per channel (all of
// the first one's length).
inline std::shared_ptr<Paged::Source> MemorySourceChannels(const std::vector<std::vector<float>>& channels,
                                                           int32_t rate = 48000) {
    auto s = std::make_shared<Paged::Source>();
    const int32_t count = static_cast<int32_t>(channels.size());
    s->path = "memory.wav";
    s->targetRate = s->fileRate = rate;
    s->fileChannels = s->pageChannels = count;
    s->stereo = count == 2;
    s->fileFrames = s->outputFrames = static_cast<int64_t>(channels[0].size());
    s->pageCount = static_cast<int32_t>((s->outputFrames + Paged::kPageFrames - 1) / Paged::kPageFrames);
    s->residentPages.assign(s->pageCount, nullptr);
    s->pages.assign(s->pageCount, nullptr);
    s->lastUse.assign(s->pageCount, 0);
    s->pending.assign(s->pageCount, 0);
    for (int32_t p = 0; p < s->pageCount; ++p) {
        auto page = std::make_shared<Paged::Page>();
        page->channels = count;
        page->samples.assign(Paged::kPageFrames * count, 0.0f);
        page->capacity = Paged::kPageFrames * count;
        const int64_t from = int64_t(p) * Paged::kPageFrames;
        const int64_t to = std::min<int64_t>(from + Paged::kPageFrames, s->outputFrames);
        page->frames = static_cast<int32_t>(to - from);
        for (int32_t c = 0; c < count; ++c)
            std::copy(channels[c].begin() + from, channels[c].begin() + to,
                      page->samples.begin() + int64_t(c) * Paged::kPageFrames);
        s->residentPages[p] = page.get();
        s->pages[p] = page;
    }
    s->opened = true;
    return s;
}

// A mono source whose pages already hold samples.
inline std::shared_ptr<Paged::Source> MemorySource(const std::vector<float>& samples, int32_t rate = 48000) {
    return MemorySourceChannels({samples}, rate);
}

// Writes samples as a mono 32-bit float WAV, which decodes back exactly.
inline std::string WriteFloatWav(const wavfixture::TempDir& dir, const std::string& name,
                                 const std::vector<float>& samples, int rate = 48000) {
    const std::string path = dir.File(name);
    wavfixture::WriteSignal(path, 1, rate, static_cast<int64_t>(samples.size()),
                            [&](int64_t i, int) { return samples[i]; }, {}, SF_FORMAT_WAV | SF_FORMAT_FLOAT);
    return path;
}

}  // namespace pagedtest
