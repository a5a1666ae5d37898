/*
 * Turns a scatter event's settings into a timed list of short sound hits by simulating bodies that
 * fall, bounce and break on a floor. StartScatterSim seeds the generator and plans the launches,
 * or has the swarm generator prepare its hits; StepScatterSim then advances the clock and collects
 * raw contacts, and ResolveScatterHits gives those contacts a slice, pitch, gain and pan.
 * GenerateScatterHits runs that path in one go, while MakeLiveScatterSim hands back a started
 * simulation to be stepped over time. Random numbers come from seeded 64-bit states, so the number
 * and order of draws are part of the result: an added, removed or moved draw changes what a given
 * seed produces. The two key functions hash the settings so that a change of input can be noticed.
 */
#include "core/ScatterHits.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <string>

#include "core/EventCurves.h"
#include "core/Hash.h"
#include "core/ScatterSources.h"

namespace {

constexpr uint64_t kSeedMultiplier = 0xD1B54A32D192ED03ull;
constexpr uint64_t kSeedMix = 0x9E3779B97F4A7C15ull;
// Contacts and member choice draw from streams separate from the simulation's, each seeded with
// its own multiplier and mix. Changing one of these numbers changes the outcome for existing
// seeds.
constexpr uint64_t kHitSeedMultiplier = 7919;
constexpr uint64_t kHitSeedMix = 0xA5A5A5A5ull;
constexpr uint64_t kShuffleSeedMultiplier = 104729;
constexpr uint64_t kShuffleSeedMix = 0x3C6EF372ull;
constexpr double kTwoPi = 6.283185307179586;

constexpr int kDensityBins = 1024;
// Positions across the floor run from 0 to 10 with 5 in the middle. A body may drift half a unit
// past either edge before it is dropped.
constexpr float kFloorStart = 0.0f;
constexpr float kFloorCentre = 5.0f;
constexpr float kFloorLimitLow = -0.5f;
constexpr float kFloorLimitHigh = 10.5f;
constexpr float kGravity = 9.81f;
// Lower bound for a terminal speed used as a divisor. It keeps the drag rate, gravity over
// terminal speed, at or below 9.81 / 0.05 = 196.2 per second.
constexpr float kMinTerminal = 0.05f;
constexpr float kThrowHeight = 0.15f;
constexpr float kMaxBodyAge = 8.0f;
constexpr float kMinRecordedSpeed = 0.12f;
constexpr float kShatterSpeed = 2.5f;
constexpr float kShatterMinRestitution = 0.04f;
constexpr float kShatterMaxFloat = 0.55f;
// A rebound slower than this ends the body, which stops a long tail of ever smaller bounces.
constexpr float kReboundDeathSpeed = 0.25f;
// Fragments start just above the floor, so their next contact is found by a crossing from above
// like that of a launched body.
constexpr float kFragmentLift = 0.001f;
constexpr double kMaxFlightTime = 8.0;
// A body bounces and shatters into a few raw hits on average; heavy
// bouncing gives up to about twenty.
constexpr size_t kRawHitsPerLaunchReserve = 8;
// A wait for the next launch with nothing in the air longer than this is
// passed in one go: a damaged, huge duration spreads launches hours apart.
constexpr double kIdleSkipSeconds = 1.0;

// Contacts weaker than this share of the reference are not voiced. As an amplitude ratio, 0.003 is
// about 50 dB down.
constexpr float kKeptEnergyRatio = 0.003f;
constexpr double kReferencePercentile = 0.95;
constexpr float kDensityGainKnee = 30.0f;
constexpr float kDensityGainFull = 400.0f;
constexpr float kPanMoveThreshold = 0.001f;
constexpr float kMemberCloseness = 0.3f;
// Largest member number that fits the 16-bit member field of a hit.
constexpr int32_t kScatterMaxMember = 0xFFFF;

// Widens before the arithmetic. In 32 bits, the doubling in StartScatterSim would wrap, and seeds
// 0 and 2147483648 would share one stream.
uint64_t SeedBase(uint32_t seed) { return static_cast<uint64_t>(seed); }

// Flutter arguments are taken a few bodies at a time: the operations on the
// lanes are the scalar ones, so each lane rounds exactly as a lone double.
constexpr size_t kFlutterLanes = 2;
using FlutterLanes = double __attribute__((vector_size(kFlutterLanes * sizeof(double))));

// sin(x) for the flutter of every live body, every step: one reduction by 2 pi
// (split in two parts, so the reduction is exact to double rounding) and the
// odd Taylor polynomial to x^17 on [-pi/2, pi/2], whose truncation stays below
// 5e-14. A few multiplies where the library sine costs several times that.
inline FlutterLanes FlutterSine(FlutterLanes x) {
    constexpr double kPi = 3.141592653589793;
    constexpr double kHalfPi = 1.5707963267948966;
    constexpr double kTwoPiHi = 6.283185307179586;
    constexpr double kTwoPiLo = 2.4492935982947064e-16;
    constexpr double kInvTwoPi = 0.15915494309189535;
    // Floor by adding and taking away 1.5 * 2^52, which rounds to a whole
    // number, then a step down where that rounded up. Exact while |x| < 2^51;
    // flutter arguments stay below a few hundred. Selects, not branches: the
    // sine's sign is a coin toss per body.
    constexpr double kRoundShift = 6755399441055744.0;
    FlutterLanes nearest = x * kInvTwoPi + 0.5;
    // The shift works only if the addition and subtraction are both carried out as written. Under
    // compiler options that let floating-point terms be regrouped, they would cancel and no
    // rounding would happen.
    FlutterLanes turns = (nearest + kRoundShift) - kRoundShift;
    turns = turns > nearest ? turns - 1.0 : turns;
    FlutterLanes r = (x - turns * kTwoPiHi) - turns * kTwoPiLo;
    // Folds the outer quarters back with sin(r) = sin(pi - r), because the polynomial holds only
    // up to pi/2. For x = 4, turns is 1 and r is -2.283, which folds to -0.858; the sine of both
    // is -0.757.
    r = r > kHalfPi ? kPi - r : r;
    r = r < -kHalfPi ? -kPi - r : r;
    FlutterLanes r2 = r * r;
    FlutterLanes p = r2 * (1.0 / 355687428096000.0);    // 1/17!
    p = p - 1.0 / 1307674368000.0;                      // 1/15!
    p = p * r2 + 1.0 / 6227020800.0;                    // 1/13!
    p = p * r2 - 1.0 / 39916800.0;                      // 1/11!
    p = p * r2 + 1.0 / 362880.0;                        // 1/9!
    p = p * r2 - 1.0 / 5040.0;                          // 1/7!
    p = p * r2 + 1.0 / 120.0;                           // 1/5!
    p = p * r2 - 1.0 / 6.0;                             // 1/3!
    return r + r * r2 * p;
}

// With no body in the air the steps before the next launch only move the
// clock; takes them at once, in whole steps.
void SkipIdleFallTime(ScatterSim& sim) {
    // A body still in the air needs its steps one by one, and with no launch left there is nothing
    // to skip to.
    if (!sim.bodies.empty() || sim.nextLaunch >= sim.launches.size()) return;
    double wait = static_cast<double>(sim.launches[sim.nextLaunch].time) - (sim.clock + kScatterStepSeconds);
    if (!(wait > kIdleSkipSeconds)) return;
    // Rounding down to whole steps leaves the launch at least one step ahead, so it is still
    // started by the ordinary check in StepScatterSim.
    sim.clock += std::floor(wait / kScatterStepSeconds) * kScatterStepSeconds;
}

// A fall ends when nothing is in the air or waiting, or when the clock passes the duration plus
// the run-out time. In the second case the remaining bodies and launches are abandoned.
bool FallSimFinished(const ScatterSim& sim) {
    bool drained = sim.nextLaunch >= sim.launches.size() && sim.bodies.empty();
    return drained || sim.clock > static_cast<double>(sim.params.duration) + kScatterRunOutSeconds;
}

// Newton's search for when a thrown body comes back down to the floor,
// with the drag of its terminal speed.
double ThrownFlightTime(double size, float terminalScale, double vy) {
    double L = std::pow(size, 0.25) * terminalScale;
    double k = kGravity / std::max(L, static_cast<double>(kMinTerminal));
    double M = vy;
    // Height after q seconds under linear drag: M is the upward launch speed, L the terminal
    // speed, k the drag rate. The curve rises once, then falls towards a straight line of slope
    // -L.
    auto height = [&](double q) { return (1.0 - std::exp(-k * q)) * (M + L) / k + kThrowHeight - L * q; };
    auto slope = [&](double q) { return std::exp(-k * q) * (M + L) - L; };
    // The start is twice the landing time without drag; 2.943 is 2 * 9.81 * 0.15, from the throw
    // height. That lies beyond the peak, where the slope is negative, so the search heads for the
    // landing and not for the crossing before the throw.
    double q = std::max(2.0 * (M + std::sqrt(std::max(M * M + 2.943, 0.0))) / kGravity, 0.05);
    for (int iter = 0; iter < 30; ++iter) {
        double d = slope(q);
        // A nearly flat slope would throw the next guess far away, so the current one is kept.
        if (std::fabs(d) < 1e-9) break;
        double next = q - height(q) / d;
        if (next <= 0.0) next = q / 2.0;
        if (std::fabs(next - q) < 1e-6) {
            q = next;
            break;
        }
        q = next;
    }
    return q;
}

// Plans the launches backwards: a landing time is drawn from the density curve, then the flight
// time is subtracted. The curve thus shapes when bodies first hit the floor, not when they are
// released. Needs sim.floatAmount, sim.terminalScale and a seeded sim.rng.
void ScheduleLaunches(ScatterSim& sim) {
    const ScatterParams& p = sim.params;
    double D = std::max(static_cast<double>(p.duration), 0.01);
    double R = ClampOrLow(p.rate, 0.0f, kScatterFullRate);
    std::vector<double> cdf(kDensityBins + 1, 0.0);
    for (int b = 0; b < kDensityBins; ++b) {
        double c = ReadScatterCurve(p.densityCurve, (b + 0.5) / kDensityBins);
        // Running sum of the landings expected up to the end of each bin. A steady 100 per second
        // over 2 seconds adds 100 * 2 / 1024, about 0.195, per bin and ends at 200 launches.
        cdf[b + 1] = cdf[b] + std::max(c, 0.0) * R * D / kDensityBins;
    }
    double total = cdf[kDensityBins];
    long n = std::lround(total);
    // When the cap bites, the draws below still span the whole sum, so the pattern is thinned over
    // its full length and not cut off at the end.
    n = std::min<long>(n, static_cast<long>(kScatterMaxLaunches));
    // With no launches the simulation counts as finished before its first step.
    if (n <= 0) return;
    sim.launches.reserve(static_cast<size_t>(n));
    const float fa = sim.floatAmount;
    for (long i = 0; i < n; ++i) {
        ScatterLaunch launch;
        double m = DrawScatterUniform(sim.rng) * total;
        size_t k = static_cast<size_t>(std::lower_bound(cdf.begin(), cdf.end(), m) - cdf.begin());
        // A draw of exactly 0 finds entry 0, which has no bin to its left, so the index is raised
        // to 1.
        k = std::clamp<size_t>(k, 1, kDensityBins);
        // Position inside the bin, in proportion to the sum. If bin 3 runs from 10 to 12 and the
        // draw is 11.5, the landing is three quarters through that bin.
        double f = cdf[k] > cdf[k - 1] ? (m - cdf[k - 1]) / (cdf[k] - cdf[k - 1]) : 0.0;
        float landing = static_cast<float>((static_cast<double>(k - 1) + f) / kDensityBins * D);

        double u2 = DrawScatterUniform(sim.rng);
        double u3 = DrawScatterUniform(sim.rng);
        // Log-normal size with median 1: one standard deviation up is exp(0.45), about 1.57, and
        // one down is about 0.64. The floor of 1e-12 keeps the logarithm finite when the draw is
        // 0.
        launch.size = static_cast<float>(
            std::exp(0.45 * std::sqrt(-2.0 * std::log(std::max(u2, 1e-12))) * std::cos(kTwoPi * u3)));

        double u4 = DrawScatterUniform(sim.rng);
        double u5 = DrawScatterUniform(sim.rng);
        if (static_cast<double>(p.throwChance) > u4) {
            // Up to 0.95 radians either side of straight up, so the vertical speed stays positive.
            // The speed is 0.5 to 1.2 times the base, which is 7.0 with no float and 2.5 at full
            // float.
            double angle = (u5 - 0.5) * 1.9 + 1.5707963;
            double speed = ((1.0 - fa) * 7.0 + fa * 2.5) * (DrawScatterUniform(sim.rng) * 0.7 + 0.5);
            double x = (DrawScatterUniform(sim.rng) - 0.5) * 0.4 + kFloorCentre;
            double vx = std::cos(angle) * speed;
            double vy = std::sin(angle) * speed;
            launch.thrown = 1;
            launch.height = kThrowHeight;
            launch.x = static_cast<float>(x);
            launch.vx = static_cast<float>(vx);
            launch.vy = static_cast<float>(vy);
            double q = ThrownFlightTime(launch.size, sim.terminalScale, vy);
            launch.time = static_cast<float>(landing - std::min(std::max(q, 0.0), kMaxFlightTime));
        } else {
            // Must match the terminal speed SpawnScatterBody derives from the same size, since a
            // dropped body starts at that speed and its fall time is taken as height over speed.
            double Lf = std::max(std::pow(static_cast<double>(launch.size), 0.25) * sim.terminalScale,
                                 static_cast<double>(kMinTerminal));
            // Heights run from 0.6 to 4.0, cut to what the body falls in 7.75 seconds. That keeps
            // a slow body under the 8 second age limit, so it can still reach the floor.
            double height = std::min(7.75 * Lf, u5 * 3.4 + 0.6);
            launch.thrown = 0;
            launch.height = static_cast<float>(height);
            launch.time = static_cast<float>(landing - height / Lf);
        }
        sim.launches.push_back(launch);
    }
    // A landing at 0.2 with a flight of 0.9 needs a launch at -0.7. The clock starts at the
    // earliest such time, so the first landings are not late.
    float lead = 0.0f;
    for (const ScatterLaunch& l : sim.launches) lead = std::max(lead, -l.time);
    sim.leadTime = lead;
    sim.clock = -static_cast<double>(lead);
    // StepScatterSim walks the launches with a single forward cursor, so they must be in time
    // order. The stable sort keeps equal times in drawing order, which keeps the result
    // repeatable.
    std::stable_sort(sim.launches.begin(), sim.launches.end(),
                     [](const ScatterLaunch& a, const ScatterLaunch& b) { return a.time < b.time; });
}

// Proportional to the square root of the kinetic energy, so ratios of this value behave as
// amplitude ratios and can be used directly as gain.
float ContactEnergy(const ScatterRawHit& h) { return std::sqrt(h.mass) * h.speed; }

// Lowers the level where hits are dense: 1 up to 30 per second, 0.5 from 400 on, with a smooth
// step over the logarithm between. At about 110 per second, halfway on that scale, s is 0.5 and
// the gain is 0.75.
float DensityGainAt(const ScatterParams& p, float time) {
    float rel = ClampOrLow(time / std::max(p.duration, 0.01f), 0.0f, 1.0f);
    float r = static_cast<float>(std::max(ReadScatterCurve(p.densityCurve, rel), 0.0)) *
              ClampOrLow(p.rate, 0.0f, kScatterFullRate);
    // The negated comparison also sends a rate that is not a number to unity gain.
    if (!(r > kDensityGainKnee)) return 1.0f;
    float s = ClampOrLow((std::log(r) - std::log(kDensityGainKnee)) /
                              (std::log(kDensityGainFull) - std::log(kDensityGainKnee)),
                          0.0f, 1.0f);
    return 1.0f - 0.5f * s * s * (3.0f - 2.0f * s);
}

void AppendBytes(uint64_t& hash, const void* data, size_t size) { hash = HashBytesFnv1a(hash, data, size); }

// Hashes the raw bytes of the value, so pass plain scalars: padding inside a struct could make
// equal values hash differently. The width of the type counts too, so changing a field's type
// changes the key.
template <class T>
void AppendValue(uint64_t& hash, T value) {
    // Little-endian on every platform we build for.
    AppendBytes(hash, &value, sizeof(value));
}

}  // namespace

