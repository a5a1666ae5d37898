// An export run on the background export thread while the window keeps
// drawing headless frames: the activity line's Cancel ends it with every file
// removed, and a clean run hands its first delivered file to the
// continuation. The Export tab's button starts the job the same way.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <string>
#include <thread>

#include "MainWindowFixture.h"
#include "export/ExportRun.h"
#include "core/Paths.h"
#include "delivery/ExportJournal.h"
#include "delivery/ExportJournalFile.h"
#include "delivery/WavExport.h"
#include "delivery/ExportStatus.h"
#include "tests/library/TempDir.h"
#include "ui/ActivityLine.h"
#include "tests/common/TestProject.h"

namespace {

// Runs a real export job with the WAV writer replaced by a stub that journals and writes one small
// file per call. Start launches the job and installs a continuation that counts its calls and
// copies the first delivered file; the test thread then draws frames until the run has ended and
// reads both. The stub's stem call stays busy until cancel is requested, which gives the cancel
// test a run to interrupt. The run has to be over before the fixture goes away, because the
// continuation uses its members.
class ExportRunAppTest : public MainWindowFixture {
protected:
    void SetUp() override {
        MainWindowFixture::SetUp();
        if (IsSkipped()) return;
        UseFakeClock(100.0);
        ModelHooks hooks;
        SetModelHooks(hooks);
        request_.destFolder = dir_.path.string();
        request_.baseName = "Reel";
        request_.wav = true;
        request_.wavMix = true;
        SetExportWavOverride([this](const ExportRequest& request, const std::vector<ResultBlock>&, AudioMixerState&,
                                   int, const TrackLayout&, float, const WavTargetOptions& options, float, float) {
            ExportJournal writer;
            // NoteJournalWrite takes no journal argument, so it finds this one through the scope,
            // which has to be open before the call.
            CurrentJournalScope scope(writer);
            std::string path = request.destFolder + (options.kind == kWavTargetMixdown ? "/mix.wav" : "/stem.wav");
            // Moves a file already at the path out of the way before it is overwritten; the cancel
            // test relies on this to get its old mix back.
            SetAsidePrevious(writer, path);
            NoteJournalWrite(path, std::string());  // on record before the file exists
            libtest::WriteFile(path, "new");
            writer.written.push_back(path);
            ExportedFile file;
            file.path = path;
            options.outFiles->push_back(file);
            // A long stem: it runs until the user cancels.
            auto limit = std::chrono::steady_clock::now() + std::chrono::seconds(2);
            // Only the stem call waits here; a mixdown passes straight through. The two-second
            // limit ends the loop even if nobody cancels.
            while (options.kind == kWavTargetStems && !GetBackgroundExport().cancelRequested.load() &&
                   std::chrono::steady_clock::now() < limit) {
                std::this_thread::sleep_for(std::chrono::milliseconds(1));
            }
            // Also runs after a cancel, so taking the files back is left to the export job around
            // the stub.
            writer.Commit();
            return 1;
        });
    }
    void TearDown() override {
        SetExportWavOverride({});
        BackgroundExportState& ex = GetBackgroundExport();
        // Releases a stem call that is still polling, so the wait below is short. The job works on
        // the shared test project and must have ended before the base class tears down.
        ex.cancelRequested = true;
        FramesUntil([&] { return !ex.running.load(); });
        MainWindowFixture::TearDown();
        SetInterfaceClock(nullptr);
    }
    void Start() {
        // The lambda takes its own copy, so the export thread never reads the fixture's request_.
        ExportRequest request = request_;
        ASSERT_TRUE(StartBackgroundExport([request] { RunExportJob(TestProject(), request); }, true));
        GetBackgroundExport().continuation = [this] {
            ++continuations_;
            delivered_ = GetBackgroundExport().firstDeliveredFile;
        };
    }
    // Frames until the export has ended and its continuation ran.
    bool FramesUntilEnded() {
        auto limit = std::chrono::steady_clock::now() + std::chrono::seconds(3);
        while (GetBackgroundExport().running.load()) {
            if (std::chrono::steady_clock::now() > limit) return false;
            // Moves the interface's clock by 0.1 s per frame, while the three-second limit above
            // is measured in real time.
            g_fakeNow += 0.1;
            Frame();
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
        // No further frame is drawn here, and the tests read continuations_ at once, so the
        // continuation must have run by the time running drops.
        return true;
    }

    libtest::TempDir dir_;
    ExportRequest request_;
    int continuations_ = 0;
    std::string delivered_;
};

// SetUp asks for the mixdown only, so the stub never enters its waiting loop and the run delivers
// exactly one file.
TEST_F(ExportRunAppTest, ACleanRunHandsItsFirstFileToTheContinuation) {
    Start();
    ASSERT_TRUE(FramesUntilEnded());
    EXPECT_EQ(continuations_, 1);
    EXPECT_EQ(delivered_, dir_.File("mix.wav"));
    EXPECT_FALSE(GetBackgroundExport().finishedFailed);
    EXPECT_EQ(GuardedTextCopy(GetBackgroundExport().statusText),
              "Exported Reel, 1 file in " + FolderOfPath(delivered_));
}

TEST_F(ExportRunAppTest, CancelOnTheActivityLineRemovesEveryFileOfTheRun) {
    // An earlier mix is in place, so the cancel has to restore this content and not just delete
    // what the run wrote.
    libtest::WriteFile(dir_.File("mix.wav"), "old mix");
    request_.wavStems = true;
    request_.wavTracks = true;
    Start();
    auto limit = std::chrono::steady_clock::now() + std::chrono::seconds(2);
    // Once stem.wav exists the stub is at its waiting loop, so the cancel below meets a job that
    // is still running.
    while (!std::filesystem::exists(dir_.File("stem.wav")) && std::chrono::steady_clock::now() < limit) {
        Frame();
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    ActivityNow now = CurrentActivity();
    ASSERT_TRUE(now.active);
    ASSERT_TRUE(now.stop);
    now.stop();
    ASSERT_TRUE(FramesUntilEnded());
    // The continuation runs once after a cancel too, but with no delivered file.
    EXPECT_EQ(continuations_, 1);
    EXPECT_EQ(delivered_, "");
    EXPECT_TRUE(GetBackgroundExport().cancelled.load());
    EXPECT_EQ(GuardedTextCopy(GetBackgroundExport().statusText), "Export cancelled - no files kept");
    std::vector<std::string> names;
    for (const auto& e : std::filesystem::directory_iterator(dir_.path)) names.push_back(e.path().filename());
    // The exact listing also rules out a leftover set-aside copy, not only a remaining stem.wav.
    EXPECT_EQ(names, std::vector<std::string>{"mix.wav"});
    EXPECT_EQ(libtest::ReadFile(dir_.File("mix.wav")), "old mix");
}

} // namespace
