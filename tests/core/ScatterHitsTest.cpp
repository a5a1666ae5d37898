/*
 * Checks how a Scatter event and a list of slices become hits, both through GenerateScatterHits
 * and by stepping the simulation directly. Voice 0 drops bodies that hit the floor as the clock
 * advances, while voice 1 is a swarm whose hits are worked out when the simulation starts and
 * released as the clock passes them. Each test builds its own event, turns it into parameters and
 * then runs or steps the simulation, so StartScatterSim has to come before any step. Most tests
 * check rules such as landing times, ranges and spacing; one compares against stored numbers and
 * therefore reacts to any change in the order of random draws.
 */
#include "core/ScatterHits.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <map>
#include <set>

#include "core/ScatterSources.h"

namespace {

// Intensity and weight are filled with one value each, so density is constant over the event and
// launch counts can be worked out by hand.
SyncEvent ScatterEvent(float intensity, float duration = 1.0f) {
    SyncEvent e;
    e.shape = ShapeScatter;
    e.duration = duration;
    e.intensity.fill(intensity);
    e.weight.fill(0.5f);
    return e;
}

// The third argument is the same for every test, so differences between runs come from the event
// alone.
ScatterParams ParamsOf(const SyncEvent& e) {
    ScatterParams p;
    return InitScatterParams(p, e, 0.5f);
}

// Three members with a few slices of different weights.
std::vector<ScatterSlice> ThreeMembers() {
    // Gives twelve slices. Each member has starts 0, 0.1, 0.2 and 0.3, and the weights are 0.2,
    // 0.5 and 0.8 for members 0, 1 and 2. The frozen hits further down depend on these values and
    // on their order.
    std::vector<ScatterSlice> s;
    for (int m = 0; m < 3; ++m)
        for (int k = 0; k < 4; ++k) s.push_back({m, 0.1f * k, 0.25f, 0.2f + 0.3f * m});
    return s;
}

std::vector<ScatterHit> Hits(const SyncEvent& e, const std::vector<ScatterSlice>& slices = ThreeMembers()) {
    std::vector<ScatterHit> out;
    GenerateScatterHits(out, ParamsOf(e), slices);
    return out;
}

// Floats are compared exactly, because a repeated run must give identical values and not merely
// close ones. The spare field is left out of the comparison.
bool SameHits(const std::vector<ScatterHit>& a, const std::vector<ScatterHit>& b) {
    if (a.size() != b.size()) return false;
    for (size_t i = 0; i < a.size(); ++i) {
        const ScatterHit &x = a[i], &y = b[i];
        if (x.time != y.time || x.sliceStart != y.sliceStart || x.sliceLength != y.sliceLength || x.gain != y.gain ||
            x.pitchRatio != y.pitchRatio || x.pan != y.pan || x.panEnd != y.panEnd || x.member != y.member ||
            x.depth != y.depth || x.lateralStart != y.lateralStart || x.lateralEnd != y.lateralEnd ||
            x.height != y.height || x.densityGain != y.densityGain)
            return false;
    }
    return true;
}

// Runs a Fall sim to its end, noting every body that ever lived.
struct FallRun {
    ScatterSim sim;
    std::map<int32_t, ScatterBody> bodies;  // by id, as first seen
};

void RunFall(FallRun& run, const ScatterParams& p) {
    StartScatterSim(run.sim, p);
    // The run ends when no launch is left and no body is alive. Five seconds past the event's
    // duration is a hard stop, so a body that keeps bouncing cannot hold the loop forever.
    while (!(run.sim.nextLaunch >= run.sim.launches.size() && run.sim.bodies.empty()) &&
           !(run.sim.clock > p.duration + 5.0)) {
        StepScatterSim(run.sim);
        // Emplace leaves an existing id alone, so the map keeps each body as it was after the step
        // in which it first appeared, even once the simulation has removed it.
        for (const ScatterBody& b : run.sim.bodies) run.bodies.emplace(b.id, b);
    }
}

}  // namespace

