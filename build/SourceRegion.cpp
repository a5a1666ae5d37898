/*
 * Picks the stretch of a sound file that an event plays and measures the hit and the fades that go
 * with it. Depending on length and mode the stretch is the whole file, a random piece, the best
 * match to a curve, or a piece of a segment drawn by weight. Outside the fill mode the hit is
 * found before the fades, because both fades are measured relative to it. Times are in seconds,
 * and a hit counts from the start of its region, not of the file. The measuring functions open the
 * file anew on each call and return a fixed value when that fails.
 */
#include "build/SourceRegion.h"

#include <algorithm>
#include <cmath>

#include "build/Correlation.h"
#include "build/RandomDraw.h"
#include "core/ShapeType.h"
#include "core/SoundFileReader.h"
#include "library/SourceEnvelope.h"

namespace {

constexpr int kReadBlockFrames = 8192;
constexpr float kPeakSearchSeconds = 300.0f;
constexpr int kOnsetWindowsPerSecond = 500;
constexpr int kOnsetMinWindow = 32;
constexpr int kOnsetChunkSamples = 262144;
constexpr float kOnsetSilence = 1e-6f;
constexpr float kOnsetFraction = 0.2f;

constexpr int kLevelHopsPerSecond = 200;  // 5 ms
constexpr int kMaxLevelWindows = 2000;
constexpr float kLevelSilence = 1e-6f;
constexpr float kShortestSpan = 0.01f;
constexpr float kFadeInSeconds = 2.0f;  // read for the fade-in at most

constexpr float kUsedOverlapSeconds = 0.03f;
constexpr float kUsedWeightKept = 0.02f;
constexpr float kShortestRegion = 0.04f;
constexpr float kRegionBandSilence = 1e-8f;

// Opens path and seeks to trunc(start x rate), clamped to the file. The
// frame there is returned in first.
bool OpenAt(const std::string& path, float start, SoundReader& file, sf_count_t& first) {
    if (!OpenSoundReader(path, file)) return false;
    const double wanted = std::trunc(static_cast<double>(start) * file.info.samplerate);
    // NaN is caught before the clamp, which would let it through to a cast with no defined result.
    // A start past the end lands on the frame count, leaving the caller nothing to read.
    first = std::isnan(wanted) ? 0 : static_cast<sf_count_t>(std::clamp(wanted, 0.0, double(file.info.frames)));
    return sf_seek(file.handle, first, SEEK_SET) == first;
}

// Frames of a span in seconds, truncated; NaN and negatives give none.
sf_count_t SpanFrames(double seconds, int rate) {
    const double frames = std::trunc(seconds * rate);
    // The comparison is false for NaN, which so gives 0. The upper limit keeps the cast within a
    // 64-bit count.
    return frames > 0.0 ? static_cast<sf_count_t>(std::min(frames, 9.0e18)) : 0;
}

// Up to frames frames as interleaved floats; cut to what arrived.
std::vector<float> ReadSpan(SoundReader& file, sf_count_t frames, sf_count_t& got) {
    const int channels = file.info.channels;
    std::vector<float> samples;
    got = 0;
    std::vector<float> block(static_cast<size_t>(kReadBlockFrames) * channels);
    while (got < frames) {
        const sf_count_t n = sf_readf_float(file.handle, block.data(), std::min<sf_count_t>(kReadBlockFrames, frames - got));
        // The file may end early, so callers must go by got: samples holds exactly got * channels
        // values.
        if (n < 1) break;
        samples.insert(samples.end(), block.begin(), block.begin() + n * channels);
        got += n;
    }
    return samples;
}

// RMS over all channels of each 5 ms hop, window j spanning hops j - 1 and j.
std::vector<float> HopLevels(const std::vector<float>& samples, int channels, sf_count_t got, sf_count_t hop,
                             sf_count_t windows) {
    std::vector<float> levels(static_cast<size_t>(windows), 0.0f);
    for (sf_count_t j = 0; j < windows; ++j) {
        // Neighbouring windows share one hop, and window 0 has only its own. With a hop of 220,
        // window 3 covers frames 440 to 880.
        const sf_count_t from = std::max<sf_count_t>(0, (j - 1) * hop);
        const sf_count_t to = std::min((j + 1) * hop, got);
        // Windows beyond the frames that were read stay at level 0; this also avoids dividing by a
        // frame count of zero.
        if (to <= from) continue;
        double sum = 0.0;
        for (sf_count_t k = from * channels; k < to * channels; ++k) sum += double(samples[k]) * samples[k];
        levels[j] = static_cast<float>(std::sqrt(sum / static_cast<double>((to - from) * channels)));
    }
    return levels;
}

// Rates a start position by two things: how near its loudest band lies to the target's, and how
// well the two shapes correlate. With weight 0.3, peaks 0.25 apart and a correlation of 0.8 the
// score is 0.3 * 0.75 + 0.7 * 0.8 = 0.785.
float ProfileScore(const std::vector<float>& bins, float cap, float position, float wanted, const float* target,
                   float targetPeak, float weight) {
    float profile[kProfileBands];
    EnvelopeBins(bins, cap, position, wanted, profile, kProfileBands);
    const float corr = CenteredCrossCorrelation(profile, target, kProfileBands);
    int peakBand = 0;
    float best = std::max(0.0f, profile[0]);
    for (int i = 1; i < kProfileBands; ++i)
        if (profile[i] > best) {
            best = profile[i];
            peakBand = i;
        }
    const float at = (static_cast<float>(peakBand) + 0.5f) / kProfileBands;
    return weight * (1.0f - std::fabs(at - targetPeak)) + (1.0f - weight) * corr;
}

// Fades measured around a hit that the region keeps unclamped.
void MeasureFades(const std::string& path, SourceRegion& region) {
    // A hit in the first 10 ms leaves too little sound before it, and the fade-in measurement
    // would only return its fixed value for so short a span. The whole region is used then.
    const float span = region.hitTime > kShortestSpan ? region.hitTime : region.length;
    region.fadeIn = MeasureSourceSectionEnvelope(path, region.start, span);
    region.fadeOut = MeasureSourceSection(path, region.start, region.length, region.hitTime);
}

// A NaN or negative hit becomes 0, any other is kept within the region.
void ClampHitAndMeasureFades(const std::string& path, SourceRegion& region) {
    if (std::isnan(region.hitTime) || region.hitTime < 0.0f)
        region.hitTime = 0.0f;
    else
        region.hitTime = std::min(std::max(0.0f, region.length), region.hitTime);
    MeasureFades(path, region);
}

// The start is drawn from the room left after the wanted length, not counting the tail, so near
// the end the tail is cut. In a 5 s file with 2 s wanted and a tail of 0.24 s, a start at 2.9 s
// gives min(2.24, 2.1) = 2.1 s.
SourceRegion RandomCurveRegion(const std::string& path, float duration, float wanted, float tail, uint32_t& seed) {
    SourceRegion region;
    region.start = static_cast<float>(DrawUnit(seed)) * std::max(0.0f, duration - wanted);
    region.length = std::min(wanted + tail, duration - region.start);
    region.hitTime = PeakTimeInRegion(path, region.start, region.length);
    MeasureFades(path, region);
    return region;
}

// Slides a window of the wanted length along the file's energy bins and keeps the start that
// scores best. A band template takes precedence over the curve. With neither of them, with hardly
// any room to slide, or without bins, the start is random.
SourceRegion CurveMatchRegion(const LibraryFile& file, float wanted, uint32_t& seed, const float* curve,
                              float curveScale, float defaultPeak, const float* bandTemplate) {
    const float duration = file.duration;
    // Extra sound after the wanted length: 12 % of it, reaching the limit of 0.3 s at 2.5 s.
    const float tail = std::min(0.3f, 0.12f * wanted);
    float span = duration - wanted;
    if ((!curve && !bandTemplate) || span <= kShortestSpan)
        return RandomCurveRegion(file.path, duration, wanted, tail, seed);
    float target[kProfileBands];
    if (bandTemplate)
        std::copy(bandTemplate, bandTemplate + kProfileBands, target);
    else
        ResampleCurve(curve, curveScale, target, kProfileBands);
    const std::vector<float> bins = LoadSourceEnergyBins(file.path, kSourceEnergyBinsPerSecond);
    if (bins.empty()) return RandomCurveRegion(file.path, duration, wanted, tail, seed);

    const float weight = bandTemplate ? 0.25f : 0.3f;
    const float cap = std::min(kSourceEnvelopeMaxSeconds, duration);
    // The bins are taken to span only cap seconds, so in a longer file the last start is moved
    // forward to let the window end there.
    if (duration > cap) span = std::max(0.0f, cap - wanted);
    // Stays at defaultPeak only if no band is above -1; otherwise it becomes the centre of the
    // highest band, the first one on a tie.
    float targetPeak = defaultPeak;
    float bestValue = -1.0f;
    for (int i = 0; i < kProfileBands; ++i)
        if (target[i] > bestValue) {
            bestValue = target[i];
            targetPeak = (static_cast<float>(i) + 0.5f) / kProfileBands;
        }

    // Some 20 starts per second within fixed bounds: a 3 s span gives 60 starts about 0.051 s
    // apart, a 30 s span stops at 240, about 0.126 s apart. The lower bound also keeps the divisor
    // below from reaching zero.
    const int steps = std::clamp(static_cast<int>(span * 20.0f), 12, 240);
    const float step = span / static_cast<float>(steps - 1);
    float bestScore = -1.0f;
    float best = 0.0f;
    for (int i = 0; i < steps; ++i) {
        const float p = static_cast<float>(i) * step;
        const float score = ProfileScore(bins, cap, p, wanted, target, targetPeak, weight);
        // A NaN score fails this test, so if no start gets a usable score the region begins at 0.
        if (score > bestScore) {
            bestScore = score;
            best = p;
        }
    }
    // A coarse grid is refined by probing at quarter steps around the best start: for 1.0 s and a
    // step of 0.2 s the first probe is at 0.85 s. Since best can change inside the loop, later
    // probes are offset from the new place.
    if (step > kShortestSpan) {
        for (int k : {-3, -2, -1, 1, 2, 3}) {
            float p = std::clamp(best + static_cast<float>(k) * step * 0.25f, 0.0f, std::max(0.0f, span));
            if (std::isnan(p)) p = 0.0f;
            const float score = ProfileScore(bins, cap, p, wanted, target, targetPeak, weight);
            if (score > bestScore) {
                bestScore = score;
                best = p;
            }
        }
    }
    SourceRegion region;
    region.start = best;
    region.length = std::min(wanted + tail, duration - best);
    region.hitTime = PeakTimeInRegion(file.path, region.start, region.length);
    ClampHitAndMeasureFades(file.path, region);
    return region;
}

// Draws one segment with a chance in proportion to its weight, then fits the region into it so
// that the loudest moment comes early in the region.
SourceRegion SegmentRegion(const LibraryFile& file, float wanted, int32_t mode, uint32_t& seed,
                           const std::vector<UsedRegion>* usedRegions) {
    const float duration = file.duration;
    const float withTail = wanted + std::min(0.4f, 0.15f * wanted);
    const std::vector<SoundRegion> segments = LoadSourceEnvelope(file.path, duration, kSourceShortestRegion);
    SourceRegion region;
    // Without segments the region begins at the file's start and its hit is the loudest frame,
    // whatever the mode.
    if (segments.empty()) {
        region.length = std::min(withTail, duration);
        region.hitTime = PeakTimeInRegion(file.path, 0.0f, region.length);
        MeasureFades(file.path, region);
        return region;
    }
    const std::vector<float> weights = SegmentWeights(segments, FirstMemberOf(file.path), usedRegions);
    float sum = 0.0f;
    for (float w : weights) sum += w;
    size_t chosen = 0;
    // With a single segment, or when all weights are zero, the first segment is taken and nothing
    // is drawn.
    if (segments.size() >= 2 && sum > 0.0f) {
        const float target = static_cast<float>(DrawUnit(seed)) * sum;
        float running = 0.0f;
        for (size_t i = 0; i < weights.size(); ++i) {
            running += weights[i];
            // Weights 0.6, 0.2 and 0.2 with a target of 0.7 give running sums 0.6 and 0.8, so the
            // second segment is chosen.
            if (running >= target) {
                chosen = i;
                break;
            }
        }
    }
    const float s = segments[chosen].start;
    const float e = segments[chosen].end;
    const float available = e - s;
    // A segment with room to spare has its loudest frame placed 40 % of the wanted length into the
    // region, within the segment's bounds. For a segment from 2 to 6 s, a peak 3 s into it and 1 s
    // wanted, the candidate is 2 + 3 - 0.4 = 4.6 s; the latest start is 6 - 1.15 = 4.85 s, so 4.6
    // s stands.
    if (available > 1.1f * withTail) {
        const float candidate = s + PeakTimeInRegion(file.path, s, available) - 0.4f * wanted;
        region.start = !std::isnan(candidate) && candidate >= s ? std::min(std::max(s, e - withTail), candidate) : s;
        region.length = std::min(e - region.start, withTail);
    } else {
        region.start = s;
        region.length = std::min(withTail, available);
    }
    region.start = std::max(region.start, 0.0f);
    // The shortest length is applied last and so takes precedence over what is left of the file.
    region.length = std::max(std::min(duration - region.start, region.length), kShortestRegion);
    region.hitTime = mode == ShapeSpot ? OnsetTimeInRegion(file.path, region.start, region.length)
                                       : PeakTimeInRegion(file.path, region.start, region.length);
    ClampHitAndMeasureFades(file.path, region);
    return region;
}

}  // namespace

