/*
 * Checks chunk lookup, clip handles, solo and marquee selection on hand-built layers, comparing
 * results and state rather than drawn output. The chunk and handle tests pass plain positions and
 * sizes and read back what was hit. The solo and marquee tests work on a model, UI state and mixer
 * that outlive a single call, so each step starts from what the step before left behind and their
 * order matters. Most expected values sit right at a limit, with one case on either side of it.
 */
#include "ui/timeline/LayerEditing.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <limits>
#include <set>
#include <vector>

#include "core/ShapeType.h"
#include "engine/AudioMixerState.h"
#include "tests/ui/ModelFixture.h"
#include "tests/common/TestProject.h"

TEST(LayerEditing, FillChunksSplitAtHalfTheirCrossfades) {
    ResultBlock layer;
    layer.fillChunks = {{0, 100, 0}, {0, 100, 0}, {0, 100, 0}};
    float a = -1, b = -1;
    EXPECT_EQ(FillChunkAt(layer, 0.5f, &a, &b), 1);  // the middle third: "(2 of 3)"
    EXPECT_NEAR(a, 1.0f / 3.0f, 1e-6f);
    EXPECT_NEAR(b, 2.0f / 3.0f, 1e-6f);
    // Null is allowed for the span outputs when only the index is wanted.
    EXPECT_EQ(FillChunkAt(layer, 0.1f, nullptr, nullptr), 0);
    // A position past the end gives the last chunk and one that is not a number gives the first,
    // so a fill with chunks always yields a valid index.
    EXPECT_EQ(FillChunkAt(layer, 2.0f, nullptr, nullptr), 2);
    EXPECT_EQ(FillChunkAt(layer, std::numeric_limits<float>::quiet_NaN(), nullptr, nullptr), 0);

    // Chunk 1 overlaps chunk 0 by 20: chunk 0 ends half way into that overlap.
    layer.fillChunks = {{0, 100, 0}, {0, 120, 20}};
    // The fill is 100 + 120 - 20 = 200 long. Chunk 1 begins at 80 and the border lies half the
    // overlap later, at 90, which is 0.45 of the whole. Both chunks must report the same border,
    // or there would be a gap between them.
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
        // The fade-out stays at 0 in all cases, so the right side shows how a fade without width
        // is still grabbed.
        return ClipHandleAt(0.0f, right, 100.0f, 40.0f, 2.0f, fadeIn, 0.0f, mx, my);
    };
    // A 0.5 s fade is 30 px wide: 3 px past its end grabs it.
    EXPECT_EQ(at(0.5f, 33.0f, 130.0f), ClipHandle::FadeIn);
    // 6 px past the end of the fade is out of reach.
    EXPECT_EQ(at(0.5f, 36.0f, 130.0f), ClipHandle::None);
    EXPECT_EQ(at(0.5f, 2.0f, 130.0f), ClipHandle::LeftEdge);
    // A fade of 5 px: the upper-left 10 px grab it, the lower half at the left edge grabs the edge.
    const float fivePx = 5.0f / 120.0f * 2.0f;
    EXPECT_EQ(at(fivePx, 8.0f, 105.0f), ClipHandle::FadeIn);
    EXPECT_EQ(at(fivePx, 2.0f, 135.0f), ClipHandle::LeftEdge);
    // 3 px from the right end in the upper half of the row, which grabs the fade; the next case is
    // in the lower half, below y 120, and grabs the edge.
    EXPECT_EQ(at(0.0f, 117.0f, 105.0f), ClipHandle::FadeOut);
    EXPECT_EQ(at(0.0f, 118.0f, 135.0f), ClipHandle::RightEdge);
    EXPECT_EQ(at(0.0f, 60.0f, 120.0f), ClipHandle::None);
    EXPECT_EQ(at(0.0f, 2.0f, 150.0f), ClipHandle::None) << "outside the row";
    // 12 px or narrower: no handles at all.
    EXPECT_EQ(at(0.5f, 1.0f, 105.0f, 12.0f), ClipHandle::None);
    // Just above the limit the handles are back: the width must be more than 12 px.
    EXPECT_EQ(at(0.5f, 1.0f, 105.0f, 12.5f), ClipHandle::FadeIn);
}

