// The MATERIAL face through whole-window frames: opening it, searching as
// the user types, Space and Enter, and the selected event driving the search.
#include <gtest/gtest.h>

#include <SDL.h>

#include <string>

#include "MainWindowFixture.h"
#include "app/CommandInput.h"
#include "core/FixedText.h"
#include "engine/AudioMixerState.h"
#include "library/LibraryCollection.h"
#include "tests/library/WavFixture.h"
#include "ui/library/MaterialPreview.h"
#include "tests/common/TestProject.h"

namespace {
// Runs the sound search inside the real main window, against a small library written to a
// temporary folder. Commands and key presses go in, frames pass, and the tests read FindState, the
// mixer's preview length and the project's events. Time is counted in frames of 1/60 s, which
// decides whether the typing pause has run out. The library tables are built by a background job
// that reads the same collection, so set-up and tear-down both wait for it before they change
// anything.
constexpr int kRate = 8000;

class MaterialPanel : public MainWindowFixture {
protected:
    void SetUp() override {
        MainWindowFixture::SetUp();
        // A skip inside the base SetUp only returns from that function, so it has to be asked for
        // here before frames are drawn.
        if (IsSkipped()) return;
        TestProject().model.events.clear();  // another suite's events would count as placed hits
        Frames(3);  // past the start-up steps, which load the library list
        WaitForLibraryTables(GetLibraryCollection());  // its tables job reads the collection changed below
        ui().currentTab = TabEvents;
        // The reference points into the libraries vector and would dangle if another library were
        // added while the files are filled in.
        SFXLibrary& lib = GetLibraryCollection().libraries.emplace_back();
        lib.name = "Weather";
        lib.enabled = true;
        for (const char* name : {"Rain Heavy", "Rain Light", "Door Slam"}) AddFile(lib, name);
    }
    void TearDown() override {
        // The job may still be reading the libraries, so it has to finish before they are cleared.
        WaitForLibraryTables(GetLibraryCollection());
        GetLibraryCollection().libraries.clear();
        ui().findState = FindState{};
        ui().findMode = false;
        // The mixer and the find state are shared between tests, so a preview or an open face left
        // behind would change how the next one starts.
        TestProject().mixer.previewLength.store(0);
        StopMaterialPreview();
        MainWindowFixture::TearDown();
    }
    void AddFile(SFXLibrary& lib, const std::string& name) {
        LibraryFile& f = lib.files.emplace_back();
        f.name = name;
        f.path = dir_.File(name + ".wav");
        f.duration = 1.0f;
        f.channels = 1;
        for (float& b : f.bands) b = 1.0f;
        // Writes 8000 frames at 8000 Hz, which is the one second claimed in duration. The samples
        // alternate between 0.3 and -0.3, so the file is not silent.
        ASSERT_TRUE(wavfixture::WriteSignal(f.path, 1, kRate, kRate, [](int64_t k, int) { return k % 2 ? 0.3f : -0.3f; }));
    }
    static UIState& ui() { return GetUIState(); }
    static void Type(const char* text) {
        // One character per frame, as a person types: a word of four letters takes 4/60 s, about
        // 67 ms, well inside the typing pause.
        for (const char* c = text; *c; ++c) {
            ImGui::GetIO().AddInputCharacter(static_cast<unsigned char>(*c));
            Frame();
        }
    }
    libtest::TempDir dir_;
};

TEST_F(MaterialPanel, FindSoundShowsTheFaceWithItsBoxFocusedAndClosesItAgain) {
    Frame();
    EXPECT_FALSE(DrewChild("##materialpanel"));
    DispatchCommand(TestProject(), Command::FindSound);
    Frames(3);
    EXPECT_TRUE(ui().findMode);
    EXPECT_TRUE(ui().materialPanelFocus);
    EXPECT_TRUE(DrewChild("##materialpanel"));
    EXPECT_TRUE(ImGui::GetIO().WantTextInput);  // the search box has the keyboard
    // The command is a toggle: sent a second time it closes the face, even though the search box
    // holds the keyboard.
    DispatchCommand(TestProject(), Command::FindSound);
    Frame();
    EXPECT_FALSE(ui().findMode);
    EXPECT_FALSE(DrewChild("##materialpanel"));
}

TEST_F(MaterialPanel, TypingRunsOneQueryAfterThePauseAndSpacePreviewsTheSelectedHit) {
    DispatchCommand(TestProject(), Command::FindSound);
    Frames(2);
    Type("rain");  // a frame per letter, 1/60 s apart
    EXPECT_TRUE(ui().findState.hits.empty());
    EXPECT_TRUE(ui().findState.queryPending);
    Frames(5);  // still under 150 ms after the last key
    EXPECT_TRUE(ui().findState.hits.empty());
    // Eleven frames after the last key make about 183 ms, past the 150 ms pause, so the query has
    // run. After five frames it was only 83 ms.
    Frames(6);
    ASSERT_EQ(ui().findState.hits.size(), 2u);
    EXPECT_FALSE(ui().findState.queryPending);

    // With the face open and a hit selected, play and stop act on the preview. The transport must
    // stay as it was.
    DispatchCommand(TestProject(), Command::PlayStop);
    EXPECT_FALSE(ui().playing);  // the hit plays instead of the transport
    EXPECT_GT(TestProject().mixer.previewLength.load(), 0);
    DispatchCommand(TestProject(), Command::PlayStop);
    EXPECT_EQ(TestProject().mixer.previewLength.load(), 0);  // a second Space stops it
}

TEST_F(MaterialPanel, SpaceOnAHitReachedWithTheArrowsPreviewsItAndTypesNoSpace) {
    ImGuiIO& io = ImGui::GetIO();
    const int down = 81, space = 44;
    // KeyMap tells ImGui which KeysDown entry belongs to a key, so raising the flag at that index
    // acts as the key press.
    io.KeyMap[ImGuiKey_DownArrow] = down;
    io.KeyMap[ImGuiKey_Space] = space;
    DispatchCommand(TestProject(), Command::FindSound);
    Frames(2);
    Type("rain");
    Frames(12);
    ASSERT_EQ(ui().findState.hits.size(), 2u);
    ASSERT_TRUE(io.WantTextInput) << "the search box keeps the keyboard";
    // Down for one frame and up for the next makes a single press, which moves the selection from
    // hit 0 to hit 1.
    io.KeysDown[down] = true;
    Frame();
    io.KeysDown[down] = false;
    Frame();
    EXPECT_EQ(ui().findState.selectedHit, 1);
    io.KeysDown[space] = true;
    // A real keyboard sends the key and its character together. The character must be dropped, or
    // the query would become "rain " with a space at the end.
    io.AddInputCharacter(' ');
    Frame();
    io.KeysDown[space] = false;
    Frames(2);
    EXPECT_STREQ(ui().findState.query, "rain");
    EXPECT_GT(TestProject().mixer.previewLength.load(), 0) << "the selected hit plays";
}

TEST_F(MaterialPanel, CtrlFIsTakenWhileATextFieldHasTheKeyboard) {
    DispatchCommand(TestProject(), Command::FindSound);
    Frames(3);
    ImGuiIO& io = ImGui::GetIO();
    ASSERT_TRUE(io.WantTextInput) << "the search box has the keyboard";
    io.KeyCtrl = true;
    io.KeysDown[SDL_SCANCODE_F] = true;
    // The frame is opened by hand because the command has to be read between NewFrame and Render,
    // in the frame where F goes down. The command is only looked at here and not carried out.
    ImGui::NewFrame();
    EXPECT_EQ(TakeFrameCommand(TestProject()).command, Command::FindSound);
    ImGui::Render();
    io.KeysDown[SDL_SCANCODE_F] = false;
    io.KeyCtrl = false;
    Frame();
}

TEST_F(MaterialPanel, SelectingAnotherEventRunsTheQueryAgainForIt) {
    SyncEvent& e = TestProject().model.events.emplace_back();
    e.shape = ShapeSpot;
    e.duration = 2.0f;
    e.weight.fill(0.5f);
    e.intensity.fill(0.5f);
    SetFixedText(e.keywords, "+door");
    // The query is in place before the face opens, so no key is typed and two frames are enough to
    // get the hits.
    SetFixedText(ui().findState.query, "rain");
    DispatchCommand(TestProject(), Command::FindSound);
    Frames(2);
    ASSERT_EQ(ui().findState.hits.size(), 2u);
    EXPECT_EQ(ui().findState.lastTarget, -1);
    // Moves the selection off the first hit, so that its return to 0 below shows that the list was
    // built anew. The number of hits is 2 both times and would not show it.
    ui().findState.selectedHit = 1;
    ui().currentEvent = 0;
    ui().selectedEvents = {0};
    Frames(2);
    ASSERT_EQ(ui().findState.hits.size(), 2u);
    EXPECT_EQ(ui().findState.selectedHit, 0);
    EXPECT_EQ(ui().findState.lastTarget, 0);  // found for the event now
}

TEST_F(MaterialPanel, EscapeClosesTheFaceUnlessASceneNameIsBeingEdited) {
    DispatchCommand(TestProject(), Command::FindSound);
    Frames(2);
    ImGuiIO& io = ImGui::GetIO();
    const int escape = 41;
    io.KeyMap[ImGuiKey_Escape] = escape;
    // While a scene name is being edited Escape belongs to that edit, so the face has to stay
    // open.
    ui().sceneNameEditOpen = true;
    io.KeysDown[escape] = true;
    Frame();
    io.KeysDown[escape] = false;
    Frame();
    EXPECT_TRUE(ui().findMode);
    ui().sceneNameEditOpen = false;
    // A length above zero counts as a running preview, so the same Escape that closes the face
    // must also bring it back to 0.
    TestProject().mixer.previewLength.store(100);
    io.KeysDown[escape] = true;
    Frame();
    io.KeysDown[escape] = false;
    Frame();
    EXPECT_FALSE(ui().findMode);
    EXPECT_EQ(TestProject().mixer.previewLength.load(), 0);
}
}  // namespace

namespace {
TEST_F(MaterialPanel, EnterBeforeThePauseRunsTheQueryAtOnceAndPlacesTheFirstHit) {
    DispatchCommand(TestProject(), Command::FindSound);
    Frames(2);
    Type("door");
    EXPECT_TRUE(ui().findState.hits.empty());
    ImGuiIO& io = ImGui::GetIO();
    const int enter = 40;
    io.KeyMap[ImGuiKey_Enter] = enter;
    io.KeysDown[enter] = true;
    Frame();
    io.KeysDown[enter] = false;
    // Only five frames, about 83 ms, have passed since the first letter, so this hit can come from
    // Enter alone and not from the pause.
    ASSERT_EQ(ui().findState.hits.size(), 1u);
    // No event selected: the hit lands as a clip at the playhead once read.
    ASSERT_TRUE(FramesUntil([] { return !GetBusyWork().busy.load(); }));
    Frame();
    // SetUp emptied the events, so the single event here is the one that Enter placed.
    ASSERT_EQ(TestProject().model.events.size(), 1u);
    EXPECT_EQ(TestProject().model.events[0].shape, ShapeClip);
    EXPECT_EQ(TestProject().model.events[0].pinnedFile, ui().findState.hits[0].path);
}
}  // namespace
