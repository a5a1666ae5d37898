/*
 * Checks that recipes and chains survive being written as JSON, read back and written again, and
 * that readers cope with older, out-of-range, damaged or oversized input. The first tests work on
 * text alone through the Read and Write functions. The RecipeFolderTest cases use real files,
 * where loading may also rewrite an old file, resolve pins through the file identity cache and
 * fill the shared recipe and chain lists. A recurring rule is that a second save must equal the
 * first.
 */
#include "build/RecipeFiles.h"

#include <gtest/gtest.h>

#include <filesystem>

#include "build/RecipePreview.h"
#include "core/FixedText.h"
#include "core/TextUtil.h"
#include "library/FileIdentityCache.h"
#include "project/UserFolders.h"
#include "tests/project/UserFolderEnv.h"

namespace fs = std::filesystem;

namespace {

// Every member a recipe writes, none at its default.
EventPreset FullClipRecipe() {
    // The shape is Clip, yet the Bed's lists are filled as well, so one round trip covers both
    // groups of members.
    EventPreset p;
    SetFixedText(p.name, "Door Slam");
    SetFixedText(p.keywords, "door slam heavy");
    p.shape = ShapeClip;
    p.intensityMode = 2;
    p.duration = 3.25f;
    p.syncOffset = 0.75f;
    p.spread = 0.4f;
    p.weightCenter = 0.6f;
    p.intensityScale = 1.5f;
    p.weightOffset = -0.1f;
    p.weightAny = true;
    p.alloyMorph = 0.8f;
    p.pitchVariation = 0.5f;
    p.reverbSend = 0.2f;
    p.gain = 0.4f;  // not written: reads back as 1
    p.fillLayers = 5;
    p.scatterDensity = 33.0f;
    p.scatterThrow = 0.5f;
    p.scatterBounce = 0.3f;
    p.scatterFloat = 0.2f;
    p.scatterSwarmFloat = 0.6f;
    p.scatterWidth = 0.4f;
    p.scatterLength = 1.5f;
    p.scatterVoice = 1;
    p.scatterSounds = 4;
    p.scatterRhythm = 0.7f;
    p.scatterLife = 0.1f;
    p.scatterSpeed = 0.9f;
    p.scatterAttack = 2;
    p.groupOverride = 3;
    p.fmtOverride = 1;
    p.pinnedFile = "slam.wav";
    p.pinnedFileId = "rt-clip";
    p.clipSourceOffset = 1.25f;
    p.clipSourceDuration = 2.5f;
    p.clipFadeIn = 0.05f;
    p.clipFadeOut = 0.25f;
    p.clipPitchRate = 1.5f;
    p.clipReverse = true;
    p.clipWeight = 0.25f;
    SetFixedText(p.libFilter, "Foley,Doors");
    // The four lists run in parallel: position i of the ids, loops and weights belongs to file i.
    p.pinnedFiles = {"a.wav", "b.wav"};
    p.pinnedFileIds = {"rt-a", "rt-b"};
    p.bedLayerLoop = {true, false};
    p.bedLayerWeight = {0.25f, 0.75f};
    for (int i = 0; i < kCurvePoints; ++i) {
        // Steps of 0.125 up to 0.875 have at most three digits, so the four-digit curve format
        // keeps them exactly and the curves can be compared with ==.
        p.weight[i] = static_cast<float>(i % 8) * 0.125f;
        p.intensity[i] = static_cast<float>(7 - i % 8) * 0.125f;
    }
    return p;
}

// Leaves out gain and sourcePath, which are expected to differ after a round trip; the first test
// checks them on their own.
void ExpectSameDesign(const EventPreset& a, const EventPreset& b) {
    EXPECT_EQ(FixedTextView(a.name), FixedTextView(b.name));
    EXPECT_EQ(FixedTextView(a.keywords), FixedTextView(b.keywords));
    EXPECT_EQ(a.shape, b.shape);
    EXPECT_EQ(a.intensityMode, b.intensityMode);
    const float floats[][2] = {
        {a.duration, b.duration}, {a.syncOffset, b.syncOffset}, {a.spread, b.spread},
        {a.weightCenter, b.weightCenter}, {a.intensityScale, b.intensityScale}, {a.weightOffset, b.weightOffset},
        {a.alloyMorph, b.alloyMorph}, {a.pitchVariation, b.pitchVariation}, {a.reverbSend, b.reverbSend},
        {a.scatterDensity, b.scatterDensity}, {a.scatterThrow, b.scatterThrow}, {a.scatterBounce, b.scatterBounce},
        {a.scatterFloat, b.scatterFloat}, {a.scatterSwarmFloat, b.scatterSwarmFloat},
        {a.scatterWidth, b.scatterWidth}, {a.scatterLength, b.scatterLength}, {a.scatterRhythm, b.scatterRhythm},
        {a.scatterLife, b.scatterLife}, {a.scatterSpeed, b.scatterSpeed}, {a.clipSourceOffset, b.clipSourceOffset},
        {a.clipSourceDuration, b.clipSourceDuration}, {a.clipFadeIn, b.clipFadeIn}, {a.clipFadeOut, b.clipFadeOut},
        {a.clipPitchRate, b.clipPitchRate}, {a.clipWeight, b.clipWeight}};
    // Floats are compared exactly, not within a tolerance. The number in a failure message is the
    // pair's position in the table above.
    for (size_t i = 0; i < std::size(floats); ++i) EXPECT_EQ(floats[i][0], floats[i][1]) << "float " << i;
    EXPECT_EQ(a.weightAny, b.weightAny);
    EXPECT_EQ(a.fillLayers, b.fillLayers);
    EXPECT_EQ(a.scatterVoice, b.scatterVoice);
    EXPECT_EQ(a.scatterSounds, b.scatterSounds);
    EXPECT_EQ(a.scatterAttack, b.scatterAttack);
    EXPECT_EQ(a.groupOverride, b.groupOverride);
    EXPECT_EQ(a.fmtOverride, b.fmtOverride);
    EXPECT_EQ(a.pinnedFile, b.pinnedFile);
    EXPECT_EQ(a.pinnedFileId, b.pinnedFileId);
    EXPECT_EQ(a.clipReverse, b.clipReverse);
    EXPECT_EQ(FixedTextView(a.libFilter), FixedTextView(b.libFilter));
    EXPECT_EQ(a.pinnedFiles, b.pinnedFiles);
    EXPECT_EQ(a.pinnedFileIds, b.pinnedFileIds);
    EXPECT_EQ(a.bedLayerLoop, b.bedLayerLoop);
    EXPECT_EQ(a.bedLayerWeight, b.bedLayerWeight);
    EXPECT_EQ(a.weight, b.weight);
    EXPECT_EQ(a.intensity, b.intensity);
}

// The line of the text that holds key.
std::string LineWith(const std::string& text, const std::string& key) {
    const size_t at = text.find(key);
    if (at == std::string::npos) return {};
    // For a key on the first line rfind returns npos, and npos + 1 wraps to 0, the start of the
    // text.
    const size_t start = text.rfind('\n', at) + 1;
    // On a last line without a line feed the length becomes huge, and substr stops at the end of
    // the text.
    return text.substr(start, text.find('\n', at) - start);
}

}  // namespace

