/*
 * Checks the export of numbered variations of selected events at two levels. The first tests call
 * the helpers directly: file names and their 511-byte limit, seeds, the loop window and the start
 * time. The fixture tests then run ExportVariations on a small project with a real WAV source, and
 * look at the files on disk, the ledger rows and the project model afterwards. The context holds
 * pointers to the fixture's model, preferences and mixer, so a test can change those members after
 * SetUp and the next export sees the change.
 */
#include "delivery/variations/VariationsExport.h"

#include <gtest/gtest.h>

#include <cmath>
#include <filesystem>

#include "core/BusLanes.h"
#include "core/ProjectModel.h"
#include "core/ShapeType.h"
#include "engine/AudioMixerState.h"
#include "ledger/LedgerStore.h"
#include "library/LibraryCollection.h"
#include "project/Prefs.h"
#include "tests/library/WavFixture.h"
#include "tests/project/UserFolderEnv.h"

namespace {

namespace fs = std::filesystem;

// The count sets the width: 99 still fits two digits, 100 needs three, and a count of 0 gets the
// minimum of two. Numbers are padded with zeros to that width, so 1 at width 3 becomes 001.
TEST(VariationNames, NumbersWidenPastNinetyNine) {
    struct Case {
        int count, width;
    } cases[] = {{1, 2}, {5, 2}, {99, 2}, {100, 3}, {999, 3}, {0, 2}};
    for (const Case& c : cases) EXPECT_EQ(VariationNumberWidth(c.count), c.width) << c.count;
    EXPECT_EQ(VariationPath("/v", "door", 2, 5, ""), "/v/door_05.wav");
    EXPECT_EQ(VariationPath("/v", "door", 3, 1, ""), "/v/door_001.wav");
    EXPECT_EQ(VariationPath("/v", "door", 3, 100, ""), "/v/door_100.wav");
    // "/v/" takes 3 bytes and "_01.wav" takes 7, so 501 of the 600 letters stay.
    EXPECT_EQ(VariationPath("/v", std::string(600, 'x'), 2, 1, "").size(), 511u);
}

// A long path loses the end of the base name, never the number or ".wav".
TEST(VariationNames, ALongPathCutsTheBaseNameOnly) {
    // The folder is 481 bytes, 482 with the slash after it, which leaves 29 of the 511. The tail
    // "_07.wav" takes 7, so 22 bytes of the base name stay. With the 12-byte suffix the tail takes
    // 19 and 10 bytes stay.
    const std::string folder = "/" + std::string(480, 'f');
    const std::string base = "door " + std::string(40, 'x');
    struct Case {
        size_t baseBytes;  // bytes of the base name kept
        std::string suffix;
        std::string tail;
    } const cases[] = {
        {511 - 482 - 7, "", "_07.wav"},
        {511 - 482 - 19, " ~QX0123ABCD", "_07 ~QX0123ABCD.wav"},
    };
    for (const Case& c : cases) {
        const std::string path = VariationPath(folder, base, 2, 7, c.suffix);
        EXPECT_EQ(path, folder + "/" + base.substr(0, c.baseBytes) + c.tail);
    }
    // The cut falls before a character it would split.
    const std::string accented = std::string(21, 'x') + "\xC3\xA9";
    // There is room for 22 bytes, but the accented letter fills bytes 22 and 23. The cut moves
    // back to 21 bytes, and the path ends at 510, one short of the limit.
    EXPECT_EQ(VariationPath(folder, accented, 2, 1, ""), folder + "/" + std::string(21, 'x') + "_01.wav");
    EXPECT_EQ(VariationPath(folder, accented, 2, 1, "").size(), 510u);
    // Room for no base name: "<folder>/_01.wav" is the longest path left.
    EXPECT_EQ(VariationPath("/" + std::string(502, 'f'), "door", 2, 1, ""), "/" + std::string(502, 'f') + "/_01.wav");
    // One more folder byte makes 504 + 1 + 7 = 512, over the limit. The result is then an empty
    // path, not a shortened number.
    EXPECT_EQ(VariationPath("/" + std::string(503, 'f'), "door", 2, 1, ""), "");
    // Even with no base name this needs 481 + 1 + 3 + 30 + 4 = 519 bytes. The suffix is not cut to
    // make it fit.
    EXPECT_EQ(VariationPath(folder, "door", 2, 1, std::string(30, 's')), "");
}

// Style 0 adds lower-case tags to the plain name and ignores the third argument. Style 1 starts
// from the third argument, writes the tags with capitals and ends in _QX. Reverb comes before loop
// in both.
TEST(VariationNames, StylesAddTheirTags) {
    EXPECT_EQ(VariationPath("/v", VariationBaseName("door slam", 0, "", true, false), 2, 3, ""),
              "/v/door slam_reverb_03.wav");
    EXPECT_EQ(VariationBaseName("door slam", 0, "DOORWood_Slam", true, true), "door slam_reverb_loop");
    const std::string ucs = VariationBaseName("door slam", 1, "DOORWood_Slam", true, true);
    EXPECT_EQ(ucs, "DOORWood_Slam_Reverb_Loop_QX");
    EXPECT_EQ(VariationPath("/v", ucs, 2, 7, " ~QX0123ABCD"), "/v/DOORWood_Slam_Reverb_Loop_QX_07 ~QX0123ABCD.wav");
    // With an empty third argument, style 1 falls back to the plain name.
    EXPECT_EQ(VariationBaseName("door slam", 1, "", false, false), "door slam_QX");
    // The colon, the asterisk and the trailing space are dropped before _QX is added; Windows does
    // not accept the first two in a file name.
    EXPECT_EQ(VariationBaseName("door", 1, "AIR:Brst*Rush ", false, false), "AIRBrstRush_QX");
}

// Seed k is 2654435761 times k + 1, modulo 2 to the 32nd. For k = 1 the product is 5308871522,
// less 4294967296 gives 1013904226. Arithmetic in a wider type without the wrap would fail from
// the second seed on.
TEST(VariationSeeds, StepByTheGoldenRatioInThirtyTwoBits) {
    EXPECT_EQ(VariationSeed(0), 2654435761u);
    EXPECT_EQ(VariationSeed(1), 1013904226u);
    EXPECT_EQ(VariationSeed(2), 3668339987u);
}

// Event 0 starts at 12 - 0.5 = 11.5 and ends at 14.5. Event 1 would start at -0.3, which is held
// at 0 while its end stays at 0.7, so the length is 0.7 and not 1.0. Index 7 names no event and is
// passed over; when no event is left, the start is -1 and the length 0.
TEST(VariationLoop, TheWindowRunsFromTheEarliestSyncPointToTheLatestEnd) {
    std::vector<SyncEvent> events(3);
    events[0].time = 12.0f;
    events[0].syncOffset = 0.5f;
    events[0].duration = 3.0f;
    events[1].time = 0.2f;
    events[1].syncOffset = 0.5f;
    events[1].duration = 1.0f;
    events[2].time = 20.0f;
    events[2].duration = 1.0f;
    struct Case {
        std::set<int32_t> selection;
        float start, length;
    } cases[] = {
        {{0}, 11.5f, 3.0f}, {{1}, 0.0f, 0.7f}, {{0, 2}, 11.5f, 9.5f}, {{0, 7}, 11.5f, 3.0f}, {{7}, -1.0f, 0.0f},
    };
    for (const Case& c : cases) {
        // Both are outputs and are written even when no event is valid: the last case expects -1
        // in place of the 0 set here.
        float start = 0.0f, length = 0.0f;
        VariationLoopWindow(events, c.selection, start, length);
        EXPECT_NEAR(start, c.start, 1e-6f);
        EXPECT_NEAR(length, c.length, 1e-6f);
    }
}

TEST(VariationLoop, TheStartTimeIsTheLoopOrTheFirstSoundingVoice) {
    AudioMixerState mixer;
    // With neither a loop nor a voice, the start falls back to 0.
    EXPECT_EQ(VariationStartTime(mixer, {0}, -1.0f, 0.0f), 0.0f);
    // The voices go in latest first, so the earliest has to be searched for. The one at 0.5
    // belongs to event 1, outside the selection, and must not win over 1.5.
    for (float start : {3.0f, 1.5f, 0.5f}) {
        CachedAudio v;
        v.eventIndex = start == 0.5f ? 1 : 0;
        v.placedStart = start;
        v.duration = 1.0f;
        v.length = 48000;
        mixer.voices.push_back(v);
    }
    EXPECT_EQ(VariationStartTime(mixer, {0}, -1.0f, 0.0f), 1.5f);
    EXPECT_EQ(VariationStartTime(mixer, {0}, 2.0f, 0.5f), 2.0f);
    // A window of 0.01 s is too short to count as a loop, so the first voice decides again.
    EXPECT_EQ(VariationStartTime(mixer, {0}, 2.0f, 0.01f), 1.5f);
}

// A project of a Clip event (0), a Bed event (1) and a Spot event (2), each
// with a layer playing a short file; an empty library.
class VariationsExportTest : public UserFolderEnv {
protected:
    ProjectModel model;
    LibraryCollection collection;
    Preferences prefs;
    std::unique_ptr<AudioMixerState> live = std::make_unique<AudioMixerState>();
    VariationsContext context;
    VariationRequest request;
    std::string folder;

