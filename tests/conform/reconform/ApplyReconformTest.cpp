/*
 * These tests build reconform plans by hand, run ApplyReconformPlan on a small project and check
 * every trace it leaves. The plan goes through the shared ReconformState, whose ready flag is
 * raised last; the apply then changes the project's events, layers, busses, length and undo
 * history, and reports through a toast, activity notes and the log. The earlier tests cover
 * imported clips, restored events and bus choice; the later ones cover a project that still holds
 * the delivered events and must be changed in place. State outside a test's own objects is reset
 * before and after it, and a test that applies more than once calls Clean where it needs the toast
 * and notes empty again.
 */
#include "conform/reconform/ApplyReconform.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <iterator>
#include <cstring>
#include <functional>
#include <string>
#include <utility>
#include <vector>

#include "conform/reconform/ReconformRun.h"
#include "core/Activity.h"
#include "core/FixedText.h"
#include "core/ModelHooks.h"
#include "core/StatusToast.h"
#include "engine/AudioMixerState.h"
#include "engine/EventRenderQueue.h"
#include "edits/ProjectContext.h"
#include "tests/conform/reconform/ReconformFixtures.h"
#include "tests/library/TempDir.h"
#include "tests/common/TestProject.h"

namespace {

using namespace reconformfixture;

// Makes the record of a bus as a print carries it. Each slot pair is format first, count second:
// {2, 1} is expected to come out as a slot with fmt 2 and n 1.
DeliveredGroup Bus(int32_t id, const std::string& name, std::vector<std::pair<int32_t, int32_t>> slots = {},
                   float lufs = -23.0f) {
    DeliveredGroup g;
    g.busId = id;
    g.name = name;
    g.slots = std::move(slots);
    g.targetLUFS = lufs;
    return g;
}

// A restore group of one print, its entries given.
ReconformItem Group(std::vector<SyncEvent> events, std::vector<ResultBlock> layers, std::vector<RestoreEntry> entries,
                    const std::string& track = "FX 1") {
    // Two indices point into the events given here: a layer's eventIdx and an entry's eventIndex.
    // The tests also pass entries whose index lies outside the events, to see them skipped.
    ReconformItem item;
    item.isRestoreGroup = true;
    item.clip = ReturnedClip(track, "Door ~QX000G40R4.wav", "/m/door.wav");
    item.provenance.kind = ProvenanceIdentified;
    item.provenance.printId = "print-1";
    item.provenance.events = std::move(events);
    item.provenance.layers = std::move(layers);
    item.restoreEntries = std::move(entries);
    return item;
}

// Leaving sources empty restores the event with all its recorded layers, and leaving the track
// empty falls back on the track of the item's clip.
RestoreEntry Entry(int32_t event, float move, std::vector<std::string> sources = {}, const std::string& track = {}) {
    RestoreEntry e;
    e.eventIndex = event;
    e.moveSec = move;
    e.layerSources = std::move(sources);
    e.trackName = track;
    return e;
}

// An item placed as a plain clip unless a test adds provenance events. Gain, source offset and
// length have values the placed event is later compared with. An empty media path stands for a
// clip whose media was not resolved.
ReconformItem ClipItem(const std::string& track, const std::string& media, double start) {
    ReconformItem item;
    item.clip = ReturnedClip(track, "Take 1", media);
    item.clip.gain = 0.5;
    item.startSec = item.startSecClamped = start;
    item.sourceOffsetSec = 0.25;
    item.lengthSec = 1.5;
    return item;
}

// Holds the project under test and the plan to apply. The reconform state, toast, activity notes,
// render queue and model hooks are reached through global accessors, so they outlive a test and
// have to be reset or put back by the fixture.
class ApplyReconformTest : public ::testing::Test {
protected:
    void SetUp() override {
        context_.refuseEdit = &RefuseEditWhileBusy;
        ClearUndoHistory(context_);
        // Read before SetModelHooks replaces them, so that TearDown can put the earlier hooks
        // back.
        savedHooks_ = GetModelHooks();
        ModelHooks hooks;
        // A fixed playhead gives the apply a known place to seek to: the status line test expects
        // a play position of 2.5 s times the sample rate.
        hooks.playheadSeconds = [] { return 2.5f; };
        SetModelHooks(hooks);
        model.totalDuration = 90.0f;
        // It takes index 0, so the first event an apply adds is index 1 in every test that keeps
        // this one. Tests that assign model.events replace it and count from 0.
        model.events.resize(1);  // the user's own event
        AudioMixerState& mixer = context_.mixer;
        // An apply that makes a bus writes the mixer values at that bus's index, so these are kept
        // for TearDown.
        savedGains_ = mixer.groupGains;
        savedMute_ = mixer.groupMute;
        savedSolo_ = mixer.groupSolo;
        savedTargets_ = mixer.groupTargetLufs;
        std::copy(std::begin(mixer.reverb.groupSends), std::end(mixer.reverb.groupSends), savedSends_.begin());
        Clean();
    }
    void TearDown() override {
        Clean();
        AudioMixerState& mixer = context_.mixer;
        mixer.groupGains = savedGains_;
        mixer.groupMute = savedMute_;
        mixer.groupSolo = savedSolo_;
        mixer.groupTargetLufs = savedTargets_;
        std::copy(savedSends_.begin(), savedSends_.end(), std::begin(mixer.reverb.groupSends));
        ClearUndoHistory(context_);
        SetModelHooks(savedHooks_);
    }
    // Clears what an apply reads from and reports to. It leaves the model, the undo history and
    // the fixture's own plan alone, so events from an earlier apply stay in the project and later
    // indices count on from them.
    void Clean() {
        ReconformState& state = GetReconformState();
        state.reconformReady = false;
        state.session = AafImportSession{};
        state.plan = ReconformPlan{};
        GetStatusToast() = StatusToast{};
        GetActivityNotes().clear();
        GetEventRenderQueue().audioUpdateRequested = false;
        AudioMixerState& mixer = context_.mixer;
        mixer.Seek(0.0);
        // Lowered after the Seek, so that this rewind cannot leave the flag raised and pass for
        // the seek an apply is expected to make.
        mixer.seekPending = false;
    }
    // Hands the plan over as a finished run does and applies it, the log kept.
    ReconformApplied Apply() {
        ReconformState& state = GetReconformState();
        // One session clip for each item, because a file without clips and a file whose clips are
        // all unresolved are reported in different words.
        state.session.clips.resize(plan.items.size());
        // A copy, since the apply empties the plan in the state. The fixture's plan survives and
        // can be applied a second time.
        state.plan = plan;
        state.reconformReady = true;
        // Every capture has to be ended by GetCapturedStdout before the next begins, as GoogleTest
        // allows only one at a time.
        testing::internal::CaptureStdout();
        ReconformApplied applied = ApplyReconformPlan(context_);
        log = testing::internal::GetCapturedStdout();
        return applied;
    }
    // The bounds check turns a missing event into a failed test instead of a read past the end.
    // The reference does not survive an apply that adds events, since the vector may reallocate.
    const SyncEvent& Event(int32_t idx) const { return model.events.at(static_cast<size_t>(idx)); }
    // Looks through the active busses only and returns the bus id, not its index. The -1 for an
    // unknown name is also the groupOverride of an event left on its home bus.
    int32_t BusIdOf(const std::string& name) const {
        for (int g = 0; g < ActiveBusCount(model.trackLayout); ++g)
            if (FixedTextView(model.trackLayout.groups[g].name) == name) return model.trackLayout.groups[g].busId;
        return -1;
    }

