/*
 * Drives the scatter view with a fake clock and checks which simulation time it shows. ViewDriver
 * owns the view, the event and the frame inputs, and its Step raises the frame number before
 * handing them to StepScatterView. The simulation clock has to follow the playhead while playing
 * or scrubbing and to loop by itself while idle, with a bounded amount of work per frame during
 * playback. Separate tests cover the key that tells whether the bodies must be simulated again and
 * the size of a contact's dot.
 */
#include "core/ScatterView.h"

#include <gtest/gtest.h>

#include <cmath>

#include "core/ScatterFixture.h"

using namespace scattertest;

namespace {

constexpr float kFrame = 1.0f / 60.0f;

// Drives the view frame by frame with a fake clock and playhead.
struct ViewDriver {
    ScatterView view;
    ScatterViewFrame frame;
    SyncEvent event;
    int eventIdx = 0;

    explicit ViewDriver(SyncEvent e) : event(std::move(e)) {
        frame.frameSeconds = kFrame;
        // The playhead starts on the sync point, which is syncOffset seconds into the event's
        // local time.
        frame.playhead = event.time;
    }
    // Event-local playhead.
    void Local(double p) { frame.playhead = static_cast<float>(event.time - event.syncOffset + p); }
    // Reads the playhead back after its rounding to float, so the tests compare against the value
    // the view was given and not the double passed to Local.
    double LocalPlayhead() const { return frame.playhead - (event.time - event.syncOffset); }
    void Step() {
        // The number has to change before the call, because a second call with the same frame
        // number does nothing.
        ++frame.frame;
        StepScatterView(view, event, eventIdx, frame);
    }
    // With no simulation the result is far from every playhead used here, so a catch-up loop keeps
    // going and does not take a missing simulation for one that has arrived.
    double Clock() const { return view.current.sim ? view.current.sim->clock : -1e9; }
};

}  // namespace

TEST(ScatterView, ParamsKeyIgnoresWhatDoesNotMoveTheBodies) {
    ScatterParams p;
    p.densityCurve = {0.2f, 0.4f};
    const uint64_t key = ScatterParamsKey(p);
    ScatterParams q = p;
    q.meanWeight = 0.9f;
    q.width = 0.1f;
    q.pitchRange = 12.0f;
    EXPECT_EQ(ScatterParamsKey(q), key);
    // The unary plus turns each lambda into a plain function pointer, which gives the list a
    // single element type. Appending a zero to the density curve must change the key too, so the
    // number of points counts as well as their values.
    for (auto change : {+[](ScatterParams& s) { s.seed = 99; }, +[](ScatterParams& s) { s.bounce = 0.5f; },
                        +[](ScatterParams& s) { s.densityCurve.push_back(0.0f); },
                        +[](ScatterParams& s) { s.swarm = 1; }}) {
        ScatterParams r = p;
        change(r);
        EXPECT_NE(ScatterParamsKey(r), key);
    }
}

