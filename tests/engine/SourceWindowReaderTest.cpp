/*
 * Exercises reading single samples from a paged source through a reader that holds a bounded set
 * of page slots, and the pool that can decode pages for it. Without a pool the reader fetches
 * pages itself, which shows in the cache's pagesRead counter. With one, GetPage looks up an entry,
 * runs loadPage when it is absent, and drops old idle entries under the pool's mutex. Several
 * tests replace loadPage to count, delay or fail decodes. The comparison with the whole-buffer
 * analysis closes the chain: paging must not change a result.
 */
#include "engine/SourceWindowReader.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cmath>
#include <stdexcept>
#include <thread>

#include "library/PageLoaderPool.h"
#include "tests/engine/PagedFixture.h"
#include "tests/engine/TestRate.h"

namespace {

// A sawtooth that repeats after 1000 samples, so expected values are easy to work out: sample
// 70123 is 123 / 1000 - 0.5 = -0.377.
std::vector<float> WindowRamp(int64_t n) {
    std::vector<float> x(n);
    for (int64_t i = 0; i < n; ++i) x[i] = float(i % 1000) / 1000.0f - 0.5f;
    return x;
}

// Repeatable test noise with silence at both ends, so that trimming has something to remove. In
// between, 4000 samples of white noise alternate with 5000 of low-passed noise while the level
// drifts between 0.3 and 0.9, which gives the analysis windows differing levels and brightness.
std::vector<float> WanderingNoise(int64_t n) {
    std::vector<float> x(n);
    uint32_t seed = 5;
    float lp = 0.0f;
    for (int64_t i = 0; i < n; ++i) {
        // Unsigned overflow wraps by definition, so the fixed seed yields the same sequence on any
        // platform.
        seed = seed * 1664525u + 1013904223u;
        // The shift leaves 24 bits, which a float holds exactly, so the result lies in [-0.5,
        // 0.5).
        const float white = float(seed >> 8) / float(1 << 24) - 0.5f;
        // The filter runs on through the white and silent stretches too, so its state carries over
        // into the next low-passed one.
        lp += 0.05f * (white - lp);
        const float level = i < kRate || i > int64_t(n) - kRate ? 0.0f : 0.6f + 0.3f * std::sin(float(i) * 1e-4f);
        x[i] = level * (i % 9000 < 4000 ? white : 4.0f * lp);
    }
    return x;
}

// Fills a whole page with one value, so any sample read from it tells which page was delivered.
std::shared_ptr<Paged::Page> PageHolding(float value) {
    auto page = std::make_shared<Paged::Page>();
    page->samples.assign(Paged::kPageFrames, value);
    return page;
}

}  // namespace

TEST(SourceWindowReader, OutsideTheSourceReadsZeroWithoutLoading) {
    wavfixture::TempDir dir;
    const std::vector<float> ramp = WindowRamp(100000);
    auto source = Paged::OpenSource(GetPageCache(), pagedtest::WriteFloatWav(dir, "ramp.wav", ramp), kRate, false,
                                    0, 0);
    ASSERT_TRUE(source);
    SourceWindowReader reader(source, nullptr);
    ASSERT_EQ(reader.length, 100000);
    // The counter belongs to the shared cache and may already be above zero, so the checks compare
    // against this value, taken after the source was opened.
    const uint64_t before = GetPageCache().pagesRead.load();
    EXPECT_EQ(ReadWindowSample(reader, -1), 0.0f);
    EXPECT_EQ(ReadWindowSample(reader, 100000), 0.0f);
    EXPECT_EQ(GetPageCache().pagesRead.load(), before);
    // An index just outside either end must be answered before a slot is claimed, not by loading a
    // page and finding nothing in it.
    EXPECT_TRUE(reader.slotPages.empty());

    EXPECT_EQ(ReadWindowSample(reader, 70123), ramp[70123]);
    EXPECT_EQ(ReadWindowSample(reader, 99999), ramp[99999]);
    // Both samples lie in page 1, so the second read is served from the slot that the first one
    // filled.
    EXPECT_EQ(GetPageCache().pagesRead.load(), before + 1);
    EXPECT_FALSE(source->pages[1]);  // analysis leaves the playback cache alone
}

