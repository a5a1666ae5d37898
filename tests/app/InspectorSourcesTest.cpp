// The inspector's sources in headless frames of the whole window: the pins
// popup of the inspected event, the palette filter button, the layer sound
// jobs as busy work and Save Palette mode in the Library tab.
#include <gtest/gtest.h>

#include <imgui.h>
#include <imgui_internal.h>

#include <cmath>
#include <filesystem>
#include <string>

#include "DrawnText.h"
#include "MainWindowFixture.h"
#include "app/CoreServices.h"
#include "core/BusyWork.h"
#include "core/FixedText.h"
#include "core/LayerAlternatives.h"
#include "core/ModelHooks.h"
#include "core/StatusToast.h"
#include "engine/AudioMixerState.h"
#include "engine/EngineCalls.h"
#include "library/LibraryCollection.h"
#include "edits/ProjectContext.h"
#include "tests/library/WavFixture.h"
#include "ui/events/LayerJobs.h"
#include "ui/events/PanMenu.h"
#include "ui/events/PinsPopup.h"
#include "ui/library/LibraryTabState.h"
#include "ui/library/PaletteFilter.h"
#include "ui/library/SavePaletteMode.h"
#include "tests/common/TestProject.h"

namespace fs = std::filesystem;

namespace {

// Runs the inspector's sources and the Library tab's Save Palette mode through headless frames,
// and two of the controls in small windows of their own. Most tests put events and layers straight
// into the project model, then click at recorded or computed positions or start a layer request.
// Layer requests and palette saving run as busy work, so their results may be read only after
// frames have been drawn until the busy flag falls. Project, library collection, toast and clock
// are shared by all tests, so each one starts from cleared state and clears up after itself.
class InspectorSourcesTest : public MainWindowFixture {
protected:
    void SetUp() override {
        MainWindowFixture::SetUp();
        // The check is repeated because a skip in the base only leaves the base's SetUp; without
        // the fonts no frame can be drawn here.
        if (!fontsBuilt_) return;
        InstallCoreServices(TestProject(), nullptr);
        UseFakeClock(100.0);
        Frame();
        // The reset comes after the first frame, so app state that the frame set up is cleared as
        // well.
        ResetAppStates();
        GetUIState().launcherDismissed = true;
        ProjectModel& model = TestProject().model;
        model.events.clear();
        model.blocks.clear();
        model.bannedFiles.clear();
        model.bannedFileIds.clear();
        model.hasBlocks = true;
        ClearUndoHistory(TestProject());
        GetStatusToast() = StatusToast{};
        folder_ = root_ + "/sounds";
        fs::create_directories(folder_);
    }
    void TearDown() override {
        // Mirrors SetUp: without the fonts nothing was installed, so there is nothing to take
        // down.
        if (!fontsBuilt_) return;
        ResetAppStates();
        ProjectModel& model = TestProject().model;
        model.hasBlocks = false;
        model.blocks.clear();
        model.bannedFiles.clear();
        model.bannedFileIds.clear();
        LibraryCollection& c = GetLibraryCollection();
        WaitForLibraryTables(c);
        c.libraries.clear();
        c.indexFolder.clear();
        c.sourceIndexStale = true;
        // The tab holds a pointer to the collection, which has to be set anew by each test that
        // opens the Library tab.
        SetLibraryTabCollection(nullptr);
        GetLibraryTabState() = LibraryTabState{};
        TestProject().mixer.voices.clear();
        TestProject().mixer.previewLength = 0;
        GetStatusToast() = StatusToast{};
        ClearUndoHistory(TestProject());
        RemoveCoreServices();
        SetInterfaceClock(nullptr);
        // The base comes last, since the steps above still use what it set up.
        MainWindowFixture::TearDown();
    }
    // Writes a mono sine of amplitude 0.3 at 48 kHz; the default half second is 24000 frames. The
    // file goes into the folder made by SetUp, and the path returned is the one to pin.
    std::string Sound(const std::string& name, float seconds = 0.5f) const {
        const std::string path = folder_ + "/" + name;
        wavfixture::WriteSignal(path, 1, 48000, static_cast<int64_t>(seconds * 48000), [](int64_t i, int) {
            return 0.3f * std::sin(static_cast<float>(i) * 0.05f);
        });
        return path;
    }
    // The pinned flag follows the list, so an empty list gives an event without pins. Events added
    // before stay in the model but lose the selection.
    static int SelectSpot(const std::vector<std::string>& pins) {
        SyncEvent e;
        e.shape = ShapeSpot;
        e.time = 5.0f;
        e.duration = 2.0f;
        e.pinnedFiles = pins;
        e.pinned = !pins.empty();
        TestProject().model.events.push_back(e);
        const int idx = static_cast<int>(TestProject().model.events.size()) - 1;
        GetUIState().selectedEvents = {idx};
        GetUIState().currentEvent = idx;
        return idx;
    }
    // Looks up a screen position by name, such as "button", "name 0" or "x 0", where the number is
    // the pin's row. An unknown name fails the test and gives a point off the screen, so that a
    // click there hits nothing.
    static ImVec2 Spot(const std::string& name) {
        const auto it = PinsPopupSpots().find(name);
        EXPECT_NE(it, PinsPopupSpots().end()) << name;
        return it == PinsPopupSpots().end() ? ImVec2(-100, -100) : it->second;
    }
    static bool PopupOpen() { return ImGui::GetCurrentContext()->OpenPopupStack.Size > 0; }
    // Several frames pass with the pointer at rest, which gives a tooltip time to appear before
    // the drawn text is read.
    static void Hover(ImVec2 at) {
        headless::MouseAt(at, false);
        Frames(3);
    }
    // The first frame places the button for the present selection; the one after the click draws
    // the popup and with it the positions of its rows. The assertion only leaves this helper, so
    // the calling test goes on after a failure.
    void OpenPins() {
        Frame();
        Click(Spot("button"));
        Frame();
        ASSERT_TRUE(PopupOpen());
    }
    // The return value tells whether the work ended, so callers assert it before they read the
    // model.
    static bool FinishBusyWork() {
        return FramesUntil([] { return !GetBusyWork().busy.load(); }, 0.1);
    }
    // A Spot event's one layer playing "/lib/live.wav" after n earlier sounds "/lib/old<i>.wav".
    static void LiveLayerWithHistory(int n) {
        ResultBlock layer;
        layer.eventIdx = SelectSpot({});
        // The live sound is kept only as the layer's own file; it is not in the list of
        // alternatives until the first step back puts it there.
        layer.filepath = "/lib/live.wav";
        for (int i = 0; i < n; ++i) {
            LayerAlternative alt;
            alt.filepath = "/lib/old" + std::to_string(i) + ".wav";
            layer.alternatives.push_back(alt);
        }
        TestProject().model.blocks.push_back(layer);
    }
    static void StepBack() {
        LayerRequests back;
        // The number is the layer's place in the model's blocks, not a count of steps. The tests
        // that use this have a single layer, at 0.
        back.previous = 0;
        StartLayerRequest(TestProject(), back);
        ASSERT_TRUE(FinishBusyWork());
    }
    std::string folder_;
    EngineCallRecorder recorder;
};

TEST_F(InspectorSourcesTest, PinRowsShowTheirStateWithoutBuildLabelsBeforeLayers) {
    const std::string here = Sound("here.wav");
    const std::string banned = folder_ + "/banned.wav";  // banned and missing: banned wins
    const std::string gone = folder_ + "/gone.wav";
    TestProject().model.bannedFiles = {banned};
    SelectSpot({banned, gone, here});
    Frame();
    Hover(Spot("button"));
    EXPECT_TRUE(DrewText("3 pinned"));
    // The event has no layers at all, so nothing can be missing from a build and the tooltip gives
    // just the number of pins.
    EXPECT_FALSE(DrewText("not in this build"));
    headless::MouseAway();
    OpenPins();
    EXPECT_TRUE(DrewText("Banned"));
    EXPECT_TRUE(DrewText("File missing"));
    EXPECT_FALSE(DrewText("Not in this build")) << "an event without layers";
}

TEST_F(InspectorSourcesTest, PinsNotUsedByTheBuildAreCounted) {
    const std::string used = Sound("used.wav");
    const std::string spare = Sound("spare.wav");
    const int idx = SelectSpot({used, spare});
    // The layer plays one of the two pinned files, which leaves 2 - 1 = 1 outside the build.
    ResultBlock layer;
    layer.eventIdx = idx;
    layer.filepath = used;
    TestProject().model.blocks.push_back(layer);
    Frame();
    Hover(Spot("button"));
    EXPECT_TRUE(DrewText("2 pinned, 1 not in this build"));
    headless::MouseAway();
    OpenPins();
    EXPECT_TRUE(DrewText("Not in this build"));
}

TEST_F(InspectorSourcesTest, ALongNameIsCutInTheMiddleWithTheFullNameAsTooltip) {
    const std::string name = "an_extremely_long_recording_name_of_a_door_slamming_shut_in_a_very_large_empty_hall.wav";
    const std::string path = Sound(name);
    SelectSpot({path});
    OpenPins();
    // The full name must be absent first; otherwise the pieces below would also be found inside an
    // uncut name.
    EXPECT_FALSE(DrewText(name.c_str()));
    EXPECT_TRUE(DrewText("an_extremely_long_recor"));
    EXPECT_TRUE(DrewText("\xE2\x80\xA6"));
    EXPECT_TRUE(DrewText("empty_hall.wav"));
    Hover(Spot("name 0"));
    EXPECT_TRUE(DrewText(name.c_str())) << "the tooltip";
}

TEST_F(InspectorSourcesTest, ClickingANameAuditionsItsFirstSixSeconds) {
    // Longer than the limit, so that the cut at six seconds can be seen.
    const std::string path = Sound("long.wav", 8.0f);
    SelectSpot({path, folder_ + "/gone.wav"});
    TestProject().mixer.previewLength = 0;
    OpenPins();
    // The missing file is tried first, while the preview length is still 0; after a successful
    // audition the check would prove nothing.
    Click(Spot("name 1"));
    EXPECT_EQ(TestProject().mixer.previewLength.load(), 0) << "a missing file does not play";
    Click(Spot("name 0"));
    const int rate = TestProject().mixer.previewRate.load();
    // The length counts samples at the mixer's rate, not the file's: at 44100 Hz six seconds are
    // 264600. Two samples are allowed for rounding.
    EXPECT_NEAR(TestProject().mixer.previewLength.load(), 6 * TestProject().mixer.sampleRate.load(), 2) << rate;
}

TEST_F(InspectorSourcesTest, OneCrossTakesAPathPinnedTwiceAndTheLastPinClosesThePopup) {
    const std::string a = Sound("a.wav"), b = Sound("b.wav");
    const int idx = SelectSpot({a, b, a});
    // The ids run parallel to the paths, so removing rows 0 and 2 must also take "ia" and "ia2"
    // and leave "ib" with b.
    TestProject().model.events[idx].pinnedFileIds = {"ia", "ib", "ia2"};
    OpenPins();
    Click(Spot("x 0"));
    const SyncEvent& e = TestProject().model.events[idx];
    EXPECT_EQ(e.pinnedFiles, (std::vector<std::string>{b}));
    EXPECT_EQ(e.pinnedFileIds, (std::vector<std::string>{"ib"}));
    EXPECT_EQ(TestProject().history.undoStack.size(), 1u);
    EXPECT_TRUE(PopupOpen());
    // Draws the shortened list, so that "x 0" now names the cross of the remaining file.
    Frame();
    Click(Spot("x 0"));
    EXPECT_TRUE(TestProject().model.events[idx].pinnedFiles.empty());
    EXPECT_FALSE(TestProject().model.events[idx].pinned);
    EXPECT_FALSE(PopupOpen());
}

TEST_F(InspectorSourcesTest, UnpinAllClearsEveryTarget) {
    const std::string a = Sound("a.wav");
    const int idx = SelectSpot({a});
    OpenPins();
    Click(Spot("Unpin all"));
    EXPECT_TRUE(TestProject().model.events[idx].pinnedFiles.empty());
    EXPECT_FALSE(PopupOpen());
    // With three selected every one of them is cleared; bad indices are skipped.
    std::vector<SyncEvent> events(3);
    for (SyncEvent& ev : events) {
        ev.pinned = true;
        ev.pinnedFiles = {a};
        ev.pinnedFileIds = {"id"};
    }
    // Valid places are 0 to 2; 7 and -1 lie outside the list on either side.
    UnpinAllOf(events, {0, 1, 2, 7, -1});
    for (const SyncEvent& ev : events) {
        EXPECT_FALSE(ev.pinned);
        EXPECT_TRUE(ev.pinnedFiles.empty());
        EXPECT_TRUE(ev.pinnedFileIds.empty());
    }
}

TEST_F(InspectorSourcesTest, ARightClickOnThePaletteButtonEmptiesTheFilter) {
    char filter[512];
    SetFixedText(filter, "Foley,Rain");
    bool changed = false;
    const auto draw = [&] {
        ImGui::NewFrame();
        ImGui::SetNextWindowPos(ImVec2(0, 0));
        ImGui::SetNextWindowSize(ImVec2(400, 400));
        ImGui::Begin("##palettetest", nullptr, ImGuiWindowFlags_NoDecoration);
        ImGui::SetCursorScreenPos(ImVec2(100, 100));
        // The call stands on the left of the "or" so that the control is drawn in every frame,
        // even once a change has been noted. A change in any frame stays noted.
        changed = DrawPaletteFilter("##pf", filter, static_cast<int>(sizeof filter), GetLibraryCollection(), 20.0f,
                                    8000) || changed;
        ImGui::End();
        ImGui::Render();
    };
    headless::MouseAt(ImVec2(110, 110), false);
    // The pointer has to be known as hovering before the tooltip with the present filter can be
    // read and the right button pressed.
    for (int i = 0; i < 3; ++i) draw();
    EXPECT_TRUE(DrewText("Palettes: Foley,Rain"));
    ImGui::GetIO().MouseDown[1] = true;
    draw();
    ImGui::GetIO().MouseDown[1] = false;
    draw();
    EXPECT_TRUE(changed);
    EXPECT_STREQ(filter, "");
    // One more frame draws the label from the emptied filter. The colon belongs to the label only
    // while palettes are chosen.
    draw();
    EXPECT_TRUE(DrewText("Palettes"));
    EXPECT_FALSE(DrewText("Palettes:"));
    headless::MouseAway();
}

TEST_F(InspectorSourcesTest, HistoryJobsStepBackToTheLiveSoundAndForward) {
    LiveLayerWithHistory(3);
    StepBack();
    const ResultBlock& l = TestProject().model.blocks[0];
    // The live sound is added to old0, old1, old2 as entry 3, and the entry before it, 2, becomes
    // the one that plays.
    EXPECT_EQ(l.selectedAlternative, 2);
    EXPECT_EQ(l.filepath, "/lib/old2.wav");
    ASSERT_EQ(l.alternatives.size(), 4u);
    EXPECT_EQ(l.alternatives[3].filepath, "/lib/live.wav");
    LayerRequests forward;
    forward.later = 0;
    StartLayerRequest(TestProject(), forward);
    ASSERT_TRUE(FinishBusyWork());
    EXPECT_EQ(l.selectedAlternative, 3);
    EXPECT_EQ(l.filepath, "/lib/live.wav");
    StartLayerRequest(TestProject(), forward);  // at the newest entry nothing happens
    ASSERT_TRUE(FinishBusyWork());
    EXPECT_EQ(l.selectedAlternative, 3);
    // One step back and two forward make three undo steps: the last request counts although the
    // sound stayed the same.
    EXPECT_EQ(TestProject().history.undoStack.size(), 3u);
}

TEST_F(InspectorSourcesTest, GoingBackFromAFullHistoryPlaysTheFormerNewest) {
    LiveLayerWithHistory(kLayerAlternativesMax);
    StepBack();
    const ResultBlock& l = TestProject().model.blocks[0];
    ASSERT_EQ(l.alternatives.size(), static_cast<size_t>(kLayerAlternativesMax));
    // The list already holds its maximum of 20, old0 to old19. Adding the live sound pushes out
    // old0, so live takes place 19 and old19 moves to 18, which is the maximum minus 2.
    EXPECT_EQ(l.filepath, "/lib/old19.wav");
    EXPECT_EQ(l.selectedAlternative, kLayerAlternativesMax - 2);
    EXPECT_EQ(l.alternatives.back().filepath, "/lib/live.wav");
}

TEST_F(InspectorSourcesTest, AScatterLayerSteppedBackPlaysOnlyItsNewSound) {
    SyncEvent e;
    e.shape = ShapeScatter;
    e.duration = 2.0f;
    TestProject().model.events.push_back(e);
    ResultBlock layer;
    layer.eventIdx = 0;
    layer.procMode = ProcScatter;
    layer.filepath = "/lib/live.wav";
    // Two sources with slices cut from them: after the step back these would still sound the
    // former material, so both lists have to give way to the earlier file.
    layer.scatterSources = {{"/lib/a.wav", "ia", "a"}, {"/lib/b.wav", "ib", "b"}};
    layer.scatterSlices.resize(2);
    LayerAlternative alt;
    alt.filepath = "/lib/dir/earlier.wav";
    alt.fileId = "ie";
    layer.alternatives.push_back(alt);
    TestProject().model.blocks.push_back(layer);
    StepBack();
    ASSERT_FALSE(TestProject().model.blocks.empty());
    const ResultBlock& l = TestProject().model.blocks[0];
    ASSERT_EQ(l.scatterSources.size(), 1u);
    EXPECT_EQ(l.scatterSources[0].filepath, "/lib/dir/earlier.wav");
    EXPECT_EQ(l.scatterSources[0].fileId, "ie");
    // The alternative was given no name; the source takes the last part of its path.
    EXPECT_EQ(l.scatterSources[0].name, "earlier.wav");
    EXPECT_TRUE(l.scatterSlices.empty());
}

TEST_F(InspectorSourcesTest, RotatingWithoutBandSoundsSaysSoForFourSeconds) {
    const int idx = SelectSpot({});
    ResultBlock layer;
    layer.eventIdx = idx;
    // An Alloy layer that has a file but no band sounds, so the request finds no band to rotate.
    // It still has to end its busy work and say why nothing changed.
    layer.procMode = ProcAlloy;
    layer.filepath = "/lib/live.wav";
    TestProject().model.blocks.push_back(layer);
    LayerRequests rotate;
    rotate.rotateBands = 0;
    StartLayerRequest(TestProject(), rotate);
    ASSERT_TRUE(FinishBusyWork());
    EXPECT_EQ(GetStatusToast().text, "Nothing to swap with");
    EXPECT_FLOAT_EQ(GetStatusToast().seconds, kToastSeconds);
}

TEST_F(InspectorSourcesTest, SavePaletteGroupsByRecipeRefusesWhileBusyAndOpensTheRename) {
    LibraryCollection& c = GetLibraryCollection();
    c.indexFolder = root_ + "/index";
    fs::create_directories(c.indexFolder);
    SetLibraryTabCollection(&c);
    ProjectModel& model = TestProject().model;
    model.events.resize(2);
    // Only the first event carries a recipe name. The second event's sound therefore falls into
    // the general "Project Sounds" group.
    SetFixedText(model.events[0].presetName, "Doors");
    ResultBlock a, b;
    a.eventIdx = 0;
    a.filepath = Sound("creak.wav");
    b.eventIdx = 1;
    b.filepath = Sound("0001.wav");
    model.blocks = {a, b};
    GetUIState().currentTab = TabLibrary;
    LibraryTabState& st = GetLibraryTabState();
    // The request is only a flag; the Library tab acts on it when it is drawn, which is why frames
    // follow.
    st.savePaletteRequested = true;
    Frames(2);
    ASSERT_TRUE(st.paletteMode);
    ASSERT_EQ(st.paletteGroups.size(), 2u);
    EXPECT_EQ(st.paletteGroups[0].name, "Doors");
    EXPECT_EQ(st.paletteGroups[1].name, "Project Sounds");
    EXPECT_TRUE(DrewText("SAVE PALETTE"));
    EXPECT_TRUE(DrewText("2 files selected"));
    st.paletteGroups[1].checked = false;
    Frame();
    EXPECT_TRUE(DrewText("1 file selected"));

    // The flag is raised without any job behind it, so it must be lowered by hand; no frame would
    // do it. The refusal keeps the mode and the groups, so the same save can be tried again.
    GetBusyWork().busy = true;
    SavePaletteFromGroups(st, c);
    GetBusyWork().busy = false;
    EXPECT_EQ(GetStatusToast().text, "Palette not saved - wait for the export or build to finish");
    EXPECT_TRUE(st.paletteMode);
    EXPECT_TRUE(c.libraries.empty());

    // The mode ends at once, but the library is looked for only after the busy work has ended.
    // Just the checked group is saved: "Doors" with its one file.
    SavePaletteFromGroups(st, c);
    EXPECT_FALSE(st.paletteMode);
    ASSERT_TRUE(FinishBusyWork());
    ASSERT_EQ(c.libraries.size(), 1u);
    EXPECT_EQ(c.libraries[0].name, "Doors");
    EXPECT_EQ(c.libraries[0].files.size(), 1u);
    EXPECT_EQ(GetStatusToast().text, "Saved palette Doors, 1 file");
    // The new library is at place 0, and its name field opens by itself. The frames below let the
    // field take the focus and select its text.
    EXPECT_EQ(st.renameIndex, 0);
    Frames(3);
    const ImGuiInputTextState& field = ImGui::GetCurrentContext()->InputTextState;
    EXPECT_EQ(ImGui::GetActiveID(), field.ID);
    EXPECT_TRUE(field.HasSelection()) << "the name is selected, so typing replaces it";
}

TEST_F(InspectorSourcesTest, SavePaletteWithNothingToSaveStaysInTheList) {
    // The project has neither events nor layers here, so no group can be formed. The request must
    // still be used up, or each later frame would try again.
    SetLibraryTabCollection(&GetLibraryCollection());
    GetUIState().currentTab = TabLibrary;
    LibraryTabState& st = GetLibraryTabState();
    st.savePaletteRequested = true;
    Frames(2);
    EXPECT_FALSE(st.paletteMode);
    EXPECT_FALSE(st.savePaletteRequested);
    EXPECT_EQ(GetStatusToast().text, "No audio files to save");
}

TEST_F(InspectorSourcesTest, PastePanWaitsForACopyAndGoesToTheSelection) {
    // The clipboard outlives a test, so it is emptied before and after; a pan left in it would
    // enable Paste Pan too early.
    GetPanClipboard() = PanClipboard{};
    ProjectModel& model = TestProject().model;
    model.events.resize(2);
    model.events[0].panManual = true;
    model.events[0].panX = 0.5f;
    // Copying reads event 0, the one passed to the menu, while pasting writes to the selection,
    // event 1. Two different events keep the two apart.
    GetUIState().selectedEvents = {1};
    const auto draw = [] {
        ImGui::NewFrame();
        ImGui::SetNextWindowPos(ImVec2(0, 0));
        ImGui::SetNextWindowSize(ImVec2(600, 400));
        ImGui::Begin("##pantest", nullptr, ImGuiWindowFlags_NoDecoration);
        ImGui::SetCursorScreenPos(ImVec2(100, 100));
        ImGui::Button("pan", ImVec2(20, 20));
        DrawPanContextMenu(TestProject(), true, 0);
        ImGui::End();
        ImGui::Render();
    };
    const auto openMenu = [&] {
        headless::MouseAt(ImVec2(110, 110), false);
        draw();
        ImGui::GetIO().MouseDown[1] = true;
        draw();
        ImGui::GetIO().MouseDown[1] = false;
        // The frame with the release opens the menu, and the next one lays it out, so that its row
        // positions can be taken.
        draw();
        draw();
        ASSERT_TRUE(PopupOpen());
    };
    // The centre of the menu's row (0 Copy Pan, 1 Paste Pan).
    const auto row = [](int n) {
        // Needs an open menu, because it reads the first entry of the popup stack. With a 13 pixel
        // font and a spacing of 4 the step is 17, which puts the centre of row 1 at 17 + 6.5 =
        // 23.5 pixels below the first line's top.
        const ImGuiWindow* menu = ImGui::GetCurrentContext()->OpenPopupStack[0].Window;
        const float step = ImGui::GetFontSize() + ImGui::GetStyle().ItemSpacing.y;
        return ImVec2(menu->DC.CursorStartPos.x + 20.0f,
                      menu->DC.CursorStartPos.y + n * step + 0.5f * ImGui::GetFontSize());
    };
    const auto clickRow = [&](int n) {
        const ImVec2 at = row(n);
        headless::MouseAt(at, false);
        draw();
        headless::MouseAt(at, true);
        draw();
        headless::MouseAt(at, false);
        draw();
    };
    openMenu();
    clickRow(1);
    EXPECT_FALSE(model.events[1].panManual) << "nothing to paste yet";
    EXPECT_TRUE(PopupOpen()) << "a disabled item keeps the menu";
    // The menu is still open after the click on the disabled row, so Copy Pan can be clicked
    // without opening it again.
    clickRow(0);
    EXPECT_TRUE(GetPanClipboard().filled);
    openMenu();
    clickRow(1);
    EXPECT_TRUE(model.events[1].panManual);
    EXPECT_FLOAT_EQ(model.events[1].panX, 0.5f);
    // Only the paste changes the project; the copy leaves no undo step.
    EXPECT_EQ(TestProject().history.undoStack.size(), 1u);
    headless::MouseAway();
    draw();
    GetPanClipboard() = PanClipboard{};
}

TEST_F(InspectorSourcesTest, CancelLeavesSavePaletteModeWithoutSaving) {
    SetLibraryTabCollection(&GetLibraryCollection());
    ProjectModel& model = TestProject().model;
    model.events.resize(1);
    ResultBlock a;
    a.eventIdx = 0;
    a.filepath = Sound("creak.wav");
    model.blocks = {a};
    GetUIState().currentTab = TabLibrary;
    LibraryTabState& st = GetLibraryTabState();
    st.savePaletteRequested = true;
    Frames(2);
    ASSERT_TRUE(st.paletteMode);
    const ImGuiWindow* panel = nullptr;
    // A child window's name contains its parent's, so the panel's name is found in its scroll area
    // as well; the second condition leaves that one out.
    for (ImGuiWindow* w : ImGui::GetCurrentContext()->Windows)
        if (w->Active && std::string(w->Name).find("##library_panel") != std::string::npos &&
            std::string(w->Name).find("##libscroll") == std::string::npos)
            panel = w;
    ASSERT_NE(panel, nullptr);
    // A point just inside the button at the panel's top left: 10 pixels past the 16 pixel margin
    // and half a frame height below the line that starts at 30.
    Click(ImVec2(panel->Pos.x + 16.0f + 10.0f, panel->Pos.y + 30.0f + ImGui::GetFrameHeight() * 0.5f));
    EXPECT_FALSE(st.paletteMode);
    // The collected groups go with the mode, so that a later request starts from the project's
    // sounds again.
    EXPECT_TRUE(st.paletteGroups.empty());
    EXPECT_TRUE(GetLibraryCollection().libraries.empty());
    EXPECT_TRUE(DrewText("LIBRARY"));
}

}  // namespace
