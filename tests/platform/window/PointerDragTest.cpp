// The main window shown on the virtual display, drawn through DrawUI, with
// the pointer driven from outside as xdotool drives it (the X server's test
// extension): a press, a drag and a release on an event of the timeline.
// The window is moved first, where no window manager reports it, so the
// toolkit's pointer must come from the window's own events.
#include <gtest/gtest.h>

#include <SDL.h>

#include <cfloat>
#include <string>
#include <vector>

#include "app/AppState.h"
#include "app/BusyDriver.h"
#include "app/DrawUI.h"
#include "app/ShellState.h"
#include "app/Theme.h"
#include "core/BusyWork.h"
#include "core/ModelHooks.h"
#include "core/ProjectModel.h"
#include "imgui.h"
#include "imgui_impl_opengl3.h"
#include "imgui_impl_sdl.h"
#include "platform/Images.h"
#include "platform/Spawn.h"
#include "platform/window/MainWindow.h"
#include "project/Undo.h"
#include "tests/app/AppTestSupport.h"
#include "tests/project/UserFolderEnv.h"
#include "tests/platform/window/WindowTestSupport.h"
#include "ui/FontSet.h"
#include "ui/UIState.h"
#include "ui/timeline/TimelineFrame.h"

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
        ASSERT_TRUE(SDL_GetWindowWMInfo(window_.sdl, &info));
        xid_ = std::to_string(static_cast<unsigned long>(info.info.x11.window));
    }
    void TearDown() override {
        if (open_) PlatformWindow::Close(window_);
        SetModelHooks(ModelHooks{});
        SetUndoContext(UndoContext{});
        UndoHistory::Clear();
        GetProjectModel().events.clear();
        ResetAppStates();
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
        DrawUI();
        const float clear[4] = {0, 0, 0, 1};
        PlatformWindow::DrawFrame(window_, clear);
        if (GetBusyWork().snapshotPending) PublishFrameSnapshot(PlatformWindow::CaptureFrameSnapshot(window_));
        PlatformWindow::PresentFrame(window_);
        SDL_Delay(5);
    }
    void Frames(int n) {
        for (int i = 0; i < n; ++i) Frame();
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

    PlatformWindow::MainWindow window_;
    bool open_ = false;
    std::string xid_;
};

TEST_F(PointerDragTest, APointerDraggedByTheServerMovesTheSelectedEvent) {
    if (!LoadProgramFonts()) GTEST_SKIP() << "fonts missing";
    ModelHooks hooks;
    hooks.model = &GetProjectModel();
    SetModelHooks(std::move(hooks));
    UndoContext undo;
    undo.model = &GetProjectModel();
    SetUndoContext(std::move(undo));
    UndoHistory::Clear();
    ProjectModel& model = GetProjectModel();
    model.totalDuration = 60.0f;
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
    // Moved behind SDL's back: no window manager tells it where the window went.
    Xdotool({"windowmove", "--sync", xid_, "37", "23"});
    ASSERT_TRUE(FramesUntilTheTimelineShows());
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
    EXPECT_NEAR(GetProjectModel().events[0].time, 8.0f, 0.05f);
    EXPECT_EQ(UndoHistory::Get().undoStack.size(), 1u);
}

}  // namespace
