/*
 * Checks copying events into a buffer and pasting them back as new ones. CopyEvents gathers the
 * events with their layers and voices, and PasteEvents appends them at the playhead, links the
 * copies to one another by new indices and layer ids, and returns the new events as the selection.
 * PasteBackgrounds instead fits background events to a scene's time range and may rename the
 * scene. Either paste is undone in one step, the scene's name included.
 */
#include "edits/EventClipboard.h"

#include <gtest/gtest.h>

#include <vector>

#include "core/FixedText.h"
#include "core/ShapeType.h"
#include "tests/edits/EditFixture.h"

namespace {
class EventClipboard : public EditFixture {};

// The first copied event lands on the playhead and the others keep their distance: times 2 and 4
// pasted at 6 give 6 and 8. Pasted at 9 the second would start at 11, so it is held at the
// project's length of 10.
TEST_F(EventClipboard, PastedEventsStartAtThePlayheadWithTheirLayersAndVoicesHeldInsideTheProject) {
    struct Case {
        const char* what;
        std::vector<int> copied;
        float playhead;
        std::vector<float> pasted;  // times of the new events, their layers' and voices' starts
    } cases[] = {
        {"two, later", {1, 2}, 6.0f, {6.0f, 8.0f}},
        {"the later one held at the end", {1, 2}, 9.0f, {9.0f, 10.0f}},
        {"one, earlier", {2}, 0.5f, {0.5f}},
        {"an invalid one skipped", {7, 0}, 4.0f, {4.0f}},
    };
    for (const Case& c : cases) {
        Fresh();
        AddEvents({1.0f, 2.0f, 4.0f});
        model().totalDuration = 10.0f;
        const EventCopyBuffer copy = CopyEvents(ctx(), c.copied);
        // These sizes are asserted, not just expected, because the loop below indexes the layers
        // by the number of pasted events.
        ASSERT_EQ(copy.layers.size(), c.pasted.size()) << c.what;
        ASSERT_EQ(copy.voices.size(), c.pasted.size()) << c.what;
        const EditResult result = PasteEvents(ctx(), copy, c.playhead);
        ASSERT_EQ(result.select.size(), c.pasted.size()) << c.what;
        EXPECT_TRUE(result.changed) << c.what;
        for (size_t i = 0; i < c.pasted.size(); ++i) {
            const int idx = result.select[i];
            // Pasted events go after the three existing ones. As the fixture makes one layer and
            // one voice for each event, the same index serves for all three lists below.
            EXPECT_EQ(idx, static_cast<int>(3 + i)) << c.what;
            EXPECT_FLOAT_EQ(model().events[idx].time, c.pasted[i]) << c.what;
            EXPECT_EQ(model().blocks[idx].eventIdx, idx) << c.what;
            EXPECT_FLOAT_EQ(model().blocks[idx].startTime, c.pasted[i]) << c.what;
            EXPECT_NE(model().blocks[idx].uid, copy.layers[i].uid) << c.what << ": a layer of its own";
            EXPECT_EQ(mixer().voices[idx].eventIndex, idx) << c.what;
            EXPECT_EQ(mixer().voices[idx].blockUid, model().blocks[idx].uid) << c.what;
            EXPECT_FLOAT_EQ(mixer().voices[idx].startTime, c.pasted[i]) << c.what;
        }
        EXPECT_EQ(UndoDepth(), 1u) << c.what;
        UndoLastStep(ctx());
        EXPECT_EQ(Times(), (std::vector<float>{1.0f, 2.0f, 4.0f})) << c.what;
        EXPECT_EQ(model().blocks.size(), 3u) << c.what;
    }
    Fresh();
    EXPECT_FALSE(PasteEvents(ctx(), EventCopyBuffer{}, 1.0f).changed);
    EXPECT_EQ(UndoDepth(), 0u);
}

TEST_F(EventClipboard, BackgroundsFillTheSceneAndNameAnUnnamedOne) {
    struct Case {
        const char* what;
        const char* sceneName;
        const char* wantName;
        const char* wantStatus;
    } cases[] = {
        {"a default name takes the copied one", "Scene 2", "Street", "Pasted 2 backgrounds into Street"},
        {"a given name stays", "Harbour", "Harbour", "Pasted 2 backgrounds into Harbour"},
    };
    for (const Case& c : cases) {
        Fresh();
        AddEvents({0.0f});
        SceneMarker scene;
        SetFixedText(scene.name, c.sceneName);
        scene.inTime = 10.0f;
        scene.outTime = 14.0f;
        // A default scene takes index 0, so the pasted events have to link to the given scene 1
        // and not simply to the first.
        model().scenes = {SceneMarker{}, scene};
        EventCopyBuffer copy;
        copy.sceneName = "Street";
        SyncEvent bed, fill;
        bed.shape = ShapeBed;
        fill.shape = ShapeFill;
        fill.sceneFill = true;
        copy.backgrounds = {bed, fill};
        const EditResult result = PasteBackgrounds(ctx(), copy, 1);
        EXPECT_EQ(result.select, (std::vector<int32_t>{1, 2})) << c.what;
        EXPECT_EQ(result.status, c.wantStatus) << c.what;
        EXPECT_EQ(FixedTextView(model().scenes[1].name), c.wantName) << c.what;
        for (int i : {1, 2}) {
            const SyncEvent& e = model().events[i];
            EXPECT_EQ(e.sceneLink, 1) << c.what;
            EXPECT_FLOAT_EQ(e.time, 10.0f) << c.what;
            // The length comes from the scene, 14 - 10 = 4 s, not from the copied event. Of the
            // two kinds, the bed is locked and the fill is not.
            EXPECT_FLOAT_EQ(e.duration, 4.0f) << c.what;
            EXPECT_EQ(e.locked, e.shape == ShapeBed) << c.what;
        }
        // The fill was copied second, so it is event 2. Its folder takes the scene's name as it
        // stands after the paste: "Street" and not "Scene 2" in the first case.
        EXPECT_EQ(FixedTextView(model().events[2].folder), c.wantName) << c.what << ": a scene fill is filed under it";
        UndoLastStep(ctx());
        EXPECT_EQ(model().events.size(), 1u) << c.what;
        EXPECT_EQ(FixedTextView(model().scenes[1].name), c.sceneName) << c.what;
    }
    // The last case's project still has scene 1, so it is the empty buffer that makes this paste
    // do nothing.
    EXPECT_FALSE(PasteBackgrounds(ctx(), EventCopyBuffer{}, 1).changed);
    EXPECT_FALSE(PasteBackgrounds(ctx(), EventCopyBuffer{}, -1).changed);
}
}  // namespace
