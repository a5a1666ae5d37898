/*
 * Turns a voice's segment list into samples, laying the segments in order and crossfading each
 * into what is already there. RenderVoiceSpan and RenderBufferSpan render any span into separate
 * buffers; both pick the segment plan through WithVoiceSegments and share RenderSegments,
 * differing only in whether runs come from pages or from plain arrays. RenderFillChunks instead
 * fills a voice's own buffers from a block's chunks and rebuilds its segments and seam markers.
 * All of them rest on the placement rule of SegmentOffsets: a segment begins its crossfade length
 * before the end of the one before it.
 */
#include "engine/VoiceSpan.h"

#include <algorithm>

#include "engine/AudioMixerState.h"
#include "engine/FillPlacement.h"
#include "engine/SourceExtension.h"
#include "engine/SourceLoading.h"
#include "engine/SourceWindowReader.h"
#include "library/SourceAudio.h"

namespace {

// Source frames from o on of one channel as one run: its first sample (null
// where the source cannot give it) and how many frames the run holds.
struct SourceRun {
    // Null still comes with a valid count, so the renderer knows how much silence to write.
    const float* samples = nullptr;
    int64_t count = 0;
};

// Runs end at page boundaries; a page that cannot be had is a silent run.
struct PagedRuns {
    SourceWindowReader& reader;
    SourceRun operator()(int64_t o, int c) const {
        // The next page boundary. If a page held 4096 frames, o = 5000 would give 8192 and a run
        // of 3192 frames.
        const int64_t end = ((o >> Paged::kPageShift) + 1) << Paged::kPageShift;
        const Paged::Page* page = AnalysisWindowOf(reader, static_cast<int32_t>(o >> Paged::kPageShift));
        // Channel 0 is accepted whatever the page's channel count says; a second channel the page
        // lacks is a silent run.
        if (!page || c >= std::max(1, page->channels)) return {nullptr, end - o};
        return {page->samples.data() + c * Paged::kPageFrames + (o & Paged::kPageOffsetMask), end - o};
    }
};

// Plain arrays form a single run up to total. The second pointer may be null for mono, because the
// renderer then asks for channel 0 only.
struct BufferRuns {
    const float* channels[2];
    int64_t total;
    SourceRun operator()(int64_t o, int c) const { return {channels[c] + o, total - o}; }
};

// Lays the segments reaching into [from, to) over outs (already zeroed).
template <class Runs>
void RenderSegments(const std::vector<CachedAudio::Segment>& segments, const std::vector<int64_t>& offsets,
                    int64_t total, int channels, int64_t from, int64_t to, std::vector<float>* outs[2],
                    const Runs& runs) {
    if (offsets.empty() || to <= from) return;
    // Start two segments before the one holding from, so crossfades reaching into the span are laid.
    const int64_t holding = std::upper_bound(offsets.begin(), offsets.end(), from) - offsets.begin() - 1;
    for (size_t k = static_cast<size_t>(std::max<int64_t>(0, holding - 2)); k < offsets.size() && offsets[k] < to;
         ++k) {
        const CachedAudio::Segment& seg = segments[k];
        const int64_t at = offsets[k];
        // The early start can pick up segments that ended before the span; they add nothing.
        if (at + seg.l <= from) continue;
        const int64_t fade = std::max(0, seg.x);
        // j counts frames from the segment's own start, so both limits are relative to it: the
        // span's end or the segment's, whichever comes first.
        const int64_t last = std::min<int64_t>(to - at, seg.l);
        int64_t j = std::max<int64_t>(from - at, 0);
        // Blends the segment with what earlier ones left in the output. This works only because
        // segments are laid in ascending order and the buffers start out zeroed.
        for (; j < std::min(fade, last); ++j) {
            const int64_t o = seg.s + j;
            // Beyond either end of the source the output is left alone, so the earlier segment's
            // sound continues unfaded there.
            if (o >= total) break;
            if (o < 0) continue;
            float in = 0.0f, old = 0.0f;
            EqualPowerPan(static_cast<float>(j) / static_cast<float>(fade), in, old);
            for (int c = 0; c < channels; ++c) {
                // Output index 0 is voice frame from: with at = 900, from = 1000 and j = 100 it is
                // the first sample.
                float* out = outs[c]->data() + (at + j - from);
                const SourceRun run = runs(o, c);
                *out = in * (run.samples ? *run.samples : 0.0f) + old * *out;
            }
        }
        // The rest is copied run by run; copying stops at the source's last frame.
        while (j < last) {
            const int64_t o = seg.s + j;
            if (o >= total) break;
            if (o < 0) {
                // Jumps to where the source begins: with s = -30 and j = 0, o is -30 and j becomes
                // 30. The skipped frames keep the earlier segment's sound.
                j = std::min(last, j - o);
                continue;
            }
            int64_t n = std::min(last - j, total - o);
            // All channels advance together, so the step is the shortest run among them. The runs
            // are fetched again below because n must be settled before any copy.
            for (int c = 0; c < channels; ++c) {
                const SourceRun run = runs(o, c);
                n = std::min(n, run.count);
            }
            for (int c = 0; c < channels; ++c) {
                const SourceRun run = runs(o, c);
                float* out = outs[c]->data() + (at + j - from);
                // A page that cannot be had is written as zeros, covering the earlier segment,
                // unlike frames outside the source, which are not written at all.
                if (run.samples)
                    std::copy_n(run.samples, n, out);
                else
                    std::fill_n(out, n, 0.0f);
            }
            j += n;
        }
    }
}

// The segments and offsets a voice plays: a streamed voice's stream segments
// when its offsets match them, else its segments.
template <class Body>
void WithVoiceSegments(const CachedAudio& voice, const Body& body) {
    // Offsets of a different count belong to another plan and would index wrongly, so the voice's
    // plain segments are used instead, with offsets computed on the spot.
    const bool streamedPlan = !voice.streamSegments.empty() && voice.segmentFrames.size() == voice.streamSegments.size();
    if (streamedPlan) {
        body(voice.streamSegments, voice.segmentFrames);
    } else {
        const std::vector<int64_t> computed = SegmentOffsets(voice);
        body(voice.segments, computed);
    }
}

}  // namespace

