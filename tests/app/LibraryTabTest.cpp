// The Library tab in headless frames through DrawUI: the cards in name
// order, selection and the group toggle of "In this project", Add Folder,
// the scan card and its cancel, the queue, and each card's menu.
#include <gtest/gtest.h>

#include <imgui.h>
#include <imgui_internal.h>

#include <chrono>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "AppTestSupport.h"
#include "HeadlessWindowTest.h"
#include "ui/AppState.h"
#include "app/DrawUI.h"
#include "app/MainWindowHooks.h"
#include "app/ShellState.h"
#include "app/TitleBar.h"
#include "build/Recipes.h"
#include "core/FixedText.h"
#include "library/LibraryCollection.h"
#include "library/LibraryIndex.h"
#include "library/LibraryScanPump.h"
#include "library/MissingSources.h"
#include "platform/Images.h"
#include "platform/PlatformHooks.h"
#include "project/Prefs.h"
#include "project/ProjectSession.h"
#include "tests/library/WavFixture.h"
#include "tests/platform/HeadlessImGui.h"
#include "tests/project/UserFolderEnv.h"
#include "tests/ui/DrawRecording.h"
#include "ui/DropHover.h"
#include "ui/library/LibraryTab.h"
#include "ui/FontSet.h"
#include "ui/ThemePalette.h"
#include "ui/UILayout.h"
#include "ui/UIState.h"
#include "ui/library/LibraryActions.h"
#include "ui/library/LibraryTabState.h"
#include "ui/widgets/SmallWidgets.h"
#include "tests/common/TestProject.h"

namespace fs = std::filesystem;

