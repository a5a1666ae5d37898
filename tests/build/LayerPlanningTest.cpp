/*
 * Checks the steps that plan an event's sound layers: picking a sound through ever looser tiers,
 * recording it in the palette, cutting a curve into level sections, varying pitch, and weighing
 * tone. The picking tests share a fixture whose pick state refers to the fixture's own model,
 * event and lists, so a change to any of these shows in the next pick. Picks depend on a seed that
 * moves on with each draw, so tests either repeat over many seeds or check whether the seed
 * changed. The curve and tone tests use small inputs whose results can be worked out by hand.
 */
#include "build/LayerPlanning.h"

#include <gtest/gtest.h>

#include <cmath>
#include <deque>
#include <set>
#include <string>

#include "build/BuildMeasures.h"
#include "core/ShapeType.h"

namespace {

struct Pool {
    // A deque keeps its elements in place when it grows at the end, so the pointers in the list
    // and those returned by Add stay valid. A vector would break them.
    std::deque<LibraryFile> files;
    std::vector<const LibraryFile*> list;

    const LibraryFile* Add(const std::string& name, float weight) {
        LibraryFile& f = files.emplace_back();
        f.name = name;
        f.path = "/planning/" + name + ".wav";
        f.duration = 2.0f;
        f.weight = weight;
        // Equal bands give the sounds the same tone, so weight is what tells them apart, and sums
        // over bands are easy to predict.
        for (float& b : f.bands) b = 1.0f;
        list.push_back(&f);
        return &f;
    }
};

// One event's pick state over a pool, with the lists it refers to.
struct Picker {
    ProjectModel model;
    SyncEvent event;
    Pool pool;
    std::vector<KeywordTerm> terms;
    std::vector<UsedRegion> eventUsed, buildUsed;
    // The state refers to the members above, so it must be declared after them. Copying a Picker
    // would leave the copy's state tied to the first one's members.
    LayerPickState state{model, event, pool.list, terms, eventUsed, buildUsed};

    Picker() {
        model.wildcardPicks = false;
        event.shape = ShapeSpot;
        event.duration = 2.0f;
        // A tolerance this wide lets nearly any level through. Tests about the level filter set a
        // smaller one.
        state.tolerance = 1.0f;
    }
    const LibraryFile* Pick(float level, int32_t maxTier = kLastPickTier) {
        return PickLayerSound(state, level, 2.0f, 0.5f, maxTier);
    }
    // The sounds picked at the level over many seeds.
    std::set<const LibraryFile*> PickedOver(float level, int seeds) {
        std::set<const LibraryFile*> seen;
        for (int s = 1; s <= seeds; ++s) {
            // The multiplier is odd, so different values of s give different seeds, and none of
            // them is 0.
            state.seed = static_cast<uint32_t>(s) * 2654435761u;
            // A failed pick puts a null pointer into the set, so comparing with an expected set
            // also catches seeds that found nothing.
            seen.insert(Pick(level));
        }
        return seen;
    }
};

}  // namespace

TEST(LayerPlanning, PickTiersStopAtTheHighestAllowed) {
    // Level 0.9 is too far from 0.2 for every tier that asks for a level.
    struct Case {
        int32_t maxTier;
        bool withFile;
        bool found;
        int32_t tier;
    };
    // Tier 3 is the first that ignores the level, so a limit of 2 finds nothing and a limit of 9
    // still stops at 3. Without files the search runs to its limit, which is held between 0 and 5:
    // 9 ends at tier 5 and -4 at tier 0.
    for (Case c : {Case{0, true, false, 0}, Case{2, true, false, 2}, Case{3, true, true, 3}, Case{9, true, true, 3},
                   Case{9, false, false, 5}, Case{-4, false, false, 0}}) {
        Picker p;
        if (c.withFile) p.pool.Add("Far", WeightOfLevel(0.9f));
        p.state.tolerance = 0.1f;
        EXPECT_EQ(p.Pick(0.2f, c.maxTier) != nullptr, c.found) << c.maxTier;
        EXPECT_EQ(p.state.tier, c.tier) << c.maxTier;
    }
}

