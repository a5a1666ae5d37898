/*
 * Checks how a recipe's pinned files are found again through ids, and when a recipe counts as
 * having its pins at hand. A lookup rewrites the given path in place and may also record where an
 * id was seen. Neither test clears those records, so the made-up ids must stay distinct.
 */
#include "build/RecipePins.h"

#include <gtest/gtest.h>

#include "core/FileUtil.h"
#include "library/FileIdentityCache.h"
#include "tests/library/TempDir.h"

TEST(RecipePins, PathsResolveByIdAndUnknownAbsolutePathsAreLearnt) {
    libtest::TempDir dir;
    const std::string sound = dir.Write("lib/door.wav", "door for the pins");
    const FileRef ref = GetFileIdentityCache().IdForPath(sound);

    std::string path = "door.wav";
    ResolvePathById(path, ref.id);
    EXPECT_EQ(path, sound);
    path = "door.wav";
    ResolvePathById(path, "");
    EXPECT_EQ(path, "door.wav");
    path = "door.wav";
    ResolvePathById(path, "pins-never-seen");
    EXPECT_EQ(path, "door.wav");

    // An unknown id arriving with the absolute path of an existing file is recorded, so the bare
    // "other.wav" then resolves through it. Swapping these two calls would break the second
    // expectation.
    const std::string other = dir.Write("other.wav", "other content");
    path = other;
    ResolvePathById(path, "pins-new-id");
    EXPECT_EQ(path, other);
    path = "other.wav";
    ResolvePathById(path, "pins-new-id");
    EXPECT_EQ(path, other);
}

TEST(RecipePins, EveryPinMustBeHeld) {
    libtest::TempDir dir;
    const std::string sound = dir.Write("rain.wav", "rain for the pins");
    const FileRef known = GetFileIdentityCache().IdForPath(sound);
    const std::string moved = dir.Write("moved/wind.wav", "wind for the pins");
    RegisterFile(FileRef{"pins-hashless", "/gone/wind.wav", 0, 0});

    EventPreset none;
    none.shape = ShapeClip;
    EXPECT_TRUE(ResolveRecipePins(none));

    EventPreset bed;
    bed.shape = ShapeBed;
    // Paths and ids pair by position: "rain.wav" is found through known.id, the second through its
    // own path, since its registered location is gone.
    bed.pinnedFiles = {"rain.wav", moved};
    bed.pinnedFileIds = {known.id, "pins-hashless"};
    EXPECT_TRUE(ResolveRecipePins(bed));  // the second relinks to where the file is now
    EXPECT_EQ(ResolveFilePath("pins-hashless"), moved);
    EXPECT_EQ(RecipePinnedFiles(bed), (std::vector<std::string>{known.id, "pins-hashless"}));

    bed.pinnedFiles.push_back("third.wav");  // no id at its position
    EXPECT_FALSE(ResolveRecipePins(bed));

    EventPreset clip;
    clip.shape = ShapeClip;
    clip.pinnedFile = "/nowhere/slam.wav";
    clip.pinnedFileId = "pins-unknown";
    // In the resulting list the Clip's own id comes first, the empty id is dropped and the
    // repeated one stays twice.
    clip.pinnedFileIds = {"", known.id, known.id};
    EXPECT_FALSE(ResolveRecipePins(clip));
    EXPECT_EQ(RecipePinnedFiles(clip), (std::vector<std::string>{"pins-unknown", known.id, known.id}));
    clip.shape = ShapeSpot;  // only a Clip's own pin counts
    EXPECT_TRUE(ResolveRecipePins(clip));
}
