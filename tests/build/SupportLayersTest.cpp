/*
 * Checks which extra layers an event receives when its weight curve lies far from the weights of
 * the layers it already has. A small scene holds one event, its layers and one library; a test
 * alters it, runs the real function on the model and reads the blocks appended at the end. The
 * cases cover how many layers are added and at what levels, what they copy from an existing layer,
 * which events are passed over, which sound is accepted and how events are selected. Since a run
 * changes the model, an event that has received a support layer gets no more.
 */
#include "build/SupportLayers.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <set>
#include <string>

#include "build/BuildMeasures.h"
#include "core/ShapeType.h"
#include "tests/library/WavFixture.h"

namespace {

// Path and id are built from the name, so tests can tell sounds apart by path and two sounds with
// one name would count as the same.
LibraryFile Sound(const std::string& name, float level) {
    LibraryFile f;
    f.name = name;
    f.path = "/support/" + name + ".wav";
    f.fileId = "id-" + name;
    f.weight = WeightOfLevel(level);
    f.duration = 2.0f;
    f.sampleRate = 48000.0f;
    f.rmsDb = -20.0f;  // measured and sounding
    f.channels = 1;
    for (float& b : f.bands) b = 1.0f;
    return f;
}

// The fixture keeps the model and the libraries together, with event 0 and library 0 ready for
// use. Tests change them directly before calling Run, which may be called again on the same scene
// and then sees the blocks added before.
struct Scene {
    ProjectModel model;
    LibraryCollection libraries;

    // A Spot event at 5 s whose weight stays at curveLevel, with one layer
    // per level given.
    explicit Scene(float curveLevel, std::vector<float> layerLevels = {0.8f}) {
        model.wildcardPicks = false;
        SyncEvent& e = model.events.emplace_back();
        e.shape = ShapeSpot;
        e.time = 5.0f;
        e.duration = 2.0f;
        e.syncOffset = 0.5f;
        e.weight.fill(curveLevel);
        e.intensity.fill(0.8f);
        for (size_t i = 0; i < layerLevels.size(); ++i) AddLayer(0, layerLevels[i], static_cast<int32_t>(i));
        SFXLibrary& library = libraries.libraries.emplace_back();
        library.name = "Support";
    }
    // Use the returned reference before adding another block, because appending may move the
    // blocks.
    ResultBlock& AddLayer(int32_t event, float level, int32_t track) {
        ResultBlock& b = model.blocks.emplace_back();
        b.eventIdx = event;
        b.track = track;
        b.filepath = "/support/Main " + std::to_string(track) + ".wav";
        b.srcW = WeightOfLevel(level);
        // The event's time 5 less its sync offset 0.5.
        b.startTime = 4.5f;
        b.duration = 2.0f;
        return b;
    }
    void AddSounds(std::initializer_list<float> levels) {
        for (float level : levels)
            libraries.libraries[0].files.push_back(Sound("Level " + std::to_string(level), level));
    }
    // The support layers made for the event.
    std::vector<ResultBlock> Added(size_t before, int32_t event = 0) const {
        std::vector<ResultBlock> out;
        // This relies on new layers being appended, so that everything from the old block count
        // onwards is new.
        for (size_t i = before; i < model.blocks.size(); ++i)
            if (model.blocks[i].eventIdx == event) out.push_back(model.blocks[i]);
        return out;
    }
    // The defaults of -1 ask for all events and no range. The weights returned are those of event
    // 0 alone, in the order the layers were added; for another event call Added.
    std::vector<float> Run(int32_t eventIndex = -1, float rangeStart = -1.0f, float rangeEnd = -1.0f) {
        const size_t before = model.blocks.size();
        AddSupportLayers(model, libraries, eventIndex, rangeStart, rangeEnd);
        std::vector<float> weights;
        for (const ResultBlock& b : Added(before)) weights.push_back(b.weight);
        return weights;
    }
};

// 0.8 is left out, so a layer wanted there has to take a neighbour at 0.7 or 0.9.
const std::initializer_list<float> kLevels = {0.0f, 0.1f, 0.2f, 0.3f, 0.4f, 0.5f, 0.6f, 0.7f, 0.9f, 1.0f};

}  // namespace