// A negative level asks for any level, so the sound at 0.6 is found in tier 0 despite the
// tolerance of 0.05. Level 0 is a real level and gets no such treatment.
TEST(LayerPlanning, AnyLevelSkipsJitterAndTolerance) {
    Picker p;
    p.pool.Add("Mid", WeightOfLevel(0.6f));
    p.event.pitchVariation = 1.0f;
    p.state.tolerance = 0.05f;
    p.state.seed = 7;
    ASSERT_NE(p.Pick(-1.0f), nullptr);
    EXPECT_EQ(p.state.tier, 0);
    EXPECT_EQ(p.state.seed, 7u) << "no jitter draw, no choice draw";

    // At 0.5 the jitter draws once and the tolerance keeps tiers 0 and 1 empty.
    p.event.pitchVariation = 0.0f;
    ASSERT_NE(p.Pick(0.5f), nullptr);
    EXPECT_EQ(p.state.tier, 2);
    p.event.pitchVariation = 0.01f;
    ASSERT_NE(p.Pick(0.5f), nullptr);
    EXPECT_NE(p.state.seed, 7u);
    p.state.seed = 7;
    p.Pick(0.0f);
    EXPECT_NE(p.state.seed, 7u) << "level 0 is jittered too";
}

// The margin is measured in weight and lies between 0.049 and 0.051 above the nearest sound here,
// so "Inside" stays a candidate and "Outside" drops out. The 200 seeds give both remaining sounds
// the chance to turn up.
TEST(LayerPlanning, NarrowingKeepsSoundsWithinAMarginOfTheNearest) {
    const float m = WeightOfLevel(0.5f);
    Picker p;
    const LibraryFile* nearest = p.pool.Add("Near", m);
    const LibraryFile* inside = p.pool.Add("Inside", m + 0.049f);
    p.pool.Add("Outside", m + 0.051f);
    EXPECT_EQ(p.PickedOver(0.5f, 200), (std::set<const LibraryFile*>{nearest, inside}));
    EXPECT_EQ(p.state.tier, 0);

    p.event.weightAny = true;
    EXPECT_EQ(p.PickedOver(0.5f, 200).size(), 3u) << "weightAny never narrows";
}

TEST(LayerPlanning, NarrowingIsSkippedFromTierThree) {
    // Tiers 0 to 2 find nothing at level 0; tier 3 takes any level.
    Picker p;
    p.state.tolerance = 0.1f;
    // The weights are spaced as in the narrowing test above, 0.049 and 0.051 from the lowest, so
    // narrowing would drop the third.
    for (float w : {0.6f, 0.649f, 0.651f}) p.pool.Add("Loud " + std::to_string(w), w);
    EXPECT_EQ(p.PickedOver(0.0f, 200).size(), 3u);
    EXPECT_EQ(p.state.tier, 3);
}

TEST(LayerPlanning, PickDampsSoundsInUse) {
    Picker p;
    const LibraryFile* used = p.pool.Add("Used", WeightOfLevel(0.5f));
    const LibraryFile* other = p.pool.Add("Other", WeightOfLevel(0.5f) + 0.01f);
    // Use is recorded under the key that FirstMemberOf gives for the path. "Used" is an exact
    // match for the level and still loses to "Other", which is 0.01 off in weight.
    p.eventUsed.push_back({FirstMemberOf(used->path), 0, 0, 0, 0});
    EXPECT_EQ(p.PickedOver(0.5f, 50), (std::set<const LibraryFile*>{other}));
    // When only used sounds remain, the loosest tiers give none either.
    p.pool.list.pop_back();
    EXPECT_EQ(p.Pick(0.5f), nullptr);
    EXPECT_EQ(p.state.tier, kLastPickTier);
}