TEST(RecipeFiles, RecipeKeepsEveryWrittenFieldAndGainReadsBackAsOne) {
    const EventPreset written = FullClipRecipe();
    const std::string text = WriteRecipeJson(written);
    EXPECT_EQ(text.find("\"gain\""), std::string::npos);
    // rfind with position 0 can match only at the start, so this tests the opening lines: the
    // format name and version come first.
    EXPECT_EQ(text.rfind("{\n  \"format\": \"TessaloomRecipe\",\n  \"formatVersion\": 1,", 0), 0u) << text;
    EXPECT_EQ(text.back(), '}');

    const EventPreset read = ReadRecipeJson(text, "/recipes/Door Slam.qxrecipe");
    ExpectSameDesign(written, read);
    EXPECT_EQ(read.gain, 1.0f);
    EXPECT_EQ(read.sourcePath, "/recipes/Door Slam.qxrecipe");
    // Writing what was just read gives the same bytes, so opening and saving a recipe does not
    // alter its file.
    EXPECT_EQ(WriteRecipeJson(read), text);

    // A curve is one line of 256 values in "%.4g".
    EventPreset precise = written;
    // More digits than the format keeps: 0.123456 is written as 0.1235. The two values after it
    // come from i % 8 * 0.125.
    precise.weight[0] = 0.123456f;
    const std::string curve = LineWith(WriteRecipeJson(precise), "\"weight\"");
    EXPECT_EQ(curve.rfind("  \"weight\": [0.1235,0.125,0.25,", 0), 0u) << curve;
    EXPECT_EQ(std::count(curve.begin(), curve.end(), ','), 256);  // 255 between values, one after the line
}

