// The main window in headless frames with the program's own fonts: the
// division of the window, the title bar's tabs and prompt, the area that
// moves the window, and the panel each tab shows.
#include <gtest/gtest.h>

#include <imgui.h>
#include <imgui_internal.h>

#include <atomic>
#include <chrono>
#include <cmath>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "AppTestSupport.h"
#include "MainWindowFixture.h"
#include "app/DrawUI.h"
#include "app/DropTarget.h"
#include "app/MainWindowHooks.h"
#include "app/ShellState.h"
#include "app/TitleBar.h"
#include "ui/AppState.h"
#include "app/UiScale.h"
#include "build/Recipes.h"
#include "library/LibraryCollection.h"
#include "library/MissingSources.h"
#include "core/ShapeType.h"
#include "platform/Images.h"
#include "platform/PlatformHooks.h"
#include "project/Prefs.h"
#include "project/ProjectSession.h"
#include "project/UserFolders.h"
#include "tests/platform/HeadlessImGui.h"
#include "tests/library/WavFixture.h"
#include "tests/project/UserFolderEnv.h"
#include "tests/ui/DrawRecording.h"
#include "ui/FontSet.h"
#include "ui/ThemePalette.h"
#include "ui/UILayout.h"
#include "ui/UIState.h"
#include "video/VideoPlayer.h"
#include "tests/common/TestProject.h"

