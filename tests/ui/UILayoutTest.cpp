/*
 * Checks how the window is divided into title, video, transport and timeline bands, and how the
 * video and the panel beside it share the width. Two helpers build the inputs, one for the bare
 * window and one that adds a picture to it, and each test compares the computed layout with worked
 * sizes.
 */
#include "ui/UILayout.h"

#include <gtest/gtest.h>

namespace {

UILayoutInputs Window(float w, float h, float font, bool caption) {
    UILayoutInputs in;
    in.displayWidth = w;
    in.displayHeight = h;
    in.fontSize = font;
    in.captionButtons = caption;
    return in;
}

// The video counts as ready whatever frame size is given, so a ready video with a size of 0 by 0
// can be tested too.
UILayoutInputs WithPicture(UILayoutInputs in, int width, int height, bool out = false) {
    in.videoReady = true;
    in.frameWidth = width;
    in.frameHeight = height;
    in.pictureOut = out;
    return in;
}

}  // namespace

TEST(UILayoutTest, DividesTheWindowIntoItsBands) {
    // The bands use up the height exactly: 40.4 + 273.6 + 41.4 + 8 + 356.6 = 720.
    const UILayout l = ComputeUILayout(Window(1280, 720, 18, true));
    EXPECT_FLOAT_EQ(l.titleHeight, 40.4f);
    EXPECT_FLOAT_EQ(l.videoHeight, 273.6f);
    EXPECT_FLOAT_EQ(l.transportHeight, 41.4f);
    EXPECT_FLOAT_EQ(l.gap, 8.0f);
    EXPECT_NEAR(l.timelineHeight, 356.6f, 1e-3);
    EXPECT_NEAR(l.videoWidth, 672.64f, 1e-3);
    EXPECT_NEAR(l.panelWidth, 1280.0f - 672.64f, 1e-3);
    EXPECT_NEAR(l.panelHalf + l.panelOtherHalf, l.panelWidth, 1e-4);
    EXPECT_FALSE(l.videoReady);
}

TEST(UILayoutTest, SmallFontsKeepTheLeastBandsAndNarrowWindowsCapTheVideo) {
    const UILayout l = ComputeUILayout(Window(800, 600, 12, false));
    EXPECT_FLOAT_EQ(l.titleHeight, 32.0f);
    EXPECT_FLOAT_EQ(l.transportHeight, 40.0f);
    // The cap is 60% of the window's width, and the panel takes the other 320.
    EXPECT_FLOAT_EQ(l.videoWidth, 480.0f);
    EXPECT_FLOAT_EQ(l.panelWidth, 320.0f);
}

TEST(UILayoutTest, PictureShapeSetsTheVideoWidth) {
    // The video is 273.6 px high. A 16:9 picture needs 273.6 * 16 / 9 = 486.4 px, and the panel
    // gains the rest. At 3:1 it would need 820.8, more than the area's 672.64, so the area stays
    // as it is.
    struct Case {
        const char* name;
        UILayoutInputs in;
        float width;
    } cases[] = {
        {"16:9 fills its own width", WithPicture(Window(1280, 720, 18, true), 1920, 1080), 486.4f},
        {"4:3 keeps the area and is letterboxed", WithPicture(Window(1280, 720, 18, true), 1440, 1080), 672.64f},
        {"wider than the area keeps the area", WithPicture(Window(1280, 720, 18, true), 3000, 1000), 672.64f},
        {"picture out keeps the area", WithPicture(Window(1280, 720, 18, true), 1920, 1080, true), 672.64f},
        {"no frame size keeps the area", WithPicture(Window(1280, 720, 18, true), 0, 0), 672.64f},
    };
    for (const Case& c : cases) {
        const UILayout l = ComputeUILayout(c.in);
        EXPECT_NEAR(l.videoWidth, c.width, 1e-3) << c.name;
        EXPECT_NEAR(l.panelWidth, 1280.0f - c.width, 1e-3) << c.name;
        EXPECT_TRUE(l.videoReady) << c.name;
    }
}