TEST(RecipeFiles, ReadersAcceptOlderAndOutOfRangeMembers) {
    struct Case {
        const char* json;
        // A plain function pointer is enough, since none of the lambdas below captures anything.
        void (*check)(const EventPreset&);
    };
    // In a recipe without a syncOffset the sync point falls at half the duration: 3 s gives 1.5.
    // The old "stereo" flag counts only when fmtOverride is absent, so an explicit 0 wins over it.
    // Text that is no JSON yields a recipe of defaults.
    const Case cases[] = {
        {R"({"duration": 3})", [](const EventPreset& p) { EXPECT_EQ(p.syncOffset, 1.5f); }},
        {R"({"shape": 9, "fillLayers": 30, "scatterDensity": 0})",
         [](const EventPreset& p) {
             // A shape out of range becomes a Spot, whereas a missing one becomes a Bloom, as the
             // next case shows. The numbers are pulled to their nearest limit: 30 layers to 24,
             // density 0 to 1.
             EXPECT_EQ(p.shape, ShapeSpot);
             EXPECT_EQ(p.fillLayers, 24);
             EXPECT_EQ(p.scatterDensity, 1.0f);
         }},
        {R"({})",
         [](const EventPreset& p) {
             EXPECT_EQ(p.shape, ShapeBloom);
             EXPECT_EQ(p.intensityMode, 0);
             EXPECT_EQ(p.scatterAttack, 0);
             EXPECT_EQ(p.alloyMorph, 0.35f);
             EXPECT_EQ(p.fmtOverride, -1);
             EXPECT_EQ(p.weight[0], 0.5f);
         }},
        {R"({"stereo": true})", [](const EventPreset& p) { EXPECT_EQ(p.fmtOverride, 1); }},
        {R"({"stereo": true, "fmtOverride": 0})", [](const EventPreset& p) { EXPECT_EQ(p.fmtOverride, 0); }},
        {R"({"fmtOverride": -4, "intensityMode": 5, "pitchVariation": 1.5})",
         [](const EventPreset& p) {
             // -1 is the lowest fmtOverride, so -4 ends there; the other two stop at their upper
             // limits.
             EXPECT_EQ(p.fmtOverride, -1);
             EXPECT_EQ(p.intensityMode, 2);
             EXPECT_EQ(p.pitchVariation, 1.0f);
         }},
        {R"({"shape": 5, "placeSourceOffset": 2, "placeFadeIn": 0.25, "clipFadeIn": 0.5})",
         [](const EventPreset& p) {
             // The older "place" names are still read for a Clip, but the newer name wins where
             // both are given: 0.5, not 0.25.
             EXPECT_EQ(p.clipSourceOffset, 2.0f);
             EXPECT_EQ(p.clipFadeIn, 0.5f);
         }},
        {R"({"shape": 6, "pinnedFiles": ["a.wav", "b.wav", "c.wav", "d.wav", "e.wav"],
             "bedLayerWeight": [0.5, 1.7, -0.1, 0.25, 0], "bedLayerLoop": [1, 0]})",
         [](const EventPreset& p) {
             // A weight above 1 is limited to 1, while a negative one turns into -1 and is not
             // raised to 0, since 0 is a weight of its own. Missing ids are padded with empty ones
             // up to the five files, but the loop list keeps its two entries.
             EXPECT_EQ(p.bedLayerWeight, (std::vector<float>{-1.0f, 1.0f, -1.0f, 0.25f, 0.0f}));
             EXPECT_EQ(p.bedLayerLoop, (std::vector<bool>{true, false}));
             EXPECT_EQ(p.pinnedFileIds, std::vector<std::string>(5));
         }},
        // An empty entry goes with the values at its position.
        {R"({"shape": 6, "pinnedFiles": ["a.wav", "", "c.wav"], "pinnedFileIds": ["", "drop", ""],
             "bedLayerWeight": [0.25, 0.75, 1]})",
         [](const EventPreset& p) {
             // Position 1 goes from all the lists at once, taking "drop" and 0.75 with it;
             // otherwise c.wav would inherit b's weight.
             EXPECT_EQ(p.pinnedFiles, (std::vector<std::string>{"a.wav", "c.wav"}));
             EXPECT_EQ(p.pinnedFileIds, std::vector<std::string>(2));
             EXPECT_EQ(p.bedLayerWeight, (std::vector<float>{0.25f, 1.0f}));
         }},
        {"not json at all", [](const EventPreset& p) { EXPECT_EQ(p.duration, 2.0f); }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.json);
        c.check(ReadRecipeJson(c.json, "r.qxrecipe"));
    }
}

TEST(RecipeFiles, TextFieldsAreCutAtCharacterBoundaries) {
    // The name field holds 63 bytes and its terminator.
    const std::string ascii(80, 'n');
    EXPECT_EQ(FixedTextView(ReadRecipeJson("{\"name\": \"" + ascii + "\"}", "").name), ascii.substr(0, 63));
    // "é" takes bytes 63 and 64: the name stops before it.
    const std::string split = std::string(62, 'n') + "\xC3\xA9" + "tail";
    // 62 + 2 = 64 bytes is one too many, and keeping half of the character would leave invalid
    // UTF-8.
    EXPECT_EQ(FixedTextView(ReadRecipeJson("{\"name\": \"" + split + "\"}", "").name), std::string(62, 'n'));
    // A pinned path is kept whole.
    const std::string longName = std::string(600, 'p') + ".wav";
    EXPECT_EQ(ReadRecipeJson("{\"shape\": 5, \"pinnedFile\": \"" + longName + "\"}", "").pinnedFile, longName);
}

