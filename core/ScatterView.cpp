/*
 * Steps live simulations of one Scatter event frame by frame and turns their contacts into fading
 * dots. StepScatterView derives the parameters and their key, then follows the playhead through
 * StepInStep or replays the event through StepIdleLoop. The prepared sim stays as it was made and
 * is only copied from; catchingUp replaces current once it has reached the playhead, and tails are
 * earlier loop passes still finishing. Stepping within a frame draws on one budget, counted in
 * workSpent, so the sim stepped first is served first. Outside scrubbing, each sim's shownHits
 * cursor keeps a contact from becoming a dot twice.
 */
#include "core/ScatterView.h"

#include <algorithm>
#include <cmath>
#include <utility>

#include "core/EventCurves.h"

namespace {

constexpr double kScrubScanLimit = 1.0;  // contacts within a step are not strictly ordered

void DropSims(ScatterView& view) {
    view.current = LiveScatterSim{};
    view.prepared = LiveScatterSim{};
    view.catchingUp = LiveScatterSim{};
    view.tails.clear();
}

// Turns the hits past the shownHits cursor into dots. A hit 0.1 s old starts at fade 0.7; one
// older than 1/3 s gives no dot, but the cursor still moves past it.
void AddNewDots(LiveScatterSim& live, std::vector<ScatterDot>& dots) {
    const ScatterSim& sim = *live.sim;
    for (; live.shownHits < sim.rawHits.size(); ++live.shownHits) {
        const ScatterRawHit& hit = sim.rawHits[live.shownHits];
        float age = static_cast<float>(std::max(sim.clock - static_cast<double>(hit.time), 0.0));
        float fade = 1.0f - kScatterDotFadeRate * age;
        if (fade > 0.0f) dots.push_back(MakeScatterDot(sim, hit, fade));
    }
}

void FadeDots(std::vector<ScatterDot>& dots, float dt) {
    for (ScatterDot& dot : dots) dot.fade -= kScatterDotFadeRate * dt;
    dots.erase(std::remove_if(dots.begin(), dots.end(), [](const ScatterDot& d) { return d.fade <= 0.0f; }),
               dots.end());
}

// The contacts of the last moments before the sim's clock, newest first.
void ScrubDots(LiveScatterSim& live, std::vector<ScatterDot>& dots) {
    dots.clear();
    const ScatterSim& sim = *live.sim;
    for (size_t i = sim.rawHits.size(); i-- > 0;) {
        const ScatterRawHit& hit = sim.rawHits[i];
        double age = std::max(sim.clock - static_cast<double>(hit.time), 0.0);
        // Two limits: hits older than the scrub window are only skipped, because a younger one may
        // still lie further down the list, and the scan stops at a full second, which is far
        // beyond any disorder within a step.
        if (age > kScrubScanLimit) break;
        if (age > kScatterScrubWindow) continue;
        float fade = 1.0f - kScatterDotFadeRate * static_cast<float>(age);
        if (fade > 0.0f) dots.push_back(MakeScatterDot(sim, hit, fade));
    }
    // Marks everything as shown, so playing on from here adds only contacts made after the scrub.
    live.shownHits = sim.rawHits.size();
}

bool TailDone(const LiveScatterSim& tail) {
    const ScatterSim& sim = *tail.sim;
    if (sim.swarm) return sim.clock > static_cast<double>(sim.params.duration) + kScatterSwarmTailDone;
    return ScatterSimDone(sim);
}

// Real-time advance of a looping sim, at most the catch-up step ahead.
void AdvanceLoop(LiveScatterSim& live, float dt, uint64_t& spent) {
    // The target builds on the previous target, not on the clock, so fractions of a step are not
    // lost. When the budget leaves the sim behind, the backlog is dropped: with the clock at 1.0,
    // the old target at 1.3 and dt 0.03, the new target is 1.25, not 1.33.
    double target = std::min(live.sim->clock + kScatterViewCatchUp, live.targetClock + dt);
    live.targetClock = target;
    StepLiveScatterSim(live, target, kScatterViewBudget, spent);
}

// Brings a sim to the event-relative time p. A sim cannot step backwards, so a jump back needs a
// fresh one, which may take several frames to arrive; until then current stays in place and its
// dots go on fading. If p, the key and the sync state are unchanged, nothing is stepped.
void StepInStep(ScatterView& view, const ScatterParams& params, uint64_t key, double p, float dt) {
    const bool sameSync = view.synced && view.lastSync == p && view.current.sim && view.current.key == key;
    if (!sameSync) {
        const double lead = view.live ? kScatterPlayLagTolerance : kScatterViewTolerance;
        bool reached = false;
        // A playing sim may lead by 0.03 s before it is replaced, so small jitter of the playhead
        // does not force a restart; a scrub allows only the step tolerance. Once a catch-up has
        // begun it is carried on here until it arrives.
        if (!view.current.sim || view.current.key != key || view.current.sim->clock > p + lead ||
            view.catchingUp.sim) {
            // A catch-up survives from frame to frame unless its parameters changed or it has
            // already passed p.
            if (view.catchingUp.sim &&
                (view.catchingUp.key != key || view.catchingUp.sim->clock > p + kScatterViewTolerance))
                view.catchingUp = LiveScatterSim{};
            if (!view.catchingUp.sim) {
                const bool usePrepared =
                    view.prepared.key == key && view.prepared.sim->clock <= p + kScatterViewTolerance;
                view.catchingUp = usePrepared ? CopyLiveScatterSim(view.prepared) : MakeLiveScatterSim(params, key);
            }
            reached = StepLiveScatterSim(view.catchingUp, p, kScatterViewBudget, view.workSpent);
            if (reached) {
                view.current = std::move(view.catchingUp);
                view.catchingUp = LiveScatterSim{};
                // Contacts made during the catch-up count as shown, otherwise they would all turn
                // into dots at once.
                view.current.shownHits = view.current.sim->rawHits.size();
                view.resynced = true;
            }
        } else {
            reached = StepLiveScatterSim(view.current, p, kScatterViewBudget, view.workSpent);
        }
        view.synced = reached;
        if (reached) view.lastSync = p;
    }
    if (view.scrubbing) {
        if (view.current.sim) ScrubDots(view.current, view.dots);
        return;
    }
    // Old dots fade first, so a contact made this frame starts at its own age.
    FadeDots(view.dots, dt);
    if (view.current.sim) AddNewDots(view.current, view.dots);
}

// Replays the event in real time. The current pass is stepped before the tails, so it gets the
// budget first.
void StepIdleLoop(ScatterView& view, uint64_t key, float dt) {
    if (view.restart || !view.current.sim || view.current.key != key) {
        view.current = CopyLiveScatterSim(view.prepared);
        view.current.targetClock = view.current.sim->clock;
        view.restart = false;
        view.resynced = true;
    } else {
        AdvanceLoop(view.current, dt, view.workSpent);
    }
    const double loopEnd = std::max(view.params.duration, kScatterMinLoop);
    if (view.current.sim->clock >= loopEnd && view.prepared.key == key) {
        // A finished pass becomes a tail so that its late contacts still show while the next pass
        // runs. A fourth tail pushes out the oldest.
        view.tails.push_back(std::move(view.current));
        if (view.tails.size() > kScatterMaxTails) view.tails.erase(view.tails.begin());
        view.current = CopyLiveScatterSim(view.prepared);
        view.current.targetClock = view.current.sim->clock;
    }
    for (LiveScatterSim& tail : view.tails) AdvanceLoop(tail, dt, view.workSpent);

    FadeDots(view.dots, dt);
    for (LiveScatterSim& tail : view.tails) AddNewDots(tail, view.dots);
    AddNewDots(view.current, view.dots);
    // Tails are removed only after their new hits became dots, so the last contacts are not lost.
    view.tails.erase(std::remove_if(view.tails.begin(), view.tails.end(), TailDone), view.tails.end());
}

}  // namespace

