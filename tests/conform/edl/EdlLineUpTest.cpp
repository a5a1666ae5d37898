#include "conform/edl/EdlLineUp.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "tests/conform/edl/EdlPairs.h"

using edlpairs::kEdlStart;
using edlpairs::List;
using edlpairs::Match;
using edlpairs::Region;
using edlpairs::Shot;
using PictureConform::MatchResult;

namespace {

EdlLineUp LineUp(const MatchResult& match, const EdlList& oldEdl, const EdlList& newEdl) {
    return LineUpEdls(match, oldEdl, newEdl, BuildMatchFrameView(match));
}

}  // namespace

TEST(EdlLineUpTest, FillerSpeedChangesAndUnknownSourcesMapNowhere) {
    const EdlList old = List({Shot("A", 1000, 0, 100), Shot("B", 2000, 100, 50, "SHOT B")});
    EdlEvent slow = Shot("A", 1000, 20, 20);
    slow.speedChanged = true;
    const EdlList filler = List({Shot("BL", 0, 0, 10), Shot("BLK", 0, 10, 10), slow, Shot("BLACK", 0, 40, 60)});
    EXPECT_EQ(BuildEdlFrameMap(old, filler, kEdlStart, kEdlStart, 150, 100, nullptr),
              std::vector<int32_t>(100, kEdlNotCovered));
    // An unknown reel, or a known reel under another clip name, is new material; past the EDL nothing.
    const EdlList fresh = List({Shot("Z", 1000, 0, 10), Shot("B", 2000, 10, 10, "OTHER"), Shot("A", 1000, 20, 10)});
    const std::vector<int32_t> map = BuildEdlFrameMap(old, fresh, kEdlStart, kEdlStart, 150, 40, nullptr);
    std::vector<int32_t> expected(40, kEdlNewMaterial);
    for (int32_t f = 20; f < 30; ++f) expected[f] = f - 20;
    std::fill(expected.begin() + 30, expected.end(), kEdlNotCovered);
    EXPECT_EQ(map, expected);
    // Old frames outside the current picture are not mapped; new frames before frame 0 are cut off.
    const std::vector<int32_t> clipped = BuildEdlFrameMap(old, List({Shot("A", 990, 0, 30)}), kEdlStart - 5,
                                                          kEdlStart + 5, 12, 30, nullptr);
    EXPECT_EQ(clipped[0], kEdlNewMaterial) << "source 995 lies before the old EDL's event";
    EXPECT_EQ(clipped[5], 5) << "source 1000, old frame 0 + 5";
    EXPECT_EQ(clipped[11], 11);
    EXPECT_EQ(clipped[12], kEdlNewMaterial) << "old frame 12 is past the current picture";
    EXPECT_EQ(clipped[24], kEdlNewMaterial);
    EXPECT_EQ(clipped[25], kEdlNotCovered) << "past the event's end";
    EXPECT_TRUE(BuildEdlFrameMap(old, fresh, kEdlStart, kEdlStart, 150, 0, nullptr).empty());
}

TEST(EdlLineUpTest, ASourceShownTwiceConfirmsThroughTheAlternate) {
    // The old cut shows source 1000-1049 twice; the new one uses it once, then reel C.
    const EdlList old = List({Shot("A", 1000, 0, 50), Shot("A", 1000, 50, 50), Shot("C", 5000, 100, 50)});
    const EdlList fresh = List({Shot("A", 1000, 0, 50), Shot("C", 5000, 50, 50)});
    std::vector<int32_t> alternate;
    const std::vector<int32_t> map = BuildEdlFrameMap(old, fresh, kEdlStart, kEdlStart, 150, 100, &alternate);
    EXPECT_EQ(map[10], 10);
    EXPECT_EQ(alternate[10], 60);
    EXPECT_EQ(alternate[60], -1);
    // The match puts the new frames on the second placement.
    const MatchResult match = Match(150, 100, {Region(0, 100, -50)});
    const EdlLineUp lineUp = LineUp(match, old, fresh);
    EXPECT_EQ(lineUp.oldStartFrame, kEdlStart);
    EXPECT_EQ(lineUp.newStartFrame, kEdlStart);
    for (int32_t f = 0; f < 100; ++f) ASSERT_EQ(lineUp.edlOldFrame[f], f + 50) << f;
    EXPECT_DOUBLE_EQ(ScoreEdlStarts(match, old, fresh, kEdlStart, kEdlStart), 1.0);
}

