/*
 * Checks the tag that carries a recipe of sync events: the events are written as a JSON blob, the
 * blob is base64-encoded, and the result goes between an opening and a closing marker. The tests
 * take a tag apart again and read an event back, so they cover both directions. An empty string
 * stands for no tag, which is the result for an oversized blob, for an empty event list, or while
 * embedding is switched off.
 */
#include "build/RecipeTag.h"

#include <gtest/gtest.h>

#include "core/EventJson.h"
#include "core/FixedText.h"
#include "core/TextUtil.h"
#include "library/FileIdentityCache.h"
#include "tests/library/TempDir.h"

namespace {

// A Clip event whose file name is length bytes long.
SyncEvent ClipNamed(size_t length) {
    SyncEvent e;
    e.shape = ShapeClip;
    e.pinned = true;
    e.pinnedFile = "/lib/" + std::string(length, 'x');
    return e;
}

class RecipeTagTest : public ::testing::Test {
protected:
    // The switch outlives a test, so it is put back on here; left off, later tests would get empty
    // tags.
    void TearDown() override { SetRecipeEmbedEnabled(true); }
};

TEST_F(RecipeTagTest, PayloadLimitIsInclusive) {
    // The blob grows byte for byte with the file name; 675000 bytes encode to 900000.
    const size_t base = RecipeBlobJson({ClipNamed(1)}).size();
    // base already counts a one-byte name, so a name of n bytes gives base + n - 1 bytes; solving
    // for 675000 gives this length.
    const size_t fits = 675000 - base + 1;
    ASSERT_EQ(RecipeBlobJson({ClipNamed(fits)}).size(), 675000u);

    const std::string tag = EmbedRecipeTag({ClipNamed(fits)});
    ASSERT_EQ(tag.size(), std::string(kRecipeTagOpen).size() + 900000 + std::string(kRecipeTagClose).size());
    EXPECT_EQ(tag.rfind(kRecipeTagOpen, 0), 0u);

    testing::internal::CaptureStdout();
    // Three more bytes make one more base64 group: 675003 / 3 * 4 = 900004, just over the limit.
    EXPECT_EQ(EmbedRecipeTag({ClipNamed(fits + 3)}), "");
    EXPECT_EQ(testing::internal::GetCapturedStdout(),
              "[Recipe] blob too large to embed (900004 b64 bytes, 1 events) - skipping\n");
}

TEST_F(RecipeTagTest, BlobCarriesTheEventsAndEachFileOnce) {
    libtest::TempDir dir;
    const std::string sound = dir.Write("rain.wav", "rain for the tag");
    const FileRef ref = GetFileIdentityCache().IdForPath(sound);
    SyncEvent a, b, sub;
    a.time = 1.5f;
    SetFixedText(a.keywords, "rain heavy");
    a.shape = ShapeBed;
    a.pinnedFiles = {sound};
    a.pinnedFileIds = {ref.id};
    b.shape = ShapeClip;
    b.pinned = true;
    b.pinnedFile = sound;
    b.pinnedFileId = ref.id;
    // An id that occurs only inside a bounce source must still get its own entry in fileRefs.
    sub.pinnedFileId = "from-bounce";
    b.bounceSource = {sub};

    const std::string tag = EmbedRecipeTag({a, b});
    const size_t open = std::string(kRecipeTagOpen).size();
    ASSERT_GT(tag.size(), open);
    const std::string blob = Base64Decode(tag.substr(open, tag.size() - open - std::string(kRecipeTagClose).size()));
    EXPECT_EQ(blob, RecipeBlobJson({a, b}));
    EXPECT_EQ(blob.rfind("\n{\n  \"qx_recipe_version\": 1,", 0), 0u) << blob.substr(0, 60);

    const JsonDocument doc = JsonParse(blob);
    EXPECT_EQ(doc.Get("app").Text(), "Tessaloom");
    const JsonValue& refs = doc.Get("fileRefs");
    ASSERT_EQ(refs.Size(), 2);
    // The entries are sorted by id and ref.id is not fixed here, so either one may be the entry
    // with the path.
    EXPECT_EQ(refs.At(0).Get("id").Text(), std::min(ref.id, std::string("from-bounce")));
    const JsonValue& known = refs.At(0).Get("id").Text() == ref.id ? refs.At(0) : refs.At(1);
    EXPECT_EQ(known.Get("path").Text(), "rain.wav");
    EXPECT_EQ(known.Get("hash").Text(), Hex64(ref.contentHash));

    SyncEvent back;
    ReadEventJson(back, doc.Get("events").At(0), nullptr, false, kRecordUserShapeCount);
    EXPECT_EQ(back.time, 1.5f);
    EXPECT_EQ(FixedTextView(back.keywords), "rain heavy");
    EXPECT_EQ(back.pinnedFiles, (std::vector<std::string>{"rain.wav"}));
}

TEST_F(RecipeTagTest, NothingWithoutEventsOrWhenConfidential) {
    EXPECT_EQ(EmbedRecipeTag({}), "");
    SetRecipeEmbedEnabled(false);
    EXPECT_EQ(EmbedRecipeTag({SyncEvent{}}), "");
    SetRecipeEmbedEnabled(true);
    EXPECT_NE(EmbedRecipeTag({SyncEvent{}}), "");
}

}  // namespace