std::vector<int64_t> SegmentOffsets(const CachedAudio& voice) { return SegmentOffsets(voice.segments); }

// Each segment starts x frames before the running end, and the end then grows by l - x. Lengths
// 1000 and 500 with crossfades 0 and 100 give offsets 0 and 900 and an end of 1400. A first
// segment with a crossfade gets a negative offset.
std::vector<int64_t> SegmentOffsets(const std::vector<FillChunk>& segments) {
    std::vector<int64_t> offsets;
    offsets.reserve(segments.size());
    int64_t end = 0;
    for (const FillChunk& s : segments) {
        offsets.push_back(end - s.x);
        end += int64_t(s.l) - s.x;
    }
    return offsets;
}

// Renders voice frames [from, to) through the page reader. Both outputs are resized here; mono
// leaves the second empty, and frames that no segment covers stay 0.
void RenderVoiceSpan(const CachedAudio& voice, SourceWindowReader& reader, int64_t total, bool stereo, int64_t from,
                     int64_t to, std::vector<float>& out0, std::vector<float>& out1) {
    const int64_t count = std::max<int64_t>(0, to - from);
    out0.assign(count, 0.0f);
    out1.assign(stereo ? count : 0, 0.0f);
    std::vector<float>* outs[2] = {&out0, &out1};
    WithVoiceSegments(voice, [&](const std::vector<CachedAudio::Segment>& segments, const std::vector<int64_t>& offsets) {
        RenderSegments(segments, offsets, total, stereo ? 2 : 1, from, to, outs, PagedRuns{reader});
    });
}

// The same rendering from arrays in memory. Each given channel must hold total frames; a null
// right means mono.
void RenderBufferSpan(const CachedAudio& voice, const float* left, const float* right, int64_t total, int64_t from,
                      int64_t to, std::vector<float>& out0, std::vector<float>& out1) {
    const int64_t count = std::max<int64_t>(0, to - from);
    out0.assign(count, 0.0f);
    out1.assign(right ? count : 0, 0.0f);
    std::vector<float>* outs[2] = {&out0, &out1};
    WithVoiceSegments(voice, [&](const std::vector<CachedAudio::Segment>& segments, const std::vector<int64_t>& offsets) {
        RenderSegments(segments, offsets, total, right ? 2 : 1, from, to, outs, BufferRuns{{left, right}, total});
    });
}

