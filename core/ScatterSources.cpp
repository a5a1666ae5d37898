/*
 * Prepares the two inputs of Scatter playback: slices cut from the member sounds, and the
 * time-ordered contacts of a Swarm run. ChooseScatterSources prefers detected regions and adds
 * evenly spread fillers when a member has too few. RunSwarmGenerator first draws all agents from
 * sim.rng, then walks each agent's life with a second generator to place contacts. It expects the
 * sim's params, floatAmount and rng to be set beforehand.
 */
#include "core/ScatterSources.h"

#include <algorithm>
#include <cmath>

namespace {

constexpr float kMinSlice = 0.015f;
constexpr float kMinMemberDuration = 0.02f;
constexpr float kSingleFillerSlack = 0.005f;
constexpr float kMinFillerSpacing = 0.025f;

constexpr float kFoldLow = 0.2f;
constexpr float kFoldSpan = 9.6f;
constexpr int kSwarmDensityReads = 512;
constexpr double kSwarmLifeRange = 80.0;
constexpr double kShortLifeScale = 1.5;
constexpr int kSwarmMaxTries = 4096;
constexpr size_t kSwarmMaxAgents = 200000;
constexpr uint64_t kSwarmSeedMultiplier = 0x9E3779B1ull;
constexpr uint64_t kSwarmSeedMix = 0x5157A6Bull;
constexpr float kTwoPiF = 6.2831853f;

// Reflects a position into 0.2..9.8 m, as if bouncing off the floor's edges.
float FoldPosition(float v) {
    // Folds with a period of 19.2. For v = 10.3 the remainder is 10.1, which is past 9.6 and
    // becomes 9.1, giving 9.3.
    float m = std::fmod(v - kFoldLow, 2.0f * kFoldSpan);
    // fmod keeps the sign of its input, so positions below the low edge need one period added:
    // -0.3 gives -0.5, then 18.7, then 0.5, and returns 0.7.
    if (m < 0.0f) m += 2.0f * kFoldSpan;
    if (m > kFoldSpan) m = 2.0f * kFoldSpan - m;
    return m + kFoldLow;
}

float AgentX(const SwarmAgent& a, float tau) {
    return FoldPosition(a.x0 + a.travel * tau + a.wobbleAmp * std::sin(a.wobbleRate * tau + a.wobblePhase));
}

}  // namespace

std::vector<ScatterSlice> ChooseScatterSources(const std::vector<ScatterMemberFile>& members, float length,
                                               const ScatterRegionsFn& regions) {
    std::vector<ScatterSlice> slices;
    const float L = ClampOrLow(length, 0.02f, 4.0f);
    for (size_t mi = 0; mi < members.size(); ++mi) {
        const ScatterMemberFile& member = members[mi];
        const float D = member.duration;
        // Written as a negation so that a NaN duration is skipped too.
        if (!(D > kMinMemberDuration)) continue;
        const int32_t m = static_cast<int32_t>(mi);
        std::vector<SoundRegion> found = regions ? regions(member) : std::vector<SoundRegion>{};

        int made = 0;
        for (size_t r = 0; r < found.size() && made < kScatterMaxRegionSlices; ++r) {
            float s = found[r].start;
            float e = found[r].end;
            if (e - s < kMinSlice) continue;
            // Distance to the next region, or to the file's end for the last one. A short region
            // may ring on into it: region 0 to 0.1, next start 0.3 and L = 0.5 give a slice of
            // 0.3.
            float gap = (r + 1 < found.size() ? found[r + 1].start : D) - s;
            float len = e - s >= L ? L : std::min(std::max(e - s, gap), L);
            slices.push_back({m, s, std::max(len, kMinSlice), member.weight});
            ++made;
        }

        bool allTransient = !found.empty() &&
                            std::all_of(found.begin(), found.end(), [](const SoundRegion& r) { return r.transient; });
        // A member whose regions are all transients gets no fillers, however few slices it made.
        if (made >= kScatterFewRegionSlices || allTransient) continue;
        float M = std::min(D, L);
        // The slice covers practically the whole file, so there is only one useful start.
        if (D - M < kSingleFillerSlack) {
            if (made == 0) slices.push_back({m, 0.0f, M, member.weight});
            continue;
        }
        // Fillers overlap by about half. With D = 2 and M = 0.5 the spacing is 0.25 and the count
        // 8 before clamping; the starts then run from 0.094 to 1.406, so each slice ends inside
        // the file.
        int count = static_cast<int>(D / std::max(kMinFillerSpacing, M * 0.5f));
        count = std::clamp(count, kScatterFewRegionSlices, kScatterMaxFillers);
        for (int k = 0; k < count; ++k) {
            float start = std::max((D - M) * (static_cast<float>(k) + 0.5f) / static_cast<float>(count), 0.0f);
            slices.push_back({m, start, M, member.weight});
        }
    }
    return slices;
}

