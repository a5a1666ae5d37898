// The Export tab's session target through the whole program, in headless
// frames: a small project of plain, fill and 5.1 layers becomes "Audio Files"
// and an AAF whose mobs name every essence file, and the tab's note reveals
// the AAF.
#include <gtest/gtest.h>
#include <sndfile.h>
#include <unistd.h>

#include <filesystem>
#include <set>
#include <string>
#include <vector>

#include "ExportButtonFixture.h"
#include "MainWindowFixture.h"
#include "aaf/AafRunTime.h"
#include "aaf/AafWriter.h"
#include "aaf/SessionExport.h"
#include "aaf/sdk/AafStorageFile.h"
#include "core/Activity.h"
#include "delivery/ExportRunReport.h"
#include "engine/AudioMixerState.h"
#include "platform/Spawn.h"
#include "tests/aaf/AafWrittenFile.h"
#include "tests/delivery/fit/FitTestSupport.h"
#include "ui/export/ExportStart.h"

namespace {

namespace fs = std::filesystem;

class ExportTabAafSessionTest : public ExportButtonFixture {
protected:
    void SetUp() override {
        MainWindowFixture::SetUp();
        if (IsSkipped()) return;
        SetUpOneLayerExport("export-aaf-session");
        InstallAafFileStorage();
        ResetAafRunTimeLoadedForTests();
        ResetExportRunReport();
        Preferences& prefs = GetPreferences();
        savedPrefs = prefs;
        prefs.exportFormatAAF = true;
        prefs.exportSessionREAPER = false;
        prefs.exportSessionPTX = false;
        prefs.exportFormatWAV = false;
        prefs.exportReverbStem = false;
        prefs.exportAAFMarkers = true;
        prefs.exportAAFMultichannelTracks = true;
        rate = prefs.projectSampleRate;
        ProjectModel& model = GetProjectModel();
        savedLayout = model.trackLayout;
        model.blocks.clear();
        model.events.clear();
        model.totalDuration = 4.0f;
        for (int i = 0; i < 2; ++i) {
            SyncEvent event;
            event.time = 0.5f + 1.5f * float(i);
            model.events.push_back(event);
        }
        GetAudioMixerState().voices.clear();
        revealed.clear();
        GetPlatformHooks().revealInExplorer = [this](const std::string& path) { revealed = path; };
    }
    void TearDown() override {
        TearDownOneLayerExport();
        GetAudioMixerState().voices.clear();
        GetPlatformHooks().revealInExplorer = nullptr;
        SetAafStorageHooks({});
        GetBackgroundExport().ptxNote.clear();
        ResetExportRunReport();
        GetActivityNotes().clear();
        GetPreferences() = savedPrefs;
        if (!IsSkipped()) GetProjectModel().trackLayout = savedLayout;
        MainWindowFixture::TearDown();
        SetInterfaceClock(nullptr);
    }
    ResultBlock& AddLayer(const std::string& name, int32_t event, float start, float duration, int32_t fmt,
                          int32_t track) {
        ProjectModel& model = GetProjectModel();
        model.blocks.push_back(fittest::Layer(name, event, start, duration, 0, fmt));
        model.blocks.back().uid = 500 + int32_t(model.blocks.size());
        model.blocks.back().track = track;
        const int32_t index = int32_t(model.blocks.size()) - 1;
        GetAudioMixerState().voices.push_back(fittest::ConstantVoice(model.blocks.back(), index, rate, 0.1f));
        return model.blocks.back();
    }
    // A plain mono and stereo layer, and a fill layer played from its source in chunks.
    void AddPlainAndFillLayers() {
        AddLayer("Door", 0, 0.5f, 0.5f, 0, 0);
        AddLayer("Slam", 0, 0.6f, 0.5f, 1, 1);
        const std::string source = (dir / "bed.wav").string();
        SF_INFO info{};
        info.samplerate = rate;
        info.channels = 1;
        info.format = SF_FORMAT_WAV | SF_FORMAT_PCM_24;
        SNDFILE* file = sf_open(source.c_str(), SFM_WRITE, &info);
        ASSERT_NE(file, nullptr);
        const std::vector<float> samples(size_t(rate) * 3, 0.05f);
        sf_writef_float(file, samples.data(), sf_count_t(samples.size()));
        sf_close(file);
        ResultBlock& bed = AddLayer("Bed", 1, 2.0f, 1.5f, 0, 2);
        bed.procMode = ProcFill;
        bed.filepath = source;
        GetAudioMixerState().voices.back().fillChunks = {{0, rate / 2, 0}, {rate / 4, rate / 2, rate / 20}};
    }
    // Runs the export from the tab's button to its end.
    void RunFromTheButton() {
        PressExport();
        ASSERT_TRUE(FramesUntilEnded());
    }
    static std::string Failure() {
        std::lock_guard<std::mutex> lock(GetExportRunReport().mutex);
        return GetExportRunReport().failureReason;
    }
    // Every file of "Audio Files" as the AAF's locators name them.
    std::set<std::string> AudioFileUrls() const {
        std::set<std::string> urls;
        for (const auto& entry : fs::directory_iterator(dir / "Reel" / "Audio Files")) {
            urls.insert(FileUri(entry.path().string()));
        }
        return urls;
    }
    static std::set<std::string> LocatedUrls(const aaftest::AafWrittenFile& file) {
        std::set<std::string> located;
        for (AafObjectRef mob : file.Mobs(AUID_AAFSourceMob)) {
            const AafObjectRef descriptor = file.Child(mob, kPidSourceMobEssenceDescription);
            located.insert(file.Str(file.Child(descriptor, kPidEssenceDescriptorLocator), kPidNetworkLocatorUrl));
        }
        return located;
    }
    // Presses the tab's completion note's "Reveal".
    void RevealFromTheNote() {
        for (ActivityNote& note : GetActivityNotes()) {
            if (note.title != "Export complete") continue;
            for (NoteAction& action : note.actions) {
                if (action.label == "Reveal" && action.run) action.run();
            }
        }
    }

