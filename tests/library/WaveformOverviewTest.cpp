/*
 * Checks how waveform overviews travel from a sound file to a cache looked up by path. A request
 * on the interface thread leaves the reading to a background worker, while one from another thread
 * measures right there; both results wait in a queue until the pump moves them into the cache. A
 * clear from another thread is queued too, removing what came before it and sparing what came
 * after. The pump also records its caller as the interface thread. Wave jobs are tested apart from
 * that cache: they run on the caller's thread and report through their own fields.
 */
#include "library/WaveformOverview.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <string>
#include <thread>

#include "library/SourceEnvelope.h"
#include "platform/FileCopy.h"
#include "tests/core/HangGuard.h"
#include "tests/library/WavFixture.h"

namespace {

using libtest::TempDir;
using wavfixture::WriteSignal;

// Alternates the sign at each frame, so every sample of an even channel has the magnitude level,
// and peak and RMS both equal it; odd channels get half. The path comes back even if the write
// failed, which the failed expectation reports.
std::string WriteTone(const TempDir& dir, const std::string& name, int rate, int64_t frames, int channels = 1,
                      float level = 0.5f) {
    const std::string path = dir.File(name);
    EXPECT_TRUE(WriteSignal(path, channels, rate, frames, [level](int64_t k, int c) {
        return (k % 2 ? level : -level) * (c % 2 ? 0.5f : 1.0f);
    }));
    return path;
}

// Joined before returning, so a request made in work has been measured and queued by the time the
// test goes on, without a wait for the background worker.
void OnWorker(const std::function<void()>& work) { std::thread(work).join(); }

size_t Columns(const std::string& path) {
    const WaveformOverview* overview = FindWaveformOverview(path);
    return overview ? overview->peak.size() : 0;
}

// On the interface thread: asks for the overview and lets the worker's
// result reach the cache, as the next frames would.
void Settled(const std::string& path) {
    GetWaveformOverview(path);
    WaitForWaveformOverviews();
    ApplyQueuedWaveformOverviews();
}

// Records this thread as the interface thread and starts from an empty cache.
struct InterfaceThread {
    // The pump goes first because it makes this thread the interface thread; a clear before it
    // could be merely queued instead of emptying the cache at once.
    InterfaceThread() {
        ApplyQueuedWaveformOverviews();
        ClearWaveformOverviews();
    }
    ~InterfaceThread() { ClearWaveformOverviews(); }
};

}  // namespace

TEST(WaveformOverview, BeforeTheFirstFrameEveryResultWaitsForThePump) {
    ForgetWaveformInterfaceThreadForTests();
    ClearWaveformOverviews();  // queued: nothing is the interface thread
    ApplyQueuedWaveformOverviews();
    // The pump above recorded this thread again, so it has to be forgotten a second time before
    // the requests.
    ForgetWaveformInterfaceThreadForTests();
    TempDir dir;
    const std::string main = WriteTone(dir, "main.wav", 8000, 800);
    const std::string worker = WriteTone(dir, "worker.wav", 8000, 800);
    GetWaveformOverview(main);
    OnWorker([&] { GetWaveformOverview(worker); });
    EXPECT_EQ(FindWaveformOverview(main), nullptr);
    EXPECT_EQ(FindWaveformOverview(worker), nullptr);
    WaitForWaveformOverviews();  // run after another test, main is measured on the worker
    ApplyQueuedWaveformOverviews();
    EXPECT_EQ(Columns(main), 64u);
    EXPECT_EQ(Columns(worker), 64u);
    ClearWaveformOverviews();
}

TEST(WaveformOverview, ColumnsFollowTheLength) {
    InterfaceThread ui;
    TempDir dir;
    struct Case {
        const char* name;
        int rate;
        int64_t frames;
        size_t columns;
    };
    // The expected counts fit 200 columns a second held between 64 and 16000: 0.1 s would give 20
    // and gets 64, 10 s gives 2000, 100 s would give 20000 and gets 16000. The last length asks
    // for 2,160,000,000, just above 2^31.
    const Case cases[] = {
        {"tenth.wav", 8000, 800, 64},
        {"ten.wav", 1000, 10000, 2000},
        {"hundred.wav", 1000, 100000, 16000},
        {"short.wav", 100, 10, 64},  // fewer frames than columns
        {"days.wav", 1, 10'800'000, 16000},  // over 2^31 columns by length alone: capped, not wrapped
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string path = WriteTone(dir, c.name, c.rate, c.frames);
        Settled(path);
        const WaveformOverview* overview = FindWaveformOverview(path);
        ASSERT_NE(overview, nullptr);
        EXPECT_EQ(overview->peak.size(), c.columns);
        EXPECT_EQ(overview->rms.size(), c.columns);
        EXPECT_FLOAT_EQ(overview->seconds, static_cast<float>(c.frames) / c.rate);
        EXPECT_EQ(overview->channels, 1);
    }
    const WaveformOverview* tenFrames = FindWaveformOverview(dir.File("short.wav"));
    // Each of the 10 frames takes a column of its own from the left, so column 9 is the last one
    // filled and the other 54 stay at zero.
    EXPECT_NEAR(tenFrames->peak[9], 0.5f, 1e-3f);
    EXPECT_EQ(tenFrames->peak[10], 0.0f);
    EXPECT_EQ(tenFrames->rms[63], 0.0f);

    Settled(dir.File("none.wav"));
    Settled("");
    EXPECT_EQ(FindWaveformOverview(dir.File("none.wav")), nullptr);
    const std::string empty = WriteTone(dir, "empty.wav", 8000, 0);
    Settled(empty);
    EXPECT_EQ(FindWaveformOverview(empty), nullptr);
}