// The mix keeps seed 0 away from state 0, which the xorshift generator could never leave. Two
// draws are thrown away so that the first value used is already well stirred.
void SeedScatterRng(uint64_t& state, uint64_t value) {
    state = (value * kSeedMultiplier) ^ kSeedMix;
    DrawScatterUniform(state);
    DrawScatterUniform(state);
}

// One xorshift step; the state must not be 0. The top 53 bits, scaled by 2 to the power -53, give
// a value from 0 up to but not including 1.
double DrawScatterUniform(uint64_t& state) {
    uint64_t x = state;
    x ^= x << 13;
    x ^= x >> 7;
    x ^= x << 17;
    state = x;
    return static_cast<double>(x >> 11) * 0x1.0p-53;
}

// Box-Muller transform using one of its two outputs, so a call takes exactly two uniform draws.
// The floor on the first limits the result to about 7.4 in size.
double DrawScatterNormal(uint64_t& state) {
    double u1 = DrawScatterUniform(state);
    double u2 = DrawScatterUniform(state);
    return std::sqrt(-2.0 * std::log(std::max(u1, 1e-12))) * std::cos(kTwoPi * u2);
}

// Index from 0 to count - 1. A count of 0 returns 0 without a draw, so a caller with an empty list
// must check for that itself.
uint64_t DrawScatterIndex(uint64_t& state, uint64_t count) {
    if (count == 0) return 0;
    double u = DrawScatterUniform(state);
    // The remainder keeps the index in range should the product come out equal to count.
    return static_cast<uint64_t>(u * static_cast<double>(count)) % count;
}