TEST(EdlLineUpTest, StartsComeFromTimecodesElseTheFirstRecordFrame) {
    const EdlList edl = List({Shot("A", 0, 30, 10)});
    EXPECT_EQ(StartFrameFromTimecode("01:00:01:00", edl, 24), kEdlStart + 24);
    EXPECT_EQ(StartFrameFromTimecode("", edl, 24), kEdlStart + 30);
    EXPECT_EQ(StartFrameFromTimecode("one o'clock", edl, 24), kEdlStart + 30);
    EXPECT_EQ(StartFrameFromTimecode("01:00:00:30", edl, 24), kEdlStart + 30) << "frames beyond the rate";
}

TEST(EdlLineUpTest, TheCutSearchLaysEdlCutsOnTheMatchsCuts) {
    struct Case {
        std::vector<int64_t> edlCuts;
        int64_t start;
        std::vector<int32_t> matchCuts;
        int64_t window, offset;
    };
    const Case cases[] = {
        {{100}, 100, {10}, 20, 9},         // within one frame: the smallest shift that reaches
        {{110}, 100, {0, 20}, 20, -9},     // equal counts either way: the negative shift
        {{100, 150}, 100, {20, 70, 90}, 40, 19},  // 19 lays both cuts within a frame, as 20 does
        {{100}, 100, {50}, 20, 0},         // out of reach: nothing counts
        {{}, 100, {50}, 20, 0},
        {{100}, 100, {}, 20, 0},
    };
    for (const Case& c : cases)
        EXPECT_EQ(FindEdlCutOffset(c.edlCuts, c.start, c.matchCuts, c.window), c.offset) << c.offset;

    // Candidates: nearly as good as the best, two frames apart, at most eight.
    EXPECT_EQ(CandidateEdlOffsets({0, 10}, 0, {50}, 100), (std::vector<int64_t>{39, 49}));
    std::vector<int64_t> many;
    for (int64_t k = 0; k < 20; ++k) many.push_back(10 * k);
    EXPECT_EQ(CandidateEdlOffsets(many, 0, {5}, 100).size(), 8u);
    EXPECT_EQ(CandidateEdlOffsets({0, 100}, 0, {10, 110, 500}, 600), (std::vector<int64_t>{9}))
        << "shifts that lay one cut of two fall below 90 %";
    EXPECT_TRUE(CandidateEdlOffsets({}, 0, {10}, 100).empty());
    EXPECT_EQ(CountCoincidingCuts({100, 150, 151}, 100, {50, 51, 52, 0}), 3);
    EXPECT_EQ(CountCoincidingCuts({100, 150, 151}, 101, {50, 51, 52, 0}), 1) << "only exact hits count";
}

TEST(EdlLineUpTest, StartTimecodesTenSecondsOffAreFoundByTheCutSearch) {
    // Old cut A B C D; the new one A C B' D with the head of B trimmed.
    const EdlList old = List({Shot("A", 1000, 0, 60), Shot("B", 2000, 60, 60), Shot("C", 3000, 120, 80),
                              Shot("D", 4000, 200, 100)});
    const EdlList fresh = List({Shot("A", 1000, 0, 60), Shot("C", 3000, 60, 80), Shot("B", 2020, 140, 40),
                                Shot("D", 4000, 180, 100)});
    MatchResult match = Match(300, 280, {Region(0, 60, 0), Region(60, 140, -60), Region(140, 180, 60),
                                         Region(180, 280, -20)}, {{60, 80}});
    match.oldStartTimecode = "01:00:10:00";
    match.newStartTimecode = "01:00:10:00";
    const EdlLineUp lineUp = LineUp(match, old, fresh);
    EXPECT_EQ(lineUp.oldStartFrame, kEdlStart);
    EXPECT_EQ(lineUp.newStartFrame, kEdlStart);
    const MatchFrameView view = BuildMatchFrameView(match);
    EXPECT_EQ(lineUp.edlOldFrame, view.matchOldFrame);
}