ScatterDot MakeScatterDot(const ScatterSim& sim, const ScatterRawHit& hit, float fade) {
    // Loudness-like measure that sets the dot size. The 0.2 floor keeps the divisor above zero for
    // a tiny mass factor. A swarm hit at speed 1 gives 0.5 and so a size of 6; from speed 2 on the
    // size stays at 10.
    float a = sim.swarm ? hit.speed * 0.5f
                        : std::sqrt(hit.mass) * hit.speed / std::max(6.0f * std::sqrt(sim.massFactor), 0.2f);
    ScatterDot dot;
    dot.x = hit.x;
    dot.height = hit.height;
    dot.depth = hit.depth;
    dot.fade = fade;
    dot.size = std::min(a, 1.0f) * 8.0f + 2.0f;
    return dot;
}

LiveScatterSim CopyLiveScatterSim(const LiveScatterSim& live) {
    // The sim sits behind a unique pointer, so the copy is made field by field; a field added to
    // LiveScatterSim must be added here too.
    LiveScatterSim copy;
    if (live.sim) copy.sim = std::make_unique<ScatterSim>(*live.sim);
    copy.shownHits = live.shownHits;
    copy.running = live.running;
    copy.key = live.key;
    copy.targetClock = live.targetClock;
    return copy;
}

