// Image files become textures the toolkit draws; checked by drawing one and
// reading the frame back. Needs a display (xvfb-run under CTest).
#include <gtest/gtest.h>

#include <SDL.h>
#include <unistd.h>

#include <filesystem>
#include <string>
#include <vector>

#include "imgui.h"
#include "platform/Images.h"
#include "platform/window/ImageTextures.h"
#include "platform/window/MainWindow.h"
#include "tests/platform/window/WindowTestSupport.h"

namespace {

namespace fs = std::filesystem;

// The clear colour of the frame, under the image, is blue.
const float kClear[4] = {0, 0, 1, 1};

// Leaves the frame drawn but not presented, so the caller can read the pixels back before
// PresentFrame swaps the buffers. The image covers a square of the given side at the window's top
// left, and everything outside it keeps the clear colour.
void DrawImageFrame(PlatformWindow::MainWindow& window, void* texture, float side) {
    PlatformWindow::PumpEvents(window);
    PlatformWindow::BeginFrame(window);
    ImGui::SetNextWindowPos(ImVec2(0, 0));
    ImGui::SetNextWindowSize(ImVec2(side, side));
    // Without this the image would start inside the default padding instead of at (0, 0), and the
    // sample points of the test would shift. The pop comes after End, once the window no longer
    // needs the value.
    ImGui::PushStyleVar(ImGuiStyleVar_WindowPadding, ImVec2(0, 0));
    ImGui::Begin("Image", nullptr, ImGuiWindowFlags_NoDecoration | ImGuiWindowFlags_NoSavedSettings |
                                       ImGuiWindowFlags_NoBackground);
    ImGui::Image(texture, ImVec2(side, side));
    ImGui::End();
    ImGui::PopStyleVar();
    PlatformWindow::DrawFrame(window, kClear);
}

}  // namespace

TEST(ImageTextureTest, ImagesDrawAndOverlongPathsGiveNone) {
    if (!DisplayAvailable()) GTEST_SKIP() << "no display: " << SDL_GetError();
    fs::path dir = fs::path(::testing::TempDir()) / ("image-texture-" + std::to_string(::getpid()));
    // The process id keeps parallel runs apart, and a folder left by an earlier process with the
    // same id is cleared first.
    fs::remove_all(dir);
    fs::create_directories(dir);
    // A 2 x 1 image: opaque red, then opaque green.
    const std::vector<uint8_t> rgba = {255, 0, 0, 255, 0, 255, 0, 255};
    std::string image = (dir / "two.png").string();
    ASSERT_TRUE(SavePngRgba(image, rgba.data(), 2, 1));
    fs::path deep = dir;
    while (deep.string().size() < 300) deep /= std::string(60, 'd');
    // The image really exists at the long path, so a null result for it below is not explained by
    // a missing file. Each folder name has 60 letters, so the path as a whole grows long while its
    // parts stay short.
    fs::create_directories(deep);
    std::string longPath = (deep / "two.png").string();
    fs::copy_file(image, longPath);
    ASSERT_GE(longPath.size(), 300u);

    float w = 0, h = 0;
    EXPECT_EQ(PlatformWindow::LoadImageTexture(image.c_str(), &w, &h), nullptr);  // no GL context yet

    const PlatformWindow::WindowOptions options = SmallHiddenWindow("Tessaloom image test");
    PlatformWindow::MainWindow window;
    std::string error;
    ASSERT_TRUE(PlatformWindow::Open(options, &window, &error)) << error;

    void* texture = PlatformWindow::LoadImageTexture(image.c_str(), &w, &h);
    ASSERT_NE(texture, nullptr);
    EXPECT_EQ(w, 2.0f);
    EXPECT_EQ(h, 1.0f);
    // Loading the same file again must not hand back the first handle, and the caller may leave
    // out both sizes.
    EXPECT_NE(PlatformWindow::LoadImageTexture(image.c_str(), nullptr, nullptr), texture);
    EXPECT_EQ(PlatformWindow::LoadImageTexture(longPath.c_str(), &w, &h), nullptr);
    EXPECT_EQ(PlatformWindow::LoadImageTexture(nullptr, &w, &h), nullptr);
    EXPECT_EQ(PlatformWindow::LoadImageTexture((dir / "missing.png").c_str(), &w, &h), nullptr);

    const float side = 100;
    DrawImageFrame(window, texture, side);
    int width = 0, height = 0;
    SDL_GL_GetDrawableSize(window.sdl, &width, &height);
    std::vector<unsigned char> pixels(size_t(width) * height * 4);
    ASSERT_TRUE(PlatformWindow::ReadPixels(window, 0, 0, width, height, pixels.data()));
    PlatformWindow::PresentFrame(window);
    auto pixel = [&](float x, float yFromTop) {
        // Points are in window units from the top, while the rows read back start at the bottom.
        // If 240 units were 480 pixels high, y = 50 would be 100 rows down, which is row 479 - 100
        // = 379.
        int px = int(x * width / options.width), py = height - 1 - int(yFromTop * height / options.height);
        const unsigned char* p = &pixels[(size_t(py) * width + px) * 4];
        return std::vector<int>{p[0], p[1], p[2]};
    };
    // The two texels are stretched to 50 units each, so x = 5 and x = 95 are far from the seam at
    // 50, where filtering could mix them. x = 150 is past the image's 100 units.
    EXPECT_EQ(pixel(5, 50), (std::vector<int>{255, 0, 0}));
    EXPECT_EQ(pixel(95, 50), (std::vector<int>{0, 255, 0}));
    EXPECT_EQ(pixel(150, 50), (std::vector<int>{0, 0, 255}));
    PlatformWindow::ReleaseImageTexture(texture);
    PlatformWindow::ReleaseImageTexture(nullptr);

    // Of the two logos only the product's is beside this "program".
    fs::copy_file(image, dir / PlatformWindow::kLogoFileName);
    PlatformWindow::LoadLogoTextures(dir.string());
    // A reference, so the checks after the second load and after the release read the current
    // state through it.
    const PlatformWindow::LogoTextures& logos = PlatformWindow::GetLogoTextures();
    EXPECT_NE(logos.logo, nullptr);
    EXPECT_EQ(logos.logoWidth, 2);
    EXPECT_EQ(logos.logoHeight, 1);
    EXPECT_EQ(logos.asioLogo, nullptr);
    fs::copy_file(image, dir / PlatformWindow::kAsioLogoFileName);
    PlatformWindow::LoadLogoTextures(dir.string());
    EXPECT_NE(logos.asioLogo, nullptr);
    EXPECT_EQ(logos.asioWidth, 2.0f);
    // The textures belong to the window's GL context, so they go before Close.
    PlatformWindow::ReleaseLogoTextures();
    EXPECT_EQ(logos.logo, nullptr);
    EXPECT_EQ(logos.asioLogo, nullptr);

    PlatformWindow::Close(window);
    fs::remove_all(dir);
}
