/*
 * Checks the file browser on a small folder tree on disk, first through its state functions and
 * then as drawn by ImGui. Both ways share one FileBrowserState, made from a request, which holds
 * the folder, listing, selection, name and pending replace question. A call returns true when the
 * browser is finished and writes its answer to the chosen string; entering a folder, asking a
 * question or refusing input returns false and shows in the state instead. The drawn tests feed
 * pointer and key input frame by frame and then read the same state.
 */
#include <gtest/gtest.h>

#include <imgui.h>
#include <imgui_internal.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

#include "tests/app/PopupButtons.h"
#include "tests/platform/HeadlessImGui.h"
#include "ui/widgets/FileBrowserPanel.h"

namespace {

namespace fs = std::filesystem;

class FileBrowserPanelTest : public ::testing::Test {
protected:
    void SetUp() override {
        // The process id keeps test processes that run at the same time apart. Removing the folder
        // first clears what an earlier run with the same id may have left after ending without
        // TearDown.
        dir = fs::path(::testing::TempDir()) / ("browser-panel-" + std::to_string(::getpid()));
        fs::remove_all(dir);
        fs::create_directories(dir / "takes");
        std::ofstream(dir / "takes" / "door.wav") << "x";
        std::ofstream(dir / "amb.wav") << "x";
    }
    void TearDown() override { fs::remove_all(dir); }