namespace {

// Draws the interface frame by frame with the Library tab open, feeds it pointer, key and text
// input, and checks what changes in the library collection, the tab state and the project. Places
// to click are worked out from the layout's font size, or found by moving the pointer until the
// wanted item id is hovered, so the helpers have to follow the tab's layout. Sound folders and
// index files are written under the test's root folder. The state is shared by the process, so
// teardown joins the library threads first and then empties it.
class LibraryTabTest : public HeadlessWindowTest {
protected:
    void SetUp() override {
        if (!SetUpWindowTest()) GTEST_SKIP() << "fonts missing (scripts/setup makes them)";
        ResetAppStates();
        Forget();
        UseFakeClock(100.0);
        GetUIState().launcherDismissed = true;
        GetPlatformHooks().drawCaptionButtons = &DrawCaptionButtons;
        ModelHooks hooks;
        SetModelHooks(std::move(hooks));
        SetLibraryTabCollection(&GetLibraryCollection());
        GetLibraryCollection().indexFolder = root_ + "/index";
        fs::create_directories(root_ + "/index");
        ImGui::GetIO().DisplaySize = ImVec2(1280, 720);
        headless::MouseAway();
        Frames(3);  // past the start-up steps
        GetUIState().currentTab = TabLibrary;
    }
    void TearDown() override {
        // TearDown also runs after a skipped SetUp, and then there is nothing here to undo.
        if (!fontsBuilt_) return;
        LibraryCollection& c = GetLibraryCollection();
        c.scanning = false;
        // Some tests raise the scanning flag with no thread behind it, so joinable has to be asked
        // first. A thread that was started must be joined, as destroying one that is still
        // joinable ends the program.
        if (c.scanThread.joinable()) c.scanThread.join();
        if (c.identityThread.joinable()) c.identityThread.join();
        WaitForLibraryTables(c);
        // Emptied only after the joins, since a running thread could still be using the
        // collection.
        c.libraries.clear();
        c.scanQueue.clear();
        c.scanQueueLabels.clear();
        c.indexFolder.clear();
        c.lastFolderCheck = 0.0;
        {
            std::lock_guard<std::mutex> lock(c.finishedScansMutex);
            c.finishedScans.clear();
        }
        PendingLibraryFolders().clear();
        ResetAppStates();
        Forget();
        RemoveCoreServices();
        GetPlatformHooks() = PlatformHooks{};
        ProjectModel& model = TestProject().model;
        model.events.clear();
        {
            std::lock_guard<std::recursive_mutex> lock(model.blocksMutex);
            model.blocks.clear();
        }
        SetInterfaceClock(nullptr);
        ImGuiIO& io = ImGui::GetIO();
        // A failed ASSERT leaves a test early, possibly with a modifier key still held down.
        io.KeyShift = io.KeySuper = io.KeyAlt = false;
        UserFolderEnv::TearDown();
    }
    static void Forget() {
        GetPreferences() = Preferences{};
        GetShellState() = ShellState{};
        GetProjectSession() = ProjectSession{};
        GetRecipeList().clear();
        GetDropHover() = DropHoverState{};
        GetLibraryTabState() = LibraryTabState{};
    }
    // Takes the pointer away and draws once more afterwards, so that no hover is carried into the
    // next step.
    static void Click(ImVec2 p) {
        headless::Click(p, [] { Frame(); });
        headless::MouseAway();
        Frame();
    }
    // ImGui builds a child window's full name from its parent's name and an id, so the search
    // looks for the given part. Windows no longer drawn stay in the list, hence the Active check.
    // Gives null when none matches.
    static ImGuiWindow* Child(const char* name) {
        for (ImGuiWindow* w : ImGui::GetCurrentContext()->Windows)
            if (w->Active && std::string(w->Name).find(name) != std::string::npos) return w;
        return nullptr;
    }
    // Where the k-th card of the list (scan and queued cards first) lies.
    static ImRect Card(int k) {
        ImGuiWindow* list = Child("##libscroll");
        // ASSERT cannot be used in a function that returns a value, so the failure is recorded
        // here and an empty rectangle goes back.
        EXPECT_NE(list, nullptr);
        if (!list) return ImRect();
        const float e = GetUILayout().fontSize;
        // A card is 2.6 font sizes high with a gap of 0.25. At a font size of 16 that makes a step
        // of 45.6, so card 2 starts 91.2 below the first. k is not checked: one past the last card
        // gives the empty place below.
        const float step = 2.6f * e + 0.25f * e;
        const ImVec2 start = list->DC.CursorStartPos;
        const float width = list->WorkRect.Max.x - start.x;
        return ImRect(ImVec2(start.x, start.y + k * step), ImVec2(start.x + width, start.y + k * step + 2.6f * e));
    }
    // A point on the card away from its controls.
    static ImVec2 CardBody(int k) {
        const ImRect r = Card(k);
        return ImVec2(r.Min.x + r.GetWidth() * 0.45f, r.GetCenter().y);
    }
    static ImVec2 CardRightButton(int k) {
        const ImRect r = Card(k);
        const float e = GetUILayout().fontSize;
        // The button is e + 4 wide and ends 0.45 e before the card's right edge, so at a font size
        // of 16 its centre is 17.2 from that edge. On a library card it opens the menu, on the
        // scan card it cancels, and on a queued card it removes the folder.
        return ImVec2(r.Max.x - 0.45f * e - (e + 4.0f) * 0.5f, r.GetCenter().y);
    }
    static ImVec2 CardCheckbox(int k) {
        const ImRect r = Card(k);
        const float e = GetUILayout().fontSize;
        // At a font size of 16 this is 13.6 in from the card's left edge.
        return ImVec2(r.Min.x + 0.6f * e + 4.0f, r.GetCenter().y);
    }
    // Moves the pointer over the area until the item of that id is hovered.
    static bool HoverItem(ImGuiID id, const ImRect& area, ImVec2* at) {
        // Each probe draws a frame with the button up, so the search presses nothing. The steps
        // are 4 down and 24 across, so a narrower item can be missed. The position is written only
        // when the item is found.
        for (float y = area.Min.y + 2; y < area.Max.y; y += 4)
            for (float x = area.Min.x + 6; x < area.Max.x; x += 24) {
                headless::MouseAt(ImVec2(x, y), false);
                Frame();
                if (ImGui::GetCurrentContext()->HoveredId == id) {
                    *at = ImVec2(x, y);
                    return true;
                }
            }
        return false;
    }
    // The innermost open popup's window.
    static ImGuiWindow* OpenPopup() {
        ImGuiContext& g = *ImGui::GetCurrentContext();
        // The last entry is the innermost popup. Its window can still be null when the popup was
        // opened but not drawn yet.
        return g.OpenPopupStack.empty() ? nullptr : g.OpenPopupStack.back().Window;
    }
    // Clicks the open popup's item with that label.
    static bool ClickPopupItem(const std::string& label) {
        ImGuiWindow* popup = OpenPopup();
        if (!popup) return false;
        // ImGui makes an item's id from its label and the id of the window it is in. The label
        // must therefore match byte for byte, icon and gap included.
        const ImGuiID id = ImHashStr(label.c_str(), 0, popup->ID);
        // A strip of 60 along the left edge is enough, as it lets the search try x at 6, 30 and
        // 54.
        const ImRect area(popup->Pos, ImVec2(popup->Pos.x + 60, popup->Pos.y + popup->Size.y));
        ImVec2 at;
        // False means that no such item is offered, which some tests expect. Nothing has been
        // pressed then, and the popup is left as it was.
        if (!HoverItem(id, area, &at)) return false;
        headless::MouseAt(at, true);
        Frame();
        headless::MouseAt(at, false);
        Frame();
        return true;
    }
    static void OpenMenu(int k) {
        headless::MouseAt(CardBody(k), false);
        Frame();
        Click(CardRightButton(k));
    }
    std::string Folder(const std::string& name, int sounds) {
        const std::string folder = root_ + "/sounds/" + name;
        fs::create_directories(folder);
        for (int i = 0; i < sounds; ++i) {
            wavfixture::WavSpec spec;
            // Each sound gets its own length, so no two files in the folder are alike.
            spec.frames = 4096 + i;
            EXPECT_TRUE(wavfixture::WriteWav(folder + "/s" + std::to_string(i) + ".wav", spec));
        }
        return folder;
    }
    // Adds a library whose folder exists but is empty on disk, with the given number of blank file
    // entries. The reference points into the collection, so it should not be kept across another
    // AddLibrary.
    SFXLibrary& AddLibrary(const std::string& name, size_t files) {
        SFXLibrary lib;
        lib.name = name;
        lib.folder = Folder(name, 0);
        lib.files.resize(files);
        LibraryCollection& c = GetLibraryCollection();
        // The index is written before the move below, which leaves lib without its contents.
        EXPECT_TRUE(WriteLibraryIndex(lib, IndexPathFor(c, name)));
        c.libraries.push_back(std::move(lib));
        return c.libraries.back();
    }
};

// Part of the menu labels and so of their ids; a different gap would make ClickPopupItem miss
// every item.
const std::string kIconGap = "  ";

TEST_F(LibraryTabTest, CardsFollowTheNamesAndClicksSelect) {
    AddLibrary("alpha", 1);
    AddLibrary("Beta", 999);
    AddLibrary("ALPHA2", 1000);
    Frame();
    LibraryTabState& st = GetLibraryTabState();
    // The entries are indices into the collection, not positions. Compared without regard to case,
    // alpha (0) and ALPHA2 (2) come before Beta, which was added second and is 1.
    EXPECT_EQ(st.displayOrder, (std::vector<int32_t>{0, 2, 1}));
    // Shown as alpha, ALPHA2, Beta: a click on each card selects its library.
    const int expected[] = {0, 2, 1};
    for (int k = 0; k < 3; ++k) {
        Click(CardBody(k));
        EXPECT_EQ(st.selection, (std::set<int32_t>{expected[k]})) << k;
    }
    // Shift extends from the anchor (Beta) up to alpha, in display order.
    ImGui::GetIO().KeyShift = true;
    Click(CardBody(0));
    ImGui::GetIO().KeyShift = false;
    EXPECT_EQ(st.selection, (std::set<int32_t>{0, 1, 2}));
    EXPECT_EQ(GetLibraryTabState().coverage.libraryCount, 3);
    // Unticking one of three selected unticks all three; the coverage follows on that frame.
    Click(CardCheckbox(1));
    for (const SFXLibrary& lib : GetLibraryCollection().libraries) EXPECT_FALSE(lib.enabled) << lib.name;
    EXPECT_EQ(GetLibraryTabState().coverage.libraryCount, 0);
    // With one selected, only that one changes.
    Click(CardBody(2));
    Click(CardCheckbox(2));
    // The card at position 2 is Beta, which is library 1.
    EXPECT_TRUE(GetLibraryCollection().libraries[1].enabled);
    EXPECT_FALSE(GetLibraryCollection().libraries[0].enabled);
    EXPECT_EQ(GetLibraryTabState().coverage.libraryCount, 1);
}

TEST_F(LibraryTabTest, AddFolderAsksForAFolderAndScansIt) {
    const std::string folder = Folder("Rain", 2);
    int asked = 0;
    GetPlatformHooks().pickFolder = [&] {
        ++asked;
        // The slash at the end must not matter: the library is still named Rain, and the second
        // pick is still known as the same folder.
        return folder + "/";
    };
    Frame();
    ImGuiWindow* panel = Child("##library_panel");
    ASSERT_NE(panel, nullptr);
    const UILayout& l = GetUILayout();
    const float footer = ImGui::GetFrameHeight() + 0.6f * l.fontSize;
    // The button sits in the footer strip at the panel's lower end; the point is half a strip up
    // and 30 past the margin of 16.
    const ImVec2 button(panel->Pos.x + 16 + 30, panel->Pos.y + l.videoHeight - footer * 0.5f);
    Click(button);
    EXPECT_EQ(asked, 1);
    LibraryCollection& c = GetLibraryCollection();
    // Two small files can be scanned before the click's last frame is over, so a finished scan
    // counts as well.
    EXPECT_TRUE(c.scanning || !c.libraries.empty());
    EXPECT_TRUE(FramesUntil([&] {
        Frame();
        return !c.scanning && c.libraries.size() == 1;
    }));
    ASSERT_EQ(c.libraries.size(), 1u);
    EXPECT_EQ(c.libraries[0].name, "Rain");
    EXPECT_EQ(c.libraries[0].files.size(), 2u);
    // The same folder again adds nothing.
    Click(button);
    EXPECT_EQ(asked, 2);
    EXPECT_FALSE(c.scanning);
    EXPECT_TRUE(c.scanQueue.empty());
}

TEST_F(LibraryTabTest, TheScanCardShowsProgressAndCancels) {
    LibraryCollection& c = GetLibraryCollection();
    // A scan as the tab sees it; no thread runs behind it.
    c.scanning = true;
    c.scanProgress = 0.5f;
    c.scanDone = 5;
    c.scanTotal = 10;
    SetFixedText(c.scanFolderLabel, "Rain");
    Frame();
    ImGuiWindow* list = Child("##libscroll");
    ASSERT_NE(list, nullptr);
    // The two parts of the bar are told apart by colour and opacity alone, so these values have to
    // match the ones the card draws with.
    const auto shapes = drawrec::ShapesFrom(*list->DrawList, 0);
    const drawrec::Shape* fill = drawrec::Find(shapes, ColorWithAlpha(GetThemePalette().accent, 200));
    const drawrec::Shape* track = drawrec::Find(shapes, ColorWithAlpha(GetThemePalette().cardBg, 120));
    ASSERT_NE(fill, nullptr);
    ASSERT_NE(track, nullptr);
    // Both are drawn alike from the same left edge, so the anti-aliasing
    // inset the measured boxes lack is the same for both: the fill falls
    // short of the track by the part of the bar still to go.
    EXPECT_NEAR(fill->min.x, track->min.x, 1e-3f);
    // At 0.5 done, the fill must be half of the bar's width shorter than the track.
    EXPECT_NEAR(fill->max.x - fill->min.x, (track->max.x - track->min.x) - kScanProgressBarWidth * (1.0f - 0.5f),
                1e-3f);
    // The empty state stays away while a scan runs.
    Click(CardRightButton(0));
    EXPECT_FALSE(c.scanning);
}

TEST_F(LibraryTabTest, RemovingTheSecondQueuedFolderKeepsTheOthers) {
    LibraryCollection& c = GetLibraryCollection();
    c.scanning = true;  // held, so the queue stays put
    c.scanSettings.folder = Folder("Running", 0);
    for (const char* name : {"One", "Two", "Three"}) PendingLibraryFolders().push_back({Folder(name, 0)});
    // This frame moves the pending folders into the queue in the order they were added.
    Frame();
    ASSERT_EQ(c.scanQueueLabels, (std::vector<std::string>{"One", "Two", "Three"}));
    Click(CardRightButton(2));  // the scan card, then One, Two
    EXPECT_EQ(c.scanQueueLabels, (std::vector<std::string>{"One", "Three"}));
    // The labels and the queue run side by side, so both must lose the same entry; Three moves up
    // to index 1 in each.
    ASSERT_EQ(c.scanQueue.size(), 2u);
    EXPECT_EQ(fs::path(c.scanQueue[1].folder).filename(), "Three");
}

TEST_F(LibraryTabTest, RenameFromTheMenuRewritesTheFilters) {
    AddLibrary("Rain", 3);
    ProjectModel& model = TestProject().model;
    model.events.resize(1);
    SetFixedText(model.events[0].libFilter, "Rain, Wind");
    GetRecipeList().resize(1);
    // The spaces around the name must not keep the filter from matching.
    SetFixedText(GetRecipeList()[0].libFilter, " Rain ");
    Frame();
    OpenMenu(0);
    ASSERT_NE(OpenPopup(), nullptr);
    ASSERT_TRUE(ClickPopupItem("\xEF\x8C\x83" + kIconGap + "Rename"));
    LibraryTabState& st = GetLibraryTabState();
    EXPECT_EQ(st.renameIndex, 0);
    // The field has to take the focus first, or the typed characters would not reach it.
    Frames(2);
    EXPECT_FALSE(st.renameFocusPending);
    // The whole name is selected: typing replaces it.
    for (char ch : std::string("Storm")) ImGui::GetIO().AddInputCharacter(ch);
    Frame();
    EXPECT_STREQ(st.renameText, "Storm");
    Click(CardBody(3));  // below the card: the field loses the focus and the edit ends
    EXPECT_EQ(st.renameIndex, -1);
    EXPECT_EQ(GetLibraryCollection().libraries[0].name, "Storm");
    // Only the matching name is replaced, and the list is joined again without the space after the
    // comma.
    EXPECT_STREQ(model.events[0].libFilter, "Storm,Wind");
    EXPECT_STREQ(GetRecipeList()[0].libFilter, "Storm");
}

TEST_F(LibraryTabTest, RemoveAsksOnceMoreThenRemoves) {
    AddLibrary("Keep", 1);
    AddLibrary("Gone", 1);
    Frame();
    OpenMenu(0);  // "Gone" sorts first
    const std::string remove = "\xEF\x87\xB8" + kIconGap + "Remove";
    ASSERT_TRUE(ClickPopupItem(remove));
    LibraryTabState& st = GetLibraryTabState();
    // Holds the index in the collection, where Gone is 1, although its card is at position 0.
    EXPECT_EQ(st.pendingRemoveConfirm, 1);
    ASSERT_NE(OpenPopup(), nullptr);  // still open
    // The first click only changed the item's label. That gives it a new id, so it has to be
    // looked up again.
    ASSERT_TRUE(ClickPopupItem("\xEF\x87\xB8" + kIconGap + "Confirm remove?"));
    Frame();
    LibraryCollection& c = GetLibraryCollection();
    ASSERT_EQ(c.libraries.size(), 1u);
    EXPECT_EQ(c.libraries[0].name, "Keep");
    EXPECT_EQ(st.pendingRemoveConfirm, -1);
    EXPECT_FALSE(fs::exists(IndexPathFor(c, "Gone")));
}

TEST_F(LibraryTabTest, AltTurnsRescanIntoRescanAllFiles) {
    SFXLibrary& lib = AddLibrary("Rain", 0);
    // Copied now, because the rescan can change the entry that lib refers to.
    const std::string folder = lib.folder;
    // The sound is added after the library was stored with no files, so the rescan has exactly one
    // to find.
    Folder("Rain", 1);
    Frame();
    OpenMenu(0);
    ImGuiIO& io = ImGui::GetIO();
    io.KeyAlt = true;
    // The open menu has to be drawn once with Alt held before the changed label can be found.
    Frame();
    ASSERT_TRUE(ClickPopupItem("\xEF\x80\xA1" + kIconGap + "Rescan All Files"));
    io.KeyAlt = false;
    LibraryCollection& c = GetLibraryCollection();
    EXPECT_TRUE(FramesUntil([&] {
        Frame();
        return !c.scanning && c.libraries.size() == 1 && c.libraries[0].files.size() == 1;
    }));
    EXPECT_EQ(c.libraries[0].folder, folder);
}

TEST_F(LibraryTabTest, ARightClickOnACardOpensItsMenu) {
    const std::string folder = AddLibrary("Doors", 1).folder;
    std::vector<std::string> revealed;
    GetPlatformHooks().revealInExplorer = [&](const std::string& path) { revealed.push_back(path); };
    Frame();
    const ImVec2 at = CardBody(0);
    headless::MouseAt(at, false);
    Frame();
    ImGuiIO& io = ImGui::GetIO();
    // Button 1 is the right one in ImGui. Press and release get a frame each, as with a left
    // click.
    io.MouseDown[1] = true;
    Frame();
    io.MouseDown[1] = false;
    Frame();
    ASSERT_TRUE(ClickPopupItem("\xEF\x81\xBB" + kIconGap + "Show in Files")) << "the card's own menu is up";
    EXPECT_EQ(revealed, std::vector<std::string>{folder});
}

TEST_F(LibraryTabTest, AnOfflinePaletteOffersRelinkButNoRescan) {
    // Holds s0.wav, the same file name the missing library lists, so the relink can find it in the
    // new folder.
    const std::string moved = Folder("Moved", 1);
    SFXLibrary& lib = AddLibrary("Pal", 0);
    lib.savedPalette = true;
    lib.folderMissing = true;
    lib.folder = root_ + "/sounds/Gone";
    lib.files.resize(1);
    lib.files[0].path = root_ + "/sounds/Gone/s0.wav";
    std::vector<std::string> revealed;
    GetPlatformHooks().revealInExplorer = [&](const std::string& path) { revealed.push_back(path); };
    int picked = 0;
    GetPlatformHooks().pickFolder = [&] {
        ++picked;
        return moved;
    };
    ProjectModel& model = TestProject().model;
    {
        std::lock_guard<std::recursive_mutex> lock(model.blocksMutex);
        model.blocks.resize(1);
        // The project uses the sound by its old path, to show that a relink reaches the blocks as
        // well.
        model.blocks[0].filepath = root_ + "/sounds/Gone/s0.wav";
    }
    Frame();
    OpenMenu(0);
    // Both searches must come back empty. As they press nothing, the menu is still open for
    // Relink.
    EXPECT_FALSE(ClickPopupItem("\xEF\x80\xA1" + kIconGap + "Rescan"));
    EXPECT_FALSE(ClickPopupItem("\xEF\x81\xBB" + kIconGap + "Show in Files"));
    ASSERT_TRUE(ClickPopupItem("\xEF\x81\xBB" + kIconGap + "Relink\xE2\x80\xA6"));
    EXPECT_EQ(picked, 1);
    EXPECT_TRUE(revealed.empty());
    const SFXLibrary& now = GetLibraryCollection().libraries[0];
    EXPECT_EQ(now.folder, moved);
    EXPECT_FALSE(now.folderMissing);
    EXPECT_EQ(model.blocks[0].filepath, moved + "/s0.wav");
}

TEST_F(LibraryTabTest, EscapeKeepsTheOldNameWithoutAToast) {
    AddLibrary("Rain", 1);
    Frame();
    BeginLibraryRename(GetLibraryTabState(), GetLibraryCollection(), 0);
    Frames(2);
    LibraryTabState& st = GetLibraryTabState();
    ASSERT_FALSE(st.renameFocusPending);
    ImGuiIO& io = ImGui::GetIO();
    // Text is typed first so that Escape has a changed name to throw away.
    for (char ch : std::string("Storm")) io.AddInputCharacter(ch);
    Frame();
    const int saved = io.KeyMap[ImGuiKey_Escape];
    constexpr int kEscapeSlot = 27;
    // Binds Escape to a key slot for this one press; the earlier binding is put back below.
    io.KeyMap[ImGuiKey_Escape] = kEscapeSlot;
    io.KeysDown[kEscapeSlot] = true;
    Frame();
    io.KeysDown[kEscapeSlot] = false;
    Frame();
    io.KeyMap[ImGuiKey_Escape] = saved;
    EXPECT_EQ(st.renameIndex, -1);
    EXPECT_EQ(GetLibraryCollection().libraries[0].name, "Rain");
    EXPECT_TRUE(GetStatusToast().text.empty());
}

TEST_F(LibraryTabTest, AnOfflineLibraryHasNoCheckboxAndCountsForNothing) {
    SFXLibrary& lib = AddLibrary("Gone", 5);
    lib.folderMissing = true;
    Frame();
    Click(CardCheckbox(0));
    EXPECT_TRUE(GetLibraryCollection().libraries[0].enabled);  // no checkbox to untick
    // The library still counts as enabled, yet neither it nor its 5 files may show in the coverage
    // while the folder is missing.
    EXPECT_EQ(GetLibraryTabState().coverage.libraryCount, 0);
    EXPECT_EQ(GetLibraryTabState().coverage.fileCount, 0);
}

}  // namespace