// Reads evenly spaced points with straight lines between, over positions 0 to 1. With 5 points,
// 0.6 falls at 2.4 and gives 0.6 of point 2 plus 0.4 of point 3. An empty curve reads as 1, and a
// position that is not a number reads the first point.
double ReadScatterCurve(const std::vector<float>& points, double g) {
    size_t n = points.size();
    if (n == 0) return 1.0;
    if (n == 1) return points[0];
    double c = std::isnan(g) ? 0.0 : std::clamp(g, 0.0, 1.0);
    double p = c * static_cast<double>(n - 1);
    // Stopping at the second-to-last point lets position 1 read the last point with a fraction of
    // 1, without reaching past the end.
    size_t i = std::min(static_cast<size_t>(p), n - 2);
    double frac = p - static_cast<double>(i);
    return points[i] * (1.0 - frac) + points[i + 1] * frac;
}

// Resets params before filling it, so nothing survives from earlier use, and limits the event's
// settings to the ranges the simulation works with.
ScatterParams& InitScatterParams(ScatterParams& params, const SyncEvent& event, float meanWeight) {
    params = ScatterParams{};
    params.duration = event.duration;
    params.meanWeight = meanWeight;
    params.swarm = event.scatterVoice == 1 ? 1 : 0;
    params.floatAmount =
        ClampOrLow(event.scatterVoice == 1 ? event.scatterSwarmFloat : event.scatterFloat, 0.0f, 1.0f);
    params.rate = kScatterFullRate;
    params.throwChance = ClampOrLow(event.scatterThrow, 0.0f, 1.0f);
    params.densityCurve.resize(kCurvePoints);
    for (int i = 0; i < kCurvePoints; ++i) {
        float c = ClampOrLow(event.intensity[i] * event.intensityScale, 0.0f, 1.0f);
        // 0, 0.25, 0.5, 0.75, 1 map to 0, 25, 100, 325, 1000 hits per second at the full rate.
        params.densityCurve[i] = (std::pow(81.0f, c) - 1.0f) * 12.5f / kScatterFullRate;
    }
    params.bounce = ClampOrLow(event.scatterBounce, 0.0f, 0.9f);
    params.rhythm = ClampOrLow(event.scatterRhythm, 0.0f, 1.0f);
    params.speed = ClampOrLow(event.scatterSpeed, 0.0f, 1.0f);
    params.life = ClampOrLow(event.scatterLife, 0.0f, 1.0f);
    params.sliceLength = ClampOrLow(event.scatterLength, 0.02f, 4.0f);
    params.width = kScatterFixedWidth;
    // In semitones, up to 24. ResolveScatterHits uses it as the reach to either side of the
    // slice's own pitch.
    params.pitchRange = ClampOrLow(event.pitchVariation, 0.0f, 1.0f) * 24.0f;
    params.seed = event.scatterSeed;
    return params;
}

