/*
 * Pins the starting values of the project's data types and the rules of the small helpers that
 * clean, copy or look up their fields. The tests share no fixture: each builds its own objects and
 * checks them directly. Odd input is fed in on purpose, such as NaN, infinities, text without a
 * terminator and homes that name no bus, and the expected value is then the fallback the helper
 * has to give. A default or limit changed in the model has to be changed here as well.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <memory>

#include "core/EventSettings.h"
#include "core/FixedText.h"
#include "core/ProjectModel.h"
#include "core/ShapeType.h"
#include "core/SyncEvent.h"
#include "core/TrackLayout.h"

namespace {

TEST(EventModel, DefaultEventCarriesReaderDefaults) {
    SyncEvent e;
    EXPECT_EQ(e.time, 0.0f);
    EXPECT_EQ(e.duration, 1.0f);
    EXPECT_FLOAT_EQ(e.spread, 0.3f);
    EXPECT_FLOAT_EQ(e.weightCenter, 0.3f);
    EXPECT_EQ(e.shape, ShapeSpot);
    EXPECT_EQ(e.userShapeIdx, -1);
    EXPECT_EQ(e.panY, 1.0f);
    EXPECT_EQ(e.eqBell1.freq, 250.0f);
    EXPECT_EQ(e.eqBell1.gain, 0.0f);
    EXPECT_EQ(e.eqBell1.q, 1.0f);
    EXPECT_EQ(e.eqBell2.freq, 3000.0f);
    EXPECT_EQ(e.eqBell2.gain, 0.0f);
    EXPECT_EQ(e.eqBell2.q, 1.0f);
    EXPECT_EQ(e.sceneLink, -1);
    EXPECT_EQ(e.sceneCrossfade, 1);
    EXPECT_EQ(e.reverbSend, -1.0f);
    EXPECT_EQ(e.groupOverride, -1);
    EXPECT_EQ(e.fmtOverride, -1);
    EXPECT_EQ(e.scatterSeed, 1u);
    // ASSERT stops at the first wrong point, so a badly filled curve gives one failure and not one
    // per point.
    for (int i = 0; i < kCurvePoints; ++i) {
        ASSERT_EQ(e.weight[i], 0.0f);
        ASSERT_EQ(e.intensity[i], 0.0f);
        ASSERT_EQ(e.traceGain[i], 0.0f);
    }
    EXPECT_STREQ(ShapeName(ShapeBed), "Bed");
    // A number that names no shape still gets a usable name, the one for a spot.
    EXPECT_STREQ(ShapeName(9), "Spot");
}

TEST(EventModel, LayerUidsAreConsecutiveAndCopiesKeepThem) {
    ResultBlock a;
    ResultBlock b;
    // Layers draw their uids from one running count, so only the step between two made back to
    // back is checked, not a fixed number.
    EXPECT_EQ(b.uid, a.uid + 1);
    ResultBlock c = b;
    // Copying must not draw a new uid, or a copied layer could no longer be matched with the one
    // it came from.
    EXPECT_EQ(c.uid, b.uid);
    EXPECT_EQ(a.weight, 0.5f);
    EXPECT_EQ(a.packRow, -1);
    EXPECT_EQ(a.srcFmt, -1);
    EXPECT_EQ(a.srcW, -1.0f);
    EXPECT_EQ(a.selectedAlternative, -1);
}

TEST(EventModel, CopiedEventSharesPreAlloyUntilReplaced) {
    SyncEvent original;
    auto layers = std::make_shared<SyncEvent::LayerList>(2);
    original.preAlloy = layers;
    original.shapeMemory.push_back(std::make_shared<SyncEvent::ShapeMemory>());

    SyncEvent copy = original;
    // The copy holds the same pointer, not a second list, so a change made through either event
    // would show in both.
    EXPECT_EQ(copy.preAlloy.get(), original.preAlloy.get());
    EXPECT_EQ(copy.shapeMemory[0].get(), original.shapeMemory[0].get());

    // Giving the copy a new list moves only its own pointer; the original keeps its two layers.
    copy.preAlloy = std::make_shared<SyncEvent::LayerList>(5);
    ASSERT_TRUE(original.preAlloy);
    EXPECT_EQ(original.preAlloy->size(), 2u);
    EXPECT_EQ(original.preAlloy.get(), layers.get());
}

TEST(EventModel, ProjectModelDefaults) {
    ProjectModel m;
    EXPECT_EQ(m.totalDuration, 30.0f);
    EXPECT_EQ(m.fps, 24.0f);
    EXPECT_TRUE(m.normalizeLUFS);
    EXPECT_EQ(m.alloyAlgorithm, 2);
    EXPECT_EQ(m.alloyFilterBands, 10);
    EXPECT_EQ(m.trackLayout.busCount, 3);
    // The blocks mutex may be taken again by its holder.
    std::lock_guard<std::recursive_mutex> outer(m.blocksMutex);
    // With a plain mutex, locking twice on one thread is undefined and would usually hang, so
    // reaching the end of the test is the check.
    std::lock_guard<std::recursive_mutex> inner(m.blocksMutex);
}

TEST(EventModel, CopyFixedTextLimits) {
    char src64[64];
    char dst64[64];
    std::string seventy(70, 'a');
    SetFixedText(src64, seventy);  // holds 63 bytes
    CopyCString64(dst64, src64);
    EXPECT_EQ(std::strlen(dst64), 63u);

    char src128[128];
    std::memset(src128, 'x', sizeof src128);  // no terminator at all
    char dst256[256];
    std::memset(dst256, 'y', sizeof dst256);
    // The copy has to stop at the end of the source array, after 128 letters, and add its own
    // terminator. The 'y' fill keeps a missing terminator from passing as a lucky zero.
    CopyCString256(dst256, src128);
    EXPECT_EQ(std::strlen(dst256), 128u);

    char src256[256];
    SetFixedText(src256, std::string(200, 'k'));
    char dst128[128];
    CopyCString128(dst128, src256);
    // Of 200 letters 127 fit, since the last byte is kept for the terminator.
    EXPECT_EQ(std::strlen(dst128), 127u);
}

struct PanCase {
    float x, y, wantX, wantY;
};

TEST(EventModel, NormalizeEventPanTable) {
    const float nan = std::numeric_limits<float>::quiet_NaN();
    // A pair with no direction, {0, 0}, goes to the front at {0, 1}, and {nan, 0} ends there too.
    // A pure side position gets y = -0.5, while {3, 3} is brought back to {1, 1}.
    const PanCase cases[] = {
        {1, 1, 1, 1},   {0, 1, 0, 1},      {0, 0, 0, 1},     {1, 0, 1, -0.5f},
        {-1, 0, -1, -0.5f}, {0, -1, 0, -1}, {nan, 0, 0, 1},  {0, INFINITY, 0, 1},
        {3, 3, 1, 1},
    };
    for (const PanCase& c : cases) {
        // The pan is changed in place, so copies are handed over and the failure text can still
        // show the input.
        float x = c.x, y = c.y;
        NormalizeEventPan(x, y);
        EXPECT_NEAR(x, c.wantX, 1e-5f) << c.x << "," << c.y;
        EXPECT_NEAR(y, c.wantY, 1e-5f) << c.x << "," << c.y;
    }
}

// Shares only field names with SyncEvent, so CopyScatterParams has to work on any type that has
// these members. The values all differ, so a field copied into the wrong place shows up.
struct ScatterItem {
    float scatterDensity = 300, scatterThrow = 0.2f, scatterBounce = 0.4f, scatterFloat = 0.3f,
          scatterSwarmFloat = 0.6f, scatterWidth = 0.1f, scatterLength = 1.5f;
    int32_t scatterVoice = 1, scatterSounds = 5;
    float scatterRhythm = 0.7f, scatterLife = 0.8f, scatterSpeed = 0.9f;
    int32_t scatterAttack = 2;
};

TEST(EventModel, CopyScatterParamsCopiesOnlyScatterFields) {
    SyncEvent e;
    e.gain = 0.25f;
    ScatterItem item;
    CopyScatterParams(item, e);
    EXPECT_EQ(e.scatterDensity, 300.0f);
    EXPECT_EQ(e.scatterSwarmFloat, 0.6f);
    EXPECT_EQ(e.scatterVoice, 1);
    EXPECT_EQ(e.scatterSounds, 5);
    EXPECT_EQ(e.scatterAttack, 2);
    EXPECT_EQ(e.scatterSpeed, 0.9f);
    // The gain was set before the copy and has no scatter field behind it, so it must come through
    // unchanged.
    EXPECT_EQ(e.gain, 0.25f);
}

TEST(EventModel, SanitizeEventEQ) {
    SyncEvent e;
    e.eqLowCut = 30000;
    e.eqHighCut = 10;
    e.eqBell1 = {5000, -0.0f, NAN};
    e.eqBell2 = {200, 40, 0.1f};
    SanitizeEventEQ(e);
    // The low cut is limited from 30000 to 16000, and the high cut, given as 10, ends level with
    // it and not below it.
    EXPECT_EQ(e.eqLowCut, 16000.0f);
    EXPECT_EQ(e.eqHighCut, 16000.0f);
    // The bells come out ordered by frequency, each taking its gain and q along: the 200 Hz bell
    // moves to the first place, with gain 40 limited to 18 and q 0.1 raised to 0.3.
    EXPECT_EQ(e.eqBell1.freq, 200.0f);
    EXPECT_EQ(e.eqBell1.gain, 18.0f);
    EXPECT_FLOAT_EQ(e.eqBell1.q, 0.3f);
    EXPECT_EQ(e.eqBell2.freq, 5000.0f);
    // Minus zero compares equal to zero, so only the sign bit shows that it was turned into plain
    // zero.
    EXPECT_FALSE(std::signbit(e.eqBell2.gain));
    EXPECT_EQ(e.eqBell2.q, 1.0f);

    SyncEvent off;
    off.eqLowCut = -5;
    off.eqHighCut = NAN;
    off.eqBell1.freq = INFINITY;
    SanitizeEventEQ(off);
    // A negative or NaN cut becomes 0, while a bell frequency that is not finite returns to its
    // default of 250.
    EXPECT_EQ(off.eqLowCut, 0.0f);
    EXPECT_EQ(off.eqHighCut, 0.0f);
    EXPECT_EQ(off.eqBell1.freq, 250.0f);
}

TEST(TrackLayout, DefaultLayout) {
    TrackLayout t;
    EXPECT_EQ(t.busCount, 3);
    EXPECT_EQ(t.nextBusId, 3);
    EXPECT_STREQ(t.groups[0].name, "FX A");
    EXPECT_EQ(t.groups[1].targetLUFS, -25.0f);
    EXPECT_EQ(t.groups[2].colorIdx, 103);
    EXPECT_EQ(t.groups[2].busId, 2);
    // Entry 3 lies past the three buses in use: it has no bus id, yet its loudness target and
    // first slot are already filled in.
    EXPECT_EQ(t.groups[3].busId, -1);
    EXPECT_EQ(t.groups[3].targetLUFS, -24.0f);
    EXPECT_EQ(t.groups[3].slots[0].n, 2);
    EXPECT_EQ(t.groups[3].slots[0].fmt, 1);
    EXPECT_EQ(t.busOrder[15], 15);
    const int homes[] = {0, 1, 1, 2, 0, 0, 2};
    for (int s = 0; s < kShapeTypeCount; ++s) EXPECT_EQ(t.shapeHome[s], homes[s]);
}

TEST(TrackLayout, BusDeclaredTracksSumsUsedSlots) {
    BusGroup g;
    EXPECT_EQ(BusDeclaredTracks(g), 0);
    g.slotCount = 2;
    g.slots[0].n = 2;
    g.slots[1].n = 1;
    g.slots[2].n = 9;  // not in use
    // Only the first slotCount slots count: 2 + 1 = 3, and the 9 in the third slot is left out.
    EXPECT_EQ(BusDeclaredTracks(g), 3);
}

TEST(TrackLayout, BusIndexForShape) {
    TrackLayout t;
    EXPECT_EQ(BusIndexForShape(t, ShapeSpot), 0);
    EXPECT_EQ(BusIndexForShape(t, ShapeContour), 1);
    EXPECT_EQ(BusIndexForShape(t, ShapeBed), 2);

    // Homes that name no bus fall back to the first or last shown bus.
    t.busOrder[0] = 2;
    t.busOrder[1] = 0;
    t.busOrder[2] = 1;
    for (int s = 0; s < kShapeTypeCount; ++s) t.shapeHome[s] = 99;
    // The shown order is now 2, 0, 1. Spot and the unknown shape 42 take the first shown bus, 2;
    // fill and bed take the last, 1.
    EXPECT_EQ(BusIndexForShape(t, ShapeSpot), 2);
    EXPECT_EQ(BusIndexForShape(t, ShapeFill), 1);
    EXPECT_EQ(BusIndexForShape(t, ShapeBed), 1);
    EXPECT_EQ(BusIndexForShape(t, 42), 2);

    t.busOrder[0] = 7;  // display entry out of range
    // Entry 7 names none of the three buses, so the answer drops to 0; with no buses at all it is
    // 0 as well.
    EXPECT_EQ(BusIndexForShape(t, ShapeSpot), 0);
    t.busCount = 0;
    EXPECT_EQ(BusIndexForShape(t, ShapeBed), 0);
}

}  // namespace
