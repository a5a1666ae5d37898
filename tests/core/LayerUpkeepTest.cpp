/*
 * Builds small projects by hand and runs the layer upkeep passes over them, checking the offsets,
 * gain envelopes, mutes and repaired times they write back into the model. Each pass changes the
 * ProjectModel in place, so expectations are read from the same blocks and events afterwards.
 * Where density and deconfliction are both tested, ComputeBlockDensity runs first, because
 * DeconflictLayers folds the density envelope into its own gain. Layers belong to events through
 * eventIdx, which is why every test sizes the event list to cover the indices it uses.
 */
#include "core/LayerUpkeep.h"

#include <gtest/gtest.h>

#include <cmath>

namespace {
// The level goes into layerGain, which the passes use to rank layers; fades, mode and mute keep
// their defaults unless a test sets them.
ResultBlock Layer(int32_t event, float start, float duration, float level = 1.0f) {
    ResultBlock b;
    b.eventIdx = event;
    b.startTime = start;
    b.duration = duration;
    b.layerGain = level;
    return b;
}

// The lowest point of an envelope is its deepest cut, wherever along the layer it falls.
float MinOf(const std::array<float, kDeconGainPoints>& a) { return *std::min_element(a.begin(), a.end()); }
}  // namespace

TEST(LayerUpkeep, StaggerOrdersClusterByLevel) {
    ProjectModel m;
    m.events.resize(2);
    // Event 0: a cluster of three within 15 ms of its first layer, then one
    // exactly 15 ms after the first (a new cluster). Event 1 starts together
    // with event 0 and is not staggered against it.
    m.blocks = {Layer(0, 1.000f, 1, 0.5f), Layer(0, 1.010f, 1, 1.0f), Layer(0, 1.005f, 1, 0.8f),
                Layer(1, 1.000f, 1, 0.9f), Layer(0, 0.0f, 1, 1.0f), Layer(0, 0.015f, 1, 0.3f)};
    m.blocks[0].deconOffset = 0.3f;  // stale offsets are replaced
    DeconflictLayers(m);
    // The shift is rank / cluster size * 10 ms + 5 ms + (1 - level) * 15 ms. For the second
    // loudest, at 0.8, that is 3.33 + 5 + 3 = 11.33 ms.
    const float w1 = 1.0f / 3 * 0.01f + 0.005f + (1 - 0.8f) * 0.015f;
    const float w2 = 2.0f / 3 * 0.01f + 0.005f + (1 - 0.5f) * 0.015f;
    EXPECT_FLOAT_EQ(m.blocks[1].deconOffset, 0.0f);
    EXPECT_FLOAT_EQ(m.blocks[2].deconOffset, w1);
    // The loudest layer stays put, the second moves later and the third moves earlier at 0.6 of
    // its shift: 6.67 + 5 + 7.5 = 19.17 ms becomes -11.5 ms.
    EXPECT_FLOAT_EQ(m.blocks[0].deconOffset, -0.6f * w2);
    EXPECT_FLOAT_EQ(m.blocks[3].deconOffset, 0.0f);
    EXPECT_FLOAT_EQ(m.blocks[4].deconOffset, 0.0f);
    EXPECT_FLOAT_EQ(m.blocks[5].deconOffset, 0.0f);
}

TEST(LayerUpkeep, ClusterLimitIsTheSameAlongTheTimeline) {
    // Floats get coarser along the timeline. Near 10000 s they are about 0.98 ms apart, so a start
    // 15 ms later is stored as roughly 14.65 ms later and a plain comparison with 15 ms would join
    // it to the cluster. The 12 ms layer is stored at about 11.72 ms and must still join.
    for (float at : {0.0f, 1.0f, 12.0f, 100.0f, 1000.0f, 3600.0f, 10000.0f}) {
        ProjectModel m;
        m.events.resize(1);
        // 15 ms later starts a new cluster; 12 ms later joins the first one.
        m.blocks = {Layer(0, at, 1, 1.0f), Layer(0, at + 0.015f, 1, 0.5f), Layer(0, at + 0.012f, 1, 0.5f)};
        DeconflictLayers(m);
        EXPECT_FLOAT_EQ(m.blocks[1].deconOffset, 0.0f) << "at " << at;
        EXPECT_GT(m.blocks[2].deconOffset, 0.0f) << "at " << at;
    }
}

