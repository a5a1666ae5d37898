// Reading a streamed voice on the audio thread: frames through its segment
// list straight from resident pages, whether the pages a span needs are
// there, and the resample window of a voice whose source runs at another rate.
#include <algorithm>
#include <atomic>
#include <cmath>

#include "engine/AudioMixerState.h"
#include "engine/SourceExtension.h"
#include "engine/VoiceSpan.h"
#include "engine/VoiceFades.h"
#include "library/Resampling.h"
#include "library/SourceAudioCaches.h"

namespace {

// Source frame f of a paged source. Each value whose page is not resident
// reads 0 and counts one miss: two for a stereo frame.
void PagedPair(const Paged::Source& source, int64_t f, bool stereo, float& left, float& right) {
    // Both outputs are cleared first, so every early return below leaves silence rather than stale
    // values.
    left = right = 0.0f;
    const int32_t channels = source.pageChannels;
    if (channels < 1) return;
    const bool twoChannels = stereo && channels >= 2;
    const Paged::Page* page = Paged::LoadResidentPage(source, f >> Paged::kPageShift);
    if (!page) {
        // The counter is only a tally and orders no other memory, so a relaxed add is enough here.
        Paged::pageMissFrames.fetch_add(twoChannels ? 2 : 1, std::memory_order_relaxed);
        return;
    }
    // Samples in a page are planar: the whole left channel comes first and the right one starts
    // kPageFrames later. The mask turns f into its position within the page.
    const float* at = page->samples.data() + (f & Paged::kPageOffsetMask);
    left = at[0];
    // A page can hold fewer channels than its source declares. Without this check the right read
    // would run beyond the page's own channels; with it the right value stays 0.
    if (twoChannels && page->channels >= 2) right = at[Paged::kPageFrames];
}

// Whether source frame f lies inside the voice's source: its pages, else its decoded samples.
bool InSource(const CachedAudio& voice, int64_t f) {
    if (f < 0) return false;
    // The paged source wins when a voice has both, here and in SourcePair. The two must agree, or
    // a frame would be admitted against one source and read from the other.
    if (voice.pagedSource) return f < voice.pagedSource->outputFrames;
    const RawAudioEntry* entry = voice.nativeEntry.get();
    // Bounded by the smaller of the buffer size and the declared frame count, so neither a short
    // buffer nor an over-long one is read past its usable part. A voice with no source at all
    // admits no frame.
    return entry && f < std::min<int64_t>(static_cast<int64_t>(entry->left.size()), entry->frames);
}

// The pair at source frame f, which InSource admitted.
void SourcePair(const CachedAudio& voice, int64_t f, bool stereo, float& left, float& right) {
    if (voice.pagedSource) {
        PagedPair(*voice.pagedSource, f, stereo, left, right);
        return;
    }
    // Dereferenced without a test, which is why InSource has to admit f first.
    const RawAudioEntry& entry = *voice.nativeEntry;
    left = entry.left[static_cast<size_t>(f)];
    // A right list short of the usable left length is no second channel.
    const bool twoChannels =
        stereo && entry.right.size() >= std::min<size_t>(entry.left.size(), static_cast<size_t>(std::max(entry.frames, 0)));
    right = twoChannels ? entry.right[static_cast<size_t>(f)] : 0.0f;
}

// Last segment whose offset lies at or before frame t (0 when none does).
int32_t SegmentHolding(const std::vector<int64_t>& offsets, int64_t t) {
    // Binary search over ascending offsets. With offsets 0, 900, 1800 and t = 1000, mid = 1 raises
    // lo to 1, then mid = 2 lowers hi to 1, and the answer is 1. An empty list also gives 0, so
    // callers check for that themselves.
    int32_t lo = 0;
    int32_t hi = static_cast<int32_t>(offsets.size()) - 1;
    while (lo < hi) {
        // Rounded up so that lo = mid always makes progress; rounded down, lo = 0 and hi = 1 would
        // loop forever.
        const int32_t mid = (lo + hi + 1) / 2;
        if (t < offsets[static_cast<size_t>(mid)]) hi = mid - 1;
        else lo = mid;
    }
    return lo;
}

}  // namespace

