#include <gtest/gtest.h>

#include <imgui.h>
#include <imgui_internal.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <string>

#include "tests/platform/HeadlessImGui.h"
#include "ui/widgets/FileBrowserPanel.h"

namespace {

namespace fs = std::filesystem;

class FileBrowserPanelTest : public ::testing::Test {
protected:
    void SetUp() override {
        dir = fs::path(::testing::TempDir()) / ("browser-panel-" + std::to_string(::getpid()));
        fs::remove_all(dir);
        fs::create_directories(dir / "takes");
        std::ofstream(dir / "takes" / "door.wav") << "x";
        std::ofstream(dir / "amb.wav") << "x";
    }
    void TearDown() override { fs::remove_all(dir); }

    FileBrowserState Start(FileBrowserMode mode) {
        FileBrowserRequest request;
        request.mode = mode;
        request.folder = dir.string();
        request.extensions = {"wav"};
        request.proposedName = "Reel 1";
        return StartFileBrowser(request);
    }
    fs::path dir;
};

}  // namespace

TEST_F(FileBrowserPanelTest, OpeningEntersFoldersAndChoosesFiles) {
    FileBrowserState state = Start(FileBrowserMode::OpenFile);
    ASSERT_EQ(state.entries.size(), 2u);  // takes/, amb.wav
    std::string chosen;
    EXPECT_FALSE(ConfirmBrowser(state, &chosen));  // nothing selected
    EXPECT_FALSE(OpenBrowserEntry(state, 0, &chosen));
    EXPECT_EQ(state.folder, (dir / "takes").string());
    ASSERT_EQ(state.entries.size(), 1u);
    state.selected = 0;
    EXPECT_TRUE(ConfirmBrowser(state, &chosen));
    EXPECT_EQ(chosen, (dir / "takes" / "door.wav").string());
    EXPECT_FALSE(OpenBrowserEntry(state, 5, &chosen));
    EXPECT_FALSE(OpenBrowserEntry(state, -1, &chosen));
}

TEST_F(FileBrowserPanelTest, SavingTakesTheTypedNameInTheFolder) {
    FileBrowserState state = Start(FileBrowserMode::SaveFile);
    EXPECT_STREQ(state.name, "Reel 1");
    std::string chosen;
    EXPECT_TRUE(ConfirmBrowser(state, &chosen));  // the asked extension is added
    EXPECT_EQ(chosen, (dir / "Reel 1.wav").string());

    chosen.clear();
    EXPECT_FALSE(OpenBrowserEntry(state, 1, &chosen));  // a file's name goes to the field
    EXPECT_STREQ(state.name, "amb.wav");
    EXPECT_FALSE(ConfirmBrowser(state, &chosen));  // it exists: asked first
    EXPECT_EQ(state.replacing, (dir / "amb.wav").string());
    EXPECT_TRUE(ReplaceBrowserTarget(state, &chosen));
    EXPECT_EQ(chosen, (dir / "amb.wav").string());
    EXPECT_FALSE(ReplaceBrowserTarget(state, &chosen));

    std::snprintf(state.name, sizeof state.name, "takes");  // a folder's name enters it
    EXPECT_FALSE(ConfirmBrowser(state, &chosen));
    EXPECT_EQ(state.folder, (dir / "takes").string());
    for (const char* refused : {"", "a/b"}) {
        std::snprintf(state.name, sizeof state.name, "%s", refused);
        chosen.clear();
        EXPECT_FALSE(ConfirmBrowser(state, &chosen)) << refused;
        EXPECT_EQ(chosen, "");
        EXPECT_FALSE(state.message.empty());
    }
}

TEST_F(FileBrowserPanelTest, PickingAFolderTakesTheSelectedOrTheCurrentOne) {
    FileBrowserState state = Start(FileBrowserMode::PickFolder);
    ASSERT_EQ(state.entries.size(), 1u);
    std::string chosen;
    EXPECT_TRUE(ConfirmBrowser(state, &chosen));
    EXPECT_EQ(chosen, dir.string());
    state.selected = 0;
    EXPECT_TRUE(ConfirmBrowser(state, &chosen));
    EXPECT_EQ(chosen, (dir / "takes").string());
}

