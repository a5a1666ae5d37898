/*
 * Applies an EventPreset to one event or to several, and checks the events, their layers and the
 * list of events still to build. The table test compares the events as text and lets
 * ExpectOneUndoableEdit judge the result. The second test follows a Clip recipe that names a file,
 * where the layer is replaced during the call and nothing is left to build.
 */
#include "edits/RecipeEdits.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <vector>

#include "build/Recipes.h"
#include "core/ModelHooks.h"
#include "core/ShapeType.h"
#include "engine/EngineCalls.h"
#include "tests/edits/EditCaseCheck.h"
#include "tests/edits/EditFixture.h"

namespace {
class RecipeEdits : public EditFixture {
protected:
    void SetUp() override {
        EditFixture::SetUp();
        // Hooks set by an earlier test do not stay in place.
        SetModelHooks(ModelHooks{});
    }
    static EventPreset Recipe(const char* name, int32_t shape, float duration) {
        EventPreset recipe;
        // A name too long for the fixed array is cut and still ends in a null.
        std::snprintf(recipe.name, sizeof recipe.name, "%s", name);
        recipe.shape = shape;
        recipe.duration = duration;
        return recipe;
    }
    // Each event as "shape@time+duration name", with "L" when locked.
    std::vector<std::string> State() const {
        std::vector<std::string> out;
        for (const SyncEvent& e : ctx_->model.events) {
            char text[96];
            // The shape is written as its number. The table pairs Bloom with 1, Fill with 3, Clip
            // with 5 and Bed with 6, so renumbering the shapes breaks its strings.
            std::snprintf(text, sizeof text, "%d@%.1f+%.1f %s%s", e.shape, e.time, e.duration, e.presetName,
                          e.locked ? " L" : "");
            out.emplace_back(text);
        }
        return out;
    }
};

TEST_F(RecipeEdits, ARecipeKeepsEachEventsTimeAsOneUndoStep) {
    struct Case {
        const char* what;
        bool many;
        std::vector<int> indices;
        EventPreset recipe;
        std::vector<std::string> after;  // empty: nothing changes
        std::vector<int32_t> build;
    } cases[] = {
        {"one event, named", false, {1}, Recipe("Door", ShapeBloom, 3.0f),
         {"0@0.0+1.0 ", "1@1.0+3.0 Door", "0@2.0+1.0 "}, {}},
        {"a Bed is locked", false, {0}, Recipe("Room", ShapeBed, 8.0f),
         {"6@0.0+8.0 Room L", "0@1.0+1.0 ", "0@2.0+1.0 "}, {}},
        {"no event", false, {5}, Recipe("Door", ShapeBloom, 3.0f), {}, {}},
        {"several, named to build", true, {0, 2, 9}, Recipe("Hits", ShapeFill, 2.0f),
         {"3@0.0+2.0 Hits", "0@1.0+1.0 ", "3@2.0+2.0 Hits"}, {0, 2}},
        {"Clips without a file wait", true, {1}, Recipe("Take", ShapeClip, 2.0f),
         {"0@0.0+1.0 ", "5@1.0+2.0 Take", "0@2.0+1.0 "}, {}},
        {"several of none", true, {-1}, Recipe("Hits", ShapeFill, 2.0f), {}, {}},
    };
    for (const Case& c : cases) {
        Fresh();
        AddEvents({0, 1, 2});
        // AddEvents also makes layers and voices; without them the cases look at the recipe alone.
        model().blocks.clear();
        mixer().voices.clear();
        const std::vector<std::string> before = State();
        const EditResult result = c.many ? ApplyRecipeToEvents(ctx(), c.indices, c.recipe, 0.0f)
                                         : ApplyRecipe(ctx(), c.indices.front(), c.recipe);
        // For {0, 2, 9} the 9 is skipped, and events 0 and 2 become Fills at their own times and
        // are listed to build. ApplyRecipe on a single event lists nothing, and neither does a
        // Clip without a file.
        EXPECT_EQ(result.build, c.build) << c.what;
        ExpectOneUndoableEdit(ctx(), c.what, [this] { return State(); }, before, c.after, result);
    }
}

TEST_F(RecipeEdits, ClipsWithAFileGetTheirNewLayerAtOnce) {
    EngineCallRecorder recorder;
    AddEvents({0, 1});
    model().totalDuration = 60.0f;
    // Already a Clip with a layer from the fixture, so the recipe has an old layer to replace.
    model().events[0].shape = ShapeClip;
    EventPreset recipe = Recipe("Take", ShapeClip, 2.0f);
    recipe.pinnedFile = "/missing/new.wav";
    const EditResult result = ApplyRecipeToEvents(ctx(), {0}, recipe, 0.0f);
    EXPECT_TRUE(result.build.empty());
    // The old layer of event 0 goes, which moves the layer of event 1 to the front, and the new
    // one is appended. The count is 2 again, so the order is what shows the replacement.
    ASSERT_EQ(model().blocks.size(), 2u);
    EXPECT_EQ(model().blocks[0].eventIdx, 1) << "the other event keeps its layer";
    EXPECT_EQ(model().blocks[1].eventIdx, 0) << "the old Clip layer made anew";
    EXPECT_EQ(recorder.log.staleEventAudio, std::vector<int>{0});
    EXPECT_EQ(recorder.log.integrityChecks, 1);
}
}  // namespace
