/*
 * Exercises the merging of an event's layers into one Alloy layer, the way back, and the later
 * exchange of the sounds in its bands. Small helpers build a project in memory with paths and ids
 * that follow from a short name, so layers and library entries for the same name match without
 * real files. The build tests check which layer feeds which band and what the event remembers for
 * a restore. The swap and rotation tests start from hand-marked Alloy layers and check the sound
 * references together with the values derived from them, such as the tilt. The last test checks
 * how an event's intensity curve is read over a layer's own time span.
 */
#include "build/AlloyBuild.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <set>
#include <string>

#include "build/AlloyBandSwap.h"
#include "build/CurveMatching.h"
#include "core/AlloyLayers.h"

namespace {
// Path, id and name all derive from one short name in the same way as in AddLibrary, so a layer
// "a" and a library file "a" are the same sound.
ResultBlock Layer(int eventIdx, const std::string& path, float srcW, float gain) {
    ResultBlock layer;
    layer.eventIdx = eventIdx;
    layer.filepath = "/lib/" + path + ".wav";
    layer.fileId = "id-" + path;
    layer.name = path;
    layer.srcW = srcW;
    layer.layerGain = gain;
    layer.duration = 0.3f;
    return layer;
}

// The event's span begins syncOffset before its time: SpotAt(5, 0.3) starts at 4.9, the anchor the
// tests expect. The flat curves make every derived weight and gain easy to predict.
SyncEvent SpotAt(float time, float duration) {
    SyncEvent e;
    e.shape = ShapeSpot;
    e.time = time;
    e.syncOffset = 0.1f;
    e.duration = duration;
    e.weight.fill(0.25f);
    e.intensity.fill(0.5f);
    return e;
}

void AddLibrary(LibraryCollection& collection, std::initializer_list<std::pair<const char*, float>> files) {
    SFXLibrary library;
    library.name = "Lib";
    for (auto [name, weight] : files) {
        LibraryFile f;
        f.name = name;
        f.path = std::string("/lib/") + name + ".wav";
        f.fileId = std::string("id-") + name;
        f.weight = weight;
        // Longer than any event here, so a file's length does not limit a pick unless a test
        // shortens it.
        f.duration = 5.0f;
        library.files.push_back(f);
    }
    collection.libraries.push_back(std::move(library));
}

std::vector<std::string> Paths(const std::vector<ResultBlock>& layers) {
    std::vector<std::string> out;
    for (const ResultBlock& l : layers) out.push_back(l.filepath);
    return out;
}
}  // namespace

