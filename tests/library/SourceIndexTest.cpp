/*
 * Checks the index from a file's path to its place in the collection, and the lookup that uses it.
 * RebuildSourceIndex does its work only while sourceIndexStale is set. FindLibraryFile confirms an
 * index hit against the record itself, falls back to a search and marks the index when the two
 * disagree.
 */
#include "library/SourceIndex.h"

#include <gtest/gtest.h>

namespace {
// Layout and group fields are derived from the channel count, so they reveal which record filled
// an entry: 6 channels give group 60 and group channel 5.
LibraryFile File(const std::string& path, int32_t channels, int32_t interpretation) {
    LibraryFile f;
    f.path = path;
    f.channels = channels;
    f.layoutCode = channels;
    f.groupId = static_cast<uint64_t>(channels) * 10;
    f.groupChannel = channels - 1;
    f.interpretation = interpretation;
    return f;
}

void AddLibrary(LibraryCollection& c, std::vector<LibraryFile> files) {
    SFXLibrary library;
    library.files = std::move(files);
    c.libraries.push_back(std::move(library));
}
}  // namespace

TEST(SourceIndex, FirstFileGivesThePositionLastGivesTheChannels) {
    LibraryCollection c;
    AddLibrary(c, {File("/a.wav", 1, 2), File("/b.wav", 2, 0)});
    AddLibrary(c, {File("/c.wav", 1, 0), File("/a.wav", 6, 3)});
    // Nothing has marked the index here: a new collection already counts as stale.
    RebuildSourceIndex(c);
    EXPECT_FALSE(c.sourceIndexStale);
    ASSERT_EQ(c.sourceIndex.size(), 3u);
    const SourceIndexEntry& a = c.sourceIndex.at("/a.wav");
    EXPECT_EQ(a.libraryIndex, 0);
    EXPECT_EQ(a.fileIndex, 0);
    EXPECT_EQ(a.interpretation, 2);
    EXPECT_EQ(a.channels, 6);
    EXPECT_EQ(a.layoutCode, 6);
    EXPECT_EQ(a.groupId, 60u);
    EXPECT_EQ(a.groupChannel, 5);
    EXPECT_EQ(c.sourceIndex.at("/c.wav").libraryIndex, 1);

    c.libraries[0].files.clear();  // not marked: the index is kept as it is
    RebuildSourceIndex(c);
    EXPECT_EQ(c.sourceIndex.size(), 3u);
}

TEST(SourceIndex, FindTrustsTheIndexOnlyWhileItsRecordHasThePath) {
    LibraryCollection c;
    AddLibrary(c, {File("/a.wav", 1, 0), File("/b.wav", 2, 0)});
    EXPECT_EQ(FindLibraryFile(c, ""), nullptr);
    EXPECT_EQ(FindLibraryFile(c, "/b.wav"), &c.libraries[0].files[1]);
    EXPECT_FALSE(c.sourceIndexStale);

    // Reordered behind the index's back: found by the search, index marked.
    std::swap(c.libraries[0].files[0], c.libraries[0].files[1]);
    EXPECT_EQ(FindLibraryFile(c, "/b.wav"), &c.libraries[0].files[0]);
    EXPECT_TRUE(c.sourceIndexStale);
    EXPECT_EQ(FindLibraryFile(c, "/a.wav"), &c.libraries[0].files[1]);  // rebuilt first
    EXPECT_FALSE(c.sourceIndexStale);

    c.libraries[0].files.resize(1);  // "/a.wav" was at 1: now past the end
    // Cleared by hand so that the outdated index passes for current and the lookup has to notice
    // by itself.
    c.sourceIndexStale = false;
    EXPECT_EQ(FindLibraryFile(c, "/a.wav"), nullptr);
    EXPECT_TRUE(c.sourceIndexStale);

    EXPECT_EQ(FindLibraryFile(c, "/A.wav"), nullptr);  // exact bytes only
    // A lookup that finds nothing leaves the index marked.
    EXPECT_TRUE(c.sourceIndexStale);
    c.libraries.clear();
    c.sourceIndexStale = false;
    EXPECT_EQ(FindLibraryFile(c, "/a.wav"), nullptr);  // entry points past the list
}
