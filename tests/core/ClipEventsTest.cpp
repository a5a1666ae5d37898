/*
 * Builds clip events by hand, passes them to the clip functions and checks the fields those
 * functions change. The helpers tie an event to the position in its source file that is heard at
 * the sync point, and the rate, reverse and trim tests compare that position before and after an
 * edit. Other tests pin down limits: rates, regions, fades, equaliser values, pan and pitch. The
 * last two cover pinned file lists and the check for layers kept from before Alloy.
 */
#include "core/ClipEvents.h"
#include "core/EventBookkeeping.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "core/EventSettings.h"

namespace {
constexpr float kNaN = std::numeric_limits<float>::quiet_NaN();

// A clip with its sync point at `time`, `sync` seconds into it.
SyncEvent Clip(float time, float sync, float offset, float length, float rate = 1.0f) {
    // The clip starts on the timeline at time - sync. The event lasts length / rate, so 2 s of
    // source at rate 2 gives 1 s.
    SyncEvent e;
    e.shape = ShapeClip;
    e.time = time;
    e.syncOffset = sync;
    e.clipSourceOffset = offset;
    e.clipSourceDuration = length;
    e.clipPitchRate = rate;
    e.duration = length / rate;
    return e;
}

// Turns the sync position, in played seconds, into seconds of the file. A reversed region is read
// from its far end, so the distance is subtracted from offset + length.
float SourceAtSync(const SyncEvent& e, float fileSeconds) {
    ClipView v = ClipSourceView(e, fileSeconds);
    const ClipRegion& r = v.region;
    return r.reverse ? r.offset + r.length - v.syncPosition * r.rate : r.offset + v.syncPosition * r.rate;
}
}  // namespace

TEST(ClipEvents, PitchRate) {
    struct Case {
        float stored, rate;
    };
    // Values that are not finite read as rate 1, while finite ones are limited to 0.25..4.
    const Case cases[] = {{kNaN, 1.0f}, {std::numeric_limits<float>::infinity(), 1.0f},
                          {0.1f, 0.25f}, {10.0f, 4.0f}, {1.5f, 1.5f}};
    for (const Case& c : cases) {
        SyncEvent e;
        e.clipPitchRate = c.stored;
        EXPECT_FLOAT_EQ(ClipPitchRate(e), c.rate) << c.stored;
    }
}

TEST(ClipEvents, RegionWithinTheFile) {
    // The offset of 4 s lies past a 3 s file, so it is pulled back to the end and the region keeps
    // a minimum length of 0.001 s.
    SyncEvent past = Clip(5.0f, 0.0f, 4.0f, 0.0f);
    ClipRegion r = ClipSourceRegion(past, 3.0f);
    EXPECT_FLOAT_EQ(r.offset, 3.0f);
    EXPECT_FLOAT_EQ(r.length, 0.001f);

    // With neither a stored length nor a file length, 300 s is assumed. The start is 5 - 1 = 4.
    SyncEvent unknown = Clip(5.0f, 1.0f, 0.0f, 0.0f);
    r = ClipSourceRegion(unknown, 0.0f);
    EXPECT_FLOAT_EQ(r.length, 300.0f);
    EXPECT_FLOAT_EQ(r.start, 4.0f);

    SyncEvent part = Clip(5.0f, 0.0f, 2.0f, 3.0f);
    EXPECT_FLOAT_EQ(ClipSourceRegion(part, 10.0f).length, 3.0f);
    // Only 4 - 2 = 2 s remain after the offset, so the stored 3 s is cut.
    EXPECT_FLOAT_EQ(ClipSourceRegion(part, 4.0f).length, 2.0f);
}

TEST(ClipEvents, FadesLimitedTo45Percent) {
    SyncEvent e = Clip(0.0f, 0.0f, 0.0f, 2.0f);
    e.clipFadeIn = 2.0f;
    e.clipFadeOut = 2.0f;
    ClampClipFades(e, 2.0f);
    // 45% of 2 s is 0.9 s. A negative fade is a marker and must pass through unclamped.
    EXPECT_FLOAT_EQ(e.clipFadeIn, 0.9f);
    EXPECT_FLOAT_EQ(e.clipFadeOut, 0.9f);
    e.clipFadeIn = -1.0f;
    ClampClipFades(e, 2.0f);
    EXPECT_FLOAT_EQ(e.clipFadeIn, -1.0f);
}

