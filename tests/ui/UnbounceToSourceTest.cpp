/*
 * Checks that a delivered clip on the timeline can be turned back into the events and layers
 * recorded in its file. The helpers write real WAV files: sources known to the file identity
 * cache, and a delivered file with the manifest in its iXML, which some tests edit first.
 * PlaceClip then puts that file on the timeline, and the restore runs either directly or as busy
 * work in two steps. The results are read from the project, the selection, the undo stack, the
 * toast, the activity notes and the list of missing sources. All of these outlive a test, so the
 * fixture clears them before and after.
 */
#include "ui/timeline/UnbounceToSource.h"

#include <gtest/gtest.h>

#include <cmath>
#include <filesystem>
#include <functional>
#include <set>
#include <string>
#include <vector>

#include "core/Activity.h"
#include "core/BusyWork.h"
#include "core/EventOps.h"
#include "core/ModelHooks.h"
#include "core/ShapeType.h"
#include "core/StatusToast.h"
#include "engine/AudioMixerState.h"
#include "ledger/ChannelConversion.h"
#include "ledger/ClipRestore.h"
#include "ledger/Manifest.h"
#include "library/FileIdentityCache.h"
#include "library/MissingSources.h"
#include "edits/ProjectContext.h"
#include "tests/library/WavFixture.h"
#include "tests/project/UserFolderEnv.h"
#include "ui/AppState.h"
#include "ui/UIState.h"
#include "tests/common/TestProject.h"

namespace {

namespace fs = std::filesystem;

// The open project with undo on it, in user folders of the test's own (the
// ledger is looked at when a file has no manifest).
class UnbounceToSourceTest : public UserFolderEnv {
protected:
    // The base class goes first, since root_ is used below for the sources folder. The undo
    // history is emptied because tests count its steps, and the 30 s length is short enough that a
    // restore at 40 s has to make the project grow.
    void SetUp() override {
        UserFolderEnv::SetUp();
        ProjectModel& m = TestProject().model;
        m.events.clear();
        m.blocks.clear();
        m.totalDuration = 30.0f;
        GetUIState() = UIState{};
        ClearUndoHistory(TestProject());
        ModelHooks hooks;
        SetModelHooks(hooks);
        GetStatusToast() = StatusToast{};
        GetActivityNotes().clear();
        ResetMissingSources();
        ClearClipManifestCache();
        sources = root_ + "/SFX";
        fs::create_directories(sources);
    }
    // Undoes in the shared state what SetUp and the test left there. The user folders are handed
    // back last, once nothing here needs them.
    void TearDown() override {
        SetModelHooks(ModelHooks{});
        ClearUndoHistory(TestProject());
        TestProject().model.events.clear();
        TestProject().model.blocks.clear();
        GetUIState() = UIState{};
        GetStatusToast() = StatusToast{};
        GetActivityNotes().clear();
        ResetMissingSources();
        ClearClipManifestCache();
        UserFolderEnv::TearDown();
    }
    static ProjectModel& Model() { return TestProject().model; }
    // Ids of this test's own: the file identity cache outlives the test.
    std::string Id(const std::string& name) const { return "id-" + name + "@" + root_; }

