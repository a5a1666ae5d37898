/*
 * Pins the default field values of a record and the way FindFile turns an id or a path into an
 * index, or -1. FindFile keeps a lookup between calls, so the later tests search once, change the
 * files in place and search again to see which changes it notices by itself and which need
 * ResetFileLookup.
 */
#include "library/LibraryFile.h"

#include <gtest/gtest.h>

#include <algorithm>

namespace {

LibraryFile Record(const std::string& path, const std::string& id) {
    LibraryFile f;
    f.path = path;
    f.fileId = id;
    return f;
}

} // namespace

// A new record written to an index carries these values, so changing one also changes the line
// expected in the RecordLineLayout test.
TEST(LibraryFile, DefaultsMatchTheRecordTable) {
    LibraryFile f;
    EXPECT_EQ(f.groupChannel, -1);
    EXPECT_EQ(f.layoutCode, -1);
    EXPECT_EQ(f.midiNote, -1);
    EXPECT_FLOAT_EQ(f.weight, 0.5f);
    EXPECT_FLOAT_EQ(f.centroid, 0.5f);
    EXPECT_FLOAT_EQ(f.temporalCentroid, 0.5f);
    EXPECT_FLOAT_EQ(f.rmsDb, -100.0f);
    SFXLibrary lib;
    EXPECT_TRUE(lib.enabled);
    EXPECT_EQ(lib.groupBinding, -1);
}

TEST(LibraryFile, FindFileReturnsFirstOfRepeatedPathAndPrefersEarlierMatch) {
    SFXLibrary lib;
    lib.files = {Record("/a.wav", ""), Record("/b.wav", "id-b"), Record("/a.wav", "id-a2")};
    EXPECT_EQ(lib.FindFile("", "/a.wav"), 0);
    EXPECT_EQ(lib.FindFile("id-b", "/none.wav"), 1);
    // id names record 2, path names record 0: the smaller index wins
    EXPECT_EQ(lib.FindFile("id-a2", "/a.wav"), 0);
    // Record 0 has an empty id, yet an empty id given here matches nothing.
    EXPECT_EQ(lib.FindFile("", "/missing.wav"), -1);
    EXPECT_EQ(lib.FindFile("nope", "/missing.wav"), -1);
}

TEST(LibraryFile, FindFileFallsBackToScanAfterInPlaceReorder) {
    SFXLibrary lib;
    lib.files = {Record("/a.wav", "1"), Record("/b.wav", "2"), Record("/c.wav", "3")};
    // This first search builds the lookup; without it the reversed order would be indexed afresh
    // and the fallback never tried.
    ASSERT_EQ(lib.FindFile("", "/c.wav"), 2);
    const LibraryFile* before = lib.files.data();
    std::reverse(lib.files.begin(), lib.files.end());
    // Reversing keeps the same buffer and size, so neither can reveal the change. The remembered
    // position 2 for "/c.wav" now holds another path, which is what sends the search to a scan.
    ASSERT_EQ(before, lib.files.data());
    EXPECT_EQ(lib.FindFile("", "/c.wav"), 0);
    EXPECT_EQ(lib.FindFile("3", ""), 0);
    EXPECT_EQ(lib.FindFile("", "/a.wav"), 2);
}

TEST(LibraryFile, PathEditedInPlaceIsFoundAfterReset) {
    SFXLibrary lib;
    lib.files = {Record("/a.wav", ""), Record("/b.wav", "")};
    ASSERT_EQ(lib.FindFile("", "/b.wav"), 1);
    lib.files[1].path = "/moved.wav";
    // A path the lookup does not know is reported missing even though record 1 now holds it. Code
    // that edits a path in place must therefore call ResetFileLookup before searching.
    EXPECT_EQ(lib.FindFile("", "/moved.wav"), -1);
    lib.ResetFileLookup();
    EXPECT_EQ(lib.FindFile("", "/moved.wav"), 1);
}