TEST(ClipEvents, ReverseKeepsSyncMomentAndMakesFadesExplicit) {
    SyncEvent e = Clip(5.0f, 0.3f, 1.0f, 1.0f);
    float before = SourceAtSync(e, 10.0f);
    SetClipRateAndReverse(e, 10.0f, 1.0f, true, nullptr);
    EXPECT_TRUE(e.clipReverse);
    EXPECT_FLOAT_EQ(e.clipFadeIn, 0.05f);
    EXPECT_FLOAT_EQ(e.clipFadeOut, 0.01f);
    EXPECT_FLOAT_EQ(e.time, 5.0f);
    // Reversing mirrors the sync point: 1 - 0.3 = 0.7. The file position stays at 1.3 s, first as
    // 1 + 0.3 and then as 2 - 0.7.
    EXPECT_NEAR(e.syncOffset, 0.7f, 1e-5f);
    EXPECT_NEAR(SourceAtSync(e, 10.0f), before, 1e-5f);
}

TEST(ClipEvents, DoubleRateHalvesDurationAndFades) {
    SyncEvent e = Clip(5.0f, 0.5f, 1.0f, 2.0f);
    e.clipFadeIn = 0.2f;
    e.clipFadeOut = 0.4f;
    float before = SourceAtSync(e, 10.0f);
    SetClipRateAndReverse(e, 10.0f, 2.0f, false, nullptr);
    EXPECT_FLOAT_EQ(e.duration, 1.0f);
    EXPECT_FLOAT_EQ(e.clipFadeIn, 0.1f);
    EXPECT_FLOAT_EQ(e.clipFadeOut, 0.2f);
    EXPECT_FLOAT_EQ(e.time, 5.0f);
    // The sync point stays on 1.5 s of the file: 1 + 0.5 at first, then 1 + 0.25 * 2.
    EXPECT_NEAR(SourceAtSync(e, 10.0f), before, 1e-5f);

    SetClipRateAndReverse(e, 10.0f, kNaN, false, nullptr);
    // Setting a NaN rate gives the lower limit, whereas reading a stored NaN through ClipPitchRate
    // gives 1.
    EXPECT_FLOAT_EQ(e.clipPitchRate, 0.25f);
}

TEST(ClipEvents, HeadCutBeforeZero) {
    SyncEvent e = Clip(0.2f, 0.0f, 1.0f, 2.0f);
    ClipRegion r = ClipSourceRegion(e, 10.0f);
    float d = ClipTrimMath(e, r, 0.5f);  // would start at -0.3
    // The 0.3 s before zero are cut, leaving 2 - 0.3 = 1.7 s, and the source offset moves on by
    // the same amount.
    EXPECT_NEAR(d, 1.7f, 1e-5f);
    EXPECT_NEAR(e.clipSourceOffset, 1.3f, 1e-5f);
    EXPECT_FLOAT_EQ(e.syncOffset, 0.2f);

    SyncEvent rev = Clip(0.2f, 0.0f, 1.0f, 2.0f);
    rev.clipReverse = true;
    ClipTrimMath(rev, ClipSourceRegion(rev, 10.0f), 0.5f);
    EXPECT_FLOAT_EQ(rev.clipSourceOffset, 1.0f);  // the far end goes
}

TEST(ClipEvents, HeadTrimExtendsOnlyToZeroAndTheSource) {
    struct Case {
        float offset, grows;
    };
    // The timeline leaves 0.5 s of room before the clip and the source leaves its offset; the
    // smaller one wins, so an offset of 0.2 allows only 0.2.
    const Case cases[] = {{1.0f, 0.5f}, {0.5f, 0.5f}, {0.2f, 0.2f}};
    for (const Case& c : cases) {
        SyncEvent e = Clip(0.5f, 0.0f, c.offset, 1.0f);
        ClipRegion r = ClipSourceRegion(e, 10.0f);
        float before = SourceAtSync(e, 10.0f);
        TrimClipEdge(e, r, 0.0f, true, -2.0f, 10.0f, 100.0f);
        EXPECT_NEAR(e.duration, 1.0f + c.grows, 1e-5f) << c.offset;
        EXPECT_NEAR(e.time - e.syncOffset, 0.5f - c.grows, 1e-5f) << c.offset;
        EXPECT_NEAR(SourceAtSync(e, 10.0f), before, 1e-5f) << c.offset;
    }
}

TEST(ClipEvents, TailTrimWithinLimitAndMinimum) {
    SyncEvent e = Clip(1.0f, 0.0f, 0.0f, 2.0f);
    TrimClipEdge(e, ClipSourceRegion(e, 10.0f), 0.0f, false, 5.0f, 10.0f, 4.0f);
    EXPECT_NEAR(e.duration, 3.0f, 1e-5f);  // the timeline ends at 4 s
    TrimClipEdge(e, ClipSourceRegion(e, 10.0f), 0.0f, false, -10.0f, 10.0f, 4.0f);
    EXPECT_NEAR(e.duration, 0.01f, 1e-5f);
    EXPECT_FLOAT_EQ(e.time, 1.0f);
}

