/*
 * Runs BuildEvents on small projects made in memory and checks the layers it leaves in
 * model.blocks, and also calls some planning functions directly. A test adds sounds and events to
 * a Project, changes fields through the returned references, calls Build and reads the result
 * through LayersOf. Without sounds the plans give sketches, which is enough to check counts, names
 * and timing; tests that depend on where a sound hits write real WAV files. Each Project pins the
 * build clock, so that the draws can be repeated. After the events are planned, a final pass over
 * the blocks orders them, limits their fades and updates the repetition memory.
 */
#include "build/BuildRun.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstdio>
#include <set>
#include <string>
#include <thread>

#include "build/BuildMeasures.h"
#include "build/LayerPlanning.h"
#include "build/LayerPlans.h"
#include "build/WashPlan.h"
#include "core/EventCurves.h"
#include "core/ShapeType.h"
#include "library/LibraryCollection.h"
#include "tests/library/WavFixture.h"

namespace {

// The same second on every call, as the clock goes into the build's seed and two equal builds
// could otherwise differ.
uint32_t FixedClock() { return 1700000000u; }

// Pins the clock for as long as the object lives. The destructor sets nullptr rather than the
// clock found before, so pins must not overlap: the first one destroyed would release the clock
// for the other.
struct ClockPin {
    ClockPin() { detail::SetBuildClock(&FixedClock); }
    ~ClockPin() { detail::SetBuildClock(nullptr); }
};

// A project and a library of sound records that need no files on disk.
struct Project {
    ClockPin clock;
    ProjectModel model;
    LibraryCollection library;

