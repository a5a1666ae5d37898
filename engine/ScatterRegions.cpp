/*
 * Turns a result block's scatter hits into the audio regions they play and one render record per
 * hit. BuildScatterRegions gathers the distinct regions, merges each source's into whole-second
 * spans, and has LoadScatterRegions fetch those from the shared ScatterAudioCache or decode them.
 * It then cuts the regions out, levels them per source and analyses their attack and pitch,
 * storing those results in the same cache. The hits are written last because they look up both
 * analyses by region key. Direct access to the cache's maps here happens under its mutex, while
 * file reads run without it.
 */
#include "engine/ScatterRegions.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <map>

#include "build/SourceWindows.h"
#include "core/ResultBlock.h"
#include "engine/ScaleTuning.h"
#include "library/AudioFileHelpers.h"
#include "library/Pitch.h"
#include "library/Resampling.h"

namespace {

constexpr double kSpanLead = 0.01;   // seconds of room before a region
constexpr double kSpanTail = 0.02;   // and after it
constexpr double kSpanJoinGap = 2.0;  // spans closer than this are read as one
constexpr double kRegionTail = 0.002;
// Lets a region whose start falls a rounding error before its span still count as inside; the cut
// position is then clamped to 0.
constexpr double kStartSlack = 0.000001;
constexpr double kReadPieceSeconds = 60.0;  // a mono range read gives at most this much

// In samples; the floor for both the levelling window and the attack window, so low rates still
// average over something.
constexpr int32_t kLevelWindowMin = 16;
constexpr float kLevelTarget = 0.25f;
// Bounds on the levelling gain: a source at RMS 0.001 would need 250 to reach the target but gets
// 16.
constexpr float kLevelMinGain = 0.0625f;
constexpr float kLevelMaxGain = 16.0f;
// Below this RMS a source is left unlevelled and a region counts as having its own attack.
constexpr double kSilentRms = 0.000001;

constexpr int32_t kAttackWindowDivisor = 200;  // 5 ms windows
constexpr int64_t kAttackMinWindows = 12;
constexpr double kAttackLatestSeconds = 0.025;
// The loudest window must exceed the tail's RMS by more than 1 / 0.35, about 2.9 times.
constexpr float kAttackOverTail = 0.35f;

// From 2 up every hit is emphasised; at 0 or below the region's analysis decides; 1 gives no
// emphasis.
constexpr int32_t kAttackAlways = 2;
constexpr float kEmphasisShare = 0.4f;
constexpr float kEmphasisPassBy = 1.3f;  // hits moving past the listener
constexpr float kEmphasisMin = 0.01f;
constexpr float kEmphasisMax = 1.0f;

constexpr int32_t kPitchSkipDivisor = 50;  // skip the first 20 ms
constexpr int64_t kPitchMaxSamples = 8192;
constexpr int64_t kPitchMinSamples = 512;
constexpr float kMinRate = 0.01f;

// The loudest windowed RMS of a region.
double PeakWindowRms(const std::vector<float>& samples, int64_t window) {
    const int64_t n = static_cast<int64_t>(samples.size());
    // A region shorter than the window is measured whole. The region must not be empty, because w
    // divides the sum; BuildScatterRegions only passes regions of two samples or more.
    const int64_t w = std::min(n, window);
    double sum = 0.0, best = 0.0;
    for (int64_t i = 0; i < n; ++i) {
        sum += static_cast<double>(samples[i]) * samples[i];
        // A running sum: the sample leaving the window is taken off, so the cost doesn't grow with
        // the window length.
        if (i >= w) sum -= static_cast<double>(samples[i - w]) * samples[i - w];
        // Only full windows compete, so a loud first sample isn't judged on its own.
        if (i >= w - 1) best = std::max(best, sum);
    }
    return std::sqrt(std::max(best, 0.0) / static_cast<double>(w));
}

// Under the cache mutex: the analysis under key, or false; stamps the last use.
bool FindAnalysis(ScatterAudioCache& cache, const std::string& key, float& value) {
    std::lock_guard<std::mutex> lock(cache.mutex);
    cache.lastUse = CacheClockNow();
    auto it = cache.analyses.find(key);
    if (it == cache.analyses.end()) return false;
    value = it->second;
    return true;
}

// Stores a result for later FindAnalysis calls. The size is tested before the insert, so the map
// can hold one entry more than the limit before it is emptied; losing entries only means analysing
// again.
void PutAnalysis(ScatterAudioCache& cache, const std::string& key, float value) {
    std::lock_guard<std::mutex> lock(cache.mutex);
    cache.lastUse = CacheClockNow();
    if (cache.analyses.size() > kScatterAnalysesLimit) cache.analyses.clear();
    cache.analyses[key] = value;
}

// Attack and pitch results share one map, so the attack key carries a marker:
// "a.wav|atk|48000|1500|4800" against "a.wav|48000|1500|4800". The sample count belongs in the key
// because a region is as long as its longest hit, which can change while its start stays put.
std::string AnalysisKey(const std::string& path, bool attack, int32_t rate, int64_t startMs, size_t count) {
    char tail[96];
    std::snprintf(tail, sizeof(tail), attack ? "|atk|%d|%lld|%zu" : "|%d|%lld|%zu", rate,
                  static_cast<long long>(startMs), count);
    return path + tail;
}

// MIDI note with cents as a fraction, or -1 when the region has no clear pitch.
float RegionPitch(const std::vector<float>& samples, int32_t rate) {
    const int64_t count = static_cast<int64_t>(samples.size());
    // At 48000 Hz this passes over 960 samples, but at most a quarter of the region, so short
    // regions keep most of their sound.
    const int64_t skip = std::min<int64_t>(rate / kPitchSkipDivisor, count / 4);
    const int64_t n = std::min(count - skip, kPitchMaxSamples);
    if (n < kPitchMinSamples) return -1.0f;
    const PitchEstimate pitch = DetectPitch(samples.data() + skip, static_cast<size_t>(n), static_cast<float>(rate));
    // The comparisons are negated so that a NaN frequency or confidence is also rejected.
    if (!(pitch.frequency > kTuneLowestHz && pitch.frequency < kTuneHighestHz) ||
        !(pitch.confidence > kTuneMinConfidence))
        return -1.0f;
    int note = 0;
    float cents = 0.0f;
    FrequencyToMidiNote(pitch.frequency, note, cents);
    // Note 69 with 25 cents gives 69.25.
    return static_cast<float>(note) + cents / 100.0f;
}

}  // namespace