TEST(RecipeFiles, VersionIsReportedAndANewerOneWarns) {
    // Starts at a value no read returns here, so the 0 below shows that the reader did set it.
    int version = -1;
    ReadRecipeJson("{}", "none.qxrecipe", nullptr, &version);
    EXPECT_EQ(version, 0);
    testing::internal::CaptureStderr();
    ReadRecipeJson(R"({"version": 1})", "old.qxrecipe", nullptr, &version);
    EXPECT_EQ(version, 1);
    // formatVersion counts only as a number: the string "2" is passed over, and the older
    // "version" member gives 1.
    ReadRecipeJson(R"({"formatVersion": "2", "version": 1})", "s.qxrecipe", nullptr, &version);
    EXPECT_EQ(version, 1);
    ReadChainJson(R"({"formatVersion": 2, "version": 1})", "new.qxchain", nullptr, &version);
    EXPECT_EQ(version, 2);
    // The whole captured output is compared, so it also shows that the two version 1 reads before
    // printed nothing.
    EXPECT_EQ(testing::internal::GetCapturedStderr(),
              "Chain 'new.qxchain' was saved by a newer version (format 2, this build supports 1). Loading what we can.\n");
}

TEST(RecipeFiles, ChainItemsKeepTheirPlaceAndOnlyTheirShapesPins) {
    SyncEvent bed;
    bed.time = 12.0f;
    bed.syncOffset = 0.5f;
    bed.shape = ShapeBed;
    bed.hero = true;
    bed.gain = 0.5f;
    bed.pinnedFiles = {"/lib/rain.wav", "/lib/wind.wav"};
    bed.bedLayerWeight = {0.25f, -1.0f};
    SetFixedText(bed.libFilter, "F");
    SyncEvent spot;
    spot.time = 10.5f;
    spot.pinnedFiles = {"/lib/ignored.wav"};
    // Both items are measured from 10.5, the chain's start: the bed at 12.0 gets a relTime of 1.5
    // and the spot 0.
    const std::vector<ChainItem> items = {MakeChainItem(bed, 10.5f), MakeChainItem(spot, 10.5f)};
    EXPECT_EQ(items[0].relTime, 1.5f);
    // The sync offset of 0.5 is kept on the chain item itself, so the preset inside it holds 0.
    EXPECT_EQ(items[0].preset.syncOffset, 0.0f);
    EXPECT_EQ(items[0].preset.clipWeight, -1.0f);

    const std::string text = WriteChainJson("Storm", items);
    const JsonDocument doc = JsonParse(text);
    const JsonValue& first = doc.Get("events").At(0);
    // A Bed's pinned files without ids still write their three lists, empty.
    for (const char* key : {"pinnedFileIds", "pinnedFileHashes", "pinnedFileSizes"}) {
        EXPECT_TRUE(first.Get(key).IsArray()) << key;
        EXPECT_EQ(first.Get(key).Size(), 0) << key;
    }
    // The spot had a pinned file, but only a shape that uses such a list writes it.
    EXPECT_FALSE(doc.Get("events").At(1).HasMember("pinnedFiles"));

    const RecipeChain chain = ReadChainJson(text, "/c/Storm.qxchain");
    EXPECT_EQ(FixedTextView(chain.name), "Storm");
    ASSERT_EQ(chain.items.size(), 2u);
    EXPECT_EQ(chain.items[0].syncOffset, 0.5f);
    EXPECT_EQ(chain.items[0].preset.syncOffset, 0.0f);  // a chain item without it: 0
    EXPECT_TRUE(chain.items[0].hero);
    EXPECT_EQ(chain.items[0].preset.gain, 0.5f);
    // Chains store file names without their folders. The -1 in the weights, checked next, comes
    // back unchanged.
    EXPECT_EQ(chain.items[0].preset.pinnedFiles, (std::vector<std::string>{"rain.wav", "wind.wav"}));
    EXPECT_EQ(chain.items[0].preset.bedLayerWeight, bed.bedLayerWeight);
    EXPECT_EQ(FixedTextView(chain.items[0].preset.libFilter), "F");
    EXPECT_EQ(chain.items[1].relTime, 0.0f);
    EXPECT_TRUE(chain.items[1].preset.pinnedFiles.empty());

    // A recipe with the same Bed data writes none of the three.
    EventPreset recipe = items[0].preset;
    const std::string recipeText = WriteRecipeJson(recipe);
    EXPECT_NE(recipeText.find("\"pinnedFiles\""), std::string::npos);
    EXPECT_EQ(recipeText.find("\"pinnedFileIds\""), std::string::npos);
    EXPECT_EQ(recipeText.find("\"pinnedFileHashes\""), std::string::npos);

    // A chain's Clip reads neither the older names nor a weight.
    const RecipeChain clips = ReadChainJson(
        R"({"events": [{"shape": 5, "placeFadeIn": 0.2, "clipWeight": 0.5, "clipFadeOut": 0.1}]})", "");
    // -1 stands for a fade or weight that was not given. The 0.2 under the old name and the weight
    // of 0.5 are both ignored, while clipFadeOut is read as usual.
    EXPECT_EQ(clips.items[0].preset.clipFadeIn, -1.0f);
    EXPECT_EQ(clips.items[0].preset.clipWeight, -1.0f);
    EXPECT_EQ(clips.items[0].preset.clipFadeOut, 0.1f);

    // Only entries that are objects become items; numbers, strings and arrays are skipped without
    // failing the chain.
    EXPECT_EQ(ReadChainJson(R"({"events": [1, {"shape": 2}, "x", [], 2]})", "").items.size(), 1u);
    // Unlike a recipe, a chain item without a sync offset gets 0, not half of its 3 s.
    const RecipeChain bare = ReadChainJson(R"({"events": [{"duration": 3}]})", "");
    EXPECT_EQ(bare.items[0].syncOffset, 0.0f);
    EXPECT_EQ(bare.items[0].preset.syncOffset, 0.0f);
}

