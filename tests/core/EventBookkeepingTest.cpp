/*
 * Checks three helpers that relate keyword entries, layers and copied events to an event list.
 * Entries and layers refer to events by index, so an index past the end of the list has to be
 * handled as well as a valid one.
 */
#include "core/EventBookkeeping.h"

#include <gtest/gtest.h>

#include "core/FixedText.h"

TEST(EventBookkeepingExtra, KeywordEntryStaleness) {
    std::vector<SyncEvent> events(2);
    SetFixedText(events[0].keywords, " rain ");
    // The stored keywords have spaces around them and still match the entry's "rain", so the outer
    // spaces do not count.
    std::vector<NoteItem> entries = {{0, "rain"}, {1, "rain"}, {0, ""}, {5, "rain"}};
    EXPECT_FALSE(IsKeywordEntryStale(entries[0], events));
    EXPECT_TRUE(IsKeywordEntryStale(entries[1], events));  // its event has no keywords
    EXPECT_TRUE(IsKeywordEntryStale(entries[2], events));  // empty snapshot
    EXPECT_TRUE(IsKeywordEntryStale(entries[3], events));  // no such event
    EXPECT_EQ(FindStaleKeywordEntry(entries.begin(), entries.end(), events), entries.begin() + 1);
    // When the searched range holds no stale entry, the result is the end of that range, not of
    // the vector.
    EXPECT_EQ(FindStaleKeywordEntry(entries.begin(), entries.begin() + 1, events), entries.begin() + 1);

    SetFixedText(events[0].keywords, "rain storm");
    EXPECT_TRUE(IsKeywordEntryStale(entries[0], events));
}

TEST(EventBookkeepingExtra, RebuildRange) {
    std::vector<SyncEvent> events(2);
    // The event covers 10..12, so a range from 11.5 overlaps it and one from 12 does not.
    events[0].time = 10.0f;
    events[0].duration = 2.0f;
    events[1].locked = true;
    ResultBlock layer;
    layer.eventIdx = 0;
    EXPECT_TRUE(IsLayerInRebuildRange(layer, events));
    EXPECT_TRUE(IsLayerInRebuildRange(layer, events, 11.5f, 20.0f));
    EXPECT_FALSE(IsLayerInRebuildRange(layer, events, 12.0f, 20.0f));  // touching is not overlapping
    EXPECT_FALSE(IsLayerInRebuildRange(layer, events, 0.0f, 10.0f));
    EXPECT_TRUE(IsLayerInRebuildRange(layer, events, 11.5f, std::nullopt));  // half a range is none
    // Event 1 is locked, which keeps its layers out of a rebuild even without a range.
    layer.eventIdx = 1;
    EXPECT_FALSE(IsLayerInRebuildRange(layer, events));
    layer.eventIdx = 2;
    EXPECT_FALSE(IsLayerInRebuildRange(layer, events));
}

TEST(EventBookkeepingExtra, SnapshotShiftsTimes) {
    std::vector<SyncEvent> events(2);
    events[0].time = 5.0f;
    events[1].time = 7.5f;
    SetFixedText(events[1].keywords, "door");
    std::vector<SyncEvent> copy = SnapshotEvents(events, 5.0f);
    ASSERT_EQ(copy.size(), 2u);
    EXPECT_FLOAT_EQ(copy[0].time, 0.0f);
    EXPECT_FLOAT_EQ(copy[1].time, 2.5f);
    EXPECT_EQ(FixedTextView(copy[1].keywords), "door");
    // The shift by 5 s is applied to the copy alone; the source events keep their times.
    EXPECT_FLOAT_EQ(events[1].time, 7.5f);
}