// A region at 3.2 s lasting 0.5 s becomes the span 3 to 4. Another at 5.9 s of the same length
// starts at 5, within two seconds of that end, so the span grows to 3 to 7.
std::vector<RegionSpan> MergeRegionSpans(std::vector<RegionSpan> regions) {
    std::sort(regions.begin(), regions.end(),
              [](const RegionSpan& a, const RegionSpan& b) { return a.start < b.start; });
    std::vector<RegionSpan> spans;
    for (const RegionSpan& r : regions) {
        const double start = std::floor(std::max(r.start - kSpanLead, 0.0));
        const double end = std::ceil(r.start + r.length + kSpanTail);
        // The regions are sorted by start, so comparing with the last span is enough.
        if (!spans.empty() && start <= spans.back().start + spans.back().length + kSpanJoinGap) {
            RegionSpan& previous = spans.back();
            // The larger length wins, since a region can end before the span it joins does.
            previous.length = std::max(previous.length, end - previous.start);
        } else {
            spans.push_back({start, end - start});
        }
    }
    return spans;
}

bool RegionHasAttack(const std::vector<float>& samples, int32_t rate) {
    // 240 samples at 48000 Hz. Samples left over after the last full window are ignored.
    const int64_t w = std::max(kLevelWindowMin, rate / kAttackWindowDivisor);
    const int64_t c = static_cast<int64_t>(samples.size()) / w;
    // Under 12 windows, about 60 ms, there is too little tail to compare with.
    if (c < kAttackMinWindows) return true;
    std::vector<double> rms(static_cast<size_t>(c));
    for (int64_t k = 0; k < c; ++k) rms[k] = WindowRms(samples.data() + k * w, w);
    // Of equally loud windows max_element gives the first, so the earliest one is judged.
    const int64_t e = std::max_element(rms.begin(), rms.end()) - rms.begin();
    const double f = rms[e];
    if (f < kSilentRms) return true;
    // With 5 ms windows the loudest has to be one of the first five; the sixth starts at 25 ms and
    // fails.
    if (static_cast<double>(e * w) / rate >= kAttackLatestSeconds) return false;
    // The last two fifths: of 20 windows, 12 to 19.
    const int64_t tailFrom = c - (2 * c / 5);
    double tail = 0.0;
    for (int64_t k = tailFrom; k < c; ++k) tail += rms[k] * rms[k];
    tail = std::sqrt(tail / static_cast<double>(c - tailFrom));
    return f * kAttackOverTail > tail;
}

