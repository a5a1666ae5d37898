// The Project tab in headless frames of the whole window: its sections, the
// templates menu's track-list import through a fake open-file hook, and the
// tab while an export runs. Also a new project taking the default template.
#include <gtest/gtest.h>

#include <imgui.h>
#include <imgui_internal.h>

#include <algorithm>
#include <filesystem>
#include <string>

#include "AppTestSupport.h"
#include "HeadlessFonts.h"
#include "ui/AppState.h"
#include "app/ApplicationCommands.h"
#include "app/CommandInput.h"
#include "app/DrawUI.h"
#include "app/DropTarget.h"
#include "app/ProjectCommands.h"
#include "app/ShellState.h"
#include "core/BusLanes.h"
#include "core/FixedText.h"
#include "core/ModelHooks.h"
#include "delivery/BusTemplates.h"
#include "engine/AudioMixerState.h"
#include "engine/EventRenderQueue.h"
#include "platform/Images.h"
#include "platform/PlatformHooks.h"
#include "project/Prefs.h"
#include "project/ProjectSession.h"
#include "tests/delivery/RppTrackFixture.h"
#include "tests/platform/HeadlessImGui.h"
#include "tests/project/UserFolderEnv.h"
#include "tests/protools/SessionInfoFixture.h"
#include "ui/FontSet.h"
#include "ui/UIState.h"
#include "ui/export/BusLayout.h"
#include "ui/export/ProjectColumn.h"
#include "ui/timeline/TimelineState.h"
#include "video/VideoPlayer.h"
#include "tests/common/TestProject.h"

