/*
 * Checks the way from a print's recorded delivery to the delivered clip behind a returned one:
 * finding the delivery on disk, reading it into an index, and looking pieces up there by cut and
 * piece part. The lookup tests index sessions built in memory, while the folder tests lay out real
 * files and links in a temporary directory. The cache tests extend that folder fixture with a
 * loader that records its calls, which tells a cached answer from a second read. Starts and
 * offsets are chosen so that a wrong pick gives a different number.
 */
#include "conform/reconform/OriginalDelivery.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "tests/conform/reconform/ReconformFixtures.h"
#include "tests/library/TempDir.h"

namespace {

namespace fs = std::filesystem;

AafImportClip DeliveredClip(const std::string& name, int64_t start, const std::string& media = {}) {
    AafImportClip c = reconformfixture::ReturnedClip("FX", name, media);
    c.timelineStart = start;
    return c;
}

TEST(OriginalDelivery, ThePiecePartFollowsTheCut) {
    // Text joined straight to the cut, such as "_tail", is kept in the part, whereas " part" after
    // a space is dropped and only the channel suffix behind ".wav" remains.
    const struct Case {
        const char* name;
        const char* cut;
        const char* part;
    } cases[] = {
        {"Door ~QX000G40R4.wav", "Door ~QX000G40R4", ""},
        {"Door ~QX000G40R4.wav.L", "Door ~QX000G40R4", ".L"},           // a channel suffix
        {"Door ~QX000G40R4.wav.Lfe", "Door ~QX000G40R4", ".Lfe"},
        {"Door ~QX000G40R4.wav.Left", "Door ~QX000G40R4", ""},          // four letters are no suffix
        {"Door ~QX000G40R4.wav.L2", "Door ~QX000G40R4", ""},            // nor a digit
        {"Door ~QX000G40R4.wav.", "Door ~QX000G40R4", ""},
        {"Door ~QX000G40R4_tail.wav", "Door ~QX000G40R4", "_tail"},
        {"Door ~QX000G40R4 part.wav.R", "Door ~QX000G40R4", ".R"},
        {"Door ~QX000G40R4.L", "Door ~QX000G40R4", ".L"},               // no ".wav": the rest
        {"Door ~QX000G40R4_tail.L", "Door ~QX000G40R4", "_tail.L"},
        {"Door ~QX000G40R4.wa", "Door ~QX000G40R4", ".wa"},
        {"Door ~QX000G40R4", "Door ~QX000G40R4", ""},
        {"Door ~QX000G40R4.wav", "Window ~QX000G40R4", ""},             // not its cut
        {"Door ~QX000G40R4.wav", "", ""},
    };
    // An empty part comes back both when nothing follows the cut and when the name does not belong
    // to it, so this result alone cannot tell a mismatch.
    for (const Case& c : cases) EXPECT_EQ(ClipNameFromDeliveredName(c.name, c.cut), c.part) << c.name;
}

TEST(OriginalDelivery, TheIndexKeepsEveryPieceAndFallsBackToTheCut) {
    AafImportSession delivered;
    delivered.startSeconds = 3600.0;
    // The ".R" piece comes first and two pieces share the ".L" name, so the lookups below can tell
    // delivery order from key order and show which of two equals wins.
    delivered.clips = {DeliveredClip("Door ~QX000G40R4.wav.R", 10, "/d/door.R.wav"),
                       DeliveredClip("Door ~QX000G40R4.wav.L", 20, "/d/door.L.wav"),
                       DeliveredClip("Door ~QX000G40R4.wav.L", 30, "/d/door copy.wav"),
                       DeliveredClip("Untagged.wav", 40), DeliveredClip("Rain_001-t000012345.wav", 50)};
    OriginalDeliveryIndex index;
    double start = -1.0;
    IndexOriginalDelivery(delivered, index, start);
    EXPECT_DOUBLE_EQ(start, 3600.0);
    // Five clips less the untagged one leave four entries; the second ".L" clip is kept beside the
    // first instead of replacing it.
    ASSERT_EQ(index.size(), 4u) << "names without a cut are not indexed";

    const AafImportClip* left = FindClipByNameAndPath(index, "Door ~QX000G40R4", ".L");
    ASSERT_NE(left, nullptr);
    EXPECT_EQ(left->timelineStart, 20) << "without a returned clip, the first of equal keys";
    // The ".R" piece at 10 was delivered before the ".L" piece at 20, yet 20 is expected: first
    // means first in key order, where ".L" sorts ahead of ".R".
    const AafImportClip* unknown = FindClipByNameAndPath(index, "Door ~QX000G40R4", ".C");
    ASSERT_NE(unknown, nullptr);
    EXPECT_EQ(unknown->timelineStart, 20) << "an unknown piece part falls back to the first key of the cut";
    const AafImportClip* timed = FindClipByNameAndPath(index, "Rain_001-t000012345", "");
    ASSERT_NE(timed, nullptr);
    EXPECT_EQ(timed->timelineStart, 50);
    EXPECT_EQ(FindClipByNameAndPath(index, "Door ~QX000G40R", ".L"), nullptr) << "a shorter cut is another cut";
    EXPECT_EQ(FindClipByNameAndPath(index, "Window ~QX000G40R4", ""), nullptr);
    EXPECT_EQ(FindClipByNameAndPath(index, "", ".L"), nullptr);
}

TEST(OriginalDelivery, AReturnedPieceFindsThePieceOfItsFileItPlays) {
    // A fill delivered as three pieces of one file, each playing on from where the last began.
    AafImportSession delivered;
    for (int64_t piece = 0; piece < 3; ++piece) {
        AafImportClip c = DeliveredClip("Rain ~QX000G40R4.wav", 100 + 1000 * piece, "/d/rain.wav");
        c.sourceOffset = 900 * piece;
        delivered.clips.push_back(c);
    }
    OriginalDeliveryIndex index;
    double start = 0.0;
    IndexOriginalDelivery(delivered, index, start);
    for (int64_t piece = 0; piece < 3; ++piece) {
        // The returned starts 5000, 6000 and 7000 all lie nearest to the last delivered piece at
        // 2100, so choosing by timeline would give that piece each time. The source offsets 10,
        // 910 and 1810 are each 10 away from the right piece and have to decide.
        AafImportClip returned = DeliveredClip("Rain ~QX000G40R4.wav", 5000 + 1000 * piece);
        returned.sourceOffset = 900 * piece + 10;  // its head trimmed a little downstream
        const AafImportClip* found = FindClipByNameAndPath(index, "Rain ~QX000G40R4", "", &returned);
        ASSERT_NE(found, nullptr);
        EXPECT_EQ(found->timelineStart, 100 + 1000 * piece) << piece;
    }
}

TEST(OriginalDelivery, PiecesPlayingTheSamePartAreToldApartByWhereTheyWereDelivered) {
    // A bloom delivered as three pieces of one file, each playing its start again.
    AafImportSession delivered;
    // Starts are 48000, 67200 and 86400 with equal source offsets, so only the start is left to
    // separate the pieces.
    for (int64_t piece = 0; piece < 3; ++piece)
        delivered.clips.push_back(DeliveredClip("Bell ~QX000G40R4.wav", 48000 + 19200 * piece, "/d/bell.wav"));
    OriginalDeliveryIndex index;
    double start = 0.0;
    IndexOriginalDelivery(delivered, index, start);
    const struct Case {
        const char* what;
        int64_t returnedStart;    // frames of the returned clip's session
        double toDelivered;       // seconds from the returned session's timeline to the delivery's
        int64_t deliveredStart;   // of the piece it finds
    } cases[] = {
        {"first piece, unchanged", 48000, 0.0, 48000},
        {"third piece, unchanged", 86400, 0.0, 86400},
        {"second piece, nudged a little", 67300, 0.0, 67200},
        {"first piece, its session an hour later", 3600 * 48000 + 48000, -3600.0, 48000},
    };
    // The last row's clip starts at 3601 s; shifted by -3600 s it lands on frame 48000, the first
    // piece, while unshifted it would be nearest to the third. In the nudged row 67300 is 100
    // frames from the second piece and over 19000 from the others.
    for (const Case& c : cases) {
        AafImportClip returned = DeliveredClip("Bell ~QX000G40R4.wav", c.returnedStart);
        const AafImportClip* found = FindClipByNameAndPath(index, "Bell ~QX000G40R4", "", &returned, c.toDelivered);
        ASSERT_NE(found, nullptr) << c.what;
        EXPECT_EQ(found->timelineStart, c.deliveredStart) << c.what;
    }
}

class OriginalDeliveryFolders : public ::testing::Test {
protected:
    std::string Make(const std::string& relative) {
        const fs::path p = dir.path / relative;
        fs::create_directories(p.parent_path());
        libtest::WriteFile(p.string(), "AAF");
        return p.string();
    }
    libtest::TempDir dir;
};

TEST_F(OriginalDeliveryFolders, AMovedDeliveryIsFoundUpToTwoLevelsBelowTheReturnedFileOrItsParent) {
    // The search starts from this file's folder and from that folder's parent, here stage/returned
    // and stage. A file in stage/returned/a/b is three levels below stage but two below
    // stage/returned, so it still counts.
    const std::string returned = Make("stage/returned/Reel 1.aaf");
    const std::string recorded = "/gone/Deliveries/Reel 1 FX.aaf";
    const struct Case {
        const char* where;
        bool found;
    } cases[] = {
        {"stage/returned/Reel 1 FX.aaf", true},       // beside the returned file
        {"stage/Reel 1 FX.aaf", true},                // one folder up
        {"stage/returned/a/Reel 1 FX.aaf", true},
        {"stage/returned/a/b/Reel 1 FX.aaf", true},   // two levels below
        {"stage/a/b/Reel 1 FX.aaf", true},            // two levels below the parent
        {"stage/returned/a/b/c/Reel 1 FX.aaf", false},
        {"stage/a/b/c/Reel 1 FX.aaf", false},
        {"Reel 1 FX.aaf", false},                     // two folders up
    };
    for (const Case& c : cases) {
        const std::string placed = Make(c.where);
        EXPECT_EQ(ResolveOriginalDeliveryPath(recorded, returned), c.found ? placed : "") << c.where;
        // Removed before the next row, because the rows share one file name and a copy left behind
        // could be found in place of the one under test.
        fs::remove(placed);
    }
    const std::string windows = Make("stage/returned/b/Reel 2 FX.aaf");
    EXPECT_EQ(ResolveOriginalDeliveryPath("D:\\Deliveries\\Reel 2 FX.aaf", returned), windows)
        << "a recorded Windows path is looked for by its file name";
    EXPECT_EQ(ResolveOriginalDeliveryPath("\\\\server\\share\\Reel 2 FX.aaf", returned), windows)
        << "a network path is not probed, but its name is looked for";
}

TEST_F(OriginalDeliveryFolders, ARecordedPathThatExistsIsTakenAsItIs) {
    const std::string recorded = Make("Deliveries/Reel 1 FX.aaf");
    // A file of the same name where the search would look, so preferring the search over the
    // recorded path would fail the test.
    Make("stage/Reel 1 FX.aaf");
    EXPECT_EQ(ResolveOriginalDeliveryPath(recorded, dir.File("stage/Reel 1.aaf")), recorded);
    EXPECT_EQ(ResolveOriginalDeliveryPath(recorded, ""), recorded);
    const std::string folder = (dir.path / "Deliveries").string();
    EXPECT_EQ(ResolveOriginalDeliveryPath(folder, ""), folder) << "any entry counts, a folder too";
    // std::filesystem::exists follows links and reports false for this one, so the lookup has to
    // test the link itself.
    fs::create_symlink(dir.path / "nowhere", dir.path / "dangling.aaf");
    EXPECT_EQ(ResolveOriginalDeliveryPath(dir.File("dangling.aaf"), ""), dir.File("dangling.aaf"))
        << "a link counts even when it leads nowhere";
    // Without a returned path there is no folder to search from, so a recorded path that is gone
    // gives an empty result even though stage holds a file of that name.
    EXPECT_EQ(ResolveOriginalDeliveryPath("/gone/Reel 1 FX.aaf", ""), "");
    EXPECT_EQ(ResolveOriginalDeliveryPath("", dir.File("stage/Reel 1.aaf")), "");
}

class LoadOriginalDeliveryTest : public OriginalDeliveryFolders {
protected:
    LoadOriginalDeliveryTest() {
        cache.returned = &returned;
        cache.warnings = &warnings;
        cache.loader = [this](const std::string& path, AafImportSession& session) {
            // Recorded before the failure switch is looked at, so failed attempts are counted too.
            loaded.push_back(path);
            if (!loaderReads) return false;
            session.startSeconds = 10.0;
            session.clips = {DeliveredClip("Door ~QX000G40R4.wav", 480, "/d/door.wav")};
            return true;
        };
    }
    static ClipProvenance Print(const std::string& id, const std::string& outputPath) {
        ClipProvenance p;
        p.printId = id;
        p.outputPath = outputPath;
        return p;
    }
    AafImportSession returned;
    OriginalDeliveryCache cache;
    std::vector<std::string> warnings;
    std::vector<std::string> loaded;
    bool loaderReads = true;
};

TEST_F(LoadOriginalDeliveryTest, EachPrintIsReadOnceAndAFailureWarnsOnce) {
    const std::string delivered = Make("Deliveries/Reel 1 FX.aaf");
    returned.sourcePath = Make("stage/Reel 1.aaf");
    for (int i = 0; i < 2; ++i) {
        const OriginalDeliveryIndex& index = LoadOriginalDelivery(cache, Print("p1", delivered));
        EXPECT_EQ(index.size(), 1u);
        EXPECT_DOUBLE_EQ(cache.sessionStarts.at("p1"), 10.0);
    }
    EXPECT_EQ(loaded, std::vector<std::string>{delivered});
    EXPECT_TRUE(warnings.empty());

    loaderReads = false;
    // The path was already read for "p1", but the id is new, so the loader is asked again: results
    // are kept per print id, not per path. The second pass finds the stored empty index and adds
    // neither a read nor a warning.
    for (int i = 0; i < 2; ++i) EXPECT_TRUE(LoadOriginalDelivery(cache, Print("p2", delivered)).empty());
    EXPECT_EQ(loaded.size(), 2u) << "a failed print is not tried again";
    EXPECT_DOUBLE_EQ(cache.sessionStarts.at("p2"), 0.0);
    EXPECT_EQ(warnings, std::vector<std::string>{"the original delivery could not be read (" + delivered +
                                                 ") - moves measured from clip edges"});
}

TEST_F(LoadOriginalDeliveryTest, AMissingDeliveryWarnsWithItsRecordedPath) {
    returned.sourcePath = Make("stage/Reel 1.aaf");
    EXPECT_TRUE(LoadOriginalDelivery(cache, Print("p1", "")).empty());
    EXPECT_TRUE(LoadOriginalDelivery(cache, Print("p2", "/gone/Reel 1 FX.aaf")).empty());
    // With no loader set, even a delivery that exists on disk is reported as not found, not as
    // unreadable.
    cache.loader = nullptr;
    EXPECT_TRUE(LoadOriginalDelivery(cache, Print("p3", Make("Deliveries/Reel 3 FX.aaf"))).empty());
    EXPECT_TRUE(loaded.empty());
    EXPECT_EQ(warnings, (std::vector<std::string>{
                            "the original delivery was not found (no path recorded) - moves measured from clip edges",
                            "the original delivery was not found (/gone/Reel 1 FX.aaf) - moves measured from clip "
                            "edges",
                            "the original delivery was not found (" + dir.File("Deliveries/Reel 3 FX.aaf") +
                                ") - moves measured from clip edges"}));
}

TEST_F(LoadOriginalDeliveryTest, TheReturnedFileReachedUnderAnotherPathIsIndexedWithoutReadingIt) {
    const std::string delivered = Make("Deliveries/Reel 1 FX.aaf");
    fs::create_directories(dir.path / "stage");
    // The link gives the returned file a path whose text differs from the delivery's while both
    // lead to the same file, so comparing strings would miss the match.
    fs::create_symlink(delivered, dir.path / "stage/Reel 1 returned.aaf");
    returned.sourcePath = dir.File("stage/Reel 1 returned.aaf");
    returned.startSeconds = 3600.0;
    // Two clips and a start of 3600, against the one clip and 10 the loader would supply, show
    // that the index comes from the session already in memory.
    returned.clips = {DeliveredClip("Door ~QX000G40R4.wav", 10), DeliveredClip("Rain ~QX000G40R4.wav", 20)};
    const OriginalDeliveryIndex& index = LoadOriginalDelivery(cache, Print("p1", delivered));
    EXPECT_TRUE(loaded.empty());
    EXPECT_EQ(index.size(), 2u);
    EXPECT_DOUBLE_EQ(cache.sessionStarts.at("p1"), 3600.0);
    EXPECT_TRUE(warnings.empty());
}

}  // namespace