// Dots run from 2 px for a touch to 10 px for a hard contact: a swarm's by
// speed alone (full size from 2 m/s), a fall's by the contact's momentum
// against the event's mass scale. A dot sits where its contact was.
TEST(ScatterView, DotSizeFollowsTheContactsSpeed) {
    ScatterSim swarm;
    swarm.swarm = true;
    ScatterSim fall;
    fall.massFactor = 1.0f;
    ScatterSim floaty = fall;
    floaty.massFactor = 0.04f;  // the lightest bodies: the same contact reads five times harder
    // The fall rows fit speed times the square root of mass. At 1.5 m/s a mass of 1 gives 4 px, a
    // quarter of the way from 2 to 10, and a mass of 4 gives 6 px, half of the way. For the floaty
    // fall the square root of 0.04 is 0.2, so 0.3 m/s counts as 1.5 m/s and also gives 4 px.
    const struct {
        const ScatterSim* sim;
        float speed, mass, size;
    } cases[] = {
        {&swarm, 0.0f, 1.0f, 2.0f},  {&swarm, 1.0f, 1.0f, 6.0f},  {&swarm, 1.0f, 9.0f, 6.0f},
        {&swarm, 2.0f, 1.0f, 10.0f}, {&swarm, 9.0f, 1.0f, 10.0f}, {&fall, 0.0f, 4.0f, 2.0f},
        {&fall, 1.5f, 1.0f, 4.0f},   {&fall, 1.5f, 4.0f, 6.0f},   {&fall, 3.0f, 4.0f, 10.0f},
        {&floaty, 0.3f, 1.0f, 4.0f}, {&floaty, 9.0f, 1.0f, 10.0f},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message() << (c.sim == &swarm ? "swarm" : "fall") << " speed " << c.speed << " mass "
                                        << c.mass << " mass scale " << c.sim->massFactor);
        ScatterRawHit hit;
        hit.x = 3.0f;
        hit.height = 1.5f;
        hit.depth = 4.0f;
        hit.speed = c.speed;
        hit.mass = c.mass;
        const ScatterDot dot = MakeScatterDot(*c.sim, hit, 0.5f);
        EXPECT_NEAR(dot.size, c.size, 1e-5f);
        EXPECT_EQ(dot.x, 3.0f);
        EXPECT_EQ(dot.height, 1.5f);
        EXPECT_EQ(dot.depth, 4.0f);
        EXPECT_EQ(dot.fade, 0.5f);
    }
}

TEST(ScatterView, MutedEventShowsNoDots) {
    ViewDriver d(MakeScatterEvent(0.5f, 1.0f));
    // 90 frames are 1.5 s, three times the event's length, which leaves time for contacts to show.
    for (int i = 0; i < 90; ++i) d.Step();
    EXPECT_FALSE(d.view.dots.empty());

    d.event.muted = true;
    // Several frames are checked so that the idle loop cannot bring the simulation back a frame
    // after the mute.
    for (int i = 0; i < 5; ++i) {
        d.Step();
        EXPECT_TRUE(d.view.dots.empty());
        EXPECT_EQ(d.view.eventIndex, -1);
        EXPECT_FALSE(d.view.current.sim);
    }
}

TEST(ScatterView, SecondCallInTheSameFrameChangesNothing) {
    ViewDriver d(MakeScatterEvent(0.5f, 1.0f));
    for (int i = 0; i < 30; ++i) d.Step();
    const double clock = d.Clock();
    const size_t dots = d.view.dots.size();
    // Called directly, because Step would raise the frame number and make this a new frame.
    StepScatterView(d.view, d.event, d.eventIdx, d.frame);
    EXPECT_EQ(d.Clock(), clock);
    EXPECT_EQ(d.view.dots.size(), dots);
}

TEST(ScatterView, PlayingStaysWithinTheBudgetAndCatchesUpAfterAJump) {
    ViewDriver d(MakeScatterEvent(8.0f, 1.0f));
    d.frame.playing = true;
    d.Local(0.1);
    d.Step();
    d.Step();
    EXPECT_TRUE(d.view.live);
    EXPECT_NEAR(d.Clock(), d.LocalPlayhead(), 0.03);

    // Forwards: the sim steps on, a budget's worth per frame.
    d.Local(6.0);
    int frames = 0;
    // The playhead moves on by a frame in each round, so the simulation has to run faster than
    // real time to close the gap. The limit of 400 frames ends the loop if it never does.
    while (std::fabs(d.Clock() - d.LocalPlayhead()) > kScatterPlayLagTolerance && frames < 400) {
        d.Step();
        ++frames;
        EXPECT_LE(d.view.workSpent, kScatterViewBudget);
        d.frame.playhead += kFrame;
    }
    // More than two frames shows that the jump was spread out and not simulated in one go.
    EXPECT_GT(frames, 2);
    EXPECT_LT(frames, 400);

    // Backwards: a fresh sim catches up while the old one stays on screen.
    d.Local(5.0);
    frames = 0;
    bool sawBothSims = false;
    while (std::fabs(d.Clock() - d.LocalPlayhead()) > kScatterPlayLagTolerance && frames < 400) {
        d.Step();
        ++frames;
        EXPECT_LE(d.view.workSpent, kScatterViewBudget);
        // Both simulations need to be seen together only once, since the new one takes over as
        // soon as it has caught up.
        sawBothSims = sawBothSims || (d.view.catchingUp.sim && d.view.current.sim);
        d.frame.playhead += kFrame;
    }
    EXPECT_GT(frames, 2);
    EXPECT_LT(frames, 400);
    EXPECT_TRUE(sawBothSims);
    EXPECT_FALSE(d.view.catchingUp.sim);
}