// Start and length are printed without decimals, so spans must have whole-second edges, as
// MergeRegionSpans gives them; fractional ones could share a key.
std::string ScatterSpanKey(const std::string& path, int32_t rate, double start, double length) {
    char tail[96];
    std::snprintf(tail, sizeof(tail), "|%d|%.0f|%.0f", rate, start, length);
    return path + tail;
}

void LoadScatterRegions(const ScatterSource& source, int32_t rate, const std::vector<RegionSpan>& spans,
                        std::vector<std::shared_ptr<ScatterAudioCache::Region>>& out) {
    ScatterAudioCache& cache = GetScatterAudioCache();
    // Slot i belongs to span i and stays null if that span can't be read, so callers must test it.
    out.assign(spans.size(), nullptr);
    std::vector<size_t> missing;
    for (size_t i = 0; i < spans.size(); ++i) {
        const std::string key = ScatterSpanKey(source.filepath, rate, spans[i].start, spans[i].length);
        // The lock is taken per lookup and released before any decoding, so a slow file read
        // doesn't hold up other users of the cache.
        std::lock_guard<std::mutex> lock(cache.mutex);
        cache.lastUse = CacheClockNow();
        auto it = cache.regions.find(key);
        if (it != cache.regions.end())
            out[i] = it->second;
        else
            missing.push_back(i);
    }
    for (size_t i : missing) {
        // Whole seconds, read in pieces the mono reader takes.
        std::vector<float> mono;
        int fileRate = 0;
        bool read = true;
        // A 150 second span is read as 60, 60 and 30 seconds.
        for (double at = 0.0; read && at < spans[i].length; at += kReadPieceSeconds) {
            std::vector<float> piece;
            const double length = std::min(kReadPieceSeconds, spans[i].length - at);
            read = ReadAudioRangeMono(source.filepath, spans[i].start + at, length, piece, fileRate);
            if (read) mono.insert(mono.end(), piece.begin(), piece.end());
            // A piece shorter than asked for ends the loop, but what was read so far is kept.
            read = read && static_cast<double>(piece.size()) >= std::trunc(length * fileRate);
        }
        if (mono.empty() || fileRate <= 0) continue;
        auto region = std::make_shared<ScatterAudioCache::Region>();
        // The start is snapped down to a whole file sample; BuildScatterRegions measures its cuts
        // from this value, not from the span's.
        region->start = std::trunc(spans[i].start * fileRate) / fileRate;
        region->rate = rate;
        if (fileRate != rate && rate >= 1) {
            // Source samples per output sample: from 96000 to 48000 Hz the ratio is 2, so 96000
            // samples become 48000.
            const double ratio = static_cast<double>(fileRate) / rate;
            const int32_t length = static_cast<int32_t>(static_cast<double>(mono.size()) / ratio);
            ResampleInPlace(mono, length, *GetResamplerTables(fileRate, rate));
        }
        // The samples go in before the region is handed to out and the cache, so nobody gets a
        // half-filled one through them.
        region->samples = std::move(mono);
        out[i] = region;
        cache.PutRegion(ScatterSpanKey(source.filepath, rate, spans[i].start, spans[i].length), region);
    }
}