// The curve, its scale, the default peak and the band template matter only to the Bloom and
// Contour modes, usedRegions only to the segment draw. Both are ignored when the file is no longer
// than the wanted length.
SourceRegion ChooseSourceRegion(const LibraryFile& file, float wantedLength, int32_t mode, uint32_t& seed,
                                const float* curve, float curveScale, float defaultPeak,
                                const std::vector<UsedRegion>* usedRegions, const float* bandTemplate) {
    const float duration = file.duration;
    SourceRegion region;
    // There is nothing to choose here: the whole file is used, and the region may be shorter than
    // what was asked for.
    if (wantedLength >= duration) {
        region.length = duration;
        region.hitTime = mode == ShapeSpot ? OnsetTimeInRegion(file.path, 0.0f, duration)
                                           : PeakTimeInRegion(file.path, 0.0f, duration);
        MeasureFades(file.path, region);
        return region;
    }
    if (mode == ShapeFill) {
        region.start = static_cast<float>(DrawUnit(seed)) * (duration - wantedLength);
        region.length = wantedLength;
        region.fadeIn = MeasureSourceSectionEnvelope(file.path, region.start, wantedLength);
        // No hit: the fade-out is measured as if it lay halfway.
        region.fadeOut = MeasureSourceSection(file.path, region.start, wantedLength, 0.5f * wantedLength);
        return region;
    }
    if (mode == ShapeBloom || mode == ShapeContour)
        return CurveMatchRegion(file, wantedLength, seed, curve, curveScale, defaultPeak, bandTemplate);
    return SegmentRegion(file, wantedLength, mode, seed, usedRegions);
}

