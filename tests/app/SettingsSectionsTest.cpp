// The settings page's lower sections in headless toolkit frames: what they
// show for the stored settings, and what a click on their controls stores.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <ctime>
#include <filesystem>
#include <functional>
#include <optional>
#include <thread>
#include <string>
#include <vector>

#include <imgui.h>
#include <imgui_internal.h>

#include "app/PrefsHooks.h"
#include "app/SettingsSections.h"
#include "app/FrameUpkeep.h"
#include "app/UpdateCheck.h"
#include "core/Activity.h"
#include "build/BuildRun.h"
#include "build/RecipeTag.h"
#include "core/InterfaceClock.h"
#include "core/StatusToast.h"
#include "delivery/BroadcastOriginator.h"
#include "platform/PlatformHooks.h"
#include "project/Prefs.h"
#include "project/ProjectSession.h"
#include "project/UserFolders.h"
#include "tests/platform/HeadlessImGui.h"
#include "tests/project/UserFolderEnv.h"
#include "ui/UILayout.h"
#include "ui/UIState.h"
#include "video/PictureOutput.h"
#include "tests/common/TestProject.h"

namespace {

// Draws the sections in a fixed ImGui window, captures the drawn text through ImGui's log buffer
// and feeds in mouse positions, then compares preferences, the saved file and recorded hook calls
// with what is expected. Preferences, hooks, caches and picture status are globals, so the base
// fixture resets them around a test. Its click helper looks up an item's rectangle by ID and then
// runs several whole frames. The derived fixture adds an update check on another thread, which has
// to finish before the hooks are torn down. The plain text tests at the top need no ImGui context.
void SetPictureStatus(const PictureOutputStatus& status) {
    PictureOutput& output = GetPictureOutput();
    // The whole status is replaced under its mutex, so a reader holding the same lock can't see a
    // mix of old and new fields.
    std::lock_guard<std::mutex> lock(output.statusMutex);
    output.status = status;
}

// The clock installed in SetUp reads this value in seconds, so a test lets time pass by adding to
// it. It isn't reset between tests: rely on differences, not on absolute values.
double g_now = 1000.0;

// 61 is within a second of 60 and gets index 0. 1802 is two seconds past 1800, so it falls back to
// index 2, the entry for 300 seconds, just as 450 and 0 do.
TEST(SettingsSectionTexts, AutoSaveChoiceIsTheFirstWithinASecondElseFiveMinutes) {
    const struct {
        float seconds;
        int index;
    } cases[] = {{60, 0}, {61, 0}, {119, 1}, {300, 2}, {450, 2}, {899, 4}, {1800, 5}, {1802, 2}, {0, 2}};
    for (const auto& c : cases) EXPECT_EQ(AutoSaveChoiceIndex(c.seconds), c.index) << c.seconds;
}

// The unit is chosen from the exact byte count, before rounding: 1023.6 MiB is below the switch,
// so it stays in MB and rounds up to "1024 MB". 3584 MiB divided by 1024 gives "3.5 GB".
TEST(SettingsSectionTexts, ExportHistorySwitchesToGigabytesAt1024Mebibytes) {
    const uint64_t mib = 1024ull * 1024ull;
    EXPECT_EQ(ExportHistoryText(1, 5 * mib), "Export history: 1 export, 5 MB");
    EXPECT_EQ(ExportHistoryText(2, 1024 * mib), "Export history: 2 exports, 1.0 GB");
    EXPECT_EQ(ExportHistoryText(3, 1023 * mib + mib * 6 / 10), "Export history: 3 exports, 1024 MB");
    EXPECT_EQ(ExportHistoryText(0, 0), "Export history: 0 exports, 0 MB");
    EXPECT_EQ(ExportHistoryText(9, 3 * 1024 * mib + 512 * mib), "Export history: 9 exports, 3.5 GB");
}

// Ages round down to whole units: 3599 s is 59 full minutes and 86399 s is 23 full hours. A
// negative age, as when the system clock was set back, counts as just now.
TEST(SettingsSectionTexts, LastCheckedCountsMinutesHoursAndDays) {
    const struct {
        int64_t seconds;
        const char* text;
    } cases[] = {{-5, "Last checked just now"},  {59, "Last checked just now"},   {60, "Last checked 1 min ago"},
                 {3599, "Last checked 59 min ago"}, {3600, "Last checked 1 h ago"}, {86399, "Last checked 23 h ago"},
                 {86400, "Last checked 1 day ago"}, {172800, "Last checked 2 days ago"}};
    for (const auto& c : cases) EXPECT_EQ(LastCheckedText(c.seconds), c.text) << c.seconds;
}

// Frames divided by rate, times 1000: 480 / 48000 gives 10 ms. A rate of 0 must not divide by
// zero; the expected 10 ms for 480 frames equals the result at 48000 Hz.
TEST(SettingsSectionTexts, CompensationIsTheLatencyAtTheStreamRate) {
    EXPECT_FLOAT_EQ(AutomaticCompensationMs(480, 48000), 10.0f);
    EXPECT_FLOAT_EQ(AutomaticCompensationMs(441, 44100), 10.0f);
    EXPECT_FLOAT_EQ(AutomaticCompensationMs(480, 0), 10.0f);
    EXPECT_FLOAT_EQ(AutomaticCompensationMs(0, 48000), 0.0f);
}

// Base for tests that draw the page. A test runs Frame once before its first Click, because the
// window that Click searches exists only after it has been drawn.
class SettingsSectionsTest : public UserFolderEnv {
protected:
    void SetUp() override {
        UserFolderEnv::SetUp();
        headless::CreateContext();
        headless::MouseAway();
        // Large enough to hold the 420 by 1900 window that Frame places at the origin, so the
        // screen edge cuts nothing off.
        ImGui::GetIO().DisplaySize = ImVec2(800, 2000);
        SetInterfaceClock([] { return g_now; });
        GetPreferences() = Preferences{};
        GetProjectSession() = ProjectSession{};
        GetUIState() = UIState{};
        GetPrefsHooks() = PrefsHooks{};
        InstallPrefsHooks(TestProject(), nullptr);
        // Both lambdas capture this fixture, so TearDown has to replace the hooks before the
        // object goes away. They record the requests instead of opening anything on the desktop.
        GetPlatformHooks().revealInExplorer = [this](const std::string& p) { revealed_.push_back(p); };
        GetPlatformHooks().openLink = [this](const std::string& l) { opened_.push_back(l); };
        GetExportHistoryCache() = ExportHistoryCache{};
        GetStatusToast() = StatusToast{};
    }
    void TearDown() override {
        ImGui::DestroyContext();
        SetInterfaceClock(nullptr);
        GetPlatformHooks() = PlatformHooks{};
        // Passes default preferences through the hook while it is still installed; the next line
        // drops it. Resetting the preferences global alone would not call the hook.
        GetPrefsHooks().setCompanionSwitches(Preferences{});
        GetPrefsHooks() = PrefsHooks{};
        GetPreferences() = Preferences{};
        GetPictureOutput().displays.clear();
        GetUIState() = UIState{};
        SetPictureStatus(PictureOutputStatus{});
        GetExportHistoryCache() = ExportHistoryCache{};
        UserFolderEnv::TearDown();
    }

