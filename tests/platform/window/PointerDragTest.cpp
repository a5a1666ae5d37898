// The main window shown on the virtual display, drawn through DrawUI, with
// the pointer driven from outside as xdotool drives it (the X server's test
// extension): a press, a drag and a release on an event of the timeline, a
// word typed into the inspector's keywords field and Ctrl+F from there, a
// right-click on a library card, and at the narrowest window
// the notice that no audio output is open, found and hovered. The window is moved first, where no window manager reports it, so
// the toolkit's pointer must come from the window's own events.
#include <gtest/gtest.h>

#include <SDL.h>

#include <cfloat>
#include <string>
#include <vector>

#include "ui/AppState.h"
#include "app/BusyDriver.h"
#include "app/DrawUI.h"
#include "app/ShellState.h"
#include "app/Theme.h"
#include "core/BusyWork.h"
#include "core/ModelHooks.h"
#include "core/ProjectModel.h"
#include "engine/AudioOutput.h"
#include "library/LibraryCollection.h"
#include "imgui.h"
#include "imgui_internal.h"

#include <filesystem>
#include "imgui_impl_opengl3.h"
#include "imgui_impl_sdl.h"
#include "platform/FileDialogHooks.h"
#include "platform/Images.h"
#include "platform/Spawn.h"
#include "platform/window/MainWindow.h"
#include "edits/ProjectContext.h"
#include "app/UiScale.h"
#include "tests/app/AppTestSupport.h"
#include "tests/app/DrawnText.h"
#include "tests/project/UserFolderEnv.h"
#include "tests/platform/window/WindowTestSupport.h"
#include "ui/FontSet.h"
#include "ui/UILayout.h"
#include "ui/UIState.h"
#include "ui/events/EventInspector.h"
#include "ui/library/LibraryTabState.h"
#include "ui/timeline/TimelineFrame.h"
#include "tests/common/TestProject.h"

// Last: the X11 headers define names such as None.
#include <SDL_syswm.h>

namespace {

constexpr int kWidth = 1024, kHeight = 700;

class PointerDragTest : public UserFolderEnv {
protected:
    void SetUp() override {
        UserFolderEnv::SetUp();
        Set("XDG_CONFIG_HOME", root_ + "/config");
        Set("XDG_DATA_HOME", root_ + "/data");
        if (!DisplayAvailable()) GTEST_SKIP() << "no display: " << SDL_GetError();
        std::string out;
        int status = -1;
        if (!RunProgram({"xdotool", "version"}, &out, &status) || status != 0) GTEST_SKIP() << "xdotool missing";
        ResetAppStates();
        GetUIState() = UIState{};
        GetUIState().launcherDismissed = true;
        GetShellState() = ShellState{};
        PlatformWindow::WindowOptions options;
        options.title = "Tessaloom pointer test";
        options.width = kWidth;
        options.height = kHeight;
        std::string error;
        ASSERT_TRUE(PlatformWindow::Open(options, &window_, &error)) << error;
        open_ = true;
        SDL_SysWMinfo info;
        SDL_VERSION(&info.version);
        ASSERT_TRUE(SDL_GetWindowWMInfo(window_.sdl, &info)) << SDL_GetError();
        xid_ = std::to_string(static_cast<unsigned long>(info.info.x11.window));
    }
    void TearDown() override {
        SetAudioOutput(nullptr);
        GetLibraryCollection().libraries.clear();
        SetLibraryTabCollection(nullptr);
        if (open_) PlatformWindow::Close(window_);
        ResetAppStates();  // the frames' busy work reads the model
        SetModelHooks(ModelHooks{});
        ClearUndoHistory(TestProject());
        TestProject().model.events.clear();
        GetUIState() = UIState{};
        GetShellState() = ShellState{};
        GetFontSet() = FontSet{};
        UserFolderEnv::TearDown();
    }