TEST(LayerPlanning, AddLayerSoundKeepsOnePaletteEntryPerSound) {
    Picker p;
    const LibraryFile* a = p.pool.Add("A", 0.5f);
    const LibraryFile* b = p.pool.Add("B", 0.9f);
    p.state.eventTime = 3.0f;
    p.state.tier = 2;
    // The result is the sound's index in the palette, or -1 when there is no sound to add.
    EXPECT_EQ(AddLayerSound(p.state, 0, nullptr), -1);
    EXPECT_EQ(AddLayerSound(p.state, 0, a), 0);
    // These copies let the checks below show that adding the same sound again leaves the running
    // sums alone.
    const ToneProfile profile = p.state.profile;
    const float character = p.state.characterSum;
    EXPECT_EQ(p.state.taken, 1);
    EXPECT_FLOAT_EQ(profile.bands[0], 1.0f);
    EXPECT_FLOAT_EQ(character, FileCharacterScore(*a));
    ASSERT_EQ(p.eventUsed.size(), 1u);
    EXPECT_EQ(p.eventUsed[0].groupKey, a->path);
    EXPECT_EQ(p.eventUsed[0].time, 3.0f);
    EXPECT_FLOAT_EQ(p.state.palette[0].level, LevelOfWeight(0.5f));
    EXPECT_EQ(p.state.palette[0].tier, 2);

    // Layer 2 gets the sound twice and lists index 0 once. The pick lists grow to reach layer 2,
    // which makes three although nothing was added for layer 1.
    EXPECT_EQ(AddLayerSound(p.state, 2, a), 0);
    EXPECT_EQ(AddLayerSound(p.state, 2, a), 0);
    EXPECT_EQ(p.state.taken, 1);
    EXPECT_EQ(p.state.profile.bands[0], profile.bands[0]);
    EXPECT_EQ(p.state.characterSum, character);
    EXPECT_EQ(p.eventUsed.size(), 1u);
    ASSERT_EQ(p.state.layerPicks.size(), 3u);
    EXPECT_EQ(p.state.layerPicks[0], std::vector<int32_t>{0});
    EXPECT_EQ(p.state.layerPicks[2], std::vector<int32_t>{0});

    // A weightAny event records the layer's wanted level, not the sound's.
    p.event.weightAny = true;
    p.state.layerLevels = {0.0f, 0.25f};
    EXPECT_EQ(AddLayerSound(p.state, 1, b), 1);
    EXPECT_FLOAT_EQ(p.state.palette[1].level, 0.25f);
    EXPECT_EQ(p.state.palette[1].layer, 1);
    EXPECT_EQ(p.state.taken, 2);
    // Each of the two sounds adds its band value of 1.
    EXPECT_FLOAT_EQ(p.state.profile.bands[4], 2.0f);
}

namespace {
// A curve written as runs of (value, sample count).
std::vector<float> Runs(std::initializer_list<std::pair<float, int>> runs) {
    std::vector<float> curve;
    for (auto [value, count] : runs) curve.insert(curve.end(), static_cast<size_t>(count), value);
    return curve;
}

// Sections at 0.1 s per sample, merged below 0.5 s, of the curve gated open
// except where gate says otherwise.
std::vector<CurveSection> Sections(const std::vector<float>& curve, const std::vector<float>& levels,
                                   float protectedSeconds = 0.0f, float tolerance = 0.1f,
                                   std::vector<float> gate = {}) {
    // An empty gate stands for one that is open throughout, since 1.0 lies above the threshold of
    // 0.5.
    if (gate.empty()) gate.assign(curve.size(), 1.0f);
    CurveSectioning p;
    p.count = static_cast<int32_t>(curve.size());
    // The sectioning gets bare pointers into the gate and the curve, so both vectors must live
    // until the call returns.
    p.gate = gate.data();
    p.gateThreshold = 0.5f;
    p.curve = curve.data();
    p.minSectionSeconds = 0.5f;
    p.secondsPerSample = 0.1f;
    p.protectedSeconds = protectedSeconds;
    p.tolerance = tolerance;
    return SegmentCurveByLevels(p, levels);
}

// Writes each section as level index, first sample and end, where the end is one past the last
// sample. A space follows each section, the last one too, so the expected strings end in a space.
std::string Text(const std::vector<CurveSection>& sections) {
    std::string out;
    for (const CurveSection& s : sections)
        out += std::to_string(s.level) + ":" + std::to_string(s.first) + "-" + std::to_string(s.end) + " ";
    return out;
}
}  // namespace

