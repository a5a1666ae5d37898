// The equaliser plot's services: the live spectrum analyser fed through the
// engine's capture rings, the filled spectrum, the response curve, the
// handles' places and hit test, and the bookkeeping after a handle edit.
#include "ui/events/EqPlotServices.h"

#include <gtest/gtest.h>

#include <cmath>
#include <memory>
#include <numbers>

#include "DrawRecording.h"
#include "ModelFixture.h"
#include "engine/AudioMixerState.h"
#include "platform/HeadlessImGui.h"
#include "tests/common/TestProject.h"

namespace {

// An engine whose capture rings the tests fill as the audio thread would.
class EqSpectrumTest : public ::testing::Test {
protected:
    void SetUp() override {
        engine_ = std::make_unique<AudioMixerState>();
        // The analyser is global. With no event set, the next step starts afresh at the floor; its
        // counters of builds and transforms run on from test to test, so tests compare them with a
        // value read earlier.
        GetEqSpectrumAnalyser().eventIndex = -1;
    }
    void TearDown() override { GetEqSpectrumAnalyser().eventIndex = -1; }
    // Appends n samples of a sine (or silence with amplitude 0) to both rings.
    void Feed(int n, double freq, float amplitude) {
        // Continuing from the write count keeps the phase of the sine unbroken over several calls,
        // which a jump would smear into other bands.
        const int64_t start = engine_->captureWrite.load();
        for (int i = 0; i < n; ++i) {
            const int64_t k = start + i;
            const float v = amplitude * static_cast<float>(std::sin(2.0 * std::numbers::pi * freq * k / rate_));
            // The mask wraps the index into the ring, which needs the ring's length to be a power
            // of two.
            const size_t at = static_cast<size_t>(k & (kCaptureRingFrames - 1));
            engine_->captureRing[0][at] = v;
            engine_->captureRing[1][at] = v;
        }
        // Published after both rings are filled, because the write count is what tells the
        // analyser that new samples are there.
        engine_->PublishCapture(n);
    }
    // `now` drives the hold time and `dt` the rise and fall, so a test can set the two apart.
    void Step(int event, double now, float dt) { StepEqSpectrum(*engine_, event, now, dt); }
    std::unique_ptr<AudioMixerState> engine_;
    // Has to match the engine's sample rate wherever Feed is used, or the sine would show up at
    // another frequency.
    int rate_ = 48000;
};

int LoudestBand() {
    // On a tie the lowest band wins, so levels that all lie at the floor give band 0.
    const auto& levels = GetEqSpectrumAnalyser().levels;
    return static_cast<int>(std::max_element(levels.begin(), levels.end()) - levels.begin());
}

TEST_F(EqSpectrumTest, TheTransformSizeFollowsTheRateAndIsRebuiltOncePerSwitch) {
    EqSpectrumAnalyser& a = GetEqSpectrumAnalyser();
    ASSERT_TRUE(PrepareEqSpectrum(48000));
    EXPECT_EQ(a.fftSize, 4096);
    // Read after the first call, since an earlier test may already have left the analyser set up
    // for 48 kHz.
    const int builds = a.builds;
    ASSERT_TRUE(PrepareEqSpectrum(48000));
    EXPECT_EQ(a.builds, builds) << "the same rate keeps the set-up";
    ASSERT_TRUE(PrepareEqSpectrum(96000));
    EXPECT_EQ(a.fftSize, 8192);
    ASSERT_TRUE(PrepareEqSpectrum(96000));
    EXPECT_EQ(a.builds, builds + 1);
    ASSERT_TRUE(PrepareEqSpectrum(64000));
    EXPECT_EQ(a.fftSize, 4096) << "64 kHz is still the small size";
    ASSERT_TRUE(PrepareEqSpectrum(44100));
    EXPECT_EQ(a.builds, builds + 3) << "another rate of the same size is a new set-up";
    // The bins of the 1 kHz band lie around 1 kHz at 44.1 kHz.
    const double delta = 44100.0 / 4096;
    // A bin is 44100 / 4096 = 10.77 Hz wide and the band runs from about 891 to 1122 Hz. The half
    // bin in the checks admits bins that only partly overlap an edge, which is also why a weight
    // may be below 1.
    for (const EqSpectrumAnalyser::BinWeight& w : a.bands[17]) {
        EXPECT_GT((w.bin + 0.5) * delta, 1000.0 / std::pow(10.0, 0.05));
        EXPECT_LT((w.bin - 0.5) * delta, 1000.0 * std::pow(10.0, 0.05));
        EXPECT_GT(w.weight, 0.0f);
        EXPECT_LE(w.weight, 1.0f);
    }
}

TEST_F(EqSpectrumTest, BandsAboveHalfTheRateGetNoBinsAndStayAtTheFloor) {
    // Half the rate is 8 kHz. Band 27 is centred on 10 kHz and begins near 8.9 kHz, so from there
    // on no bin can reach a band.
    rate_ = engine_->sampleRate = 16000;
    ASSERT_TRUE(PrepareEqSpectrum(16000));
    const EqSpectrumAnalyser& a = GetEqSpectrumAnalyser();
    EXPECT_FALSE(a.bands[26].empty()) << "7.9 kHz reaches down below 8 kHz";
    for (int j = 27; j < kEqSpectrumBands; ++j) EXPECT_TRUE(a.bands[static_cast<size_t>(j)].empty()) << j;
    Step(3, 10.0, 0.1f);
    // 7 kHz falls into band 25, which runs from about 5.6 to 7.1 kHz, so a usable band is seen to
    // rise while the empty ones stay put.
    Feed(8192, 7000.0, 0.5f);
    Step(3, 10.1, 0.1f);
    EXPECT_GT(a.levels[25], kEqSpectrumFloor);
    for (int j = 27; j < kEqSpectrumBands; ++j) EXPECT_EQ(a.levels[static_cast<size_t>(j)], kEqSpectrumFloor) << j;
}

TEST_F(EqSpectrumTest, AThousandHertzSinePeaksInBand17AndLevelsRiseByTheAttackShare) {
    EqSpectrumAnalyser& a = GetEqSpectrumAnalyser();
    // The first step for an event has nothing to show yet: it names the event to the engine and
    // sets the levels to the floor.
    Step(4, 10.0, 0.1f);
    EXPECT_EQ(engine_->captureVoice.load(), 4) << "the engine analyses the event";
    EXPECT_EQ(a.levels[17], kEqSpectrumFloor) << "a new event only starts";
    Feed(8192, 1000.0, 0.5f);
    // The attack covers 25 x dt of the gap, at most all of it: 25 x 0.1 = 2.5 counts as 1.
    Step(4, 10.016, 0.1f);  // an attack of one whole gap shows the fresh levels
    EXPECT_EQ(LoudestBand(), 17);
    const float fresh = a.levels[17];
    // A sine of peak 0.5 has a power of 0.125 in each channel; the channels add: about -6 dB.
    EXPECT_NEAR(fresh, 10.0f * std::log10(0.25f), 0.5f);

    Step(5, 11.0, 0.1f);  // another event starts over at the floor
    Step(4, 11.1, 0.1f);
    EXPECT_EQ(a.levels[17], kEqSpectrumFloor);
    // 4096 samples are exactly one transform at 48 kHz, so the earlier loudness is reached again
    // without relying on older samples.
    Feed(4096, 1000.0, 0.5f);
    Step(4, 11.2, 0.016f);
    // A share of 25 x 0.016 = 0.4 of the way up from -100: with a fresh level of -6 dB this gives
    // -100 + 0.4 x 94 = -62.4 dB.
    EXPECT_NEAR(a.levels[17], -100.0f + 25.0f * 0.016f * (fresh + 100.0f), 0.05f);
}

TEST_F(EqSpectrumTest, LevelsHoldForAThirdOfASecondThenFallAtMost36DbASecond) {
    EqSpectrumAnalyser& a = GetEqSpectrumAnalyser();
    Step(2, 20.0, 0.1f);
    Feed(8192, 1000.0, 0.5f);
    // The peak is set at 20.0, so the hold runs until about 20.33: the step at 20.25 is within it
    // and the one at 20.35 is past it.
    Step(2, 20.0, 0.1f);
    const float peak = a.levels[17];
    Step(2, 20.25, 0.05f);  // no new samples, within the hold
    EXPECT_EQ(a.levels[17], peak);
    Step(2, 20.35, 0.05f);
    // 36 dB a second over 0.05 s is a fall of 1.8 dB.
    EXPECT_NEAR(a.levels[17], peak - 36.0f * 0.05f, 1e-4f);
    Step(2, 20.40, 0.5f);  // a long frame counts as 0.1 s
    // The 0.5 s frame would allow 18 dB, but held to 0.1 s it takes off 3.6 dB, on top of the 1.8
    // dB from before.
    EXPECT_NEAR(a.levels[17], peak - 1.8f - 3.6f, 1e-4f);
    // 100 steps of 3.6 dB add up to 360 dB, far more than the distance to the floor, so a missing
    // lower limit would show.
    for (int i = 0; i < 100; ++i) Step(2, 21.0 + i * 0.1, 0.1f);
    EXPECT_EQ(a.levels[17], kEqSpectrumFloor) << "never below the floor";
}

TEST_F(EqSpectrumTest, NoTransformRunsWithoutNewOrAudibleSamples) {
    EqSpectrumAnalyser& a = GetEqSpectrumAnalyser();
    Step(1, 30.0, 0.016f);
    Feed(8192, 1000.0, 0.5f);
    Step(1, 30.016, 0.016f);
    // The counter carries over from earlier tests, so only its change from here on means anything.
    const int64_t transforms = a.transforms;
    EXPECT_EQ(transforms > 0, true);
    for (int i = 0; i < 5; ++i) Step(1, 30.03 + i * 0.016, 0.016f);
    EXPECT_EQ(a.transforms, transforms) << "the write count did not move";
    // 8192 zeros are twice the transform's length, so nothing of the sine is left in the stretch
    // that would be analysed.
    Feed(8192, 1000.0, 0.0f);
    Step(1, 30.2, 0.016f);
    EXPECT_EQ(a.transforms, transforms) << "silence is not transformed";
    // Not-a-number and infinity count as silence.
    const int64_t at = engine_->captureWrite.load();
    // Written by hand because Feed cannot produce such values. One channel gets not-a-number and
    // the other infinity, over a full transform length, so no ordinary sample is left among them.
    for (int i = 0; i < 4096; ++i) {
        engine_->captureRing[0][static_cast<size_t>((at + i) & (kCaptureRingFrames - 1))] = std::nanf("");
        engine_->captureRing[1][static_cast<size_t>((at + i) & (kCaptureRingFrames - 1))] = INFINITY;
    }
    // The write count moves here, so the skipped transform must be due to the samples and not to a
    // lack of new ones.
    engine_->PublishCapture(4096);
    Step(1, 30.3, 0.016f);
    EXPECT_EQ(a.transforms, transforms);
    // A level that once became not-a-number would stay so, since each new level is eased from the
    // last.
    for (float level : a.levels) EXPECT_FALSE(std::isnan(level));
}

TEST_F(EqSpectrumTest, TooLowARateLeavesEverythingAlone) {
    engine_->sampleRate = 4000;
    // Set to a known value first, so that a step which named event 6 to the engine would be
    // noticed.
    engine_->captureVoice = -1;
    Step(6, 40.0, 0.1f);
    EXPECT_EQ(engine_->captureVoice.load(), -1);
    EXPECT_NE(GetEqSpectrumAnalyser().eventIndex, 6);
}

TEST(EqPlotMappingTest, FrequencyAndLevelMapOntoThePlot) {
    // Left edge 100, width 690 and the natural logarithm of 20000 / 20, the span of the frequency
    // axis.
    const EqPlotAxis axis{100.0f, 690.0f, static_cast<float>(std::log(1000.0))};
    EXPECT_FLOAT_EQ(EqPlotX(axis, 20.0), 100.0f);
    EXPECT_NEAR(EqPlotX(axis, 20000.0), 790.0f, 1e-3f);
    // 632.45 is the square root of 20 x 20000, the middle on a logarithmic axis: 100 + 690 / 2 =
    // 445.
    EXPECT_NEAR(EqPlotX(axis, 632.45), 445.0f, 0.01f);
    EXPECT_FLOAT_EQ(EqPlotX(axis, 0.0), EqPlotX(axis, 1.0)) << "frequencies below 1 Hz count as 1";
    EXPECT_NEAR(EqPlotFrequency(axis, 445.0f), 632.45, 0.01);
    // The half height of 20 stands for 20 dB, so 10 dB lies 50 - 20 x 10 / 20 = 40. Levels of 35
    // and -35 are held to 20 and -20, which gives the edges 30 and 70; not-a-number goes to the
    // lower edge.
    EXPECT_FLOAT_EQ(EqPlotY(50.0f, 40.0f, 10.0f), 40.0f);
    EXPECT_FLOAT_EQ(EqPlotY(50.0f, 40.0f, 35.0f), 30.0f);
    EXPECT_FLOAT_EQ(EqPlotY(50.0f, 40.0f, -35.0f), 70.0f);
    EXPECT_FLOAT_EQ(EqPlotY(50.0f, 40.0f, std::nanf("")), 70.0f);
}

TEST(EqCurveTest, The160PointsAreTheResponseClampedTo20Db) {
    SyncEvent eq;
    eq.eqLowCut = 200.0f;
    eq.eqBell1 = {1000.0f, 18.0f, 0.5f};
    eq.eqBell2 = {900.0f, 12.0f, 0.7f};  // overlapping boosts pass +20 dB
    // A width of 318 over the 159 gaps between 160 points makes 2 pixels per point.
    const EqPlotAxis axis{10.0f, 318.0f, static_cast<float>(std::log(1000.0))};
    ImVec2 points[kEqCurvePoints];
    ComputeEqCurvePoints(eq, 48000.0, axis, 100.0f, 80.0f, points);
    // The expected curve is worked out separately: each point's x is turned back into a frequency
    // and the response is evaluated there.
    const FilterBiquadSet filters = DesignFilterBiquads(MakeEQDesign(eq), 48000.0);
    // Records that the response really passes 20 dB somewhere; otherwise the upper clamp would go
    // untested without anyone noticing.
    bool clamped = false;
    for (int i = 0; i < kEqCurvePoints; ++i) {
        EXPECT_NEAR(points[i].x, 10.0f + 2.0f * i, 1e-3f);
        const float db = EQResponseDb(filters, EqPlotFrequency(axis, points[i].x), 48000.0);
        clamped = clamped || db > 20.0f;
        EXPECT_NEAR(points[i].y, 100.0f - 40.0f * std::clamp(db, -20.0f, 20.0f) / 20.0f, 1e-3f) << i;
    }
    EXPECT_TRUE(clamped);
    // 100 + 80 / 2 = 140, the lower edge of the plot.
    EXPECT_NEAR(points[0].y, 140.0f, 1e-3f) << "the low cut pulls 20 Hz to the bottom";
}

TEST(EqHandleTest, CutsRideOnTheCurveOrWaitAtTheirParkingPlaces) {
    SyncEvent eq;
    eq.eqLowCut = 100.0f;
    eq.eqBell1 = {500.0f, 6.0f, 1.0f};
    const FilterBiquadSet filters = BuildEqFilterSet(eq, 48000.0);
    EqHandlePlot plot;
    // The plot points at `eq`, so the changes made to it further down are seen without filling the
    // plot again.
    plot.eq = &eq;
    plot.axis = EqPlotAxis{0.0f, 600.0f, static_cast<float>(std::log(1000.0))};
    plot.centreY = 50.0f;
    plot.height = 80.0f;
    plot.filters = &filters;
    plot.lowPark = ImVec2(0.0f, 50.0f);
    plot.highPark = ImVec2(600.0f, 50.0f);
    bool on = false;
    const ImVec2 low = EqHandlePosition(plot, kEqHandleLowCut, &on);
    EXPECT_TRUE(on);
    EXPECT_FLOAT_EQ(low.x, EqPlotX(plot.axis, 100.0));
    EXPECT_FLOAT_EQ(low.y, EqPlotY(50.0f, 80.0f, EQResponseDb(filters, 100.0, 48000.0)));
    EXPECT_GT(low.y, 50.0f) << "a cut is down at its corner";
    // The high cut was never set, and its value of 0 means off, so it waits at its parking place.
    const ImVec2 high = EqHandlePosition(plot, kEqHandleHighCut, &on);
    EXPECT_FALSE(on);
    EXPECT_EQ(high.x, 600.0f);
    EXPECT_EQ(high.y, 50.0f);
    const ImVec2 bell = EqHandlePosition(plot, kEqHandleBell1, &on);
    EXPECT_TRUE(on);
    // 38 here. The place comes from the bell's gain, not from the summed response, which the low
    // cut and the other bell also shape.
    EXPECT_FLOAT_EQ(bell.y, 50.0f - 40.0f * 6.0f / 20.0f) << "a bell sits at its own gain";
    // The filters are not rebuilt for this, and need not be, as a bell's place does not use them.
    // The gain of -30 is held to -20, so the handle lies at 50 + 40 = 90.
    eq.eqBell2.gain = -30.0f;
    EXPECT_FLOAT_EQ(EqHandlePosition(plot, kEqHandleBell2, &on).y, 90.0f);
    EXPECT_TRUE(on);
    eq.eqLowCut = 0.0f;
    EXPECT_EQ(EqHandlePosition(plot, kEqHandleLowCut, &on).x, 0.0f) << "a low cut at 0 is off and parked";
    EXPECT_FALSE(on);
}

EqHitInput HitPlot() {
    EqHitInput in;
    // In handle order, with the cuts outermost and the bells between them. Both bells are on and
    // both cuts off; a test changes just what it needs.
    in.positions = {ImVec2(0, 50), ImVec2(200, 40), ImVec2(400, 60), ImVec2(600, 50)};
    in.enabled = {false, true, true, false};
    in.top = 0.0f;
    in.bottom = 100.0f;
    in.left = 0.0f;
    in.right = 600.0f;
    in.zone = 5.0f;
    return in;
}

TEST(EqHitTest, BellsWinOverCutsAndBellOneOverBellTwo) {
    EqHitInput in = HitPlot();
    // With both bells on one spot the distances are equal, and the order of the handles has to
    // decide.
    in.positions[kEqHandleBell2] = in.positions[kEqHandleBell1];
    in.mouse = ImVec2(201, 41);
    EXPECT_EQ(HitTestEqHandle(in, 8.0f), kEqHandleBell1) << "a tie goes to bell 1";
    // Bell 2 is now 0.71 from the mouse and bell 1 is 1.41, so distance decides before order does.
    in.positions[kEqHandleBell2] = ImVec2(200.5f, 40.5f);
    EXPECT_EQ(HitTestEqHandle(in, 8.0f), kEqHandleBell2) << "a strictly nearer bell 2 wins";

    in = HitPlot();
    in.enabled[kEqHandleLowCut] = true;
    // The low cut's handle and its line both pass through bell 2, so a cut tested first would win
    // here.
    in.positions[kEqHandleLowCut] = in.positions[kEqHandleBell2];
    in.lowLineX = 400.0f;
    in.mouse = ImVec2(400, 60);
    EXPECT_EQ(HitTestEqHandle(in, 8.0f), kEqHandleBell2) << "bells before cuts";
    // 100 away from both bells and from the low cut's line, with both edge zones far off.
    in.mouse = ImVec2(300, 60);
    EXPECT_EQ(HitTestEqHandle(in, 8.0f), -1);
    // Exactly 8 to the right of bell 1, which equals the radius passed in.
    in.mouse = ImVec2(208, 40);
    EXPECT_EQ(HitTestEqHandle(in, 8.0f), -1) << "the radius itself is outside";
}

TEST(EqHitTest, CutLinesAndEdgeZonesTakeTheRest) {
    struct Case {
        bool lowOn, highOn;
        ImVec2 mouse;
        int expected;
    } cases[] = {
        {false, false, {4, 80}, kEqHandleLowCut},    // the low cut off: its edge zone
        {false, false, {5, 80}, kEqHandleLowCut},
        {false, false, {6, 80}, -1},
        {false, false, {596, 80}, kEqHandleHighCut},
        {false, false, {4, 101}, -1},                // below the plot
        {false, false, {4, -1}, -1},                 // above it
        {true, false, {103, 90}, kEqHandleLowCut},   // anywhere along its line
        {true, false, {4, 90}, -1},                  // a cut that is on leaves its edge
        {true, true, {302, 90}, kEqHandleLowCut},    // lines 4 apart, a tie goes to the low cut
        {true, true, {303, 90}, kEqHandleHighCut},
    };
    for (const Case& c : cases) {
        EqHitInput in = HitPlot();
        in.enabled[kEqHandleLowCut] = c.lowOn;
        in.enabled[kEqHandleHighCut] = c.highOn;
        // The handles of the cuts are moved out of reach, so a hit can come only from a line or an
        // edge zone.
        in.positions[kEqHandleLowCut] = ImVec2(-100, -100);
        in.positions[kEqHandleHighCut] = ImVec2(-100, -100);
        // With both cuts on, the lines stand at 300 and 304. A mouse at 302 is 2 from each, so the
        // tie rule decides; at 303 it is 3 from the low line and 1 from the high one.
        in.lowLineX = c.highOn ? 300.0f : 100.0f;
        in.highLineX = 304.0f;
        in.mouse = c.mouse;
        EXPECT_EQ(HitTestEqHandle(in, 8.0f), c.expected) << c.mouse.x << "," << c.mouse.y;
    }
}

class EqHandleEditTest : public ModelFixture {
protected:
    void SetUp() override {
        ModelFixture::SetUp();
        // The handles being dragged are global state, so a swap in one test must not reach the
        // next.
        GetEqDragHandles() = EqDragHandles{};
        // Both flags start cleared, so a test can see whether an edit turns the export on.
        model().exportEQ = model().exportEQDecided = false;
    }
    void TearDown() override {
        GetEqDragHandles() = EqDragHandles{};
        ModelFixture::TearDown();
    }
};

TEST_F(EqHandleEditTest, DraggingBellOneAboveBellTwoSwapsThemEverywhere) {
    model().events.resize(3);
    SyncEvent& e = model().events[0];
    e.eqBell1 = {4000.0f, 6.0f, 2.0f};  // dragged up past bell 2
    e.eqBell2 = {3000.0f, -3.0f, 0.5f};
    model().events[1].eqBell1 = {100.0f, 1.0f, 1.0f};
    model().events[1].eqBell2 = {200.0f, 2.0f, 1.0f};
    GetEqDragHandles().panel = kEqHandleBell1;
    GetEqDragHandles().graph = kEqHandleBell1;
    const int32_t edits = TestProject().mixer.eqChangeCount.load();
    // Of the listed events, 0 is the edited one, 1 receives the change, and 7 does not exist among
    // the three and has to be skipped.
    ApplyEqHandleEdit(TestProject(), 0, kEqHandleBell1, {0, 1, 7});

    EXPECT_EQ(e.eqBell1.freq, 3000.0f);
    EXPECT_EQ(e.eqBell2.freq, 4000.0f);
    EXPECT_EQ(e.eqBell2.q, 2.0f);
    // After the swap the dragged bell is called bell 2. If the drag state kept the old handle, the
    // next mouse movement would pull the other bell.
    EXPECT_EQ(GetEqDragHandles().panel, kEqHandleBell2) << "the drag goes on with the same bell";
    EXPECT_EQ(GetEqDragHandles().graph, kEqHandleBell2);
    const SyncEvent& other = model().events[1];
    // Event 1 began with bells at 100 and 200. The swap makes that 200 and 100, then the dragged
    // bell replaces bell 2: 200 and 4000.
    EXPECT_EQ(other.eqBell1.freq, 200.0f) << "the other event swapped too";
    EXPECT_EQ(other.eqBell2.freq, 4000.0f) << "and took the dragged bell";
    EXPECT_EQ(other.eqBell2.gain, 6.0f);
    EXPECT_EQ(model().events[2].eqBell1.freq, kDefaultEqBell1.freq) << "an unlisted event is left alone";
    EXPECT_TRUE(ProjectModified());
    // One count for the whole edit, however many events it touches.
    EXPECT_EQ(TestProject().mixer.eqChangeCount.load(), edits + 1);
    EXPECT_TRUE(model().exportEQ);
    EXPECT_TRUE(model().exportEQDecided) << "decided once, like the other equaliser edits";
}

TEST_F(EqHandleEditTest, AHandleIsCopiedWithoutASwapAndTheUsersExportChoiceStays) {
    model().events.resize(2);
    model().events[0].eqLowCut = 120.0f;
    model().events[0].eqHighCut = 9000.0f;
    // Once decided, an edit may no longer switch the export on, although the equaliser is now in
    // use.
    model().exportEQDecided = true;
    GetEqDragHandles().panel = kEqHandleBell1;
    ApplyEqHandleEdit(TestProject(), 0, kEqHandleLowCut, {0, 1});
    EXPECT_EQ(model().events[1].eqLowCut, 120.0f);
    EXPECT_EQ(model().events[1].eqHighCut, 0.0f) << "only the edited handle is copied";
    EXPECT_EQ(GetEqDragHandles().panel, kEqHandleBell1);
    EXPECT_FALSE(model().exportEQ);
    ApplyEqHandleEdit(TestProject(), 0, kEqHandleHighCut, {0, 1});
    EXPECT_EQ(model().events[1].eqHighCut, 9000.0f);
    model().events[0].eqBell2 = {5000.0f, 4.0f, 3.0f};
    // The source event is not in its own list; its bell is still copied to event 1.
    ApplyEqHandleEdit(TestProject(), 0, kEqHandleBell2, {1});
    EXPECT_EQ(model().events[1].eqBell2.q, 3.0f);
    EXPECT_EQ(model().events[1].eqBell1.freq, kDefaultEqBell1.freq);
    // Marked as saved first, since the edits above left the project modified and would hide what
    // the invalid call does.
    MarkTestProjectSaved();
    ApplyEqHandleEdit(TestProject(), 5, kEqHandleBell2, {0, 1});
    EXPECT_FALSE(ProjectModified()) << "an invalid event changes nothing";
}

class EqPlotDrawTest : public ::testing::Test {
protected:
    void SetUp() override { headless::CreateContext(); }
    void TearDown() override { ImGui::DestroyContext(); }
};

TEST_F(EqPlotDrawTest, TheFillRisesFromTheBaselineWithAQuarterOfItsAlphaThere) {
    uint32_t colors[kEqSpectrumBands];
    // Each band gets a colour of its own, so its vertices can be found again by colour. The alpha
    // given here is replaced by the one passed to the fill.
    for (int k = 0; k < kEqSpectrumBands; ++k) colors[k] = 0xFF000000u | static_cast<uint32_t>(k + 1);
    float levels[kEqSpectrumBands];
    for (float& l : levels) l = -100.0f;
    levels[10] = -12.0f;
    levels[11] = 0.0f;
    levels[12] = std::nanf("");
    EqFillPlot plot;
    plot.axis = EqPlotAxis{0.0f, 300.0f, static_cast<float>(std::log(1000.0))};
    plot.refY = 200.0f;
    plot.height = 100.0f;
    plot.baselineY = 200.0f;
    plot.colors = colors;
    int first = 0;
    std::vector<drawrec::Shape> shapes;
    drawrec::InFrame([&](ImDrawList* dl) {
        plot.drawList = dl;
        first = dl->VtxBuffer.Size;
        DrawEqSpectrumFill(plot, levels, 0);
        EXPECT_EQ(dl->VtxBuffer.Size, first) << "no alpha, no drawing";
        DrawEqSpectrumFill(plot, levels, 81);
        EXPECT_EQ(dl->VtxBuffer.Size - first, 30 * 4);
        EXPECT_EQ(dl->IdxBuffer.Size > 0, true);
        shapes = drawrec::ShapesFrom(*dl, first);
    });
    const drawrec::Shape* top10 = drawrec::Find(shapes, (81u << 24) | 11u);
    // Band 10 has colour 11, here with the alpha of 81 at its level.
    ASSERT_NE(top10, nullptr);
    EXPECT_FLOAT_EQ(top10->min.y, 200.0f - 85.0f) << "-12 dB reaches 85 %";
    const drawrec::Shape* top11 = drawrec::Find(shapes, (81u << 24) | 12u);
    ASSERT_NE(top11, nullptr);
    // The same height as -12 dB, so 85 % of the plot is the most a level can reach.
    EXPECT_FLOAT_EQ(top11->min.y, 115.0f) << "louder is clamped";
    const drawrec::Shape* nan = drawrec::Find(shapes, (81u << 24) | 13u);
    ASSERT_NE(nan, nullptr);
    EXPECT_FLOAT_EQ(nan->min.y, 200.0f) << "not a number lies on the baseline";
    // The baseline vertices carry a quarter of the alpha: 81 / 4 = 20.25, cut to 20.
    const drawrec::Shape* bottom = drawrec::Find(shapes, (20u << 24) | 11u);
    ASSERT_NE(bottom, nullptr);
    EXPECT_FLOAT_EQ(bottom->min.y, 200.0f);
    EXPECT_FLOAT_EQ(top10->min.x, EqPlotX(plot.axis, ThirdOctaveCentre(10)));
    // Each point's colour stays at its own x, at the level and on the baseline.
    EXPECT_FLOAT_EQ(top10->max.x, top10->min.x);
    EXPECT_FLOAT_EQ(bottom->max.x, top10->min.x);
    EXPECT_FLOAT_EQ(bottom->min.x, top10->min.x);
}

TEST_F(EqPlotDrawTest, TheHoverTestWidensByTheTouchPaddingAndExcludesTheFarEdges) {
    // The padding of 2 widens the box to 8..22. The near edges belong to it and the far ones do
    // not, so 8 and 21.9 are inside while 7.9 and 22 are outside.
    ImGui::GetStyle().TouchExtraPadding = ImVec2(2.0f, 2.0f);
    const ImVec2 min(10, 10), max(20, 20);
    struct Case {
        ImVec2 mouse;
        bool enabled, inside;
    } cases[] = {{{15, 15}, true, true},  {{15, 15}, false, false}, {{8, 8}, true, true},
                 {{7.9f, 15}, true, false}, {{21.9f, 15}, true, true}, {{22, 15}, true, false},
                 {{15, 22}, true, false}};
    for (const Case& c : cases) {
        // Set straight in the input state, so no frame has to run before the mouse is tested.
        ImGui::GetIO().MousePos = c.mouse;
        EXPECT_EQ(MouseInRectIf(c.enabled, min, max), c.inside) << c.mouse.x << "," << c.mouse.y;
    }
}

}  // namespace