// Makes sim ready for a new run, also when it was used before. The seed, float amount and derived
// scales must be set before the launches or the swarm are made. Swarm runs leave the launch list
// empty.
void StartScatterSim(ScatterSim& sim, const ScatterParams& params) {
    sim.params = params;
    sim.clock = 0.0;
    sim.bodies.clear();
    sim.rawHits.clear();
    sim.launches.clear();
    sim.nextLaunch = 0;
    sim.nextBodyId = 1;
    SeedScatterRng(sim.rng, 2 * SeedBase(params.seed) + 1);
    sim.floatAmount = ClampOrLow(params.floatAmount, 0.0f, 1.0f);
    double f = sim.floatAmount;
    // Blends on a logarithmic scale, so equal changes in float give equal ratios. Mass goes from 1
    // to 0.04, with 0.2 halfway; the terminal speed scale goes from 9 to 0.4, with about 1.9
    // halfway.
    sim.massFactor = static_cast<float>(std::exp(std::log(0.04) * f + std::log(1.0) * (1.0 - f)));
    sim.terminalScale = static_cast<float>(std::exp(std::log(0.4) * f + std::log(9.0) * (1.0 - f)));
    sim.leadTime = 0.0f;
    sim.swarm = false;
    sim.swarmAgents.clear();
    sim.swarmMaxLife = 0.0f;
    sim.swarmHits.clear();
    sim.nextSwarmHit = 0;
    sim.peakDensity = 0.0;
    if (params.swarm == 1) {
        sim.swarm = true;
        RunSwarmGenerator(sim);
        sim.rawHits.reserve(std::min(sim.swarmHits.size(), kScatterMaxRawHits));
        return;
    }
    ScheduleLaunches(sim);
    // Reserved, not touched: pages a short Fall never reaches cost nothing,
    // and a bouncing one is spared the copies of a growing list.
    sim.rawHits.reserve(std::min(sim.launches.size() * kRawHitsPerLaunchReserve, kScatterMaxRawHits));
    sim.bodies.reserve(std::min(sim.launches.size(), kScatterMaxBodies));
}

void SpawnScatterBody(ScatterSim& sim, const ScatterLaunch& launch) {
    const float fa = sim.floatAmount;
    ScatterBody body;
    // Ids start at 1, which leaves 0 free to mean no parent.
    body.id = sim.nextBodyId++;
    body.size = launch.size;
    body.mass = launch.size * sim.massFactor;
    body.terminal = std::pow(launch.size, 0.25f) * sim.terminalScale;
    // The square keeps flutter faint at low float amounts, and exactly 0 at none, which
    // StepScatterSim uses to skip the sines.
    body.flutter = body.terminal * 0.9f * fa * fa;
    body.flutterRate = static_cast<float>(DrawScatterUniform(sim.rng) * 1.4 + 0.4);
    body.flutterPhase = static_cast<float>(DrawScatterUniform(sim.rng) * 6.2831853);
    // Distance from 1.5 to 13.5. The power of 1.5 makes near bodies more common than far ones.
    body.depth = static_cast<float>(std::pow(DrawScatterUniform(sim.rng), 1.5) * 12.0 + 1.5);
    body.age = 0.0f;
    body.parentId = 0;
    body.fragment = 0;
    body.alive = 1;
    body.fallDelay = 0.0f;
    if (launch.thrown) {
        body.x = launch.x;
        body.vx = launch.vx;
        body.vy = launch.vy;
        body.y = kThrowHeight;
    } else {
        body.x = static_cast<float>(DrawScatterUniform(sim.rng) * 9.6 + 0.2);
        body.y = launch.height;
        // Starts at terminal speed, with no run-up, as the launch time assumed.
        body.vy = -body.terminal;
        body.vx = static_cast<float>((DrawScatterUniform(sim.rng) - 0.5) * 0.3 * body.terminal * fa);
        body.fallDelay = std::min(launch.height * 0.4f / std::max(body.terminal, kMinTerminal), 0.35f);
    }
    sim.bodies.push_back(body);
}

