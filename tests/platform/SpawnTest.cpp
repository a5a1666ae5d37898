/*
 * Runs real child programs and checks what they receive, what they return and where their output
 * goes. Opening a target is tested without a desktop: the function set through GetShellOpenHook
 * records the target instead. The reveal tests also put a script named dbus-send first on PATH,
 * and its exit status decides whether RevealInExplorer is content or falls back to opening a
 * folder. Hook and PATH belong to the whole process, so they are put back after use.
 */
#include <gtest/gtest.h>

#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "platform/Spawn.h"

// Arguments go to the program one by one with no shell between, so the semicolon, $(id) and quotes
// come back from printf as typed.
TEST(SpawnTest, ArgumentsReachTheProgramUninterpreted) {
    std::string out;
    int status = -1;
    ASSERT_TRUE(RunProgram({"printf", "%s|%s", "a; touch x $(id)", "'b c'"}, &out, &status));
    EXPECT_EQ(out, "a; touch x $(id)|'b c'");
    EXPECT_EQ(status, 0);
    // The result says whether the program could be run; its exit status is reported apart, so
    // "exit 3" is still true. A name that is not found and an empty argument list are false.
    ASSERT_TRUE(RunProgram({"sh", "-c", "exit 3"}, nullptr, &status));
    EXPECT_EQ(status, 3);
    EXPECT_FALSE(RunProgram({"no-such-program-tessaloom"}, &out));
    EXPECT_FALSE(RunProgram({}));
    EXPECT_FALSE(StartProgram({"no-such-program-tessaloom"}));
}

