// The file-system calls that commit, link and rename: a commit that did not
// happen is never a success, and a name given by a rename is committed with
// its folder.
#include "platform/FileSystem.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <chrono>
#include <fcntl.h>
#include <filesystem>
#include <mutex>
#include <string>
#include <vector>

#include <sys/stat.h>

#include "platform/FileCopy.h"
#include "tests/library/TempDir.h"

namespace {

namespace fs = std::filesystem;
using Platform::detail::WriteStage;

std::mutex gSeenMutex;
std::vector<std::string> gFolderSyncs;

int RecordFolderSyncs(const char* path, WriteStage stage) {
    if (stage == WriteStage::kFolderSync) {
        std::lock_guard<std::mutex> lock(gSeenMutex);
        gFolderSyncs.emplace_back(path);
    }
    return 0;
}

int RefuseLinks(const char*, WriteStage stage) { return stage == WriteStage::kLink ? EPERM : 0; }

class FileSystemTest : public ::testing::Test {
protected:
    void SetUp() override { gFolderSyncs.clear(); }
    void TearDown() override { Platform::detail::SetWriteFaultHookForTests(nullptr); }
    libtest::TempDir dir;
};

// A file that cannot be opened was not committed: the caller must not move it
// into place as if it were.
TEST_F(FileSystemTest, SyncFileFailsWhenItCannotOpenTheFile) {
    EXPECT_FALSE(Platform::SyncFile(dir.File("missing.wav").c_str()));
    EXPECT_FALSE(Platform::SyncFile(dir.path.string().append("/no/such/folder/x").c_str()));
    // A FIFO is refused without holding the caller.
    const std::string fifo = dir.File("pipe");
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0644), 0);
    EXPECT_FALSE(Platform::SyncFile(fifo.c_str()));

    const std::string readOnly = dir.Write("kept.wav", "bytes");
    ASSERT_EQ(::chmod(readOnly.c_str(), 0444), 0);
    EXPECT_TRUE(Platform::SyncFile(readOnly.c_str())) << "reading suffices to commit";
    Platform::detail::SetWriteFaultHookForTests(
        [](const char*, WriteStage stage) { return stage == WriteStage::kSync ? EIO : 0; });
    EXPECT_FALSE(Platform::SyncFile(readOnly.c_str()));
}

// Each rename that gives a file its name commits the folder that holds it.
TEST_F(FileSystemTest, RenamesCommitTheFolderOfTheNewName) {
    const std::string from = dir.Write("a.part", "new");
    const std::string to = dir.File("a.ptx");
    Platform::detail::SetWriteFaultHookForTests(RecordFolderSyncs);
    std::string why;
    ASSERT_TRUE(Platform::RenameNoReplace(from.c_str(), to.c_str(), &why)) << why;
    EXPECT_EQ(gFolderSyncs, std::vector<std::string>{to});

    // Over a second name of a kept file.
    gFolderSyncs.clear();
    const std::string kept = dir.File("a.ptx.qx-previous");
    ASSERT_TRUE(Platform::LinkFile(to.c_str(), kept.c_str()));
    const std::string again = dir.Write("b.part", "newer");
    ASSERT_TRUE(Platform::RenameOverSecondName(again.c_str(), to.c_str(), kept.c_str(), &why)) << why;
    EXPECT_EQ(gFolderSyncs, std::vector<std::string>{to});
    EXPECT_EQ(libtest::ReadFile(to), "newer");
    EXPECT_EQ(libtest::ReadFile(kept), "new");

    // A taken name is no rename, and commits nothing.
    gFolderSyncs.clear();
    const std::string third = dir.Write("c.part", "third");
    EXPECT_FALSE(Platform::RenameNoReplace(third.c_str(), to.c_str(), &why));
    EXPECT_TRUE(gFolderSyncs.empty());
}

// The seam that stands in for volumes without second names (exFAT, FAT, SMB).
TEST_F(FileSystemTest, ALinkRefusedByTheVolumeFailsWithItsReason) {
    const std::string from = dir.Write("take.wav", "x");
    Platform::detail::SetWriteFaultHookForTests(RefuseLinks);
    errno = 0;
    EXPECT_FALSE(Platform::LinkFile(from.c_str(), dir.File("second").c_str()));
    EXPECT_EQ(errno, EPERM);
    EXPECT_FALSE(fs::exists(dir.File("second")));
    Platform::detail::SetWriteFaultHookForTests(nullptr);
    EXPECT_TRUE(Platform::LinkFile(from.c_str(), dir.File("second").c_str()));
    EXPECT_FALSE(Platform::LinkFile(from.c_str(), dir.File("second").c_str())) << "the name is taken";
    EXPECT_EQ(errno, EEXIST);

    EXPECT_TRUE(Platform::RenameFile(dir.File("second").c_str(), dir.File("third").c_str()));
    Platform::detail::SetWriteFaultHookForTests(
        [](const char*, WriteStage stage) { return stage == WriteStage::kRename ? EXDEV : 0; });
    EXPECT_FALSE(Platform::RenameFile(dir.File("third").c_str(), dir.File("fourth").c_str()));
    EXPECT_EQ(errno, EXDEV);
    EXPECT_TRUE(fs::exists(dir.File("third")));
}

}  // namespace

namespace {

// Whole seconds of the path's last change as std::filesystem gives them.
int64_t PathSeconds(const fs::path& path) {
    const auto sys = std::chrono::file_clock::to_sys(fs::last_write_time(path));
    return std::chrono::duration_cast<std::chrono::seconds>(sys.time_since_epoch()).count();
}

}  // namespace

// An open's own status gives the size and the whole seconds a path's status
// gives, before 1970 too, where a part second rounds toward zero.
TEST(OpenedFileFacts, AreWhatThePathGives) {
    libtest::TempDir dir;
    const fs::path path = dir.Write("take.wav", std::string(12345, 'x'));
    const struct timespec times[] = {{1700000000, 250000000}, {0, 0}, {-1, 500000000}, {-100, 0}, {-2, 999999999}};
    for (const struct timespec& t : times) {
        const struct timespec both[2] = {t, t};
        ASSERT_EQ(::utimensat(AT_FDCWD, path.c_str(), both, 0), 0);
        Platform::FileHandle file;
        Platform::OpenedFileFacts facts;
        ASSERT_TRUE(Platform::OpenRegularFile(path.c_str(), &file, nullptr, &facts));
        EXPECT_EQ(facts.size, 12345);
        EXPECT_EQ(facts.modifiedSeconds, PathSeconds(path)) << t.tv_sec << "." << t.tv_nsec;
    }
    Platform::FileHandle folder;
    Platform::OpenedFileFacts none;
    EXPECT_FALSE(Platform::OpenRegularFile(dir.path.c_str(), &folder, nullptr, &none));
    EXPECT_EQ(none.size, -1);
}
