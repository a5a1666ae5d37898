// Every change a user makes through the project's fields marks the project
// changed (closing asks, auto-save keeps it); those with an undo step come
// back whole with one undo.
#include <gtest/gtest.h>

#include <functional>
#include <string>

#include "core/FixedText.h"
#include "core/TraceRecords.h"
#include "edits/EventLevelEdits.h"
#include "edits/MixerEdits.h"
#include "edits/ProjectSettingsEdits.h"
#include "edits/SceneMarkerEdits.h"
#include "edits/WeightIntensityEdits.h"
#include "project/ProjectSession.h"
#include "tests/edits/EditFixture.h"

namespace {

// Compares a text snapshot of the project before and after an edit, so one loop can judge edits
// that reach very different fields.
class ProjectChanges : public EditFixture {
protected:
    void TearDown() override {
        // The session is reached through a global getter, so a description set by one test would
        // otherwise still be there for the next.
        GetProjectSession() = ProjectSession{};
        EditFixture::TearDown();
    }
    // A saved project of two events, a scene and two busses.
    void SavedProject() {
        Fresh();
        AddEvents({1.0f, 4.0f});
        SceneMarker scene;
        SetFixedText(scene.name, "Alley");
        scene.inTime = 0.0f;
        scene.outTime = 8.0f;
        model().scenes.push_back(scene);
        // This has to come last: it notes the current revision as the saved one, so whatever the
        // setup did to the revision counts as saved.
        NoteProjectSaved(ctx(), ctx().revision.load());
    }
    // What any of the changes below may touch, as text.
    std::string State() {
        // The snapshot samples single elements: point 10 of the curves, the name of group 0, the
        // gain of group 1 and the send of group 2. A new case must change something listed here,
        // or before and after compare equal. std::to_string writes six decimals, so a smaller
        // change would not show.
        std::string s;
        for (const SyncEvent& e : model().events)
            s += std::to_string(e.gain) + "/" + std::to_string(e.pitchVariation) + "/" + std::to_string(e.sceneLink) +
                 "/" + std::to_string(e.weight[10]) + "/" + std::to_string(e.intensity[10]) + " ";
        // Reads scene 0 without a check, so SavedProject has to run first.
        s += std::string(FixedTextView(model().scenes[0].name)) + " " + std::to_string(model().startTC) + " " +
             std::to_string(model().dropFrame) + " " + std::string(FixedTextView(model().trackLayout.groups[0].name)) +
             " " + std::to_string(model().fps) + " " + std::to_string(model().totalDuration) + " " +
             std::to_string(mixer().groupGains[1]) + " " + std::to_string(mixer().reverb.groupSends[2]) + " " +
             GetProjectSession().projectDescription;
        return s;
    }
    // 200 frames at 10 per second cover the 20 seconds stated in duration. The composite value
    // repeats 0.2, 0.3, 0.4, 0.5, 0.6 every five frames, so the trace is not flat.
    static PictureTraceAnalysis Trace() {
        PictureTraceAnalysis a;
        a.present = true;
        a.fps = 10.0f;
        a.duration = 20.0f;
        a.numFrames = 200;
        a.maxCompositeEnergy = 1.0f;
        a.frames.resize(200);
        for (size_t i = 0; i < a.frames.size(); ++i) {
            a.frames[i].time = static_cast<float>(i) / 10.0f;
            a.frames[i].composite = 0.2f + 0.1f * static_cast<float>(i % 5);
        }
        return a;
    }
};

TEST_F(ProjectChanges, EachFieldMarksTheProjectChangedAndAStepUndoesExactlyIt) {
    // Declared outside the table because the last case captures it by reference and runs in the
    // loop further down.
    const PictureTraceAnalysis trace = Trace();
    struct Case {
        const char* what;
        std::function<EditResult(ProjectContext&)> change;
        // Whether the edit takes an undo step itself. The cases marked false still have to mark
        // the project changed, but leave the undo depth at 0.
        bool stepped;
    } cases[] = {
        {"event gain field", [](ProjectContext& c) { return SetEventsGain(c, {0}, 0.5f); }, false},
        {"event pitch field", [](ProjectContext& c) { return SetEventsPitchVariation(c, {1}, 0.25f); }, false},
        {"batch gain", [](ProjectContext& c) { return ShiftEventsGainDb(c, {0, 1}, -6.0f); }, false},
        {"scene name", [](ProjectContext& c) { return SetSceneName(c, 0, "Rooftop"); }, false},
        {"link to scene", [](ProjectContext& c) { return LinkEventToScene(c, 1, 0); }, false},
        {"start timecode", [](ProjectContext& c) { return SetStartTimecode(c, 3600.0); }, false},
        {"drop frame", [](ProjectContext& c) { return SetProjectDropFrame(c, true); }, false},
        {"description", [](ProjectContext& c) { return SetProjectDescription(c, "Reel 2 temp"); }, false},
        {"bus rename", [](ProjectContext& c) { return RenameBus(c, 0, "Hard FX"); }, false},
        {"picture imported", [](ProjectContext& c) { return AdoptPicture(c, 0.0, 90.0, 24.0); }, false},
        {"fader", [](ProjectContext& c) { return SetStripGain(c, 1, 0.5f); }, false},
        {"reverb send", [](ProjectContext& c) { return SetBusReverbSend(c, 2, 0.9f); }, true},
        {"trace to curves", [&](ProjectContext& c) { return TraceCurvesFromPicture(c, 0, trace); }, true},
    };
    for (const Case& c : cases) {
        SavedProject();
        const std::string before = State();
        // Stops the test if the project is already unsaved, since the check after the edit would
        // then pass whatever the edit did.
        ASSERT_FALSE(HasUnsavedChanges(ctx())) << c.what;
        const EditResult result = c.change(ctx());
        EXPECT_TRUE(result.changed) << c.what;
        EXPECT_TRUE(HasUnsavedChanges(ctx())) << c.what << ": closing would not ask";
        const std::string after = State();
        EXPECT_NE(after, before) << c.what;
        EXPECT_EQ(UndoDepth(), c.stepped ? 1u : 0u) << c.what;
        // Without a step of its own the edit left nothing on the undo stack, so the round trip
        // below has nothing to run on.
        if (!c.stepped) continue;
        UndoLastStep(ctx());
        EXPECT_EQ(State(), before) << c.what << ": one undo restores what it changed";
        // Redo is compared with the text taken right after the edit, so a step that restores just
        // part of the change fails here.
        RedoLastStep(ctx());
        EXPECT_EQ(State(), after) << c.what;
    }
}

TEST_F(ProjectChanges, MuteAndSoloAreMonitoringAndLeaveTheProjectSaved) {
    SavedProject();
    SetStripMute(ctx(), 1, true);
    SetBusSolo(ctx(), 2, true);
    // The flags are checked first, because the project would also stay saved if the two calls had
    // done nothing.
    EXPECT_TRUE(mixer().groupMute[1]);
    EXPECT_TRUE(mixer().groupSolo[2]);
    EXPECT_FALSE(HasUnsavedChanges(ctx()));
    EXPECT_EQ(UndoDepth(), 0u);
}

}  // namespace
