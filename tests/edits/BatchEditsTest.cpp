/*
 * Checks edits that act on several events at once: keywords, library filter, rebuild, bus and
 * scale tuning. A table runs each edit on the same three locked events and compares the model,
 * written out as strings, before and after. Indices that name no event are skipped, and an edit
 * left with nothing to do changes nothing. The last test covers how one tuning is found for a
 * mixed selection and when a change retunes the audio, which depends on the global busy flag and
 * render queue.
 */
#include "edits/BatchEdits.h"

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "core/BusyWork.h"
#include "core/FixedText.h"
#include "core/ModelHooks.h"
#include "core/ShapeType.h"
#include "engine/EngineCalls.h"
#include "engine/EventRenderQueue.h"
#include "tests/edits/EditCaseCheck.h"
#include "tests/edits/EditFixture.h"

namespace {
class BatchEdits : public EditFixture {
protected:
    void SetUp() override {
        EditFixture::SetUp();
        SetModelHooks(ModelHooks{});  // a retune is recorded, not run
        Reset();
    }
    void TearDown() override {
        Reset();
        EditFixture::TearDown();
    }
    // Both flags are global and outlive a test, so they are cleared before and after each one. A
    // busy flag left up would turn the next retune into a mere request.
    static void Reset() {
        GetBusyWork().busy.store(false);
        GetEventRenderQueue().audioUpdateRequested.store(false);
    }
    // A Spot, a Clip and a Fill, locked, with their own keywords and filters.
    void ThreeEvents() {
        Fresh();
        AddEvents({0, 1, 2});
        const int32_t shapes[] = {ShapeSpot, ShapeClip, ShapeFill};
        for (size_t i = 0; i < 3; ++i) {
            SyncEvent& e = model().events[i];
            e.shape = shapes[i];
            e.locked = true;
            SetFixedText(e.keywords, "k" + std::to_string(i));
            SetFixedText(e.libFilter, "f" + std::to_string(i));
            // Gives the tunings 0, 2, 0: the Spot and the Fill follow the scale, and the Clip in
            // the middle is off.
            e.scaleTuneOverride = static_cast<int32_t>(i % 2) * kScaleTuneOff;
        }
    }
    // Each event as "keywords/filter/tuning/bus", with "L" when locked.
    std::vector<std::string> State() const {
        std::vector<std::string> out;
        for (const SyncEvent& e : ctx_->model.events)
            out.push_back(std::string(FixedTextView(e.keywords)) + "/" + std::string(FixedTextView(e.libFilter)) + "/" +
                          std::to_string(e.scaleTuneOverride) + "/" + std::to_string(e.groupOverride) +
                          (e.locked ? "L" : ""));
        return out;
    }
};

// Index 9 in the first case and 8 in the tuning case name no event and are passed over. Keywords
// reach the Clip too, while filter and rebuild skip it. Of these edits, setting keywords and
// rebuilding take the lock away, and rebuilding alone lists events to build. For tuning on {0, 1},
// counting the Clip would make a tie, which reads as off and would switch to follow; the expected
// 2 shows that it is left out. Toggling event 1 by itself does work on a Clip, and the others take
// its new value.
TEST_F(BatchEdits, EachEditReachesItsEventsAsOneUndoStep) {
    using Edit = std::function<EditResult(ProjectContext&, const std::vector<int>&)>;
    struct Case {
        const char* what;
        Edit edit;
        std::vector<int> indices;
        std::vector<std::string> after;  // empty: nothing changes
        std::vector<int32_t> build;
    } cases[] = {
        {"keywords, unlocking", [](auto& c, auto& i) { return SetEventsKeywords(c, i, "rain"); }, {0, 1, 9},
         {"rain/f0/0/-1", "rain/f1/2/-1", "k2/f2/0/-1L"}, {}},
        {"filter skips Clips", [](auto& c, auto& i) { return SetEventsLibraryFilter(c, i, "Foley"); }, {0, 1, 2},
         {"k0/Foley/0/-1L", "k1/f1/2/-1L", "k2/Foley/0/-1L"}, {}},
        {"filter of a Clip alone", [](auto& c, auto& i) { return SetEventsLibraryFilter(c, i, "Foley"); }, {1}, {}, {}},
        {"rebuild skips Clips", [](auto& c, auto& i) { return RebuildEvents(c, i); }, {1, 2},
         {"k0/f0/0/-1L", "k1/f1/2/-1L", "k2/f2/0/-1"}, {2}},
        {"bus", [](auto& c, auto& i) { return SetEventsBus(c, i, 1); }, {0, 2},
         {"k0/f0/0/1", "k1/f1/2/-1L", "k2/f2/0/1"}, {}},
        {"tuning: more follow, so off", [](auto& c, auto& i) { return ToggleEventsScaleTune(c, i); }, {0, 1, 2},
         {"k0/f0/2/-1L", "k1/f1/2/-1L", "k2/f2/2/-1L"}, {}},
        {"tuning: the Clip does not count", [](auto& c, auto& i) { return ToggleEventsScaleTune(c, i); }, {0, 1},
         {"k0/f0/2/-1L", "k1/f1/2/-1L", "k2/f2/0/-1L"}, {}},
        {"tuning of a Clip alone", [](auto& c, auto& i) { return ToggleEventsScaleTune(c, i); }, {1}, {}, {}},
        {"one event's tuning, the others follow it", [](auto& c, auto& i) { return ToggleEventScaleTune(c, 1, i); },
         {0, 2, 8}, {"k0/f0/0/-1L", "k1/f1/0/-1L", "k2/f2/0/-1L"}, {}},
        {"nothing valid", [](auto& c, auto& i) { return SetEventsKeywords(c, i, "rain"); }, {-1, 3}, {}, {}},
    };
    for (const Case& c : cases) {
        // Each case starts from a new project, so one edit's result never feeds the next.
        ThreeEvents();
        const std::vector<std::string> before = State();
        const EditResult result = c.edit(ctx(), c.indices);
        EXPECT_EQ(result.build, c.build) << c.what;
        ExpectOneUndoableEdit(ctx(), c.what, [this] { return State(); }, before, c.after, result);
    }
}

TEST_F(BatchEdits, TheSharedTuningCountsOnlyNonClipsAndRetunesABuiltProject) {
    ThreeEvents();
    EXPECT_EQ(SharedScaleTune(model(), {0, 1, 2}), kScaleTuneFollow) << "the Clip's off does not count";
    // A value that is neither follow nor off still has to be counted on one side.
    model().events[0].scaleTuneOverride = 9;  // counts as off
    EXPECT_EQ(SharedScaleTune(model(), {0, 2}), kScaleTuneOff) << "a tie is off";
    // A repeated index counts twice: two votes to follow against one for off.
    EXPECT_EQ(SharedScaleTune(model(), {0, 2, 2}), kScaleTuneFollow);
    // No votes at all is also a tie, hence off.
    EXPECT_EQ(SharedScaleTune(model(), {}), kScaleTuneOff);

    EngineCallRecorder recorder;
    model().hasBlocks = false;
    ToggleEventsScaleTune(ctx(), {2});
    EXPECT_TRUE(recorder.log.cacheRebuilds.empty()) << "nothing built, nothing to retune";
    model().hasBlocks = true;
    ToggleEventsScaleTune(ctx(), {2});
    EXPECT_EQ(recorder.log.cacheRebuilds, std::vector<std::string>{"Retuning\u2026"});
    // While other work is busy, no second rebuild starts. The edit raises the update request
    // instead, so the log keeps its single entry.
    GetBusyWork().busy.store(true);
    ToggleEventScaleTune(ctx(), 2, {});
    EXPECT_EQ(recorder.log.cacheRebuilds.size(), 1u);
    EXPECT_TRUE(GetEventRenderQueue().audioUpdateRequested.load()) << "retuned once the busy work ends";
}
}  // namespace
