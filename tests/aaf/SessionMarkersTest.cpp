/*
 * Checks how sync events turn into session markers, both the text and the sample position. The
 * fixture gives the export inputs pointers to its own event and shape lists, so a test can refill
 * events_ or flip an option and build again on the same state.
 */
#include "aaf/SessionMarkers.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "core/ShapeType.h"
#include "tests/aaf/SessionStageFixture.h"

namespace {

SyncEvent MarkerEvent(int32_t shape, float time, float duration, const char* keywords, int32_t userShape = -1) {
    SyncEvent e;
    e.shape = shape;
    e.time = time;
    e.duration = duration;
    // Bounded by the size of the field, so longer keywords are cut and the text still ends in a
    // null.
    std::snprintf(e.keywords, sizeof e.keywords, "%s", keywords);
    e.userShapeIdx = userShape;
    return e;
}

// The duration is rounded to one decimal, so 12.04 gives 12.0 and 0.26 gives 0.3. Empty keywords
// leave out the last comma as well.
TEST(EventMarkerTextTest, ShapeDurationAndKeywords) {
    struct Case {
        const char* label;
        float duration;
        const char* keywords;
        const char* text;
    } cases[] = {
        {"Spot", 2.5f, "door slam", "Spot,2.5,door slam"},
        {"Spot", 2.5f, "", "Spot,2.5"},
        {"Bed", 12.04f, "", "Bed,12.0"},
        {"Whoosh", 0.26f, "air", "Whoosh,0.3,air"},
    };
    for (const Case& c : cases) EXPECT_EQ(EventMarkerText(c.label, c.duration, c.keywords), c.text) << c.text;
}

class SessionMarkersTest : public aaftest::SessionStageTest {
protected:
    void SetUp() override {
        SessionStageTest::SetUp();
        UserShape whoosh;
        std::snprintf(whoosh.name, sizeof whoosh.name, "Whoosh");
        shapes_ = {whoosh};
        // The range set below ends at 10 s, so the second event at 100 s lies outside it. The last
        // event asks for user shape 3 while the list holds only index 0.
        events_ = {MarkerEvent(ShapeSpot, 1.0f, 2.5f, "door slam"), MarkerEvent(ShapeBed, 100.0f, 60.0f, ""),
                   MarkerEvent(ShapeFill, 3.0f, 4.0f, "", 0), MarkerEvent(ShapeScatter, 5.0f, 1.0f, "", 3)};
        events_[1].muted = true;  // muted and out of range events are markers too
        setup_.in.events = &events_;
        setup_.in.userShapes = &shapes_;
        setup_.in.exportAAFMarkers = true;
        setup_.in.rangeStart = 0.0f;
        setup_.in.rangeEnd = 10.0f;
    }
    std::vector<SyncEvent> events_;
    std::vector<UserShape> shapes_;
};

TEST_F(SessionMarkersTest, EveryEventBecomesAMarkerOnTheSessionsSampleClock) {
    SessionExportState& s = State();
    // The session start is added to each position: 3600 * 48000 = 172800000 samples, and the event
    // at 3 s lies 144000 after that.
    s.clock.startSamples = 3600LL * 48000;
    BuildEventMarkers(s);
    ASSERT_EQ(s.markers.size(), 4u);
    const std::vector<std::pair<int64_t, std::string>> expected = {
        {3600LL * 48000 + 48000, "Spot,2.5,door slam"},
        {3600LL * 48000 + 4800000, "Bed,60.0"},
        {3600LL * 48000 + 144000, "Whoosh,4.0"},
        {3600LL * 48000 + 240000, "Scatter,1.0"},  // a user shape index past the list: the shape's own name
    };
    for (size_t i = 0; i < expected.size(); ++i) {
        EXPECT_EQ(s.markers[i].position, expected[i].first) << i;
        EXPECT_EQ(s.markers[i].text, expected[i].second) << i;
    }
}

TEST_F(SessionMarkersTest, PositionsSnapToWholeFramesAndNothingIsAddedWhenMarkersAreOff) {
    SessionExportState& s = State();
    s.clock.snapToFrames = true;
    s.clock.samplesPerFrame = 1920.0f;
    // With 1920 samples to a frame the midpoint between frames 1 and 2 is 2880. Sample 2879
    // therefore goes back to 1920 and 2881 goes on to 3840.
    events_ = {MarkerEvent(ShapeSpot, 2879.0f / 48000.0f, 1.0f, ""), MarkerEvent(ShapeSpot, 2881.0f / 48000.0f, 1.0f, "")};
    BuildEventMarkers(s);
    ASSERT_EQ(s.markers.size(), 2u);
    EXPECT_EQ(s.markers[0].position, 1920);
    EXPECT_EQ(s.markers[1].position, 3840);

    // Emptied first, so that an empty list afterwards shows that the build added nothing.
    s.markers.clear();
    setup_.in.exportAAFMarkers = false;
    BuildEventMarkers(s);
    EXPECT_TRUE(s.markers.empty());
    // Switched on again so that the null event list alone accounts for the empty result.
    setup_.in.exportAAFMarkers = true;
    setup_.in.events = nullptr;
    BuildEventMarkers(s);
    EXPECT_TRUE(s.markers.empty());
}

}  // namespace
