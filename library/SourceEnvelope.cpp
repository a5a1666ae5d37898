/*
 * Reduces a sound file to two cached profiles: the spans where it sounds, and a level curve in
 * bins. Both loaders check their cache, read the file with the mutex released, then lock again to
 * store. For regions, the chosen channels are mixed to mono and scaled to a peak of 1; runs of
 * overlapping windows whose mean square exceeds a falling threshold become regions, which
 * MarkTransients then classifies. The level curve keeps the file's own scale.
 */
#include "library/SourceEnvelope.h"

#include <algorithm>
#include <atomic>
#include <cmath>
#include <functional>
#include <mutex>
#include <unordered_map>

#include "core/SoundFileReader.h"
#include "library/ChannelRoles.h"

namespace {

constexpr int kReadBlockFrames = 8192;
constexpr int kWindow = 1024;
constexpr int kHop = 512;
constexpr float kSilentPeak = 1e-8f;
// Compared with mean squares of a signal scaled to peak 1, so 1e-5 lies 50 dB below full scale and
// the floor of 1e-10 lies 100 dB below.
constexpr float kStartThreshold = 1e-5f;
constexpr float kLowestThreshold = 1e-10f;
constexpr int kMaxScans = 100;
constexpr double kTransientPeakWithin = 0.06;
constexpr float kTransientTailRatio = 0.1225f;  // tail about 9 dB under the peak

std::mutex g_profileMutex;
std::unordered_map<std::string, std::vector<SoundRegion>> g_regionCache;
std::unordered_map<std::string, std::vector<float>> g_energyCache;

// Reads the first minutes of an open file in blocks; visit gets each block
// of interleaved frames. The header's length is only a claim: a short read
// ends the walk.
void ReadFirstMinutes(SoundReader& file, sf_count_t frames,
                      const std::function<void(const float*, sf_count_t)>& visit,
                      const std::atomic<bool>* cancel = nullptr) {
    std::vector<float> block(static_cast<size_t>(kReadBlockFrames) * file.info.channels);
    // Cancel is polled once per block, so a read already under way still finishes. The flag
    // carries no other data, so a relaxed load is enough.
    for (sf_count_t done = 0; done < frames && !(cancel && cancel->load(std::memory_order_relaxed));) {
        const sf_count_t got =
            sf_readf_float(file.handle, block.data(), std::min<sf_count_t>(kReadBlockFrames, frames - done));
        if (got < 1) break;
        visit(block.data(), got);
        done += got;
    }
}

sf_count_t AnalysedFrames(const SF_INFO& info) {
    return std::min<sf_count_t>(
        info.frames, static_cast<sf_count_t>(static_cast<double>(info.samplerate) * kSourceEnvelopeMaxSeconds));
}

// The channels that make up the regions' mono mix: all but a low-frequency
// channel the file's layout names.
std::vector<int> RegionChannels(SoundReader& file) {
    const int channels = file.info.channels;
    std::vector<int> chosen;
    if (channels > 1) {
        ChannelRoles roles = ReadChannelMap(file.handle, channels, ChannelOrderFallback(), kInterpretAuto);
        if (roles.known && roles.roles.size() == static_cast<size_t>(channels))
            for (int c = 0; c < channels; ++c)
                if (roles.roles[c] != kRoleLFE) chosen.push_back(c);
    }
    // Reached for mono files, for an unknown or mismatched layout, and when every channel is
    // low-frequency; taking all channels keeps the divisor in ReadNormalisedMono above zero.
    if (chosen.empty())
        for (int c = 0; c < channels; ++c) chosen.push_back(c);
    return chosen;
}

// Peak-normalised mono mix of the first minutes; empty when unreadable or silent.
std::vector<float> ReadNormalisedMono(const std::string& path, double* sampleRate, const std::atomic<bool>* cancel) {
    SoundReader file;
    if (!OpenSoundReader(path, file) || file.info.frames <= 0) return {};
    *sampleRate = file.info.samplerate;
    const int channels = file.info.channels;
    const std::vector<int> chosen = RegionChannels(file);
    const float count = static_cast<float>(chosen.size());
    std::vector<float> mono;
    ReadFirstMinutes(file, AnalysedFrames(file.info), [&](const float* block, sf_count_t got) {
        for (sf_count_t i = 0; i < got; ++i) {
            float sum = 0.0f;
            for (int c : chosen) sum += block[i * channels + c];
            mono.push_back(sum / count);
        }
    }, cancel);
    file.Close();
    // A cancelled read leaves a partial mix that would pass for a shorter sound, so it is dropped
    // here before the caller can cache it.
    if (cancel && cancel->load()) return {};
    float peak = 0.0f;
    for (float v : mono) peak = std::max(peak, std::fabs(v));
    if (mono.empty() || !(peak >= kSilentPeak)) return {};
    for (float& v : mono) v /= peak;
    return mono;
}

// Collects runs of consecutive windows above the threshold and drops those shorter than minRun.
// With a hop of 0.01 s, windows 5 to 9 become 0.05 to 0.10 s, since the end is the first window
// not above the threshold. The stored peak is a mean square, not an amplitude.
std::vector<SoundRegion> ScanRuns(const std::vector<float>& env, float threshold, size_t minRun, double hop,
                                  float seconds) {
    std::vector<SoundRegion> regions;
    size_t i = 0;
    while (i < env.size()) {
        if (!(env[i] > threshold)) {
            ++i;
            continue;
        }
        size_t first = i;
        float peak = 0.0f;
        while (i < env.size() && env[i] > threshold) peak = std::max(peak, env[i++]);
        if (i - first < minRun) continue;
        SoundRegion r;
        r.start = static_cast<float>(first * hop);
        r.end = i < env.size() ? static_cast<float>(i * hop) : seconds;
        r.peak = peak;
        regions.push_back(r);
    }
    return regions;
}

// Compares the loudest window's position and level with the mean of the region's last two fifths.
// The env must hold at least one window, or the clamp bounds would cross.
void MarkTransients(std::vector<SoundRegion>& regions, const std::vector<float>& env, double hop) {
    const long windows = static_cast<long>(env.size());
    for (SoundRegion& r : regions) {
        long b = std::clamp(static_cast<long>(r.start / hop), 0L, windows - 1);
        // The end may be the full sound length, beyond the analysed span, so it is held to the
        // window count; b + 1 leaves at least one window to scan.
        long e = std::clamp(static_cast<long>(r.end / hop), b + 1, windows);
        long p = b;
        for (long w = b; w < e; ++w)
            if (env[w] > env[p]) p = w;
        float v = env[p];
        if (e - b < 3 || !(v > 0.0f)) {
            r.transient = 1;
            continue;
        }
        // Ten windows give a tail of 10 * 2 / 5 = 4. At 48 kHz a hop is 10.67 ms, so a peak five
        // windows in (53 ms) counts as early and one six in (64 ms) does not.
        long tail = std::max(1L, (e - b) * 2 / 5);
        double sum = 0.0;
        for (long w = e - tail; w < e; ++w) sum += env[w];
        float m = static_cast<float>(sum / static_cast<double>(tail));
        r.transient = (static_cast<double>(p - b) * hop < kTransientPeakWithin && v * kTransientTailRatio > m) ? 1 : 0;
    }
}

}  // namespace

