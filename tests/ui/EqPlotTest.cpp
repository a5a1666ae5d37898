// The equaliser plot in real toolkit frames without a window: dragging the
// cuts and bells, presses on empty plot, the wheel's undo steps, the
// double-click reset and the muted plot; the response sums and the value
// grid's parsing, limits and formats; the EQ button's miniature.
#include "ui/events/EqPlot.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <limits>
#include <string>

#include "ModelFixture.h"
#include "core/InterfaceClock.h"
#include "engine/Equaliser.h"
#include "imgui.h"
#include "imgui_internal.h"
#include "platform/HeadlessImGui.h"
#include "ui/events/EqPlotServices.h"
#include "ui/events/EqValueGrid.h"
#include "tests/common/TestProject.h"

namespace {

// Interface time in seconds, moved by hand. It is a global because SetInterfaceClock is handed a
// plain function, which cannot reach a fixture member; SetUp puts it back to 100 so that no test
// inherits another's time.
double g_eqTestClock = 100.0;
double EqTestClock() { return g_eqTestClock; }

// Two events of 2 s are the listed ones, and each Frame draws the plot once for them. A test
// writes event fields, calls Frame so the plot sees them, turns hertz and decibels into pixels
// with X and Y, then moves the mouse.
class EqPlotTest : public ModelFixture {
protected:
    void SetUp() override {
        ModelFixture::SetUp();
        headless::CreateContext();
        headless::MouseAway();
        GetEqPlotState() = EqPlotState{};
        GetEqGridState() = EqGridState{};
        GetEqDragHandles() = EqDragHandles{};
        SetInterfaceClock(&EqTestClock);
        g_eqTestClock = 100.0;
        model().events.resize(2);
        for (SyncEvent& e : model().events) e.duration = 2.0f;
        targets_ = {0, 1};
        // The first frame lays out the plot, so plotMin and plotMax hold a real rectangle before a
        // test asks X, Y or Top for a position.
        Frame();
    }
    // These states are global and outlive the ImGui context. Left alone, a held handle or a
    // running tap would reach the next test.
    void TearDown() override {
        ImGui::DestroyContext();
        SetInterfaceClock(nullptr);
        TestProject().mixer.captureVoice.store(-1);
        GetEqSpectrumAnalyser().eventIndex = -1;
        GetEqPlotState() = EqPlotState{};
        GetEqGridState() = EqGridState{};
        GetEqDragHandles() = EqDragHandles{};
        ModelFixture::TearDown();
    }
    void Frame(float wheel = 0.0f) {
        ImGuiIO& io = ImGui::GetIO();
        // ImGui takes the wheel from io during NewFrame, so it is set before that and cleared
        // after Render to count for one frame only.
        io.MouseWheel = wheel;
        ImGui::NewFrame();
        ImGui::SetNextWindowPos(ImVec2(0, 0));
        ImGui::SetNextWindowSize(ImVec2(640, 420));
        ImGui::Begin("Inspector", nullptr, ImGuiWindowFlags_NoTitleBar | ImGuiWindowFlags_NoResize |
                                               ImGuiWindowFlags_NoMove | ImGuiWindowFlags_NoSavedSettings);
        DrawEQPlot(TestProject(), ImGui::GetWindowDrawList(), ImVec2(10, 10), ImVec2(630, 410), targets_, 0);
        ImGui::End();
        ImGui::Render();
        io.MouseWheel = 0.0f;
    }
    static EqPlotAxis Axis() {
        const EqPlotState& s = GetEqPlotState();
        // Built from the rectangle of the last drawn frame, so press positions follow a changed
        // layout. The third value is the natural log of 1000, about 6.9: the right end of the axis
        // is 1000 times the frequency of the left.
        return EqPlotAxis{s.plotMin.x, s.plotMax.x - s.plotMin.x, static_cast<float>(std::log(1000.0))};
    }
    static float X(double hz) { return EqPlotX(Axis(), hz); }
    static float Y(float db) {
        const EqPlotState& s = GetEqPlotState();
        return EqPlotY((s.plotMin.y + s.plotMax.y) * 0.5f, s.plotMax.y - s.plotMin.y, db);
    }
    // Four pixels inside the top edge. The cut tests press and move at this height, so only the
    // frequency changes during their drags.
    static float Top() { return GetEqPlotState().plotMin.y + 4.0f; }
    // Press at from, move to each point in turn, then let go.
    void Drag(ImVec2 from, std::initializer_list<ImVec2> path) {
        // One frame with the button up comes first, so the plot has seen the pointer there before
        // the press arrives.
        headless::MouseAt(from, false);
        Frame();
        headless::MouseAt(from, true);
        Frame();
        for (ImVec2 p : path) {
            headless::MouseAt(p, true);
            Frame();
        }
        // The release is at the last point, so letting go adds no movement. An empty path has no
        // last element to read, so the release falls back to the starting point.
        headless::MouseAt(path.size() ? *(path.end() - 1) : from, false);
        Frame();
        headless::MouseAway();
        Frame();
    }
    // With no path this is four frames: hover, press, release, away.
    void Click(ImVec2 at) { Drag(at, {}); }
    SyncEvent& e() { return model().events[0]; }
    std::vector<int> targets_;
};

TEST_F(EqPlotTest, ALowCutDraggedPastTheHighCutStopsThereAndTheOtherWayRound) {
    e().eqHighCut = 5000.0f;
    e().eqLowCut = 100.0f;
    Frame();
    // 3000 Hz is still below the high cut and 8000 Hz is past it, so a result of exactly 5000
    // comes from the limit and not from the pointer.
    Drag(ImVec2(X(100), Top()), {ImVec2(X(3000), Top()), ImVec2(X(8000), Top())});
    EXPECT_EQ(e().eqLowCut, 5000.0f);
    EXPECT_EQ(model().events[1].eqLowCut, 5000.0f) << "copied to the listed event";
    EXPECT_EQ(UndoDepth(), 1u) << "one step for the drag";

    // The first drag left both cuts at 5000 Hz. Moving the low cut to 300 parts them again, and
    // the frame redraws the handles before the next press.
    e().eqLowCut = 300.0f;
    Frame();
    Drag(ImVec2(X(5000), Top()), {ImVec2(X(1000), Top()), ImVec2(X(100), Top())});
    EXPECT_EQ(e().eqHighCut, 300.0f);
}

TEST_F(EqPlotTest, CutsTurnOffAtTheirEndStops) {
    e().eqLowCut = 200.0f;
    e().eqHighCut = 5000.0f;
    Frame();
    // 10 Hz and, below, 30 kHz lie beyond the plot's ends, so the pointer overshoots the edge as a
    // quick drag would. A cut stores off as 0 rather than as the edge frequency.
    Drag(ImVec2(X(200), Top()), {ImVec2(X(100), Top()), ImVec2(X(10), Top())});
    EXPECT_EQ(e().eqLowCut, 0.0f) << "the left edge is off";
    Drag(ImVec2(X(5000), Top()), {ImVec2(X(10000), Top()), ImVec2(X(30000), Top())});
    EXPECT_EQ(e().eqHighCut, 0.0f) << "the right edge is off";

    // The end stop is tested before rounding: 20.8 and 20.9 would both round to 21, yet 20.8 turns
    // the cut off. Under 1 kHz the step is one hertz, so 456.4 gives 456. At its far end a cut is
    // limited instead of turned off: 99999 gives 16000 for the low cut and 5 gives 20 for the high
    // cut.
    EXPECT_EQ(EqLowCutForDrag(20.8, 0.0f), 0.0f);
    EXPECT_EQ(EqLowCutForDrag(20.9, 0.0f), 21.0f);
    EXPECT_EQ(EqLowCutForDrag(1234.0, 0.0f), 1230.0f) << "tens of hertz from 1 kHz up";
    EXPECT_EQ(EqLowCutForDrag(99999.0, 0.0f), 16000.0f);
    EXPECT_EQ(EqHighCutForDrag(19200.0, 0.0f), 0.0f);
    EXPECT_EQ(EqHighCutForDrag(19190.0, 0.0f), 19190.0f);
    EXPECT_EQ(EqHighCutForDrag(5.0, 0.0f), 20.0f);
    EXPECT_EQ(EqHighCutForDrag(456.4, 0.0f), 456.0f);
}

TEST_F(EqPlotTest, APressOnEmptyPlotPlacesAnUnusedBellOnly) {
    e().eqBell1 = EqBell{1000.0f, 6.0f, 1.0f};
    e().eqBell2 = EqBell{3000.0f, -4.0f, 2.0f};
    Frame();
    Click(ImVec2(X(200), Y(-12.0f)));
    EXPECT_EQ(e().eqBell1.freq, 1000.0f);
    EXPECT_EQ(e().eqBell2.freq, 3000.0f);
    EXPECT_EQ(UndoDepth(), 0u) << "both bells in use: nothing happens";

    // A bell counts as unused when its gain is 0, whatever its frequency and q. This frees bell 2
    // for the next press.
    e().eqBell2.gain = 0.0f;
    Frame();
    const ImVec2 at(X(1200), Y(-12.0f));
    Click(at);
    EXPECT_EQ(e().eqBell1.freq, 1000.0f) << "bell 1 is nearer but in use";
    EXPECT_EQ(e().eqBell1.gain, 6.0f);
    // Pointer positions only approximate a value, so placed or dragged frequencies are checked to
    // one percent and gains to 0.3 dB.
    EXPECT_NEAR(e().eqBell2.freq, 1200.0f, 12.0f);
    EXPECT_NEAR(e().eqBell2.gain, -12.0f, 0.3f);
    EXPECT_EQ(e().eqBell2.q, 2.0f) << "q kept";
    EXPECT_EQ(UndoDepth(), 1u);

    // Both bells have gain again after the click, so none is free. Below, with both unused, the
    // nearer one is chosen: 900 is closer to 1000, 1150 closer to 1200.
    EXPECT_EQ(EqBellForPress(e(), 1000.0), -1);
    SyncEvent unused;
    unused.eqBell1 = EqBell{1000.0f, 0.0f, 1.0f};
    unused.eqBell2 = EqBell{1200.0f, 0.0f, 1.0f};
    EXPECT_EQ(EqBellForPress(unused, 900.0), kEqHandleBell1);
    EXPECT_EQ(EqBellForPress(unused, 1150.0), kEqHandleBell2);
    unused.eqBell2.freq = 1000.0f;
    EXPECT_EQ(EqBellForPress(unused, 1150.0), kEqHandleBell1) << "a tie goes to bell 1";
}

// Bell 1 is kept as the lower in frequency. When a drag crosses the other bell the two trade
// places, and the held handle must change with them, or the next move would pull the wrong bell.
TEST_F(EqPlotTest, DraggingBellOneAboveBellTwoSwapsThemAndKeepsTheHandle) {
    e().eqBell1 = EqBell{500.0f, 6.0f, 1.0f};
    e().eqBell2 = EqBell{2000.0f, -6.0f, 2.0f};
    // The second event gets the same pair, so its own swap can be seen: its bell 1 must go from
    // 500 to 2000 Hz.
    model().events[1].eqBell1 = e().eqBell1;
    model().events[1].eqBell2 = e().eqBell2;
    Frame();
    const ImVec2 from(X(500), Y(6.0f));
    headless::MouseAt(from, false);
    Frame();
    headless::MouseAt(from, true);
    Frame();
    headless::MouseAt(ImVec2(X(4000), Y(6.0f)), true);
    Frame();
    EXPECT_EQ(GetEqDragHandles().panel, kEqHandleBell2) << "the drag follows its bell";
    EXPECT_NEAR(e().eqBell2.freq, 4000.0f, 40.0f);
    EXPECT_EQ(e().eqBell2.gain, 6.0f);
    EXPECT_EQ(e().eqBell1.freq, 2000.0f);
    EXPECT_EQ(model().events[1].eqBell1.freq, 2000.0f) << "the listed event's bells swap too";
    // A second move after the swap shows that the new handle is really in use. 3000 Hz is still
    // above 2000, so the bells do not trade back.
    headless::MouseAt(ImVec2(X(3000), Y(3.0f)), true);
    Frame();
    EXPECT_NEAR(e().eqBell2.freq, 3000.0f, 30.0f);
    EXPECT_NEAR(e().eqBell2.gain, 3.0f, 0.3f);
    EXPECT_EQ(e().eqBell1.freq, 2000.0f);
    headless::MouseAt(ImVec2(X(3000), Y(3.0f)), false);
    Frame();
    EXPECT_EQ(GetEqDragHandles().panel, -1);
}

// The clock reads 100.0, 100.5 and 101.2 at the three notches: a gap of 0.5 s joins the open undo
// step, one of 0.7 s starts another. The expected q values match a factor of 1.12 per notch
// rounded to hundredths: 1.12 x 1.12 = 1.2544, kept as 1.25, and 1.25 / 1.12 is back at 1.12.
TEST_F(EqPlotTest, WheelStepsCloseTogetherAreOneUndoStep) {
    e().eqBell1 = EqBell{1000.0f, 6.0f, 1.0f};
    Frame();
    headless::MouseAt(ImVec2(X(1000), Y(6.0f)), false);
    Frame();
    Frame(1.0f);
    EXPECT_EQ(UndoDepth(), 1u);
    EXPECT_FLOAT_EQ(e().eqBell1.q, 1.12f);
    g_eqTestClock += 0.5;
    Frame(1.0f);
    EXPECT_EQ(UndoDepth(), 1u) << "0.5 s later: the same step";
    EXPECT_FLOAT_EQ(e().eqBell1.q, 1.25f);
    g_eqTestClock += 0.7;
    Frame(-1.0f);
    EXPECT_EQ(UndoDepth(), 2u) << "after 0.7 s: a new step";
    EXPECT_FLOAT_EQ(e().eqBell1.q, 1.12f);
}

TEST_F(EqPlotTest, ADoubleClickOnABellZeroesItsGainOnly) {
    e().eqBell1 = EqBell{1000.0f, 6.0f, 2.5f};
    Frame();
    const ImVec2 at(X(1000), Y(6.0f));
    Click(at);
    // ImGui compares the time and place of two presses, so this one makes a double-click with the
    // press inside Click, even though the pointer went away in between.
    headless::MouseAt(at, true);
    Frame();
    headless::MouseAt(at, false);
    Frame();
    EXPECT_EQ(e().eqBell1.gain, 0.0f);
    EXPECT_EQ(e().eqBell1.freq, 1000.0f);
    EXPECT_EQ(e().eqBell1.q, 2.5f);
    EXPECT_EQ(model().events[1].eqBell1.gain, 0.0f);
}

TEST_F(EqPlotTest, WithEveryListedEventMutedThePlotIgnoresTheMouse) {
    e().eqBell1 = EqBell{1000.0f, 6.0f, 1.0f};
    e().muted = true;
    model().events[1].muted = true;
    Frame();
    headless::MouseAt(ImVec2(X(1000), Y(6.0f)), false);
    Frame();
    EXPECT_EQ(GetEqPlotState().eqPlotBand, -1) << "no hover";
    // Tries both ways of editing, dragging a bell and pressing on empty plot. Neither may change
    // an event or leave an undo step.
    Drag(ImVec2(X(1000), Y(6.0f)), {ImVec2(X(3000), Y(-6.0f))});
    Click(ImVec2(X(200), Y(-10.0f)));
    EXPECT_EQ(e().eqBell1.freq, 1000.0f);
    EXPECT_EQ(e().eqBell2.gain, 0.0f);
    EXPECT_EQ(UndoDepth(), 0u);

    model().events[1].muted = false;
    Frame();
    headless::MouseAt(ImVec2(X(1000), Y(6.0f)), false);
    Frame();
    EXPECT_EQ(GetEqPlotState().eqPlotBand, kEqHandleBell1) << "one listed event that plays is enough";
}

// The release check looks back one frame, since it may run before the plot has had its turn in the
// current one. The first bare frame therefore keeps the tap, and the second, following a frame
// without the plot, lets it go.
TEST_F(EqPlotTest, TheAnalysisTapFollowsThePlotOnlyWhileItIsDrawn) {
    Frame();
    EXPECT_EQ(TestProject().mixer.captureVoice.load(), 0);
    ImGui::NewFrame();
    ReleaseEqTapWhenHidden(TestProject());  // the previous frame drew the plot
    ImGui::Render();
    EXPECT_EQ(TestProject().mixer.captureVoice.load(), 0);
    ImGui::NewFrame();
    ReleaseEqTapWhenHidden(TestProject());
    ImGui::Render();
    EXPECT_EQ(TestProject().mixer.captureVoice.load(), -1) << "a frame passed without the plot";
    EXPECT_EQ(GetEqSpectrumAnalyser().eventIndex, -1);
}

TEST(EqResponseTest, OneBellSumsAndEdgeCases) {
    SyncEvent e;
    e.eqBell1 = EqBell{1000.0f, 6.0f, 1.0f};
    e.eqBell2 = EqBell{1000.0f, 0.0f, 1.0f};
    ChannelEQ design = MakeEQDesign(e);
    // Limits the design to bell 1. At its centre frequency a bell's response equals its gain,
    // hence 6 dB at 1000 Hz.
    design.bellCount = 1;
    const FilterBiquadSet one = DesignFilterBiquads(design, 48000.0);
    EXPECT_NEAR(EQResponseDb(one, 1000.0, 48000.0), 6.0f, 0.01f);
    // With no filters nothing is changed, which is 0 dB.
    EXPECT_EQ(EQResponseDb(FilterBiquadSet{}, 1000.0, 48000.0), 0.0f);
    FilterBiquadSet zero;
    zero.count = 1;
    zero.biquads[0] = BiquadCoefficients{};
    // A zero numerator gives a magnitude of 0, whose logarithm is minus infinity; the response
    // stops at -200 dB instead. The NaN check after it keeps the drawn height finite by placing
    // NaN where -20 dB goes.
    zero.biquads[0].b0 = zero.biquads[0].b1 = zero.biquads[0].b2 = 0.0;
    EXPECT_EQ(EQResponseDb(zero, 1000.0, 48000.0), -200.0f);
    EXPECT_EQ(EqPlotY(50.0f, 100.0f, std::numeric_limits<float>::quiet_NaN()), EqPlotY(50.0f, 100.0f, -20.0f));
}

TEST(EqPlotHelpersTest, SortingAndWeightPositions) {
    SyncEvent e;
    e.eqBell1 = EqBell{3000.0f, 2.0f, 1.5f};
    e.eqBell2 = EqBell{200.0f, -3.0f, 0.7f};
    // Sorting moves whole bells, gain and q included, and returns true only if it swapped them.
    // The second call finds them in order.
    EXPECT_TRUE(SortEQBells(e));
    EXPECT_EQ(e.eqBell1.freq, 200.0f);
    EXPECT_EQ(e.eqBell1.gain, -3.0f);
    EXPECT_EQ(e.eqBell2.q, 1.5f);
    EXPECT_FALSE(SortEQBells(e));
    const struct {
        double hz;
        float position;
    } cases[] = {{20.0, 0.1f}, {150.0, 0.3f}, {750.0, 0.5f}, {2000.0, 0.7f}, {6000.0, 0.9f}, {5.0, 0.0f}, {20000.0, 1.0f}};
    // Frequencies outside the listed points are held at the ends: 5 Hz gives 0 and 20 kHz gives 1.
    // Between points the position lies between theirs, so 400 Hz falls between 0.3 at 150 Hz and
    // 0.5 at 750 Hz.
    for (const auto& c : cases) EXPECT_NEAR(EqWeightPositionForFrequency(c.hz), c.position, 1e-4f) << c.hz;
    EXPECT_GT(EqWeightPositionForFrequency(400.0), 0.3f);
    EXPECT_LT(EqWeightPositionForFrequency(400.0), 0.5f);
}

TEST(EqValueGridTest, TypedFrequencies) {
    float hz = -1.0f;
    EXPECT_TRUE(ParseEqTypedFrequency("1,5k", 20.0f, 16000.0f, &hz));
    EXPECT_EQ(hz, 1500.0f);
    EXPECT_TRUE(ParseEqTypedFrequency("2 K", 20.0f, 16000.0f, &hz));
    EXPECT_EQ(hz, 2000.0f);
    // Set to a value no parse can return, so the check below shows that rejected text leaves the
    // output untouched.
    hz = -1.0f;
    EXPECT_FALSE(ParseEqTypedFrequency("abc", 20.0f, 16000.0f, &hz));
    EXPECT_FALSE(ParseEqTypedFrequency("", 20.0f, 16000.0f, &hz));
    EXPECT_FALSE(ParseEqTypedFrequency("inf", 20.0f, 16000.0f, &hz));
    EXPECT_EQ(hz, -1.0f);
    EXPECT_TRUE(ParseEqTypedFrequency("25000", 20.0f, 20000.0f, &hz));
    EXPECT_EQ(hz, 20000.0f);

    SyncEvent e;
    e.eqHighCut = 5000.0f;
    // hz still holds the 20000 that the typed 25000 was limited to, so this follows one entry from
    // text to stored value.
    CommitEqGridValue(e, kEqHandleHighCut, EqGridFrequency, hz);
    EXPECT_EQ(e.eqHighCut, 0.0f) << "20 kHz and up is off";
    e.eqLowCut = 100.0f;
    CommitEqGridValue(e, kEqHandleLowCut, EqGridFrequency, 20.0f);
    EXPECT_EQ(e.eqLowCut, 0.0f) << "20 Hz and down is off";
    CommitEqGridValue(e, kEqHandleLowCut, EqGridFrequency, 120.6f);
    EXPECT_EQ(e.eqLowCut, 121.0f);
    // NaN must be refused, leaving the previous 121 in place.
    CommitEqGridValue(e, kEqHandleLowCut, EqGridFrequency, std::numeric_limits<float>::quiet_NaN());
    EXPECT_EQ(e.eqLowCut, 121.0f);
}

TEST(EqValueGridTest, RangesRoundingAndFormats) {
    SyncEvent e;
    e.eqBell1 = EqBell{250.0f, 0.0f, 1.0f};
    e.eqBell2 = EqBell{400.0f, 0.0f, 1.0f};
    float lo = 0.0f, hi = 0.0f;
    // Each neighbour bounds the other, so a typed value cannot break the order of the bells or
    // cross the cuts.
    EqGridFrequencyRange(e, kEqHandleBell1, &lo, &hi);
    EXPECT_EQ(hi, 400.0f) << "bell 1 cannot pass bell 2";
    EqGridFrequencyRange(e, kEqHandleBell2, &lo, &hi);
    EXPECT_EQ(lo, 250.0f);
    e.eqHighCut = 3000.0f;
    EqGridFrequencyRange(e, kEqHandleLowCut, &lo, &hi);
    EXPECT_EQ(hi, 3000.0f);
    e.eqLowCut = 90.0f;
    EqGridFrequencyRange(e, kEqHandleHighCut, &lo, &hi);
    EXPECT_EQ(lo, 90.0f);

    CommitEqGridValue(e, kEqHandleBell1, EqGridGain, -0.04f);
    EXPECT_EQ(e.eqBell1.gain, 0.0f);
    // Rounding -0.04 to tenths can give negative zero, which compares equal to 0 but prints with a
    // minus sign, so the sign bit is checked separately.
    EXPECT_FALSE(std::signbit(e.eqBell1.gain)) << "never -0";
    CommitEqGridValue(e, kEqHandleBell1, EqGridQ, 1.234f);
    EXPECT_FLOAT_EQ(e.eqBell1.q, 1.23f);

    // Prints a cell from the format and the value the grid hands back. Some formats, such as "High
    // cut", use no value; snprintf ignores the extra argument.
    const auto text = [&](int band, int value, bool narrow) {
        float shown = 0.0f;
        const char* format = EqGridCellFormat(e, band, value, narrow, &shown);
        char out[32];
        std::snprintf(out, sizeof out, format, shown);
        return std::string(out);
    };
    // Written straight into the event, without the rounding in CommitEqGridValue, so the format
    // step has to remove the minus sign itself.
    e.eqBell2.gain = -0.04f;
    EXPECT_EQ(text(kEqHandleBell2, EqGridGain, false), "0.0 dB");
    EXPECT_EQ(text(kEqHandleBell2, EqGridGain, true), "0.0");
    e.eqBell2.gain = 3.0f;
    EXPECT_EQ(text(kEqHandleBell2, EqGridGain, false), "+3.0 dB");
    e.eqHighCut = 0.0f;
    EXPECT_EQ(text(kEqHandleHighCut, EqGridFrequency, false), "High cut");
    EXPECT_EQ(text(kEqHandleHighCut, EqGridFrequency, true), "Off");
    EXPECT_EQ(text(kEqHandleLowCut, EqGridFrequency, true), "90");
    EXPECT_EQ(text(kEqHandleLowCut, EqGridFrequency, false), "90 Hz");
    EXPECT_EQ(text(kEqHandleBell1, EqGridQ, false), "Q 1.23");
}

// The EQ button's miniature: the vertices drawn in the line's colour.
class EqButtonTest : public ModelFixture {
protected:
    void SetUp() override {
        ModelFixture::SetUp();
        headless::CreateContext();
        headless::MouseAway();
    }
    void TearDown() override {
        ImGui::DestroyContext();
        ModelFixture::TearDown();
    }
    // The height the miniature spans for an event.
    static float LineSpan(const SyncEvent& e) {
        ImGui::NewFrame();
        ImGui::SetNextWindowPos(ImVec2(0, 0));
        ImGui::SetNextWindowSize(ImVec2(200, 200));
        ImGui::Begin("Inspector", nullptr, ImGuiWindowFlags_NoTitleBar | ImGuiWindowFlags_NoSavedSettings);
        ImDrawList* dl = ImGui::GetWindowDrawList();
        // The window has already put its own shapes in this list, so only vertices added from here
        // on belong to the button.
        const int first = dl->VtxBuffer.Size;
        DrawEQButton(TestProject(), dl, ImVec2(50, 50), &e);
        // This is the rectangle of the last item submitted, so it must be read before anything
        // else is added to the window.
        const ImVec2 mn = ImGui::GetItemRectMin(), mx = ImGui::GetItemRectMax();
        float top = 1e9f, bottom = -1e9f;
        for (int i = first; i < dl->VtxBuffer.Size; ++i) {
            const ImVec2 p = dl->VtxBuffer[i].pos;
            // Vertices are picked by position. Dropping those outside or within 3 px of the item's
            // edge leaves out the button's frame and keeps the curve.
            if (p.x < mn.x + 3.0f || p.x > mx.x - 3.0f || p.y < mn.y + 3.0f || p.y > mx.y - 3.0f) continue;
            top = std::min(top, p.y);
            bottom = std::max(bottom, p.y);
        }
        ImGui::End();
        ImGui::Render();
        return bottom - top;
    }
};

TEST_F(EqButtonTest, ABypassOnlyEqualiserDrawsAFlatLine) {
    SyncEvent e;
    e.eqBypass = true;
    EXPECT_LT(LineSpan(e), 3.5f) << "a 1 px line and its fringe";
    // eqBypass stays true, so the gain is the only difference between the two readings.
    e.eqBell1.gain = 18.0f;
    EXPECT_GT(LineSpan(e), 6.0f) << "an active equaliser draws its response, bypassed or not";
}

}  // namespace
