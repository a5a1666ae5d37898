// The Events tab's event list in headless frames through DrawUI: the scenes
// bar, rows, groups and the layer rows of an expanded event, clicked where
// the last frame drew them.
#include <gtest/gtest.h>

#include <imgui.h>
#include <imgui_internal.h>

#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include "TimelineFixture.h"
#include "core/FixedText.h"
#include "core/StatusToast.h"
#include "engine/BandPreview.h"
#include "library/MultiMonoGroups.h"
#include "ui/events/EventList.h"
#include "ui/events/LayerJobs.h"
#include "ui/library/MaterialDrag.h"
#include "ui/timeline/EventSelection.h"
#include "tests/common/TestProject.h"

namespace {

// Each test fills the shared project and UI state, draws frames so that EventListSpots() holds the
// current control positions, clicks there, and then checks the model, the selection and the number
// of undo steps. A frame has to be drawn after each state change, or the spots still describe the
// old layout. SetUp empties the layers, opens the Events tab and maps Enter to a test key.
// TearDown first lets background work and band renders end and only then clears the layers, bans
// and voices. Layers and scene links refer to their targets by index, so several tests check that
// those indexes follow when items are added or removed.
class EventListTest : public TimelineFixture {
protected:
    void SetUp() override {
        TimelineFixture::SetUp();
        // A skip in the base SetUp returns only from that function, so without this check the rest
        // would run on a fixture that was never set up.
        if (IsSkipped()) return;
        TestProject().model.blocks.clear();
        GetUIState().currentTab = TabEvents;
        ImGuiIO& io = ImGui::GetIO();
        // KeyMap holds the index into KeysDown that counts as Enter. The old value is kept because
        // the ImGui IO is shared and TearDown has to put it back.
        savedEnter_ = io.KeyMap[ImGuiKey_Enter];
        io.KeyMap[ImGuiKey_Enter] = kEnterKey;
    }
    void TearDown() override {
        if (!IsSkipped()) {
            ImGuiIO& io = ImGui::GetIO();
            io.KeyCtrl = false;
            io.KeyMap[ImGuiKey_Enter] = savedEnter_;
            // A click may have started work that is still running; the busy flag has to drop
            // before the layers are emptied below.
            FramesUntil([] { return !GetBusyWork().busy.load(); });
            JoinBandPreviews();
            TestProject().model.blocks.clear();
            TestProject().model.bannedFiles.clear();
            TestProject().model.bannedFileIds.clear();
            TestProject().mixer.voices.clear();
        }
        TimelineFixture::TearDown();
    }
    // Used as an index into io.KeysDown, so it has to stay inside that array.
    static constexpr int kEnterKey = 402;