    Project() {
        model.wildcardPicks = false;
        library.libraries.emplace_back().name = "Fake";
    }
    // The returned reference points into the files vector and may dangle after the next AddSound,
    // so finish with one sound before adding another. The path names no file on disk; a test that
    // needs audio replaces it.
    LibraryFile& AddSound(const std::string& name, float level, float duration = 3.0f) {
        LibraryFile& f = library.libraries[0].files.emplace_back();
        f.name = name;
        f.path = "/fake/" + name + ".wav";
        f.fileId = "id-" + name;
        f.weight = WeightOfLevel(level);
        f.duration = duration;
        f.sampleRate = 48000.0f;
        f.rmsDb = -20.0f;  // measured and sounding
        f.channels = 1;
        for (float& b : f.bands) b = 1.0f;
        return f;
    }
    // Levels climb by 0.1 from 0 to 1 and then start again, so sound 10 has level 1 and sound 11
    // has level 0.
    void AddSounds(int count) {
        for (int i = 0; i < count; ++i) AddSound("Sound " + std::to_string(i), static_cast<float>(i % 11) / 10.0f);
    }
    // Both curves are flat, and with no sync offset the event starts at its time. The reference
    // lasts until the next AddEvent, as model.events may then move.
    SyncEvent& AddEvent(int32_t shape, float time = 2.0f, float duration = 2.0f, float intensity = 0.8f,
                        float weight = 0.5f) {
        SyncEvent& e = model.events.emplace_back();
        e.shape = shape;
        e.time = time;
        e.duration = duration;
        e.spread = 0.0f;
        e.syncOffset = 0.0f;
        e.intensity.fill(intensity);
        e.weight.fill(weight);
        return e;
    }
    // An index of -1 builds every event that is not locked, and the two times of -1 set no range.
    // A single index also rebuilds a locked event.
    void Build(int eventIdx = -1, bool lockPerChange = false, int salt = 0) {
        BuildEvents(model, library, eventIdx, -1.0f, -1.0f, lockPerChange, true, salt);
    }
    // These point into model.blocks, and a further Build makes them stale, so ask again after it.
    std::vector<const ResultBlock*> LayersOf(int32_t event) const {
        std::vector<const ResultBlock*> out;
        for (const ResultBlock& b : model.blocks)
            if (b.eventIdx == event) out.push_back(&b);
        return out;
    }
};

struct CountCase {
    float peak;
    bool hero;
    int32_t expected;
};

TEST(BuildRunTest, PlannedLayerCountFollowsSpreadPeakAndHero) {
    // At spread 0 a peak of 0.8 plans 3 layers and one just above it 4. A hero gets half as many
    // again: 4 x 1.5 = 6, and 3 x 1.5 = 4.5 gives 5.
    const CountCase cases[] = {{0.8f, false, 3}, {0.81f, false, 4}, {0.81f, true, 6}, {0.2f, true, 5}};
    for (const CountCase& c : cases) {
        SyncEvent e;
        e.spread = 0.0f;
        e.hero = c.hero;
        e.intensity.fill(c.peak);
        EXPECT_EQ(PlannedLayerCount(e, 8), c.expected) << c.peak << " hero " << c.hero;
    }
    SyncEvent wide;
    wide.spread = 1.0f;
    wide.hero = true;
    wide.intensity.fill(1.0f);
    EXPECT_EQ(PlannedLayerCount(wide, 8), 8);  // 7 x 1.5 within the limit
    SyncEvent fill;
    fill.shape = ShapeFill;
    fill.fillLayers = 30;
    // A fill with its own layer count returns it as it stands, past the limit of 24; the cap comes
    // later in the build, as LayerCountsReachThePlans shows.
    EXPECT_EQ(PlannedLayerCount(fill, 24), 30);
}

TEST(BuildRunTest, EmptyPoolGivesOnlyEachPlansSketches) {
    struct Case {
        int32_t shape;
        bool alloy;
        const char* name;
    };
    // Alloy takes precedence over the shape's own plan, and a shape without a plan of its own,
    // such as 9, falls to the generic one.
    const Case cases[] = {{ShapeSpot, false, "[Sketch] Spot"}, {ShapeFill, false, "[Sketch] Fill"},
                          {ShapeBloom, false, "[Sketch] Wash"}, {ShapeScatter, false, "[Sketch] Scatter"},
                          {ShapeSpot, true, "[Sketch] Alloy"},  {9, false, "[Sketch] Layer"}};
    for (const Case& c : cases) {
        Project p;
        p.AddEvent(c.shape).alloy = c.alloy;
        p.Build();
        const auto layers = p.LayersOf(0);
        ASSERT_FALSE(layers.empty()) << c.name;
        for (const ResultBlock* b : layers) {
            EXPECT_EQ(b->name, c.name);
            EXPECT_TRUE(b->filepath.empty());
            EXPECT_TRUE(b->isSketch);
        }
    }
}

TEST(BuildRunTest, LayerCountsReachThePlans) {
    Project p;
    p.AddEvent(9, 1.0f, 2.0f, 0.81f).hero = true;  // the generic plan makes one layer per planned count
    // The hero rule plans 5 layers, but so low a peak keeps the spot at one, which takes the
    // event's weight of 0.5.
    p.AddEvent(ShapeSpot, 4.0f, 1.0f, 0.2f).hero = true;
    p.AddEvent(ShapeFill, 6.0f, 4.0f).fillLayers = 30;
    p.Build();
    EXPECT_EQ(p.LayersOf(0).size(), 6u);
    ASSERT_EQ(p.LayersOf(1).size(), 1u);
    EXPECT_EQ(p.LayersOf(1)[0]->weight, 0.5f);
    EXPECT_EQ(p.LayersOf(2).size(), 24u);
}

TEST(BuildRunTest, FlatFillGetsThreeChunksAroundItsWeight) {
    Project p;
    p.AddSounds(12);
    // A flat intensity of 0.8 without spread plans 3 chunks, and their weights lie 0.05 apart
    // around the event's 0.5.
    p.AddEvent(ShapeFill, 1.0f, 4.0f);
    p.Build();
    std::vector<float> weights;
    for (const ResultBlock* b : p.LayersOf(0)) {
        EXPECT_EQ(b->procMode, ProcFill);
        EXPECT_FALSE(b->isSketch);
        EXPECT_TRUE(b->hasFillGain);
        weights.push_back(b->weight);
    }
    std::sort(weights.begin(), weights.end());
    ASSERT_EQ(weights.size(), 3u);
    EXPECT_NEAR(weights[0], 0.45f, 1e-5f);
    EXPECT_NEAR(weights[1], 0.5f, 1e-5f);
    EXPECT_NEAR(weights[2], 0.55f, 1e-5f);
}

TEST(BuildRunTest, FilteredSmallPoolIsUsedInTurn) {
    // Eight chunks are asked for, but each file is used once. The weights spread evenly by rank, j
    // / (files - 1), not by the sounds' own levels: four files with levels 0 to 0.3 give 0, 1/3,
    // 2/3 and 1.
    for (int files : {4, 8}) {
        Project p;
        p.AddSounds(files);
        SyncEvent& e = p.AddEvent(ShapeFill, 1.0f, 4.0f);
        e.fillLayers = 8;
        std::snprintf(e.libFilter, sizeof(e.libFilter), "Fake");
        p.Build();
        std::vector<const ResultBlock*> chunks = p.LayersOf(0);
        std::sort(chunks.begin(), chunks.end(), [](auto* x, auto* y) { return x->weight < y->weight; });
        ASSERT_EQ(chunks.size(), static_cast<size_t>(files));
        for (int j = 0; j < files; ++j) {
            EXPECT_EQ(chunks[static_cast<size_t>(j)]->filepath, p.library.libraries[0].files[static_cast<size_t>(j)].path);
            EXPECT_NEAR(chunks[static_cast<size_t>(j)]->weight, static_cast<float>(j) / static_cast<float>(files - 1), 1e-5f);
        }
    }
}

// Four chunks at weights 0, 1/3, 2/3 and 1 (spacing 1/3) over a steady
// weight of 0.5, and over a step from 0 to 1 smoothed for a long and a very
// short event.
TEST(BuildRunTest, FillChunkGainsFollowTheWeightCurve) {
    auto chunks = [](float duration, bool step) {
        Project p;
        p.AddSounds(4);
        SyncEvent& e = p.AddEvent(ShapeFill, 1.0f, duration);
        e.fillLayers = 8;
        std::snprintf(e.libFilter, sizeof(e.libFilter), "Fake");
        if (step)
            for (int k = 0; k < kCurvePoints; ++k) e.weight[k] = k < 128 ? 0.0f : 1.0f;
        p.Build();
        // Copies, because the project that owns the blocks ends with this call.
        std::vector<ResultBlock> out;
        for (const ResultBlock* b : p.LayersOf(0)) out.push_back(*b);
        std::sort(out.begin(), out.end(), [](const auto& x, const auto& y) { return x.weight < y.weight; });
        return out;
    };
    const auto flat = chunks(4.0f, false);
    ASSERT_EQ(flat.size(), 4u);
    // The gain falls as exp(-1.8 d^2), with d the distance to the curve's weight in spacings. For
    // weight 0 that is 0.5 / (1/3) = 1.5, squared 2.25; for weight 1/3 it is 0.5, squared 0.25.
    // The lowest and highest chunks carry a further factor of 1.45 and 1.16.
    const float expected[] = {std::exp(-1.8f * 2.25f) * 1.45f, std::exp(-1.8f * 0.25f), std::exp(-1.8f * 0.25f),
                              std::exp(-1.8f * 2.25f) * 1.16f};
    for (size_t j = 0; j < 4; ++j) {
        EXPECT_TRUE(flat[j].hasFillGain);
        for (int m : {0, 64, 127}) EXPECT_NEAR(flat[j].fillGain[static_cast<size_t>(m)], expected[j], 1e-4f) << j;
    }
    // The chunk at weight 1 should be almost silent before the step and near its full 1.16 after
    // it. Over 63.5 s the smoothing hardly matters; over 0.1 s it flattens the step, so the gains
    // at both ends are pulled towards each other.
    const auto slow = chunks(63.5f, true), fast = chunks(0.1f, true);
    EXPECT_GT(slow[3].fillGain[127], 1.1f);
    EXPECT_LT(slow[3].fillGain[0], 0.03f);
    EXPECT_LT(fast[3].fillGain[127], 0.7f);
    EXPECT_GT(fast[3].fillGain[0], 0.05f);
}

TEST(BuildRunTest, FillWithAllLayersPinnedMakesNoChunk) {
    Project p;
    p.AddSounds(6);
    SyncEvent& e = p.AddEvent(ShapeFill, 1.0f, 4.0f);
    // Three pins use up the three planned layers. Pins are placed as ProcSyncTransient even in a
    // fill, so no ProcFill block may remain.
    for (int i = 0; i < 3; ++i) e.pinnedFiles.push_back(p.library.libraries[0].files[static_cast<size_t>(i)].path);
    p.Build();
    const auto layers = p.LayersOf(0);
    ASSERT_EQ(layers.size(), 3u);
    for (const ResultBlock* b : layers) EXPECT_EQ(b->procMode, ProcSyncTransient);
}

TEST(BuildRunTest, ScatterPicksAimAroundTheMeanWeight) {
    // Three picks aim at the mean - 0.06, + 0.03 and + 0.12, in steps of 0.09; a lone pick aims at
    // + 0.02. For a mean of 0.99 that would be 1.01, so the result is held at 1.
    EXPECT_NEAR(ScatterPickWeight(0.5f, 0, 3), 0.44f, 1e-6f);
    EXPECT_NEAR(ScatterPickWeight(0.5f, 1, 3), 0.53f, 1e-6f);
    EXPECT_NEAR(ScatterPickWeight(0.5f, 2, 3), 0.62f, 1e-6f);
    EXPECT_NEAR(ScatterPickWeight(0.5f, 0, 1), 0.52f, 1e-6f);
    EXPECT_EQ(ScatterPickWeight(0.99f, 0, 1), 1.0f);
}

TEST(BuildRunTest, TwoPinnedScatterFilesMakeTwoLanes) {
    wavfixture::TempDir dir;
    Project p;
    p.AddSounds(6);
    for (int i = 0; i < 2; ++i) {
        LibraryFile& f = p.AddSound("Pin " + std::to_string(i), 0.5f, 1.0f);
        f.path = dir.File("pin" + std::to_string(i) + ".wav");
        ASSERT_TRUE(wavfixture::WriteSignal(f.path, 1, 48000, 48000, [](int64_t n, int) {
            // A burst of 600 samples every 12000 makes four separate hits of 12.5 ms in the second
            // of audio, so the scatter plan has something to pick out.
            return (n % 12000) < 600 ? 0.8f * std::sin(0.05f * static_cast<float>(n)) : 0.0f;
        }));
    }
    SyncEvent& e = p.AddEvent(ShapeScatter, 1.0f, 2.0f);
    e.pinnedFiles = {p.library.libraries[0].files[6].path, p.library.libraries[0].files[7].path};
    p.Build();
    const auto layers = p.LayersOf(0);
    ASSERT_EQ(layers.size(), 2u);
    std::set<int32_t> lanes;
    for (const ResultBlock* b : layers) {
        EXPECT_EQ(b->procMode, ProcScatter);
        EXPECT_FALSE(b->scatterHits.empty() && b->scatterSlices.empty());
        EXPECT_EQ(b->fadeIn, 0.003f);
        EXPECT_NEAR(b->fadeOut, 0.02f, 1e-6f);
        lanes.insert(b->scatterLane);
    }
    EXPECT_EQ(lanes, (std::set<int32_t>{0, 1}));
    EXPECT_NE(p.model.events[0].scatterSeed % 2, 0u);
}

TEST(BuildRunTest, WashSegmentsStayWithinEachCellsLevel) {
    SyncEvent e;
    e.duration = 8.0f;
    for (int k = 0; k < kCurvePoints; ++k) e.intensity[k] = 0.5f + 0.5f * std::sin(static_cast<float>(k) * 0.07f);
    const float peak = *std::max_element(e.intensity.begin(), e.intensity.end());
    // At most five segments may sound together at the peak. The curve dips and rises several
    // times, so the upper levels break into pieces and the list is longer than five, though capped
    // at 32.
    const auto segments = WashIntensitySegments(e, peak, 5);
    ASSERT_GT(segments.size(), 5u);
    EXPECT_LE(segments.size(), 32u);
    for (int m = 0; m < 128; ++m) {
        // The centre of each of 128 cells is tested against half-open spans, so two segments that
        // meet at a point never both count there. No more may cover a cell than the bucket of the
        // intensity at that point.
        const float centre = (m + 0.5f) / 128.0f;
        int covering = 0;
        for (const WashSegment& s : segments)
            if (s.start <= centre && centre < s.end) ++covering;
        EXPECT_LE(covering, IntensityBucket(SampleCurve256(e.intensity, centre))) << "cell " << m;
    }
    SyncEvent blip;
    blip.duration = 4.0f;
    blip.intensity.fill(0.1f);
    for (int k = 100; k < 104; ++k) blip.intensity[static_cast<size_t>(k)] = 0.9f;  // 0.0625 s above the rest
    for (const WashSegment& s : WashIntensitySegments(blip, 0.9f, 2)) EXPECT_LT(s.level, 0.2f);
}

TEST(BuildRunTest, WashTargetsOfFlatAndAnyWeight) {
    SyncEvent flat;
    flat.duration = 6.0f;
    flat.intensity.fill(0.7f);
    flat.weight.fill(0.4f);
    const auto one = WashTargetWeights(flat);
    ASSERT_EQ(one.size(), 1u);
    EXPECT_NEAR(one[0], 0.4f, 1e-5f);

    SyncEvent any = flat;
    any.weightAny = true;
    for (int k = 0; k < kCurvePoints; ++k) {
        // With weightAny the weight is averaged in proportion to the intensity. Both halves are
        // equally long, so the result is 0.25 x 0.2 + 0.75 x 0.8 = 0.65, where a plain mean would
        // give 0.5.
        any.weight[k] = k < 128 ? 0.2f : 0.8f;
        any.intensity[k] = k < 128 ? 0.25f : 0.75f;
    }
    const auto mean = WashTargetWeights(any);
    ASSERT_EQ(mean.size(), 1u);
    EXPECT_NEAR(mean[0], (0.25f * 0.2f + 0.75f * 0.8f) / 1.0f, 0.01f);
}

TEST(BuildRunTest, WashLayersByCountModeAndLength) {
    Project p;
    SyncEvent& e = p.AddEvent(ShapeBloom, 1.0f, 30.0f, 1.0f);
    e.hero = true;
    e.spread = 1.0f;
    for (int k = 0; k < kCurvePoints; ++k) e.intensity[k] = 0.3f + 0.7f * std::fabs(std::sin(k * 0.2f));
    p.AddEvent(ShapeContour, 40.0f, 0.07f, 1.0f);  // too short for any piece
    p.Build();
    const auto layers = p.LayersOf(0);
    ASSERT_FALSE(layers.empty());
    EXPECT_LE(layers.size(), 32u);
    std::set<int32_t> modes;
    for (const ResultBlock* b : layers) {
        EXPECT_EQ(b->name, "[Sketch] Wash");
        EXPECT_GE(b->duration, 0.08f);
        modes.insert(b->procMode);
    }
    EXPECT_EQ(modes, (std::set<int32_t>{ProcPlain, ProcSyncTransient}));
    EXPECT_TRUE(p.LayersOf(1).empty());
}

TEST(BuildRunTest, NoEventsRunsOnlyTheFinalPass) {
    Project p;
    for (int i = 0; i < 2; ++i) {
        ResultBlock& b = p.model.blocks.emplace_back();
        b.eventIdx = i == 0 ? -1 : 3;  // no such events: kept
        b.startTime = 3.0f - static_cast<float>(i);
        b.duration = 1.0f;
        // Two fades of 0.8 s cannot fit in 1 s: each is held at 0.45 of the duration.
        b.fadeIn = 0.8f;
        b.fadeOut = 0.8f;
        b.pitchShift = 3.0f;
        b.pitchVarShift = 1.0f;
    }
    // The run multiplies the memory by 0.9: 0.055 becomes 0.0495, small enough to be dropped,
    // while 1 becomes 0.9.
    p.model.repetitionMemory["/fake/old.wav"] = 0.055f;
    p.model.repetitionMemory["/fake/kept.wav"] = 1.0f;
    p.Build();
    ASSERT_EQ(p.model.blocks.size(), 2u);
    EXPECT_EQ(p.model.blocks[0].startTime, 2.0f);
    for (const ResultBlock& b : p.model.blocks) {
        EXPECT_NEAR(b.fadeIn, 0.45f, 1e-6f);
        EXPECT_NEAR(b.fadeOut, 0.45f, 1e-6f);
        EXPECT_EQ(b.pitchShift, 1.0f);
    }
    EXPECT_EQ(p.model.repetitionMemory.count("/fake/old.wav"), 0u);
    EXPECT_NEAR(p.model.repetitionMemory["/fake/kept.wav"], 0.9f, 1e-6f);
    EXPECT_EQ(p.model.publishedBlockCount.load(), 2u);
    EXPECT_TRUE(p.model.hasBlocks);
    EXPECT_EQ(p.model.layerGeneration, 1);
}

TEST(BuildRunTest, LockedEventIsRebuiltAloneAndKeptByAll) {
    Project p;
    p.AddSounds(12);
    p.AddEvent(ShapeSpot, 1.0f, 1.0f).locked = true;
    p.AddEvent(ShapeSpot, 5.0f, 1.0f);
    p.Build(0);
    auto locked = p.LayersOf(0);
    ASSERT_FALSE(locked.empty());
    std::set<int32_t> uids;
    for (const ResultBlock* b : locked) uids.insert(b->uid);
    // A gain set by hand shows whether the layers were left alone: a full build has to keep it, a
    // build of the event by itself has to replace it.
    for (ResultBlock& b : p.model.blocks)
        if (b.eventIdx == 0) b.layerGain = 0.25f;

    p.Build();
    locked = p.LayersOf(0);
    ASSERT_EQ(locked.size(), uids.size());
    for (const ResultBlock* b : locked) {
        EXPECT_EQ(uids.count(b->uid), 1u);
        EXPECT_EQ(b->layerGain, 0.25f);
    }
    EXPECT_FALSE(p.LayersOf(1).empty());
    p.Build(0);
    for (const ResultBlock* b : p.LayersOf(0)) {
        EXPECT_EQ(uids.count(b->uid), 0u);
        EXPECT_NE(b->layerGain, 0.25f);
    }
}

TEST(BuildRunTest, FinalPassRanksGainsAndCountsUses) {
    Project p;
    p.AddSounds(12);
    p.AddEvent(ShapeSpot, 1.0f, 1.0f, 0.8f).spread = 1.0f;  // four layers
    p.Build();
    const auto layers = p.LayersOf(0);
    ASSERT_EQ(layers.size(), 4u);
    // The multiset puts the gains in ascending order, whatever order the blocks have. The first
    // rank keeps 1 and rank r, counted from 0, gets 1 / (1 + 0.3 r), down to 1 / 1.9 for the
    // fourth layer.
    std::multiset<float> gains;
    for (const ResultBlock* b : layers) {
        gains.insert(b->layerGain);
        EXPECT_FALSE(b->isSketch);
        EXPECT_FLOAT_EQ(p.model.repetitionMemory[b->filepath], 1.0f);
        EXPECT_GE(b->track, 0);
    }
    const std::vector<float> expected = {1.0f / 1.9f, 1.0f / 1.6f, 1.0f / 1.3f, 1.0f};
    size_t i = 0;
    for (float g : gains) EXPECT_NEAR(g, expected[i++], 1e-6f);
    EXPECT_TRUE(p.model.rebuildSet.empty());
}

TEST(BuildRunTest, KeywordMissIsListedOnce) {
    Project p;
    p.AddSounds(6);
    std::snprintf(p.AddEvent(ShapeSpot).keywords, kEventKeywordsSize, "zebracorn");
    p.Build();
    // Building the event again misses again, but must not add a second entry.
    p.Build(0);
    EXPECT_EQ(p.model.keywordMissEvents, (std::vector<int32_t>{0}));
}

TEST(BuildRunTest, EqualClockSaltEventAndCountReproduceTheDraws) {
    auto build = [](int salt) {
        Project p;
        p.AddSounds(30);
        p.AddEvent(ShapeSpot, 1.0f, 1.0f, 1.0f).spread = 1.0f;
        p.AddEvent(9, 3.0f, 2.0f, 0.9f).spread = 0.5f;
        SyncEvent& s = p.AddEvent(ShapeScatter, 6.0f, 2.0f);
        s.scatterSounds = 2;
        s.pitchVariation = 0.2f;
        // The build count goes into the seed as well, so it is fixed; every call starts from a new
        // Project and shares no layers or memory with the one before.
        p.model.buildCount = 7;
        p.Build(-1, false, salt);
        std::vector<std::string> out;
        for (const ResultBlock& b : p.model.blocks)
            out.push_back(b.filepath + " " + std::to_string(b.sourceOffset) + " " + std::to_string(b.startTime) + " " +
                          std::to_string(b.pitchVarShift));
        out.push_back(std::to_string(p.model.events[2].scatterSeed));
        return out;
    };
    const auto first = build(0);
    EXPECT_EQ(build(0), first);
    EXPECT_NE(build(5), first);
    EXPECT_EQ(BuildSeed(10, 1, 0, 3), BuildSeed(10, 1, 0, 3));
    EXPECT_NE(BuildSeed(10, 1, 0, 3), BuildSeed(10, 1, 0, 4));
}

TEST(BuildRunTest, SmallHelpers) {
    uint32_t seed = 5;
    // A negative value or a tiny amount is returned as it is, and the seed must not advance, or
    // later draws from it would shift. At full amount the value moves by at most 0.15.
    EXPECT_EQ(JitterValue(-1.0f, 1.0f, seed), -1.0f);
    EXPECT_EQ(JitterValue(0.5f, 0.0005f, seed), 0.5f);
    EXPECT_EQ(seed, 5u);
    const float j = JitterValue(0.5f, 1.0f, seed);
    EXPECT_NE(seed, 5u);
    EXPECT_LE(std::fabs(j - 0.5f), 0.15f);
    EXPECT_FLOAT_EQ(UnscaleWeight(0.9f), 1.0f);
    EXPECT_NEAR(UnscaleWeight(0.5f), 0.5f, 1e-6f);
    EXPECT_EQ(UnscaleWeight(NAN), 0.0f);
    SyncEvent e;
    // Without an override the channel count decides; 0 and 1 force the flag whatever the file has.
    EXPECT_EQ(LayerStereoFlag(e, 2), 1);
    EXPECT_EQ(LayerStereoFlag(e, 1), 0);
    e.fmtOverride = 0;
    EXPECT_EQ(LayerStereoFlag(e, 2), 0);
    e.fmtOverride = 1;
    EXPECT_EQ(LayerStereoFlag(e, 1), 1);
    EXPECT_EQ(VariationScatterSeed(11, 3) & 1u, 1u);
    EXPECT_NE(VariationScatterSeed(11, 3), VariationScatterSeed(11, 4));
}

TEST(BuildRunTest, VariationScatterSeedsMixTheStoredSeedWithTheVariationSeed) {
    // These are exact results, so a change to the mixing shows here even if the seeds stay odd and
    // distinct. Two zero seeds still give 1.
    struct Case {
        uint32_t stored;
        uint32_t variation;
        uint32_t seed;
    } cases[] = {
        {0u, 0u, 0x1u},
        {1u, 0x9E3779B1u, 0x12D7803Du},
        {11u, 3u, 0x178E013Fu},
        {0xDEADBEEFu, 0x3C6EF362u, 0xE11F11C9u},
        {0xFFFFFFFFu, 0xDAA66D13u, 0x0B15645Bu},
    };
    for (const Case& c : cases)
        EXPECT_EQ(VariationScatterSeed(c.stored, static_cast<int32_t>(c.variation)), c.seed) << c.stored;
}

// A range rebuild appends beyond the capacity it reserved while another
// thread reads the published layers under a try-lock, as the engine does.
TEST(BuildRunTest, PerChangeAppendsNeverMoveTheListUnderAReader) {
    Project p;
    // 30 events with 24 sketches each make 720 layers, 120 more than the reserved room, so the
    // list has to grow while the reader runs.
    for (int i = 0; i < 30; ++i) p.AddEvent(ShapeFill, static_cast<float>(i), 1.0f).fillLayers = 24;
    p.model.blocks.reserve(600);  // 600 free: no reservation, 720 appends
    std::atomic<bool> done{false};
    std::atomic<size_t> reads{0};
    std::thread reader([&] {
        while (!done.load()) {
            std::unique_lock<std::recursive_mutex> lock(p.model.blocksMutex, std::try_to_lock);
            if (!lock.owns_lock()) continue;
            const uint32_t n = p.model.publishedBlockCount.load(std::memory_order_acquire);
            const ResultBlock* data = p.model.blocks.data();
            // Reading each name touches the block's own memory, so a list moved at the wrong
            // moment would be read after it was freed.
            for (uint32_t i = 0; i < n; ++i) reads += data[i].name.size();
        }
    });
    p.Build(-1, true);
    // Set only after the build, so the reader can run all through it, and joined before the
    // project goes away.
    done = true;
    reader.join();
    EXPECT_EQ(p.model.blocks.size(), 720u);
    EXPECT_EQ(p.model.publishedBlockCount.load(), 720u);
}

TEST(BuildRunTest, WashWithSoundsMakesCrossfadingLayers) {
    Project p;
    p.AddSounds(40);
    SyncEvent& e = p.AddEvent(ShapeBloom, 1.0f, 10.0f, 1.0f);
    for (int k = 0; k < kCurvePoints; ++k) {
        e.intensity[k] = 0.3f + 0.7f * std::fabs(std::sin(static_cast<float>(k) * 0.03f));
        e.weight[k] = k < 128 ? 0.2f : 0.8f;
    }
    p.Build();
    const auto layers = p.LayersOf(0);
    ASSERT_GE(layers.size(), 3u);
    EXPECT_LE(layers.size(), 32u);
    std::set<float> weights;
    bool crossfades = false;
    for (const ResultBlock* b : layers) {
        EXPECT_FALSE(b->isSketch);
        EXPECT_GE(b->duration, 0.08f);
        EXPECT_GE(b->startTime, 1.0f - 1e-4f);
        EXPECT_TRUE(std::isfinite(b->fadeIn) && std::isfinite(b->fadeOut));
        EXPECT_GE(b->packRow, 0);
        EXPECT_TRUE(b->hasIntGain);
        EXPECT_GE(*std::min_element(b->intGain.begin(), b->intGain.end()), 0.03f);
        crossfades |= b->xfadeOut;
        weights.insert(b->weight);
    }
    EXPECT_TRUE(crossfades);
    EXPECT_GE(weights.size(), 2u);  // the two halves follow their own targets

    // The 3 s sounds are too short for the longest pieces: fills, unless
    // short sources may not be extended.
    auto fills = [&] {
        return std::count_if(p.model.blocks.begin(), p.model.blocks.end(),
                             [](const ResultBlock& b) { return b.procMode == ProcFill; });
    };
    EXPECT_GT(fills(), 0);
    // This setting is not part of the project. It goes back on right after the build and before
    // the checks, so that a failed check cannot leave it off for other tests.
    SetExtendShortSources(false);
    p.Build(0);
    SetExtendShortSources(true);
    EXPECT_EQ(fills(), 0);
    for (const ResultBlock& b : p.model.blocks) EXPECT_LE(b.duration, 3.0f + 1e-4f);
}

TEST(BuildRunTest, AlloyPlanFillsItsBands) {
    Project p;
    p.AddSounds(30);
    p.AddEvent(ShapeSpot, 1.0f, 1.0f).alloy = true;
    p.Build();
    const auto layers = p.LayersOf(0);
    // One block carries the whole alloy: its own file, the mid and high ones and the envelope
    // sound. That is why a single layer is expected where another plan would make several.
    ASSERT_EQ(layers.size(), 1u);
    const ResultBlock& b = *layers[0];
    EXPECT_EQ(b.procMode, ProcAlloy);
    EXPECT_FALSE(b.filepath.empty());
    EXPECT_FALSE(b.alloyMid.filepath.empty());
    EXPECT_FALSE(b.alloyHigh.filepath.empty());
    EXPECT_FALSE(b.alloyEnv.filepath.empty());
    EXPECT_TRUE(b.hasAlloyW);
    EXPECT_EQ(b.fadeIn, 0.005f);
    EXPECT_NEAR(b.fadeOut, 0.05f, 1e-6f);
    EXPECT_NEAR(b.layerGain, 1.41f, 1e-6f);
    EXPECT_FLOAT_EQ(p.model.repetitionMemory[b.alloyMid.filepath], 1.0f);

    // A remembered envelope sound keeps its place, within the sound.
    SyncEvent& shaped = p.AddEvent(ShapeContour, 5.0f, 1.0f);
    shaped.alloy = true;
    shaped.alloyShapeFile = p.library.libraries[0].files[7].path;
    // The sound lasts 3 s, so it cannot start 10 s in. The event needs 1 s of it, and the offset
    // is brought back to 3 - 1 = 2 s.
    shaped.alloyShapeOffset = 10.0f;
    p.Build(1);
    ASSERT_EQ(p.LayersOf(1).size(), 1u);
    EXPECT_EQ(p.LayersOf(1)[0]->alloyEnv.filepath, shaped.alloyShapeFile);
    EXPECT_FLOAT_EQ(p.LayersOf(1)[0]->alloyEnv.offset, 2.0f);
    EXPECT_FLOAT_EQ(p.LayersOf(1)[0]->alloyEnv.duration, 1.0f);
}

TEST(BuildRunTest, SpotSoundsHitOnTheEventsTime) {
    wavfixture::TempDir dir;
    Project p;
    LibraryFile& f = p.AddSound("Hit", 0.5f, 1.0f);
    f.path = dir.File("hit.wav");
    // The burst starts at sample 24000, 0.5 s into the file. Played from its beginning the file
    // would have to start at 1.5 s, ahead of the earliest start of 1.88 s. The layer therefore
    // starts at 1.88 s and skips about 0.38 s of the source: 1.88 + 0.5 - 0.38 = 2.
    ASSERT_TRUE(wavfixture::WriteSignal(f.path, 1, 48000, 48000, [](int64_t n, int) {
        return n >= 24000 && n < 26400 ? 0.9f * std::sin(0.1f * static_cast<float>(n)) : 0.0f;
    }));
    p.AddEvent(ShapeSpot, 2.0f, 1.0f, 0.2f);
    p.Build();
    ASSERT_EQ(p.LayersOf(0).size(), 1u);
    const ResultBlock& b = *p.LayersOf(0)[0];
    ASSERT_FALSE(b.isSketch);
    EXPECT_NEAR(b.startTime, 2.0f - 0.12f, 1e-4f);  // no earlier than the window allows
    EXPECT_NEAR(b.startTime + b.audioSyncOffset - b.sourceOffset, 2.0f, 0.01f);
    EXPECT_TRUE(b.syncTransient);
}

TEST(BuildRunTest, PinnedFilesComeFirst) {
    Project p;
    p.AddSounds(12);
    SyncEvent& e = p.AddEvent(ShapeSpot, 2.0f, 1.0f, 0.8f);
    // The first pin is not in the library, so its layer is named after the file without its
    // extension; the second matches a library record and takes that name.
    e.pinnedFiles = {"/elsewhere/Door Slam.wav", p.library.libraries[0].files[3].path};
    e.exactLayers = true;
    p.Build();
    const auto layers = p.LayersOf(0);
    ASSERT_EQ(layers.size(), 2u);  // exactLayers: nothing besides the pins
    std::set<std::string> names;
    for (const ResultBlock* b : layers) {
        EXPECT_EQ(b->procMode, ProcSyncTransient);
        // A pin sounds within its event and the 0.12 s window around it.
        EXPECT_GE(b->startTime, 2.0f - 0.12f - 1e-4f) << b->name;
        EXPECT_GT(b->duration, 0.0f) << b->name;
        EXPECT_LE(b->startTime + b->duration, 2.0f + 1.0f + 0.12f + 1e-4f) << b->name;
        names.insert(b->name);
    }
    EXPECT_EQ(names, (std::set<std::string>{"Door Slam", "Sound 3"}));

    e.exactLayers = false;
    p.Build(0);
    EXPECT_EQ(p.LayersOf(0).size(), 3u);  // bucket 4 within a planned count of 3: one by the plan
    for (const ResultBlock* b : p.LayersOf(0)) EXPECT_FALSE(b->isSketch);
}

TEST(BuildRunTest, RangeBuildsOnlyOverlappingEventsAndBedsFollowTheirFiles) {
    Project p;
    p.AddEvent(ShapeSpot, 1.0f, 1.0f);
    p.AddEvent(ShapeSpot, 10.0f, 1.0f);
    SyncEvent& bed = p.AddEvent(ShapeBed, 20.0f, 5.0f);
    // The bed lies outside the range of 0 to 5 s, yet the build still gives it a layer from its
    // list of files.
    bed.pinnedFiles = {"/beds/Rain.wav"};
    BuildEvents(p.model, p.library, -1, 0.0f, 5.0f, false, true, 0);
    EXPECT_FALSE(p.LayersOf(0).empty());
    EXPECT_TRUE(p.LayersOf(1).empty());
    ASSERT_EQ(p.LayersOf(2).size(), 1u);
    EXPECT_EQ(p.LayersOf(2)[0]->filepath, "/beds/Rain.wav");
}

TEST(BuildRunTest, QuietFlatWashIsOneLayerOverTheEvent) {
    Project p;
    p.AddEvent(ShapeContour, 3.0f, 4.0f, 0.2f);  // bucket 1: one layer may sound at a time
    p.Build();
    const auto layers = p.LayersOf(0);
    ASSERT_EQ(layers.size(), 1u);
    const ResultBlock& b = *layers[0];
    EXPECT_EQ(b.name, "[Sketch] Wash");
    EXPECT_FLOAT_EQ(b.startTime, 3.0f);
    EXPECT_FLOAT_EQ(b.duration, 4.0f);
    EXPECT_EQ(b.procMode, ProcPlain);
    EXPECT_EQ(b.packRow, 1);  // lane 0, covered by its own segment only
    EXPECT_FALSE(b.xfadeOut);
    // Even a layer that meets no neighbour fades at both ends, for at least 0.04 s in and 0.06 s
    // out.
    EXPECT_GE(b.fadeIn, 0.04f);
    EXPECT_GE(b.fadeOut, 0.06f);
}

}  // namespace