TEST(AlloyBuild, FiveLayersMakeOneAlloyLayer) {
    ProjectModel model;
    model.events = {SpotAt(1.0f, 3.0f), SpotAt(5.0f, 0.3f)};
    // Event 1's time of 5.0 less its sync offset of 0.1.
    const float anchor = 4.9f;
    std::vector<ResultBlock> layers = {
        Layer(0, "other", 0.5f, 9.0f),
        Layer(1, "A", 0.8f, 1.0f), Layer(1, "B", 0.2f, 1.0f), Layer(1, "C", -1.0f, 1.5f),
        Layer(1, "D", 0.6f, 5.0f), Layer(1, "E", 0.4f, 1.2f), Layer(1, "muted", 0.1f, 20.0f),
    };
    layers[3].weight = 0.5f;  // C has no measured weight
    layers[2].sourceOffset = 1.0f;
    layers[2].startTime = anchor + 0.2f;  // B stands 0.8 s in at the anchor
    layers[4].sourceOffset = 0.5f;
    layers[4].startTime = anchor + 1.0f;  // D would stand before its start: 0
    layers[4].group = 2;
    layers[4].bandEnergy = {0.1f, 0.2f, 0.3f, 0.2f, 0.2f};
    layers[6].muted = true;
    // A copy, so that the sources can still be compared with the result after the build has
    // replaced them.
    model.blocks = layers;

    ASSERT_TRUE(BuildAlloyLayer(model, 1, nullptr));
    // The event's six layers gave way to one, and the layer of event 0 stayed.
    ASSERT_EQ(model.blocks.size(), 2u);
    EXPECT_EQ(model.blocks[0].filepath, "/lib/other.wav");
    const ResultBlock& alloy = model.blocks[1];
    EXPECT_EQ(alloy.procMode, ProcAlloy);
    EXPECT_EQ(alloy.filepath, "/lib/B.wav");  // lowest weight key
    EXPECT_EQ(alloy.alloyMid.filepath, "/lib/C.wav");  // the louder of the middle two
    EXPECT_EQ(alloy.alloyHigh.filepath, "/lib/A.wav");
    EXPECT_EQ(alloy.alloyEnv.filepath, "/lib/D.wav");  // the loudest
    EXPECT_EQ(alloy.alloyEnv.fileId, "id-D");
    EXPECT_NEAR(alloy.sourceOffset, 0.8f, 1e-5f);
    EXPECT_FLOAT_EQ(alloy.alloyEnv.offset, 0.0f);
    EXPECT_FLOAT_EQ(alloy.alloyMid.duration, 0.3f);
    EXPECT_FLOAT_EQ(alloy.sourceDuration, 0.3f);
    EXPECT_FLOAT_EQ(alloy.startTime, anchor);
    EXPECT_FLOAT_EQ(alloy.duration, 0.3f);
    EXPECT_EQ(alloy.eventIdx, 1);
    // Group and band energy come from D, the envelope's layer.
    EXPECT_EQ(alloy.group, 2);
    EXPECT_FLOAT_EQ(alloy.layerGain, 1.41f);
    EXPECT_FLOAT_EQ(alloy.fadeIn, 0.005f);
    EXPECT_NEAR(alloy.fadeOut, 0.03f, 1e-6f);  // 0.1 x duration, under 0.05
    EXPECT_NEAR(alloy.weight, 0.25f, 1e-5f);
    // The source weight is the envelope sound's, not that of the base file B whose path the layer
    // carries.
    EXPECT_FLOAT_EQ(alloy.srcW, 0.6f);
    // Twice the event's weight less the source weight: 2 x (0.25 - 0.6).
    EXPECT_NEAR(alloy.alloyTilt, -0.7f, 1e-5f);
    EXPECT_TRUE(alloy.hasAlloyW);
    EXPECT_NEAR(alloy.alloyW[0], 0.25f, 1e-5f);
    EXPECT_FALSE(alloy.alloyIntLead);
    EXPECT_TRUE(alloy.hasIntGain);
    EXPECT_NEAR(alloy.intGain[128], 0.5f, 1e-4f);
    EXPECT_EQ(alloy.bandEnergy, layers[4].bandEnergy);
    EXPECT_EQ(alloy.fmt, 0);  // the base file cannot be read
    EXPECT_NE(alloy.alloySeed, 0);
    EXPECT_EQ(alloy.name, "DSGNMisc_D C Designed_01");

    const SyncEvent& e = model.events[1];
    EXPECT_TRUE(e.alloy);
    EXPECT_TRUE(e.locked);
    EXPECT_EQ(e.alloyShapeFile, "/lib/D.wav");
    // D's own source offset as it was, unlike the envelope band's offset above, which is moved to
    // the anchor and held at 0.
    EXPECT_FLOAT_EQ(e.alloyShapeOffset, 0.5f);
    ASSERT_TRUE(e.preAlloy);
    EXPECT_EQ(e.preAlloy->size(), 6u);  // the muted layer is kept too
    EXPECT_EQ(e.preAlloy->back().filepath, "/lib/muted.wav");
    EXPECT_FLOAT_EQ(e.preAlloyStart, anchor);
    EXPECT_FLOAT_EQ(e.preAlloyDur, 0.3f);
    EXPECT_EQ(model.layerGeneration, 1);

    // An event that already has an Alloy layer is left alone.
    EXPECT_FALSE(BuildAlloyLayer(model, 1, nullptr));
    // Index 2 is one past the last event.
    EXPECT_FALSE(BuildAlloyLayer(model, 2, nullptr));
}

