// The update check against canned responses: the manifest's strict reading,
// the hand-over into the preferences on the next frame, and the live note.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <ctime>
#include <iterator>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "AppTestSupport.h"
#include "app/FrameUpkeep.h"
#include "app/StartupSteps.h"
#include "app/UpdateCheck.h"
#include "core/Activity.h"
#include "core/FileUtil.h"
#include "platform/Http.h"
#include "platform/PlatformHooks.h"
#include "project/Prefs.h"
#include "project/UserFolders.h"
#include "tests/project/UserFolderEnv.h"
#include "tests/common/TestProject.h"

namespace {

// On Linux the third entry must win: 2026.10.4 is older, and 2027.1.1 is the highest but has files
// for Windows only. The number 7 among the notes is there to be skipped, since only text counts as
// a note.
const char* const kManifest = R"({
  "schemaVersion": 1,
  "changelogUrl": "https://example.invalid/changes",
  "releases": [
    {"version": "2026.10.4", "files": {"linux": {"url": "https://example.invalid/old"}}},
    {"version": "2027.1.1", "files": {"windows": {"url": "https://example.invalid/win"}}},
    {"version": "2026.11.2", "date": "2 Dec 2026",
     "files": {"linux": {"url": "https://example.invalid/2026.11.2"}},
     "notes": ["Faster library scans", 7, "Fixed the meter peak hold"]}
  ]
})";

// A manifest around one list of releases.
std::string Manifest(const std::string& schema, const std::string& releases) {
    // The schema goes in as raw JSON, so a caller can pass 1.9 for a number or a quoted "1" for
    // text. The releases are likewise pasted unchecked, with commas between them supplied by the
    // caller.
    return "{\"schemaVersion\": " + schema + ", \"changelogUrl\": \"https://example.invalid/changes\", " +
           "\"releases\": [" + releases + "]}";
}

// Both strings are pasted without escaping, so they must not contain quotes or backslashes.
std::string Release(const std::string& version, const std::string& url) {
    return "{\"version\": \"" + version + "\", \"files\": {\"linux\": {\"url\": \"" + url + "\"}}}";
}

