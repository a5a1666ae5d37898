#include "ui/timeline/CoverageCache.h"

#include <gtest/gtest.h>

#include <string>

#include "core/FixedText.h"
#include "core/InterfaceClock.h"

namespace {
double g_now = 50.0;

SyncEvent EventWith(const std::string& keywords, int32_t shape = ShapeSpot) {
    SyncEvent e;
    e.shape = shape;
    SetFixedText(e.keywords, keywords);
    return e;
}
}  // namespace

TEST(CoverageCache, KeepsSixtyFourRecentRecordsAndRefreshesOldOnes) {
    SetInterfaceClock([] { return g_now; });
    LibraryCollection collection;
    SFXLibrary library;
    library.files.resize(3);
    library.files[0].name = "Rain";
    collection.libraries.push_back(std::move(library));
    TrackLayout layout;
    CoverageCache cache;

    const MaterialCoverage* rain = EventCoverage(cache, collection, layout, EventWith("rain"));
    ASSERT_NE(rain, nullptr);
    EXPECT_EQ(rain->matchCount, 1u);
    const int bus = static_cast<int>(rain->group);
    EXPECT_EQ(EventCoverage(cache, collection, layout, EventWith("x", ShapeClip)), nullptr);
    EXPECT_EQ(EventCoverage(cache, collection, layout, EventWith("x", ShapeBed)), nullptr);

    collection.libraries[0].files[1].name = "Rain";
    g_now += 1.0;  // still fresh
    EXPECT_EQ(EventCoverage(cache, collection, layout, EventWith("rain"))->matchCount, 1u);
    g_now += 1.0;  // two seconds old
    EXPECT_EQ(EventCoverage(cache, collection, layout, EventWith("rain"))->matchCount, 2u);

    for (int i = 0; i < 64; ++i) EventCoverage(cache, collection, layout, EventWith("word" + std::to_string(i)));
    EXPECT_EQ(cache.records.size(), 64u);
    EXPECT_EQ(FindMaterialCoverage(cache.records, bus, 3, "rain", EventWith("rain")), nullptr);
    EXPECT_NE(FindMaterialCoverage(cache.records, bus, 3, "word0", EventWith("word0")), nullptr);
    SetInterfaceClock(nullptr);
}