// With fewer than three other layers the envelope's sound also stands in the bands. Three layers:
// y 0.1, env 0.5, x 0.9 fill base, mid and high in order. With a fourth layer there are three
// others, so env drops out of them and z takes the middle.
TEST(AlloyBuild, SourcesForTwoAndThreeLayers) {
    struct Case {
        std::vector<std::pair<const char*, float>> layers;  // name, srcW; "env" is the loudest
        const char* base;
        const char* mid;
        const char* high;
    };
    const Case cases[] = {
        {{{"env", 0.5f}, {"x", 0.9f}}, "env", "env", "x"},
        {{{"env", 0.5f}, {"x", 0.9f}, {"y", 0.1f}}, "y", "env", "x"},
        {{{"env", 0.5f}, {"x", 0.9f}, {"y", 0.1f}, {"z", 0.3f}}, "y", "z", "x"},
        // Equal keys: Env joins after the others, wherever its layer sits.
        {{{"a", 0.5f}, {"env", 0.5f}, {"b", 0.5f}}, "a", "b", "env"},
        {{{"env", 0.5f}, {"x", 0.5f}}, "x", "env", "env"},
    };
    for (const Case& c : cases) {
        ProjectModel model;
        model.events = {SpotAt(1.0f, 1.0f)};
        // The event's override decides the layer's format here, though the base file cannot be
        // read either.
        model.events[0].fmtOverride = 1;
        // Layers go in as the table lists them, since the cases with equal weights depend on that
        // order. Gain 3 against 1 makes "env" the loudest.
        for (auto [name, srcW] : c.layers)
            model.blocks.push_back(Layer(0, name, srcW, std::string(name) == "env" ? 3.0f : 1.0f));
        ASSERT_TRUE(BuildAlloyLayer(model, 0, nullptr));
        const ResultBlock& alloy = model.blocks[0];
        EXPECT_EQ(alloy.filepath, std::string("/lib/") + c.base + ".wav");
        EXPECT_EQ(alloy.alloyMid.name, c.mid);
        EXPECT_EQ(alloy.alloyHigh.name, c.high);
        EXPECT_EQ(alloy.alloyEnv.name, "env");
        EXPECT_EQ(alloy.fmt, 1);
        EXPECT_FLOAT_EQ(alloy.fadeOut, 0.05f);  // 0.1 x 1 s, capped at 0.05 s
    }
}

// One layer alone would sound the same in every band, so base and high are picked again from the
// library while mid and envelope keep the original.
TEST(AlloyBuild, SingleLayerTakesEveryBandThenRepicksBaseAndHigh) {
    ProjectModel model;
    model.events = {SpotAt(1.0f, 1.0f)};
    model.blocks = {Layer(0, "only", 0.5f, 1.0f)};
    // Without a library the build must refuse and leave both the event and its layer as they were.
    EXPECT_FALSE(BuildAlloyLayer(model, 0, nullptr));  // a single layer needs the library
    EXPECT_FALSE(model.events[0].alloy);
    ASSERT_EQ(model.blocks.size(), 1u);

    LibraryCollection collection;
    AddLibrary(collection, {{"only", 0.3f}, {"low", 0.22f}, {"mid", 0.3f}, {"high", 0.38f}});
    ASSERT_TRUE(BuildAlloyLayer(model, 0, &collection));
    const ResultBlock& alloy = model.blocks[0];
    EXPECT_EQ(alloy.alloyMid.filepath, "/lib/only.wav");
    EXPECT_EQ(alloy.alloyEnv.filepath, "/lib/only.wav");
    // Base and high each took one of the other sounds, not the same one.
    const std::set<std::string> others = {"/lib/low.wav", "/lib/mid.wav", "/lib/high.wav"};
    // Membership is checked and not one exact file, so the test does not depend on which of the
    // three is picked.
    EXPECT_TRUE(others.count(alloy.filepath)) << alloy.filepath;
    EXPECT_TRUE(others.count(alloy.alloyHigh.filepath)) << alloy.alloyHigh.filepath;
    EXPECT_NE(alloy.filepath, alloy.alloyHigh.filepath);
    EXPECT_EQ("/lib/" + alloy.alloyHigh.name + ".wav", alloy.alloyHigh.filepath);
    // The sound holds two bands, yet its name appears once.
    EXPECT_EQ(alloy.name, "DSGNMisc_only Designed_01");
}

