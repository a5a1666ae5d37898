/*
 * Checks the text file that remembers where pinned sounds are, and the table it is loaded into.
 * LoadFileLocations reads rows into the table and registers them in the identity cache;
 * PinnedFileLocations goes the other way, taking the places of given ids from the cache and
 * writing the file when a row is new or its file has moved. Table and cache are both shared by the
 * whole process. The table is cleared around each test but the cache is not, so the tests use ids
 * and sound bytes of their own.
 */
#include "library/FileLocations.h"

#include "library/FileIdentityCache.h"
#include "project/UserFolders.h"
#include "tests/project/UserFolderEnv.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>

namespace fs = std::filesystem;

namespace {

class FileLocationsTest : public UserFolderEnv {
protected:
    // The base class goes first, since root_ and the user folders belong to it; TearDown undoes
    // the steps in the opposite order.
    void SetUp() override {
        UserFolderEnv::SetUp();
        FileLocationsTable().clear();
        fs::create_directories(AppDataFolder());
    }
    void TearDown() override {
        FileLocationsTable().clear();
        UserFolderEnv::TearDown();
    }
    // The name may contain a folder, which the test has to create first. Give each sound different
    // bytes: files with equal content share one id in the cache, across tests too.
    std::string Sound(const std::string& name, const std::string& bytes) {
        const std::string path = root_ + "/" + name;
        WriteFile(path, bytes);
        return path;
    }
    static std::vector<std::string> Keys() {
        std::vector<std::string> keys;
        for (const auto& [id, row] : FileLocationsTable()) keys.push_back(id);
        return keys;
    }
    // Returns a copy, so the caller holds nothing of the cache once the lock is released. An
    // unknown id gives an empty list.
    static std::vector<std::string> Aliases(const std::string& id) {
        FileIdentityCache& cache = GetFileIdentityCache();
        std::lock_guard<std::mutex> lock(cache.mutex);
        FileIdentityCache::Entry* e = cache.FindEntry(id);
        return e ? e->aliases : std::vector<std::string>{};
    }
};

TEST_F(FileLocationsTest, HandWrittenRowsEnterTheTableAndTheCache) {
    const std::string door = Sound("door.wav", "door bytes, of any size");
    const std::string first = root_ + "/first.wav";
    const std::string second = root_ + "/second.wav";
    // A row is id, hash in hexadecimal, size in decimal and path, split at the first three tabs,
    // so later tabs belong to the path. Empty numbers read as 0, and digits followed by other
    // characters count up to the first bad one: "1f-junk" is 0x1f and "7x" is 7. Rows without an
    // id, a path or the third tab are skipped. The last row has no line end and still counts.
    WriteFile(FileLocationsPath(),
              "b10c000000000002\t00000000000000ff\t12\t/sfx/b.wav\n"
              "a10c000000000001\t\t\t" + door + "\r\n"
              "a10c000000000000\t1\t2\n"                       // two tabs only
              "\t1\t2\t/sfx/no-id.wav\n"
              "a10c000000000003\t1\t2\t\n"                     // no path
              "a10c000000000004\t1f-junk\t7x\t/sfx/with\ttab.wav\n"
              "d10c000000000005\t5\t5\t" + first + "\n"
              "d10c000000000005\t6\t6\t" + second);

    LoadFileLocations();

    EXPECT_EQ(Keys(), (std::vector<std::string>{"a10c000000000001", "a10c000000000004", "b10c000000000002",
                                                 "d10c000000000005"}));
    const FileLocationMap& table = FileLocationsTable();
    const FileLocationRecord& empty = table.at("a10c000000000001");
    EXPECT_EQ(empty.path, door);  // the carriage return is not part of the path
    EXPECT_EQ(empty.contentHash, 0u);
    EXPECT_EQ(empty.size, 0u);
    EXPECT_EQ(ResolveFilePath("a10c000000000001"), door);
    EXPECT_EQ(table.at("b10c000000000002").contentHash, 0xffu);
    EXPECT_EQ(table.at("b10c000000000002").size, 12u);
    const FileLocationRecord& junk = table.at("a10c000000000004");
    EXPECT_EQ(junk.contentHash, 0x1fu);
    EXPECT_EQ(junk.size, 7u);
    EXPECT_EQ(junk.path, "/sfx/with\ttab.wav");
    EXPECT_EQ(table.at("d10c000000000005").path, second);  // the later row wins
    FileRef ref;
    ASSERT_TRUE(ResolveFileRef("d10c000000000005", ref));
    EXPECT_EQ(ref.path, first);  // the earlier row registered first...
    const std::vector<std::string> aliases = Aliases("d10c000000000005");
    EXPECT_NE(std::find(aliases.begin(), aliases.end(), second), aliases.end());  // ...the later as an alias
    EXPECT_FALSE(ResolveFileRef("a10c000000000003", ref));
}

TEST_F(FileLocationsTest, RecordedPinsAreWrittenInIdOrderAndReadBack) {
    const FileRef late = GetFileIdentityCache().IdForPath(Sound("late.wav", "late bytes"));
    const FileRef early = GetFileIdentityCache().IdForPath(Sound("early.wav", "early bytes"));
    RegisterFile(FileRef{"e10c000000000006", "relative/pin.wav", 0, 0});

    PinnedFileLocations({late.id, "", "e10c000000000006", early.id, "f10c00000000000f"});
    const std::string written = ReadFile(FileLocationsPath());
    const FileLocationMap before = FileLocationsTable();
    ASSERT_EQ(before.size(), 2u);  // relative and unknown ids are not recorded
    // The ids come from the content, so which of the two sorts first is not known beforehand.
    const std::string& firstId = std::min(late.id, early.id);
    EXPECT_EQ(written.substr(0, firstId.size() + 1), firstId + "\t");

    // An empty table makes sure that the rows compared below come from the file; the copy taken
    // above holds what was written.
    FileLocationsTable().clear();
    LoadFileLocations();
    ASSERT_EQ(FileLocationsTable().size(), 2u);
    for (const auto& [id, row] : before) {
        const FileLocationRecord& read = FileLocationsTable().at(id);
        EXPECT_EQ(read.path, row.path);
        EXPECT_EQ(read.contentHash, row.contentHash);
        EXPECT_EQ(read.size, row.size);
    }

    // A size change alone leaves the file as it is.
    FileLocationsTable()[late.id].size += 1;
    fs::remove(FileLocationsPath());
    PinnedFileLocations({late.id});
    EXPECT_FALSE(fs::exists(FileLocationsPath()));
}

TEST_F(FileLocationsTest, RowsChangeOnlyWhenAFileMovesAndBadPathsAreNeverWritten) {
    const std::string door = Sound("door.wav", "door bytes for the rows");
    const FileRef ref = GetFileIdentityCache().IdForPath(door);
    // The same id given twice makes one row.
    PinnedFileLocations({ref.id, ref.id});
    ASSERT_EQ(FileLocationsTable().size(), 1u);
    // 16 hexadecimal digits and the terminating zero. The hash is padded with leading zeros, so
    // the column has a fixed width.
    char hash[17];
    std::snprintf(hash, sizeof hash, "%016llx", static_cast<unsigned long long>(ref.contentHash));
    EXPECT_EQ(ReadFile(FileLocationsPath()),
              ref.id + "\t" + hash + "\t" + std::to_string(ref.size) + "\t" + door + "\n");

    // The same places write nothing.
    fs::remove(FileLocationsPath());
    PinnedFileLocations({ref.id});
    EXPECT_FALSE(fs::exists(FileLocationsPath()));

    // A moved file rewrites the whole table with its new place.
    fs::create_directories(root_ + "/moved");
    const std::string moved = root_ + "/moved/door.wav";
    fs::rename(door, moved);
    // Renaming on disk tells the cache nothing. The relink gives the id its new path, which is
    // what the next call compares with the row.
    ASSERT_EQ(RelinkFileId(GetFileIdentityCache(), ref.id, moved), RelinkDone);
    PinnedFileLocations({ref.id});
    EXPECT_EQ(FileLocationsTable().at(ref.id).path, moved);
    EXPECT_NE(ReadFile(FileLocationsPath()).find("\t" + moved + "\n"), std::string::npos);

    // A place with a tab never enters the table.
    fs::create_directories(root_ + "/with\ttab");
    const FileRef tabbed = GetFileIdentityCache().IdForPath(Sound("with\ttab/rain.wav", "rain bytes for the rows"));
    ASSERT_FALSE(tabbed.id.empty());
    PinnedFileLocations({tabbed.id});
    EXPECT_EQ(FileLocationsTable().count(tabbed.id), 0u);

    // A failed write is reported; the table keeps the row for the next write.
    const FileRef wind = GetFileIdentityCache().IdForPath(Sound("wind.wav", "wind bytes for the rows"));
    fs::remove(FileLocationsPath());
    // A folder in the file's place can't be opened for writing, so the save fails whatever rights
    // the user has.
    fs::create_directories(FileLocationsPath());
    testing::internal::CaptureStdout();
    PinnedFileLocations({wind.id});
    EXPECT_EQ(testing::internal::GetCapturedStdout(),
              "[Presets] could not save pinned-file locations (" + FileLocationsPath() + ")\n");
    EXPECT_EQ(FileLocationsTable().count(wind.id), 1u);
}

}  // namespace
