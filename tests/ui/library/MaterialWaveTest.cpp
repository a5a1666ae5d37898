/*
 * Moves a scripted mouse over DrawMaterialWave in a headless ImGui context, frame by frame, and
 * checks what that leaves in the preview state: the marked range, the visible part of the file,
 * the length being played and the reading job. Each test starts from a preview filled in by hand
 * as if a ten-second file were already loaded. That state and the mixer are shared with later
 * tests, so the teardown puts both back. The last test checks the arithmetic of the trim bar
 * without drawing.
 */
#include "ui/library/MaterialWave.h"

#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <thread>

#include "engine/AudioMixerState.h"
#include "tests/library/WavFixture.h"
#include "tests/platform/HeadlessImGui.h"
#include "ui/library/MaterialPanel.h"
#include "ui/library/MaterialPreview.h"
#include "tests/common/TestProject.h"

namespace {
constexpr int kWaveRate = 8000;
constexpr float kStripLeft = 50.0f, kStripWidth = 500.0f, kStripTop = 50.0f;  // 50 pixels a second over 10 s

class MaterialWave : public ::testing::Test {
protected:
    void SetUp() override {
        headless::CreateContext();
        hit_.path = dir_.File("ten.wav");
        hit_.duration = 10.0f;
        ASSERT_TRUE(wavfixture::WriteSignal(hit_.path, 1, kWaveRate, 10 * kWaveRate, [](int64_t k, int) { return k % 2 ? 0.3f : -0.3f; }));
        // The path matches hit_ and ready is set, so the strip counts as loaded and no test waits
        // for a job unless it changes hit_.
        MaterialPreviewState& p = Preview();
        p.playingPath = hit_.path;
        p.ready = true;
        p.duration = 10.0f;
        p.overview.assign(kWaveJobColumns, 0.5f);
        p.viewStart = 0.0f;
        p.viewEnd = 10.0f;
        // Minus one in both ends means no range; the click test expects the same value once a
        // range is dropped.
        p.trimStart = p.trimEnd = -1.0f;
        headless::MouseAway();
    }
    void TearDown() override {
        StopMaterialPreview();
        Preview() = MaterialPreviewState{};
        // PlayingSeconds reads this length, so a leftover would show up in the next test as sound
        // it never started.
        TestProject().mixer.previewLength.store(0);
        ImGui::DestroyContext();
    }
    static MaterialPreviewState& Preview() { return GetMaterialPreview(); }
    void Frame() {
        ImGui::NewFrame();
        ImGui::SetNextWindowPos(ImVec2(0, 0));
        ImGui::SetNextWindowSize(ImVec2(800, 200));
        ImGui::Begin("host", nullptr, ImGuiWindowFlags_NoDecoration);
        ImGui::SetCursorScreenPos(ImVec2(kStripLeft, kStripTop));
        // Submitted right before the wave over the same rectangle, so it is ImGui's last item
        // while the wave is drawn. An invisible button answers only to the left button by default;
        // the flags add the right and middle ones.
        ImGui::InvisibleButton("##matwave", ImVec2(kStripWidth, 20),
                               ImGuiButtonFlags_MouseButtonLeft | ImGuiButtonFlags_MouseButtonRight |
                                   ImGuiButtonFlags_MouseButtonMiddle);
        DrawMaterialWave(TestProject(), ImGui::GetWindowDrawList(), ImVec2(kStripLeft, kStripTop), ImVec2(kStripWidth, 20), hit_);
        ImGui::End();
        ImGui::Render();
    }
    // Hovers first, then presses, moves 25 pixels a frame and releases. Each step is clamped to
    // toX, so x meets it exactly and the loop ends: from 100 to -40 takes five full steps and one
    // of 15.
    void Drag(float fromX, float toX) {
        headless::MouseAt(ImVec2(fromX, kStripTop + 10), false);
        Frame();
        headless::MouseAt(ImVec2(fromX, kStripTop + 10), true);
        Frame();
        for (float x = fromX; x != toX;) {
            x = fromX < toX ? std::min(x + 25.0f, toX) : std::max(x - 25.0f, toX);
            headless::MouseAt(ImVec2(x, kStripTop + 10), true);
            Frame();
        }
        headless::MouseAt(ImVec2(toX, kStripTop + 10), false);
        Frame();
    }
    static double PlayingSeconds() {
        const AudioMixerState& m = TestProject().mixer;
        return static_cast<double>(m.previewLength.load()) / m.sampleRate;
    }
    libtest::TempDir dir_;
    FindHit hit_;
};

TEST_F(MaterialWave, DraggingMarksARangeAndPlaysIt) {
    // At 50 pixels a second, 100 pixels in is 2 s and 250 is 5 s, so 3 s should play.
    Drag(kStripLeft + 100, kStripLeft + 250);
    EXPECT_NEAR(Preview().trimStart, 2.0f, 1e-3);
    EXPECT_NEAR(Preview().trimEnd, 5.0f, 1e-3);
    EXPECT_NEAR(PlayingSeconds(), 3.0, 1e-3);
    EXPECT_EQ(HitTestPreviewRange(kStripLeft + 102), kRangeStartEdge);
    EXPECT_EQ(HitTestPreviewRange(kStripLeft + 248), kRangeEndEdge);
    EXPECT_EQ(HitTestPreviewRange(kStripLeft + 180), kRangeInside);
    EXPECT_EQ(HitTestPreviewRange(kStripLeft + 300), kRangeNone);
}

TEST_F(MaterialWave, DraggingPastTheEndsStopsAtTheFile) {
    // Unclamped, this would reach -0.8 s, and the second drag 11.2 s. The second starts at 8 s,
    // clear of the range from 0 to 2 s that the first one left.
    Drag(kStripLeft + 100, kStripLeft - 40);
    EXPECT_FLOAT_EQ(Preview().trimStart, 0.0f);
    Drag(kStripLeft + 400, kStripLeft + kStripWidth + 60);
    EXPECT_FLOAT_EQ(Preview().trimEnd, 10.0f);
}

TEST_F(MaterialWave, AClickPlaysFromThereAndDropsTheRangeARightClickThenResetsTheView) {
    Drag(kStripLeft + 100, kStripLeft + 250);
    Preview().viewStart = 2.0f;
    Preview().viewEnd = 7.0f;  // 100 pixels a second
    headless::Click(ImVec2(kStripLeft + 400, kStripTop + 10), [this] { Frame(); });  // outside the range, at 6 s
    EXPECT_FLOAT_EQ(Preview().trimStart, -1.0f);
    EXPECT_NEAR(PlayingSeconds(), 4.0, 1e-2);  // 20 s asked from 6 s of a 10 s file
    // The pointer rests on the strip for one frame before the right button, index 1, goes down.
    headless::MouseAt(ImVec2(kStripLeft + 10, kStripTop + 10), false);
    Frame();
    ImGui::GetIO().MouseDown[1] = true;
    Frame();
    ImGui::GetIO().MouseDown[1] = false;
    Frame();
    EXPECT_FLOAT_EQ(Preview().viewStart, 0.0f);
    EXPECT_FLOAT_EQ(Preview().viewEnd, 10.0f);
}

TEST_F(MaterialWave, ZoomStopsAtTwentyMillisecondsAndNeverShowsPastTheFile) {
    // The pointer sits at 9.8 s, near the right end, where zooming around it is most likely to
    // push the view past the file.
    headless::MouseAt(ImVec2(kStripLeft + 490, kStripTop + 10), false);
    for (int i = 0; i < 60; ++i) {
        // ImGui clears the wheel at the end of each frame, so every notch has to be set again.
        ImGui::GetIO().MouseWheel = 1.0f;
        Frame();
    }
    EXPECT_NEAR(Preview().viewEnd - Preview().viewStart, kMinWaveViewSeconds, 1e-5);
    EXPECT_LE(Preview().viewEnd, 10.0f + 1e-4f);
    for (int i = 0; i < 60; ++i) {
        ImGui::GetIO().MouseWheel = -1.0f;
        Frame();
    }
    EXPECT_FLOAT_EQ(Preview().viewStart, 0.0f);
    EXPECT_FLOAT_EQ(Preview().viewEnd, 10.0f);
}

TEST_F(MaterialWave, MovingOnWithinTheDelayStartsNoJob) {
    FindHit other = hit_;
    other.path = dir_.File("other.wav");
    ASSERT_TRUE(wavfixture::WriteSignal(other.path, 1, kWaveRate, kWaveRate, [](int64_t, int) { return 0.2f; }));
    hit_ = other;
    for (int i = 0; i < 8; ++i) Frame();  // 7 frames after the first: 0.117 s
    EXPECT_FALSE(Preview().job);
    EXPECT_NE(Preview().playingPath, other.path);
    // The ninth frame makes the wait 8/60 s, about 0.133 s, which is past the delay.
    Frame();
    EXPECT_EQ(Preview().playingPath, other.path);  // "reading…" until the job ends
    EXPECT_FALSE(Preview().ready);
    // Frames go on while the job runs, and the deadline turns a job that never ends into a failure
    // instead of a hang.
    const auto limit = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (!Preview().ready && std::chrono::steady_clock::now() < limit) {
        Frame();
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    EXPECT_TRUE(Preview().ready);
}

TEST(PreviewTrim, DragsClampAndSnapToZero) {
    EXPECT_FLOAT_EQ(DragPreviewTrim(-10.0f, -1000.0f, 100.0f), kPreviewTrimMinDb);
    EXPECT_FLOAT_EQ(DragPreviewTrim(11.0f, 1000.0f, 100.0f), kPreviewTrimMaxDb);
    EXPECT_FLOAT_EQ(DragPreviewTrim(0.0f, 0.3f * 100.0f / 36.0f, 100.0f), 0.0f);  // released at +0.3 dB
    EXPECT_NEAR(DragPreviewTrim(0.0f, 2.0f * 100.0f / 36.0f, 100.0f), 2.0f, 1e-4);
    // A full bar to the left would give -39 dB, so the result stops at the low end.
    EXPECT_NEAR(DragPreviewTrim(-3.0f, -100.0f, 100.0f), -24.0f, 1e-4);  // 36 dB over the bar
}
}  // namespace
