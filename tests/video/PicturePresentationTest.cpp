// The output window's colour rows, picture box, filter and timing, apart from drawing.
#include "video/PicturePresentation.h"

#include <gtest/gtest.h>

#include "video/PictureOutputDecoder.h"

namespace {

struct Rgb {
    double r, g, b;
};

// What the shader does to one sample of code values.
Rgb ConvertSample(const PictureFormat& f, double y, double cb, double cr) {
    const YuvToRgbRows rows = ComputeYuvToRgbRows(f);
    // The largest code value for the depth, 255 for 8 bits and 1023 for 10; depths below 8 count
    // as 8.
    const double max = (1 << std::max(f.bitDepth, 8)) - 1;
    const double v[3] = {y / max, cb / max, cr / max};
    // A row is three weights for Y, Cb and Cr and a constant added at the end. The result is not
    // clamped, so values that overshoot 0 or 1 remain visible to the checks.
    auto apply = [&](const float row[4]) { return row[0] * v[0] + row[1] * v[1] + row[2] * v[2] + row[3]; };
    return {apply(rows.r), apply(rows.g), apply(rows.b)};
}

PictureFormat ColourFormat(int matrix, bool full, int depth) {
    PictureFormat f;
    f.matrix = matrix;
    f.fullRange = full;
    f.bitDepth = depth;
    return f;
}

// A picture that fills its planes completely, with chroma halved both ways and rounded up; tests
// that need padding change the plane size afterwards.
PictureFormat SizedPicture(int width, int height) {
    PictureFormat f;
    f.lumaWidth = f.pictureWidth = width;
    f.lumaHeight = f.pictureHeight = height;
    f.chromaWidth = (width + 1) / 2;
    f.chromaHeight = (height + 1) / 2;
    return f;
}

}  // namespace

TEST(PicturePresentation, YuvRowsMapBlackWhiteAndGrey) {
    struct Case {
        int matrix;
        bool full;
        int depth;
        double black, white, neutral;
    };
    // Limited range in 10 bits is the 8-bit range times four: 16, 235 and 128 become 64, 940 and
    // 512. Full range uses all codes from 0 to 255.
    const Case cases[] = {{709, false, 8, 16, 235, 128},
                          {601, true, 8, 0, 255, 128},
                          {709, false, 10, 64, 940, 512},
                          {2020, false, 10, 64, 940, 512}};
    for (const Case& c : cases) {
        const PictureFormat f = ColourFormat(c.matrix, c.full, c.depth);
        const double half = (c.white + c.black) / 2;
        // The -1 marks the middle grey, for which no value is given: there only the equality of
        // the three channels is checked.
        for (const auto& [y, want] : {std::pair{c.black, 0.0}, std::pair{c.white, 1.0}, std::pair{half, -1.0}}) {
            // With both chroma samples at their neutral code the colour terms must cancel out,
            // whatever the matrix.
            const Rgb rgb = ConvertSample(f, y, c.neutral, c.neutral);
            const double expected = want >= 0 ? want : rgb.r;  // grey: the three equal
            EXPECT_NEAR(rgb.r, expected, 1e-4) << c.matrix << " " << c.depth << " Y " << y;
            EXPECT_NEAR(rgb.g, rgb.r, 1e-4) << c.matrix << " " << c.depth << " Y " << y;
            EXPECT_NEAR(rgb.b, rgb.r, 1e-4) << c.matrix << " " << c.depth << " Y " << y;
        }
    }
}

TEST(PicturePresentation, YuvRowsFollowTheMatrix) {
    // Pure red in limited 8-bit BT.709 and full-range BT.601.
    const Rgb red709 = ConvertSample(ColourFormat(709, false, 8), 63, 102, 240);
    // The codes are rounded to whole numbers (Y is 16 + 219 * 0.2126 = 62.56, taken as 63), hence
    // the wider tolerance.
    EXPECT_NEAR(red709.r, 1.0, 0.01);
    EXPECT_NEAR(red709.g, 0.0, 0.01);
    EXPECT_NEAR(red709.b, 0.0, 0.01);
    // Unrounded values: Y is 0.299 * 255 = 76.245 and Cr is 128 + 127.5 = 255.5, which no 8-bit
    // sample could hold but this arithmetic accepts.
    const Rgb red601 = ConvertSample(ColourFormat(601, true, 8), 76.245, 84.97, 255.5);
    EXPECT_NEAR(red601.r, 1.0, 0.01);
    EXPECT_NEAR(red601.g, 0.0, 0.01);
    EXPECT_NEAR(red601.b, 0.0, 0.01);
}