// Advances by one fixed step. A swarm only replays hits prepared beforehand; a fall starts due
// launches, moves the bodies, records floor contacts, then swaps dead bodies for fragments. The
// order of the bodies decides who draws random numbers first, so it must stay repeatable.
void StepScatterSim(ScatterSim& sim) {
    const float dt = static_cast<float>(kScatterStepSeconds);
    if (sim.swarm) {
        sim.clock += kScatterStepSeconds;
        while (sim.nextSwarmHit < sim.swarmHits.size() &&
               static_cast<double>(sim.swarmHits[sim.nextSwarmHit].time) <= sim.clock) {
            // Hits beyond the cap are dropped, but the cursor still moves on, so ScatterSimDone
            // can become true.
            if (sim.rawHits.size() < kScatterMaxRawHits) sim.rawHits.push_back(sim.swarmHits[sim.nextSwarmHit]);
            ++sim.nextSwarmHit;
        }
        return;
    }

    while (sim.nextLaunch < sim.launches.size() &&
           static_cast<double>(sim.launches[sim.nextLaunch].time) <= sim.clock + kScatterStepSeconds) {
        // With the air full the launch is lost, not postponed; waiting would move its landing away
        // from the planned time.
        if (sim.bodies.size() < kScatterMaxBodies) SpawnScatterBody(sim, sim.launches[sim.nextLaunch]);
        ++sim.nextLaunch;
    }

    const float fa = sim.floatAmount;
    // Share of the impact speed kept by a bounce. A bounce of 0.5 gives 0.5 with no float and 0.15
    // at full float.
    const float e = (1.0f - 0.7f * fa) * ClampOrLow(sim.params.bounce, 0.0f, 0.9f);
    const bool canShatter = e > kShatterMinRestitution && fa < kShatterMaxFloat;
    // Fragments wait in a list of their own: adding to sim.bodies inside the loop could move its
    // storage and leave the reference b dangling.
    std::vector<ScatterBody>& fragments = sim.fragments;
    fragments.clear();

    // The flutter first, in loops of their own: the bodies' arguments are
    // gathered into a flat array, padded to whole lanes, and the sine runs
    // over it free of the contact logic and of the body layout.
    const size_t bodyCount = sim.bodies.size();
    // Rounded up to whole lanes, so 5 bodies take 6 slots. The spare slot is computed but its
    // result is not read.
    sim.flutterSine.resize((bodyCount + kFlutterLanes - 1) / kFlutterLanes * kFlutterLanes, 0.0);
    double* sine = sim.flutterSine.data();
    bool anyFlutter = false;
    for (size_t bi = 0; bi < bodyCount; ++bi) {
        ScatterBody& b = sim.bodies[bi];
        b.age += dt;
        sine[bi] = static_cast<double>(b.age) * b.flutterRate * 6.2831853 + b.flutterPhase;
        anyFlutter |= b.flutter != 0.0f;
    }
    if (anyFlutter) {
        for (size_t bi = 0; bi < bodyCount; bi += kFlutterLanes) {
            FlutterLanes x;
            std::memcpy(&x, sine + bi, sizeof(x));
            x = FlutterSine(x);
            std::memcpy(sine + bi, &x, sizeof(x));
        }
    }

    for (size_t bi = 0; bi < bodyCount; ++bi) {
        ScatterBody& b = sim.bodies[bi];
        // At this drag rate gravity and drag balance exactly at the body's terminal speed. The
        // update below is a plain explicit step, which stays stable only while k * dt is below 2;
        // check that before lengthening the step or lowering the minimum terminal speed.
        float k = kGravity / std::max(b.terminal, kMinTerminal);
        // Heavy bodies do not flutter: their drift is exactly 0 (and without
        // any flutter the sines were never taken).
        float drift = b.flutter == 0.0f ? 0.0f : static_cast<float>(sine[bi]) * b.flutter;
        b.vx -= (b.vx - drift) * k * dt;
        b.vy += (-kGravity - b.vy * k) * dt;
        b.x += b.vx * dt;
        float yOld = b.y;
        float yNew = b.y + b.vy * dt;
        if (yNew <= 0.0f && b.vy < 0.0f) {
            float v = -b.vy;
            // Fraction of the step at which the floor was crossed. From 0.03 down to -0.01 gives
            // 0.75, so the contact is timed finer than the step length.
            float phi = yOld > yNew ? yOld / (yOld - yNew) : 1.0f;
            phi = ClampOrLow(phi, 0.0f, 1.0f);
            double contact = sim.clock + static_cast<double>(phi) * dt;
            b.y = kFloorStart;
            // Contacts before time 0 belong to the lead-in and are not recorded, yet the body
            // still bounces or breaks from them.
            if (v > kMinRecordedSpeed && contact >= 0.0 && sim.rawHits.size() < kScatterMaxRawHits) {
                ScatterRawHit hit;
                hit.time = static_cast<float>(contact);
                hit.x = b.x;
                hit.speed = v;
                hit.mass = b.mass;
                hit.size = b.size;
                hit.bodyId = b.id;
                hit.parentId = b.parentId;
                hit.fragment = b.fragment;
                hit.height = 0.0f;
                hit.xEnd = b.x;
                hit.depth = b.depth;
                sim.rawHits.push_back(hit);
            }
            // Fragments do not break again, so one launch cannot set off an endless chain.
            if (!b.fragment && canShatter && v > kShatterSpeed) {
                double u = DrawScatterUniform(sim.rng);
                // Between 2 and 4 pieces with no float. As float grows the range narrows, and at
                // 0.5 it is 2.
                long n = std::lround((u + 0.5) * 2.0 * (1.0 - fa)) + 1;
                for (long i = 0; i < n; ++i) {
                    // Starts as a copy, so the position, depth and flutter settings carry over
                    // from the parent. The new age gives the fragment a full lifetime of its own.
                    ScatterBody frag = b;
                    frag.id = sim.nextBodyId++;
                    frag.parentId = b.id;
                    frag.fragment = 1;
                    frag.age = 0.0f;
                    frag.fallDelay = 0.0f;
                    frag.size = static_cast<float>(DrawScatterUniform(sim.rng) * 0.25 + 0.2) * b.size;
                    // Keeps the parent's mass per size. Pieces are 0.2 to 0.45 of the parent's
                    // size, drawn separately, so their masses need not add up to the parent's.
                    frag.mass = frag.size * b.mass / std::max(b.size, 1e-6f);
                    frag.terminal = std::pow(frag.size, 0.25f) * sim.terminalScale;
                    frag.vy = static_cast<float>(DrawScatterUniform(sim.rng) * 0.6 + 0.4) * v * e;
                    frag.vx = static_cast<float>(DrawScatterUniform(sim.rng) - 0.5) * v * 0.8f + b.vx * 0.5f;
                    frag.y = kFragmentLift;
                    frag.alive = 1;
                    fragments.push_back(frag);
                }
                b.alive = 0;
            } else if (e > 0.0f) {
                double u = DrawScatterUniform(sim.rng);
                // Keeps 85 to 100 percent of the ideal rebound. An impact at 2.0 with e at 0.5
                // leaves at 0.85 to 1.0.
                b.vy = static_cast<float>(u * 0.15 + 0.85) * v * e;
                b.vx = (e * 0.3f + 0.6f) * b.vx;
                if (b.vy < kReboundDeathSpeed) b.alive = 0;
            } else {
                // Without any bounce the first contact is the last.
                b.alive = 0;
            }
        } else {
            b.y = yNew;
        }
        if (b.x < kFloorLimitLow || b.x > kFloorLimitHigh || b.age > kMaxBodyAge) b.alive = 0;
    }

    // Removing the dead before adding fragments frees places under the body cap. The order of the
    // survivors is kept, and with it the order of later random draws.
    sim.bodies.erase(std::remove_if(sim.bodies.begin(), sim.bodies.end(),
                                    [](const ScatterBody& b) { return !b.alive; }),
                     sim.bodies.end());
    for (const ScatterBody& frag : fragments) {
        if (sim.bodies.size() >= kScatterMaxBodies) break;
        sim.bodies.push_back(frag);
    }
    sim.clock += kScatterStepSeconds;
}