TEST(LayerUpkeep, HeroIsNeverTurnedDownAndHoldsTheBand) {
    for (bool hero : {false, true}) {
        ProjectModel m;
        m.events.resize(3);
        m.events[0].hero = hero;
        // A quiet layer of event 0 under two loud layers of other events, same band.
        m.blocks = {Layer(0, 0.0f, 4.0f, 0.1f), Layer(1, 0.0f, 4.0f, 1.0f), Layer(2, 0.0f, 4.0f, 1.0f)};
        ComputeBlockDensity(m);
        DeconflictLayers(m);
        if (hero) {
            EXPECT_FALSE(m.blocks[0].hasDeconGain);
            ASSERT_TRUE(m.blocks[1].hasDeconGain);  // the hero took the loudest slot
            EXPECT_LT(MinOf(m.blocks[1].deconGain), 0.99f);
            // The cut may reach 9 dB at most, a factor of about 0.355; the small margin absorbs
            // float rounding.
            EXPECT_GE(MinOf(m.blocks[1].deconGain), std::pow(10.0f, -9.0f / 20) - 1e-6f);
        } else {
            ASSERT_TRUE(m.blocks[0].hasDeconGain);
            EXPECT_LT(MinOf(m.blocks[0].deconGain), 0.99f);
            // Blocks 1 and 2 tie at 1.0, and block 1 still keeps its full level.
            EXPECT_FALSE(m.blocks[1].hasDeconGain);  // the loudest of its bands
        }
    }
}

TEST(LayerUpkeep, DensityCutsOnlyCrowdedStretches) {
    // Four layers sounding together are not yet crowded, while eight are.
    for (int n : {4, 8}) {
        ProjectModel m;
        m.events.resize(n);
        for (int i = 0; i < n; ++i) m.blocks.push_back(Layer(i, 0.0f, 10.0f, i == 0 ? 0.1f : 1.0f));
        ComputeBlockDensity(m);
        // This reference is read again after DeconflictLayers, so it relies on the pass editing
        // blocks in place without reallocating the vector.
        const ResultBlock& quiet = m.blocks[0];
        if (n == 4) {
            for (const ResultBlock& b : m.blocks) EXPECT_FALSE(b.hasDensityGain);
            continue;
        }
        ASSERT_TRUE(quiet.hasDensityGain);
        // The quiet layer is turned down by the full 4 dB, a factor of about 0.631, and the next
        // check makes that the floor for the whole envelope.
        EXPECT_NEAR(quiet.densityGain[16], std::pow(10.0f, -4.0f / 20), 1e-4f);
        EXPECT_GE(MinOf(quiet.densityGain), std::pow(10.0f, -4.0f / 20) - 1e-5f);
        // Deconfliction multiplies the envelope in (or carries it alone).
        DeconflictLayers(m);
        ASSERT_TRUE(quiet.hasDeconGain);
        EXPECT_LE(quiet.deconGain[16], quiet.densityGain[16] + 1e-6f);
    }
    // The same crowd of eight, but the quiet layer now belongs to a hero event and is exempt from
    // the density cut.
    ProjectModel hero;
    hero.events.resize(8);
    hero.events[0].hero = true;
    for (int i = 0; i < 8; ++i) hero.blocks.push_back(Layer(i, 0.0f, 10.0f, i == 0 ? 0.1f : 1.0f));
    ComputeBlockDensity(hero);
    EXPECT_FALSE(hero.blocks[0].hasDensityGain);
}

TEST(LayerUpkeep, SilenceGapsCutOrMuteTails) {
    ProjectModel m;
    m.events.resize(2);
    m.events[0].time = 1.0f;
    m.events[0].duration = 1.0f;  // ends at 2.0
    m.events[1].time = 2.5f;
    m.events[1].duration = 1.0f;
    // The gap runs from 2.0 to 2.5. Block 0 would ring until 3.0 and is cut to one second; block 1
    // starts at 1.97, so only 0.03 s would remain and it is muted instead.
    m.blocks = {Layer(0, 1.0f, 2.0f), Layer(0, 1.97f, 1.0f), Layer(1, 2.5f, 2.0f), Layer(0, 1.0f, 2.0f)};
    m.blocks[0].fadeIn = 0.8f;
    m.blocks[0].fadeOut = 0.01f;
    m.blocks[3].fadeOut = 0.9f;
    m.blocks[3].procMode = ProcScatter;
    ProtectSilenceGaps(m);
    EXPECT_FLOAT_EQ(m.blocks[0].startTime + m.blocks[0].duration, 2.0f);
    // Fades are refitted to the shortened layer: the fade-in drops from 0.8 to 0.45, and the
    // fade-out rises from 0.01 to 0.03.
    EXPECT_FLOAT_EQ(m.blocks[0].fadeIn, 0.45f);
    EXPECT_FLOAT_EQ(m.blocks[0].fadeOut, 0.03f);
    EXPECT_FALSE(m.blocks[0].muted);
    EXPECT_TRUE(m.blocks[1].muted);
    EXPECT_FLOAT_EQ(m.blocks[2].duration, 2.0f);  // no gap after the last event
    EXPECT_FLOAT_EQ(m.blocks[3].duration, 2.0f);  // Scatter layers are left alone
}

