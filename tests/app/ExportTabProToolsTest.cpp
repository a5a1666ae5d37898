// The Export tab's session run with the Pro Tools target, in headless frames:
// the donor sessions built beside the program pass their check, and a donor
// with one byte changed makes the run say the session was not written.
#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <string>

#include "ExportButtonFixture.h"
#include "MainWindowFixture.h"
#include "aaf/ExportAafStandIn.h"
#include "delivery/ExportRunReport.h"
#include "engine/AudioMixerState.h"
#include "platform/Images.h"
#include "protools/PtxDonor.h"
#include "protools/PtxSessionWriter.h"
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
        // The AAF itself is not part of this check: the session export's body
        // stands in as written.
        SetExportAafStandIn([](const SessionExportInputs&) { return true; });
    }
    void TearDown() override {
        TearDownOneLayerExport();
        SetExportAafStandIn(nullptr);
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
    EXPECT_FALSE(fs::exists(dir / "Reel.ptx"));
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
    EXPECT_FALSE(fs::exists(dir / "Reel.ptx"));
}

}  // namespace