// Replaces the contents of out. If lastRawHitTime is given it receives the latest raw contact,
// including contacts too weak to be voiced, or 0 when there are none.
std::vector<ScatterHit>& GenerateScatterHits(std::vector<ScatterHit>& out, const ScatterParams& params,
                                             const std::vector<ScatterSlice>& slices, float* lastRawHitTime) {
    ScatterSim sim;
    StartScatterSim(sim, params);
    if (sim.swarm) {
        for (; sim.nextSwarmHit < sim.swarmHits.size(); ++sim.nextSwarmHit) {
            if (sim.rawHits.size() >= kScatterMaxRawHits) break;
            sim.rawHits.push_back(sim.swarmHits[sim.nextSwarmHit]);
        }
        // Puts the clock at least at the duration, which ScatterSimDone asks of a swarm.
        sim.clock = std::max(static_cast<double>(params.duration), sim.clock);
    } else {
        while (!FallSimFinished(sim)) {
            SkipIdleFallTime(sim);
            StepScatterSim(sim);
        }
    }
    if (lastRawHitTime) {
        float last = 0.0f;
        for (const ScatterRawHit& h : sim.rawHits) last = std::max(last, h.time);
        *lastRawHitTime = last;
    }
    ResolveScatterHits(out, sim, slices);
    return out;
}

// Builds the tables used to hand out members and slices, indexed by member number. Gaps in the
// numbering leave empty entries, which the choosers skip. A member's weight is the plain average
// of its slices.
void InitScatterResolveState(ScatterResolveState& state, const std::vector<ScatterSlice>& slices,
                             uint32_t seed) {
    SeedScatterRng(state.hitRng, (SeedBase(seed) * kHitSeedMultiplier) ^ kHitSeedMix);
    // Hits carry 16-bit member numbers; a stored slice beyond them is damage
    // and must not size the tables.
    auto usable = [](const ScatterSlice& s) { return s.member >= 0 && s.member <= kScatterMaxMember; };
    int32_t maxMember = -1;
    for (const ScatterSlice& s : slices)
        if (usable(s)) maxMember = std::max(maxMember, s.member);
    // With no usable slice this is 0, and ResolveScatterHits then returns no hits.
    size_t members = static_cast<size_t>(maxMember + 1);
    state.memberSlices.assign(members, {});
    state.memberWeight.assign(members, 0.0f);
    state.expectedLoad.assign(members, 0.0);
    state.givenLoad.assign(members, 0.0);
    state.recentSlices.assign(members, {});
    std::vector<float> sums(members, 0.0f);
    for (size_t i = 0; i < slices.size(); ++i) {
        if (!usable(slices[i])) continue;
        state.memberSlices[slices[i].member].push_back(static_cast<int32_t>(i));
        sums[slices[i].member] += slices[i].weight;
    }
    for (size_t m = 0; m < members; ++m)
        if (!state.memberSlices[m].empty())
            state.memberWeight[m] = sums[m] / static_cast<float>(state.memberSlices[m].size());
}

// Picks a member for one body at random, favouring weights near the target and members that have
// had less than their share. The load is counted in hits, not bodies, since a body keeps its
// member for all its contacts. Returns -1 if no member has slices.
int32_t ChooseScatterMember(ScatterResolveState& state, float targetWeight, double hits) {
    size_t members = state.memberSlices.size();
    std::vector<double> closeness(members, 0.0);
    std::vector<double> chance(members, 0.0);
    double S = 0.0;
    for (size_t m = 0; m < members; ++m) {
        if (state.memberSlices[m].empty()) continue;
        double d = (static_cast<double>(state.memberWeight[m]) - targetWeight) / kMemberCloseness;
        // A perfect match scores 1.25 and a weight 0.3 away about 0.62. The added 0.25 keeps
        // distant members in play.
        closeness[m] = std::exp(-d * d) + 0.25;
        S += closeness[m];
    }
    double T = 0.0;
    for (size_t m = 0; m < members; ++m) {
        if (state.memberSlices[m].empty()) continue;
        // A member behind by as many hits as this body brings gets f = 0.6, so its chance grows
        // about 1.8 times. The limits hold the correction between roughly 1/7 and 7 times.
        double f = std::clamp((state.expectedLoad[m] - state.givenLoad[m]) / std::max(hits, 1.0) * 0.6, -2.0, 2.0);
        chance[m] = std::exp(f) * closeness[m];
        T += chance[m];
    }
    // Shares out the expected load only after the chances are set, so this body's own hits do not
    // sway its choice.
    if (S > 0.0)
        for (size_t m = 0; m < members; ++m)
            if (!state.memberSlices[m].empty()) state.expectedLoad[m] += hits * closeness[m] / S;
    double rest = DrawScatterUniform(state.hitRng) * T;
    int32_t chosen = -1;
    for (size_t m = 0; m < members; ++m) {
        if (!(chance[m] > 0.0)) continue;
        // Remembered before the test, so if rounding leaves a little of rest at the end, the last
        // possible member is taken and not none.
        chosen = static_cast<int32_t>(m);
        rest -= chance[m];
        if (rest <= 0.0) break;
    }
    if (chosen >= 0) state.givenLoad[chosen] += hits;
    return chosen;
}