bool StepLiveScatterSim(LiveScatterSim& live, double target, uint64_t budget, uint64_t& spent) {
    if (!live.sim) return false;
    ScatterSim& sim = *live.sim;
    while (sim.clock + kScatterViewTolerance < target) {
        const uint64_t cost = sim.bodies.size() + kScatterStepBaseCost;
        // The cost is checked before the step, so spent never passes the budget through this loop.
        // With 84 bodies a step costs 100 units, which allows 6000 steps a frame. The unfinished
        // sim keeps its state and goes on in a later call.
        if (spent + cost > budget) return false;
        StepScatterSim(sim);
        spent += cost;
    }
    return true;
}

void StepScatterView(ScatterView& view, const SyncEvent& event, int32_t eventIdx, const ScatterViewFrame& frame) {
    if (view.frame == frame.frame && view.eventIndex == eventIdx) return;
    view.frame = frame.frame;
    view.workSpent = 0;

    ScatterParams params;
    InitScatterParams(params, event, EventMeanWeight(event));
    const uint64_t key = ScatterParamsKey(params);
    view.params = params;
    view.paramsKey = key;

    if (event.muted) {
        DropSims(view);
        view.dots.clear();
        // With no event index kept, unmuting takes the path of a newly selected event.
        view.eventIndex = -1;
        view.live = view.scrubbing = view.playheadMoved = view.synced = false;
        view.lastSync = kScatterNoSync;
        view.restart = true;
        return;
    }
    if (eventIdx != view.eventIndex) {
        DropSims(view);
        view.dots.clear();
        view.eventIndex = eventIdx;
        view.lastSync = kScatterNoSync;
        view.synced = false;
        view.restart = true;
        view.playheadMoved = false;
        view.lastPlayhead = frame.playhead;
    }
    if (!view.prepared.sim || view.prepared.key != key) view.prepared = MakeLiveScatterSim(params, key);

    float dt = std::clamp(frame.frameSeconds, 0.0f, kScatterViewMaxFrame);
    if (view.resynced) {
        // The frame after a re-synchronisation can be long because of the catch-up work; the cap
        // keeps its dots from fading and the loop from advancing in one jump.
        dt = std::min(dt, kScatterViewResyncFrame);
        view.resynced = false;
    }

    // Playhead time counted from the event's start. An event at 10 with sync offset 2 starts at 8,
    // so a playhead at 9 gives 1.
    const double p = static_cast<double>(frame.playhead) - (static_cast<double>(event.time) - event.syncOffset);
    const double lo = std::min(view.prepared.sim->clock, 0.0) - kScatterViewTolerance;
    // The window outlasts the event so that late contacts are seen: a duration of 2 ends at 2.4
    // for a swarm and at 7 otherwise.
    const double hi = static_cast<double>(params.duration) +
                      (params.swarm == 1 ? kScatterSwarmWindowTail : kScatterFallWindowTail);
    const bool inside = p >= lo && p <= hi;

    if (frame.playing) {
        view.live = inside;
    } else {
        view.live = false;
        // A moved playhead starts a scrub, and holding the mouse button keeps it going while the
        // playhead rests. It ends on the first frame with a still playhead and the button up.
        if (frame.playhead != view.lastPlayhead)
            view.playheadMoved = true;
        else if (!frame.mouseDown)
            view.playheadMoved = false;
    }
    view.lastPlayhead = frame.playhead;
    view.scrubbing = !frame.playing && view.playheadMoved && inside;

    if ((frame.playing || view.playheadMoved) && !inside) {
        // Outside the event's reach the view shows nothing until the
        // playhead comes back or the transport goes idle.
        view.dots.clear();
        view.current = LiveScatterSim{};
        view.lastSync = kScatterNoSync;
        view.synced = false;
        view.restart = true;
        return;
    }
    if (view.live || view.scrubbing) {
        view.restart = true;  // the idle loop starts afresh afterwards
        StepInStep(view, params, key, p, dt);
        return;
    }
    StepIdleLoop(view, key, dt);
}