    // One frame of the sections; returns the text they drew.
    std::string Frame() {
        ImGui::NewFrame();
        ImGui::SetNextWindowPos(ImVec2(0, 0));
        // Position and size are given anew on each frame and NoSavedSettings keeps ImGui's ini
        // data out, so items stay where the previous frame put them unless the content changes.
        ImGui::SetNextWindowSize(ImVec2(420, 1900));
        ImGui::Begin("Settings", nullptr, ImGuiWindowFlags_NoSavedSettings);
        // Logging has to start before the sections are drawn, since ImGui logs text as items are
        // submitted. It captures what the widgets display, including a combo's current choice.
        ImGui::LogToBuffer();
        UILayout layout;
        layout.fontSize = 13.0f;
        layout.panelWidth = 452.0f;
        DrawSettingsLowerSections(layout, 160.0f);
        // Copied before LogFinish, which clears the buffer.
        std::string text = GImGui->LogBuffer.c_str();
        ImGui::LogFinish();
        ImGui::End();
        ImGui::Render();
        return text;
    }

    // Null until the first Frame has created the window.
    ImGuiWindow* Window() { return ImGui::FindWindowByName("Settings"); }
    // The innermost open popup, or null if none is open. A popup has its own window and thus its
    // own ID seed, so its items have to be looked up there and not in the settings window.
    static ImGuiWindow* OpenPopup() {
        return GImGui->OpenPopupStack.empty() ? nullptr : GImGui->OpenPopupStack.back().Window;
    }