    // A library sound known to the file identity cache by id.
    ResultBlock Layer(const std::string& name, int eventIdx, float start) const {
        // The sound is written to disk before it is registered, because the size given to the
        // cache is read from the file. fmt and srcFmt are equal, so a layer counts as not
        // converted unless a test changes one of them.
        ResultBlock layer;
        layer.filepath = sources + "/" + name + ".wav";
        layer.fileId = Id(name);
        layer.eventIdx = eventIdx;
        layer.startTime = start;
        layer.duration = 1.0f;
        layer.fmt = 1;
        layer.srcFmt = 1;
        EXPECT_TRUE(wavfixture::WriteWav(layer.filepath, {}));
        RegisterFile(FileRef{layer.fileId, layer.filepath, 0, fs::file_size(layer.filepath)});
        return layer;
    }
    // A delivered file of three events (at 10, 11 and 12.5 s) and five layers
    // with its manifest; t0 10 s.
    std::string Delivered(std::vector<ResultBlock> layers) const {
        // Events and layers are both given in project time here, and the 10 s passed on is the
        // point the manifest counts from. On restore, that point lands on the clip's start: an
        // event at 11 s comes back at 40 + (11 - 10) = 41 s.
        std::vector<SyncEvent> events(3);
        const float times[] = {10.0f, 11.0f, 12.5f};
        for (int i = 0; i < 3; ++i) {
            events[size_t(i)].time = times[i];
            events[size_t(i)].duration = 1.0f;
            events[size_t(i)].shape = i == 1 ? ShapeBloom : ShapeSpot;
        }
        wavfixture::WavSpec spec;
        spec.ixml = EmbedManifestInIxml("", events, layers, 10.0f, "", {});
        const std::string path = root_ + "/Reel 3_Door.wav";
        EXPECT_TRUE(wavfixture::WriteWav(path, spec));
        return path;
    }
    // Delivered, with its manifest's JSON edited as an outside program might.
    std::string DeliveredEdited(std::vector<ResultBlock> layers, const std::string& from, const std::string& to) const {
        // This first file is written for its path, and the edited one replaces it below.
        const std::string path = Delivered(layers);
        std::vector<SyncEvent> events(3);
        // In the JSON the event times count from t0, so 10, 11 and 12.5 s are written as 0, 1 and
        // 2.5. Layer starts stay in project time. The tests that edit the text depend on both.
        const float times[] = {0.0f, 1.0f, 2.5f};
        for (int i = 0; i < 3; ++i) {
            events[size_t(i)].time = times[i];
            events[size_t(i)].duration = 1.0f;
        }
        std::string json = WriteManifestJson(events, layers, 10.0f, "", false);
        // Only the first match is replaced, and the text must match to the letter, spaces and
        // commas included. If the JSON's layout changes, the check fails and prints the JSON,
        // rather than letting a test pass on an unedited file.
        const size_t at = json.find(from);
        EXPECT_NE(at, std::string::npos) << json;
        if (at != std::string::npos) json.replace(at, from.size(), to);
        const ManifestPayload packed = DeflateManifest(json);
        wavfixture::WavSpec spec;
        spec.ixml = EmbedManifestInIxml("", events, layers, 10.0f, "", {});
        // The packed manifest is swapped inside iXML that was embedded in the normal way. The cut
        // runs from the opening tag up to the closing one, which stays, so the new text has to
        // bring its own opening tag with the codec's name.
        const size_t start = spec.ixml.find(kManifestTagStart);
        const size_t end = spec.ixml.find(kManifestTagClose, start);
        EXPECT_NE(end, std::string::npos);
        spec.ixml.replace(start, end - start, std::string(kManifestTagStart) + " enc=\"" + packed.codec + "\">" +
                                                  packed.payload);
        EXPECT_TRUE(wavfixture::WriteWav(path, spec));
        return path;
    }
    // Event 0 owns slam and creak, event 1 owns wind, event 2 owns glass and thud. The tests pick
    // layers by these positions, so the order matters. Each call also writes the five sounds and
    // registers them.
    std::vector<ResultBlock> FiveLayers() const {
        return {Layer("slam", 0, 10.0f), Layer("creak", 0, 10.2f), Layer("wind", 1, 11.0f), Layer("glass", 2, 12.5f),
                Layer("thud", 2, 12.6f)};
    }
    // The clip on the timeline at 40 s, after another event, selected.
    static int PlaceClip(const std::string& path) {
        ProjectModel& m = Model();
        m.events.push_back(MakePlacedEvent(2.0f, ShapeSpot, 1.0f));
        SyncEvent clip = MakePlacedEvent(40.0f, ShapeClip, 2.5f);
        clip.pinnedFile = path;
        clip.pinned = true;
        m.events.push_back(clip);
        ResultBlock clipLayer;
        clipLayer.eventIdx = 1;
        clipLayer.filepath = path;
        m.blocks.push_back(clipLayer);
        GetUIState().selectedEvents = {1};
        GetUIState().currentEvent = 1;
        return 1;
    }
    std::string sources;
};

TEST_F(UnbounceToSourceTest, TheClipBecomesItsLockedEventsAndLayersInOneUndoStep) {
    const int clip = PlaceClip(Delivered(FiveLayers()));
    EXPECT_EQ(RestoreEventsFromClip(TestProject(), clip), 5);
    EXPECT_EQ(GetStatusToast().text, "Restored 3 events / 5 layers, locked");
    EXPECT_FLOAT_EQ(GetStatusToast().seconds, 6.0f);
    EXPECT_TRUE(GetActivityNotes().empty());

    ProjectModel& m = Model();
    ASSERT_EQ(m.events.size(), 4u);
    EXPECT_EQ(m.events[0].shape, ShapeSpot) << "the other event stays";
    // Each event keeps its distance from t0: 0, 1 and 2.5 s after the clip's 40 s.
    const float times[] = {40.0f, 41.0f, 42.5f};
    for (int i = 0; i < 3; ++i) {
        EXPECT_FLOAT_EQ(m.events[size_t(i) + 1].time, times[i]);
        EXPECT_TRUE(m.events[size_t(i) + 1].locked);
    }
    EXPECT_EQ(m.events[2].shape, ShapeBloom);
    ASSERT_EQ(m.blocks.size(), 5u) << "the clip's layer went with it";
    EXPECT_EQ(m.blocks[0].filepath, sources + "/slam.wav") << "found by id";
    // The recorded event 0 is now event 1, after the one that stayed. In the same way thud goes
    // from event 2 to event 3.
    EXPECT_EQ(m.blocks[0].eventIdx, 1);
    // Creak started at 10.2 s, 0.2 s after t0, and so 0.2 s after the clip's start.
    EXPECT_FLOAT_EQ(m.blocks[1].startTime, 40.2f);
    EXPECT_EQ(m.blocks[4].eventIdx, 3);
    EXPECT_FALSE(m.blocks[4].muted);
    EXPECT_TRUE(m.hasBlocks);
    const UIState& ui = GetUIState();
    EXPECT_EQ(ui.selectedEvents, (std::set<int32_t>{1, 2, 3}));
    EXPECT_EQ(ui.currentEvent, 1);
    EXPECT_EQ(ui.currentTab, TabEvents);
    EXPECT_TRUE(ProjectModified());
    // The last event starts at 42.5 s and lasts 1 s.
    EXPECT_GE(m.totalDuration, 43.5f) << "the project grows to hold them";

    // Removing the clip and adding events and layers must count as one step, so a single undo
    // brings back both the clip and its place.
    ASSERT_EQ(TestProject().history.undoStack.size(), 1u);
    UndoLastStep(TestProject());
    ASSERT_EQ(m.events.size(), 2u);
    EXPECT_EQ(m.events[1].shape, ShapeClip);
    EXPECT_FLOAT_EQ(m.events[1].time, 40.0f);
}

TEST_F(UnbounceToSourceTest, AMissingSourceIsMutedListedAndNoted) {
    std::vector<ResultBlock> layers = FiveLayers();
    // Two things are needed to make the source impossible to find: the file at the recorded path
    // is deleted, and the id is changed to one the cache has never seen.
    fs::remove(layers[2].filepath);
    layers[2].fileId = Id("gone");
    const int clip = PlaceClip(Delivered(layers));
    // The list already holds this id with a count of 2. The restore must raise that entry to 3 and
    // not add a second one.
    MissingSource known;
    known.fileId = Id("gone");
    known.name = "wind.wav";
    known.eventCount = 2;
    GetMissingSources().missingSources.push_back(known);

    // The return value counts only layers whose sources were found. The fifth is still put on the
    // timeline at its own index, but muted and marked unplayable.
    EXPECT_EQ(RestoreEventsFromClip(TestProject(), clip), 4);
    const std::string message = "Restored 3 events / 4 layers - 1 source not found";
    EXPECT_EQ(GetStatusToast().text, message);
    EXPECT_EQ(GetStatusToast().lastNote, message);
    ASSERT_FALSE(GetActivityNotes().empty());
    EXPECT_EQ(GetActivityNotes().front().title, "Restored 3 events / 4 layers");
    EXPECT_EQ(GetActivityNotes().front().kind, 1);
    const ResultBlock& wind = Model().blocks[2];
    EXPECT_TRUE(wind.muted);
    EXPECT_TRUE(wind.unplayable);
    EXPECT_FALSE(Model().blocks[1].muted);
    ASSERT_EQ(GetMissingSources().missingSources.size(), 1u);
    EXPECT_EQ(GetMissingSources().missingSources[0].eventCount, 3) << "a listed file counts once more";
}

TEST_F(UnbounceToSourceTest, LayersLackingPartsOfTheirSourcesCountOnceAndAreListed) {
    std::vector<ResultBlock> layers = FiveLayers();
    // A scatter layer with three sources, of which only glass was written and registered. The two
    // shards have neither a file nor a known id.
    ResultBlock& scatter = layers[3];
    scatter.procMode = ProcScatter;
    scatter.scatterSources = {{sources + "/glass.wav", Id("glass"), "glass.wav"},
                              {sources + "/shard1.wav", Id("shard1"), "shard1.wav"},
                              {sources + "/shard2.wav", Id("shard2"), "shard2.wav"}};
    // The alloy layer finds its mid part, thud, but not its high part, hiss.
    ResultBlock& alloy = layers[4];
    alloy.procMode = ProcAlloy;
    alloy.alloyMid = {sources + "/thud.wav", Id("thud"), 0.0f, 1.0f, "thud.wav"};
    alloy.alloyHigh = {sources + "/hiss.wav", Id("hiss"), 0.0f, 1.0f, "hiss.wav"};
    const int clip = PlaceClip(Delivered(layers));
    EXPECT_EQ(RestoreEventsFromClip(TestProject(), clip), 3);
    // The message counts layers that lack something, 2 of 5, while the list below names each file:
    // two shards and hiss make three.
    EXPECT_EQ(GetStatusToast().text, "Restored 3 events / 3 layers - 2 sources not found");
    std::set<std::string> listed;
    for (const MissingSource& s : GetMissingSources().missingSources) listed.insert(s.fileId);
    EXPECT_EQ(listed, (std::set<std::string>{Id("shard1"), Id("shard2"), Id("hiss")}));
}

TEST_F(UnbounceToSourceTest, AConvertedChannelLayoutIsNamed) {
    std::vector<ResultBlock> layers = FiveLayers();
    layers[1].srcFmt = 0;  // a mono source delivered as stereo
    layers[3].srcFmt = 3;
    const int clip = PlaceClip(Delivered(layers));
    // Two layers are converted here, at index 1 and index 3. The note expected in the toast is the
    // one for the lower index.
    ResultBlock mono = layers[1];
    EXPECT_EQ(RestoreEventsFromClip(TestProject(), clip), 5);
    const std::string note = DescribeChannelConversion(mono);
    ASSERT_FALSE(note.empty());
    EXPECT_EQ(GetStatusToast().text, "Restored 3 events / 5 layers, locked,  delivered as " + note);
}

TEST_F(UnbounceToSourceTest, AStartBeyondRangeCountsAsZero) {
    // 1e39 is a valid number in JSON but larger than a float can hold, about 3.4e38, so it would
    // turn into infinity and spread to every time derived from it.
    const int clip = PlaceClip(DeliveredEdited(FiveLayers(), "\"t0\": 10,", "\"t0\": 1e39,"));
    ASSERT_EQ(RestoreEventsFromClip(TestProject(), clip), 5);
    ProjectModel& m = Model();
    ASSERT_EQ(m.blocks.size(), 5u);
    for (const ResultBlock& layer : m.blocks) EXPECT_TRUE(std::isfinite(layer.startTime)) << layer.filepath;
    // Slam is recorded at 10 s in project time. With t0 read as 0 it lies 10 s after the clip's
    // start: 40 + 10 = 50.
    EXPECT_FLOAT_EQ(m.blocks[0].startTime, 50.0f) << "read from 0 s, placed at the clip's 40 s";
    for (const SyncEvent& e : m.events) EXPECT_TRUE(std::isfinite(e.time));
    EXPECT_TRUE(std::isfinite(m.totalDuration));
}

TEST_F(UnbounceToSourceTest, AnEventAtNoFiniteTimeIsLeftOutWithItsLayers) {
    std::vector<ResultBlock> layers = FiveLayers();
    // The text with its comma matches the second event, the one at 1 s after t0. Wind is the only
    // layer on it, so four of the five remain.
    const int clip = PlaceClip(DeliveredEdited(layers, "\"time\": 1,", "\"time\": 1e39,"));
    EXPECT_EQ(RestoreEventsFromClip(TestProject(), clip), 4) << "the wind layer went with its event";
    ProjectModel& m = Model();
    // The event at 2 s that was there before, and the two recorded ones with usable times.
    ASSERT_EQ(m.events.size(), 3u);
    for (const SyncEvent& e : m.events) EXPECT_TRUE(std::isfinite(e.time));
    for (const ResultBlock& layer : m.blocks) EXPECT_EQ(layer.filepath.find("wind"), std::string::npos);
}

TEST_F(UnbounceToSourceTest, ARecordWhoseLayersNameNoEventKeepsTheClip) {
    std::vector<ResultBlock> layers = {Layer("slam", 0, 10.0f)};
    // The record has three events, so index 7 names none of them and its only layer has no owner.
    // With no layer left to restore, the clip, its layer, the undo stack and the toast all stay as
    // they were.
    const int clip = PlaceClip(DeliveredEdited(layers, "\"eventIdx\": 0,", "\"eventIdx\": 7,"));
    EXPECT_EQ(RestoreEventsFromClip(TestProject(), clip), 0);
    EXPECT_EQ(Model().events.size(), 2u);
    EXPECT_EQ(Model().events[1].shape, ShapeClip);
    EXPECT_EQ(Model().blocks.size(), 1u);
    EXPECT_TRUE(TestProject().history.undoStack.empty());
    EXPECT_EQ(GetStatusToast().text, "");
}

TEST_F(UnbounceToSourceTest, WithoutManifestOrPrintNothingChanges) {
    const std::string plain = root_ + "/plain.wav";
    ASSERT_TRUE(wavfixture::WriteWav(plain, {}));
    const int clip = PlaceClip(plain);
    // The clip's file is a valid WAV without a manifest, so neither the file nor the ledger in the
    // test's own folders has anything to restore.
    EXPECT_FALSE(ClipHasManifest(Model().events[size_t(clip)]));
    EXPECT_EQ(RestoreEventsFromClip(TestProject(), clip), 0);
    EXPECT_EQ(Model().events.size(), 2u);
    EXPECT_EQ(Model().blocks.size(), 1u);
    EXPECT_TRUE(TestProject().history.undoStack.empty());
    EXPECT_EQ(GetStatusToast().text, "");
    EXPECT_EQ(GetUIState().selectedEvents, std::set<int32_t>{1});

    const std::string printed = Delivered(FiveLayers());
    // Index 0 is an ordinary event, and 7 and -1 lie outside the list. All three must be turned
    // down before anything is changed.
    EXPECT_EQ(RestoreEventsFromClip(TestProject(), 0), 0) << "not a clip";
    EXPECT_EQ(RestoreEventsFromClip(TestProject(), 7), 0);
    EXPECT_EQ(RestoreEventsFromClip(TestProject(), -1), 0);
    // The clip now points to a file that could be restored, so the busy flag alone is what stops
    // the next call. This is also the one refusal here that leaves a message.
    Model().events[1].pinnedFile = printed;
    GetBusyWork().busy.store(true);
    EXPECT_EQ(RestoreEventsFromClip(TestProject(), 1), 0);
    GetBusyWork().busy.store(false);
    EXPECT_EQ(GetStatusToast().text, "Busy - try again in a moment");
    EXPECT_TRUE(TestProject().history.undoStack.empty());
    EXPECT_EQ(Model().events.size(), 2u);
}

// Runs the busy work the command started, as the frame driver would: the
// job, then its continuation on this thread.
void RunStartedBusyWork() {
    // ASSERT_TRUE ends only this function, not the test that calls it. If no work was started, the
    // caller's own checks still run afterwards.
    BusyWorkState& bw = GetBusyWork();
    ASSERT_TRUE(bw.busy.load());
    RunBusyJobGuarded(bw.job);
    // The continuation is moved out and the state is cleared before it runs. A restore is refused
    // while busy is set, so the flag has to be down by then, and the continuation is also free to
    // start new work.
    std::function<void()> then = std::move(bw.continuation);
    bw.job = nullptr;
    bw.continuation = nullptr;
    bw.done.store(false);
    bw.busy.store(false);
    if (then) then();
}

TEST_F(UnbounceToSourceTest, TheMenuReadsThePrintAsBusyWorkAndRestoresWhenItIsRead) {
    const int clip = PlaceClip(Delivered(FiveLayers()));
    EXPECT_TRUE(ClipHasManifest(Model().events[size_t(clip)]));
    const size_t before = Model().events.size();
    // The call only queues the read. The job and its continuation run when the helper is called,
    // and the event count is compared in between to show that the project is untouched until then.
    StartRestoreEventsFromClip(TestProject(), clip);
    EXPECT_EQ(Model().events.size(), before) << "nothing changes until the read has run off the interface thread";
    RunStartedBusyWork();
    EXPECT_EQ(GetStatusToast().text, "Restored 3 events / 5 layers, locked");
}

TEST_F(UnbounceToSourceTest, TheMenuAsksTheFileOnlyAndTheReadSaysWhenNoPrintIsFound) {
    const std::string plain = root_ + "/plain.wav";
    ASSERT_TRUE(wavfixture::WriteWav(plain, {}));
    const int other = PlaceClip(plain);
    EXPECT_FALSE(ClipHasManifest(Model().events[size_t(other)])) << "the menu asks the file's iXML only";
    const size_t now = Model().events.size();
    // The work is started even for a file without a manifest. The finished read then reports the
    // file's name in the toast, where the direct call in the earlier test stayed silent.
    StartRestoreEventsFromClip(TestProject(), other);
    RunStartedBusyWork();
    EXPECT_EQ(Model().events.size(), now);
    EXPECT_EQ(GetStatusToast().text, "No print found for plain.wav");
}

}  // namespace