// Adds an existing recipes folder to the user folder environment and empties the shared lists
// after each test, so that no test sees another's recipes or chains.
class RecipeFolderTest : public UserFolderEnv {
protected:
    void SetUp() override {
        // The base sets up the environment that RecipesFolder depends on, so it has to run first.
        UserFolderEnv::SetUp();
        fs::create_directories(RecipesFolder());
    }
    void TearDown() override {
        // The lists outlive a single test, unlike the folders their entries came from.
        GetRecipeList().clear();
        GetChainList().clear();
        UserFolderEnv::TearDown();
    }
    std::string Recipe(const std::string& name) const { return RecipesFolder() + "/" + name; }
};

TEST_F(RecipeFolderTest, OldClipRecipeIsRewrittenOnceWithoutFolders) {
    const std::string sound = root_ + "/sounds/slam.wav";
    fs::create_directories(root_ + "/sounds");
    WriteFile(sound, "slam content for the identity");
    // Asking for the identity also makes the file known to the cache, which lets a later load get
    // from the id back to the full path.
    const FileRef ref = GetFileIdentityCache().IdForPath(sound);
    ASSERT_FALSE(ref.id.empty());
    const std::string path = Recipe("Slam.qxrecipe");
    // The old form: the pin is a full path with an id, but without a content hash.
    WriteFile(path, "{\"formatVersion\": 1, \"name\": \"Slam\", \"shape\": 5, \"pinnedFile\": \"" + sound +
                        "\", \"pinnedFileId\": \"" + ref.id + "\"}");

    testing::internal::CaptureStdout();
    const EventPreset first = LoadRecipeFile(path);
    EXPECT_EQ(testing::internal::GetCapturedStdout(),
              "[Presets] recipe now names its files without folders: " + path + "\n");
    // The caller gets the full path, although the file on disk now holds just "slam.wav".
    EXPECT_EQ(first.pinnedFile, sound);
    const std::string rewritten = ReadFile(path);
    EXPECT_NE(rewritten.find("\"pinnedFile\": \"slam.wav\""), std::string::npos) << rewritten;
    EXPECT_NE(rewritten.find("\"pinnedFileHash\": \"" + Hex64(ref.contentHash) + "\""), std::string::npos);
    // No part of the test's root folder may remain anywhere in the rewritten text.
    EXPECT_EQ(rewritten.find(root_), std::string::npos);

    testing::internal::CaptureStdout();
    const EventPreset second = LoadRecipeFile(path);
    // Silence means that no second rewrite took place. The bare name is found again through its
    // id, so the full path still comes back.
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "");
    EXPECT_EQ(second.pinnedFile, sound);
    EXPECT_EQ(ReadFile(path), rewritten);

    // A newer format, or a pin that cannot be held, is read but never rewritten.
    const std::string newer = "{\"formatVersion\": 2, \"shape\": 5, \"pinnedFile\": \"" + sound +
                              "\", \"pinnedFileId\": \"" + ref.id + "\"}";
    const std::string unheld = "{\"shape\": 5, \"pinnedFile\": \"/nowhere/x.wav\", \"pinnedFileId\": \"unknown-id\"}";
    // The bytes must stay exactly as written. Rewriting the newer format could drop members this
    // build does not know, and rewriting the unheld pin would lose its only path. Stderr is
    // captured to keep expected warnings out of the test log.
    for (const std::string& text : {newer, unheld}) {
        WriteFile(path, text);
        testing::internal::CaptureStderr();
        LoadRecipeFile(path);
        testing::internal::GetCapturedStderr();
        EXPECT_EQ(ReadFile(path), text);
    }
}