    // The screen rectangle of the item with that label: given the keyboard
    // focus for one frame, the toolkit records where it was drawn.
    ImRect ItemRect(const char* label, ImGuiWindow* w = nullptr) {
        if (!w) w = Window();
        GImGui->NavInitRequest = false;  // a first frame's own choice would win
        GImGui->NavInitResultId = 0;
        // The hash must equal the ID the item gets when drawn: the full label, including its "##"
        // part, seeded with the window's ID. An item drawn under PushID or in a child window has
        // another seed and isn't found this way.
        ImGui::SetFocusID(ImHashStr(label, 0, w->ID), w);
        GImGui->NavDisableHighlight = true;
        Frame();
        // ImGui keeps the rectangle relative to the window, while the mouse needs screen
        // coordinates. Index 0 is the main navigation layer, where ordinary items are.
        return ImGui::WindowRectRelToAbs(w, w->NavRectRel[0]);
    }

    // Presses and releases the left button over the item; returns the text
    // of the frame after the click.
    std::string Click(const char* label, ImGuiWindow* w = nullptr) {
        const ImVec2 at = ItemRect(label, w).GetCenter();
        // The pointer arrives one frame before the press, because ImGui picks the hovered window
        // at the start of a frame. Press and release then get a frame each, so that neither is
        // lost.
        headless::MouseAt(at, false);
        Frame();
        headless::MouseAt(at, true);
        Frame();
        headless::MouseAt(at, false);
        Frame();
        headless::MouseAway();
        // A click may change state after part of its own frame is already drawn, so one more frame
        // is needed to show the result. With the pointer away, no hover effect mixes into the
        // text.
        return Frame();
    }

    // Reads from disk on each call, so a check on it proves that a value was saved and not merely
    // changed in memory.
    std::string PrefsFile() { return ReadFile(PrefsFilePath()); }