// Samples take the nearest level, but a level holds until the curve is clearly past the midpoint:
// 0.52 stays with 0.2 although 0.8 is slightly nearer. Samples under a closed gate can't change
// the level. The starting level is read at the first open sample, or at the last sample if the
// gate never opens.
TEST(LayerPlanning, SegmentingFollowsLevelsAndMergesShortSections) {
    const std::vector<float> two = {0.2f, 0.8f}, three = {0.2f, 0.5f, 0.8f};
    // One sample lasts 0.1 s, so a protected length of 0.3 s merges the blip and one of 0.1 s lets
    // it stand. A tolerance of 0.7 merges it again, because the step from 0.2 to 0.8 is only 0.6.
    const std::vector<float> blip = Runs({{0.2f, 10}, {0.8f, 1}, {0.2f, 10}});
    struct Case {
        const char* what;
        std::vector<CurveSection> got;
        const char* expected;
    };
    // From 0.5 to 0.8 the step is 0.3 and three quarters of it end at 0.725, so a blip at 0.7
    // merges and one at 0.75 stands. A short step joins the closer side: 0.55 is 0.25 from 0.8 and
    // 0.35 from 0.2, so it goes forward. In the tolerance case 0.8 is 0.3 from 0.5 and 0.6 from
    // 0.2, and the smaller distance falls within 0.4.
    const Case cases[] = {
        {"one level throughout", Sections(std::vector<float>(30, 0.75f), two), "1:0-30 "},
        {"a blip below the protected length", Sections(blip, two, 0.3f), "0:0-21 "},
        {"a blip that reaches its level stands", Sections(blip, two, 0.1f), "0:0-10 1:10-11 0:11-21 "},
        {"a blip near its neighbours' level", Sections(blip, two, 0.1f, 0.7f), "0:0-21 "},
        {"a blip short of three quarters of its step", Sections(Runs({{0.5f, 8}, {0.7f, 2}, {0.5f, 8}}), three),
         "1:0-18 "},
        {"a blip past three quarters of its step", Sections(Runs({{0.5f, 8}, {0.75f, 2}, {0.5f, 8}}), three),
         "1:0-8 2:8-10 1:10-18 "},
        {"a step merges into the nearer side", Sections(Runs({{0.2f, 10}, {0.55f, 2}, {0.8f, 10}}), three),
         "0:0-10 2:10-22 "},
        {"a step merges back on a tie", Sections(Runs({{0.2f, 10}, {0.5f, 2}, {0.8f, 10}}), three),
         "0:0-12 2:12-22 "},
        {"a short first section", Sections(Runs({{0.8f, 2}, {0.2f, 20}}), two, 0.3f), "0:0-22 "},
        {"a short first section that reaches its level stands", Sections(Runs({{0.8f, 2}, {0.2f, 20}}), two),
         "1:0-2 0:2-22 "},
        {"a short last section merges back", Sections(Runs({{0.2f, 20}, {0.8f, 2}}), two, 0.3f), "0:0-22 "},
        {"a short last section that reaches its level stands", Sections(Runs({{0.2f, 20}, {0.8f, 2}}), two),
         "0:0-20 1:20-22 "},
        {"the nearer neighbour decides the tolerance",
         Sections(Runs({{0.5f, 10}, {0.8f, 2}, {0.2f, 10}}), three, 0.0f, 0.4f), "1:0-12 0:12-22 "},
        {"within the hysteresis the level holds", Sections(Runs({{0.2f, 10}, {0.52f, 10}, {0.8f, 10}}), two),
         "0:0-20 1:20-30 "},
        {"a closed gate holds the level", Sections(Runs({{0.2f, 10}, {0.8f, 10}}), two, 0.0f, 0.1f,
                                                   Runs({{1.0f, 10}, {0.0f, 10}})), "0:0-20 "},
        {"the level starts at the first open sample", Sections(Runs({{0.8f, 10}, {0.2f, 10}}), two, 0.0f, 0.1f,
                                                               Runs({{0.0f, 10}, {1.0f, 10}})), "0:0-20 "},
        {"a gate never open reads the last sample", Sections(Runs({{0.2f, 10}, {0.8f, 1}}), two, 0.0f, 0.1f,
                                                             std::vector<float>(11, 0.0f)), "1:0-11 "},
        {"no samples", Sections({}, two), ""},
    };
    for (const Case& c : cases) EXPECT_EQ(Text(c.got), c.expected) << c.what;
}