    ProjectContext context_;
    ProjectModel& model = context_.model;
    ReconformPlan plan;
    std::string log;
    ModelHooks savedHooks_;
    std::array<float, kMixerGroups> savedGains_{}, savedTargets_{};
    std::array<bool, kMixerGroups> savedMute_{}, savedSolo_{};
    std::array<float, kReverbGroupSends> savedSends_{};
};

// Fills the state directly instead of calling Apply, which would overwrite the plan and its
// warnings with the fixture's. With no clips to import, the session's note becomes the reason in
// the toast, and the undo history and unsaved flag must stay untouched.
TEST_F(ApplyReconformTest, AnUnreadableFileReportsNothingImportableAndChangesNothing) {
    ReconformState& state = GetReconformState();
    state.session.notes = {"could not open AAF: /stage/Reel 1.aaf"};
    state.plan.warnings = {"not logged"};
    state.reconformReady = true;
    testing::internal::CaptureStdout();
    const ReconformApplied applied = ApplyReconformPlan(context_);
    log = testing::internal::GetCapturedStdout();
    EXPECT_EQ(GetStatusToast().text,
              "Reconform: nothing importable (no clips found in the file - could not open AAF: /stage/Reel 1.aaf)");
    EXPECT_FLOAT_EQ(GetStatusToast().seconds, 10.0f);
    EXPECT_EQ(GetActivityNotes().size(), 1u);
    EXPECT_NE(log.find("[Reconform] could not open AAF: /stage/Reel 1.aaf\n"), std::string::npos);
    EXPECT_TRUE(context_.history.undoStack.empty()) << "nothing to undo";
    EXPECT_FALSE(HasUnsavedChanges(context_));
    EXPECT_EQ(model.events.size(), 1u);
    EXPECT_TRUE(applied.select.empty());
    EXPECT_FALSE(state.reconformReady.load());
    EXPECT_TRUE(state.session.notes.empty() && state.plan.warnings.empty()) << "the run is used up";

    // Clips whose media nothing resolved, and no notes.
    plan = ReconformPlan{};
    // The session now has one clip but its media path is empty, so the reason changes from no
    // clips found to media unresolved.
    plan.items = {ClipItem("FX", "", 1.0)};
    Apply();
    EXPECT_EQ(GetStatusToast().text, "Reconform: nothing importable (media unresolved for every clip)");
    EXPECT_TRUE(context_.history.undoStack.empty());
}

// A refusal recorded by the reader takes the place of the whole "nothing importable" wording in
// the toast, while the notes still go to the log line by line.
TEST_F(ApplyReconformTest, ARefusedFileGivesTheReadersReasonNotNoClips) {
    ReconformState& state = GetReconformState();
    state.session.notes = {"could not open AAF: /stage/Reel 1.aaf",
                           "the AAF reader refused the file: element of \"Parameters-b03\" does not hold its key"};
    state.session.refusal =
        "this AAF stores its effects in a way Tessaloom cannot read (element of \"Parameters-b03\" does not hold its key)";
    state.reconformReady = true;
    testing::internal::CaptureStdout();
    ApplyReconformPlan(context_);
    log = testing::internal::GetCapturedStdout();
    EXPECT_EQ(GetStatusToast().text,
              "Reconform: this AAF stores its effects in a way Tessaloom cannot read (element of \"Parameters-b03\" "
              "does not hold its key)");
    EXPECT_EQ(GetActivityNotes().size(), 1u);
    EXPECT_NE(log.find("[Reconform] the AAF reader refused the file: element of \"Parameters-b03\" does not hold its "
                       "key\n"),
              std::string::npos)
        << log;
    EXPECT_TRUE(context_.history.undoStack.empty());
    EXPECT_TRUE(state.session.refusal.empty()) << "the run is used up";
}

// A plan without items is a success when it counts unmoved events. That count is what tells an
// unchanged session from a file that gave nothing, and it must not create an undo step.
TEST_F(ApplyReconformTest, AnUnchangedSessionSaysNothingMovedAndChangesNothing) {
    plan.unmovedEvents = 3;
    const ReconformApplied applied = Apply();
    EXPECT_FALSE(applied.changed);
    EXPECT_EQ(GetStatusToast().text, "Reconform: nothing moved - 3 event(s) where the delivery put them");
    EXPECT_TRUE(GetActivityNotes().empty()) << "all is well: a toast";
    EXPECT_TRUE(context_.history.undoStack.empty());
    EXPECT_EQ(model.events.size(), 1u);

    // One missing event beside two unmoved ones still changes nothing in the model, but it adds a
    // count to the toast and leaves an activity note.
    plan = ReconformPlan{};
    plan.unmovedEvents = 2;
    plan.notRestored = {"door slam @ 12.500 s"};
    Apply();
    EXPECT_EQ(GetStatusToast().text,
              "Reconform: nothing moved - 2 event(s) where the delivery put them, 1 not in the returned file");
    EXPECT_EQ(GetActivityNotes().size(), 1u) << "an event missing from the returned file is worth a note";
}

// The group has three events and five entries; indices 7 and -1 are out of range, so three are
// restored. With the user's event and the placed clip that makes 1 + 3 + 1 = 5 events: restored
// ones at 1 to 3, the clip at 4.
TEST_F(ApplyReconformTest, TheStatusLineCountsRestoredEventsMissedEventsAndPlacedClips) {
    plan.items = {Group({EventAt(2.0f), EventAt(4.0f), EventAt(6.0f)}, {},
                        {Entry(0, 1.0f), Entry(1, 1.0f), Entry(2, 1.0f), Entry(7, 1.0f), Entry(-1, 1.0f)}),
                  ClipItem("FX 2", "/m/take.wav", 12.0)};
    plan.notRestored = {"door @ 1.000 s", "event @ 3.000 s"};
    plan.reverbStemsSkipped = 1;
    plan.approximateLists = 1;
    plan.edgeMoves = 2;
    const ReconformApplied applied = Apply();
    EXPECT_NE(log.find("[Reconform] host pieces: 0 attached to their clips, 0 kept as clips; 1 reverb stem(s) "
                       "skipped\n"),
              std::string::npos)
        << log;
    EXPECT_NE(log.find("[Reconform] moves: 0 matched exactly, 0 located by correlation (processed), 2 from clip "
                       "edges (some layer lists approximate)\n"),
              std::string::npos)
        << log;
    EXPECT_EQ(GetStatusToast().text,
              "AAF: 3 event(s) restored, 2 not in the returned file, 1 imported as clips (selected), Undo reverses");
    EXPECT_FLOAT_EQ(GetStatusToast().seconds, 8.0f);
    EXPECT_EQ(GetActivityNotes().size(), 1u) << "something was not restored";
    EXPECT_EQ(model.events.size(), 5u) << "entries out of range are skipped";
    // When clips were placed, only they are selected. The restored events go to the build list
    // instead, since their layers still have to be made.
    EXPECT_EQ(applied.select, std::vector<int32_t>{4}) << "the placed clip";
    EXPECT_EQ(applied.build, (std::vector<int32_t>{1, 2, 3}));
    EXPECT_TRUE(HasUnsavedChanges(context_));
    EXPECT_TRUE(GetEventRenderQueue().audioUpdateRequested.load());
    EXPECT_EQ(context_.mixer.playPosition.load(), int64_t(2.5 * context_.mixer.sampleRate.load()));
    EXPECT_TRUE(context_.mixer.seekPending.load());
    EXPECT_NE(log.find("[Reconform] not in the returned AAF, not restored: door @ 1.000 s\n"), std::string::npos);

    const SyncEvent& clip = Event(4);
    EXPECT_EQ(clip.shape, ShapeClip);
    EXPECT_FLOAT_EQ(clip.time, 12.0f);
    EXPECT_EQ(clip.pinnedFile, "/m/take.wav");
    EXPECT_TRUE(clip.pinned && clip.locked);
    EXPECT_FLOAT_EQ(clip.gain, 0.5f);
    EXPECT_FLOAT_EQ(clip.clipSourceOffset, 0.25f);
    EXPECT_FLOAT_EQ(clip.clipSourceDuration, 1.5f);
    // A negative fade means that none was set, which differs from a measured fade of zero.
    EXPECT_LT(clip.clipFadeIn, 0.0f) << "no measured fade keeps the new event's";
    // The event's words keep the track name as returned, while the bus below is found by the name
    // without its number: "FX 2" goes to the bus FX.
    EXPECT_STREQ(clip.keywords, "FX 2");
    EXPECT_EQ(clip.groupOverride, BusIdOf("FX"));

    // Everything restored and nothing unresolved: only a toast.
    Clean();
    // The model still holds the five events of the first apply, so this event lands at index 5.
    // The count of clips linked by name is what adds the sentence about processing to the toast.
    plan = ReconformPlan{};
    plan.items = {Group({EventAt(2.0f)}, {}, {Entry(0, 0.0f)})};
    plan.linkedByNameCount = 1;
    const ReconformApplied restoredOnly = Apply();
    EXPECT_EQ(GetStatusToast().text,
              "AAF: 1 event(s) restored, Undo reverses - audio was re-authored downstream, so any processing applied "
              "there is not in the restored layers");
    EXPECT_TRUE(GetActivityNotes().empty());
    EXPECT_EQ(restoredOnly.select, std::vector<int32_t>{5}) << "without clips, the restored events";

    Clean();
    plan = ReconformPlan{};
    plan.items = {ClipItem("FX", "/m/a.wav", 0.0)};
    // Unresolved clips do not stop the others from being placed, but they are counted in the toast
    // and call for an activity note.
    plan.unresolvedCount = 2;
    Apply();
    EXPECT_EQ(GetStatusToast().text, "AAF: 0 event(s) restored, 1 imported as clips (selected), 2 unresolved, Undo reverses");
    EXPECT_EQ(GetActivityNotes().size(), 1u);
}

// The returned pan of 0.25 becomes panX -0.5, which is 2 * 0.25 - 1. The second clip carries no
// pan and must not be marked as panned by hand.
TEST_F(ApplyReconformTest, APlacedClipKeepsItsReturnedGainAndPan) {
    ReconformItem panned = ClipItem("FX", "/m/a.wav", 1.0);
    panned.clip.gain = 0.5;
    panned.clip.panned = true;
    panned.clip.pan = 0.25;
    plan.items = {panned, ClipItem("FX", "/m/b.wav", 2.0)};
    Apply();
    ASSERT_EQ(model.events.size(), 3u);
    const SyncEvent& left = model.events[1];
    EXPECT_FLOAT_EQ(left.gain, 0.5f);
    EXPECT_TRUE(left.panManual);
    EXPECT_FLOAT_EQ(left.panX, -0.5f);
    EXPECT_FLOAT_EQ(left.panY, 1.0f);
    EXPECT_FALSE(model.events[2].panManual) << "a clip without a pan keeps the default";
}

// Restored pins come from the print's layer records, each path once and without empty ones: four
// records for the door give two files. Entries may name the same event twice, and each gives an
// event of its own: the door appears at 2 - 5, held at 0, and at 2 + 1 = 3 s.
TEST_F(ApplyReconformTest, RestoredEventsTakeTheirMoveLayersAndTrack) {
    SyncEvent door = EventAt(2.0f);
    SetFixedText(door.keywords, "door");
    door.pinnedFiles = {"/sfx/old.wav"};
    SyncEvent late = EventAt(30.0f);
    late.pinnedFiles = {"/sfx/kept.wav"};
    const std::vector<ResultBlock> layers = {LayerAt(0, "/sfx/door.wav", 2.0f), LayerAt(0, "/sfx/creak.wav", 2.0f),
                                             LayerAt(0, "/sfx/door.wav", 2.5f), LayerAt(0, "", 2.0f)};
    plan.items = {Group({door, late}, layers,
                        {Entry(0, -5.0f), Entry(0, 1.0f, {"/sfx/creak.wav"}, "FX 2"), Entry(1, 0.5f)})};
    // Not a restore group, but a clip that carries the print's events. They are placed relative to
    // the clip's start at 10 s, so the door at 2 s lands at 12 s and the late event at 30 s lands
    // at 40 s.
    ReconformItem identified = ClipItem("FX 3", "/m/hit.wav", 10.0);
    identified.provenance.events = {door, late};
    identified.provenance.layers = layers;
    plan.items.push_back(identified);
    Apply();
    // The user's event, three from the group's entries and two from the identified clip.
    ASSERT_EQ(model.events.size(), 6u);

    EXPECT_FLOAT_EQ(Event(1).time, 0.0f) << "moved -5 s from 2 s";
    EXPECT_STREQ(Event(1).keywords, "door");
    EXPECT_EQ(Event(1).pinnedFiles, (std::vector<std::string>{"/sfx/door.wav", "/sfx/creak.wav"}));
    EXPECT_EQ(Event(1).pinnedFileIds.size(), 2u);
    EXPECT_TRUE(Event(1).pinned && Event(1).exactLayers);
    EXPECT_EQ(Event(1).groupOverride, BusIdOf("FX"));
    EXPECT_FLOAT_EQ(Event(2).time, 3.0f);
    EXPECT_EQ(Event(2).pinnedFiles, std::vector<std::string>{"/sfx/creak.wav"});
    EXPECT_EQ(Event(2).groupOverride, BusIdOf("FX")) << "the entry's track, normalised";
    EXPECT_FLOAT_EQ(Event(3).time, 30.5f);
    // The late event has a recorded pin but no layer. In a restore group that pin is dropped,
    // while the same event from an identified clip keeps it, as the last event below shows.
    EXPECT_TRUE(Event(3).pinnedFiles.empty()) << "no layers: nothing pinned";
    EXPECT_FALSE(Event(3).pinned || Event(3).exactLayers);

    EXPECT_FLOAT_EQ(Event(4).time, 12.0f) << "an identified clip's events at the clip";
    EXPECT_EQ(Event(4).pinnedFiles.size(), 2u);
    EXPECT_FLOAT_EQ(Event(5).time, 40.0f);
    EXPECT_EQ(Event(5).pinnedFiles, std::vector<std::string>{"/sfx/kept.wav"}) << "recorded pins stay";
    EXPECT_EQ(Event(5).groupOverride, BusIdOf("FX"));
    // Tracks "FX 1", "FX 2" and "FX 3" all reduce to the same name, so one bus is made and shared
    // by the five events.
    EXPECT_NE(log.find("[Reconform] busses: 0 event(s) on the bus they were made on, 0 on this project's home for "
                       "their shape, 5 on their AAF track's bus; made: FX\n"),
              std::string::npos)
        << log;
}

// Follows the order in which a bus is chosen: the event's own bus as recorded in the print, else
// the print's home for the event's shape, else the project's home. A recorded bus is matched to
// the project by name, because ids from the print mean nothing in this layout.
TEST_F(ApplyReconformTest, PrintBussesAreFoundOrMade) {
    TrackLayout& layout = model.trackLayout;
    const std::string home(FixedTextView(layout.groups[BusIndexForShape(layout, ShapeBloom)].name));
    SyncEvent onFx = EventAt(1.0f);
    onFx.groupOverride = 4;
    SyncEvent onGone = EventAt(2.0f);
    onGone.groupOverride = 9;  // no record: the shape's home decides
    SyncEvent bloom = EventAt(3.0f, 1.0f, ShapeBloom);
    SyncEvent fill = EventAt(4.0f, 1.0f, ShapeFill);
    SyncEvent scatter = EventAt(5.0f, 1.0f, ShapeScatter);
    ReconformItem group = Group({onFx, onGone, bloom, fill, scatter}, {},
                                {Entry(0, 0.0f), Entry(1, 0.0f), Entry(2, 0.0f), Entry(3, 0.0f), Entry(4, 0.0f)});
    group.provenance.busses = {Bus(4, "FX", {{2, 1}, {0, 2}}, -20.0f), Bus(5, "BG"), Bus(6, home)};
    // Indexed by shape. Scatter would need a fifth entry, so the print has no answer for it and
    // the event stays on the project's own home.
    group.provenance.shapeHome = {4, 6, 4, 5};  // Spot, Bloom, Contour, Fill; none for Scatter
    // Another print whose Spot home is named like this project's first bus.
    ReconformItem spots = Group({EventAt(6.0f)}, {}, {Entry(0, 0.0f)});
    spots.provenance.busses = {Bus(7, std::string(FixedTextView(layout.groups[0].name)))};
    spots.provenance.shapeHome = {7};
    plan.items = {group, spots};
    Apply();
    const int32_t fx = BusIdOf("FX");
    ASSERT_GE(fx, 0);
    // FX was made first and BG after it, so FX is the last active bus but one. Its colour and its
    // place in the order are both expected to equal that index.
    const BusGroup& made = layout.groups[ActiveBusCount(layout) - 2];
    EXPECT_STREQ(made.name, "FX");
    EXPECT_FLOAT_EQ(made.targetLUFS, -20.0f);
    ASSERT_EQ(made.slotCount, 2);
    EXPECT_EQ(made.slots[0].fmt, 2);
    EXPECT_EQ(made.slots[0].n, 1);
    EXPECT_EQ(made.slots[1].fmt, 0);
    EXPECT_EQ(made.slots[1].n, 2);
    EXPECT_EQ(made.colorIdx, ActiveBusCount(layout) - 2);
    EXPECT_EQ(layout.busOrder[ActiveBusCount(layout) - 2], ActiveBusCount(layout) - 2);
    EXPECT_EQ(Event(1).groupOverride, fx);
    EXPECT_EQ(Event(2).groupOverride, fx) << "an unknown bus id: the shape's home in the print";
    EXPECT_EQ(Event(3).groupOverride, -1) << "the print's home is named like this project's home";
    EXPECT_EQ(Event(4).groupOverride, BusIdOf("BG"));
    EXPECT_EQ(Event(5).groupOverride, -1);
    EXPECT_EQ(Event(6).groupOverride, -1) << "at home on the first bus";
    // The five include the Bloom event and the Spot of the second print: their override is -1, yet
    // the print's bus was found, by name, to be the project's own home. The one counted separately
    // is the Scatter event.
    EXPECT_NE(log.find("[Reconform] busses: 5 event(s) on the bus they were made on, 1 on this project's home for "
                       "their shape, 0 on their AAF track's bus; made: FX, BG\n"),
              std::string::npos)
        << log;
}

TEST_F(ApplyReconformTest, AFullLayoutKeepsTheHomeBus) {
    TrackLayout& layout = model.trackLayout;
    std::vector<std::string> made;
    // The loop ends because each name is new and so adds a bus. The name carries the index the bus
    // will take, which the last check relies on when it looks up "Bus 5" at index 5.
    while (ActiveBusCount(layout) < kMaxBusses)
        FindOrAddBus(layout, "Bus " + std::to_string(ActiveBusCount(layout)), {}, -24.0f, made);
    // Kept to show that a bus that finds no room does not use up an id.
    const int32_t nextId = layout.nextBusId;
    SyncEvent onFx = EventAt(1.0f);
    onFx.groupOverride = 4;
    ReconformItem group = Group({onFx}, {}, {Entry(0, 0.0f)});
    group.provenance.busses = {Bus(4, "FX")};
    plan.items = {group, ClipItem("Dialog", "/m/d.wav", 1.0)};
    Apply();
    EXPECT_EQ(Event(1).groupOverride, -1);
    EXPECT_EQ(Event(2).groupOverride, -1) << "placed clips too";
    EXPECT_EQ(layout.nextBusId, nextId);
    EXPECT_NE(log.find("0 event(s) on the bus they were made on, 1 on this project's home for their shape, 0 on "
                       "their AAF track's bus\n"),
              std::string::npos)
        << log;
    // The limit holds only for making busses. A name that is already in the full layout must still
    // be found.
    EXPECT_EQ(FindOrAddBus(layout, "Bus 5", {}, -24.0f, made), layout.groups[5].busId) << "an existing name still counts";
}

// Mixer state is kept by bus index, not by id. Unless it were reset, the new FX bus would start
// muted, soloed and at a quarter of its gain. The delivered target of -20 has to reach the mixer
// as well as the layout.
TEST_F(ApplyReconformTest, AMadeBusStartsWithAFreshMixerState) {
    AudioMixerState& mixer = context_.mixer;
    constexpr int kIndex = 3;
    // A removed bus left its mixer state at the index the made bus takes.
    model.trackLayout.busCount = kIndex;
    mixer.groupMute[kIndex] = true;
    mixer.groupSolo[kIndex] = true;
    mixer.groupGains[kIndex] = 0.25f;
    mixer.reverb.groupSends[kIndex] = 0.9f;
    SyncEvent onFx = EventAt(1.0f);
    onFx.groupOverride = 4;
    ReconformItem group = Group({onFx}, {}, {Entry(0, 0.0f)});
    group.provenance.busses = {Bus(4, "FX", {}, -20.0f)};
    plan.items = {group};
    Apply();
    ASSERT_STREQ(model.trackLayout.groups[kIndex].name, "FX");
    EXPECT_FALSE(mixer.groupMute[kIndex]);
    EXPECT_FALSE(mixer.groupSolo[kIndex]);
    EXPECT_FLOAT_EQ(mixer.groupGains[kIndex], 1.0f);
    EXPECT_FLOAT_EQ(mixer.reverb.groupSends[kIndex], kNewBusSend);
    EXPECT_FLOAT_EQ(mixer.groupTargetLufs[kIndex], -20.0f);
}

// Covers values inside, above and below the range, and the two that ordinary limiting may miss.
// NaN compares false with both bounds, so a plain std::clamp would let it through; here it has to
// end at the minimum.
TEST_F(ApplyReconformTest, AMadeBussLoudnessTargetIsHeldToTheStoredRange) {
    struct Case {
        float given;
        float kept;
    };
    const Case cases[] = {{-20.0f, -20.0f}, {0.0f, kMaxBusTargetLufs}, {-90.0f, kMinBusTargetLufs},
                          {NAN, kMinBusTargetLufs}, {INFINITY, kMaxBusTargetLufs}};
    TrackLayout& layout = model.trackLayout;
    std::vector<std::string> made;
    for (const Case& c : cases) {
        // The list of made busses grows with each call, so every case gets a name not used before
        // and the bus checked below is the one just added.
        const std::string name = "Bus " + std::to_string(made.size());
        ASSERT_GE(FindOrAddBus(layout, name, {}, c.given, made), 0);
        EXPECT_FLOAT_EQ(layout.groups[ActiveBusCount(layout) - 1].targetLUFS, c.kept) << c.given;
    }
}

// A made-up or empty track name gives -1 and makes no bus. Other names are reduced first: "Dialog
// 2.wav" and "Dialog-1" both become "Dialog", which is also the key under which the plan holds the
// slots for a new bus.
TEST_F(ApplyReconformTest, TrackNamesGiveBussesUnlessMadeUp) {
    TrackLayout& layout = model.trackLayout;
    plan.generatedTrackNames = {"Track 3"};
    plan.trackBusClasses["Dialog"] = {{2, 1}, {0, 3}};
    std::vector<std::string> made;
    EXPECT_EQ(BusForTrackName(layout, plan, "Track 3", made), -1);
    EXPECT_EQ(BusForTrackName(layout, plan, "", made), -1);
    EXPECT_TRUE(made.empty());
    const int32_t dialog = BusForTrackName(layout, plan, "Dialog 2.wav", made);
    EXPECT_GE(dialog, 0);
    EXPECT_EQ(BusForTrackName(layout, plan, "Dialog-1", made), dialog);
    EXPECT_EQ(made, std::vector<std::string>{"Dialog"});
    const BusGroup& g = layout.groups[ActiveBusCount(layout) - 1];
    EXPECT_EQ(g.slotCount, 2);
    EXPECT_EQ(g.slots[0].fmt, 2);
    EXPECT_EQ(g.slots[1].n, 3);
    EXPECT_FLOAT_EQ(g.targetLUFS, -24.0f);

    // The name is 30 + 2 + 1 = 33 bytes long. A cut after 31 bytes would keep half of the two-byte
    // character, so the stored name has to stop at 30.
    const std::string longName = std::string(30, 'a') + "\xC3\xA9" + "z";  // the 31st byte starts a character
    EXPECT_GE(FindOrAddBus(layout, longName, {}, -24.0f, made), 0);
    EXPECT_EQ(made.back(), std::string(30, 'a')) << "cut whole characters only";
}

// The length comes from what the clip plays, not from its duration of 2 s. From an offset of 4 s,
// 6 s of the 10 s file remain; at rate 2 they last 3 s, so the clip ends at 100 + 3 = 103 s.
TEST_F(ApplyReconformTest, ARestoredClipLengthensTheProjectByWhatItPlays) {
    libtest::TempDir dir;
    const std::string audio = dir.File("hit.wav");
    wavfixture::WavSpec spec;
    spec.frames = 480000;  // 10 s
    ASSERT_TRUE(wavfixture::WriteWav(audio, spec));
    SyncEvent clip = EventAt(100.0f, 2.0f, ShapeClip);
    clip.pinnedFile = audio;
    clip.pinned = true;
    clip.clipSourceOffset = 4.0f;
    // Zero stands for no set length, which means that the clip plays to the end of its file.
    clip.clipSourceDuration = 0.0f;
    clip.clipPitchRate = 2.0f;
    plan.items = {Group({clip}, {}, {Entry(0, 0.0f)})};
    Apply();
    EXPECT_FLOAT_EQ(model.totalDuration, 104.0f) << "ends at 103, one second of room";

    model.totalDuration = 90.0f;
    clip.pinnedFile = dir.File("gone.wav");
    plan.items = {Group({clip}, {}, {Entry(0, 0.0f)})};
    Apply();
    EXPECT_FLOAT_EQ(model.totalDuration, 90.0f) << "a file that cannot be measured changes nothing";

    // The move counts too: 95 + 2 + 4 = 101 s, and one second of room makes 102.
    plan.items = {Group({EventAt(95.0f, 4.0f)}, {}, {Entry(0, 2.0f)})};
    Apply();
    EXPECT_FLOAT_EQ(model.totalDuration, 102.0f) << "other events end after their duration";
}

// The group is importable, so the apply goes ahead although its only entry is out of range and no
// event is added. That is reported as a change, unlike a plan with nothing in it.
TEST_F(ApplyReconformTest, AnApplyThatRestoresNothingStillCountsAsAChange) {
    plan.items = {Group({EventAt(2.0f)}, {}, {Entry(5, 0.0f)})};  // its entry names no recorded event
    const ReconformApplied applied = Apply();
    EXPECT_TRUE(applied.changed) << "the interface clears its selection";
    EXPECT_TRUE(applied.select.empty());
    EXPECT_EQ(model.events.size(), 1u);

    plan = ReconformPlan{};
    EXPECT_FALSE(Apply().changed) << "nothing importable leaves the selection";
}

// Events, made busses and the project's length have to be one step. If the length or layout were
// written outside it, an undo would leave a longer project or empty busses behind.
TEST_F(ApplyReconformTest, OneUndoReversesTheWholeApply) {
    const TrackLayout before = model.trackLayout;
    SyncEvent onFx = EventAt(1.0f);
    onFx.groupOverride = 4;
    // The second event goes to 70 + 2 = 72 s, beyond the 60 s set below. Both groups of changes,
    // two restored events and two placed clips, give five events with the user's own.
    ReconformItem group = Group({onFx, EventAt(70.0f)}, {}, {Entry(0, 0.0f), Entry(1, 2.0f)});
    group.provenance.busses = {Bus(4, "FX")};
    plan.items = {group, ClipItem("Dialog", "/m/d.wav", 1.0), ClipItem("Dialog", "/m/e.wav", 2.0)};
    model.totalDuration = 60.0f;
    Apply();
    ASSERT_EQ(model.events.size(), 5u);
    EXPECT_GT(model.totalDuration, 72.0f) << "the event restored at 72 s lengthens the project";
    const float lengthened = model.totalDuration;
    EXPECT_EQ(context_.history.undoStack.size(), 1u);
    UndoLastStep(context_);
    EXPECT_EQ(model.events.size(), 1u);
    EXPECT_EQ(model.trackLayout.busCount, before.busCount);
    EXPECT_EQ(model.totalDuration, 60.0f) << "the undo takes the project's length back too";
    RedoLastStep(context_);
    EXPECT_EQ(model.events.size(), 5u);
    EXPECT_EQ(model.totalDuration, lengthened);
}

// The track name is 254 + 2 = 256 bytes, so a cut after 255 would split its last character. The
// name is listed as made up, so it gives the event its words but no bus.
TEST_F(ApplyReconformTest, APlacedClipsTrackNameIsCutAtACharacterBoundary) {
    const std::string track = std::string(254, 'a') + "\xC3\xA9";  // the 255th byte starts a character
    plan.generatedTrackNames = {track};
    plan.items = {ClipItem(track, "/m/a.wav", 1.0)};
    // A measured fade of zero has to be stored as zero and not be taken for a missing one.
    plan.items[0].fadeInSec = 0.0f;
    plan.items[0].fadeOutSec = 0.75f;
    plan.items[0].lengthSec = 0.0;
    Apply();
    EXPECT_EQ(std::string(Event(1).keywords), std::string(254, 'a'));
    EXPECT_EQ(Event(1).groupOverride, -1) << "a made-up track name";
    EXPECT_FLOAT_EQ(Event(1).clipFadeIn, 0.0f);
    EXPECT_FLOAT_EQ(Event(1).clipFadeOut, 0.75f);
    EXPECT_EQ(Event(1).clipSourceDuration, 0.0f) << "no length keeps the new event's";
}

// Says that the return carried a layer, given by its index in the print's layers, and how much was
// cut from its head and tail. The trims are marked as known, so zero here means untrimmed.
RestoredLayer Carried(int32_t layer, float headTrim = 0.0f, float tailTrim = 0.0f) {
    RestoredLayer r;
    r.layerIndex = layer;
    r.trimKnown = true;
    r.headTrimSec = headTrim;
    r.tailTrimSec = tailTrim;
    return r;
}

// Adds to a plain entry the list of layers it carried. The apply needs that list to change a live
// event's own layers in place.
RestoreEntry EntryOf(int32_t event, float move, std::vector<RestoredLayer> layers,
                     std::vector<std::string> sources = {}) {
    RestoreEntry e = Entry(event, move, std::move(sources));
    e.layers = std::move(layers);
    return e;
}

// The project still holds the events and layers its delivery was made of: a
// door of two layers, a hit and a riser of two layers.
struct LiveProject {
    std::vector<SyncEvent> events;
    std::vector<ResultBlock> layers;  // of the print, eventIdx into events
};

// Layers 0 and 1 belong to the door, 2 to the hit, 3 and 4 to the riser; the tests name them by
// these indices. The second door layer starts 0.1 s after the first, so a move that lost the
// spacing would show.
LiveProject DeliveredEvents() {
    LiveProject p;
    SyncEvent door = EventAt(2.0f);
    SetFixedText(door.keywords, "door");
    SyncEvent hit = EventAt(5.0f);
    SetFixedText(hit.keywords, "hit");
    SyncEvent riser = EventAt(8.0f, 3.0f, ShapeBloom);
    p.events = {door, hit, riser};
    p.layers = {LayerAt(0, "/sfx/door.wav", 2.0f), LayerAt(0, "/sfx/creak.wav", 2.1f), LayerAt(1, "/sfx/hit.wav", 5.0f),
                LayerAt(2, "/sfx/riser.wav", 8.0f), LayerAt(2, "/sfx/air.wav", 8.0f)};
    return p;
}

// The print's events are found among the project's own, so the return is applied to them instead
// of adding copies. An event moves when all its layers moved alike; otherwise the event stays and
// the layers move singly.
TEST_F(ApplyReconformTest, AReturnChangesTheProjectsOwnEventsAndLayersAndAddsNothing) {
    const LiveProject delivered = DeliveredEvents();
    for (const SyncEvent& e : delivered.events) model.events.push_back(e);
    for (ResultBlock layer : delivered.layers) {
        // The print counts its events from 0, while in the project the door comes after the user's
        // event. The apply has to map one index to the other.
        layer.eventIdx += 1;  // after the user's own event
        model.blocks.push_back(layer);
    }
    model.hasBlocks = true;
    // The door moved whole by +1 s; the hit lost half a second of its tail; the
    // riser's first layer moved by +2.5 s and its second stayed.
    plan.items = {Group(delivered.events, delivered.layers,
                        {EntryOf(0, 1.0f, {Carried(0), Carried(1)}), EntryOf(1, 0.0f, {Carried(2, 0.0f, 0.5f)}),
                         EntryOf(2, 2.5f, {Carried(3)}, {"/sfx/riser.wav"}),
                         EntryOf(2, 0.0f, {Carried(4)}, {"/sfx/air.wav"})})};
    plan.layersNotReturned = {"slam.wav of door @ 2.000 s"};
    const ReconformApplied applied = Apply();

    ASSERT_EQ(model.events.size(), 4u) << "nothing duplicated";
    ASSERT_EQ(model.blocks.size(), 5u);
    EXPECT_FLOAT_EQ(Event(1).time, 3.0f) << "the door moved with its layers";
    EXPECT_FLOAT_EQ(model.blocks[0].startTime, 3.0f);
    EXPECT_FLOAT_EQ(model.blocks[1].startTime, 3.1f);
    EXPECT_FLOAT_EQ(Event(2).time, 5.0f);
    EXPECT_FLOAT_EQ(model.blocks[2].duration, 0.5f) << "the hit's layer trimmed";
    EXPECT_FLOAT_EQ(model.blocks[2].startTime, 5.0f);
    EXPECT_FLOAT_EQ(Event(3).time, 8.0f) << "half the riser moved: the event stays";
    EXPECT_FLOAT_EQ(model.blocks[3].startTime, 10.5f);
    EXPECT_FLOAT_EQ(model.blocks[4].startTime, 8.0f);
    EXPECT_EQ(Event(1).groupOverride, -1) << "a changed event keeps its bus";
    EXPECT_EQ(applied.select, (std::vector<int32_t>{1, 2, 3}));
    EXPECT_TRUE(applied.build.empty()) << "layers moved, not rebuilt";
    // The door counts as one moved event, and its two layers are not counted again. The one moved
    // layer is the riser's, from 8 to 10.5 s.
    EXPECT_EQ(GetStatusToast().text,
              "AAF: 1 event(s) moved, 1 layer(s) moved, 1 layer(s) trimmed, 1 layer(s) not in the returned file, "
              "Undo reverses");
    EXPECT_EQ(GetActivityNotes().size(), 1u) << "a layer left out is worth a note";
    EXPECT_NE(log.find("[Reconform] not in the returned AAF, left as it was: slam.wav of door @ 2.000 s\n"),
              std::string::npos)
        << log;

    // Applied again, the same return finds the door where it is and changes nothing more.
    Clean();
    // Moves and trims are reckoned from the print's record, not from the present state. The door
    // goes to 2 + 1 = 3 s again, not to 4, and the hit's layer keeps 0.5 s instead of losing
    // another half.
    Apply();
    EXPECT_EQ(model.events.size(), 4u);
    EXPECT_FLOAT_EQ(Event(1).time, 3.0f);
    EXPECT_FLOAT_EQ(model.blocks[2].duration, 0.5f);
    EXPECT_FLOAT_EQ(model.blocks[3].startTime, 10.5f);

    // One step for each of the two applies.
    UndoLastStep(context_);
    UndoLastStep(context_);
    ASSERT_EQ(model.events.size(), 4u);
    EXPECT_FLOAT_EQ(Event(1).time, 2.0f) << "undo puts everything back";
    EXPECT_FLOAT_EQ(model.blocks[0].startTime, 2.0f);
    EXPECT_FLOAT_EQ(model.blocks[2].duration, 1.0f);
    EXPECT_FLOAT_EQ(model.blocks[3].startTime, 8.0f);
}

// A head trim moves three values together: start 2 + 0.25, source offset 1 + 0.25 and duration 1 -
// 0.25 - 0.25 = 0.5, so the sound that remains keeps its place in time. A processed layer, or a
// trim longer than the layer, is left whole and not counted.
TEST_F(ApplyReconformTest, ATrimChangesOnlyALayerPlayedStraightFromItsSource) {
    const LiveProject delivered = DeliveredEvents();
    model.events = delivered.events;
    model.blocks = delivered.layers;
    model.blocks[0].sourceOffset = 1.0f;
    model.blocks[1].procMode = ProcFill;
    plan.items = {Group(delivered.events, delivered.layers,
                        {EntryOf(0, 0.0f, {Carried(0, 0.25f, 0.25f), Carried(1, 0.25f)}),
                         EntryOf(1, 0.0f, {Carried(2, 0.0f, 2.0f)})})};
    Apply();
    EXPECT_FLOAT_EQ(model.blocks[0].startTime, 2.25f);
    EXPECT_FLOAT_EQ(model.blocks[0].sourceOffset, 1.25f);
    EXPECT_FLOAT_EQ(model.blocks[0].duration, 0.5f);
    EXPECT_FLOAT_EQ(model.blocks[1].startTime, 2.1f) << "a fill keeps its length";
    EXPECT_FLOAT_EQ(model.blocks[2].duration, 1.0f) << "a trim beyond the layer is not carried out";
    EXPECT_EQ(GetStatusToast().text, "AAF: 1 layer(s) trimmed, Undo reverses");
}

// The door now stands at 2.5 s, which is neither the print's 2 s nor the 3 s it was returned at.
// It is therefore left as the user's event, and the print's door is restored at 3 s beside it.
TEST_F(ApplyReconformTest, PrintEventsTheProjectNoLongerHasAreRestoredBesideTheOthers) {
    const LiveProject delivered = DeliveredEvents();
    model.events = {delivered.events[0]};
    model.events[0].time = 2.5f;  // the user moved it since the delivery
    plan.items = {Group(delivered.events, delivered.layers,
                        {EntryOf(0, 1.0f, {Carried(0), Carried(1)}), EntryOf(1, 1.0f, {Carried(2)})})};
    const ReconformApplied applied = Apply();
    ASSERT_EQ(model.events.size(), 3u);
    EXPECT_FLOAT_EQ(Event(0).time, 2.5f);
    EXPECT_FLOAT_EQ(Event(1).time, 3.0f);
    EXPECT_FLOAT_EQ(Event(2).time, 6.0f);
    EXPECT_EQ(applied.build, (std::vector<int32_t>{1, 2}));
    EXPECT_EQ(GetStatusToast().text, "AAF: 2 event(s) restored, Undo reverses");

    // Events at the print's time that differ in shape, length or words are other events.
    struct Other {
        const char* what;
        std::function<void(SyncEvent&)> change;
    };
    const Other others[] = {
        {"shape", [](SyncEvent& e) { e.shape = ShapeFill; }},
        {"length", [](SyncEvent& e) { e.duration = 2.0f; }},
        {"words", [](SyncEvent& e) { SetFixedText(e.keywords, "knock"); }},
    };
    // Each round starts from a project with only the altered door. It has to stay at 2 s while the
    // print's own door is added at 3 s.
    for (const Other& o : others) {
        Clean();
        model.events = {delivered.events[0]};
        o.change(model.events[0]);
        plan.items = {Group(delivered.events, delivered.layers, {EntryOf(0, 1.0f, {Carried(0), Carried(1)})})};
        Apply();
        ASSERT_EQ(model.events.size(), 2u) << o.what;
        EXPECT_FLOAT_EQ(Event(0).time, 2.0f) << o.what;
        EXPECT_FLOAT_EQ(Event(1).time, 3.0f) << o.what;
    }
    // One project event answers for one print event; a second alike is restored.
    Clean();
    // The first print event claims the project's door and moves it to 3 s. The second finds no
    // unclaimed match and is added, so both end at 3 s and there are two events, not one moved
    // twice.
    model.events = {delivered.events[0]};
    plan.items = {Group({delivered.events[0], delivered.events[0]}, {},
                        {EntryOf(0, 1.0f, {}), EntryOf(1, 1.0f, {})})};
    Apply();
    ASSERT_EQ(model.events.size(), 2u);
    EXPECT_FLOAT_EQ(Event(0).time, 3.0f);
    EXPECT_FLOAT_EQ(Event(1).time, 3.0f);
}

// The move asked for is -3 s, but the door can go back only 2 s. Its layers have to use those 2 s
// as well: the second goes from 2.1 to 0.1 s, where the full move would put it before zero and
// apart from its event.
TEST_F(ApplyReconformTest, AnEventHeldAtZeroTakesItsLayersOnlyAsFarAsItWent) {
    const LiveProject delivered = DeliveredEvents();
    model.events = delivered.events;
    model.blocks = delivered.layers;
    plan.items = {Group(delivered.events, delivered.layers, {EntryOf(0, -3.0f, {Carried(0), Carried(1)})})};
    Apply();
    EXPECT_FLOAT_EQ(Event(0).time, 0.0f);
    EXPECT_FLOAT_EQ(model.blocks[0].startTime, 0.0f);
    EXPECT_NEAR(model.blocks[1].startTime, 0.1f, 1e-6);
}

// Order is that of first appearance in the list, and neither the path nor the start time sorts it.
// The second "/b.wav" is dropped although it starts later, and an event without layers gives an
// empty list.
TEST(LayerFilesForEvent, EachPathOnceInLayerOrder) {
    const std::vector<ResultBlock> layers = {LayerAt(1, "/b.wav", 0.0f), LayerAt(0, "/a.wav", 0.0f),
                                             LayerAt(1, "", 0.0f), LayerAt(1, "/c.wav", 0.0f),
                                             LayerAt(1, "/b.wav", 1.0f)};
    EXPECT_EQ(LayerFilesForEvent(layers, 1), (std::vector<std::string>{"/b.wav", "/c.wav"}));
    EXPECT_EQ(LayerFilesForEvent(layers, 0), std::vector<std::string>{"/a.wav"});
    EXPECT_TRUE(LayerFilesForEvent(layers, 2).empty());
}

}  // namespace
