/*
 * Checks the preview sound that belongs to a recipe: how its name and path are derived, which
 * previews cleanup removes, and how a file becomes mono samples. Loading and deleting both start
 * from the derived path. Cleanup also depends on two pieces of global state, the recipe list and
 * the flag for a running render.
 */
#include "build/RecipePreview.h"

#include <gtest/gtest.h>

#include <sndfile.h>

#include <filesystem>
#include <vector>

#include "project/UserFolders.h"
#include "tests/build/NamedPreset.h"
#include "tests/project/UserFolderEnv.h"

namespace fs = std::filesystem;

// The running flag and the recipe list outlive a test, so both are reset here; a flag left set
// would make pruning do nothing in later tests.
class RecipePreviewTest : public UserFolderEnv {
protected:
    void TearDown() override {
        RecipePreviewRunning() = false;
        GetRecipeList().clear();
        UserFolderEnv::TearDown();
    }
};

TEST_F(RecipePreviewTest, NameAndPath) {
    // Characters such as "#" and the bytes of accented letters are dropped, while letters, digits,
    // spaces, "_" and "-" stay. If nothing is left, the name falls back to "recipe".
    EXPECT_EQ(RecipePreviewName(NamedPreset("Door Slam #2")), "Door Slam 2");
    EXPECT_EQ(RecipePreviewName(NamedPreset("a_b-C 9")), "a_b-C 9");
    EXPECT_EQ(RecipePreviewName(NamedPreset("\xC3\xA9t\xC3\xA9")), "t");
    EXPECT_EQ(RecipePreviewName(NamedPreset("\xC3\xA9")), "recipe");

    EventPreset read = NamedPreset("Rain");
    read.sourcePath = "/elsewhere/Rain.qxrecipe";
    EXPECT_EQ(RecipePreviewPath(read), "/elsewhere/Rain_preview.wav");
    // A recipe read from a file shares its stem, numbered or not.
    read.sourcePath = "/elsewhere/Rain 2.json";
    EXPECT_EQ(RecipePreviewName(read), "Rain 2");
    EXPECT_EQ(RecipePreviewPath(NamedPreset("Rain")), RecipesFolder() + "/Rain_preview.wav");

    // Without a recipe file and a Recipes folder there is no preview.
    Unset("USERPROFILE");
    Unset("HOME");
    EXPECT_EQ(RecipePreviewPath(NamedPreset("Rain")), "");
    // The path is empty here, so the call has nothing to delete and must simply return.
    DeleteRecipePreview(NamedPreset("Rain"));
}

TEST_F(RecipePreviewTest, OnlyStalePreviewsAndLeftoverTemporariesGo) {
    const std::string folder = RecipesFolder();
    // A directory whose name looks like a preview; it has to survive the cleanup and appears in
    // the final listing.
    fs::create_directories(folder + "/sub_preview.wav");
    for (const char* name : {"A_preview.wav", "B_preview.wav", "_preview.wav", "Other.wav", "A.qxrecipe",
                             "B_preview.wav.tmp", "notes.tmp"})
        WriteFile(folder + "/" + name, "x");

    RecipePreviewRunning() = true;
    // The keep list holds stems without ".wav". "_preview.wav" has nothing before its suffix and
    // still counts as a stale preview.
    RemoveStaleRecipePreviews({"A_preview"}, folder);
    EXPECT_FALSE(fs::exists(folder + "/B_preview.wav"));
    EXPECT_FALSE(fs::exists(folder + "/_preview.wav"));
    EXPECT_TRUE(fs::exists(folder + "/B_preview.wav.tmp"));  // a render may be writing it

    RecipePreviewRunning() = false;
    GetRecipeList() = {NamedPreset("A")};
    // With no render running, "B_preview.wav.tmp" goes as well, but "notes.tmp" stays because it
    // is not named like a preview.
    PruneRecipePreviews();
    std::vector<std::string> left;
    for (const auto& entry : fs::directory_iterator(folder)) left.push_back(entry.path().filename().string());
    std::sort(left.begin(), left.end());
    EXPECT_EQ(left, (std::vector<std::string>{"A.qxrecipe", "A_preview.wav", "Other.wav", "notes.tmp",
                                              "sub_preview.wav"}));

    WriteFile(folder + "/A_preview.wav.tmp", "x");
    RecipePreviewRunning() = true;
    // An empty list makes "A_preview.wav" stale, so only the running flag protects it in the next
    // call.
    GetRecipeList().clear();
    PruneRecipePreviews();  // nothing while a render runs
    EXPECT_TRUE(fs::exists(folder + "/A_preview.wav"));
    EXPECT_TRUE(fs::exists(folder + "/A_preview.wav.tmp"));

    RecipePreviewRunning() = false;
    DeleteRecipePreview(NamedPreset("A"));
    EXPECT_FALSE(fs::exists(folder + "/A_preview.wav"));
    RemoveStaleRecipePreviews({}, folder + "/absent");
}

