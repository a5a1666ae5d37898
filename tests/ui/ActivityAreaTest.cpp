/*
 * Drives the activity button, its list and the progress strip through ImGui frames in a headless
 * context. Most tests post notes or set a toast, draw with Frame or Open, and then read what the
 * last frame recorded in LastActivityListShown or what changed in the notes, UI state and model.
 * Clicks go to centres taken from that record, so a frame must be drawn between a change and the
 * next look or click. Notes, toast, busy state and library scan are shared by the tests, which is
 * why the fixture resets them on both sides of each one.
 */
#include "ui/timeline/ActivityArea.h"

#include <gtest/gtest.h>

#include <imgui_internal.h>

#include <algorithm>

#include "core/BusyWork.h"
#include "core/FixedText.h"
#include "core/StatusToast.h"
#include "library/LibraryCollection.h"
#include "platform/HeadlessImGui.h"
#include "tests/ui/ModelFixture.h"
#include "ui/AppState.h"
#include "ui/ActivityLine.h"
#include "tests/common/TestProject.h"

namespace {

const ImVec2 kButton(20.0f, 560.0f);
constexpr float kSide = 24.0f;
// These are slots in io.KeysDown, not characters. SetUp maps ImGui's named keys to them, so they
// only have to differ from each other and stay inside the array.
constexpr int kKeyUp = 1, kKeyDown = 2, kKeyEnter = 3, kKeyEscape = 4, kKeyPadEnter = 5;

class ActivityAreaTest : public ModelFixture {
protected:
    // The context has to exist before GetIO is called. The mouse is moved away so that no widget
    // is hovered in the first frame.
    void SetUp() override {
        ModelFixture::SetUp();
        headless::CreateContext();
        ImGuiIO& io = ImGui::GetIO();
        io.KeyMap[ImGuiKey_UpArrow] = kKeyUp;
        io.KeyMap[ImGuiKey_DownArrow] = kKeyDown;
        io.KeyMap[ImGuiKey_Enter] = kKeyEnter;
        io.KeyMap[ImGuiKey_Escape] = kKeyEscape;
        io.KeyMap[ImGuiKey_KeyPadEnter] = kKeyPadEnter;
        headless::MouseAway();
        Reset();
    }
    void TearDown() override {
        Reset();
        ImGui::DestroyContext();
        ModelFixture::TearDown();
    }
    // Clears state that outlives a test. The strip test, for instance, ends with busy and buildJob
    // both true, and the next test would start with a build in progress if they were kept.
    static void Reset() {
        GetActivityNotes().clear();
        GetStatusToast() = StatusToast{};
        GetBusyWork().busy = false;
        GetBusyWork().buildJob = false;
        GetLibraryCollection().scanning = false;
    }
    // One frame of the bottom bar: the strip, then the button.
    static void Frame(float stripWidth = 200.0f, ImVec2 button = kButton) {
        // With the defaults the strip starts at x = 20 + 24 + 4 = 48, four pixels right of the
        // button, and ends at 248. The frame closes with EndFrame because nothing has to be
        // rendered.
        ImGui::NewFrame();
        ImGui::SetNextWindowPos(ImVec2(0, 0));
        ImGui::SetNextWindowSize(ImGui::GetIO().DisplaySize);
        ImGui::Begin("bar", nullptr, ImGuiWindowFlags_NoDecoration);
        DrawBackgroundProgress(ImVec2(button.x + kSide + 4.0f, button.y),
                               ImVec2(button.x + kSide + 4.0f + stripWidth, button.y + kSide));
        DrawActivityButton(TestProject(), button, kSide, 14.0f, 100.0f);
        ImGui::End();
        ImGui::EndFrame();
    }
    // Redraws with the default button and strip, so it fits only a list opened by Open() without
    // an argument.
    static void ClickAt(ImVec2 at) { headless::Click(at, [] { Frame(); }); }
    // Clicks the middle of the button, (32, 572) by default, and then draws one more frame with
    // the mouse away, so that the record describes the open list with nothing hovered. A failed
    // assertion here leaves only this helper; the calling test goes on.
    static void Open(ImVec2 button = kButton) {
        headless::Click(ImVec2(button.x + kSide / 2, button.y + kSide / 2), [button] { Frame(200.0f, button); });
        headless::MouseAway();
        Frame(200.0f, button);
        ASSERT_TRUE(GetUIState().activityListOpen);
    }
    // The second frame, with the key up again, is needed: ImGui reports a press when a key goes
    // down, so a slot left down would hide the next press of the same key.
    static void Key(int key) {
        ImGuiIO& io = ImGui::GetIO();
        io.KeysDown[key] = true;
        Frame();
        io.KeysDown[key] = false;
        Frame();
    }
    // Looks the id up among the buttons of the last drawn list. A missing one is reported without
    // stopping the test, and the returned point lies outside the window.
    static ImVec2 ButtonAt(const std::string& name) {
        for (const auto& [id, centre] : LastActivityListShown().buttons)
            if (id == name) return centre;
        ADD_FAILURE() << "no button " << name;
        return ImVec2(-1, -1);
    }
    static bool Has(const std::vector<std::string>& keys, const std::string& key) {
        return std::find(keys.begin(), keys.end(), key) != keys.end();
    }
    // Expects a model without events, because item i refers to event i. Each item carries the same
    // text as its event's keywords; changing either one later makes the item stale. The events
    // start at 0, 10, 20 seconds and so on.
    static ActivityNote& KeywordNote(int events) {
        for (int i = 0; i < events; ++i) {
            model().events.emplace_back();
            SetFixedText(model().events.back().keywords, "door slam " + std::to_string(i));
            model().events.back().time = 10.0f * static_cast<float>(i);
        }
        ActivityNote& note = AddActivityNote("Keywords not found", 0, {}, "kw");
        for (int i = 0; i < events; ++i)
            note.items.push_back(NoteItem{i, "door slam " + std::to_string(i), {}});
        return note;
    }
    // Tests call this again after each frame instead of keeping the pointer, since a frame can
    // remove items or the whole note.
    static ActivityNote* Find(const char* key) {
        for (ActivityNote& note : GetActivityNotes())
            if (note.key == key) return &note;
        return nullptr;
    }
};

TEST_F(ActivityAreaTest, ToastsBecomeNotesOnceAndNeverWhenWaitingOrConfirming) {
    GetStatusToast().text = "Audio device lost - reconnecting";
    GetStatusToast().seconds = 6.0f;
    Frame();
    ASSERT_EQ(GetActivityNotes().size(), 1u);
    EXPECT_EQ(GetActivityNotes().front().title, "Audio device lost");
    // The note is removed by the full toast text, though its title was cut before " - ". The toast
    // itself is still set, so the next frame would show a second posting.
    RemoveActivityNote("Audio device lost - reconnecting");
    Frame();
    EXPECT_TRUE(GetActivityNotes().empty()) << "the same toast again is not posted twice";

    // The three bytes at the end are a UTF-8 ellipsis, which marks a message about work still
    // going on. The two calls below cover confirmations, with and without the flash.
    GetStatusToast().text = "Saving\xE2\x80\xA6";
    Frame();
    ShowStatus("Exported 3 variations");
    Frame();
    ShowStatusNoFlash("Auto-saved (backup)");
    Frame();
    EXPECT_TRUE(GetActivityNotes().empty());
}

TEST_F(ActivityAreaTest, AnEmptyListSaysSoAndTheButtonSaysActivity) {
    EXPECT_EQ(ActivityButtonTooltip(CurrentActivity()), "Activity");
    Open();
    EXPECT_TRUE(LastActivityListShown().noActivity);
    EXPECT_FALSE(LastActivityListShown().clear);
    AddActivityNote("Reel 2 opened", 0, {}, "");
    EXPECT_EQ(ActivityButtonTooltip(CurrentActivity()), "Reel 2 opened");
    // A running toast takes the tooltip over from the newest note.
    GetStatusToast().text = "Copied";
    GetStatusToast().seconds = 1.0f;
    EXPECT_EQ(ActivityButtonTooltip(CurrentActivity()), "Copied");
}

TEST_F(ActivityAreaTest, APinnedNoteCannotBeDismissedAndSurvivesClear) {
    AddActivityNote("Recovered work", 0, {}, "recovery").pinned = true;
    Open();
    EXPECT_EQ(LastActivityListShown().attention, (std::vector<std::string>{"recovery"}));
    EXPECT_FALSE(LastActivityListShown().clear) << "Clear only with a plain note";
    EXPECT_FALSE(Has(LastActivityListShown().closable, "recovery"));

    AddActivityNote("Reel 2 opened", 0, {}, "");
    // The record still describes the list without the second note until another frame is drawn.
    Frame();
    EXPECT_TRUE(LastActivityListShown().clear);
    EXPECT_TRUE(Has(LastActivityListShown().closable, "Reel 2 opened"));
    ClickAt(ButtonAt("##clear"));
    ASSERT_EQ(GetActivityNotes().size(), 1u);
    EXPECT_EQ(GetActivityNotes().front().key, "recovery");
    EXPECT_TRUE(GetUIState().activityListOpen) << "Clear keeps the list open";
}

TEST_F(ActivityAreaTest, NotesNeedingAttentionComeFirstAndFinishedResultsArePlain) {
    int revealed = 0;
    // This note has an action, as "missing" has, but informational puts it among the plain ones.
    // An action without that mark counts as needing attention.
    AddActivityNote("Exported 3 variations", 0, {{"Reveal", [&revealed] { ++revealed; }}}, "export").informational = true;
    AddActivityNote("Library missing", 0, {{"Locate", [] {}}}, "missing");
    AddActivityNote("Reel 2 opened", 0, {}, "opened");
    KeywordNote(1);
    AddActivityNote("Recovered work", 0, {}, "recovery").pinned = true;
    AddActivityNote("Disk full", 1, {}, "disk");
    Open();
    // The pinned note leads although "disk" was added after it. The others run from newest to
    // oldest: disk, kw, missing. The plain group follows the same order, opened before export.
    EXPECT_EQ(LastActivityListShown().attention, (std::vector<std::string>{"recovery", "disk", "kw", "missing"}));
    EXPECT_EQ(LastActivityListShown().plain, (std::vector<std::string>{"opened", "export"}));
    ClickAt(ButtonAt("export##a"));
    EXPECT_EQ(revealed, 1);
    EXPECT_FALSE(GetUIState().activityListOpen) << "a row's action closes the list";
    for (const ActivityNote& note : GetActivityNotes()) EXPECT_TRUE(note.flagA) << note.key << " seen";
}

TEST_F(ActivityAreaTest, DismissRemovesTheNote) {
    AddActivityNote("Reel 2 opened", 0, {}, "opened");
    AddActivityNote("Disk full", 1, {}, "disk");
    Open();
    ClickAt(ButtonAt("disk##close"));
    ASSERT_EQ(GetActivityNotes().size(), 1u);
    EXPECT_EQ(GetActivityNotes().front().key, "opened");
}

TEST_F(ActivityAreaTest, KeysAndPagerStepThroughTheKeywordNote) {
    KeywordNote(3);
    Open();
    // Stepping also selects the event and switches to its tab. With three items the arrow keys
    // stop at the ends, while the pager goes round: next leads from 2 to 0, and prev from 0 back
    // to 2.
    Key(kKeyUp);
    EXPECT_EQ(Find("kw")->selected, 2) << "Up from none goes to the last";
    EXPECT_TRUE(Find("kw")->flagB);
    EXPECT_EQ(GetUIState().selectedEvents, (std::set<int32_t>{2}));
    EXPECT_EQ(GetUIState().currentTab, TabEvents);
    Key(kKeyDown);
    EXPECT_EQ(Find("kw")->selected, 2) << "Down on the last stays";
    ClickAt(ButtonAt("kw##next"));
    EXPECT_EQ(Find("kw")->selected, 0) << "the pager wraps";
    ClickAt(ButtonAt("kw##prev"));
    EXPECT_EQ(Find("kw")->selected, 2);
    Key(kKeyEnter);
    EXPECT_TRUE(GetUIState().focusKeywords);
    EXPECT_FALSE(GetUIState().activityListOpen);
}

// The list is never opened here: stale items are dropped by an ordinary frame. Removing item 1
// while it is selected moves the selection to 0, the one remaining item, and the note goes once
// its last item has gone.
TEST_F(ActivityAreaTest, AnEditedEventLeavesTheKeywordNoteAndTheLastTakesTheNote) {
    KeywordNote(2);
    Find("kw")->selected = 1;
    Frame();
    SetFixedText(model().events[1].keywords, "door creak");
    Frame();
    ASSERT_NE(Find("kw"), nullptr);
    ASSERT_EQ(Find("kw")->items.size(), 1u);
    EXPECT_EQ(Find("kw")->items[0].eventIdx, 0);
    EXPECT_EQ(Find("kw")->selected, 0);
    EXPECT_EQ(Find("kw")->detail, "1 event");
    SetFixedText(model().events[0].keywords, "  door slam 0 ");
    Frame();
    EXPECT_NE(Find("kw"), nullptr) << "spaces around the keywords are no edit";
    model().events[0].keywords[0] = '\0';
    Frame();
    EXPECT_EQ(Find("kw"), nullptr);
}

TEST_F(ActivityAreaTest, StaleOrEmptyTargetsLeaveTheKeywordNote) {
    // The items end up as event 1 with empty text, event 0, event 1 and event 7. The first equals
    // event 1's emptied keywords and must still go, the third no longer matches, and 7 is past the
    // two events. Only event 0 stays.
    ActivityNote& note = KeywordNote(2);
    note.items.push_back(NoteItem{7, "door slam 0", {}});  // an event removed since
    note.items.insert(note.items.begin(), NoteItem{1, "", {}});
    model().events[1].keywords[0] = '\0';
    Frame();
    ASSERT_NE(Find("kw"), nullptr);
    ASSERT_EQ(Find("kw")->items.size(), 1u);
    EXPECT_EQ(Find("kw")->items[0].eventIdx, 0);
}

TEST_F(ActivityAreaTest, ClearAllKeywordsIsRefusedWhileBusyAndRebuildsOtherwise) {
    KeywordNote(2);
    model().events[1].locked = true;
    // The busy pass has to come first: it must leave the note and the keywords untouched, and the
    // second pass then clears them.
    for (bool busy : {true, false}) {
        GetBusyWork().busy = busy;
        Open();
        ClickAt(ButtonAt("kw##menu"));
        ImGuiContext& g = *ImGui::GetCurrentContext();
        // The activity list is itself a popup, so the menu opened from it is at least the second
        // on the stack and is taken from the top.
        ASSERT_GE(g.OpenPopupStack.Size, 2);
        ImGuiWindow* menu = g.OpenPopupStack.back().Window;
        ASSERT_NE(menu, nullptr);
        // Aims 20 pixels in and 6 below the top padding, which falls on the menu's first entry.
        ClickAt(ImVec2(menu->Pos.x + 20.0f, menu->Pos.y + menu->WindowPadding.y + 6.0f));
        GetBusyWork().busy = false;
        if (busy) {
            EXPECT_STREQ(model().events[1].keywords, "door slam 1");
            EXPECT_EQ(GetStatusToast().text, "Busy - try again in a moment");
            EXPECT_EQ(UndoDepth(), 0u);
            continue;
        }
        EXPECT_STREQ(model().events[0].keywords, "");
        EXPECT_STREQ(model().events[1].keywords, "");
        // The locked event is cleared as well and loses its lock, so both indices enter the build
        // request, all within one undo step.
        EXPECT_FALSE(model().events[1].locked);
        EXPECT_EQ(GetUIState().buildRequest.kind, BuildRequestEvents);
        EXPECT_EQ(GetUIState().buildRequest.eventIndices, (std::vector<int32_t>{0, 1}));
        EXPECT_TRUE(ProjectModified());
        EXPECT_EQ(UndoDepth(), 1u);
    }
}

TEST_F(ActivityAreaTest, TheListFitsBetweenItsBoundsAndCutsLongText) {
    AddActivityNote("Short", 0, {}, "");
    const ImVec2 nearRight(770.0f, kButton.y);
    Open(nearRight);
    EXPECT_GE(LastActivityListShown().width, 360.0f);
    headless::MouseAway();
    // The open list is held twice, in the UI state and in ImGui's popup stack, so both are reset
    // before the list is opened again at another place.
    GetUIState() = UIState{};
    ImGui::ClosePopupToLevel(0, false);
    Frame();

    const std::string longTitle(400, 'w');
    AddActivityNote(longTitle, 0, {}, "");
    Open();
    EXPECT_EQ(LastActivityListShown().width, 640.0f);
    // The new note is listed first, so front() is the long title. The ellipsis is three bytes
    // long, hence the last three bytes are compared.
    const std::string& shown = LastActivityListShown().titles.front();
    EXPECT_LT(shown.size(), longTitle.size());
    EXPECT_EQ(shown.substr(shown.size() - 3), "\xE2\x80\xA6");
}

TEST_F(ActivityAreaTest, TheStripStaysEmptyDuringAModalBuildOrWhenNarrow) {
    // Vertices of a frame holding the strip alone (width 0: nothing drawn).
    const auto strip = [](float width) {
        ImGui::NewFrame();
        ImGui::SetNextWindowPos(ImVec2(0, 0));
        ImGui::SetNextWindowSize(ImVec2(400, 100));
        ImGui::Begin("strip", nullptr, ImGuiWindowFlags_NoDecoration);
        if (width > 0.0f) DrawBackgroundProgress(ImVec2(10, 10), ImVec2(10 + width, 34));
        ImGui::End();
        ImGui::EndFrame();
        // The vertices stay in the window's draw list after EndFrame, so their count tells whether
        // the strip drew more or less than in another call.
        return ImGui::FindWindowByName("strip")->DrawList->VtxBuffer.Size;
    };
    const int none = strip(0.0f);
    const int idle = strip(200.0f);
    EXPECT_GT(idle, none) << "the well";
    LibraryCollection& libraries = GetLibraryCollection();
    libraries.scanning = true;
    libraries.scanProgress = 0.5f;
    EXPECT_GT(strip(200.0f), idle) << "a library scan shows its bar";
    EXPECT_EQ(strip(23.0f), none) << "nothing below 24 px";
    libraries.scanning = false;

    BusyWorkState& bw = GetBusyWork();
    bw.busy = true;
    bw.buildJob = true;
    // Makes sure the build really is the current activity; otherwise the equal vertex count below
    // would prove nothing.
    ASSERT_TRUE(CurrentActivity().busyWork);
    EXPECT_EQ(strip(200.0f), idle) << "a modal build shows in its own card";
}

TEST_F(ActivityAreaTest, RevealingAnEventMovesTheViewOnlyWhenItIsOutOfSight) {
    model().events.resize(3);
    model().totalDuration = 100.0f;
    model().events[1].time = 12.0f;
    model().events[1].duration = 2.0f;
    model().events[2].time = 95.0f;
    model().events[2].duration = 2.0f;
    GetUIState().viewStart = 10.0f;
    GetUIState().viewEnd = 30.0f;
    // Event 1 covers 12 to 14 seconds, inside the view of 10 to 30, so nothing moves. Event 2 at
    // 95 is outside: the view keeps its 20 seconds and can start no later than 100 - 20 = 80.
    SelectAndRevealEvent(TestProject(), 1);
    EXPECT_EQ(GetUIState().viewStart, 10.0f);
    model().events[1].time = 10.0f;  // starting right at the view's edge is in sight
    SelectAndRevealEvent(TestProject(), 1);
    EXPECT_EQ(GetUIState().viewStart, 10.0f);
    EXPECT_EQ(GetUIState().selectedEvents, (std::set<int32_t>{1}));
    EXPECT_TRUE(GetUIState().scrollToCurrentEvent);
    SelectAndRevealEvent(TestProject(), 2);
    EXPECT_EQ(GetUIState().viewStart, 80.0f) << "clamped to the end";
    EXPECT_EQ(GetUIState().viewEnd, 100.0f);
    model().events[0].time = 1.0f;
    SelectAndRevealEvent(TestProject(), 0);
    EXPECT_EQ(GetUIState().viewStart, 0.0f);
    // Index 3 is one past the last event, so the earlier selection remains.
    SelectAndRevealEvent(TestProject(), 3);
    EXPECT_EQ(GetUIState().selectedEvents, (std::set<int32_t>{0}));
}

}  // namespace
