/*
 * Checks when EventCoverage computes a record, keeps it, refreshes it, drops it or lets an older
 * one stand in. The tests own the cache and the library, ask through one helper, and judge by the
 * returned record and the number of records held. Time and a running trace come from two globals
 * behind the interface clock and busy-work hooks, so a test changes them between asks and the next
 * ask has to react.
 */
#include "ui/timeline/CoverageCache.h"

#include <gtest/gtest.h>

#include <string>

#include "core/BusyWork.h"
#include "core/FixedText.h"
#include "core/FrameRequests.h"
#include "core/InterfaceClock.h"

namespace {
double g_now = 50.0;
bool g_traceRuns = false;

SyncEvent EventWith(const std::string& keywords, int32_t shape = ShapeSpot) {
    SyncEvent e;
    e.shape = shape;
    SetFixedText(e.keywords, keywords);
    return e;
}

class CoverageCacheTest : public ::testing::Test {
protected:
    void SetUp() override {
        g_now = 50.0;
        g_traceRuns = false;
        SetInterfaceClock([] { return g_now; });
        BusyWorkHooks hooks;
        hooks.traceAnalysisRunning = [] { return g_traceRuns; };
        SetBusyWorkHooks(hooks);
        SFXLibrary library;
        // File 1 gets no name here; the refresh test names it later to create an extra match.
        library.files.resize(3);
        library.files[0].name = "Rain";
        library.files[2].name = "Wind";
        collection.libraries.push_back(std::move(library));
        TakeRedrawRequested();
    }
    void TearDown() override {
        SetInterfaceClock(nullptr);
        SetBusyWorkHooks(BusyWorkHooks{});
        TakeRedrawRequested();
    }
    // Null has two meanings: a shape that gets no record at all, or a record without matches. The
    // tests tell them apart by the record count.
    const MaterialCoverage* Ask(const SyncEvent& e) { return EventCoverage(cache, collection, layout, e); }
    void Name(size_t file, const char* name) { collection.libraries[0].files[file].name = name; }

    LibraryCollection collection;
    TrackLayout layout;
    CoverageCache cache;
};

TEST_F(CoverageCacheTest, KeepsSixtyFourRecordsDroppingTheLeastRecentlyUsed) {
    const SyncEvent rain = EventWith("rain");
    const MaterialCoverage* first = Ask(rain);
    ASSERT_NE(first, nullptr);
    EXPECT_EQ(first->matchCount, 1u);
    const int bus = static_cast<int>(first->group);
    EXPECT_EQ(Ask(EventWith("x", ShapeClip)), nullptr);
    EXPECT_EQ(Ask(EventWith("x", ShapeBed)), nullptr);
    EXPECT_TRUE(cache.records.size() == 1u);

    std::vector<SyncEvent> others;
    for (int i = 0; i < 64; ++i) others.push_back(EventWith("word" + std::to_string(i)));
    // Rain and word0 to word62 make 64 records, so the cache is exactly full. Asking for word63
    // then has to push one out.
    for (int i = 0; i < 63; ++i) EXPECT_EQ(Ask(others[i]), nullptr);  // no match: nothing to draw
    Ask(rain);  // rain is used again, word0 is now the oldest
    Ask(others[63]);
    EXPECT_EQ(cache.records.size(), 64u);
    EXPECT_NE(FindMaterialCoverage(cache.records, bus, 3, "rain", rain), nullptr);
    EXPECT_EQ(FindMaterialCoverage(cache.records, bus, 3, "word0", others[0]), nullptr);
    EXPECT_NE(FindMaterialCoverage(cache.records, bus, 3, "word1", others[1]), nullptr);
}

TEST_F(CoverageCacheTest, RefreshesAfterTwoSecondsOnlyWhileWorkRunsOrNothingMatched) {
    const SyncEvent rain = EventWith("rain");
    const SyncEvent snow = EventWith("snow");
    EXPECT_EQ(Ask(rain)->matchCount, 1u);
    EXPECT_EQ(Ask(snow), nullptr);
    // Rain would now match files 0 and 1, and snow file 2, so a changed answer shows that the
    // record was computed again.
    Name(1, "Rain");
    Name(2, "Snow");
    g_now += 1.9;
    EXPECT_EQ(Ask(rain)->matchCount, 1u);
    EXPECT_EQ(Ask(snow), nullptr);  // fresh records stand
    // The records are now 2.0 s old, where 1.9 s still counted as fresh.
    g_now += 0.1;
    EXPECT_EQ(Ask(rain)->matchCount, 1u) << "a valid record is kept while nothing runs";
    ASSERT_NE(Ask(snow), nullptr) << "a record without matches is looked at again";
    EXPECT_EQ(Ask(snow)->matchCount, 1u);
    g_traceRuns = true;
    EXPECT_EQ(Ask(rain)->matchCount, 2u) << "while a trace runs valid records refresh too";
}

TEST_F(CoverageCacheTest, EmptiesAfterAScanOrTraceStops) {
    const SyncEvent rain = EventWith("rain");
    // The stop is noticed by an ask that follows one made during the work, so each phase here
    // needs an ask of its own.
    collection.scanning.store(true);
    Ask(rain);
    Ask(EventWith("wind"));
    EXPECT_EQ(cache.records.size(), 2u);
    collection.scanning.store(false);
    Ask(rain);
    EXPECT_EQ(cache.records.size(), 1u) << "emptied, then the asked record made again";
    Ask(EventWith("wind"));
    g_traceRuns = true;
    Ask(rain);
    EXPECT_EQ(cache.records.size(), 2u);
    g_traceRuns = false;
    EXPECT_NE(Ask(rain), nullptr);
    EXPECT_EQ(cache.records.size(), 1u);
}

TEST_F(CoverageCacheTest, TypingServesThePreviousRecordForAQuarterSecond) {
    // One event is edited in place, so the cache can tell a changed text from another event.
    SyncEvent e = EventWith("rain");
    const MaterialCoverage* rain = Ask(e);
    ASSERT_NE(rain, nullptr);
    TakeRedrawRequested();
    SetFixedText(e.keywords, "rain wi");
    g_now += 0.1;
    EXPECT_EQ(Ask(e), rain) << "the previous text's record while typing";
    EXPECT_TRUE(TakeRedrawRequested());
    EXPECT_EQ(cache.records.size(), 1u) << "nothing computed";
    SetFixedText(e.keywords, "wind");
    g_now += 0.2;
    EXPECT_EQ(Ask(e), rain);
    EXPECT_TRUE(TakeRedrawRequested());
    // The text has now stood for 0.25 s, so its own record is made and no further redraw is
    // requested.
    g_now += 0.25;
    const MaterialCoverage* wind = Ask(e);
    ASSERT_NE(wind, nullptr);
    EXPECT_EQ(wind->keywords, "wind");
    EXPECT_FALSE(TakeRedrawRequested());
    // Moving the event resets its entry: the new text is served at once.
    SetFixedText(e.keywords, "rain");
    e.time += 1.0f;
    EXPECT_EQ(Ask(e)->keywords, "rain");
}

}  // namespace
