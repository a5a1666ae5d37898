// Command input in headless toolkit frames: the key map, the posted command,
// the three gates, and the command table that the menu, the accelerators and
// the keys share.
#include <gtest/gtest.h>

#include <SDL.h>
#include <imgui.h>

#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <initializer_list>
#include <map>
#include <set>
#include <string>
#include <system_error>
#include <tuple>
#include <vector>

#include "AppTestSupport.h"
#include "app/CommandInput.h"
#include "app/CommandTable.h"
#include "app/FrameLoop.h"
#include "app/MainMenu.h"
#include "app/ShellState.h"
#include "ui/AppState.h"
#include "app/CoreServices.h"
#include "edits/ProjectContext.h"
#include "platform/FileDialogHooks.h"
#include "platform/window/InputQueue.h"
#include "project/ProjectSession.h"
#include "ui/UIState.h"
#include "tests/platform/HeadlessImGui.h"
#include "tests/common/TestProject.h"

namespace {

// What each command may do while an export runs, a drag is held or busy work
// runs, written out from the gate masks the program had before its command
// table: three 64-bit masks over the command codes, with picture out passing
// all three and the scene boundaries passing the export gate.
const struct GateCase {
    // The command the row is about. The rows are matched by this value and not by their position,
    // so their order is free, but a command left out makes the count check in
    // GatesKeepWhatTheOldMasksAllowed fail.
    Command command;
    // True means the command passes that gate. The flags stand in the order Export, Drag, Busy:
    // Save with {true, true, false} runs during an export and a drag but is held back by busy
    // work.
    bool exporting, dragging, busy;
} kGateCases[] = {
    {Command::NewProject,           false, false, false},
    {Command::OpenProject,          false, false, false},
    {Command::OpenRecent,           false, false, false},
    {Command::Launcher,             true,  false, true},
    {Command::ImportVideo,          false, false, false},
    {Command::ImportMarkers,        false, false, false},
    {Command::ImportSession,        false, false, false},
    {Command::Save,                 true,  true,  false},
    {Command::SaveAs,               true,  true,  false},
    {Command::CloseProject,         false, false, false},
    {Command::Exit,                 false, false, false},
    {Command::ClearRecent,          false, false, false},
    {Command::Undo,                 false, false, false},
    {Command::Redo,                 false, false, false},
    {Command::Cut,                  false, false, false},
    {Command::Copy,                 true,  true,  false},
    {Command::Paste,                false, false, false},
    {Command::Delete,               false, false, false},
    {Command::SelectAll,            true,  false, false},
    {Command::FindSound,            false, false, false},
    {Command::Group,                false, false, false},
    {Command::Ungroup,              false, false, false},
    {Command::Lock,                 false, false, false},
    {Command::Build,                false, false, false},
    {Command::CreateSpot,           false, false, false},
    {Command::CreateBloom,          false, false, false},
    {Command::CreateContour,        false, false, false},
    {Command::CreateFill,           false, false, false},
    {Command::CreateScatter,        false, false, false},
    {Command::PlaceClip,            false, false, false},
    {Command::PlaceBed,             false, false, false},
    {Command::PlaceRecipe,          false, false, false},
    {Command::PlaceChain,           false, false, false},
    {Command::SetIn,                false, false, false},
    {Command::SetOut,               false, false, false},
    {Command::ClearWorkArea,        false, false, false},
    {Command::SaveScene,            false, false, false},
    {Command::RenameScene,          false, false, false},
    {Command::DrawMode,             false, false, true},
    {Command::Mute,                 false, false, false},
    {Command::Bounce,               false, false, false},
    {Command::ZoomIn,               true,  true,  true},
    {Command::ZoomOut,              true,  true,  true},
    {Command::ZoomToFit,            true,  true,  true},
    {Command::PictureExternal,      true,  true,  true},
    {Command::EventsTab,            true,  true,  true},
    {Command::ProjectTab,           true,  true,  true},
    {Command::TraceTab,             true,  true,  true},
    {Command::MixerTab,             true,  true,  true},
    {Command::LibraryTab,           true,  true,  true},
    {Command::ExportTab,            false, false, false},
    {Command::SettingsTab,          true,  false, true},
    {Command::UserGuide,            true,  false, true},
    {Command::About,                true,  false, true},
    {Command::PlayStop,             true,  true,  true},
    {Command::Escape,               true,  true,  true},
    {Command::StepBack,             false, false, false},
    {Command::StepForward,          false, false, false},
    {Command::PanView,              false, false, false},
    {Command::EqView,               false, false, false},
    {Command::AudioFocus,           true,  true,  true},
    {Command::EventsLane,           true,  true,  true},
    {Command::PreviousEvent,        true,  false, false},
    {Command::NextEvent,            true,  false, false},
    {Command::SceneFromWorkArea,    false, false, false},
    {Command::SceneBoundaryBack,    true,  false, false},
    {Command::SceneBoundaryForward, true,  false, false},
    {Command::TraceSelectAll,       false, false, false},
    {Command::TraceInclude,         false, false, false},
    {Command::TraceExclude,         false, false, false},
    {Command::TraceApply,           false, false, false},
    {Command::ExportTabKey,         true,  true,  true},
    {Command::SettingsTabKey,       true,  true,  true},
};

// The values are separate bits, so they can be joined: kCtrl | kShift is 3, and Press tests each
// bit by itself. The enum is unscoped so that the joined value converts to the plain int that
// KeyCase and Press take.
enum Mod { kNone = 0, kCtrl = 1, kShift = 2 };

// A key pressed alone in one frame, and the command the key map gives.
struct KeyCase {
    // An SDL scancode, used directly as the index into the toolkit's KeysDown array.
    int scancode;
    int mods;
    // Selects the key set: true reads the key as in the Trace view. One key can stand in both sets
    // with different commands, as Ctrl+A gives SelectAll when this is false and TraceSelectAll
    // when it is true.
    bool trace;
    Command command;
};

// Every key of the frame's key map, written out from the key tables the
// program had before its command table. The toolkit's named keys stand as
// the scancodes the test's key map gives them.
const KeyCase kKeyMap[] = {
    // Ctrl, outside the Trace view.
    {SDL_SCANCODE_Z, kCtrl | kShift, false, Command::Redo},
    {SDL_SCANCODE_Z, kCtrl, false, Command::Undo},
    {SDL_SCANCODE_Y, kCtrl, false, Command::Redo},
    {SDL_SCANCODE_X, kCtrl, false, Command::Cut},
    {SDL_SCANCODE_C, kCtrl, false, Command::Copy},
    {SDL_SCANCODE_V, kCtrl, false, Command::Paste},
    {SDL_SCANCODE_O, kCtrl, false, Command::OpenProject},
    {SDL_SCANCODE_N, kCtrl, false, Command::NewProject},
    {SDL_SCANCODE_W, kCtrl, false, Command::CloseProject},
    {SDL_SCANCODE_F, kCtrl, false, Command::FindSound},
    {SDL_SCANCODE_S, kCtrl, false, Command::Save},
    {SDL_SCANCODE_A, kCtrl, false, Command::SelectAll},
    {SDL_SCANCODE_G, kCtrl | kShift, false, Command::Ungroup},
    {SDL_SCANCODE_G, kCtrl, false, Command::Group},
    {SDL_SCANCODE_L, kCtrl, false, Command::Lock},
    {SDL_SCANCODE_R, kCtrl, false, Command::RenameScene},
    {SDL_SCANCODE_1, kCtrl, false, Command::EventsTab},
    {SDL_SCANCODE_2, kCtrl, false, Command::ProjectTab},
    {SDL_SCANCODE_3, kCtrl, false, Command::TraceTab},
    {SDL_SCANCODE_4, kCtrl, false, Command::MixerTab},
    {SDL_SCANCODE_5, kCtrl, false, Command::LibraryTab},
    {SDL_SCANCODE_6, kCtrl, false, Command::ExportTabKey},
    {SDL_SCANCODE_7, kCtrl, false, Command::SettingsTabKey},
    // Ctrl, in the Trace view.
    {SDL_SCANCODE_Z, kCtrl | kShift, true, Command::Redo},
    {SDL_SCANCODE_Z, kCtrl, true, Command::Undo},
    {SDL_SCANCODE_Y, kCtrl, true, Command::Redo},
    {SDL_SCANCODE_S, kCtrl, true, Command::Save},
    {SDL_SCANCODE_A, kCtrl, true, Command::TraceSelectAll},
    {SDL_SCANCODE_O, kCtrl, true, Command::OpenProject},
    {SDL_SCANCODE_N, kCtrl, true, Command::NewProject},
    {SDL_SCANCODE_W, kCtrl, true, Command::CloseProject},
    {SDL_SCANCODE_F, kCtrl, true, Command::FindSound},
    {SDL_SCANCODE_1, kCtrl, true, Command::EventsTab},
    {SDL_SCANCODE_2, kCtrl, true, Command::ProjectTab},
    {SDL_SCANCODE_3, kCtrl, true, Command::TraceTab},
    {SDL_SCANCODE_4, kCtrl, true, Command::MixerTab},
    {SDL_SCANCODE_5, kCtrl, true, Command::LibraryTab},
    {SDL_SCANCODE_6, kCtrl, true, Command::ExportTabKey},
    {SDL_SCANCODE_7, kCtrl, true, Command::SettingsTabKey},
    // Without Ctrl, outside the Trace view.
    {SDL_SCANCODE_PERIOD, kNone, false, Command::StepForward},
    {SDL_SCANCODE_COMMA, kNone, false, Command::StepBack},
    {SDL_SCANCODE_SPACE, kNone, false, Command::PlayStop},
    {SDL_SCANCODE_ESCAPE, kNone, false, Command::Escape},
    {SDL_SCANCODE_D, kNone, false, Command::DrawMode},
    {SDL_SCANCODE_P, kNone, false, Command::PanView},
    {SDL_SCANCODE_Q, kNone, false, Command::EqView},
    {SDL_SCANCODE_T, kNone, false, Command::ZoomIn},
    {SDL_SCANCODE_R, kNone, false, Command::ZoomOut},
    {SDL_SCANCODE_A, kNone, false, Command::AudioFocus},
    {SDL_SCANCODE_S, kNone, false, Command::SaveScene},
    {SDL_SCANCODE_E, kNone, false, Command::EventsLane},
    {SDL_SCANCODE_UP, kNone, false, Command::PreviousEvent},
    {SDL_SCANCODE_DOWN, kNone, false, Command::NextEvent},
    {SDL_SCANCODE_M, kNone, false, Command::Mute},
    {SDL_SCANCODE_B, kNone, false, Command::Build},
    {SDL_SCANCODE_V, kNone, false, Command::PictureExternal},
    {SDL_SCANCODE_I, kNone, false, Command::SetIn},
    {SDL_SCANCODE_O, kNone, false, Command::SetOut},
    {SDL_SCANCODE_X, kNone, false, Command::ClearWorkArea},
    {SDL_SCANCODE_RETURN, kNone, false, Command::SceneFromWorkArea},
    {SDL_SCANCODE_KP_ENTER, kNone, false, Command::SceneFromWorkArea},
    {SDL_SCANCODE_LEFT, kNone, false, Command::SceneBoundaryBack},
    {SDL_SCANCODE_RIGHT, kNone, false, Command::SceneBoundaryForward},
    {SDL_SCANCODE_1, kNone, false, Command::CreateSpot},
    {SDL_SCANCODE_2, kNone, false, Command::CreateBloom},
    {SDL_SCANCODE_3, kNone, false, Command::CreateContour},
    {SDL_SCANCODE_4, kNone, false, Command::CreateFill},
    {SDL_SCANCODE_5, kNone, false, Command::CreateScatter},
    {SDL_SCANCODE_BACKSPACE, kNone, false, Command::Delete},
    {SDL_SCANCODE_DELETE, kNone, false, Command::Delete},
    // Without Ctrl, in the Trace view.
    {SDL_SCANCODE_PERIOD, kNone, true, Command::StepForward},
    {SDL_SCANCODE_COMMA, kNone, true, Command::StepBack},
    {SDL_SCANCODE_SPACE, kNone, true, Command::PlayStop},
    {SDL_SCANCODE_ESCAPE, kNone, true, Command::Escape},
    {SDL_SCANCODE_T, kNone, true, Command::ZoomIn},
    {SDL_SCANCODE_R, kNone, true, Command::ZoomOut},
    {SDL_SCANCODE_B, kNone, true, Command::Build},
    {SDL_SCANCODE_V, kNone, true, Command::PictureExternal},
    {SDL_SCANCODE_MINUS, kNone, true, Command::TraceExclude},
    {SDL_SCANCODE_EQUALS, kNone, true, Command::TraceInclude},
    {SDL_SCANCODE_SEMICOLON, kNone, true, Command::TraceApply},
};

// The main menu as it stood before its command table: per column the
// labels, the shortcut texts beside them and the commands; a null label is
// a separator.
struct MenuCase {
    const char* label;
    // Empty, not null, for a labelled entry that shows no shortcut, because it is compared with
    // the entry's string. In a separator row it is left null, so it must not be read there.
    const char* shortcut;
    Command command;
};
// Columns and entries are compared by index, so their order here is part of the check. An empty
// shortcut text does not mean the command has no key: Build shows none although B runs it.
// ExportTab and SettingsTab each stand in two columns, with a shortcut text in the first column
// only.
const std::vector<std::vector<MenuCase>> kMenu = {
    {{"&New", "Ctrl+N", Command::NewProject}, {"&Open\u2026", "Ctrl+O", Command::OpenProject},
     {"Open &Recent", "", Command::OpenRecent}, {"Project &Launcher\u2026", "Ctrl+Shift+1", Command::Launcher},
     {nullptr}, {"Import &Video\u2026", "", Command::ImportVideo}, {"Import &Markers\u2026", "", Command::ImportMarkers},
     {"Import &AAF Session\u2026", "", Command::ImportSession}, {nullptr}, {"&Save", "Ctrl+S", Command::Save},
     {"Save &As\u2026", "Ctrl+Shift+S", Command::SaveAs}, {nullptr},
     {"&Export\u2026", "Ctrl+Shift+E", Command::ExportTab}, {nullptr}, {"&Close", "Ctrl+W", Command::CloseProject},
     {nullptr}, {"Se&ttings\u2026", "Ctrl+,", Command::SettingsTab}, {nullptr}, {"E&xit", "Alt+F4", Command::Exit}},
    {{"&Undo", "Ctrl+Z", Command::Undo}, {"&Redo", "Ctrl+Shift+Z", Command::Redo}, {nullptr},
     {"Cu&t", "Ctrl+X", Command::Cut}, {"&Copy", "Ctrl+C", Command::Copy}, {"&Paste", "Ctrl+V", Command::Paste},
     {"&Delete", "Del", Command::Delete}, {nullptr}, {"Select &All", "Ctrl+A", Command::SelectAll}, {nullptr},
     {"&Find Sound\u2026", "Ctrl+F", Command::FindSound}, {nullptr}, {"&Group", "Ctrl+G", Command::Group},
     {"U&ngroup", "Ctrl+Shift+G", Command::Ungroup}, {"&Lock / Unlock", "Ctrl+L", Command::Lock}},
    {{"&Build", "", Command::Build}, {nullptr}, {"Create &Spot", "", Command::CreateSpot},
     {"Create &Bloom", "", Command::CreateBloom}, {"Create &Contour", "", Command::CreateContour},
     {"Create &Fill", "", Command::CreateFill}, {"Create Scatte&r", "", Command::CreateScatter}, {nullptr},
     {"Place C&lip\u2026", "", Command::PlaceClip}, {"Place B&ed", "", Command::PlaceBed},
     {"Place Recipe", "", Command::PlaceRecipe}, {"Place Chain", "", Command::PlaceChain}, {nullptr},
     {"Set &In Point", "", Command::SetIn}, {"Set &Out Point", "", Command::SetOut},
     {"Clear &Work Area", "", Command::ClearWorkArea}, {"Save Scene", "S", Command::SaveScene},
     {"&Rename Scene", "Ctrl+R", Command::RenameScene}, {nullptr}, {"&Draw Mode", "", Command::DrawMode},
     {"&Mute / Unmute", "", Command::Mute}, {"Bou&nce Selection to Clip", "", Command::Bounce}},
    {{"Zoom &In", "Ctrl+=", Command::ZoomIn}, {"Zoom &Out", "Ctrl+-", Command::ZoomOut},
     {"Zoom to &Fit", "Ctrl+0", Command::ZoomToFit}, {"&Picture on External Display", "V", Command::PictureExternal},
     {nullptr}, {"&Events", "", Command::EventsTab}, {"&Project", "", Command::ProjectTab},
     {"&Trace", "", Command::TraceTab}, {"&Mixer", "", Command::MixerTab}, {"&Library", "", Command::LibraryTab},
     {"E&xport", "", Command::ExportTab}, {"&Settings", "", Command::SettingsTab}},
    {{"&User Guide", "F1", Command::UserGuide}, {nullptr}, {"&About Tessaloom", "", Command::About}},
};

// Gives each test fresh application state and a toolkit context of its own, and holds the helpers
// that turn key presses into frames. The helpers act on the current context, so they work only
// between SetUp and TearDown.
class CommandInputTest : public ::testing::Test {
protected:
    void SetUp() override {
        // The state is global and outlives a test, so it is reset before anything reads it. The
        // key map tests press timeline keys without setting the click or pointer flags, and so
        // rely on the state left here letting those keys act.
        ResetAppStates();
        GetShellState() = ShellState{};
        // The context has to exist before GetIO is called below, since the key map and the key
        // states live inside it.
        headless::CreateContext();
        headless::MouseAway();
        ImGuiIO& io = ImGui::GetIO();
        // The named keys map to scancodes as the window's toolkit back-end maps them.
        io.KeyMap[ImGuiKey_Space] = SDL_SCANCODE_SPACE;
        io.KeyMap[ImGuiKey_Escape] = SDL_SCANCODE_ESCAPE;
        // Return and the keypad's Enter are two separate toolkit keys, so each needs its own
        // entry. The key map expects SceneFromWorkArea from both.
        io.KeyMap[ImGuiKey_Enter] = SDL_SCANCODE_RETURN;
        io.KeyMap[ImGuiKey_KeyPadEnter] = SDL_SCANCODE_KP_ENTER;
        io.KeyMap[ImGuiKey_Delete] = SDL_SCANCODE_DELETE;
        io.KeyMap[ImGuiKey_Backspace] = SDL_SCANCODE_BACKSPACE;
        io.KeyMap[ImGuiKey_UpArrow] = SDL_SCANCODE_UP;
        io.KeyMap[ImGuiKey_DownArrow] = SDL_SCANCODE_DOWN;
        io.KeyMap[ImGuiKey_LeftArrow] = SDL_SCANCODE_LEFT;
        io.KeyMap[ImGuiKey_RightArrow] = SDL_SCANCODE_RIGHT;
        // One empty frame with the keys up ends the setup, so the first key a test presses is seen
        // as a change from up to down.
        Frame();
    }
    // Drops the context together with its held keys, then resets the global state again so that
    // tests which run later in the same process do not inherit it. Tests that replace the project
    // session put back a fresh one themselves.
    void TearDown() override {
        ImGui::DestroyContext();
        GetShellState() = ShellState{};
        ResetAppStates();
    }