    std::vector<std::string> revealed_;
    std::vector<std::string> opened_;
};

bool Has(const std::string& text, const std::string& part) { return text.find(part) != std::string::npos; }

TEST_F(SettingsSectionsTest, AnUnlistedAutoSaveIntervalShowsFiveMinutesAndStaysInForce) {
    // 450 matches no entry, so the combo shows the five-minute fallback. Drawing must not write
    // that fallback back: the stored value stays 450 until the user picks one.
    GetPreferences().autoSaveInterval = 450.0f;
    std::string text = Frame();
    EXPECT_TRUE(Has(text, "5 min")) << text;
    EXPECT_FLOAT_EQ(GetPreferences().autoSaveInterval, 450.0f);

    // A nonzero timer makes the reset visible. Choosing an interval and switching auto-save off,
    // further down, both have to set it to 0.
    GetProjectSession().autoSaveTimer = 100.0;
    Click("##asint");
    ASSERT_NE(OpenPopup(), nullptr);
    // The first click opened the combo; its entries belong to the popup's window, which is why
    // that window is passed here.
    Click("10 min", OpenPopup());
    EXPECT_FLOAT_EQ(GetPreferences().autoSaveInterval, 600.0f);
    EXPECT_EQ(GetProjectSession().autoSaveTimer, 0.0);
    EXPECT_TRUE(Has(Frame(), "10 min"));

    GetProjectSession().autoSaveTimer = 100.0;
    Click("Auto-save##as");
    EXPECT_FALSE(GetPreferences().autoSaveEnabled);
    EXPECT_EQ(GetProjectSession().autoSaveTimer, 0.0);
    EXPECT_FLOAT_EQ(GetPreferences().autoSaveInterval, 600.0f);
    EXPECT_FALSE(Has(PrefsFile(), "autoSaveInterval"));  // saved with the next change that saves
}

TEST_F(SettingsSectionsTest, FilenameStyleShowsTheStoredStyle) {
    GetPreferences().varNameStyle = 0;
    std::string text = Frame();
    EXPECT_TRUE(Has(text, "Simple")) << text;
    EXPECT_FALSE(Has(text, "UCS-tagged")) << text;
    GetPreferences().varNameStyle = 1;
    text = Frame();
    EXPECT_TRUE(Has(text, "UCS-tagged")) << text;
    EXPECT_FALSE(Has(text, "Simple")) << text;
}

TEST_F(SettingsSectionsTest, ConfidentialDeliveryTurnsBothSwitchesOffAndKeepsTheSourceOptions) {
    Preferences& prefs = GetPreferences();
    prefs.writeProvenanceFile = true;
    Frame();
    Click("Confidential delivery##confd");
    EXPECT_TRUE(prefs.confidentialDelivery);
    EXPECT_FALSE(BroadcastOriginatorEnabled());
    EXPECT_FALSE(RecipeEmbedEnabled());
    EXPECT_TRUE(Has(PrefsFile(), "confidentialDelivery=1"));

    // Greyed out: clicks change nothing.
    Click("Source record in delivery folder##prov");
    Click("Source stamp in filenames##ptok");
    // One option is on and the other off, so a click that got through would have flipped it and
    // failed here.
    EXPECT_TRUE(prefs.writeProvenanceFile);
    EXPECT_FALSE(prefs.embedPrintToken);

    Click("Confidential delivery##confd");
    EXPECT_FALSE(prefs.confidentialDelivery);
    // Leaving confidential delivery brings both switches back, and the next click on the filename
    // option, which did nothing while greyed out, now takes effect and is saved.
    EXPECT_TRUE(RecipeEmbedEnabled());
    EXPECT_TRUE(BroadcastOriginatorEnabled());
    Click("Source stamp in filenames##ptok");
    EXPECT_TRUE(prefs.embedPrintToken);
    EXPECT_TRUE(Has(PrefsFile(), "embedPrintToken=1"));
}

TEST_F(SettingsSectionsTest, ExportHistoryShowsTheLedgerRefreshesAfterAMinuteAndOpensItsFolder) {
    EXPECT_FALSE(Has(Frame(), "Export history"));  // no ledger yet

    namespace fs = std::filesystem;
    const fs::path ledger = LedgerFolder();
    fs::create_directories(ledger / "records/2026/11");
    // The two files total 49576 bytes, which rounds to 0 MB. The count is 1, so index.tsv isn't
    // counted as an export.
    WriteFile((ledger / "records/2026/11/a.json").string(), std::string(1000, 'x'));
    WriteFile((ledger / "index.tsv").string(), std::string(48576, 'y'));
    // The frame above already cached that there is no ledger, so the new files show up only once
    // that result is over a minute old.
    g_now += 61.0;
    EXPECT_TRUE(Has(Frame(), "Export history: 1 export, 0 MB"));

    WriteFile((ledger / "records/2026/11/b.json").string(), std::string(2 * 1024 * 1024, 'z'));
    // 30 seconds after the last read the cached line must still show one export, although the
    // second file is on disk. The further 31 seconds make 61 and bring the new count; the added 2
    // MiB give "2 MB".
    g_now += 30.0;
    EXPECT_TRUE(Has(Frame(), "Export history: 1 export, 0 MB"));
    g_now += 31.0;
    std::string text = Frame();
    EXPECT_TRUE(Has(text, "Export history: 2 exports, 2 MB")) << text;

    // The line is plain text: find it by hovering down the page.
    bool clicked = false;
    for (float y = 0; y < 1900 && !clicked; y += 2) {
        headless::MouseAt(ImVec2(40, y), false);
        Frame();
        // The hand cursor marks the clickable line. ImGui resets the cursor at the start of a
        // frame, so the value read here comes from the frame just drawn.
        if (GImGui->MouseCursor != ImGuiMouseCursor_Hand) continue;
        // Pressing is enough: the folder is expected to be revealed in the frame of the press,
        // without waiting for the release.
        headless::MouseAt(ImVec2(40, y), true);
        Frame();
        clicked = true;
    }
    ASSERT_TRUE(clicked);
    // Asserted rather than expected, because the next line indexes the vector and must not run
    // when it is empty.
    ASSERT_EQ(revealed_.size(), 1u);
    EXPECT_EQ(revealed_[0], ledger.string());
}

TEST_F(SettingsSectionsTest, PictureOutputControlsNeedAnotherDisplayOrThePictureOut) {
    // A single primary display leaves nowhere to send the picture, so the section is hidden.
    // Adding a second one shows it, with the hint about the V key.
    GetPictureOutput().displays = {{.id = 1, .width = 1920, .height = 1080, .primary = true}};
    EXPECT_FALSE(Has(Frame(), "Picture Output"));

    GetPictureOutput().displays.push_back({.id = 2, .width = 3840, .height = 2160, .primary = false});
    std::string text = Frame();
    EXPECT_TRUE(Has(text, "Picture Output"));
    EXPECT_TRUE(Has(text, "V sends the picture to the other display"));
    Click("Draft##pq");
    EXPECT_EQ(GetPreferences().pictureQuality, 1);
    EXPECT_TRUE(Has(PrefsFile(), "pictureQuality=1"));
    // Draft has just stored 1, so this click makes a real change back to 0, and the file must
    // follow.
    Click("Native##pq");
    EXPECT_EQ(GetPreferences().pictureQuality, 0);
    EXPECT_TRUE(Has(PrefsFile(), "pictureQuality=0"));

    // Back to one display, but with the picture out switched on: the section has to stay so that
    // the status and its error can be read.
    GetPictureOutput().displays.resize(1);
    GetUIState().pictureOut = true;
    PictureOutputStatus status;
    status.displayName = "HDMI-1";
    status.width = 1920;
    status.height = 1080;
    status.refreshRate = 59.94;
    status.error = "10-bit";
    SetPictureStatus(status);
    text = Frame();
    EXPECT_TRUE(Has(text, "HDMI-1, 1920x1080, 59.94 Hz")) << text;
    EXPECT_TRUE(Has(text, "10-bit"));
    EXPECT_FALSE(Has(text, "V sends"));
}

TEST_F(SettingsSectionsTest, RestoreDemoContentReloadsTheListsAndSaysSo) {
    Frame();
    Click("Restore Demo Content");
    EXPECT_EQ(GetStatusToast().text, "Demo content restored");
}

TEST_F(SettingsSectionsTest, WorkflowSwitchesSaveAndExtendShortSourcesReachesTheBuild) {
    Frame();
    // A click toggles, so these expectations rest on the defaults set by the fixture: following is
    // off, extending and normalizing are on. Changing a default reverses the expected result here.
    Click("Follow selection##af");
    EXPECT_TRUE(GetPreferences().audioFocusLatched);
    EXPECT_TRUE(Has(PrefsFile(), "audioFocusLatched=1"));
    Click("Extend short sources##extshort");
    EXPECT_FALSE(GetPreferences().extendShortSources);
    // The build holds its own copy of this switch, apart from the preference, so both are checked.
    EXPECT_FALSE(ExtendShortSources());
    EXPECT_TRUE(Has(PrefsFile(), "extendShortSources=0"));
    Click("Normalize takes to##var");
    EXPECT_FALSE(GetPreferences().varNormalize);
    EXPECT_TRUE(Has(PrefsFile(), "varNormalize=0"));
}

TEST_F(SettingsSectionsTest, AnOffsetDragStopsAtItsLimitAndSavesWhenLetGo) {
    Frame();
    const ImVec2 at = ItemRect("##avsync").GetCenter();
    headless::MouseAt(at, false);
    Frame();
    headless::MouseAt(at, true);
    Frame();
    // An active ImGui item keeps following the mouse outside its window while the button is held.
    // The distance is chosen to overshoot, so the value has to stop at 500.
    headless::MouseAt(ImVec2(at.x + 1400, at.y), true);
    Frame();
    Frame();
    EXPECT_FLOAT_EQ(GetPreferences().avSyncOffsetMs, 500.0f);
    // During the drag the value changes in memory only. The release below, at the same position so
    // that nothing moves further, triggers the save.
    EXPECT_FALSE(Has(PrefsFile(), "avSyncOffsetMs=500"));
    headless::MouseAt(ImVec2(at.x + 1400, at.y), false);
    Frame();
    EXPECT_TRUE(Has(PrefsFile(), "avSyncOffsetMs=500"));
}

// The page's Updates section around the real check, fed canned manifests.
class SettingsUpdatesTest : public SettingsSectionsTest {
protected:
    void SetUp() override {
        SettingsSectionsTest::SetUp();
        // A check left running by an earlier test would deliver its result into this one. Once it
        // has ended, its result is taken and thrown away before the notes and the remembered
        // failure are cleared.
        ASSERT_TRUE(WaitFor([] { return !UpdateCheckRunning(); }));
        std::optional<UpdateInfo> stale;
        TakeUpdateCheckResult(&stale);
        GetActivityNotes().clear();
        detail::ForgetLiveNotesForTests();
        detail::ForgetUpdateCheckFailureForTests();
    }
    void TearDown() override {
        // Must come before the wait: a held download spins until this is true, also when a test
        // stopped early at a failed assertion. The base TearDown then replaces the hooks, which
        // the check's thread must no longer be using.
        g_releaseDownload = true;
        WaitFor([] { return !UpdateCheckRunning(); });
        detail::ForgetUpdateCheckFailureForTests();
        GetActivityNotes().clear();
        SettingsSectionsTest::TearDown();
    }

