/*
 * Tests the waveform of a layer clip from its arithmetic up to the triangles it adds. Fade gains
 * and column levels are checked on plain numbers, then whole clips are drawn in headless ImGui
 * frames and judged by their vertices. The drawing tests share a fixture that makes a fresh ImGui
 * context for each test. The recompute and replay counts are read as differences, so what ran
 * earlier does not matter.
 */
#include "ui/timeline/LayerWaveform.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <functional>
#include <vector>

#include "tests/platform/HeadlessImGui.h"
#include "ui/timeline/LaneDrawCache.h"

TEST(LayerWaveform, VoiceLevelsFadeInLinearlyAndOutQuadratically) {
    // Position and fade lengths are fractions of the clip: 0.05 is half way through a fade-in of
    // 0.1.
    EXPECT_FLOAT_EQ(WaveformFadeGain(0.05f, 0.1f, 0.2f), 0.5f);
    EXPECT_FLOAT_EQ(WaveformFadeGain(0.5f, 0.1f, 0.2f), 1.0f);
    EXPECT_FLOAT_EQ(WaveformFadeGain(0.9f, 0.1f, 0.2f), 0.25f);  // half way out: (1/2)^2
    // Without fades the very first position must be at full level, not 0 divided by 0.
    EXPECT_FLOAT_EQ(WaveformFadeGain(0.0f, 0.0f, 0.0f), 1.0f);
    // A Clip's level fades linearly on both sides.
    EXPECT_FLOAT_EQ(ClipFadeGain(0.5f, 10.0f, 1.0f, 2.0f), 0.5f);
    // Here the values are seconds: at 9 of 10 s, 1 s of the 2 s fade-out is left.
    EXPECT_FLOAT_EQ(ClipFadeGain(9.0f, 10.0f, 1.0f, 2.0f), 0.5f);
    EXPECT_FLOAT_EQ(ClipFadeGain(5.0f, 10.0f, 1.0f, 2.0f), 1.0f);
    // At 0 s a fade taken at its word would give 0, so the 1 shows that the half-millisecond fade
    // was dropped.
    EXPECT_FLOAT_EQ(ClipFadeGain(0.0f, 10.0f, 0.0005f, 0.0f), 1.0f) << "fades under a millisecond count as none";
}

TEST(LayerWaveform, AReversedClipReadsItsSourceBackwards) {
    // Ten one-second bins rising from 0 to 0.9.
    std::vector<float> peaks;
    for (int i = 0; i < 10; ++i) peaks.push_back(0.1f * static_cast<float>(i));
    // The fields are the start in the file, the length read from it, the clip's length on the
    // timeline and the direction.
    ClipSourceSpan span{2.0f, 4.0f, 4.0f, false};  // seconds 2..6 of the file
    // 0.1 s into the clip is 2.1 s in the file, inside bin 2, which holds 0.2. 3.5 s is 5.5 s in
    // the file, bin 5.
    EXPECT_FLOAT_EQ(ClipColumnLevel(peaks, 10.0f, span, 0.1f, 0.2f), 0.2f);
    EXPECT_FLOAT_EQ(ClipColumnLevel(peaks, 10.0f, span, 3.5f, 3.6f), 0.5f);
    span.reversed = true;
    // Backwards, 0.1 s into the clip is 6 - 0.1 = 5.9 s in the file, bin 5, and 3.5 s is 2.5 s,
    // bin 2. The two levels swap.
    EXPECT_FLOAT_EQ(ClipColumnLevel(peaks, 10.0f, span, 0.1f, 0.2f), 0.5f);
    EXPECT_FLOAT_EQ(ClipColumnLevel(peaks, 10.0f, span, 3.5f, 3.6f), 0.2f);
    // A column over several bins takes the loudest; a half-speed clip reads half as far.
    span = ClipSourceSpan{0.0f, 2.0f, 4.0f, false};
    // Two source seconds fill four clip seconds, so the column up to 3.9 s reads up to 1.95 s:
    // bins 0 and 1, and 0.1 is the louder.
    EXPECT_FLOAT_EQ(ClipColumnLevel(peaks, 10.0f, span, 0.0f, 3.9f), 0.1f);
    // Without peaks the level is 0 and no bin is read.
    EXPECT_FLOAT_EQ(ClipColumnLevel({}, 10.0f, span, 0.0f, 1.0f), 0.0f);
}