TEST(LayerPlanning, SectionHelpers) {
    const std::vector<float> levels = {0.1f, 0.5f, 0.9f};
    // These values are exact in binary, so the two distances are truly equal.
    EXPECT_EQ(NearestLevelIndex({0.25f, 0.5f}, 0.375f), 0) << "equal distance takes the lower index";
    EXPECT_EQ(NearestLevelIndex(levels, 0.31f), 1);
    EXPECT_EQ(NearestLevelIndex(levels, 0.8f), 2);
    EXPECT_EQ(NearestLevelIndex({0.7f}, 0.0f), 0);
    EXPECT_EQ(MidLevelIndex({0.3f}, 0.2f, 0.4f), -1);
    // The bounds may come in either order.
    EXPECT_EQ(MidLevelIndex(levels, 0.9f, 0.1f), 1);
    // Lying between the bounds is not enough: 0.5 is inside 0.1 to 0.6 and is still refused.
    EXPECT_EQ(MidLevelIndex(levels, 0.1f, 0.6f), -1);
    // Of several levels in between, the one closest to the middle wins: 0.45 is 0.05 from 0.5, and
    // 0.6 is 0.1 away.
    EXPECT_EQ(MidLevelIndex({0.3f, 0.6f, 0.45f, 0.7f}, 0.1f, 0.9f), 2);

    const std::vector<float> curve = {0.1f, 0.1f, 0.1f, 0.3f, 0.5f, 0.7f, 0.9f, 0.9f, 0.9f, 0.5f};
    EXPECT_FLOAT_EQ(MeanInRange(curve.data(), {0, 0, 4}), 0.15f);
    // An empty range gives the sample at its start instead of dividing by zero.
    EXPECT_FLOAT_EQ(MeanInRange(curve.data(), {0, 4, 4}), 0.5f);
    const std::vector<CurveSection> sections = {{0, 0, 4}, {2, 4, 9}, {1, 9, 10}};
    EXPECT_EQ(NearestNeighbourIndex(sections, curve.data(), levels, 0), 1);
    EXPECT_EQ(NearestNeighbourIndex(sections, curve.data(), levels, 2), 1);
    // Section 1 averages 0.78, which is nearer to the 0.5 of section 2 than to the 0.1 of section
    // 0.
    EXPECT_EQ(NearestNeighbourIndex(sections, curve.data(), levels, 1), 2);
    // Past 10 % of the way from sample 3, at 90 % by sample 6.
    EXPECT_FLOAT_EQ(TransitionSpan(sections, 0, curve.data(), 0.1f, 0.9f, 0.5f), 1.5f);
    // The last section has no next one to move to, and equal levels leave no distance to cover, so
    // both spans are 0.
    EXPECT_EQ(TransitionSpan(sections, 2, curve.data(), 0.1f, 0.9f, 0.5f), 0.0f);
    EXPECT_EQ(TransitionSpan(sections, 0, curve.data(), 0.1f, 0.1f, 0.5f), 0.0f);
    // A curve that never leaves the middle: the walks stop at the two sections' ends.
    const std::vector<float> flat(10, 0.5f);
    // The walks reach from sample 0 to sample 7, the last of section 1, which makes 7 steps of 1
    // s. Section 2 is not entered.
    EXPECT_FLOAT_EQ(TransitionSpan({{0, 0, 4}, {2, 4, 8}, {0, 8, 10}}, 0, flat.data(), 0.1f, 0.9f, 1.0f), 7.0f);
    // A lone section has no neighbour.
    EXPECT_EQ(NearestNeighbourIndex({{0, 0, 4}}, curve.data(), levels, 0), -1);
}

TEST(LayerPlanning, MarkCoverage) {
    struct Case {
        float a, b;
        std::vector<int32_t> counts;
    };
    // Five cells split 0 to 1 into steps of 0.2, so 0.35 falls in cell 1. A range ending at 0.6
    // doesn't mark cell 3, which begins there. Values outside 0 to 1 are held to the first or last
    // cell, and a single point still marks one cell.
    for (const Case& c : {Case{0.35f, 0.35f, {0, 1, 0, 0, 0}}, Case{0.2f, 0.6f, {0, 1, 1, 0, 0}},
                          Case{-1.0f, 0.3f, {1, 1, 0, 0, 0}}, Case{0.9f, 2.0f, {0, 0, 0, 0, 1}},
                          Case{1.5f, 1.5f, {0, 0, 0, 0, 1}}}) {
        std::vector<int32_t> counts(5, 0);
        MarkCoverage(5, counts.data(), c.a, c.b);
        EXPECT_EQ(counts, c.counts) << c.a << " " << c.b;
    }
}

