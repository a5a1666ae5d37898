/*
 * Drives picture conform runs and checks what they leave in the status toast, the activity notes,
 * the pending update and the change list text. A run goes from ConformBegin to a worker thread,
 * which calls the fingerprint and match overrides, and then to PollPictureConform on the test's
 * own thread, which collects the finished result. Fake overrides replace the reading of pictures,
 * and recording hooks replace loading and stopping playback. The player, toast, notes, update and
 * run state are globals, so the fixture resets them around the tests. What the worker reads, such
 * as the failures and the match, must be set before ConformBegin.
 */
#include "conform/PictureConform.h"

#include <gtest/gtest.h>

#include <chrono>
#include <map>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "conform/PictureUpdate.h"
#include "core/Activity.h"
#include "core/BusyWork.h"
#include "core/ProjectModel.h"
#include "core/StatusToast.h"
#include "edits/ProjectContext.h"
#include "tests/conform/ConformReset.h"
#include "video/VideoPlayer.h"
#include "tests/common/TestProject.h"

using PictureConform::Fingerprint;
using PictureConform::MatchResult;

namespace {

// The fake fingerprints treat these paths as plain keys. The expected messages show just the part
// after the last slash, such as "reel1 v2.mov".
constexpr const char* kOld = "/pictures/reel1 v1.mov";
constexpr const char* kNew = "/pictures/reel1 v2.mov";

// Polls the condition on the calling thread, sleeping 1 ms between tries, so it gives up after
// roughly five seconds or a little more. The bound turns a stuck worker into a failed expectation
// instead of a hung test.
bool WaitUntil(const std::function<bool()>& done) {
    for (int i = 0; i < 5000; ++i) {
        if (done()) return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    return false;
}

// Holds a fake fingerprint inside the worker until its run is cancelled. True means the flag was
// seen; a null flag or a timeout gives false after the full wait.
bool WaitForCancel(const std::atomic<bool>* cancel) {
    return WaitUntil([cancel] { return cancel && cancel->load(); });
}

// Holds the inputs for the fakes and the records the hooks write. The members a test fills are
// read from the worker thread through overrides that capture this, so a worker must not outlive
// the fixture.
struct PictureConformRunTest : ::testing::Test {
    ProjectContext context_;
    ProjectModel& model = context_.model;
    // A reference to the global player, so assigning to it resets the player that the conform code
    // sees too.
    VideoPlayer& player = GetVideoPlayer();
    // Per path: the error a fingerprint fails with, or absent for success.
    std::map<std::string, std::string> failures;
    // Returned by copy when the worker calls the match override. SetUp sets only its frame rate,
    // so a second SetUp within a test keeps the status and regions already there.
    MatchResult match;
    std::vector<std::pair<std::string, float>> loads;
    int stops = 0;
    // Atomic because the worker thread counts while the test thread reads.
    std::atomic<int> fingerprints{0};

    // Some tests also call this halfway through, to put the fixture's overrides back after using
    // their own. It does not clear failures, match regions, loads, stops or the fingerprint count.
    void SetUp() override {
        context_.refuseEdit = &RefuseEditWhileBusy;
        model.events.resize(2);
        player = VideoPlayer{};
        player.loaded = true;
        player.currentPath = kOld;
        // The base for the offsets expected below: a new picture that is not moved by its timecode
        // stays at 2.0.
        player.startTime = 2.0f;
        GetStatusToast() = StatusToast{};
        GetActivityNotes().clear();
        GetPictureUpdate() = PictureUpdate{};
        PendingChangeListText().clear();
        PictureConformHooks hooks;
        // Only records the request. The player keeps the old path and start time, so a test can
        // run several conforms in a row from the same starting point.
        hooks.requestPictureLoad = [this](const std::string& path, float start) { loads.emplace_back(path, start); };
        hooks.stopPlayback = [this] { ++stops; };
        SetPictureConformHooks(hooks);
        match.fpsNum = 24;
        match.fpsDen = 1;
        ConformRunOverrides overrides;
        overrides.fingerprint = [this](const std::string& path, Fingerprint& out, const std::atomic<bool>*,
                                       const std::function<void(float)>& progress, std::string& error) {
            // Counted before the failure lookup, so failed fingerprints count as well.
            ++fingerprints;
            if (progress) progress(1.0f);
            const auto failure = failures.find(path);
            // The presence of the path decides the failure, not its text. An entry with an empty
            // string therefore fails without giving a reason.
            if (failure != failures.end()) {
                error = failure->second;
                return false;
            }
            out.fileName = path;
            return true;
        };
        overrides.match = [this](const Fingerprint&, const Fingerprint&, const std::atomic<bool>*) { return match; };
        SetConformRunOverrides(overrides);
    }
    void TearDown() override {
        ResetPictureConformForTest();
        // The installed overrides and hooks capture this, so empty ones replace them before the
        // fixture is destroyed.
        SetConformRunOverrides({});
        SetPictureConformHooks({});
        player = VideoPlayer{};
        GetBusyWork().busy = false;
    }
    // A timeout here fails the test but returns only from this helper, because ASSERT_TRUE leaves
    // just the function it stands in. The test body goes on after the call.
    void WaitForWorker() {
        ASSERT_TRUE(WaitUntil([] { return GetPictureConformState().state.load() == ConformFinished; }));
    }
    // Takes one run through its whole cycle: start it, wait until the worker reports
    // ConformFinished, then poll once to collect the result. The false says that Escape was not
    // pressed.
    void RunToEnd() {
        ConformBegin(context_.model, kNew, {});
        WaitForWorker();
        PollPictureConform(context_, false);
    }
    // Looks for a note whose key equals the whole text; a partial match does not count.
    bool Noted(const std::string& text) {
        for (const ActivityNote& note : GetActivityNotes())
            if (note.key == text) return true;
        return false;
    }
};

// Runs one conform per way of ending without an update and compares the toast, its duration and
// the note. Failures and unusable matches are noted as well as shown, while a match that reports
// itself cancelled leaves both untouched.
TEST_F(PictureConformRunTest, EveryEndingWithoutAnUpdateSaysWhyForItsTime) {
    struct Case {
        const char* what;
        // Sets up the failure on the fixture after the shared state has been cleared and before
        // the run starts.
        std::function<void(PictureConformRunTest&)> arrange;
        const char* text;  // empty: nothing is shown
        float seconds;
        bool note;
    };
    const Case cases[] = {
        {"current picture missing", [](auto& t) { t.failures[kOld] = "decode error"; },
         "To conform, the current picture is needed once: reel1 v1.mov can't be found - nothing changed", 10.0f, true},
        {"new picture without a reason", [](auto& t) { t.failures[kNew] = ""; },
         "reel1 v2.mov: The new picture can't be read - nothing changed", 8.0f, true},
        {"new picture with a reason", [](auto& t) { t.failures[kNew] = "The frame timing of this file can't be followed"; },
         "reel1 v2.mov: The frame timing of this file can't be followed - nothing changed", 8.0f, true},
        {"rates differ",
         [](auto& t) {
             t.match.status = PictureConform::MatchRatesDiffer;
             t.match.message = "The new picture is 25.000 fps and the current one 24.000 fps";
         },
         "The new picture is 25.000 fps and the current one 24.000 fps - nothing changed", 8.0f, true},
        {"too short",
         [](auto& t) {
             t.match.status = PictureConform::MatchTooShort;
             t.match.message = "The picture is too short to match";
         },
         "The picture is too short to match - nothing changed", 8.0f, true},
        {"abandoned match", [](auto& t) { t.match.status = PictureConform::MatchCancelled; }, "", 0.0f, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        failures.clear();
        // Without this the status and message of one case would carry over to the next. It also
        // drops the frame rate set in SetUp.
        match = MatchResult{};
        GetStatusToast() = StatusToast{};
        GetActivityNotes().clear();
        c.arrange(*this);
        RunToEnd();
        EXPECT_EQ(GetPictureConformState().state.load(), ConformIdle);
        EXPECT_EQ(GetStatusToast().text, c.text);
        EXPECT_FLOAT_EQ(GetStatusToast().seconds, c.seconds);
        EXPECT_EQ(Noted(c.text), c.note);
        EXPECT_FALSE(GetPictureUpdate().pending);
        EXPECT_FALSE(IsConformRunning());
        // The list is not cleared between cases, so a load requested by an earlier case would show
        // up here too.
        EXPECT_TRUE(loads.empty());
    }
}

TEST_F(PictureConformRunTest, EscapeStopsTheRunAndItEndsWithoutAnUpdate) {
    // Stays at -1 until the worker enters the fingerprint, which lets the test tell "not started"
    // from phase 0.
    std::atomic<int32_t> phase{-1};
    ConformRunOverrides overrides;
    overrides.fingerprint = [&phase](const std::string&, Fingerprint&, const std::atomic<bool>* cancel,
                                     const std::function<void(float)>&, std::string&) {
        phase = GetPictureConformState().phase.load();
        WaitForCancel(cancel);
        return false;
    };
    SetConformRunOverrides(overrides);
    ConformBegin(context_.model, kNew, {});
    ASSERT_TRUE(WaitUntil([&phase] { return phase.load() >= 0; }));
    EXPECT_EQ(phase.load(), 0) << "the current picture is read first";
    EXPECT_TRUE(IsConformRunning());
    // A poll without Escape must leave a running conform alone. The next one passes true, which
    // raises the cancel flag that the fingerprint is waiting for.
    PollPictureConform(context_, false);
    EXPECT_EQ(GetPictureConformState().state.load(), ConformRunning);
    PollPictureConform(context_, true);
    WaitForWorker();
    // The stopped fingerprint returned false, just as a failed one does. It must not be recorded
    // as a failure of the current picture, or stopping a run would be reported as a missing
    // picture.
    EXPECT_FALSE(GetPictureConformState().currentPictureFailed);
    PollPictureConform(context_, false);
    EXPECT_EQ(GetStatusToast().text, "Conform stopped - nothing changed");
    EXPECT_FLOAT_EQ(GetStatusToast().seconds, 4.0f);
    // Stopping is the user's own choice, so it gets a toast but no note, unlike the failures
    // above.
    EXPECT_TRUE(GetActivityNotes().empty());
    EXPECT_FALSE(GetPictureUpdate().pending);
}

// An exception that left a std::thread function would end the whole program, so the run has to
// catch it and turn it into an ordinary failure. The expected toast has a general reason and not
// the exception's own text.
TEST_F(PictureConformRunTest, AWorkerThatThrowsIsAFailureAndPreparesNoUpdate) {
    ConformRunOverrides overrides;
    // The explicit bool is needed because the body only throws; the return type would otherwise be
    // deduced as void and not fit the override.
    overrides.fingerprint = [](const std::string&, Fingerprint&, const std::atomic<bool>*,
                               const std::function<void(float)>&, std::string&) -> bool {
        throw std::runtime_error("out of memory");
    };
    SetConformRunOverrides(overrides);
    RunToEnd();
    EXPECT_EQ(GetStatusToast().text, "reel1 v2.mov: the pictures couldn't be matched - nothing changed");
    EXPECT_TRUE(Noted(GetStatusToast().text));
    EXPECT_FALSE(GetPictureUpdate().pending);
    EXPECT_TRUE(loads.empty());
}

// The first pass moves the picture's start from 2.0 to 2.5 and the second swaps its path. Both
// happen after ConformBegin and before the poll, so the result no longer belongs to the picture in
// the player and must be dropped.
TEST_F(PictureConformRunTest, APictureMovedOrChangedDuringTheRunEndsIt) {
    for (int change = 0; change < 2; ++change) {
        GetStatusToast() = StatusToast{};
        player.currentPath = kOld;
        player.startTime = 2.0f;
        ConformRunOverrides overrides;
        overrides.fingerprint = [](const std::string&, Fingerprint&, const std::atomic<bool>* cancel,
                                   const std::function<void(float)>&, std::string&) {
            // The result is true whatever the wait returns. The wait only keeps the worker busy
            // while the player is changed, and the fingerprint then succeeds, so the run does not
            // end as a failed read.
            return !WaitForCancel(cancel) || true;
        };
        // A new ConformRunOverrides holds only what is assigned to it, so the match has to be
        // supplied again beside the fingerprint.
        overrides.match = [this](const Fingerprint&, const Fingerprint&, const std::atomic<bool>*) { return match; };
        SetConformRunOverrides(overrides);
        ConformBegin(context_.model, kNew, {});
        if (change == 0)
            player.startTime = 2.5f;
        else
            player.currentPath = "/pictures/other.mov";
        GetPictureConformState().cancel = true;  // lets the fingerprints return
        WaitForWorker();
        PollPictureConform(context_, false);
        EXPECT_EQ(GetStatusToast().text, "The picture changed while it was being matched - nothing changed");
        EXPECT_FLOAT_EQ(GetStatusToast().seconds, 5.0f);
        EXPECT_FALSE(GetPictureUpdate().pending);
    }
    // A move inside the tolerance is no move.
    player.currentPath = kOld;
    player.startTime = 2.0f;
    SetUp();  // the fixture's fingerprints and matches again
    ConformBegin(context_.model, kNew, {});
    // A difference of 0.00005 s is accepted, while the 0.5 s of the first pass above was not.
    player.startTime = 2.00005f;
    WaitForWorker();
    PollPictureConform(context_, false);
    EXPECT_TRUE(GetPictureUpdate().pending);
}

TEST_F(PictureConformRunTest, AUsableMatchStopsPlaybackAndPutsTheNewPictureUp) {
    match.status = PictureConform::MatchFound;
    // For this matched region the last value is the start of the first range minus the start of
    // the second: 0 - 10 = -10. A shift other than zero makes the update one that moves things.
    match.regions.push_back({PictureConform::RegionMatched, 0, 100, 10, 110, -10});
    match.oldStartTimecode = "01:00:00:00";
    match.newStartTimecode = "01:00:10:00";
    RunToEnd();
    const PictureUpdate& update = GetPictureUpdate();
    ASSERT_TRUE(update.pending);
    EXPECT_EQ(update.kind, PictureUpdateMoves);
    EXPECT_EQ(update.oldPicturePath, kOld);
    EXPECT_EQ(update.newPicturePath, kNew);
    EXPECT_DOUBLE_EQ(update.oldOffset, 2.0);
    // The timecodes lie 10 s apart, so the old offset of 2.0 becomes 12.0. The region's shift of
    // -10 plays no part in this placement.
    EXPECT_DOUBLE_EQ(update.newOffset, 12.0);
    EXPECT_EQ(update.placementNote, "placed by its timecode (01:00:10:00, +10.00 s)");
    EXPECT_EQ(update.match.regions.size(), 1u);
    EXPECT_EQ(stops, 1);
    ASSERT_EQ(loads.size(), 1u);
    EXPECT_EQ(loads[0].first, kNew);
    EXPECT_FLOAT_EQ(loads[0].second, 12.0f);
    EXPECT_EQ(GetStatusToast().text, "Putting up the new picture\xE2\x80\xA6");
    EXPECT_FLOAT_EQ(GetStatusToast().seconds, 30.0f);
    EXPECT_TRUE(GetActivityNotes().empty());
    // The worker is done and its result collected, but a pending update still counts as a running
    // conform. That is also why a third picture is not offered a conform on the next line.
    EXPECT_TRUE(IsConformRunning()) << "until the update is applied";
    EXPECT_FALSE(NewPictureNeedsConform(context_.model, "/pictures/reel1 v3.mov"));
}

// An update counts as unchanged only if the regions have no shift, nothing is new or removed, and
// the timecode leaves the picture where it was. A match without regions is treated as a move. A
// picture that is not a new version replaces the old one and stays at 2.0, even though its
// timecode is 10 s later.
TEST_F(PictureConformRunTest, TheUpdateKindFollowsTheMatch) {
    struct Case {
        const char* what;
        int32_t status;
        std::vector<PictureConform::MatchRegion> regions;
        bool removed;
        const char* newTimecode;
        int32_t kind;
        double newOffset;
    };
    const PictureConform::MatchRegion same{PictureConform::RegionMatched, 0, 100, 0, 100, 0};
    const PictureConform::MatchRegion shifted{PictureConform::RegionMatched, 0, 100, 5, 105, -5};
    const PictureConform::MatchRegion fresh{PictureConform::RegionNew, 100, 120, 0, 0, 0};
    const Case cases[] = {
        {"another picture", PictureConform::MatchNotANewVersion, {same}, false, "01:00:10:00", PictureUpdateReplaces, 2.0},
        {"unchanged", PictureConform::MatchFound, {same}, false, "", PictureUpdateUnchanged, 2.0},
        {"unchanged but placed later", PictureConform::MatchFound, {same}, false, "01:00:10:00", PictureUpdateMoves, 12.0},
        {"shifted", PictureConform::MatchFound, {shifted}, false, "", PictureUpdateMoves, 2.0},
        {"new material", PictureConform::MatchFound, {same, fresh}, false, "", PictureUpdateMoves, 2.0},
        {"material removed", PictureConform::MatchFound, {same}, true, "", PictureUpdateMoves, 2.0},
        {"no regions", PictureConform::MatchFound, {}, false, "", PictureUpdateMoves, 2.0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // The previous case left its update pending. Clearing it means that the pending flag
        // checked below was set by this case's own run.
        GetPictureUpdate() = PictureUpdate{};
        match = MatchResult{};
        match.status = c.status;
        match.regions = c.regions;
        if (c.removed) match.removed.push_back({100, 110});
        match.oldStartTimecode = "01:00:00:00";
        match.newStartTimecode = c.newTimecode;
        RunToEnd();
        ASSERT_TRUE(GetPictureUpdate().pending);
        EXPECT_EQ(GetPictureUpdate().kind, c.kind);
        EXPECT_DOUBLE_EQ(GetPictureUpdate().newOffset, c.newOffset);
    }
}

// The timecode difference is added to the old offset of 2.0, so starting 10 s earlier gives 2 - 10
// = -8, which is allowed. A difference of 900 s is still followed, while 1200 s keeps the old
// place and says so in the note. Equal, missing or invalid timecodes and a zero rate denominator
// keep the old place without a note.
TEST_F(PictureConformRunTest, TheNewPictureIsPlacedByItsStartTimecode) {
    struct Case {
        const char* oldTc;
        const char* newTc;
        // The rate is a fraction. At 24000/1001, twelve frames last 12 * 1001 / 24000 = 0.5005 s,
        // which the note rounds to +0.50 s while the offset keeps the full value.
        int64_t fpsNum, fpsDen;
        double offset;
        const char* note;
    } cases[] = {
        {"01:00:00:00", "01:00:10:00", 24, 1, 12.0, "placed by its timecode (01:00:10:00, +10.00 s)"},
        {"01:00:10:00", "01:00:00:00", 24, 1, -8.0, "placed by its timecode (01:00:00:00, -10.00 s)"},
        {"01:00:00:00", "01:15:00:00", 24, 1, 902.0, "placed by its timecode (01:15:00:00, +900.00 s)"},
        {"01:00:00:00", "01:20:00:00", 24, 1, 2.0, "its timecode starts at 01:20:00:00 - kept where the old picture was"},
        {"01:00:00:00", "01:00:00:12", 24000, 1001, 2.0 + 12.0 * 1001 / 24000, "placed by its timecode (01:00:00:12, +0.50 s)"},
        {"01:00:00:00", "01:00:00:00", 24, 1, 2.0, ""},
        {"", "01:00:10:00", 24, 1, 2.0, ""},
        {"01:00:00:00", "", 24, 1, 2.0, ""},
        {"01:00:00:00", "01:00:10:30", 24, 1, 2.0, ""},  // frames past the rate
        {"01:00:00:00", "01:00:10:00", 24, 0, 2.0, ""},
    };
    for (const Case& c : cases) {
        MatchResult m;
        m.oldStartTimecode = c.oldTc;
        m.newStartTimecode = c.newTc;
        m.fpsNum = c.fpsNum;
        m.fpsDen = c.fpsDen;
        // Starts with text so that the cases expecting an empty note prove the call clears it,
        // rather than just leaving it alone.
        std::string note = "stale";
        EXPECT_NEAR(PlaceByTimecode(m, 2.0, note), c.offset, 1e-9) << c.oldTc << " -> " << c.newTc;
        EXPECT_EQ(note, c.note) << c.oldTc << " -> " << c.newTc;
    }
}

TEST_F(PictureConformRunTest, AFinishedRunWaitsSilentlyForBusyWork) {
    match.status = PictureConform::MatchNotANewVersion;
    ConformBegin(context_.model, kNew, {});
    WaitForWorker();
    // Set after the worker has finished, so busy work is the only thing that keeps the poll from
    // collecting the result. The run stays in ConformFinished with no toast, and the next poll
    // after the work ends picks it up.
    GetBusyWork().busy = true;
    PollPictureConform(context_, false);
    EXPECT_EQ(GetPictureConformState().state.load(), ConformFinished);
    EXPECT_TRUE(GetStatusToast().text.empty());
    GetBusyWork().busy = false;
    PollPictureConform(context_, false);
    EXPECT_EQ(GetPictureConformState().state.load(), ConformIdle);
    EXPECT_TRUE(GetPictureUpdate().pending);
}

// ConformBegin moves the pending text into the run's state, which empties the pending one at once.
// When the run fails, the poll puts the text back, but only if nothing newer has arrived in the
// meantime.
TEST_F(PictureConformRunTest, AFailedRunGivesBackTheChangeListItTook) {
    failures[kNew] = "decode error";
    PendingChangeListText() = "change list A";
    ConformBegin(context_.model, kNew, {});
    EXPECT_TRUE(PendingChangeListText().empty());
    WaitForWorker();
    // Read between the worker's end and the poll, while the run still holds the text.
    EXPECT_EQ(GetPictureConformState().currentChangeListText, "change list A");
    PollPictureConform(context_, false);
    EXPECT_EQ(PendingChangeListText(), "change list A");

    // One dropped meanwhile is newer and stays.
    ConformBegin(context_.model, kNew, {});
    // The run has already taken list A, so this simulates a newer one arriving during the run.
    // List B must survive the failure and A is not restored over it.
    PendingChangeListText() = "change list B";
    WaitForWorker();
    PollPictureConform(context_, false);
    EXPECT_EQ(PendingChangeListText(), "change list B");

    // A run that puts its picture up keeps what it took.
    failures.clear();
    match.status = PictureConform::MatchNotANewVersion;
    PendingChangeListText() = "change list C";
    RunToEnd();
    EXPECT_TRUE(GetPictureUpdate().pending);
    EXPECT_TRUE(PendingChangeListText().empty());
}

// Breaks one condition at a time and restores it before the next, so each refusal has a single
// cause. The last check is true again, which shows that nothing was left broken.
TEST_F(PictureConformRunTest, OnlyANewPictureOfAProjectWithEventsNeedsAConform) {
    EXPECT_TRUE(NewPictureNeedsConform(context_.model, kNew));
    EXPECT_FALSE(NewPictureNeedsConform(context_.model, kOld));
    model.events.clear();
    EXPECT_FALSE(NewPictureNeedsConform(context_.model, kNew));
    model.events.resize(1);
    player.loaded = false;
    EXPECT_FALSE(NewPictureNeedsConform(context_.model, kNew));
    player.loaded = true;
    player.currentPath.clear();
    EXPECT_FALSE(NewPictureNeedsConform(context_.model, kNew));
    player.currentPath = kOld;
    GetPictureUpdate().pending = true;
    EXPECT_FALSE(NewPictureNeedsConform(context_.model, kNew));
    EXPECT_TRUE(IsConformRunning());
    GetPictureUpdate().pending = false;
    // Set by hand with no worker behind it. A finished run that has not been collected blocks a
    // new conform just as a pending update does.
    GetPictureConformState().state = ConformFinished;
    EXPECT_FALSE(NewPictureNeedsConform(context_.model, kNew));
    GetPictureConformState().state = ConformIdle;
    EXPECT_TRUE(NewPictureNeedsConform(context_.model, kNew));
}

TEST_F(PictureConformRunTest, APictureIsFingerprintedAheadOnceAndAConformStopsIt) {
    std::atomic<int> started{0};
    std::atomic<int> stopped{0};
    std::vector<std::string> paths;
    // The ahead worker and the conform's worker both run this override, so the list of paths is
    // guarded.
    std::mutex pathsMutex;
    ConformRunOverrides overrides;
    overrides.fingerprint = [&](const std::string& path, Fingerprint&, const std::atomic<bool>* cancel,
                                const std::function<void(float)>&, std::string&) {
        {
            std::lock_guard<std::mutex> lock(pathsMutex);
            paths.push_back(path);
        }
        // Counted after the path is stored, so once the test sees a count of 2 both paths are in
        // the list.
        ++started;
        // Counts only fingerprints that saw their cancel flag, not ones that ran into the timeout.
        if (WaitForCancel(cancel)) ++stopped;
        return false;
    };
    SetConformRunOverrides(overrides);
    FingerprintPictureAhead("/pictures/a.mov");
    ASSERT_TRUE(WaitUntil([&] { return started.load() == 1; }));
    // Asking again for the picture already being read must not start a second worker; the list of
    // paths below would otherwise hold it twice.
    FingerprintPictureAhead("/pictures/a.mov");
    EXPECT_EQ(GetPictureFingerprintAhead().state.load(), AheadRunning);
    FingerprintPictureAhead("/pictures/b.mov");
    ASSERT_TRUE(WaitUntil([&] { return started.load() == 2; }));
    EXPECT_EQ(stopped.load(), 1) << "another picture stops the first";
    {
        std::lock_guard<std::mutex> lock(pathsMutex);
        EXPECT_EQ(paths, (std::vector<std::string>{"/pictures/a.mov", "/pictures/b.mov"}));
    }
    // The ahead worker still runs in the override: it stays in place, and the
    // conform's own fingerprint waits in it until the conform is cancelled.
    ConformBegin(context_.model, kNew, {});
    // Checked straight after ConformBegin without waiting, so the call itself must have cancelled
    // and joined the ahead worker. The conform's own fingerprint cannot be the second stop,
    // because its flag is not raised until later.
    EXPECT_EQ(stopped.load(), 2) << "a conform stops the ahead worker first";
    EXPECT_EQ(GetPictureFingerprintAhead().state.load(), AheadIdle);
    EXPECT_FALSE(GetPictureFingerprintAhead().thread.joinable());
    // While a conform runs nothing is fingerprinted ahead.
    FingerprintPictureAhead("/pictures/c.mov");
    EXPECT_EQ(GetPictureFingerprintAhead().state.load(), AheadIdle);
    GetPictureConformState().cancel = true;
    // The override refers to local variables of this test, so the worker has to end before the
    // test returns.
    WaitForWorker();
    PollPictureConform(context_, false);
}

TEST_F(PictureConformRunTest, AFinishedAheadWorkerIsJoinedByTheFrame) {
    FingerprintPictureAhead("/pictures/a.mov");
    ASSERT_TRUE(WaitUntil([] { return GetPictureFingerprintAhead().state.load() == AheadDone; }));
    EXPECT_EQ(fingerprints.load(), 1);
    // The worker reports AheadDone but its thread still has to be joined. A std::thread that is
    // destroyed or assigned over while joinable ends the program.
    JoinFinishedFingerprintAhead();
    EXPECT_EQ(GetPictureFingerprintAhead().state.load(), AheadIdle);
    EXPECT_FALSE(GetPictureFingerprintAhead().thread.joinable());
    // Done and joined: the same picture loaded again is fingerprinted again (a cache hit then).
    FingerprintPictureAhead("/pictures/a.mov");
    ASSERT_TRUE(WaitUntil([] { return GetPictureFingerprintAhead().state.load() == AheadDone; }));
    EXPECT_EQ(fingerprints.load(), 2);
}

TEST_F(PictureConformRunTest, ThePictureAConformPutsUpIsNotFingerprintedAgain) {
    // The conform has just fingerprinted it; its update is still waiting to be applied.
    GetPictureUpdate().pending = true;
    FingerprintPictureAhead(kNew);
    // No wait is needed before these checks: the idle state and a thread that is not joinable show
    // that the call started no worker.
    EXPECT_EQ(GetPictureFingerprintAhead().state.load(), AheadIdle);
    EXPECT_FALSE(GetPictureFingerprintAhead().thread.joinable());
    EXPECT_EQ(fingerprints.load(), 0);
}

// Three polls separate the conditions: pending but not deferred stays, deferred during busy work
// stays, and deferred without busy work is applied, which clears the pending flag.
TEST_F(PictureConformRunTest, ADeferredUpdateIsAppliedOnceBusyWorkEnds) {
    PictureUpdate& update = GetPictureUpdate();
    update.pending = true;
    PollPictureConform(context_, false);
    EXPECT_TRUE(update.pending) << "an update not deferred waits for its picture's load";
    update.deferred = true;
    GetBusyWork().busy = true;
    PollPictureConform(context_, false);
    EXPECT_TRUE(update.pending);
    GetBusyWork().busy = false;
    PollPictureConform(context_, false);
    EXPECT_FALSE(update.pending);
}

TEST_F(PictureConformRunTest, AnotherProjectReceivesNoneOfARunningOrFinishedConform) {
    // Running: stopped and joined at once.
    ConformRunOverrides overrides;
    overrides.fingerprint = [](const std::string&, Fingerprint&, const std::atomic<bool>* cancel,
                               const std::function<void(float)>&, std::string&) { return !WaitForCancel(cancel); };
    SetConformRunOverrides(overrides);
    PendingChangeListText() = "the first project's change list";
    ConformBegin(context_.model, kNew, {});
    EXPECT_TRUE(IsConformRunning());
    DiscardPictureConform();
    // Checked right after the call, so discarding has to cancel the worker and wait for it, not
    // just ask it to stop.
    EXPECT_FALSE(GetPictureConformState().thread.joinable());
    EXPECT_FALSE(IsConformRunning());
    // Unlike a failed run, a discarded one does not give its change list back, since the text
    // belongs to the project being left.
    EXPECT_TRUE(PendingChangeListText().empty());

    // Finished but not yet collected, then the next project opens the same picture at the same start.
    SetUp();  // the fixture's fingerprints and matches again
    match.status = PictureConform::MatchFound;
    ConformBegin(context_.model, kNew, {});
    WaitForWorker();
    // Planted by hand after the worker has finished, to show that discarding clears it from the
    // run's state and that a later poll does not carry it into an update.
    GetPictureConformState().keptEdlText = "the first project's cut list";
    DiscardPictureConform();
    // The player still has the same path and start time, so the check for a changed picture could
    // not reject the old result. Only the discard keeps this poll from collecting it.
    PollPictureConform(context_, false);
    EXPECT_FALSE(GetPictureUpdate().pending);
    EXPECT_TRUE(GetPictureUpdate().keptEdlText.empty());
    EXPECT_TRUE(GetPictureConformState().keptEdlText.empty());
    EXPECT_TRUE(loads.empty());
    EXPECT_FALSE(IsConformRunning());

    // Collected: the update that waits to be applied goes too.
    RunToEnd();
    ASSERT_TRUE(GetPictureUpdate().pending);
    DiscardPictureConform();
    EXPECT_FALSE(GetPictureUpdate().pending);
    EXPECT_FALSE(IsConformRunning());
}

}  // namespace