TEST(ScatterHits, SameInputsGiveSameHitsAndOnlySeedMatters) {
    SyncEvent e = ScatterEvent(0.5f);
    e.scatterBounce = 0.5f;
    e.pitchVariation = 0.3f;
    std::vector<ScatterHit> first = Hits(e);
    ASSERT_GT(first.size(), 50u);
    EXPECT_TRUE(SameHits(first, Hits(e)));

    SyncEvent other = e;
    // Neither field may influence the hits; the number of launches follows from intensity, as
    // DensityCurveSetsLaunchCount shows.
    other.scatterDensity = 900.0f;
    other.scatterWidth = 0.0f;
    EXPECT_TRUE(SameHits(first, Hits(other)));

    SyncEvent reseeded = e;
    reseeded.scatterSeed = 2;
    std::vector<ScatterHit> second = Hits(reseeded);
    ASSERT_FALSE(second.empty());
    // The two runs may differ in length, so only the common part is compared. More than half of
    // the positions must differ, which leaves room for a few chance matches.
    size_t n = std::min(first.size(), second.size());
    int timeDiffers = 0, gainDiffers = 0;
    for (size_t i = 0; i < n; ++i) {
        timeDiffers += first[i].time != second[i].time;
        gainDiffers += first[i].gain != second[i].gain;
    }
    EXPECT_GT(timeDiffers, static_cast<int>(n / 2));
    EXPECT_GT(gainDiffers, static_cast<int>(n / 2));

    SyncEvent zero = e;
    // Seed 0 is an ordinary seed: it has to give a full set of hits, and the same set each time.
    zero.scatterSeed = 0;
    std::vector<ScatterHit> zeroHits = Hits(zero);
    EXPECT_GT(zeroHits.size(), 50u);
    EXPECT_TRUE(SameHits(zeroHits, Hits(zero)));
}

TEST(ScatterHits, SwarmIsReproducibleToo) {
    SyncEvent e = ScatterEvent(0.6f, 2.0f);
    // Voice 1 selects the swarm in place of falling bodies.
    e.scatterVoice = 1;
    e.scatterLife = 0.8f;
    std::vector<ScatterHit> a = Hits(e);
    ASSERT_GT(a.size(), 20u);
    EXPECT_TRUE(SameHits(a, Hits(e)));
}

// Intensity 0, 0.25, 0.5, 0.75 and 1 launch 0, 25, 100, 325 and 1000 bodies a
// second, over the whole event; nearly every one is heard, and the
// simulation starts with the first launch, in time order after it.
TEST(ScatterHits, DensityCurveSetsLaunchCount) {
    const struct {
        float intensity;
        size_t perSecond;
    } cases[] = {{0.0f, 0}, {0.25f, 25}, {0.5f, 100}, {0.75f, 325}, {1.0f, 1000}};
    for (const auto& c : cases) {
        for (float seconds : {1.0f, 2.0f}) {
            SCOPED_TRACE(testing::Message() << c.intensity << " over " << seconds << " s");
            const SyncEvent e = ScatterEvent(c.intensity, seconds);
            ScatterSim sim;
            StartScatterSim(sim, ParamsOf(e));
            const size_t launches = c.perSecond * static_cast<size_t>(seconds);
            EXPECT_EQ(sim.launches.size(), launches);
            const size_t heard = Hits(e).size();
            EXPECT_LE(heard, launches);
            // Integer arithmetic rounds the bound down: 25 launches need 24 heard, 1000 need 990.
            EXPECT_GE(heard, launches * 99 / 100);
            // With no launches, front() below would be undefined.
            if (launches == 0) continue;
            EXPECT_DOUBLE_EQ(sim.clock, sim.launches.front().time);
            EXPECT_TRUE(std::is_sorted(sim.launches.begin(), sim.launches.end(),
                                       [](const ScatterLaunch& a, const ScatterLaunch& b) { return a.time < b.time; }));
        }
    }
}