// Picks one of the member's slices, avoiding those used lately. Returns an index into the full
// slice list, or -1 for an unknown or empty member.
int32_t PickScatterSlice(ScatterResolveState& state, int32_t member) {
    if (member < 0 || static_cast<size_t>(member) >= state.memberSlices.size()) return -1;
    const std::vector<int32_t>& own = state.memberSlices[member];
    uint64_t n = own.size();
    if (n == 0) return -1;
    std::vector<int32_t>& recent = state.recentSlices[member];
    auto isRecent = [&](int32_t slice) { return std::find(recent.begin(), recent.end(), slice) != recent.end(); };
    int32_t slice = own[DrawScatterIndex(state.hitRng, n)];
    // The limit on redraws bounds the work; after 8 misses a recent slice is accepted.
    for (int redraw = 0; redraw < 8 && isRecent(slice); ++redraw) slice = own[DrawScatterIndex(state.hitRng, n)];
    recent.push_back(slice);
    // Remembers at most one fewer than the member has, and no more than 10, so there is a slice
    // left to find. With 3 slices the last 2 are avoided; with 1 nothing is remembered.
    size_t keep = n < 2 ? 0 : std::min<size_t>(n - 1, 10);
    if (recent.size() > keep) recent.erase(recent.begin(), recent.begin() + (recent.size() - keep));
    return slice;
}

// Turns raw contacts into playable hits in passes: find a reference strength, give each body a
// target weight, hand out members in shuffled order, then write the hits in time order. The output
// is cleared first and stays empty if there are no contacts or no usable slices.
void ResolveScatterHits(std::vector<ScatterHit>& out, const ScatterSim& sim,
                        const std::vector<ScatterSlice>& slices) {
    out.clear();
    if (slices.empty() || sim.rawHits.empty()) return;
    const ScatterParams& p = sim.params;
    const bool swarm = sim.swarm;

    ScatterResolveState state;
    InitScatterResolveState(state, slices, p.seed);
    if (state.memberSlices.empty()) return;
    uint64_t shuffleRng = 0;
    SeedScatterRng(shuffleRng, (SeedBase(p.seed) * kShuffleSeedMultiplier) ^ kShuffleSeedMix);

    // Body ids are handed out from 1 upwards, so they index plain arrays.
    int32_t maxId = 0;
    for (const ScatterRawHit& h : sim.rawHits) maxId = std::max({maxId, h.bodyId, h.parentId});
    size_t ids = static_cast<size_t>(maxId) + 1;
    std::vector<int32_t> hitsPerBody(ids, 0);
    for (const ScatterRawHit& h : sim.rawHits)
        if (h.bodyId >= 0) ++hitsPerBody[h.bodyId];

    std::vector<float> energies;
    energies.reserve(sim.rawHits.size());
    // Whole bodies set the reference, so a crowd of weak fragments does not pull it down.
    // Fragments count only when nothing else was recorded.
    for (const ScatterRawHit& h : sim.rawHits)
        if (!h.fragment) energies.push_back(ContactEnergy(h));
    if (energies.empty())
        for (const ScatterRawHit& h : sim.rawHits) energies.push_back(ContactEnergy(h));
    std::sort(energies.begin(), energies.end());
    // The 95th percentile, so a few extreme impacts do not make the rest quiet. With 101 contacts
    // it is entry 95 of the sorted list.
    size_t refIndex = static_cast<size_t>(static_cast<double>(energies.size() - 1) * kReferencePercentile);
    const float ref = std::max(energies[refIndex], 1e-6f);
    const float w0 = ClampOrLow(p.meanWeight, 0.0f, 1.0f);
    const float W = std::min(std::max(p.width, 0.0f) * 1.6f, 1.0f);

    std::vector<ScatterRawHit> sorted = sim.rawHits;
    std::stable_sort(sorted.begin(), sorted.end(),
                     [](const ScatterRawHit& a, const ScatterRawHit& b) { return a.time < b.time; });

    std::vector<uint8_t> noted(ids, 0);
    std::vector<float> target(ids, 0.0f);
    std::vector<int32_t> order;
    for (const ScatterRawHit& h : sorted) {
        float ratio = ContactEnergy(h) / ref;
        // The first contact that is strong enough sets the body's target. The same strength test
        // guards the output loop, so a body voiced there has already been through member choice.
        if (!(ratio >= kKeptEnergyRatio) || h.bodyId < 0 || noted[h.bodyId]) continue;
        double g = DrawScatterNormal(shuffleRng);
        float q = swarm ? 0.5f : std::min(ratio, 1.0f);
        // Bigger bodies aim for a lower weight: size 2 takes about 0.04 off the target, size 0.5
        // adds as much.
        float sizeTerm = static_cast<float>(0.06 * std::log(std::max(static_cast<double>(h.size), 0.001)));
        target[h.bodyId] = ClampOrLow(w0 - sizeTerm + 0.04f * q + 0.03f * static_cast<float>(g), 0.0f, 1.0f);
        noted[h.bodyId] = 1;
        order.push_back(h.bodyId);
    }
    // A member choice depends on the loads left by earlier ones. Shuffling first keeps that
    // balancing from following the time order of the bodies.
    for (size_t i = order.size(); i-- > 1;) {
        size_t j = static_cast<size_t>(DrawScatterIndex(shuffleRng, i + 1));
        std::swap(order[i], order[j]);
    }
    std::vector<int32_t> member(ids, -1);
    for (int32_t id : order) member[id] = ChooseScatterMember(state, target[id], std::max(hitsPerBody[id], 1));

    const float sigmaPitch = swarm ? 0.35f : 0.1f;
    const float sigmaGain = swarm ? 1.5f : 1.0f;
    std::vector<uint8_t> voiced(ids, 0);
    std::vector<int32_t> voiceSlice(ids, -1);
    std::vector<float> voicePitch(ids, 0.0f);
    out.reserve(std::min(sorted.size(), kScatterMaxHits));
    for (const ScatterRawHit& h : sorted) {
        float ratio = ContactEnergy(h) / ref;
        if (!(ratio >= kKeptEnergyRatio) || h.bodyId < 0) continue;
        int32_t id = h.bodyId;
        // Slice and base pitch are fixed at the body's first voiced contact and reused for its
        // later bounces, so one body keeps sounding like the same object.
        if (!voiced[id]) {
            voiced[id] = 1;
            int32_t slice = PickScatterSlice(state, member[id] >= 0 ? member[id] : 0);
            voiceSlice[id] = slice;
            double P = 0.0;
            if (p.pitchRange > 0.01f) P = (2.0 * DrawScatterUniform(state.hitRng) - 1.0) * p.pitchRange;
            int32_t parent = h.parentId;
            // Time order means a parent that was voiced has its pitch by now. Its fragments then
            // sit 2 to 4 semitones above it, replacing the random offset drawn just before.
            if (parent > 0 && static_cast<size_t>(parent) < ids && voiced[parent] && voiceSlice[parent] >= 0)
                P = voicePitch[parent] + 2.0 + 2.0 * DrawScatterUniform(state.hitRng);
            float sliceWeight = slice >= 0 ? slices[slice].weight : 0.0f;
            // Makes up for a slice that misses the target weight: 0.25 too light raises the pitch
            // by 2 semitones, and the shift stops at 3 either way.
            voicePitch[id] = std::clamp((target[id] - sliceWeight) * 8.0f, -3.0f, 3.0f) + static_cast<float>(P);
        }
        int32_t slice = voiceSlice[id];
        if (slice < 0) continue;
        double g1 = DrawScatterNormal(state.hitRng);
        double g2 = DrawScatterNormal(state.hitRng);

        ScatterHit hit;
        hit.time = h.time;
        hit.sliceStart = slices[slice].start;
        hit.sliceLength = slices[slice].length;
        hit.member = static_cast<uint16_t>(slices[slice].member);
        // Semitones to playback ratio, so 12 up doubles it. The small normal spread keeps repeated
        // bounces from sounding identical.
        hit.pitchRatio = static_cast<float>(std::pow(2.0, (voicePitch[id] + g1 * sigmaPitch) / 12.0));
        hit.gain = static_cast<float>(std::pow(10.0, g2 * sigmaGain / 20.0)) * std::min(ratio, 2.0f);
        float pan, endPan;
        float d = h.depth;
        if (d > 0.0f) {
            float a = (h.x - kFloorCentre) * 4.0f;
            float b = (h.xEnd - kFloorCentre) * 4.0f;
            // Sine of the angle to the source, so distance pulls a hit towards the centre. At x =
            // 7.5 the offset is 10; with a depth of 7.5 that gives 10 / 12.5 = 0.8 before width is
            // applied.
            pan = ClampOrLow(a * W / std::hypot(a, d), -1.0f, 1.0f);
            endPan = ClampOrLow(b * W / std::hypot(b, d), -1.0f, 1.0f);
            hit.depth = d;
            hit.lateralStart = a;
            hit.lateralEnd = b;
            hit.height = 4.0f * std::max(h.height, 0.0f);
        } else {
            // Without a depth the pan follows the floor position directly, so x = 7.5 gives 0.5
            // before width.
            pan = ClampOrLow((h.x / kFloorCentre - 1.0f) * W, -1.0f, 1.0f);
            endPan = ClampOrLow((h.xEnd / kFloorCentre - 1.0f) * W, -1.0f, 1.0f);
            hit.depth = 0.0f;
            hit.lateralStart = 0.0f;
            hit.lateralEnd = 0.0f;
            hit.height = 0.0f;
        }
        hit.pan = pan;
        // A marker stands for no movement. Contacts from falling bodies have equal start and end
        // positions, so they get it.
        hit.panEnd = std::fabs(endPan - pan) > kPanMoveThreshold ? endPan : kScatterPanEndSameMark;
        hit.spare = 0;
        hit.densityGain = DensityGainAt(p, h.time);
        out.push_back(hit);
        // Hits are written in time order, so the cap drops the latest ones.
        if (out.size() >= kScatterMaxHits) break;
    }
}

