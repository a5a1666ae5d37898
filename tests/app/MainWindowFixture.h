#pragma once
// Headless frames of the whole window through DrawUI with the program's own
// fonts at an 18-unit size, a 1280 x 720 display, fresh user folders and the
// shell's states reset around each test.
#include <gtest/gtest.h>

#include <imgui.h>
#include <imgui_internal.h>

#include <chrono>
#include <string>
#include <thread>

#include "AppTestSupport.h"
#include "HeadlessWindowTest.h"
#include "ui/AppState.h"
#include "app/DropTarget.h"
#include "app/MainWindowHooks.h"
#include "app/ShellState.h"
#include "build/Recipes.h"
#include "platform/PlatformHooks.h"
#include "project/Prefs.h"
#include "project/ProjectSession.h"
#include "ui/UIState.h"
#include "video/VideoPlayer.h"
#include "tests/common/TestProject.h"

class MainWindowFixture : public HeadlessWindowTest {
protected:
    void SetUp() override {
        if (!SetUpWindowTest()) GTEST_SKIP() << "fonts missing (scripts/setup makes them)";
        ResetAppStates();
        Forget();
        GetUIState().launcherDismissed = true;
        GetPlatformHooks().drawCaptionButtons = &DrawCaptionButtons;
        Display(1280, 720);
        headless::MouseAway();
        // A click of the previous test at the same place must not make this test's first click a double click.
        ImGuiIO& io = ImGui::GetIO();
        for (double& t : io.MouseClickedTime) t = -1.0e30;
        // A menu the previous test left open would take this test's first click to close it.
        if (!ImGui::GetCurrentContext()->OpenPopupStack.empty()) ImGui::ClosePopupsOverWindow(nullptr, false);
    }
    void TearDown() override {
        if (!fontsBuilt_) return;
        ResetAppStates();
        Forget();
        GetPlatformHooks() = PlatformHooks{};
        GetVideoPlayer() = VideoPlayer{};
        TestProject().model.events.clear();
        SetModelHooks(ModelHooks{});
        UserFolderEnv::TearDown();
    }
    static void Forget() {
        GetPreferences() = Preferences{};
        GetShellState() = ShellState{};
        GetProjectSession() = ProjectSession{};
        GetRecipeList().clear();
        GetChainList().clear();
        GetDropHover() = DropHoverState{};
    }
    static void Display(float w, float h) { ImGui::GetIO().DisplaySize = ImVec2(w, h); }
    // Frames while busy work runs: each leaves the snapshot the busy card draws over.
    static void BusyFrames(int n) {
        for (int i = 0; i < n; ++i) {
            Frame();
            PublishFrameSnapshot(&g_fakeSnapshot);
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
    }
    // A press and release at p, then the pointer leaves.
    static void Click(ImVec2 p) {
        headless::MouseAt(p, false);
        Frame();
        headless::MouseAt(p, true);
        Frame();
        headless::MouseAt(p, false);
        Frame();
        headless::MouseAway();
        Frame();
    }
    // A child window of that name was drawn in the last frame.
    static bool DrewChild(const char* name) {
        for (ImGuiWindow* w : ImGui::GetCurrentContext()->Windows)
            if (w->Active && std::string(w->Name).find(name) != std::string::npos) return true;
        return false;
    }
    static float RightEdge() { return ImGui::GetIO().DisplaySize.x - 12.0f - GetShellState().titleRightInset; }
};