TEST(SourceWindowReader, WithoutAPoolThe49thPageReplacesTheLeastRecentlyUsed) {
    std::vector<float> samples(50 * Paged::kPageFrames);
    // The shift turns a sample index into its page index, so reading a sample returns the number
    // of the page it came from.
    for (size_t i = 0; i < samples.size(); ++i) samples[i] = float(i >> Paged::kPageShift);
    SourceWindowReader reader(pagedtest::MemorySource(samples), nullptr);
    // Touches pages 0 to 47 in order, which fills all 48 slots and leaves page 0 as the least
    // recently used.
    for (int p = 0; p < 48; ++p) ASSERT_EQ(ReadWindowSample(reader, int64_t(p) << Paged::kPageShift), float(p));
    ReadWindowSample(reader, 5);  // page 0 is used again, so page 1 is now the oldest
    EXPECT_EQ(reader.slotPages.size(), 48u);
    EXPECT_EQ(ReadWindowSample(reader, int64_t(48) << Paged::kPageShift), 48.0f);
    EXPECT_EQ(reader.slotPages.size(), 48u);
    // Replacement must follow last use and not load order: by load order page 0 would have gone
    // and page 1 stayed.
    EXPECT_EQ(std::count(reader.slotPages.begin(), reader.slotPages.end(), 1), 0);
    EXPECT_EQ(std::count(reader.slotPages.begin(), reader.slotPages.end(), 0), 1);
    EXPECT_EQ(std::count(reader.slotPages.begin(), reader.slotPages.end(), 48), 1);
}

TEST(PageLoaderPool, TwoThreadsAskingForOneAbsentPageCauseOneDecode) {
    PageLoaderPool pool(pagedtest::MemorySource(std::vector<float>(5 * Paged::kPageFrames)), 0, 2);
    // Atomic because loadPage runs on the asking threads here: the pool has no workers.
    std::atomic<int> decodes{0};
    pool.loadPage = [&](int32_t index) {
        ++decodes;
        // The decode takes 60 ms and the second thread starts about 15 ms in, so its request
        // normally meets the page while it is still loading and has to share that load.
        std::this_thread::sleep_for(std::chrono::milliseconds(60));
        return PageHolding(float(index));
    };
    std::shared_ptr<Paged::Page> a, b;
    std::thread first([&] { a = pool.GetPage(3); });
    std::this_thread::sleep_for(std::chrono::milliseconds(15));
    std::thread second([&] { b = pool.GetPage(3); });
    first.join();
    second.join();
    EXPECT_EQ(decodes.load(), 1);
    ASSERT_TRUE(a);
    // Compares the pointers, so both callers must hold the very same page object and not two equal
    // ones.
    EXPECT_EQ(a, b);
    EXPECT_EQ(pool.GetPage(5), nullptr);  // past the last page
    EXPECT_EQ(pool.GetPage(-1), nullptr);
    EXPECT_EQ(decodes.load(), 1);
    EXPECT_TRUE(pool.queue.empty());  // without workers nothing is read ahead
}

TEST(PageLoaderPool, ADecodeThatThrowsLeavesNoEntryAndIsTriedAgain) {
    PageLoaderPool pool(pagedtest::MemorySource(std::vector<float>(2 * Paged::kPageFrames)), 0, 1);
    int decodes = 0;
    pool.loadPage = [&](int32_t) {
        if (++decodes == 1) throw std::runtime_error("decoder failed");
        return PageHolding(1.0f);
    };
    EXPECT_THROW(pool.GetPage(0), std::runtime_error);
    // The entry made for the load has to go when the decode throws. If it stayed, later requests
    // could find a page that is marked as loading but that nobody is loading.
    EXPECT_TRUE(pool.entries.empty());
    ASSERT_TRUE(pool.GetPage(0));
    EXPECT_EQ(decodes, 2);
    EXPECT_EQ(pool.entries.size(), 1u);
}

TEST(PageLoaderPool, KeepsAtMost24IdlePagesDroppingTheOldest) {
    PageLoaderPool pool(pagedtest::MemorySource(std::vector<float>(30 * Paged::kPageFrames)), 0, 1);
    pool.loadPage = [](int32_t index) { return PageHolding(float(index)); };
    for (int p = 0; p < 24; ++p) pool.GetPage(p);
    pool.GetPage(0);   // page 1 becomes the oldest
    // The 25th distinct page goes over the limit of 24, and page 1 has to make room.
    pool.GetPage(24);
    EXPECT_EQ(pool.entries.size(), 24u);
    EXPECT_EQ(pool.entries.count(1), 0u);
    EXPECT_EQ(pool.entries.count(0), 1u);
}

