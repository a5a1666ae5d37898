/*
 * Checks the edits that change how a Clip plays its file: pitch, reverse and replacing the file.
 * They run on a single Clip event at index 0, and each test looks at the returned result, the
 * event's fields and the undo depth together, since a refused edit must leave all of them alone.
 * Reverse also relies on values remembered between two calls, which are forgotten around each
 * test.
 */
#include "edits/ClipFileEdits.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <vector>

#include "core/ShapeType.h"
#include "engine/EngineCalls.h"
#include "tests/edits/EditFixture.h"

namespace {
class ClipFileEdits : public EditFixture {
protected:
    // The remembered reverse is not part of the project, so resetting the project doesn't clear
    // it.
    void SetUp() override {
        EditFixture::SetUp();
        ForgetClipReverse();
        AddEvents({10.0f});
        model().totalDuration = 60.0f;
        SyncEvent& e = model().events[0];
        e.shape = ShapeClip;
        e.clipSourceOffset = 1.0f;
        e.clipSourceDuration = 2.0f;
        e.syncOffset = 0.5f;
        e.duration = 2.0f;
        e.clipPitchRate = 1.37f;  // a rate whose flip rounds
    }
    void TearDown() override {
        ForgetClipReverse();
        EditFixture::TearDown();
    }
    SyncEvent& Clip() { return model().events[0]; }
    EngineCallRecorder calls_;
};

// The rate is 2 to the power of semitones / 12, so 12 gives 2.0 and -12 gives 0.5. A source length
// of 0 or a NaN pitch is refused.
TEST_F(ClipFileEdits, PitchSetsTheRateFromSemitonesOnlyForAKnownSourceAndARealNumber) {
    struct Case {
        float semitones, sourceSeconds;
        bool changed;
        float rate;
    } cases[] = {
        {12.0f, 6.0f, true, 2.0f},
        {-12.0f, 6.0f, true, 0.5f},
        {0.0f, 6.0f, true, 1.0f},
        {7.0f, 0.0f, false, 1.37f},
        {std::numeric_limits<float>::quiet_NaN(), 6.0f, false, 1.37f},
    };
    for (const Case& c : cases) {
        Clip().clipPitchRate = 1.37f;
        const size_t depth = UndoDepth();
        EXPECT_EQ(SetClipPitch(ctx(), 0, c.semitones, c.sourceSeconds, nullptr, false).changed, c.changed)
            << c.semitones;
        EXPECT_NEAR(Clip().clipPitchRate, c.rate, 1e-4f) << c.semitones;
        EXPECT_EQ(UndoDepth(), depth + (c.changed ? 1u : 0u)) << c.semitones;
    }
    EXPECT_FALSE(SetClipPitch(ctx(), 4, 1.0f, 6.0f, nullptr, false).changed);
    UndoLastStep(ctx());
    EXPECT_NEAR(model().events[0].clipPitchRate, 1.37f, 1e-6f);
}

// Flipping this rate twice by calculation would round, so an exact match means the second reverse
// puts back remembered values. That holds only while the Clip is as the first reverse left it.
TEST_F(ClipFileEdits, ReverseTwicePutsBackEveryValueUnlessTheClipChangedBetween) {
    const ClipGeometry before = CaptureClipGeometry(Clip());
    EXPECT_TRUE(ToggleClipReverse(ctx(), 0, 6.0f).changed);
    EXPECT_TRUE(Clip().clipReverse);
    EXPECT_TRUE(ToggleClipReverse(ctx(), 0, 6.0f).changed);
    EXPECT_TRUE(CaptureClipGeometry(Clip()) == before) << "all nine values exactly";
    EXPECT_EQ(calls_.log.staleEventBlocks, (std::vector<int>{0, 0})) << "rendered again after each";

    ToggleClipReverse(ctx(), 0, 6.0f);
    Clip().clipSourceDuration -= 0.25f;  // a trim in between
    const float trimmed = Clip().clipSourceDuration;
    ToggleClipReverse(ctx(), 0, 6.0f);
    EXPECT_FALSE(Clip().clipReverse) << "flipped again";
    EXPECT_FLOAT_EQ(Clip().clipSourceDuration, trimmed) << "not put back to before the trim";
    EXPECT_FALSE(ToggleClipReverse(ctx(), 0, 0.0f).changed) << "no source length: nothing";
    EXPECT_FALSE(ToggleClipReverse(ctx(), 2, 6.0f).changed);
    // Four toggles took a step each, including the one that only put values back; the two refused
    // calls took none.
    EXPECT_EQ(UndoDepth(), 4u);
    UndoLastStep(ctx());
    EXPECT_TRUE(model().events[0].clipReverse);
}

TEST_F(ClipFileEdits, AReplacementNeedsAFile) {
    EXPECT_FALSE(ReplaceClipFile(ctx(), 0, "", 0.0f).changed);
    EXPECT_FALSE(ReplaceClipFile(ctx(), 3, "/nowhere/x.wav", 0.0f).changed);
    EXPECT_EQ(UndoDepth(), 0u);
    // A non-empty path and an existing event are enough; nothing was written at this path, and a
    // length of 0 is accepted.
    EXPECT_TRUE(ReplaceClipFile(ctx(), 0, "/nowhere/x.wav", 0.0f).changed);
    EXPECT_EQ(Clip().pinnedFile, "/nowhere/x.wav");
    EXPECT_TRUE(Clip().pinned);
    UndoLastStep(ctx());
    EXPECT_TRUE(model().events[0].pinnedFile.empty());
}
}  // namespace
