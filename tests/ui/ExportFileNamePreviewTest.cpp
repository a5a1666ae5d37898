#include "ui/export/ExportFileNamePreview.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

namespace {

namespace fs = std::filesystem;

class ExportFileNamePreviewTest : public ::testing::Test {
protected:
    void SetUp() override {
        dir = fs::path(::testing::TempDir()) / ("export-preview-" + std::to_string(::getpid()));
        fs::remove_all(dir);
        fs::create_directories(dir);
    }
    void TearDown() override { fs::remove_all(dir); }
    void Touch(const fs::path& path) {
        fs::create_directories(path.parent_path());
        std::ofstream(path) << "x";
    }
    fs::path dir;
};

TEST_F(ExportFileNamePreviewTest, FindsWhatEachTargetWouldReplace) {
    struct Case {
        std::vector<std::string> existing;  // relative to the folder
        std::string folder;                 // below dir
        std::string name;
        bool session, mix, stems, tracks, clips, reverb;
        int count;
        std::string first;
    } cases[] = {
        // An empty name takes the folder's own name.
        {{"Reel 3/Reel 3.wav"}, "Reel 3", "", false, true, false, false, false, false, 1, "Reel 3.wav"},
        {{"Reel 3/Reel 3.wav"}, "Reel 3/", "", false, true, false, false, false, false, 1, "Reel 3.wav"},
        // Mix and wet stem alone: the reverb file is not looked up.
        {{"Name - Reverb.wav"}, "", "Name", false, true, false, false, false, true, 0, ""},
        {{"Name - Reverb.wav"}, "", "Name", false, false, false, true, false, true, 1, "Name - Reverb.wav"},
        // With stems on the reverb file is found once, by the stems scan.
        {{"Name - Reverb.wav"}, "", "Name", false, false, true, true, false, true, 1, "Name - Reverb.wav"},
        // Case of ASCII letters does not matter.
        {{"MyName - A.WAV"}, "", "myname", false, false, true, false, false, false, 1, "MyName - A.WAV"},
        // Nothing between the prefix and ".wav": no stem.
        {{"Name - .wav"}, "", "Name", false, false, true, false, false, false, 0, ""},
        {{"Name - x.txt", "Name.wav"}, "", "Name", false, false, true, false, false, false, 0, ""},
        {{"Name"}, "", "Name", true, false, false, false, false, false, 1, "Name"},
        {{"Tracks/Name - FX A 1.wav", "Clips/Name - door.wav"}, "", "Name", false, false, false, true, true, false, 2,
         "Tracks/Name - FX A 1.wav"},
        // Several files: counted, and the first in the order of the checks named.
        {{"Name.wav", "Name - FX A.wav", "Name"}, "", "Name", true, true, true, false, false, false, 3, "Name"},
        // Characters a file name cannot hold are replaced first.
        {{"A_B.wav"}, "", "A:B", false, true, false, false, false, false, 1, "A_B.wav"},
        {{}, "missing", "Name", true, true, true, true, true, true, 0, ""},
    };
    for (const Case& c : cases) {
        fs::remove_all(dir);
        fs::create_directories(dir);
        fs::path base = c.folder.empty() ? dir : dir / "Reel 3";
        for (const std::string& e : c.existing) Touch(e.rfind("Reel 3/", 0) == 0 ? dir / e : base / e);
        std::string first = "stale";
        const std::string folderText = c.folder.empty() ? dir.string() : (dir.string() + "/" + c.folder);
        const int n = PreviewExportFileNames(folderText, c.name, c.session, c.mix, c.stems, c.tracks, c.clips,
                                             c.reverb, first);
        EXPECT_EQ(n, c.count) << c.folder << "|" << c.name;
        EXPECT_EQ(first, c.first) << c.folder << "|" << c.name;
    }
}

TEST_F(ExportFileNamePreviewTest, ADanglingLinkCountsAsExisting) {
    fs::create_symlink(dir / "gone.wav", dir / "Name.wav");
    std::string first;
    EXPECT_EQ(PreviewExportFileNames(dir.string(), "Name", false, true, false, false, false, false, first), 1);
    EXPECT_EQ(first, "Name.wav");
}

} // namespace
