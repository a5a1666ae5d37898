// The Export tab's session target in headless frames with the real clip
// essence: one mono file per layer channel in "Audio Files", each with its
// clip, counted on the activity line.
#include <gtest/gtest.h>
#include <sndfile.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <set>
#include <string>
#include <thread>

#include "ExportButtonFixture.h"
#include "MainWindowFixture.h"
#include "aaf/SessionExport.h"
#include "delivery/ExportStatus.h"
#include "engine/AudioMixerState.h"
#include "tests/delivery/fit/FitTestSupport.h"
#include "ui/ActivityLine.h"
#include "ui/export/ExportStart.h"

namespace export_tab_essence_test {

namespace fs = std::filesystem;

// Drives a real export run of two layers and pauses it at the session hand-off, where its state
// can be checked. SetUp fills the shared project, mixer and preferences and installs a stage that
// copies the table's essence names, raises atHandOff and waits for released. The test runs frames
// until that flag is up, reads the activity line, lets the run go on, then compares the copied
// names with the files on disk. TearDown ends the run before it clears the stage and the project
// data.
class ExportTabEssenceTest : public ExportButtonFixture {
protected:
    void SetUp() override {
        MainWindowFixture::SetUp();
        if (IsSkipped()) return;
        UseFakeClock(100.0);
        dir = fs::path(::testing::TempDir()) / ("export-essence-" + std::to_string(::getpid()));
        fs::remove_all(dir);
        fs::create_directories(dir);
        ProjectModel& model = GetProjectModel();
        AudioMixerState& mixer = GetAudioMixerState();
        const int rate = GetPreferences().projectSampleRate;
        model.blocks.clear();
        // Layer 0 is mono at 0.2 s and layer 1 stereo at 0.7 s, each 0.4 s long on its own track.
        // The later one ends at 1.1 s, inside the 2 s project.
        for (int i = 0; i < 2; ++i) {
            model.blocks.push_back(fittest::Layer("Door " + std::to_string(i), 0, 0.2f + 0.5f * float(i), 0.4f, 0, i));
            model.blocks.back().track = i;
            mixer.voices.push_back(fittest::ConstantVoice(model.blocks.back(), i, rate, 0.1f));
        }
        model.events.assign(1, SyncEvent{});
        model.totalDuration = 2.0f;
        GetModelHooks().model = &model;
        mixer.voicesReady = true;
        GetPlatformHooks().saveExport = [this] { return (dir / "Reel").string(); };
        Preferences& prefs = GetPreferences();
        prefs.exportFormatAAF = true;
        prefs.exportSessionREAPER = false;
        prefs.exportSessionPTX = false;
        prefs.exportFormatWAV = false;
        prefs.exportReverbStem = false;
        GetUIState().currentTab = TabExport;
        GetUIState().workAreaIn = -1.0f;
        GetUIState().workAreaOut = -1.0f;
        GetActivityNotes().clear();
        GetExportTabState() = ExportTabState{};
        SetExportJobRunner(nullptr);

        // The session writer takes the table and holds until the test has
        // read the activity line.
        SessionExportStages stages;
        // The run has to be on another thread than the frames: on the frame thread this wait would
        // block the very test that sets released.
        stages.handOff = [this](SessionExportState& s) {
            tableNames.assign(s.table.essenceName.begin(), s.table.essenceName.end());
            // Raised only after the names are complete, so a reader that has seen the flag also
            // sees the whole vector, which has no lock.
            atHandOff = true;
            const auto limit = std::chrono::steady_clock::now() + std::chrono::seconds(5);
            while (!released.load() && std::chrono::steady_clock::now() < limit)
                std::this_thread::sleep_for(std::chrono::milliseconds(1));
            return true;
        };
        SetSessionExportStages(stages);
    }
    void TearDown() override {
        // A stage still waiting would hold up the end of the run, so it is released before the
        // cancel and the closing frames.
        released = true;
        GetBackgroundExport().cancelRequested = true;
        FramesUntilEnded();
        SetSessionExportStages({});
        GetExportTabState() = ExportTabState{};
        GetAudioMixerState().voices.clear();
        GetAudioMixerState().voicesReady = false;
        ProjectModel& model = GetProjectModel();
        model.blocks.clear();
        model.events.clear();
        model.totalDuration = 0.0f;
        GetActivityNotes().clear();
        if (!dir.empty()) fs::remove_all(dir);
        MainWindowFixture::TearDown();
        SetInterfaceClock(nullptr);
    }

    fs::path dir;
    std::atomic<bool> atHandOff{false};
    std::atomic<bool> released{false};
    std::vector<std::string> tableNames;  // written before atHandOff, read after
};

TEST_F(ExportTabEssenceTest, EveryLayerChannelBecomesAMonoEssenceFileWithItsClip) {
    PressExport();
    const auto limit = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (!atHandOff.load() && std::chrono::steady_clock::now() < limit) {
        Frame();
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    ASSERT_TRUE(atHandOff.load());
    Frame();
    const ActivityNow now = CurrentActivity();
    const std::string tail = "  clip 2 of 2";
    // A text shorter than the tail would wrap the unsigned subtraction below and make substr
    // throw, so the size is checked first. The tail counts layers, not files: two clips here,
    // though three files are written.
    ASSERT_GE(now.text.size(), tail.size()) << now.text;
    EXPECT_EQ(now.text.substr(now.text.size() - tail.size()), tail) << now.text;
    released = true;
    ASSERT_TRUE(FramesUntilEnded());
    EXPECT_FALSE(GetBackgroundExport().cancelled.load());

    // The mono layer gives one file, the stereo layer a left and a right one.
    ASSERT_EQ(tableNames.size(), 3u);
    std::set<std::string> files;
    for (const auto& entry : fs::directory_iterator(dir / "Reel" / "Audio Files")) {
        files.insert(entry.path().filename().string());
        SF_INFO info{};
        SNDFILE* f = sf_open(entry.path().c_str(), SFM_READ, &info);
        ASSERT_NE(f, nullptr) << entry.path();
        sf_close(f);
        EXPECT_EQ(info.channels, 1) << entry.path();
    }
    // Equality works both ways: a table name without a file fails, and so does a file the table
    // doesn't name. Sets make the directory's order irrelevant.
    EXPECT_EQ(files, std::set<std::string>(tableNames.begin(), tableNames.end()));
}

} // namespace export_tab_essence_test