namespace {

// Draws the whole main window frame by frame and checks what the frames leave behind. A test
// changes shared state such as UIState, the player or the project session, runs a frame, then
// reads the computed layout, the edges of the drag area or the windows ImGui holds. A change shows
// up only after a frame has run, and clicks are aimed from the edges of the last one. That state
// is global and outlives a test, so some tests clear what they filled. The two tests at the end
// call the tab helpers directly and need no window.
constexpr float kTitle = 40.4f;  // 18-unit font with the caption buttons
constexpr float kTabSquare = 40.0f;

using MainWindowTest = MainWindowFixture;

// The four heights are bands stacked from the top: 40.4 + 273.6 + 41.4 + 356.6 = 712 units. A
// change to one band moves the pointer positions that other tests work out from 273.6 and 672.64.
TEST_F(MainWindowTest, TheWindowIsDividedByTheFontAndThePicture) {
    Frames(3);
    const UILayout& l = GetUILayout();
    EXPECT_FLOAT_EQ(l.fontSize, 18.0f);
    EXPECT_FLOAT_EQ(l.titleHeight, kTitle);
    EXPECT_FLOAT_EQ(l.videoHeight, 273.6f);
    EXPECT_NEAR(l.videoWidth, 672.64f, 1e-3);
    EXPECT_FLOAT_EQ(l.transportHeight, 41.4f);
    EXPECT_NEAR(l.timelineHeight, 356.6f, 1e-3);
    EXPECT_FALSE(l.videoReady);
    EXPECT_FLOAT_EQ(GetShellState().titleBarHeight, kTitle);

    struct Case {
        int width, height;
        bool out;
        float videoWidth;
    } cases[] = {{1920, 1080, false, 486.4f}, {1440, 1080, false, 672.64f}, {1920, 1080, true, 672.64f}};
    // A 1920x1080 picture gets 273.6 * 16 / 9 = 486.4 units. At 1440x1080 the same product would
    // be 364.8, yet the expected width is the 672.64 of a window without a picture. With the
    // picture out, the frame size no longer matters and the width is 672.64 again.
    VideoPlayer& player = GetVideoPlayer();
    int texture = 0;
    for (const Case& c : cases) {
        player.loaded = true;
        player.frameTexture = &texture;
        player.frameWidth = c.width;
        player.frameHeight = c.height;
        GetUIState().pictureOut = c.out;
        Frame();
        EXPECT_TRUE(GetUILayout().videoReady) << c.width;
        EXPECT_NEAR(GetUILayout().videoWidth, c.videoWidth, 1e-3) << c.width << " out " << c.out;
    }
}

TEST_F(MainWindowTest, ANarrowWindowShowsGlyphTabsAndWideningFadesTheLabelsBack) {
    Frame();
    EXPECT_FLOAT_EQ(GetUIState().tabLabelBlend, 1.0f) << "room for the labels at 1280";
    // The tabs sit against the right edge and the drag area ends where the first tab begins.
    // Labelled tabs are wider than squares, so the area must end further left than seven squares
    // of 40 units would allow.
    const float labelled = GetShellState().titleDragTo;
    EXPECT_LT(labelled, RightEdge() - 7 * kTabSquare);

    Display(800, 600);
    // Each frame leaves 47/60 of the remaining distance, which is under 0.003 after 24 frames and
    // then snaps to the target. Forty frames therefore reach exactly 0, which the exact positions
    // below rely on.
    Frames(40);
    EXPECT_FLOAT_EQ(GetUIState().tabLabelBlend, 0.0f);
    EXPECT_FLOAT_EQ(GetShellState().titleDragTo, RightEdge() - 7 * kTabSquare) << "seven square tabs";
    // With the picture out there is one tab fewer, so the drag area grows by one square, from 280
    // to 240 units short of the right edge.
    GetUIState().pictureOut = true;
    Frame();
    EXPECT_FLOAT_EQ(GetShellState().titleDragTo, RightEdge() - 6 * kTabSquare) << "no Mixer tab";

    // A glyph tab names itself in a tooltip.
    headless::MouseAt(ImVec2(GetShellState().titleDragTo + kTabSquare / 2, kTitle / 2), false);
    Frames(2);
    // ImGui keeps a window in its list after it was last drawn, so finding the tooltip by name
    // does not prove that it shows. Active tells whether the latest frame drew it.
    ImGuiWindow* tooltip = ImGui::FindWindowByName("##Tooltip_00");
    ASSERT_NE(tooltip, nullptr);
    EXPECT_TRUE(tooltip->Active);
    headless::MouseAway();

    Display(1280, 720);
    Frame();  // a 60th of a second at 13 per second
    EXPECT_NEAR(GetUIState().tabLabelBlend, 13.0f / 60.0f, 1e-4);
    Frame();
    // The step is a share of what is left, not a fixed amount: 0.2167 after the first frame, then
    // 0.2167 + 0.7833 * 0.2167 = 0.3864 after the second.
    const float second = 13.0f / 60.0f + (1.0f - 13.0f / 60.0f) * 13.0f / 60.0f;
    EXPECT_NEAR(GetUIState().tabLabelBlend, second, 1e-4);
    Frames(40);
    EXPECT_FLOAT_EQ(GetUIState().tabLabelBlend, 1.0f);
}

TEST_F(MainWindowTest, PressingTheActiveTabGoesBackToEvents) {
    Display(800, 600);
    Frames(40);  // square tabs: Events, Project, Trace, Mixer, Library, Export, Settings
    // Gives the centre of a square tab, counted from the left: slot 6 lies 260 units right of the
    // drag area's end. It holds only once the labels have faded out completely, hence the 40
    // frames before it.
    auto tabAt = [](int slot) {
        return ImVec2(GetShellState().titleDragTo + kTabSquare * (static_cast<float>(slot) + 0.5f), kTitle / 2);
    };
    UIState& ui = GetUIState();
    Click(tabAt(6));
    EXPECT_EQ(ui.currentTab, TabSettings);
    Click(tabAt(6));
    EXPECT_EQ(ui.currentTab, TabEvents);
    // Events is what the second click falls back to, so pressing it while it is active has nowhere
    // else to go and leaves the tab as it is.
    Click(tabAt(0));
    EXPECT_EQ(ui.currentTab, TabEvents);

    // Changing tabs drops the multiple selection but keeps the primary event, so a panel that
    // works on currentEvent still has its subject.
    ui.selectedEvents = {1, 2};
    ui.currentEvent = 2;
    Click(tabAt(2));
    EXPECT_EQ(ui.currentTab, TabTrace);
    EXPECT_TRUE(ui.selectedEvents.empty());
    EXPECT_EQ(ui.currentEvent, 2) << "the primary selection stays";
}

TEST_F(MainWindowTest, GlyphTabsNameThemselvesAndBadgesShowOnlyWhenDue) {
    Display(800, 600);
    Frames(40);  // square tabs: Events, Project, Trace, Mixer, Library, Export, Settings
    // Taken once, after the labels have faded. All tab and badge positions below are counted from
    // it, so nothing in this test may change the number or the width of the tabs.
    const float left = GetShellState().titleDragTo;
    // Tooltips are styled alike: the regular weight of the small size, whatever the bold setting says.
    const FontSet& fonts = GetFontSet();
    // When the preset has no regular small font, the plain small font is measured in its place.
    ImFont* small = fonts.regular[fonts.preset][0] ? fonts.regular[fonts.preset][0] : fonts.fontSmall;
    for (int slot = 0; slot < kMainTabCount; ++slot) {
        const std::string name = TabName(kMainTabs[slot].label);
        headless::MouseAt(ImVec2(left + kTabSquare * (static_cast<float>(slot) + 0.5f), kTitle / 2), false);
        Frames(2);
        ImGuiWindow* tooltip = ImGui::FindWindowByName("##Tooltip_00");
        ASSERT_NE(tooltip, nullptr) << name;
        EXPECT_TRUE(tooltip->Active) << name;
        // The distance from the cursor's start to its furthest point is the content width without
        // the window's padding. ImGui rounds the width of a text item up to whole pixels and
        // CalcTextSizeA does not, hence the ceil.
        EXPECT_FLOAT_EQ(tooltip->DC.CursorMaxPos.x - tooltip->DC.CursorStartPos.x,
                        std::ceil(small->CalcTextSizeA(small->FontSize, FLT_MAX, 0.0f, name.c_str()).x))
            << name;
    }
    headless::MouseAway();

    // The badges' colour appears only over the tab it belongs to.
    auto badgeSpan = [] {
        // A badge is found by its colour in the draw list of the title window, since it is no
        // window of its own that could be looked up by name.
        for (ImGuiWindow* w : ImGui::GetCurrentContext()->Windows)
            if (w->Active && std::string(w->Name).find("##title") != std::string::npos)
                return drawrec::ShapesFrom(*w->DrawList, 0);
        return std::vector<drawrec::Shape>{};
    };
    auto slotSpan = [left](int slot) {
        return std::pair(left + kTabSquare * static_cast<float>(slot), left + kTabSquare * static_cast<float>(slot + 1));
    };
    // No row makes both badges due at once: they share one colour, so the search could not tell
    // which of the two it had found. The last row has an update as well, but a dismissed one, so
    // the Library count stands alone.
    struct Case {
        bool update;
        const char* dismissed;
        int missing;
        int slot;  // of the badge, -1 for none
    } cases[] = {
        {false, "", 0, -1},
        {true, "", 0, 6},        // Settings: the bell
        {true, "2.4.0", 0, -1},  // that update was dismissed
        {false, "", 3, 4},       // Library: the count
        {true, "2.4.0", 12, 4},
    };
    Preferences& prefs = GetPreferences();
    for (const Case& c : cases) {
        prefs.hasUpdate = c.update;
        prefs.update.version = "2.4.0";
        prefs.dismissedUpdateVersion = c.dismissed;
        // Blank entries are enough, because the badge depends on how many sources are missing and
        // not on what they are.
        GetMissingSources().missingSources.assign(static_cast<size_t>(c.missing), MissingSource{});
        Frame();
        const std::vector<drawrec::Shape> shapes = badgeSpan();
        const drawrec::Shape* badge = drawrec::Find(shapes, GetThemePalette().badge);
        const std::string what = std::to_string(c.update) + c.dismissed + " missing " + std::to_string(c.missing);
        if (c.slot < 0) {
            EXPECT_EQ(badge, nullptr) << what;
            continue;
        }
        ASSERT_NE(badge, nullptr) << what;
        const auto [from, to] = slotSpan(c.slot);
        EXPECT_GE(badge->min.x, from) << what;
        // The right side may run one unit past the tab, while the left side and the title bar's
        // bottom are strict.
        EXPECT_LE(badge->max.x, to + 1.0f) << what;
        EXPECT_LT(badge->max.y, kTitle) << what;
    }
    // The count is written out: two digits are wider than one.
    GetMissingSources().missingSources.assign(3, MissingSource{});
    Frame();
    // Width of the badge with a single digit, the measure for the two digits below. They must make
    // it more than half as wide again, which a badge of constant size would fail.
    const float one = drawrec::Find(badgeSpan(), GetThemePalette().badge)->max.x -
                      drawrec::Find(badgeSpan(), GetThemePalette().badge)->min.x;
    GetMissingSources().missingSources.assign(12, MissingSource{});
    Frame();
    const std::vector<drawrec::Shape> shapes = badgeSpan();
    const drawrec::Shape* two = drawrec::Find(shapes, GetThemePalette().badge);
    ASSERT_NE(two, nullptr);
    EXPECT_GT(two->max.x - two->min.x, one * 1.5f);
    // The list is shared by the whole program, so a count left here would put a badge into later
    // tests.
    GetMissingSources().missingSources.clear();
}

TEST_F(MainWindowTest, TheLogoOpensTheAboutCardAndTheMenuFollowsIt) {
    // The menu button is drawn through a platform hook, so it has to be installed before the frame
    // whose edges are measured.
    GetPlatformHooks().drawTitleMenuButton = &DrawTitleMenuButton;
    Frame();
    // Works back from the start of the drag area: round(40.4 * 0.9) = 36 units for the menu button
    // and a gap of 4 leave the right end of the logo. A result above 36 shows that the button was
    // placed after the logo and not on top of it.
    const float logoRight = GetShellState().titleDragFrom - std::round(kTitle * 0.9f) - 4.0f;
    EXPECT_GT(logoRight, 12.0f + 24.0f) << "the menu button follows the logo";
    Click(ImVec2(20.0f, kTitle / 2));
    EXPECT_TRUE(GetUIState().aboutShown);
    Click(ImVec2(640.0f, 500.0f));
    EXPECT_FALSE(GetUIState().aboutShown) << "a click anywhere closes it";
}

TEST_F(MainWindowTest, TheSavePromptMovesTheDragAreaPastItsButtons) {
    ProjectSession& session = GetProjectSession();
    session.projectPath = root_ + "/Reel 4.v2.qxproj";
    Frame();
    // The resting position, to compare with later. The prompt has to push the drag area to the
    // right, or its buttons would lie under the area that moves the window.
    const float withoutPrompt = GetShellState().titleDragFrom;
    const float buttonHeight = kTitle - 8.0f;

    session.confirmState = kConfirmSaveChanges;
    session.pendingProjectPath = root_ + "/Other.qxproj";
    Frame();
    const float dragFrom = GetShellState().titleDragFrom;
    // Name, "Unsaved", three buttons and their gaps lie between.
    EXPECT_GT(dragFrom, withoutPrompt + 10 + 10 + 8 + 120 + buttonHeight + 2 + 8);
    EXPECT_GT(GetShellState().titleDragTo, dragFrom);
    // Counts back from the new start of the drag area: 8 and 2 for gaps, 32.4 for the close button
    // and 120 for Save and Discard give 162.4 units. Going by the edge keeps the clicks right
    // whatever the width of the project name.
    const float saveX = dragFrom - 8 - 2 - buttonHeight - 120;

    Click(ImVec2(saveX + 120 + buttonHeight / 2, kTitle / 2));  // the close glyph
    EXPECT_EQ(session.confirmState, kConfirmNone);
    EXPECT_TRUE(session.pendingProjectPath.empty());
    // Cancelling leaves projectPath alone, so the same name is laid out again and the edge returns
    // to exactly the same value.
    EXPECT_EQ(GetShellState().titleDragFrom, withoutPrompt);

    // Discard goes on with what was waiting: a new, empty project.
    session.confirmState = kConfirmSaveChanges;
    Frame();
    // saveX still fits because the name before the prompt has not changed. The close button
    // emptied pendingProjectPath above, so no other project is waiting and Discard ends in an
    // empty one.
    Click(ImVec2(saveX + 60 + 28, kTitle / 2));
    EXPECT_EQ(session.confirmState, kConfirmNone);
    EXPECT_TRUE(session.projectPath.empty());
}

TEST_F(MainWindowTest, LongProjectNamesAreCutWithAnEllipsis) {
    Frame();
    ImFont* font = TitleFont();
    const float size = font->FontSize;
    const std::string name(80, 'W');
    // Room under 24 units is treated as 24, so a crowded or even negative space still gives a
    // short name. The second row may therefore come out wider than the 10 units it was offered.
    struct Case {
        float room;
        float limit;
    } cases[] = {{200.0f, 200.0f}, {10.0f, 24.0f}, {-500.0f, 24.0f}};
    for (const Case& c : cases) {
        const std::string cut = FitProjectName(font, size, name, c.room);
        // The ellipsis takes three bytes in UTF-8. The assertion keeps substr from starting before
        // the beginning of the string.
        ASSERT_GE(cut.size(), 3u);
        EXPECT_EQ(cut.substr(cut.size() - 3), "\xE2\x80\xA6") << c.room;
        EXPECT_LE(font->CalcTextSizeA(size, FLT_MAX, 0.0f, cut.c_str()).x, c.limit) << c.room;
    }
    EXPECT_GT(FitProjectName(font, size, name, 200.0f).size(), 3u);
    EXPECT_EQ(FitProjectName(font, size, "Reel 4", 200.0f), "Reel 4");
    // A cut never splits a character.
    const std::string accents = FitProjectName(font, size, std::string(40, 'x') + "\xC3\xA9\xC3\xA9\xC3\xA9", 60.0f);
    // The fourth byte from the end is the last one before the three-byte ellipsis. 0xC3 opens a
    // two-byte character, so finding it there would mean that its second byte was cut off.
    EXPECT_NE(static_cast<unsigned char>(accents[accents.size() - 4]), 0xC3u);
}

TEST_F(MainWindowTest, EachTabDrawsItsPanel) {
    // Mixer with the picture out and the unknown number 42 both fall back to the Events inspector,
    // so a stale tab value cannot leave the panel empty.
    struct Case {
        int tab;
        bool out;
        const char* panel;
    } cases[] = {{TabEvents, false, "##inspector"}, {TabTrace, false, "##analysis_panel"},
                 {TabMixer, false, "##mixer_panel"}, {TabMixer, true, "##inspector"},
                 {TabExport, false, "##export_panel"}, {42, false, "##inspector"}};
    // The Settings, Library and Project tabs are drawn for real: their pages are children of the host window.
    GetUIState().currentTab = TabSettings;
    Frames(2);
    EXPECT_TRUE(DrewChild("##settings_tab"));
    GetUIState().currentTab = TabLibrary;
    Frame();
    EXPECT_TRUE(DrewChild("##library_panel"));
    GetUIState().currentTab = TabProject;
    Frame();
    EXPECT_TRUE(DrewChild("##projectscroll"));
    for (const Case& c : cases) {
        GetUIState().currentTab = c.tab;
        GetUIState().pictureOut = c.out;
        Frame();
        // The Events tab is drawn for real, as its inspector's child region.
        EXPECT_TRUE(DrewChild(c.panel)) << c.tab;
        EXPECT_TRUE(DrewChild("##timeline")) << c.tab;
    }
}

TEST_F(MainWindowTest, DraggedAudioLandsOnTheLibraryOrABedBesideThePicture) {
    ProjectModel& model = TestProject().model;
    model.events.assign(2, SyncEvent{});
    // The bed needs a target: event 1 has the bed shape and is made the current event below.
    // Without that the left half of the Events panel would have nothing to offer the audio to.
    model.events[1].shape = ShapeBed;
    UIState& ui = GetUIState();
    ui.currentEvent = 1;
    DropHoverState& drag = GetDropHover();
    // The panel runs from 672.64 to 1280, so each half is 303.68 wide and the border lies at
    // 976.32. The two rows for the halves use 677.64 and 981.32, one on each side. Downwards the
    // panel ends at 40.4 + 273.6 = 314, and the row below it uses 315.
    const float panelLeft = 672.64f, panelHalf = (1280.0f - panelLeft) / 2, top = kTitle;
    struct Case {
        int tab;
        bool audio;
        float x, y;
        bool library, bed;
    } cases[] = {
        {TabLibrary, true, 1200, top + 10, true, false},
        {TabLibrary, true, panelLeft - 5, top + 10, false, false},     // over the picture
        {TabLibrary, true, 1200, top + 273.6f + 1, false, false},      // over the transport bar
        {TabLibrary, false, 1200, top + 10, false, false},
        {TabEvents, true, panelLeft + 5, top + 10, false, true},
        {TabEvents, true, panelLeft + panelHalf + 5, top + 10, false, false},  // the panel's right half
        {TabEvents, true, panelLeft + 5, top - 1, false, false},
    };
    for (const Case& c : cases) {
        ui.currentTab = c.tab;
        drag.hasAudio = c.audio;
        drag.x = c.x;
        drag.y = c.y;
        Frame();
        EXPECT_EQ(ui.dropOverLibrary, c.library) << c.tab << " " << c.x << "," << c.y;
        EXPECT_EQ(ui.dropOverBed, c.bed) << c.tab << " " << c.x << "," << c.y;
    }
}

// Busy work that runs until released (or cancelled), as a long load does.
std::atomic<bool> g_releaseBusy{false};
void StartHeldBusyWork() {
    // Has to be cleared before the work starts. The previous round left it true, and the new work
    // would end at once.
    g_releaseBusy = false;
    StartBusyWork(
        "Loading audio\xE2\x80\xA6",
        [] {
            BusyWorkState& bw = GetBusyWork();
            while (!g_releaseBusy && !bw.cancelRequested) std::this_thread::sleep_for(std::chrono::milliseconds(1));
            // The release store makes everything the worker wrote before it visible to a thread
            // that reads done with acquire ordering.
            bw.done.store(true, std::memory_order_release);
        },
        false, -1.0f);
}

TEST_F(MainWindowTest, FilesDroppedWhileBusyStillGoWhereTheyWereDropped) {
    ProjectModel& model = TestProject().model;
    UIState& ui = GetUIState();
    LibraryCollection& collection = GetLibraryCollection();
    collection.libraries.clear();
    collection.indexFolder = root_ + "/Libraries";
    std::filesystem::create_directories(collection.indexFolder);
    std::vector<std::string> files;
    for (const char* name : {"Door.wav", "Rain.wav"}) {
        files.push_back(root_ + "/" + name);
        wavfixture::WavSpec spec;
        spec.frames = 4800 + 100 * static_cast<int>(files.size());  // two files, not one twice
        ASSERT_TRUE(wavfixture::WriteWav(files.back(), spec));
    }
    const float panelLeft = 672.64f;
    struct Case {
        int tab;
        float x;
        bool library;
    } cases[] = {{TabLibrary, 1200.0f, true}, {TabEvents, panelLeft + 5.0f, false}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.tab);
        // Fresh events for each round, so files pinned in one round cannot be counted in the next.
        model.events.assign(2, SyncEvent{});
        model.events[1].shape = ShapeBed;
        ui.currentEvent = 1;
        ui.selectedEvents = {1};
        ui.currentTab = c.tab;
        StartHeldBusyWork();
        BusyFrames(3);
        ASSERT_TRUE(GetBusyWork().busy.load());

        // As the window hands a drop over: the hover, one frame, then the files.
        SetDropHover(files, c.x, kTitle + 10.0f, false, 1.0f);
        // The frame between hover and drop turns the pointer position into the drop flags, which
        // are checked before the files are handed over.
        BusyFrames(1);
        ASSERT_TRUE(c.library ? ui.dropOverLibrary : ui.dropOverBed);
        ASSERT_TRUE(Drop(files, c.x, kTitle + 10.0f, false, 1.0f));
        BusyFrames(5);
        EXPECT_EQ(ui.droppedAudioFiles.size(), 2u) << "the drop waits for the busy work";
        // The flags are down while the files still wait, so the target must have been remembered
        // at the moment of the drop. Reading the flags when the work ends would send the files
        // elsewhere.
        EXPECT_FALSE(ui.dropOverLibrary || ui.dropOverBed) << "the drag is over";

        g_releaseBusy = true;
        // The limit turns a drop that is never taken up into a failed assertion instead of an
        // endless loop.
        const auto limit = std::chrono::steady_clock::now() + std::chrono::seconds(5);
        // Waits for both conditions: the list must have been taken up, and no work may still be
        // running when the results are read.
        while ((!ui.droppedAudioFiles.empty() || GetBusyWork().busy.load()) &&
               std::chrono::steady_clock::now() < limit)
            BusyFrames(1);
        ASSERT_TRUE(ui.droppedAudioFiles.empty());
        ASSERT_EQ(model.events.size(), 2u) << "no Clip events at the playhead";
        if (c.library) {
            ASSERT_EQ(collection.libraries.size(), 1u);
            EXPECT_EQ(collection.libraries[0].files.size(), 2u);
        } else {
            EXPECT_EQ(model.events[1].pinnedFiles.size(), 2u);
        }
    }
    // Removes the library and the index folder under this test's own root, so later tests do not
    // work with them.
    collection.libraries.clear();
    collection.indexFolder.clear();
}

}  // namespace