// A segment weighs as much as its peak, cut to 2 % when a used region of the same group overlaps
// it by more than 0.03 s. A peak of 0.8 drops to 0.016, so used segments can still be drawn when
// there is little else.
std::vector<float> SegmentWeights(const std::vector<SoundRegion>& segments, const std::string& groupKey,
                                  const std::vector<UsedRegion>* usedRegions) {
    std::vector<float> weights;
    weights.reserve(segments.size());
    for (const SoundRegion& segment : segments) {
        float weight = segment.peak;
        if (usedRegions)
            for (const UsedRegion& used : *usedRegions) {
                if (used.groupKey != groupKey) continue;
                // Negative when the two do not touch. A use from 1.0 to 1.5 s and a segment from
                // 1.4 to 2.0 s overlap by 0.1 s.
                const float overlap = std::min(used.sourceStart + used.sourceLength, segment.end) -
                                      std::max(used.sourceStart, segment.start);
                if (overlap > kUsedOverlapSeconds) {
                    // Leaving the loop here applies the cut once, however many uses overlap.
                    weight *= kUsedWeightKept;
                    break;
                }
            }
        weights.push_back(weight);
    }
    return weights;
}

// Adds up the absolute values of all channels for each frame and returns the time of the highest
// sum, counted from start. On a tie the earliest frame wins. Only the first 300 s are searched,
// and an unreadable file gives 0.
float PeakTimeInRegion(const std::string& path, float start, float length) {
    SoundReader file;
    sf_count_t first = 0;
    if (!OpenAt(path, start, file, first)) return 0.0f;
    const int rate = file.info.samplerate;
    const int channels = file.info.channels;
    const sf_count_t frames = std::min({file.info.frames - first, SpanFrames(length, rate),
                                        SpanFrames(kPeakSearchSeconds, rate)});
    std::vector<float> block(static_cast<size_t>(kReadBlockFrames) * channels);
    sf_count_t done = 0;
    sf_count_t loudest = 0;
    float loudestSum = -1.0f;
    while (done < frames) {
        const sf_count_t n =
            sf_readf_float(file.handle, block.data(), std::min<sf_count_t>(kReadBlockFrames, frames - done));
        if (n < 1) break;
        for (sf_count_t i = 0; i < n; ++i) {
            float sum = 0.0f;
            for (int c = 0; c < channels; ++c) sum += std::fabs(block[i * channels + c]);
            if (sum > loudestSum) {
                loudestSum = sum;
                loudest = done + i;
            }
        }
        done += n;
    }
    return static_cast<float>(static_cast<double>(loudest) / rate);
}

