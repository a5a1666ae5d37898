// The transport bar in headless frames (timecode entry, monitor drag, Build
// and lock) and its rules as plain functions.
#include "app/TransportBar.h"

#include <gtest/gtest.h>

#include <imgui.h>
#include <imgui_internal.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <iterator>
#include <map>
#include <filesystem>
#include <string>
#include <vector>

#include "ui/AppState.h"
#include "build/Recipes.h"
#include "core/FrameRequests.h"
#include "core/ProjectModel.h"
#include "engine/AudioMixerState.h"
#include "engine/AudioOutput.h"
#include "tests/app/DrawnText.h"
#include "library/LibraryCollection.h"
#include "project/Prefs.h"
#include "edits/ProjectContext.h"
#include "project/UserFolders.h"
#include "tests/app/AppTestSupport.h"
#include "tests/platform/HeadlessImGui.h"
#include "tests/project/UserFolderEnv.h"
#include "ui/ThemePalette.h"
#include "ui/UIState.h"
#include "tests/common/TestProject.h"

namespace {

// The slot in ImGui's key array that SetUp maps to Enter and that Type presses; both have to use
// the same one.
constexpr int kEnterKey = 13;
// Handed to the bar as its font size. The bar's widths scale with it, so the click points below
// are worked out from it too: the Build button is 18 x 7.5 = 135 px wide.
constexpr float kFontSize = 18.0f;

// Draws nothing but the transport bar in a window that fills the display, so the coordinates of
// the bar are those of the screen. Tests move the pointer along the bar's middle line, either to
// known places or one small step at a time until an item answers, and then read the project, mixer
// and UI state. Those are globals, so SetUp brings them to a known start and TearDown clears them
// again.
class TransportBarTest : public UserFolderEnv {
protected:
    void SetUp() override {
        UserFolderEnv::SetUp();
        ResetAppStates();
        ProjectModel& model = TestProject().model;
        model.events.clear();
        // At 50 frames a second a frame number turns into seconds easily: frame 34 is 0.68 s.
        model.fps = 50.0f;
        model.startTC = 0.0f;
        model.dropFrame = false;
        model.totalDuration = 120.0f;
        GetLibraryCollection().libraries.clear();
        AudioMixerState& mixer = TestProject().mixer;
        mixer.monitorGain = 1.0f;
        mixer.monitorMuted = false;
        // Starts with an empty history, so a test can compare the undo stack with an absolute
        // size.
        ClearUndoHistory(TestProject());
        headless::CreateContext();
        ImGuiIO& io = ImGui::GetIO();
        io.DisplaySize = ImVec2(1280, 720);
        io.KeyMap[ImGuiKey_Enter] = kEnterKey;
        headless::MouseAway();
        layout_.displayWidth = 1280.0f;
        layout_.displayHeight = 720.0f;
        layout_.fontSize = kFontSize;
        layout_.titleHeight = 40.0f;
        layout_.videoHeight = 270.0f;
        layout_.transportHeight = 41.4f;
        Frame();  // settles the label blend and every item's place
    }
    void TearDown() override {
        ImGui::DestroyContext();
        GetLibraryCollection().libraries.clear();
        TestProject().model.events.clear();
        ResetAppStates();
        UserFolderEnv::TearDown();
    }