TEST(LayerPlanning, IntensityBucket) {
    // The lower bound of a bucket belongs to it, so 0.75 gives 4 and 1.0 gives 5. NaN lands in the
    // lowest bucket.
    for (auto [x, bucket] : {std::pair{1.2f, 5}, {1.0f, 5}, {0.99f, 4}, {0.75f, 4}, {0.5f, 3}, {0.25f, 2}, {0.2f, 1},
                             {NAN, 1}})
        EXPECT_EQ(IntensityBucket(x), bucket) << x;
}

TEST(LayerPlanning, PitchVariationKeepsTheSyncPoint) {
    // The seed is passed by reference and moves on with each call, so the 200 rounds try different
    // shifts.
    uint32_t seed = 12345;
    for (int n = 0; n < 200; ++n) {
        // With an offset of 0 there is no source before the block to draw on. When the pitch goes
        // up, the offset can't drop below 0, so the sync offset has to shrink and the start time
        // has to move later instead.
        for (float offset : {0.0f, 3.0f}) {
            ResultBlock layer;
            layer.startTime = 10.0f;
            layer.sourceOffset = offset;
            layer.sourceDuration = 2.0f;
            layer.audioSyncOffset = 1.0f;
            layer.pitchShift = 1.0f;
            ApplyPitchVariation(layer, 0.5f, seed);
            const float s = layer.pitchVarShift;
            ASSERT_LE(std::fabs(s), 12.0f);
            EXPECT_FLOAT_EQ(layer.pitchShift, 1.0f + s);
            // A shift of s semitones plays the source r times as fast. The limit of 12 keeps r
            // between 0.5 and 2, so 2 s of source become at most 4 s.
            const float r = std::exp2(s / 12.0f);
            // For a ratio this close to 1 the checks on the source range are left out.
            if (std::fabs(r - 1.0f) < 0.001f) continue;
            EXPECT_FLOAT_EQ(layer.sourceDuration, 2.0f * r);
            EXPECT_GE(layer.sourceOffset, 0.0f);
            // Two points must hold still: the place in the source that is synced, at offset + 1,
            // and the moment it sounds, at 10 + 1 = 11.
            EXPECT_NEAR(layer.sourceOffset + layer.audioSyncOffset * r, offset + 1.0f, 1e-4) << s;
            EXPECT_NEAR(layer.startTime + layer.audioSyncOffset, 11.0f, 1e-4) << s;
        }
    }
    ResultBlock still;
    uint32_t unchanged = 9;
    // An amount this small counts as no variation, so the seed isn't even drawn from.
    ApplyPitchVariation(still, 0.0009f, unchanged);
    EXPECT_EQ(unchanged, 9u);
    EXPECT_EQ(still.pitchVarShift, 0.0f);
}