// Run this again after any change to streamSegments. Readers compare only the two list sizes, so
// an edit that keeps the count would go on playing at the old offsets.
void CachedAudio::BuildSegmentOffsets() {
    segmentFrames = SegmentOffsets(streamSegments);
}

// The mix at voice frame t, found by walking back from the given segment to one that has started.
// Inside a crossfade it calls itself for the segment before, so fades that overlap several
// segments nest correctly. Needs segmentFrames to be as long as streamSegments, which ReadFrameAt
// checks.
void CachedAudio::ReadSegmentFrame(int32_t segment, int64_t t, float& left, float& right) const {
    left = right = 0.0f;
    const bool two = stereo != 0;
    for (int32_t n = std::min<int32_t>(segment, static_cast<int32_t>(streamSegments.size()) - 1); n >= 0; --n) {
        const Segment& seg = streamSegments[static_cast<size_t>(n)];
        const int64_t d = t - segmentFrames[static_cast<size_t>(n)];
        if (d < 0) continue;
        // The latest segment begun by t has already ended, so this is a gap or the tail: silence,
        // with no look at older segments.
        if (d >= seg.l) return;
        // Widened before adding, so a large start plus d cannot overflow 32 bits.
        const int64_t src = static_cast<int64_t>(seg.s) + d;
        const bool in = InSource(*this, src);
        if (d < seg.x) {
            float pl = 0.0f, pr = 0.0f;
            ReadSegmentFrame(n - 1, t, pl, pr);
            // The incoming segment has no source frame here, so the earlier sound continues at
            // full level instead of being faded against nothing.
            if (!in) {
                left = pl, right = pr;
                return;
            }
            float cl, cr, gIn, gOut;
            SourcePair(*this, src, two, cl, cr);
            // The fade position runs from 0 up to just below 1: with x = 100 and d = 25 it is
            // 0.25. The first gain weights the incoming segment, the second the earlier sound.
            EqualPowerPan(static_cast<float>(d) / static_cast<float>(seg.x), gIn, gOut);
            left = cl * gIn + pl * gOut;
            right = cr * gIn + pr * gOut;
            return;
        }
        // Past the fade but outside the source, the loop goes on to the segment before, which may
        // still cover t.
        if (in) {
            SourcePair(*this, src, two, left, right);
            return;
        }
    }
}

// The first channel's length stands for all of them. SourceSample checks each channel's own length
// again, so a shorter one reads 0 past its end.
int64_t CachedAudio::MultichannelSourceFrames() const {
    if (pagedSourceAlt) return pagedSourceAlt->outputFrames;
    if (nativeMultichannel && !nativeMultichannel->channels.empty())
        return static_cast<int64_t>(nativeMultichannel->channels[0].size());
    return 0;
}

int32_t CachedAudio::SourceChannelCount() const {
    if (pagedSourceAlt) return pagedSourceAlt->pageChannels;
    if (nativeMultichannel) return static_cast<int32_t>(nativeMultichannel->channels.size());
    return 0;
}

// One channel of the multichannel source, paged first and decoded otherwise. A bad channel, a
// frame outside the source or a page that is not resident gives 0; only the last of these counts
// as a miss.
float CachedAudio::SourceSample(int32_t channel, int64_t f) const {
    if (channel < 0 || f < 0) return 0.0f;
    if (const Paged::Source* paged = pagedSourceAlt.get()) {
        if (channel >= paged->pageChannels || f >= paged->outputFrames) return 0.0f;
        const Paged::Page* page = Paged::LoadResidentPage(*paged, f >> Paged::kPageShift);
        if (!page) {
            Paged::pageMissFrames.fetch_add(1, std::memory_order_relaxed);
            return 0.0f;
        }
        if (channel >= page->channels) return 0.0f;
        // The same planar layout as in PagedPair: channel 2 begins 2 * kPageFrames into the page.
        return page->samples[static_cast<size_t>(channel * Paged::kPageFrames + (f & Paged::kPageOffsetMask))];
    }
    if (!nativeMultichannel || channel >= static_cast<int32_t>(nativeMultichannel->channels.size())) return 0.0f;
    const std::vector<float>& samples = nativeMultichannel->channels[static_cast<size_t>(channel)];
    return f < static_cast<int64_t>(samples.size()) ? samples[static_cast<size_t>(f)] : 0.0f;
}