TEST(SupportLayers, GapsBelowAndAboveTheLayers) {
    struct Case {
        float curve;
        std::vector<float> layers;
        std::vector<float> expected;
    };
    // A curve at 0.3 under a layer at 0.8 leaves a gap of 0.5 and gets two layers, at 0.3 and one
    // step of 0.1 nearer. A gap of 0.3 gets one and a gap of 0.2 none. With the curve above, the
    // step goes down, from 0.8 to 0.7. The last three cases show the limit of eight layers: six
    // leave room for two, seven for one, eight for none.
    for (const Case& c : {Case{0.3f, {0.8f}, {0.3f, 0.4f}}, Case{0.5f, {0.8f}, {0.5f}}, Case{0.6f, {0.8f}, {}},
                          Case{0.8f, {0.2f}, {0.8f, 0.7f}}, Case{0.3f, std::vector<float>(6, 0.8f), {0.3f, 0.4f}},
                          Case{0.3f, std::vector<float>(7, 0.8f), {0.3f}},
                          Case{0.3f, std::vector<float>(8, 0.8f), {}}}) {
        Scene s(c.curve, c.layers);
        s.AddSounds(kLevels);
        const size_t before = s.model.blocks.size();
        const int32_t generation = s.model.layerGeneration;
        const std::vector<float> weights = s.Run();
        ASSERT_EQ(weights.size(), c.expected.size()) << c.curve << " over " << c.layers.size();
        if (weights.empty()) continue;
        EXPECT_GT(s.model.layerGeneration, generation);
        const std::vector<ResultBlock> added = s.Added(before);
        std::set<std::string> sounds;
        for (size_t j = 0; j < added.size(); ++j) {
            const ResultBlock& b = added[j];
            EXPECT_FLOAT_EQ(b.weight, c.expected[j]);
            // The layer's weight is the level wanted, while srcW is that of the sound found, which
            // may lie up to 0.22 away.
            EXPECT_LE(std::fabs(LevelOfWeight(b.srcW) - c.expected[j]), 0.22f);
            EXPECT_TRUE(b.support);
            EXPECT_EQ(b.track, static_cast<int32_t>(c.layers.size() + j));
            EXPECT_GT(b.uid, s.model.blocks[before - 1].uid);
            sounds.insert(b.filepath);
        }
        // A set drops duplicates, so equal sizes mean that no sound was used twice for the event.
        EXPECT_EQ(sounds.size(), added.size());
    }
}

TEST(SupportLayers, TheLayerIsACopyOfTheLongestWithItsOwnSound) {
    Scene s(0.5f, {0.8f, 0.9f});
    s.AddSounds({0.5f});
    // Block 1 becomes the model for the copy, 3 s against 2 s. Nearly everything set on it below
    // must either carry over or be cleared, so each value differs from what a cleared field holds.
    ResultBlock& longest = s.model.blocks[1];
    longest.duration = 3.0f;
    longest.startTime = 4.0f;
    longest.layerGain = 0.7f;
    longest.pitchShift = 3.0f;
    longest.pitchVarShift = 1.0f;
    longest.alternatives.resize(2);
    longest.selectedAlternative = 1;
    longest.hasFillGain = longest.hasDeconGain = longest.hasDensityGain = longest.hasHeroClearGain = true;
    longest.fillChunks.resize(3);
    longest.deconOffset = 0.2f;
    longest.xfadeOut = true;
    longest.packRow = 17;
    longest.hasIntGain = true;
    longest.intGain.fill(0.25f);
    // The copy must not inherit this: the format follows the mono sound and comes out as 0.
    longest.fmt = 1;
    s.model.blocks[0].track = 4;
    // The placeholder cannot be the source of the copy, but its track is taken: with tracks 4, 1
    // and 6 in use the new layer goes on 7. The reference to the longest layer is not used after
    // this append.
    s.model.blocks.emplace_back().eventIdx = 0;  // a placeholder on a higher track
    s.model.blocks.back().track = 6;
    s.model.blocks.back().isSketch = true;
    s.model.buildCount = 3;

    ASSERT_EQ(s.Run().size(), 1u);
    const ResultBlock& b = s.model.blocks.back();
    const LibraryFile& sound = s.libraries.libraries[0].files[0];
    EXPECT_EQ(b.filepath, sound.path);
    EXPECT_EQ(b.fileId, sound.fileId);
    EXPECT_EQ(b.name, sound.name);
    EXPECT_FLOAT_EQ(b.srcW, sound.weight);
    EXPECT_EQ(b.track, 7);
    EXPECT_EQ(b.startTime, 4.0f);
    EXPECT_EQ(b.duration, 3.0f);
    // Gains that belong to the layer's place in the event carry over. Pitch, alternatives, fill
    // chunks and the gains tied to the old sound are reset.
    EXPECT_EQ(b.layerGain, 0.7f);
    EXPECT_TRUE(b.hasIntGain);
    EXPECT_EQ(b.intGain[100], 0.25f);
    EXPECT_EQ(b.pitchShift, 0.0f);
    EXPECT_EQ(b.pitchVarShift, 0.0f);
    EXPECT_TRUE(b.alternatives.empty());
    EXPECT_EQ(b.selectedAlternative, -1);
    EXPECT_FALSE(b.hasFillGain || b.hasDeconGain || b.hasDensityGain || b.hasHeroClearGain);
    EXPECT_TRUE(b.fillChunks.empty());
    EXPECT_EQ(b.deconOffset, 0.0f);
    EXPECT_FALSE(b.xfadeOut);
    EXPECT_EQ(b.packRow, -1);
    EXPECT_FALSE(b.muted);
    EXPECT_FALSE(b.isSketch);
    EXPECT_EQ(b.fmt, 0) << "a mono sound";
    EXPECT_EQ(b.sourceOffset, 0.0f);
    EXPECT_GT(b.sourceDuration, 0.0f);
    EXPECT_GE(b.fadeIn, 0.06f);
    EXPECT_GE(b.fadeOut, 0.12f);
    // Both fades together may take at most 0.8 of the layer, here 2.4 s.
    EXPECT_LE(b.fadeIn + b.fadeOut, 0.8f * 3.0f + 1e-5f);

    Scene stereo(0.5f);
    stereo.AddSounds({0.5f});
    // The event's own format wins over the channel count of the mono sound.
    stereo.model.events[0].fmtOverride = 1;
    stereo.Run();
    EXPECT_EQ(stereo.model.blocks.back().fmt, 1);
}