    void Frame() {
        ImGui::NewFrame();
        ImGui::SetNextWindowPos(ImVec2(0, 0));
        ImGui::SetNextWindowSize(ImGui::GetIO().DisplaySize);
        // Set before Begin, which is where a window picks up its padding.
        ImGui::PushStyleVar(ImGuiStyleVar_WindowPadding, ImVec2(0, 0));
        ImGui::Begin("##main", nullptr, ImGuiWindowFlags_NoDecoration | ImGuiWindowFlags_NoSavedSettings);
        DrawTransportBar(TestProject(), layout_);
        ImGui::End();
        ImGui::PopStyleVar();
        ImGui::Render();
    }
    void Click(ImVec2 p) {
        // Press and release need a frame each, since ImGui notices a click by comparing the button
        // between frames.
        headless::MouseAt(p, true);
        Frame();
        headless::MouseAt(p, false);
        Frame();
    }
    // With the sizes from SetUp this is 40 + 270 + 20.7 = 330.7 px.
    float Middle() const { return layout_.titleHeight + layout_.videoHeight + layout_.transportHeight * 0.5f; }
    ImVec2 BuildCentre() const {
        // The button ends 12 px before the right edge. At 1280 px its centre is 1280 - 12 - 67.5 =
        // 1200.5.
        return ImVec2(layout_.displayWidth - 12.0f - std::max(kFontSize * 7.5f, 80.0f) * 0.5f, Middle());
    }
    // The timecode is where the pointer turns into a text cursor.
    ImVec2 FindTimecode() {
        // Each step needs a frame, because the cursor shape is decided while the bar is drawn. The
        // 6 px added to the hit move the point from the field's edge to its inside.
        for (float x = 300.0f; x < 1000.0f; x += 3.0f) {
            headless::MouseAt(ImVec2(x, Middle()), false);
            Frame();
            if (ImGui::GetMouseCursor() == ImGuiMouseCursor_TextInput) return ImVec2(x + 6.0f, Middle());
        }
        // The failure is recorded, but the caller goes on with a point in the corner, so later
        // failures in the same test may only follow from this one.
        ADD_FAILURE() << "no timecode found";
        return ImVec2(0, 0);
    }
    // Needs the field to be in edit mode already. The characters arrive in one frame, Enter goes
    // down in the next and comes up in a third, so the next entry sees a fresh key press.
    void Type(const char* text) {
        for (const char* c = text; *c; ++c) ImGui::GetIO().AddInputCharacter(static_cast<unsigned>(*c));
        Frame();
        ImGui::GetIO().KeysDown[kEnterKey] = true;
        Frame();
        ImGui::GetIO().KeysDown[kEnterKey] = false;
        Frame();
    }

    // The items under the pointer along the bar's middle at that width, left to
    // right; spans, when given, receives where each item was under the pointer.
    struct Span {
        // A negative first means that the item was never under the pointer.
        float first = -1.0f, last = -1.0f;
    };
    std::vector<std::string> ItemsAlongTheBar(float width, std::map<std::string, Span>* spans) {
        const char* const ids[] = {"##presetRecall", "##play",      "##stop",   "##fback",    "##tcLocate", "##ffwd",
                                   "##monMute",      "##monitorTr", "##tblock", "##noOutput", "Library"};
        // The layout and ImGui's display size must agree, or the bar would be laid out for one
        // width and drawn in a window of another. The new width stays in force after the call.
        layout_.displayWidth = width;
        ImGui::GetIO().DisplaySize = ImVec2(width, 720);
        Frame();
        ImGuiWindow* bar = nullptr;
        for (ImGuiWindow* w : ImGui::GetCurrentContext()->Windows)
            if (std::string(w->Name).find("##transport") != std::string::npos) bar = w;
        EXPECT_NE(bar, nullptr);
        std::vector<std::string> seen;
        if (!bar) return seen;
        for (float x = 0.0f; x < width; x += 1.0f) {
            headless::MouseAt(ImVec2(x, Middle()), false);
            Frame();
            // An item's id is a hash seeded by its window, so the names are hashed through the
            // bar's window before they are compared.
            const ImGuiID hovered = ImGui::GetCurrentContext()->HoveredId;
            for (const char* id : ids) {
                if (hovered == 0 || hovered != bar->GetID(id)) continue;
                // Neighbouring hits on the same item count once. An item partly covered by another
                // would be listed twice, on either side of the one covering it, and so fail the
                // comparison with the expected list.
                if (seen.empty() || seen.back() != id) seen.push_back(id);
                if (!spans) continue;
                Span& span = (*spans)[id];
                if (span.first < 0.0f) span.first = x;
                span.last = x;
            }
        }
        // Leaves no item hovered for whatever the test does next.
        headless::MouseAway();
        Frame();
        return seen;
    }

