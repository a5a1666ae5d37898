/*
 * Feeds small synthetic picture traces to RankTraceEvents and checks how the suggested events come
 * back. FlatPicture builds an analysis whose frames are all alike, and Peak or a direct write to a
 * frame then adds the one feature a case is about. Such edits must come before the ranking call,
 * because it rewrites the suggestions in place. The cases cover folding regular runs into a
 * cluster, choosing the layer, ranking depth within a layer, shot indices and the level taken from
 * the composite. Results are read by index, so the cases also rely on events staying in time
 * order.
 */
#include "conform/trace/TraceRanking.h"

#include <gtest/gtest.h>

#include <cmath>
#include <vector>

namespace {

struct Spot {
    float time;
    float intensity;
    float confidence = 0.5f;
};

// A flat picture of n frames at 10 frames per second holding the events:
// nothing stands out of it, so every event lands in the background.
PictureTraceAnalysis FlatPicture(int32_t n, const std::vector<Spot>& spots, int32_t type = TraceSuggestSpot) {
    PictureTraceAnalysis a;
    a.fps = 10.0f;
    a.duration = 0.1f * static_cast<float>(n);
    a.maxCompositeEnergy = 1.0f;
    a.frames.resize(static_cast<size_t>(n));
    for (int32_t i = 0; i < n; ++i) {
        a.frames[i].time = 0.1f * static_cast<float>(i);
        // Every frame sits at 0.1, well under its accent bar of 0.5, so an event is lifted only
        // where a case raises the composite.
        a.frames[i].composite = 0.1f;
        a.frames[i].accentThr = 0.5f;
    }
    for (const Spot& s : spots) {
        TraceSuggestion e;
        e.time = s.time;
        e.type = type;
        e.intensity = s.intensity;
        e.confidence = s.confidence;
        a.suggestions.push_back(e);
    }
    return a;
}

// Raises the composite to a sharp peak at the frame of time.
void Peak(PictureTraceAnalysis& a, float time, float value) {
    // Rounds to the nearest frame, since a product such as 4.2 x 10 may fall just short of 42 and
    // truncation would then hit frame 41. The time must lie inside the picture, as the index is
    // not checked.
    a.frames[static_cast<size_t>(std::lround(time * 10.0f))].composite = value;
}

TEST(TraceRanking, RegularRunOfFiveFoldsIntoOneCluster) {
    PictureTraceAnalysis a =
        FlatPicture(40, {{0.0f, 0.6f}, {0.5f, 0.62f}, {1.0f, 0.58f}, {1.5f, 0.6f}, {2.0f, 0.61f}});
    RankTraceEvents(a);
    ASSERT_EQ(a.suggestions.size(), 1u);
    const TraceSuggestion& e = a.suggestions[0];
    EXPECT_EQ(e.type, TraceSuggestCluster);
    EXPECT_EQ(e.suggestedShape, 1);
    // The cluster takes its time and intensity from the strongest member, 0.62 at 0.5 s, not from
    // the first. Its duration spans the whole run, 0 to 2 s, and the sync offset equals the 0.5 s
    // from the run's start to that member.
    EXPECT_FLOAT_EQ(e.time, 0.5f);
    EXPECT_FLOAT_EQ(e.intensity, 0.62f);
    EXPECT_NEAR(e.suggestedDuration, 2.0f, 1e-6f);
    EXPECT_NEAR(e.suggestedSyncOffset, 0.5f, 1e-6f);
    EXPECT_TRUE(e.hasCurve);
    EXPECT_EQ(a.numFrames, 40);
    EXPECT_TRUE(a.present);
}

TEST(TraceRanking, RunsThatAreNoRhythmStayApart) {
    struct Case {
        const char* name;
        std::vector<Spot> spots;
        size_t kept;
    };
    // Each row breaks one condition of a rhythm, and the 1.1 s row is the counterpart that does
    // fold. In the first row the median is 0.61, so the limit is 0.976 and the 1.0 accent exceeds
    // it. The irregular row has gaps of 0.2, 0.8, 0.3 and 1.0 s, all under 1.2 s, so the gap limit
    // cannot be what keeps it apart.
    const Case cases[] = {
        {"an accent over 1.6 times the median",
         {{0.0f, 0.6f}, {0.5f, 0.62f}, {1.0f, 1.0f}, {1.5f, 0.6f}, {2.0f, 0.61f}}, 5},
        {"four events", {{0.0f, 0.6f}, {0.5f, 0.62f}, {1.0f, 0.58f}, {1.5f, 0.6f}}, 4},
        {"gaps over 1.2 s", {{0.0f, 0.6f}, {1.3f, 0.6f}, {2.6f, 0.6f}, {3.9f, 0.6f}, {5.2f, 0.6f}}, 5},
        {"gaps under 1.2 s", {{0.0f, 0.6f}, {1.1f, 0.6f}, {2.2f, 0.6f}, {3.3f, 0.6f}, {4.4f, 0.6f}}, 1},
        {"an irregular beat", {{0.0f, 0.6f}, {0.2f, 0.6f}, {1.0f, 0.6f}, {1.3f, 0.6f}, {2.3f, 0.6f}}, 5},
        {"uneven strengths", {{0.0f, 0.1f}, {0.5f, 0.9f}, {1.0f, 0.1f}, {1.5f, 0.9f}, {2.0f, 0.1f}}, 5},
    };
    for (const Case& c : cases) {
        PictureTraceAnalysis a = FlatPicture(60, c.spots);
        RankTraceEvents(a);
        EXPECT_EQ(a.suggestions.size(), c.kept) << c.name;
    }
}

TEST(TraceRanking, RunsEndWhereTheKindChanges) {
    PictureTraceAnalysis a =
        FlatPicture(40, {{0.0f, 0.6f}, {0.5f, 0.62f}, {1.0f, 0.58f}, {1.5f, 0.6f}, {2.0f, 0.61f}});
    // Changing the middle event leaves two events of the first kind on either side, and neither
    // part reaches the five that a run needs.
    a.suggestions[2].type = TraceSuggestCluster;
    RankTraceEvents(a);
    EXPECT_EQ(a.suggestions.size(), 5u);
    for (size_t i = 1; i < a.suggestions.size(); ++i) EXPECT_LE(a.suggestions[i - 1].time, a.suggestions[i].time);
}

TEST(TraceRanking, OnlyEventsStandingOutStayInTheForeground) {
    // The first two events share the intensity 0.9, so a difference in their layers can only come
    // from the picture around them.
    PictureTraceAnalysis a = FlatPicture(60, {{1.0f, 0.9f}, {3.0f, 0.9f}, {5.0f, 0.2f}});
    Peak(a, 1.0f, 1.0f);  // well above its surroundings and the accent bar
    Peak(a, 5.0f, 0.3f);  // stands out, but under the accent bar and a third of the shot's top
    RankTraceEvents(a);
    ASSERT_EQ(a.suggestions.size(), 3u);
    EXPECT_EQ(a.suggestions[0].traceLayer, 0);
    EXPECT_EQ(a.suggestions[1].traceLayer, 1);  // strong, but its neighbourhood never drops
    EXPECT_EQ(a.suggestions[2].traceLayer, 1);
}

TEST(TraceRanking, DepthFollowsTheRankWithinEachLayer) {
    // Three foreground events are spread evenly over 0 to 1 by rank, not by strength: 0.2, 0.5 and
    // 0.9 give 0, 0.5 and 1.
    PictureTraceAnalysis fore = FlatPicture(60, {{1.0f, 0.5f}, {3.0f, 0.9f}, {5.0f, 0.2f}});
    for (float t : {1.0f, 3.0f, 5.0f}) Peak(fore, t, 1.0f);
    RankTraceEvents(fore);
    ASSERT_EQ(fore.suggestions.size(), 3u);
    for (const TraceSuggestion& e : fore.suggestions) EXPECT_EQ(e.traceLayer, 0);
    EXPECT_FLOAT_EQ(fore.suggestions[0].depthSalience, 0.5f);
    EXPECT_FLOAT_EQ(fore.suggestions[1].depthSalience, 1.0f);
    EXPECT_FLOAT_EQ(fore.suggestions[2].depthSalience, 0.0f);

    // Background depth starts at 0.1 instead of 0, so the middle of three ranks lands at 0.1 + 0.9
    // x 0.5 = 0.55.
    PictureTraceAnalysis back = FlatPicture(60, {{1.0f, 0.5f}, {3.0f, 0.3f}, {5.0f, 0.9f}});
    RankTraceEvents(back);
    ASSERT_EQ(back.suggestions.size(), 3u);
    EXPECT_FLOAT_EQ(back.suggestions[0].depthSalience, 0.55f);
    EXPECT_FLOAT_EQ(back.suggestions[1].depthSalience, 0.1f);
    EXPECT_FLOAT_EQ(back.suggestions[2].depthSalience, 1.0f);

    // A lone event has no others to be ranked against and is expected at the top, 1.0.
    PictureTraceAnalysis single = FlatPicture(60, {{3.0f, 0.4f}});
    Peak(single, 3.0f, 1.0f);
    RankTraceEvents(single);
    EXPECT_FLOAT_EQ(single.suggestions[0].depthSalience, 1.0f);
}

TEST(TraceRanking, ForegroundRankWeighsTheShotAndThePicture) {
    // Two shots: a cut at frame 30. The second shot's only event is its
    // shot's best, which lifts it over the first shot's runner-up.
    PictureTraceAnalysis a = FlatPicture(60, {{1.0f, 1.0f, 1.0f}, {2.0f, 0.6f, 0.6f}, {4.5f, 0.5f, 0.5f}});
    for (float t : {1.0f, 2.0f, 4.5f}) Peak(a, t, 1.0f);
    // The other frames have no histogram change, so this one value makes the cut, at 3.0 s between
    // the second and third event.
    a.frames[30].histogramDiff = 5.0f;
    RankTraceEvents(a);
    ASSERT_EQ(a.suggestions.size(), 3u);
    EXPECT_EQ(a.suggestions[0].shotIndex, 0);
    EXPECT_EQ(a.suggestions[2].shotIndex, 1);
    EXPECT_FLOAT_EQ(a.suggestions[0].depthSalience, 1.0f);
    EXPECT_FLOAT_EQ(a.suggestions[2].depthSalience, 0.5f);  // 0.5 + 0.25 beats 0.3 + 0.3
    EXPECT_FLOAT_EQ(a.suggestions[1].depthSalience, 0.0f);
}

TEST(TraceRanking, LevelFollowsTheCompositeAroundTheEvent) {
    PictureTraceAnalysis a = FlatPicture(60, {{1.0f, 0.9f}, {4.0f, 0.9f}});
    // Clearing the background leaves the two peaks as the only source of a level.
    for (TraceFrame& f : a.frames) f.composite = 0.0f;
    Peak(a, 1.0f, 1.0f);
    Peak(a, 4.2f, 0.25f);  // two frames away still counts
    RankTraceEvents(a);
    ASSERT_EQ(a.suggestions.size(), 2u);
    EXPECT_FLOAT_EQ(a.suggestions[0].sliceHeight, 1.0f);
    // The exponent below 1 lifts weak levels: 0.25 becomes about 0.369. The next check pins that
    // as a plain number.
    EXPECT_NEAR(a.suggestions[1].sliceHeight, std::pow(0.25f, 0.72f), 1e-5f);
    EXPECT_NEAR(a.suggestions[1].sliceHeight, 0.369f, 0.001f);
}

TEST(TraceRanking, ShotIndexOfATime) {
    // The cut list starts with 0 and ends with the frame count, so four entries make three shots.
    // Times are cut down to whole frames: 2.99 s is frame 29 and still shot 0, while 3.0 s is
    // frame 30 and opens shot 1. Times past the end give the last shot, negative ones and NaN the
    // first.
    const std::vector<int32_t> cuts = {0, 30, 45, 60};
    struct Case {
        float time;
        int32_t shot;
    };
    for (const Case& c : {Case{-1.0f, 0}, Case{0.0f, 0}, Case{2.99f, 0}, Case{3.0f, 1}, Case{4.4f, 1},
                          Case{4.5f, 2}, Case{100.0f, 2}, Case{NAN, 0}})
        EXPECT_EQ(ShotIndexAt(cuts, 10.0f, 60, c.time), c.shot) << c.time;
}

}  // namespace
