// Offline reads of a streamed voice: exports, bounces and materialisation
// read it exactly as the audio thread would play it, but fetch every page
// they need instead of tolerating misses, and count what they could not read.
#include <algorithm>
#include <cmath>

#include "engine/CachedAudio.h"
#include "engine/SourceExtension.h"
#include "library/Resampling.h"
#include "library/SourceAudioCaches.h"

namespace {

// The page a reader holds for its whole run, so consecutive samples of one
// page cost one fetch. A page that failed stays failed for the run.
struct SpanPageHolder {
    std::shared_ptr<Paged::Page> page;
    int64_t index = -1;
};

// Source frame f (inside the source) into left and, with stereo, right; false
// when its page cannot be decoded.
bool PagedPair(const std::shared_ptr<Paged::Source>& source, int64_t f, bool stereo, SpanPageHolder& holder,
               float& left, float& right) {
    const int64_t p = f >> Paged::kPageShift;
    if (holder.index != p) {
        holder.page = AnalysisPageOf(GetPageCache(), source, static_cast<int32_t>(p), false);
        holder.index = p;
    }
    left = right = 0.0f;
    if (!holder.page) return false;
    const size_t at = static_cast<size_t>(f & Paged::kPageOffsetMask);
    left = holder.page->samples[at];
    if (stereo && holder.page->channels >= 2) right = holder.page->samples[Paged::kPageFrames + at];
    return true;
}

// Writes (or, inside the crossfade, blends in) source frame `sourceFrame`
// at out[x]; returns 1 when its page could not be read.
int64_t PlaceFrame(const std::shared_ptr<Paged::Source>& source, int64_t sourceFrame, int64_t l, int32_t fade,
                   bool stereo, SpanPageHolder& holder, float* left, float* right, int64_t x) {
    float cl, cr;
    const bool read = PagedPair(source, sourceFrame, stereo, holder, cl, cr);
    if (l < fade) {
        float in, out;
        EqualPowerPan(static_cast<float>(l) / static_cast<float>(fade), in, out);
        left[x] = out * left[x] + in * cl;
        if (stereo) right[x] = out * right[x] + in * cr;
    } else {
        left[x] = cl;
        if (stereo) right[x] = cr;
    }
    return read ? 0 : 1;
}

// The first n frames of a paged voice, walking its segments with a running
// position.
int64_t ReadPagedSpan(const CachedAudio& voice, int64_t n, bool stereo, float* left, float* right) {
    const std::shared_ptr<Paged::Source>& source = voice.pagedSource;
    const int64_t available = source->outputFrames;
    SpanPageHolder holder;
    int64_t misses = 0;
    int64_t position = 0;
    for (const CachedAudio::Segment& seg : voice.streamSegments) {
        const int64_t first = position - seg.x;
        if (first >= n) break;
        for (int64_t l = 0; l < seg.l; ++l) {
            const int64_t x = first + l;
            const int64_t f = static_cast<int64_t>(seg.s) + l;
            if (x < 0 || x >= n || f < 0 || f >= available) continue;
            misses += PlaceFrame(source, f, l, seg.x, stereo, holder, left, right, x);
        }
        position += static_cast<int64_t>(seg.l) - seg.x;
    }
    return misses;
}

// Frames [from, from + m) of a paged voice into out[0..m), starting at the
// segment that sounds at `from` (or the one still fading out there).
int64_t ReadPagedRange(const CachedAudio& voice, int64_t from, int64_t m, bool stereo, float* left, float* right) {
    const std::vector<int64_t>& starts = voice.segmentFrames;
    const int64_t count = static_cast<int64_t>(voice.streamSegments.size());
    if (m <= 0 || count == 0 || static_cast<int64_t>(starts.size()) != count) return 0;
    const std::shared_ptr<Paged::Source>& source = voice.pagedSource;
    const int64_t available = source->outputFrames;
    const int64_t end = from + m;
    int64_t k = std::upper_bound(starts.begin(), starts.end(), from) - starts.begin() - 1;
    k = std::max<int64_t>(k, 0);
    while (k > 0 && starts[k - 1] + voice.streamSegments[k - 1].l > from) --k;
    SpanPageHolder holder;
    int64_t misses = 0;
    for (; k < count && starts[k] < end; ++k) {
        const CachedAudio::Segment& seg = voice.streamSegments[k];
        const int64_t v = starts[k];
        for (int64_t l = std::max<int64_t>(0, from - v), stop = std::min<int64_t>(end - v, seg.l); l < stop; ++l) {
            const int64_t f = static_cast<int64_t>(seg.s) + l;
            if (f < 0 || f >= available) continue;
            misses += PlaceFrame(source, f, l, seg.x, stereo, holder, left, right, v + l - from);
        }
    }
    return misses;
}

// Frames [from, from + m) of a voice played from its decoded entry.
int64_t ReadEntryRange(const CachedAudio& voice, int64_t from, int64_t m, float* left, float* right) {
    const size_t count = voice.streamSegments.size();
    if (count == 0 || voice.segmentFrames.size() != count) return 0;
    // A voice whose entry has gone cannot be heard at all.
    if (!voice.nativeEntry) return m;
    int32_t cursor = -1;
    for (int64_t j = 0; j < m; ++j) {
        float l, r;
        voice.ReadFrameAt(from + j, l, r, cursor);
        left[j] = l;
        if (right) right[j] = r;
    }
    return 0;
}

}  // namespace