TEST(ClipEvents, SanitizeEq) {
    SyncEvent e;
    e.eqLowCut = 30000.0f;
    e.eqHighCut = 10.0f;
    e.eqBell1 = {5000.0f, 3.0f, 2.0f};
    e.eqBell2 = {200.0f, -0.0f, kNaN};
    SanitizeEventEQ(e);
    EXPECT_FLOAT_EQ(e.eqLowCut, 16000.0f);
    // The high cut may not end below the low cut, so it rises to 16000.
    EXPECT_FLOAT_EQ(e.eqHighCut, 16000.0f);
    // The bells are ordered by frequency and swap as a whole, taking gain and q along. The NaN q
    // becomes 1 and the negative zero loses its sign.
    EXPECT_FLOAT_EQ(e.eqBell1.freq, 200.0f);
    EXPECT_FLOAT_EQ(e.eqBell1.q, 1.0f);
    EXPECT_FALSE(std::signbit(e.eqBell1.gain));
    EXPECT_FLOAT_EQ(e.eqBell2.freq, 5000.0f);
    EXPECT_FLOAT_EQ(e.eqBell2.gain, 3.0f);
}

TEST(ClipEvents, PanAndSemitones) {
    SyncEvent e;
    float x, y, z;
    EXPECT_FLOAT_EQ(EventPanGains(e, &x, &y, &z), 0.0f);
    EXPECT_FLOAT_EQ(y, 1.0f);
    e.panManual = true;
    e.panX = kNaN;
    e.panY = std::numeric_limits<float>::infinity();
    e.panZ = 3.0f;
    EXPECT_FLOAT_EQ(EventPanGains(e, &x, &y, &z), 1.0f);
    // NaN falls to the lower limit of -1, while infinity is limited to 1.
    EXPECT_FLOAT_EQ(x, -1.0f);
    EXPECT_FLOAT_EQ(y, 1.0f);
    EXPECT_DOUBLE_EQ(SemitonesToRatio(12.0f), 2.0);
    EXPECT_DOUBLE_EQ(SemitonesToRatio(0.005f), 1.0);
}

TEST(ClipEvents, PinFileKeepsIdsInStep) {
    SyncEvent e;
    e.pinnedFiles = {"/a.wav", "/b.wav"};
    // The missing second id must be filled in before the third is added, or the new id would land
    // at index 1, beside the wrong file.
    e.pinnedFileIds = {"1"};  // short, as older files may be
    e.pinnedFile = "/c.wav";   // a clip's own source is no pinned file
    EXPECT_FALSE(EventHasPinnedFile(e, "/c.wav"));
    PinFileToEvent(e, "/c.wav", "00000000000000cc");
    // Pinning the same path again adds nothing and keeps the first id.
    PinFileToEvent(e, "/c.wav", "ffff");
    EXPECT_TRUE(EventHasPinnedFile(e, "/c.wav"));
    EXPECT_FALSE(EventHasPinnedFile(e, "/C.wav"));  // paths compare byte for byte
    ASSERT_EQ(e.pinnedFiles.size(), 3u);
    ASSERT_EQ(e.pinnedFileIds.size(), 3u);
    EXPECT_EQ(e.pinnedFileIds[2], "00000000000000cc");
    EXPECT_TRUE(e.pinned);
    PinFileToEvent(e, "/does/not/exist.wav", "");
    EXPECT_EQ(e.pinnedFileIds.back(), "");
}

TEST(ClipEvents, RestorablePreAlloy) {
    ProjectModel model;
    model.events.resize(1);
    SyncEvent& e = model.events[0];
    e.alloy = true;
    e.duration = 2.0f;
    // A difference of 4 ms from the current duration is accepted, but the 10 ms tried below is
    // not.
    e.preAlloyDur = 2.004f;
    EXPECT_FALSE(HasRestorablePreAlloy(model, 0));
    e.preAlloy = std::make_shared<const SyncEvent::LayerList>(1);
    EXPECT_TRUE(HasRestorablePreAlloy(model, 0));
    e.preAlloyDur = 2.01f;
    EXPECT_FALSE(HasRestorablePreAlloy(model, 0));
    EXPECT_FALSE(HasRestorablePreAlloy(model, 1));
}
