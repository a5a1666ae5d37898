/*
 * Checks how a chosen name becomes a project file path, how a project is given a folder of its own
 * name, how the recent list is ordered and capped, and how a description is read from a project's
 * opening bytes. The fixture tests work under UserFolderEnv's temporary root. The recent list sits
 * in a session owned by the fixture, but cached descriptions sit in the global session, so the
 * test that fills that cache also clears it.
 */
#include "project/ProjectPaths.h"
#include "project/Prefs.h"
#include "project/ProjectSession.h"

#include "UserFolderEnv.h"

#include <gtest/gtest.h>

#include <chrono>
#include <fcntl.h>
#include <filesystem>
#include <future>
#include <sys/stat.h>
#include <unistd.h>
#include <string>

namespace fs = std::filesystem;

TEST(ProjectPathsTest, ChosenNamesBecomeProjectPaths) {
    struct Case {
        const char* chosen;
        const char* expected;
    };
    // Trailing dots and spaces have to go before the extension can be recognised: "Mix.QXPROJ. "
    // becomes "Mix.QXPROJ", then "Mix", then "Mix.qxproj". A name with nothing left becomes
    // "Untitled".
    const Case cases[] = {
        {"/w/Mix.QXPROJ. ", "/w/Mix.qxproj"},
        {"/w/Mix.qxproj.qxproj", "/w/Mix.qxproj"},
        {"/w/  Reel 1..", "/w/Reel 1.qxproj"},
        {"/w/. .", "/w/Untitled.qxproj"},
        {"C:\\Work\\x.QXPROJ", "C:\\Work\\x.qxproj"},
        {"plain", "plain.qxproj"},
    };
    for (const Case& c : cases) EXPECT_EQ(ProjectFilePath(c.chosen), c.expected) << c.chosen;
}

TEST(ProjectPathsTest, StemAndExtensionAreCaseSensitive) {
    EXPECT_TRUE(HasProjectExtension("/a/B.qxproj"));
    EXPECT_FALSE(HasProjectExtension("/a/B.QXPROJ"));
    EXPECT_EQ(ProjectStem("/a/B.qxproj"), "B");
    EXPECT_EQ(ProjectStem("/a/B.QXPROJ"), "B.QXPROJ");
}

class ProjectFolderTest : public UserFolderEnv {};

TEST_F(ProjectFolderTest, EveryProjectGetsAFolderNamedAfterIt) {
    std::string moved = EnsureProjectFolder(root_ + "/A/B.qxproj");
    EXPECT_EQ(moved, root_ + "/A/B/B.qxproj");
    EXPECT_TRUE(fs::is_directory(root_ + "/A/B"));
    // A project already inside a folder of its own name keeps its path, so repeated calls do not
    // nest folders.
    EXPECT_EQ(EnsureProjectFolder(root_ + "/A/B/B.qxproj"), root_ + "/A/B/B.qxproj");
    // The folder name must match exactly.
    EXPECT_EQ(EnsureProjectFolder(root_ + "/A/b/B.qxproj"), root_ + "/A/b/B/B.qxproj");
}

class RecentProjectsTest : public UserFolderEnv {
protected:
    ProjectSession session_;
};

TEST_F(RecentProjectsTest, NewestFirstTenKeptNoDuplicates) {
    // Adds 0 to 10, eleven paths for ten places, so 0 drops off the end and 1 is left as the
    // oldest.
    for (int i = 0; i < 11; ++i) AddRecentProject(session_, "/p/" + std::to_string(i) + ".qxproj");
    ASSERT_EQ(session_.recentProjects.size(), 10u);
    EXPECT_EQ(session_.recentProjects.front(), "/p/10.qxproj");
    EXPECT_EQ(session_.recentProjects.back(), "/p/1.qxproj");

    // 5 is still listed, so it moves to the front and the size stays at ten.
    AddRecentProject(session_, "/p/5.qxproj");
    EXPECT_EQ(session_.recentProjects.front(), "/p/5.qxproj");
    EXPECT_EQ(session_.recentProjects.size(), 10u);

    // A path without a slash is not added, so the front entry stays as it was.
    AddRecentProject(session_, "no-slash.qxproj");
    EXPECT_EQ(session_.recentProjects.front(), "/p/5.qxproj");
    TakeSavePrefsRequest();
}

TEST_F(RecentProjectsTest, DescriptionReadOnceFromTheFileStart) {
    std::string path = root_ + "/d.qxproj";
    WriteFile(path, "{\n  \"format\": \"Tessaloom\",\n  \"projectDescription\": \"Car \\\"chase\\\" reel\"\n}\n");
    EXPECT_EQ(ReadProjectDescription(path), "Car \"chase\" reel");
    // The new text is ignored because the first result for this path is cached.
    WriteFile(path, "{\n  \"projectDescription\": \"changed since\"\n}\n");
    EXPECT_EQ(ReadProjectDescription(path), "Car \"chase\" reel");

    std::string far = root_ + "/far.qxproj";
    // The padding alone is as long as the scanned part, so the key starts beyond it.
    WriteFile(far, "{\"pad\": \"" + std::string(kDescriptionScanBytes, 'x') + "\", \"projectDescription\": \"late\"}");
    EXPECT_EQ(ReadProjectDescription(far), "");

    std::string open = root_ + "/open.qxproj";
    WriteFile(open, "{ \"projectDescription\": \"never closed");
    EXPECT_EQ(ReadProjectDescription(open), "");

    // A recent entry that now names a FIFO is not waited on.
    std::string fifo = root_ + "/fifo.qxproj";
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
    // Opening a FIFO for reading can block until a writer appears, so the read runs on its own
    // thread and a hang turns into a failure after five seconds.
    auto read = std::async(std::launch::async, [&] { return ReadProjectDescription(fifo); });
    if (read.wait_for(std::chrono::seconds(5)) != std::future_status::ready) {
        // Opening the write end frees a reader stuck in open; without it, read.get() below would
        // block too. O_NONBLOCK makes this open fail instead of wait when there is no reader.
        int fd = ::open(fifo.c_str(), O_WRONLY | O_NONBLOCK);
        if (fd >= 0) ::close(fd);
        ADD_FAILURE() << "the description read waited for a writer";
    }
    EXPECT_EQ(read.get(), "");
    GetProjectSession().descriptionCache.clear();
}