// Polls for about five seconds, 500 tries 10 ms apart, then asks once more so that a change during
// the last sleep still counts. The condition may run many times, so any side effect in it has to
// bear repeating.
bool WaitUntil(const std::function<bool()>& done) {
    for (int i = 0; i < 500; ++i) {
        if (done()) return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return done();
}

// Keeps one test's check from reaching the next. The waiting result, the last failure, the
// preferences, the notes and the platform hooks are all process-wide, and a check started by
// StartUpdateCheck can outlast the statement that began it.
class UpdateCheckTest : public UserFolderEnv {
protected:
    void SetUp() override {
        UserFolderEnv::SetUp();
        // A check still under way could publish after the cleanup below, so the cleanup waits for
        // it to end.
        ASSERT_TRUE(WaitUntil([] { return !UpdateCheckRunning(); }));
        std::optional<UpdateInfo> stale;
        // Drains a result nobody picked up. This and the apply call come before the preferences
        // are reset, so whatever they bring in is wiped as well.
        TakeUpdateCheckResult(&stale);
        ApplyUpdateCheckResult();
        GetPreferences() = Preferences{};
        GetActivityNotes().clear();
        detail::ForgetLiveNotesForTests();
        detail::ForgetUpdateCheckFailureForTests();
    }
    void TearDown() override {
        // The running check may still be inside the HTTP hook, so the wait comes before the hooks
        // are cleared.
        WaitUntil([] { return !UpdateCheckRunning(); });
        GetPlatformHooks().httpGet = nullptr;
        GetPlatformHooks().openLink = nullptr;
        detail::ForgetUpdateCheckFailureForTests();
        GetPreferences() = Preferences{};
        GetActivityNotes().clear();
        UserFolderEnv::TearDown();
    }
    // Runs the check on this thread against one canned response.
    static void CheckAgainst(const HttpResult& response) {
        // Passes the canned response as the download function, so no hook or second thread is
        // involved. The outcome reaches the preferences only when the test then calls
        // ApplyUpdateCheckResult.
        UpdateCheck([&response](const std::string&) { return response; }, ReleaseManifestUrl(kDefaultReleaseServer));
    }
    // Returns null when no such note is posted. The pointer leads into the live list, so fetch it
    // again after anything that may change the notes.
    static const ActivityNote* UpdateNote() {
        for (const ActivityNote& note : GetActivityNotes())
            if (note.key == "update") return &note;
        return nullptr;
    }
};

TEST_F(UpdateCheckTest, CheckNowStoresTheNewerReleaseAndPostsTheNoteUntilDismissed) {
    // Static storage lets the hook reach the string without a capture, and keeps it alive for as
    // long as the checking thread might write to it.
    static std::string requested;
    GetPlatformHooks().httpGet = [](const std::string& url) {
        requested = url;
        return HttpResult{200, kManifest, ""};
    };
    std::vector<std::string> opened;
    GetPlatformHooks().openLink = [&opened](const std::string& link) { opened.push_back(link); };

    StartUpdateCheck();
    // The condition applies the result itself, standing in for the frame that would do so. The
    // update shows up in the preferences only through that call, not when the download ends.
    ASSERT_TRUE(WaitUntil([] {
        ApplyUpdateCheckResult();
        return GetPreferences().hasUpdate;
    }));
    EXPECT_EQ(requested, "https://releases.tessaloom.com/releases/changelog.json");
    const Preferences& prefs = GetPreferences();
    EXPECT_EQ(prefs.update.version, "2026.11.2");
    EXPECT_EQ(prefs.update.pageUrl, "https://example.invalid/2026.11.2");
    EXPECT_EQ(prefs.update.date, "2 Dec 2026");
    EXPECT_EQ(prefs.update.notes, (std::vector<std::string>{"Faster library scans", "Fixed the meter peak hold"}));
    EXPECT_GT(prefs.lastUpdateCheck, 0);
    // Nothing here saves the preferences explicitly, so finding the values in the file shows that
    // applying a result also writes it.
    std::string saved;
    ASSERT_TRUE(ReadWholeFile(PrefsFilePath(), &saved));
    EXPECT_NE(saved.find("updateAvailableVersion=2026.11.2\n"), std::string::npos);
    EXPECT_NE(saved.find("updateAvailableNote=Fixed the meter peak hold\n"), std::string::npos);
    EXPECT_NE(saved.find("lastUpdateCheck=" + std::to_string(prefs.lastUpdateCheck) + "\n"), std::string::npos);

    DrawLiveNotes(TestProject());
    DrawLiveNotes(TestProject());  // posted once
    ASSERT_EQ(GetActivityNotes().size(), 1u);
    const ActivityNote* note = UpdateNote();
    ASSERT_NE(note, nullptr);
    EXPECT_EQ(note->title, "Update available");
    EXPECT_EQ(note->kind, 0);
    EXPECT_EQ(note->detail, "2026.11.2");
    ASSERT_EQ(note->actions.size(), 1u);
    EXPECT_EQ(note->actions[0].label, "Download");
    note->actions[0].run();
    // The downloads page opens, never the manifest's own address.
    EXPECT_EQ(opened, (std::vector<std::string>{"https://tessaloom.com/download"}));

    // Dismissal is remembered by version. That keeps 2026.11.2 hidden on later frames, while
    // 2026.12.1 below no longer matches and is posted.
    DismissShownUpdate();
    EXPECT_EQ(GetPreferences().dismissedUpdateVersion, "2026.11.2");
    DrawLiveNotes(TestProject());
    EXPECT_EQ(UpdateNote(), nullptr);

    // A newer version posts the note again.
    CheckAgainst({200, Manifest("1", Release("2026.12.1", "https://example.invalid/dec")), ""});
    ApplyUpdateCheckResult();
    DrawLiveNotes(TestProject());
    ASSERT_NE(UpdateNote(), nullptr);
    EXPECT_EQ(UpdateNote()->detail, "2026.12.1");
}

// Feeds manifests straight to the reader and compares its return value, the chosen release and the
// exact log text.
TEST_F(UpdateCheckTest, ManifestsAreReadStrictly) {
    struct Case {
        const char* name;
        std::string body;
        // True means the manifest gave a usable answer, and that answer may be that there is
        // nothing newer. False means it tells nothing, so an earlier stored update has to stay.
        bool publish;
        std::string version;  // empty: no newer release
        // The release's own page, or the manifest's changelog address when the release has an
        // empty one, as in the "empty url" case.
        std::string page;
        std::string log;
    };
    const std::string newer = Release("2026.11.2", "https://example.invalid/a");
    // Version parts compare as numbers: 2026.11.10 beats 2026.11.2, where a text comparison would
    // say the opposite. On equal versions the first entry stays. Schema 1.9 is still accepted as
    // 1, but 2 is refused, and a schema given as text counts as missing.
    const Case cases[] = {
        {"schema 1.9", Manifest("1.9", newer), true, "2026.11.2", "https://example.invalid/a", ""},
        {"schema 2", Manifest("2", newer), false, "", "", "[Update] manifest schemaVersion 2 > supported 1 - skipping.\n"},
        {"schema as text", Manifest("\"1\"", newer), false, "", "",
         "[Update] manifest missing schemaVersion - skipping.\n"},
        {"no schema", "{\"releases\": [" + newer + "]}", false, "", "",
         "[Update] manifest missing schemaVersion - skipping.\n"},
        {"equal versions", Manifest("1", newer + "," + Release("2026.11.2", "https://example.invalid/b")), true,
         "2026.11.2", "https://example.invalid/a", ""},
        {"later newer wins", Manifest("1", newer + "," + Release("2026.11.10", "https://example.invalid/b")), true,
         "2026.11.10", "https://example.invalid/b", ""},
        {"empty url", Manifest("1", Release("2026.11.2", "")), true, "2026.11.2", "https://example.invalid/changes", ""},
        {"not newer", Manifest("1", Release("2026.11.1", "https://example.invalid/a")), true, "", "", ""},
        {"other platform only",
         Manifest("1", "{\"version\": \"2030.1\", \"files\": {\"windows\": {}}}, {\"version\": 2030}"), true, "", "",
         "[Update] no release found for platform \"linux\".\n"},
        {"no releases", Manifest("1", ""), false, "", "", ""},
        {"releases not a list", "{\"schemaVersion\": 1, \"releases\": {}}", false, "", "", ""},
        {"not an object", "[1]", false, "", "", ""},
        {"malformed", "{\"schemaVersion\": 1, \"releases\": [", false, "", "", ""},
        {"blanks and trailing text", " \r\n\t" + Manifest("1", newer) + " trailing", true, "2026.11.2",
         "https://example.invalid/a", ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::optional<UpdateInfo> result;
        // The capture wraps just this one call and is compared whole, so a case with an empty log
        // also proves that the reader stayed silent.
        testing::internal::CaptureStderr();
        const bool publish = ReadReleaseManifest(c.body, &result);
        EXPECT_EQ(testing::internal::GetCapturedStderr(), c.log);
        EXPECT_EQ(publish, c.publish);
        EXPECT_EQ(result ? result->version : "", c.version);
        EXPECT_EQ(result ? result->downloadPage : "", c.page);
    }
}

TEST_F(UpdateCheckTest, ANetworkFailureIsToldInPlainWords) {
    const struct {
        int code;
        const char* reason;
    } cases[] = {{6, "no network: could not resolve the update server"},  // the transfer library's "host not found"
                 {7, "could not connect to the update server"},
                 {60, "the update server's certificate is not trusted"}};
    for (const auto& c : cases) {
        // Status 0 with an error text is how a transfer that got no HTTP answer looks. The text
        // becomes the failure reason unchanged.
        CheckAgainst({0, "", TransferFailureText(c.code)});
        EXPECT_EQ(LastUpdateCheckFailure(), c.reason) << c.code;
    }
    // This release is not newer than the running one, yet the manifest was read properly, and that
    // is enough to clear the failure.
    CheckAgainst({200, Manifest("1", Release("2026.11.1", "https://example.invalid/a")), ""});
    EXPECT_EQ(LastUpdateCheckFailure(), "") << "a good check forgets the failure";
}

TEST_F(UpdateCheckTest, AFailedDownloadKeepsAnEarlierUpdateAndANewerCheckWithoutOneClearsIt) {
    Preferences& prefs = GetPreferences();
    // The earlier update is planted by hand, so each failed check below has something it could
    // wrongly erase.
    prefs.hasUpdate = true;
    prefs.update = UpdateRecord{"2026.11.2", "https://example.invalid/a", "", {}};
    // A manifest that came with a bad status or an error counts for nothing either.
    const std::string newer = Manifest("1", Release("2026.12.1", "https://example.invalid/b"));
    // The last four entries carry a valid manifest with a newer release, so only the status or the
    // error text can rule them out. 199 and 300 lie just outside the 2xx range on either side.
    const HttpResult failures[] = {{404, "Not found", ""}, {0, "", "Connection failed"}, {200, "", ""},
                                   {200, "{", ""},         {503, newer, ""},             {300, newer, ""},
                                   {199, newer, ""},       {200, newer, "Request timed out"}};
    // Matched to the failures by index. The loop runs over the failures, so a new one needs its
    // reason at the same place here.
    const char* const reasons[] = {"HTTP status 404", "Connection failed", "empty response",
                                   "the release manifest was not readable", "HTTP status 503", "HTTP status 300",
                                   "HTTP status 199", "Request timed out"};
    // The value is long past, so a check is due, and it is odd enough that an unwanted update of
    // the time would show.
    prefs.lastUpdateCheck = 1000;  // an earlier good check
    for (size_t i = 0; i < std::size(failures); ++i) {
        const HttpResult& response = failures[i];
        testing::internal::CaptureStderr();
        CheckAgainst(response);
        const std::string log = testing::internal::GetCapturedStderr();
        ApplyUpdateCheckResult();
        EXPECT_TRUE(prefs.hasUpdate) << response.status << response.error;
        EXPECT_EQ(prefs.update.version, "2026.11.2");
        EXPECT_TRUE(LastUpdateCheckFailed()) << response.status << response.error;
        EXPECT_EQ(LastUpdateCheckFailure(), reasons[i]);
        // The reason goes to the session log; the time stays that of the last good check, so the next
        // start checks again.
        EXPECT_NE(log.find(std::string("[Update] Couldn't check for updates: ") + reasons[i] + "\n"),
                  std::string::npos)
            << log;
        EXPECT_EQ(prefs.lastUpdateCheck, 1000);
    }
    EXPECT_TRUE(UpdateCheckDue(true, static_cast<int64_t>(std::time(nullptr)), prefs.lastUpdateCheck));
    EXPECT_FALSE(SomethingExistsAt(PrefsFilePath())) << "nothing was published, so nothing was saved";

    // A good manifest without a newer release is an answer, unlike the failures above: it clears
    // the stored update and moves the time forward, so the next check is no longer due.
    CheckAgainst({200, Manifest("1", Release("2026.11.1", "https://example.invalid/a")), ""});
    ApplyUpdateCheckResult();
    EXPECT_FALSE(prefs.hasUpdate);
    EXPECT_EQ(prefs.update.version, "");
    EXPECT_FALSE(LastUpdateCheckFailed());
    EXPECT_GT(prefs.lastUpdateCheck, 1000);
    EXPECT_FALSE(UpdateCheckDue(true, static_cast<int64_t>(std::time(nullptr)), prefs.lastUpdateCheck));
}

// Holds one check inside its download, asks for a second, and counts the downloads to show that
// the second request was dropped.
TEST_F(UpdateCheckTest, OneCheckRunsAtATime) {
    static std::mutex mutex;
    static std::condition_variable wake;
    static bool release = false;
    static std::atomic<int> downloads{0};
    // Statics keep their values when the test is repeated in one process, so both are set again
    // here.
    release = false;
    downloads = 0;
    StartUpdateCheck();  // no HTTP hook: nothing starts
    EXPECT_FALSE(UpdateCheckRunning());

    GetPlatformHooks().httpGet = [](const std::string&) {
        ++downloads;
        // The worker parks here until the test releases it, which guarantees that the first check
        // is still running at the second start. The condition on the wait covers both stray
        // wakeups and a release that comes before the wait begins.
        std::unique_lock<std::mutex> lock(mutex);
        wake.wait(lock, [] { return release; });
        return HttpResult{404, "", ""};
    };
    StartUpdateCheck();
    EXPECT_TRUE(UpdateCheckRunning());
    // Waits until the worker is really inside the download, so the next start meets a check in
    // progress.
    ASSERT_TRUE(WaitUntil([] { return downloads == 1; }));
    StartUpdateCheck();
    {
        // The flag changes under the mutex so that the worker cannot test it, miss the change and
        // then sleep through the notification.
        std::lock_guard<std::mutex> lock(mutex);
        release = true;
    }
    wake.notify_all();
    ASSERT_TRUE(WaitUntil([] { return !UpdateCheckRunning(); }));
    EXPECT_EQ(downloads, 1);
}

// An exception that left the checking thread would end the whole process. It must instead count as
// a failed check and leave the way open for the next one.
TEST_F(UpdateCheckTest, AThrowingDownloadFreesTheCheck) {
    static std::atomic<int> downloads{0};
    downloads = 0;
    GetPlatformHooks().httpGet = [](const std::string&) -> HttpResult {
        ++downloads;
        throw std::runtime_error("no network");
    };
    testing::internal::CaptureStdout();
    StartUpdateCheck();
    ASSERT_TRUE(WaitUntil([] { return !UpdateCheckRunning(); }));
    // This start can reach the hook only if the throwing check gave up its running state; the
    // download count of 2 proves that it did.
    StartUpdateCheck();
    // Both conditions are needed, because the count reaches 2 before the second check has thrown
    // and finished.
    ASSERT_TRUE(WaitUntil([] { return downloads == 2 && !UpdateCheckRunning(); }));
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    testing::internal::GetCapturedStdout();
    EXPECT_TRUE(LastUpdateCheckFailed());
    ApplyUpdateCheckResult();
    // Zero is the value from the setup, so neither failed check recorded a time.
    EXPECT_EQ(GetPreferences().lastUpdateCheck, 0);
}

}  // namespace