namespace {
class LayerWaveformDraw : public ::testing::Test {
protected:
    void SetUp() override { headless::CreateContext(); }
    void TearDown() override { ImGui::DestroyContext(); }
    // The vertices one frame's draw into a window adds, in the order it adds them.
    static std::vector<ImVec2> Vertices(const std::function<void(ImDrawList*, LayerWaveformStyle&)>& draw) {
        // The draw runs inside one complete frame. Counting starts at the buffer's size just
        // before it, so the window's own background is not among the vertices, and the positions
        // are copied out before the frame ends.
        ImGui::NewFrame();
        ImGui::Begin("w");
        ImDrawList* dl = ImGui::GetWindowDrawList();
        const int before = dl->VtxBuffer.Size;
        LayerWaveformStyle style;
        style.colour = 0xFF808080u;
        style.waveform = 0xFFFFFFFFu;
        draw(dl, style);
        std::vector<ImVec2> added;
        for (int i = before; i < dl->VtxBuffer.Size; ++i) added.push_back(dl->VtxBuffer[i].pos);
        ImGui::End();
        ImGui::Render();
        return added;
    }
    // One frame drawing the clip; how many vertices it added.
    static int Frame(const std::vector<float>* levels, ImVec2 size, float fadeIn, float fadeOut) {
        // Null levels are passed on as a null pointer with a count of 0, the case of a clip whose
        // levels are not there yet.
        return static_cast<int>(Vertices([&](ImDrawList* dl, LayerWaveformStyle& style) {
                                    style.fadeShade = 0x80000000u;
                                    DrawLayerWaveform(dl, ImVec2(20, 40), size, style,
                                                      levels ? levels->data() : nullptr,
                                                      levels ? static_cast<int>(levels->size()) : 0, fadeIn, fadeOut,
                                                      0.0f, 1.0f, 0);
                                }).size());
    }
};

TEST_F(LayerWaveformDraw, WithoutLevelsOnlyTheBodyAndFadeMarksShow) {
    const int bare = Frame(nullptr, ImVec2(200, 40), 0.0f, 0.0f);
    const int faded = Frame(nullptr, ImVec2(200, 40), 0.1f, 0.2f);
    EXPECT_GT(faded, bare);
    // A clip with level columns adds more than 200 vertices at this size, as checked below, so
    // fewer than 64 leaves room for the body and fade marks alone.
    EXPECT_LT(faded, 64) << "no level columns";
    std::vector<float> levels(2048, 0.5f);
    EXPECT_GT(Frame(&levels, ImVec2(200, 40), 0.1f, 0.2f), 200);
    EXPECT_EQ(Frame(&levels, ImVec2(1.5f, 40), 0.1f, 0.2f), 0) << "under two pixels draws nothing";
}

TEST_F(LayerWaveformDraw, AnUnchangedClipIsSampledOnceThenReplayed) {
    std::vector<float> levels(2048);
    for (size_t i = 0; i < levels.size(); ++i) levels[i] = static_cast<float>(i % 64) / 64.0f;
    const int64_t before = WaveformRecomputes();
    const int64_t replays = DrawCacheReplays();
    for (int i = 0; i < 5; ++i) Frame(&levels, ImVec2(300, 40), 0.1f, 0.1f);
    // Of five equal frames the first two sample the levels, the second also recording the result,
    // and the other three replay it.
    EXPECT_EQ(WaveformRecomputes() - before, 2) << "drawn, recorded, then replayed";
    EXPECT_EQ(DrawCacheReplays() - replays, 3);
    // The vector keeps its address and size, so the change can be noticed by its contents alone.
    levels[100] = 1.0f;  // new levels: sampled again
    Frame(&levels, ImVec2(300, 40), 0.1f, 0.1f);
    EXPECT_EQ(WaveformRecomputes() - before, 3);
}

TEST_F(LayerWaveformDraw, AVoicesCodedOverviewDrawsAsItsFloatsWithinAPixel) {
    std::vector<float> floats(2048);
    for (size_t i = 0; i < floats.size(); ++i)
        floats[i] = 0.45f + 0.44f * std::sin(0.037f * static_cast<float>(i)) * std::cos(0.0011f * static_cast<float>(i));
    // The same curve in the stored form a voice uses. It runs between about 0.01 and 0.89, so it
    // stays inside 0 to 1.
    OverviewLevels coded;
    coded.Assign(floats);
    const ImVec2 size(1400, 900);  // a lane far taller than any shown
    // Draws the clip once with the whole range and once with a small first part of it, where far
    // fewer levels spread over the same 1400 px.
    for (const float u1 : {1.0f, 0.05f}) {
        const std::vector<ImVec2> fromFloats = Vertices([&](ImDrawList* dl, LayerWaveformStyle& style) {
            DrawLayerWaveform(dl, ImVec2(20, 40), size, style, floats.data(), 2048, 0.1f, 0.2f, 0.0f, u1, 0);
        });
        const std::vector<ImVec2> fromCodes = Vertices([&](ImDrawList* dl, LayerWaveformStyle& style) {
            DrawLayerWaveform(dl, ImVec2(20, 40), size, style, coded, 0.1f, 0.2f, 0.0f, u1, 7);
        });
        // The vertices are compared pair by pair below, so the counts must match first or the loop
        // would read past the shorter list. The second check makes sure that columns were drawn at
        // all.
        ASSERT_EQ(fromCodes.size(), fromFloats.size());
        ASSERT_GT(fromCodes.size(), 1000u);
        float furthest = 0.0f;
        for (size_t i = 0; i < fromCodes.size(); ++i)
            furthest = std::max({furthest, std::fabs(fromCodes[i].x - fromFloats[i].x),
                                 std::fabs(fromCodes[i].y - fromFloats[i].y)});
        EXPECT_LT(furthest, 0.05f) << "of a pixel, u1 " << u1;
    }
}

}  // namespace