// The single-channel counterpart of ReadSegmentFrame, with the same rules for gaps, fades and
// frames outside the source, but reading the multichannel source. It keeps no cursor: the caller's
// segment is only an upper bound from which it steps back.
float CachedAudio::ReadSegmentChannel(int32_t segment, int64_t t, int32_t channel) const {
    // Taking the shorter list keeps both lookups in range when the offsets are out of step; an
    // empty list gives -1 and ends in silence.
    int32_t n = std::min<int32_t>(segment, static_cast<int32_t>(std::min(streamSegments.size(), segmentFrames.size())) - 1);
    while (n >= 0 && t < segmentFrames[static_cast<size_t>(n)]) --n;
    if (n < 0) return 0.0f;
    const Segment& seg = streamSegments[static_cast<size_t>(n)];
    const int64_t d = t - segmentFrames[static_cast<size_t>(n)];
    if (d >= seg.l) return 0.0f;
    const int64_t src = static_cast<int64_t>(seg.s) + d;
    const bool in = src >= 0 && src < MultichannelSourceFrames();
    if (d >= seg.x) return in ? SourceSample(channel, src) : ReadSegmentChannel(n - 1, t, channel);
    const float previous = ReadSegmentChannel(n - 1, t, channel);
    if (!in) return previous;
    float gIn, gOut;
    EqualPowerPan(static_cast<float>(d) / static_cast<float>(seg.x), gIn, gOut);
    return SourceSample(channel, src) * gIn + previous * gOut;
}

// The cursor belongs to the caller and remembers the segment of the last frame read, so reading
// forward costs a comparison or two per frame rather than a search. Any starting value is
// accepted, since one out of range is replaced.
void CachedAudio::ReadFrameAt(int64_t frame, float& left, float& right, int32_t& cursor) const {
    left = right = 0.0f;
    const int32_t count = static_cast<int32_t>(streamSegments.size());
    if ((!pagedSource && !nativeEntry) || count == 0 || segmentFrames.size() != streamSegments.size() || frame < 0 ||
        frame >= sourceFrames) {
        return;
    }
    // The search is needed only for an unusable cursor or a jump backwards; forward movement is
    // handled by the stepping loop that follows.
    if (cursor < 0 || cursor >= count || frame < segmentFrames[static_cast<size_t>(cursor)]) {
        cursor = SegmentHolding(segmentFrames, frame);
    }
    while (cursor + 1 < count && frame >= segmentFrames[static_cast<size_t>(cursor + 1)]) ++cursor;
    // Most frames lie past the cursor segment's crossfade and inside the
    // source: read them straight, without the walk back through segments.
    const Segment& seg = streamSegments[static_cast<size_t>(cursor)];
    const int64_t d = frame - segmentFrames[static_cast<size_t>(cursor)];
    const int64_t src = static_cast<int64_t>(seg.s) + d;
    if (d >= seg.x && d < seg.l && InSource(*this, src)) {
        SourcePair(*this, src, stereo != 0, left, right);
        return;
    }
    // What remains are fades, gaps and frames outside the source, which may need earlier segments.
    ReadSegmentFrame(cursor, frame, left, right);
}