TEST(ScatterHits, DroppedBodiesFallFromAtMostFourMetresAndLandOnSchedule) {
    SyncEvent e = ScatterEvent(0.5f);
    // Without throw each launch is a plain drop, which makes its landing time a simple quotient.
    e.scatterThrow = 0.0f;
    FallRun run;
    RunFall(run, ParamsOf(e));
    ASSERT_GT(run.sim.launches.size(), 50u);
    // Matching ids to launches below relies on every launch having spawned a body, so the count
    // has to stay under the body limit.
    ASSERT_LT(run.sim.launches.size(), kScatterMaxBodies);
    for (const ScatterLaunch& l : run.sim.launches) {
        EXPECT_EQ(l.thrown, 0);
        EXPECT_LE(l.height, 4.0f);
    }
    // Bodies are spawned in launch order, so body id k is launch k - 1; each
    // falls at its terminal speed and so lands height / terminal after release.
    const double dt = kScatterStepSeconds;
    ASSERT_FALSE(run.sim.rawHits.empty());
    std::set<int32_t> seen;
    for (const ScatterRawHit& h : run.sim.rawHits) {
        EXPECT_TRUE(seen.insert(h.bodyId).second) << "bounce 0 allows one contact per body";
        const ScatterLaunch& l = run.sim.launches[h.bodyId - 1];
        const ScatterBody& b = run.bodies.at(h.bodyId);
        // A drop from 4 m at 2 m/s lands 2 s after release. The 0.05 floor keeps the quotient
        // finite for a terminal speed near zero.
        double landing = l.time + l.height / std::max(b.terminal, 0.05f);
        // The simulation moves in fixed steps, so a contact can be off from the exact time by a
        // step or two.
        EXPECT_NEAR(h.time, landing, 2.5 * dt);
        // It is the landing that must fall within the event, not the release, so a launch time may
        // lie before zero.
        EXPECT_GE(h.time, -2.5 * dt);
        EXPECT_LE(h.time, e.duration + 2.5 * dt);
        EXPECT_EQ(h.fragment, 0);
    }
}

TEST(ScatterHits, ShatteringFollowsBounceAndFloat) {
    struct Case {
        float bounce, floatAmount;
        bool shatters;
    };
    // High bounce shatters bodies, but a float of 0.55 is already enough to suppress it at the
    // same bounce.
    for (const Case& c : {Case{0.0f, 0.0f, false}, Case{0.9f, 0.0f, true}, Case{0.9f, 0.55f, false},
                          Case{0.9f, 0.8f, false}}) {
        SCOPED_TRACE(testing::Message() << "bounce " << c.bounce << " float " << c.floatAmount);
        SyncEvent e = ScatterEvent(0.4f);
        e.scatterBounce = c.bounce;
        e.scatterFloat = c.floatAmount;
        FallRun run;
        RunFall(run, ParamsOf(e));
        std::map<int32_t, int> fragmentsOf;
        // Fragments are counted per parent over the whole run, not per contact.
        for (const auto& [id, b] : run.bodies)
            if (b.fragment) ++fragmentsOf[b.parentId];
        if (!c.shatters) {
            EXPECT_TRUE(fragmentsOf.empty());
            continue;
        }
        int checked = 0;
        for (const ScatterRawHit& h : run.sim.rawHits) {
            // Only the contacts of original bodies are judged; a fragment's own hits say nothing
            // about whether its parent broke.
            if (h.fragment) continue;
            int n = fragmentsOf.count(h.bodyId) ? fragmentsOf[h.bodyId] : 0;
            // A contact faster than 2.5 must have left two to four fragments of that body. Slower
            // contacts are not judged either way.
            if (h.speed > 2.5f) {
                EXPECT_GE(n, 2);
                EXPECT_LE(n, 4);
                ++checked;
            }
        }
        // Without this the test would also pass if hardly any contact were fast enough to be
        // judged.
        EXPECT_GT(checked, 20);
    }
}