    // The shared request: wav files only, with a proposed name that has no extension, so the save
    // tests can see the extension being added.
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

TEST_F(FileBrowserPanelTest, OpeningEntersFoldersAndChoosesFiles) {
    FileBrowserState state = Start(FileBrowserMode::OpenFile);
    // Folders are listed before files, although "amb.wav" sorts before "takes". The tests rely on
    // this: row 0 is the folder and row 1 the file.
    ASSERT_EQ(state.entries.size(), 2u);  // takes/, amb.wav
    std::string chosen;
    EXPECT_FALSE(ConfirmBrowser(state, &chosen));  // nothing selected
    // False means that the browser is not finished; the effect is the changed folder and its new
    // listing.
    EXPECT_FALSE(OpenBrowserEntry(state, 0, &chosen));
    EXPECT_EQ(state.folder, (dir / "takes").string());
    ASSERT_EQ(state.entries.size(), 1u);
    state.selected = 0;
    EXPECT_TRUE(ConfirmBrowser(state, &chosen));
    EXPECT_EQ(chosen, (dir / "takes" / "door.wav").string());
    // The listing now has one entry, so 5 is past its end and -1 is the value for nothing
    // selected. Both must be turned down without reading the list.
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
    // The answer uses up the question: the first call returns the path that was waiting, and a
    // second call has nothing left to confirm.
    EXPECT_TRUE(ReplaceBrowserTarget(state, &chosen));
    EXPECT_EQ(chosen, (dir / "amb.wav").string());
    EXPECT_FALSE(ReplaceBrowserTarget(state, &chosen));

    std::snprintf(state.name, sizeof state.name, "takes");  // a folder's name enters it
    EXPECT_FALSE(ConfirmBrowser(state, &chosen));
    EXPECT_EQ(state.folder, (dir / "takes").string());
    // An empty name and a name with a slash give no file in this folder. The browser stays open,
    // hands out no path and leaves a message for the user.
    for (const char* refused : {"", "a/b"}) {
        std::snprintf(state.name, sizeof state.name, "%s", refused);
        chosen.clear();
        EXPECT_FALSE(ConfirmBrowser(state, &chosen)) << refused;
        EXPECT_EQ(chosen, "");
        EXPECT_FALSE(state.message.empty());
    }
}

// A caller that asks before replacing takes an existing name as typed: a
// folder's name is the answer, not a way into it, and a file is not asked about.
TEST_F(FileBrowserPanelTest, ACallerThatAsksToReplaceGetsExistingNamesAsTyped) {
    // Start is not used here because this request sets callerAsksToReplace and asks for no
    // extension, which is why "new" comes back without a suffix.
    FileBrowserRequest request;
    request.mode = FileBrowserMode::SaveFile;
    request.folder = dir.string();
    request.callerAsksToReplace = true;
    FileBrowserState state = StartFileBrowser(request);
    for (const char* name : {"takes", "amb.wav", "new"}) {
        std::snprintf(state.name, sizeof state.name, "%s", name);
        std::string chosen;
        EXPECT_TRUE(ConfirmBrowser(state, &chosen)) << name;
        EXPECT_EQ(chosen, (dir / name).string());
        EXPECT_EQ(state.folder, dir.string());
        EXPECT_EQ(state.replacing, "");
    }
}

TEST_F(FileBrowserPanelTest, PickingAFolderTakesTheSelectedOrTheCurrentOne) {
    FileBrowserState state = Start(FileBrowserMode::PickFolder);
    // When a folder is picked, files are left out of the listing, so takes/ is the one entry and
    // has index 0.
    ASSERT_EQ(state.entries.size(), 1u);
    std::string chosen;
    // With nothing selected, the folder being shown is itself the answer.
    EXPECT_TRUE(ConfirmBrowser(state, &chosen));
    EXPECT_EQ(chosen, dir.string());
    state.selected = 0;
    EXPECT_TRUE(ConfirmBrowser(state, &chosen));
    EXPECT_EQ(chosen, (dir / "takes").string());
}

TEST_F(FileBrowserPanelTest, ATypedPathIsEnteredChosenOrRefused) {
    struct Case {
        FileBrowserMode mode;
        std::string typed;
        bool chosen;
        std::string answer;  // when chosen
        std::string folder;  // afterwards
        bool refused;        // a message says why
    };
    const std::string d = dir.string();
    const char* home = std::getenv("HOME");
    // A copy is kept because the text getenv points to may change or go away once setenv replaces
    // the variable.
    const std::string oldHome = home ? home : "";
    // HOME points into the test tree so that "~" leads to a known folder. The variable belongs to
    // the whole process and is put back at the end; the checks in between are EXPECTs, since a
    // failing ASSERT would return before that.
    setenv("HOME", (dir / "takes").c_str(), 1);
    // Spaces around the text and a slash at its end are dropped, and a relative path starts at the
    // folder shown. Choosing a file to open leaves the folder as it was, while saving to
    // takes/Reel 2 also moves the browser to takes/. In PickFolder mode a typed folder is entered,
    // not yet chosen.
    const Case cases[] = {
        {FileBrowserMode::OpenFile, "  " + d + "/takes/ ", false, "", d + "/takes", false},
        {FileBrowserMode::OpenFile, "takes", false, "", d + "/takes", false},
        {FileBrowserMode::OpenFile, "~", false, "", d + "/takes", false},
        {FileBrowserMode::OpenFile, "~/door.wav", true, d + "/takes/door.wav", d, false},
        {FileBrowserMode::OpenFile, "file://" + d + "/amb.wav", true, d + "/amb.wav", d, false},
        {FileBrowserMode::OpenFile, d + "/none.wav", false, "", d, true},
        {FileBrowserMode::OpenFile, "", false, "", d, true},
        {FileBrowserMode::SaveFile, d + "/takes/Reel 2", true, d + "/takes/Reel 2.wav", d + "/takes", false},
        {FileBrowserMode::SaveFile, d + "/amb.wav", false, "", d, false},  // exists: "Replace" is asked
        {FileBrowserMode::SaveFile, d + "/gone/Reel 2", false, "", d, true},
        {FileBrowserMode::PickFolder, d + "/takes", false, "", d + "/takes", false},
        {FileBrowserMode::PickFolder, d + "/amb.wav", false, "", d, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.typed);
        FileBrowserState state = Start(c.mode);
        std::string chosen;
        EXPECT_EQ(GoToBrowserPath(state, c.typed, &chosen), c.chosen);
        EXPECT_EQ(chosen, c.chosen ? c.answer : "");
        EXPECT_EQ(state.folder, c.folder);
        // The path field follows the folder in each case, so refused text does not stay in it.
        EXPECT_STREQ(state.path, state.folder.c_str());
        EXPECT_EQ(!state.message.empty(), c.refused);
    }
    // In the table, a save onto an existing file shows neither an answer nor a message. This run
    // checks that the question is really pending.
    FileBrowserState state = Start(FileBrowserMode::SaveFile);
    std::string chosen;
    EXPECT_FALSE(GoToBrowserPath(state, d + "/amb.wav", &chosen));
    EXPECT_EQ(state.replacing, d + "/amb.wav");
    if (home) setenv("HOME", oldHome.c_str(), 1);
    else unsetenv("HOME");
}

// Drives the drawn browser with the headless pointer and keys.
class DrawnBrowser {
public:
    // The keys must be mapped before the first frame, as ImGui looks them up through KeyMap. Two
    // frames are then drawn so that the windows exist and are laid out before a test asks for a
    // position in them.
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
        // A fixed place and size keep the computed pointer positions valid from frame to frame.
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
        // ImGui builds a child window's full name from its parent's name and an id, so the listing
        // is found by a part of its name.
        for (ImGuiWindow* w : ImGui::GetCurrentContext()->Windows)
            if (std::string(w->Name).find("##entries") != std::string::npos) {
                // One row takes the font height plus the vertical item spacing. With a 13 pixel
                // font and a spacing of 4, the pitch is 17 and the centre of row 1 lies 17 + 6.5 =
                // 23.5 pixels below the top of the content.
                float pitch = ImGui::GetFontSize() + ImGui::GetStyle().ItemSpacing.y;
                return ImVec2(w->ContentRegionRect.Min.x + 20,
                              w->ContentRegionRect.Min.y + i * pitch + ImGui::GetFontSize() / 2);
            }
        // This point is outside the window, so a click on a listing that was not found hits
        // nothing and the test's checks fail.
        return ImVec2(-1, -1);
    }
    bool Click(int row) {
        bool done = false;
        // Press and release need a frame each, because ImGui detects a click from the change of
        // the button between frames.
        for (bool down : {true, false}) {
            headless::MouseAt(Row(row), down);
            // Frame() stands first on purpose: with done in front, the short circuit would skip
            // drawing once done is true.
            done = Frame() || done;
        }
        return done;
    }
    // Clicks into the path field (which selects its text), types and presses Enter.
    bool TypePath(const std::string& text) {
        ImGuiWindow* w = ImGui::FindWindowByName("browser");
        // The path field lies below one line of text, so its middle is one text line and half a
        // frame height under the window's content start.
        const ImVec2 field(300.0f, w->DC.CursorStartPos.y + ImGui::GetTextLineHeightWithSpacing() +
                                       ImGui::GetFrameHeight() * 0.5f);
        bool done = false;
        for (bool down : {true, false}) {
            headless::MouseAt(field, down);
            done = Frame() || done;
        }
        headless::MouseAway();
        // Each byte is sent as one character, which suits ASCII paths. The cast keeps a byte above
        // 127 from turning negative.
        for (char c : text) ImGui::GetIO().AddInputCharacter(static_cast<unsigned char>(c));
        done = Frame() || done;
        return Key(kEnter) || done;
    }
    // Clicks into the path field and types, without Enter.
    void TypeIntoPath(const std::string& text) {
        ImGuiWindow* w = ImGui::FindWindowByName("browser");
        const ImVec2 field(300.0f, w->DC.CursorStartPos.y + ImGui::GetTextLineHeightWithSpacing() +
                                       ImGui::GetFrameHeight() * 0.5f);
        for (bool down : {true, false}) {
            headless::MouseAt(field, down);
            Frame();
        }
        for (char c : text) ImGui::GetIO().AddInputCharacter(static_cast<unsigned char>(c));
        Frame();
    }
    // Presses the button with that label with the pointer, as a user does.
    bool PressButton(const char* label) {
        ImVec2 at;
        // Finding the button may draw frames through the callback, and what those return is
        // dropped. Only the frames from the press onward decide the result.
        if (!FindPopupButton("browser", label, [this] { Frame(); }, &at)) {
            ADD_FAILURE() << "no button " << label;
            return false;
        }
        bool done = false;
        for (bool down : {true, false}) {
            headless::MouseAt(at, down);
            done = Frame() || done;
        }
        headless::MouseAway();
        return Frame() || done;
    }
    bool Key(int key) {
        // The key is held for one frame and released for the next, so a later call with the same
        // key counts as a new press.
        ImGui::GetIO().KeysDown[key] = true;
        bool done = Frame();
        ImGui::GetIO().KeysDown[key] = false;
        return Frame() || done;
    }
    static constexpr int kEscape = 27, kEnter = 13;
    // Starts with a marker text, so a test can tell an answer that was not touched from one
    // emptied by cancelling.
    std::string chosen = "previous";

private:
    // Not owned. The tests declare the state before the DrawnBrowser, so it outlives it.
    FileBrowserState* state_;
};

TEST_F(FileBrowserPanelTest, ClicksKeysAndDoubleClicksDriveTheDrawnBrowser) {
    FileBrowserState state = Start(FileBrowserMode::OpenFile);
    DrawnBrowser ui(&state);
    EXPECT_FALSE(ui.Click(1));
    EXPECT_EQ(state.selected, 1);  // amb.wav
    // This click does not pair with the one on row 1, because ImGui wants both clicks of a
    // double-click close to the same spot.
    EXPECT_FALSE(ui.Click(0));
    EXPECT_FALSE(ui.Click(0));     // the second click of a double-click enters takes/
    EXPECT_EQ(state.folder, (dir / "takes").string());
    // The third click in the same place is no second double-click: it selects door.wav, and Enter
    // then opens it.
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
    // Cancelling also returns true, as the browser is finished. The empty path is what tells it
    // from a choice.
    EXPECT_TRUE(ui.Key(DrawnBrowser::kEscape));   // then cancel
    EXPECT_EQ(ui.chosen, "");
}

TEST_F(FileBrowserPanelTest, ThePathFieldTakesATypedPathAndItsEnterStaysThere) {
    FileBrowserState state = Start(FileBrowserMode::OpenFile);
    DrawnBrowser ui(&state);
    EXPECT_STREQ(state.path, dir.string().c_str());
    state.selected = 1;  // amb.wav: Enter in the path field must not open it
    EXPECT_FALSE(ui.TypePath((dir / "takes").string()));
    EXPECT_EQ(state.folder, (dir / "takes").string());
    EXPECT_STREQ(state.path, (dir / "takes").string().c_str());
    // Entering a folder leaves the caller's string alone, so it still holds the marker.
    EXPECT_EQ(ui.chosen, "previous");
    EXPECT_TRUE(ui.TypePath((dir / "amb.wav").string()));
    EXPECT_EQ(ui.chosen, (dir / "amb.wav").string());
}

TEST_F(FileBrowserPanelTest, APathTypedIntoTheFieldIsWhatTheConfirmButtonTakes) {
    struct Case {
        FileBrowserMode mode;
        const char* button;
        fs::path typed;
        bool done;
        fs::path answer, folder;
    } cases[] = {
        {FileBrowserMode::OpenFile, "Open", dir / "takes" / "door.wav", true, dir / "takes" / "door.wav", dir},
        {FileBrowserMode::OpenFile, "Open", dir / "takes", false, "", dir / "takes"},
        {FileBrowserMode::SaveFile, "Save", dir / "takes" / "new.wav", true, dir / "takes" / "new.wav", dir / "takes"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.typed.string());
        FileBrowserState state = Start(c.mode);
        DrawnBrowser ui(&state);
        state.selected = 1;  // amb.wav: the typed path wins over an earlier pick
        ui.TypeIntoPath(c.typed.string());
        EXPECT_EQ(ui.PressButton(c.button), c.done);
        EXPECT_EQ(ui.chosen, c.done ? c.answer.string() : "previous");
        EXPECT_EQ(state.folder, c.folder.string());
    }
    // A row clicked after the typing is the newer choice.
    FileBrowserState state = Start(FileBrowserMode::OpenFile);
    DrawnBrowser ui(&state);
    ui.TypeIntoPath((dir / "takes" / "door.wav").string());
    // TypeIntoPath leaves the pointer over the field, so it is moved off and a frame is drawn
    // before the row is clicked.
    headless::MouseAway();
    ui.Frame();
    EXPECT_FALSE(ui.Click(1));
    EXPECT_TRUE(ui.PressButton("Open"));
    EXPECT_EQ(ui.chosen, (dir / "amb.wav").string());
}

}  // namespace