std::vector<SoundRegion> LoadSourceEnvelope(const std::string& path, float seconds, float shortest,
                                            const std::atomic<bool>* cancel) {
    {
        std::lock_guard<std::mutex> lock(g_profileMutex);
        auto it = g_regionCache.find(path);
        if (it != g_regionCache.end()) return it->second;
    }
    double rate = 0.0;
    std::vector<float> mono = ReadNormalisedMono(path, &rate, cancel);
    if (mono.empty()) return {};

    // 48000 samples give (48000 - 1024) / 512 = 91 windows. A sound of 1024 samples or fewer gets
    // one window, cut to its length below.
    size_t windows = mono.size() > static_cast<size_t>(kWindow) ? (mono.size() - kWindow) / kHop : 0;
    windows = std::max<size_t>(windows, 1);
    std::vector<float> env(windows, 0.0f);
    for (size_t w = 0; w < windows; ++w) {
        size_t from = w * kHop;
        size_t to = std::min(from + kWindow, mono.size());
        double sum = 0.0;
        for (size_t k = from; k < to; ++k) sum += static_cast<double>(mono[k]) * mono[k];
        env[w] = to > from ? static_cast<float>(sum / static_cast<double>(to - from)) : 0.0f;
    }
    const double hop = kHop / rate;
    const size_t minRun = std::max<size_t>(1, static_cast<size_t>(shortest / hop));

    std::vector<SoundRegion> regions;
    float threshold = kStartThreshold;
    // Each empty scan halves the threshold, so faint material can still yield regions; the floor
    // is reached after 17 halvings.
    for (int scan = 0; scan < kMaxScans && regions.empty(); ++scan) {
        regions = ScanRuns(env, threshold, minRun, hop, seconds);
        threshold = std::max(threshold * 0.5f, kLowestThreshold);
    }
    // No run was long enough even at the last threshold, as when the sound has fewer windows than
    // minRun; one region ending at the full length takes their place.
    if (regions.empty()) {
        SoundRegion whole;
        whole.end = seconds;
        whole.peak = *std::max_element(env.begin(), env.end());
        regions.push_back(whole);
    }
    MarkTransients(regions, env, hop);

    std::lock_guard<std::mutex> lock(g_profileMutex);
    g_regionCache[path] = regions;
    return regions;
}