// Restoring brings the original layers back, shifted by however far the Alloy layer has moved
// since, and the event keeps the seed so that a rebuild sounds the same.
TEST(AlloyBuild, BackToLayersAfterAMoveThenTheSameSeedAgain) {
    ProjectModel model;
    model.events = {SpotAt(1.0f, 1.0f)};
    model.blocks = {Layer(0, "a", 0.3f, 2.0f), Layer(0, "b", 0.6f, 1.0f)};
    model.blocks[0].startTime = 0.9f;
    model.blocks[1].startTime = 1.2f;
    // Noted before the build, to show that restored layers get fresh ids and do not take up the
    // old ones again.
    const std::vector<int32_t> oldUids = {model.blocks[0].uid, model.blocks[1].uid};

    ASSERT_TRUE(BuildAlloyLayer(model, 0, nullptr));
    const int32_t seed = model.blocks[0].alloySeed;
    // The move shifts the event and its layer together by 2 s. The layers that started at 0.9 and
    // 1.2 must return at 2.9 and 3.2, with their spacing kept.
    model.events[0].time += 2.0f;
    model.blocks[0].startTime += 2.0f;
    ASSERT_TRUE(RestoreLayersFromAlloy(model, 0));
    EXPECT_EQ(Paths(model.blocks), (std::vector<std::string>{"/lib/a.wav", "/lib/b.wav"}));
    EXPECT_FLOAT_EQ(model.blocks[0].startTime, 2.9f);
    EXPECT_FLOAT_EQ(model.blocks[1].startTime, 3.2f);
    for (const ResultBlock& l : model.blocks)
        EXPECT_EQ(std::count(oldUids.begin(), oldUids.end(), l.uid), 0);
    EXPECT_EQ(model.events[0].lastAlloySeed, seed);

    ASSERT_TRUE(BuildAlloyLayer(model, 0, nullptr));
    EXPECT_EQ(model.blocks[0].alloySeed, seed);
}

// One scatter layer blocks the whole event, even beside a usable one, and an event whose single
// layer is unplayable has nothing to build from. Each refusal must leave the layers and the
// generation count untouched.
TEST(AlloyBuild, ScatterOrNothingUsableMeansNoAlloy) {
    ProjectModel model;
    model.events = {SpotAt(1.0f, 1.0f), SpotAt(3.0f, 1.0f)};
    model.blocks = {Layer(0, "a", 0.3f, 1.0f), Layer(0, "s", 0.3f, 1.0f), Layer(1, "u", 0.3f, 1.0f)};
    model.blocks[1].procMode = ProcScatter;
    model.blocks[2].unplayable = true;
    EXPECT_FALSE(BuildAlloyLayer(model, 0, nullptr));
    EXPECT_FALSE(BuildAlloyLayer(model, 1, nullptr));
    EXPECT_FALSE(BuildAlloyLayer(model, -1, nullptr));
    EXPECT_EQ(model.blocks.size(), 3u);
    EXPECT_EQ(model.layerGeneration, 0);
}