namespace {
// The mixer belongs to the test project and not to the model, so it is reset here. Its voices name
// blocks by index and would point at nothing once the blocks are cleared.
class LayerSolo : public ModelFixture {
protected:
    void TearDown() override {
        AudioMixerState& mixer = TestProject().mixer;
        mixer.voices.clear();
        mixer.soloVoice.store(-1);
        mixer.playing.store(false);
        model().blocks.clear();
        ModelFixture::TearDown();
    }
};

TEST_F(LayerSolo, CtrlClickAuditionsOneLayerAndAgainStopsOnlyTheAudition) {
    model().events.resize(2);
    for (int i = 0; i < 2; ++i) {
        ResultBlock b;
        b.eventIdx = i;
        b.startTime = 3.0f + static_cast<float>(i);
        model().blocks.push_back(b);
    }
    AudioMixerState& mixer = TestProject().mixer;
    mixer.voices.clear();
    mixer.voices.resize(2);
    // The voices are crossed on purpose: block 1 is played by voice 0. Soloing block 1 must
    // therefore store 0 in the mixer but 1 in the UI state, which shows up any mix-up of the two
    // indices.
    mixer.voices[0].blockIndex = 1;
    mixer.voices[1].blockIndex = 0;
    UIState& ui = GetUIState();
    ToggleLayerSolo(ui, mixer, model(), 1);
    EXPECT_EQ(mixer.soloVoice.load(), 0);
    EXPECT_EQ(ui.soloBlock, 1);
    EXPECT_TRUE(ui.playing);
    EXPECT_TRUE(mixer.playing.load());
    // Block 1 starts at 3 + 1 = 4 s, and the playhead jumps there.
    EXPECT_FLOAT_EQ(ui.playheadTime, 4.0f);
    EXPECT_EQ(ui.selectedEvents, std::set<int32_t>{1});

    ToggleLayerSolo(ui, mixer, model(), 1);
    EXPECT_EQ(mixer.soloVoice.load(), -1);
    EXPECT_EQ(ui.soloBlock, -1);
    EXPECT_TRUE(ui.playing) << "the transport plays on";
    EXPECT_TRUE(mixer.playing.load());
}

class LayerMarquee : public ModelFixture {};

TEST_F(LayerMarquee, AWideMarqueeSelectsTheTouchedLayersEventsAndASmallOneClears) {
    // Four events but only three layers: event 3 has none and can be selected only through the
    // folder it shares with event 2.
    model().events.resize(4);
    std::strcpy(model().events[2].folder, "doors");
    std::strcpy(model().events[3].folder, "doors");
    for (int i = 0; i < 3; ++i) {
        ResultBlock b;
        b.eventIdx = i;
        model().blocks.push_back(b);
    }
    // Three layers side by side in one row, 100..400 px wide, rows 50..80.
    const std::vector<LayerBox> boxes = {{0, 100, 200, 50, 30}, {1, 200, 300, 50, 30}, {2, 300, 400, 50, 30}};
    UIState& ui = GetUIState();
    ui.currentTab = TabLibrary;
    // Dragged from right to left, so the corners may come in either order. Only the layer from 200
    // to 300 is touched.
    EndLayerMarquee(ui, model(), boxes, 250, 60, 230, 70, false);
    EXPECT_EQ(ui.selectedEvents, std::set<int32_t>{1}) << "20 px wide, 10 px tall";
    EXPECT_EQ(ui.currentEvent, 1);
    EXPECT_TRUE(ui.scrollToCurrentEvent);
    EXPECT_EQ(ui.currentTab, TabEvents);

    // Spanning two layers, one of them in a linked group.
    ui.linkedGroups.insert("doors");
    // x 150 to 350 touches the boxes of events 0, 1 and 2. Event 2 is in the linked folder and
    // brings event 3 along.
    EndLayerMarquee(ui, model(), boxes, 150, 60, 350, 62, false);
    EXPECT_EQ(ui.selectedEvents, (std::set<int32_t>{0, 1, 2, 3}));
    EXPECT_EQ(ui.currentEvent, 0);
    EndLayerMarquee(ui, model(), boxes, 250, 60, 350, 62, true);
    EXPECT_EQ(ui.selectedEvents, (std::set<int32_t>{1, 2})) << "Alt keeps the group out";

    // Only tall enough: 6 px of height over the first layer.
    EndLayerMarquee(ui, model(), boxes, 120, 20, 121, 52, false);
    // The marquee is 1 px wide but runs from y 20 to 52, so its height alone makes it count, and
    // it reaches 2 px into the row.
    EXPECT_EQ(ui.selectedEvents, std::set<int32_t>{0});
    // A marquee touching a layer's edge takes it.
    const struct {
        float x0, y0, x1, y1;
        int want;
    } touching[] = {{120, 40, 121, 50, 0}, {120, 80, 121, 90, 0}, {90, 60, 100, 62, 0}, {400, 60, 410, 62, 2}};
    // Each case meets a box exactly on one side: top, bottom, left, then right. The last argument
    // is true because the group is still linked and would add event 3 to the last case.
    for (const auto& t : touching) {
        EndLayerMarquee(ui, model(), boxes, t.x0, t.y0, t.x1, t.y1, true);
        EXPECT_EQ(ui.selectedEvents, std::set<int32_t>{t.want}) << t.x0 << "," << t.y0;
    }

    // At most 5 px either way is a click: the selection empties.
    EndLayerMarquee(ui, model(), boxes, 150, 60, 155, 65, false);
    EXPECT_TRUE(ui.selectedEvents.empty());
    EXPECT_EQ(ui.currentEvent, -1);
    // Wide, but over empty space.
    ui.selectedEvents = {1};
    ui.currentEvent = 1;
    // The row ends at y 80, so a marquee from 90 down touches nothing. The selection was filled
    // again just before, so that its clearing can be seen.
    EndLayerMarquee(ui, model(), boxes, 150, 90, 350, 120, false);
    EXPECT_TRUE(ui.selectedEvents.empty());
    EXPECT_EQ(ui.currentEvent, -1);
}

TEST(LayerEditing, TheHighlightedChunkIsTheMenusOrTheOneUnderTheMouse) {
    ResultBlock layer;
    layer.fillChunks = {{0, 100, 0}, {0, 100, 0}, {0, 100, 0}};
    ChunkHighlightAsk ask;
    ask.layer = 4;
    ask.mouseInside = true;
    ask.mouseX = 250.0f;
    float a = 0.0f, b = 0.0f;
    // 250 is half way between 100 and 400, which falls in the middle chunk: 200 to 300.
    ASSERT_TRUE(FillChunkHighlight(layer, ask, 100.0f, 400.0f, &a, &b));
    EXPECT_FLOAT_EQ(a, 200.0f);
    EXPECT_FLOAT_EQ(b, 300.0f);
    ask.mouseInside = false;
    EXPECT_FALSE(FillChunkHighlight(layer, ask, 100.0f, 400.0f, &a, &b));

    // While the menu is open only its layer shows its chunk, wherever the mouse is.
    ask.menuOpen = true;
    ask.menuLayer = 4;
    ask.menuChunk = 2;
    // The menu's chunk 2 is the last third, though the mouse position is still 250 and counts as
    // outside.
    ASSERT_TRUE(FillChunkHighlight(layer, ask, 100.0f, 400.0f, &a, &b));
    EXPECT_FLOAT_EQ(a, 300.0f);
    EXPECT_FLOAT_EQ(b, 400.0f);
    ask.menuLayer = 5;
    EXPECT_FALSE(FillChunkHighlight(layer, ask, 100.0f, 400.0f, &a, &b));
    ask.menuLayer = 4;
    // Chunks run from 0 to 2, so 3 names none and nothing is highlighted.
    ask.menuChunk = 3;
    EXPECT_FALSE(FillChunkHighlight(layer, ask, 100.0f, 400.0f, &a, &b));
    ask.menuChunk = 0;
    EXPECT_FALSE(FillChunkHighlight(layer, ask, 100.0f, 120.0f, &a, &b)) << "20 px wide";
    // 21 px is enough: the width must be more than 20.
    EXPECT_TRUE(FillChunkHighlight(layer, ask, 100.0f, 121.0f, &a, &b));
    layer.fillLoop = true;
    EXPECT_FALSE(FillChunkHighlight(layer, ask, 100.0f, 400.0f, &a, &b)) << "a looping fill";
    layer.fillLoop = false;
    layer.fillChunks.resize(1);
    EXPECT_FALSE(FillChunkHighlight(layer, ask, 100.0f, 400.0f, &a, &b)) << "one chunk";
}

}  // namespace
