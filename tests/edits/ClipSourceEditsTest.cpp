/*
 * Checks the numbers a clip event gives for its part of a source file, and the drags that change
 * that part. The geometry tests need no project: they hand an event to ComputeClipPanelGeometry
 * and read back limited values. The drag tests run on the fixture's project, where
 * BeginClipSourceDrag takes the start values, DragClipSource writes the event, its layer and its
 * voices, and SettleClipSourceDrag asks for a new render if the source part changed. One
 * ClipSourceDrag object carries the state through these three calls.
 */
#include "edits/ClipSourceEdits.h"

#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

#include "core/ShapeType.h"
#include "engine/EngineCalls.h"
#include "tests/edits/EditFixture.h"

namespace {
// The limits build on one another: a zero duration becomes the 8 s left of the source, rate 9 is
// held at 4, so the clip lasts 8 / 4 = 2 s. The longest fade in (0.45 * 2 = 0.9) and the latest
// sync (2) follow from that, so a change to the length or rate rule moves them too.
TEST(ClipPanelGeometry, FallsBackAndLimitsFades) {
    SyncEvent e;
    e.clipSourceOffset = std::nanf("");
    e.clipSourceDuration = 0.0f;
    e.clipPitchRate = 9.0f;
    e.clipFadeIn = 5.0f;
    e.clipFadeOut = -1.0f;
    e.syncOffset = 100.0f;
    ClipPanelGeometry g = ComputeClipPanelGeometry(e, 8.0f);
    EXPECT_FLOAT_EQ(g.offset, 0.0f);
    EXPECT_FLOAT_EQ(g.length, 8.0f) << "to the end of the source";
    EXPECT_FLOAT_EQ(g.rate, 4.0f);
    EXPECT_FLOAT_EQ(g.duration, 2.0f);
    EXPECT_FLOAT_EQ(g.fadeIn, 0.9f) << "45 % of the duration";
    EXPECT_FLOAT_EQ(g.fadeOut, 0.05f) << "automatic";
    EXPECT_FLOAT_EQ(g.sync, 2.0f);
    e = SyncEvent{};
    e.clipSourceOffset = 1.0f;
    e.clipSourceDuration = 2.0f;
    e.clipReverse = true;
    g = ComputeClipPanelGeometry(e, 8.0f);
    EXPECT_FLOAT_EQ(g.regionStart, 5.0f) << "mirrored: 8 - (1 + 2)";
    EXPECT_FLOAT_EQ(g.fadeIn, 0.01f);
    e.clipSourceDuration = 7.5f;  // longer than what is left
    EXPECT_FLOAT_EQ(ComputeClipPanelGeometry(e, 8.0f).length, 7.0f);
}

TEST(ClipPanelGeometry, SyncSnapsToFrames) {
    // 1.03 s is 25.75 frames at 25 fps, which rounds to frame 26, and 26 / 25 = 1.04. At 24 fps it
    // is 24.72 frames, so frame 25.
    EXPECT_FLOAT_EQ(SnapClipSyncToFrames(1.03f, 25.0f), 1.04f);
    EXPECT_FLOAT_EQ(SnapClipSyncToFrames(1.03f, 0.0f), 1.04f) << "25 fps without a rate";
    EXPECT_NEAR(SnapClipSyncToFrames(1.03f, 24.0f), 25.0f / 24.0f, 1e-6f);
}

// A negative fade means automatic, while 0 is a real choice of no fade, so the two must stay
// apart. Automatic fades shrink with the clip: 0.004 and 0.01 s are 2 % and 5 % of 0.2 s, where
// the longer clips above get 0.01 and 0.05 s.
TEST(ClipPanelGeometry, NegativeValuesFallBackAndShortClipsGetShortAutomaticFades) {
    struct Case {
        const char* what;
        float offset, length, fadeIn, fadeOut, sync;
        float wantOffset, wantFadeIn, wantFadeOut, wantSync;
    } cases[] = {
        {"an offset before the file", -1.0f, 2.0f, 0.1f, 0.1f, 0.5f, 0.0f, 0.1f, 0.1f, 0.5f},
        {"a sync before the clip", 1.0f, 2.0f, 0.1f, 0.1f, -1.0f, 1.0f, 0.1f, 0.1f, 0.0f},
        {"fades set to nothing stay nothing", 1.0f, 2.0f, 0.0f, 0.0f, 0.5f, 1.0f, 0.0f, 0.0f, 0.5f},
        {"a short clip's automatic fades", 1.0f, 0.2f, -1.0f, -1.0f, 0.0f, 1.0f, 0.004f, 0.01f, 0.0f},
    };
    for (const Case& c : cases) {
        SyncEvent e;
        e.clipSourceOffset = c.offset;
        e.clipSourceDuration = c.length;
        e.clipFadeIn = c.fadeIn;
        e.clipFadeOut = c.fadeOut;
        e.syncOffset = c.sync;
        const ClipPanelGeometry g = ComputeClipPanelGeometry(e, 6.0f);
        EXPECT_FLOAT_EQ(g.offset, c.wantOffset) << c.what;
        EXPECT_FLOAT_EQ(g.fadeIn, c.wantFadeIn) << c.what;
        EXPECT_FLOAT_EQ(g.fadeOut, c.wantFadeOut) << c.what;
        EXPECT_FLOAT_EQ(g.sync, c.wantSync) << c.what;
    }
}

constexpr float kSource = 6.0f;  // the source file's length

class ClipSourceEdits : public EditFixture {
protected:
    // A Clip at 10 s playing 1..3 s of its file, synced 0.5 s in, with one voice.
    void AddClip() {
        // AddEvents puts the layer and the voice at 10 s, and the lines below change the event
        // alone. The layer reaches 10 - 0.5 = 9.5 s when a drag places it, which the table test
        // relies on.
        AddEvents({10.0f});
        model().totalDuration = 60.0f;
        model().fps = 25.0f;
        SyncEvent& e = model().events[0];
        e.shape = ShapeClip;
        e.clipSourceOffset = 1.0f;
        e.clipSourceDuration = 2.0f;
        e.syncOffset = 0.5f;
        e.duration = 2.0f;
        e.clipFadeIn = 0.1f;
        e.clipFadeOut = 0.2f;
    }
    SyncEvent& Clip() { return model().events[0]; }
    EngineCallRecorder calls_;
};

TEST_F(ClipSourceEdits, EachDragMovesItsOwnPartOfTheClipWithinItsFileAndUndoTakesItBack) {
    // Slips and edge drags go by `moved`, a distance, and fades by `at`, a position on the
    // display. The clip covers 1..3 s, so a fade in dragged to 1.5 is 1.5 - 1 = 0.5 s long and a
    // fade out dragged to 2.5 is 3 - 2.5 = 0.5 s.
    struct Case {
        const char* what;
        int mode;
        float moved, at;  // display seconds
        // A slip keeps the length, so the offset can reach 6 - 2 = 4 at most. The head edge keeps
        // the clip's end (1.5 + 1.5 = 3), the tail edge keeps its start at 1.
        float offset, length, fadeIn, fadeOut;
    } cases[] = {
        {"slip later", kClipDragSlip, 1.0f, 0.0f, 2.0f, 2.0f, 0.1f, 0.2f},
        {"slip of a reversed clip runs the other way", kClipDragSlip, -1.0f, 0.0f, 2.0f, 2.0f, 0.1f, 0.2f},
        {"slip stops at the file's end", kClipDragSlip, 10.0f, 0.0f, 4.0f, 2.0f, 0.1f, 0.2f},
        {"slip stops at the file's start", kClipDragSlip, -5.0f, 0.0f, 0.0f, 2.0f, 0.1f, 0.2f},
        {"head in", kClipDragOffsetEdge, 0.5f, 0.0f, 1.5f, 1.5f, 0.1f, 0.2f},
        {"tail out", kClipDragOtherEdge, 1.0f, 0.0f, 1.0f, 3.0f, 0.1f, 0.2f},
        {"fade in", kClipDragFadeIn, 0.0f, 1.5f, 1.0f, 2.0f, 0.5f, 0.2f},
        {"fade in stops at 45 %", kClipDragFadeIn, 0.0f, 9.0f, 1.0f, 2.0f, 0.9f, 0.2f},
        {"fade out", kClipDragFadeOut, 0.0f, 2.5f, 1.0f, 2.0f, 0.1f, 0.5f},
        {"fade out not below 0", kClipDragFadeOut, 0.0f, 5.0f, 1.0f, 2.0f, 0.1f, 0.0f},
    };
    for (const Case& c : cases) {
        Fresh();
        AddClip();
        // The row's name decides whether the clip is reversed, so renaming that row without the
        // word "reversed" changes what it tests.
        Clip().clipReverse = std::string(c.what).find("reversed") != std::string::npos;
        ClipSourceDrag drag = BeginClipSourceDrag(Clip(), c.mode, kSource);
        EXPECT_TRUE(DragClipSource(ctx(), 0, drag, c.moved, c.at).changed) << c.what;
        EXPECT_NEAR(Clip().clipSourceOffset, c.offset, 1e-4f) << c.what;
        EXPECT_NEAR(Clip().clipSourceDuration, c.length, 1e-4f) << c.what;
        EXPECT_NEAR(Clip().clipFadeIn, c.fadeIn, 1e-4f) << c.what;
        EXPECT_NEAR(Clip().clipFadeOut, c.fadeOut, 1e-4f) << c.what;
        EXPECT_NEAR(model().blocks[0].sourceOffset, c.offset, 1e-4f) << c.what << ": the layer follows";
        EXPECT_NEAR(model().blocks[0].sourceDuration, c.length, 1e-4f) << c.what;
        EXPECT_NEAR(model().blocks[0].startTime, Clip().time - Clip().syncOffset, 1e-4f) << c.what;
        EXPECT_EQ(UndoDepth(), 1u) << c.what;
        UndoLastStep(ctx());
        EXPECT_FLOAT_EQ(model().events[0].clipSourceOffset, 1.0f) << c.what;
        EXPECT_FLOAT_EQ(model().events[0].clipSourceDuration, 2.0f) << c.what;
        EXPECT_FLOAT_EQ(model().events[0].clipFadeIn, 0.1f) << c.what;
    }
}

TEST_F(ClipSourceEdits, TheSyncPointSnapsToFramesAndItsVoicesMoveWithIt) {
    AddClip();
    const float voiceStart = mixer().voices[0].startTime;
    ClipSourceDrag drag = BeginClipSourceDrag(Clip(), kClipDragSync, kSource);
    EXPECT_FLOAT_EQ(drag.lastSync, 0.5f);
    DragClipSource(ctx(), 0, drag, 0.0f, 1.0f + 1.03f);
    EXPECT_FLOAT_EQ(Clip().syncOffset, 1.04f) << "on the 25 fps frame";
    EXPECT_FLOAT_EQ(drag.lastSync, 1.04f);
    // Voices are shifted by the change in sync, 0.5 - 1.04 = -0.54, and not placed at the event's
    // time minus its sync: this one goes from 10 to 9.46 s, not to 8.96.
    EXPECT_NEAR(mixer().voices[0].startTime, voiceStart - 0.54f, 1e-4f);
    // The shift is measured from lastSync: 1.04 - 0.2 = 0.84, and -0.54 + 0.84 gives the +0.3
    // below. Had lastSync stayed at 0.5, the voice would end 0.24 s before its start instead.
    DragClipSource(ctx(), 0, drag, 0.0f, 1.0f + 0.2f, UndoStep::Continue);
    EXPECT_FLOAT_EQ(Clip().syncOffset, 0.2f);
    EXPECT_NEAR(mixer().voices[0].startTime, voiceStart + 0.3f, 1e-4f) << "moved by the change since the last frame";
    EXPECT_EQ(UndoDepth(), 1u);

    // Letting go: a sync drag that kept the source renders nothing again; a slip does.
    SettleClipSourceDrag(ctx(), 0, drag);
    EXPECT_TRUE(calls_.log.staleEventBlocks.empty());
    ClipSourceDrag fade = BeginClipSourceDrag(Clip(), kClipDragFadeOut, kSource);
    DragClipSource(ctx(), 0, fade, 0.0f, 2.0f);
    SettleClipSourceDrag(ctx(), 0, fade);
    EXPECT_TRUE(calls_.log.staleEventBlocks.empty()) << "a fade is given to the voices, not rendered again";
    ClipSourceDrag slip = BeginClipSourceDrag(Clip(), kClipDragSlip, kSource);
    DragClipSource(ctx(), 0, slip, 0.5f, 0.0f);
    SettleClipSourceDrag(ctx(), 0, slip);
    // Of the drags settled so far the slip alone changed which part of the source is played, so
    // event 0 is listed once.
    EXPECT_EQ(calls_.log.staleEventBlocks, (std::vector<int>{0}));

    // A reversed clip's region sits mirrored in the file: 3..5 s of the display.
    Fresh();
    AddClip();
    Clip().clipReverse = true;
    ClipSourceDrag mirrored = BeginClipSourceDrag(Clip(), kClipDragSync, kSource);
    // The mirrored region starts at 6 - (1 + 2) = 3 s, so 4.03 is again 1.03 s into the clip and
    // snaps to the same sync.
    DragClipSource(ctx(), 0, mirrored, 0.0f, 3.0f + 1.03f);
    EXPECT_FLOAT_EQ(Clip().syncOffset, 1.04f);
}

TEST_F(ClipSourceEdits, TheViewsThumbAndAnInvalidEventEditNothing) {
    AddClip();
    for (int mode : {kClipDragNone, kClipDragThumb}) {
        ClipSourceDrag drag = BeginClipSourceDrag(Clip(), mode, kSource);
        EXPECT_FALSE(DragClipSource(ctx(), 0, drag, 1.0f, 2.0f).changed) << mode;
    }
    ClipSourceDrag drag = BeginClipSourceDrag(Clip(), kClipDragSlip, kSource);
    // The project holds one event, so index 3 names none. The drag itself is a valid slip, which
    // leaves the index as the reason that nothing changes.
    EXPECT_FALSE(DragClipSource(ctx(), 3, drag, 1.0f, 2.0f).changed);
    EXPECT_FLOAT_EQ(Clip().clipSourceOffset, 1.0f);
    EXPECT_EQ(UndoDepth(), 0u);
}
}  // namespace