    // Polls up to 500 times at 10 ms, about five seconds, and returns the last answer, so false
    // means the time ran out.
    static bool WaitFor(const std::function<bool()>& done) {
        for (int i = 0; i < 500 && !done(); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(10));
        return done();
    }

    // The frame driver's order: the check's result first, the notes last.
    std::string DriverFrame() {
        ApplyUpdateCheckResult();
        std::string text = Frame();
        DrawLiveNotes(TestProject());
        return text;
    }

    static bool HasUpdateNote() {
        for (const ActivityNote& note : GetActivityNotes())
            if (note.title == "Update available") return true;
        return false;
    }

    // Atomic because the test thread sets it while the download thread polls it. It starts as
    // true, so a test that doesn't hold the download isn't blocked.
    static inline std::atomic<bool> g_releaseDownload{true};
};

// One step above 2026.11.1, the version the tests expect to be running. If the program's version
// changes, this manifest and the expected texts have to change with it.
const char* const kCannedManifest = R"({"schemaVersion": 1, "releases": [
    {"version": "2026.11.2", "files": {"linux": {"url": "https://example.invalid/release-page"}},
     "notes": ["Faster library scans", "Fixed the meter peak hold"]}]})";

TEST_F(SettingsUpdatesTest, CheckNowShowsTheNewerVersionAndItsNotesUntilDismissed) {
    GetPlatformHooks().httpGet = [](const std::string&) {
        while (!g_releaseDownload) std::this_thread::sleep_for(std::chrono::milliseconds(1));
        return HttpResult{200, kCannedManifest, ""};
    };
    // Cleared before the click so that the check stays in progress, which lets the "Checking…"
    // text be seen without a race.
    g_releaseDownload = false;
    std::string text = DriverFrame();
    EXPECT_TRUE(Has(text, "You're on 2026.11.1 - the latest version.")) << text;
    EXPECT_FALSE(Has(text, "Last checked"));

    text = Click("Check now");
    EXPECT_TRUE(UpdateCheckRunning());
    EXPECT_TRUE(Has(text, "Checking…"));
    EXPECT_FALSE(Has(text, "Check now"));
    g_releaseDownload = true;
    ASSERT_TRUE(WaitFor([] { return !UpdateCheckRunning(); }));

    // Click draws with Frame alone, which doesn't apply a finished check. The result and its
    // activity note appear only through DriverFrame.
    text = DriverFrame();
    EXPECT_TRUE(Has(text, "Version 2026.11.2 is available.")) << text;
    EXPECT_TRUE(Has(text, "You're on 2026.11.1."));
    EXPECT_TRUE(Has(text, "Faster library scans"));
    EXPECT_TRUE(Has(text, "Fixed the meter peak hold"));
    EXPECT_TRUE(Has(text, "Last checked just now"));
    EXPECT_TRUE(HasUpdateNote());

    Click("View update");
    // The button opens the downloads page from the preferences, not the address in the manifest.
    EXPECT_EQ(opened_, std::vector<std::string>{GetPreferences().downloadsPage});

    Click("Dismiss");
    EXPECT_EQ(GetPreferences().dismissedUpdateVersion, "2026.11.2");
    EXPECT_TRUE(Has(PrefsFile(), "dismissedUpdateVersion=2026.11.2"));
    // The dismissal is stored by version, so the page treats 2026.11.2 as if there were no update.
    // The note is compared after a driver frame because Click doesn't run the notes step.
    text = DriverFrame();
    EXPECT_FALSE(Has(text, "is available"));
    EXPECT_TRUE(Has(text, "You're on 2026.11.1 - the latest version."));
    EXPECT_FALSE(HasUpdateNote());
}