// Finds where the sound sets in: the first short window that reaches 20 % of the loudest window's
// level. That threshold is known only once the region has been read, so the levels are collected
// first and scanned afterwards.
float OnsetTimeInRegion(const std::string& path, float start, float length) {
    SoundReader file;
    sf_count_t first = 0;
    if (!OpenAt(path, start, file, first)) return 0.0f;
    const int rate = file.info.samplerate;
    const int channels = file.info.channels;
    const sf_count_t frames = std::min(file.info.frames - first, SpanFrames(length, rate));
    // About 2 ms, but no less than 32 frames: 88 frames at 44100 Hz, and 32 instead of 16 at 8000
    // Hz.
    const sf_count_t window = std::max(kOnsetMinWindow, rate / kOnsetWindowsPerSecond);
    const sf_count_t windows = frames / window;
    // One window has nothing to be compared with, so the loudest frame is used. The reader is
    // closed first because PeakTimeInRegion opens the same file itself.
    if (windows < 2) {
        file.Close();
        return PeakTimeInRegion(path, start, length);
    }
    // A chunk holds whole windows, so none is split between two reads. Stereo with 88 frames per
    // window gives 262144 / 176 = 1489 windows per chunk.
    const sf_count_t perChunk = std::max<sf_count_t>(1, kOnsetChunkSamples / (channels * window));
    std::vector<float> chunk(static_cast<size_t>(perChunk * window * channels));
    std::vector<float> levels;
    levels.reserve(static_cast<size_t>(windows));
    while (static_cast<sf_count_t>(levels.size()) < windows) {
        const sf_count_t want = std::min<sf_count_t>(perChunk, windows - sf_count_t(levels.size())) * window;
        const sf_count_t got = sf_readf_float(file.handle, chunk.data(), want);
        // After a short read the complete windows still count; an incomplete rest is dropped.
        if (got < window) break;
        for (sf_count_t w = 0; w + window <= got; w += window) {
            double sum = 0.0;
            for (sf_count_t k = w * channels; k < (w + window) * channels; ++k) sum += double(chunk[k]) * chunk[k];
            levels.push_back(static_cast<float>(std::sqrt(sum / static_cast<double>(window * channels))));
        }
        if (got < want) break;
    }
    const float loudest = levels.empty() ? 0.0f : *std::max_element(levels.begin(), levels.end());
    if (loudest < kOnsetSilence) return 0.0f;
    // The scan needs no bounds check, as it stops at the loudest window at the latest.
    size_t onset = 0;
    while (levels[onset] < kOnsetFraction * loudest) ++onset;
    return static_cast<float>(static_cast<double>(onset) * window / rate);
}