    static bool Has(const std::string& spot) { return EventListSpots().count(spot) != 0; }
    static ImVec2 At(const std::string& spot) {
        const auto it = EventListSpots().find(spot);
        // EXPECT records the failure but does not return, so the next line still has to handle a
        // missing spot. It gives a point off the screen, where a following click hits no control.
        EXPECT_NE(it, EventListSpots().end()) << spot;
        return it == EventListSpots().end() ? ImVec2(-100, -100) : it->second;
    }
    // A click where the last frame drew the control, then a pause so the next is no double click.
    static void ClickOn(const std::string& spot, bool ctrl = false) {
        const ImVec2 p = At(spot);
        // Ctrl is held only for the frames of the click itself; the pause frames and later clicks
        // must not see it.
        ImGui::GetIO().KeyCtrl = ctrl;
        Click(p);
        ImGui::GetIO().KeyCtrl = false;
        Frames(30);
    }
    // Events with the same folder text form one group in the list. The length is fixed at 1 s, as
    // these tests only vary the time and the folder.
    static SyncEvent Foldered(float time, const char* folder) {
        SyncEvent e = Event(time, 1.0f);
        SetFixedText(e.folder, folder);
        return e;
    }
    static SceneMarker Scene(const char* name, float in, float out) {
        SceneMarker s;
        SetFixedText(s.name, name);
        s.inTime = in;
        s.outTime = out;
        return s;
    }
    static ResultBlock Layer(int eventIdx, const std::string& name) {
        ResultBlock b;
        b.eventIdx = eventIdx;
        b.name = name;
        // The path follows from the name: Layer(0, "wind") points at /lib/wind.wav, which is the
        // form the ban tests put in bannedFiles.
        b.filepath = "/lib/" + name + ".wav";
        b.duration = 1.0f;
        return b;
    }
    static LayerAlternative Alternative(const std::string& name) {
        LayerAlternative a;
        a.name = name;
        a.filepath = "/lib/" + name + ".wav";
        return a;
    }
    static void ExportRuns(bool on) {
        // The whole hook set is replaced, so passing false leaves exportRunning unset. A test that
        // switches this on has to switch it off again, since TearDown here does not.
        BusyWorkHooks hooks;
        if (on) hooks.exportRunning = [] { return true; };
        SetBusyWorkHooks(hooks);
    }
    // One event selected and expanded with the given layers.
    static void ExpandWith(std::vector<ResultBlock> layers) {
        // Callers give their layers eventIdx 0, the index of the one event set below. The number
        // in spots such as "swap 1" is then the layer's position in this vector.
        TestProject().model.blocks = std::move(layers);
        SetEvents({Event(2.0f, 1.0f)});
        UIState& ui = GetUIState();
        ui.selectedEvents = {0};
        ui.currentEvent = 0;
        ui.expandedEvent = 0;
        Frames(2);
    }
    // ASSERT leaves only this helper: after a timeout the failure is recorded, but the calling
    // test goes on.
    static void WaitForWork() { ASSERT_TRUE(FramesUntil([] { return !GetBusyWork().busy.load(); })); }