// The target starts at the simulation's own clock, which is negative when launches need a lead-in;
// starting it at 0 would claim time that has not been stepped yet.
LiveScatterSim MakeLiveScatterSim(const ScatterParams& params, uint64_t key) {
    LiveScatterSim live;
    live.sim = std::make_unique<ScatterSim>();
    StartScatterSim(*live.sim, params);
    live.running = true;
    live.key = key;
    live.targetClock = live.sim->clock;
    return live;
}

// Key for the simulation settings. Mean weight, width and pitch range are left out:
// ResolveScatterHits applies them to finished contacts, so changing one keeps the key. A new
// setting that affects the simulation must be added here.
uint64_t ScatterParamsKey(const ScatterParams& p) {
    uint64_t hash = kFnv1aOffsetBasis;
    for (float v : {p.duration, p.rate, p.throwChance, p.bounce, p.floatAmount, p.rhythm, p.speed, p.life,
                    p.sliceLength})
        AppendValue(hash, v);
    AppendValue(hash, p.swarm);
    AppendValue(hash, p.seed);
    // The length goes in before the points because this curve may have any size.
    AppendValue(hash, static_cast<uint64_t>(p.densityCurve.size()));
    AppendBytes(hash, p.densityCurve.data(), p.densityCurve.size() * sizeof(float));
    return hash;
}

// A swarm must have handed over its last hit and also reached the full duration; a fall may finish
// earlier or later than that.
bool ScatterSimDone(const ScatterSim& sim) {
    if (sim.swarm)
        return sim.nextSwarmHit >= sim.swarmHits.size() && sim.clock >= static_cast<double>(sim.params.duration);
    return FallSimFinished(sim);
}

// Key for everything that feeds an event's finished hits: settings after limiting, tuning, sample
// rate and the sources of the members. Fields are hashed in sequence, so reordering them, or the
// members, gives a different key.
uint64_t ScatterInputKey(const SyncEvent& event, const std::vector<const ResultBlock*>& members,
                         int32_t scaleType, int32_t scaleRoot, int32_t sampleRate) {
    ScatterParams p;
    InitScatterParams(p, event, EventMeanWeight(event));
    uint64_t hash = kFnv1aOffsetBasis;
    // Includes the length as stored beside the limited one, so a change outside the limits still
    // changes the key.
    for (float v : {p.duration, p.meanWeight, p.floatAmount, p.rate, p.throwChance, p.bounce, p.rhythm, p.life,
                    p.sliceLength, p.width, p.pitchRange, event.scatterLength, p.speed})
        AppendValue(hash, v);
    AppendValue(hash, p.swarm);
    AppendValue(hash, p.seed);
    AppendValue(hash, event.scaleTuneOverride);
    AppendValue(hash, scaleType);
    AppendValue(hash, scaleRoot);
    AppendValue(hash, sampleRate);
    AppendValue(hash, event.scatterAttack);
    AppendBytes(hash, p.densityCurve.data(), p.densityCurve.size() * sizeof(float));
    for (const ResultBlock* layer : members) {
        if (!layer) continue;
        AppendValue(hash, layer->uid);
        AppendValue(hash, layer->scatterLane);
        for (const ScatterSource& source : layer->scatterSources) {
            AppendBytes(hash, source.filepath.data(), source.filepath.size());
            // Separates the paths, so that "ab" and "c" do not hash like "a" and "bc".
            AppendValue(hash, '|');
        }
    }
    return hash;
}