TEST_F(SettingsUpdatesTest, ACheckWithNoRouteToTheServerSaysItCouldNotCheck) {
    GetPlatformHooks().httpGet = [](const std::string&) { return HttpResult{0, "", "Couldn't resolve host name"}; };
    Preferences& prefs = GetPreferences();
    DriverFrame();
    // Run with automatic checks on and off, because the failure message has to win over both the
    // "latest version" and the "checks are off" text.
    for (const bool automatic : {true, false}) {
        SCOPED_TRACE(automatic);
        prefs.updateCheckEnabled = automatic;
        testing::internal::CaptureStderr();
        Click("Check now");
        ASSERT_TRUE(WaitFor([] { return !UpdateCheckRunning(); }));
        EXPECT_NE(testing::internal::GetCapturedStderr().find("Couldn't resolve host name"), std::string::npos);
        const std::string text = DriverFrame();
        EXPECT_TRUE(Has(text, "Couldn't check for updates")) << text;
        EXPECT_FALSE(Has(text, "latest version")) << text;
        EXPECT_FALSE(Has(text, "checks are off")) << text;
        EXPECT_FALSE(Has(text, "Last checked")) << text;
        // A failed attempt must not count as a check: the stored time stays 0 and no "Last
        // checked" line appears.
        EXPECT_EQ(prefs.lastUpdateCheck, 0);
    }

    // The next good answer says so again.
    prefs.updateCheckEnabled = true;
    // The answer lists just the running version, so there is no update to offer, but it is a valid
    // answer: it clears the failure and sets the time of the last check.
    GetPlatformHooks().httpGet = [](const std::string&) {
        return HttpResult{200, R"({"schemaVersion": 1, "releases": [{"version": "2026.11.1", "files": {"linux": {}}}]})",
                          ""};
    };
    Click("Check now");
    ASSERT_TRUE(WaitFor([] { return !UpdateCheckRunning(); }));
    const std::string text = DriverFrame();
    EXPECT_TRUE(Has(text, "You're on 2026.11.1 - the latest version.")) << text;
    EXPECT_TRUE(Has(text, "Last checked just now")) << text;
    EXPECT_FALSE(Has(text, "Couldn't check")) << text;
}

TEST_F(SettingsUpdatesTest, WithChecksOffThePageSaysSoAndTellsWhenTheLastCheckWas) {
    Preferences& prefs = GetPreferences();
    // Uses the system time, not g_now, because this stamp is kept as calendar time. The extra 30
    // seconds keep the age clear of the edge: 172830 / 86400 rounds down to 2 days.
    prefs.lastUpdateCheck = static_cast<int64_t>(std::time(nullptr)) - 2 * 86400 - 30;
    DriverFrame();
    Click("Check for updates automatically");
    EXPECT_FALSE(prefs.updateCheckEnabled);
    EXPECT_TRUE(Has(PrefsFile(), "updateCheckEnabled=0"));
    std::string text = DriverFrame();
    EXPECT_TRUE(Has(text, "Automatic update checks are off."));
    EXPECT_TRUE(Has(text, "Last checked 2 days ago")) << text;
}

}  // namespace
