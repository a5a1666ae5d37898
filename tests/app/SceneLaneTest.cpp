// The scene lane, its menu and backgrounds, and the overlays over the lanes,
// in headless frames through DrawUI with the pointer moved by hand.
#include <gtest/gtest.h>

#include <imgui.h>
#include <imgui_internal.h>

#include <cmath>
#include <string>
#include <vector>

#include "TimelineFixture.h"
#include "app/CommandInput.h"
#include "build/Recipes.h"
#include "core/FixedText.h"
#include "core/StatusToast.h"
#include "library/FindQuery.h"
#include "library/LibraryCollection.h"
#include "library/LibraryWorkers.h"
#include "tests/library/WavFixture.h"
#include "tests/ui/DrawRecording.h"
#include "ui/AppState.h"
#include "ui/ThemePalette.h"
#include "ui/library/MaterialDrag.h"
#include "ui/timeline/SceneEdits.h"
#include "ui/widgets/SmallWidgets.h"
#include "tests/common/TestProject.h"

namespace {

// Times are turned into pixels with X, and SceneY gives the height of the lane; results are read
// from the model, the undo steps and the shapes in the timeline's draw list. The ImGui context and
// the project outlive a test, so TearDown has to put back what a test changed in them.
class SceneLaneTest : public TimelineFixture {
protected:
    void SetUp() override {
        TimelineFixture::SetUp();
        if (IsSkipped()) return;
        TestProject().model.blocks.clear();  // layers an earlier test built would hide the guidance
        ImGuiIO& io = ImGui::GetIO();
        // ImGui looks a key up through KeyMap in KeysDown, so Enter and Backspace need an index
        // there before PressKey can reach a text field.
        savedEnter_ = io.KeyMap[ImGuiKey_Enter];
        savedBackspace_ = io.KeyMap[ImGuiKey_Backspace];
        io.KeyMap[ImGuiKey_Enter] = kEnterKey;
        io.KeyMap[ImGuiKey_Backspace] = kBackspaceKey;
    }
    void TearDown() override {
        if (!IsSkipped()) {
            ClosePopups();
            ImGuiIO& io = ImGui::GetIO();
            io.KeyMap[ImGuiKey_Enter] = savedEnter_;
            io.KeyMap[ImGuiKey_Backspace] = savedBackspace_;
            GetLibraryCollection().libraries.clear();
            TestProject().model.blocks.clear();
            // A dropped sound's layers render, and its weight is measured, on threads of their own.
            AudioMixerState& mixer = TestProject().mixer;
            // Both threads are joined before the base class tears down, since they may still be at
            // work by then.
            if (mixer.pendingRenderThread.joinable()) mixer.pendingRenderThread.join();
            StoppableThread& weight = GetWeightMeasureThread();
            StopAndJoin(weight);
            weight.stop = false;
        }
        TimelineFixture::TearDown();
    }
    static constexpr int kEnterKey = 400, kBackspaceKey = 401;
    static constexpr float kLibraryDropY = 50.0f;  // beside the picture, under the title bar

