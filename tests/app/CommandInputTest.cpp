// Command input in headless toolkit frames: the key map, the posted code and
// the three gates.
#include <gtest/gtest.h>

#include <SDL.h>
#include <imgui.h>

#include <initializer_list>
#include <set>
#include <string>
#include <vector>

#include "AppTestSupport.h"
#include "app/CommandInput.h"
#include "app/FrameLoop.h"
#include "app/MainMenu.h"
#include "app/ShellState.h"
#include "app/AppState.h"
#include "app/CoreServices.h"
#include "project/Undo.h"
#include "platform/FileDialogHooks.h"
#include "platform/window/InputQueue.h"
#include "project/ProjectSession.h"
#include "ui/UIState.h"
#include "tests/platform/HeadlessImGui.h"

namespace {

// The gate columns of the command table, written out code by code.
const std::set<int> kExportCodes = {1, 2, 6, 9, 10, 16, 17, 18, 19, 20, 21, 42, 45, 46, 47, 48, 49,
                                    54, 55, 56, 57, 58, 59, 60, 64, 68, 70, 71};
const std::set<int> kDragCodes = {1, 2, 6, 10, 16, 17, 18, 19, 42, 49, 54, 55, 56, 57, 58, 59, 60, 64, 68};
const std::set<int> kBusyCodes = {1, 2, 11, 16, 17, 18, 19, 45, 46, 47, 48, 49, 54, 55, 56, 57, 58, 59, 60, 64, 68};

enum Mod { kNone = 0, kCtrl = 1, kShift = 2 };

class CommandInputTest : public ::testing::Test {
protected:
    void SetUp() override {
        ResetAppStates();
        GetShellState() = ShellState{};
        headless::CreateContext();
        headless::MouseAway();
        ImGuiIO& io = ImGui::GetIO();
        // The named keys map to scancodes as the window's toolkit back-end maps them.
        io.KeyMap[ImGuiKey_Space] = SDL_SCANCODE_SPACE;
        io.KeyMap[ImGuiKey_Escape] = SDL_SCANCODE_ESCAPE;
        io.KeyMap[ImGuiKey_Enter] = SDL_SCANCODE_RETURN;
        io.KeyMap[ImGuiKey_KeyPadEnter] = SDL_SCANCODE_KP_ENTER;
        io.KeyMap[ImGuiKey_Delete] = SDL_SCANCODE_DELETE;
        io.KeyMap[ImGuiKey_Backspace] = SDL_SCANCODE_BACKSPACE;
        io.KeyMap[ImGuiKey_UpArrow] = SDL_SCANCODE_UP;
        io.KeyMap[ImGuiKey_DownArrow] = SDL_SCANCODE_DOWN;
        io.KeyMap[ImGuiKey_LeftArrow] = SDL_SCANCODE_LEFT;
        io.KeyMap[ImGuiKey_RightArrow] = SDL_SCANCODE_RIGHT;
        Frame();
    }
    void TearDown() override {
        ImGui::DestroyContext();
        GetShellState() = ShellState{};
        ResetAppStates();
    }

    static void Frame() {
        ImGui::NewFrame();
        ImGui::Render();
    }

    // Holds the keys for one frame (pressed on it) and returns the key command.
    static int Press(std::initializer_list<int> keys, int mods = kNone, bool trace = false) {
        ImGuiIO& io = ImGui::GetIO();
        io.KeyCtrl = mods & kCtrl;
        io.KeyShift = mods & kShift;
        for (int k : keys) io.KeysDown[k] = true;
        ImGui::NewFrame();
        int code = ReadKeyCommand(trace);
        ImGui::Render();
        Release();
        return code;
    }

