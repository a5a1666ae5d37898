// The Export tab's "Session (REAPER)" target in headless frames with the real
// export run: a 5.1 layer's channel files become one joined file beside the
// project, and the project's regions read back.
#include <gtest/gtest.h>
#include <sndfile.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

#include "ExportButtonFixture.h"
#include "MainWindowFixture.h"
#include "aaf/SessionExport.h"
#include "delivery/BroadcastWav.h"
#include "delivery/ExportStatus.h"
#include "delivery/ReaperProjectReader.h"
#include "delivery/TrackListReader.h"
#include "engine/AudioMixerState.h"
#include "tests/delivery/fit/FitTestSupport.h"
#include "ui/export/ExportStart.h"
#include "tests/common/TestProject.h"

namespace {

namespace fs = std::filesystem;

// Session order of a combined 5.1 track.
const char* const kSurroundSuffixes[] = {".L", ".C", ".R", ".Ls", ".Rs", ".LFE"};

// Exports one 5.1 layer to a REAPER project and checks the result by reading it back from disk.
// SetUp saves the shared track layout and preferences before changing them, and TearDown puts them
// back for the next test. The test runs frames until the export has ended, then looks at the audio
// folder, the project's markers and its track list in turn. The joined file's name, found on disk,
// is carried forward to check which file the track plays.
class ExportTabReaperTest : public ExportButtonFixture {
protected:
    void SetUp() override {
        MainWindowFixture::SetUp();
        if (IsSkipped()) return;
        SetUpOneLayerExport("export-reaper");
        ProjectModel& model = TestProject().model;
        savedLayout = model.trackLayout;
        // The layout is emptied first, so the slot declared next is the only one in it.
        model.trackLayout = TrackLayout{};
        fittest::Declare(model.trackLayout, 0, {{1, 2}});  // one 5.1 slot
        const int rate = GetPreferences().projectSampleRate;
        // The last argument picks the layer's format, here 5.1. The layer starts at 0.5 s and
        // lasts 1 s, which gives the region its expected end of 1.5 s.
        model.blocks = {fittest::Layer("Rain", 0, 0.5f, 1.0f, 0, 2)};
        model.events[0].time = 0.5f;
        std::snprintf(model.events[0].presetName, sizeof model.events[0].presetName, "Rain");
        AudioMixerState& mixer = TestProject().mixer;
        mixer.voices = {fittest::ConstantVoice(model.blocks[0], 0, rate, 0.1f)};
        Preferences& prefs = GetPreferences();
        saved = prefs;
        prefs.exportFormatAAF = true;
        prefs.exportSessionREAPER = true;
        prefs.exportSessionPTX = false;
        prefs.exportFormatWAV = false;
        prefs.exportReverbStem = false;
        prefs.exportAAFMarkers = true;
    }
    void TearDown() override {
        TearDownOneLayerExport();
        SetSessionExportStages({});
        TestProject().mixer.voices.clear();
        TestProject().model.trackLayout = savedLayout;
        GetPreferences() = saved;
        MainWindowFixture::TearDown();
        SetInterfaceClock(nullptr);
    }

    TrackLayout savedLayout;
    Preferences saved;
};

TEST_F(ExportTabReaperTest, TheReaperTargetWritesTheProjectBesideTheJoinedFile) {
    PressExport();
    ASSERT_TRUE(FramesUntilEnded());
    EXPECT_FALSE(GetBackgroundExport().finishedFailed) << GuardedTextCopy(GetBackgroundExport().statusText);
    const fs::path session = dir / "Reel";
    const std::string project = (session / "Reel.RPP").string();
    ASSERT_TRUE(fs::is_regular_file(project));

    // Only the joined file is left: the layer's six speaker files became one.
    std::vector<std::string> audio;
    for (const auto& e : fs::directory_iterator(session / "Audio Files")) audio.push_back(e.path().filename().string());
    // Has to stop the test on a mismatch, because audio[0] is read next and an empty folder would
    // leave nothing there.
    ASSERT_EQ(audio.size(), 1u);
    const std::string joined = audio[0];
    // A name still ending in a speaker suffix, such as ".Ls.wav", would mean that a single
    // speaker's file was left in place of the joined one.
    for (const char* suffix : kSurroundSuffixes) EXPECT_EQ(joined.find(std::string(suffix) + ".wav"), std::string::npos);
    SF_INFO info{};
    SNDFILE* file = sf_open((session / "Audio Files" / joined).string().c_str(), SFM_READ, &info);
    ASSERT_NE(file, nullptr);
    sf_close(file);
    EXPECT_EQ(info.channels, 6);

    std::vector<RppMarker> markers;
    ASSERT_TRUE(ReadReaperProjectMarkers(project, markers));
    ASSERT_EQ(markers.size(), 1u);
    EXPECT_TRUE(markers[0].isRegion);
    EXPECT_EQ(markers[0].name, "Rain");
    // Start and end are 0.5 and 0.5 + 1.0, with a small tolerance for the way through text and
    // back.
    EXPECT_NEAR(markers[0].start, 0.5, 1e-6);
    EXPECT_NEAR(markers[0].end, 1.5, 1e-6);

    std::vector<RppTrackEntry> tracks;
    ASSERT_TRUE(ReadTrackListFile(project, tracks));
    ASSERT_EQ(tracks.size(), 2u);  // the bus folder and its one track
    // A depth of 1 opens the folder and -1 closes it after its last track. The two add up to 0, so
    // no folder is left open at the project's end.
    EXPECT_EQ(tracks[0].folderDepth, 1);
    EXPECT_EQ(tracks[1].folderDepth, -1);
    EXPECT_EQ(tracks[1].channelCount, 6);
    // The path is relative to the project file, so the session folder can be moved as a whole.
    EXPECT_EQ(tracks[1].files, (std::vector<std::string>{"Audio Files/" + joined}));
}

} // namespace