    static SceneMarker MakeScene(const char* name, float in, float out) {
        SceneMarker s;
        SetFixedText(s.name, name);
        s.inTime = in;
        s.outTime = out;
        return s;
    }
    // The middle of the scene lane, which starts 25 pixels below the top of the timeline; it is
    // read from the last frame, so one must have been drawn.
    static float SceneY() { return LastTimelineFrame().y0 + 25.0f + LastTimelineFrame().sceneLaneHeight / 2.0f; }
    // One frame at 25 frames per second, 0.04 s.
    static float Frame1() { return 1.0f / 25.0f; }
    // The pointer waits long enough that the next click is no double click.
    static void Settle() { Frames(30); }
    // The key is down for one frame and up for the next, so that a second call counts as a new
    // press and not as a held key.
    static void PressKey(int key) {
        ImGuiIO& io = ImGui::GetIO();
        io.KeysDown[key] = true;
        Frame();
        io.KeysDown[key] = false;
        Frame();
    }
    static void Type(const char* text) {
        ImGui::GetIO().AddInputCharactersUTF8(text);
        Frame();
    }
    // The box is in use when a scene is being renamed, the request to open it has been taken up,
    // and ImGui has an active item; the last condition alone would also hold for other widgets.
    static bool RenameFieldActive() {
        return GetUIState().renameScene >= 0 && !GetUIState().sceneNameEditOpen && ImGui::GetActiveID() != 0;
    }
    // The timeline's draw list as the last frame left it.
    static const ImDrawList* TimelineDrawList() {
        // A child window's full name also holds its parent's name and an id, so the name is
        // searched for, not compared.
        for (ImGuiWindow* w : ImGui::GetCurrentContext()->Windows)
            if (w->Active && std::string(w->Name).find("##timeline") != std::string::npos) return w->DrawList;
        return nullptr;
    }
    static std::vector<drawrec::Shape> TimelineShapes() {
        const ImDrawList* dl = TimelineDrawList();
        return dl ? drawrec::ShapesFrom(*dl, 0) : std::vector<drawrec::Shape>{};
    }
    // A background export counts as long work: every scene change waits.
    static void ExportRuns(bool on) {
        // With on false the default hooks go in, which have no exportRunning and so report no
        // export.
        BusyWorkHooks hooks;
        if (on) hooks.exportRunning = [] { return true; };
        SetBusyWorkHooks(hooks);
    }
    static bool AnyPopupOpen() { return ImGui::GetCurrentContext()->OpenPopupStack.Size > 0; }
    static void ClosePopups() { ImGui::GetCurrentContext()->OpenPopupStack.resize(0); }
    int savedEnter_ = -1, savedBackspace_ = -1;
};

// The click at 6 s lies within the work area from 4 to 8 s. It makes the scene, uses up the work
// area and zooms the view to 4 to 8 s, while the former start of the view, 0, is kept in
// savedSceneViewStart. The one undo step belongs to the new scene.
TEST_F(SceneLaneTest, AClickInTheWorkAreaMakesASceneAndTheSameClickZoomsIntoIt) {
    UIState& ui = GetUIState();
    ProjectModel& model = TestProject().model;
    ui.workAreaIn = 4.0f;
    ui.workAreaOut = 8.0f;
    SetFixedText(ui.sceneKeywords, "rain");
    Frame();
    Click(ImVec2(X(6.0f), SceneY()));
    ASSERT_EQ(model.scenes.size(), 1u);
    EXPECT_EQ(FixedTextView(model.scenes[0].name), "Scene 1");
    EXPECT_EQ(FixedTextView(model.scenes[0].keywords), "rain");
    EXPECT_EQ(ui.selectedScene, 0);
    EXPECT_EQ(ui.renameScene, 0);
    EXPECT_TRUE(RenameFieldActive()) << "the rename box has the keyboard";
    EXPECT_FLOAT_EQ(ui.viewStart, 4.0f);
    EXPECT_FLOAT_EQ(ui.viewEnd, 8.0f);
    EXPECT_FLOAT_EQ(ui.savedSceneViewStart, 0.0f);
    EXPECT_FALSE(InOutValid(ui.workAreaIn, ui.workAreaOut));
    EXPECT_EQ(UndoSteps(), 1u) << "the zoom is no undo step";

    // Typing names it; leaving the box then opens the background chooser.
    Type("Dusk");
    PressKey(kEnterKey);
    EXPECT_EQ(FixedTextView(model.scenes[0].name), "Dusk");
    EXPECT_EQ(ui.renameScene, -1);
    EXPECT_EQ(ui.backgroundScene, 0);
    Frame();
    EXPECT_TRUE(AnyPopupOpen());
    EXPECT_EQ(ui.backgroundPopupOpenedFor, 0) << "the chooser stays open";
    EXPECT_EQ(UndoSteps(), 1u) << "renaming is no undo step";
}

TEST_F(SceneLaneTest, TheOfferVanishesWhenASceneCoversTheWorkArea) {
    UIState& ui = GetUIState();
    ProjectModel& model = TestProject().model;
    // The scene falls short of the work area by 5 ms at each end, less than a frame of 40 ms, and
    // still counts as covering it; without that tolerance the click would make a second scene.
    model.scenes = {MakeScene("Rain", 4.005f, 7.995f)};
    ui.workAreaIn = 4.0f;
    ui.workAreaOut = 8.0f;
    Frame();
    Click(ImVec2(X(6.0f), SceneY()));
    EXPECT_EQ(model.scenes.size(), 1u);
    EXPECT_EQ(ui.selectedScene, 0) << "the click selects the scene instead";
    EXPECT_EQ(UndoSteps(), 0u);

    // S shows the same rename box.
    model.scenes.clear();
    ui.selectedScene = -1;
    ui.workAreaIn = 2.0f;
    ui.workAreaOut = 3.0f;
    DispatchCommand(TestProject(), Command::SaveScene);
    Frames(2);
    ASSERT_EQ(model.scenes.size(), 1u);
    EXPECT_TRUE(RenameFieldActive());
}

TEST_F(SceneLaneTest, DraggingASharedBoundaryMovesBothScenesNeverBelowAFrame) {
    ProjectModel& model = TestProject().model;
    model.scenes = {MakeScene("A", 2.0f, 6.0f), MakeScene("B", 6.0f, 10.0f)};
    Frame();
    Drag(ImVec2(X(6.0f), SceneY()), ImVec2(X(8.0f), SceneY()));
    EXPECT_NEAR(model.scenes[0].outTime, 8.0f, 1e-4);
    EXPECT_FLOAT_EQ(model.scenes[1].inTime, model.scenes[0].outTime);
    EXPECT_EQ(UndoSteps(), 1u);
    Settle();

    // The target of 19 s lies beyond B's end at 10 s, so the boundary stops at 10 - 0.04 = 9.96 s.
    Drag(ImVec2(X(8.0f), SceneY()), ImVec2(X(19.0f), SceneY()));
    EXPECT_NEAR(model.scenes[1].inTime, 10.0f - Frame1(), 1e-4) << "B keeps one frame";
    EXPECT_FLOAT_EQ(model.scenes[0].outTime, model.scenes[1].inTime);
    Settle();
    const float edge = model.scenes[0].outTime;
    // The target of 0.5 s lies before A's start at 2 s, so the boundary stops at 2.04 s.
    Drag(ImVec2(X(edge), SceneY()), ImVec2(X(0.5f), SceneY()));
    EXPECT_NEAR(model.scenes[0].outTime, 2.0f + Frame1(), 1e-4) << "A keeps one frame";
    EXPECT_FLOAT_EQ(model.scenes[1].inTime, model.scenes[0].outTime);
    EXPECT_EQ(UndoSteps(), 3u) << "one step per drag";
}

// A new scene takes its place in time order, which shifts the indices of those after it. B moves
// from 1 to 2, so the event linked to B must have its link raised, while A's link 0 stays.
TEST_F(SceneLaneTest, DrawingInAGapStopsAtItsNeighboursAndKeepsEveryLink) {
    UIState& ui = GetUIState();
    ProjectModel& model = TestProject().model;
    model.scenes = {MakeScene("A", 2.0f, 6.0f), MakeScene("B", 12.0f, 16.0f)};
    model.events = {Event(12.0f, 4.0f), Event(2.0f, 4.0f)};
    model.events[0].sceneLink = 1;
    model.events[1].sceneLink = 0;
    ui.sceneDrawMode = true;
    Frame();
    Drag(ImVec2(X(8.0f), SceneY()), ImVec2(X(19.0f), SceneY()));
    ASSERT_EQ(model.scenes.size(), 3u);
    EXPECT_EQ(FixedTextView(model.scenes[1].name), "Scene 3");
    EXPECT_FLOAT_EQ(model.scenes[1].inTime, 8.0f);
    EXPECT_FLOAT_EQ(model.scenes[1].outTime, 12.0f) << "stops at B";
    EXPECT_EQ(model.events[0].sceneLink, 2) << "still B";
    EXPECT_EQ(model.events[1].sceneLink, 0);
    EXPECT_EQ(ui.selectedScene, 1);
    EXPECT_EQ(ui.renameScene, 1);
    EXPECT_FALSE(ui.sceneDrawMode);
    EXPECT_EQ(UndoSteps(), 1u);

    // A range under two frames makes nothing and lets go of the scene.
    Frame();
    ASSERT_TRUE(RenameFieldActive());
    PressKey(kEnterKey);
    EXPECT_EQ(ui.backgroundScene, 1) << "the chooser follows a drawn scene's rename";
    ClosePopups();
    ui.sceneDrawMode = true;
    Settle();
    // The gap between 6 and 8 s is free, so the width of two pixels alone is the reason that
    // nothing is made.
    Drag(ImVec2(X(6.5f), SceneY()), ImVec2(X(6.5f) + 2.0f, SceneY()));
    EXPECT_EQ(model.scenes.size(), 3u);
    EXPECT_EQ(ui.selectedScene, -1);
    EXPECT_EQ(UndoSteps(), 1u);
}

// Two clicks in quick succession form a double click, so there is no Settle between them; before
// the third click there is one, so that it counts as a single click.
TEST_F(SceneLaneTest, ADoubleClickRenamesAndAnEmptyNameKeepsTheOld) {
    UIState& ui = GetUIState();
    ProjectModel& model = TestProject().model;
    model.scenes = {MakeScene("Rain", 2.0f, 10.0f)};
    Frame();
    const ImVec2 at(X(5.0f), SceneY());
    Click(at);
    EXPECT_EQ(ui.selectedScene, 0);
    EXPECT_FLOAT_EQ(ui.playheadTime, 2.0f) << "selecting while stopped moves the playhead";
    Click(at);
    EXPECT_EQ(ui.renameScene, 0);
    EXPECT_FALSE(ui.sceneNameEditNew) << "no background chooser after";
    Frame();
    ASSERT_TRUE(RenameFieldActive());
    Settle();
    Click(at);
    EXPECT_TRUE(RenameFieldActive()) << "a click inside the field places the caret";
    // Four presses take away the four letters of Rain, so Enter confirms an empty field.
    for (int i = 0; i < 4; ++i) PressKey(kBackspaceKey);  // the caret stands after the name
    PressKey(kEnterKey);
    EXPECT_EQ(ui.renameScene, -1);
    EXPECT_EQ(FixedTextView(model.scenes[0].name), "Rain");
    EXPECT_EQ(ui.backgroundScene, -1);
    EXPECT_EQ(UndoSteps(), 0u) << "selection, zoom and renaming take no undo step";
}

// Events refer to scenes by index. The split inserts a scene at 2, so the link of C's event goes
// from 2 to 3; the removal of scene 1 brings it back to 2. The two events on Rain stay with the
// first half in the split and are deleted with it.
TEST_F(SceneLaneTest, SplittingAndDeletingKeepEveryOtherEventOnItsScene) {
    UIState& ui = GetUIState();
    ProjectModel& model = TestProject().model;
    model.scenes = {MakeScene("A", 0.0f, 5.0f), MakeScene("Rain", 5.0f, 15.0f), MakeScene("C", 15.0f, 20.0f)};
    SyncEvent bgA = Event(0.0f, 5.0f), bgRain = Event(5.0f, 10.0f), onC = Event(15.0f, 5.0f);
    bgA.sceneFill = bgRain.sceneFill = true;
    bgA.sceneLink = 0;
    bgRain.sceneLink = 1;
    onC.sceneLink = 2;
    SetEvents({bgA, bgRain, onC, bgRain});

    // Split is offered only more than two frames inside the scene.
    ui.selectedScene = 1;
    // With the scene from 5 to 15 s and frames of 0.04 s, 5.08 and 14.92 s are just two frames
    // inside and refused, while 5.12 and 14.88 s are three frames inside and accepted.
    struct Case {
        float playhead;
        bool split;
    } cases[] = {{5.0f + 2 * Frame1(), false}, {5.0f + 3 * Frame1(), true}, {15.0f - 2 * Frame1(), false},
                 {15.0f - 3 * Frame1(), true}, {10.0f, true}};
    for (const Case& c : cases) {
        ui.playheadTime = c.playhead;
        EXPECT_EQ(SceneMenuState(ui, model).split, c.split) << c.playhead;
    }
    // 9.01 s is frame 225.25; the cut falls on frame 225, which is 9.0 s.
    ui.playheadTime = 9.01f;
    SplitSelectedScene(TestProject(), ui, model);
    ASSERT_EQ(model.scenes.size(), 4u);
    EXPECT_EQ(ui.selectedScene, 1);
    EXPECT_NEAR(model.scenes[1].outTime, 9.0f, 1e-5) << "on the frame";
    EXPECT_EQ(FixedTextView(model.scenes[2].name), "Rain (B)");
    EXPECT_EQ(SceneColor(model.scenes[1], 1), SceneColor(model.scenes[2], 2));
    EXPECT_EQ(model.events[1].sceneLink, 1);
    EXPECT_EQ(model.events[2].sceneLink, 3) << "still C";
    EXPECT_EQ(UndoSteps(), 1u);

    RemoveSceneAndBackgrounds(TestProject(), ui, 1);
    ASSERT_EQ(model.events.size(), 2u) << "both Rain backgrounds went";
    EXPECT_EQ(model.events[0].sceneLink, 0);
    EXPECT_EQ(model.events[1].sceneLink, 2) << "still C";
    ASSERT_EQ(model.scenes.size(), 3u);
    EXPECT_EQ(FixedTextView(model.scenes[1].name), "Rain (B)");
    EXPECT_EQ(ui.selectedScene, -1);
    EXPECT_EQ(UndoSteps(), 2u);
}

// The items depend on different things: the first on the work area, here 6 to 8 s and not covered
// by the scene that ends at 5 s, the others on a selected scene.
TEST_F(SceneLaneTest, WithoutASceneOnlyTheWorkAreaItemCanBeEnabled) {
    UIState& ui = GetUIState();
    ProjectModel& model = TestProject().model;
    model.scenes = {MakeScene("A", 0.0f, 5.0f)};
    ui.playheadTime = 2.0f;
    ui.workAreaIn = 6.0f;
    ui.workAreaOut = 8.0f;
    const SceneMenuItems none = SceneMenuState(ui, model);
    EXPECT_TRUE(none.newFromWorkArea);
    EXPECT_FALSE(none.split || none.rename || none.background || none.remove);
    ui.selectedScene = 0;
    const SceneMenuItems some = SceneMenuState(ui, model);
    EXPECT_TRUE(some.split && some.rename && some.background && some.remove);

    ExportRuns(true);
    // During an export renaming stays possible, while making, splitting and removing scenes and
    // choosing a background are held back.
    const SceneMenuItems busy = SceneMenuState(ui, model);
    EXPECT_TRUE(busy.rename);
    EXPECT_FALSE(busy.newFromWorkArea || busy.split || busy.background || busy.remove);

    // A right click on empty lane space keeps the selection and opens the menu.
    ExportRuns(false);
    ui.selectedScene = -1;
    Frame();
    headless::MouseAt(ImVec2(X(12.0f), SceneY()), false);
    Frame();
    ImGui::GetIO().MouseDown[1] = true;
    Frame();
    ImGui::GetIO().MouseDown[1] = false;
    Frame();
    EXPECT_TRUE(AnyPopupOpen());
    EXPECT_EQ(ui.selectedScene, -1);
}

TEST_F(SceneLaneTest, RecipeBackgroundsArriveLockedAsBedsAndUnlockedAsFills) {
    ProjectModel& model = TestProject().model;
    model.scenes = {MakeScene("Rain", 2.0f, 10.0f)};
    const std::string wav = root_ + "/rain.wav";
    wavfixture::WavSpec spec;
    spec.frames = 48000;
    ASSERT_TRUE(wavfixture::WriteWav(wav, spec));
    EventPreset bed, fill;
    SetFixedText(bed.name, "Downpour");
    bed.shape = ShapeBed;
    bed.pinnedFiles = {wav};
    SetFixedText(fill.name, "Drizzle");
    fill.shape = ShapeFill;

    PlaceRecipeAsSceneBackground(TestProject(), 0, bed);
    ASSERT_EQ(model.events.size(), 1u);
    // The reference holds until the second placement below, which adds to the vector and may move
    // its elements.
    const SyncEvent& b = model.events[0];
    EXPECT_TRUE(b.locked);
    EXPECT_EQ(b.shape, ShapeBed);
    EXPECT_EQ(FixedTextView(b.presetName), "Downpour");
    EXPECT_EQ(FixedTextView(b.folder), "Rain");
    EXPECT_TRUE(b.sceneFill);
    EXPECT_EQ(b.sceneLink, 0);
    EXPECT_FLOAT_EQ(b.time, 2.0f);
    EXPECT_FLOAT_EQ(b.duration, 8.0f);
    size_t layers = 0;
    for (const ResultBlock& layer : model.blocks) layers += layer.eventIdx == 0;
    EXPECT_GT(layers, 0u) << "its layers are placed";

    PlaceRecipeAsSceneBackground(TestProject(), 0, fill);
    ASSERT_EQ(model.events.size(), 2u);
    EXPECT_FALSE(model.events[1].locked);
    EXPECT_EQ(model.events[1].shape, ShapeFill);
    EXPECT_EQ(UndoSteps(), 2u);

    ExportRuns(true);
    // Emptied so that the text checked below can come from the refused placement alone.
    GetStatusToast() = StatusToast{};
    PlaceRecipeAsSceneBackground(TestProject(), 0, fill);
    EXPECT_EQ(model.events.size(), 2u);
    EXPECT_FALSE(GetStatusToast().text.empty()) << "the edit gate says why";
    EXPECT_EQ(UndoSteps(), 2u);
}

// The removal is a request by event index that a frame carries out when edits are allowed. During
// the export it stays at 1, and the first frame after the export deletes the event, resets the
// request to -1 and takes one undo step.
TEST_F(SceneLaneTest, ARemovedBackgroundIsDeletedLaterInTheFrameAsOneStep) {
    UIState& ui = GetUIState();
    ProjectModel& model = TestProject().model;
    model.scenes = {MakeScene("Rain", 2.0f, 10.0f)};
    SyncEvent bg = Event(2.0f, 8.0f, 0.0f, ShapeFill);
    bg.sceneFill = true;
    bg.sceneLink = 0;
    SetEvents({Event(1.0f, 1.0f), bg});

    ExportRuns(true);
    ui.pendingBackgroundRemoval = 1;
    Frame();
    EXPECT_EQ(model.events.size(), 2u) << "it waits while an export runs";
    EXPECT_EQ(ui.pendingBackgroundRemoval, 1);

    ExportRuns(false);
    Frame();
    ASSERT_EQ(model.events.size(), 1u);
    EXPECT_FALSE(model.events[0].sceneFill);
    EXPECT_EQ(ui.pendingBackgroundRemoval, -1);
    EXPECT_EQ(UndoSteps(), 1u);
}

TEST_F(SceneLaneTest, AnInPointAfterTheOutPointShadesNothing) {
    UIState& ui = GetUIState();
    const uint32_t shade = ColorWithAlpha(GetThemePalette().timelineVeil, 128);
    ui.workAreaIn = 5.0f;
    ui.workAreaOut = 10.0f;
    Frame();
    const std::vector<drawrec::Shape> shapes = TimelineShapes();
    // Found by its colour. The bounds reach from time 0 to the right end of the lane although the
    // work area covers just 5 to 10 s, since the shade lies on what is outside it.
    const drawrec::Shape* shaded = drawrec::Find(shapes, shade);
    ASSERT_NE(shaded, nullptr);
    EXPECT_NEAR(shaded->min.x, X(0.0f), 0.5f);
    EXPECT_NEAR(shaded->max.x, LastTimelineFrame().laneX + LastTimelineFrame().laneWidth, 0.5f);
    ui.workAreaIn = 10.0f;
    ui.workAreaOut = 5.0f;
    Frame();
    EXPECT_EQ(drawrec::Find(TimelineShapes(), shade), nullptr);  // compared, never read
}

TEST_F(SceneLaneTest, ScenesSharingABoundaryDrawOneGuideThere) {
    ProjectModel& model = TestProject().model;
    // The 0.01 s between the scenes is less than a frame, so both edges count as one boundary.
    model.scenes = {MakeScene("Rain", 2.0f, 6.0f), MakeScene("Thunder", 6.01f, 10.0f)};
    const uint32_t rain = SceneColor(model.scenes[0], 0);
    // The guides are told apart by colour, so the test needs two different ones.
    ASSERT_NE(rain, SceneColor(model.scenes[1], 1));
    Frame();
    std::vector<drawrec::Shape> shapes = TimelineShapes();
    const drawrec::Shape* guides = drawrec::Find(shapes, rain);
    ASSERT_NE(guides, nullptr);
    // If Rain drew its own guide at 6 s, the right bound of its colour would lie there and not one
    // pixel past its start at 2 s.
    EXPECT_LE(guides->max.x, std::floor(X(2.0f)) + 1.0f) << "Thunder's guide stands for the shared boundary";
    EXPECT_GT(guides->max.y, LastTimelineFrame().eventsTop) << "the guide runs down the lanes";

    model.scenes[1].inTime = 7.0f;
    Frame();
    // The new list replaces the one guides points into, so the pointer has to be looked up again.
    shapes = TimelineShapes();
    guides = drawrec::Find(shapes, rain);
    ASSERT_NE(guides, nullptr);
    EXPECT_NEAR(guides->max.x, std::floor(X(6.0f)) + 1.0f, 0.01f) << "apart, each edge has its guide";
}

TEST_F(SceneLaneTest, TheLibraryLinkOpensTheLibraryTabWhereItIsPlainText) {
    UIState& ui = GetUIState();
    GetLibraryCollection().libraries.clear();
    SetEvents({Event(2.0f, 1.0f)});
    const uint32_t link = GetThemePalette().accent;
    const std::vector<drawrec::Shape> before = TimelineShapes();
    const drawrec::Shape* found = drawrec::Find(before, link);
    ASSERT_NE(found, nullptr);
    const drawrec::Shape word = *found;
    const ImVec2 centre((word.min.x + word.max.x) / 2.0f, (word.min.y + word.max.y) / 2.0f);
    Click(centre);
    EXPECT_EQ(ui.currentTab, TabLibrary);
    Frame();
    const std::vector<drawrec::Shape> shapes = TimelineShapes();
    const drawrec::Shape* after = drawrec::Find(shapes, link);
    // The accent colour may still be used elsewhere in the timeline, so a shape of that colour is
    // accepted as long as it does not overlap the place where the link was.
    EXPECT_TRUE(after == nullptr || after->max.x < word.min.x || after->min.x > word.max.x ||
                after->max.y < word.min.y || after->min.y > word.max.y)
        << "no link on the Library tab";
}

TEST_F(SceneLaneTest, ALibrarySoundDroppedOnTheLanesWhileExportingPlacesNothing) {
    ProjectModel& model = TestProject().model;
    // The payload built below carries just a row number, so the dragged sound is put in place by
    // hand.
    GetDraggedFindHit().path = root_ + "/door.wav";
    ExportRuns(true);
    GetStatusToast() = StatusToast{};
    const ImVec2 source(200.0f, 200.0f);
    const ImVec2 target(X(10.0f), LastTimelineFrame().y0 + LastTimelineFrame().height / 2.0f);
    // A source window over the picture, drawn after the window's content.
    auto frame = [&](ImVec2 at, bool down) {
        headless::MouseAt(at, down);
        // The frame is built by hand, since the source window must come between NewFrame and
        // Render, after DrawUI.
        ImGui::NewFrame();
        DrawUI(TestProject());
        ImGui::SetNextWindowPos(ImVec2(source.x - 20.0f, source.y - 20.0f));
        ImGui::SetNextWindowSize(ImVec2(60.0f, 60.0f));
        ImGui::Begin("##dragsource", nullptr, ImGuiWindowFlags_NoDecoration);
        // In front, so that the press goes to the button and not to the window below it.
        ImGui::BringWindowToDisplayFront(ImGui::GetCurrentWindow());
        ImGui::Button("row", ImVec2(40, 40));
        if (ImGui::BeginDragDropSource()) {
            const int32_t row = 0;
            ImGui::SetDragDropPayload(kMaterialFilePayload, &row, sizeof row);
            ImGui::EndDragDropSource();
        }
        ImGui::End();
        ImGui::Render();
    };
    // ImGui finds the hovered window from the layout of the frame before, so the source window has
    // to exist for a frame before the press.
    frame(source, false);
    frame(source, false);
    frame(source, true);
    // Moving 40 pixels with the button held passes ImGui's drag threshold and starts the drag.
    frame(ImVec2(source.x + 40.0f, source.y), true);
    for (int i = 0; i < 3; ++i) frame(target, true);
    EXPECT_TRUE(IsMaterialFileDragActive());
    // The release over the lanes is the drop itself, the moment at which an event would be made if
    // no export ran.
    frame(target, false);
    frame(target, false);
    headless::MouseAway();
    Frames(2);
    EXPECT_TRUE(model.events.empty());
    EXPECT_EQ(UndoSteps(), 0u);
    EXPECT_FALSE(GetStatusToast().text.empty()) << "the edit gate says why";
    GetDraggedFindHit() = FindHit{};
}

TEST_F(SceneLaneTest, SoundFilesDroppedOnASceneBecomeItsBed) {
    ProjectModel& model = TestProject().model;
    UIState& ui = GetUIState();
    model.scenes = {MakeScene("Rain", 2.0f, 10.0f)};
    const std::vector<std::string> files = {root_ + "/drip.wav"};
    wavfixture::WavSpec spec;
    spec.frames = 4800;
    ASSERT_TRUE(wavfixture::WriteWav(files[0], spec));
    Frame();

    // As the window hands a drop over: the hover, one frame, then the files.
    // The marker's label is the only opaque text in the marker's colour.
    const uint32_t marker = GetThemePalette().green;
    // The width of the marker's label tells which word it shows without reading text; 0 means that
    // no label was drawn.
    auto labelWidth = [&] {
        const std::vector<drawrec::Shape> shapes = TimelineShapes();
        const drawrec::Shape* label = drawrec::Find(shapes, marker);
        return label ? label->max.x - label->min.x : 0.0f;
    };
    SetDropHover(files, X(12.0f), SceneY(), false, 1.0f);
    Frame();
    EXPECT_EQ(ui.sceneDropTarget, -1) << "beside the scene";
    const float clips = labelWidth();
    SetDropHover(files, X(5.0f), SceneY(), false, 1.0f);
    Frame();
    EXPECT_EQ(ui.sceneDropTarget, 0);
    const float bed = labelWidth();
    EXPECT_GT(bed, 0.0f);
    EXPECT_GT(clips, bed) << "\"Clips\" beside the scene, \"Bed\" over it";
    ui.currentTab = TabLibrary;
    SetDropHover(files, 1200.0f, kLibraryDropY, false, 1.0f);
    Frame();
    EXPECT_TRUE(ui.dropOverLibrary);
    EXPECT_EQ(labelWidth(), 0.0f) << "over the Library's drop area the playhead shows";
    ui.currentTab = TabEvents;
    SetDropHover(files, X(5.0f), SceneY(), false, 1.0f);
    Frame();
    ASSERT_TRUE(Drop(files, X(5.0f), SceneY(), false, 1.0f));
    // The dropped files are taken in over several frames and with busy work, so the wait needs
    // both the list empty and the work done.
    ASSERT_TRUE(FramesUntil([&] {
        Frame();
        return ui.droppedAudioFiles.empty() && !GetBusyWork().busy.load();
    }));
    ASSERT_EQ(model.events.size(), 1u);
    EXPECT_EQ(model.events[0].shape, ShapeBed);
    EXPECT_EQ(model.events[0].sceneLink, 0);
    EXPECT_EQ(model.events[0].pinnedFiles, files);
    EXPECT_EQ(ui.sceneDropTarget, -1) << "no drag, no target";
}

}  // namespace
