// Stand-in for the comparison audio and the waveform match until their own
// implementation lands: the same results, with a direct correlation that is
// only fit for short signals.
#include "conform/reconform/AudioComparison.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <limits>

#include "core/SoundFileReader.h"
#include "core/TextUtil.h"

namespace Reconform {

namespace {

// Counted over all channels, so the frames per read shrink with the channel count: a stereo file
// is read 524288 frames at a time.
constexpr int64_t kStandInReadChunk = 1048576;
constexpr size_t kStandInAnchor = 64;
constexpr size_t kStandInAnchorStep = 16;
// On the 32-bit scale a 16-bit step is 65536, so an anchor has to swing by more than four such
// steps.
constexpr int64_t kStandInAnchorRange = 0x40000;
constexpr int kStandInMaxPlaces = 64;
constexpr int64_t kStandInMaxQuery = 480000;
constexpr int64_t kStandInMinQuery = 2048;
constexpr int64_t kStandInSideLags = 96;

// The negated test also catches NaN, which ends at the minimum. The bound sits just below 2^63, so
// llround never gets a value that int64_t can't hold.
int64_t StandInRound(double v) {
    if (!(std::fabs(v) < 9.2e18)) return v > 0 ? std::numeric_limits<int64_t>::max() : std::numeric_limits<int64_t>::min();
    return std::llround(v);
}

}  // namespace

void ReportReconformLine(AudioComparisonCache& cache, const std::string& text) {
    printf("[Reconform] %s\n", text.c_str());
    if (cache.reportSink != nullptr) cache.reportSink->push_back(text);
}

// The pointer refers to a map node, so it stays valid while entries for other paths are added. The
// entry is inserted before the file is opened, so a failed open leaves an empty one and the next
// call returns null without trying again.
const ComparisonAudio* CompareAudioWithinBudget(AudioComparisonCache& cache, const std::string& path) {
    if (path.empty()) return nullptr;
    const auto known = cache.entries.find(path);
    if (known != cache.entries.end()) return known->second.samples.empty() ? nullptr : &known->second;
    ComparisonAudio& entry = cache.entries[path];
    SoundReader reader;
    if (!OpenSoundReader(path, reader)) return nullptr;
    const std::string name = "\"" + FileNameFromPath(path) + "\"";
    const int64_t frames = reader.info.frames;
    const int channels = reader.info.channels;
    if (frames > cache.maxFileFrames) {
        ReportReconformLine(cache, name + " is too long to compare in memory - placed by its edges");
    } else if (frames + cache.samplesHeld > cache.maxSamplesHeld) {
        ReportReconformLine(cache, "audio comparison budget reached at " + name + " - placed by its edges");
    } else if (frames >= 1 && channels >= 1) {
        const int64_t chunk = std::max<int64_t>(1, kStandInReadChunk / channels);
        std::vector<int32_t> buffer(size_t(chunk) * size_t(channels));
        for (;;) {
            const sf_count_t got = sf_readf_int(reader.handle, buffer.data(), chunk);
            if (got <= 0) break;
            // Frames are interleaved, so stepping by the channel count keeps only the first
            // channel.
            for (sf_count_t i = 0; i < got; ++i) entry.samples.push_back(buffer[size_t(i) * size_t(channels)]);
            // The earlier check trusts the header's frame count; this one holds the limit against
            // what is really decoded.
            if (int64_t(entry.samples.size()) > cache.maxFileFrames) {
                entry.samples.clear();
                ReportReconformLine(cache, name + " is too long to compare in memory - placed by its edges");
                break;
            }
        }
    }
    entry.rate = reader.info.samplerate;
    // Counts the samples kept, not the header's frames, so a refused file takes nothing from the
    // budget.
    cache.samplesHeld += int64_t(entry.samples.size());
    return entry.samples.empty() ? nullptr : &entry;
}

// May load the clip's file, as the rate of the decoded audio comes first. An edit rate below 8000
// is not taken as a sample rate: 25 gives 48000.
int32_t ComparisonRate(AudioComparisonCache& cache, const AafImportClip& clip) {
    if (const ComparisonAudio* audio = CompareAudioWithinBudget(cache, clip.mediaPath)) return audio->rate;
    if (clip.editRate >= 8000) return int32_t(std::lround(clip.editRate));
    return 48000;
}

// A zero, negative or NaN fromRate returns n unchanged. 50 units at 25 become 96000 at 48000.
int64_t RescaleSamples(int64_t n, double fromRate, double toRate) {
    if (!(fromRate > 0)) return n;
    return StandInRound(double(n) * toRate / fromRate);
}

int64_t SecondsToSamples(double seconds, double rate) { return StandInRound(rate * seconds); }

// Negative when the clip starts further into its media than into the timeline: start 25 and offset
// 50 at edit rate 25 give -48000 at 48000.
int64_t MediaOriginOnTimeline(const AafImportClip& clip, double rate) {
    return RescaleSamples(clip.timelineStart, clip.editRate, rate) - RescaleSamples(clip.sourceOffset, clip.editRate, rate);
}

// Looks for one short anchor from the region first and compares the whole region only where that
// anchor occurs. shift is written only on a match, so the caller's value survives a false return.
bool MatchSamplesExactly(const std::vector<int32_t>& returned, int64_t start, int64_t end,
                         const std::vector<int32_t>& delivered, int64_t expected, int64_t& shift) {
    const int64_t a = std::max<int64_t>(start, 0);
    const int64_t e = std::min<int64_t>(end, int64_t(returned.size()));
    if (e - a < int64_t(kStandInAnchor)) return false;
    int64_t anchor = -1;
    for (int64_t s = a; s + int64_t(kStandInAnchor) <= e; s += kStandInAnchorStep) {
        int64_t lo = INT64_MAX, hi = INT64_MIN;
        bool zero = false;
        for (size_t i = 0; i < kStandInAnchor; ++i) {
            const int64_t v = returned[size_t(s) + i];
            zero |= v == 0;
            lo = std::min(lo, v);
            hi = std::max(hi, v);
        }
        if (!zero && hi - lo > kStandInAnchorRange) {
            anchor = s;
            break;
        }
    }
    if (anchor < 0) return false;
    bool kept = false;
    int places = 0;
    for (size_t h = 0; h + kStandInAnchor <= delivered.size() && places < kStandInMaxPlaces; ++h) {
        if (!std::equal(returned.begin() + anchor, returned.begin() + anchor + int64_t(kStandInAnchor),
                        delivered.begin() + int64_t(h)))
            continue;
        // Counts every anchor hit, even one whose region then fails, which bounds the full
        // comparisons on repetitive audio.
        ++places;
        const int64_t o = int64_t(h) - anchor;
        // The whole region must fit in delivered: with a = 0, an anchor at 32 found at 20 gives
        // -12 and is passed over.
        if (a + o < 0 || e + o > int64_t(delivered.size())) continue;
        if (!std::equal(returned.begin() + a, returned.begin() + e, delivered.begin() + a + o)) continue;
        // The nearest shift to expected wins and a tie keeps the earlier one: for 1000, 900 stays
        // ahead of 1100. Testing kept first means the caller's initial shift is never compared.
        if (!kept || std::llabs(o - expected) < std::llabs(shift - expected)) shift = o;
        kept = true;
    }
    return kept;
}

std::vector<double> NormalisedCrossCorrelation(const std::vector<float>& query, const std::vector<float>& reference) {
    const size_t n = query.size(), L = reference.size();
    if (n < 64 || L < n || n + L > 268435456) return {};
    double mean = 0;
    for (float v : query) mean += v;
    mean /= double(n);
    double energy = 0;
    for (float v : query) energy += (v - mean) * (v - mean);
    if (energy <= 1e-20) return {};
    // Running sums of the values and their squares give any window's sum and energy by one
    // subtraction, whatever its length.
    std::vector<double> s1(L + 1, 0.0), s2(L + 1, 0.0);
    for (size_t i = 0; i < L; ++i) {
        s1[i + 1] = s1[i] + reference[i];
        s2[i + 1] = s2[i] + double(reference[i]) * reference[i];
    }
    std::vector<double> out(L - n + 1, 0.0);
    for (size_t k = 0; k + n <= L; ++k) {
        double dot = 0;
        // The query's mean is already removed, so its terms sum to zero and the window's own mean
        // drops out of the product.
        for (size_t i = 0; i < n; ++i) dot += (query[i] - mean) * double(reference[k + i]);
        const double sum = s1[k + n] - s1[k];
        // The window's energy about its mean: for {1, 3} it is 10 - 16 / 2 = 2. A flat window
        // comes out near zero and scores 0 instead of being divided by it.
        const double g = (s2[k + n] - s2[k]) - sum * sum / double(n);
        out[k] = g > 1e-20 ? dot / std::sqrt(g * energy) : 0.0;
    }
    return out;
}

// Correlates the region with the search range twice, once forwards and once read backwards from
// its end, and keeps the better pass that clears the thresholds. Peaks and side values are
// recorded even when neither does.
WaveformMatch LocateByWaveform(const std::vector<int32_t>& returned, int64_t start, int64_t end,
                               const std::vector<int32_t>& delivered, int64_t searchStart, int64_t searchEnd) {
    WaveformMatch result;
    const int64_t a = std::max<int64_t>(start, 0);
    const int64_t e = std::min<int64_t>(end, int64_t(returned.size()));
    // Only the first 480000 samples of a pass's reading order are used, so a longer region is
    // judged by its start forwards and by its tail in reverse.
    const int64_t count = std::min(a + kStandInMaxQuery, e) - a;
    if (count < kStandInMinQuery) return result;
    const int64_t c = std::max<int64_t>(searchStart, 0);
    // searchEnd limits where the region may start, so its full length is added to let a window
    // starting there fit.
    const int64_t refEnd = std::min<int64_t>(searchEnd + (e - a), int64_t(delivered.size()));
    if (refEnd - c < count) return result;
    constexpr double kScale = 1.0 / 2147483648.0;
    std::vector<float> reference(size_t(refEnd - c));
    for (size_t i = 0; i < reference.size(); ++i) reference[i] = float(delivered[size_t(c) + i] * kScale);
    for (int pass = 0; pass < 2; ++pass) {
        std::vector<float> query(static_cast<size_t>(count));
        for (int64_t i = 0; i < count; ++i)
            query[size_t(i)] = float(returned[size_t(pass == 0 ? a + i : e - 1 - i)] * kScale);
        const std::vector<double> corr = NormalisedCrossCorrelation(query, reference);
        if (corr.empty()) continue;
        const size_t p = size_t(std::max_element(corr.begin(), corr.end()) - corr.begin());
        const double v = corr[p];
        double side = -2.0;
        // Lags within 96 of the peak belong to its own slope and are left out; a high value
        // further off means the audio repeats.
        for (size_t k = 0; k < corr.size(); ++k)
            if ((k + kStandInSideLags < p || k > p + kStandInSideLags)) side = std::max(side, corr[k]);
        (pass == 0 ? result.forwardPeak : result.reversedPeak) = v;
        (pass == 0 ? result.forwardSide : result.reversedSide) = side;
        // A peak needs 0.5 and a lead of 0.15 over the side value, negative sides counting as 0:
        // 0.6 against 0.4 passes, 0.9 against 0.8 does not. On equal scores the forward pass
        // stays.
        if (v >= 0.5 && v - std::max(0.0, side) >= 0.15 && (!result.found || v > result.score)) {
            result.found = true;
            result.sampleAccurate = true;
            result.reversed = pass == 1;
            result.score = v;
            // Forwards, lag is added to a returned index to get the delivered one. Reversed, it is
            // the delivered index where the region's last sample lies, and earlier returned
            // samples follow it upwards.
            result.lag = int64_t(p) + c - (pass == 0 ? a : 0);
        }
    }
    return result;
}

}  // namespace Reconform
