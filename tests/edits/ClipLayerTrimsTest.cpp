/*
 * Checks dragging a Clip's edges and fades, first on a loose event and layer, then through the
 * project edits. A drag writes the event and its layer together, so both are compared after each
 * one. The project edits add two things: they refuse a layer that doesn't belong to a Clip, and
 * they take an undo step only when they go ahead.
 */
#include "edits/ClipLayerTrims.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <limits>

#include "core/ShapeType.h"
#include "tests/edits/EditFixture.h"

namespace {
// The layer spans 10 to 14 s, so a fade may last 0.45 * 4 = 1.8 s. A fade in is measured from the
// start (13.5 gives 3.5, cut to 1.8) and a fade out from the end (13 gives 1). A time before the
// start gives 0, not a negative fade.
TEST(ClipLayerTrims, FadesStopAtFortyFivePercent) {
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

// Source and event durations are equal, so one second on the timeline uses one second of the file.
SyncEvent ClipEvent(float time, float duration, float sourceOffset) {
    SyncEvent e;
    e.shape = ShapeClip;
    e.time = time;
    e.duration = duration;
    e.clipSourceOffset = sourceOffset;
    e.clipSourceDuration = duration;
    return e;
}

// The Clip spans 2 to 5 s and begins 1 s into its file. Of a 10 s file 9 s remain for the tail; a
// file length of 0 sets no such limit, so the tail runs to the project's end, 20 - 2 = 18 s. The
// head can go back only the 1 s of file before it, to a start of 1.
TEST(ClipLayerTrims, EdgeDragsTrimTheClipWithinItsFileAndTheLayerFollows) {
    struct Case {
        const char* what;
        bool left;
        float t, fileSeconds;
        float wantStart, wantDuration, wantSourceOffset;
    } cases[] = {
        {"tail out", false, 7.0f, 10.0f, 2.0f, 5.0f, 1.0f},
        {"tail in", false, 4.0f, 10.0f, 2.0f, 2.0f, 1.0f},
        {"tail stops at the file's end", false, 30.0f, 10.0f, 2.0f, 9.0f, 1.0f},
        {"tail stops at the project's end", false, 30.0f, 0.0f, 2.0f, 18.0f, 1.0f},
        {"head in", true, 3.0f, 10.0f, 3.0f, 2.0f, 2.0f},
        {"head stops at the file's start", true, 0.0f, 10.0f, 1.0f, 4.0f, 0.0f},
    };
    for (const Case& c : cases) {
        SyncEvent e = ClipEvent(2.0f, 3.0f, 1.0f);
        ResultBlock layer;
        DragClipEdge(layer, e, c.left, c.t, c.fileSeconds, 20.0f);
        EXPECT_NEAR(e.time - e.syncOffset, c.wantStart, 1e-4) << c.what;
        EXPECT_NEAR(e.duration, c.wantDuration, 1e-4) << c.what;
        EXPECT_NEAR(e.clipSourceOffset, c.wantSourceOffset, 1e-4) << c.what;
        EXPECT_NEAR(layer.startTime, c.wantStart, 1e-4) << c.what;
        EXPECT_NEAR(layer.duration, c.wantDuration, 1e-4) << c.what;
        EXPECT_NEAR(layer.sourceOffset, c.wantSourceOffset, 1e-4) << c.what;
        EXPECT_NEAR(layer.sourceDuration, e.clipSourceDuration, 1e-6) << c.what;
        // Automatic fades follow the new length.
        EXPECT_NEAR(layer.fadeIn, std::min(0.02f * c.wantDuration, 0.01f), 1e-6) << c.what;
        // Both fades are a share of the length with a ceiling: at 2 s the shares are 0.04 and 0.1,
        // so the ceilings 0.01 and 0.05 apply.
        EXPECT_NEAR(layer.fadeOut, std::min(0.05f * c.wantDuration, 0.05f), 1e-6) << c.what;
    }
    // Set fades are kept as they are.
    SyncEvent e = ClipEvent(2.0f, 3.0f, 1.0f);
    e.clipFadeIn = 0.3f;
    e.clipFadeOut = 0.4f;
    ResultBlock layer;
    DragClipEdge(layer, e, false, 6.0f, 10.0f, 20.0f);
    EXPECT_FLOAT_EQ(layer.fadeIn, 0.3f);
    EXPECT_FLOAT_EQ(layer.fadeOut, 0.4f);
    // A time that is not a number trims to the start of the project.
    DragClipEdge(layer, e, true, std::numeric_limits<float>::quiet_NaN(), 10.0f, 20.0f);
    // The time counts as 0, but the head still stops where the file begins, 1 s before the Clip's
    // start at 2.
    EXPECT_NEAR(layer.startTime, 1.0f, 1e-4);
}

class ClipLayerEdits : public EditFixture {
protected:
    // A Clip at 2 s of 3 s from 1 s into its file, and a Spot at 8 s; a layer each.
    void AddClipAndSpot() {
        AddEvents({2.0f, 8.0f});
        model().totalDuration = 20.0f;
        model().events[0] = ClipEvent(2.0f, 3.0f, 1.0f);
        // Dragging the tail to 5 s, where it already is, leaves the Clip's times alone and only
        // fills in its layer.
        DragClipEdge(model().blocks[0], model().events[0], false, 5.0f, 0.0f, 20.0f);  // the layer from its Clip
    }
};

TEST_F(ClipLayerEdits, OnlyAClipsLayerIsTrimmedOrFadedAndUndoTakesItBack) {
    struct Case {
        const char* what;
        int layer;
        bool fade;
        bool changed;
    } cases[] = {
        {"the Clip's edge", 0, false, true}, {"the Clip's fade", 0, true, true},
        {"a Spot's layer", 1, false, false}, {"a Spot's layer's fade", 1, true, false},
        {"no such layer", 5, false, false},  {"no layer at all", -1, true, false},
    };
    // The Clip ends at 5 s, so a drag to 4 s leaves 2 s when trimming and gives a 1 s fade out
    // when fading, below the 1.35 s limit.
    for (const Case& c : cases) {
        Fresh();
        AddClipAndSpot();
        const float duration = model().events[0].duration;
        const float fadeOut = model().events[0].clipFadeOut;
        const EditResult result = c.fade ? FadeClipLayer(ctx(), c.layer, false, 4.0f)
                                         : TrimClipLayer(ctx(), c.layer, false, 4.0f, 20.0f);
        EXPECT_EQ(result.changed, c.changed) << c.what;
        EXPECT_EQ(UndoDepth(), c.changed ? 1u : 0u) << c.what;
        EXPECT_EQ(ClipLayerAt(ctx(), c.layer) != nullptr, c.layer == 0) << c.what;
        if (!c.changed) continue;
        if (c.fade) {
            EXPECT_FLOAT_EQ(model().events[0].clipFadeOut, 1.0f) << c.what;
        } else {
            EXPECT_NEAR(model().events[0].duration, 2.0f, 1e-4) << c.what;
            EXPECT_NEAR(model().blocks[0].duration, 2.0f, 1e-4) << c.what;
        }
        UndoLastStep(ctx());
        EXPECT_FLOAT_EQ(model().events[0].duration, duration) << c.what;
        EXPECT_FLOAT_EQ(model().events[0].clipFadeOut, fadeOut) << c.what;
    }
}
}  // namespace
