// The Export tab's session run with the Pro Tools target, in headless frames:
// the session written beside the AAF with the plan's track, a donor with one
// byte changed reported as the session not written, and the activity line's
// cancel while the session takes its audio files.
#include <gtest/gtest.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <string>
#include <thread>

#include "ExportButtonFixture.h"
#include "MainWindowFixture.h"
#include "aaf/SessionExport.h"
#include "aaf/sdk/AafStorageFile.h"
#include "delivery/ExportRunReport.h"
#include "engine/AudioMixerState.h"
#include "platform/FileCopy.h"
#include "platform/Images.h"
#include "protools/PtxFile.h"
#include "protools/PtxTrackRecords.h"
#include "protools/PtxDonor.h"
#include "protools/PtxSessionWriter.h"
#include "tests/aaf/SessionExportFixture.h"
#include "tests/delivery/fit/FitTestSupport.h"
#include "tests/library/TempDir.h"
#include "ui/export/ExportStart.h"
#include "ui/ActivityLine.h"
#include "ui/export/SessionExtras.h"
#include "tests/common/TestProject.h"

namespace {

namespace fs = std::filesystem;

class ExportTabProToolsTest : public ExportButtonFixture {
protected:
    void SetUp() override {
        MainWindowFixture::SetUp();
        if (IsSkipped()) return;
        SetUpOneLayerExport("export-protools");
        // Other tests leave rates the sessions refuse.
        TestProject().model.fps = 25.0f;
        Preferences& prefs = GetPreferences();
        savedPrefs = prefs;
        prefs.exportFormatAAF = true;
        prefs.exportSessionREAPER = false;
        prefs.exportSessionPTX = true;
        prefs.exportFormatWAV = false;
        // The layer's essence is a short file of its own; the AAF and the
        // Pro Tools session after it are the program's.
        TestProject().model.blocks.assign(1, fittest::Layer("Door", 0, 0.2f, 0.1f, 0, 0));
        TestProject().mixer.voices.assign(
            1, fittest::ConstantVoice(TestProject().model.blocks[0], 0, GetPreferences().projectSampleRate, 0.1f));
        SessionExportStages stages;
        stages.blockEssence = [](SessionExportState& s, int32_t b, const CachedAudio& voice) {
            return aaftest::WriteConstantEssence(s, b, voice, voice.length);
        };
        SetSessionExportStages(stages);
        InstallAafFileStorage();  // as the program's start installs it
    }
    void TearDown() override {
        TearDownOneLayerExport();
        SetSessionExportStages({});
        SetAafStorageHooks({});
        TestProject().mixer.voices.clear();
        SetProToolsTemplatesFolderForTests("");
        // The run's session note would reach the next test's export note.
        GetBackgroundExport().ptxNote.clear();
        ResetExportRunReport();
        GetPreferences() = savedPrefs;
        MainWindowFixture::TearDown();
        SetInterfaceClock(nullptr);
    }
    std::string RunNote() {
        PressExport();
        EXPECT_TRUE(FramesUntilEnded());
        return GuardedTextCopy(GetBackgroundExport().statusText);
    }

