#include "build/LayerSwap.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <set>
#include <string>

#include "build/BuildRun.h"
#include "core/EventCurves.h"
#include "core/ScatterFixture.h"
#include "core/ShapeType.h"
#include "library/LibraryCollection.h"
#include "tests/library/WavFixture.h"

namespace {

LibraryFile& AddFile(SFXLibrary& lib, const std::string& name, float weight, float duration) {
    LibraryFile& f = lib.files.emplace_back();
    f.name = name;
    f.path = "/lib/" + name + ".wav";
    f.fileId = "id-" + name;
    f.weight = weight;
    f.duration = duration;
    for (float& b : f.bands) b = 1.0f;
    // Steadiness 0: not flat, always changing, full of crossings.
    f.spectralFlux = 1.0f;
    f.zeroCrossingRate = 1.0f;
    return f;
}

SyncEvent Event(int32_t shape, float time, float duration) {
    SyncEvent e;
    e.shape = shape;
    e.time = time;
    e.duration = duration;
    e.weight.fill(0.5f);
    e.intensity.fill(0.5f);
    return e;
}

// One event with one plain layer on it, and a library to swap from.
struct Scene {
    ProjectModel model;
    LibraryCollection libraries;
    SFXLibrary* lib = nullptr;

    explicit Scene(int32_t shape = ShapeSpot, float duration = 1.0f) {
        lib = &libraries.libraries.emplace_back();
        lib->name = "Lib";
        model.events.push_back(Event(shape, 2.0f, duration));
        ResultBlock layer;
        layer.eventIdx = 0;
        layer.filepath = "/lib/old.wav";
        layer.name = "old";
        layer.weight = 0.5f;
        layer.startTime = 2.0f;
        layer.duration = duration;
        model.blocks.push_back(layer);
    }
    ResultBlock& layer() { return model.blocks[0]; }
    bool Swap() { return SwapLayerSound(model, 0, libraries); }
};

}  // namespace

TEST(LayerSwap, BadIndicesAndAlloyLayersRecordNothing) {
    Scene s;
    AddFile(*s.lib, "a", 0.5f, 1.0f);
    EXPECT_FALSE(SwapLayerSound(s.model, 1, s.libraries));
    EXPECT_FALSE(SwapLayerSound(s.model, -1, s.libraries));
    s.layer().eventIdx = 3;
    EXPECT_FALSE(s.Swap());
    s.layer().eventIdx = 0;
    s.layer().procMode = ProcAlloy;
    EXPECT_FALSE(s.Swap());
    EXPECT_TRUE(s.layer().alternatives.empty());
    EXPECT_EQ(s.layer().filepath, "/lib/old.wav");
    EXPECT_EQ(s.model.layerGeneration, 0);
}

TEST(LayerSwap, AnEmptyBusPoolFallsBackToAllBusesAndNoPoolFails) {
    Scene s;
    s.lib->groupBinding = 9;  // serves a bus the event is not on
    AddFile(*s.lib, "a", 0.5f, 1.0f);
    ASSERT_TRUE(s.Swap());
    EXPECT_EQ(s.layer().filepath, "/lib/a.wav");
    EXPECT_EQ(s.layer().fileId, "id-a");
    EXPECT_EQ(s.model.layerGeneration, 1);

    s.model.bannedFiles = {"/lib/a.wav"};  // a pool with nothing to rank
    EXPECT_FALSE(s.Swap());
    s.libraries.libraries.clear();
    EXPECT_FALSE(s.Swap());
    EXPECT_EQ(s.layer().alternatives.size(), 3u);  // the failed presses still recorded the source
    EXPECT_EQ(s.model.layerGeneration, 1);
}

TEST(LayerSwap, TheCurrentSoundComesBackOnlyWhenNothingElseFits) {
    Scene s;
    s.layer().filepath = "/lib/a.wav";
    AddFile(*s.lib, "a", 0.5f, 1.0f);
    ASSERT_TRUE(s.Swap());
    EXPECT_EQ(s.layer().filepath, "/lib/a.wav");

    // b is another layer's sound and c shares b's multichannel group: only
    // a is left, then e comes.
    AddFile(*s.lib, "b", 0.5f, 1.0f).groupId = 77;
    AddFile(*s.lib, "c", 0.5f, 1.0f).groupId = 77;
    ResultBlock other;
    other.eventIdx = 0;
    other.filepath = "/lib/b.wav";
    s.model.blocks.push_back(other);
    const int32_t before = s.model.buildCount;
    for (int i = 0; i < 12; ++i) {
        ASSERT_TRUE(s.Swap());
        EXPECT_NE(s.layer().filepath, "/lib/b.wav");
        EXPECT_NE(s.layer().filepath, "/lib/c.wav");
    }
    EXPECT_EQ(s.model.buildCount, before + 12);
    EXPECT_LE(s.layer().alternatives.size(), static_cast<size_t>(kLayerAlternativesMax));

    AddFile(*s.lib, "e", 0.5f, 1.0f);
    std::set<std::string> chosen;
    for (int i = 0; i < 12; ++i) {
        ASSERT_TRUE(s.Swap());
        chosen.insert(s.layer().filepath);
    }
    EXPECT_TRUE(chosen.count("/lib/e.wav"));
    EXPECT_FALSE(chosen.count("/lib/b.wav") || chosen.count("/lib/c.wav"));
}