TEST(ScatterHits, FallHitsDoNotMoveAndStayInRange) {
    SyncEvent e = ScatterEvent(0.6f);
    e.scatterBounce = 0.6f;
    std::vector<ScatterHit> hits = Hits(e);
    ASSERT_FALSE(hits.empty());
    for (const ScatterHit& h : hits) {
        // The mark lies outside the pan range of -1 to 1 (the frozen fall hits show it as -9), so
        // it cannot be mistaken for a real end position.
        EXPECT_EQ(h.panEnd, kScatterPanEndSameMark);
        EXPECT_GE(h.pan, -1.0f);
        EXPECT_LE(h.pan, 1.0f);
        EXPECT_GE(h.densityGain, 0.5f);
        EXPECT_LE(h.densityGain, 1.0f);
        EXPECT_GT(h.depth, 0.0f);
        // A falling body sounds where it meets the floor, hence height zero, unlike the swarm
        // hits, which can sound in the air.
        EXPECT_EQ(h.height, 0.0f);
        EXPECT_EQ(h.spare, 0);
    }
}

TEST(ScatterHits, SingleSliceServesEveryBody) {
    SyncEvent e = ScatterEvent(0.5f);
    // With one slice there is nothing to alternate with, so avoiding recent slices must not leave
    // a body without one.
    std::vector<ScatterSlice> one{{0, 0.3f, 0.2f, 0.5f}};
    std::vector<ScatterHit> hits = Hits(e, one);
    ASSERT_FALSE(hits.empty());
    for (const ScatterHit& h : hits) {
        EXPECT_EQ(h.member, 0);
        EXPECT_EQ(h.sliceStart, 0.3f);
        EXPECT_EQ(h.sliceLength, 0.2f);
    }
    // No slices means no hits, even though the event itself would launch bodies.
    EXPECT_TRUE(Hits(e, {}).empty());
}

TEST(ScatterHits, PickScatterSliceAvoidsRecentSlices) {
    std::vector<ScatterSlice> slices;
    // Indices 0 to 3 belong to member 0 and index 4 to member 2, which leaves member 1 as a gap.
    for (int k = 0; k < 4; ++k) slices.push_back({0, 0.1f * k, 0.1f, 0.5f});
    slices.push_back({2, 0.0f, 0.1f, 0.5f});
    ScatterResolveState state;
    InitScatterResolveState(state, slices, 7);
    // The list is indexed by member number, so the gap takes an empty place: three entries
    // although only two members have slices.
    ASSERT_EQ(state.memberSlices.size(), 3u);
    EXPECT_EQ(PickScatterSlice(state, 1), -1);  // a member without slices
    int32_t a = PickScatterSlice(state, 0);
    int32_t b = PickScatterSlice(state, 0);
    int32_t c = PickScatterSlice(state, 0);
    std::set<int32_t> distinct{a, b, c};
    // Three of the four slices are remembered as recent, so three picks in a row must differ and
    // one slice stays free for the next pick.
    EXPECT_EQ(distinct.size(), 3u);
    EXPECT_EQ(state.recentSlices[0].size(), 3u);
    // The result is an index into the whole slice list, not into the member's own. A member with a
    // single slice keeps no history, since avoiding that slice would leave nothing to pick.
    EXPECT_EQ(PickScatterSlice(state, 2), 4);
    EXPECT_TRUE(state.recentSlices[2].empty());
    // Choosing a member must skip those without slices, because a pick from one gives -1.
    for (int i = 0; i < 20; ++i) EXPECT_NE(ChooseScatterMember(state, 0.5f, 1.0), 1);
}