// Derives a fade-in from two times: the delay until the level reaches 15 % of its peak, and the
// rise from there to 80 %. At most the first 2 s of the span are read.
float MeasureSourceSectionEnvelope(const std::string& path, float start, float length) {
    constexpr float kUnreadable = 0.02f;
    if (length <= kShortestSpan) return 0.005f;
    SoundReader file;
    sf_count_t first = 0;
    if (!OpenAt(path, start, file, first)) return kUnreadable;
    const int rate = file.info.samplerate;
    const sf_count_t frames = std::min(file.info.frames - first, SpanFrames(std::min(kFadeInSeconds, length), rate));
    const sf_count_t hop = std::max(1, rate / kLevelHopsPerSecond);
    // The added one gives at least one window even for zero frames, so the peak search below has
    // an element to return.
    const sf_count_t windows = std::min<sf_count_t>(frames / hop + 1, kMaxLevelWindows);
    sf_count_t got = 0;
    const std::vector<float> samples = ReadSpan(file, frames, got);
    const std::vector<float> levels = HopLevels(samples, file.info.channels, got, hop, windows);
    const float peak = *std::max_element(levels.begin(), levels.end());
    if (peak < kLevelSilence) return kUnreadable;
    sf_count_t v = 0;
    while (v < windows && levels[v] < 0.15f * peak) ++v;
    if (v == windows) v = 0;
    sf_count_t a = v;
    while (a < windows && levels[a] < 0.8f * peak) ++a;
    if (a == windows) a = v;
    const float delay = static_cast<float>(static_cast<double>(v * hop) / rate);
    const float rise = static_cast<float>(static_cast<double>((a - v) * hop) / rate);
    // A sharp start gets only 70 % of its rise, so that the attack is not faded away, but at least
    // 8 ms: a rise of 0.02 s gives 0.014 s.
    if (delay < 0.01f && rise < 0.03f) return std::min(0.06f, std::max(0.008f, 0.7f * rise));
    const float f = 0.4f * rise + delay;
    // A slow start is faded over its delay and part of its rise. A delay of 0.1 s and a rise of
    // 0.2 s give 0.18 s; if the span is only 0.3 s long, the limit of 45 % lowers that to 0.135 s.
    const float fadeIn = std::isnan(f) || f < 0.03f ? 0.03f : std::min(std::max(0.03f, 0.45f * length), f);
    return std::min(fadeIn, 2.0f);
}