    UILayout layout_;
};

// Digits alone are padded with zeros on the left, and of more than eight the last eight stay:
// 1234567890 gives 34:56:78:90. Text with any other character, or none at all, comes back as it
// was.
TEST(TransportRulesTest, TypedDigitsBecomeEightRightAligned) {
    struct Case {
        const char* typed;
        const char* text;
    } cases[] = {
        {"1234", "00:00:12:34"},         {"1234567890", "34:56:78:90"}, {"7", "00:00:00:07"},
        {"01:02:03:04", "01:02:03:04"},  {"1.2", "1.2"},                {"", ""},
    };
    for (const Case& c : cases) EXPECT_EQ(NormalizeTypedTimecode(c.typed), c.text) << c.typed;
}

TEST(TransportRulesTest, MonitorGainSnapsToUnityAndSilence) {
    // Values within about 0.7 dB of zero become exactly 1, while 0.71 dB is left alone.
    EXPECT_FLOAT_EQ(MonitorDbToGain(0.69f), 1.0f);
    EXPECT_FLOAT_EQ(MonitorDbToGain(-0.69f), 1.0f);
    EXPECT_NEAR(MonitorDbToGain(0.71f), std::pow(10.0f, 0.71f / 20.0f), 1e-6);
    EXPECT_NEAR(MonitorDbToGain(-6.0f), 0.501187f, 1e-5);
    // Close to the bottom of the range the gain drops to exactly 0, so the slider's end is true
    // silence and not a very small gain.
    EXPECT_EQ(MonitorDbToGain(-29.95f), 0.0f);
    EXPECT_GT(MonitorDbToGain(-29.9f), 0.0f);
    EXPECT_FLOAT_EQ(MonitorGainToDb(0.0f), -30.0f);
    // A gain of 0.0001 would be -80 dB and one of 1000 would be 60 dB; the scale stops them at -30
    // and 20.
    EXPECT_FLOAT_EQ(MonitorGainToDb(0.0001f), -30.0f);
    EXPECT_NEAR(MonitorGainToDb(0.5f), -6.0206f, 1e-3);
    EXPECT_FLOAT_EQ(MonitorGainToDb(1000.0f), 20.0f);
    // The slider's width covers the 50 dB from -30 to 20, so 9 px out of 90 move it by 5 dB. From
    // 19 dB the same move would give 24 and is held at 20.
    EXPECT_FLOAT_EQ(DragMonitorDb(0.0f, 9.0f, 90.0f), 5.0f);
    EXPECT_FLOAT_EQ(DragMonitorDb(0.0f, -900.0f, 90.0f), -30.0f);
    EXPECT_FLOAT_EQ(DragMonitorDb(19.0f, 9.0f, 90.0f), 20.0f);
}

TEST(TransportRulesTest, BuildButtonLabelAndEnabling) {
    // Without libraries the button leads to the library whatever the events are, and with them it
    // needs at least one unlocked event. Running work disables it in both roles.
    struct Case {
        bool libraries;
        int events, locked;
        bool running;
        const char* label;
        bool enabled;
    } cases[] = {
        {false, 3, 0, false, "Library", true}, {false, 3, 0, true, "Library", false},
        {true, 3, 0, false, "Build", true},    {true, 3, 2, false, "Build", true},
        {true, 3, 3, false, "Build", false},   {true, 0, 0, false, "Build", false},
        {true, 3, 0, true, "Build", false},
    };
    for (const Case& c : cases) {
        const BuildButtonState s = BuildButtonFor(c.libraries, c.events, c.locked, c.running);
        EXPECT_STREQ(s.label, c.label);
        EXPECT_EQ(s.enabled, c.enabled) << c.libraries << c.events << c.locked << c.running;
        EXPECT_EQ(s.opensLibrary, !c.libraries);
    }
}

TEST(TransportRulesTest, UnlockAllThenLockAgain) {
    // A project of its own, so the marks and locks set here do not reach the shared one.
    ProjectContext project;
    ProjectModel& model = project.model;
    std::vector<SyncEvent>& events = model.events;
    events.resize(3);
    EXPECT_EQ(LockActionFor(events), LockAction::None);
    events[0].locked = events[2].locked = true;
    LockAction action = LockActionFor(events);
    EXPECT_STREQ(LockActionText(action), "Unlock all");
    // Unlocking also marks the events it unlocked, 0 and 2, and those marks are what turns the
    // next action into locking again.
    ApplyLockAction(project, action, UndoStep::Continue);
    for (const SyncEvent& e : events) EXPECT_FALSE(e.locked);
    action = LockActionFor(events);
    EXPECT_STREQ(LockActionText(action), "Lock again");

    events[2].locked = true;  // locked by hand since: its mark goes
    // The call is more than a query: it drops the mark of an event that has been locked in the
    // meantime, which the next check relies on.
    EXPECT_EQ(LockActionFor(events), LockAction::UnlockAll);
    EXPECT_FALSE(events[2].relockPending);
    EXPECT_TRUE(events[0].relockPending);
    events[2].locked = false;
    // Event 2 was unlocked by hand and has lost its mark, so only event 0 is locked again.
    ApplyLockAction(project, LockActionFor(events), UndoStep::Continue);
    EXPECT_TRUE(events[0].locked);
    EXPECT_FALSE(events[1].locked);
    EXPECT_FALSE(events[2].locked);
    EXPECT_EQ(LockActionFor(events), LockAction::UnlockAll);
}

TEST_F(TransportBarTest, TypedTimecodeLocatesThePlayhead) {
    const ImVec2 timecode = FindTimecode();
    // The rows run in order on one playhead, so the last one, which does not parse, must leave the
    // 2.5 s of the row before it.
    struct Case {
        const char* typed;
        float playhead;
    } cases[] = {
        {"1234", 12.68f},                // 00:00:12:34 at 50 fps
        {"12ab34", 12.68f},              // letters are refused
        {"9900011223", 72.46f},          // the last eight digits: 00:01:12:23
        {"00:00:02:25", 2.5f},
        {"99:99", 2.5f},                 // does not parse: the playhead stays
    };
    for (const Case& c : cases) {
        Click(timecode);
        // One more frame after the click before the typing starts.
        Frame();
        Type(c.typed);
        EXPECT_NEAR(GetUIState().playheadTime, c.playhead, 1e-4) << c.typed;
    }
}

TEST_F(TransportBarTest, FrameStepsMoveOneSecondWithoutAFrameRate) {
    // With no frame rate there is no frame length to step by, so a step falls back to one second.
    TestProject().model.fps = 0.0f;
    GetUIState().playheadTime = 5.0f;
    // The loop below clicks its way to the right and stops at the first click that moves the
    // playhead, so exactly one step is measured.
    const ImVec2 timecode = FindTimecode();
    // Forward sits after the timecode, back before it.
    for (float x = timecode.x + 60.0f; x < timecode.x + 200.0f && GetUIState().playheadTime == 5.0f; x += 4.0f)
        Click(ImVec2(x, Middle()));
    EXPECT_FLOAT_EQ(GetUIState().playheadTime, 6.0f);
}

TEST_F(TransportBarTest, MonitorDragSnapsToUnityAndEndsSilentWithoutMute) {
    AudioMixerState& mixer = TestProject().mixer;
    const float width = std::max(kFontSize * 5.0f, 60.0f);
    // Worked out from the right edge inwards: the Build button and its margin, the square lock,
    // the slider's own width and the space of three font sizes next to it.
    const float left = layout_.displayWidth - std::max(kFontSize * 7.5f, 80.0f) - 12.0f -
                       (kFontSize + 2.0f * ImGui::GetStyle().FramePadding.y) - width - std::max(kFontSize * 3.0f, 40.0f);
    // At 0.6 of the width the scale reads -30 + 0.6 x 50 = 0 dB, which matches the gain of 1 that
    // the test starts with.
    ImVec2 p(left + width * 0.6f, Middle());
    headless::MouseAt(p, true);
    Frame();
    p.x += 1.0f;  // 0.56 dB
    headless::MouseAt(p, true);
    Frame();
    EXPECT_EQ(mixer.monitorGain, 1.0f);
    p.x += 1.0f;  // 1.11 dB
    headless::MouseAt(p, true);
    Frame();
    // Two pixels make 2 x 50 / 90 = 1.11 dB. This holds only if the drag adds up the unsnapped
    // value; starting each step from the snapped gain would leave every single-pixel move stuck at
    // unity.
    EXPECT_NEAR(mixer.monitorGain, std::pow(10.0f, 100.0f / 90.0f / 20.0f), 1e-4);
    p.x -= 3.0f;  // -0.56 dB
    headless::MouseAt(p, true);
    Frame();
    EXPECT_EQ(mixer.monitorGain, 1.0f);
    // A full width to the left is 50 dB down, far past the lower end, so the value stops there and
    // the gain is 0. Mute is a separate state and stays off.
    p.x -= width;
    headless::MouseAt(p, true);
    Frame();
    EXPECT_EQ(mixer.monitorGain, 0.0f);
    EXPECT_FALSE(mixer.monitorMuted);
    EXPECT_FALSE(std::filesystem::exists(PrefsFilePath()));  // saved when the drag ends
    headless::MouseAt(p, false);
    Frame();
    EXPECT_TRUE(std::filesystem::exists(PrefsFilePath()));
}

TEST_F(TransportBarTest, WithoutAnOpenOutputTheBarSaysSoWhereTheMonitorWas) {
    AudioOutput none;  // the holder is there, its stream never opened
    SetAudioOutput(&none);
    Frame();
    EXPECT_TRUE(DrewText("No audio output"));
    // The pointer refers to a local object, so it is taken back before that object goes. Without a
    // holder at all the bar does not complain, unlike with a holder whose stream is closed.
    SetAudioOutput(nullptr);
    Frame();
    EXPECT_FALSE(DrewText("No audio output"));
}

TEST_F(TransportBarTest, WithoutLibrariesBuildOpensTheLibraryTab) {
    TestProject().model.events.resize(2);
    Click(BuildCentre());
    EXPECT_EQ(GetUIState().currentTab, TabLibrary);
    // The click only changes the tab; no build is asked for.
    EXPECT_EQ(GetUIState().buildRequest.kind, BuildRequestNone);
}

TEST_F(TransportBarTest, BuildAsksForTheUnlockedEventsOnly) {
    GetLibraryCollection().libraries.resize(1);
    std::vector<SyncEvent>& events = TestProject().model.events;
    events.resize(3);
    // With everything locked the button is disabled, so the click has to leave both the request
    // and the tab untouched.
    for (SyncEvent& e : events) e.locked = true;
    Click(BuildCentre());
    EXPECT_EQ(GetUIState().buildRequest.kind, BuildRequestNone);  // all locked: disabled
    EXPECT_EQ(GetUIState().currentTab, TabEvents);

    events[1].locked = false;
    Click(BuildCentre());
    EXPECT_EQ(GetUIState().buildRequest.kind, BuildRequestEvents);
    // A mix of locked and unlocked events turns into a request that lists the unlocked ones by
    // index.
    EXPECT_EQ(GetUIState().buildRequest.eventIndices, (std::vector<int32_t>{1}));
    EXPECT_EQ(TestProject().history.undoStack.size(), 1u);

    // Emptied by hand, so the next check cannot pass on the request left over from the click
    // before.
    GetUIState().buildRequest = BuildRequest{};
    for (SyncEvent& e : events) e.locked = false;
    Click(BuildCentre());
    // With nothing locked the request is the general one, without a list of events.
    EXPECT_EQ(GetUIState().buildRequest.kind, BuildRequestBuild);
}

TEST_F(TransportBarTest, ShapeButtonsSitInThreeStripsBeforePlaceClipAndRecipes) {
    // Each button's stretch of the bar, found by moving the pointer along it.
    ImGuiWindow* bar = nullptr;
    for (ImGuiWindow* w : ImGui::GetCurrentContext()->Windows)
        if (std::string(w->Name).find("##transport") != std::string::npos) bar = w;
    ASSERT_NE(bar, nullptr);
    const char* ids[] = {"##shp0", "##shp1", "##shp2", "##shp3", "##shp4", "##shp5", "##placeMaterial", "##presetRecall"};
    float from[8], to[8];
    // -1 marks a button that was not found; the check after the scan turns it into a failure that
    // names the button.
    std::fill(std::begin(from), std::end(from), -1.0f);
    for (float x = 0.0f; x < 640.0f; x += 1.0f) {
        headless::MouseAt(ImVec2(x, Middle()), false);
        Frame();
        const ImGuiID hovered = ImGui::GetCurrentContext()->HoveredId;
        for (int i = 0; i < 8; ++i)
            if (hovered != 0 && hovered == bar->GetID(ids[i])) {
                if (from[i] < 0.0f) from[i] = x;
                to[i] = x;
            }
    }
    headless::MouseAway();
    // A quarter of the font size is 4.5 px, so the gaps between groups are 13.5 px.
    const float q = kFontSize * 0.25f;
    EXPECT_EQ(from[0], 12.0f);
    for (int i = 0; i < 8; ++i) ASSERT_GE(from[i], 0.0f) << ids[i];
    // Within a strip the buttons touch; the strips and the two keys are 3q apart.
    const float gap[7] = {0, 0, 3 * q, 0, 3 * q, 3 * q, 3 * q};
    // to + 1 is the first pixel past a button, so touching buttons give 0. The scan sees whole
    // pixels only, hence the tolerance of 1. The gaps split the shapes into strips of three, two
    // and one.
    for (int i = 0; i < 7; ++i) EXPECT_NEAR(from[i + 1] - (to[i] + 1.0f), gap[i], 1.0f) << ids[i + 1];
}

TEST_F(TransportBarTest, ARecipeChainRowCountsItsEvents) {
    GetRecipeList().assign(1, EventPreset{});
    std::snprintf(GetRecipeList()[0].name, kRecipeNameSize, "Door");
    GetChainList().assign(1, RecipeChain{});
    std::snprintf(GetChainList()[0].name, kRecipeNameSize, "Wind");
    ImGuiWindow* bar = nullptr;
    for (ImGuiWindow* w : ImGui::GetCurrentContext()->Windows)
        if (std::string(w->Name).find("##transport") != std::string::npos) bar = w;
    ASSERT_NE(bar, nullptr);
    const ImGuiID recipes = bar->GetID("##presetRecall");
    // Walks along the bar until the recipes key is under the pointer and clicks it there, which
    // opens the popup the rest of the test looks at.
    for (float x = 12.0f; x < 640.0f && ImGui::GetCurrentContext()->HoveredId != recipes; x += 2.0f) {
        headless::MouseAt(ImVec2(x, Middle()), false);
        Frame();
        if (ImGui::GetCurrentContext()->HoveredId == recipes) Click(ImVec2(x, Middle()));
    }
    headless::MouseAway();
    Frame();
    ImGuiContext& g = *ImGui::GetCurrentContext();
    ASSERT_EQ(g.OpenPopupStack.Size, 1);
    // The row's text is all that differs: "Wind, 1 event" against "Wind, 2 events",
    // one glyph (four vertices) more.
    auto vertices = [&](size_t items) {
        // Resizing the chain changes nothing but the number in its row, so a difference in
        // vertices comes from the text.
        GetChainList()[0].items.resize(items);
        Frame();
        return g.OpenPopupStack[0].Window->DrawList->VtxBuffer.Size;
    };
    const int one = vertices(1);
    EXPECT_EQ(vertices(2) - one, 4);
    // Zero takes the plural as well: "0 events" is one glyph longer than "1 event".
    EXPECT_EQ(vertices(0) - one, 4);
    // Saved chains show without any recipe: a longer name draws one glyph more.
    GetRecipeList().clear();
    // Measured again because the popup without recipes draws other content than before, so the
    // earlier count is no base for comparison.
    const int chainsOnly = vertices(1);
    std::snprintf(GetChainList()[0].name, kRecipeNameSize, "Winds");
    EXPECT_EQ(vertices(1) - chainsOnly, 4) << "the chain row shows without recipes";
    GetChainList().clear();
}

TEST_F(TransportBarTest, DoubleClickAnywhereOnTheMonitorSliderRestoresUnity) {
    AudioMixerState& mixer = TestProject().mixer;
    const float width = std::max(kFontSize * 5.0f, 60.0f);
    const float left = layout_.displayWidth - std::max(kFontSize * 7.5f, 80.0f) - 12.0f -
                       (kFontSize + 2.0f * ImGui::GetStyle().FramePadding.y) - width - std::max(kFontSize * 3.0f, 40.0f);
    // Near both ends and in the middle, since the place of a double click must not matter: a plain
    // jump to the pointer would give three different gains.
    for (float share : {0.02f, 0.5f, 0.98f}) {
        mixer.monitorGain = 0.5f;
        const ImVec2 p(left + width * share, Middle());
        Click(p);
        // The second click follows within a few frames at the same point, so ImGui takes the pair
        // as a double click.
        Click(p);
        EXPECT_EQ(mixer.monitorGain, 1.0f) << share;
    }
}

TEST_F(TransportBarTest, TheMeterFallsQuietAndStopsAskingForFrames) {
    AudioMixerState& mixer = TestProject().mixer;
    mixer.playing = true;
    mixer.meters.peakLeft = 0.8f;
    mixer.meters.peakRight = 0.4f;
    for (int i = 0; i < 10; ++i) Frame();
    mixer.playing = false;
    mixer.meters.peakLeft = mixer.meters.peakRight = 0.0f;
    // Reading the request also clears it, so this call throws away what earlier frames asked for
    // and the next check sees one frame's request alone.
    TakeRedrawRequested();
    Frame();
    EXPECT_TRUE(TakeRedrawRequested()) << "still falling";
    for (int i = 0; i < 150; ++i) Frame();  // 2.5 s of a 0.18 s release
    TakeRedrawRequested();
    Frame();
    EXPECT_FALSE(TakeRedrawRequested());
}

TEST_F(TransportBarTest, TheLockNamesWhatItWouldDo) {
    ImGuiWindow* bar = nullptr;
    for (ImGuiWindow* w : ImGui::GetCurrentContext()->Windows)
        if (std::string(w->Name).find("##transport") != std::string::npos) bar = w;
    ASSERT_NE(bar, nullptr);
    const float bb = ImGui::GetFontSize() + 2.0f * ImGui::GetStyle().FramePadding.y;
    // The lock is a square of one frame height directly left of the Build button.
    const ImVec2 lock(layout_.displayWidth - std::max(kFontSize * 7.5f, 80.0f) - 12.0f - bb * 0.5f, Middle());
    std::vector<SyncEvent>& events = TestProject().model.events;
    events.resize(2);
    auto tooltipShown = [&] {
        headless::MouseAt(lock, false);
        Frame();
        // The second frame gives the tooltip time to appear after the pointer arrives.
        Frame();
        ImGuiWindow* tip = ImGui::FindWindowByName("##Tooltip_00");
        // ImGui keeps a tooltip's window after it has closed, so finding it is not enough; it must
        // also be active in this frame.
        const bool shown = tip != nullptr && tip->Active;
        headless::MouseAway();
        Frame();
        return shown;
    };
    // Two unlocked events without marks leave the lock with no action, and so with nothing to
    // name.
    EXPECT_FALSE(tooltipShown()) << "nothing to unlock or lock again";
    events[1].locked = true;
    EXPECT_TRUE(tooltipShown());
}

TEST_F(TransportBarTest, KeyCapsFollowTheBarsBrightness) {
    const int before = CurrentTheme();
    for (int theme = 0; theme <= 6; ++theme) {
        SetTheme(theme);
        Frame();
        // Judges the bar by the green channel of its colour: from 128 up it counts as light.
        const bool dark = ((GetThemePalette().barBg >> IM_COL32_G_SHIFT) & 0xFF) < 128;
        ImGuiWindow* bar = nullptr;
        for (ImGuiWindow* w : ImGui::GetCurrentContext()->Windows)
            if (std::string(w->Name).find("##transport") != std::string::npos) bar = w;
        ASSERT_NE(bar, nullptr);
        bool darkFace = false, lightFace = false;
        // Looks for the two key face colours among the vertices drawn. Exactly one of them may
        // appear, the dark one on a dark bar and the light one on a light bar.
        for (const ImDrawVert& v : bar->DrawList->VtxBuffer) {
            darkFace = darkFace || v.col == 0xff2e2e2eu;
            lightFace = lightFace || v.col == 0xfffbfbfbu;
        }
        EXPECT_EQ(darkFace, dark) << theme;
        EXPECT_EQ(lightFace, !dark) << theme;
    }
    SetTheme(before);
}

TEST(TransportRulesTest, TheGroupKeepsClearOfTheToolbarAndTheMonitor) {
    // The group is 180 px wide and the gap 10, so its centre stays 100 px from either neighbour.
    // With the monitor at 600 the centre can be at most 500. With the toolbar ending at 212 it
    // must be at least 312, which a monitor at 400 (at most 300) rules out, so the monitor goes
    // and the lock at 589 allows 489. A toolbar ending at 330 lifts 380 to 430.
    const struct {
        float wanted, toolbarEnd, monitorLeft, lockLeft;
        float centre;
        bool monitorShown;
    } cases[] = {
        {640, 300, 900, 1100, 640, true},  // room for both: centred as asked
        {560, 200, 600, 700, 500, true},   // pulled left to clear the monitor by the gap
        {800, 300, 900, 1100, 800, true},  // exactly the gap from the monitor
        {801, 300, 900, 1100, 800, true},
        {380, 212, 400, 589, 380, false},  // no room beside the monitor, which goes
        {600, 212, 400, 589, 489, false},  // then the lock is the limit
        {380, 330, 400, 589, 430, false},  // no room even then: it keeps clear of the toolbar
    };
    for (const auto& c : cases) {
        const TransportPlacement placed = PlaceTransportGroup(c.wanted, 180.0f, c.toolbarEnd, c.monitorLeft, c.lockLeft,
                                                              10.0f);
        EXPECT_FLOAT_EQ(placed.centre, c.centre) << c.wanted << " " << c.toolbarEnd;
        EXPECT_EQ(placed.monitorShown, c.monitorShown) << c.wanted << " " << c.toolbarEnd;
    }
}

TEST_F(TransportBarTest, AtNarrowWidthsNothingCoversTheTimecodeAndTheMeterGoesFirst) {
    const std::vector<std::string> wide = {"##presetRecall", "##play", "##stop",      "##fback",  "##tcLocate",
                                           "##ffwd",         "##monMute", "##monitorTr", "##tblock", "Library"};
    // The same order without the mute button and the monitor slider, which are the first to give
    // way.
    const std::vector<std::string> narrow = {"##presetRecall", "##play", "##stop", "##fback",
                                             "##tcLocate",     "##ffwd", "##tblock", "Library"};
    for (const float width : {1280.0f, 1000.0f, 760.0f}) {
        SCOPED_TRACE(width);
        // Comparing the whole list checks presence, order and overlap at once, as a covered item
        // would show up twice.
        EXPECT_EQ(ItemsAlongTheBar(width, nullptr), width >= 1000.0f ? wide : narrow);
    }
}

TEST_F(TransportBarTest, WithoutAnOutputEveryWidthSaysSoClearOfTheTimecode) {
    AudioOutput none;  // the holder is there, its stream never opened
    SetAudioOutput(&none);
    const std::vector<std::string> expected = {"##presetRecall", "##play", "##stop",     "##fback", "##tcLocate",
                                               "##ffwd",         "##noOutput", "##tblock", "Library"};
    for (const float width : {1280.0f, 1000.0f, 760.0f, 640.0f}) {
        SCOPED_TRACE(width);
        std::map<std::string, Span> spans;
        EXPECT_EQ(ItemsAlongTheBar(width, &spans), expected);
        // Looking up a name that the scan did not see adds an empty span, whose first of -1 fails
        // the check on the next line.
        const Span notice = spans["##noOutput"], lock = spans["##tblock"];
        ASSERT_GE(notice.first, 0.0f);
        EXPECT_LT(notice.last + 1.0f, lock.first) << "a gap before the lock";
        // The span is counted in whole pixels, so the lock's width is rounded down before the
        // comparison.
        EXPECT_GE(lock.last - lock.first + 1.0f, std::floor(kFontSize + 2.0f * ImGui::GetStyle().FramePadding.y))
            << "the whole lock stays in reach";
        // Hovering the notice covers both forms it can take: the words drawn in the bar, or an
        // icon whose tooltip carries them.
        headless::MouseAt(ImVec2(notice.first, Middle()), false);
        Frame();
        Frame();
        EXPECT_TRUE(DrewText("No audio output")) << "in words, or in the tooltip of its icon";
        headless::MouseAway();
        Frame();
    }
    // The output is a local object, so the bar must not keep pointing at it after the test.
    SetAudioOutput(nullptr);
}

}  // namespace