TEST(SpawnTest, StartedProgramsWriteNowhereNearOurOutput) {
    std::string out;
    // readlink reports its own descriptor 2, so the text shows where a child's error output goes,
    // while descriptor 1 is the one captured.
    ASSERT_TRUE(RunProgram({"readlink", "/proc/self/fd/2"}, &out));
    EXPECT_EQ(out, "/dev/null\n");
    const std::string target = ::testing::TempDir() + "spawn-fds-" + std::to_string(::getpid());
    std::remove(target.c_str());
    // The shell reads its own descriptors, then writes them where the test looks.
    ASSERT_TRUE(StartProgram({"sh", "-c",
                              "a=$(readlink /proc/$$/fd/1); b=$(readlink /proc/$$/fd/2); printf '%s\\n%s\\n' \"$a\" "
                              "\"$b\" > '" + target + ".tmp'; mv '" + target + ".tmp' '" + target + "'"}));
    // StartProgram does not wait for the child, so the test polls for up to 400 x 5 ms = 2 s. The
    // script writes a .tmp file and renames it, so once the target exists its content is complete.
    for (int i = 0; i < 400 && !std::filesystem::exists(target); ++i) usleep(5000);
    std::ifstream in(target);
    const std::string both((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    EXPECT_EQ(both, "/dev/null\n/dev/null\n");
    std::remove(target.c_str());
}

TEST(SpawnTest, ShellOpenGoesThroughTheHook) {
    std::string opened;
    GetShellOpenHook() = [&opened](const std::string& target) { opened = target; };
    ShellOpen("/films/Reel 1.mov");
    EXPECT_EQ(opened, "/films/Reel 1.mov");
    // The hook refers to the local string above and must be gone before that string is.
    GetShellOpenHook() = nullptr;
}

// The slash, dot, tilde, underscore and hyphen stay, while the space becomes %20 and the comma
// %2C. Encoding goes byte by byte, so ä, two bytes in UTF-8, becomes %C3%A4.
TEST(SpawnTest, FileUrisEncodeAllButPlainBytes) {
    EXPECT_EQ(FileUri("/films/Reel 1,v2/ä~_-.wav"), "file:///films/Reel%201%2Cv2/%C3%A4~_-.wav");
}

namespace {

// A stand-in dbus-send on PATH that logs its arguments and exits with the
// status written into its folder's "status" file.
class RevealTest : public ::testing::Test {
protected:
    void SetUp() override {
        dir = std::filesystem::path(::testing::TempDir()) / ("reveal-test-" + std::to_string(::getpid()));
        // Tests in one process share this name, so the folder starts empty whatever ran before.
        std::filesystem::remove_all(dir);
        std::filesystem::create_directories(dir / "bin");
        std::filesystem::create_directories(dir / "take");
        std::ofstream(dir / "take" / "a.wav") << "x";
        std::ofstream script(dir / "bin" / "dbus-send");
        script << "#!/bin/sh\nprintf '%s\\n' \"$@\" > \"" << (dir / "args").string() << "\"\nexit $(cat \""
               << (dir / "status").string() << "\")\n";
        // Closed before it is run: Linux refuses to execute a file that is still open for writing.
        script.close();
        std::filesystem::permissions(dir / "bin" / "dbus-send", std::filesystem::perms::owner_all);
        oldPath = getenv("PATH");
        // Put in front so that the script is found first; the old entries stay because the script
        // itself needs cat.
        setenv("PATH", ((dir / "bin").string() + ":" + oldPath).c_str(), 1);
        GetShellOpenHook() = [this](const std::string& target) { opened.push_back(target); };
    }
    void TearDown() override {
        GetShellOpenHook() = nullptr;
        setenv("PATH", oldPath.c_str(), 1);
        std::filesystem::remove_all(dir);
    }
    // The temporary stream is closed at the end of the statement, so the script can read the
    // status straight away.
    void ServiceAnswers(int status) { std::ofstream(dir / "status") << status; }
    std::string Args() const {
        std::ifstream in(dir / "args");
        return std::string(std::istreambuf_iterator<char>(in), {});
    }
    std::filesystem::path dir;
    std::string oldPath;
    std::vector<std::string> opened;
};

TEST_F(RevealTest, TheFileManagerSelectsAnExistingItem) {
    ServiceAnswers(0);
    std::string file = (dir / "take" / "a.wav").string();
    // The two added slashes have to be trimmed: the newline in the expected text below means the
    // URI ends right after a.wav.
    RevealInExplorer(file + "//");
    EXPECT_NE(Args().find("array:string:" + FileUri(file) + "\n"), std::string::npos) << Args();
    EXPECT_TRUE(opened.empty());
}

// A failing dbus-send makes RevealInExplorer open a folder through the hook: the item itself if it
// is a folder, else the closest parent that exists. For take/gone/deeper/b.wav both deeper and
// gone are missing, so take is opened.
TEST_F(RevealTest, WithoutTheServiceTheNearestFolderOpens) {
    ServiceAnswers(1);
    std::string take = (dir / "take").string();
    struct Case {
        std::string path, opened;
    } cases[] = {
        {take + "/a.wav", take},                  // an existing file: its folder
        {take + "/", take},                       // a folder: itself
        {take + "/gone.wav", take},               // deleted: the folder it was in
        {take + "/gone/deeper/b.wav", take},      // missing folders are walked up
        {"/no-such-root-tessaloom/a/b.wav", ""},  // nothing of it exists: nothing opens
    };
    for (const Case& c : cases) {
        opened.clear();
        RevealInExplorer(c.path);
        // An empty expectation means the hook is not called at all, which differs from a call with
        // an empty string.
        EXPECT_EQ(opened, c.opened.empty() ? std::vector<std::string>{} : std::vector<std::string>{c.opened}) << c.path;
    }
    // A relative path is taken from the working folder.
    std::filesystem::path oldCwd = std::filesystem::current_path();
    std::filesystem::current_path(dir);
    opened.clear();
    RevealInExplorer("take/gone.wav");
    // The working folder belongs to the whole process, so it is restored before the result is
    // checked. The expected path is absolute although the request was relative.
    std::filesystem::current_path(oldCwd);
    EXPECT_EQ(opened, std::vector<std::string>{take});
    std::filesystem::remove(dir / "bin" / "dbus-send");  // no bus tool at all
    opened.clear();
    RevealInExplorer(take + "/a.wav");
    EXPECT_EQ(opened, std::vector<std::string>{take});
}

}  // namespace