TEST(PicturePresentation, BoxAndFilterFollowTheWindow) {
    struct Case {
        int pw, ph, ww, wh, quality;
        float x, y, w, h;
        int filter;
    };
    // Each row gives picture size, window size, quality, the expected box and the filter. The box
    // is the largest that fits, centred: 640x480 grows by 1080 / 480 = 2.25 to 1440 wide and
    // leaves 240 on each side. Equal size needs no filtering, shrinking uses the box filter, and
    // enlarging depends on the quality.
    const Case cases[] = {
        {1920, 1080, 1920, 1080, 0, 0, 0, 1920, 1080, kFilterPoint},
        {1920, 1080, 3840, 2160, 0, 0, 0, 3840, 2160, kFilterBicubic},
        {1920, 1080, 3840, 2160, 1, 0, 0, 3840, 2160, kFilterBilinear},
        {1920, 1080, 1280, 720, 0, 0, 0, 1280, 720, kFilterBoxDown},
        {640, 480, 1920, 1080, 0, 240, 0, 1440, 1080, kFilterBicubic},     // 4:3 pillarboxed
        {1920, 800, 1920, 1080, 0, 0, 140, 1920, 800, kFilterPoint},      // scope letterboxed
    };
    for (const Case& c : cases) {
        const PictureDrawBlock b = ComputePictureBlock(SizedPicture(c.pw, c.ph), c.ww, c.wh, c.quality);
        EXPECT_EQ(b.view[0], c.x) << c.pw << "x" << c.ph << " on " << c.ww;
        EXPECT_EQ(b.view[1], c.y) << c.pw << "x" << c.ph << " on " << c.ww;
        EXPECT_EQ(b.view[2], c.w) << c.pw << "x" << c.ph << " on " << c.ww;
        EXPECT_EQ(b.view[3], c.h) << c.pw << "x" << c.ph << " on " << c.ww;
        EXPECT_EQ(b.params[2], c.filter) << c.pw << "x" << c.ph << " on " << c.ww << " q" << c.quality;
        // Zero means that there is a picture to draw; one makes the window black.
        EXPECT_EQ(b.params[3], 0.0f);
    }
}

TEST(PicturePresentation, AnamorphicPictureShowsAtItsDisplayAspect) {
    PictureFormat f = SizedPicture(720, 576);
    // 720 * 64 / 45 is 1024, and 1024 by 576 is 16:9, so the picture fills the window. With square
    // pixels it would be 1350 wide.
    f.pixelAspect = 64.0 / 45.0;  // 16:9 PAL
    const PictureDrawBlock b = ComputePictureBlock(f, 1920, 1080, 0);
    EXPECT_EQ(b.view[2], 1920.0f);
    EXPECT_EQ(b.view[3], 1080.0f);
}

TEST(PicturePresentation, CropAndPlaneSizes) {
    PictureFormat f = SizedPicture(1920, 1080);
    f.lumaWidth = 1920;
    // The planes have eight lines more than the picture, so the crop must end at 1080 / 1088 of
    // the height to keep them off the screen.
    f.lumaHeight = 1088;
    f.chromaWidth = 960;
    f.chromaHeight = 544;
    f.bitDepth = 10;
    f.sampleScale = 65535.0 / 1023.0;
    const PictureDrawBlock b = ComputePictureBlock(f, 1920, 1080, 0);
    EXPECT_FLOAT_EQ(b.crop[1], 1080.0f / 1088.0f);
    EXPECT_EQ(b.lumaSize[1], 1088.0f);
    EXPECT_EQ(b.chromaSize[0], 960.0f);
    // The last two elements hold the reciprocals of the plane's size, here one line as a fraction
    // of the height.
    EXPECT_FLOAT_EQ(b.chromaSize[3], 1.0f / 544.0f);
    EXPECT_FLOAT_EQ(b.params[0], 65535.0f / 1023.0f);
    EXPECT_EQ(b.params[1], 1.0f);
    // No window, or no picture yet: black.
    EXPECT_EQ(ComputePictureBlock(f, 0, 1080, 0).params[3], 1.0f);
    EXPECT_EQ(ComputePictureBlock(f, 1920, 0, 0).params[3], 1.0f);
    EXPECT_EQ(ComputePictureBlock(PictureFormat{}, 1920, 1080, 0).params[3], 1.0f);
}