TEST(WaveformOverview, PeakAndRmsCoverEveryChannel) {
    InterfaceThread ui;
    TempDir dir;
    const std::string path = WriteTone(dir, "stereo.wav", 8000, 8000, 2, 0.5f);
    Settled(path);
    const WaveformOverview* overview = FindWaveformOverview(path);
    ASSERT_NE(overview, nullptr);
    EXPECT_EQ(overview->channels, 2);
    // The channels hold 0.5 and 0.25: the peak is the larger, and the RMS averages the squares
    // over both, sqrt(0.3125 / 2), about 0.395.
    EXPECT_NEAR(overview->peak[7], 0.5f, 1e-3f);
    EXPECT_NEAR(overview->rms[7], std::sqrt((0.25f + 0.0625f) / 2.0f), 1e-3f);
}

TEST(WaveformOverview, AWorkersRequestShowsAfterTheNextPump) {
    InterfaceThread ui;
    TempDir dir;
    const std::string path = WriteTone(dir, "a.wav", 8000, 800);
    OnWorker([&] { GetWaveformOverview(path); });
    EXPECT_EQ(FindWaveformOverview(path), nullptr);
    ApplyQueuedWaveformOverviews();
    EXPECT_EQ(Columns(path), 64u);
}

TEST(WaveformOverview, AQueuedClearRemovesWhatWasQueuedBeforeIt) {
    InterfaceThread ui;
    TempDir dir;
    const std::string before = WriteTone(dir, "before.wav", 8000, 800);
    const std::string after = WriteTone(dir, "after.wav", 8000, 800);
    const std::string cached = WriteTone(dir, "cached.wav", 8000, 800);
    Settled(cached);
    OnWorker([&] {
        // The order matters: one result, the clear, then two results. The pump's outcome must be
        // that of running them in this sequence.
        GetWaveformOverview(before);
        ClearWaveformOverviews();
        GetWaveformOverview(after);
        GetWaveformOverview(cached);  // cached, but a clear waits: measured again
    });
    EXPECT_EQ(Columns(cached), 64u);  // the map is untouched until the pump
    ApplyQueuedWaveformOverviews();
    EXPECT_EQ(FindWaveformOverview(before), nullptr);
    EXPECT_EQ(Columns(after), 64u);
    EXPECT_EQ(Columns(cached), 64u);

    // On the interface thread a clear also drops what waits.
    OnWorker([&] { GetWaveformOverview(before); });
    ClearWaveformOverviews();
    ApplyQueuedWaveformOverviews();
    EXPECT_EQ(FindWaveformOverview(before), nullptr);
    EXPECT_EQ(FindWaveformOverview(after), nullptr);
}

TEST(WaveformOverview, AWorkersClearThenOneOverviewLeaveExactlyThatEntry) {
    InterfaceThread ui;
    TempDir dir;
    const std::string old1 = WriteTone(dir, "old1.wav", 8000, 800);
    const std::string old2 = WriteTone(dir, "old2.wav", 8000, 800);
    const std::string fresh = WriteTone(dir, "fresh.wav", 1000, 10000);
    Settled(old1);
    Settled(old2);
    OnWorker([&] {
        ClearWaveformOverviews();
        GetWaveformOverview(fresh);
    });
    ApplyQueuedWaveformOverviews();
    EXPECT_EQ(FindWaveformOverview(old1), nullptr);
    EXPECT_EQ(FindWaveformOverview(old2), nullptr);
    EXPECT_EQ(Columns(fresh), 2000u);
}

