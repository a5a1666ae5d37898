// The Export tab's session target in headless frames: the session export
// shows its clips on the activity line, and Cancel there takes the session
// folder back.
#include <gtest/gtest.h>
#include <unistd.h>

#include <sndfile.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "ExportButtonFixture.h"
#include "MainWindowFixture.h"
#include "aaf/SessionExport.h"
#include "delivery/BroadcastWav.h"
#include "delivery/ExportStatus.h"
#include "engine/AudioMixerState.h"
#include "tests/delivery/fit/FitTestSupport.h"
#include "ui/ActivityLine.h"
#include "ui/export/ExportStart.h"

namespace {

namespace fs = std::filesystem;

class ExportTabSessionTest : public ExportButtonFixture {
protected:
    void SetUp() override {
        MainWindowFixture::SetUp();
        if (IsSkipped()) return;
        UseFakeClock(100.0);
        dir = fs::path(::testing::TempDir()) / ("export-session-" + std::to_string(::getpid()));
        fs::remove_all(dir);
        fs::create_directories(dir);
        ProjectModel& model = GetProjectModel();
        AudioMixerState& mixer = GetAudioMixerState();
        const int rate = GetPreferences().projectSampleRate;
        model.blocks.clear();
        for (int i = 0; i < 3; ++i) {
            model.blocks.push_back(fittest::Layer("Door " + std::to_string(i), 0, 0.2f + 0.5f * float(i), 0.4f, 0, 0));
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

        // The clip essence stage writes each layer's file, and holds the
        // second layer until the user cancels.
        SessionExportStages stages;
        stages.blockEssence = [this](SessionExportState& s, int32_t b, const CachedAudio& voice) {
            const ResultBlock& layer = (*s.in.blocks)[size_t(b)];
            const BlockClipValues v =
                MakeBlockClipValues(layer, b, s.in.busNames, s.identity.printToken, s.clock, false);
            const std::string name = EssenceFileName(v.trackTag, b, false, v.baseName, ".wav");
            const std::string path = s.audioFolder + "/" + name;
            if (WriteBWFClipMono(path, voice.samplesLeft.data(), voice.length, s.in.sampleRate, 0.0, "")) {
                AddEssenceClip({s.table, s.groups}, v, layer, voice, s.clock, path, name, voice.length, 0, {0, 0});
                essenceWritten = true;
            }
            if (b == 1) {
                holding = true;
                auto limit = std::chrono::steady_clock::now() + std::chrono::seconds(5);
                while (!GetBackgroundExport().cancelRequested.load() && std::chrono::steady_clock::now() < limit)
                    std::this_thread::sleep_for(std::chrono::milliseconds(1));
            }
            return false;
        };
        SetSessionExportStages(stages);
    }
    void TearDown() override {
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
    std::atomic<bool> holding{false};
    std::atomic<bool> essenceWritten{false};
};

TEST_F(ExportTabSessionTest, TheSessionExportShowsItsClipsAndCancelTakesTheSessionFolderBack) {
    PressExport();
    auto limit = std::chrono::steady_clock::now() + std::chrono::seconds(5);
    while (!holding.load() && std::chrono::steady_clock::now() < limit) {
        Frame();
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    ASSERT_TRUE(holding.load());
    ASSERT_TRUE(essenceWritten.load());
    EXPECT_TRUE(fs::is_directory(dir / "Reel" / "Audio Files"));
    Frame();
    ActivityNow now = CurrentActivity();
    ASSERT_TRUE(now.active);
    const std::string tail = "  clip 1 of 3";
    ASSERT_GE(now.text.size(), tail.size()) << now.text;
    EXPECT_EQ(now.text.substr(now.text.size() - tail.size()), tail) << now.text;
    ASSERT_TRUE(now.stop);
    now.stop();
    ASSERT_TRUE(FramesUntilEnded());
    EXPECT_TRUE(GetBackgroundExport().cancelled.load());
    EXPECT_EQ(GuardedTextCopy(GetBackgroundExport().statusText), "Export cancelled - no files kept");
    EXPECT_FALSE(fs::exists(dir / "Reel"));
}

TEST_F(ExportTabSessionTest, WithTheClipEssenceEveryLayerChannelBecomesAMonoFileWithItsClip) {
    // A stereo layer on a track of its own gives a left and a right file.
    GetProjectModel().blocks[1].fmt = 1;
    GetProjectModel().blocks[1].track = 1;
    std::atomic<bool> atHandOff{false};
    std::atomic<bool> released{false};
    std::vector<std::string> tableNames;
    SessionExportStages stages;
    stages.silentSeats = [](SessionExportState&) { return true; };  // combined tracks' unused channels
    stages.handOff = [&](SessionExportState& s) {
        tableNames = s.table.essenceName;
        atHandOff = true;
        const auto limit = std::chrono::steady_clock::now() + std::chrono::seconds(5);
        while (!released.load() && std::chrono::steady_clock::now() < limit)
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        return true;
    };
    SetSessionExportStages(stages);
    PressExport();
    const auto limit = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (!atHandOff.load() && std::chrono::steady_clock::now() < limit) {
        Frame();
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    ASSERT_TRUE(atHandOff.load());
    Frame();
    const ActivityNow now = CurrentActivity();
    const std::string tail = "  clip 3 of 3";
    EXPECT_GE(now.text.size(), tail.size()) << now.text;
    if (now.text.size() >= tail.size()) EXPECT_EQ(now.text.substr(now.text.size() - tail.size()), tail) << now.text;
    released = true;
    ASSERT_TRUE(FramesUntilEnded());
    EXPECT_FALSE(GetBackgroundExport().cancelled.load());

    ASSERT_EQ(tableNames.size(), 4u);
    std::set<std::string> files;
    for (const auto& entry : fs::directory_iterator(dir / "Reel" / "Audio Files")) {
        files.insert(entry.path().filename().string());
        SF_INFO info{};
        SNDFILE* f = sf_open(entry.path().c_str(), SFM_READ, &info);
        ASSERT_NE(f, nullptr) << entry.path();
        sf_close(f);
        EXPECT_EQ(info.channels, 1) << entry.path();
    }
    EXPECT_EQ(files, std::set<std::string>(tableNames.begin(), tableNames.end()));
}

} // namespace
