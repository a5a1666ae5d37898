#include "engine/VoiceSpan.h"

#include <algorithm>

#include "engine/AudioMixerState.h"
#include "engine/SourceExtension.h"
#include "engine/SourceWindowReader.h"

namespace {

// Channel c of source sample i, 0 when its page cannot be had.
float PageSample(SourceWindowReader& reader, int64_t i, int c) {
    const Paged::Page* page = AnalysisWindowOf(reader, static_cast<int32_t>(i >> Paged::kPageShift));
    if (!page || c >= std::max(1, page->channels)) return 0.0f;
    return page->samples[c * Paged::kPageFrames + (i & Paged::kPageOffsetMask)];
}

}  // namespace

std::vector<int64_t> SegmentOffsets(const CachedAudio& voice) { return SegmentOffsets(voice.segments); }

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

void RenderVoiceSpan(const CachedAudio& voice, SourceWindowReader& reader, int64_t total, bool stereo, int64_t from,
                     int64_t to, std::vector<float>& out0, std::vector<float>& out1) {
    const int64_t count = std::max<int64_t>(0, to - from);
    out0.assign(count, 0.0f);
    out1.assign(stereo ? count : 0, 0.0f);
    const std::vector<int64_t> offsets = SegmentOffsets(voice);
    if (offsets.empty() || count == 0) return;
    const int channels = stereo ? 2 : 1;
    std::vector<float>* outs[2] = {&out0, &out1};
    // Start two segments before the one holding from, so crossfades reaching into the span are laid.
    const int64_t holding = std::upper_bound(offsets.begin(), offsets.end(), from) - offsets.begin() - 1;
    for (size_t k = static_cast<size_t>(std::max<int64_t>(0, holding - 2)); k < offsets.size() && offsets[k] < to;
         ++k) {
        const CachedAudio::Segment& seg = voice.segments[k];
        const int64_t at = offsets[k];
        if (at + seg.l <= from) continue;
        const int64_t fade = std::max(0, seg.x);
        const int64_t last = std::min<int64_t>(to - at, seg.l);
        for (int64_t j = std::max<int64_t>(from - at, 0); j < last; ++j) {
            const int64_t o = seg.s + j;
            if (o >= total) break;
            const int64_t out = at + j - from;
            if (o < 0 || out < 0) continue;
            if (j < fade) {
                float in = 0.0f, old = 0.0f;
                EqualPowerPan(static_cast<float>(j) / static_cast<float>(fade), in, old);
                for (int c = 0; c < channels; ++c)
                    (*outs[c])[out] = in * PageSample(reader, o, c) + old * (*outs[c])[out];
            } else {
                for (int c = 0; c < channels; ++c) (*outs[c])[out] = PageSample(reader, o, c);
            }
        }
    }
}