TEST(PicturePresentation, DisplayTimeIsOneRefreshAfterTheLastSwap) {
    PresentTiming t;
    // Without swap timing the best guess is one period after now.
    EXPECT_DOUBLE_EQ(PredictDisplayTime(t, 10.0, 0.02), 10.02);
    t.available = true;
    t.syncTime = 10.0;
    t.presents = t.syncPresents = 5;
    // With timing the period is counted from the last swap at 10.0, not from now, so the answer
    // stays 10.02 although 5 ms have passed.
    EXPECT_DOUBLE_EQ(PredictDisplayTime(t, 10.005, 0.02), 10.02);
    EXPECT_DOUBLE_EQ(PredictDisplayTime(t, 10.5, 0.02), 10.52);  // a late cycle never predicts the past
    EXPECT_DOUBLE_EQ(RefreshPeriod(50.0), 0.02);
    // A rate of 1 Hz is not taken as real, and 60 Hz is used in its place.
    EXPECT_DOUBLE_EQ(RefreshPeriod(1.0), 1.0 / 60.0);
}

TEST(PicturePresentation, MediaTimeFollowsTheClockAndItsEstimate) {
    PictureClock clock;
    clock.generation = 4;
    clock.position = 12.0;
    clock.pictureStart = 2.0;
    clock.publishTime = 100.0;
    clock.avOffset = 0.05;
    clock.outputOffset = 0.01;
    clock.sampleRate = 48000;
    AudioClockEstimate e;
    double x = -1.0;
    bool moving = true;
    EXPECT_FALSE(PictureMediaTime(clock, false, e, 100.1, &x, &moving));

    ASSERT_TRUE(PictureMediaTime(clock, true, e, 100.1, &x, &moving));
    // Position 12 less the picture's start at 2 gives 10. The 0.1 s since the snapshot do not
    // count while paused.
    EXPECT_DOUBLE_EQ(x, 10.0);  // paused: the playhead
    EXPECT_FALSE(moving);

    clock.playing = true;
    ASSERT_TRUE(PictureMediaTime(clock, true, e, 100.1, &x, &moving));
    // The same 10, plus the 0.1 s between publishing at 100.0 and the asked time of 100.1.
    EXPECT_NEAR(x, 10.1, 1e-9);  // no estimate: carried forward from the snapshot
    EXPECT_TRUE(moving);

    e.valid = true;
    e.generation = 4;
    e.time = 100.0;
    // The estimate counts in samples, so 12.5 s is multiplied by the sample rate.
    e.position = 12.5 * 48000;
    e.rate = 48000;
    e.age = 0.01;
    ASSERT_TRUE(PictureMediaTime(clock, true, e, 100.1, &x, &moving));
    EXPECT_DOUBLE_EQ(x, 10.0);  // tracking, not locked: holds the playhead's frame
    EXPECT_FALSE(moving);

    e.locked = true;
    ASSERT_TRUE(PictureMediaTime(clock, true, e, 100.1, &x, &moving));
    // 12.5 s plus the 0.1 s since the estimate and a further 0.01, less the offset of 0.05 and the
    // picture's start of 2, gives 10.56.
    EXPECT_NEAR(x, 12.5 + 0.11 - 0.05 - 2.0, 1e-9);
    EXPECT_TRUE(moving);

    // One estimate is too old and the other belongs to another generation; each fault alone must
    // be enough to drop it, even though it is locked, and return to the snapshot's 10.1.
    for (const auto& stale : {std::pair{0.31, int64_t{4}}, std::pair{0.01, int64_t{3}}}) {
        e.age = stale.first;
        e.generation = stale.second;
        ASSERT_TRUE(PictureMediaTime(clock, true, e, 100.1, &x, &moving));
        EXPECT_NEAR(x, 10.1, 1e-9) << stale.first << " " << stale.second;
    }
}