TEST_F(RecipeFolderTest, OldChainIsRewrittenOnceWithoutFolders) {
    const std::string sound = root_ + "/sounds/rain.wav";
    fs::create_directories(root_ + "/sounds");
    WriteFile(sound, "rain content for the chain");
    const FileRef ref = GetFileIdentityCache().IdForPath(sound);
    // Lies directly in the root and not in the chains folder: loading a single chain works from
    // its path alone.
    const std::string path = root_ + "/Storm.qxchain";
    // The second item has no pins, so the chain mixes items that need the change with one that
    // does not.
    WriteFile(path, "{\"formatVersion\": 1, \"name\": \"Storm\", \"events\": [{\"shape\": 6, \"pinnedFiles\": [\"" +
                        sound + "\"], \"pinnedFileIds\": [\"" + ref.id + "\"]}, {\"shape\": 1}]}");
    testing::internal::CaptureStdout();
    const RecipeChain first = LoadChainFile(path);
    EXPECT_EQ(testing::internal::GetCapturedStdout(),
              "[Presets] chain now names its files without folders: " + path + "\n");
    ASSERT_EQ(first.items.size(), 2u);
    // As with a recipe, the loaded chain has the full path while the file keeps only the name.
    EXPECT_EQ(first.items[0].preset.pinnedFiles, (std::vector<std::string>{sound}));
    EXPECT_NE(ReadFile(path).find("\"rain.wav\""), std::string::npos);
    testing::internal::CaptureStdout();
    LoadChainFile(path);
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "");

    // A newer format is read, never rewritten.
    const std::string newer = "{\"formatVersion\": 2, \"events\": [{\"shape\": 6, \"pinnedFiles\": [\"" + sound +
                              "\"], \"pinnedFileIds\": [\"" + ref.id + "\"]}]}";
    WriteFile(path, newer);
    testing::internal::CaptureStderr();
    EXPECT_EQ(LoadChainFile(path).items.size(), 1u);
    testing::internal::GetCapturedStderr();
    EXPECT_EQ(ReadFile(path), newer);
}

TEST_F(RecipeFolderTest, EscapedEmojiSurvivesTwoOpensAndSaves) {
    // As Python's json.dumps writes it: the emoji as two escapes.
    const std::string path = root_ + "/Rain.qxchain";
    WriteFile(path, R"({"formatVersion": 1, "name": "Rain \ud83c\udf27", "events": [{"shape": 1, )"
                    R"("keywords": "r\ud83d\ude00ain"}]})");
    std::vector<std::string> saved;
    // The second round reads what the first one wrote, so the emoji is met once as escapes and
    // once as raw UTF-8.
    for (int round = 0; round < 2; ++round) {
        const RecipeChain chain = LoadChainFile(path);
        ASSERT_EQ(chain.items.size(), 1u);
        // The two escapes are a surrogate pair and must join into one four-byte character. The
        // literal is split because the "a" of "ain" would otherwise be read as another hex digit
        // of \x80.
        EXPECT_EQ(FixedTextView(chain.items[0].preset.keywords), "r\xF0\x9F\x98\x80" "ain");
        EXPECT_EQ(FixedTextView(chain.name), "Rain \xF0\x9F\x8C\xA7");
        saved.push_back(WriteChainJson(FixedTextView(chain.name), chain.items));
        WriteFile(path, saved.back());
    }
    EXPECT_EQ(saved[0], saved[1]);
    EXPECT_NE(saved[0].find("\"keywords\": \"r\xF0\x9F\x98\x80" "ain\""), std::string::npos);

    // A stray byte in a recipe's name, raw or after a backslash, is repaired as it is read.
    const std::string recipePath = Recipe("Stray.qxrecipe");
    // Holds a raw 0xFF, a backslash before 0xFE, and a backslash before a valid two-byte
    // character.
    WriteFile(recipePath, "{\"name\": \"a\xFF" "b\\\xFE" "c\\\xC3\xA9\"}");
    saved.clear();
    for (int round = 0; round < 2; ++round) {
        const EventPreset recipe = LoadRecipeFile(recipePath);
        // Each stray byte becomes U+FFFD (EF BF BD), also where a backslash stood before it. The
        // valid character is kept and just loses its backslash.
        EXPECT_EQ(FixedTextView(recipe.name), "a\xEF\xBF\xBD" "b\xEF\xBF\xBD" "c\xC3\xA9");
        saved.push_back(WriteRecipeJson(recipe));
        WriteFile(recipePath, saved.back());
    }
    // The repair happens once: the first save is already valid text, so the second one matches it.
    EXPECT_EQ(saved[0], saved[1]);
}

TEST_F(RecipeFolderTest, ListedFilesWithoutIdsGetThemFromTheirContentInRecipesOnly) {
    const std::string sound = root_ + "/wind.wav";
    WriteFile(sound, "wind content for the ids");
    const std::string id = GetFileIdentityCache().IdForPath(sound).id;
    // The same event text goes to both readers, as a whole recipe and as a chain's only item, so
    // any difference comes from the reader.
    const std::string listed = "{\"shape\": 6, \"pinnedFiles\": [\"" + sound + "\"]}";
    EXPECT_EQ(ReadRecipeJson(listed, "").pinnedFileIds, (std::vector<std::string>{id}));
    const RecipeChain chain = ReadChainJson("{\"events\": [" + listed + "]}", "");
    ASSERT_EQ(chain.items.size(), 1u);
    // The chain reader leaves the missing id empty instead of working it out from the file.
    EXPECT_EQ(chain.items[0].preset.pinnedFileIds, (std::vector<std::string>{""}));
}