TEST(AlloyBandSwap, RefusesWhatIsNotAnAlloy) {
    ProjectModel model;
    model.events = {SpotAt(1.0f, 1.0f)};
    // The second layer points at event 4, which does not exist, so marking it as Alloy is not
    // enough for a swap.
    model.blocks = {Layer(0, "a", 0.3f, 1.0f), Layer(4, "b", 0.3f, 1.0f)};
    model.blocks[1].procMode = ProcAlloy;
    LibraryCollection collection;
    AddLibrary(collection, {{"x", 0.5f}});
    EXPECT_FALSE(SwapAlloyBandSound(model, 0, AlloyBandMid, collection));
    EXPECT_FALSE(SwapAlloyBandSound(model, 1, AlloyBandMid, collection));
    EXPECT_FALSE(SwapAlloyBandSound(model, 5, AlloyBandMid, collection));
    model.blocks[1].eventIdx = 0;
    // The layer and its event are valid now; it is the band number 4 that is refused.
    EXPECT_FALSE(SwapAlloyBandSound(model, 1, 4, collection));
    ASSERT_TRUE(SwapAlloyBandSound(model, 1, AlloyBandEnv, collection));
    EXPECT_EQ(model.blocks[1].alloyEnv.filepath, "/lib/x.wav");
    EXPECT_FLOAT_EQ(model.blocks[1].srcW, 0.5f);
    // The new envelope sound weighs 0.5 under a curve of 0.25: 2 x (0.25 - 0.5).
    EXPECT_NEAR(model.blocks[1].alloyTilt, -0.5f, 1e-5f);
    // The library's single file already sits in the envelope band, so no other band may take it.
    EXPECT_FALSE(SwapAlloyBandSound(model, 1, AlloyBandMid, collection));  // nothing else left
    EXPECT_FALSE(SwapAlloyBandSound(model, 2, AlloyBandMid, collection));  // one past the last layer
    EXPECT_FALSE(RotateAlloyBands(model, 2, true, collection));
    LibraryCollection empty;
    EXPECT_FALSE(SwapAlloyBandSound(model, 1, AlloyBandHigh, empty));
    // One swap succeeded, and the refusals did not count.
    EXPECT_EQ(model.layerGeneration, 1);
}

TEST(AlloyBandSwap, BannedAndExcludedSoundsStayOut) {
    ProjectModel model;
    model.events = {SpotAt(1.0f, 1.0f)};
    model.blocks = {Layer(0, "a", 0.25f, 1.0f)};
    model.blocks[0].procMode = ProcAlloy;
    LibraryCollection collection;
    // The base band aims at the file weight 0.22: the two nearest are banned
    // or excluded.
    AddLibrary(collection, {{"a", 0.3f}, {"nearest", 0.22f}, {"wood_knock", 0.22f}, {"metal", 0.3f}});
    model.bannedFiles = {"/lib/nearest.wav"};
    // A leading minus excludes: "-wood" rules out wood_knock. With "nearest" banned and "a"
    // already in the band, metal is the one file left.
    std::snprintf(model.events[0].keywords, sizeof(model.events[0].keywords), "%s", "-wood");
    ASSERT_TRUE(SwapAlloyBandSound(model, 0, AlloyBandBase, collection));
    EXPECT_EQ(model.blocks[0].filepath, "/lib/metal.wav");

    // Then any sound but the band's current one.
    model.bannedFiles.clear();
    model.events[0].keywords[0] = '\0';
    std::set<std::string> chosen;
    for (int i = 0; i < 16; ++i) {
        const std::string before = model.blocks[0].filepath;
        ASSERT_TRUE(SwapAlloyBandSound(model, 0, AlloyBandBase, collection));
        EXPECT_NE(model.blocks[0].filepath, before);
        chosen.insert(model.blocks[0].filepath);
    }
    // Three different sounds show that the picks do not just alternate between the two best
    // matches.
    EXPECT_GE(chosen.size(), 3u);
}

