/*
 * Tests the background picture trace from its file names to a complete run on a clip with known
 * flashes. A run takes its picture from the global video player, fills the global trace block and
 * reports through the global thread state, so the fixture resets all three around each test. The
 * frame storage is sized with ResetTraceAccumulator before StartTraceAnalysis, and results are
 * read once the thread has been joined. The callback tests drive OnTraceProgress directly, with a
 * thread state of their own.
 */
#include <gtest/gtest.h>
#include "core/BusyWork.h"
#include <atomic>

#include <stdlib.h>

#include <chrono>
#include <cmath>
#include <filesystem>
#include <string>
#include <thread>

#include "conform/PictureTrace.h"
#include "conform/trace/PictureTraceRun.h"
#include "conform/trace/TraceFile.h"
#include "library/TempDir.h"
#include "tests/conform/trace/TraceFlashClip.h"
#include "video/VideoPlayer.h"
#include "tests/common/TestProject.h"

namespace {

// Both kinds of slash separate folders, and only the last extension is cut, so
// "reel2_v3.final.mov" keeps ".final". A dot in a folder name does not count. A path without a
// separator has the parent ".", while a file directly under the root has an empty one.
TEST(PictureTracePaths, FolderAndStem) {
    struct Case {
        const char* path;
        const char* parent;
        const char* stem;
    } cases[] = {
        {"E:/Pix/reel2_v3.final.mov", "E:/Pix", "reel2_v3.final"},
        {"/films/reel 1", "/films", "reel 1"},
        {"C:\\cuts\\.hidden", "C:\\cuts", ""},
        {"take.", ".", "take"},
        {"a.b/c", "a.b", "c"},
        {"/root.mov", "", "root"},
        {"", ".", ""},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(ParentFolderOf(c.path), c.parent) << c.path;
        EXPECT_EQ(FileStemOf(c.path), c.stem) << c.path;
    }
    // The folder comes from the project and the name from the picture; the project's own name,
    // "Reel 2", plays no part.
    EXPECT_EQ(TraceFilePath("D:/Film/Reel 2.qxproj", "E:/Pix/reel2_v3.final.mov"),
              "D:/Film/reel2_v3.final_trace.qxtrace");
    EXPECT_EQ(TraceFilePath("D:/Film/Reel 2.qxproj", "E:/Pix/reel2"), "D:/Film/reel2_trace.qxtrace");
}

// Points APPDATA at a temporary folder for as long as the object lives. The folder is a member, so
// it is destroyed only after the destructor's body has unset the variable.
class AppDataScope {
public:
    libtest::TempDir dir;
    AppDataScope() { ::setenv("APPDATA", dir.path.c_str(), 1); }
    ~AppDataScope() { ::unsetenv("APPDATA"); }
    std::string Traces() const { return (dir.path / "Tessaloom" / "Traces").string(); }
};

TEST(PictureTracePaths, ANeverSavedProjectTracesIntoTheApplicationData) {
    AppDataScope appData;
    EXPECT_EQ(TraceFilePath("", "/media/reel3.mov"), appData.Traces() + "/reel3_trace.qxtrace");
    // The scope only sets the variable, so the folder exists because TraceFilePath created it.
    // This check has to follow that call.
    EXPECT_TRUE(std::filesystem::is_directory(appData.Traces()));
}

TEST(PictureTracePaths, SourceDescription) {
    // A rate of zero or below falls back to 25 frames per second; a positive one is passed on
    // unchanged.
    struct Case {
        float rate;
        float expected;
    } cases[] = {{23.976f, 23.976f}, {0.0f, 25.0f}, {-5.0f, 25.0f}, {30.0f, 30.0f}};
    for (const Case& c : cases) {
        TraceRunArgs args;
        args.picturePath = "/media/p.mov";
        args.timecodeRate = c.rate;
        // The picture's own start is added to the timecode start: 3600 + 2.5 = 3602.5 s.
        args.timecodeStartSec = 3600.0f;
        args.pictureStart = 2.5f;
        args.dropFrame = true;
        args.width = 1920;
        args.height = 1080;
        const TraceSource s = TraceSourceOf(args);
        EXPECT_FLOAT_EQ(s.sourceFps, c.expected);
        EXPECT_FLOAT_EQ(s.tcStartSec, 3602.5f);
        EXPECT_TRUE(s.dropFrame);
        EXPECT_EQ(s.width, 1920);
        EXPECT_EQ(s.height, 1080);
        EXPECT_EQ(s.path, "/media/p.mov");
        EXPECT_FALSE(s.appVersion.empty());
    }
}

TEST(PictureTraceCallbacks, ProgressIsSharedAndACancelStopsTheExtractor) {
    TraceAnalysisThread trace;
    // The return value steers the extractor: the progress itself means go on, a negative number
    // means stop. Progress is stored even when a cancel is pending, which is why 0.5 is still
    // expected below.
    EXPECT_FLOAT_EQ(OnTraceProgress(0.25f, &trace), 0.25f);
    EXPECT_FLOAT_EQ(trace.progress.load(), 0.25f);
    trace.cancelRequested = true;
    EXPECT_LT(OnTraceProgress(0.5f, &trace), 0.0f);
    EXPECT_FLOAT_EQ(trace.progress.load(), 0.5f);
}

TEST(PictureTraceCallbacks, TheReadWaitsWhileBusyWorkRunsAndResumesAfter) {
    TraceAnalysisThread trace;
    BusyWorkState& bw = GetBusyWork();
    // Set before the thread starts; otherwise the callback could return before there was anything
    // to wait for.
    bw.busy = true;
    std::atomic<bool> returned{false};
    std::thread reader([&] {
        OnTraceProgress(0.3f, &trace);
        returned = true;
    });
    // Bounds both polling loops, so a callback that never reports waiting fails the test instead
    // of spinning for ever.
    const auto limit = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (!trace.waiting.load() && std::chrono::steady_clock::now() < limit) std::this_thread::yield();
    EXPECT_TRUE(trace.waiting.load());
    EXPECT_FALSE(returned.load()) << "a build is running: the read holds";
    // Must come before the join, since the reader returns only once the work is over or a cancel
    // arrives.
    bw.busy = false;
    reader.join();
    EXPECT_TRUE(returned.load());
    EXPECT_FALSE(trace.waiting.load());

    // A stop ends the wait without the build ending.
    bw.busy = true;
    std::thread stopped([&] { EXPECT_LT(OnTraceProgress(0.4f, &trace), 0.0f); });
    while (!trace.waiting.load() && std::chrono::steady_clock::now() < limit) std::this_thread::yield();
    trace.cancelRequested = true;
    stopped.join();
    // The busy state is global, so leaving it set would hold up the trace runs of later tests.
    bw.busy = false;
}

class PictureTraceRunTest : public ::testing::Test {
protected:
    AppDataScope appData;
    void SetUp() override {
        Reset();
        const std::string clip = testclips::TraceFlashes();
        ASSERT_FALSE(clip.empty());
        ASSERT_TRUE(testclips::Open(GetVideoPlayer(), clip));
        GetVideoPlayer().loaded = true;
        // Reserves the frames for the clip's full length. The run fills this storage, and its size
        // limits how many frames it can keep.
        ResetTraceAccumulator(static_cast<float>(GetVideoPlayer().duration), kTraceAnalysisRate);
    }
    void TearDown() override {
        // The run is stopped before the player is replaced, so no trace thread is at work while
        // its picture goes away.
        Reset();
        GetVideoPlayer() = VideoPlayer{};
    }
    static void Reset() {
        StopTraceAnalysis();
        // Cleared after the stop, because a flag left set makes OnTraceProgress answer with a
        // negative value.
        GetTraceAnalysisThread().cancelRequested = false;
        GetPictureTraceBlock() = PictureTraceBlock{};
    }
    // Waits for the run to end on its own and joins it.
    static void Finish() {
        TraceAnalysisThread& trace = GetTraceAnalysisThread();
        while (trace.running.load()) std::this_thread::sleep_for(std::chrono::milliseconds(5));
        // The running flag can drop before the thread has ended, so the join is still needed. A
        // thread that was already joined is skipped.
        if (trace.thread.joinable()) trace.thread.join();
    }
};

TEST_F(PictureTraceRunTest, FlashesBecomeSpotsAndTheFileIsNamed) {
    // Capture starts before the run so that a failed write of the trace file, which is only
    // logged, can be found afterwards.
    testing::internal::CaptureStdout();
    StartTraceAnalysis(TestProject().model, kTraceAnalysisRate, "", GetVideoPlayer().currentPath);
    EXPECT_TRUE(TraceAnalysisRunning());
    Finish();
    const std::string log = testing::internal::GetCapturedStdout();
    const PictureTraceAnalysis& a = GetPictureTraceBlock().analysis;
    ASSERT_TRUE(a.present);
    // The clip lasts 60 s, so 600 frames mean ten per second.
    EXPECT_EQ(a.numFrames, 600);
    EXPECT_EQ(a.frames.size(), 600u);
    EXPECT_EQ(PublishedTraceFrames(), 600);
    EXPECT_FLOAT_EQ(GetTraceAnalysisThread().progress.load(), 1.0f);
    for (float flash : testclips::kTraceFlashTimes) {
        bool spot = false;
        for (const TraceSuggestion& e : a.suggestions)
            spot = spot || (e.type == TraceSuggestSpot && std::fabs(e.time - flash) <= 0.3f);
        EXPECT_TRUE(spot) << flash;
    }
    // The reverse of the check above: besides finding each flash, the run must suggest nothing
    // further than 1 s from one.
    for (const TraceSuggestion& e : a.suggestions)
        EXPECT_TRUE(std::fabs(e.time - 12.1f) <= 1.0f || std::fabs(e.time - 40.1f) <= 1.0f) << e.time;  // flash middles
    // The run keeps its results in the picture's trace file, which reads back.
    EXPECT_EQ(log.find("[Trace] couldn't write"), std::string::npos) << log;
    PictureTraceAnalysis back;
    ASSERT_TRUE(ReadTraceAnalysis(appData.Traces() + "/trace_flashes_trace.qxtrace", back));
    EXPECT_EQ(back.frames.size(), 600u);
    EXPECT_EQ(back.suggestions.size(), a.suggestions.size());
}

TEST_F(PictureTraceRunTest, ACancelWhileDecodingLeavesNoResults) {
    StartTraceAnalysis(TestProject().model, kTraceAnalysisRate, "", GetVideoPlayer().currentPath);
    const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    // Waits for a few published frames so that the cancel lands in the middle of decoding. The
    // loop also ends if the run finishes early or 20 s pass.
    while (PublishedTraceFrames() < 5 && TraceAnalysisRunning() && std::chrono::steady_clock::now() < end)
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    StopTraceAnalysis();
    const PictureTraceAnalysis& a = GetPictureTraceBlock().analysis;
    EXPECT_FALSE(TraceAnalysisRunning());
    EXPECT_FALSE(a.present);
    EXPECT_TRUE(a.suggestions.empty());
    // The count of decoded frames survives the cancel; only the analysis and its file are
    // withheld.
    EXPECT_GE(PublishedTraceFrames(), 5);
    EXPECT_LT(PublishedTraceFrames(), 600);
    EXPECT_FALSE(std::filesystem::exists(appData.Traces() + "/trace_flashes_trace.qxtrace"));
}

TEST_F(PictureTraceRunTest, AShortRoomStopsTheFramesWhereItEnds) {
    ResetTraceAccumulator(3.0f, kTraceAnalysisRate);  // the picture says 3 s, runs 60
    // Taken before the run, to show later that the frames were never moved to a new allocation
    // while being filled.
    const TraceFrame* storage = GetPictureTraceBlock().analysis.frames.data();
    StartTraceAnalysis(TestProject().model, kTraceAnalysisRate, "", "");
    Finish();
    const PictureTraceAnalysis& a = GetPictureTraceBlock().analysis;
    EXPECT_EQ(a.frames.data(), storage);
    // 3 s at ten frames per second are 30 frames, and the run stops two past that, well short of
    // the clip's 600.
    EXPECT_EQ(a.numFrames, 32);
    EXPECT_TRUE(a.present);
}

}  // namespace
