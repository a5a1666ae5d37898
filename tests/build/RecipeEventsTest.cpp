/*
 * Checks the steps between events and recipes: choosing a free name for a new recipe, deriving a
 * base name from several events' keywords, applying a recipe to an event, and editing the file
 * list of a Bed. For a Bed, the event's pinnedFiles list leads: its parallel lists of ids, loops
 * and weights and the model's layer blocks are brought in line with it.
 */
#include "build/RecipeEvents.h"

#include <gtest/gtest.h>

#include "build/EventSources.h"
#include "core/FixedText.h"
#include "library/Ucs.h"
#include "tests/build/NamedPreset.h"

namespace {
// The event takes its name from the user shape at index 0, so both are set up together.
void AddUserShapeEvent(ProjectModel& model, const char* shapeName) {
    model.userShapes.resize(1);
    SetFixedText(model.userShapes[0].name, shapeName);
    model.events.emplace_back();
    model.events.back().userShapeIdx = 0;
}
}  // namespace

TEST(RecipeEvents, UniqueRecipeNames) {
    ProjectModel model;
    AddUserShapeEvent(model, "Door");
    const SyncEvent& e = model.events[0];
    // With Door and Door 2 taken the next free number is 3. A taken "Door 2" alone does not
    // matter, as plain "Door" is still free.
    EXPECT_EQ(UniqueEventFileName(model, e, 0, {NamedPreset("Door"), NamedPreset("Door 2")}), "Door 3");
    EXPECT_EQ(UniqueEventFileName(model, e, 0, {NamedPreset("Door 2")}), "Door");
    // Without a user shape the name comes from the built-in shape.
    model.events[0].userShapeIdx = -1;
    model.events[0].shape = ShapeFill;
    EXPECT_EQ(UniqueEventFileName(model, model.events[0], 0, {}), "Fill");

    // This overload checks the shared recipe list instead of an argument, so the list is cleared
    // again for the tests that follow. "Fill 2" with its terminator takes 7 of the 8 bytes.
    GetRecipeList() = {NamedPreset("Fill")};
    char out[8];
    UniqueEventFileName(model, model.events[0], out, sizeof out, 0);
    EXPECT_STREQ(out, "Fill 2");
    GetRecipeList().clear();
}

TEST(RecipeEvents, VariationBaseNameFromSelectionWords) {
    ProjectModel model;
    model.events.resize(2);
    SetFixedText(model.events[0].keywords, "metal impact");
    SetFixedText(model.events[1].keywords, "metal clang");
    std::string name = NameEventSourceFiles(model, {0, 1});
    // The first list holds each keyword once in order of appearance, the second the word both
    // events share.
    EXPECT_EQ(name, UcsEventName({"metal", "impact", "clang"}, {"metal"}));
    EXPECT_FALSE(name.empty());
}

TEST(RecipeEvents, ApplyRecipeCopiesTheDesignOnly) {
    EventPreset r = NamedPreset("Sweep");
    r.shape = ShapeClip;
    r.duration = 3.0f;
    r.gain = 0.25f;
    r.scatterDensity = 7.0f;
    r.pinnedFile = "/tmp/sweep.wav";
    r.pinnedFileId = "00000000000000ab";
    r.clipPitchRate = 2.0f;
    r.intensity.fill(0.4f);
    SyncEvent e;
    e.time = 12.0f;
    e.gain = 0.8f;
    e.sceneLink = 2;
    ApplyEventPreset(e, r);
    EXPECT_EQ(std::string(FixedTextView(e.presetName)), "Sweep");
    EXPECT_EQ(e.shape, ShapeClip);
    EXPECT_FLOAT_EQ(e.duration, 3.0f);
    EXPECT_FLOAT_EQ(e.scatterDensity, 7.0f);
    EXPECT_FLOAT_EQ(e.intensity[9], 0.4f);
    EXPECT_EQ(e.pinnedFile, "/tmp/sweep.wav");
    EXPECT_TRUE(e.pinned);
    EXPECT_TRUE(e.locked);
    EXPECT_FLOAT_EQ(e.clipPitchRate, 2.0f);
    // Time, gain and scene link belong to the event's place in the project, so the recipe's gain
    // of 0.25 does not replace 0.8.
    EXPECT_FLOAT_EQ(e.time, 12.0f);
    EXPECT_FLOAT_EQ(e.gain, 0.8f);
    EXPECT_EQ(e.sceneLink, 2);

    EventPreset noFile = NamedPreset("Empty clip");
    noFile.shape = ShapeClip;
    SyncEvent plain;
    // Starts locked to show that a Clip recipe without a file also takes the lock away.
    plain.locked = true;
    ApplyEventPreset(plain, noFile);
    EXPECT_FALSE(plain.pinned);
    EXPECT_FALSE(plain.locked);
}

TEST(RecipeEvents, BedWeightsAndAddedFiles) {
    std::vector<SFXLibrary> libraries(1);
    libraries[0].files.resize(1);
    libraries[0].files[0].path = "/lib/wind.wav";
    libraries[0].files[0].weight = 1.7f;

    SyncEvent bed;
    bed.shape = ShapeBed;
    bed.pinnedFiles = {"/lib/wind.wav", "/elsewhere/rain.wav"};
    FillBedWeightsFromLibraries(bed, &libraries);
    // The library's 1.7 is limited to 1, and a file found in no library gets -1.
    EXPECT_EQ(bed.bedLayerWeight, (std::vector<float>{1.0f, -1.0f}));

    ProjectModel model;
    model.events.emplace_back();
    model.events[0].shape = ShapeBed;
    model.events[0].duration = 8.0f;
    model.events[0].pinnedFiles = {"/lib/wind.wav"};
    // Of the four paths one is already listed, one is empty and one is a repeat, so a single file
    // is added.
    int added = EditBedLayers(model, 0, {"/lib/wind.wav", "", "/x/rain.wav", "/x/rain.wav"}, &libraries);
    EXPECT_EQ(added, 1);
    const SyncEvent& e = model.events[0];
    ASSERT_EQ(e.pinnedFiles.size(), 2u);
    EXPECT_EQ(e.pinnedFileIds.size(), 2u);
    EXPECT_EQ(e.bedLayerLoop.size(), 2u);
    EXPECT_EQ(e.bedLayerWeight, (std::vector<float>{-1.0f, -1.0f}));
    EXPECT_EQ(model.blocks.size(), 2u);  // one layer per file
    EXPECT_EQ(EditBedLayers(model, 5, {"/a.wav"}, nullptr), 0);
}

TEST(RecipeEvents, BedLayersFollowTheFileList) {
    ProjectModel model;
    model.events.emplace_back();
    model.events[0].shape = ShapeBed;
    model.events[0].pinnedFiles = {"/a.wav", "/b.wav"};
    SyncBedLayers(model, 0);
    ASSERT_EQ(model.blocks.size(), 2u);
    // Layers are matched by file, not by position: b moves from index 1 to 0 and keeps its uid,
    // a's layer goes, and c gets a new one.
    int32_t kept = model.blocks[1].uid;
    model.events[0].pinnedFiles = {"/b.wav", "/c.wav"};
    SyncBedLayers(model, 0);
    ASSERT_EQ(model.blocks.size(), 2u);
    EXPECT_EQ(model.blocks[0].uid, kept);
    EXPECT_EQ(model.blocks[1].filepath, "/c.wav");
}
