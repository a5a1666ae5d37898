/*
 * Runs the folder listing and path helpers behind the in-app file browser against a real temporary
 * folder. The fixture builds a small tree with mixed case, hidden and extensionless names, and
 * Names turns a listing into plain strings for comparison. The last test also changes HOME, which
 * BrowserStartFolder falls back to, and puts it back at the end.
 */
#include <gtest/gtest.h>

#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "platform/FileBrowser.h"

namespace {

namespace fs = std::filesystem;

class FileBrowserTest : public ::testing::Test {
protected:
    void SetUp() override {
        // The process id keeps test processes running side by side out of each other's folder, and
        // leftovers are removed before filling it.
        dir = fs::path(::testing::TempDir()) / ("file-browser-" + std::to_string(::getpid()));
        fs::remove_all(dir);
        for (const char* folder : {"b takes", "A reels", ".cache"}) fs::create_directories(dir / folder);
        for (const char* file : {"door.WAV", "Zed.wav", "Amb.wav", "notes.txt", ".hidden.wav", "noext"}) std::ofstream(dir / file) << "x";
    }
    void TearDown() override { fs::remove_all(dir); }

    // Folders get a trailing slash, so one comparison checks order and kind together.
    std::vector<std::string> Names(FileBrowserMode mode, std::vector<std::string> extensions) {
        FileBrowserRequest request;
        request.mode = mode;
        request.extensions = std::move(extensions);
        std::vector<std::string> names;
        for (const FileBrowserEntry& e : ListBrowserFolder(dir.string(), request))
            names.push_back(e.folder ? e.name + "/" : e.name);
        return names;
    }
    fs::path dir;
};

TEST_F(FileBrowserTest, ListingSortsFiltersAndHides) {
    using V = std::vector<std::string>;
    // Folders come first, then names without regard to case: plain byte order would put Zed.wav
    // before door.WAV. The extension filter ignores case too, and dot names are left out.
    EXPECT_EQ(Names(FileBrowserMode::OpenFile, {"wav"}), (V{"A reels/", "b takes/", "Amb.wav", "door.WAV", "Zed.wav"}));
    EXPECT_EQ(Names(FileBrowserMode::OpenFile, {}),
              (V{"A reels/", "b takes/", "Amb.wav", "door.WAV", "noext", "notes.txt", "Zed.wav"}));
    EXPECT_EQ(Names(FileBrowserMode::SaveFile, {"TXT"}), (V{"A reels/", "b takes/", "notes.txt"}));
    EXPECT_EQ(Names(FileBrowserMode::PickFolder, {}), (V{"A reels/", "b takes/"}));
    FileBrowserRequest request;
    EXPECT_TRUE(ListBrowserFolder((dir / "missing").string(), request).empty());
}

TEST_F(FileBrowserTest, FolderPathsAndTheStart) {
    // A trailing slash does not count as a level, the root is its own parent, and a path without a
    // slash comes back unchanged.
    struct Case {
        const char* folder;
        const char* parent;
    } cases[] = {{"/films/reel 1", "/films"}, {"/films/reel 1/", "/films"}, {"/films", "/"}, {"/", "/"}, {"films", "films"}};
    for (const Case& c : cases) EXPECT_EQ(ParentFolder(c.folder), c.parent) << c.folder;
    EXPECT_EQ(JoinFolder("/films", "a.wav"), "/films/a.wav");
    EXPECT_EQ(JoinFolder("/", "a.wav"), "/a.wav");

    FileBrowserRequest request;
    request.folder = dir.string();
    EXPECT_EQ(BrowserStartFolder(request), dir.string());
    request.folder = (dir / "door.WAV").string();  // not a folder
    // Copied into a string because setenv may invalidate the pointer getenv returned.
    std::string oldHome = getenv("HOME") ? getenv("HOME") : "";
    setenv("HOME", (dir / "A reels").c_str(), 1);
    EXPECT_EQ(BrowserStartFolder(request), (dir / "A reels").string());
    // With neither the requested folder nor HOME usable, the root is the last resort.
    setenv("HOME", (dir / "missing").c_str(), 1);
    EXPECT_EQ(BrowserStartFolder(request), "/");
    setenv("HOME", oldHome.c_str(), 1);
}

}  // namespace