TEST(EdlLineUpTest, EqualPairsGoToTheOneNearerTheGuesses) {
    // Both cuts the same, a new reel every 100 frames far beyond the picture:
    // every whole 100 frames is an equally good start.
    std::vector<EdlEvent> events;
    for (int32_t k = -10; k < 20; ++k) {
        static const char* const kReels[] = {"R0", "R1", "R2", "R3", "R4", "R5", "R6", "R7", "R8", "R9"};
        events.push_back(Shot(kReels[(k + 10) % 10], 100000 * (k + 11), 100 * k, 100, std::to_string(k).c_str()));
    }
    const EdlList edl = List(events);
    std::vector<PictureConform::MatchRegion> regions;
    for (int32_t k = 0; k < 10; ++k) regions.push_back(Region(100 * k, 100 * (k + 1), 0));
    MatchResult match = Match(1000, 1000, regions);
    match.oldStartTimecode = match.newStartTimecode = "01:00:02:12";  // 60 frames past the cut's start
    const EdlLineUp lineUp = LineUp(match, edl, edl);
    EXPECT_EQ(lineUp.oldStartFrame, kEdlStart + 100) << "40 frames from the guess rather than 60";
    EXPECT_EQ(lineUp.newStartFrame, kEdlStart + 100);
}

TEST(EdlLineUpTest, AShiftMostCleanFramesShareMovesTheOldStart) {
    // One clean region at offset 0; the new EDL shows its first `shifted` frames 3 frames late.
    struct Case {
        int32_t shifted;
        bool moves;
    };
    for (const Case& c : {Case{700, true}, Case{600, true}, Case{590, false}, Case{500, false}}) {
        const EdlList old = List({Shot("A", 1000, 0, 1000)});
        const EdlList fresh =
            List({Shot("A", 1003, 0, c.shifted), Shot("A", 1000 + c.shifted, c.shifted, 1000 - c.shifted)});
        const MatchResult match = Match(1000, 1000, {Region(0, 1000, 0)});
        const EdlLineUp lineUp = LineUp(match, old, fresh);
        EXPECT_EQ(lineUp.newStartFrame, kEdlStart) << c.shifted;
        EXPECT_EQ(lineUp.oldStartFrame, kEdlStart + (c.moves ? 3 : 0)) << c.shifted;
        EXPECT_EQ(lineUp.edlOldFrame[10], c.moves ? 10 : 13) << c.shifted;
        EXPECT_EQ(lineUp.edlOldFrame[c.shifted + 10], c.shifted + (c.moves ? 7 : 10)) << c.shifted;
    }
}

TEST(EdlLineUpTest, TheSearchWindowIsTwoMinutesAtAHeldRate) {
    const struct {
        int64_t num, den, window;
    } cases[] = {{24, 1, 2880}, {24000, 1001, 2877}, {90000, 1, 120000}, {25, 0, 0}, {-24, 1, 0}};
    for (const auto& c : cases) {
        MatchResult match;
        match.fpsNum = c.num;
        match.fpsDen = c.den;
        EXPECT_EQ(EdlSearchWindow(match), c.window) << c.num << "/" << c.den;
    }
}

TEST(EdlLineUpTest, ADamagedRateLinesUpAtTheRateTheEdlsAreReadAt) {
    // A 90000 fps record: timecodes and window both count at 1000 fps, where
    // the EDLs' 01:00:00:00 is frame 3600000; the timecodes are ten seconds off.
    constexpr int64_t kHour = 3600000;
    std::vector<EdlEvent> oldEvents = {Shot("A", 1000, 0, 600), Shot("B", 2000, 600, 600), Shot("C", 3000, 1200, 800)};
    std::vector<EdlEvent> newEvents = {Shot("A", 1000, 0, 600), Shot("C", 3000, 600, 800), Shot("B", 2000, 1400, 600)};
    for (std::vector<EdlEvent>* events : {&oldEvents, &newEvents})
        for (EdlEvent& e : *events) e.recordIn += kHour - kEdlStart, e.recordOut += kHour - kEdlStart;
    MatchResult match =
        Match(2000, 2000, {Region(0, 600, 0), Region(600, 1400, -600), Region(1400, 2000, 800)});
    match.fpsNum = 90000;
    match.oldStartTimecode = match.newStartTimecode = "01:00:10:000";
    const EdlLineUp lineUp = LineUp(match, List(oldEvents), List(newEvents));
    EXPECT_EQ(lineUp.oldStartFrame, kHour);
    EXPECT_EQ(lineUp.newStartFrame, kHour);
    EXPECT_EQ(lineUp.edlOldFrame, BuildMatchFrameView(match).matchOldFrame);
}
