// The layer-count field in real toolkit frames without a window: the value
// it shows, dragging with the mouse, and what a release starts.
#include "ui/events/ScatterSoundsField.h"

#include <gtest/gtest.h>

#include <functional>
#include <string>

#include "core/BusyWork.h"
#include "core/ModelHooks.h"
#include "core/ScatterFixture.h"
#include "engine/EngineCalls.h"
#include "imgui.h"
#include "imgui_internal.h"
#include "library/LibraryCollection.h"
#include "platform/HeadlessImGui.h"
#include "edits/ProjectContext.h"
#include "tests/common/TestProject.h"

using namespace scattertest;

namespace {

// Runs the layer-count field in a fixed panel and works it with a simulated mouse. Frame draws one
// frame and records the field's text, its rectangle and whether it started a job; Drag builds a
// whole press, move and release out of such frames. The stored count changes during the drag,
// while work begins only with the frame of the release. That work is either a busy-work job, which
// a test can run itself, or a build request caught by a hook.
class ScatterSoundsFieldTest : public testing::Test {
protected:
    void SetUp() override {
        headless::CreateContext();
        headless::MouseAway();

        context_.history.undoStack.clear();
        ModelHooks hooks;
        // The hook captures this fixture and the libraries are passed by address, so both are
        // taken back in TearDown before the fixture goes away.
        hooks.requestEventBuild = [this](int idx) { builds.push_back(idx); };
        hooks.playheadSeconds = [] { return 1.5f; };
        SetModelHooks(std::move(hooks));
        SetScatterFieldLibraries(&libraries);
    }
    void TearDown() override {
        ImGui::DestroyContext();
        SetModelHooks(ModelHooks{});
        context_.history.undoStack.clear();
        SetScatterFieldLibraries(nullptr);
        // A started job is never finished by a worker here, so the global state is cleared by
        // hand; left busy, it would keep the next test's release from starting work.
        BusyWorkState& bw = GetBusyWork();
        bw.job = nullptr;
        bw.done.store(false);
        bw.busy.store(false);
    }

    // One frame with the field in a fixed panel; returns its text.
    std::string Frame(int eventIdx, const char* format = nullptr) {
        // The panel's place and size are fixed, so the rectangle found in one frame is still right
        // for the mouse in the next.
        ImGui::NewFrame();
        ImGui::SetNextWindowPos(ImVec2(10, 10));
        ImGui::SetNextWindowSize(ImVec2(300, 200));
        ImGui::Begin("Inspector", nullptr, ImGuiWindowFlags_NoTitleBar | ImGuiWindowFlags_NoResize |
                                               ImGuiWindowFlags_NoMove | ImGuiWindowFlags_NoSavedSettings);
        ImGui::LogToBuffer();
        // The field stands left of the ||, so it is drawn even when started is already true;
        // started then stays true for the rest of the test.
        started = ScatterSoundsField(context_, model.events[eventIdx], eventIdx, 160.0f, "##sounds", format) || started;
        // Refers to the last item submitted, so it must directly follow the field.
        field = ImRect(ImGui::GetItemRectMin(), ImGui::GetItemRectMax());
        // Copied before LogFinish, which empties the buffer.
        std::string text = ImGui::GetCurrentContext()->LogBuffer.c_str();
        ImGui::LogFinish();
        ImGui::End();
        ImGui::Render();
        return text;
    }

    // Presses on the field, drags until the stored count is `to`, optionally
    // comes back to `back`, and releases.
    void Drag(int eventIdx, int to, int back = -1) {
        // Draws once to learn where the field is, then once with the mouse over it and the button
        // up, since ImGui takes a press only on an item already hovered.
        Frame(eventIdx);
        ImVec2 at = field.GetCenter();
        headless::MouseAt(at, false);
        Frame(eventIdx);
        headless::MouseAt(at, true);
        Frame(eventIdx);
        for (int target : {to, back}) {
            if (target < 0) continue;
            // Moves 2 pixels a frame until the stored count matches. A target out of range, such
            // as 0 or 13, is never met, so all 400 moves are made, 800 pixels, and the count rests
            // at its limit.
            for (int i = 0; i < 400 && model.events[eventIdx].scatterSounds != target; ++i) {
                at.x += model.events[eventIdx].scatterSounds < target ? 2.0f : -2.0f;
                headless::MouseAt(at, true);
                Frame(eventIdx);
            }
            // Only a count from 1 to 12 can be reached; beyond that the caller checks the limit.
            if (target >= 1 && target <= 12) {
                EXPECT_EQ(model.events[eventIdx].scatterSounds, target);
            }
        }
        headless::MouseAt(at, false);
        Frame(eventIdx);
    }

