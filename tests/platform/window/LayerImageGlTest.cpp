// Layers drawn into the track area's image and shown from it look like the
// same layers drawn straight into the window: the first frame, which draws
// them into the image, the frames that only show it, and a frame after they
// changed. Needs a display (xvfb-run under CTest); skips without one.
#include <gtest/gtest.h>

#include <SDL.h>

#include <cmath>
#include <cstdlib>
#include <string>
#include <vector>

#include "app/LaneReplayGl.h"
#include "imgui.h"
#include "platform/window/MainWindow.h"
#include "tests/platform/window/WindowTestSupport.h"
#include "ui/timeline/CurveShapes.h"
#include "ui/timeline/LayerImage.h"

namespace {

constexpr int kWidth = 320, kHeight = 240;
const ImVec2 kAreaMin(20, 30), kAreaMax(300, 220);

// Half-transparent bodies over the window's own background, replayed lane
// shapes and a clip rectangle inside the area; `shift` moves one of them.
void DrawLayers(ImDrawList* dl, float shift) {
    static EventCurve curves[2];
    for (int s = 0; s < 2; ++s)
        for (size_t i = 0; i < curves[s].size(); ++i)
            curves[s][i] = 0.5f + 0.45f * std::sin(0.05f * static_cast<float>(i) * static_cast<float>(s + 1));
    dl->PushClipRect(kAreaMin, kAreaMax, true);
    dl->AddRectFilled(ImVec2(30 + shift, 40), ImVec2(180 + shift, 90), 0xB0FFA040u, 3.0f);
    DrawCurveShapeCached(dl, curves[0], 30.0f + shift, 180.0f + shift, 40.0f, 50.0f, kAreaMin.x, kAreaMax.x,
                         0xFF8080FFu, true, 1.0f, 0.0f, true, 0.8f, nullptr, 0, 0.0f);
    dl->AddRectFilled(ImVec2(100, 110), ImVec2(290, 170), 0x60FFFFFFu);
    dl->PushClipRect(ImVec2(0, 120), ImVec2(200, 230), true);
    DrawCurveShapeCached(dl, curves[1], 60.0f, 300.0f, 120.0f, 90.0f, kAreaMin.x, 200.0f, 0xFF40C0FFu, false, 1.0f,
                         0.1f, false, 0.6f, nullptr, 0, 0.0f);
    dl->PopClipRect();
    dl->AddLine(ImVec2(25, 200), ImVec2(295, 150), 0xC0FFFFFFu, 1.5f);
    dl->PopClipRect();
}

std::vector<unsigned char> DrawAndRead(PlatformWindow::MainWindow& window, bool throughImage, float shift,
                                       bool* leftToImage = nullptr) {
    PlatformWindow::PumpEvents(window);
    PlatformWindow::BeginFrame(window);
    ImGui::SetNextWindowPos(ImVec2(0, 0));
    ImGui::SetNextWindowSize(ImVec2(kWidth, kHeight));
    ImGui::Begin("Area", nullptr, ImGuiWindowFlags_NoDecoration | ImGuiWindowFlags_NoSavedSettings);
    ImDrawList* dl = ImGui::GetWindowDrawList();
    dl->AddRectFilledMultiColor(ImVec2(0, 0), ImVec2(kWidth, kHeight), 0xFF202020u, 0xFF603020u, 0xFF206040u,
                                0xFF402060u);
    bool left = false;
    if (throughImage)
        left = DrawLayersThroughImage(dl, kAreaMin, kAreaMax, [&] { DrawLayers(dl, shift); });
    else
        DrawLayers(dl, shift);
    dl->AddLine(ImVec2(150, 0), ImVec2(150, kHeight), 0xFF0000FFu);  // a playhead over the layers
    ImGui::End();
    if (leftToImage) *leftToImage = left;
    std::vector<unsigned char> pixels = DrawReadAndPresent(window);
    EXPECT_FALSE(pixels.empty()) << "read back";
    return pixels;
}

// The largest difference of a colour channel; blending through the image's
// premultiplied eight bits may round by a level or two.
int LargestDifference(const std::vector<unsigned char>& a, const std::vector<unsigned char>& b) {
    int most = 255;
    if (a.size() != b.size()) return most;
    most = 0;
    for (size_t i = 0; i < a.size(); ++i)
        if (i % 4 != 3) most = std::max(most, std::abs(static_cast<int>(a[i]) - static_cast<int>(b[i])));
    return most;
}

TEST(LayerImageGlTest, LayersShownFromTheImageLookLikeLayersDrawnStraightIn) {
    if (!DisplayAvailable()) GTEST_SKIP() << "no display: " << SDL_GetError();
    constexpr int kRounding = 3;
    PlatformWindow::WindowOptions options = SmallHiddenWindow("Tessaloom layer image test");
    options.width = kWidth;
    options.height = kHeight;
    PlatformWindow::MainWindow window;
    std::string error;
    ASSERT_TRUE(PlatformWindow::Open(options, &window, &error)) << error;
    InstallLaneReplayRenderer();

    for (int i = 0; i < 3; ++i) DrawAndRead(window, false, 0.0f);  // settled, the lane shapes recorded
    const std::vector<unsigned char> straight = DrawAndRead(window, false, 0.0f);
    const std::vector<unsigned char> moved = DrawAndRead(window, false, 40.0f);
    ASSERT_GT(LargestDifference(straight, moved), 40) << "the moved layer shows";
    for (int i = 0; i < 3; ++i) DrawAndRead(window, false, 0.0f);  // the lane shapes replayed again

    bool left = true;
    const std::vector<unsigned char> drawnInto = DrawAndRead(window, true, 0.0f, &left);
    EXPECT_FALSE(left) << "new layers are drawn into the image";
    EXPECT_LE(LargestDifference(drawnInto, straight), kRounding);
    for (int frame = 0; frame < 2; ++frame) {
        const std::vector<unsigned char> shown = DrawAndRead(window, true, 0.0f, &left);
        EXPECT_TRUE(left) << "the same layers come from the image, frame " << frame;
        EXPECT_LE(LargestDifference(shown, straight), kRounding) << frame;
    }
    // Changed layers are drawn into the image again (and once more when
    // their lane shapes start to be replayed), then shown from it.
    for (int frame = 0; frame < 4; ++frame) {
        const std::vector<unsigned char> shown = DrawAndRead(window, true, 40.0f, &left);
        if (frame == 0) {
            EXPECT_FALSE(left);
        } else if (frame == 3) {
            EXPECT_TRUE(left);
        }
        EXPECT_LE(LargestDifference(shown, moved), kRounding) << frame;
    }

    RemoveLaneReplayRenderer();
    EXPECT_FALSE(DrawLayersThroughImage(ImGui::GetForegroundDrawList(), kAreaMin, kAreaMax, [] {}))
        << "without the renderer the layers draw as they are";
    PlatformWindow::Close(window);
}

}  // namespace