namespace {

// Drives the drawn browser with the headless pointer and keys.
class DrawnBrowser {
public:
    explicit DrawnBrowser(FileBrowserState* state) : state_(state) {
        headless::CreateContext();
        ImGuiIO& io = ImGui::GetIO();
        io.KeyMap[ImGuiKey_Escape] = kEscape;
        io.KeyMap[ImGuiKey_Enter] = kEnter;
        headless::MouseAway();
        Frame();
        Frame();
    }
    ~DrawnBrowser() { ImGui::DestroyContext(); }

    bool Frame() {
        ImGui::NewFrame();
        ImGui::SetNextWindowPos(ImVec2(0, 0));
        ImGui::SetNextWindowSize(ImVec2(400, 300));
        ImGui::Begin("browser");
        bool done = DrawFileBrowser(*state_, &chosen);
        ImGui::End();
        ImGui::Render();
        return done;
    }
    // Centre of listed row i, from where the listing's child window starts.
    ImVec2 Row(int i) const {
        for (ImGuiWindow* w : ImGui::GetCurrentContext()->Windows)
            if (std::string(w->Name).find("##entries") != std::string::npos) {
                float pitch = ImGui::GetFontSize() + ImGui::GetStyle().ItemSpacing.y;
                return ImVec2(w->ContentRegionRect.Min.x + 20,
                              w->ContentRegionRect.Min.y + i * pitch + ImGui::GetFontSize() / 2);
            }
        return ImVec2(-1, -1);
    }
    bool Click(int row) {
        bool done = false;
        for (bool down : {true, false}) {
            headless::MouseAt(Row(row), down);
            done = Frame() || done;
        }
        return done;
    }
    bool Key(int key) {
        ImGui::GetIO().KeysDown[key] = true;
        bool done = Frame();
        ImGui::GetIO().KeysDown[key] = false;
        return Frame() || done;
    }
    static constexpr int kEscape = 27, kEnter = 13;
    std::string chosen = "previous";

private:
    FileBrowserState* state_;
};

}  // namespace

TEST_F(FileBrowserPanelTest, ClicksKeysAndDoubleClicksDriveTheDrawnBrowser) {
    FileBrowserState state = Start(FileBrowserMode::OpenFile);
    DrawnBrowser ui(&state);
    EXPECT_FALSE(ui.Click(1));
    EXPECT_EQ(state.selected, 1);  // amb.wav
    EXPECT_FALSE(ui.Click(0));
    EXPECT_FALSE(ui.Click(0));     // the second click of a double-click enters takes/
    EXPECT_EQ(state.folder, (dir / "takes").string());
    EXPECT_FALSE(ui.Click(0));
    EXPECT_TRUE(ui.Key(DrawnBrowser::kEnter));
    EXPECT_EQ(ui.chosen, (dir / "takes" / "door.wav").string());
}

TEST_F(FileBrowserPanelTest, SavingNamesFromClicksAndKeepsOnEscapeBeforeCancelling) {
    FileBrowserState state = Start(FileBrowserMode::SaveFile);
    DrawnBrowser ui(&state);
    EXPECT_FALSE(ui.Click(1));
    EXPECT_STREQ(state.name, "amb.wav");
    EXPECT_FALSE(ui.Key(DrawnBrowser::kEnter));  // exists: asked first
    EXPECT_EQ(state.replacing, (dir / "amb.wav").string());
    EXPECT_FALSE(ui.Key(DrawnBrowser::kEscape));  // "Keep"
    EXPECT_EQ(state.replacing, "");
    EXPECT_TRUE(ui.Key(DrawnBrowser::kEscape));   // then cancel
    EXPECT_EQ(ui.chosen, "");
}