    static void Release() {
        ImGuiIO& io = ImGui::GetIO();
        for (bool& down : io.KeysDown) down = false;
        io.KeyCtrl = io.KeyShift = false;
        Frame();
    }
};

TEST_F(CommandInputTest, GateMasksMatchTheCommandTable) {
    for (int code = 1; code <= 72; ++code) {
        EXPECT_EQ(CommandAllowed(code, CommandGate::Export), kExportCodes.count(code) == 1) << code;
        EXPECT_EQ(CommandAllowed(code, CommandGate::Drag), kDragCodes.count(code) == 1) << code;
        EXPECT_EQ(CommandAllowed(code, CommandGate::Busy), kBusyCodes.count(code) == 1) << code;
    }
    for (int code : {0, 900, 1000, 2003, 3001})
        for (CommandGate gate : {CommandGate::Export, CommandGate::Drag, CommandGate::Busy})
            EXPECT_FALSE(CommandAllowed(code, gate)) << code;
}

TEST_F(CommandInputTest, GatesDecideWhatRuns) {
    struct Case {
        int key, posted;
        GateState gates;
        int expected;
        bool exportToast;
    } cases[] = {
        {25, 0, {true, false, false}, 0, true},      // B while an export runs
        {10, 0, {false, true, false}, 10, false},    // Ctrl+S while dragging
        {3, 0, {false, true, false}, 0, false},      // Ctrl+Z while dragging
        {25, 0, {false, false, true}, 0, false},     // B during a build
        {0, 48, {false, false, true}, 48, false},    // launcher during a build
        {0, 47, {false, false, true}, 47, false},    // user guide during a build
        {0, 41, {false, false, true}, 0, false},     // Ctrl+O during a build
        {68, 0, {true, true, true}, 68, false},      // picture out passes every gate
        {70, 0, {true, false, false}, 70, false},    // scene boundaries during an export
        {70, 0, {false, true, false}, 0, false},
        {25, 41, {}, 25, false},                     // the key wins over the posted code
        {0, 41, {}, 41, false},
        {0, 0, {true, true, true}, 0, false},
    };
    for (const Case& c : cases) {
        GetStatusToast() = StatusToast{};
        EXPECT_EQ(GateCommand(c.key, c.posted, c.gates), c.expected) << c.key << " " << c.posted;
        if (c.exportToast) {
            EXPECT_EQ(GetStatusToast().text, kExportGateText);
            EXPECT_FLOAT_EQ(GetStatusToast().seconds, 3.0f);
        } else {
            EXPECT_EQ(GetStatusToast().text, "");
        }
    }
}

TEST_F(CommandInputTest, KeyMapGivesTheCodes) {
    struct Case {
        std::initializer_list<int> keys;
        int mods;
        bool trace;
        int code;
    } cases[] = {
        {{SDL_SCANCODE_B}, kNone, false, 25},
        {{SDL_SCANCODE_SPACE, SDL_SCANCODE_PERIOD}, kNone, false, 15},
        {{SDL_SCANCODE_B, SDL_SCANCODE_COMMA}, kNone, false, 14},
        {{SDL_SCANCODE_SPACE}, kNone, false, 1},
        {{SDL_SCANCODE_ESCAPE}, kNone, false, 2},
        {{SDL_SCANCODE_Z}, kCtrl, false, 3},
        {{SDL_SCANCODE_Z}, kCtrl | kShift, false, 4},
        {{SDL_SCANCODE_Y}, kCtrl, false, 4},
        {{SDL_SCANCODE_Y}, kNone, false, 0},
        {{SDL_SCANCODE_G}, kCtrl | kShift, false, 24},
        {{SDL_SCANCODE_G}, kCtrl, false, 23},
        {{SDL_SCANCODE_F}, kCtrl, false, 50},
        {{SDL_SCANCODE_3}, kCtrl, false, 55},
        {{SDL_SCANCODE_7}, kCtrl, false, 59},
        {{SDL_SCANCODE_R}, kCtrl, false, 72},
        {{SDL_SCANCODE_R}, kNone, false, 17},
        {{SDL_SCANCODE_X}, kNone, false, 28},
        {{SDL_SCANCODE_X}, kShift, false, 0},
        {{SDL_SCANCODE_3}, kNone, false, 33},
        {{SDL_SCANCODE_6}, kNone, false, 0},
        {{SDL_SCANCODE_DELETE}, kNone, false, 8},
        {{SDL_SCANCODE_BACKSPACE}, kNone, false, 8},
        {{SDL_SCANCODE_KP_ENTER}, kNone, false, 69},
        {{SDL_SCANCODE_RIGHT}, kNone, false, 71},
        {{SDL_SCANCODE_UP}, kShift, false, 0},       // steps to a conform mark instead
        {{SDL_SCANCODE_UP}, kNone, false, 20},
        {{SDL_SCANCODE_PERIOD}, kCtrl, false, 0},
        // Trace keys.
        {{SDL_SCANCODE_SPACE}, kNone, true, 1},
        {{SDL_SCANCODE_B}, kNone, true, 25},
        {{SDL_SCANCODE_MINUS}, kNone, true, 38},
        {{SDL_SCANCODE_EQUALS}, kNone, true, 37},
        {{SDL_SCANCODE_SEMICOLON}, kNone, true, 39},
        {{SDL_SCANCODE_A}, kCtrl, true, 36},
        {{SDL_SCANCODE_A}, kNone, true, 0},
        {{SDL_SCANCODE_X}, kCtrl, true, 0},
        {{SDL_SCANCODE_PERIOD}, kNone, true, 15},
        {{SDL_SCANCODE_2}, kCtrl, true, 60},
        {{SDL_SCANCODE_Y}, kCtrl, true, 4},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(Press(c.keys, c.mods, c.trace), c.code) << "case code " << c.code;
    }
}

TEST_F(CommandInputTest, AKeyTappedWithinOneFrameStillGivesItsCommand) {
    // A loaded machine draws a frame in half a second: Space goes down and up
    // between two frames, and the window's queue gives each its own frame.
    PlatformWindow::InputQueue queue;
    for (bool down : {true, false}) {
        SDL_Event e{};
        e.type = down ? SDL_KEYDOWN : SDL_KEYUP;
        e.key.keysym.scancode = SDL_SCANCODE_SPACE;
        e.key.keysym.sym = SDLK_SPACE;
        ASSERT_TRUE(PlatformWindow::QueueSdlInput(queue, e));
    }
    std::vector<int> codes;
    for (int frame = 0; frame < 3; ++frame) {
        PlatformWindow::FeedFrameInput(queue, ImGui::GetIO());
        ImGui::NewFrame();
        codes.push_back(ReadKeyCommand(false));
        ImGui::Render();
    }
    EXPECT_EQ(codes, (std::vector<int>{1, 0, 0}));
    EXPECT_FALSE(ImGui::GetIO().KeysDown[SDL_SCANCODE_SPACE]);
}

TEST_F(CommandInputTest, OnlyStepsAndArrowsRepeat) {
    struct Case {
        int key;
        int code;
        bool repeats;
    } cases[] = {{SDL_SCANCODE_PERIOD, 15, true}, {SDL_SCANCODE_DOWN, 21, true}, {SDL_SCANCODE_B, 25, false}};
    for (const Case& c : cases) {
        ImGuiIO& io = ImGui::GetIO();
        io.KeysDown[c.key] = true;
        int count = 0;
        for (int i = 0; i < 60; ++i) {  // one second held
            ImGui::NewFrame();
            if (ReadKeyCommand(false) == c.code) ++count;
            ImGui::Render();
        }
        Release();
        if (c.repeats)
            EXPECT_GT(count, 1) << c.code;
        else
            EXPECT_EQ(count, 1) << c.code;
    }
}

TEST_F(CommandInputTest, TextFieldsBusyWorkAndTheActivityListKeepTheKeys) {
    GetUIState().pendingCommand = 40;  // Ctrl+N through the accelerators still counts
    static char text[32] = "";
    ImGuiIO& io = ImGui::GetIO();
    // Focus a text field, then type "b" into it.
    for (int i = 0; i < 3; ++i) {
        ImGui::NewFrame();
        ImGui::Begin("w");
        if (i == 0) ImGui::SetKeyboardFocusHere();
        ImGui::InputText("##field", text, sizeof text);
        ImGui::End();
        if (i == 2) {
            io.KeysDown[SDL_SCANCODE_B] = true;
        }
        ImGui::Render();
    }
    ImGui::NewFrame();
    EXPECT_TRUE(io.WantTextInput);
    EXPECT_EQ(TakeFrameCommand(), 40);
    ImGui::Render();
    Release();

    GetUIState().activityListOpen = true;
    io.KeysDown[SDL_SCANCODE_M] = true;
    ImGui::NewFrame();
    EXPECT_EQ(TakeFrameCommand(), 0);
    ImGui::Render();
    Release();
    GetUIState().activityListOpen = false;

    GetBusyWork().busy = true;
    GetUIState().pendingCommand = 48;
    io.KeysDown[SDL_SCANCODE_SPACE] = true;  // allowed during busy work, but the key is not read
    ImGui::NewFrame();
    EXPECT_EQ(TakeFrameCommand(), 48);
    ImGui::Render();
    Release();
    GetBusyWork().busy = false;

    io.KeysDown[SDL_SCANCODE_M] = true;
    ImGui::NewFrame();
    EXPECT_EQ(TakeFrameCommand(), 22);
    ImGui::Render();
    Release();
}

TEST_F(CommandInputTest, PostedCodesReachTheirHandlersAndTheQuitSequenceRunsEveryFrame) {
    GetProjectSession() = ProjectSession{};
    GetProjectSession().recentProjects = {"/nowhere/Reel 1.qxproj"};
    std::vector<std::string> asked;
    GetOpenFileDialogHook() = [&asked](const std::string& title, const std::string& extensions) {
        asked.push_back(title + "|" + extensions);
        return std::string("/nowhere/Reel 9.qxproj");
    };
    struct Case {
        int code;
        const char* toast;
    } cases[] = {{1000, "File not found"}, {1001, ""}, {41, "File not found"}, {2005, ""}, {64, ""}};
    for (const Case& c : cases) {
        GetStatusToast() = StatusToast{};
        GetUIState().pendingCommand = c.code;
        ImGui::NewFrame();
        RunCommandInput();
        ImGui::Render();
        EXPECT_EQ(GetStatusToast().text, c.toast) << c.code;
        EXPECT_EQ(GetUIState().pendingCommand, 0) << "nothing is posted back";
    }
    EXPECT_EQ(asked, std::vector<std::string>{"Open Tessaloom Project|qxproj"});
    GetOpenFileDialogHook() = nullptr;

    // Unsaved work and no native question: the title bar's prompt asks.
    GetUIState().projectModified = true;
    GetProjectSession().projectPath = "/nowhere/Reel 1.qxproj";
    GetShellState().closeRequested = true;
    ImGui::NewFrame();
    RunCommandInput();
    ImGui::Render();
    EXPECT_FALSE(GetShellState().closeRequested);
    EXPECT_EQ(GetProjectSession().confirmState, kConfirmSaveChanges);
    EXPECT_TRUE(GetProjectSession().quitPending);
    GetProjectSession() = ProjectSession{};
}

TEST_F(CommandInputTest, CtrlYRedoesAsCtrlShiftZDoes) {
    InstallCoreServices(nullptr);
    ProjectModel& model = GetProjectModel();
    UndoHistory::Clear();
    model.events.assign(2, SyncEvent{});
    UndoHistory::Push();
    model.events.resize(3);
    auto pressAndRun = [](int key, int mods) {
        ImGuiIO& io = ImGui::GetIO();
        io.KeyCtrl = mods & kCtrl;
        io.KeyShift = mods & kShift;
        io.KeysDown[key] = true;
        ImGui::NewFrame();
        RunCommandInput();
        ImGui::Render();
        Release();
    };
    pressAndRun(SDL_SCANCODE_Z, kCtrl);
    EXPECT_EQ(model.events.size(), 2u);
    pressAndRun(SDL_SCANCODE_Y, kCtrl);
    EXPECT_EQ(model.events.size(), 3u);
    EXPECT_EQ(GetStatusToast().text, "Redo");
    pressAndRun(SDL_SCANCODE_Z, kCtrl);
    pressAndRun(SDL_SCANCODE_Z, kCtrl | kShift);
    EXPECT_EQ(model.events.size(), 3u);
    UndoHistory::Clear();
    model.events.clear();
}

}  // namespace
