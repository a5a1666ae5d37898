/*
 * Checks how events become recipes and chains on disk. An event is first reduced to a preset;
 * saving then picks a file stem that no other name holds, writes the file and, for a recipe,
 * passes the preset to the preview starter. Saving a chain instead stores several events with
 * relative times and records where their pinned files are. Failed saves must return false and
 * start no preview.
 */
#include "build/RecipeSave.h"

#include <gtest/gtest.h>

#include <filesystem>

#include "build/RecipeFiles.h"
#include "build/RecipePreview.h"
#include "core/FixedText.h"
#include "library/FileIdentityCache.h"
#include "library/FileLocations.h"
#include "project/UserFolders.h"
#include "tests/build/NamedPreset.h"
#include "tests/project/UserFolderEnv.h"

namespace fs = std::filesystem;

namespace {

// The location table and the preview starter are global, so the fixture sets both up before each
// test and clears them afterwards. The starter is replaced by one that only collects presets, so
// no real preview is rendered.
class RecipeSaveTest : public UserFolderEnv {
protected:
    void SetUp() override {
        UserFolderEnv::SetUp();
        FileLocationsTable().clear();
        SetRecipePreviewStarter([this](const EventPreset& p) { previews_.push_back(p); });
    }
    void TearDown() override {
        // The starter's lambda captures this fixture, so it must be removed before the fixture is
        // destroyed; a later save would otherwise call into a dead object.
        SetRecipePreviewStarter({});
        FileLocationsTable().clear();
        UserFolderEnv::TearDown();
    }
    static std::string NameIn(const std::string& path) {
        // The parsed preset is a temporary, so its name is copied into a string before the
        // statement ends.
        return std::string(FixedTextView(ReadRecipeJson(ReadFile(path), path).name));
    }
    static std::vector<std::string> Files(const std::string& folder) {
        std::vector<std::string> names;
        for (const auto& entry : fs::directory_iterator(folder)) names.push_back(entry.path().filename().string());
        // Directory iteration has no fixed order, so the names are sorted for comparison with a
        // literal list.
        std::sort(names.begin(), names.end());
        return names;
    }
    // Presets handed to the starter, in the order of the successful saves.
    std::vector<EventPreset> previews_;
};

TEST(RecipeSave, EventPresetTakesTheDesignButNotTheGainOrAnUnpinnedClip) {
    SyncEvent e;
    e.shape = ShapeClip;
    e.gain = 0.5f;
    e.syncOffset = 0.25f;
    e.clipFadeIn = 0.3f;
    e.clipWeight = 0.7f;
    // An id without a path does not make a pinned clip, so the id is dropped and the clip's fade
    // and weight return to -1. The separate pinnedFiles list is kept.
    e.pinnedFileId = "save-no-file";
    e.pinnedFiles = {"/lib/a.wav"};
    e.bedLayerWeight = {0.4f};
    SetFixedText(e.keywords, "door");
    e.weight[3] = 0.9f;
    EventPreset p = MakeEventPreset(e);
    EXPECT_EQ(p.gain, 1.0f);
    EXPECT_EQ(p.syncOffset, 0.25f);
    EXPECT_EQ(FixedTextView(p.name), "");
    EXPECT_EQ(FixedTextView(p.keywords), "door");
    EXPECT_EQ(p.weight[3], 0.9f);
    EXPECT_EQ(p.pinnedFiles, e.pinnedFiles);
    EXPECT_EQ(p.bedLayerWeight, e.bedLayerWeight);
    EXPECT_EQ(p.pinnedFileId, "");
    EXPECT_EQ(p.clipFadeIn, -1.0f);
    EXPECT_EQ(p.clipPitchRate, 1.0f);
    EXPECT_EQ(p.clipWeight, -1.0f);

    // With the path set, the same id, fade and weight now carry over.
    e.pinnedFile = "/lib/slam.wav";
    p = MakeEventPreset(e);
    EXPECT_EQ(p.pinnedFile, "/lib/slam.wav");
    EXPECT_EQ(p.pinnedFileId, "save-no-file");
    EXPECT_EQ(p.clipFadeIn, 0.3f);
    EXPECT_EQ(p.clipWeight, 0.7f);
    e.shape = ShapeSpot;  // a file without a Clip is no clip
    EXPECT_EQ(MakeEventPreset(e).pinnedFile, "");
}

TEST_F(RecipeSaveTest, RecipesTakeTheirNamesStemAndAnotherNameNeverReplacesThem) {
    ASSERT_TRUE(SaveRecipe(NamedPreset("Door Slam #2")));
    const std::string folder = RecipesFolder();
    EXPECT_EQ(NameIn(folder + "/Door Slam 2.qxrecipe"), "Door Slam #2");
    ASSERT_EQ(previews_.size(), 1u);
    EXPECT_EQ(RecipePreviewPath(previews_[0]), folder + "/Door Slam 2_preview.wav");

    // This name has the same stem as "Door Slam #2", whose file holds a different stored name, so
    // " 2" is appended. The preset given to the starter must lead to the numbered preview path
    // too.
    ASSERT_TRUE(SaveRecipe(NamedPreset("Door Slam 2")));
    EXPECT_EQ(NameIn(folder + "/Door Slam 2.qxrecipe"), "Door Slam #2");
    EXPECT_EQ(NameIn(folder + "/Door Slam 2 2.qxrecipe"), "Door Slam 2");
    EXPECT_EQ(RecipePreviewPath(previews_[1]), folder + "/Door Slam 2 2_preview.wav");

    // Saving a name again replaces its own file, numbered or not.
    EventPreset again = NamedPreset("Door Slam 2");
    // The changed duration shows which file was rewritten: the stored name has to match, so the
    // unnumbered file is passed over.
    again.duration = 7.0f;
    ASSERT_TRUE(SaveRecipe(again));
    EXPECT_EQ(ReadRecipeJson(ReadFile(folder + "/Door Slam 2 2.qxrecipe"), "").duration, 7.0f);
    // A ".json" recipe of another name holds its stem too; an unreadable one counts as another.
    WriteFile(folder + "/Rain.json", R"({"name": "Rain!"})");
    ASSERT_TRUE(SaveRecipe(NamedPreset("Rain")));
    ASSERT_TRUE(SaveRecipe(NamedPreset("\xC3\xA9t\xC3\xA9")));  // only "t" is left
    // A directory cannot be read as a recipe, yet it occupies the stem, so the next save moves on
    // to "recipe 2".
    fs::create_directories(folder + "/recipe.qxrecipe");
    ASSERT_TRUE(SaveRecipe(NamedPreset("\xC3\xA9")));
    EXPECT_EQ(Files(folder), (std::vector<std::string>{"Door Slam 2 2.qxrecipe", "Door Slam 2.qxrecipe", "Rain 2.qxrecipe",
                                                       "Rain.json", "recipe 2.qxrecipe", "recipe.qxrecipe",
                                                       "t.qxrecipe"}));
    // Six saves succeeded, and the one that replaced a file started a preview as well.
    EXPECT_EQ(previews_.size(), 6u);
}

TEST_F(RecipeSaveTest, AFailedWriteIsReportedAndStartsNoPreview) {
    fs::create_directories(DocumentsFolder());
    // Plain files stand where the folders should be, so nothing can be written inside them. The
    // documents folder has to exist first to hold these files.
    WriteFile(RecipesFolder(), "a file where the folder belongs");
    WriteFile(ChainsFolder(), "a file where the folder belongs");
    testing::internal::CaptureStdout();
    EXPECT_FALSE(SaveRecipe(NamedPreset("Door")));
    SyncEvent e;
    EXPECT_FALSE(SaveChain("Storm", {e}, {0}));
    EXPECT_EQ(testing::internal::GetCapturedStdout(),
              "[Presets] could not save recipe (" + RecipesFolder() + "/Door.qxrecipe)\n"
              "[Presets] could not save chain (" + ChainsFolder() + "/Storm.qxchain)\n");
    EXPECT_TRUE(previews_.empty());

    // Without a documents folder nothing happens and nothing is said.
    Unset("USERPROFILE");
    Unset("HOME");
    testing::internal::CaptureStdout();
    EXPECT_FALSE(SaveRecipe(NamedPreset("Door")));
    EXPECT_FALSE(SaveChain("Storm", {e}, {0}));
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "");
}