TEST_F(RecipeFolderTest, FilesBeyondTheSizeLimitAreNotRead) {
    const std::string path = Recipe("huge.qxrecipe");
    WriteFile(path, R"({"name": "huge"})");
    // resize_file pads the file with zero bytes, so it reaches the limit without writing that much
    // text. A file of exactly the limit is read; one byte more gives an empty result.
    fs::resize_file(path, kMaxRecipeFileBytes);
    EXPECT_FALSE(ReadFileBytes(path).empty());
    fs::resize_file(path, kMaxRecipeFileBytes + 1);
    EXPECT_TRUE(ReadFileBytes(path).empty());
    // A folder cannot be read as a file and gives the same empty result.
    EXPECT_TRUE(ReadFileBytes(RecipesFolder()).empty());
    // Windows line ends read as line feeds; a lone carriage return stays.
    WriteFile(path, "{\r\n\"name\": \"a\rb\"\r\n}\r");
    // Only a carriage return directly before a line feed is dropped, so the one between a and b
    // and the one at the very end remain.
    EXPECT_EQ(ReadFileBytes(path), "{\n\"name\": \"a\rb\"\n}\r");
}

TEST_F(RecipeFolderTest, ListsReadTheirFoldersSortedAndKeepUnreadableFiles) {
    // The names and stems differ on purpose, to show which of them each rule uses. Of these six
    // files four are listed: d.QXRECIPE fails the exact extension check and e.txt has the wrong
    // one.
    WriteFile(Recipe("b.qxrecipe"), R"({"name": "Beta"})");
    WriteFile(Recipe("a.json"), R"({"name": "aB"})");
    WriteFile(Recipe("c.qxrecipe"), "");
    WriteFile(Recipe("d.QXRECIPE"), R"({"name": "upper"})");
    WriteFile(Recipe("e.txt"), R"({"name": "text"})");
    WriteFile(Recipe("f.qxrecipe"), R"({"name": "a_b"})");
    // Previews of listed recipes (by their files' stems) and the user's own sounds stay.
    for (const char* sound : {"b_preview.wav", "c_preview.wav", "Beta_preview.wav", "notes.wav"})
        WriteFile(Recipe(sound), "x");
    // Cleared first, so that the check after the reload shows the reload set it.
    RecipeMenusStale() = false;
    ReloadRecipeList();
    EXPECT_TRUE(RecipeMenusStale());
    for (const char* kept : {"b_preview.wav", "c_preview.wav", "notes.wav"}) EXPECT_TRUE(fs::exists(Recipe(kept))) << kept;
    // Beta is the recipe's name, but its file is b.qxrecipe. No listed file has the stem Beta, so
    // this preview belongs to nothing and is deleted.
    EXPECT_FALSE(fs::exists(Recipe("Beta_preview.wav")));
    std::vector<std::string> names;
    for (const EventPreset& r : GetRecipeList()) names.push_back(std::string(FixedTextView(r.name)));
    // Sorted without regard to case by comparing lowercase letters: "_" comes before "b", so a_b
    // precedes aB; folded to uppercase the two would swap. The empty file is kept as a nameless
    // recipe and comes first.
    EXPECT_EQ(names, (std::vector<std::string>{"", "a_b", "aB", "Beta"}));
    EXPECT_EQ(GetRecipeList()[0].shape, ShapeBloom);
    EXPECT_EQ(GetRecipeList()[0].sourcePath, Recipe("c.qxrecipe"));

    fs::create_directories(ChainsFolder());
    WriteFile(ChainsFolder() + "/z.qxchain", R"({"name": "Zed", "events": [{"shape": 2}]})");
    WriteFile(ChainsFolder() + "/y.json", R"({"name": "why"})");
    RecipeMenusStale() = false;
    ReloadChainList();
    EXPECT_TRUE(RecipeMenusStale());
    ASSERT_EQ(GetChainList().size(), 2u);
    // "why" precedes "Zed" only because case is ignored; in byte order the capital Z would come
    // first.
    EXPECT_EQ(FixedTextView(GetChainList()[0].name), "why");
    EXPECT_EQ(GetChainList()[1].items.size(), 1u);
    EXPECT_EQ(GetChainList()[1].path, ChainsFolder() + "/z.qxchain");

    // A file that does not exist still gives a recipe, with the path it was asked for.
    EXPECT_EQ(LoadRecipeFile(Recipe("missing.qxrecipe")).sourcePath, Recipe("missing.qxrecipe"));
}

namespace {

// Joins count copies with commas between them, without one at the end: "{}" three times gives
// "{},{},{}", ready to go inside JSON brackets.
std::string RepeatedList(const std::string& entry, int count) {
    std::string list;
    for (int i = 0; i < count; ++i) list += (i ? "," : "") + entry;
    return list;
}

}  // namespace

