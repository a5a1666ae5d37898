// The output window itself under a virtual X server: each filter of the
// picture drawing read back pixel by pixel, and the pointer over the window
// hiding the cursor while the interface never sees its events.
#include <gtest/gtest.h>

#include <SDL.h>

#include <algorithm>
#include <cfloat>
#include <functional>
#include <string>
#include <vector>

#include "imgui.h"
#include "platform/window/PictureOutputWindow.h"
#include "tests/platform/window/WindowTestSupport.h"
#include "video/PictureOutputDecoder.h"
#include "video/PicturePresentation.h"

namespace {

// Draws made-up 8-bit pictures into a real output window and reads the middle row back, to compare
// the point, bicubic, box and bilinear filters with values worked out by hand. DrawMiddleRow takes
// a picture the whole way, from planes to textures, through the computed draw block to the window
// and back to grey levels. It begins drawing on its first call and leaves it open for later calls,
// and TearDown ends it. The last test draws no picture: it pushes SDL events at the window and
// checks the cursor and the interface's mouse state.
constexpr int kWindowWidth = 128;
// The pictures used here share this 16:9 shape, so they fill the window and window x maps straight
// to a source column.
constexpr int kWindowHeight = 72;

class PictureWindowDrawTest : public testing::Test {
protected:
    void SetUp() override {
        if (!DisplayAvailable()) GTEST_SKIP() << "no display: " << SDL_GetError();
        std::string error;
        ASSERT_TRUE(PlatformWindow::Open(SmallHiddenWindow("Tessaloom picture draw test"), &main_, &error)) << error;
        picture_ = PlatformWindow::CreatePictureWindow(main_, 0, 0, kWindowWidth, kWindowHeight, error);
        ASSERT_NE(picture_, nullptr) << error;
    }
    void TearDown() override {
        // The order matters: textures go while drawing is still open, then drawing ends, then the
        // output window closes before the main window it was created from.
        if (drawing_) {
            PlatformWindow::DeletePlaneTextures(textures_);
            PlatformWindow::EndPictureDrawing(picture_);
        }
        // Also reached with null, after a skip or when the pointer test has already destroyed the
        // window.
        PlatformWindow::DestroyPictureWindow(picture_);
        if (main_.sdl) PlatformWindow::Close(main_);
    }
    // A full-range 8-bit 4:2:0 picture with neutral chroma and the luma the
    // function gives per column.
    static PictureFormat Format(int width, int height) {
        PictureFormat f;
        f.lumaWidth = f.pictureWidth = width;
        f.lumaHeight = f.pictureHeight = height;
        // Rounds up so that an odd last column still has chroma: 5 wide gives 3.
        f.chromaWidth = (width + 1) / 2;
        f.chromaHeight = (height + 1) / 2;
        // Full range lets luma come back as the same grey. In limited range 64 would read about
        // 56, (64 - 16) * 255 / 219.
        f.fullRange = true;
        return f;
    }
    // Draws the picture with the block (its filter replaced when asked) and
    // returns the grey of the window's middle row, left to right.
    std::vector<int> DrawMiddleRow(const PictureFormat& f, const std::function<uint8_t(int x)>& luma,
                                   int filter = -1) {
        std::string error;
        // A failed begin returns an empty row, which is why tests check the row's size before
        // indexing it.
        if (!drawing_) {
            drawing_ = PlatformWindow::BeginPictureDrawing(picture_, error);
            EXPECT_TRUE(drawing_) << error;
            if (!drawing_) return {};
        }
        // Each call may bring another picture size, so the textures are made anew; on the first
        // call the names are still zero.
        PlatformWindow::DeletePlaneTextures(textures_);
        EXPECT_TRUE(PlatformWindow::CreatePlaneTextures(textures_, f.lumaWidth, f.lumaHeight, f.chromaWidth,
                                                        f.chromaHeight, 8));
        std::vector<uint8_t> y(static_cast<size_t>(f.lumaWidth) * f.lumaHeight);
        for (int r = 0; r < f.lumaHeight; ++r)
            for (int x = 0; x < f.lumaWidth; ++x) y[static_cast<size_t>(r) * f.lumaWidth + x] = luma(x);
        // 128 is neutral chroma, so red, green and blue all equal the luma, and one buffer can
        // serve both chroma planes.
        const std::vector<uint8_t> c(static_cast<size_t>(f.chromaWidth) * f.chromaHeight, 128);
        const uint8_t* const planes[3] = {y.data(), c.data(), c.data()};
        const int pitches[3] = {f.lumaWidth, f.chromaWidth, f.chromaWidth};
        EXPECT_TRUE(PlatformWindow::UploadPlaneTextures(textures_, f.lumaWidth, f.lumaHeight, f.chromaWidth,
                                                        f.chromaHeight, 8, planes, pitches));
        block_ = ComputePictureBlock(f, kWindowWidth, kWindowHeight, 0);
        // Replaced after the block is computed, so the geometry and colour values stay those of
        // the normal draw and only the sampling differs.
        if (filter >= 0) block_.params[2] = static_cast<float>(filter);
        EXPECT_TRUE(PlatformWindow::DrawPictureFrame(picture_, &block_.rowR[0], textures_));
        std::vector<unsigned char> rgba(kWindowWidth * 4);
        // One row is enough, and its direction does not matter, because luma depends on the column
        // alone.
        EXPECT_TRUE(PlatformWindow::ReadPictureWindowPixels(picture_, 0, kWindowHeight / 2, kWindowWidth, 1,
                                                            rgba.data()));
        std::vector<int> grey(kWindowWidth);
        // Green stands for the grey, as the three channels are equal.
        for (int x = 0; x < kWindowWidth; ++x) grey[x] = rgba[static_cast<size_t>(x) * 4 + 1];
        return grey;
    }
    // Reads the filter of the last draw, a forced one included. The half rounds the float to the
    // nearest whole number before the cast.
    int ChosenFilter() const { return static_cast<int>(block_.params[2] + 0.5f); }