TEST_F(RecipeSaveTest, ChainsCountTimesFromTheirEarliestEventAndRecordTheirPins) {
    std::vector<SyncEvent> events(4);
    events[0].time = 12.0f;
    events[1].time = 10.5f;
    events[2].time = 11.0f;
    events[3].time = 1.0f;  // not selected
    // Indices 4 and -1 lie outside the four events and are skipped. The earliest selected time is
    // 10.5, giving 12.0 - 10.5 = 1.5, then 0 and 0.5; the unselected event at 1.0 does not shift
    // the origin. Items keep the order of the selection, not of time.
    ASSERT_TRUE(SaveChain("Storm", events, {0, 1, 2, 4, -1}));
    const RecipeChain chain = LoadChainFile(ChainsFolder() + "/Storm.qxchain");
    EXPECT_EQ(FixedTextView(chain.name), "Storm");
    ASSERT_EQ(chain.items.size(), 3u);
    EXPECT_EQ(chain.items[0].relTime, 1.5f);
    EXPECT_EQ(chain.items[1].relTime, 0.0f);
    EXPECT_EQ(chain.items[2].relTime, 0.5f);
    EXPECT_TRUE(FileLocationsTable().empty());  // nothing pinned
    EXPECT_FALSE(fs::exists(FileLocationsPath()));
    // An empty selection is refused before any file appears.
    EXPECT_FALSE(SaveChain("Empty", events, {}));
    EXPECT_FALSE(fs::exists(ChainsFolder() + "/Empty.qxchain"));

    // Names that leave no stem share "group", numbered apart; a name saved again replaces its own.
    ASSERT_TRUE(SaveChain("\xE6\x97\xA5\xE6\x9C\xAC", events, {3}));
    ASSERT_TRUE(SaveChain("\xE4\xB8\xAD\xE6\x96\x87", events, {3}));
    // This repeats the first name with two events instead of one, so the item count below proves
    // that "group.qxchain" was replaced and not "group 2.qxchain".
    ASSERT_TRUE(SaveChain("\xE6\x97\xA5\xE6\x9C\xAC", events, {0, 3}));
    EXPECT_EQ(Files(ChainsFolder()), (std::vector<std::string>{"Storm.qxchain", "group 2.qxchain", "group.qxchain"}));
    EXPECT_EQ(LoadChainFile(ChainsFolder() + "/group.qxchain").items.size(), 2u);
    // A name longer than a chain keeps is still the same name when saved again.
    const std::string longName(70, 'L');
    ASSERT_TRUE(SaveChain(longName, events, {3}));
    ASSERT_TRUE(SaveChain(longName, events, {3}));
    EXPECT_TRUE(fs::exists(ChainsFolder() + "/" + longName + ".qxchain"));
    EXPECT_FALSE(fs::exists(ChainsFolder() + "/" + longName + " 2.qxchain"));
    fs::remove(ChainsFolder() + "/" + longName + ".qxchain");

    const std::string sound = root_ + "/slam.wav";
    WriteFile(sound, "slam bytes for a chain pin");
    const FileRef ref = GetFileIdentityCache().IdForPath(sound);
    events[0].shape = ShapeClip;
    events[0].pinnedFile = sound;
    events[0].pinnedFileId = ref.id;
    // This event refers to the sound by id alone, after an empty entry. The empty id is skipped
    // and the repeated one merges with the first event's pin, leaving one table entry.
    events[1].pinnedFileIds = {"", ref.id};
    ASSERT_TRUE(SaveChain("Slams", events, {0, 1}));
    ASSERT_EQ(FileLocationsTable().size(), 1u);
    EXPECT_EQ(FileLocationsTable().at(ref.id).path, sound);
    // The location must reach the file on disk as well as the table in memory.
    EXPECT_NE(ReadFile(FileLocationsPath()).find(sound), std::string::npos);
}

}  // namespace