    int savedEnter_ = 0;
};

// The same button is pressed three times. Out at 5 with In at 10 adds nothing, a valid range with
// scene 1 selected adds nothing, and the valid range with no scene selected adds the third scene.
TEST_F(EventListTest, SaveSceneNeedsAWorkAreaAndNoSelectedScene) {
    ProjectModel& model = TestProject().model;
    model.scenes = {Scene("Street", 20.0f, 30.0f), Scene("Roof", 40.0f, 50.0f)};
    SetEvents({Event(25.0f, 1.0f), Event(45.0f, 1.0f)});
    model.events[0].sceneLink = 0;
    model.events[1].sceneLink = 1;
    UIState& ui = GetUIState();
    ui.workAreaIn = 10.0f;
    ui.workAreaOut = 5.0f;
    Frame();
    ClickOn("scadd");
    EXPECT_EQ(model.scenes.size(), 2u) << "Out before In";

    ui.workAreaIn = 5.0f;
    ui.workAreaOut = 10.0f;
    ui.selectedScene = 1;
    Frame();
    ClickOn("scadd");
    EXPECT_EQ(model.scenes.size(), 2u) << "a scene is selected";

    ui.selectedScene = -1;
    Frame();
    ClickOn("scadd");
    ASSERT_EQ(model.scenes.size(), 3u);
    EXPECT_EQ(UndoSteps(), 1u);
    // The new scene starts at 5, before Street at 20 and Roof at 40, so it takes index 0 and
    // pushes them to 1 and 2. The links are indexes and have to move along; comparing names
    // catches a link that stayed behind.
    EXPECT_EQ(model.scenes[0].inTime, 5.0f);
    EXPECT_EQ(FixedTextView(model.scenes[model.events[0].sceneLink].name), "Street");
    EXPECT_EQ(FixedTextView(model.scenes[model.events[1].sceneLink].name), "Roof");
    EXPECT_EQ(ui.selectedScene, 0);
}

// Scene B is index 1. Its background, event 0, is deleted, and its ordinary event falls back to
// link -1. C moves from index 2 to 1, so the links of both its events go from 2 to 1, and C's
// background stays.
TEST_F(EventListTest, DeletingASceneTakesOnlyItsBackgrounds) {
    ProjectModel& model = TestProject().model;
    model.scenes = {Scene("A", 0.0f, 10.0f), Scene("B", 10.0f, 20.0f), Scene("C", 20.0f, 30.0f)};
    std::vector<SyncEvent> events = {Event(11.0f, 5.0f, 0.0f, ShapeFill), Event(12.0f, 1.0f), Event(22.0f, 1.0f),
                                     Event(21.0f, 5.0f, 0.0f, ShapeFill)};
    // Events 0 and 1 both link to B, but only event 0 is a background, with the fill shape and
    // this flag. That difference decides between deleting and unlinking.
    events[0].sceneFill = true;
    events[0].sceneLink = 1;
    events[1].sceneLink = 1;
    events[2].sceneLink = 2;
    events[3].sceneFill = true;
    events[3].sceneLink = 2;
    SetEvents(events);
    GetUIState().selectedScene = 1;
    Frame();
    ClickOn("scdel");
    ASSERT_EQ(model.scenes.size(), 2u);
    ASSERT_EQ(model.events.size(), 3u) << "only B's background goes";
    EXPECT_EQ(model.events[0].sceneLink, -1) << "B's other event is unlinked";
    EXPECT_EQ(model.events[1].sceneLink, 1);
    EXPECT_EQ(model.events[2].sceneLink, 1);
    EXPECT_EQ(FixedTextView(model.scenes[1].name), "C");
    EXPECT_EQ(GetUIState().selectedScene, -1);
}

TEST_F(EventListTest, ClicksSelectExpandAndCollapse) {
    SetEvents({Event(2.0f, 1.0f), Event(5.0f, 1.0f)});
    UIState& ui = GetUIState();
    // Row 0 starts as the selected, current event, so the first click on it expands instead of
    // selecting. The second click collapses it again, and a click on another row only moves the
    // selection.
    ui.selectedEvents = {0};
    ui.currentEvent = 0;
    Frame();
    ClickOn("row 0");
    EXPECT_EQ(ui.expandedEvent, 0);
    ClickOn("row 0");
    EXPECT_EQ(ui.expandedEvent, -1);
    ClickOn("row 1");
    EXPECT_EQ(ui.selectedEvents, (std::set<int32_t>{1}));
    EXPECT_EQ(ui.currentEvent, 1);
    EXPECT_EQ(ui.expandedEvent, -1);
}

// Selecting an event must not scroll the list when the click came from the list itself, or the row
// would slip away from the pointer.
TEST_F(EventListTest, AClickedRowStaysUnderThePointer) {
    std::vector<SyncEvent> events;
    for (int i = 0; i < 60; ++i) events.push_back(Event(2.0f + 2.0f * static_cast<float>(i), 1.0f));
    SetEvents(events);
    Frames(2);
    // The last row but one drawn, well below the middle of the list.
    std::vector<int> drawn;
    // Only rows drawn in the last frame have a spot, so this collects the visible part of the 60
    // rows.
    for (int i = 0; i < 60; ++i)
        if (Has("row " + std::to_string(i))) drawn.push_back(i);
    // Keeps the index size() - 2 in range and the chosen row in the lower half: with five rows
    // drawn it is the fourth.
    ASSERT_GE(drawn.size(), 5u);
    const int low = drawn[drawn.size() - 2];
    const std::string row = "row " + std::to_string(low);
    const float before = At(row).y;
    ClickOn(row);
    EXPECT_EQ(GetUIState().currentEvent, low);
    // ClickOn has drawn its pause frames by now, so a scroll that starts late or moves in steps
    // would show up here too.
    EXPECT_FLOAT_EQ(At(row).y, before);
}

TEST_F(EventListTest, ASelectedSceneHidesOtherEventsAndEmptyGroups) {
    TestProject().model.scenes = {Scene("A", 0.0f, 10.0f)};
    // Scene A spans 0 to 10, so the events at 5 and 7 stay and the one at 15 goes. That one was
    // the only event in Cars, so its header disappears with it, while Doors keeps its header.
    SetEvents({Foldered(5.0f, "Doors"), Foldered(15.0f, "Cars"), Event(7.0f, 1.0f)});
    Frame();
    EXPECT_TRUE(Has("row 1"));
    EXPECT_TRUE(Has("header Cars"));
    GetUIState().selectedScene = 0;
    Frames(2);
    EXPECT_TRUE(Has("row 0"));
    EXPECT_TRUE(Has("row 2"));
    EXPECT_FALSE(Has("row 1"));
    EXPECT_TRUE(Has("header Doors"));
    EXPECT_FALSE(Has("header Cars"));
}

TEST_F(EventListTest, DroppingUnderTheListEmptiesTheFolders) {
    SetEvents({Foldered(2.0f, "Doors"), Foldered(4.0f, "Doors"), Foldered(6.0f, "Cars")});
    UIState& ui = GetUIState();
    ui.selectedEvents = {0, 1};
    ui.currentEvent = 0;
    Frame();
    // Only row 0 is grabbed, but event 1 is selected too and has to move with it. Both lose their
    // folder in a single undo step, while the unselected event keeps Cars.
    Drag(At("row 0"), At("dropzone"), 8);
    const ProjectModel& model = TestProject().model;
    EXPECT_EQ(model.events[0].folder[0], '\0');
    EXPECT_EQ(model.events[1].folder[0], '\0');
    EXPECT_EQ(FixedTextView(model.events[2].folder), "Cars");
    EXPECT_EQ(UndoSteps(), 1u);
}

TEST_F(EventListTest, AGroupHeaderSelectsThenCollapsesThenExpands) {
    SetEvents({Foldered(2.0f, "Doors"), Foldered(4.0f, "Doors"), Event(6.0f, 1.0f)});
    UIState& ui = GetUIState();
    // The selection starts with one member of the group and one event outside it. The first header
    // click therefore replaces it with exactly the group and makes the group's first event
    // current; only a click on a fully selected group collapses it.
    ui.selectedEvents = {0, 2};
    ui.currentEvent = 2;
    Frame();
    ClickOn("header Doors");
    EXPECT_EQ(ui.selectedEvents, (std::set<int32_t>{0, 1}));
    EXPECT_EQ(ui.currentEvent, 0);
    EXPECT_TRUE(Has("row 1"));
    ClickOn("header Doors");
    EXPECT_FALSE(Has("row 0"));
    EXPECT_FALSE(Has("row 1"));
    EXPECT_TRUE(Has("row 2"));
    ClickOn("header Doors");
    EXPECT_TRUE(Has("row 1"));

    // Puts the primary outside the group, so the check can tell that Ctrl clears the selected
    // events without touching currentEvent.
    ui.currentEvent = 2;
    ClickOn("header Doors", true);
    EXPECT_TRUE(ui.selectedEvents.empty()) << "Ctrl on a fully selected group deselects it";
    EXPECT_EQ(ui.currentEvent, 2) << "and keeps the primary";
}

TEST_F(EventListTest, RenamingALinkedGroupKeepsItLinkedAndMergesByName) {
    SetEvents({Foldered(2.0f, "Doors"), Foldered(4.0f, "Doors"), Foldered(6.0f, "Cars")});
    UIState& ui = GetUIState();
    // Links are stored by group name, so a rename has to replace the entry as well; otherwise the
    // set would keep a name that no event carries.
    ui.linkedGroups = {"Doors"};
    Frame();
    const ImVec2 header = At("header Doors");
    headless::MouseAt(header, false);
    Frame();
    // Two presses close together make the double click that opens the name field. ClickOn can't be
    // used here, because its pause would split them into two single clicks.
    for (int i = 0; i < 2; ++i) {
        headless::MouseAt(header, true);
        Frame();
        headless::MouseAt(header, false);
        Frame();
    }
    Frames(2);
    ASSERT_TRUE(ui.groupNameEditOpen);
    // The folder is expected to be exactly "Cars" afterwards, so the typed text has to replace the
    // old name and not be added to it.
    ImGui::GetIO().AddInputCharactersUTF8("Cars");
    Frame();
    ImGuiIO& io = ImGui::GetIO();
    // Goes through the KeyMap entry from SetUp. The key is down for one frame and then released,
    // so the field sees a single press.
    io.KeysDown[kEnterKey] = true;
    Frame();
    io.KeysDown[kEnterKey] = false;
    Frames(2);
    const ProjectModel& model = TestProject().model;
    // Cars already existed, so the rename merges the two groups: all three events share one
    // folder, the link set holds one name, and the whole change is one undo step.
    for (const SyncEvent& e : model.events) EXPECT_EQ(FixedTextView(e.folder), "Cars");
    EXPECT_EQ(ui.linkedGroups, (std::set<std::string>{"Cars"}));
    EXPECT_FALSE(ui.groupNameEditOpen);
    EXPECT_TRUE(Has("header Cars"));
    EXPECT_EQ(UndoSteps(), 1u);
}

// Layers point at events by index, and removing 3, 7 and 9 shifts the rest by different amounts: 4
// becomes 3, 8 becomes 6 and 10 becomes 7. A shift computed from indexes that have already moved
// would attach layers to the wrong events.
TEST_F(EventListTest, DeletingAGroupKeepsTheOtherLayersOnTheirEvents) {
    std::vector<SyncEvent> events;
    std::vector<ResultBlock> layers;
    for (int i = 0; i < 11; ++i) {
        SyncEvent e = Event(static_cast<float>(i), 0.5f);
        // Each event carries the same text as its layer's name, which lets the check after the
        // delete match the pairs whatever their new indexes are.
        SetFixedText(e.keywords, "e" + std::to_string(i));
        if (i == 3 || i == 7 || i == 9) SetFixedText(e.folder, "G");
        events.push_back(e);
        layers.push_back(Layer(i, "e" + std::to_string(i)));
    }
    TestProject().model.blocks = layers;
    SetEvents(events);

    ExportRuns(true);
    DeleteEventListGroup(TestProject(), {3, 7, 9});
    EXPECT_EQ(TestProject().model.events.size(), 11u) << "refused while an export runs";
    EXPECT_EQ(GetStatusToast().text, "Export in progress - edits wait until it finishes");
    // The second call has the same arguments as the first, so the running export is the only thing
    // that can have caused the refusal.
    ExportRuns(false);

    DeleteEventListGroup(TestProject(), {3, 7, 9});
    const ProjectModel& model = TestProject().model;
    ASSERT_EQ(model.events.size(), 8u);
    ASSERT_EQ(model.blocks.size(), 8u);
    for (const ResultBlock& b : model.blocks) {
        // Checked with ASSERT because the next line uses the index as a subscript.
        ASSERT_TRUE(IsValidEventIndex(model, b.eventIdx));
        EXPECT_EQ(FixedTextView(model.events[b.eventIdx].keywords), b.name);
    }
    EXPECT_EQ(UndoSteps(), 1u);
}

TEST_F(EventListTest, SelectingTheCollapsedPrimaryOnTheTimelineReopensItsGroup) {
    SetEvents({Foldered(2.0f, "Doors"), Foldered(4.0f, "Doors"), Event(6.0f, 1.0f)});
    UIState& ui = GetUIState();
    // Event 1 is already selected but is not the primary, so the selection below changes
    // currentEvent from 0 to 1 inside a collapsed group.
    ui.selectedEvents = {0, 1};
    ui.currentEvent = 0;
    ui.collapsedGroups = {"Doors"};
    // With no scroll request pending, the first frame has to leave the group closed even though
    // the current event is in it. Only the new selection may open it.
    ui.scrollToCurrentEvent = false;
    Frame();
    EXPECT_FALSE(Has("row 0"));
    SelectEvent(ui, 1, TestProject().model.events, false);  // what a timeline click does
    Frame();
    EXPECT_TRUE(Has("row 1"));
    EXPECT_EQ(ui.collapsedGroups.count("Doors"), 0u);
}

TEST_F(EventListTest, PreviousAndNextWalkTheLayersHistory) {
    ResultBlock fresh = Layer(0, "c");
    ExpandWith({fresh});
    ASSERT_TRUE(Has("prev 0"));
    ClickOn("prev 0");
    EXPECT_EQ(UndoSteps(), 0u) << "no history: Previous does nothing";
    EXPECT_FALSE(GetBusyWork().busy.load());
    ClickOn("next 0");
    EXPECT_STREQ(GetBusyWork().busyText, kLoadingNextSoundText) << "Next then asks for a new sound";
    WaitForWork();

    // The history is a, b with c playing. Previous twice goes to b and then a, Next twice goes
    // back to b and then c. Those four switches make the four undo steps counted at the end.
    ResultBlock layer = Layer(0, "c");
    layer.alternatives = {Alternative("a"), Alternative("b")};
    ExpandWith({layer});
    // Drops whatever the first half of the test recorded, so the final count covers only the four
    // clicks below.
    ClearUndoHistory(TestProject());
    ClickOn("prev 0");
    // A switch runs as background work, so each click waits for the one before it; otherwise it
    // would meet a busy state and not the next layer.
    WaitForWork();
    ClickOn("prev 0");
    WaitForWork();
    EXPECT_EQ(TestProject().model.blocks[0].name, "a");
    ClickOn("next 0");
    EXPECT_STREQ(GetBusyWork().busyText, kSwitchingLayerText);
    WaitForWork();
    EXPECT_EQ(TestProject().model.blocks[0].name, "b") << "forward through the history first";
    ClickOn("next 0");
    WaitForWork();
    EXPECT_EQ(TestProject().model.blocks[0].name, "c");
    EXPECT_EQ(UndoSteps(), 4u);
}

TEST_F(EventListTest, WhileAnExportRunsTheRepicksChangeNothing) {
    ResultBlock layer = Layer(0, "c");
    // Gives Previous something to go back to, so an unchanged name at the end shows a refusal and
    // not an empty history.
    layer.alternatives = {Alternative("a")};
    ResultBlock alloy = Layer(0, "x");
    alloy.procMode = ProcAlloy;
    ExpandWith({layer, alloy});
    ExportRuns(true);
    for (const char* spot : {"prev 0", "next 0", "swap 1"}) {
        // Cleared on each pass, so the message has to come from this click and can't be left over
        // from the spot before.
        GetStatusToast() = StatusToast{};
        ClickOn(spot);
        EXPECT_EQ(GetStatusToast().text, "Export in progress - edits wait until it finishes") << spot;
    }
    ExportRuns(false);
    EXPECT_FALSE(GetBusyWork().busy.load());
    EXPECT_EQ(TestProject().model.blocks[0].name, "c");
    EXPECT_EQ(UndoSteps(), 0u);
}

// Banning the left channel has to reach the right one through the group map, while the unrelated
// layer on the same event stays audible. Both paths land in the ban list, in channel order, as one
// undo step.
TEST_F(EventListTest, BanningAMultiMonoFileMutesEveryMembersLayers) {
    const std::vector<ChannelMember> set = {{"/lib/door.L.wav", "idL", 0}, {"/lib/door.R.wav", "idR", 1}};
    {
        MultichannelGroupMap& map = GetMultichannelGroupMap();
        std::lock_guard<std::mutex> lock(map.mutex);
        // Every member's path maps to the whole set, so the ban finds the partners from whichever
        // channel was clicked. The lock ends with this block: the mutex is not recursive, and the
        // ban below has to look the set up itself.
        for (const ChannelMember& m : set) map.members[m.path] = set;
    }
    ResultBlock left = Layer(0, "door.L");
    ResultBlock right = Layer(0, "door.R");
    ResultBlock other = Layer(0, "wind");
    ExpandWith({left, right, other});
    ClickOn("ban 0");
    {
        MultichannelGroupMap& map = GetMultichannelGroupMap();
        std::lock_guard<std::mutex> lock(map.mutex);
        // The map outlives the test, so the entries are taken out again before they can affect
        // another one.
        for (const ChannelMember& m : set) map.members.erase(m.path);
    }
    const ProjectModel& model = TestProject().model;
    EXPECT_TRUE(model.blocks[0].muted);
    EXPECT_TRUE(model.blocks[1].muted);
    EXPECT_FALSE(model.blocks[2].muted);
    EXPECT_EQ(model.bannedFiles, (std::vector<std::string>{"/lib/door.L.wav", "/lib/door.R.wav"}));
    EXPECT_EQ(UndoSteps(), 1u);
}

TEST_F(EventListTest, AFileBannedElsewhereMutesItsRowOnceWithoutUndo) {
    TestProject().model.bannedFiles = {"/lib/wind.wav"};
    TestProject().model.bannedFileIds = {""};
    CachedAudio voice;
    // Ties the voice to event 0, layer 0. The mute has to reach the voice in the mixer as well as
    // the layer in the model.
    voice.eventIndex = 0;
    voice.blockIndex = 0;
    TestProject().mixer.voices = {voice};
    ExpandWith({Layer(0, "wind")});
    EXPECT_TRUE(TestProject().model.blocks[0].muted);
    EXPECT_TRUE(TestProject().mixer.voices[0].muted);
    // The revision rises once, when the row is first found to be banned. If the list muted the row
    // again on each draw, the three frames below would push it higher.
    EXPECT_EQ(GetUIState().muteRevision, 1u);
    Frames(3);
    EXPECT_EQ(GetUIState().muteRevision, 1u) << "only once";
    EXPECT_EQ(UndoSteps(), 0u);
    ClickOn("mute 0");
    EXPECT_TRUE(TestProject().model.blocks[0].muted) << "a banned layer stays muted";
}

TEST_F(EventListTest, ASecondClickOnAPlayingBandStopsItAndNoThreadOutlivesShutdown) {
    ResultBlock alloy = Layer(0, "x");
    alloy.procMode = ProcAlloy;
    ExpandWith({alloy});
    // Compared relative to its start, since earlier tests may already have raised this shared
    // counter.
    const int32_t before = GetBandPreview().serial.load();
    ClickOn("band 0 1");
    EXPECT_EQ(GetBandPreview().serial.load(), before + 1);
    // Sleeps at most 500 times 2 ms, about one second, plus the drawing. Frames go on in between
    // so the interface gets its chance to collect a finished render.
    for (int i = 0; i < 500 && BandPreviewThreadCount() > 0; ++i) {
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
        Frame();
    }
    EXPECT_EQ(BandPreviewThreadCount(), 0u) << "finished renders are reaped";

    UIState& ui = GetUIState();
    ui.playingBandKey = 1;  // row 1 of layer 0 plays
    // A length of 1000 at position 0 makes the mixer look as if a preview had just begun, without
    // waiting for a real render.
    TestProject().mixer.previewLength.store(1000);
    TestProject().mixer.previewPosition.store(0);
    const ImVec2 band = At("band 0 1");
    headless::MouseAt(band, false);
    Frame();
    // The press and release are done by hand, so the stop can be checked while the button is still
    // down: it has to act on the press.
    headless::MouseAt(band, true);
    Frame();
    EXPECT_EQ(ui.playingBandKey, -1);
    EXPECT_EQ(TestProject().mixer.previewLength.load(), 0);
    headless::MouseAt(band, false);
    Frame();

    // Starts renders in quick succession without waiting for them, so the join below may meet some
    // that are still running.
    for (int i = 0; i < 3; ++i) {
        Frames(30);
        ClickOn("band 0 3");
    }
    JoinBandPreviews();  // the shutdown step
    EXPECT_EQ(BandPreviewThreadCount(), 0u);
}

TEST_F(EventListTest, ALibrarySoundDroppedOnTheInspectorIsPinnedToTheShownEvent) {
    SetEvents({Event(2.0f, 1.0f)});
    UIState& ui = GetUIState();
    ui.selectedEvents = {0};
    ui.currentEvent = 0;
    // The drag payload carries only a row number; the path that ends up pinned comes from this
    // shared hit. It has to be filled before the drag starts and is cleared at the end.
    FindHit& hit = GetDraggedFindHit();
    hit = FindHit{};
    hit.path = root_ + "/door.wav";
    hit.name = "door";
    Frame();
    ImGuiWindow* inspector = nullptr;
    // ImGui builds a child window's name from its parent's name, its own id and a hex suffix, so
    // the inspector is found by a part of the name. Its scroll child contains the same part and is
    // left out by "inspscroll". The size check keeps the subtraction of 12 from wrapping on short
    // names.
    for (ImGuiWindow* w : ImGui::GetCurrentContext()->Windows) {
        const std::string name = w->Name;
        if (name.size() >= 12 && name.compare(name.size() - 12, 12, "##inspector_") == 0) inspector = w;
        if (name.find("/##inspector_") != std::string::npos && name.find("inspscroll") == std::string::npos)
            inspector = w;
    }
    ASSERT_NE(inspector, nullptr);
    const ImVec2 target(inspector->Pos.x + inspector->Size.x / 2.0f, inspector->Pos.y + inspector->Size.y / 2.0f);
    // target.y plus half the height is the inspector's bottom edge, so the drag starts 60 pixels
    // below it and has to cross into the inspector.
    const ImVec2 source(target.x, target.y + inspector->Size.y / 2.0f + 60.0f);
    // A source window drawn after the window's content, as the material panel's rows are.
    auto frame = [&](ImVec2 at, bool down) {
        headless::MouseAt(at, down);
        // The frame is built by hand because the source window has to come after DrawUI but before
        // Render.
        ImGui::NewFrame();
        DrawUI(TestProject());
        ImGui::SetNextWindowPos(ImVec2(source.x - 20.0f, source.y - 20.0f));
        ImGui::SetNextWindowSize(ImVec2(60.0f, 60.0f));
        ImGui::Begin("##dragsource", nullptr, ImGuiWindowFlags_NoDecoration);
        // Without this, a window drawn by DrawUI at the same place could take the hover, and the
        // button would never be pressed.
        ImGui::BringWindowToDisplayFront(ImGui::GetCurrentWindow());
        ImGui::Button("row", ImVec2(40, 40));
        // Has to follow the button directly, since ImGui takes the last item as the drag source.
        if (ImGui::BeginDragDropSource()) {
            const int32_t row = 0;
            // ImGui copies the payload's bytes, so a local variable is enough.
            ImGui::SetDragDropPayload(kMaterialFilePayload, &row, sizeof row);
            ImGui::EndDragDropSource();
        }
        ImGui::End();
        ImGui::Render();
    };
    // ImGui decides what is hovered from the windows of the frame before, so the new source window
    // needs a frame before it can be pressed.
    frame(source, false);
    frame(source, false);
    frame(source, true);
    // Moves well past ImGui's drag threshold with the button down, which turns the press into a
    // drag.
    frame(ImVec2(source.x + 40.0f, source.y), true);
    // ImGui delivers a payload only to a target that already accepted it in the frame before the
    // release, so the pointer rests here for a few frames first.
    for (int i = 0; i < 3; ++i) frame(target, true);
    EXPECT_TRUE(IsMaterialFileDragActive());
    frame(target, false);
    frame(target, false);
    headless::MouseAway();
    Frames(2);
    EXPECT_EQ(TestProject().model.events[0].pinnedFiles, std::vector<std::string>{root_ + "/door.wav"});
    EXPECT_EQ(UndoSteps(), 1u);
    hit = FindHit{};
}

}  // namespace
