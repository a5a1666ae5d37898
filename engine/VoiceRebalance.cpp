#include "engine/VoiceRebalance.h"

#include <algorithm>
#include <cmath>
#include <mutex>
#include <unordered_map>
#include <vector>

#include "engine/EngineSync.h"

namespace {
constexpr float kMinVoicePeak = 0.001f;
constexpr double kSweepStepSeconds = 0.02;
constexpr float kHeadroom = 0.7f;
constexpr float kMinMasterForHeadroom = 0.1f;

// Start and end lists order by time, a time that is not a number last, ties by index.
bool TimeBefore(float a, size_t ia, float b, size_t ib) {
    const bool nanA = std::isnan(a), nanB = std::isnan(b);
    if (nanA != nanB) return nanB;
    if (!nanA && a != b) return a < b;
    return ia < ib;
}

// The estimated peak of everything sounding together, sampled every 20 ms;
// the sum is recomputed only when the set of sounding voices changed.
float WorstSimultaneousPeak(const AudioMixerState& engine, const std::vector<float>& gains,
                            const std::vector<float>& normGains) {
    const std::vector<CachedAudio>& voices = engine.voices;
    const size_t n = voices.size();
    auto end = [&](size_t i) { return voices[i].placedStart + voices[i].duration; };

    double tmin = 1e9, tmax = -1e9;
    for (const CachedAudio& v : voices) {
        if (v.muted) continue;
        tmin = std::min<double>(tmin, v.placedStart);
        tmax = std::max<double>(tmax, v.placedStart + v.duration);
    }
    if (!(tmin < tmax)) return 0.0f;

    std::vector<float> peak(n);
    std::vector<size_t> starts, ends;
    for (size_t i = 0; i < n; ++i) {
        const CachedAudio& v = voices[i];
        peak[i] = std::max(v.overviewPeak.Top(), kMinVoicePeak);
        if (!v.muted && end(i) > v.placedStart) {
            starts.push_back(i);
            ends.push_back(i);
        }
    }
    std::sort(starts.begin(), starts.end(),
              [&](size_t a, size_t b) { return TimeBefore(voices[a].placedStart, a, voices[b].placedStart, b); });
    std::sort(ends.begin(), ends.end(), [&](size_t a, size_t b) { return TimeBefore(end(a), a, end(b), b); });

    auto contribution = [&](size_t i) {
        const CachedAudio& v = voices[i];
        const int group = std::clamp(v.group, 0, kMixerGroups - 1);
        return static_cast<double>(gains[i]) * normGains[i] * engine.EventGainOf(v) * RelaxedLoad(engine.groupGains[group]) * peak[i];
    };
    std::vector<size_t> active;  // sorted by voice index
    size_t nextStart = 0, nextEnd = 0;
    double worst = 0.0;
    double t = tmin;
    for (;;) {
        bool changed = false;
        for (; nextStart < starts.size() && voices[starts[nextStart]].placedStart <= t; ++nextStart) {
            const size_t i = starts[nextStart];
            active.insert(std::lower_bound(active.begin(), active.end(), i), i);
            changed = true;
        }
        for (; nextEnd < ends.size() && end(ends[nextEnd]) <= t; ++nextEnd) {
            auto at = std::lower_bound(active.begin(), active.end(), ends[nextEnd]);
            if (at != active.end() && *at == ends[nextEnd]) active.erase(at);
            changed = true;
        }
        if (changed) {
            double sum = 0.0;
            for (size_t i : active) sum += contribution(i);
            worst = std::max(worst, sum);
        }
        const bool startsDone = nextStart >= starts.size();
        if (startsDone && (nextEnd >= ends.size() || !std::isfinite(end(ends[nextEnd])))) break;
        const double next = t + kSweepStepSeconds;
        if (!(next < tmax) || !(next > t)) break;
        t = next;
    }
    return static_cast<float>(worst);
}
}  // namespace

RebalancedVoices ComputeRebalancedGains(AudioMixerState& engine, bool full) {
    std::vector<CachedAudio>& voices = engine.voices;
    const size_t n = voices.size();
    RebalancedVoices r;
    std::vector<float>& gains = r.gains;
    gains.resize(n);
    for (size_t i = 0; i < n; ++i) gains[i] = full ? voices[i].baseGain : voices[i].gain;

    // Measuring reads whole voices and the sums read every voice: both are
    // done before the lock, which covers only the writes the audio thread
    // reads.
    r.measured = MeasureUnmeasuredVoices(engine);
    r.normGains = EventNormGains(engine, r.measured);

    // The voices of one event together carry at most unit power; a muted
    // voice adds nothing but is scaled with the others. Scatter mixes are
    // balanced by their own normalisation.
    std::unordered_map<int32_t, double> power;
    for (size_t i = 0; i < n; ++i) {
        const CachedAudio& v = voices[i];
        if (v.eventIndex >= 0 && !v.muted && !v.isScatterMix) power[v.eventIndex] += double(gains[i]) * gains[i];
    }
    for (size_t i = 0; i < n; ++i) {
        const CachedAudio& v = voices[i];
        if (v.eventIndex < 0 || v.isScatterMix) continue;
        auto it = power.find(v.eventIndex);
        if (it != power.end() && it->second > 1.0) gains[i] *= static_cast<float>(1.0 / std::sqrt(it->second));
    }

    if (full) {
        const float worst = WorstSimultaneousPeak(engine, gains, r.normGains);
        const float ceiling = kHeadroom / std::max(kMinMasterForHeadroom, RelaxedLoad(engine.masterGain));
        if (worst > ceiling)
            for (float& g : gains) g *= ceiling / worst;
    }
    return r;
}

bool ApplyRebalancedGains(AudioMixerState& engine, const RebalancedVoices& r) {
    std::lock_guard<std::mutex> lock(engine.engineMutex);
    // The set changed meanwhile: the indexes no longer name the same voices.
    if (engine.voices.size() != r.gains.size() || r.normGains.size() != r.gains.size()) return false;
    WriteVoiceMeasures(engine, r.measured);
    for (size_t i = 0; i < r.gains.size(); ++i) {
        CachedAudio& v = engine.voices[i];
        v.normGain = r.normGains[i];
        v.gain = r.gains[i];
    }
    return true;
}