TEST(SupportLayers, EventsThatGetNone) {
    struct Case {
        const char* what;
        // A plain function pointer is enough because the lambdas capture nothing.
        void (*change)(Scene&);
    };
    const Case cases[] = {
        {"has a support layer", [](Scene& s) { s.AddLayer(0, 0.1f, 1).support = true; }},
        {"only placeholders", [](Scene& s) { s.model.blocks[0].isSketch = true; }},
        {"only muted layers", [](Scene& s) { s.model.blocks[0].muted = true; }},
        {"layer without a file", [](Scene& s) { s.model.blocks[0].filepath.clear(); }},
        {"layer without a weight", [](Scene& s) { s.model.blocks[0].srcW = -1.0f; }},
        {"locked", [](Scene& s) { s.model.events[0].locked = true; }},
        {"Bloom", [](Scene& s) { s.model.events[0].shape = ShapeBloom; }},
        {"Alloy", [](Scene& s) { s.model.events[0].alloy = true; }},
        {"any weight", [](Scene& s) { s.model.events[0].weightAny = true; }},
        {"no library", [](Scene& s) { s.libraries.libraries.clear(); }},
        {"only the sound it plays", [](Scene& s) { s.model.blocks[0].filepath = Sound("Level 0.3", 0.3f).path; }},
    };
    for (const Case& c : cases) {
        Scene s(0.3f);
        // One sound exactly at the curve's level, with a gap of 0.5 to the layer at 0.8. The scene
        // lacks nothing for a support layer, so the single change made by the case is what
        // prevents it.
        s.libraries.libraries[0].files = {Sound("Level 0.3", 0.3f)};
        c.change(s);
        EXPECT_TRUE(s.Run().empty()) << c.what;
    }
    // The gap is measured from the curve's lowest point, weight offset included.
    Scene offset(0.5f);
    offset.AddSounds(kLevels);
    // The lowest point becomes 0.5 - 0.2 = 0.3, which widens the gap from 0.3 to 0.5 and makes it
    // two layers instead of one.
    offset.model.events[0].weightOffset = -0.2f;
    EXPECT_EQ(offset.Run().size(), 2u);
    Scene first(0.7f);
    first.AddSounds(kLevels);
    // A single low point is enough. At 0.7 throughout, the gap to 0.8 would be 0.1 and nothing
    // would be added.
    first.model.events[0].weight[0] = 0.5f;
    EXPECT_EQ(first.Run(), std::vector<float>{0.5f});
}

TEST(SupportLayers, OtherBussesAndLibrariesWhenTheEventsHaveNone) {
    Scene bus(0.5f);
    bus.AddSounds(kLevels);
    // The binding and the filter below are preferences: when they leave no sound, the search
    // widens instead of giving up.
    bus.libraries.libraries[0].groupBinding = kMaxBusses - 1;
    EXPECT_EQ(bus.Run().size(), 1u);
    Scene filter(0.5f);
    filter.AddSounds(kLevels);
    std::snprintf(filter.model.events[0].libFilter, kEventLibFilterSize, "%s", "Elsewhere");
    EXPECT_EQ(filter.Run().size(), 1u);
}