    // Runs one whole frame with nothing drawn. The toolkit compares KeysDown with the previous
    // frame inside NewFrame, so a key change made by a test counts only once a new frame has
    // begun.
    static void Frame() {
        ImGui::NewFrame();
        ImGui::Render();
    }

    // Holds the keys for one frame (pressed on it) and returns the key command.
    static Command Press(std::initializer_list<int> keys, int mods = kNone, bool trace = false) {
        // Modifiers and keys are set before NewFrame, because that call works out which keys were
        // newly pressed. Set after it, they would be seen one frame late and the read below would
        // find nothing.
        ImGuiIO& io = ImGui::GetIO();
        io.KeyCtrl = mods & kCtrl;
        io.KeyShift = mods & kShift;
        for (int k : keys) io.KeysDown[k] = true;
        ImGui::NewFrame();
        // Asks for the key command directly, without the posted command, the gates or the
        // handlers. A wrong result therefore points at the key map and not at a later step.
        Command command = ReadKeyCommand(TestProject(), trace);
        ImGui::Render();
        // Without a frame with the keys up, a following press of the same key would look like a
        // held key. The key map has Ctrl+Shift+Z followed directly by Ctrl+Z, both on scancode Z,
        // and the second would then give no command.
        Release();
        return command;
    }

    // Clears the whole key array and not just the keys of one call, so tests that write KeysDown
    // themselves can also end with it.
    static void Release() {
        ImGuiIO& io = ImGui::GetIO();
        for (bool& down : io.KeysDown) down = false;
        io.KeyCtrl = io.KeyShift = false;
        // The cleared keys count as released only after this frame has begun.
        Frame();
    }