// Of five files, "a" and "c" sit in the layer's other bands and must never come up for mid. "d" is
// used by a different layer and is allowed, and "b" may return once it has been replaced.
TEST(AlloyBandSwap, NeverTheLayersOtherBandsButOtherLayersSounds) {
    ProjectModel model;
    model.events = {SpotAt(1.0f, 1.0f)};
    model.blocks = {Layer(0, "a", 0.25f, 1.0f), Layer(0, "d", 0.25f, 1.0f)};
    // Read again after each swap, so it relies on a swap changing the layer in place and not
    // resizing model.blocks.
    ResultBlock& alloy = model.blocks[0];
    alloy.procMode = ProcAlloy;
    // The fields are path, id, offset, duration and name.
    alloy.alloyMid = {"/lib/b.wav", "id-b", 0.0f, 1.0f, "b"};
    alloy.alloyHigh = {"/lib/c.wav", "id-c", 0.0f, 1.0f, "c"};
    LibraryCollection collection;
    AddLibrary(collection, {{"a", 0.3f}, {"b", 0.3f}, {"c", 0.3f}, {"d", 0.3f}, {"e", 0.3f}});
    std::set<std::string> chosen;
    for (int i = 0; i < 24; ++i) {
        const std::string before = alloy.alloyMid.filepath;
        ASSERT_TRUE(SwapAlloyBandSound(model, 0, AlloyBandMid, collection));
        EXPECT_NE(alloy.alloyMid.filepath, before);
        EXPECT_EQ(alloy.alloyMid.fileId, "id-" + alloy.alloyMid.name);
        chosen.insert(alloy.alloyMid.filepath);
    }
    EXPECT_EQ(chosen, (std::set<std::string>{"/lib/b.wav", "/lib/d.wav", "/lib/e.wav"}));
    EXPECT_EQ(alloy.filepath, "/lib/a.wav");
    EXPECT_EQ(alloy.alloyHigh.filepath, "/lib/c.wav");
    // Each of the 24 swaps raised the generation by one.
    EXPECT_EQ(model.layerGeneration, 24);
}

// The lengths lie below, at and just above the event's 1 s, where there is no useful room to start
// later in the file.
TEST(AlloyBandSwap, AFileBarelyLongerThanTheEventStartsAtZero) {
    for (float length : {0.5f, 1.0f, 1.005f}) {
        ProjectModel model;
        model.events = {SpotAt(1.0f, 1.0f)};
        model.blocks = {Layer(0, "a", 0.25f, 1.0f)};
        model.blocks[0].procMode = ProcAlloy;
        // The old offset of 0.7 must not survive the swap: with a 0.5 s file it would point past
        // the end.
        model.blocks[0].alloyHigh = {"/lib/old.wav", "", 0.7f, 0.3f, "old"};
        LibraryCollection collection;
        AddLibrary(collection, {{"x", 0.3f}});
        collection.libraries[0].files[0].duration = length;
        ASSERT_TRUE(SwapAlloyBandSound(model, 0, AlloyBandHigh, collection));
        const AlloyBandRef& high = model.blocks[0].alloyHigh;
        EXPECT_EQ(high.filepath, "/lib/x.wav");
        EXPECT_EQ(high.name, "x");
        EXPECT_FLOAT_EQ(high.offset, 0.0f);
        // The band lasts as long as the shorter of file and event: 0.5 for the first length, 1.0
        // for the other two.
        EXPECT_FLOAT_EQ(high.duration, std::min(length, 1.0f));
    }
}