    ProjectContext context_;
    // Refers into context_, so it must be declared after it.
    ProjectModel& model = context_.model;
    LibraryCollection libraries;
    ImRect field;
    bool started = false;
    std::vector<int> builds;
};

TEST_F(ScatterSoundsFieldTest, ShowsTheStoredOrDefaultCount) {
    // A stored 0 means no choice: the number of pinned files counts, or 3 without any. A stored 40
    // is shown as 12, and one layer takes the singular.
    struct Case {
        int32_t sounds;
        int pinned;
        const char* format;
        const char* expected;
    };
    for (Case c : {Case{0, 5, nullptr, "5 layers"}, Case{0, 0, nullptr, "3 layers"}, Case{1, 0, nullptr, "1 layer"},
                   Case{40, 0, nullptr, "12 layers"}, Case{0, 0, "%d voices", "3 voices"}}) {
        model.events.assign(1, MakeScatterEvent());
        model.events[0].scatterSounds = c.sounds;
        for (int i = 0; i < c.pinned; ++i) model.events[0].pinnedFiles.push_back("/p" + std::to_string(i));
        EXPECT_NE(Frame(0, c.format).find(c.expected), std::string::npos) << c.expected;
    }
    EXPECT_FALSE(started);
}

// The release compares with the count at the press, so 3 to 5 and back to 3 starts nothing,
// although the undo step and the unsaved mark from the start of the drag remain.
TEST_F(ScatterSoundsFieldTest, DraggingThereAndBackBeforeReleaseStartsNoJob) {
    const int idx = AddScatterEvent(model, 3);
    Drag(idx, 5, 3);
    EXPECT_EQ(model.events[idx].scatterSounds, 3);
    EXPECT_EQ(context_.history.undoStack.size(), 1u);  // one snapshot when the drag began
    EXPECT_TRUE(HasUnsavedChanges(context_));
    EXPECT_FALSE(started);
    EXPECT_FALSE(GetBusyWork().busy.load());
}

TEST_F(ScatterSoundsFieldTest, NeverBelowOneOrAboveTwelve) {
    const int idx = AddScatterEvent(model, 3);
    // Set outright, because with a stored 0 the drag towards 0 would end before its first move.
    model.events[idx].scatterSounds = 3;
    GetBusyWork().busy.store(true);  // keep the releases from starting work
    Drag(idx, 0);  // drags on to the left as far as it goes
    EXPECT_EQ(model.events[idx].scatterSounds, 1);
    Drag(idx, 13);
    EXPECT_EQ(model.events[idx].scatterSounds, 12);
    EXPECT_FALSE(started);
}

TEST_F(ScatterSoundsFieldTest, ReleasingANewCountStartsTheLayerJob) {
    // Eight files to choose from, more than the five layers asked for, with weights from 0.3 to
    // 0.65.
    SFXLibrary& lib = libraries.libraries.emplace_back();
    for (int i = 0; i < 8; ++i) {
        LibraryFile& f = lib.files.emplace_back();
        f.name = "Gravel " + std::to_string(i);
        f.path = "/lib/gravel" + std::to_string(i) + ".wav";
        f.duration = 1.0f;
        f.weight = 0.3f + 0.05f * static_cast<float>(i);
        for (float& b : f.bands) b = 1.0f;
    }
    const int idx = AddScatterEvent(model, 3);
    Drag(idx, 5);
    EXPECT_TRUE(started);
    BusyWorkState& bw = GetBusyWork();
    ASSERT_TRUE(bw.busy.load());
    EXPECT_STREQ(bw.busyText, kChangingLayersText);
    EXPECT_FALSE(bw.cancellable);

    // Created after the drag, so the log holds only what the job itself calls.
    EngineCallRecorder recorder;
    bw.job();  // what the busy-work thread runs
    EXPECT_TRUE(bw.done.load());
    int layers = 0;
    // Counts only this event's scatter blocks; the bool adds 1 for each match.
    for (const ResultBlock& b : model.blocks) layers += b.eventIdx == idx && b.procMode == ProcScatter;
    EXPECT_EQ(layers, 5);
    EXPECT_EQ(recorder.log.staleEventAudio, std::vector<int>{idx});
    EXPECT_EQ(recorder.log.integrityChecks, 1);
}

// With no layers to change, the release passes the event's index to the build hook, once, and
// leaves the busy-work state alone.
TEST_F(ScatterSoundsFieldTest, AnEventWithoutLayersAsksForABuild) {
    const int idx = AddScatterEvent(model, 0);
    Drag(idx, 4);
    EXPECT_EQ(builds, std::vector<int>{idx});
    EXPECT_FALSE(started);
    EXPECT_FALSE(GetBusyWork().busy.load());
}

}  // namespace
