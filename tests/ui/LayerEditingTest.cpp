#include "ui/timeline/LayerEditing.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "engine/AudioMixerState.h"
#include "tests/ui/ModelFixture.h"

TEST(LayerEditing, FillChunksSplitAtHalfTheirCrossfades) {
    ResultBlock layer;
    layer.fillChunks = {{0, 100, 0}, {0, 100, 0}, {0, 100, 0}};
    float a = -1, b = -1;
    EXPECT_EQ(FillChunkAt(layer, 0.5f, &a, &b), 1);  // the middle third: "(2 of 3)"
    EXPECT_NEAR(a, 1.0f / 3.0f, 1e-6f);
    EXPECT_NEAR(b, 2.0f / 3.0f, 1e-6f);
    EXPECT_EQ(FillChunkAt(layer, 0.1f, nullptr, nullptr), 0);
    EXPECT_EQ(FillChunkAt(layer, 2.0f, nullptr, nullptr), 2);
    EXPECT_EQ(FillChunkAt(layer, std::numeric_limits<float>::quiet_NaN(), nullptr, nullptr), 0);

    // Chunk 1 overlaps chunk 0 by 20: chunk 0 ends half way into that overlap.
    layer.fillChunks = {{0, 100, 0}, {0, 120, 20}};
    ASSERT_TRUE(FillChunkSpan(layer, 0, &a, &b));
    EXPECT_NEAR(b, 90.0f / 200.0f, 1e-6f);
    ASSERT_TRUE(FillChunkSpan(layer, 1, &a, &b));
    EXPECT_NEAR(a, 90.0f / 200.0f, 1e-6f);
    EXPECT_FLOAT_EQ(b, 1.0f);
    EXPECT_FALSE(FillChunkSpan(layer, 2, &a, &b));
    layer.fillChunks.clear();
    EXPECT_EQ(FillChunkAt(layer, 0.5f, &a, &b), -1);
}

TEST(LayerEditing, ClipHandlesFollowTheFadesWidth) {
    // 2 s drawn 120 px wide in a row 40 px tall from y = 100.
    const auto at = [](float fadeIn, float mx, float my, float right = 120.0f) {
        return ClipHandleAt(0.0f, right, 100.0f, 40.0f, 2.0f, fadeIn, 0.0f, mx, my);
    };
    // A 0.5 s fade is 30 px wide: 3 px past its end grabs it.
    EXPECT_EQ(at(0.5f, 33.0f, 130.0f), ClipHandle::FadeIn);
    EXPECT_EQ(at(0.5f, 36.0f, 130.0f), ClipHandle::None);
    EXPECT_EQ(at(0.5f, 2.0f, 130.0f), ClipHandle::LeftEdge);
    // A fade of 5 px: the upper-left 10 px grab it, the lower half at the left edge grabs the edge.
    const float fivePx = 5.0f / 120.0f * 2.0f;
    EXPECT_EQ(at(fivePx, 8.0f, 105.0f), ClipHandle::FadeIn);
    EXPECT_EQ(at(fivePx, 2.0f, 135.0f), ClipHandle::LeftEdge);
    EXPECT_EQ(at(0.0f, 117.0f, 105.0f), ClipHandle::FadeOut);
    EXPECT_EQ(at(0.0f, 118.0f, 135.0f), ClipHandle::RightEdge);
    EXPECT_EQ(at(0.0f, 60.0f, 120.0f), ClipHandle::None);
    EXPECT_EQ(at(0.0f, 2.0f, 150.0f), ClipHandle::None) << "outside the row";
    // 12 px or narrower: no handles at all.
    EXPECT_EQ(at(0.5f, 1.0f, 105.0f, 12.0f), ClipHandle::None);
    EXPECT_EQ(at(0.5f, 1.0f, 105.0f, 12.5f), ClipHandle::FadeIn);
}

TEST(LayerEditing, FadesStopAtFortyFivePercent) {
    ResultBlock layer;
    layer.startTime = 10.0f;
    layer.duration = 4.0f;
    SyncEvent clip;
    EXPECT_FLOAT_EQ(DragClipFade(layer, clip, true, 13.5f), 1.8f);
    EXPECT_FLOAT_EQ(layer.fadeIn, 1.8f);
    EXPECT_FLOAT_EQ(clip.clipFadeIn, 1.8f);
    EXPECT_FLOAT_EQ(DragClipFade(layer, clip, true, 9.0f), 0.0f);
    EXPECT_FLOAT_EQ(DragClipFade(layer, clip, false, 13.0f), 1.0f);
    EXPECT_FLOAT_EQ(clip.clipFadeOut, 1.0f);
    EXPECT_FLOAT_EQ(DragClipFade(layer, clip, false, 0.0f), 1.8f);
}

namespace {
class LayerSolo : public ModelFixture {
protected:
    void TearDown() override {
        AudioMixerState& mixer = GetAudioMixerState();
        mixer.voices.clear();
        mixer.soloVoice.store(-1);
        mixer.playing.store(false);
        model().blocks.clear();
        ModelFixture::TearDown();
    }
};
}  // namespace

TEST_F(LayerSolo, CtrlClickAuditionsOneLayerAndAgainStopsOnlyTheAudition) {
    model().events.resize(2);
    for (int i = 0; i < 2; ++i) {
        ResultBlock b;
        b.eventIdx = i;
        b.startTime = 3.0f + static_cast<float>(i);
        model().blocks.push_back(b);
    }
    AudioMixerState& mixer = GetAudioMixerState();
    mixer.voices.clear();
    mixer.voices.resize(2);
    mixer.voices[0].blockIndex = 1;
    mixer.voices[1].blockIndex = 0;
    UIState& ui = GetUIState();
    ToggleLayerSolo(ui, mixer, model(), 1);
    EXPECT_EQ(mixer.soloVoice.load(), 0);
    EXPECT_EQ(ui.soloBlock, 1);
    EXPECT_TRUE(ui.playing);
    EXPECT_TRUE(mixer.playing.load());
    EXPECT_FLOAT_EQ(ui.playheadTime, 4.0f);
    EXPECT_EQ(ui.selectedEvents, std::set<int32_t>{1});

    ToggleLayerSolo(ui, mixer, model(), 1);
    EXPECT_EQ(mixer.soloVoice.load(), -1);
    EXPECT_EQ(ui.soloBlock, -1);
    EXPECT_TRUE(ui.playing) << "the transport plays on";
    EXPECT_TRUE(mixer.playing.load());
}
