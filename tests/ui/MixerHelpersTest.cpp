// The small helpers of the pins, Scatter voices and mixer panels: which
// event's layers use a file, the voices' dots and particles, and the
// fader's travel.
#include "ui/events/MixerHelpers.h"

#include <gtest/gtest.h>

#include <cmath>

#include "DrawRecording.h"
#include "ModelFixture.h"
#include "platform/HeadlessImGui.h"
#include "tests/common/TestProject.h"

namespace {

using EventUsesFileTest = ModelFixture;

TEST_F(EventUsesFileTest, EveryKindOfSourceCountsButOnlyForItsOwnEvent) {
    // The fixture leaves the model without events or blocks. The events stay empty below too, so
    // the match rests on each block's eventIdx alone.
    EXPECT_FALSE(EventUsesFile(TestProject(), 0, "a.wav")) << "no layers";
    ResultBlock plain;
    plain.eventIdx = 0;
    plain.filepath = "/lib/plain.wav";
    ResultBlock alloy;
    alloy.eventIdx = 0;
    // An alloy layer leaves filepath unset and names its sources in three slots, each of which
    // must be searched.
    alloy.alloyMid.filepath = "/lib/mid.wav";
    alloy.alloyHigh.filepath = "/lib/high.wav";
    alloy.alloyEnv.filepath = "/lib/env.wav";
    ResultBlock scatter;
    scatter.eventIdx = 0;
    scatter.scatterSources = {ScatterSource{"/lib/s1.wav", "", ""}, ScatterSource{"/lib/s2.wav", "", ""}};
    ResultBlock other;
    other.eventIdx = 1;
    other.filepath = "/lib/other.wav";
    model().blocks = {plain, alloy, scatter, other};
    // The second scatter source is asked for, so a search that looks only at the first entry would
    // fail.
    for (const char* path : {"/lib/plain.wav", "/lib/mid.wav", "/lib/high.wav", "/lib/env.wav", "/lib/s2.wav"})
        EXPECT_TRUE(EventUsesFile(TestProject(), 0, path)) << path;
    EXPECT_FALSE(EventUsesFile(TestProject(), 0, "/lib/other.wav")) << "another event's layer";
    EXPECT_TRUE(EventUsesFile(TestProject(), 1, "/lib/other.wav"));
    EXPECT_FALSE(EventUsesFile(TestProject(), 0, "/LIB/plain.wav")) << "byte for byte";
    EXPECT_FALSE(EventUsesFile(TestProject(), 0, "/lib/plain.wav ")) << "byte for byte";
    // The fixture's TearDown clears the events but not the blocks.
    model().blocks.clear();
}

TEST(FaderPositionTest, TheMixerScalePutsUnityAt80PercentAndIsLinearInDb) {
    const FaderScale scale = MixerFaderScale(std::pow(10.0f, 6.0f / 20.0f));  // reaches +6 dB
    EXPECT_NEAR(scale.topDb, 6.0f, 1e-4f);
    // Two straight pieces meet at unity: -60 to 0 dB covers 0 to 0.8, and 0 dB to the top covers
    // the rest. So -30 dB gives 0.8 x 30 / 60 = 0.4, and +3 dB gives 0.8 + 0.2 x 3 / 6 = 0.9.
    // Values beyond either end are clamped.
    struct Case {
        float db, position;
    } cases[] = {{-60.0f, 0.0f}, {-80.0f, 0.0f}, {-30.0f, 0.4f}, {0.0f, 0.8f}, {3.0f, 0.9f}, {6.0f, 1.0f}, {12.0f, 1.0f}};
    for (const Case& c : cases) EXPECT_NEAR(FaderPositionForDb(scale, c.db), c.position, 1e-5f) << c.db;
    // NaN fails every ordinary comparison and could slip through a clamp, so it has to come out as
    // the bottom position.
    EXPECT_EQ(FaderPositionForDb(scale, std::nanf("")), 0.0f);

    // With so little room above unity the upper piece is dropped and -60 to 0 dB takes the whole
    // travel: -15 dB gives 45 / 60 = 0.75.
    const FaderScale flat = MixerFaderScale(std::pow(10.0f, 0.4f / 20.0f));  // at most about half a dB up
    EXPECT_EQ(flat.unityPosition, 1.0f);
    EXPECT_NEAR(FaderPositionForDb(flat, 0.0f), 1.0f, 1e-6f) << "unity at the top";
    EXPECT_NEAR(FaderPositionForDb(flat, 0.3f), 1.0f, 1e-6f) << "never past the top";
    EXPECT_NEAR(FaderPositionForDb(flat, -15.0f), 0.75f, 1e-6f);
}

ScatterParticle Particle(float start, float end) {
    ScatterParticle p;
    p.start = start;
    p.end = end;
    p.xOrigin = 5.0f;
    p.yOrigin = 1.0f;
    return p;
}

TEST(ScatterVisibilityTest, DensityGatesAndQuarterSecondRampsShapeIt) {
    ScatterDisplayRecord r;
    r.duration = 2.0f;
    // The curve is spread over the 2 s duration, so at 1.0 s the density lies halfway between its
    // two points, at 0.5.
    r.density = {0.0f, 1.0f};
    r.densityPeak = 1.0f;
    const ScatterParticle p = Particle(0.5f, 3.0f);
    EXPECT_EQ(ScatterHitVisibility(r, p, 0.4f), 0.0f) << "not started";
    EXPECT_EQ(ScatterHitVisibility(r, p, 3.1f), 0.0f) << "ended";
    EXPECT_NEAR(ScatterHitVisibility(r, p, 0.6f), 0.4f, 1e-5f) << "ramping in: 4 x 0.1";
    EXPECT_NEAR(ScatterHitVisibility(r, p, 1.0f), 1.0f, 1e-5f) << "density 0.5 is far above the threshold";
    ScatterParticle high = p;
    high.threshold = 0.47f;
    EXPECT_NEAR(ScatterHitVisibility(r, high, 1.0f), 0.5f, 1e-4f) << "(0.5 - 0.47) / 0.06";
    // 2.175 s is 0.175 s past the end, half of the 0.35 s fade. The fade lowers the density, not
    // the visibility: 1 falls to 0.5, which still leaves a particle with a low threshold fully
    // visible.
    EXPECT_NEAR(ScatterHitVisibility(r, p, 2.175f), 1.0f, 1e-4f);
    EXPECT_NEAR(ScatterHitVisibility(r, high, 2.175f), 0.5f, 1e-3f) << "faded to half over 0.35 s after the end";
    EXPECT_EQ(ScatterHitVisibility(r, p, 2.4f), 0.0f);
    // A peak of 0 must give 0, since the density is divided by the peak.
    r.densityPeak = 0.0f;
    EXPECT_EQ(ScatterHitVisibility(r, p, 1.0f), 0.0f);
    // The empty curve's 1 over a peak of 2 is 0.5 again, so the result matches the one at 1.0 s
    // above.
    r.densityPeak = 2.0f;
    r.density.clear();
    EXPECT_NEAR(ScatterHitVisibility(r, high, 1.0f), 0.5f, 1e-4f) << "an empty curve counts as 1";
}

class ScatterDotsTest : public ::testing::Test {
protected:
    void SetUp() override { headless::CreateContext(); }
    void TearDown() override { ImGui::DestroyContext(); }
    // Returns the number of dots drawn. The vertex count is noted first, so shapes holds only what
    // this call added. A time t lands at x = 10 + 20t and a level v at y = 200 - 10v; the colour's
    // top byte is 0 because the alpha is worked out per dot.
    static int Draw(const ScatterDisplayRecord& record, std::vector<drawrec::Shape>* shapes = nullptr) {
        int drawn = 0;
        drawrec::InFrame([&](ImDrawList* dl) {
            const int first = dl->VtxBuffer.Size;
            ScatterDotPlot plot;
            plot.drawList = dl;
            plot.left = 10.0f;
            plot.xScale = 20.0f;
            plot.baseline = 200.0f;
            plot.yScale = 10.0f;
            plot.color = 0x00336699u;
            plot.alpha = 0.5f;
            drawn = DrawScatterVoiceDots(plot, record);
            if (shapes) *shapes = drawrec::ShapesFrom(*dl, first);
        });
        return drawn;
    }
};

TEST_F(ScatterDotsTest, LiveParticlesStartInTheWindowAndAtMost4000Show) {
    ScatterDisplayRecord r;
    r.live = true;
    r.duration = 100.0f;
    r.densityPeak = 1.0f;
    r.time = 50.0f;
    r.window = 2.0f;
    // With time 50 and a window of 2, a particle must have started between 48 and 50: 48.5 and 49
    // qualify.
    r.particles = {Particle(47.0f, 60.0f), Particle(48.5f, 60.0f), Particle(49.0f, 60.0f), Particle(51.0f, 60.0f)};
    EXPECT_EQ(Draw(r), 2) << "one started before the window, one has not started";
    r.particles.clear();
    // The starts run from 49 to just under 49.45, all inside the window and past their
    // quarter-second ramp at time 50, so only the cap limits the count.
    for (int i = 0; i < 4500; ++i) r.particles.push_back(Particle(49.0f + i * 1e-4f, 60.0f));
    r.particles[10].threshold = 2.0f;  // never dense enough: skipped, not counted
    EXPECT_EQ(Draw(r), kMaxScatterParticles);
    r.enabled = false;
    EXPECT_EQ(Draw(r), 0);
}

TEST_F(ScatterDotsTest, ParticlesBounceBetweenTheWallsAndDotsFadeInWithTheirProgress) {
    ScatterDisplayRecord r;
    r.live = true;
    r.duration = 10.0f;
    r.densityPeak = 1.0f;
    r.time = 5.0f;
    r.window = 5.0f;
    ScatterParticle p = Particle(1.0f, 9.0f);
    // 0.2 + 3 x 4 = 12.2, which is 2.4 past the wall at 9.8, and mirrored there it gives 7.4.
    p.xOrigin = 0.2f;
    p.xSpeed = 3.0f;  // 12 units in 4 s: past the far wall at 9.8 and back to 7.4
    p.yOrigin = 2.0f;
    r.particles = {p};
    std::vector<drawrec::Shape> shapes;
    ASSERT_EQ(Draw(r, &shapes), 1);
    const drawrec::Shape* body = drawrec::Find(shapes, (130u << 24) | 0x336699u);
    ASSERT_NE(body, nullptr);
    EXPECT_NEAR((body->min.x + body->max.x) * 0.5f, 10.0f + 7.4f * 20.0f, 0.5f);
    EXPECT_NEAR((body->min.y + body->max.y) * 0.5f, 180.0f, 0.5f);

    // This record is not set live, so its fixed dots are drawn instead of particles.
    ScatterDisplayRecord still;
    ScatterStaticDot dot;
    dot.time = 2.0f;
    dot.level = 3.0f;
    dot.amplitude = 1.0f;
    dot.size = 1.0f;
    dot.elapsed = 1.0f;
    dot.total = 2.0f;
    still.dots = {dot};
    ASSERT_EQ(Draw(still, &shapes), 1);
    // alpha = 230 x (0.6 + 0.4) x 0.5 progress x 0.5 plot alpha.
    const drawrec::Shape* half = drawrec::Find(shapes, (57u << 24) | 0x336699u);
    ASSERT_NE(half, nullptr);
    // Time 2 gives 10 + 2 x 20 = 50, and level 3 gives 200 - 3 x 10 = 170.
    EXPECT_NEAR((half->min.x + half->max.x) * 0.5f, 50.0f, 0.5f);
    EXPECT_NEAR((half->min.y + half->max.y) * 0.5f, 170.0f, 0.5f);
    still.dots[0].dimmed = true;
    still.dots[0].elapsed = 0.0f;
    EXPECT_EQ(Draw(still), 0) << "no progress, no dot";
}

}  // namespace
