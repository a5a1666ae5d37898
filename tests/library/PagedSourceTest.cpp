/*
 * Exercises a cache that serves audio files as fixed-size pages of decoded samples. Opening a path
 * gives a shared source, requests queue its missing pages, loader threads decode and publish them,
 * and a trim takes back pages that have gone unused. The audio thread reads published pages
 * through bare pointers, so a withdrawn page is released later, once callbacks that might hold it
 * have ended. That bookkeeping and the map of channel interpretations are process-wide, so tests
 * have to leave them as they found them.
 */
#include "library/PagedSource.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cmath>
#include <filesystem>
#include <numbers>
#include <thread>

#include "library/LibraryCollection.h"
#include "tests/library/WavFixture.h"

namespace {

constexpr float kHalf = 0.70710677f;

// A float WAV whose channel c holds (c + 1) / 10 in even frames and twice
// that in odd ones.
std::string ChannelLevels(const libtest::TempDir& dir, const std::string& name, int channels, int64_t frames,
                          const std::string& ixml = {}) {
    const std::string path = dir.File(name);
    EXPECT_TRUE(wavfixture::WriteSignal(path, channels, 8000, frames,
                                        [](int64_t i, int c) { return (c + 1) / 10.0f * (i % 2 ? 2.0f : 1.0f); }, {},
                                        SF_FORMAT_WAV | SF_FORMAT_FLOAT, ixml));
    return path;
}

// The value repeats after 1000 frames, and a page of 65536 frames is no multiple of that, so
// neighbouring pages start at different levels: page 1 begins at 65536 % 1000 = 536, or 0.536. A
// sample taken from the wrong page therefore shows.
std::string Ramp(const libtest::TempDir& dir, const std::string& name, int64_t frames, int rate = 8000) {
    const std::string path = dir.File(name);
    EXPECT_TRUE(wavfixture::WriteSignal(path, 1, rate, frames, [](int64_t i, int) { return float(i % 1000) / 1000.0f; },
                                        {}, SF_FORMAT_WAV | SF_FORMAT_FLOAT));
    return path;
}

void SetInterpretation(const std::string& path, int code) {
    LibraryCollection collection;
    SFXLibrary lib;
    LibraryFile file;
    file.path = path;
    file.interpretation = code;
    lib.files.push_back(file);
    collection.libraries.push_back(lib);
    RebuildInterpretationMap(collection);
}

class PagedSourceTest : public ::testing::Test {
protected:
    void TearDown() override { RebuildInterpretationMap(LibraryCollection{}); }
    libtest::TempDir dir_;
    Paged::PageCache cache_;
};

TEST_F(PagedSourceTest, PagesCoverTheOutputFrames) {
    struct Case {
        int64_t frames;
        int32_t pages;
        int32_t lastFrames;
    };
    // The page count rounds up: 131072 frames fill two pages, and one frame more opens a third
    // that holds 1 frame.
    for (const Case& c : {Case{2 * Paged::kPageFrames, 2, 65536}, Case{2 * Paged::kPageFrames + 1, 3, 1},
                          Case{1, 1, 1}}) {
        auto s = Paged::OpenSource(cache_, Ramp(dir_, "r" + std::to_string(c.frames) + ".wav", c.frames), 8000, false,
                                   0, 0);
        ASSERT_TRUE(s);
        EXPECT_EQ(s->pageCount, c.pages);
        Paged::Page page;
        ASSERT_TRUE(s->LoadPage(c.pages - 1, page));
        EXPECT_EQ(page.frames, c.lastFrames);
        const int64_t first = (c.pages - 1) * Paged::kPageFrames;
        // For 131073 frames the last page starts at 131072, so its one sample is 131072 % 1000 =
        // 72, or 0.072. The rest of a short page must read as silence.
        EXPECT_FLOAT_EQ(page.samples[c.lastFrames - 1], float((first + c.lastFrames - 1) % 1000) / 1000.0f);
        if (c.lastFrames < Paged::kPageFrames) { EXPECT_EQ(page.samples[c.lastFrames], 0.0f); }
        EXPECT_FALSE(s->LoadPage(c.pages, page));
    }
}

TEST_F(PagedSourceTest, AResampledSourceDecodesAroundEachPage) {
    const int64_t frames = 150000;
    const std::string path = dir_.File("tone48.wav");
    const auto tone = [](double t) { return 0.5 * std::sin(2.0 * std::numbers::pi * 440.0 * t); };
    ASSERT_TRUE(wavfixture::WriteSignal(path, 1, 48000, frames, [&](int64_t i, int) { return float(tone(i / 48000.0)); },
                                        {}, SF_FORMAT_WAV | SF_FORMAT_FLOAT));
    auto s = Paged::OpenSource(cache_, path, 44100, false, 0, 0);
    ASSERT_TRUE(s);
    // 150000 * 0.91875 = 137812.5, which rounds up to 137813 output frames.
    EXPECT_EQ(s->outputFrames, int64_t(std::floor(frames * 44100.0 / 48000.0 + 0.5)));
    Paged::Page page;
    ASSERT_TRUE(s->LoadPage(1, page));
    // The first and last frames of a page need file frames outside its own range.
    for (int64_t k : {int64_t(0), int64_t(1), int64_t(5000), Paged::kPageFrames - 1}) {
        // Page positions count output frames. Page 1 starts at output frame 65536, near file frame
        // 71332, and is compared with the tone at that instant within a small interpolation error.
        const int64_t n = Paged::kPageFrames + k;
        EXPECT_NEAR(page.samples[k], tone(n / 44100.0), 2e-3) << k;
    }
}

TEST_F(PagedSourceTest, ReopeningGivesTheSameSourceUntilSomethingChanges) {
    const std::string path = Ramp(dir_, "same.wav", 1000);
    auto a = Paged::OpenSource(cache_, path, 8000, false, 0, 0);
    ASSERT_TRUE(a);
    // Rate, stereo choice, the last argument and the file's interpretation each take part in the
    // identity of a source. Putting the interpretation back finds the first source again while a
    // still holds it.
    EXPECT_EQ(Paged::OpenSource(cache_, path, 8000, false, 0, 0), a);
    EXPECT_NE(Paged::OpenSource(cache_, path, 16000, false, 0, 0), a);
    EXPECT_NE(Paged::OpenSource(cache_, path, 8000, true, 0, 0), a);
    EXPECT_NE(Paged::OpenSource(cache_, path, 8000, false, 0, 500), a);
    SetInterpretation(path, 2);
    EXPECT_NE(Paged::OpenSource(cache_, path, 8000, false, 0, 0), a);
    RebuildInterpretationMap(LibraryCollection{});
    EXPECT_EQ(Paged::OpenSource(cache_, path, 8000, false, 0, 0), a);

    Ramp(dir_, "same.wav", 2000);  // another size
    auto b = Paged::OpenSource(cache_, path, 8000, false, 0, 0);
    ASSERT_TRUE(b);
    EXPECT_NE(b, a);
    EXPECT_EQ(a->outputFrames, 1000);  // the old holder keeps its source
    EXPECT_EQ(b->outputFrames, 2000);
    EXPECT_FALSE(Paged::OpenSource(cache_, dir_.File("missing.wav"), 8000, false, 0, 0));
}

TEST_F(PagedSourceTest, ChannelsFoldByTheirRoles) {
    const float k = kHalf;
    struct Case {
        const char* name;
        int channels;
        bool keepStereo;
        int multichannel;
        int interpretation;
        std::string ixml;
        std::vector<float> expected;  // one value per page channel
    };
    // These names carry no speaker role, so the six channels may not be taken for 5.1 and are
    // averaged: 2.1 / 6 = 0.35.
    const std::string unknownNames = wavfixture::IxmlTrackList({"<NAME>a</NAME>", "<NAME>b</NAME>", "<NAME>c</NAME>",
                                                                 "<NAME>d</NAME>", "<NAME>e</NAME>", "<NAME>f</NAME>"});
    // The fourth channel of 5.1, at 0.4, is left out of the fold. Kept in stereo, the left side is
    // 0.1 + (0.3 + 0.5) * 0.7071 = 0.6657; the mono fold scales the sum of both sides by 0.7071
    // again. Interpretation 2 averages a pair even when stereo is asked for, while 3 yields two
    // channels, a scaled sum and difference of the first two, even when it is not.
    const Case cases[] = {
        {"stereo kept", 2, true, 0, 0, {}, {0.1f, 0.2f}},
        {"stereo to mono", 2, false, 0, 0, {}, {0.15f}},
        {"5.1 kept", 6, true, 0, 0, {}, {0.1f + 0.3f * k + 0.5f * k, 0.2f + 0.3f * k + 0.6f * k}},
        {"5.1 to mono", 6, false, 0, 0, {}, {(0.1f + 0.3f * k + 0.5f * k + 0.2f + 0.3f * k + 0.6f * k) * k}},
        {"unknown six", 6, true, 0, 0, unknownNames, {0.35f}},
        {"discrete pair", 2, true, 0, 2, {}, {0.15f}},
        {"ambisonic", 4, false, 0, 3, {}, {(0.1f + 0.2f) * k, (0.1f - 0.2f) * k}},
        {"every channel", 6, true, 1, 0, {}, {0.1f, 0.2f, 0.3f, 0.4f, 0.5f, 0.6f}},
    };
    for (const Case& c : cases) {
        const std::string path = ChannelLevels(dir_, std::string(c.name) + ".wav", c.channels, 100, c.ixml);
        SetInterpretation(path, c.interpretation);
        auto s = Paged::OpenSource(cache_, path, 8000, c.keepStereo, c.multichannel, 0);
        ASSERT_TRUE(s) << c.name;
        ASSERT_EQ(s->pageChannels, int(c.expected.size())) << c.name;
        Paged::Page page;
        ASSERT_TRUE(s->LoadPage(0, page)) << c.name;
        for (size_t ch = 0; ch < c.expected.size(); ++ch) {
            // Channels lie one after another, each taking a full page length. Frame 50 is even
            // like frame 0 and has the same level; frame 100 is past the end and must be zero.
            EXPECT_NEAR(page.samples[ch * Paged::kPageFrames], c.expected[ch], 1e-6) << c.name << " " << ch;
            EXPECT_NEAR(page.samples[ch * Paged::kPageFrames + 50], c.expected[ch], 1e-6) << c.name << " " << ch;
            EXPECT_EQ(page.samples[ch * Paged::kPageFrames + 100], 0.0f) << c.name;
        }
    }
}

TEST_F(PagedSourceTest, RequestsQueueMissingPagesNearestFirst) {
    auto s = Paged::OpenSource(cache_, Ramp(dir_, "four.wav", 4 * Paged::kPageFrames), 8000, false, 0, 0);
    ASSERT_TRUE(s);
    cache_.stopping = true;  // no loaders: the queue stays as asked
    cache_.RequestPages(s, 10, 20, 0.25);
    ASSERT_EQ(cache_.requests.size(), 1u);
    EXPECT_EQ(cache_.requests[0].priority, 0.25);
    cache_.tick = 7;
    // The start before the file is clamped to page 0, and the end reaches into page 3. Each page
    // away from the start adds 0.001 to the priority, so page 3 gets 1.003. Page 0 is stamped with
    // the tick although it is not queued twice.
    cache_.RequestPages(s, -5, 3 * Paged::kPageFrames + 1, 1.0);
    ASSERT_EQ(cache_.requests.size(), 4u);  // page 0 is pending already
    EXPECT_EQ(cache_.requests[1].page, 1);
    EXPECT_DOUBLE_EQ(cache_.requests[3].priority, 1.003);
    EXPECT_EQ(s->lastUse[0], 7u);
    EXPECT_EQ(s->lastUse[3], 7u);
    EXPECT_TRUE(cache_.loaders.empty());

    std::deque<Paged::PageCache::Request> queue;
    // Each entry's page is its position in the queue. The lowest priority value is served first
    // and equal ones in order of arrival, so 0.1 at page 3 leads, then pages 1 and 2 at 0.2.
    for (double p : {0.5, 0.2, 0.2, 0.1, 0.9}) queue.push_back({s, int64_t(queue.size()), p});
    std::vector<int64_t> served;
    while (!queue.empty()) served.push_back(Paged::TakeNextRequest(queue).page);
    EXPECT_EQ(served, (std::vector<int64_t>{3, 1, 2, 0, 4}));
}

TEST_F(PagedSourceTest, ALoadedPageIsStampedButNotQueuedAgain) {
    auto s = Paged::OpenSource(cache_, Ramp(dir_, "two.wav", 2 * Paged::kPageFrames), 8000, false, 0, 0);
    ASSERT_TRUE(s);
    ASSERT_TRUE(AnalysisPageOf(cache_, s, 0, true));
    cache_.stopping = true;
    cache_.tick = 5;
    cache_.RequestPages(s, 100, 2 * Paged::kPageFrames, 0.5);
    ASSERT_EQ(cache_.requests.size(), 1u);
    EXPECT_EQ(cache_.requests[0].page, 1);
    EXPECT_DOUBLE_EQ(cache_.requests[0].priority, 0.501);
    EXPECT_EQ(s->lastUse[0], 5u);
}

TEST_F(PagedSourceTest, LoadersInstallRequestedPages) {
    auto s = Paged::OpenSource(cache_, Ramp(dir_, "three.wav", 3 * Paged::kPageFrames), 8000, false, 0, 0);
    ASSERT_TRUE(s);
    cache_.RequestPages(s, Paged::kPageFrames, 3 * Paged::kPageFrames, 0.0);
    cache_.WaitUntilIdle();
    EXPECT_EQ(cache_.loaders.size(), 2u);
    EXPECT_EQ(s->residentPages[0], nullptr);
    ASSERT_NE(s->residentPages[2], nullptr);
    EXPECT_FLOAT_EQ(s->residentPages[2]->samples[7], float((2 * Paged::kPageFrames + 7) % 1000) / 1000.0f);
    EXPECT_EQ(s->pending[1] + s->pending[2], 0);
    const Paged::PageCache::Stats stats = cache_.GetStats();
    EXPECT_EQ(stats.residentPages, 2u);
    EXPECT_EQ(stats.sources, 1u);
    EXPECT_EQ(stats.pagesRead, 2u);
    EXPECT_EQ(stats.residentBytes, 2u * (Paged::kPageFrames * 4 + 24));
}

TEST_F(PagedSourceTest, PagesPublishedAndEvictedWhileTheAudioThreadReadsAreReadWhole) {
    constexpr int kPages = 4;
    auto s = Paged::OpenSource(cache_, Ramp(dir_, "race.wav", kPages * Paged::kPageFrames), 8000, false, 0, 0);
    ASSERT_TRUE(s);
    std::atomic<bool> stop{false};
    std::atomic<int64_t> seen{0}, wrong{0};
    // Reads like a render callback: every published page's samples, bracketed
    // so an evicted page outlives the callback that may still hold it.
    std::thread audio([&] {
        while (!stop.load()) {
            // Order matters: the count goes up before a pointer is fetched, and the epoch advances
            // before the count goes down, after the last use of a page. Otherwise a trim could
            // take the callback for finished and free a page still being read.
            Paged::rendersInFlight.fetch_add(1);
            for (int64_t p = 0; p < kPages; ++p)
                if (const Paged::Page* page = Paged::LoadResidentPage(*s, p)) {
                    seen.fetch_add(1);
                    const int64_t f = p * Paged::kPageFrames + 999;
                    if (page->samples[999] != float(f % 1000) / 1000.0f) wrong.fetch_add(1);
                }
            Paged::renderEpoch.fetch_add(1);
            Paged::rendersInFlight.fetch_sub(1);
        }
    });
    for (int round = 0; round < 20; ++round) {
        cache_.RequestPages(s, 0, kPages * Paged::kPageFrames, 0.0);
        cache_.WaitUntilIdle();
        // Waits until the audio thread has met a page in this round, so eviction runs against real
        // reads. The limit keeps a stalled thread from hanging the test.
        const int64_t before = seen.load();
        const auto limit = std::chrono::steady_clock::now() + std::chrono::seconds(5);
        while (seen.load() == before && std::chrono::steady_clock::now() < limit) std::this_thread::yield();
        {
            std::lock_guard<std::mutex> guard(cache_.lock);
            for (uint64_t& use : s->lastUse) use = 0;
            cache_.tick += 100000;  // every page idle: the next trim evicts them all
        }
        cache_.Trim(Paged::kTrimWindow);
    }
    stop.store(true);
    audio.join();
    EXPECT_EQ(wrong.load(), 0);
    EXPECT_GT(seen.load(), 0);
    EXPECT_EQ(Paged::LoadResidentPage(*s, 0), nullptr);
    EXPECT_EQ(Paged::LoadResidentPage(*s, kPages), nullptr);  // outside the source
}

class PageTrimTest : public PagedSourceTest {
protected:
    void SetUp() override {
        source_ = Paged::OpenSource(cache_, Ramp(dir_, "trim.wav", 3 * Paged::kPageFrames), 8000, false, 0, 0);
        ASSERT_TRUE(source_);
        for (int32_t p = 0; p < 3; ++p) ASSERT_TRUE(AnalysisPageOf(cache_, source_, p, true));
    }
    // Gives each page an age in trims as of the next trim.
    void Ages(std::initializer_list<uint64_t> ages) {
        int p = 0;
        // Ages are measured at a tick one higher than now, hence the + 1. When that tick is
        // smaller than the age the unsigned value wraps, and subtracting it from the tick gives
        // the age back.
        for (uint64_t age : ages) source_->lastUse[p++] = cache_.tick + 1 - age;
    }
    std::vector<bool> Resident() const {
        std::vector<bool> r;
        for (Paged::Page* page : source_->residentPages) r.push_back(page != nullptr);
        return r;
    }
    static constexpr uint64_t kPage = Paged::kPageFrames * 4 + 24;
    std::shared_ptr<Paged::Source> source_;
};

TEST_F(PageTrimTest, IdlePagesGoEvenUnderBudget) {
    std::weak_ptr<Paged::Page> page = source_->pages[1];
    // An age of 600 trims is still allowed and 601 is not. Eviction lowers the byte count at once,
    // before the page's memory is checked for release.
    Ages({600, 601, 0});
    cache_.Trim(Paged::kTrimWindow);
    EXPECT_EQ(Resident(), (std::vector<bool>{true, false, true}));
    EXPECT_EQ(cache_.residentBytes.load(), int64_t(2 * kPage));
    cache_.Trim(Paged::kTrimWindow);  // no callback in flight: released
    EXPECT_TRUE(page.expired());
}

TEST_F(PageTrimTest, OverBudgetTheOldestPagesPastTheWindowGo) {
    cache_.budgetBytes = 2 * kPage;
    // Three pages are one over the budget. Dropping page 1, the oldest at 300, is enough, so page
    // 0 at 121 stays.
    Ages({121, 300, 120});
    cache_.Trim(Paged::kTrimWindow);
    EXPECT_EQ(Resident(), (std::vector<bool>{true, false, true}));

    // Recently requested pages stay, even above the budget.
    cache_.budgetBytes = 0;
    Ages({5, 0, 120});
    cache_.Trim(Paged::kTrimWindow);
    EXPECT_EQ(Resident(), (std::vector<bool>{true, false, true}));
    EXPECT_EQ(cache_.GetStats().residentPages, 2u);
}

TEST_F(PageTrimTest, APageEvictedDuringACallbackLivesUntilItEnds) {
    std::weak_ptr<Paged::Page> page = source_->pages[1];
    // Plays the part of a running callback. The checks before the count is lowered are EXPECTs,
    // since a failing ASSERT would return early and leave the process-wide count raised for later
    // tests.
    Paged::rendersInFlight.fetch_add(1);
    Ages({0, 700, 0});
    cache_.Trim(Paged::kTrimWindow);
    EXPECT_EQ(source_->residentPages[1], nullptr);
    cache_.Trim(Paged::kTrimWindow);
    EXPECT_FALSE(page.expired());
    Paged::renderEpoch.fetch_add(1);
    Paged::rendersInFlight.fetch_sub(1);
    cache_.Trim(Paged::kTrimWindow);
    EXPECT_TRUE(page.expired());
}

TEST_F(PageTrimTest, ForgottenSourcesLeaveTheMapAndTheStats) {
    EXPECT_EQ(cache_.GetStats().sources, 1u);
    // The cache does not keep sources alive. Dropping the last holder takes this one out of the
    // stats at once, while its map entry and bytes are settled by the next trim.
    source_.reset();
    const Paged::PageCache::Stats stats = cache_.GetStats();
    EXPECT_EQ(stats.sources, 0u);
    EXPECT_EQ(stats.residentPages, 0u);
    cache_.Trim(Paged::kTrimWindow);
    EXPECT_TRUE(cache_.sources.empty());
    EXPECT_EQ(cache_.residentBytes.load(), 0);
}

TEST_F(PagedSourceTest, PagedSamplesAreReadWithoutInstalling) {
    auto s = Paged::OpenSource(cache_, ChannelLevels(dir_, "pair.wav", 2, 10), 8000, true, 0, 0);
    ASSERT_TRUE(s);
    std::shared_ptr<Paged::Page> holder;
    int32_t held = -1;
    // Channel 1 at the even frame 4 is 0.2. The page stays with the caller through holder and
    // held, and the later calls, which fall outside the channels or frames, cost no second read.
    EXPECT_FLOAT_EQ(ReadPagedSample(cache_, s, 1, 4, holder, held), 0.2f);
    EXPECT_EQ(held, 0);
    EXPECT_EQ(ReadPagedSample(cache_, s, 2, 3, holder, held), 0.0f);
    EXPECT_EQ(ReadPagedSample(cache_, s, 0, 10, holder, held), 0.0f);
    EXPECT_EQ(ReadPagedSample(cache_, s, 0, -1, holder, held), 0.0f);
    EXPECT_EQ(s->residentPages[0], nullptr);
    EXPECT_EQ(cache_.pagesRead.load(), 1u);
}

TEST(PagedSource, AnEmptyCacheHasOnlyItsBudgetAndMisses) {
    Paged::PageCache cache;
    const Paged::PageCache::Stats stats = cache.GetStats();
    EXPECT_EQ(stats.budgetBytes, Paged::kPageBudgetBytes);
    EXPECT_EQ(stats.residentBytes + stats.residentPages + stats.sources + stats.queued + stats.pagesRead, 0u);
    // Misses are counted process-wide, so other tests may have raised them and zero cannot be
    // expected.
    EXPECT_EQ(stats.pageMisses, uint64_t(Paged::pageMissFrames.load()));
}

}  // namespace