TEST_F(RecipePreviewTest, PreviewsLoadAsOneChannelOfAtMostAMinute) {
    const std::string folder = RecipesFolder();
    fs::create_directories(folder);
    EventPreset recipe = NamedPreset("Long");
    std::vector<float> samples;
    int rate = 0;
    EXPECT_FALSE(LoadRecipePreview(recipe, samples, rate));  // none yet

    // 90 s of stereo at 48 kHz: left 0.5, right a ramp of 16-bit steps.
    constexpr int kRate = 48000, kSeconds = 90;
    SF_INFO info{};
    info.samplerate = kRate;
    info.channels = 2;
    info.format = SF_FORMAT_WAV | SF_FORMAT_PCM_16;
    SNDFILE* out = sf_open(RecipePreviewPath(recipe).c_str(), SFM_WRITE, &info);
    ASSERT_NE(out, nullptr);
    std::vector<float> frames(2 * kRate);
    // One second is written 90 times. 48000 is a multiple of 64, so the ramp continues unbroken
    // across blocks and a frame's ramp step is its index modulo 64.
    for (int second = 0; second < kSeconds; ++second) {
        for (int i = 0; i < kRate; ++i) {
            frames[2 * i] = 0.5f;
            frames[2 * i + 1] = static_cast<float>(i % 64) / 256.0f;
        }
        sf_writef_float(out, frames.data(), kRate);
    }
    // The file must be closed before it is loaded, as closing completes its header and data.
    sf_close(out);

    ASSERT_TRUE(LoadRecipePreview(recipe, samples, rate));
    EXPECT_EQ(rate, kRate);
    // 60 s x 48000 = 2880000 frames are kept of the 4320000 written.
    ASSERT_EQ(samples.size(), 2880000u);
    EXPECT_FLOAT_EQ(samples[0], 0.25f);
    EXPECT_FLOAT_EQ(samples[1], (0.5f + 1 / 256.0f) / 2);
    // The channels are averaged, and frame 2879999 has ramp step 63, since 2880000 divides evenly
    // by 64.
    EXPECT_FLOAT_EQ(samples[2879999], (0.5f + 63 / 256.0f) / 2);

    WriteFile(RecipePreviewPath(recipe), "not a sound");
    EXPECT_FALSE(LoadRecipePreview(recipe, samples, rate));

    // Empty files and more channels than a preview has are not loaded.
    struct Case {
        int channels, frames;
        bool loads;
    };
    // The limits are at least one frame and at most 64 channels. With 0.5 in each channel the
    // average stays 0.5 for any accepted channel count.
    for (const Case c : {Case{1, 0, false}, Case{1, 1, true}, Case{64, 2, true}, Case{65, 2, false}}) {
        SF_INFO shape{};
        shape.samplerate = 8000;
        shape.channels = c.channels;
        shape.format = SF_FORMAT_WAV | SF_FORMAT_FLOAT;
        SNDFILE* small = sf_open(RecipePreviewPath(recipe).c_str(), SFM_WRITE, &shape);
        ASSERT_NE(small, nullptr);
        const std::vector<float> values(static_cast<size_t>(c.channels * c.frames), 0.5f);
        // This call counts frames, not single values, so it gets c.frames although the buffer
        // holds channels x frames values.
        sf_writef_float(small, values.data(), c.frames);
        sf_close(small);
        EXPECT_EQ(LoadRecipePreview(recipe, samples, rate), c.loads) << c.channels << " x " << c.frames;
        if (c.loads) {
            EXPECT_EQ(samples, std::vector<float>(static_cast<size_t>(c.frames), 0.5f));
        }
    }
}