TEST(PageLoaderPool, ReadersThroughAPoolSeeTheDecodedSource) {
    wavfixture::TempDir dir;
    const std::vector<float> noise = WanderingNoise(12 * kRate);  // 9 pages
    auto source = Paged::OpenSource(GetPageCache(), pagedtest::WriteFloatWav(dir, "noise.wav", noise), kRate, false,
                                    0, 0);
    ASSERT_TRUE(source);
    PageLoaderPool pool(source, 2, 4);
    SourceWindowReader reader(source, &pool);
    // Steps of 997 samples visit the pages in order at varying offsets. Exact equality is fair
    // because the file stores the floats themselves.
    for (int64_t i = 0; i < int64_t(noise.size()); i += 997) ASSERT_EQ(ReadWindowSample(reader, i), noise[i]) << i;
    EXPECT_LE(reader.slotPages.size(), kReaderPagesWithPool);

    // The paged forms keep the buffer forms' rules: the same sounding part and rows.
    int64_t start = 0, end = 0, bufferStart = 0, bufferEnd = 0;
    TrimSilenceCached(reader, kRate, start, end);
    TrimSilence(noise, kRate, bufferStart, bufferEnd);
    EXPECT_EQ(start, bufferStart);
    EXPECT_EQ(end, bufferEnd);
    // Guards the two comparisons above: they would also agree if neither form trimmed anything,
    // but the leading silence must push the start past zero.
    EXPECT_GT(start, 0);

    int32_t hop = 0, window = 0, bufferHop = 0, bufferWindow = 0;
    std::vector<WindowFeatures> rows, bufferRows;
    detail::AnalyseSourceWindowsPagedOn(3, reader, kRate, start, end, hop, window, rows);
    AnalyseSourceWindows(noise, kRate, start, end, bufferHop, bufferWindow, bufferRows);
    EXPECT_EQ(hop, bufferHop);
    EXPECT_EQ(window, bufferWindow);
    ASSERT_EQ(rows.size(), bufferRows.size());
    for (size_t i = 0; i < rows.size(); ++i) {
        // The features are compared without a tolerance, so the paged form has to do the same
        // arithmetic in the same order as the buffer form.
        ASSERT_EQ(rows[i].level, bufferRows[i].level) << i;
        ASSERT_EQ(rows[i].brightness, bufferRows[i].brightness) << i;
        ASSERT_EQ(rows[i].highShare, bufferRows[i].highShare) << i;
        ASSERT_EQ(rows[i].crossings, bufferRows[i].crossings) << i;
    }
}

TEST(PageLoaderPool, PagesStillLoadingAreNeverEvicted) {
    PageLoaderPool pool(pagedtest::MemorySource(std::vector<float>(30 * Paged::kPageFrames)), 0, 1);
    // EvictOldest is called with the mutex already held, so it must not lock it itself: std::mutex
    // is not recursive.
    std::lock_guard<std::mutex> lock(pool.mutex);
    for (int p = 0; p < 26; ++p) {
        PageLoaderPool::Slot& slot = pool.entries[p];
        slot.loading = p < 3;  // the oldest stamps, but still loading
        slot.stamp = uint64_t(p);
        if (!slot.loading) slot.page = PageHolding(float(p));
    }
    pool.EvictOldest();
    // Loading entries count toward the limit although they cannot be dropped. Of the 26 entries
    // two must go, and the oldest idle ones are 3 and 4.
    EXPECT_EQ(pool.entries.size(), 24u);
    for (int p : {0, 1, 2, 5}) EXPECT_EQ(pool.entries.count(p), 1u) << p;
    for (int p : {3, 4}) EXPECT_EQ(pool.entries.count(p), 0u) << p;

    for (auto& [index, slot] : pool.entries) slot.loading = true;
    pool.entries[30].loading = true;
    pool.EvictOldest();
    // When all 25 entries are loading there is nothing to drop, so the pool goes over its limit
    // and the eviction still has to return.
    EXPECT_EQ(pool.entries.size(), 25u);
}