TEST(WaveformOverview, APendingOrCachedPathIsNotReadAgain) {
    InterfaceThread ui;
    TempDir dir;
    const std::string pending = WriteTone(dir, "pending.wav", 8000, 800);
    const std::string cached = WriteTone(dir, "cached.wav", 8000, 800);
    OnWorker([&] { GetWaveformOverview(pending); });
    Settled(cached);
    // Ten seconds now: a second reading would give 2000 columns.
    WriteTone(dir, "pending.wav", 1000, 10000);
    // An entry goes by its path: new contents do not make it stale, so the 64 columns of the first
    // reading remain until a clear.
    WriteTone(dir, "cached.wav", 1000, 10000);
    OnWorker([&] {
        GetWaveformOverview(pending);
        GetWaveformOverview(cached);
    });
    GetWaveformOverview(pending);
    ApplyQueuedWaveformOverviews();
    EXPECT_EQ(Columns(pending), 64u);
    EXPECT_EQ(Columns(cached), 64u);
}

TEST(WaveformOverview, TheInterfaceThreadLeavesTheReadingToAWorker) {
    InterfaceThread ui;
    TempDir dir;
    const std::string path = WriteTone(dir, "clip.wav", 1000, 10000);
    GetWaveformOverview(path);
    GetWaveformOverview(path);  // asked for twice: measured once
    EXPECT_EQ(FindWaveformOverview(path), nullptr);  // the frame did not wait for the file
    WaitForWaveformOverviews();
    EXPECT_EQ(FindWaveformOverview(path), nullptr);  // handed over by the pump only
    ApplyQueuedWaveformOverviews();
    EXPECT_EQ(Columns(path), 2000u);

    // A clear drops what the worker was asked for before it.
    const std::string dropped = WriteTone(dir, "dropped.wav", 1000, 10000);
    GetWaveformOverview(dropped);
    // The worker may be waiting, reading or finished at this moment; the clear has to win in each
    // case.
    ClearWaveformOverviews();
    WaitForWaveformOverviews();
    ApplyQueuedWaveformOverviews();
    EXPECT_EQ(FindWaveformOverview(dropped), nullptr);
    EXPECT_EQ(FindWaveformOverview(path), nullptr);
    Settled(dropped);  // asked again after the clear: measured
    EXPECT_EQ(Columns(dropped), 2000u);
}