TEST(ScatterSwarm, ShortLifeSoundsEachAgentAtMostOnce) {
    SyncEvent e = ScatterEvent(0.7f, 2.0f);
    e.scatterVoice = 1;
    e.scatterLife = 0.0f;
    ScatterSim sim;
    StartScatterSim(sim, ParamsOf(e));
    ASSERT_FALSE(sim.swarmHits.empty());
    std::set<int32_t> ids;
    // Insert reports false for an id already present, so a second hit by the same agent fails
    // here.
    for (const ScatterRawHit& h : sim.swarmHits) EXPECT_TRUE(ids.insert(h.bodyId).second);
    // At life 0 each agent exists for 1.5 * 0.5 + 0.1 = 0.85 seconds.
    for (const SwarmAgent& a : sim.swarmAgents) EXPECT_NEAR(a.end - a.start, 1.5f * 0.5f + 0.1f, 1e-5f);
}

TEST(ScatterSwarm, SteadyRhythmKeepsGapsWithinAboutOnePercent) {
    SyncEvent e = ScatterEvent(1.0f, 4.0f);
    e.scatterVoice = 1;
    e.scatterLife = 1.0f;
    // Full rhythm asks for evenly spaced hits, and full life gives agents time for enough hits to
    // measure the spacing.
    e.scatterRhythm = 1.0f;
    ScatterSim sim;
    StartScatterSim(sim, ParamsOf(e));
    std::map<int32_t, std::vector<float>> times;
    // Hits of different agents are interleaved, so they are sorted out by id before gaps are
    // taken. This counts on each agent's hits being in time order.
    for (const ScatterRawHit& h : sim.swarmHits) times[h.bodyId].push_back(h.time);
    int checked = 0;
    double sumSq = 0.0;
    size_t count = 0;
    for (const auto& [id, t] : times) {
        // Fewer than four hits give at most two gaps, too few for a meaningful mean.
        if (t.size() < 4) continue;
        std::vector<double> gaps;
        for (size_t i = 1; i < t.size(); ++i) gaps.push_back(t[i] - t[i - 1]);
        double mean = 0.0;
        for (double g : gaps) mean += g;
        mean /= gaps.size();
        for (double g : gaps) {
            // Each gap is held to five percent of its own agent's mean, and the deviations are
            // pooled over all agents for the tighter check on the spread.
            EXPECT_NEAR(g / mean, 1.0, 0.05);
            sumSq += (g / mean - 1.0) * (g / mean - 1.0);
            ++count;
        }
        ++checked;
    }
    // The spread below divides by the number of gaps, so it needs enough agents to have passed the
    // filter.
    EXPECT_GT(checked, 10);
    // The gaps do vary, by about one percent of the step.
    const double spread = std::sqrt(sumSq / static_cast<double>(count));
    // Both bounds matter: a spread near zero would mean the variation had been lost, a larger one
    // that the rhythm is no longer steady.
    EXPECT_GT(spread, 0.005);
    EXPECT_LT(spread, 0.015);
}

TEST(ScatterSwarm, PositionsStayOnTheFloorAndStillAgentsStayPut) {
    // Lightness 0 gives agents that stay where they are, lightness 1 lets them move; the floor
    // limits hold for both.
    for (float lightness : {0.0f, 1.0f}) {
        SCOPED_TRACE(lightness);
        SyncEvent e = ScatterEvent(0.8f, 3.0f);
        e.scatterVoice = 1;
        e.scatterLife = 1.0f;
        e.scatterSpeed = 1.0f;
        e.scatterSwarmFloat = lightness;
        ScatterSim sim;
        StartScatterSim(sim, ParamsOf(e));
        ASSERT_FALSE(sim.swarmHits.empty());
        std::map<int32_t, float> firstX;
        for (const ScatterRawHit& h : sim.swarmHits) {
            // Both ends of a hit's movement stay between 0.2 and 9.8, with 1e-4 allowed for float
            // rounding.
            EXPECT_GE(h.x, 0.2f - 1e-4f);
            EXPECT_LE(h.x, 9.8f + 1e-4f);
            EXPECT_GE(h.xEnd, 0.2f - 1e-4f);
            EXPECT_LE(h.xEnd, 9.8f + 1e-4f);
            if (lightness == 0.0f) {
                EXPECT_EQ(h.x, h.xEnd);
                auto [it, fresh] = firstX.emplace(h.bodyId, h.x);
                // Emplace returns the stored entry whether or not it inserted, so later hits are
                // compared with the agent's first position. The match is exact, as a still agent's
                // position must not be recomputed with drift.
                EXPECT_EQ(it->second, h.x);
            }
        }
        if (lightness == 0.0f)
            for (const SwarmAgent& a : sim.swarmAgents) {
                EXPECT_EQ(a.travel, 0.0f);
                EXPECT_EQ(a.wobbleAmp, 0.0f);
                EXPECT_EQ(a.heightAmp, 0.0f);
            }
    }
}

