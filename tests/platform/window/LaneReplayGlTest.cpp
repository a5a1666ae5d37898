// Lane shapes the draw cache replays from the renderer's own buffers look
// exactly like the same shapes drawn afresh. Needs a display (xvfb-run under
// CTest); skips without one.
#include <gtest/gtest.h>

#include <SDL.h>

#include <cmath>
#include <string>
#include <vector>

#include "app/LaneReplayGl.h"
#include "imgui.h"
#include "platform/window/MainWindow.h"
#include "tests/platform/window/WindowTestSupport.h"
#include "ui/timeline/CurveShapes.h"
#include "ui/timeline/LaneDrawCache.h"

namespace {

constexpr int kWidth = 320, kHeight = 240;

// Filled and plain shapes, one with a coverage strip, one under a clip
// rectangle, with other drawing between.
void DrawLanes(ImDrawList* dl, bool cached) {
    // Both functions take the same arguments, so the two modes submit the same shapes and differ
    // just in the path they take.
    auto draw = cached ? &DrawCurveShapeCached : &DrawCurveShape;
    // Static storage keeps the addresses the same from frame to frame, and each call writes the
    // same values again, so the shapes do not change between frames.
    static EventCurve curves[3];
    static float strip[40];
    for (int s = 0; s < 3; ++s)
        for (size_t i = 0; i < curves[s].size(); ++i)
            curves[s][i] = 0.5f + 0.45f * std::sin(0.05f * static_cast<float>(i) * static_cast<float>(s + 1));
    // A sawtooth that climbs from 0 to 1 in steps of a sixth and starts over every seven entries.
    for (int i = 0; i < 40; ++i) strip[i] = static_cast<float>(i % 7) / 6.0f;
    draw(dl, curves[0], 10.0f, 150.0f, 20.0f, 60.0f, 0.0f, 320.0f, 0xFF8080FFu, true, 1.0f, 0.0f, true, 1.0f, strip, 40,
         10.0f);
    draw(dl, curves[1], 160.0f, 310.0f, 20.0f, 60.0f, 0.0f, 320.0f, 0xFF80FF80u, false, 1.0f, 0.1f, false, 0.45f,
         nullptr, 0, 0.0f);
    dl->AddRectFilled(ImVec2(5, 100), ImVec2(50, 110), 0xFF123456u);
    // The third shape runs to x = 300 but is cut at x = 200, so a replay has to respect the clip
    // rectangle as well as the geometry.
    dl->PushClipRect(ImVec2(0, 120), ImVec2(200, 230), true);
    draw(dl, curves[2], 40.0f, 300.0f, 130.0f, 80.0f, 0.0f, 200.0f, 0xFFFFC080u, true, 1.0f, 0.0f, false, 1.0f, nullptr,
         0, 0.0f);
    dl->PopClipRect();
}

// Draws one whole frame with a borderless window over the full client area and returns its pixels.
// An empty result is recorded as a failure here, but the caller still gets it.
std::vector<unsigned char> DrawAndRead(PlatformWindow::MainWindow& window, bool cached) {
    PlatformWindow::PumpEvents(window);
    PlatformWindow::BeginFrame(window);
    ImGui::SetNextWindowPos(ImVec2(0, 0));
    ImGui::SetNextWindowSize(ImVec2(kWidth, kHeight));
    ImGui::Begin("Lanes", nullptr, ImGuiWindowFlags_NoDecoration | ImGuiWindowFlags_NoSavedSettings);
    DrawLanes(ImGui::GetWindowDrawList(), cached);
    ImGui::End();
    std::vector<unsigned char> pixels = DrawReadAndPresent(window);
    EXPECT_FALSE(pixels.empty()) << "read back";
    return pixels;
}

TEST(LaneReplayGlTest, ReplayedShapesDrawTheSamePixelsAsFreshOnes) {
    if (!DisplayAvailable()) GTEST_SKIP() << "no display: " << SDL_GetError();
    PlatformWindow::WindowOptions options = SmallHiddenWindow("Tessaloom lane replay test");
    options.width = kWidth;
    options.height = kHeight;
    PlatformWindow::MainWindow window;
    std::string error;
    ASSERT_TRUE(PlatformWindow::Open(options, &window, &error)) << error;
    // Installed once Open has made the GL context, and removed again before Close destroys it.
    InstallLaneReplayRenderer();

    DrawAndRead(window, false);  // the window settles in its first frame
    const std::vector<unsigned char> fresh = DrawAndRead(window, false);
    // Two black frames would also compare equal, so the reference must have something on it. At
    // 320 x 240 that means more than 7680 of the 76800 pixels with some colour.
    size_t lit = 0;
    for (size_t i = 0; i < fresh.size(); i += 4) lit += fresh[i] + fresh[i + 1] + fresh[i + 2] > 0 ? 1 : 0;
    EXPECT_GT(lit, fresh.size() / 4 / 10) << "the shapes cover part of the window";

    DrawAndRead(window, true);
    DrawAndRead(window, true);  // recorded here
    for (int frame = 0; frame < 2; ++frame) {
        // The counter is a running total, so the difference belongs to this one frame. Three means
        // that each of the three shapes was replayed, and that the match below does not come from
        // drawing them afresh.
        const int64_t replays = DrawCacheReplays();
        const std::vector<unsigned char> replayed = DrawAndRead(window, true);
        EXPECT_EQ(DrawCacheReplays() - replays, 3) << frame;
        // Byte for byte, with no tolerance for rounding.
        EXPECT_TRUE(replayed == fresh) << "frame " << frame << " differs from the fresh drawing";
    }

    RemoveLaneReplayRenderer();
    PlatformWindow::Close(window);
}

}  // namespace
