/*
 * Checks how a returned file is taken up for a reconform: whether its content makes it a
 * session-info text or an AAF, what the finished job leaves in the shared state, and which folder
 * its media would go to. Each test writes a file into the test's user folder and starts a run on
 * it through Run, which executes the queued job on the test's own thread, so results can be read
 * as soon as it returns. The busy-work and reconform states are shared by the whole process, so
 * they are reset around each test and between the cases of a loop.
 */
#include "conform/reconform/ReconformRun.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <optional>
#include <string>

#include "core/BusyWork.h"
#include "platform/FileCopy.h"
#include "tests/project/UserFolderEnv.h"
#include "tests/protools/SessionInfoFixture.h"

namespace {

namespace fs = std::filesystem;

// Run takes a non-null job as the sign that a start was accepted, so a job left from an earlier
// run would make a refused start look taken.
void ResetReconformRun() {
    BusyWorkState& bw = GetBusyWork();
    bw.busy = false;
    bw.done = false;
    bw.job = nullptr;
    bw.progress = -1.0f;
    bw.busyText[0] = '\0';
    ReconformState& state = GetReconformState();
    state.reconformReady = false;
    state.session = AafImportSession{};
    state.plan = ReconformPlan{};
}

// How often the path under watch was opened for reading.
std::string gWatchedPath;
int gWatchedOpens = 0;
// The hook is handed only a path, so the watched path and the count live outside the fixture. The
// comparison is by exact text: the path has to be spelled as the one given to Run.
void CountWatchedOpen(const char* path) {
    if (gWatchedPath == path) ++gWatchedOpens;
}

class ReconformRunTest : public UserFolderEnv {
protected:
    void SetUp() override {
        UserFolderEnv::SetUp();
        ResetReconformRun();
        dir = root_ + "/returned";
        fs::create_directories(dir);
    }
    void TearDown() override {
        // The test that installs the hook leaves its removal to this line, which is also reached
        // when an ASSERT ends that test early.
        Platform::detail::SetReadOpenHookForTests(nullptr);
        ResetReconformRun();
        UserFolderEnv::TearDown();
    }
    // Starts a run on path and, when it was taken, runs its job here.
    bool Run(const std::string& path) {
        StartAAFReconform(path);
        BusyWorkState& bw = GetBusyWork();
        // A refused start queues nothing, and none of the checks below apply to it.
        if (!bw.job) return false;
        EXPECT_TRUE(bw.busy.load());
        EXPECT_FALSE(bw.cancellable);
        EXPECT_FLOAT_EQ(bw.progress.load(), -1.0f);
        EXPECT_FALSE(GetReconformState().reconformReady.load()) << "cleared when the run starts";
        // Copied before the job runs, so a test can still compare the starting text afterwards.
        started = bw.busyText;
        bw.job();
        EXPECT_TRUE(bw.done.load());
        EXPECT_FLOAT_EQ(bw.progress.load(), 0.6f);
        return true;
    }
    std::string dir;
    std::string started;
};

TEST_F(ReconformRunTest, ASessionInfoTextIsReadAsTextAndHandsOverItsPlan) {
    const std::string path = dir + "/Reel 1.txt";
    WriteFile(path, ptfixture::SessionInfoText());
    // A warning planted in the old plan; it would survive if the run added to the plan instead of
    // replacing it.
    GetReconformState().plan.warnings.push_back("an earlier run's");
    ASSERT_TRUE(Run(path));
    EXPECT_EQ(started, "Reading session info\xE2\x80\xA6");
    const ReconformState& state = GetReconformState();
    EXPECT_TRUE(state.reconformReady.load(std::memory_order_acquire));
    EXPECT_EQ(state.session.sessionName, "Reel 1 Stems");
    EXPECT_EQ(state.session.trackNames.size(), 2u);
    EXPECT_EQ(state.session.clips.size(), 3u);
    EXPECT_TRUE(state.plan.warnings.empty()) << "each run starts from an empty plan";
    EXPECT_DOUBLE_EQ(state.plan.sessionStart, state.session.startSeconds);
    ASSERT_EQ(state.plan.trackBusClasses.count("Amb"), 1u);
    const std::vector<TrackBusClass>& rows = state.plan.trackBusClasses.at("Amb");
    ASSERT_EQ(rows.size(), 2u);
    EXPECT_EQ(rows[0].layoutClass, 1) << "the stereo clip's two channel rows make Amb.L two wide";
    EXPECT_EQ(rows[1].layoutClass, 0);
}

// A session-info text is read as one whatever it holds: one without clips
// it can place ends with its own notes, never as an AAF that did not open.
TEST_F(ReconformRunTest, TextsWithoutClipRowsAreReadAsTexts) {
    const std::string header = "SESSION NAME:\tReel 2\r\nSAMPLE RATE:\t48000.000000\r\n";
    const std::string listing = "T R A C K  L I S T I N G\r\nTRACK NAME:\tFX 1\r\n"
                                "CHANNEL \tEVENT   \tCLIP NAME\tSTART TIME\tEND TIME\tDURATION\tSTATE\r\n";
    // The expected note is compared with the front of the list, so its place counts as well as its
    // text. For the Bars|Beats row the front note is the one about the clip left out.
    const struct Case {
        const char* name;
        std::string text;
        const char* firstNote;
    } cases[] = {
        {"names only.txt", header, "session info: 0 track(s), 0 clip(s), 24 fps"},
        {"tracks only.txt", header + listing, "session info: 1 track(s), 0 clip(s), 24 fps"},
        {"fades only.txt",
         header + listing +
             "1\t1\t(fade in)\t00:00:01:00\t00:00:02:00\t00:00:01:00\tUnmuted\r\n"
             "1\t2\t(cross fade)\t00:00:03:00\t00:00:04:00\t00:00:01:00\tUnmuted\r\n",
         "session info: 1 track(s), 0 clip(s), 24 fps"},
        {"bars.txt", header + listing + "1\t1\tDoor\t1| 1| 000\t2| 1| 000\t1| 0| 000\tUnmuted\r\n",
         "1 clip(s) left out: their times are in Bars|Beats, which only the session's tempo map places - export the "
         "session info as text again with Timecode, Samples, Min:Secs or Feet+Frames times"},
        {"samples.aaf", header + listing + "1\t1\tDoor\t48000\t96000\t48000\tUnmuted\r\n",
         "session info: 1 track(s), 1 clip(s), 24 fps"},
    };
    for (const Case& c : cases) {
        // Without this the previous case's session and ready flag could satisfy the checks of the
        // next one.
        ResetReconformRun();
        const std::string path = dir + "/" + c.name;
        WriteFile(path, c.text);
        ASSERT_TRUE(Run(path)) << c.name;
        const ReconformState& state = GetReconformState();
        EXPECT_TRUE(state.reconformReady.load()) << c.name;
        EXPECT_EQ(started, "Reading session info\xE2\x80\xA6") << c.name << ": the extension plays no part";
        EXPECT_EQ(state.session.sessionName, "Reel 2") << c.name;
        ASSERT_FALSE(state.session.notes.empty()) << c.name;
        EXPECT_EQ(state.session.notes.front(), c.firstNote) << c.name;
        // Of the rows above only the one timed in samples becomes a clip: fades are not clips, and
        // Bars|Beats times cannot be placed.
        EXPECT_EQ(state.session.clips.size(), std::string(c.name) == "samples.aaf" ? 1u : 0u) << c.name;
    }
}

TEST_F(ReconformRunTest, BinaryLookingFilesAreAafsWithoutBeingReadWhole) {
    const std::string text = ptfixture::SessionInfoText();
    const std::string signature("\xD0\xCF\x11\xE0\xA1\xB1\x1A\xE1", 8);
    // 65536 bytes. A zero byte within this much from the start makes the file an AAF; "nul
    // late.txt" has its zero byte after the text and 65536 spaces, and stays a text.
    const size_t sniffed = size_t{64} << 10;
    const struct Case {
        const char* name;
        std::string bytes;
        int64_t size;  // extended with zeros to this when larger
        bool aaf;
    } cases[] = {
        {"signature.txt", signature + "\r\n" + text, 0, true},
        {"nul.txt", text + std::string(1, '\0') + "\r\n", 0, true},
        {"nul late.txt", text + std::string(sniffed, ' ') + std::string(1, '\0'), 0, false},
        {"large.txt", text + std::string(sniffed, ' '), (int64_t{64} << 20) + 1, true},
        {"plain.txt", text, 0, false},
    };
    Platform::detail::SetReadOpenHookForTests(CountWatchedOpen);
    for (const Case& c : cases) {
        ResetReconformRun();
        const std::string path = dir + "/" + c.name;
        WriteFile(path, c.bytes);
        // The added zeros begin only after the text and its 65536 spaces, so it is the size of
        // 67108865 bytes, one over 64 MiB, that decides this case and not a zero byte near the
        // start.
        if (c.size > 0) fs::resize_file(path, uintmax_t(c.size));
        gWatchedPath = path;
        // Set to zero after the file is written, so the count covers the run alone.
        gWatchedOpens = 0;
        ASSERT_TRUE(Run(path)) << c.name;
        const ReconformState& state = GetReconformState();
        if (c.aaf) {
            EXPECT_EQ(started, "Reading AAF\xE2\x80\xA6") << c.name;
            EXPECT_EQ(gWatchedOpens, 1) << c.name << ": only its start is looked at";
            ASSERT_FALSE(state.session.notes.empty()) << c.name;
            EXPECT_EQ(state.session.notes.front(), "could not open AAF: " + path) << c.name;
        } else {
            EXPECT_EQ(started, "Reading session info\xE2\x80\xA6") << c.name;
            EXPECT_EQ(state.session.clips.size(), 3u) << c.name;
        }
        fs::remove(path);
    }
}

TEST_F(ReconformRunTest, TheMediaFolderIsNamedNotMade) {
    const std::string path = dir + "/Reel 3.v2.aaf";
    WriteFile(path, "not an AAF");
    // Only the last extension is dropped: "Reel 3.v2.aaf" gives "Reel 3.v2".
    const std::string appData = root_ + "/roaming/Tessaloom/Reconform Media/Reel 3.v2";
    EXPECT_EQ(ReconformMediaFolder(path), appData);
    ASSERT_TRUE(Run(path));
    EXPECT_FALSE(fs::exists(root_ + "/roaming/Tessaloom/Reconform Media"));

    // Without an application-data folder the temporary folder holds it.
    const char* tmp = std::getenv("TMPDIR");
    // Copied into a string because the pointer from getenv may no longer hold once the variable is
    // changed below.
    const std::optional<std::string> savedTmp = tmp ? std::optional<std::string>(tmp) : std::nullopt;
    fs::create_directories(root_ + "/tmp");
    Set("TMPDIR", root_ + "/tmp");
    for (const char* v : {"APPDATA", "USERPROFILE", "HOME", "XDG_CONFIG_HOME"}) Unset(v);
    EXPECT_EQ(ReconformMediaFolder(path), root_ + "/tmp/Reconform Media/Reel 3.v2");
    ResetReconformRun();
    // An EXPECT and not an ASSERT, so that a failure still reaches the lines that put TMPDIR back.
    EXPECT_TRUE(Run(path));
    EXPECT_TRUE(fs::is_empty(root_ + "/tmp"));
    // A temporary folder that is not there falls back to /tmp.
    Set("TMPDIR", root_ + "/gone");
    EXPECT_EQ(ReconformMediaFolder(path), "/tmp/Reconform Media/Reel 3.v2");
    if (savedTmp)
        Set("TMPDIR", *savedTmp);
    else
        Unset("TMPDIR");
}

TEST_F(ReconformRunTest, ARefusedStartChangesNothing) {
    const std::string path = dir + "/Reel 4.txt";
    WriteFile(path, ptfixture::SessionInfoText());
    ReconformState& state = GetReconformState();
    state.reconformReady = true;
    EXPECT_FALSE(Run(""));
    // Marks other work as running without queueing a job, so Run still returns false when the
    // start is refused.
    GetBusyWork().busy = true;
    EXPECT_FALSE(Run(path));
    EXPECT_TRUE(state.reconformReady.load()) << "an earlier plan is still there to apply";
    // The session is untouched too: a refused start must not clear what an earlier run left.
    EXPECT_EQ(state.session.sourcePath, "");
}

}  // namespace