void RunSwarmGenerator(ScatterSim& sim) {
    const ScatterParams& p = sim.params;
    sim.swarmAgents.clear();
    sim.swarmHits.clear();
    sim.nextSwarmHit = 0;
    sim.swarmMaxLife = 0.0f;
    sim.clock = 0.0;

    const double D = std::max(static_cast<double>(p.duration), 0.01);
    const float R = ClampOrLow(p.rate, 0.0f, kScatterFullRate);
    const float rho = ClampOrLow(p.rhythm, 0.0f, 1.0f);
    const float len = ClampOrLow(p.sliceLength, 0.02f, 4.0f);
    const float span = 1.5f * len + 0.1f;
    // Equals 80 to the power of life: 1 at life 0, about 8.9 at 0.5 and 80 at 1. Below 1.5 an
    // agent lives for one span and makes at most one contact.
    const double lifeScale = std::exp(std::log(kSwarmLifeRange) * ClampOrLow(p.life, 0.0f, 1.0f));
    const bool shortLife = lifeScale < kShortLifeScale;
    const float agentLife = static_cast<float>(span * lifeScale);
    const float f = sim.floatAmount;
    const float smooth = (3.0f - 2.0f * f) * f * f;

    double peak = 0.0;
    for (int i = 0; i <= kSwarmDensityReads; ++i)
        peak = std::max(peak, ReadScatterCurve(p.densityCurve, static_cast<double>(i) / kSwarmDensityReads));
    sim.peakDensity = peak;
    // No agents are made for a silent curve or a zero rate. The negated test also catches a NaN
    // peak.
    if (!(peak > 1e-6) || R == 0.0f) return;

    // Agents may start up to one life before the event, so it opens with the swarm already
    // populated.
    const float W = agentLife + static_cast<float>(D);
    // Keeps about R * peak * span agents alive at once, each touching about once per span. With
    // rate 20, peak 1, duration 4, length 0.5 and life 0, span is 0.85 and W 4.85, so N is 97.
    // About 17 of them start before zero and are dropped, leaving some 80 contacts, or 20 per
    // second.
    long N = std::lround(static_cast<double>(R) * peak * span * W / agentLife);
    N = std::clamp<long>(N, 0, static_cast<long>(kSwarmMaxAgents));

    float sp = std::isfinite(p.speed) ? std::clamp(p.speed, 0.0f, 1.0f) : 0.5f;
    // Runs from 0.1875 at speed 0 to 1.1 at speed 1.
    float sf = 0.1875f * std::pow(5.8666667f, sp);
    const float travelScale = std::min(10.0f / std::max(len, 0.3f), 8.0f) * sf * f * f;
    // Done after travelScale, so travel keeps the full factor and only the wobble and height rates
    // are softened.
    if (sf > 1.0f) sf = std::sqrt(sf);

    sim.swarmAgents.reserve(static_cast<size_t>(N));
    for (long i = 0; i < N; ++i) {
        SwarmAgent a;
        a.id = sim.nextBodyId++;
        double u = DrawScatterUniform(sim.rng);
        // Each agent starts at a random point within its own Nth of the window, which avoids
        // clumps and holes. The order of the draws in this loop is part of the result: adding or
        // moving one changes all later agents.
        a.start = static_cast<float>((u + static_cast<double>(i)) / std::max<double>(N, 1) * W - agentLife);
        float life = shortLife ? span : static_cast<float>(DrawScatterUniform(sim.rng) * 0.6 + 0.7) * agentLife;
        a.end = a.start + life;
        a.size = static_cast<float>(std::exp(0.45 * DrawScatterNormal(sim.rng)));
        a.level = static_cast<float>(std::exp(0.35 * DrawScatterNormal(sim.rng)));
        // Drawn in separate statements because C++ does not fix the order in which operands of one
        // expression are evaluated.
        double uLow = DrawScatterUniform(sim.rng);
        double uHigh = DrawScatterUniform(sim.rng);
        a.heightBase = static_cast<float>(uHigh * 3.0 + 0.6) * smooth + static_cast<float>(uLow * 0.25) * (1.0f - smooth);
        float direction = DrawScatterUniform(sim.rng) < 0.5 ? -1.0f : 1.0f;
        float v = static_cast<float>(DrawScatterUniform(sim.rng) * 0.6 + 0.6) * travelScale;
        if (v > 10.0f) v = 10.0f + 6.0f * std::tanh((v - 10.0f) / 6.0f);
        v = std::max(v, 0.0f);
        a.travel = v * direction;
        a.wobbleAmp = static_cast<float>(DrawScatterUniform(sim.rng) + 0.2) * f;
        a.wobbleRate = static_cast<float>(DrawScatterUniform(sim.rng) * 0.27 + 0.08) * kTwoPiF * (f + 0.5f) * sf;
        a.wobblePhase = static_cast<float>(DrawScatterUniform(sim.rng)) * kTwoPiF;
        a.heightAmp = static_cast<float>(DrawScatterUniform(sim.rng) * 0.4 + 0.1) * f;
        a.heightRate = static_cast<float>(DrawScatterUniform(sim.rng) * 0.4 + 0.15) * kTwoPiF * sf;
        a.heightPhase = static_cast<float>(DrawScatterUniform(sim.rng)) * kTwoPiF;
        a.x0 = static_cast<float>(DrawScatterUniform(sim.rng) * 9.0 + 0.5);
        // Shifts the start back by half the travel during one slice, so the slice's movement is
        // centred on the drawn position.
        if (shortLife) a.x0 -= a.travel * len * 0.5f;
        a.depth = static_cast<float>(std::pow(DrawScatterUniform(sim.rng), 1.5) * 12.0 + 1.5);
        // Compared with the curve relative to its peak, so where the curve is at half its peak
        // about half of the agents sound.
        a.threshold = static_cast<float>(DrawScatterUniform(sim.rng));
        sim.swarmAgents.push_back(a);
        sim.swarmMaxLife = std::max(sim.swarmMaxLife, life);
    }
    // The order matters beyond tidiness: the contact pass draws from one shared generator agent by
    // agent.
    std::stable_sort(sim.swarmAgents.begin(), sim.swarmAgents.end(),
                     [](const SwarmAgent& a, const SwarmAgent& b) { return a.start < b.start; });

    uint64_t rng = 0;
    // A generator of its own, so the number of contacts does not affect sim.rng.
    SeedScatterRng(rng, (static_cast<uint64_t>(p.seed) * kSwarmSeedMultiplier) ^ kSwarmSeedMix);
    const float sigma = (1.0f - rho) * 0.25f + 0.03f;
    for (const SwarmAgent& a : sim.swarmAgents) {
        if (sim.swarmHits.size() >= kScatterMaxRawHits) break;
        float step = static_cast<float>(std::exp(sigma * DrawScatterNormal(rng))) * span;
        // Long-lived agents wait a random part of a step before their first contact; short-lived
        // ones touch right at their start.
        double t = a.start + (shortLife ? 0.0 : DrawScatterUniform(rng) * step);
        for (int tries = 0; t <= a.end && tries < kSwarmMaxTries; ++tries) {
            double c = ReadScatterCurve(p.densityCurve, t / D);
            // A rejected contact still advances t below, so an agent can fall silent and sound
            // again as the curve rises.
            if (t >= 0.0 && t < D && c > a.threshold * sim.peakDensity) {
                float tau = static_cast<float>(t - a.start);
                float tauEnd = static_cast<float>(t + len - a.start);
                ScatterRawHit hit;
                hit.time = static_cast<float>(t);
                hit.x = AgentX(a, tau);
                hit.height = std::max(a.heightBase + a.heightAmp * std::sin(a.heightRate * tau + a.heightPhase), 0.0f);
                hit.xEnd = AgentX(a, tauEnd);
                hit.speed = static_cast<float>(DrawScatterUniform(rng) * 0.16 + 0.92) * a.level;
                hit.mass = 1.0f;
                hit.size = a.size;
                hit.bodyId = a.id;
                hit.parentId = 0;
                hit.fragment = 0;
                hit.depth = a.depth;
                sim.swarmHits.push_back(hit);
                if (sim.swarmHits.size() >= kScatterMaxRawHits) break;
            }
            if (shortLife) break;
            // The gap, in steps, blends a regular beat with random spacing: rhythm 1 gives about 1
            // with 1% spread, rhythm 0 an exponential gap with mean near 1. The floor of 0.25
            // keeps t moving forward, and the 1e-9 guards the logarithm against zero.
            double g = DrawScatterNormal(rng);
            double u = DrawScatterUniform(rng);
            double gap = std::max((g * 0.01 + 1.0) * rho - std::log(std::max(u, 1e-9)) * (1.0 - rho), 0.25);
            t += gap * step;
        }
    }
    // Contacts were added agent by agent and overlap in time, so they are sorted before being
    // handed out through nextSwarmHit.
    std::stable_sort(sim.swarmHits.begin(), sim.swarmHits.end(),
                     [](const ScatterRawHit& a, const ScatterRawHit& b) { return a.time < b.time; });
}