    PlatformWindow::MainWindow main_;
    PlatformWindow::PictureWindow* picture_ = nullptr;
    bool drawing_ = false;
    uint32_t textures_[3] = {0, 0, 0};
    PictureDrawBlock block_;
};

TEST_F(PictureWindowDrawTest, APictureAtItsOwnSizeIsDrawnPixelForPixelWithThePointFilter) {
    // Neighbouring columns differ strongly, so blending them or sampling half a pixel off would
    // give values near 128 and fail.
    const std::vector<int> row = DrawMiddleRow(Format(kWindowWidth, kWindowHeight),
                                               [](int x) { return static_cast<uint8_t>(x % 2 ? 192 : 64); });
    EXPECT_EQ(ChosenFilter(), kFilterPoint);
    ASSERT_EQ(row.size(), static_cast<size_t>(kWindowWidth));
    for (int x = 0; x < kWindowWidth; ++x) EXPECT_NEAR(row[x], x % 2 ? 192 : 64, 1) << x;
}

TEST_F(PictureWindowDrawTest, EnlargingUsesBicubicWhoseEdgeRingsWherePointStaysHard) {
    // 32 x 18 shown four times larger; the step from 64 to 192 lies at window x 64.
    const PictureFormat f = Format(32, 18);
    const auto step = [](int x) { return static_cast<uint8_t>(x < 16 ? 64 : 192); };
    const std::vector<int> cubic = DrawMiddleRow(f, step);
    EXPECT_EQ(ChosenFilter(), kFilterBicubic);
    ASSERT_EQ(cubic.size(), static_cast<size_t>(kWindowWidth));
    // Window x 8 and 120 fall on source columns 2 and 30, too far from the step for the cubic to
    // reach it.
    EXPECT_NEAR(cubic[8], 64, 1);
    EXPECT_NEAR(cubic[120], 192, 1);
    // Twelve window pixels on each side are three source pixels, more than the two a cubic
    // reaches, so the whole dip and rise lie inside.
    const int low = *std::min_element(cubic.begin() + 52, cubic.begin() + 64);
    const int high = *std::max_element(cubic.begin() + 64, cubic.begin() + 76);
    EXPECT_LT(low, 60) << "the cubic's negative lobe dips below the dark side";
    EXPECT_GT(high, 196) << "and rises above the bright one";
    // The centre of pixel 63 falls at source 15.875, just short of the step at 16, so the cubic
    // mixes both sides where point gives plain 64.
    EXPECT_GT(cubic[63], 70);
    EXPECT_LT(cubic[63], 186) << "the edge itself is smooth";

    // Same picture, filter forced: x 63 takes source column 15 and stays 64, x 64 takes column 16
    // and is 192.
    const std::vector<int> point = DrawMiddleRow(f, step, kFilterPoint);
    for (int x = 0; x < kWindowWidth; ++x) EXPECT_NEAR(point[x], x < 64 ? 64 : 192, 1) << x;
}

TEST_F(PictureWindowDrawTest, ShrinkingAveragesABoxOfSourcePixels) {
    // 512 x 288 shown at a quarter: one bright column in four averages to a quarter grey.
    const PictureFormat f = Format(512, 288);
    const auto sparse = [](int x) { return static_cast<uint8_t>(x % 4 == 0 ? 255 : 0); };
    const std::vector<int> box = DrawMiddleRow(f, sparse);
    EXPECT_EQ(ChosenFilter(), kFilterBoxDown);
    ASSERT_EQ(box.size(), static_cast<size_t>(kWindowWidth));
    // Each window pixel covers four source columns, one of them bright: 255 / 4 is about 64. Two
    // pixels at each end are left out, where the picture's border could matter.
    for (int x = 2; x < kWindowWidth - 2; ++x) EXPECT_NEAR(box[x], 64, 3) << x;
    // One bilinear tap per pixel would miss the bright columns altogether.
    const std::vector<int> single = DrawMiddleRow(f, sparse, kFilterBilinear);
    // The centre of window pixel 64 is source 258, between columns 257 and 258. Both are dark, as
    // the bright one is 256.
    EXPECT_LT(single[kWindowWidth / 2], 16);
}

TEST_F(PictureWindowDrawTest, ThePointerOverTheWindowHidesTheCursorAndItsEventsStayAwayFromTheInterface) {
    const auto send = [this](SDL_Event event) {
        SDL_PushEvent(&event);
        PlatformWindow::DispatchEvents(main_);
    };
    SDL_Event enter{};
    enter.type = SDL_WINDOWEVENT;
    enter.window.windowID = PlatformWindow::PictureWindowId(picture_);
    enter.window.event = SDL_WINDOWEVENT_ENTER;
    ASSERT_NE(enter.window.windowID, 0u);
    // Gives a known start, so the hidden cursor below can only come from the enter event.
    SDL_ShowCursor(SDL_ENABLE);
    send(enter);
    EXPECT_TRUE(PlatformWindow::PointerOverPictureWindow());
    EXPECT_EQ(SDL_ShowCursor(SDL_QUERY), SDL_DISABLE);

    SDL_Event press{};
    press.type = SDL_MOUSEBUTTONDOWN;
    press.button.windowID = enter.window.windowID;
    press.button.button = SDL_BUTTON_LEFT;
    press.button.state = SDL_PRESSED;
    send(press);
    // The press was dispatched before this frame begins, so a click passed on to the interface
    // would show in its mouse state now.
    PlatformWindow::BeginFrame(main_);
    EXPECT_EQ(SDL_ShowCursor(SDL_QUERY), SDL_DISABLE) << "a new interface frame keeps it hidden";
    EXPECT_FALSE(ImGui::GetIO().MouseDown[0]) << "a click on the output is no click on the interface";
    EXPECT_FALSE(ImGui::IsMousePosValid());
    // Closes the frame begun above; nothing is rendered.
    ImGui::EndFrame();

    SDL_Event leave = enter;
    leave.window.event = SDL_WINDOWEVENT_LEAVE;
    send(leave);
    EXPECT_FALSE(PlatformWindow::PointerOverPictureWindow());
    EXPECT_EQ(SDL_ShowCursor(SDL_QUERY), SDL_ENABLE);

    // Entered again so that the window is destroyed with the pointer still over it and no leave
    // event sent.
    send(enter);
    PlatformWindow::DestroyPictureWindow(picture_);
    // Keeps TearDown from destroying the same window twice.
    picture_ = nullptr;
    EXPECT_FALSE(PlatformWindow::PointerOverPictureWindow()) << "a closed output gives the cursor back";
    EXPECT_EQ(SDL_ShowCursor(SDL_QUERY), SDL_ENABLE);
}

}  // namespace