TEST(LayerUpkeep, HealsNonFiniteTimes) {
    ProjectModel m;
    m.events.resize(2);
    m.events[1].time = INFINITY;
    m.events[1].duration = -1.0f;
    m.events[1].syncOffset = 3.0f;
    m.blocks = {Layer(0, NAN, 1.0f), Layer(0, 1.0f, 2.0f)};
    m.blocks[0].name = "boom";
    m.blocks[0].fadeOut = INFINITY;
    testing::internal::CaptureStdout();
    HealNonFiniteTimes(m);
    std::string log = testing::internal::GetCapturedStdout();
    // Block 0 has two bad fields, its start and its fade-out, yet is reported once; the event also
    // gets a single line.
    EXPECT_EQ(log, "[Engine] block 'boom' had a non-finite time - healed to 0\n"
                   "[Engine] an event had a non-finite time - healed\n");
    EXPECT_EQ(m.blocks[0].startTime, 0.0f);
    EXPECT_EQ(m.blocks[0].fadeOut, 0.0f);
    EXPECT_EQ(m.blocks[0].duration, 1.0f);
    EXPECT_EQ(m.blocks[1].startTime, 1.0f);
    EXPECT_EQ(m.events[1].time, 0.0f);
    // Finite values out of range are repaired too: the duration goes from -1 to 1 and the sync
    // offset from 3 to 1.
    EXPECT_EQ(m.events[1].duration, 1.0f);
    EXPECT_EQ(m.events[1].syncOffset, 1.0f);
}

TEST(LayerUpkeep, ExportEqIsDecidedOnce) {
    ProjectModel m;
    m.events.resize(1);
    m.events[0].eqBell2.gain = 3.0f;
    // A bypassed EQ does not count as use, and it leaves the decision open so that lifting the
    // bypass can still turn export EQ on.
    m.events[0].eqBypass = true;
    UpdateProcessingFlag(m);
    EXPECT_FALSE(m.exportEQDecided);
    m.events[0].eqBypass = false;
    UpdateProcessingFlag(m);
    EXPECT_TRUE(m.exportEQ && m.exportEQDecided);
    m.exportEQ = false;  // the user's later choice stands
    UpdateProcessingFlag(m);
    EXPECT_FALSE(m.exportEQ);
}

TEST(LayerUpkeep, LanesMarkHeroClearanceAbsent) {
    ProjectModel m;
    m.blocks.resize(2);
    // A flag left set from earlier must not survive the lane update.
    m.blocks[1].hasHeroClearGain = true;
    UpdateBlockLanes(m);
    EXPECT_FALSE(m.blocks[1].hasHeroClearGain);
}

TEST(LayerUpkeep, DamagedTimesDoNotBlowUpThePasses) {
    ProjectModel m;
    m.events.resize(3);
    m.events[2].time = NAN;
    // HealNonFiniteTimes is not run first, so the passes meet these values directly. 1e12 is
    // finite, which means a finiteness check alone would let it through.
    m.blocks = {Layer(0, 0.0f, 1.0f), Layer(0, 0.005f, 1.0f), Layer(1, INFINITY, 1.0f), Layer(1, 1e12f, 5.0f),
                Layer(2, NAN, 1.0f)};
    ComputeBlockDensity(m);
    DeconflictLayers(m);
    ProtectSilenceGaps(m);
    EXPECT_GT(m.blocks[1].deconOffset, 0.0f);  // the sound layers were still staggered
    EXPECT_FALSE(m.blocks[0].muted);
}