TEST(ScatterSwarm, StepMovesContactsAsTheClockPasses) {
    SyncEvent e = ScatterEvent(0.6f, 1.0f);
    e.scatterVoice = 1;
    // The live simulation comes back already started, with its clock target at zero and the
    // caller's key stored unchanged.
    LiveScatterSim live = MakeLiveScatterSim(ParamsOf(e), 42);
    ASSERT_TRUE(live.sim);
    EXPECT_TRUE(live.running);
    EXPECT_EQ(live.key, 42u);
    EXPECT_EQ(live.targetClock, 0.0);
    while (live.sim->clock < 0.5) StepScatterSim(*live.sim);
    ASSERT_FALSE(live.sim->rawHits.empty());
    for (const ScatterRawHit& h : live.sim->rawHits) EXPECT_LE(h.time, live.sim->clock);
    // nextSwarmHit counts the prepared hits already moved into rawHits, so the two agree as long
    // as each hit is moved exactly once.
    EXPECT_EQ(live.sim->rawHits.size(), live.sim->nextSwarmHit);
}

TEST(ScatterHits, InputKeyFollowsWhatTheAudioDependsOn) {
    SyncEvent e = ScatterEvent(0.5f);
    ResultBlock layer;
    layer.procMode = ProcScatter;
    layer.scatterSources.push_back({"/a/door.wav", "", "door"});
    std::vector<const ResultBlock*> members{&layer};
    // Each variation below changes a single input and is compared with this one key, so an input
    // missing from the key shows up on its own line.
    uint64_t key = ScatterInputKey(e, members, 0, 0, 48000);
    EXPECT_EQ(key, ScatterInputKey(e, members, 0, 0, 48000));
    EXPECT_NE(key, ScatterInputKey(e, members, 0, 0, 44100));
    SyncEvent seeded = e;
    seeded.scatterSeed = 9;
    EXPECT_NE(key, ScatterInputKey(seeded, members, 0, 0, 48000));
    SyncEvent attack = e;
    attack.scatterAttack = 2;
    EXPECT_NE(key, ScatterInputKey(attack, members, 0, 0, 48000));
    ResultBlock moved = layer;
    // The label stays "door" and only the path changes, so the key has to cover the file and not
    // just its name.
    moved.scatterSources[0].filepath = "/b/door.wav";
    std::vector<const ResultBlock*> movedMembers{&moved};
    EXPECT_NE(key, ScatterInputKey(e, movedMembers, 0, 0, 48000));
}