    // One frame as the program draws it: the window's events in, DrawUI, shown.
    void Frame() {
        SDL_PumpEvents();
        PlatformWindow::PumpEvents(window_);
        PlatformWindow::BeginFrame(window_);
        DrawUI(TestProject());
        const float clear[4] = {0, 0, 0, 1};
        PlatformWindow::DrawFrame(window_, clear);
        if (GetBusyWork().snapshotPending) PublishFrameSnapshot(PlatformWindow::CaptureFrameSnapshot(window_));
        PlatformWindow::PresentFrame(window_);
        SDL_Delay(5);
    }
    void Frames(int n) {
        for (int i = 0; i < n; ++i) Frame();
    }
    // Frames until `done` holds or 3 s went by, then a few more, in which
    // an input acting twice would act again.
    template <class Pred> void FramesUntil(Pred done) {
        const Uint64 end = SDL_GetTicks64() + 3000;
        while (!done() && SDL_GetTicks64() < end) Frame();
        Frames(4);
    }
    // Frames until the start-up work is done and the timeline was drawn.
    bool FramesUntilTheTimelineShows() {
        for (int i = 0; i < 400; ++i) {
            Frame();
            if (!GetBusyWork().busy.load() && LastTimelineFrame().ui) return true;
        }
        ADD_FAILURE() << "busy " << GetBusyWork().busy.load() << ", timeline drawn " << (LastTimelineFrame().ui != nullptr);
        return false;
    }
    // xdotool with its arguments; the pointer moves are relative to the window.
    void Xdotool(std::vector<std::string> args) {
        args.insert(args.begin(), "xdotool");
        int status = -1;
        ASSERT_TRUE(RunProgram(args, nullptr, &status));
        ASSERT_EQ(status, 0) << args[1];
    }
    void PointerTo(float x, float y) {
        Xdotool({"mousemove", "--sync", "--window", xid_, std::to_string(int(x)), std::to_string(int(y))});
        Frames(2);
    }

    // The open project's model behind the interface and its undo, 60 s long.
    static void UseTheProjectModel() {
        ModelHooks hooks;
        SetModelHooks(std::move(hooks));
        ClearUndoHistory(TestProject());
        TestProject().model.totalDuration = 60.0f;
    }
    // Moved behind SDL's back: no window manager tells it where the window
    // went. Then frames until the start-up is done.
    bool MoveTheWindowAndStart() {
        Xdotool({"windowmove", "--sync", xid_, "37", "23"});
        return FramesUntilTheTimelineShows();
    }
    // One event at 4 s, selected, the window started, and a click into the
    // inspector's keywords field, which fills its second line.
    void ClickTheKeywordsFieldOfAnEvent() {
        UseTheProjectModel();
        SyncEvent event;
        event.time = 4.0f;
        event.duration = 2.0f;
        TestProject().model.events = {event};
        UIState& ui = GetUIState();
        ui.selectedEvents = {0};
        ui.currentEvent = 0;
        ASSERT_TRUE(MoveTheWindowAndStart());
        Frames(2);
        ImGuiWindow* inspector = ActiveWindow("##inspscroll");
        ASSERT_NE(inspector, nullptr);
        const float fh = ImGui::GetIO().FontDefault->FontSize + 2.0f * ImGui::GetStyle().FramePadding.y;
        const InspectorGeometry g = ComputeInspectorGeometry(inspector->Pos, inspector->Size.x, inspector->Size.y,
                                                             ImGui::GetStyle().WindowPadding.x, fh);
        PointerTo(inspector->Pos.x + g.pad + 40.0f, inspector->Pos.y + g.pad + fh + g.spacing + fh * 0.4f);
        Xdotool({"click", "1"});
        Frames(3);
    }
    static ImGuiWindow* ActiveWindow(const char* name) {
        for (ImGuiWindow* w : ImGui::GetCurrentContext()->Windows)
            if (w->Active && std::string(w->Name).find(name) != std::string::npos) return w;
        return nullptr;
    }