    // Places the events at 1, 2 and 3 s, each 0.5 s long with one layer, then points the context
    // at the fixture's members. The base SetUp has to run first, because root_ is used right after
    // it.
    void SetUp() override {
        UserFolderEnv::SetUp();
        folder = root_ + "/Variations/clip";
        fs::create_directories(folder);
        // One source serves all three layers: 24000 frames at 48000 Hz are the 0.5 s that the
        // layers state as their duration.
        const std::string source = root_ + "/source.wav";
        ASSERT_TRUE(wavfixture::WriteSignal(source, 1, 48000, 24000,
                                            [](int64_t i, int) { return 0.4f * std::sin(0.02f * float(i)); }));
        live->reverb.enabled = false;
        int32_t uid = 100;
        for (int32_t shape : {ShapeClip, ShapeBed, ShapeSpot}) {
            SyncEvent e;
            e.shape = shape;
            e.time = 1.0f + float(model.events.size());
            e.duration = 0.5f;
            model.events.push_back(e);
            ResultBlock layer;
            layer.uid = uid++;
            layer.eventIdx = int32_t(model.events.size()) - 1;
            layer.name = "take " + std::to_string(layer.eventIdx) + ".wav";
            layer.filepath = source;
            layer.sourceDuration = layer.duration = 0.5f;
            layer.startTime = e.time;
            model.blocks.push_back(layer);
        }
        model.hasBlocks = true;
        // Set after the pushes, because this count is kept apart from the vector and does not grow
        // with it.
        model.publishedBlockCount = uint32_t(model.blocks.size());
        prefs.varCount = 3;
        prefs.varChannels = 2;
        prefs.varNormalize = false;
        context.model = &model;
        context.collection = &collection;
        context.live = live.get();
        context.prefs = &prefs;
        context.print = PrintContext{&model, &collection, live.get(), &prefs, "", "", 0.0f};
        context.appVersion = "test";
        request.events = {0, 1};
        request.name = "clip";
        request.folder = folder;
    }