TEST(SupportLayers, ShortLayersShareTheirFadesAndSoundsGiveTheFormat) {
    libtest::TempDir dir;
    for (int channels : {1, 2}) {
        LibraryFile f = Sound("Tone " + std::to_string(channels), 0.5f);
        f.path = dir.File(f.name + ".wav");
        f.channels = channels;
        f.duration = 1.0f;
        ASSERT_TRUE(wavfixture::WriteSignal(f.path, channels, 8000, 8000,
                                            [](int64_t k, int) { return 0.5f * std::sin(0.1f * k); }));
        Scene s(0.5f);
        // The usual least fades, 0.06 and 0.12 s, would outlast a layer of 0.05 s. They are
        // shortened to 0.04 s together, with the fade-in still the shorter.
        s.model.blocks[0].duration = 0.05f;
        s.libraries.libraries[0].files.push_back(f);
        ASSERT_EQ(s.Run().size(), 1u);
        const ResultBlock& b = s.model.blocks.back();
        EXPECT_EQ(b.fmt, channels - 1);
        EXPECT_NEAR(b.fadeIn + b.fadeOut, 0.8f * 0.05f, 1e-6f);
        EXPECT_LT(b.fadeIn, b.fadeOut);
    }
}

TEST(SupportLayers, ASoundMoreThanTheMissAwayIsNeverTaken) {
    // One layer at 0.5 is wanted; the ranking lists every sound, the nearest best.
    struct Case {
        float level;
        size_t added;
    };
    // The limit is 0.22 on either side of 0.5: 0.73 and 0.27 miss by 0.23, while 0.71 and 0.29
    // miss by 0.21.
    for (Case c : {Case{0.73f, 0}, Case{0.27f, 0}, Case{0.71f, 1}, Case{0.29f, 1}}) {
        Scene s(0.5f);
        s.AddSounds({c.level});
        EXPECT_EQ(s.Run().size(), c.added) << c.level;
    }
}

TEST(SupportLayers, SelectionByIndexAndRange) {
    Scene s(0.5f);
    s.AddSounds(kLevels);
    s.model.events[0].locked = true;
    EXPECT_TRUE(s.Run().empty());
    // Asking for an event by index overrides its lock, which a run over all events respects.
    EXPECT_EQ(s.Run(0).size(), 1u) << "the event asked for, though locked";

    Scene r(0.5f);
    r.AddSounds(kLevels);
    EXPECT_TRUE(r.Run(-1, 5.5f, 9.0f).empty());
    EXPECT_TRUE(r.Run(-1, 0.0f, 4.9f).empty()) << "a range may start at 0";
    // This run has to come last on the scene, since it adds a layer and would make any later run
    // return nothing. The edge cases below use fresh scenes for the same reason.
    EXPECT_EQ(r.Run(-1, 5.0f, 4.0f).size(), 1u) << "an empty range counts for nothing";
    Scene edge(0.5f);
    edge.AddSounds(kLevels);
    EXPECT_EQ(edge.Run(-1, 1.0f, 5.0f).size(), 1u) << "the range's ends count";
    Scene start(0.5f);
    start.AddSounds(kLevels);
    EXPECT_EQ(start.Run(-1, 5.0f, 9.0f).size(), 1u);
}

TEST(SupportLayers, OneSoundPerEventTwoEventsMayShareIt) {
    Scene s(0.3f);
    // The levels wanted are 0.3 and 0.4. The sound at 0.35 suits both, but 0.7 is 0.3 away from
    // the nearer one, so the second layer finds nothing once the first has taken 0.35.
    s.AddSounds({0.35f, 0.7f, 0.75f});
    SyncEvent second = s.model.events[0];
    second.time = 20.0f;
    s.model.events.push_back(second);
    s.AddLayer(1, 0.8f, 0);
    const size_t before = s.model.blocks.size();
    s.Run();
    const std::vector<ResultBlock> first = s.Added(before, 0), other = s.Added(before, 1);
    ASSERT_EQ(first.size(), 1u) << "the one sound near both levels goes to the first support layer";
    ASSERT_EQ(other.size(), 1u);
    EXPECT_EQ(first[0].filepath, other[0].filepath);
    EXPECT_EQ(first[0].track, 1);
}
