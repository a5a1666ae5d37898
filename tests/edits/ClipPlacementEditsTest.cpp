/*
 * Checks placing a sound file on the timeline as a new Clip event. A real WAV is written and its
 * facts read back, then the same facts are placed whole, before zero and trimmed. Each placement
 * appends one event, selects it and takes one undo step, unless it continues a step already taken.
 */
#include "edits/ClipPlacementEdits.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "core/ShapeType.h"
#include "library/ClipEventSource.h"
#include "tests/edits/EditFixture.h"
#include "tests/library/WavFixture.h"

namespace {
class ClipPlacementEdits : public EditFixture {};

TEST_F(ClipPlacementEdits, APlacedClipIsLockedAtItsTimeAndSelected) {
    wavfixture::TempDir dir;
    const std::string path = dir.File("Door_Slam.wav");
    wavfixture::WavSpec spec;
    spec.sampleRate = 8000;
    // Three seconds at 8000 frames a second, the length that an untrimmed placement must take.
    spec.frames = 8000 * 3;
    ASSERT_TRUE(wavfixture::WriteWav(path, spec));
    const ClipSourceFacts facts = ReadClipSourceFacts(path);
    model().totalDuration = 60.0f;
    AddEvents({1.0f});
    struct Case {
        const char* what;
        float time;
        bool trimmed;
        float wantTime, wantDuration;
    } cases[] = {
        {"the whole file", 10.0f, false, 10.0f, 3.0f},
        {"before zero, at zero", -2.0f, false, 0.0f, 3.0f},
        {"a trimmed stretch", 20.0f, true, 20.0f, 1.0f},
    };
    for (const Case& c : cases) {
        ClipTrim trim;
        trim.offset = 0.5f;
        trim.duration = 1.0f;
        trim.fade = 0.1f;
        const size_t before = model().events.size();
        const EditResult result = PlaceClip(ctx(), facts, c.time, c.trimmed ? &trim : nullptr);
        ASSERT_EQ(model().events.size(), before + 1) << c.what;
        const int idx = static_cast<int>(before);
        EXPECT_TRUE(result.changed) << c.what;
        // New events go at the end, so the count before the call is the new event's index.
        EXPECT_EQ(result.select, (std::vector<int32_t>{idx})) << c.what;
        const SyncEvent& e = model().events[idx];
        EXPECT_EQ(e.shape, ShapeClip) << c.what;
        EXPECT_TRUE(e.locked) << c.what;
        EXPECT_EQ(e.pinnedFile, path) << c.what;
        EXPECT_FLOAT_EQ(e.time, c.wantTime) << c.what;
        EXPECT_NEAR(e.duration, c.wantDuration, 1e-3) << c.what;
        if (c.trimmed) {
            EXPECT_FLOAT_EQ(e.clipFadeIn, 0.1f) << c.what;
            EXPECT_FLOAT_EQ(e.clipSourceOffset, 0.5f) << c.what;
        }
    }
    EXPECT_EQ(UndoDepth(), 3u);
    UndoLastStep(ctx());
    // One event at the start plus three placed, less the one undone.
    EXPECT_EQ(model().events.size(), 3u);
    // A step already taken is continued.
    PlaceClip(ctx(), facts, 5.0f, nullptr, UndoStep::Continue);
    // The undo left two steps, and the continued placement adds its event without a third.
    EXPECT_EQ(UndoDepth(), 2u);
}
}  // namespace
