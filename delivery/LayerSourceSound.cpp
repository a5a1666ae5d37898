/*
 * Finds out whether the audio a layer draws from its source files holds any nonzero sample. A
 * Scatter layer is first reduced to merged time ranges of its sounding hits; other layers give one
 * range, and an Alloy adds its two bands. Each range goes to SourceRangeSounds, which opens the
 * file, reads it in blocks and stops at the first sounding sample. LayerPlaysNothing answers from
 * the hits alone and opens no file.
 */
#include "delivery/LayerSourceSound.h"

#include <algorithm>
#include <cmath>
#include <tuple>
#include <vector>

#include "core/ResultBlock.h"
#include "core/SoundFileReader.h"

namespace {

// Counted in frames, so the read buffer is this many times the channel count.
constexpr sf_count_t kSoundCheckBlockFrames = 16384;

bool HitSounds(const ScatterHit& hit) {
    const float level = hit.gain * hit.densityGain;
    // A gain of 0.5 with a densityGain of 0 gives level 0, so the hit is silent; a NaN or infinite
    // level counts as silent too.
    return hit.sliceLength > 0.0f && std::isfinite(level) && level > 0.0f;
}

// One range of a Scatter member, in seconds.
struct MemberRange {
    int32_t member = 0;
    double start = 0.0;
    double end = 0.0;
};

// The slices the sounding hits play, overlapping ones joined, so every part
// of a member is read once however many hits share it.
std::vector<MemberRange> ScatterRanges(const ResultBlock& layer) {
    std::vector<MemberRange> ranges;
    for (const ScatterHit& hit : layer.scatterHits) {
        // The bounds check here is what lets LayerSourcesSound index scatterSources with the
        // member unchecked.
        if (!HitSounds(hit) || hit.member >= layer.scatterSources.size()) continue;
        // A negative start moves to 0 but the length stays whole: start -0.5 with length 2 gives 0
        // to 2.
        const double start = std::max(0.0, double(hit.sliceStart));
        ranges.push_back({int32_t(hit.member), start, start + double(hit.sliceLength)});
    }
    // The joining below compares a range only with the last joined one, so it needs them ordered
    // by member, then start.
    std::sort(ranges.begin(), ranges.end(), [](const MemberRange& a, const MemberRange& b) {
        return std::tie(a.member, a.start) < std::tie(b.member, b.start);
    });
    std::vector<MemberRange> joined;
    for (const MemberRange& r : ranges) {
        // Ranges that only touch are joined too: 0-2, 1-4 and 5-6 of one member become 0-4 and
        // 5-6. Taking the larger end keeps a long range that encloses a shorter one.
        if (!joined.empty() && joined.back().member == r.member && r.start <= joined.back().end)
            joined.back().end = std::max(joined.back().end, r.end);
        else
            joined.push_back(r);
    }
    return joined;
}

}  // namespace

bool LayerPlaysNothing(const ResultBlock& layer) {
    // With no hits at all none_of is true, so an empty Scatter layer plays nothing.
    return layer.procMode == ProcScatter && std::none_of(layer.scatterHits.begin(), layer.scatterHits.end(), HitSounds);
}

bool SourceRangeSounds(const std::string& path, double offset, double duration) {
    if (path.empty()) return false;
    SoundReader file;
    if (!OpenSoundReader(path, file)) return false;
    const SF_INFO& info = file.info;
    if (info.samplerate <= 0 || info.channels <= 0 || info.frames <= 0) return false;
    const double rate = double(info.samplerate);
    const double frames = double(info.frames);
    // In double until clamped: an odd offset must not overflow.
    const sf_count_t first = sf_count_t(std::clamp(std::floor(std::max(offset, 0.0) * rate), 0.0, frames));
    // The range is rounded outwards to whole frames: at a rate of 10, offset 0.25 and duration 0.5
    // give first 2 and end 8, so 6 frames are read.
    const double end = duration > 0.0 ? std::min(frames, std::ceil((std::max(offset, 0.0) + duration) * rate)) : frames;
    const sf_count_t count = sf_count_t(end) - first;
    // An offset past the end was clamped to the frame count, which leaves count at 0 and the range
    // silent.
    if (count <= 0 || sf_seek(file.handle, first, SEEK_SET) < 0) return false;
    std::vector<float> block(size_t(kSoundCheckBlockFrames) * size_t(info.channels));
    for (sf_count_t done = 0; done < count;) {
        const sf_count_t got =
            sf_readf_float(file.handle, block.data(), std::min(kSoundCheckBlockFrames, count - done));
        // A read that yields nothing ends the loop, which would otherwise never advance; what was
        // read up to here was silent.
        if (got <= 0) break;
        const auto last = block.begin() + std::ptrdiff_t(got * info.channels);
        if (std::any_of(block.begin(), last, [](float x) { return x != 0.0f && std::isfinite(x); })) return true;
        done += got;
    }
    return false;
}

bool LayerSourcesSound(const ResultBlock& layer) {
    if (layer.procMode == ProcScatter) {
        for (const MemberRange& r : ScatterRanges(layer))
            if (SourceRangeSounds(layer.scatterSources[size_t(r.member)].filepath, r.start, r.end - r.start))
                return true;
        return false;
    }
    // A fill loops its source from its offset on, however long the layer.
    const double length = layer.procMode == ProcFill ? 0.0 : double(layer.sourceDuration);
    if (SourceRangeSounds(layer.filepath, layer.sourceOffset, length)) return true;
    if (layer.procMode != ProcAlloy) return false;
    for (const AlloyBandRef* band : {&layer.alloyMid, &layer.alloyHigh})
        if (SourceRangeSounds(band->filepath, band->offset, band->duration)) return true;
    return false;
}
