/*
 * Checks how a scatter event's hits are made and shared out among its layers. The sources of the
 * layers, taken in lane order, are cut into slices that form one pool; the event's hits are
 * generated from that pool, and each hit goes to the layer whose member range it falls in. The
 * tests repeat the generation themselves and compare, so they depend on using the same parameters
 * and the same pool order. Sources are either short synthetic WAV files in a temporary directory
 * or slices set by hand, and one test checks the burst detection directly.
 */
#include "build/ScatterHitAssignment.h"

#include <gtest/gtest.h>

#include <cmath>

#include "core/EventCurves.h"
#include "core/ScatterHits.h"
#include "library/SourceEnvelope.h"
#include "library/TempDir.h"
#include "library/WavFixture.h"

namespace {

// Silence with short decaying bursts at the given times (seconds).
std::string WriteBursts(const libtest::TempDir& dir, const std::string& name, float seconds,
                        const std::vector<float>& bursts) {
    const int rate = 48000;
    std::vector<float> samples(static_cast<size_t>(seconds * rate), 0.0f);
    for (float at : bursts)
        for (int i = 0; i < rate / 5; ++i) {
            // Each burst lasts a fifth of a second, 9600 samples at 48 kHz, and is cut off where
            // the file ends.
            size_t k = static_cast<size_t>(at * rate) + i;
            if (k < samples.size()) samples[k] = 0.8f * std::exp(-i / 1500.0f) * std::sin(i * 0.3f);
        }
    std::string path = dir.File(name);
    EXPECT_TRUE(wavfixture::WriteSignal(
        path, 1, rate, static_cast<int64_t>(samples.size()),
        [&samples](int64_t i, int) { return samples[static_cast<size_t>(i)]; }, {}, SF_FORMAT_WAV | SF_FORMAT_FLOAT));
    return path;
}

SyncEvent ScatterEvent() {
    SyncEvent e;
    e.shape = ShapeScatter;
    // With the sync offset of 0.5 s the layers must start at 10.0 - 0.5 = 9.5 s.
    e.time = 10.0f;
    e.syncOffset = 0.5f;
    e.duration = 2.0f;
    e.intensity.fill(0.5f);
    e.weight.fill(0.5f);
    e.scatterLength = 0.3f;
    return e;
}

ResultBlock ScatterLayer(int lane, const std::vector<std::string>& paths) {
    ResultBlock b;
    b.procMode = ProcScatter;
    b.scatterLane = lane;
    // The name is built from the last six characters, so "/no/such/file.wav" becomes "src le.wav";
    // a path shorter than six would make substr throw.
    for (const std::string& p : paths) b.scatterSources.push_back({p, "", "src " + p.substr(p.size() - 6)});
    return b;
}

}  // namespace

TEST(ScatterHitAssignment, SlicesPoolsAndDealsHitsToLayers) {
    libtest::TempDir dir;
    std::string a = WriteBursts(dir, "a.wav", 1.0f, {0.1f, 0.5f});
    std::string b = WriteBursts(dir, "b.wav", 2.0f, {0.2f});
    std::string c = WriteBursts(dir, "c.wav", 0.5f, {0.0f});
    SyncEvent event = ScatterEvent();
    // Out of range on purpose: the layers must end up with 2, and the -3 in a later test with 0.
    event.scatterAttack = 7;

    ResultBlock second = ScatterLayer(1, {c});
    ResultBlock first = ScatterLayer(0, {a, b, "/no/such/file.wav"});
    ResultBlock empty = ScatterLayer(1, {});
    // Handed over out of lane order, because the call sorts this vector in place; the two layers
    // on lane 1 show that the sort is stable.
    std::vector<ResultBlock*> layers{&second, &first, &empty};
    ASSERT_TRUE(AssignScatterHits(event, layers));
    ASSERT_EQ(layers[0], &first);
    ASSERT_EQ(layers[1], &second);  // equal lanes keep their order
    ASSERT_EQ(layers[2], &empty);

    EXPECT_FLOAT_EQ(first.scatterSliceLen, 0.3f);
    bool sawMember[3] = {false, false, false};
    for (const ScatterSlice& s : first.scatterSlices) {
        ASSERT_GE(s.member, 0);
        ASSERT_LT(s.member, 2);  // the missing file has no length, so no slice
        sawMember[s.member] = true;
        EXPECT_LE(s.length, 0.3f + 1e-6f);
        EXPECT_FLOAT_EQ(s.weight, 0.5f);  // (0.5 - 0.1) / 0.8
    }
    EXPECT_TRUE(sawMember[0] && sawMember[1]);

    // The hits are the event's, generated from the pooled slices and split by member range.
    std::vector<ScatterSlice> pooled = first.scatterSlices;
    for (ScatterSlice s : second.scatterSlices) {
        // Member numbers in the pool run on across layers. The first layer takes 0 to 2, since its
        // missing file still holds a number, so the second layer's member 0 becomes 3.
        s.member += 3;
        pooled.push_back(s);
    }
    ScatterParams params;
    InitScatterParams(params, event, EventMeanWeight(event));
    std::vector<ScatterHit> all;
    GenerateScatterHits(all, params, pooled);
    ASSERT_EQ(first.scatterHits.size() + second.scatterHits.size(), all.size());
    size_t i1 = 0, i2 = 0;
    float latest = event.duration;
    for (const ScatterHit& h : all) {
        // A hit pitched up plays for less time, so its slice length is divided by the ratio; a
        // ratio below 1 is held at 1 and does not lengthen it.
        latest = std::max(latest, h.time + h.sliceLength / std::max(h.pitchRatio, 1.0f));
        // Both layers keep the order of the full list, so one running index for each is enough to
        // pair the hits up.
        const ScatterHit& got = h.member < 3 ? first.scatterHits[i1++] : second.scatterHits[i2++];
        EXPECT_EQ(got.time, h.time);
        EXPECT_EQ(got.member, h.member < 3 ? h.member : h.member - 3);
    }
    EXPECT_TRUE(empty.scatterHits.empty());

    // The layers share one length: the latest hit end plus 0.02 s, but at most 5 s past the event,
    // and never shorter than the event itself.
    float span = std::min(event.duration + 5.0f, latest + 0.02f);
    for (ResultBlock* layer : layers) {
        EXPECT_FLOAT_EQ(layer->startTime, 9.5f);
        EXPECT_EQ(layer->scatterAttack, 2);
        EXPECT_FLOAT_EQ(layer->duration, span);
        EXPECT_FLOAT_EQ(layer->sourceDuration, span);
    }
    EXPECT_EQ(first.name, "Scatter, " + std::to_string(first.scatterHits.size()) + " hits");
    // A layer with a single source takes that source's name instead of a hit count.
    EXPECT_EQ(second.name, second.scatterSources[0].name);
    EXPECT_EQ(empty.name, "Scatter, 0 hits");
}