TEST(TitleBarTest, TabLabelsEaseAtThirteenPerSecond) {
    // A step covers 13 * seconds of the remaining distance: 13 * 0.02 = 0.26 up from 0, or down
    // from 1 to 0.74. Time is capped at 0.025 s, so half a second gives 0.325 and a stall cannot
    // carry the blend past its target.
    struct Case {
        float blend, target, seconds, want;
    } cases[] = {
        {0.0f, 1.0f, 0.02f, 0.26f},
        {0.0f, 1.0f, 0.5f, 0.325f},  // a long frame counts as 25 ms
        {1.0f, 0.0f, 0.02f, 0.74f},
        {0.997f, 1.0f, 0.001f, 1.0f},  // close enough snaps
        {0.5f, 0.5f, 0.02f, 0.5f},
    };
    for (const Case& c : cases)
        EXPECT_NEAR(StepTabLabelBlend(c.blend, c.target, c.seconds), c.want, 1e-6) << c.blend << "->" << c.target;
}

TEST(TitleBarTest, ALabelSplitsIntoGlyphAndName) {
    EXPECT_EQ(TabGlyph(kMainTabs[0].label), "\xEF\x97\xBD");
    EXPECT_EQ(TabName(kMainTabs[0].label), "Events");
    EXPECT_EQ(TabName(kMainTabs[6].label), "Settings");
    // Without a separator the whole text counts as the glyph and is cut to 15 bytes, so a
    // malformed label still gives a short string.
    EXPECT_EQ(TabGlyph("no separator at all here"), "no separator at");  // 15 bytes at most
}