// Renders the block's chunks into the voice's own buffers, from the given channels or, when left
// is null, from the file. A failed load returns false before the voice has been touched.
bool RenderFillChunks(const ResultBlock& block, int rate, CachedAudio& voice, const std::vector<float>* left,
                       const std::vector<float>* right, float seconds) {
    std::shared_ptr<const RawAudioEntry> read;  // the cache's own buffers, only read here
    bool stereo = block.fmt != 0 && right && !right->empty();
    if (!left) {
        const int64_t needed = FillChunksEnd(block.fillChunks);
        // The span runs from the start of the file to the end of the chunks, since chunk starts
        // count from source frame 0. The guard on rate avoids a division by zero.
        const double span = SpanChunkSeconds(static_cast<double>(needed) / std::max(rate, 1));
        read = LoadNativeSource(block.filepath, 0.0f, static_cast<float>(span), rate, block.fmt != 0);
        if (!read || read->frames <= 0) return false;
        // What was loaded decides, not the format the block asked for. The pointers stay valid
        // because read holds the entry until the function returns.
        stereo = read->stereo;
        left = &read->left;
        right = &read->right;
    }
    // A positive length from the caller overrides the block's. Chunks beyond it are cut, and a
    // longer one leaves silence at the end.
    const float d = seconds > 0.0f ? seconds : block.duration;
    const int64_t total = static_cast<int64_t>(static_cast<double>(rate) * d);
    voice.samplesLeft.assign(static_cast<size_t>(std::max<int64_t>(total, 0)), 0.0f);
    voice.samplesRight.assign(stereo ? voice.samplesLeft.size() : 0, 0.0f);
    voice.stereo = stereo ? 1 : 0;
    voice.length = static_cast<int32_t>(std::max<int64_t>(total, 0));
    // Markers and segments from an earlier render must go first, or the new ones would be appended
    // to them.
    ClearVoiceScratch(voice);
    voice.segments.clear();
    voice.segmentCount = 0;

    const int64_t sourceLength = static_cast<int64_t>(left->size());
    const int64_t rightLength = stereo ? static_cast<int64_t>(right->size()) : 0;
    int64_t t = 0;
    for (const FillChunk& chunk : block.fillChunks) {
        const int64_t w = std::max(0, chunk.x);
        for (int64_t j = 0; j < chunk.l; ++j) {
            // t is the end of the sound laid so far, so a chunk starts w frames earlier: with t =
            // 1000 and w = 100 it begins at 900 and fades over the last 100 frames.
            const int64_t out = t - w + j;
            const int64_t src = int64_t(chunk.s) + j;
            // Skipped frames keep whatever earlier chunks wrote, or silence.
            if (out < 0 || out >= total || src < 0 || src >= sourceLength) continue;
            if (j < w) {
                float in = 0.0f, old = 0.0f;
                EqualPowerPan(static_cast<float>(j) / static_cast<float>(w), in, old);
                voice.samplesLeft[out] = in * (*left)[src] + old * voice.samplesLeft[out];
                if (stereo)
                    voice.samplesRight[out] =
                        in * (src < rightLength ? (*right)[src] : 0.0f) + old * voice.samplesRight[out];
            } else {
                voice.samplesLeft[out] = (*left)[src];
                if (stereo) voice.samplesRight[out] = src < rightLength ? (*right)[src] : 0.0f;
            }
        }
        if (w > 0 && total > 0) {
            // The middle of the fade as a fraction of the voice: t = 1000, w = 100 and total =
            // 2000 give 0.475, with a width of 0.05. A marker at or beyond either end is dropped.
            const float centre = static_cast<float>(t - w / 2) / static_cast<float>(total);
            if (centre > 0.0f && centre < 1.0f)
                voice.AddGainPoint(centre, static_cast<float>(w) / static_cast<float>(total));
        }
        // The chunk is kept whole even where the output was cut, so the list describes the full
        // plan rather than the part rendered.
        voice.segments.push_back(chunk);
        t += int64_t(chunk.l) - w;
    }
    // Chunks were pushed directly, not through AddSourceSegment, so the count has to be brought
    // into step here.
    voice.segmentCount = static_cast<int32_t>(voice.segments.size());
    return true;
}