    // Directory iteration has no defined order, so the names are sorted before a test compares
    // them.
    std::vector<std::string> Files() const {
        std::vector<std::string> names;
        for (const auto& entry : fs::directory_iterator(folder)) names.push_back(entry.path().filename().string());
        std::sort(names.begin(), names.end());
        return names;
    }
    // Counts the rows of the whole ledger, so the number adds up when a test exports more than
    // once. An index that cannot be read counts as 0.
    size_t Prints() const {
        std::vector<LedgerIndexRow> rows;
        return ReadLedgerIndex(rows) ? rows.size() : 0;
    }
};

TEST_F(VariationsExportTest, EachVariationIsANumberedFileWithItsPrint) {
    std::vector<float> progress;
    context.progress = [&](float p) { progress.push_back(p); };
    const VariationsResult result = ExportVariations(context, request);
    EXPECT_EQ(result.written, 3u);
    EXPECT_EQ(result.firstPath, folder + "/clip_01.wav");
    EXPECT_EQ(Files(), (std::vector<std::string>{"clip_01.wav", "clip_02.wav", "clip_03.wav"}));
    EXPECT_EQ(Prints(), 3u);
    // Progress is reported once per variation and ends at 1.0.
    ASSERT_EQ(progress.size(), 3u);
    EXPECT_FLOAT_EQ(progress.back(), 1.0f);
    // Clip and Bed events are played as they are, never rebuilt.
    EXPECT_EQ(model.buildCount, 0);
    wavfixture::OpenSoundFile file(result.firstPath);
    ASSERT_NE(file.handle, nullptr);
    EXPECT_EQ(file.info.channels, 2);
    // From the Clip's start to the Bed's end.
    EXPECT_EQ(file.info.frames, 48000 * 3 / 2 + 1);
}

TEST_F(VariationsExportTest, RebuiltEventsLeaveTheProjectsLayersAsTheyWere) {
    request.events = {0, 2};
    // The uids are compared as well as the name, so layers swapped for others that look alike, or
    // put back in another order, are noticed too.
    std::vector<int32_t> uids;
    for (const ResultBlock& layer : model.blocks) uids.push_back(layer.uid);
    const VariationsResult result = ExportVariations(context, request);
    EXPECT_EQ(result.written, 3u);
    EXPECT_EQ(model.buildCount, 3);  // the Spot event was built once per variation
    std::vector<int32_t> after;
    for (const ResultBlock& layer : model.blocks) after.push_back(layer.uid);
    EXPECT_EQ(after, uids);
    EXPECT_EQ(model.blocks[2].name, "take 2.wav");
    EXPECT_EQ(model.publishedBlockCount.load(), 3u);
}

TEST_F(VariationsExportTest, ACancelFinishesTheVariationUnderWayAndStops) {
    prefs.varCount = 10;
    std::atomic<bool> cancel{false};
    context.cancel = &cancel;
    // With ten variations, progress in tenths first passes 0.25 at 0.3, the third report. The flag
    // is left up, so the seven other variations are not started.
    context.progress = [&](float p) {
        if (p > 0.25f) cancel = true;  // raised while the third is written
    };
    const VariationsResult result = ExportVariations(context, request);
    EXPECT_EQ(result.written, 3u);
    EXPECT_EQ(Files().size(), 3u);
    EXPECT_EQ(Prints(), 3u);
}

TEST_F(VariationsExportTest, AnEmptyRequestWritesNothingAndGoneEventsAreIgnored) {
    // Each round takes one required part away: the events, the folder, then the name. Any one of
    // them missing is enough to write nothing.
    for (int k = 0; k < 3; ++k) {
        VariationRequest empty = request;
        if (k == 0) empty.events.clear();
        if (k == 1) empty.folder.clear();
        if (k == 2) empty.name.clear();
        const VariationsResult result = ExportVariations(context, empty);
        EXPECT_EQ(result.written, 0u);
        EXPECT_TRUE(result.firstPath.empty());
    }
    EXPECT_TRUE(Files().empty());
    prefs.varCount = 1;
    // Index 42 names no event. The Clip is still exported, so one stale index does not fail the
    // request.
    request.events = {0, 42};
    EXPECT_EQ(ExportVariations(context, request).written, 1u);
    EXPECT_EQ(Files(), (std::vector<std::string>{"clip_01.wav"}));
}

// A Scatter event whose curves are at zero draws no hits: it delivers
// nothing. Alone it writes no file; beside the Clip it leaves the file as the
// Clip alone makes it; either way the result names it.
TEST_F(VariationsExportTest, AScatterWithoutHitsDeliversNothingAndIsNamed) {
    // The event becomes index 3 and gets no ResultBlock here, so there is no stored layer to fall
    // back on when it draws no hits.
    SyncEvent scatter;
    scatter.shape = ShapeScatter;
    scatter.time = 6.0f;
    scatter.duration = 0.5f;
    scatter.intensity.fill(0.0f);
    scatter.pinnedFiles = {root_ + "/source.wav"};
    scatter.pinnedFileIds = {""};
    scatter.pinned = true;
    model.events.push_back(scatter);
    prefs.varCount = 2;
    struct Case {
        std::set<int32_t> events;
        uint32_t written;
    } const cases[] = {{{3}, 0u}, {{0, 3}, 2u}};
    for (const Case& c : cases) {
        // Both cases use the same file names, so leftovers would be counted as new files. The
        // folder is made again at once because Files() iterates over it.
        fs::remove_all(folder);
        fs::create_directories(folder);
        request.events = c.events;
        const VariationsResult result = ExportVariations(context, request);
        EXPECT_EQ(result.written, c.written);
        EXPECT_EQ(Files().size(), size_t(c.written));
        EXPECT_EQ(result.silent, 0u);
        // The event counts once, although the second case exports two variations. The silent count
        // is separate and stays 0.
        EXPECT_EQ(result.playedNothing, 1u);
        EXPECT_EQ(result.playedNothingNote, "1 Scatter layer has no hits, so it delivered nothing (first: source.wav)");
        if (c.written == 0) continue;
        wavfixture::OpenSoundFile file(result.firstPath);
        ASSERT_NE(file.handle, nullptr);
        // 0.5 s is 24000 frames, plus one. If the Scatter at 6 s counted, the file would run from
        // 1.0 to 6.5 s.
        EXPECT_EQ(file.info.frames, 48000 / 2 + 1) << "the Clip's span alone";
    }
}

TEST_F(VariationsExportTest, ReverbLoopAndPrintReferencesNameTheFiles) {
    prefs.varCount = 1;
    prefs.varReverb = true;
    prefs.varLoop = true;
    prefs.embedPrintToken = true;
    const VariationsResult result = ExportVariations(context, request);
    ASSERT_EQ(result.written, 1u);
    const std::string name = fs::path(result.firstPath).filename().string();
    // The eight characters after ~QX are not known beforehand, so the test compares the start of
    // the name and its length.
    EXPECT_EQ(name.rfind("clip_reverb_loop_01 ~QX", 0), 0u) << name;
    EXPECT_EQ(name.size(), std::string("clip_reverb_loop_01 ~QX12345678.wav").size());
    // This setting wins over embedPrintToken, which is still on: the name now ends at the number.
    prefs.confidentialDelivery = true;
    EXPECT_EQ(ExportVariations(context, request).firstPath, folder + "/clip_reverb_loop_01.wav");
}

// The rebuilds recount the buses' lanes; the project's counts come back with
// its layers.
TEST_F(VariationsExportTest, RebuiltEventsLeaveTheBusLanesAsTheyWere) {
    // The copies start at the same time as the Spot's own layer, so the three overlap and need a
    // lane each. Each copy gets its own uid, 201 and 202.
    for (int32_t lane = 1; lane < 3; ++lane) {
        ResultBlock layer = model.blocks[2];
        layer.uid = 200 + lane;
        model.blocks.push_back(layer);
    }
    model.publishedBlockCount = uint32_t(model.blocks.size());
    RerouteStaleBusBlocks(model);
    const int spotBus = BusIndexForShape(model.trackLayout, ShapeSpot);
    ASSERT_EQ(model.trackLayout.groups[spotBus].lanes, 3) << "three layers at once on the Spot bus";
    std::vector<int32_t> lanes;
    for (const BusGroup& g : model.trackLayout.groups) lanes.push_back(g.lanes);
    request.events = {2};
    EXPECT_EQ(ExportVariations(context, request).written, 3u);
    std::vector<int32_t> after;
    for (const BusGroup& g : model.trackLayout.groups) after.push_back(g.lanes);
    EXPECT_EQ(after, lanes);
}

// A folder path so long that only a short base name fits: the variations
// keep their numbers; where not even the number fits, nothing is written.
TEST_F(VariationsExportTest, AFolderNearTheLengthLimitKeepsTheNumbers) {
    std::string deep = folder;
    while (deep.size() < 480) deep += "/" + std::string(std::min<size_t>(200, 480 - deep.size()), 'd');
    // The last round adds a slash besides the letters, so the path can reach 481 bytes. If it
    // stood at 479 before, this cut leaves a slash at the end, and the next line turns that into a
    // letter to keep 480 real bytes. Each folder name stays near 200 characters, since file
    // systems commonly stop at 255.
    deep.resize(480);
    if (deep.back() == '/') deep.back() = 'd';
    ASSERT_TRUE(fs::create_directories(deep));
    request.folder = deep;
    request.name = "a very long name for a clip that will not fit whole";
    const VariationsResult result = ExportVariations(context, request);
    EXPECT_EQ(result.written, 3u);
    std::vector<std::string> names;
    for (const auto& entry : fs::directory_iterator(deep)) names.push_back(entry.path().filename().string());
    std::sort(names.begin(), names.end());
    // The folder and its slash take 481 bytes and "_01.wav" takes 7, which leaves 23: "a very long
    // name for a ", with its closing space kept.
    const std::string kept = request.name.substr(0, 511 - 481 - 7);
    EXPECT_EQ(names, (std::vector<std::string>{kept + "_01.wav", kept + "_02.wav", kept + "_03.wav"}));
    EXPECT_EQ(Prints(), 3u);

    // This folder is 480 + 1 + 25 = 506 bytes long. A slash and "_01.wav" would make 514, so no
    // name fits, and neither a file nor a ledger row may appear.
    std::string deeper = deep + "/" + std::string(25, 'e');
    ASSERT_TRUE(fs::create_directories(deeper));
    request.folder = deeper;
    const VariationsResult none = ExportVariations(context, request);
    EXPECT_EQ(none.written, 0u);
    EXPECT_TRUE(none.firstPath.empty());
    EXPECT_TRUE(fs::is_empty(deeper));
    EXPECT_EQ(Prints(), 3u);
}

}  // namespace