TEST(LayerPlanning, ToneContext) {
    ProjectModel model;
    auto add = [&model](int32_t event, float start, float length, float weight, bool muted) {
        ResultBlock& b = model.blocks.emplace_back();
        b.eventIdx = event;
        b.startTime = start;
        b.duration = length;
        b.weight = weight;
        b.muted = muted;
        b.userVolume = 0.5f;
    };
    add(0, 0.0f, 10.0f, 0.9f, false);  // the excluded event
    add(1, 1.0f, 1.0f, 0.2f, false);   // a quarter of the window
    add(1, 2.0f, 4.0f, 0.2f, true);
    add(2, 5.0f, 1.0f, 0.2f, false);   // starts at the window's end
    // Only the first block of event 1 counts: it covers 1 s of the 4 s window at a volume of 0.5,
    // so its tilt is scaled by 0.25 * 0.5 = 0.125.
    const ToneProfile p = SumOverlappingBlockProfile(model, 1.0f, 5.0f, 0);
    float tilt[kTiltBands];
    SpectralTiltProfile(0.2f, tilt);
    for (int k = 0; k < kTiltBands; ++k) EXPECT_FLOAT_EQ(p.bands[k], tilt[k] * 0.25f * 0.5f) << k;

    SyncEvent event;
    event.intensity.fill(0.5f);
    for (int k = 0; k < kCurvePoints; ++k) event.weight[k] = k < 128 ? 0.2f : 0.8f;
    // The target weight is 0.8. The last sample matches it and gives 1, while the first is 0.6
    // away and gives exp(-5 * 0.6²), about 0.165. Intensity gates this: at 0 even a perfect match
    // gives 0.
    const auto window = SampleCurveWindow16(event, 0.8f, 0.0f, 1.0f);
    EXPECT_FLOAT_EQ(window[15], 1.0f);
    EXPECT_NEAR(window[0], std::exp(-5.0f * 0.36f), 1e-5);
    event.intensity.fill(0.0f);
    EXPECT_EQ(SampleCurveWindow16(event, 0.8f, 0.0f, 1.0f)[15], 0.0f);

    Pool pool;
    std::vector<ScoredFile> list;
    for (float w : {0.5f, 0.3f, 0.62f, 0.7f}) list.push_back({pool.Add("W" + std::to_string(w), w), 1.0f});
    // 0.62 is 0.12 from the target and stays, while 0.3 and 0.7 are 0.2 away and go. The order of
    // the list is kept.
    KeepNearestTone(list, 0.5f, 0.13f);
    ASSERT_EQ(list.size(), 2u);
    EXPECT_EQ(list[0].file->weight, 0.5f);
    EXPECT_EQ(list[1].file->weight, 0.62f);
    // A negative target switches the filter off, even with a margin of 0.
    KeepNearestTone(list, -1.0f, 0.0f);
    EXPECT_EQ(list.size(), 2u);

    EXPECT_TRUE(ListHasFile(pool.list, *pool.list[1]));
    // Files are compared by path and not by address, so a copy is found until its path changes.
    LibraryFile copy = *pool.list[1];
    EXPECT_TRUE(ListHasFile(pool.list, copy));
    copy.path += "x";
    EXPECT_FALSE(ListHasFile(pool.list, copy));
}

TEST(LayerPlanning, AlloyBandPickAndSource) {
    Picker p;
    const LibraryFile* sound = p.pool.Add("Band", WeightOfLevel(0.5f));
    uint32_t seed = 5;
    AlloySwapContext swap{&p.model, &p.pool.list, &p.event, &p.terms, &p.eventUsed, &p.buildUsed, 0.0f, &seed};
    EXPECT_EQ(PickAlloyBandSound(swap, 0.5f, AlloyPickMid), sound);
    // The pick draws from the caller's seed through the pointer, even with one candidate. Without
    // a seed nothing is picked.
    EXPECT_NE(seed, 5u);
    swap.seed = nullptr;
    EXPECT_EQ(PickAlloyBandSound(swap, 0.5f, AlloyPickMid), nullptr);

    std::vector<UsedRegion> layerUsed;
    AlloyBandContext band{&p.event, 0.5f, 4.0f, &layerUsed, &p.buildUsed};
    AlloyBandRef ref;
    // The -1 values show whether the call wrote anything. A null sound must leave them alone.
    float start = -1.0f, length = -1.0f;
    AssignAlloyBandSource(band, nullptr, ref, start, length);
    EXPECT_EQ(start, -1.0f);
    // The band takes the whole 2 s sound from its start, and the use is recorded in both the
    // layer's and the build's list, at the band's time of 4.
    AssignAlloyBandSource(band, sound, ref, start, length);
    EXPECT_EQ(ref.filepath, sound->path);
    EXPECT_EQ(ref.name, "Band");
    EXPECT_EQ(start, 0.0f);
    EXPECT_EQ(length, 2.0f);
    ASSERT_EQ(layerUsed.size(), 1u);
    ASSERT_EQ(p.buildUsed.size(), 1u);
    EXPECT_EQ(layerUsed[0].groupKey, sound->path);
    EXPECT_EQ(p.buildUsed[0].time, 4.0f);
    EXPECT_EQ(p.buildUsed[0].sourceLength, 2.0f);
}