TEST(ScatterView, ScrubbingBackwardsRestartsAndForwardsStepsOn) {
    ViewDriver d(MakeScatterEvent(2.0f, 0.5f));
    d.frame.mouseDown = true;
    d.Local(0.2);
    d.Step();
    d.Local(1.0);
    d.Step();
    ASSERT_TRUE(d.view.scrubbing);
    // One Step covers the whole distance here, unlike the jumps during playback.
    EXPECT_NEAR(d.Clock(), 1.0, kScatterViewTolerance + 1.0 / 480.0);
    for (const ScatterDot& dot : d.view.dots) {
        EXPECT_GT(dot.fade, 0.0f);
        EXPECT_LE(dot.fade, 1.0f);
    }

    // Kept only to compare identity: the same object after the next step means it was moved on
    // from 1.0 to 1.3 and not rebuilt.
    const ScatterSim* before = d.view.current.sim.get();
    d.Local(1.3);
    d.Step();
    EXPECT_EQ(d.view.current.sim.get(), before);
    EXPECT_NEAR(d.Clock(), 1.3, kScatterViewTolerance + 1.0 / 480.0);

    d.Local(0.4);
    d.Step();
    EXPECT_NEAR(d.Clock(), 0.4, kScatterViewTolerance + 1.0 / 480.0);  // a sim cannot step back: it restarted

    // Held still with the button down: nothing to redo.
    const double clock = d.Clock();
    d.Step();
    EXPECT_TRUE(d.view.scrubbing);
    EXPECT_EQ(d.Clock(), clock);
}

TEST(ScatterView, IdleLoopRestartsAtTheEventsEndWithAtMostThreeTails) {
    struct Case {
        float duration;
        int32_t voice;  // 1 Swarm: a run is done 0.45 s after the event, so many would overlap
    };
    for (Case c : {Case{0.02f, 1}, Case{0.4f, 0}}) {
        const float duration = c.duration;
        SyncEvent event = MakeScatterEvent(duration, 1.0f);
        event.scatterVoice = c.voice;
        ViewDriver d(event);
        d.Local(-30.0);  // the playhead is elsewhere and still
        // An event shorter than the minimum loop, such as the 0.02 s one, repeats at
        // kScatterMinLoop.
        const double loopEnd = std::max(duration, kScatterMinLoop);
        int restarts = 0;
        size_t mostTails = 0;
        double last = -1e9;
        for (int i = 0; i < 600; ++i) {
            d.Step();
            const double clock = d.Clock();
            // A clock that runs backwards is how a restart shows from outside. The last clock seen
            // can be short of the end by up to a frame and a simulation step, hence the allowance
            // in the check.
            if (clock < last) {
                ++restarts;
                EXPECT_GE(last + kFrame + kScatterStepSeconds, loopEnd);  // not before the end
            }
            last = clock;
            EXPECT_LT(clock, loopEnd);
            EXPECT_LE(d.view.tails.size(), kScatterMaxTails);
            mostTails = std::max(mostTails, d.view.tails.size());
        }
        EXPECT_GE(restarts, 3) << duration;
        // The overlapping runs must actually reach the limit, otherwise the check inside the loop
        // would pass without testing it.
        if (c.voice == 1) {
            EXPECT_EQ(mostTails, kScatterMaxTails);
        }
    }
}
