/*
 * Sorts dropped and hovering paths into the pending drops and the hover flags and checks where
 * each one lands. The fixture makes a fresh folder holding two real directories; the tests pass
 * paths under it to Drop or SetDropHover and read the outcome back through GetPendingDrops and
 * GetDropHover. Both are shared by the whole process, so SetUp resets them first. Apart from the
 * two directories the paths name nothing on disk, so their kind can come from the name alone.
 */
#include <gtest/gtest.h>

#include <unistd.h>

#include <filesystem>
#include <string>
#include <vector>

#include "app/DropTarget.h"

namespace {

class DropTargetTest : public ::testing::Test {
protected:
    void SetUp() override {
        GetPendingDrops() = PendingDrops{};
        GetDropHover() = DropHoverState{};
        // The process id keeps test programs running at the same time out of each other's folder.
        dir = std::filesystem::path(::testing::TempDir()) / ("drop-target-" + std::to_string(::getpid()));
        std::filesystem::remove_all(dir);
        // A directory named like a sound file: it must count as a folder, whatever its extension
        // says.
        std::filesystem::create_directories(dir / "x.wav");
        std::filesystem::create_directories(dir / "take.2");
    }
    void TearDown() override { std::filesystem::remove_all(dir); }
    std::string At(const char* name) const { return (dir / name).string(); }
    std::filesystem::path dir;
};

// The extension keeps its case, and a dot in a folder's name does not count: "/a/take.2/notes" has
// none.
TEST(DropExtensionTest, TextAfterTheLastDotOfTheName) {
    struct Case {
        const char* path;
        const char* extension;
    } cases[] = {{"/a/b.WAV", "WAV"}, {"/a/take.2/notes", ""}, {"notes", ""}, {"C:\\x.y\\z", ""},
                 {"/a/b.tar.gz", "gz"}, {"/a/b.", ""}};
    for (const Case& c : cases) EXPECT_EQ(PathExtension(c.path), c.extension) << c.path;
}

TEST_F(DropTargetTest, PathsGoToTheirListsByKind) {
    // The unknown g.doc is left out without refusing the rest of the list.
    EXPECT_TRUE(Drop({At("x.wav"), At("a.mov"), At("b.MP4"), At("r.qxtrace"), At("c.edl"), At("d.txt"),
                      At("e.wav"), At("f.AIFF"), At("g.doc")},
                     300, 150, true, 1.5f));
    const PendingDrops& drops = GetPendingDrops();
    EXPECT_EQ(drops.folders, std::vector<std::string>{At("x.wav")});
    EXPECT_EQ(drops.video, At("b.MP4"));  // of two videos the last stays
    EXPECT_EQ(drops.trace, At("r.qxtrace"));
    EXPECT_EQ(drops.changeDocuments, (std::vector<std::string>{At("c.edl"), At("d.txt")}));
    EXPECT_EQ(drops.audio, (std::vector<std::string>{At("e.wav"), At("f.AIFF")}));
    EXPECT_TRUE(drops.altAtDrop);
    // The position is divided by the scale: 300 / 1.5 = 200 and 150 / 1.5 = 100.
    EXPECT_FLOAT_EQ(drops.x, 200.0f);
    EXPECT_FLOAT_EQ(drops.y, 100.0f);
}

TEST_F(DropTargetTest, CutListsAndTraceFilesAreKnownInAnyCase) {
    EXPECT_TRUE(Drop({At("A.EDL"), At("B.Txt")}, 0, 0, false, 1));
    EXPECT_EQ(GetPendingDrops().changeDocuments, (std::vector<std::string>{At("A.EDL"), At("B.Txt")}));
    EXPECT_TRUE(Drop({At("R.QXTRACE")}, 0, 0, false, 1));
    EXPECT_EQ(GetPendingDrops().trace, At("R.QXTRACE"));
}

TEST_F(DropTargetTest, RefusedDropsAndAlt) {
    // False means that no path in the list was of use.
    EXPECT_FALSE(Drop({At("a.doc")}, 0, 0, false, 1));
    EXPECT_FALSE(Drop({}, 0, 0, false, 1));  // text only: no paths
    EXPECT_TRUE(GetPendingDrops().changeDocuments.empty());
    EXPECT_TRUE(Drop({At("a.wav")}, 0, 0, true, 1));
    EXPECT_TRUE(Drop({At("a.mov")}, 0, 0, false, 1));  // no audio: Alt stays as it was
    EXPECT_TRUE(GetPendingDrops().altAtDrop);
    EXPECT_TRUE(Drop({At("b.wav")}, 0, 0, false, 1));
    EXPECT_FALSE(GetPendingDrops().altAtDrop);
}

TEST_F(DropTargetTest, HoverFlagsFromThePathsAndClearedByTheDrop) {
    struct Case {
        std::vector<std::string> paths;
        bool folder, audio, video;
    } cases[] = {
        {{At("a.WAV")}, false, true, false},
        {{At("a.MOV")}, false, false, true},
        {{At("take.2/notes")}, false, false, false},
        {{At("x.wav")}, true, false, false},
        {{At("x.wav"), At("a.mov"), At("b.flac")}, true, true, true},
    };
    for (const Case& c : cases) {
        // Each call replaces the flags of the one before: the third row must clear the video flag
        // the second row set.
        SetDropHover(c.paths, 40, 20, true, 2);
        const DropHoverState& hover = GetDropHover();
        EXPECT_EQ(hover.hasFolder, c.folder) << c.paths[0];
        EXPECT_EQ(hover.hasAudio, c.audio) << c.paths[0];
        EXPECT_EQ(hover.hasVideo, c.video) << c.paths[0];
        EXPECT_FLOAT_EQ(hover.x, 20.0f);
        EXPECT_TRUE(hover.altHeld);
    }
    Drop({At("b.flac")}, 0, 0, false, 1);
    EXPECT_FALSE(GetDropHover().hasFolder || GetDropHover().hasAudio || GetDropHover().hasVideo);
}

}  // namespace