// Derives a fade-out from how the sound dies away after the hit. Reading starts at the hit, so the
// levels and their peak leave out whatever came before it.
float MeasureSourceSection(const std::string& path, float start, float length, float hitTime) {
    constexpr float kUnreadable = 0.05f;
    SoundReader file;
    sf_count_t first = 0;
    if (!OpenAt(path, start + hitTime, file, first)) return kUnreadable;
    const float postHit = length - hitTime;
    if (postHit < 0.02f) return 0.01f;
    const int rate = file.info.samplerate;
    const sf_count_t frames = std::min(file.info.frames - first, SpanFrames(postHit, rate));
    if (frames <= 0) return kUnreadable;
    const sf_count_t hop = std::max(1, rate / kLevelHopsPerSecond);
    const sf_count_t windows = std::min<sf_count_t>(frames / hop + 1, kMaxLevelWindows);
    sf_count_t got = 0;
    // No more than 2000 hops of about 5 ms are read, so after some 10 s the last level describes
    // that point and not the region's end.
    const std::vector<float> samples = ReadSpan(file, std::min(kMaxLevelWindows * hop, frames), got);
    if (got < 1) return kUnreadable;
    const std::vector<float> levels = HopLevels(samples, file.info.channels, got, hop, windows);
    const float peak = *std::max_element(levels.begin(), levels.end());
    if (peak < kLevelSilence) return 0.01f;
    // Walks back to the last window that still has 10 % of the peak; what follows it counts as
    // quiet.
    sf_count_t w = windows - 1;
    while (w > 0 && levels[w] < 0.1f * peak) --w;
    if (levels[w] < 0.1f * peak) w = windows - 1;
    const float last = levels[windows - 1] / peak;
    float b;
    // The level at the end picks the rule. If the sound has died out, the fade takes 70 % of the
    // quiet rest plus 0.02 s: 1 s after the hit with sound up to 0.6 s gives 0.7 * 0.4 + 0.02 =
    // 0.3 s. A sound still faintly audible gets half the time after the hit, a louder one 70 %.
    if (last < 0.05f)
        b = std::max(0.025f, 0.7f * (postHit - static_cast<float>(static_cast<double>((w + 1) * hop) / rate)) + 0.02f);
    else if (last < 0.2f)
        b = std::max(0.06f, 0.5f * postHit);
    else
        b = std::max(0.1f, 0.7f * postHit);
    // The lower limit comes last: with 0.02 s after the hit, 85 % would be 0.017 s, but 0.02 s is
    // returned.
    return std::max(std::min(std::min(0.85f * postHit, b), 3.0f), 0.02f);
}

