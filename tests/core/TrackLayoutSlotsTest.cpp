// Counting, formatting and naming the tracks a bus declares through its slots.
#include <gtest/gtest.h>

#include <string>

#include "core/FixedText.h"
#include "core/TrackLayout.h"

namespace {
// A group with only its name set; the tests rely on it declaring no slots until slotCount is
// raised.
BusGroup SlotBus(const char* name) {
    BusGroup group;
    SetFixedText(group.name, name);
    return group;
}

// size is the capacity told to BusTrackName and must not exceed 64, the real buffer. The buffer
// starts uninitialised, so the result depends on the callee writing the terminator.
std::string TrackName(const BusGroup& group, int k, size_t size = 64) {
    char buffer[64];
    BusTrackName(group, k, buffer, size);
    return buffer;
}
}  // namespace

TEST(TrackLayoutSlots, ChannelsForFormatCountsEachFormat) {
    // Values outside the known formats count as two channels.
    const int expected[][2] = {{0, 1}, {1, 2}, {2, 6}, {3, 8}, {5, 2}, {-1, 2}};
    for (const auto& c : expected) EXPECT_EQ(ChannelsForFormat(c[0]), c[1]) << c[0];
}

TEST(TrackLayoutSlots, FormatWordsReadBackAsTheirFormat) {
    const struct {
        int32_t fmt;
        const char* word;
    } cases[] = {{0, "mono"}, {1, "stereo"}, {2, "5.1"}, {3, "7.1"}};
    for (const auto& c : cases) {
        EXPECT_STREQ(SlotFormatName(c.fmt), c.word);
        EXPECT_EQ(SlotFormatFromName(c.word), c.fmt) << c.word;
    }
    EXPECT_STREQ(SlotFormatName(4), "?");
    EXPECT_STREQ(SlotFormatName(-1), "?");
    // Matching is exact: case, trailing spaces and longer words are refused with -1, and so is the
    // "?" given for unknown formats.
    for (const char* other : {"?", "", "Mono", "7.1.4", "mono "}) EXPECT_EQ(SlotFormatFromName(other), -1) << other;
}

TEST(TrackLayoutSlots, LabelledSlotNamesItsTracksAndTheRestAreNumbered) {
    // Track indexes run across the slots: 0 and 1 fall in the first, 2 in the second. A labelled
    // slot numbers its tracks from 1, while an unlabelled one uses the place in the whole bus, so
    // k = 2 becomes "FX A 03". Indexes outside the slots still get a name but no format.
    BusGroup bus = SlotBus("FX A");
    bus.slotCount = 2;
    bus.slots[0].n = 2;
    bus.slots[0].fmt = 1;
    SetFixedText(bus.slots[0].label, "Wide");
    bus.slots[1].n = 1;
    bus.slots[1].fmt = 0;
    EXPECT_EQ(BusDeclaredTracks(bus), 3);
    struct Case {
        int k;
        const char* name;
        bool hasFormat;
        int32_t fmt;
    } cases[] = {{0, "FX A Wide 1", true, 1}, {1, "FX A Wide 2", true, 1}, {2, "FX A 03", true, 0},
                 {3, "FX A 04", false, 0},    {-1, "FX A 00", false, 0}};
    for (const Case& c : cases) {
        EXPECT_EQ(TrackName(bus, c.k), c.name) << c.k;
        int32_t fmt = -5;
        EXPECT_EQ(SlotFormatForTrack(bus, c.k, &fmt), c.hasFormat) << c.k;
        if (c.hasFormat) { EXPECT_EQ(fmt, c.fmt) << c.k; }
    }
}

TEST(TrackLayoutSlots, EmptySlotsAreSkippedAndFormatsClamped) {
    BusGroup bus = SlotBus("FX B");
    EXPECT_EQ(BusDeclaredTracks(bus), 0);
    EXPECT_EQ(TrackName(bus, 0), "FX B 01");
    int32_t fmt = 0;
    EXPECT_FALSE(SlotFormatForTrack(bus, 0, &fmt));

    bus.slotCount = 3;
    // A slot with n = 0 takes up no index, so track 0 belongs to "Bed" and tracks 1 and 2 to
    // "Spot". Formats 7 and -3 are clamped to 3 and 0.
    bus.slots[0].n = 0;
    SetFixedText(bus.slots[0].label, "Gone");
    bus.slots[1].n = 1;
    bus.slots[1].fmt = 7;
    SetFixedText(bus.slots[1].label, "Bed");
    bus.slots[2].n = 2;
    bus.slots[2].fmt = -3;
    SetFixedText(bus.slots[2].label, "Spot");
    ASSERT_TRUE(SlotFormatForTrack(bus, 0, &fmt));
    EXPECT_EQ(fmt, 3);
    ASSERT_TRUE(SlotFormatForTrack(bus, 2, &fmt));
    EXPECT_EQ(fmt, 0);
    EXPECT_EQ(TrackName(bus, 0), "FX B Bed 1");
    EXPECT_EQ(TrackName(bus, 2), "FX B Spot 2");
    EXPECT_FALSE(SlotFormatForTrack(bus, 3, &fmt));
}

TEST(TrackLayoutSlots, NameIsCutToTheBufferWithoutSplittingACharacter) {
    BusGroup bus = SlotBus("Bus\xC3\xA9");  // "Busé"
    // Size 5 leaves four bytes for text, which would split the two-byte character; size 6 holds it
    // whole. Size 1 has room for the terminator alone.
    EXPECT_EQ(TrackName(bus, 0, 5), "Bus");
    EXPECT_EQ(TrackName(bus, 0, 6), "Bus\xC3\xA9");
    EXPECT_EQ(TrackName(bus, 0, 1), "");
}