// The remembered shape file belongs to the replaced envelope sound, so a swap of that band must
// clear both its path and its id.
TEST(AlloyBandSwap, AnEnvelopeSoundTiltsTheLayerAndClearsTheEventsMemory) {
    ProjectModel model;
    model.events = {SpotAt(1.0f, 1.0f)};
    SyncEvent& event = model.events[0];
    event.weight.fill(0.9f);
    event.weightAny = true;  // a light sound under a heavy curve may still come
    event.alloyShapeFile = "/lib/old.wav";
    event.alloyShapeId = "id-old";
    model.blocks = {Layer(0, "a", 0.25f, 1.0f)};
    model.blocks[0].procMode = ProcAlloy;
    LibraryCollection collection;
    AddLibrary(collection, {{"light", 0.2f}});
    ASSERT_TRUE(SwapAlloyBandSound(model, 0, AlloyBandEnv, collection));
    EXPECT_EQ(model.blocks[0].alloyEnv.filepath, "/lib/light.wav");
    EXPECT_FLOAT_EQ(model.blocks[0].srcW, 0.2f);
    EXPECT_FLOAT_EQ(model.blocks[0].alloyTilt, 1.0f);  // 2 x (0.9 - 0.2), clamped
    EXPECT_TRUE(event.alloyShapeFile.empty());
    EXPECT_TRUE(event.alloyShapeId.empty());
    EXPECT_FLOAT_EQ(AlloyTilt(0.3f, 0.5f), -0.4f);
    // A NaN weight must still give a tilt within range, because NaN would otherwise spread into
    // what is computed from it.
    EXPECT_FLOAT_EQ(AlloyTilt(NAN, 0.5f), -1.0f);
}

// Sounds move from base to mid to high, then back to base, or through the envelope first when it
// takes part. Offsets and durations travel with their sound.
TEST(AlloyBandSwap, RotationMovesEverySoundOneBandOn) {
    ProjectModel model;
    model.events = {SpotAt(1.0f, 1.0f)};
    model.blocks = {Layer(0, "main", 0.25f, 1.0f), Layer(0, "x", 0.25f, 1.0f)};
    ResultBlock& alloy = model.blocks[0];
    alloy.procMode = ProcAlloy;
    alloy.sourceOffset = 0.2f;
    alloy.sourceDuration = 0.9f;
    alloy.srcW = 0.4f;
    alloy.alloyTilt = 0.3f;
    alloy.alloyEnv = {"/lib/env.wav", "id-env", 0.1f, 0.5f, "env"};
    model.events[0].alloyShapeFile = "/lib/env.wav";
    LibraryCollection collection;
    AddLibrary(collection, {{"main", 0.3f}, {"high", 0.7f}});

    EXPECT_FALSE(RotateAlloyBands(model, 1, false, collection));  // not an Alloy layer
    // The envelope has a sound too, but it is left out of this turn, so base would have nothing to
    // trade places with.
    EXPECT_FALSE(RotateAlloyBands(model, 0, false, collection));  // only the main band sounds
    EXPECT_EQ(alloy.filepath, "/lib/main.wav");

    alloy.alloyHigh = {"/lib/high.wav", "id-high", 0.3f, 0.6f, "high"};
    ASSERT_TRUE(RotateAlloyBands(model, 0, false, collection));
    EXPECT_EQ(alloy.filepath, "/lib/high.wav");
    EXPECT_EQ(alloy.fileId, "id-high");
    EXPECT_FLOAT_EQ(alloy.sourceOffset, 0.3f);
    EXPECT_FLOAT_EQ(alloy.sourceDuration, 0.6f);
    EXPECT_EQ(alloy.name, "main");  // the layer keeps its name
    EXPECT_EQ(alloy.alloyMid.filepath, "/lib/main.wav");
    // The base band has no sound name of its own, only the layer's, so the name comes from the
    // file path.
    EXPECT_EQ(alloy.alloyMid.name, "main.wav");
    EXPECT_FLOAT_EQ(alloy.alloyMid.offset, 0.2f);
    EXPECT_FLOAT_EQ(alloy.alloyMid.duration, 0.9f);
    // Mid was empty before the turn, and that emptiness moved on to high.
    EXPECT_TRUE(alloy.alloyHigh.filepath.empty());
    // Without the envelope band nothing of it moved.
    EXPECT_EQ(alloy.alloyEnv.filepath, "/lib/env.wav");
    EXPECT_FLOAT_EQ(alloy.srcW, 0.4f);
    EXPECT_FLOAT_EQ(alloy.alloyTilt, 0.3f);
    EXPECT_EQ(model.events[0].alloyShapeFile, "/lib/env.wav");
    EXPECT_EQ(model.layerGeneration, 1);

    // With it the empty high band's turn makes the envelope empty, then the
    // next turn brings main's old sound round to the envelope.
    ASSERT_TRUE(RotateAlloyBands(model, 0, true, collection));
    EXPECT_EQ(alloy.filepath, "/lib/env.wav");
    EXPECT_EQ(alloy.alloyMid.filepath, "/lib/high.wav");
    EXPECT_EQ(alloy.alloyHigh.filepath, "/lib/main.wav");
    EXPECT_TRUE(alloy.alloyEnv.filepath.empty());
    EXPECT_TRUE(model.events[0].alloyShapeFile.empty());
    EXPECT_FLOAT_EQ(alloy.srcW, 0.4f);  // no envelope sound: the tilt stays

    ASSERT_TRUE(RotateAlloyBands(model, 0, true, collection));
    EXPECT_EQ(alloy.alloyEnv.filepath, "/lib/main.wav");
    EXPECT_EQ(model.events[0].alloyShapeFile, "/lib/main.wav");
    // The 0.2 that main started with as the base offset, carried through mid and high to the
    // envelope.
    EXPECT_FLOAT_EQ(model.events[0].alloyShapeOffset, 0.2f);
    EXPECT_FLOAT_EQ(alloy.srcW, 0.3f);  // the library's record of main
    // The tilt follows the new source weight under the event's flat curve: 2 x (0.25 - 0.3) is
    // -0.1.
    EXPECT_FLOAT_EQ(alloy.alloyTilt, AlloyTilt(0.25f, 0.3f));
}