namespace {

class ProjectTabTest : public UserFolderEnv {
protected:
    static void SetUpTestSuite() { fontsBuilt_ = CreateContextWithProgramFonts(); }
    static void TearDownTestSuite() { DestroyContextWithProgramFonts(); }
    void SetUp() override {
        if (!fontsBuilt_) GTEST_SKIP() << "fonts missing (scripts/setup makes them)";
        UserFolderEnv::SetUp();
        ResetAppStates();
        Forget();
        GetUIState() = UIState{};  // a modal or drag another suite left would take the clicks
        // The start-up steps (audio loading and the launcher) ran once for the process.
        GetUIState().startupStepsA = GetUIState().startupStepsB = true;
        GetUIState().frameCounter = 2;
        GetUIState().launcherDecided = true;
        GetUIState().launcherDismissed = true;
        GetUIState().currentTab = TabProject;
        ImGui::GetIO().DisplaySize = ImVec2(1280, 720);
        // What earlier tests installed comes back afterwards.
        savedHooks_ = GetModelHooks();
        ModelHooks hooks = savedHooks_;
        SetModelHooks(std::move(hooks));
        ForgetToolkitState();
        // Audio work other tests queued would start busy work in the first frame.
        ResetEventRenderQueue(TestProject().mixer);
        {
            AudioMixerState& mixer = TestProject().mixer;
            std::lock_guard<std::mutex> lock(mixer.pendingMutex);
            mixer.pendingEventRenders.clear();
        }
        // A fresh context places and fades in its windows over the first frames.
        for (int i = 0; i < 4; ++i) Frame();
        ASSERT_FALSE(IsBusyOrExporting()) << GetBusyWork().busyText;
    }
    // Popups, the active field and typed characters outlive a test in the shared context.
    static void ForgetToolkitState() {
        ImGuiContext& g = *ImGui::GetCurrentContext();
        g.OpenPopupStack.clear();
        ImGui::ClearActiveID();
        ImGui::GetIO().InputQueueCharacters.clear();
        headless::MouseAway();
    }
    void TearDown() override {
        if (!fontsBuilt_) return;
        ForgetToolkitState();
        ResetAppStates();
        Forget();
        SetBusyWorkHooks({});
        SetModelHooks(savedHooks_);
        GetPlatformHooks() = PlatformHooks{};
        UserFolderEnv::TearDown();
    }
    static void Forget() {
        GetPreferences() = Preferences{};
        GetShellState() = ShellState{};
        GetProjectSession() = ProjectSession{};
        GetVideoPlayer() = VideoPlayer{};
        GetDropHover() = DropHoverState{};
        GetPendingDrops() = PendingDrops{};
        ProjectModel& model = TestProject().model;
        model.events.clear();
        model.blocks.clear();
        model.hasBlocks = false;
        model.trackLayout = TrackLayout();
        model.scaleType = 0;
        GetBusTemplates().clear();
        CurrentBusTemplateName().clear();
        DefaultBusTemplateName().clear();
        GetProjectTabState() = ProjectTabState{};
        GetStatusToast() = StatusToast{};
        ClearUndoHistory(TestProject());
    }
    // One frame; popup, when set, is opened first as its button would.
    // Returns the text drawn: the toolkit's log ends with each top-level
    // window and hands its text over as clipboard text, so it is collected
    // there and logging starts again for the next window.
    static std::string Frame(ImGuiID popup = 0) {
        static std::string logged;
        logged.clear();
        ImGuiIO& io = ImGui::GetIO();
        io.SetClipboardTextFn = [](void*, const char* text) { logged += text; };
        ImGui::NewFrame();
        if (popup) ImGui::OpenPopupEx(popup);
        ImGui::LogToClipboard();
        DrawUI(TestProject());
        ImGui::LogFinish();
        ImGui::Render();
        return logged;
    }
    static ImGuiWindow* WindowNamed(const std::string& part) {
        for (ImGuiWindow* w : ImGui::GetCurrentContext()->Windows)
            if (w->Active && std::string(w->Name).find(part) != std::string::npos) return w;
        return nullptr;
    }
    static ImGuiID ScrollId(const char* id) {
        ImGuiWindow* scroll = WindowNamed("##projectscroll");
        return scroll ? ImHashStr(id, 0, scroll->ID) : 0;
    }
    // The templates menu, opened and measured.
    static ImGuiWindow* OpenTemplatesMenu(std::string* text) {
        Frame();
        const ImGuiID menu = ScrollId("##busTplMenu");
        Frame(menu);
        *text = Frame();
        char name[32];
        std::snprintf(name, sizeof name, "##Popup_%08x", menu);
        return WindowNamed(name);
    }
    // A click on the last row of a popup.
    static void ClickLastRow(ImGuiWindow* popup) {
        const ImVec2 at(popup->Pos.x + 24.0f, popup->DC.CursorMaxPos.y - ImGui::GetFontSize() * 0.5f);
        headless::Click(at, [] { Frame(); });
        headless::MouseAway();
        Frame();
    }
    // "Import track list…" with the dialog answering path.
    static void ImportTrackListFrom(const std::string& path) {
        GetPlatformHooks().openFile = [path](const std::string&, const std::string&) { return path; };
        std::string text;
        ImGuiWindow* menu = OpenTemplatesMenu(&text);
        ASSERT_NE(menu, nullptr);
        ClickLastRow(menu);
        // The file is read as busy work; its busses land when that is wound up.
        ASSERT_TRUE(FramesUntil([] { return !GetBusyWork().busy.load(); }));
        Frame();
    }
    static bool Has(const std::string& text, const char* part) { return text.find(part) != std::string::npos; }
    static inline bool fontsBuilt_ = false;
    ModelHooks savedHooks_;
};

TEST_F(ProjectTabTest, TheColumnShowsLayoutTimelineAndScale) {
    TestProject().model.scaleType = 4;  // Dorian: a project may hold it, the list does not offer it
    Frame();
    const std::string text = Frame();
    for (const char* part : {"PROJECT", "Track Layout", "Layouts", "Normalize", "FX A", "FX B", "FX C", "Auto",
                             "+ Add bus", "Timeline", "Sample Rate", "48000 Hz", "Framerate", "Start timecode",
                             "00:00:00:00", "Timeline duration", "Musical Scale", "Dorian", "Root note"})
        EXPECT_TRUE(Has(text, part)) << part << "\n" << text;
    EXPECT_FALSE(Has(text, "Video start"));  // no picture loaded

    const ImGuiID scaleCombo = ScrollId("Scale##ms");
    Frame(ImHashStr("##ComboPopup", 0, scaleCombo));
    const std::string list = Frame();
    for (const char* part : {"Off", "Major", "Natural Minor", "Chromatic", "Maj7", "Min7", "Power (1-5)"})
        EXPECT_TRUE(Has(list, part)) << part << "\n" << list;
    const size_t first = list.find("Dorian");
    ASSERT_NE(first, std::string::npos);
    EXPECT_EQ(list.find("Dorian", first + 1), std::string::npos) << list;  // only the preview
    EXPECT_FALSE(Has(list, "Mixolydian"));
}

TEST_F(ProjectTabTest, AnExportGreysOutTheWholeTab) {
    // The share of the column's vertices drawn fully opaque.
    auto brightest = [] {
        ImGuiWindow* scroll = WindowNamed("##projectscroll");
        if (!scroll || scroll->DrawList->VtxBuffer.empty()) return -1.0;
        int opaque = 0;
        for (const ImDrawVert& v : scroll->DrawList->VtxBuffer) opaque += (v.col >> IM_COL32_A_SHIFT) == 255u;
        return static_cast<double>(opaque) / scroll->DrawList->VtxBuffer.Size;
    };
    Frame();
    Frame();
    EXPECT_GT(brightest(), 0.3);
    BusyWorkHooks hooks;
    hooks.exportRunning = [] { return true; };
    SetBusyWorkHooks(hooks);
    Frame();
    const std::string text = Frame();
    EXPECT_TRUE(Has(text, "Track Layout"));
    EXPECT_TRUE(Has(text, "Musical Scale"));
    EXPECT_LT(brightest(), 0.02);
}

TEST_F(ProjectTabTest, ImportTrackListReadsTheFileTheDialogChose) {
    const std::string path = root_ + "/Stage Stems.txt";
    libtest::WriteFile(path, "Dialog\tmono\nDialog\tmono\nMusic\tstereo\n");
    std::string title, extensions, answer = path;
    GetPlatformHooks().openFile = [&](const std::string& t, const std::string& e) {
        title = t;
        extensions = e;
        return answer;
    };
    std::string text;
    ImGuiWindow* menu = OpenTemplatesMenu(&text);
    ASSERT_NE(menu, nullptr);
    for (const char* part : {"Default", "Edit", "Set current as default", "Save current layout as", "Import track list"})
        EXPECT_TRUE(Has(text, part)) << part << "\n" << text;
    ClickLastRow(menu);
    EXPECT_EQ(title, "Import Track List");
    EXPECT_EQ(extensions, "txt,rpp");
    ASSERT_TRUE(FramesUntil([] { return !GetBusyWork().busy.load(); }));
    Frame();
    const TrackLayout& layout = TestProject().model.trackLayout;
    ASSERT_EQ(layout.busCount, 2);
    EXPECT_STREQ(layout.groups[0].name, "Dialog");
    EXPECT_EQ(layout.groups[0].slots[0].n, 2);
    EXPECT_EQ(GetStatusToast().text, "Imported 2 busses from the track list - declarations included");
    const std::string after = Frame();
    EXPECT_TRUE(Has(after, "2 x mono")) << after;
    EXPECT_TRUE(Has(after, "1 x stereo")) << after;

    // A cancelled dialog changes nothing.
    answer.clear();
    menu = OpenTemplatesMenu(&text);
    ASSERT_NE(menu, nullptr);
    ClickLastRow(menu);
    EXPECT_EQ(TestProject().model.trackLayout.busCount, 2);
    EXPECT_EQ(TestProject().history.undoStack.size(), 1u);
}

// A Pro Tools session-info text gives its tracks as busses, and the same file
// still gives its markers to "Import Markers".
TEST_F(ProjectTabTest, ASessionInfoTextGivesBussesAndStillItsMarkers) {
    const std::string path = root_ + "/Reel 1 Stems.txt";
    libtest::WriteFile(path, ptfixture::SessionInfoText());
    ImportTrackListFrom(path);
    const TrackLayout& layout = TestProject().model.trackLayout;
    ASSERT_EQ(layout.busCount, 1);
    EXPECT_STREQ(layout.groups[0].name, "Amb");
    ASSERT_EQ(layout.groups[0].slotCount, 1);
    EXPECT_EQ(layout.groups[0].slots[0].n, 1);
    EXPECT_EQ(layout.groups[0].slots[0].fmt, 1);
    EXPECT_EQ(GetStatusToast().text, "Imported 1 busses from the track list - declarations included");

    TimelineState& timeline = GetTimelineState();
    timeline.importedMarkers.clear();
    DispatchCommand(TestProject(), Command::ImportMarkers);
    Frame();
    ASSERT_EQ(timeline.importedMarkers.size(), 2u);
    EXPECT_STREQ(timeline.importedMarkers[0].name, "spot door slam");
    EXPECT_STREQ(timeline.importedMarkers[1].name, "bloom high glass");
    EXPECT_EQ(timeline.importedSource, path);
    timeline = TimelineState{};
}

TEST_F(ProjectTabTest, WithoutAnOpenFileDialogTheImportIsNotOffered) {
    std::string text;
    ASSERT_NE(OpenTemplatesMenu(&text), nullptr);
    EXPECT_TRUE(Has(text, "Save current layout as")) << text;
    EXPECT_FALSE(Has(text, "Import track list")) << text;
}

TEST_F(ProjectTabTest, DraggingACardPastTheNextMovesItOnePlace) {
    // The top and bottom of the grip of bus g, found by moving the pointer down
    // the grips' column until the toolkit reports it hovered.
    auto FindGrip = [](int g, float* x, float* top, float* bottom) {
        ImGuiWindow* scroll = WindowNamed("##projectscroll");
        if (!scroll) return false;
        const ImGuiID grip = ImHashStr("##grip", 0, ImHashData(&g, sizeof g, scroll->ID));
        *x = scroll->Pos.x + 12.0f;
        *top = -1.0f;
        for (float y = scroll->Pos.y; y < scroll->Pos.y + 400.0f; y += 2.0f) {
            headless::MouseAt(ImVec2(*x, y), false);
            Frame();
            const bool over = ImGui::GetCurrentContext()->HoveredId == grip;
            if (over && *top < 0.0f) *top = y;
            if (!over && *top >= 0.0f) {
                *bottom = y;
                return true;
            }
        }
        return false;
    };
    Frame();
    float x = 0, top0 = 0, bottom0 = 0, top1 = 0, bottom1 = 0;
    ASSERT_TRUE(FindGrip(0, &x, &top0, &bottom0));
    ASSERT_TRUE(FindGrip(1, &x, &top1, &bottom1));
    EXPECT_GT(top1, bottom0);
    // A short press on the grip opens the colour swatches instead.
    headless::Click(ImVec2(x, top0 + 4.0f), [] { Frame(); });
    EXPECT_NE(WindowNamed("##Popup_"), nullptr);
    headless::MouseAway();
    ImGui::GetIO().MouseDown[0] = true;
    Frame();
    ImGui::GetIO().MouseDown[0] = false;
    Frame();
    Frame();
    EXPECT_EQ(TestProject().model.trackLayout.busOrder[0], 0);

    // Press on FX A's grip, drag below the middle of FX B's card, let go.
    headless::MouseAt(ImVec2(x, top0 + 4.0f), false);
    Frame();
    headless::MouseAt(ImVec2(x, top0 + 4.0f), true);
    Frame();
    for (float y = top0 + 4.0f; y <= bottom1 + 2.0f; y += 6.0f) {
        headless::MouseAt(ImVec2(x, y), true);
        Frame();
    }
    headless::MouseAt(ImVec2(x, bottom1 + 2.0f), false);
    Frame();
    Frame();
    const TrackLayout& layout = TestProject().model.trackLayout;
    EXPECT_EQ(layout.busOrder[0], 1);
    EXPECT_EQ(layout.busOrder[1], 0);
    EXPECT_EQ(layout.busOrder[2], 2);
    EXPECT_EQ(TestProject().history.undoStack.size(), 1u);
}

TEST_F(ProjectTabTest, ClickingElsewhereWhileRenamingStoresTheTypedName) {
    ProjectTabState& st = GetProjectTabState();
    st.renameTarget = 1;  // as a double-click on FX B's name leaves it
    SetFixedText(st.renameBuffer, "FX B");
    st.renameFocus = true;
    for (int i = 0; i < 3; ++i) Frame();
    EXPECT_EQ(st.renameTarget, 1);  // the field holds the keyboard
    ImGui::GetIO().AddInputCharacter('W');  // replaces the selected name
    Frame();
    EXPECT_STREQ(TestProject().model.trackLayout.groups[1].name, "FX B");  // nothing stored while typing
    ImGuiWindow* tab = WindowNamed("##project_tab");
    ASSERT_NE(tab, nullptr);
    headless::Click(ImVec2(tab->Pos.x + 4.0f, tab->Pos.y + 4.0f), [] { Frame(); });
    Frame();
    EXPECT_EQ(st.renameTarget, -1);
    EXPECT_STREQ(TestProject().model.trackLayout.groups[1].name, "W");
    EXPECT_TRUE(ProjectModified());
    EXPECT_TRUE(TestProject().history.undoStack.empty());  // renaming takes no undo step
}

TEST_F(ProjectTabTest, ANewProjectTakesTheDefaultTemplate) {
    ProjectModel& model = TestProject().model;
    TrackLayout stage;
    SetFixedText(stage.groups[0].name, "Dialog");
    stage.groups[0].slotCount = 1;
    GetBusTemplates().push_back(MakeBusTemplate(stage, "Stage"));
    MarkTestProjectSaved();
    ResetTrackLayout(TestProject());
    EXPECT_STREQ(model.trackLayout.groups[0].name, "FX A");  // no default yet
    EXPECT_TRUE(CurrentBusTemplateName().empty());

    DefaultBusTemplateName() = "Stage";
    ResetTrackLayout(TestProject());
    EXPECT_STREQ(model.trackLayout.groups[0].name, "Dialog");
    EXPECT_EQ(model.trackLayout.groups[0].slotCount, 1);
    EXPECT_EQ(CurrentBusTemplateName(), "Stage");
    EXPECT_FALSE(ProjectModified());
}

TEST_F(ProjectTabTest, AddingATrackGroupRenumbersTheLayersTracks) {
    ProjectModel& model = TestProject().model;
    model.events.resize(2);
    model.events[0].shape = ShapeSpot;   // FX A
    model.events[1].shape = ShapeBloom;  // FX B
    model.blocks.resize(2);
    model.blocks[0].eventIdx = 0;
    model.blocks[1].eventIdx = 1;
    model.hasBlocks = true;
    RerouteStaleBusBlocks(model);
    ASSERT_EQ(model.blocks[1].track, 1);  // FX A is one track wide

    Frame();
    ImGuiWindow* scroll = WindowNamed("##projectscroll");
    ASSERT_NE(scroll, nullptr);
    const int bus = 0;
    const ImGuiID card = ImHashData(&bus, sizeof bus, scroll->ID);
    scroll->StateStorage.SetBool(ImHashStr("open", 0, card), true);
    Frame();
    // The button, found by moving the pointer down the card until the toolkit reports it hovered.
    const ImGuiID add = ImHashStr("+ Track group", 0, card);
    const float x = scroll->Pos.x + 60.0f;
    float at = -1.0f;
    for (float y = scroll->Pos.y; y < scroll->Pos.y + 300.0f && at < 0.0f; y += 3.0f) {
        headless::MouseAt(ImVec2(x, y), false);
        Frame();
        if (ImGui::GetCurrentContext()->HoveredId == add) at = y;
    }
    ASSERT_GE(at, 0.0f);
    headless::Click(ImVec2(x, at), [] { Frame(); });
    headless::MouseAway();
    Frame();
    ASSERT_EQ(model.trackLayout.groups[0].slotCount, 1);
    // FX A now declares two stereo tracks: FX B's layer moves one track on.
    EXPECT_EQ(model.blocks[0].track, 0);
    EXPECT_EQ(model.blocks[1].track, 2);
}

TEST_F(ProjectTabTest, ImportingAReaperProjectMakesOneBusPerFolder) {
    const std::string path = root_ + "/Reel 2.RPP";
    rppfixture::Write(path, rppfixture::ProjectText({
                                {"Dialogue", 1, 0, {}, false},
                                {"Dialogue 1", 0, 6, {}, false},
                                {"Dialogue 2", -1, 6, {}, false},
                                {"", 1, 0, {}, false},
                                {"Walla", -1, 8, {}, false},
                                {"Picture", 0, 0, {}, true},
                            }));
    ImportTrackListFrom(path);
    const TrackLayout& layout = TestProject().model.trackLayout;
    ASSERT_EQ(layout.busCount, 2);  // the picture track makes no bus
    EXPECT_STREQ(layout.groups[0].name, "Dialogue");
    ASSERT_EQ(layout.groups[0].slotCount, 1);
    EXPECT_EQ(layout.groups[0].slots[0].n, 2);
    EXPECT_EQ(layout.groups[0].slots[0].fmt, 2);
    EXPECT_STREQ(layout.groups[1].name, "Bus");
    EXPECT_EQ(layout.groups[1].slots[0].fmt, 3);
    EXPECT_STREQ(layout.groups[1].slots[0].label, "Walla");
    EXPECT_EQ(GetStatusToast().text, "Imported 2 busses from the track list - declarations included");
}

}  // namespace