    Preferences savedPrefs;
    TrackLayout savedLayout;
    int rate = 48000;
    std::string revealed;
};

TEST_F(ExportTabAafSessionTest, PlainAndFillLayersBecomeEssenceAndAnAafThatNamesEveryFile) {
    GetPreferences().exportAAFMultichannelTracks = false;  // the stereo layer's channels on tracks of their own
    AddPlainAndFillLayers();
    RunFromTheButton();
    ASSERT_FALSE(GetBackgroundExport().finishedFailed) << Failure();
    const fs::path aaf = dir / "Reel" / "Reel.aaf";
    ASSERT_TRUE(fs::exists(aaf));
    const std::set<std::string> files = AudioFileUrls();
    EXPECT_GE(files.size(), 4u) << "mono, a stereo pair and the fill's source";
    aaftest::AafWrittenFile file;
    ASSERT_TRUE(file.Read(aaf.string()));
    EXPECT_EQ(LocatedUrls(file), files);
    EXPECT_EQ(GetBackgroundExport().firstDeliveredFile, aaf.string());
    const std::string summary = GuardedTextCopy(GetBackgroundExport().statusText);
    EXPECT_EQ(summary.rfind("Exported Reel", 0), 0u) << summary;
    RevealFromTheNote();
    EXPECT_EQ(revealed, aaf.string()) << "the tab's note reveals the AAF";
}

TEST_F(ExportTabAafSessionTest, SurroundLayersMarkersAndReverbReturnsReachTheAaf) {
    AddPlainAndFillLayers();
    TrackLayout& layout = GetProjectModel().trackLayout;
    layout = TrackLayout{};
    fittest::Declare(layout, 0, {{3, 1}, {1, 2}});  // three stereo slots, then one 5.1
    AddLayer("Rain", 1, 1.0f, 1.0f, 2, 3);
    GetPreferences().exportReverbStem = true;
    // Other tests turn the room off and leave it so; the returns need it on.
    GetAudioMixerState().reverb.enabled = true;
    RunFromTheButton();
    const std::string failure = Failure();
    ASSERT_FALSE(GetBackgroundExport().finishedFailed) << failure;
    const fs::path aaf = dir / "Reel" / "Reel.aaf";
    ASSERT_TRUE(fs::exists(aaf));
    EXPECT_TRUE(fs::exists(dir / "Reel" / "Audio Files" / "Reverb.L.wav"));
    EXPECT_TRUE(fs::exists(dir / "Reel" / "Audio Files" / "Reverb.R.wav"));
    aaftest::AafWrittenFile file;
    ASSERT_TRUE(file.Read(aaf.string()));
    EXPECT_EQ(LocatedUrls(file), AudioFileUrls());
    bool surroundTrack = false;
    size_t markers = 0;
    for (AafObjectRef slot : file.Slots()) {
        for (const std::string& a : file.Attributes(slot, kAafPropTimelineMobAttributeList)) {
            surroundTrack = surroundTrack || a == "_TRACK_FORMAT=3";
        }
        if (file.Is(slot, AUID_AAFEventMobSlot)) {
            markers += file.Children(file.Child(slot, kPidMobSlotSegment), kPidSequenceComponents).size();
        }
    }
    EXPECT_TRUE(surroundTrack) << "the 5.1 layer plays on a combined track";
    EXPECT_GE(markers, 1u);
    RevealFromTheNote();
    EXPECT_EQ(revealed, aaf.string());
}

}  // namespace