bool CachedAudio::HasStereoSource() const {
    if (!stereo) return false;
    if (pagedSource) return pagedSource->pageChannels >= 2;
    if (!nativeEntry) return false;
    return nativeEntry->right.size() >=
           std::min<size_t>(nativeEntry->left.size(), static_cast<size_t>(std::max(nativeEntry->frames, 0)));
}

int64_t CachedAudio::ReadSpan(std::vector<float>& left, std::vector<float>& right, int64_t count) const {
    const int64_t n = std::max<int64_t>(0, std::min(count, sourceFrames));
    left.assign(static_cast<size_t>(n), 0.0f);
    right.assign(stereo ? static_cast<size_t>(n) : 0, 0.0f);
    if (n == 0) return 0;
    if (pagedSource) {
        const bool two = stereo && pagedSource->pageChannels > 1;
        return ReadPagedSpan(*this, n, two, left.data(), two ? right.data() : nullptr);
    }
    return ReadEntryRange(*this, 0, n, left.data(), stereo ? right.data() : nullptr);
}

int64_t CachedAudio::ReadSpanAt(float* left, float* right, int64_t start, int32_t count) const {
    if (count <= 0) return 0;
    std::fill(left, left + count, 0.0f);
    if (right) std::fill(right, right + count, 0.0f);
    const int64_t from = std::max<int64_t>(0, start);
    const int64_t m = std::min<int64_t>(sourceFrames, start + count) - from;
    if (m <= 0) return 0;
    const int64_t offset = from - start;
    if (pagedSource) {
        const bool two = right && HasStereoSource();
        return ReadPagedRange(*this, from, m, two, left + offset, two ? right + offset : nullptr);
    }
    return ReadEntryRange(*this, from, m, left + offset, right ? right + offset : nullptr);
}

int64_t CachedAudio::RenderSpanForExport(float* left, float* right, int64_t start, int32_t count,
                                         std::vector<float>& scratchLeft, std::vector<float>& scratchRight) const {
    if (count <= 0) return 0;
    if (ratio == 1.0) return ReadSpanAt(left, right, start, count);
    std::fill(left, left + count, 0.0f);
    if (right) std::fill(right, right + count, 0.0f);
    const int64_t from = std::max<int64_t>(0, start);
    const int64_t to = std::min<int64_t>(start + count, frames);
    if (to <= from) return 0;
    int64_t s0, s1;
    SourceSpanForOutput(ratio, sourceFrames, from, to, s0, s1);
    if (s1 <= s0) return 0;
    const int64_t span = s1 - s0;
    scratchLeft.assign(static_cast<size_t>(span), 0.0f);
    if (right) scratchRight.assign(static_cast<size_t>(span), 0.0f);
    else scratchRight.clear();
    const int64_t misses =
        ReadSpanAt(scratchLeft.data(), right ? scratchRight.data() : nullptr, s0, static_cast<int32_t>(span));
    ResampleWindowedSinc(ratio, sourceFrames, scratchLeft.data(), right ? scratchRight.data() : nullptr, s0, span, from,
                         to, left + (from - start), right ? right + (from - start) : nullptr);
    return misses;
}