std::vector<float> LoadSourceEnergyBins(const std::string& path, int32_t binsPerSecond) {
    {
        std::lock_guard<std::mutex> lock(g_profileMutex);
        auto it = g_energyCache.find(path);
        if (it != g_energyCache.end()) return it->second;
    }
    SoundReader file;
    if (!OpenSoundReader(path, file) || file.info.frames <= 0) return {};
    const int channels = file.info.channels;
    const sf_count_t n = AnalysedFrames(file.info);
    const float seconds = static_cast<float>(n) / static_cast<float>(file.info.samplerate);
    const int64_t bins = std::max<int64_t>(1, static_cast<int64_t>(seconds * static_cast<float>(binsPerSecond)));
    std::vector<double> sums(static_cast<size_t>(bins), 0.0);
    std::vector<int64_t> counts(static_cast<size_t>(bins), 0);
    sf_count_t k = 0;
    ReadFirstMinutes(file, n, [&](const float* block, sf_count_t got) {
        for (sf_count_t i = 0; i < got; ++i, ++k) {
            float sum = 0.0f;
            // Magnitudes are averaged, not signed samples, so opposite channels such as 0.5 and
            // -0.5 give 0.5 instead of cancelling to 0.
            for (int c = 0; c < channels; ++c) sum += std::fabs(block[i * channels + c]);
            const double value = sum / static_cast<float>(channels);
            // Spreads the n frames evenly over the bins: with n = 48000 and 20 bins, frame 2400
            // gives 2400 * 20 / 48000 = 1.
            const int64_t bin = std::clamp<int64_t>(k * bins / n, 0, bins - 1);
            sums[bin] += value * value;
            ++counts[bin];
        }
    });
    file.Close();
    std::vector<float> energy(static_cast<size_t>(bins), 0.0f);
    for (size_t b = 0; b < energy.size(); ++b)
        if (counts[b] > 0) energy[b] = static_cast<float>(std::sqrt(sums[b] / static_cast<double>(counts[b])));

    std::lock_guard<std::mutex> lock(g_profileMutex);
    g_energyCache[path] = energy;
    return energy;
}

void ClearSourceProfileCaches() {
    std::lock_guard<std::mutex> lock(g_profileMutex);
    g_regionCache.clear();
    g_energyCache.clear();
}