TEST(ScatterHitAssignment, RemakesSlicesOnlyWhenTheLengthChanged) {
    libtest::TempDir dir;
    std::string a = WriteBursts(dir, "remake.wav", 1.0f, {0.1f});
    SyncEvent event = ScatterEvent();
    event.scatterAttack = -3;
    // A slice with values the file would not give, so it is easy to tell whether the stored slices
    // were kept or made again.
    const ScatterSlice marker{0, 0.123f, 0.05f, 0.9f};
    struct Case {
        float storedLen;
        bool remade;
    };
    // The stored length may differ slightly from the event's 0.3 s: 0.00005 off still counts as
    // current, 0.001 off forces new slices.
    for (const Case& c : {Case{0.3f + 0.00005f, false}, Case{0.3f + 0.001f, true}}) {
        SCOPED_TRACE(c.storedLen);
        ResultBlock layer = ScatterLayer(0, {a});
        layer.scatterSlices = {marker};
        layer.scatterSliceLen = c.storedLen;
        std::vector<ResultBlock*> layers{&layer};
        ASSERT_TRUE(AssignScatterHits(event, layers));
        EXPECT_EQ(layer.scatterAttack, 0);
        if (!c.remade) {
            ASSERT_EQ(layer.scatterSlices.size(), 1u);
            EXPECT_EQ(layer.scatterSlices[0].start, 0.123f);
            continue;
        }
        ASSERT_FALSE(layer.scatterSlices.empty());
        // The new slice starts at the burst written at 0.1 s, no longer at the marker's 0.123 s.
        EXPECT_NEAR(layer.scatterSlices[0].start, 0.1f, 0.02f);
        for (const ScatterSlice& s : layer.scatterSlices) EXPECT_EQ(s.weight, 0.9f);  // kept by member index
        EXPECT_FLOAT_EQ(layer.scatterSliceLen, 0.3f);
    }
}

TEST(ScatterHitAssignment, NothingToSliceLeavesLayersAlone) {
    SyncEvent event = ScatterEvent();
    std::vector<ResultBlock*> none;
    EXPECT_FALSE(AssignScatterHits(event, none));

    ResultBlock missing = ScatterLayer(0, {"/no/such/a.wav", "/no/such/b.wav"});
    missing.name = "before";
    missing.duration = 3.0f;
    std::vector<ResultBlock*> layers{&missing};
    // With no source readable there is nothing to slice, and the call must fail before it changes
    // a name or a duration.
    EXPECT_FALSE(AssignScatterHits(event, layers));
    EXPECT_EQ(missing.name, "before");
    EXPECT_EQ(missing.duration, 3.0f);
    EXPECT_TRUE(missing.scatterSlices.empty());
}