// Hits frozen from a run that passed the checks above; they guard against
// unintended changes of the draw order or the arithmetic.
TEST(ScatterHits, FrozenHitsStayTheSame) {
    struct Frozen {
        float time, sliceStart, sliceLength, gain, pitchRatio, pan, panEnd;
        int member;
        float depth, lateralStart, lateralEnd, height, densityGain;
    };
    // Fall hits have equal lateral start and end and no height, while the swarm hits below move
    // sideways and sound above the floor.
    const Frozen fall[] = {
        {0.0044112727f, 0.3f, 0.25f, 0.683389604f, 0.952674448f, 0.765374601f, -9, 1, 8.86727524f, 10.5452843f,
         10.5452843f, 0, 0.776351631f},
        {0.00684054196f, 0, 0.25f, 0.465843022f, 1.05644274f, -0.927268744f, -9, 1, 1.67219329f, -4.14152622f,
         -4.14152622f, 0, 0.776351631f},
        {0.0238785464f, 0.2f, 0.25f, 0.67576468f, 0.933258414f, -0.925030708f, -9, 1, 4.67943668f, -11.3943396f,
         -11.3943396f, 0, 0.776351631f},
        {0.0287094675f, 0.1f, 0.25f, 0.565019667f, 0.835529089f, 0.633563161f, -9, 1, 11.2815456f, 9.23827744f,
         9.23827744f, 0, 0.776351631f},
    };
    const Frozen swarm[] = {
        {0.0130072953f, 0, 0.25f, 0.630059838f, 0.865263283f, -0.803224325f, -0.956211567f, 1, 1.50314403f,
         -2.02687454f, -4.91096783f, 12.9132051f, 0.776351631f},
        {0.0171748754f, 0.2f, 0.25f, 0.645980477f, 1.26232433f, -0.924399257f, 0.444039226f, 0, 2.44898605f,
         -5.93519878f, 1.21365738f, 12.775465f, 0.776351631f},
        {0.0291828159f, 0.3f, 0.25f, 0.589690983f, 1.30827069f, 0.706035435f, -0.428658694f, 0, 3.97800779f,
         3.96598053f, -1.8874054f, 12.2817173f, 0.776351631f},
        {0.0659989342f, 0.1f, 0.25f, 0.265569746f, 0.895501316f, 0.685746372f, 0.864748359f, 1, 11.1096458f,
         10.4671268f, 19.129715f, 9.53926182f, 0.776351631f},
    };
    // The tolerance is absolute up to 1 and relative beyond: 0.0001 for an expected 0.3, about
    // 0.0013 for 12.9.
    auto near = [](float actual, float expected) { EXPECT_NEAR(actual, expected, 1e-4f * std::max(1.0f, std::fabs(expected))); };
    for (int voice : {0, 1}) {
        SCOPED_TRACE(voice);
        SyncEvent e = ScatterEvent(0.5f, 2.0f);
        e.scatterVoice = voice;
        e.scatterBounce = 0.6f;
        e.pitchVariation = 0.2f;
        e.scatterLife = 0.7f;
        float last = 0.0f;
        std::vector<ScatterHit> hits;
        GenerateScatterHits(hits, ParamsOf(e), ThreeMembers(), &last);
        // Two seconds at intensity 0.5 launch 200 bodies, and bouncing raises that to 2066 hits.
        // Only the first four hits are compared in full, so the count and the last value stand
        // guard over the rest of the run.
        EXPECT_EQ(hits.size(), voice == 0 ? 2066u : 193u);
        // Bouncing carries the fall past the two-second event, whereas the swarm ends within it.
        EXPECT_NEAR(last, voice == 0 ? 2.72782f : 1.98909f, 1e-4f);
        const Frozen* expected = voice == 0 ? fall : swarm;
        ASSERT_GE(hits.size(), 4u);
        for (int i = 0; i < 4; ++i) {
            const ScatterHit& h = hits[i];
            const Frozen& f = expected[i];
            near(h.time, f.time);
            near(h.sliceStart, f.sliceStart);
            near(h.sliceLength, f.sliceLength);
            near(h.gain, f.gain);
            near(h.pitchRatio, f.pitchRatio);
            near(h.pan, f.pan);
            near(h.panEnd, f.panEnd);
            EXPECT_EQ(h.member, f.member);
            near(h.depth, f.depth);
            near(h.lateralStart, f.lateralStart);
            near(h.lateralEnd, f.lateralEnd);
            near(h.height, f.height);
            near(h.densityGain, f.densityGain);
        }
    }
}