TEST_F(RecipeFolderTest, OversizedChainsAndRecipesAreRefusedAndTheOthersStillRead) {
    fs::create_directories(ChainsFolder());
    // 200 KB of bare numbers around one event: one item, not a hundred thousand.
    WriteFile(ChainsFolder() + "/numbers.qxchain",
              "{\"name\": \"numbers\", \"events\": [" + RepeatedList("0", 100000) + ",{\"shape\": 2}]}");
    WriteFile(ChainsFolder() + "/a.qxchain",
              "{\"name\": \"many\", \"events\": [" + RepeatedList("{}", kMaxChainItems + 1) + "]}");
    WriteFile(ChainsFolder() + "/b.qxchain",
              "{\"name\": \"wide\", \"events\": [{\"shape\": 6, \"pinnedFiles\": [" +
                  RepeatedList("\"a.wav\"", kMaxRecipeListedFiles + 1) + "]}]}");
    WriteFile(ChainsFolder() + "/c.qxchain",
              "{\"name\": \"full\", \"events\": [" + RepeatedList("{}", kMaxChainItems) + "]}");
    testing::internal::CaptureStderr();
    ReloadChainList();
    const std::string log = testing::internal::GetCapturedStderr();
    // Four files were written and two refused: a.qxchain has one item too many, b.qxchain one
    // listed file too many. The list at exactly the limit is accepted.
    ASSERT_EQ(GetChainList().size(), 2u);
    EXPECT_EQ(FixedTextView(GetChainList()[0].name), "full");
    EXPECT_EQ(GetChainList()[0].items.size(), size_t(kMaxChainItems));
    EXPECT_EQ(FixedTextView(GetChainList()[1].name), "numbers");
    // Entries that are no objects do not count towards the limit either, or the hundred thousand
    // zeros would have got this chain refused.
    EXPECT_EQ(GetChainList()[1].items.size(), 1u);
    EXPECT_NE(log.find(ChainsFolder() + "/a.qxchain"), std::string::npos) << log;
    EXPECT_NE(log.find(ChainsFolder() + "/b.qxchain"), std::string::npos) << log;
    // A chain at the limit must load without any message.
    EXPECT_EQ(log.find("c.qxchain"), std::string::npos) << log;

    bool tooLarge = false;
    EXPECT_TRUE(LoadChainFile(ChainsFolder() + "/a.qxchain", &tooLarge).items.empty());
    EXPECT_TRUE(tooLarge);
    // Reuses the flag that is still true from the refused file, to show that a load which succeeds
    // sets it back to false.
    LoadChainFile(ChainsFolder() + "/c.qxchain", &tooLarge);
    EXPECT_FALSE(tooLarge);

    // Empty entries are dropped by the reader and do not count.
    WriteFile(Recipe("a.qxrecipe"), "{\"name\": \"wide\", \"shape\": 6, \"pinnedFiles\": [" +
                                        RepeatedList("\"a.wav\"", kMaxRecipeListedFiles + 1) + "]}");
    // One entry more than the limit in the text, but the last is empty. Counting happens after
    // such entries are dropped, so this recipe is accepted.
    WriteFile(Recipe("b.qxrecipe"), "{\"name\": \"full\", \"shape\": 6, \"pinnedFiles\": [" +
                                        RepeatedList("\"a.wav\"", kMaxRecipeListedFiles) + ",\"\"]}");
    testing::internal::CaptureStderr();
    ReloadRecipeList();
    const std::string recipeLog = testing::internal::GetCapturedStderr();
    ASSERT_EQ(GetRecipeList().size(), 1u);
    EXPECT_EQ(FixedTextView(GetRecipeList()[0].name), "full");
    EXPECT_EQ(GetRecipeList()[0].pinnedFiles.size(), size_t(kMaxRecipeListedFiles));
    EXPECT_NE(recipeLog.find(Recipe("a.qxrecipe")), std::string::npos) << recipeLog;
    // Loading the refused recipe directly gives no files at all, not a list shortened to the
    // limit.
    EXPECT_TRUE(LoadRecipeFile(Recipe("a.qxrecipe"), &tooLarge).pinnedFiles.empty());
    EXPECT_TRUE(tooLarge);
}

// A pin whose text names only a folder is saved as an empty name, which no
// reader keeps: it is no pin from the first read on, so saves stay stable.
TEST(RecipeFiles, APinNamingOnlyAFolderIsNoPin) {
    // In the JSON text "wind\\" means wind followed by one backslash, which counts as a folder
    // separator with no file name after it.
    const std::string bed = R"({"shape": 6, "pinnedFiles": ["rain.wav", "wind\\"], "pinnedFileIds": ["", ""]})";
    const EventPreset read = ReadRecipeJson(bed, "bed.qxrecipe");
    ASSERT_EQ(read.pinnedFiles.size(), 1u);
    EXPECT_EQ(read.pinnedFiles[0], "rain.wav");
    const EventPreset clip = ReadRecipeJson(R"({"shape": 5, "pinnedFile": "/sfx/doors/"})", "clip.qxrecipe");
    // The same holds for a single pin that ends in a slash.
    EXPECT_EQ(clip.pinnedFile, "");
    for (const std::string& text : {bed, std::string(R"({"shape": 5, "pinnedFile": "/sfx/doors/"})")}) {
        const std::string saved = WriteRecipeJson(ReadRecipeJson(text, "r.qxrecipe"));
        // The first save may differ from the input, because the folder pin is gone; from then on
        // reading and saving must reproduce the text exactly.
        EXPECT_EQ(WriteRecipeJson(ReadRecipeJson(saved, "r.qxrecipe")), saved);
    }
}
