#include <gtest/gtest.h>

#include <imgui.h>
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
}

TEST_F(FileBrowserPanelTest, SavingTakesTheTypedNameInTheFolder) {
    FileBrowserState state = Start(FileBrowserMode::SaveFile);
    EXPECT_STREQ(state.name, "Reel 1");
    std::string chosen;
    EXPECT_FALSE(OpenBrowserEntry(state, 1, &chosen));  // a file's name goes to the field
    EXPECT_STREQ(state.name, "amb.wav");
    EXPECT_TRUE(ConfirmBrowser(state, &chosen));
    EXPECT_EQ(chosen, (dir / "amb.wav").string());
    for (const char* refused : {"", "a/b"}) {
        std::snprintf(state.name, sizeof state.name, "%s", refused);
        chosen.clear();
        EXPECT_FALSE(ConfirmBrowser(state, &chosen)) << refused;
        EXPECT_EQ(chosen, "");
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

TEST_F(FileBrowserPanelTest, DrawsAndEscapeCancels) {
    headless::CreateContext();
    FileBrowserState state = Start(FileBrowserMode::SaveFile);
    std::string chosen = "previous";
    auto frame = [&] {
        ImGui::NewFrame();
        ImGui::SetNextWindowPos(ImVec2(0, 0));
        ImGui::SetNextWindowSize(ImVec2(400, 300));
        ImGui::Begin("browser");
        bool done = DrawFileBrowser(state, &chosen);
        ImGui::End();
        ImGui::Render();
        return done;
    };
    EXPECT_FALSE(frame());
    EXPECT_FALSE(frame());
    ImGuiIO& io = ImGui::GetIO();
    io.KeyMap[ImGuiKey_Escape] = 27;
    io.KeysDown[27] = true;
    EXPECT_TRUE(frame());
    EXPECT_EQ(chosen, "");
    ImGui::DestroyContext();
}