TEST(ScatterHitAssignment, ShortSlicesEndJustAfterTheEvent) {
    libtest::TempDir dir;
    std::string a = WriteBursts(dir, "short.wav", 1.0f, {0.1f, 0.4f});
    SyncEvent event = ScatterEvent();
    event.scatterLength = 0.02f;
    // Nothing lands in the last tenth, so no hit runs past the event's end.
    for (int i = 230; i < kCurvePoints; ++i) event.intensity[i] = 0.0f;
    ResultBlock layer = ScatterLayer(0, {a});
    std::vector<ResultBlock*> layers{&layer};
    ASSERT_TRUE(AssignScatterHits(event, layers));
    ASSERT_FALSE(layer.scatterHits.empty());
    // The event's 2 s plus the 0.02 s margin: no hit ends later than the event, so the event sets
    // the length.
    EXPECT_FLOAT_EQ(layer.duration, 2.02f);
}

TEST(SourceEnvelope, FindsBurstsAndSkipsSilence) {
    libtest::TempDir dir;
    std::string bursts = WriteBursts(dir, "bursts.wav", 2.0f, {0.25f, 1.25f});
    std::vector<SoundRegion> regions = LoadSourceEnvelope(bursts, 2.0f, 0.05f);
    ASSERT_EQ(regions.size(), 2u);
    EXPECT_NEAR(regions[0].start, 0.25f, 0.02f);
    EXPECT_NEAR(regions[1].start, 1.25f, 0.02f);
    EXPECT_LT(regions[0].end, 1.25f);
    EXPECT_EQ(regions[0].transient, 1);  // peaks at once and decays by far more than 9 dB

    std::string silent = WriteBursts(dir, "silent.wav", 0.5f, {});
    EXPECT_TRUE(LoadSourceEnvelope(silent, 0.5f, 0.05f).empty());
    EXPECT_TRUE(LoadSourceEnvelope(dir.File("none.wav"), 1.0f, 0.05f).empty());
    // Drops what was cached for these temporary files, so it does not carry over into other tests.
    ClearSourceProfileCaches();
}

namespace {

// A layer whose slices are current, so no member file is read.
ResultBlock SlicedLayer(int members, float sliceSeconds, float sliceLen) {
    // The paths do not exist. That works only while sliceLen matches the event's scatterLength;
    // otherwise the slices would be made again from files that cannot be read.
    std::vector<std::string> paths;
    for (int i = 0; i < members; ++i) paths.push_back("/lib/member" + std::to_string(i) + ".wav");
    ResultBlock layer = ScatterLayer(0, paths);
    for (int i = 0; i < members; ++i) layer.scatterSlices.push_back({i, 0.0f, sliceSeconds, 1.0f});
    layer.scatterSliceLen = sliceLen;
    return layer;
}

}  // namespace

TEST(ScatterHitAssignment, LongHitsRunOutFiveSecondsPastTheEvent) {
    SyncEvent event = ScatterEvent();
    ResultBlock layer = SlicedLayer(1, 8.0f, event.scatterLength);
    std::vector<ResultBlock*> layers{&layer};
    ASSERT_TRUE(AssignScatterHits(event, layers));
    ASSERT_FALSE(layer.scatterHits.empty());
    // The 8 s slices would run past the limit, so the length stops at 2 + 5 = 7 s.
    EXPECT_FLOAT_EQ(layer.duration, 7.0f);
    EXPECT_FLOAT_EQ(layer.sourceDuration, 7.0f);
    EXPECT_EQ(layer.name, layer.scatterSources[0].name);
}

TEST(ScatterHitAssignment, NamesCountTheLayersOwnHits) {
    SyncEvent event = ScatterEvent();
    // Which settings give exactly one hit depends on the generator, so they are searched for: up
    // to 16 burst widths with 39 seeds each.
    event.scatterDensity = 1.0f;
    ResultBlock probe = SlicedLayer(3, 0.1f, event.scatterLength);
    // A short burst of intensity and a seed at which the event gets exactly one hit.
    bool found = false;
    for (int burst = 1; burst <= 16 && !found; ++burst) {
        for (int i = 0; i < kCurvePoints; ++i) event.intensity[i] = i < burst ? 0.3f : 0.0f;
        for (uint32_t seed = 1; seed < 40 && !found; ++seed) {
            event.scatterSeed = seed;
            ScatterParams params;
            InitScatterParams(params, event, EventMeanWeight(event));
            std::vector<ScatterHit> hits;
            GenerateScatterHits(hits, params, probe.scatterSlices);
            // Both loops stop at once on success, which leaves the event holding the intensity and
            // seed that worked.
            found = hits.size() == 1;
        }
    }
    ASSERT_TRUE(found);
    // The layer needs the same slices as the search used, or the event could get another number of
    // hits. It has three sources, so it is named by its count.
    ResultBlock layer = probe;
    std::vector<ResultBlock*> layers{&layer};
    ASSERT_TRUE(AssignScatterHits(event, layers));
    ASSERT_EQ(layer.scatterHits.size(), 1u);
    EXPECT_EQ(layer.name, "Scatter, 1 hit");
}