TEST(ScatterHits, FlutterDrivesEachBodyAlongItsOwnSine) {
    ScatterSim sim;
    // Intensity 0 launches nothing, so the bodies placed by hand below are the only ones in the
    // step.
    StartScatterSim(sim, ParamsOf(ScatterEvent(0.0f)));
    sim.nextLaunch = sim.launches.size();
    // Ages, rates and phases that put the argument in every quarter turn and
    // up to a dozen turns out; one heavy body that must not move sideways.
    struct Flutter {
        float age, rate, phase, amount;
    };
    const Flutter bodies[] = {
        {0.0f, 0.4f, 0.0f, 0.3f},  {0.1f, 1.8f, 1.2f, 0.8f},  {0.37f, 1.1f, 2.5f, 1.4f}, {0.8f, 0.9f, 3.3f, 0.6f},
        {1.3f, 1.5f, 4.4f, 2.0f},  {2.9f, 0.6f, 5.9f, 0.9f},  {4.4f, 1.3f, 0.7f, 1.1f},  {6.1f, 1.7f, 6.2f, 0.5f},
        {7.7f, 1.79f, 3.0f, 1.7f}, {3.0f, 1.0f, 1.0f, 0.0f},
    };
    const float terminal = 2.0f;
    for (const Flutter& f : bodies) {
        ScatterBody b;
        // Ids come from the simulation's own counter so they stay unique.
        b.id = sim.nextBodyId++;
        b.x = 5.0f;
        // High enough that no body should land during the single step, which keeps the bodies in
        // the order of the table.
        b.y = 3.0f;
        b.terminal = terminal;
        b.age = f.age;
        b.flutterRate = f.rate;
        b.flutterPhase = f.phase;
        b.flutter = f.amount;
        sim.bodies.push_back(b);
    }
    StepScatterSim(sim);
    ASSERT_EQ(sim.bodies.size(), std::size(bodies));
    const float dt = static_cast<float>(kScatterStepSeconds);
    // The pull toward the drift speed is gravity over terminal speed, 9.81 / 2 = 4.905 per second.
    const float k = 9.81f / terminal;
    for (size_t i = 0; i < std::size(bodies); ++i) {
        SCOPED_TRACE(i);
        const ScatterBody& b = sim.bodies[i];
        // The age is read after the step, so the sine is expected at the advanced age, not the one
        // in the table. The rate is in turns per second: 7.7 s at 1.79 is almost 14 turns, where
        // an imprecise sine would show.
        double sine = std::sin(static_cast<double>(b.age) * bodies[i].rate * 6.2831853 + bodies[i].phase);
        // From rest the step's sideways speed is the drift times k dt.
        EXPECT_NEAR(b.vx / (k * dt), sine * bodies[i].amount, 1e-5);
        if (bodies[i].amount == 0.0f) {
            // Zero flutter must give exactly zero, not a small rounding remainder.
            EXPECT_EQ(b.vx, 0.0f);
        }
    }
}

TEST(ScatterHits, HugeDurationStillFinishes) {
    // A damaged file's duration: launches lie days apart; the run must not
    // step through every idle moment between them.
    SyncEvent e = ScatterEvent(0.00001f, 1.0e7f);
    float last = 0.0f;
    std::vector<ScatterHit> hits;
    GenerateScatterHits(hits, ParamsOf(e), ThreeMembers(), &last);
    EXPECT_FALSE(hits.empty());
    // A late value shows that the run reached far-off launches and did not stop early to finish in
    // time.
    EXPECT_GT(last, 1.0e5f);
}

TEST(ScatterHits, DamagedSliceMembersAreIgnored) {
    SyncEvent e = ScatterEvent(0.5f);
    // Used as an index, -4 would reach before the list, and two billion would demand an enormous
    // one. Both entries must be skipped while the valid slice still serves every hit.
    std::vector<ScatterSlice> slices{{0, 0.1f, 0.2f, 0.5f}, {-4, 0.0f, 0.2f, 0.5f}, {2000000000, 0.0f, 0.2f, 0.5f}};
    std::vector<ScatterHit> hits = Hits(e, slices);
    ASSERT_FALSE(hits.empty());
    for (const ScatterHit& h : hits) EXPECT_EQ(h.member, 0);
}