    // The key case a frame key of the table stands for in one key set.
    static KeyCase CaseOf(const Shortcut& s, bool trace, Command command) {
        // A named shortcut holds a toolkit key number that must be looked up in the key map, while
        // the others already hold a scancode. The lookup needs the entries that SetUp wrote.
        const int scancode = s.named ? ImGui::GetIO().KeyMap[s.key] : s.key;
        // Shift is added only where the shortcut demands it. A shortcut that merely tolerates
        // Shift is listed without it: Ctrl+F has one form in the key map, though Ctrl+Shift+F also
        // gives FindSound.
        const int mods = (s.ctrl ? kCtrl : kNone) | (s.shift == ShiftRule::Held ? kShift : kNone);
        return {scancode, mods, trace, command};
    }
};

TEST_F(CommandInputTest, GatesKeepWhatTheOldMasksAllowed) {
    // Collects the distinct commands, so a row entered twice cannot make up for one that is
    // missing.
    std::set<Command> seen;
    for (const GateCase& c : kGateCases) {
        seen.insert(c.command);
        EXPECT_EQ(CommandAllowed(c.command, CommandGate::Export), c.exporting) << CommandName(c.command);
        EXPECT_EQ(CommandAllowed(c.command, CommandGate::Drag), c.dragging) << CommandName(c.command);
        EXPECT_EQ(CommandAllowed(c.command, CommandGate::Busy), c.busy) << CommandName(c.command);
    }
    // None has the value 0 and Count lies one past the last command, so there are Count - 1 real
    // commands. With 10 as Count, the set would have to hold 9.
    EXPECT_EQ(seen.size() + 1, static_cast<size_t>(Command::Count)) << "every command has its gate case";
    // The two values that are no command must be refused by each of the three gates, so a caller
    // can pass them to the gate check without testing for them first.
    for (Command none : {Command::None, Command::Count})
        for (CommandGate gate : {CommandGate::Export, CommandGate::Drag, CommandGate::Busy})
            EXPECT_FALSE(CommandAllowed(none, gate));
}

TEST_F(CommandInputTest, EveryCommandHasItsOwnNamedRow) {
    std::set<std::string> names;
    // Starts at 1 to skip None and stops before Count. This walk relies on the command values
    // running without gaps, so a new command must be added between these two ends.
    for (int n = 1; n < static_cast<int>(Command::Count); ++n) {
        const Command command = static_cast<Command>(n);
        const CommandRow* row = FindCommandRow(command);
        // Stops the test here on a missing row, because the next lines read through the pointer.
        ASSERT_NE(row, nullptr) << n;
        EXPECT_EQ(row->command, command);
        ASSERT_NE(row->handler, nullptr) << row->name;
        // Inserting reports false when the name is already in the set, which is how two rows with
        // the same name are found.
        EXPECT_TRUE(names.insert(row->name).second) << row->name;
    }
    // The end values have no row, yet CommandName still answers "None" for the first of them.
    // Messages can therefore print a command without checking that it has a row.
    EXPECT_EQ(FindCommandRow(Command::None), nullptr);
    EXPECT_EQ(FindCommandRow(Command::Count), nullptr);
    EXPECT_STREQ(CommandName(Command::SceneBoundaryForward), "SceneBoundaryForward");
    EXPECT_STREQ(CommandName(Command::None), "None");
}

TEST_F(CommandInputTest, GatesDecideWhatRuns) {
    struct Case {
        // The command read from the keys in this frame, or None when no key gave one.
        Command key;
        PostedCommand posted;
        // The flags are in the order exporting, dragging, busy, as in the gate cases. An empty
        // brace leaves the three gates open.
        GateState gates;
        // What is left to run after the gates, including its index: OpenRecent with index 3 must
        // come out with the 3. An empty value means nothing runs.
        PostedCommand expected;
        bool exportToast;
    } cases[] = {
        {Command::Build, {}, {true, false, false}, {}, true},                                // B while an export runs
        {Command::Save, {}, {false, true, false}, {Command::Save}, false},                   // Ctrl+S while dragging
        {Command::Undo, {}, {false, true, false}, {}, false},                                // Ctrl+Z while dragging
        {Command::Build, {}, {false, false, true}, {}, false},                               // B during a build
        {Command::None, {Command::Launcher}, {false, false, true}, {Command::Launcher}, false},    // during a build
        {Command::None, {Command::UserGuide}, {false, false, true}, {Command::UserGuide}, false},  // during a build
        {Command::None, {Command::OpenProject}, {false, false, true}, {}, false},            // Ctrl+O during a build
        {Command::PictureExternal, {}, {true, true, true}, {Command::PictureExternal}, false},
        {Command::SceneBoundaryBack, {}, {true, false, false}, {Command::SceneBoundaryBack}, false},
        {Command::SceneBoundaryBack, {}, {false, true, false}, {}, false},
        {Command::Build, {Command::OpenProject}, {}, {Command::Build}, false},  // the key wins over the posted one
        {Command::None, {Command::OpenRecent, 3}, {}, {Command::OpenRecent, 3}, false},
        {Command::None, {}, {true, true, true}, {}, false},
    };
    for (const Case& c : cases) {
        // Cleared for each row, since the first row leaves the export text behind and the second
        // one would then fail its check for an empty toast.
        GetStatusToast() = StatusToast{};
        const PostedCommand gated = GateCommand(c.key, c.posted, c.gates);
        EXPECT_EQ(gated, c.expected) << CommandName(c.key) << " " << CommandName(c.posted.command);
        // A refusal tells the user something only when the export gate made it. Refusals for a
        // drag or for busy work stay silent, and so does an export when there was no command to
        // refuse, as in the last row.
        if (c.exportToast) {
            EXPECT_EQ(GetStatusToast().text, kExportGateText);
            EXPECT_FLOAT_EQ(GetStatusToast().seconds, 3.0f);
        } else {
            EXPECT_EQ(GetStatusToast().text, "");
        }
    }
}

TEST_F(CommandInputTest, EveryKeyGivesTheCommandItGaveBefore) {
    // The whole table runs in one context, each row as a press frame followed by a release frame.
    // A row that fails does not stop the rest, and the message names the expected command with its
    // key, modifiers and view.
    for (const KeyCase& c : kKeyMap)
        EXPECT_EQ(Press({c.scancode}, c.mods, c.trace), c.command)
            << CommandName(c.command) << ": scancode " << c.scancode << " mods " << c.mods << " trace " << c.trace;
}

TEST_F(CommandInputTest, TheTableHoldsNoOtherFrameKeys) {
    // Indexed by scancode, modifiers and view, because none of them identifies a key alone:
    // scancode 1 gives CreateSpot without Ctrl and EventsTab with it.
    std::map<std::tuple<int, int, bool>, Command> before;
    for (const KeyCase& c : kKeyMap) before[{c.scancode, c.mods, c.trace}] = c.command;
    size_t frameKeys = 0;
    for (const CommandRow& row : CommandRows()) {
        for (const Shortcut& s : row.shortcuts) {
            // Only these three sources are keys read from the frame. Shortcuts from the
            // accelerators or the window arrive by another way, so counting them here would break
            // the comparison with the key map.
            if (s.source != KeySource::Keys && s.source != KeySource::AfterMarks && s.source != KeySource::Steps)
                continue;
            // A shortcut that belongs to both key sets counts once for each view. Ctrl+Z is a
            // single shortcut but matches two entries of the key map, one per view.
            for (bool trace : {false, true}) {
                if (!(s.keySets & (trace ? kTraceKeys : kTimelineKeys))) continue;
                const KeyCase c = CaseOf(s, trace, row.command);
                ++frameKeys;
                auto it = before.find({c.scancode, c.mods, c.trace});
                // Has to end the test on a key that is not in the map, because the next line reads
                // through the iterator.
                ASSERT_NE(it, before.end()) << row.name << " scancode " << c.scancode << " trace " << trace;
                EXPECT_EQ(it->second, row.command) << row.name;
            }
        }
    }
    // The loop shows that each table key is in the map, and the equal count covers the other
    // direction: an entry of the map without a shortcut in the table would leave the count short.
    EXPECT_EQ(frameKeys, before.size());
}

// The negative side of the key map, along with the ties. Shift is judged per shortcut: it blocks X
// but leaves D as DrawMode. With two keys down in one frame the steps come first, so Space with
// Period gives StepForward and not PlayStop.
TEST_F(CommandInputTest, KeysOutsideTheirSetOrModifiersGiveNothing) {
    struct Case {
        // The list only points at its numbers. They live as long as the cases array because Case
        // is a plain aggregate filled in place; a constructor taking the list would end their life
        // before the loop reads them.
        std::initializer_list<int> keys;
        int mods;
        bool trace;
        Command command;
    } cases[] = {
        {{SDL_SCANCODE_SPACE, SDL_SCANCODE_PERIOD}, kNone, false, Command::StepForward},  // steps win
        {{SDL_SCANCODE_B, SDL_SCANCODE_COMMA}, kNone, false, Command::StepBack},
        {{SDL_SCANCODE_Y}, kNone, false, Command::None},
        {{SDL_SCANCODE_X}, kShift, false, Command::None},
        {{SDL_SCANCODE_D}, kShift, false, Command::DrawMode},
        {{SDL_SCANCODE_F}, kCtrl | kShift, false, Command::FindSound},
        {{SDL_SCANCODE_6}, kNone, false, Command::None},
        {{SDL_SCANCODE_UP}, kShift, false, Command::None},  // steps to a conform mark instead
        {{SDL_SCANCODE_PERIOD}, kCtrl, false, Command::None},
        {{SDL_SCANCODE_A}, kNone, true, Command::None},
        {{SDL_SCANCODE_X}, kCtrl, true, Command::None},
        {{SDL_SCANCODE_1}, kNone, true, Command::None},
        {{SDL_SCANCODE_DELETE}, kNone, true, Command::None},
        {{SDL_SCANCODE_MINUS}, kNone, false, Command::None},
    };
    for (const Case& c : cases) EXPECT_EQ(Press(c.keys, c.mods, c.trace), c.command) << CommandName(c.command);
}

TEST_F(CommandInputTest, TimelineKeysActOnlyWhenTheLastClickOrThePointerIsInTheTimeline) {
    struct Case {
        // Either this flag or the pointer flag is enough for the timeline keys. With both false,
        // Delete gives nothing, while Space, Ctrl+Z and Ctrl+S still give their commands.
        bool clicked;
        bool pointer;
        std::initializer_list<int> keys;
        int mods;
        Command command;
    } cases[] = {
        {true, false, {SDL_SCANCODE_A}, kCtrl, Command::SelectAll},
        {false, true, {SDL_SCANCODE_A}, kCtrl, Command::SelectAll},
        {false, false, {SDL_SCANCODE_A}, kCtrl, Command::None},
        {false, false, {SDL_SCANCODE_BACKSPACE}, kNone, Command::None},
        {false, false, {SDL_SCANCODE_DELETE}, kNone, Command::None},
        {false, false, {SDL_SCANCODE_1}, kNone, Command::None},
        {false, false, {SDL_SCANCODE_M}, kNone, Command::None},
        {true, false, {SDL_SCANCODE_DELETE}, kNone, Command::Delete},
        // The program's own keys act wherever the user clicked.
        {false, false, {SDL_SCANCODE_SPACE}, kNone, Command::PlayStop},
        {false, false, {SDL_SCANCODE_Z}, kCtrl, Command::Undo},
        {false, false, {SDL_SCANCODE_S}, kCtrl, Command::Save},
    };
    for (const Case& c : cases) {
        // Both flags are written for each row before the press, so no row depends on the one
        // before it. Press keeps its default view here, which means that only the keys outside the
        // Trace view are covered.
        GetUIState().timelineClicked = c.clicked;
        GetUIState().pointerOverTimeline = c.pointer;
        EXPECT_EQ(Press(c.keys, c.mods), c.command)
            << CommandName(c.command) << " clicked " << c.clicked << " pointer " << c.pointer;
    }
}

TEST_F(CommandInputTest, TheMenuShowsTheShortcutsTheKeysUse) {
    const std::vector<MenuColumn>& columns = MainMenuColumns();
    // The sizes must match before the loops start, because both tables are read with the same
    // indexes.
    ASSERT_EQ(columns.size(), kMenu.size());
    for (size_t c = 0; c < kMenu.size(); ++c) {
        const std::vector<MenuEntry>& entries = columns[c].entries;
        ASSERT_EQ(entries.size(), kMenu[c].size()) << columns[c].title;
        for (size_t i = 0; i < entries.size(); ++i) {
            const MenuCase& expected = kMenu[c][i];
            const MenuEntry& e = entries[i];
            // Separators leave the loop here, before their null shortcut text could be compared
            // with a string.
            if (!expected.label) {
                EXPECT_EQ(e.label, nullptr) << columns[c].title << " " << i;
                continue;
            }
            ASSERT_NE(e.label, nullptr) << expected.label;
            EXPECT_STREQ(e.label, expected.label);
            EXPECT_EQ(e.shortcut, expected.shortcut) << expected.label;
            EXPECT_EQ(e.command, expected.command) << expected.label;
            // Entries without a shown shortcut are done after the label and command checks. Their
            // command may still have a key, which the key map tests cover.
            if (e.shortcut.empty()) continue;
            // The text is a shortcut of the entry's row, and that key runs it.
            const Shortcut& s = FindCommandRow(e.command)->shortcuts[0];
            // Only the first shortcut of a row is compared, so the order of shortcuts within a row
            // matters. Redo has both Ctrl+Shift+Z and Ctrl+Y, and the one the menu shows has to
            // come first.
            EXPECT_EQ(ShortcutText(s), e.shortcut);
            if (s.source == KeySource::Accelerator) {
                // Accelerators are looked up with SDL's modifier flags and not the toolkit's, so
                // the shortcut's rules are translated here. The lookup is called directly and
                // needs no frame.
                const int mods = (s.ctrl ? KMOD_LCTRL : 0) | (s.shift == ShiftRule::Held ? KMOD_LSHIFT : 0);
                EXPECT_EQ(AcceleratorCommand(s.key, mods), e.command) << expected.label;
            } else if (s.source != KeySource::Window) {
                // Presses the key in the view it belongs to: outside the Trace view if the
                // shortcut is in the timeline set, otherwise inside it. Ctrl+Z is in both sets and
                // is pressed in the first. Window shortcuts skip this step and have only their
                // text compared.
                const KeyCase k = CaseOf(s, !(s.keySets & kTimelineKeys), e.command);
                EXPECT_EQ(Press({k.scancode}, k.mods, k.trace), e.command) << expected.label;
            }
        }
    }
}

TEST_F(CommandInputTest, AKeyTappedWithinOneFrameStillGivesItsCommand) {
    // A loaded machine draws a frame in half a second: Space goes down and up
    // between two frames, and the window's queue gives each its own frame.
    PlatformWindow::InputQueue queue;
    // Both events are queued before the first frame is drawn, which is the situation of a tap
    // shorter than a frame. Starting from a zeroed event means that no modifier is held.
    for (bool down : {true, false}) {
        SDL_Event e{};
        e.type = down ? SDL_KEYDOWN : SDL_KEYUP;
        e.key.keysym.scancode = SDL_SCANCODE_SPACE;
        e.key.keysym.sym = SDLK_SPACE;
        ASSERT_TRUE(PlatformWindow::QueueSdlInput(queue, e));
    }
    std::vector<Command> commands;
    // The first frame gets the press, the second the release, and the third finds the queue empty.
    // If one frame took both events, the key would already be up again at NewFrame and the command
    // would be lost.
    for (int frame = 0; frame < 3; ++frame) {
        // The input has to be fed before NewFrame, for the toolkit looks at the key states there.
        PlatformWindow::FeedFrameInput(queue, ImGui::GetIO());
        ImGui::NewFrame();
        commands.push_back(ReadKeyCommand(TestProject(), false));
        ImGui::Render();
    }
    EXPECT_EQ(commands, (std::vector<Command>{Command::PlayStop, Command::None, Command::None}));
    // The release must arrive as well, or Space would stay down and later taps would not count as
    // new presses.
    EXPECT_FALSE(ImGui::GetIO().KeysDown[SDL_SCANCODE_SPACE]);
}

TEST_F(CommandInputTest, OnlyStepsAndArrowsRepeat) {
    struct Case {
        int key;
        Command command;
        bool repeats;
    } cases[] = {{SDL_SCANCODE_PERIOD, Command::StepForward, true},
                 {SDL_SCANCODE_DOWN, Command::NextEvent, true},
                 {SDL_SCANCODE_LEFT, Command::SceneBoundaryBack, true},
                 {SDL_SCANCODE_B, Command::Build, false},
                 {SDL_SCANCODE_DELETE, Command::Delete, false}};
    for (const Case& c : cases) {
        ImGuiIO& io = ImGui::GetIO();
        // Set once and left down through the loop, unlike Press, which lets go after a single
        // frame.
        io.KeysDown[c.key] = true;
        int count = 0;
        for (int i = 0; i < 60; ++i) {  // one second held
            ImGui::NewFrame();
            // Counts the frames that give the command. A key that does not repeat scores on its
            // first frame alone, while a repeating key scores again once the toolkit's repeat
            // delay has passed, well within the second.
            if (ReadKeyCommand(TestProject(), false) == c.command) ++count;
            ImGui::Render();
        }
        Release();
        // The other keys must give exactly one command, so a key that gives none fails too.
        // Repeating would matter for Delete and Build, where a key held a little too long would
        // run the command again.
        if (c.repeats)
            EXPECT_GT(count, 1) << CommandName(c.command);
        else
            EXPECT_EQ(count, 1) << CommandName(c.command);
    }
}

TEST_F(CommandInputTest, TextFieldsBusyWorkAndTheActivityListKeepTheKeys) {
    // Posted before the frames that set up the text field and not taken by them, so it is still
    // waiting when TakeFrameCommand is called below.
    PostCommand(Command::NewProject);  // Ctrl+N through the accelerators still counts
    static char text[32] = "";
    ImGuiIO& io = ImGui::GetIO();
    // Focus a text field, then type "b" into it.
    for (int i = 0; i < 3; ++i) {
        ImGui::NewFrame();
        ImGui::Begin("w");
        // The focus request applies to the next widget and takes effect over the following frames,
        // which is why the field is drawn three times before the key is tried.
        if (i == 0) ImGui::SetKeyboardFocusHere();
        ImGui::InputText("##field", text, sizeof text);
        ImGui::End();
        if (i == 2) {
            // Set after this frame's NewFrame, so B becomes a press only in the next frame, when
            // the field already has the focus.
            io.KeysDown[SDL_SCANCODE_B] = true;
        }
        ImGui::Render();
    }
    ImGui::NewFrame();
    EXPECT_TRUE(io.WantTextInput);
    // B alone would give Build, and a key wins over a posted command. Getting NewProject shows
    // that the typed letter was not read while the posted command still went through.
    EXPECT_EQ(TakeFrameCommand(TestProject()), PostedCommand{Command::NewProject});
    ImGui::Render();
    Release();

    GetUIState().activityListOpen = true;
    io.KeysDown[SDL_SCANCODE_M] = true;
    ImGui::NewFrame();
    // An empty result shows two things: M was not read while the list is open, and NewProject was
    // removed when it was taken above.
    EXPECT_EQ(TakeFrameCommand(TestProject()), PostedCommand{});
    ImGui::Render();
    Release();
    GetUIState().activityListOpen = false;

    GetBusyWork().busy = true;
    PostCommand(Command::Launcher);
    io.KeysDown[SDL_SCANCODE_SPACE] = true;  // allowed during busy work, but the key is not read
    ImGui::NewFrame();
    // PlayStop passes the busy gate and a key would win over the posted command, so getting
    // Launcher proves that the key was never read, not merely that it was refused.
    EXPECT_EQ(TakeFrameCommand(TestProject()), PostedCommand{Command::Launcher});
    ImGui::Render();
    Release();
    GetBusyWork().busy = false;

    // The counter-check: with no text field, list or busy work in the way, the same M gives Mute.
    // The three blocks above clear their state as they end so that each condition is tested alone.
    io.KeysDown[SDL_SCANCODE_M] = true;
    ImGui::NewFrame();
    EXPECT_EQ(TakeFrameCommand(TestProject()), PostedCommand{Command::Mute});
    ImGui::Render();
    Release();
}

TEST_F(CommandInputTest, PostedCommandsReachTheirHandlersAndTheQuitSequenceRunsEveryFrame) {
    GetProjectSession() = ProjectSession{};
    MarkTestProjectSaved();  // an earlier test's changes would turn each open into the save question
    // One entry makes index 0 valid and index 1 out of range. The file does not exist, so opening
    // it stops at the "File not found" toast and the test project stays as it is.
    GetProjectSession().recentProjects = {"/nowhere/Reel 1.qxproj"};
    std::vector<std::string> asked;
    // Stands in for the native file dialog, noting the title and the file type it was asked for.
    // It holds a reference to the local list, so it must be removed before this test ends.
    GetOpenFileDialogHook() = [&asked](const std::string& title, const std::string& extensions) {
        asked.push_back(title + "|" + extensions);
        return std::string("/nowhere/Reel 9.qxproj");
    };
    struct Case {
        PostedCommand posted;
        // The text expected after the frame. An index past the end of the recent list leaves it
        // empty: the command is dropped without a message.
        const char* toast;
    } cases[] = {{{Command::OpenRecent, 0}, "File not found"},
                 {{Command::OpenRecent, 1}, ""},
                 {{Command::OpenProject}, "File not found"},
                 {{Command::PlaceRecipe, 5}, ""},
                 {{Command::About}, ""}};
    for (const Case& c : cases) {
        GetStatusToast() = StatusToast{};
        PostCommand(c.posted.command, c.posted.index);
        ImGui::NewFrame();
        // Takes the posted command, gates it and runs its handler within the same frame, so the
        // toast can be checked straight after Render.
        RunCommandInput(TestProject());
        ImGui::Render();
        EXPECT_EQ(GetStatusToast().text, c.toast) << CommandName(c.posted.command) << " " << c.posted.index;
        EXPECT_EQ(GetUIState().pendingCommand, PostedCommand{}) << "nothing is posted back";
    }
    // Exactly one question is expected, from OpenProject. The recent entries already carry a path
    // and must not open the dialog.
    EXPECT_EQ(asked, std::vector<std::string>{"Open Tessaloom Project|qxproj"});
    EXPECT_TRUE(GetUIState().aboutShown);
    GetOpenFileDialogHook() = nullptr;

    // Unsaved work and no native question: the title bar's prompt asks.
    MarkTestProjectChanged();
    GetProjectSession().projectPath = "/nowhere/Reel 1.qxproj";
    // No command is posted for this frame. The quit request is noticed by RunCommandInput itself,
    // so it has to be called even in frames without input.
    GetShellState().closeRequested = true;
    ImGui::NewFrame();
    RunCommandInput(TestProject());
    ImGui::Render();
    // The request is used up when the question is raised, so the next frame does not start the
    // sequence again. From then on quitPending remembers that the answer should lead to quitting.
    EXPECT_FALSE(GetShellState().closeRequested);
    EXPECT_EQ(GetProjectSession().confirmState, kConfirmSaveChanges);
    EXPECT_TRUE(GetProjectSession().quitPending);
    GetProjectSession() = ProjectSession{};
}

TEST_F(CommandInputTest, MenuCommandsRunWhenChosenOrWaitForTheFrame) {
    // Clear Menu saves the preferences: into a folder of this test's own.
    const std::filesystem::path prefs =
        std::filesystem::path(::testing::TempDir()) / ("command-input-prefs-" + std::to_string(::getpid()));
    // The process number in the folder name keeps test runs that go on at the same time out of
    // each other's preferences.
    std::filesystem::create_directories(prefs);
    const char* appData = std::getenv("APPDATA");
    // Copied at once, because changing the variable may invalidate the text that getenv returned.
    // Later the pointer is only compared with null, to tell a variable that was unset from one
    // that was empty.
    const std::string savedAppData = appData ? appData : "";
    setenv("APPDATA", prefs.c_str(), 1);
    GetProjectSession() = ProjectSession{};
    GetProjectSession().recentProjects = {"/nowhere/Reel 1.qxproj"};
    // ClearRecent runs inside this call, with no frame drawn, so its results can be checked
    // directly and nothing is left pending.
    HandleMenuCommand(TestProject(), Command::ClearRecent);
    if (appData)
        setenv("APPDATA", savedAppData.c_str(), 1);
    else
        unsetenv("APPDATA");
    std::error_code ec;
    std::filesystem::remove_all(prefs, ec);
    EXPECT_TRUE(GetProjectSession().recentProjects.empty());
    EXPECT_TRUE(GetShellState().recentListChanged);
    EXPECT_EQ(GetUIState().pendingCommand, PostedCommand{});
    // PlaceChain is posted for the frame instead of being run, and its index of 2 must travel with
    // it. Taking it also empties the slot, which the None case below depends on.
    HandleMenuCommand(TestProject(), Command::PlaceChain, 2);
    EXPECT_EQ(TakePendingCommand(), (PostedCommand{Command::PlaceChain, 2}));
    HandleMenuCommand(TestProject(), Command::None);
    EXPECT_EQ(GetUIState().pendingCommand, PostedCommand{});
    GetProjectSession() = ProjectSession{};
}

TEST_F(CommandInputTest, CtrlYRedoesAsCtrlShiftZDoes) {
    InstallCoreServices(TestProject(), nullptr);
    ProjectModel& model = TestProject().model;
    // The test project is shared, so undo steps left by earlier tests are dropped first; otherwise
    // an undo here might reach one of them.
    ClearUndoHistory(TestProject());
    model.events.assign(2, SyncEvent{});
    // The step is pushed before the change, so it holds the model with two events. The third event
    // is then what undo takes away and redo brings back.
    PushUndoStep(TestProject());
    model.events.resize(3);
    // Unlike Press, this goes through RunCommandInput, so the command passes the gates and its
    // handler changes the model.
    auto pressAndRun = [](int key, int mods) {
        ImGuiIO& io = ImGui::GetIO();
        io.KeyCtrl = mods & kCtrl;
        io.KeyShift = mods & kShift;
        io.KeysDown[key] = true;
        ImGui::NewFrame();
        RunCommandInput(TestProject());
        ImGui::Render();
        Release();
    };
    pressAndRun(SDL_SCANCODE_Z, kCtrl);
    // The count goes from 3 to 2 with the undo and back to 3 with Ctrl+Y. It is read through the
    // reference taken at the start, so undo and redo must change this same model in place.
    EXPECT_EQ(model.events.size(), 2u);
    pressAndRun(SDL_SCANCODE_Y, kCtrl);
    EXPECT_EQ(model.events.size(), 3u);
    EXPECT_EQ(GetStatusToast().text, "Redo");
    // Undoes once more, back to two events, so that Ctrl+Shift+Z has the same step to redo as
    // Ctrl+Y had.
    pressAndRun(SDL_SCANCODE_Z, kCtrl);
    pressAndRun(SDL_SCANCODE_Z, kCtrl | kShift);
    EXPECT_EQ(model.events.size(), 3u);
    // Leaves the shared project without events or undo steps for the tests that follow.
    ClearUndoHistory(TestProject());
    model.events.clear();
}

}  // namespace
