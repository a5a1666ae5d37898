// The main menu drawn in headless toolkit frames: it opens below the menu
// button, a column opens on hover, and a click on an item posts its command.
#include <gtest/gtest.h>

#include <imgui.h>
#include <imgui_internal.h>

#include "app/MainMenu.h"
#include "app/ShellState.h"
#include "ui/UIState.h"
#include "project/ProjectSession.h"
#include "tests/platform/HeadlessImGui.h"
#include "tests/common/TestProject.h"

namespace {

// The open menu popup (its window is named by the toolkit).
ImGuiWindow* MenuPopup() {
    for (ImGuiWindow* w : ImGui::GetCurrentContext()->Windows)
        if (w->Active && (w->Flags & ImGuiWindowFlags_Popup) && !(w->Flags & ImGuiWindowFlags_ChildMenu)) return w;
    return nullptr;
}

void Frame() {
    ImGui::NewFrame();
    DrawMainMenu(TestProject());
    ImGui::Render();
}

// The centre of the first row of a window, and of its n-th row.
ImVec2 Row(ImGuiWindow* w, int n) {
    float line = ImGui::GetFrameHeight() - ImGui::GetStyle().FramePadding.y * 2 + ImGui::GetStyle().ItemSpacing.y;
    return ImVec2(w->Pos.x + 20, w->Pos.y + ImGui::GetStyle().WindowPadding.y + line * (n + 0.5f));
}

class MainMenuPopupTest : public ::testing::Test {
protected:
    void SetUp() override {
        headless::CreateContext();
        headless::MouseAway();
        GetShellState() = ShellState{};
        GetUIState().pendingCommand = {};
        GetProjectSession() = ProjectSession{};
    }
    void TearDown() override {
        ImGui::DestroyContext();
        GetShellState() = ShellState{};
        GetUIState().pendingCommand = {};
        GetProjectSession() = ProjectSession{};
    }

    // Hovers the menu column titled label (row n of the popup), returns its submenu.
    ImGuiWindow* OpenColumn(int n) {
        ImGuiWindow* popup = MenuPopup();
        if (!popup) return nullptr;
        headless::MouseAt(Row(popup, n), false);
        for (int i = 0; i < 3; ++i) Frame();
        for (ImGuiWindow* w : ImGui::GetCurrentContext()->Windows)
            if (w->Active && (w->Flags & ImGuiWindowFlags_ChildMenu)) return w;
        return nullptr;
    }

    void Click(ImVec2 at) { headless::Click(at, Frame); }
};

TEST_F(MainMenuPopupTest, ClickOnAnItemPostsItsCommand) {
    RequestMainMenu(10, 30);
    Frame();
    ImGuiWindow* popup = MenuPopup();
    ASSERT_NE(popup, nullptr);
    EXPECT_TRUE(popup->Active);
    EXPECT_FLOAT_EQ(popup->Pos.x, 10);
    EXPECT_FLOAT_EQ(popup->Pos.y, 30);
    ImGuiWindow* file = OpenColumn(0);
    ASSERT_NE(file, nullptr);
    Click(Row(file, 1));   // "Open…"
    EXPECT_EQ(TakePendingCommand(), PostedCommand{Command::OpenProject});
}

TEST_F(MainMenuPopupTest, OpenRecentListsTheRecentProjects) {
    GetProjectSession().recentProjects = {"/p/Reel 1.qxproj", "/p/Reel 2.qxproj"};
    RequestMainMenu(10, 30);
    Frame();
    ImGuiWindow* file = OpenColumn(0);
    ASSERT_NE(file, nullptr);
    headless::MouseAt(Row(file, 2), false);   // "Open Recent"
    for (int i = 0; i < 3; ++i) Frame();
    ImGuiWindow* recent = nullptr;
    for (ImGuiWindow* w : ImGui::GetCurrentContext()->Windows)
        if (w->Active && (w->Flags & ImGuiWindowFlags_ChildMenu) && w != file) recent = w;
    ASSERT_NE(recent, nullptr);
    Click(Row(recent, 1));
    EXPECT_EQ(TakePendingCommand(), (PostedCommand{Command::OpenRecent, 1}));
}

TEST_F(MainMenuPopupTest, RestingOnAnotherColumnOpensItWithoutAClick) {
    RequestMainMenu(10, 30);
    Frame();
    ImGuiWindow* popup = MenuPopup();
    ASSERT_NE(popup, nullptr);
    ImGuiWindow* file = OpenColumn(0);
    ASSERT_NE(file, nullptr);
    // The pointer comes to rest on "Edit" as a hand moving down and right leaves it.
    const ImVec2 edit = Row(popup, 1);
    headless::MouseAt(ImVec2(edit.x - 30.0f, edit.y - 8.0f), false);
    Frame();
    headless::MouseAt(edit, false);
    for (int i = 0; i < 30; ++i) Frame();  // half a second
    ImGuiWindow* open = nullptr;
    for (ImGuiWindow* w : ImGui::GetCurrentContext()->Windows)
        if (w->Active && (w->Flags & ImGuiWindowFlags_ChildMenu)) open = w;
    ASSERT_NE(open, nullptr);
    Click(Row(open, 0));  // "Undo", where File would have "New"
    EXPECT_EQ(TakePendingCommand(), PostedCommand{Command::Undo});
}

}  // namespace