TEST(BuildRunTest, AnOverlappingHeroLendsItsTiltByItsShareOfTheEvent) {
    ProjectModel model;
    model.events.reserve(3);  // the references below stay valid
    SyncEvent& plain = model.events.emplace_back();
    plain.time = 0.0f;
    plain.duration = 2.0f;
    SyncEvent& hero = model.events.emplace_back();
    hero.hero = true;
    hero.time = 1.0f;
    hero.duration = 4.0f;
    hero.weightCenter = 0.8f;
    SyncEvent& later = model.events.emplace_back();  // a hero that starts after the event ends adds nothing
    later.hero = true;
    later.time = 3.0f;
    later.duration = 1.0f;
    later.weightCenter = 0.2f;

    float tilt[kTiltBands];
    SpectralTiltProfile(hero.weightCenter, tilt);
    const ToneProfile tone = detail::SurroundingTone(model, model.events[0], 0, 0.0f);
    // One of the event's two seconds under the hero, at one and a half times its share.
    for (int b = 0; b < kTiltBands; ++b) EXPECT_NEAR(tone.bands[b], 0.75f * tilt[b], 1e-5f) << b;
    // Asked about the hero itself, the profile stays at zero: neither its own tilt is added nor
    // that of the later hero, which overlaps it from 3 to 4 s.
    const ToneProfile ofHero = detail::SurroundingTone(model, model.events[1], 1, 1.0f);
    for (int b = 0; b < kTiltBands; ++b) EXPECT_EQ(ofHero.bands[b], 0.0f) << b;
}