TEST(CurveMatching, IntensityGainFollowsTheEventOverTheLayer) {
    SyncEvent e = SpotAt(2.0f, 2.0f);  // span 1.9 .. 3.9
    // A rising ramp, so that the gain read tells which position on the curve was used.
    for (int i = 0; i < kCurvePoints; ++i) e.intensity[i] = static_cast<float>(i) / 255.0f;
    e.intensityScale = 1.0f;

    ResultBlock zero;  // zero length: every point reads the layer's start
    // Halfway through the span: (2.9 - 1.9) / 2 is 0.5, and the ramp reads 0.5 there.
    zero.startTime = 2.9f;
    zero.duration = 0.0f;
    ApplyIntensityCurveToBlock(e, zero);
    EXPECT_TRUE(zero.hasIntGain);
    EXPECT_NEAR(zero.intGain[0], 0.5f, 1e-4f);
    EXPECT_NEAR(zero.intGain[255], 0.5f, 1e-4f);

    ResultBlock before;  // before the event: the first point, no interpolation
    before.startTime = 0.0f;
    before.duration = 0.0f;
    // Set well apart from its neighbour on the ramp, so any blending with the second point would
    // move the result off 0.2.
    e.intensity[0] = 0.2f;
    ApplyIntensityCurveToBlock(e, before);
    EXPECT_NEAR(before.intGain[100], 0.2f, 1e-6f);

    e.intensity.fill(0.8f);
    e.intensityScale = 2.0f;
    e.hasTraceGain = true;
    // Clamping 0.8 x 2 to 1 first would give 0.25 instead of the expected 0.4.
    e.traceGain.fill(0.25f);  // 1.6 x 0.25, clamped only after the trace gain
    ResultBlock whole;
    whole.startTime = 1.9f;
    whole.duration = 2.0f;
    ApplyIntensityCurveToBlock(e, whole);
    EXPECT_NEAR(whole.intGain[0], 0.4f, 1e-5f);
    EXPECT_NEAR(whole.intGain[200], 0.4f, 1e-5f);

    // A NaN in the curve must come out as silence, not as a NaN gain. The block lies before the
    // event, so it reads exactly this point.
    e.intensity[0] = NAN;
    ApplyIntensityCurveToBlock(e, before);
    EXPECT_FLOAT_EQ(before.intGain[0], 0.0f);
}