TEST(LayerSwap, EachPressReachesDeeperIntoTheRanking) {
    // Seventy sounds ranked by their distance from the layer's weight.
    Scene s;
    for (int i = 0; i < 70; ++i) AddFile(*s.lib, "r" + std::to_string(i), 0.5f + 0.002f * i, 1.0f);
    auto rankOf = [&s] { return std::stoi(s.layer().name.substr(1)); };
    auto pressAfter = [&s, &rankOf](size_t earlier) {
        ResultBlock& layer = s.layer();
        layer.filepath = "/lib/old.wav";
        layer.alternatives.assign(earlier, LayerAlternative{});
        EXPECT_TRUE(s.Swap());
        return rankOf();
    };
    int firstMax = 0, laterMax = 0;
    for (int i = 0; i < 150; ++i) firstMax = std::max(firstMax, pressAfter(0));
    for (int i = 0; i < 150; ++i) laterMax = std::max(laterMax, pressAfter(10));
    EXPECT_LT(firstMax, 16);
    EXPECT_GE(firstMax, 8);
    EXPECT_GE(laterMax, 16);
    EXPECT_LT(laterMax, 64);
}

TEST(LayerSwap, ShortSoundsInABloomBecomeFillsSpanningTheEvent) {
    struct Case {
        float length;
        bool extend;
        int32_t procMode;
        bool loop;
    } cases[] = {{3.0f, true, ProcFill, false},
                 {1.5f, true, ProcFill, true},
                 {3.0f, false, ProcPlain, false},
                 {0.0f, true, ProcPlain, false}};  // a length not known: spans the event, no fill of nothing
    for (const Case& c : cases) {
        Scene s(ShapeBloom, 10.0f);
        s.model.events[0].syncOffset = 1.0f;  // the event spans 1 .. 11 s
        AddFile(*s.lib, "short", 0.5f, c.length);
        SetExtendShortSources(c.extend);
        const bool swapped = s.Swap();
        SetExtendShortSources(true);
        ASSERT_TRUE(swapped);
        const ResultBlock& layer = s.layer();
        EXPECT_EQ(layer.procMode, c.procMode) << c.length;
        EXPECT_EQ(layer.fillLoop, c.loop) << c.length;
        if (!c.extend) continue;
        EXPECT_FLOAT_EQ(layer.startTime, 1.0f);
        EXPECT_FLOAT_EQ(layer.duration, 10.0f);
        EXPECT_FLOAT_EQ(layer.sourceOffset, 0.0f);
        if (c.procMode == ProcFill) { EXPECT_FLOAT_EQ(layer.sourceDuration, c.length); }
    }
}

