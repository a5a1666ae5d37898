// The Export tab's session run with the Pro Tools target, in headless frames:
// the donor sessions built beside the program pass their check, and a donor
// with one byte changed makes the run say the session was not written.
#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <string>

#include "ExportButtonFixture.h"
#include "MainWindowFixture.h"
#include "aaf/SessionExport.h"
#include "aaf/sdk/AafStorageFile.h"
#include "delivery/ExportRunReport.h"
#include "engine/AudioMixerState.h"
#include "platform/Images.h"
#include "protools/PtxDonor.h"
#include "protools/PtxSessionWriter.h"
#include "tests/aaf/SessionExportFixture.h"
#include "tests/delivery/fit/FitTestSupport.h"
#include "tests/library/TempDir.h"
#include "ui/export/ExportStart.h"
#include "ui/export/SessionExtras.h"

namespace {

namespace fs = std::filesystem;

class ExportTabProToolsTest : public ExportButtonFixture {
protected:
    void SetUp() override {
        MainWindowFixture::SetUp();
        if (IsSkipped()) return;
        SetUpOneLayerExport("export-protools");
        Preferences& prefs = GetPreferences();
        savedPrefs = prefs;
        prefs.exportFormatAAF = true;
        prefs.exportSessionREAPER = false;
        prefs.exportSessionPTX = true;
        prefs.exportFormatWAV = false;
        // The layer's essence is a short file of its own; the AAF and the
        // Pro Tools session after it are the program's.
        GetProjectModel().blocks.assign(1, fittest::Layer("Door", 0, 0.2f, 0.1f, 0, 0));
        GetAudioMixerState().voices.assign(
            1, fittest::ConstantVoice(GetProjectModel().blocks[0], 0, GetPreferences().projectSampleRate, 0.1f));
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
        GetAudioMixerState().voices.clear();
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

TEST_F(ExportTabProToolsTest, TheBuiltDonorsRaiseNoTemplateProblem) {
    const std::string summary = RunNote();
    EXPECT_EQ(summary.find(kPtxTemplatesDamaged), std::string::npos) << summary;
    EXPECT_NE(summary.find(std::string("Pro Tools session not written: ") + kPtxWriterNotYet +
                           " - the AAF beside it is complete"),
              std::string::npos)
        << summary;
    EXPECT_TRUE(fs::exists(dir / "Reel" / "Reel.aaf"));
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