    PlatformWindow::MainWindow window_;
    bool open_ = false;
    std::string xid_;
};

TEST_F(PointerDragTest, APointerDraggedByTheServerMovesTheSelectedEvent) {
    if (!LoadProgramFonts()) GTEST_SKIP() << "fonts missing";
    UseTheProjectModel();
    ProjectModel& model = TestProject().model;
    model.fps = 25.0f;
    model.scenes.clear();
    SyncEvent event;
    event.time = 4.0f;
    event.duration = 2.0f;
    model.events = {event};
    UIState& ui = GetUIState();
    ui.viewStart = 0.0f;
    ui.viewEnd = 20.0f;
    ui.selectedEvents = {0};
    ui.currentEvent = 0;
    ASSERT_TRUE(MoveTheWindowAndStart());
    Frames(2);

    const TimelineFrame& tl = LastTimelineFrame();
    const float y = tl.eventsTop + 12.0f;
    ASSERT_LT(y, float(kHeight));
    const float from = tl.TimeToX(4.5f), to = tl.TimeToX(8.5f);
    PointerTo(from, y);
    EXPECT_NEAR(ImGui::GetIO().MousePos.x, from, 1.0f);
    EXPECT_NEAR(ImGui::GetIO().MousePos.y, y, 1.0f);
    Xdotool({"mousedown", "1"});
    Frames(3);
    for (int step = 1; step <= 4; ++step) PointerTo(from + (to - from) * step / 4.0f, y);
    Xdotool({"mouseup", "1"});
    Frames(4);
    EXPECT_NEAR(TestProject().model.events[0].time, 8.0f, 0.05f);
    EXPECT_EQ(TestProject().history.undoStack.size(), 1u);
}

TEST_F(PointerDragTest, AWordTypedIntoTheKeywordsFieldStaysThereAndCtrlFThenOpensTheMaterialFace) {
    if (!LoadProgramFonts()) GTEST_SKIP() << "fonts missing";
    ProjectModel& model = TestProject().model;
    UIState& ui = GetUIState();
    ASSERT_NO_FATAL_FAILURE(ClickTheKeywordsFieldOfAnEvent());
    Xdotool({"type", "--delay", "20", "door"});
    Frames(6);
    EXPECT_STREQ(model.events[0].keywords, "door");
    EXPECT_FALSE(ui.drawMode) << "D went to the field, not to draw mode";
    EXPECT_FALSE(ui.findMode);
    Xdotool({"key", "ctrl+f"});
    Frames(4);
    EXPECT_TRUE(ui.findMode) << "Ctrl+F finds sounds, from a field too";
    EXPECT_STREQ(model.events[0].keywords, "door") << "and types nothing";
}

// Ctrl shortcuts tapped with no delay, as a quick hand does: the letter's
// press, Ctrl's release and the letter's release reach one frame together.
// Each acts once, and the letters typed after it stay letters.
TEST_F(PointerDragTest, QuickCtrlShortcutsActOnceAndTheLettersAfterThemStayPlain) {
    if (!LoadProgramFonts()) GTEST_SKIP() << "fonts missing";
    UseTheProjectModel();
    ProjectModel& model = TestProject().model;
    SyncEvent event;
    event.time = 1.0f;
    event.duration = 2.0f;
    model.events = {event};
    UIState& ui = GetUIState();
    ui.viewStart = 0.0f;
    ui.viewEnd = 20.0f;
    ASSERT_TRUE(MoveTheWindowAndStart());
    // Four moves to undo, none selected: plain letters have nothing to act on but the work area.
    for (int i = 0; i < 4; ++i) {
        PushUndoStep(TestProject());
        model.events[0].time += 1.0f;
    }
    int saveAsked = 0;
    GetSaveFileDialogHook() = [&](const std::string&, const std::string&, const std::string&) {
        ++saveAsked;
        return std::string();
    };
    Frames(2);
    const UndoHistory& history = TestProject().history;
    auto undoDepth = [&] { return history.undoStack.size(); };
    // As X delivers a quick tap: Ctrl held from an earlier frame, then the
    // letter down, Ctrl up and the letter up together.
    auto split = [&](const char* key) {
        Xdotool({"keydown", "ctrl"});
        Frames(2);
        Xdotool({"keydown", "--delay", "0", key, "keyup", "--delay", "0", "ctrl", "keyup", "--delay", "0", key});
    };
    Xdotool({"key", "--delay", "0", "ctrl+z"});
    FramesUntil([&] { return undoDepth() == 3u; });
    EXPECT_EQ(undoDepth(), 3u);
    split("z");
    FramesUntil([&] { return undoDepth() == 2u; });
    EXPECT_EQ(undoDepth(), 2u);
    Xdotool({"key", "--delay", "0", "ctrl+y"});
    FramesUntil([&] { return undoDepth() == 3u; });
    EXPECT_EQ(undoDepth(), 3u);
    Xdotool({"key", "--delay", "0", "ctrl+shift+z"});
    FramesUntil([&] { return undoDepth() == 4u; });
    EXPECT_EQ(undoDepth(), 4u);
    split("z");
    FramesUntil([&] { return undoDepth() == 3u; });
    EXPECT_EQ(undoDepth(), 3u);
    Xdotool({"key", "--delay", "0", "ctrl+s"});
    FramesUntil([&] { return saveAsked == 1; });
    EXPECT_EQ(saveAsked, 1);
    split("s");
    FramesUntil([&] { return saveAsked == 2; });
    EXPECT_EQ(saveAsked, 2);
    EXPECT_FALSE(ui.findMode);
    Xdotool({"key", "--delay", "0", "ctrl+f"});
    FramesUntil([&] { return ui.findMode; });
    EXPECT_TRUE(ui.findMode);
    Xdotool({"key", "--delay", "0", "ctrl+f"});
    FramesUntil([&] { return !ui.findMode; });
    EXPECT_FALSE(ui.findMode);
    // Letters right after a shortcut are letters: O read with the Ctrl
    // that just came up would ask for a project to open.
    int openAsked = 0;
    GetOpenFileDialogHook() = [&](const std::string&, const std::string&) {
        ++openAsked;
        return std::string();
    };
    Xdotool({"key", "--delay", "0", "ctrl+z", "o", "s"});
    FramesUntil([&] { return undoDepth() == 2u; });
    EXPECT_EQ(undoDepth(), 2u);
    EXPECT_EQ(openAsked, 0);
    EXPECT_EQ(saveAsked, 2);
    GetOpenFileDialogHook() = nullptr;
    GetSaveFileDialogHook() = nullptr;
}

// Typing with each key down before the last one is up keeps every letter,
// and Ctrl+A tapped quickly in the field selects its text for what comes next.
TEST_F(PointerDragTest, RolloverTypingAndAQuickCtrlAInATextFieldKeepEveryCharacter) {
    if (!LoadProgramFonts()) GTEST_SKIP() << "fonts missing";
    ProjectModel& model = TestProject().model;
    UIState& ui = GetUIState();
    ASSERT_NO_FATAL_FAILURE(ClickTheKeywordsFieldOfAnEvent());
    // d down, o down, d up, o down again... each key's release after the next press.
    Xdotool({"keydown", "--delay", "0", "d", "keydown", "--delay", "0", "o", "keyup", "--delay", "0", "d", "keydown",
             "--delay", "0", "r", "keyup", "--delay", "0", "o", "keyup", "--delay", "0", "r"});
    FramesUntil([&] { return std::string(model.events[0].keywords) == "dor"; });
    EXPECT_STREQ(model.events[0].keywords, "dor");
    Xdotool({"key", "--delay", "0", "ctrl+a", "w", "o", "o", "d"});
    FramesUntil([&] { return std::string(model.events[0].keywords) == "wood"; });
    EXPECT_STREQ(model.events[0].keywords, "wood");
    EXPECT_FALSE(ui.drawMode);
}

TEST_F(PointerDragTest, ARightClickOnALibraryCardOpensItsMenu) {
    if (!LoadProgramFonts()) GTEST_SKIP() << "fonts missing";
    UseTheProjectModel();
    ASSERT_TRUE(MoveTheWindowAndStart());
    // Past the start-up, which loads the libraries it finds.
    SFXLibrary lib;
    lib.name = "Doors";
    lib.folder = root_ + "/sounds/Doors";
    std::filesystem::create_directories(lib.folder);
    lib.files.resize(1);
    GetLibraryCollection().libraries.push_back(std::move(lib));
    SetLibraryTabCollection(&GetLibraryCollection());
    GetUIState().currentTab = TabLibrary;
    Frames(4);

    ImGuiWindow* list = ActiveWindow("##libscroll");
    ASSERT_NE(list, nullptr);
    // The card's body, away from its checkbox and its menu button.
    const float e = GetUILayout().fontSize;
    const ImVec2 start = list->DC.CursorStartPos;
    PointerTo(start.x + (list->WorkRect.Max.x - start.x) * 0.45f, start.y + 1.3f * e);
    EXPECT_FALSE(ImGui::IsPopupOpen("", ImGuiPopupFlags_AnyPopupId));
    Xdotool({"click", "3"});
    Frames(4);
    EXPECT_TRUE(ImGui::IsPopupOpen("", ImGuiPopupFlags_AnyPopupId));
    EXPECT_TRUE(DrewText("Rename")) << "the card's own menu";
}

TEST_F(PointerDragTest, AtTheNarrowestWindowThePointerFindsTheNoOutputNoticeAndItsTooltip) {
    if (!LoadProgramFonts()) GTEST_SKIP() << "fonts missing";
    UseTheProjectModel();
    AudioOutput none;  // the holder is there, its stream never opened
    SetAudioOutput(&none);
    Xdotool({"windowsize", "--sync", xid_, std::to_string(kMinWindowWidth), std::to_string(kMinWindowHeight)});
    ASSERT_TRUE(MoveTheWindowAndStart());
    Frames(2);
    ASSERT_EQ(static_cast<int>(ImGui::GetIO().DisplaySize.x), kMinWindowWidth);

    ImGuiWindow* bar = ActiveWindow("##transport");
    ASSERT_NE(bar, nullptr);
    const ImGuiID notice = bar->GetID("##noOutput");
    const float y = bar->Pos.y + bar->Size.y * 0.5f;
    // From the bar's right end leftwards, past Build and the lock, to the notice.
    float found = -1.0f;
    for (float x = bar->Pos.x + bar->Size.x - 4.0f; x > bar->Pos.x + bar->Size.x * 0.5f && found < 0.0f; x -= 6.0f) {
        PointerTo(x, y);
        if (ImGui::GetCurrentContext()->HoveredId == notice) found = x;
    }
    ASSERT_GE(found, 0.0f) << "no notice on the bar";
    Frames(2);
    EXPECT_TRUE(DrewText("No audio output")) << "in words, or in the tooltip of its icon";
    for (ImGuiWindow* w : ImGui::GetCurrentContext()->Windows) {
        if (!w->Active || w->Hidden || !(w->Flags & ImGuiWindowFlags_Tooltip)) continue;
        EXPECT_GE(w->Pos.x, 0.0f);
        EXPECT_LE(w->Pos.x + w->Size.x, ImGui::GetIO().DisplaySize.x) << "the tooltip stays inside the window";
    }
}

}  // namespace