TEST(LayerSwap, AContourLayerKeepsItsSpanAndItsFadesStayBounded) {
    Scene s(ShapeContour, 4.0f);
    s.model.events[0].intensity.fill(0.0f);  // quiet throughout: the curve asks for the longest fades
    s.layer().startTime = 2.5f;
    s.layer().duration = 2.0f;
    AddFile(*s.lib, "long", 0.5f, 3.0f);
    ASSERT_TRUE(s.Swap());
    const ResultBlock& layer = s.layer();
    EXPECT_EQ(layer.procMode, ProcPlain);
    EXPECT_FLOAT_EQ(layer.startTime, 2.5f);
    EXPECT_FLOAT_EQ(layer.steadiness, 0.0f);
    // Grown by 0.18 x 2 s, within the 2 s the region gives.
    EXPECT_NEAR(layer.duration, std::min(2.36f, layer.sourceDuration), 1e-5f);
    EXPECT_LE(layer.fadeIn, 0.45f * layer.duration + 1e-6f);
    EXPECT_LE(layer.fadeOut, 0.45f * layer.duration + 1e-6f);
    EXPECT_NEAR(layer.fadeIn + layer.fadeOut, 0.8f * layer.duration, 1e-5f);

    // Loud over the layer, quiet after it: the fades are the layer's own
    // minimum, the quiet end of the event beyond the layer plays no part.
    Scene loud(ShapeContour, 4.0f);
    for (int i = 0; i < kCurvePoints; ++i) loud.model.events[0].intensity[i] = i < 192 ? 1.0f : 0.0f;
    loud.layer().startTime = 2.5f;
    loud.layer().duration = 2.0f;
    AddFile(*loud.lib, "long", 0.5f, 3.0f);
    ASSERT_TRUE(loud.Swap());
    const float d = loud.layer().duration;
    EXPECT_NEAR(loud.layer().fadeIn, 0.08f * d, 1e-5f);
    EXPECT_NEAR(loud.layer().fadeOut, 0.1f * d, 1e-5f);

    // A short layer in a loud stretch: the fades' floors, 0.04 s and 0.06 s.
    Scene brief(ShapeContour, 4.0f);
    brief.model.events[0].intensity.fill(1.0f);
    brief.layer().startTime = 2.5f;
    brief.layer().duration = 0.3f;
    AddFile(*brief.lib, "long", 0.5f, 3.0f);
    ASSERT_TRUE(brief.Swap());
    EXPECT_EQ(brief.layer().procMode, ProcPlain);
    ASSERT_LT(brief.layer().duration, 0.5f);  // 0.08 and 0.1 of it stay under the floors
    EXPECT_NEAR(brief.layer().fadeIn, 0.04f, 1e-6f);
    EXPECT_NEAR(brief.layer().fadeOut, 0.06f, 1e-6f);

    // A sound far shorter than the layer fills it instead.
    Scene t(ShapeContour, 4.0f);
    t.layer().startTime = 2.5f;
    t.layer().duration = 2.0f;
    AddFile(*t.lib, "tiny", 0.5f, 0.5f);
    ASSERT_TRUE(t.Swap());
    EXPECT_EQ(t.layer().procMode, ProcFill);
    EXPECT_TRUE(t.layer().fillLoop);
    EXPECT_FLOAT_EQ(t.layer().duration, 2.0f);
}

TEST(LayerSwap, AFillLayerTakesTheWholeNewFile) {
    Scene s(ShapeFill, 6.0f);
    s.layer().procMode = ProcFill;
    s.layer().fillChunks = {{0, 100, 0}};
    s.layer().muted = true;
    AddFile(*s.lib, "bed", 0.8f, 9.0f).bands[0] = 3.0f;
    ASSERT_TRUE(s.Swap());
    const ResultBlock& layer = s.layer();
    EXPECT_EQ(layer.filepath, "/lib/bed.wav");
    EXPECT_FLOAT_EQ(layer.srcW, 0.8f);
    EXPECT_FLOAT_EQ(layer.sourceDuration, 9.0f);
    EXPECT_TRUE(layer.fillChunks.empty());
    EXPECT_FALSE(layer.muted);
    EXPECT_FLOAT_EQ(layer.bandEnergy[0], 3.0f / 7.0f);
    EXPECT_FLOAT_EQ(layer.duration, 6.0f);
}

TEST(LayerSwap, ASpotSoundStartsNoEarlierThanTheEventAllows) {
    // A 1 s sound whose hit comes at 0.8 s, on an event at 1 s that starts at
    // 1 s: the hit would put the layer's start at 0.2 s, so it starts at the
    // event's start less the 0.12 s margin and the source skips ahead. A
    // Bloom places its sound the same way (1 s is long enough for a 1 s Bloom).
    wavfixture::TempDir dir;
    const std::string path = dir.File("hit.wav");
    ASSERT_TRUE(wavfixture::WriteSignal(path, 1, 48000, 48000, [](int64_t i, int) {
        return i >= 38400 && i < 38400 + 480 ? 0.9f : 0.0f;
    }));
    struct Case {
        int32_t shape;
        float duration;
    };
    for (const Case& c : {Case{ShapeSpot, 2.0f}, Case{ShapeBloom, 1.0f}}) {
        SCOPED_TRACE(c.shape);
        Scene s(c.shape, c.duration);
        s.model.events[0].time = 1.0f;
        LibraryFile& f = AddFile(*s.lib, "hit", 0.5f, 1.0f);
        f.path = path;
        ASSERT_TRUE(s.Swap());
        const ResultBlock& layer = s.layer();
        EXPECT_EQ(layer.procMode, ProcPlain);
        ASSERT_NEAR(layer.audioSyncOffset, 0.8f, 0.01f);
        EXPECT_NEAR(layer.startTime, 0.88f, 1e-5f);
        EXPECT_NEAR(layer.sourceOffset, 0.88f - (1.0f - layer.audioSyncOffset), 1e-5f);
        EXPECT_NEAR(layer.duration, 1.0f + (1.0f - layer.audioSyncOffset) - 0.88f, 1e-5f);
        EXPECT_GE(layer.fadeIn, 0.01f);
        EXPECT_GE(layer.fadeOut, 0.03f);
    }
}

