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

// A mono source whose pages already hold samples.
inline std::shared_ptr<Paged::Source> MemorySource(const std::vector<float>& samples, int32_t rate = 48000) {
    auto s = std::make_shared<Paged::Source>();
    s->path = "memory.wav";
    s->targetRate = s->fileRate = rate;
    s->fileChannels = s->pageChannels = 1;
    s->fileFrames = s->outputFrames = static_cast<int64_t>(samples.size());
    s->pageCount = static_cast<int32_t>((s->outputFrames + Paged::kPageFrames - 1) / Paged::kPageFrames);
    s->residentPages.assign(s->pageCount, nullptr);
    s->pages.assign(s->pageCount, nullptr);
    s->lastUse.assign(s->pageCount, 0);
    s->pending.assign(s->pageCount, 0);
    for (int32_t p = 0; p < s->pageCount; ++p) {
        auto page = std::make_shared<Paged::Page>();
        page->channels = 1;
        page->samples.assign(Paged::kPageFrames, 0.0f);
        page->capacity = Paged::kPageFrames;
        const int64_t from = int64_t(p) * Paged::kPageFrames;
        const int64_t to = std::min<int64_t>(from + Paged::kPageFrames, s->outputFrames);
        page->frames = static_cast<int32_t>(to - from);
        std::copy(samples.begin() + from, samples.begin() + to, page->samples.begin());
        s->residentPages[p] = page.get();
        s->pages[p] = page;
    }
    s->opened = true;
    return s;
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
