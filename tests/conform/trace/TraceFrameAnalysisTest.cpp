/*
 * Checks what AnalyzeTraceFrame measures, using small RGBA pictures computed in memory so that the
 * expected numbers can be worked out by hand. ResetTraceAccumulator has to run first, since it
 * sets the room for frames; after that, frames go in by slot number. A call compares its picture
 * with the one remembered in previous and then replaces that memory, so the order of calls decides
 * the result. Tests that need a fresh first frame for each case therefore use an accumulator of
 * their own instead of the fixture's. EstimateProfileShift is also tested directly, on brightness
 * profiles along one axis.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <vector>

#include "conform/PictureTrace.h"
#include "conform/trace/TraceFrameAnalysis.h"

namespace {

// An RGBA picture filled by a function of the pixel's place.
struct Picture {
    int32_t width = 0, height = 0;
    std::vector<uint8_t> rgba;
    // The function gets the place and a pointer to the pixel's four bytes, and sets red, green and
    // blue. Alpha is written after it returns, so pictures are opaque whatever the function does.
    // The size is computed in size_t to keep the product out of 32-bit range.
    template <typename Fn>
    Picture(int32_t w, int32_t h, Fn colour) : width(w), height(h), rgba(static_cast<size_t>(w) * h * 4) {
        for (int32_t y = 0; y < h; ++y)
            for (int32_t x = 0; x < w; ++x) {
                uint8_t* p = &rgba[(static_cast<size_t>(y) * w + x) * 4];
                colour(x, y, p);
                p[3] = 255;
            }
    }
};

Picture Flat(int32_t w, int32_t h, uint8_t r, uint8_t g, uint8_t b) {
    return Picture(w, h, [=](int32_t, int32_t, uint8_t* p) {
        p[0] = r;
        p[1] = g;
        p[2] = b;
    });
}

// Irregular bright blobs on grey: no repeating pattern, so the shift search
// has one clear answer. offsetX moves the content sideways.
Picture Blobs(int32_t w, int32_t h, int32_t offsetX = 0, int32_t offsetY = 0) {
    return Picture(w, h, [=](int32_t x, int32_t y, uint8_t* p) {
        // Sampling at x - offsetX moves the content right for a positive offset: the blob centred
        // at 37 stands at 40 when the offset is 3.
        const double u = x - offsetX, v = y - offsetY;
        const double a = std::exp(-((u - 37) * (u - 37) + (v - 30) * (v - 30)) / 60.0);
        const double b = std::exp(-((u - 101) * (u - 101) + (v - 61) * (v - 61)) / 150.0);
        const double c = std::exp(-((u - 70) * (u - 70) + (v - 12) * (v - 12)) / 30.0);
        // The sum of the blobs is capped at 1, so the level runs from 40 to at most 240 and always
        // fits a byte.
        const auto level = static_cast<uint8_t>(40 + 200 * std::min(1.0, a + 0.8 * b + 0.6 * c));
        p[0] = level;
        p[1] = static_cast<uint8_t>(level * 0.9);
        p[2] = static_cast<uint8_t>(level * 0.7);
    });
}

class TraceFrameAnalysisTest : public ::testing::Test {
protected:
    PictureTraceAnalysis a;
    void SetUp() override { ResetTraceAccumulator(a, 1.0f, 10.0f); }  // 12 slots
    // The time follows from the slot at the 10 fps given to the reset, so slot 4 is 0.4 s.
    void Feed(int32_t index, const Picture& p) {
        AnalyzeTraceFrame(a, index, 0.1f * static_cast<float>(index), p.rgba.data(), p.width, p.height);
    }
    const TraceFrame& At(int32_t i) const { return a.frames[static_cast<size_t>(i)]; }
};

TEST_F(TraceFrameAnalysisTest, TheFirstFrameHasOnlyLightAndColour) {
    Feed(0, Blobs(160, 90));
    ASSERT_EQ(a.framesDone.value.load(), 1);
    const TraceFrame& f = At(0);
    EXPECT_GT(f.brightness, 0.1f);
    EXPECT_GT(f.saturation, 0.1f);
    EXPECT_GT(f.colorTemp, 0.0f);  // red above blue: warm
    // These all measure change against an earlier frame, so with none they must be exactly zero,
    // not merely small.
    for (float v : {f.brightnessDelta, f.motion, f.histogramDiff, f.cameraMotion, f.rawMotion, f.foregroundMass, f.panX,
                    f.panY, f.spatialSpread, f.localMotionPeak})
        EXPECT_EQ(v, 0.0f);
    // The picture is remembered along with one profile value per column and one per row. The next
    // frame's shift search depends on these.
    EXPECT_EQ(a.previous.width, 160);
    EXPECT_EQ(a.previous.columns.size(), 160u);
    EXPECT_EQ(a.previous.rows.size(), 90u);
}

TEST_F(TraceFrameAnalysisTest, LightAndColourOfFlatFrames) {
    struct Case {
        uint8_t r, g, b;
        float brightness, saturation, colorTemp;
    } cases[] = {
        {0, 0, 0, 0.0f, 0.0f, 0.0f},
        {255, 255, 255, 1.0f, 0.0f, 0.0f},
        {255, 0, 0, 0.2126f, 1.0f, 1.0f},          // (1 - 0) / 0.3 clamps to 1
        {0, 0, 255, 0.0722f, 1.0f, -1.0f},
        {102, 51, 0, 0.2126f * 0.4f + 0.7152f * 0.2f, 1.0f, 0.4f / 0.4f},
    };
    int32_t index = 0;
    // Brightness is the weighted sum of the bytes over 255 with no gamma step: 102 and 51 are 0.4
    // and 0.2, giving 0.2126 x 0.4 + 0.7152 x 0.2 = 0.228. White has no saturation, while a colour
    // with one channel at zero has full saturation.
    for (const Case& c : cases) {
        PictureTraceAnalysis one;
        ResetTraceAccumulator(one, 1.0f, 10.0f);
        const Picture p = Flat(8, 6, c.r, c.g, c.b);
        AnalyzeTraceFrame(one, 0, 0.0f, p.rgba.data(), p.width, p.height);
        const TraceFrame& f = one.frames[0];
        EXPECT_NEAR(f.brightness, c.brightness, 1e-5f) << index;
        EXPECT_NEAR(f.saturation, c.saturation, 1e-5f) << index;
        EXPECT_NEAR(f.colorTemp, c.colorTemp, 1e-5f) << index;
        ++index;
    }
}

// Zero is compared exactly, because equal pictures must cancel without leaving any rounding
// residue that could later look like motion.
TEST_F(TraceFrameAnalysisTest, ARepeatedFrameShowsNoChange) {
    Feed(0, Blobs(160, 90));
    Feed(1, Blobs(160, 90));
    const TraceFrame& f = At(1);
    for (float v : {f.rawMotion, f.histogramDiff, f.motion, f.cameraMotion, f.localMotionPeak, f.panX, f.panY,
                    f.spatialSpread, f.foregroundMass, f.brightnessDelta})
        EXPECT_EQ(v, 0.0f);
    EXPECT_EQ(a.framesDone.value.load(), 2);
}

TEST_F(TraceFrameAnalysisTest, AWhiteFlashChangesLightAndHistogram) {
    Feed(0, Flat(16, 9, 0, 0, 0));
    Feed(1, Flat(16, 9, 255, 255, 255));
    const TraceFrame& f = At(1);
    EXPECT_FLOAT_EQ(f.brightnessDelta, 1.0f);
    // Each channel moves all of its mass from bin 0 to bin 7: 6 / 6.
    EXPECT_FLOAT_EQ(f.histogramDiff, 1.0f);
    // Grey change: log light only, ln(1.01) - ln(0.01), over 3.
    EXPECT_NEAR(f.rawMotion, (std::log(1.01f) - std::log(0.01f)) / 3.0f, 1e-4f);
    // A flat picture offers no shift to take out, so motion keeps the full raw value. That value
    // is about 4.615 / 3 = 1.538, so motion is not limited to 1.
    EXPECT_NEAR(f.motion, f.rawMotion, 1e-5f);
    EXPECT_NEAR(f.localMotionPeak, f.rawMotion, 1e-5f);
    EXPECT_EQ(f.foregroundMass, 0.0f);  // the same everywhere
    EXPECT_NEAR(f.panX, 0.0f, 1e-6f);
    EXPECT_NEAR(f.panY, 0.0f, 1e-6f);
}

// The bright square covers the last quarter of both axes, which is exactly one cell. Its centre of
// 0.875 maps to 2 x 0.875 - 1 = 0.75 on a scale from -1 to 1, and change in a single cell has no
// spread. The peak exceeds the mean because the rest of the picture is still.
TEST_F(TraceFrameAnalysisTest, ChangeInOneCornerIsForegroundThere) {
    Feed(0, Flat(40, 40, 20, 20, 20));
    Feed(1, Picture(40, 40, [](int32_t x, int32_t y, uint8_t* p) {
             const uint8_t v = x >= 30 && y >= 30 ? 250 : 20;
             p[0] = p[1] = p[2] = v;
         }));
    const TraceFrame& f = At(1);
    EXPECT_FLOAT_EQ(f.foregroundMass, 1.0f);
    EXPECT_FLOAT_EQ(f.panX, 0.75f);  // the cell centred at 0.875
    EXPECT_FLOAT_EQ(f.panY, 0.75f);
    EXPECT_FLOAT_EQ(f.spatialSpread, 0.0f);
    EXPECT_GT(f.localMotionPeak, f.motion);
}

TEST_F(TraceFrameAnalysisTest, APanIsTakenOutOfTheMotion) {
    struct Case {
        int32_t moveX, moveY;
        float expectedCamera;
    } cases[] = {{3, 0, 3.0f}, {-3, 0, 3.0f}, {0, 2, 2.0f}, {2, -2, std::sqrt(8.0f)}};
    for (const Case& c : cases) {
        PictureTraceAnalysis one;
        ResetTraceAccumulator(one, 1.0f, 10.0f);
        const Picture before = Blobs(160, 90), after = Blobs(160, 90, c.moveX, c.moveY);
        AnalyzeTraceFrame(one, 0, 0.0f, before.rgba.data(), 160, 90);
        // The profiles are copied here because the next call overwrites them, and the check below
        // needs both the old and the new ones.
        const std::vector<float> columns = one.previous.columns, rows = one.previous.rows;
        AnalyzeTraceFrame(one, 1, 0.1f, after.rgba.data(), 160, 90);
        // Content that moved right by 3 now stands where it was 3 to the left: shift -3.
        EXPECT_EQ(EstimateProfileShift(one.previous.columns, columns, 16), -c.moveX) << c.moveX;
        EXPECT_EQ(EstimateProfileShift(one.previous.rows, rows, 9), -c.moveY) << c.moveY;
        const TraceFrame& f = one.frames[1];
        // Camera motion is the shift's length in pixels over 8 % of the picture's diagonal. The
        // diagonal of 160 x 90 is about 183.6, so 3 pixels give 3 / 14.69 = 0.204.
        EXPECT_NEAR(f.cameraMotion, c.expectedCamera / (0.08f * std::sqrt(160.0f * 160.0f + 90.0f * 90.0f)), 1e-5f);
        EXPECT_GT(f.rawMotion, 0.001f);
        // Raw motion still sees the whole pan; after the shift is undone, less than a quarter of
        // it may remain.
        EXPECT_LT(f.motion, 0.25f * f.rawMotion) << "compensated";
    }
}

TEST(EstimateProfileShift, SearchSpanAndFlatProfiles) {
    // A bump centred at c in a profile of n.
    auto step = [](int32_t n, int32_t c) {
        std::vector<float> v(static_cast<size_t>(n), 0.0f);
        // The width grows with the profile, so the bump has the same form at 20 samples as at 160
        // and stays clear of the ends in its middle position.
        const double sigma = 0.08 * n;
        for (int32_t i = 0; i < n; ++i) v[i] = static_cast<float>(5.0 * std::exp(-0.5 * std::pow((i - c) / sigma, 2)));
        return v;
    };
    struct Case {
        int32_t n, maxShift, move, expected;
    } cases[] = {
        {160, 16, 16, -16}, {160, 16, -16, 16}, {160, 16, 17, 0},  // beyond the span: the edge shift wins or nothing
        {90, 9, 9, -9},     {90, 9, -9, 9},     {20, 4, 4, -4},   {20, 4, -4, 4},
    };
    for (const Case& c : cases) {
        const std::vector<float> before = step(c.n, c.n / 2), after = step(c.n, c.n / 2 + c.move);
        const int32_t got = EstimateProfileShift(after, before, c.maxShift);
        // Within the span the shift must be exact, with the opposite sign to the move. For a move
        // of 17 in a span of 16 no particular answer is required, only that the result stays in
        // the span.
        if (std::abs(c.move) <= c.maxShift)
            EXPECT_EQ(got, c.expected) << c.n << " " << c.move;
        else
            EXPECT_LE(std::abs(got), c.maxShift) << c.n << " " << c.move;
    }
    // Empty profiles, profiles of unequal length (50 against 49) and flat ones all give shift 0,
    // so a caller needs no check of its own.
    const std::vector<float> flat(50, 3.0f), ramp = step(50, 20);
    EXPECT_EQ(EstimateProfileShift(flat, ramp, 5), 0);
    EXPECT_EQ(EstimateProfileShift({}, {}, 5), 0);
    EXPECT_EQ(EstimateProfileShift(ramp, std::vector<float>(49, 1.0f), 5), 0);
    EXPECT_EQ(EstimateProfileShift(ramp, flat, 5), 0) << "a flat previous profile qualifies no shift";
}

TEST_F(TraceFrameAnalysisTest, TheSearchSpansATenthOfTheFrameAndAtLeastFour) {
    // A move just inside the span is found and taken out; at 20 wide the span is still 4.
    struct Case {
        int32_t width, height, moveX;
    } cases[] = {{160, 90, 16}, {20, 20, 4}, {20, 20, -4}};
    // A tenth of 20 would be 2, too short for a move of 4, so these cases fail without the lower
    // limit of 4. The move of 16 at width 160 sits right at the edge of the span.
    for (const Case& c : cases) {
        PictureTraceAnalysis one;
        ResetTraceAccumulator(one, 1.0f, 10.0f);
        // One soft spot in the middle of a dark frame, moved sideways.
        auto spot = [&](int32_t offset) {
            return Picture(c.width, c.height, [=](int32_t x, int32_t y, uint8_t* p) {
                const double sx = 0.08 * c.width, sy = 0.08 * c.height;
                const double u = (x - offset - 0.5 * c.width) / sx, v = (y - 0.5 * c.height) / sy;
                p[0] = p[1] = p[2] = static_cast<uint8_t>(20 + 220 * std::exp(-0.5 * (u * u + v * v)));
            });
        };
        const Picture before = spot(0), after = spot(c.moveX);
        AnalyzeTraceFrame(one, 0, 0.0f, before.rgba.data(), c.width, c.height);
        const std::vector<float> columns = one.previous.columns;
        AnalyzeTraceFrame(one, 1, 0.1f, after.rgba.data(), c.width, c.height);
        EXPECT_EQ(EstimateProfileShift(one.previous.columns, columns, std::max(4, c.width / 10)), -c.moveX) << c.width;
        EXPECT_GT(one.frames[1].cameraMotion, 0.0f) << c.width;
    }
}

TEST_F(TraceFrameAnalysisTest, SlotsOutsideTheRoomAndEmptyFrames) {
    const Picture p = Flat(4, 4, 200, 200, 200);
    // Valid slots run from 0 to 11. Calls on either side are ignored completely: no frame, no
    // count and no remembered picture.
    Feed(-1, p);
    Feed(12, p);  // room is int(1 x 10) + 2
    EXPECT_EQ(a.framesDone.value.load(), 0);
    EXPECT_TRUE(a.frames.empty());
    EXPECT_EQ(a.previous.width, 0);
    // Slot 2 is filled first, so slots 0 and 1 come into being with it and the count becomes 3.
    // The count is the highest slot plus one, not the number of calls. The empty picture still
    // stores its time.
    AnalyzeTraceFrame(a, 2, 0.2f, p.rgba.data(), 0, 4);
    EXPECT_EQ(a.framesDone.value.load(), 3);
    EXPECT_EQ(a.previous.width, 0) << "an empty frame leaves the memory alone";
    ASSERT_EQ(a.frames.size(), 3u);
    EXPECT_FLOAT_EQ(At(2).time, 0.2f);
    EXPECT_EQ(At(2).brightness, 0.0f);
    // A skipped frame leaves a zeroed slot; the next frame's delta is against it.
    Feed(4, p);
    ASSERT_EQ(a.frames.size(), 5u);
    EXPECT_EQ(At(3).time, 0.0f);
    EXPECT_NEAR(At(4).brightnessDelta, 200.0f / 255.0f, 1e-5f);
    EXPECT_EQ(At(4).histogramDiff, 0.0f) << "no earlier histogram";
    // The pointer is taken with 5 slots in use and compared after 12, so adding frames must not
    // reallocate the list. A pointer to an earlier frame therefore stays valid while the analysis
    // goes on.
    const TraceFrame* storage = a.frames.data();
    for (int32_t i = 5; i < 12; ++i) Feed(i, p);
    EXPECT_EQ(a.frames.data(), storage) << "slots never move";
    EXPECT_EQ(a.framesDone.value.load(), 12);
}

// Pixels of two sizes can't be paired, so motion stays zero, and the histogram difference is only
// required not to be negative. The memory takes the new size, ready for the next frame.
TEST_F(TraceFrameAnalysisTest, AFrameOfAnotherSizeMeasuresNoMotion) {
    Feed(0, Blobs(160, 90));
    Feed(1, Blobs(80, 45));
    EXPECT_EQ(At(1).motion, 0.0f);
    EXPECT_EQ(At(1).rawMotion, 0.0f);
    EXPECT_GT(At(1).histogramDiff, 0.0f - 1e-9f);
    EXPECT_EQ(a.previous.width, 80);
}

}  // namespace