TEST(WaveformOverview, TheWaveJobMeasuresOnItsOwnThread) {
    ClearSourceProfileCaches();
    TempDir dir;
    struct Case {
        const char* name;
        int channels;
        float level;
        bool measured;
    };
    // 64 channels are still measured, 65 are not. A job that measured nothing is done all the
    // same, so done alone does not say that there is an overview.
    const Case cases[] = {
        {"mono.wav", 1, 0.5f, true},
        {"sixty_four.wav", 64, 0.25f, true},
        {"sixty_five.wav", 65, 0.25f, false},
        {"silent.wav", 2, 0.0f, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string path = WriteTone(dir, c.name, 8000, 8000, c.channels, c.level);
        WaveJob job;
        job.path = path;
        // std::thread copies its arguments, so std::ref is what hands over this job itself; the
        // join comes before its fields are read.
        std::thread(RunWaveJob, std::ref(job)).join();
        EXPECT_TRUE(job.done.load());
        if (!c.measured) {
            EXPECT_TRUE(job.overview.empty());
            continue;
        }
        ASSERT_EQ(job.overview.size(), size_t(kWaveJobColumns));
        EXPECT_EQ(job.sampleRate, 8000);
        EXPECT_FLOAT_EQ(job.seconds, 1.0f);
        const float loudest = *std::max_element(job.overview.begin(), job.overview.end());
        EXPECT_FLOAT_EQ(loudest, c.level > 0.0f ? 1.0f : 0.0f);  // normalised, silence left alone
        EXPECT_EQ(job.regions.empty(), c.level == 0.0f);
    }

    WaveJob empty;  // a header without frames
    empty.path = WriteTone(dir, "empty.wav", 8000, 0);
    std::thread(RunWaveJob, std::ref(empty)).join();
    EXPECT_TRUE(empty.done.load());
    EXPECT_TRUE(empty.overview.empty());

    WaveJob cancelled;
    cancelled.path = dir.File("mono.wav");
    // Set before the thread starts, on a file that gave regions above, so the empty regions come
    // from the cancel.
    cancelled.cancel = true;
    std::thread(RunWaveJob, std::ref(cancelled)).join();
    EXPECT_TRUE(cancelled.done.load());
    EXPECT_TRUE(cancelled.regions.empty());
    ClearSourceProfileCaches();
}

TEST(WaveformOverview, AFifoNamedAsASoundGivesNothingAndReturns) {
    InterfaceThread ui;
    TempDir dir;
    const std::string fifo = dir.File("pipe.wav");
    // Opening a FIFO for reading normally blocks until someone opens it for writing, and nobody
    // does here; the time limit turns such a hang into a failure.
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
    const int status = hangguard::RunWithinSeconds(
        [&] {
            GetWaveformOverview(fifo);
            WaitForWaveformOverviews();
            ApplyQueuedWaveformOverviews();
            WaveJob job;
            job.path = fifo;
            RunWaveJob(job);
            return FindWaveformOverview(fifo) == nullptr && job.done.load() && job.overview.empty();
        },
        5);
    EXPECT_EQ(status, 1);
}

namespace {
// The worker's open of the held file waits here until the test lets it go.
std::atomic<bool> g_holdEntered{false};
std::atomic<bool> g_holdReleased{false};
// Not atomic, though the worker reads it through the hook: the test changes it only while the hook
// is not installed.
std::string g_heldPath;

// Runs on the thread that opens a file. Other paths pass at once; the held one first reports its
// arrival and then blocks, so the test knows that the read is under way.
void HoldOpenOfHeldPath(const char* path) {
    if (g_heldPath != path) return;
    g_holdEntered.store(true);
    while (!g_holdReleased.load()) std::this_thread::sleep_for(std::chrono::milliseconds(1));
}
}  // namespace

TEST(WaveformOverview, StoppingEndsTheReadUnderWayAndDropsWhatWaited) {
    InterfaceThread ui;
    TempDir dir;
    g_heldPath = WriteTone(dir, "long.wav", 8000, 8000 * 60);
    const std::string waiting = WriteTone(dir, "waiting.wav", 1000, 10000);
    // An earlier run in the same process leaves both flags true, which would let the read through
    // at once.
    g_holdEntered = false;
    g_holdReleased = false;
    Platform::detail::SetReadOpenHookForTests(&HoldOpenOfHeldPath);
    GetWaveformOverview(g_heldPath);
    GetWaveformOverview(waiting);
    while (!g_holdEntered.load()) std::this_thread::yield();
    // Let the read go on only once the stop has been asked for.
    std::thread release([] {
        // The release has to come from a second thread: this one goes on into the stop, and if the
        // stop waits for the worker, a release placed after it would never be reached.
        std::this_thread::sleep_for(std::chrono::milliseconds(200));
        g_holdReleased.store(true);
    });
    StopWaveformOverviews();
    release.join();
    Platform::detail::SetReadOpenHookForTests(nullptr);
    ApplyQueuedWaveformOverviews();
    EXPECT_EQ(FindWaveformOverview(g_heldPath), nullptr);  // the read stopped at its first column
    EXPECT_EQ(FindWaveformOverview(waiting), nullptr);     // never read

    // Asked again after the stop: measured as usual.
    Settled(waiting);
    EXPECT_EQ(Columns(waiting), 2000u);
    g_heldPath.clear();
}

// Each frame lands in column floor(frame x columns / frames), whatever the
// length: a click at a known frame lights exactly its column.
TEST(WaveformOverview, TheOverviewPassPutsEachFrameInItsColumn) {
    TempDir dir;
    struct Case {
        int64_t frames;
        int64_t click;
        int channel;
    };
    // The clicks cover the first frame, the last frame, both channels and an odd length.
    const Case cases[] = {{8000, 4000, 0}, {8000, 7999, 1}, {8000, 0, 1}, {1000, 999, 0}, {100003, 50001, 1}};
    for (const Case& c : cases) {
        const std::string path = dir.File("click" + std::to_string(c.frames) + "_" + std::to_string(c.click) + ".wav");
        ASSERT_TRUE(wavfixture::WriteSignal(path, 2, 8000, c.frames, [&c](int64_t k, int ch) {
            // The click is negative, so the peak must go by magnitude. Normalised by 0.8, the
            // background becomes 0.125 and stays below the 0.5 that counts as loud.
            return k == c.click && ch == c.channel ? -0.8f : 0.1f;
        }));
        WaveJob job;
        job.path = path;
        ASSERT_TRUE(RunWaveOverviewPass(job));
        // Multiplied before dividing, in 64 bits, so the floor is exact; as click is below frames,
        // the result stays below the column count.
        const int64_t column = c.click * kWaveJobColumns / c.frames;
        ASSERT_EQ(job.overview.size(), size_t(kWaveJobColumns));
        EXPECT_FLOAT_EQ(job.overview[static_cast<size_t>(column)], 1.0f) << c.frames << " " << c.click;
        const auto loud = std::count_if(job.overview.begin(), job.overview.end(), [](float v) { return v > 0.5f; });
        EXPECT_EQ(loud, 1) << c.frames << " " << c.click;
    }
}
