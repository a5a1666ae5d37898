// The launcher card and the about overlay in headless frames: closing, the
// recent rows, the delayed description tooltip and the legal link.
#include <gtest/gtest.h>

#include <imgui.h>
#include <imgui_internal.h>

#include <filesystem>
#include <string>
#include <vector>

#include "app/LauncherOverlay.h"
#include "app/ShellState.h"
#include "core/StatusToast.h"
#include "platform/Images.h"
#include "platform/PlatformHooks.h"
#include "project/Prefs.h"
#include "project/ProjectSession.h"
#include "tests/platform/HeadlessImGui.h"
#include "ui/UIState.h"
#include "tests/common/TestProject.h"

namespace fs = std::filesystem;

namespace {

// Drives the launcher card and the about overlay through ImGui frames with simulated pointer and
// key input, then reads the outcome from the shared UI, shell, toast and session state. Each frame
// draws both overlays, and the flags in the UI state decide which one a test works with. Places to
// click are worked out from the card heights and the font size, or found by moving the pointer
// down until something reacts. Two plain tests without a context cover the selection clamp and the
// legal folder lookup.
const std::string kLongDescription =
    "A long description of the reel that runs well past the width of the launcher's list, "
    "so the row shows it cut with an ellipsis and keeps the whole text for the tooltip.";

class LauncherOverlayTest : public testing::Test {
protected:
    void SetUp() override {
        headless::CreateContext();
        headless::MouseAway();
        Reset();
        GetUIState().launcherShown = true;
    }
    void TearDown() override {
        ImGui::DestroyContext();
        Reset();
    }
    static void Reset() {
        GetUIState() = UIState{};
        GetShellState() = ShellState{};
        GetStatusToast() = StatusToast{};
        ProjectSession& session = GetProjectSession();
        session.recentProjects.clear();
        session.descriptionCache.clear();
        // The legal link test sets a hook that refers to a local vector, so the hook must not
        // outlive that test.
        GetPlatformHooks().openPath = nullptr;
        // Taking the request uses it up, so a save asked for in one test is not seen by the next.
        TakeSavePrefsRequest();
    }
    static void Frame() {
        ImGui::NewFrame();
        DrawLauncherCard(TestProject());
        DrawAboutOverlay();
        ImGui::Render();
    }
    static void FrameAt(ImVec2 p, bool down) {
        headless::MouseAt(p, down);
        Frame();
    }
    // ImGui sees a click as a change between frames, so the press and the release each need their
    // own frame. The first frame lets the item become hovered before the button goes down.
    static void Click(ImVec2 p) {
        FrameAt(p, false);
        FrameAt(p, true);
        FrameAt(p, false);
    }
    // The top of the first recent row: the first place from the card's top,
    // down its middle, where the pointer rests on an item.
    static float FirstRowTop() {
        const ImVec2 display = ImGui::GetIO().DisplaySize;
        // The card is 470 high and centred: on a display 720 high its top would be at 125.
        const float top = (display.y - 470.0f) * 0.5f;
        for (float y = top; y < top + 470.0f; y += 1.0f) {
            FrameAt(ImVec2(display.x * 0.5f, y), false);
            if (GImGui->HoveredId != 0) return y;
        }
        // The callers assert that the result is above zero, so a failed search stops the test
        // there.
        return -1.0f;
    }
    // A recent list of missing files, each with its description in the cache.
    static void MissingRecents(const std::vector<std::string>& descriptions) {
        ProjectSession& session = GetProjectSession();
        for (size_t i = 0; i < descriptions.size(); ++i) {
            const std::string path = "/nowhere/reel" + std::to_string(i + 1) + ".qxproj";
            session.recentProjects.push_back(path);
            session.descriptionCache[path] = descriptions[i];
        }
    }
    // ImGui keeps a window object after it stops being drawn, so finding it by name is not enough
    // and Active has to be checked too.
    static bool TooltipShown() {
        ImGuiWindow* tooltip = ImGui::FindWindowByName("##Tooltip_00");
        return tooltip && tooltip->Active;
    }
};

// An empty list gives -1 whatever the selection was. Otherwise the result stays between 0 and
// count - 1, so 9 in a list of 4 becomes 3.
TEST(ClampLauncherSelectionTest, KeepsTheSelectionInsideTheList) {
    struct Case {
        int selection, count, expected;
    } cases[] = {{-1, 0, -1}, {3, 0, -1}, {-1, 4, 0}, {2, 4, 2}, {4, 4, 3}, {9, 4, 3}};
    for (const Case& c : cases)
        EXPECT_EQ(ClampLauncherSelection(c.selection, c.count), c.expected) << c.selection << " " << c.count;
}

TEST(LegalFolderForTest, PrefersTheLegalSubfolder) {
    const fs::path root = fs::temp_directory_path() / "tl_legal_folder_test";
    // Clears what an interrupted earlier run may have left, as an old Legal folder would break the
    // first check.
    fs::remove_all(root);
    fs::create_directories(root);
    EXPECT_EQ(LegalFolderFor(root.string()), root.string());
    fs::create_directories(root / "Legal");
    EXPECT_EQ(LegalFolderFor(root.string()), (root / "Legal").string());
    EXPECT_EQ(LegalFolderFor(""), "");
    fs::remove_all(root);
}

TEST_F(LauncherOverlayTest, EscapeAndAClickOutsideCloseButAClickInsideDoesNot) {
    const ImVec2 display = ImGui::GetIO().DisplaySize;
    // Half of the card's height is 235, so 200 above the centre is still 35 inside its top edge.
    Click(ImVec2(display.x * 0.5f, display.y * 0.5f - 200.0f));
    EXPECT_TRUE(GetUIState().launcherShown);
    Click(ImVec2(20.0f, 20.0f));
    EXPECT_FALSE(GetUIState().launcherShown);
    EXPECT_TRUE(GetUIState().launcherDismissed);

    GetUIState().launcherShown = true;
    ImGuiIO& io = ImGui::GetIO();
    io.KeyMap[ImGuiKey_Escape] = 27;
    // A frame with the key up comes first, so that the next one sees a fresh press.
    Frame();
    io.KeysDown[27] = true;
    Frame();
    io.KeysDown[27] = false;
    EXPECT_FALSE(GetUIState().launcherShown);
}

TEST_F(LauncherOverlayTest, EmptyListSelectsNothing) {
    GetUIState().launcherSelection = 2;
    Frame();
    EXPECT_EQ(GetUIState().launcherSelection, -1);
    EXPECT_TRUE(GetUIState().launcherShown);
}

TEST_F(LauncherOverlayTest, DoubleClickOnAMissingFileDropsItAndMovesTheSelection) {
    MissingRecents({"", "", ""});
    Frame();
    EXPECT_EQ(GetUIState().launcherSelection, 0);  // a list starts selected at its top
    const float top = FirstRowTop();
    ASSERT_GT(top, 0.0f);
    const float x = ImGui::GetIO().DisplaySize.x * 0.5f;
    const float F = ImGui::GetFontSize();
    // Repeats the row height the card uses, 2.34 times the font size plus the item spacing, and
    // has to change along with it. The third row starts two of these below the first.
    const float pitch = F + F * 0.85f + F * 1.4f * 0.35f + ImGui::GetStyle().ItemSpacing.y;
    const ImVec2 lastRow(x, top + 2.0f * pitch + 5.0f);

    Click(lastRow);
    EXPECT_EQ(GetUIState().launcherSelection, 2);
    FrameAt(lastRow, true);  // the second press makes the double click
    FrameAt(lastRow, false);
    const std::vector<std::string> left = {"/nowhere/reel1.qxproj", "/nowhere/reel2.qxproj"};
    EXPECT_EQ(GetProjectSession().recentProjects, left);
    EXPECT_EQ(GetStatusToast().text, "File not found - removed from recent");
    EXPECT_FLOAT_EQ(GetStatusToast().seconds, 3.0f);
    EXPECT_TRUE(TakeSavePrefsRequest());
    EXPECT_TRUE(GetShellState().recentListChanged);
    // Two rows are left, so the old selection 2 ends on the last of them.
    EXPECT_EQ(GetUIState().launcherSelection, 1);
    EXPECT_TRUE(GetUIState().launcherShown);
}

TEST_F(LauncherOverlayTest, CutDescriptionShowsItsTooltipOnlyAfterTheHoverDelay) {
    MissingRecents({kLongDescription, "Short"});
    const float top = FirstRowTop();
    ASSERT_GT(top, 0.0f);
    const float x = ImGui::GetIO().DisplaySize.x * 0.5f;
    // 0.40 s at 60 frames a second: not on the 24th frame, on the 25th.
    for (int frame = 0; frame < 24; ++frame) {
        FrameAt(ImVec2(x, top + 5.0f), false);
        EXPECT_FALSE(TooltipShown()) << frame;
    }
    FrameAt(ImVec2(x, top + 5.0f), false);
    FrameAt(ImVec2(x, top + 5.0f), false);
    EXPECT_TRUE(TooltipShown());

    // A description that fits has no tooltip however long the pointer rests.
    const float F = ImGui::GetFontSize();
    const float pitch = F + F * 0.85f + F * 1.4f * 0.35f + ImGui::GetStyle().ItemSpacing.y;
    // 40 frames are well past the 24 of the delay, so a missing tooltip cannot be put down to too
    // short a wait.
    for (int frame = 0; frame < 40; ++frame) FrameAt(ImVec2(x, top + pitch + 5.0f), false);
    EXPECT_FALSE(TooltipShown());
}

TEST_F(LauncherOverlayTest, AboutClosesOnAnyClickAndTheLegalLinkStillOpensTheFolder) {
    // With the launcher off, only the about overlay is there to react to the clicks.
    GetUIState().launcherShown = false;
    const ImVec2 display = ImGui::GetIO().DisplaySize;
    for (ImVec2 p : {ImVec2(5.0f, 5.0f), ImVec2(display.x * 0.5f, display.y * 0.5f)}) {
        GetUIState().aboutShown = true;
        Click(p);
        EXPECT_FALSE(GetUIState().aboutShown) << p.x;
    }

    std::vector<std::string> opened;
    GetPlatformHooks().openPath = [&](const std::string& path) { opened.push_back(path); };
    GetUIState().aboutShown = true;
    // The link is where the pointer turns into a hand.
    float linkY = -1.0f;
    const float top = (display.y - 326.0f) * 0.5f;
    for (float y = top; y < top + 326.0f && linkY < 0.0f; y += 1.0f) {
        // The button stays up during the search, because any click would close the overlay before
        // the link is found.
        FrameAt(ImVec2(display.x * 0.5f, y), false);
        if (ImGui::GetMouseCursor() == ImGuiMouseCursor_Hand) linkY = y;
    }
    ASSERT_GT(linkY, 0.0f);
    // The press alone has to do both, close the overlay and open the folder; no release frame
    // follows.
    FrameAt(ImVec2(display.x * 0.5f, linkY + 2.0f), true);
    EXPECT_FALSE(GetUIState().aboutShown);
    ASSERT_EQ(opened.size(), 1u);
    EXPECT_EQ(opened[0], LegalFolderFor(ProgramFolderUtf8()));
}

}  // namespace