TEST(LayerSwap, PitchVariationAddsUpOverSwaps) {
    Scene s;
    s.model.events[0].pitchVariation = 0.3f;
    AddFile(*s.lib, "a", 0.5f, 1.0f);
    AddFile(*s.lib, "b", 0.5f, 1.0f);
    float sum = 0.0f;
    for (int i = 0; i < 4; ++i) {
        ASSERT_TRUE(s.Swap());
        EXPECT_NE(s.layer().pitchVarShift, 0.0f);
        EXPECT_LE(std::fabs(s.layer().pitchVarShift), 0.3f * 24.0f);
        sum += s.layer().pitchVarShift;
    }
    EXPECT_NEAR(s.layer().pitchShift, sum, 1e-4f);
}

TEST(LayerSwap, APinnedEventChoosesAmongItsPinAndItsNearestTones) {
    Scene s;
    AddFile(*s.lib, "pin", 0.5f, 1.0f);
    AddFile(*s.lib, "twin", 0.5f, 1.0f);
    LibraryFile& far = AddFile(*s.lib, "far", 0.5f, 1.0f);
    far.bands[4] = 40.0f;  // nothing like the pin in tone
    s.model.events[0].pinned = true;
    s.model.events[0].pinnedFile = "/lib/pin.wav";
    for (int i = 0; i < 10; ++i) {
        ASSERT_TRUE(s.Swap());
        EXPECT_NE(s.layer().filepath, "/lib/far.wav");
    }
}

TEST(LayerSwap, AScatterMemberIsReplacedEvenWhenTheKeywordsFindNothing) {
    ProjectModel model;
    LibraryCollection libraries;
    SFXLibrary& lib = libraries.libraries.emplace_back();
    for (int i = 0; i < 4; ++i) AddFile(lib, "drip" + std::to_string(i), 0.5f, 1.0f);
    model.events.push_back(scattertest::MakeScatterEvent());
    std::snprintf(model.events[0].keywords, sizeof(model.events[0].keywords), "thunder");
    model.blocks.push_back(scattertest::MakeScatterLayer(0, 0, "/lib/drip0.wav"));
    model.blocks.push_back(scattertest::MakeScatterLayer(0, 1, "/lib/drip1.wav"));
    model.blocks[0].alternatives.assign(3, LayerAlternative{});
    model.blocks[0].selectedAlternative = 1;

    ASSERT_TRUE(SwapLayerSound(model, 0, libraries));
    const ResultBlock& layer = model.blocks[0];
    EXPECT_TRUE(layer.filepath == "/lib/drip2.wav" || layer.filepath == "/lib/drip3.wav") << layer.filepath;
    ASSERT_EQ(layer.scatterSources.size(), 1u);
    EXPECT_EQ(layer.scatterSources[0].filepath, layer.filepath);
    EXPECT_EQ(layer.name, layer.scatterSources[0].name);
    EXPECT_FLOAT_EQ(layer.srcW, 0.5f);
    EXPECT_FLOAT_EQ(layer.weight, 0.5f);
    // The selected alternative went with the ones after it; the old member came last.
    ASSERT_EQ(layer.alternatives.size(), 2u);
    EXPECT_EQ(layer.alternatives[1].filepath, "/lib/drip0.wav");
    EXPECT_EQ(layer.selectedAlternative, -1);

    // With every other sound a member of the event, nothing is left.
    model.blocks[1].scatterSources.push_back({"/lib/drip2.wav", "", ""});
    model.blocks[1].scatterSources.push_back({"/lib/drip3.wav", "", ""});
    model.blocks[1].scatterSources.push_back({layer.filepath, "", ""});
    model.blocks[1].scatterSources.push_back({"/lib/drip0.wav", "", ""});
    EXPECT_FALSE(SwapScatterSounds(model, 0, libraries));
    // Indices outside the list are refused, also where a removed layer's
    // memory still lies just past its end.
    model.blocks.push_back(model.blocks[1]);
    model.blocks.pop_back();
    model.blocks[1].scatterSources.resize(1);
    EXPECT_FALSE(SwapScatterSounds(model, 2, libraries));
    EXPECT_FALSE(SwapScatterSounds(model, -1, libraries));
    model.blocks[1].scatterSources.push_back({"/lib/drip2.wav", "", ""});
    model.blocks[1].scatterSources.push_back({"/lib/drip3.wav", "", ""});
    model.blocks[1].scatterSources.push_back({model.blocks[0].filepath, "", ""});  // the list grew: layer moved
    model.blocks[1].scatterSources.push_back({"/lib/drip0.wav", "", ""});
    libraries.libraries.clear();
    EXPECT_FALSE(SwapScatterSounds(model, 0, libraries));
    EXPECT_FALSE(SwapScatterSounds(model, 7, libraries));
    EXPECT_EQ(model.blocks[0].alternatives.size(), 2u);
}