// Whether the source pages behind voice frames [from, to) are resident; 0 selects the stereo
// source, any other value the multichannel one. With no paged source, no usable segment plan or an
// empty span there is nothing to wait for, so the answer is true.
bool CachedAudio::PagesResident(int64_t from, int64_t to, int source) const {
    const Paged::Source* paged = source == 0 ? pagedSource.get() : pagedSourceAlt.get();
    const int32_t count = static_cast<int32_t>(streamSegments.size());
    if (!paged || count == 0 || segmentFrames.size() != streamSegments.size()) return true;
    from = std::max<int64_t>(from, 0);
    to = std::min<int64_t>(to, sourceFrames);
    if (from >= to) return true;
    const int32_t e = SegmentHolding(segmentFrames, from);
    // One segment early: the previous one still sounds in a crossfade.
    for (int32_t i = std::max(e - 1, 0); i < count && segmentFrames[static_cast<size_t>(i)] < to; ++i) {
        const Segment& seg = streamSegments[static_cast<size_t>(i)];
        const int64_t offset = segmentFrames[static_cast<size_t>(i)];
        const int64_t partFrom = std::max(from, offset);
        const int64_t partTo = std::min(offset + seg.l, to);
        // The segment taken one early has often ended before the span begins; it then needs no
        // pages.
        if (partFrom >= partTo) continue;
        if (!paged->opened) return false;
        // Voice frames become source frames: with s = 5000, offset 900 and partFrom 1000, a is
        // 5100. Both ends are cut to the source, because frames outside it are never read.
        const int64_t a = std::max<int64_t>(0, seg.s - offset + partFrom);
        const int64_t b = std::min<int64_t>(seg.s - offset + partTo, paged->outputFrames);
        // b is exclusive, so the last page is the one holding b - 1; a span ending exactly on a
        // page boundary does not ask for the next page.
        for (int64_t page = a >> Paged::kPageShift; a < b && page <= (b - 1) >> Paged::kPageShift; ++page) {
            if (!Paged::LoadResidentPage(*paged, page)) return false;
        }
    }
    return true;
}

// Takes output frames, unlike PagesResident, which takes source frames. At ratio 1 the two are the
// same; otherwise the span is first mapped to the source frames the resampler reads. The
// multichannel source is not checked.
bool CachedAudio::EnsurePagesFor(int64_t from, int64_t to) const {
    if (ratio == 1.0) return PagesResident(from, to, 0);
    from = std::max<int64_t>(from, 0);
    to = std::min<int64_t>(to, frames);
    if (from >= to) return true;
    int64_t first, last;
    SourceSpanForOutput(ratio, sourceFrames, from, to, first, last);
    // At least one source frame is asked about, even if the mapped span comes back empty.
    return PagesResident(first, std::max(last, first + 1), 0);
}

// Resamples a stretch of the voice starting at output frame first: the source span is read through
// the segment list into scratch, then filtered. Frames whose pages are absent enter the filter as
// 0, so residency should be checked beforehand with EnsurePagesFor.
void FillResampleWindow(ResampleWindow& window, const CachedAudio& voice, int64_t first, int64_t count) {
    window.voice = &voice;
    window.first = first;
    // Stays 0 on each early return, which marks the window as holding nothing.
    window.count = 0;
    // Written as a negated comparison so that a ratio that is not a number is refused too.
    if (first < 0 || first >= voice.frames || !(voice.ratio > 0.0) || voice.ratio > 4.0) return;
    // A request below 2 frames is raised to 2 and one above the window size is cut. At the voice's
    // end the window can still come out as a single frame.
    const int64_t end = std::min<int64_t>(first + std::min<int64_t>(std::max<int64_t>(count, 2), kResampleWindowFrames),
                                          voice.frames);
    int64_t a, b;
    SourceSpanForOutput(voice.ratio, voice.sourceFrames, first, end, a, b);
    if (b - a > kResampleScratchFrames) return;
    // A local copy: the voice is const here and its own playing position must not move because of
    // this look-ahead.
    int32_t cursor = voice.segmentCursor;
    for (int64_t f = a; f < b; ++f) {
        voice.ReadFrameAt(f, window.sourceLeft[static_cast<size_t>(f - a)], window.sourceRight[static_cast<size_t>(f - a)],
                          cursor);
    }
    // The scratch starts at source frame a, not 0, so a is passed along to let the resampler place
    // its taps.
    ResampleWindowedSinc(voice.ratio, voice.sourceFrames, window.sourceLeft.data(), window.sourceRight.data(), a, b - a,
                         first, end, window.left.data(), window.right.data());
    window.count = static_cast<int32_t>(end - first);
}