void BuildScatterRegions(const ResultBlock& block, int rate, int32_t scaleType, int32_t scaleRoot,
                         ScatterRegionMap& regions, std::vector<ScatterHitRender>& hits) {
    regions.clear();
    hits.clear();
    // Every region the hits use, as long as its longest hit.
    std::map<ScatterRegionKey, float> lengths;
    for (const ScatterHit& h : block.scatterHits) {
        if (h.member >= block.scatterSources.size()) continue;
        // Starts are rounded to milliseconds, so hits at 1.2341 and 1.2344 s share region 1234.
        // ScatterRegionKeyFor has to give the same key for the render record, or the lookups at
        // the end miss.
        const ScatterRegionKey key{h.member, std::llround(static_cast<double>(h.sliceStart) * 1000.0)};
        // A new key starts at length 0, so the first hit sets it and longer ones raise it.
        float& length = lengths[key];
        length = std::max(length, h.sliceLength);
    }

    // 100 ms, or 16 samples at very low rates.
    const int64_t levelWindow = std::max<int64_t>(kLevelWindowMin, rate / 10);
    for (size_t source = 0; source < block.scatterSources.size(); ++source) {
        std::vector<std::pair<ScatterRegionKey, float>> own;
        std::vector<RegionSpan> wanted;
        for (const auto& [key, length] : lengths)
            if (key.first == static_cast<int32_t>(source)) {
                own.emplace_back(key, length);
                wanted.push_back({key.second / 1000.0, length});
            }
        if (own.empty()) continue;
        const std::vector<RegionSpan> spans = MergeRegionSpans(wanted);
        std::vector<std::shared_ptr<ScatterAudioCache::Region>> loaded;
        LoadScatterRegions(block.scatterSources[source], rate, spans, loaded);
        std::vector<std::vector<float>*> cut;
        for (const auto& [key, length] : own) {
            const double start = key.second / 1000.0;
            for (size_t i = 0; i < spans.size(); ++i) {
                const ScatterAudioCache::Region* span = loaded[i].get();
                if (!span) continue;
                const double into = start - span->start;
                const int64_t count = static_cast<int64_t>(span->samples.size());
                // The first loaded span holding the start is used. The lower bound allows the tiny
                // slack, and the upper one rejects starts past what was decoded.
                if (!(into >= -kStartSlack && rate * into < static_cast<double>(count))) continue;
                const int64_t from = std::max<int64_t>(std::llround(rate * into), 0);
                const int64_t to =
                    std::min<int64_t>(from + static_cast<int64_t>(std::ceil((length + kRegionTail) * rate)), count);
                // A cut of one sample or none gets no entry in regions; its hits still get a
                // render record below.
                if (to - from > 1) {
                    std::vector<float>& samples = regions[key];
                    samples.assign(span->samples.begin() + from, span->samples.begin() + to);
                    // These are pointers into regions, so its elements must stay in place while
                    // more are added.
                    cut.push_back(&samples);
                }
                break;
            }
        }
        // One gain for all of a source's regions, from the upper median of their peak windowed RMS.
        if (cut.empty()) continue;
        std::vector<double> levels;
        for (const std::vector<float>* samples : cut) levels.push_back(PeakWindowRms(*samples, levelWindow));
        // With levels 0.1, 0.2, 0.3 and 0.4 this picks index 2, the 0.3. Only that element needs
        // its sorted place, so no full sort is done.
        std::nth_element(levels.begin(), levels.begin() + levels.size() / 2, levels.end());
        const double m = levels[levels.size() / 2];
        if (m >= kSilentRms) {
            // A median of 0.5 gives gain 0.5. Since all the source's regions share it, their
            // loudness relative to each other is kept.
            const float gain = std::clamp(static_cast<float>(kLevelTarget / m), kLevelMinGain, kLevelMaxGain);
            for (std::vector<float>* samples : cut)
                for (float& v : *samples) v *= gain;
        }
    }

    const int32_t attackMode = std::min(block.scatterAttack, kAttackAlways);
    ScatterAudioCache& cache = GetScatterAudioCache();
    std::map<ScatterRegionKey, bool> wantsEmphasis;
    std::map<ScatterRegionKey, float> pitches;
    // This has to follow the levelling, because the silence threshold in RegionHasAttack is
    // absolute.
    for (const auto& [key, samples] : regions) {
        const std::string& path = block.scatterSources[key.first].filepath;
        if (attackMode <= 0) {
            const std::string attackKey = AnalysisKey(path, true, rate, key.second, samples.size());
            float stored = 0.0f;
            if (!FindAnalysis(cache, attackKey, stored)) {
                // Stored inverted: 1 means the region lacks an attack and wants emphasis.
                stored = RegionHasAttack(samples, rate) ? 0.0f : 1.0f;
                PutAnalysis(cache, attackKey, stored);
            }
            wantsEmphasis[key] = stored > 0.5f;
        }
        // Without a scale the pitch map stays empty and the hits keep their rates.
        if (scaleType != 0) {
            const std::string pitchKey = AnalysisKey(path, false, rate, key.second, samples.size());
            float pitch = -1.0f;
            if (!FindAnalysis(cache, pitchKey, pitch)) {
                pitch = RegionPitch(samples, rate);
                PutAnalysis(cache, pitchKey, pitch);
            }
            pitches[key] = pitch;
        }
    }

    for (const ScatterHit& h : block.scatterHits) {
        if (h.member >= block.scatterSources.size()) continue;
        ScatterHitRender r;
        r.start = h.time;
        r.sourceOffset = h.sliceStart;
        r.length = h.sliceLength;
        r.gain = h.gain * h.densityGain;
        r.pitch = h.pitchRatio;
        r.panStart = h.pan;
        r.panEnd = h.panEnd;
        r.member = h.member;
        // The names cross here: the record's lateral takes the hit's depth, and its path takes the
        // hit's lateral start and end.
        r.lateral = h.depth;
        r.pathStart = h.lateralStart;
        r.pathEnd = h.lateralEnd;
        r.height = h.height;
        const ScatterRegionKey key = ScatterRegionKeyFor(r);
        bool emphasis = attackMode >= kAttackAlways;
        if (attackMode <= 0) {
            auto found = wantsEmphasis.find(key);
            // A hit whose region could not be cut gets no emphasis in this mode.
            emphasis = found != wantsEmphasis.end() && found->second;
        }
        if (emphasis) {
            const bool passing = h.depth > 0.0f && std::fabs(h.lateralEnd - h.lateralStart) > 0.001f;
            // Uses the hit's rate before tuning. A 0.5 s hit at rate 2 sounds for 0.25 s and gets
            // 0.1, or 0.13 when passing. Rates below 1 don't lengthen it.
            r.attack = std::clamp(h.sliceLength / std::max(h.pitchRatio, 1.0f) * (passing ? kEmphasisPassBy : 1.0f) *
                                      kEmphasisShare,
                                  kEmphasisMin, kEmphasisMax);
        }
        auto pitch = pitches.find(key);
        if (pitch != pitches.end() && pitch->second >= 0.0f) {
            // The pitch as heard: the region's note plus the shift its rate causes. The floor only
            // keeps the logarithm finite and doesn't change r.pitch.
            const double semitones = 12.0 * std::log2(std::max(r.pitch, kMinRate)) + pitch->second;
            // If the heard pitch is 60.3 and the nearest scale note lies 0.3 below, the rate is
            // multiplied by 2^(-0.3/12), about 0.983.
            r.pitch = static_cast<float>(
                std::pow(2.0, NearestScaleOffset(semitones, static_cast<ScaleType>(scaleType), scaleRoot) / 12.0) *
                r.pitch);
        }
        hits.push_back(r);
    }
}
