// The shell's small rules: the command-line path, the UI scale and window
// size, the menu's accelerators and dynamic submenus, and the change detector.
#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

#include <SDL.h>

#include "app/CommandLine.h"
#include "app/InterfaceActivity.h"
#include "app/MainMenu.h"
#include "app/ShellState.h"
#include "ui/UIState.h"
#include "app/UiScale.h"
#include "core/ProjectModel.h"
#include "tests/common/TestProject.h"

namespace {

// An argument counts when it ends in the project extension with its dot, whatever the letter case,
// so a bare "qxproj" is passed over. A leading dash rules an argument out even when it ends in the
// extension, as in "--project=a.qxproj", while a leading slash does not. The first match wins, and
// no match gives an empty string.
TEST(CommandLineTest, FindsTheFirstProjectArgument) {
    struct Case {
        std::vector<const char*> args;
        std::string expected;
    };
    const Case cases[] = {
        {{"tessaloom", "Reel 2.qxproj"}, "Reel 2.qxproj"},
        {{"tessaloom", "/work/Reel 2.qxproj"}, "/work/Reel 2.qxproj"},   // absolute paths count
        {{"tessaloom", "-x", "/open"}, ""},
        {{"tessaloom", "--project=a.qxproj", "b.QXPROJ"}, "b.QXPROJ"},
        {{"tessaloom", "qxproj", "a.qxproj"}, "a.qxproj"},
        {{"tessaloom", "", "notes.txt", "x.qxproj", "y.qxproj"}, "x.qxproj"},
        {{"tessaloom"}, ""},
    };
    // These vectors hold no terminating null pointer, unlike a real argv, so the function has to
    // stop at the count. Each row has at least the program name, which keeps args.back() valid for
    // the failure message.
    for (const Case& c : cases)
        EXPECT_EQ(CommandLineProjectPath(static_cast<int>(c.args.size()), c.args.data()), c.expected) << c.args.back();
}

// The option is found at any position but must match as a whole: "--helpful.qxproj" starts with
// "--help" and still asks for nothing.
TEST(CommandLineTest, HelpIsAskedByEitherSpelling) {
    const std::pair<std::vector<const char*>, bool> cases[] = {
        {{"tessaloom", "--help"}, true},
        {{"tessaloom", "a.qxproj", "-h"}, true},
        {{"tessaloom", "--helpful.qxproj"}, false},
        {{"tessaloom", "-x"}, false},
        {{"tessaloom"}, false},
    };
    for (const auto& [args, asks] : cases)
        EXPECT_EQ(CommandLineAsksForHelp(static_cast<int>(args.size()), args.data()), asks) << args.back();
}

// A positive percent is divided by 100 and held between 0.5 and 2.5, so 300 gives 2.5 and 20 gives
// 0.5. Zero and negative values hand back the automatic factor passed in, here 1.35.
TEST(UiScaleTest, PercentIsClampedAndZeroIsAutomatic) {
    const std::pair<int, float> cases[] = {{300, 2.5f}, {20, 0.5f}, {125, 1.25f}, {0, 1.35f}, {-5, 1.35f}};
    for (auto [percent, factor] : cases) EXPECT_FLOAT_EQ(InterfaceSizeFactor(percent, 1.35f), factor) << percent;
}

TEST(UiScaleTest, WindowSizeIsLimitedToTheWorkArea) {
    // The base size is 1280 by 720, so a factor of 2 would need 2560 by 1440. Each side is cut to
    // nine tenths of the work area: 1920 becomes 1728 and 1040 becomes 936.
    PixelSize big = ScaledWindowSize({kBaseWindowWidth, kBaseWindowHeight}, 2.0f, {1920, 1040});
    EXPECT_EQ(big.width, 1728);
    EXPECT_EQ(big.height, 936);
    // 1280 by 720 times 1.25 is 1600 by 900, well inside this work area, so the size is only
    // scaled.
    PixelSize fits = ScaledWindowSize({kBaseWindowWidth, kBaseWindowHeight}, 1.25f, {3840, 2160});
    EXPECT_EQ(fits.width, 1600);
    EXPECT_EQ(fits.height, 900);
    // At a factor of 1 the base width comes back whole, although the work area is only 800 wide:
    // the limit does not shrink an unscaled window.
    PixelSize one = ScaledWindowSize({kBaseWindowWidth, kBaseWindowHeight}, 1.0f, {800, 600});
    EXPECT_EQ(one.width, 1280);
}

// Counts the calls to FakeAuto. It lives outside the tests because FakeAuto is passed as a plain
// function and cannot capture a local, so a test must zero it before counting.
float gAutoAsked = 0;
// Answers differently for display 1 than for the others, so that a result shows which display was
// asked about. The second argument has no influence.
float FakeAuto(int display, float) {
    gAutoAsked += 1;
    return display == 1 ? 1.5f : 1.0f;
}

// The state remembers the automatic factor together with the display and DPI scale it was asked
// for. The result is the chosen factor times the DPI scale.
TEST(UiScaleTest, AutomaticFactorIsCachedPerDisplayAndDpi) {
    UiScaleState state;
    gAutoAsked = 0;
    EXPECT_FLOAT_EQ(UpdateUiScale(state, 1, 1.0f, 0, &FakeAuto), 1.5f);
    EXPECT_FLOAT_EQ(UpdateUiScale(state, 1, 1.0f, 0, &FakeAuto), 1.5f);
    EXPECT_EQ(gAutoAsked, 1);
    // The DPI scale went from 1 to 2, so the automatic factor is asked for again even though a
    // fixed 150 percent is set. The result is 1.5 times 2.
    EXPECT_FLOAT_EQ(UpdateUiScale(state, 1, 2.0f, 150, &FakeAuto), 3.0f);
    // A new display at the same DPI scale also misses the cache: the automatic 1.0 times 2 gives
    // 2, and this is the third question in all.
    EXPECT_FLOAT_EQ(UpdateUiScale(state, 0, 2.0f, 0, &FakeAuto), 2.0f);
    EXPECT_EQ(gAutoAsked, 3);
}

// Left and right Ctrl are equal, but an extra or absent modifier turns a shortcut into no command
// at all. Ctrl+Shift+S is Save As while Ctrl+S alone yields None here, and F1 works only without
// Ctrl.
TEST(MainMenuTest, AcceleratorsNeedTheirExactModifiers) {
    struct Case {
        int key;
        int mods;
        Command command;
    };
    const Case cases[] = {
        {SDLK_n, KMOD_LCTRL, Command::NewProject},
        {SDLK_o, KMOD_RCTRL, Command::OpenProject},
        {SDLK_s, KMOD_LCTRL | KMOD_LSHIFT, Command::SaveAs},
        {SDLK_s, KMOD_LCTRL, Command::None},
        {SDLK_e, KMOD_LCTRL | KMOD_LSHIFT, Command::ExportTab},
        {SDLK_w, KMOD_LCTRL, Command::CloseProject},
        {SDLK_1, KMOD_LCTRL | KMOD_LSHIFT, Command::Launcher},
        {SDLK_COMMA, KMOD_LCTRL, Command::SettingsTab},
        {SDLK_EQUALS, KMOD_LCTRL, Command::ZoomIn},
        {SDLK_MINUS, KMOD_LCTRL, Command::ZoomOut},
        {SDLK_0, KMOD_LCTRL, Command::ZoomToFit},
        {SDLK_F1, KMOD_NONE, Command::UserGuide},
        {SDLK_F1, KMOD_LCTRL, Command::None},
        {SDLK_n, KMOD_NONE, Command::None},
        {SDLK_n, KMOD_LCTRL | KMOD_LALT, Command::None},
        {SDLK_n, KMOD_LCTRL | KMOD_LSHIFT, Command::None},
    };
    for (const Case& c : cases)
        EXPECT_EQ(AcceleratorCommand(c.key, c.mods), c.command) << c.key << " " << c.mods << " " << CommandName(c.command);
}

// Only the last extension is dropped, so "Spot.v2.qxproj" keeps ".v2". Backslashes separate
// folders as slashes do on any platform, and names that merely start with a dot, including "." and
// "..", stay whole.
TEST(MainMenuTest, RecentLabelsAreFileStems) {
    const std::pair<const char*, const char*> cases[] = {
        {"/work/Reel 2.qxproj", "Reel 2"}, {"C:\\Work\\Spot.v2.qxproj", "Spot.v2"}, {"/a/.hidden", ".hidden"},
        {"/a/..", ".."},                   {"/a/.", "."},                         {"plain", "plain"},
    };
    for (auto [path, label] : cases) EXPECT_EQ(RecentMenuLabel(path), label) << path;
}

// The limit of ten applies to the entries looked at, not to the rows shown. Entries 0 to 9 are
// considered and the one without a stem is skipped, which leaves nine projects, a separator and
// Clear Menu: eleven rows.
TEST(MainMenuTest, OpenRecentShowsTenThenClearMenu) {
    std::vector<std::string> recents;
    for (int i = 0; i < 12; ++i) recents.push_back("/p/Project " + std::to_string(i) + ".qxproj");
    recents[3] = "/p/";   // an empty stem keeps its index
    // Raised by hand so that the later check proves that filling the menu lowers it.
    GetShellState().recentListChanged = true;
    std::vector<DynamicItem> items = FillRecentMenu(recents);
    ASSERT_EQ(items.size(), 11u);
    EXPECT_EQ(items[0].command, Command::OpenRecent);
    EXPECT_EQ(items[0].index, 0);
    EXPECT_EQ(items[3].command, Command::OpenRecent);
    // A row's index points into the recent list, not into the menu. Row 3 must open entry 4
    // because entry 3 was skipped; renumbering the rows would open the wrong project.
    EXPECT_EQ(items[3].index, 4);
    EXPECT_EQ(items[8].label, "Project 9");
    EXPECT_EQ(items[9].command, Command::None);   // the separator
    EXPECT_EQ(items[10].label, "Clear Menu");
    EXPECT_EQ(items[10].command, Command::ClearRecent);
    EXPECT_FALSE(GetShellState().recentListChanged);
    // With no recent projects there is not even a Clear Menu row.
    EXPECT_TRUE(FillRecentMenu({}).empty());
}

// The forty names are all the same, so rows can be told apart only by their index, and duplicates
// are not merged. An empty list yields one row with the given text and no command, so choosing it
// does nothing.
TEST(MainMenuTest, RecipeMenusShowThirtyOrAGreyedRow) {
    std::vector<std::string> names(40, "Door slam");
    std::vector<DynamicItem> items = FillNamedMenu(names, Command::PlaceRecipe, "No Recipes Saved");
    ASSERT_EQ(items.size(), 30u);
    EXPECT_EQ(items[29].command, Command::PlaceRecipe);
    EXPECT_EQ(items[29].index, 29);
    std::vector<DynamicItem> none = FillNamedMenu({}, Command::PlaceChain, "No Chains Saved");
    ASSERT_EQ(none.size(), 1u);
    EXPECT_EQ(none[0].label, "No Chains Saved");
    EXPECT_EQ(none[0].command, Command::None);
}

// A menu choice is only stored, and taking it empties the slot, so a second take finds nothing.
// Exit bypasses the slot and raises closeRequested directly.
TEST(MainMenuTest, CodesWaitForTheFrameDriverExceptExit) {
    ShellState& shell = GetShellState();
    shell = ShellState{};
    GetUIState().pendingCommand = {};
    HandleMenuCommand(TestProject(), Command::OpenProject);
    EXPECT_EQ(TakePendingCommand(), PostedCommand{Command::OpenProject});
    EXPECT_EQ(TakePendingCommand(), PostedCommand{});
    HandleMenuCommand(TestProject(), Command::Exit);
    EXPECT_TRUE(shell.closeRequested);
    EXPECT_EQ(GetUIState().pendingCommand, PostedCommand{});
    // The shell state is shared by the whole process, so a close request left standing would reach
    // later tests.
    shell = ShellState{};
}

// Compares every pair of commands within one column. Entries without a label and entries that open
// a submenu are left out, since they need no command of their own.
TEST(MainMenuTest, EveryMenuCommandIsDistinctWithinItsColumn) {
    for (const MenuColumn& column : MainMenuColumns()) {
        std::vector<Command> commands;
        for (const MenuEntry& e : column.entries)
            if (e.label && e.submenu == Submenu::None) commands.push_back(e.command);
        for (size_t i = 0; i < commands.size(); ++i)
            for (size_t j = i + 1; j < commands.size(); ++j) EXPECT_NE(commands[i], commands[j]) << column.title;
    }
    // The ampersand that marks the mnemonic is removed, while the ellipsis character stays.
    EXPECT_EQ(MenuLabelText("Se&ttings\u2026"), "Settings\u2026");
}

// Two of these differ in nothing but time, so the detector must see them as unchanged. Tests alter
// one field of the result to make a change.
FrameChangeInputs Quiet(double t) {
    FrameChangeInputs in;
    in.time = t;
    in.eventCount = 3;
    in.fps = 24.0f;
    return in;
}

TEST(FrameChangesTest, ChangeHoldsForOneMoreCallThenSettles) {
    FrameChangeDetector d;
    EXPECT_TRUE(DetectFrameChanges(d, Quiet(1.00)));    // first call
    EXPECT_TRUE(DetectFrameChanges(d, Quiet(1.01)));    // one more
    EXPECT_FALSE(DetectFrameChanges(d, Quiet(1.02)));
    FrameChangeInputs edited = Quiet(1.03);
    edited.layerGeneration = 1;
    EXPECT_TRUE(DetectFrameChanges(d, edited));
    edited.time = 1.04;
    EXPECT_TRUE(DetectFrameChanges(d, edited));
    edited.time = 1.05;
    EXPECT_FALSE(DetectFrameChanges(d, edited));
    // The wait is measured from the change at 1.03, not from the held call at 1.04: only 0.24
    // seconds have passed since the latter.
    edited.time = 1.03 + kForcedChangeSeconds;          // stale for a quarter second
    EXPECT_TRUE(DetectFrameChanges(d, edited));
    edited.time = 1.20;                                  // the clock went back
    EXPECT_TRUE(DetectFrameChanges(d, edited));
}

// Each edit alters one field of an otherwise quiet frame. A field added to the comparison needs
// its own line here to be covered.
TEST(FrameChangesTest, EachComparedValueCountsAsAChange) {
    using Edit = void (*)(FrameChangeInputs&);
    const Edit edits[] = {
        [](FrameChangeInputs& in) { in.mouseDown = true; },     [](FrameChangeInputs& in) { in.itemActive = true; },
        [](FrameChangeInputs& in) { in.nonMoveInput = true; },  [](FrameChangeInputs& in) { in.layerGeneration++; },
        [](FrameChangeInputs& in) { in.firstEvent = &in; },     [](FrameChangeInputs& in) { in.eventCount++; },
        [](FrameChangeInputs& in) { in.layerCount++; },         [](FrameChangeInputs& in) { in.buildCount++; },
        [](FrameChangeInputs& in) { in.fps = 25.0f; },          [](FrameChangeInputs& in) { in.sceneHash++; },
        [](FrameChangeInputs& in) { in.modified = true; },      [](FrameChangeInputs& in) { in.busy = true; },
        [](FrameChangeInputs& in) { in.exporting = true; },
    };
    int i = 0;
    for (Edit edit : edits) {
        // A fresh detector is settled first, because its first two calls report a change whatever
        // the input. Without the assertion below, such a leftover could pass for the effect of the
        // edit.
        FrameChangeDetector d;
        DetectFrameChanges(d, Quiet(1.0));
        DetectFrameChanges(d, Quiet(1.01));
        ASSERT_FALSE(DetectFrameChanges(d, Quiet(1.02)));
        FrameChangeInputs in = Quiet(1.03);
        edit(in);
        EXPECT_TRUE(DetectFrameChanges(d, in)) << "edit " << i;
        ++i;
    }
}

// The hash depends on the times and on the order of the scenes, so swapping two scenes counts as a
// change. One default scene must also differ from an empty list, although its times carry no edit.
TEST(FrameChangesTest, SceneHashFollowsInAndOutTimes) {
    std::vector<SceneMarker> scenes(2);
    scenes[0].inTime = 1.0f;
    scenes[0].outTime = 2.0f;
    scenes[1].inTime = 3.0f;
    scenes[1].outTime = 4.0f;
    uint64_t h = SceneHash(scenes);
    std::vector<SceneMarker> moved = scenes;
    moved[1].outTime = 4.5f;
    EXPECT_NE(SceneHash(moved), h);
    std::vector<SceneMarker> swapped = {scenes[1], scenes[0]};
    EXPECT_NE(SceneHash(swapped), h);
    EXPECT_NE(SceneHash({}), SceneHash(std::vector<SceneMarker>(1)));
}

}  // namespace