// Averages the bins over count equal parts of the window and scales the result to a peak of 1.
// With 100 bins over 10 s, a window of 4 s from 2 s and 8 parts, part 1 runs from 2.5 to 3.0 s and
// averages bins 25 to 29.
void EnvelopeBins(const std::vector<float>& bins, float binsSpan, float start, float length, float* out,
                  int count) {
    const int64_t n = static_cast<int64_t>(bins.size());
    std::fill(out, out + count, 0.0f);
    if (n == 0 || !(binsSpan > 0.0f)) return;
    auto binAt = [&](float seconds) {
        const double x = std::trunc(static_cast<double>(seconds) / binsSpan * static_cast<double>(n));
        // Limited before the cast, as a huge or NaN position has no defined integer value.
        return std::isnan(x) ? int64_t(0) : static_cast<int64_t>(std::clamp(x, -1.0, double(n) + 1.0));
    };
    for (int i = 0; i < count; ++i) {
        const int64_t lo = std::clamp<int64_t>(binAt(static_cast<float>(i) * length / count + start), 0, n - 1);
        // Each part takes at least one bin, even if it is narrower than a bin. Parts past the end
        // repeat the last bin.
        const int64_t hi = std::max(std::min(binAt(static_cast<float>(i + 1) * length / count + start), n), lo + 1);
        double sum = 0.0;
        int64_t used = 0;
        for (int64_t b = lo; b < hi && b < n; ++b, ++used) sum += bins[b];
        out[i] = used > 0 ? static_cast<float>(sum / static_cast<double>(used)) : 0.0f;
    }
    const float peak = *std::max_element(out, out + count);
    // A nearly silent profile stays unscaled, which avoids dividing by zero or blowing up tiny
    // values.
    if (peak > kRegionBandSilence)
        for (int i = 0; i < count; ++i) out[i] /= peak;
}

// Reads the curve at the centre of each output band, blending linearly between neighbouring
// samples: at t = 4.25 the value is three quarters of sample 4 and one quarter of sample 5. Since
// the peak is scaled to 1 afterwards, a positive scale only matters for curves that stay near
// zero.
void ResampleCurve(const float* curve, float scale, float* out, int count) {
    for (int i = 0; i < count; ++i) {
        const float t = (static_cast<float>(i) + 0.5f) / static_cast<float>(count) * (kCurveSamples - 1);
        // Stops one short of the last sample, because k + 1 is read as well.
        const int k = std::clamp(static_cast<int>(t), 0, kCurveSamples - 2);
        out[i] = (curve[k] + (curve[k + 1] - curve[k]) * (t - static_cast<float>(k))) * scale;
    }
    const float peak = *std::max_element(out, out + count);
    if (peak > kRegionBandSilence)
        for (int i = 0; i < count; ++i) out[i] /= peak;
}