    Preferences savedPrefs;
};

TEST_F(ExportTabProToolsTest, TheSessionIsWrittenBesideTheAafWithThePlansTrack) {
    const std::string summary = RunNote();
    EXPECT_EQ(summary.find("Pro Tools session not written"), std::string::npos) << summary;
    EXPECT_TRUE(fs::exists(dir / "Reel" / "Reel.aaf"));
    Ptx::File session;
    ASSERT_TRUE(Ptx::ReadPtxFile(session, (dir / "Reel" / "Reel.ptx").string())) << session.error;
    std::vector<Ptx::SessionTrackEntry> tracks;
    const Ptx::Block* list = Ptx::TopBlockOfType(session, Ptx::kTrackListType);
    ASSERT_NE(list, nullptr);
    ASSERT_TRUE(Ptx::ReadTrackList(session, *list, tracks));
    // The layer's delivery track inside the folder of its bus.
    std::vector<std::string> names;
    for (const Ptx::SessionTrackEntry& t : tracks) names.push_back(t.name);
    EXPECT_EQ(names, (std::vector<std::string>{"FX A", "FX A 1"}));
    EXPECT_EQ(tracks[0].kind, Ptx::kBasicFolderKind);
    EXPECT_EQ(tracks[1].kind, Ptx::kAudioTrackKind);
}

// The worker waits at its first essence file after the AAF until the test
// has pressed Cancel.
std::atomic<bool> g_atEssence{false};
std::atomic<bool> g_goOn{false};
const fs::path* g_aafFile = nullptr;

void HoldAtTheFirstEssence(const char* path) {
    const std::string p = path;
    if (!g_aafFile || !fs::exists(*g_aafFile) || p.size() < 4 || p.compare(p.size() - 4, 4, ".wav") != 0) return;
    if (g_atEssence.exchange(true)) return;
    const auto limit = std::chrono::steady_clock::now() + std::chrono::seconds(5);
    while (!g_goOn.load() && std::chrono::steady_clock::now() < limit)
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
}

// Installs the hold for one test and takes it away whatever the test's end.
struct EssenceHold {
    explicit EssenceHold(const fs::path& aaf) : aaf(aaf) {
        g_aafFile = &this->aaf;
        g_atEssence = false;
        g_goOn = false;
        Platform::detail::SetReadOpenHookForTests(HoldAtTheFirstEssence);
    }
    ~EssenceHold() {
        g_goOn = true;
        Platform::detail::SetReadOpenHookForTests(nullptr);
        g_aafFile = nullptr;
    }
    fs::path aaf;
};

TEST_F(ExportTabProToolsTest, CancellingWhileTheSessionTakesItsAudioFilesLeavesNoSession) {
    EssenceHold hold(dir / "Reel" / "Reel.aaf");
    PressExport();
    const auto limit = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (!g_atEssence.load() && std::chrono::steady_clock::now() < limit) {
        g_fakeNow += 0.1;
        Frame();
    }
    EXPECT_TRUE(g_atEssence.load());
    ActivityNow now = CurrentActivity();
    ASSERT_TRUE(now.stop);
    now.stop();
    g_goOn = true;
    EXPECT_TRUE(FramesUntilEnded());
    EXPECT_TRUE(GetBackgroundExport().cancelled.load());
    EXPECT_FALSE(fs::exists(dir / "Reel" / "Reel.ptx"));
}

TEST_F(ExportTabProToolsTest, ADonorWithOneByteChangedIsReportedAndTheAafStands) {
    libtest::TempDir donors;
    for (const char* name : {Ptx::kDonorSession, Ptx::kDonorTracks, Ptx::kDonorParts, Ptx::kDonorMarkers})
        fs::copy_file(ProgramFolderUtf8() + "/ProTools/" + name, donors.path / name);
    const std::string tracks = (donors.path / Ptx::kDonorTracks).string();
    std::string bytes = libtest::ReadFile(tracks);
    bytes[bytes.size() - 20] = static_cast<char>(bytes[bytes.size() - 20] ^ 0x40);
    libtest::WriteFile(tracks, bytes);
    SetProToolsTemplatesFolderForTests(donors.path.string());
    const std::string summary = RunNote();
    EXPECT_EQ(GetBackgroundExport().ptxNote,
              "Pro Tools session not written: the Pro Tools templates in the application are missing or damaged - "
              "reinstall it - the AAF beside it is complete");
    EXPECT_EQ(summary.rfind("Exported Reel", 0), 0u) << summary;
    EXPECT_TRUE(fs::exists(dir / "Reel" / "Reel.aaf"));
    EXPECT_FALSE(fs::exists(dir / "Reel" / "Reel.ptx"));
}

}  // namespace
