/*
 * Exercises the edits of a Scatter event's count, weight, voice, attack and parameters, and then
 * the settling of a chosen count. The field edits are judged by making the expected change on a
 * copy of the event and comparing both as text. Settling may list the event for a build when it
 * has no layers, store a busy-work job when layers and count differ, or start nothing when work is
 * running or the count fits. Busy-work state is global, so it is reset around the tests.
 */
#include "edits/ScatterEdits.h"

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "build/ScatterLayers.h"
#include "core/BusyWork.h"
#include "core/ModelHooks.h"
#include "core/ShapeType.h"
#include "engine/EngineCalls.h"
#include "tests/edits/EditFixture.h"

namespace {
class ScatterEdits : public EditFixture {
protected:
    void SetUp() override {
        EditFixture::SetUp();
        SetModelHooks(ModelHooks{});  // no Scatter re-generation is queued
        ResetBusy();
    }
    void TearDown() override {
        // A stored job works on this test's project, so it is dropped before the fixture is torn
        // down.
        ResetBusy();
        EditFixture::TearDown();
    }
    // A busy flag left over from one test would keep the next from starting its job, as the busy
    // part of the settling test shows.
    static void ResetBusy() {
        BusyWorkState& bw = GetBusyWork();
        bw.job = nullptr;
        bw.done.store(false);
        bw.busy.store(false);
    }
    // The fields the edits reach, as text to compare.
    static std::string Fields(const SyncEvent& e) {
        // The weight curve is sampled at points 0 and 255, so a fill that misses either one shows
        // up as a difference.
        return std::to_string(e.scatterSounds) + " w" + std::to_string(e.weight[0]) + "/" +
               std::to_string(e.weight[255]) + " c" + std::to_string(e.weightCenter) + " o" +
               std::to_string(e.weightOffset) + (e.locked ? " locked" : "") + " v" + std::to_string(e.scatterVoice) +
               " a" + std::to_string(e.scatterAttack) + " t" + std::to_string(e.scatterThrow);
    }
};

TEST_F(ScatterEdits, EachControlChangesItsFieldAsOneUndoStep) {
    using Edit = std::function<EditResult(ProjectContext&, int)>;
    struct Case {
        const char* what;
        Edit edit;
        // The table has one event, so 3 and -1 name none and must change nothing.
        int idx;
        std::function<void(SyncEvent&)> expect;  // what the edit does to a fresh event; null: nothing
    } cases[] = {
        {"count held up", [](auto& c, int i) { return SetScatterLayerCount(c, i, 40); }, 0,
         [](SyncEvent& e) { e.scatterSounds = kScatterMaxLayers; }},
        {"count held down", [](auto& c, int i) { return SetScatterLayerCount(c, i, 0); }, 0,
         [](SyncEvent& e) { e.scatterSounds = kScatterMinLayers; }},
        {"count", [](auto& c, int i) { return SetScatterLayerCount(c, i, 7); }, 0,
         [](SyncEvent& e) { e.scatterSounds = 7; }},
        {"weight", [](auto& c, int i) { return SetScatterWeight(c, i, 0.75f); }, 0,
         [](SyncEvent& e) {
             // A weight makes the curve flat: its points and the centre take the value, the offset
             // of 0.1 goes to 0, and the lock comes off.
             e.weight.fill(0.75f);
             e.weightCenter = 0.75f;
             e.weightOffset = 0.0f;
             e.locked = false;
         }},
        {"weight held", [](auto& c, int i) { return SetScatterWeight(c, i, 3.0f); }, 0,
         [](SyncEvent& e) {
             // 3.0 is held to 1.0, and the rest follows as for a weight within range.
             e.weight.fill(1.0f);
             e.weightCenter = 1.0f;
             e.weightOffset = 0.0f;
             e.locked = false;
         }},
        {"swarm", [](auto& c, int i) { return SetScatterVoice(c, i, 1); }, 0, [](SyncEvent& e) { e.scatterVoice = 1; }},
        {"the voice it has", [](auto& c, int i) { return SetScatterVoice(c, i, 0); }, 0, nullptr},
        {"attack", [](auto& c, int i) { return CycleScatterAttack(c, i); }, 0, [](SyncEvent& e) { e.scatterAttack = 0; }},
        {"parameter", [](auto& c, int i) { return SetScatterParameter(c, i, &SyncEvent::scatterThrow, 0.25f); }, 0,
         [](SyncEvent& e) { e.scatterThrow = 0.25f; }},
        {"no parameter", [](auto& c, int i) { return SetScatterParameter(c, i, nullptr, 0.25f); }, 0, nullptr},
        {"no event", [](auto& c, int i) { return SetScatterWeight(c, i, 0.5f); }, 3, nullptr},
        {"no event", [](auto& c, int i) { return CycleScatterAttack(c, i); }, -1, nullptr},
    };
    for (const Case& c : cases) {
        Fresh();
        AddEvents({1.0f});
        SyncEvent& e = model().events[0];
        // The starting values differ from what the cases set, so each of those edits is a real
        // change. The voice is the exception: it starts at 0 so that setting 0 again can be seen
        // to take no step.
        e.shape = ShapeScatter;
        e.scatterSounds = 3;
        e.weight.fill(0.2f);
        e.weightCenter = 0.2f;
        e.weightOffset = 0.1f;
        e.locked = true;
        e.scatterVoice = 0;
        e.scatterAttack = 7;  // shown as the last attack, so the next is the first
        e.scatterThrow = 0.5f;
        const std::string before = Fields(e);
        // Copied before the edit runs. A case alters just its own fields on the copy, so an edit
        // that also touches another field in the text fails the comparison.
        SyncEvent expected = e;
        if (c.expect) c.expect(expected);

        const EditResult result = c.edit(ctx(), c.idx);
        // Looked up in the model again, since the reference e would dangle if the edit or the undo
        // replaced the event list.
        EXPECT_EQ(Fields(model().events[0]), Fields(expected)) << c.what;
        EXPECT_EQ(result.changed, c.expect != nullptr) << c.what;
        EXPECT_TRUE(result.build.empty()) << c.what;
        EXPECT_EQ(UndoDepth(), c.expect ? 1u : 0u) << c.what;
        if (!c.expect) continue;
        UndoLastStep(ctx());
        EXPECT_EQ(Fields(model().events[0]), before) << c.what;
    }
}

TEST_F(ScatterEdits, ADragContinuesTheStepItsFirstChangeTook) {
    AddEvents({1.0f});
    SetScatterLayerCount(ctx(), 0, 4);
    SetScatterLayerCount(ctx(), 0, 5, UndoStep::Continue);
    SetScatterLayerCount(ctx(), 0, 6, UndoStep::Continue);
    EXPECT_EQ(UndoDepth(), 1u);
    UndoLastStep(ctx());
    // Undo passes over 5 and 4 and returns to 0, the count a newly added event has, because the
    // two later calls added no step.
    EXPECT_EQ(model().events[0].scatterSounds, 0);
}

TEST_F(ScatterEdits, TheAttackSwitchStepsFromItsShownAttack) {
    // A stored value is first held to 0..2 and then stepped, with 2 going round to 0. So 9 is
    // shown as 2 and steps to 0, and -3 is shown as 0 and steps to 1.
    struct Case {
        int stored, shown, next;
    } cases[] = {{-3, 0, 1}, {0, 0, 1}, {1, 1, 2}, {2, 2, 0}, {9, 2, 0}};
    AddEvents({1.0f});
    for (const Case& c : cases) {
        EXPECT_EQ(ScatterAttackIndex(c.stored), c.shown) << c.stored;
        model().events[0].scatterAttack = c.stored;
        CycleScatterAttack(ctx(), 0, UndoStep::Continue);
        EXPECT_EQ(model().events[0].scatterAttack, c.next) << c.stored;
    }
}

TEST_F(ScatterEdits, SettlingACountBuildsAnEventWithoutLayersAndStartsNothingWhileBusy) {
    AddEvents({1.0f, 2.0f});
    // The layers from AddEvents are removed so that event 1 has a count of 5 but nothing built.
    model().blocks.clear();
    for (SyncEvent& e : model().events) e.shape = ShapeScatter;
    model().events[1].scatterSounds = 5;

    EditResult settled = SettleScatterLayerCount(ctx(), 1, nullptr, 0.0f);
    EXPECT_TRUE(settled.changed);
    EXPECT_EQ(settled.build, std::vector<int32_t>{1}) << "no layers yet: the build makes them";
    EXPECT_FALSE(GetBusyWork().busy.load());

    ResultBlock layer;
    layer.eventIdx = 1;
    layer.procMode = ProcScatter;
    layer.scatterSources.emplace_back();
    model().blocks.push_back(layer);
    // The layer is pushed by hand, so the flag that says there are layers is set by hand too.
    model().hasBlocks = true;
    // A count of 5 against one layer calls for a change, so the busy flag alone is what keeps a
    // job from being stored.
    GetBusyWork().busy.store(true);
    settled = SettleScatterLayerCount(ctx(), 1, nullptr, 0.0f);
    EXPECT_TRUE(settled.changed);
    EXPECT_TRUE(settled.build.empty());
    EXPECT_EQ(GetBusyWork().job, nullptr) << "busy: the count waits for the next build";

    GetBusyWork().busy.store(false);
    model().events[1].scatterSounds = 1;
    SettleScatterLayerCount(ctx(), 1, nullptr, 0.0f);
    EXPECT_FALSE(GetBusyWork().busy.load()) << "the count it has: nothing to change";

    // A second layer for the same event while the count is still 1, so one layer is too many.
    model().blocks.push_back(layer);
    settled = SettleScatterLayerCount(ctx(), 1, nullptr, 0.0f);
    EXPECT_TRUE(settled.build.empty());
    BusyWorkState& bw = GetBusyWork();
    // An ASSERT, because the job is called directly below and would be empty if settling had
    // started nothing.
    ASSERT_TRUE(bw.busy.load()) << "two layers, one wanted: the job changes them";
    EXPECT_STREQ(bw.busyText, kChangingLayersText);
    EXPECT_FALSE(bw.cancellable);
    // Made after settling, so the log shows what the job itself calls: event 1 marked stale and
    // one integrity check.
    EngineCallRecorder recorder;
    bw.job();  // what the busy-work thread runs
    EXPECT_TRUE(bw.done.load());
    EXPECT_LT(model().blocks.size(), 2u) << "the unpinned layer past the count is gone";
    EXPECT_EQ(recorder.log.staleEventAudio, std::vector<int>{1});
    EXPECT_EQ(recorder.log.integrityChecks, 1);

    EXPECT_FALSE(SettleScatterLayerCount(ctx(), 7, nullptr, 0.0f).changed);
    EXPECT_EQ(UndoDepth(), 0u) << "settling takes no step of its own";
}
}  // namespace
