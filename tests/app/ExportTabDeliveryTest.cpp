// The Export tab's button in headless frames with the real export run: the
// mixdown lands as a broadcast WAV with its identity and iXML, confidential
// deliveries carry none, Cancel takes the run's files back, and a conformed
// layout is shipped fitted.
#include <gtest/gtest.h>
#include <sndfile.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "ExportButtonFixture.h"
#include "MainWindowFixture.h"
#include "core/EventGroups.h"
#include "app/PrefsHooks.h"
#include "build/RecipeTag.h"
#include "core/LayerExportRole.h"
#include "core/StatusToast.h"
#include "delivery/BroadcastOriginator.h"
#include "delivery/BroadcastWav.h"
#include "delivery/WavExport.h"
#include "delivery/ExportStatus.h"
#include "delivery/fit/DeliveryPlan.h"
#include "engine/AudioMixerState.h"
#include "ledger/Manifest.h"
#include "library/Metadata.h"
#include "project/UserFolders.h"
#include "ui/ActivityLine.h"
#include "tests/delivery/fit/FitTestSupport.h"
#include "ui/export/ExportStart.h"
#include "tests/common/TestProject.h"

namespace {

namespace fs = std::filesystem;

// Counts how often the run has asked for free space. The query is called on the run's thread while
// the test reads the count between frames, hence the atomic. SetUp resets it.
std::atomic<int> gFreeSpaceQueries{0};

// Holds the run inside the mixdown target until the user has cancelled, so
// the target writes its file and the run then has to take it back.
bool FreeSpaceAfterCancel(const std::string&, uint64_t& available) {
    // Counted before the wait, so the test can see that the run has arrived here and press Cancel
    // while it is held.
    ++gFreeSpaceQueries;
    // The wait is bounded: if no cancel comes, the run goes on after three seconds and the test
    // fails on its checks instead of hanging.
    auto limit = std::chrono::steady_clock::now() + std::chrono::seconds(3);
    while (!GetBackgroundExport().cancelRequested.load() && std::chrono::steady_clock::now() < limit) {
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    // Reports 1 TiB free, so lack of space is not what ends the run.
    available = uint64_t(1) << 40;
    return true;
}

// What the tests need from a delivered file, read once and then closed. The opened flag matters
// because the other defaults, empty strings and zeros, look like a file without metadata.
struct DeliveredWav {
    bool opened = false;
    int channels = 0;
    int frames = 0;
    bool hasBext = false;
    uint64_t timeReference = 0;
    std::string originatorReference;
    std::string codingHistory;
    std::string ixml;
};

DeliveredWav ReadDelivered(const std::string& path) {
    DeliveredWav wav;
    SF_INFO info{};
    SNDFILE* file = sf_open(path.c_str(), SFM_READ, &info);
    // An unreadable file comes back with opened still false, which the tests assert first. Without
    // that, checks for empty strings would pass on a missing file.
    if (file == nullptr) return wav;
    wav.opened = true;
    wav.channels = info.channels;
    wav.frames = int(info.frames);
    SF_BROADCAST_INFO bext{};
    wav.hasBext = sf_command(file, SFC_GET_BROADCAST_INFO, &bext, sizeof bext) == SF_TRUE;
    if (wav.hasBext) {
        // The format stores the time reference as two 32-bit halves. The high half is widened
        // before the shift, or its bits would be lost.
        wav.timeReference = (uint64_t(bext.time_reference_high) << 32) | bext.time_reference_low;
        // A field filled to its full size has no terminating zero, so the length is bounded by the
        // array.
        wav.originatorReference.assign(bext.originator_reference,
                                       strnlen(bext.originator_reference, sizeof bext.originator_reference));
        wav.codingHistory.assign(bext.coding_history, strnlen(bext.coding_history, bext.coding_history_size));
    }
    // Needs the open handle, so it comes before the close.
    wav.ixml = ReadIxmlChunk(file);
    sf_close(file);
    return wav;
}

class ExportTabDeliveryTest : public ExportButtonFixture {
protected:
    void SetUp() override {
        MainWindowFixture::SetUp();
        if (IsSkipped()) return;
        SetUpOneLayerExport("export-delivery");
        // Tests replace the layout freely, and TearDown restores it from here.
        savedLayout = TestProject().model.trackLayout;
        GetPlatformHooks().revealInExplorer = [this](const std::string& path) { revealed = path; };
        Preferences& prefs = GetPreferences();
        prefs.exportFormatAAF = false;
        prefs.exportSessionREAPER = false;
        prefs.exportSessionPTX = false;
        prefs.exportFormatWAV = true;
        prefs.exportWavMixdown = true;
        // Leaves the mixdown as the single WAV target, so a run is expected to put exactly one
        // file into the folder. Tests that want more switch the others on and off again.
        prefs.exportWavStems = prefs.exportWavTracks = prefs.exportWavClips = false;
        prefs.exportReverbStem = false;
        prefs.exportWavLUFSIndex = 0;
        prefs.confidentialDelivery = false;
        prefs.embedPrintToken = false;
        GetActivityNotes().clear();
        SetBroadcastOriginatorEnabled(true);
        gFreeSpaceQueries = 0;
    }
    void TearDown() override {
        TearDownOneLayerExport();
        // The query is a global override. Left in place, it would hold up the exports of later
        // tests.
        SetDeliveryFreeSpaceQueryForTests(nullptr);
        // The confidential test turns this switch off, and it is not part of the preferences, so
        // it is restored separately.
        SetBroadcastOriginatorEnabled(true);
        GetPreferences().confidentialDelivery = false;
        TestProject().model.trackLayout = savedLayout;
        GetActivityNotes().clear();
        MainWindowFixture::TearDown();
        SetInterfaceClock(nullptr);
    }
    // Names come in whatever order the file system gives, so compare whole lists only where at
    // most one entry is expected. Subfolders are listed by name but not entered.
    std::vector<std::string> FilesInDir() const {
        std::vector<std::string> names;
        for (const auto& e : fs::directory_iterator(dir)) names.push_back(e.path().filename().string());
        return names;
    }
    // The note's "Reveal" action, run: the path the continuation was handed.
    std::string RevealedByTheNote() {
        // Cleared first, so an empty result means that no note offered the action. The cancel test
        // relies on that.
        revealed.clear();
        for (const ActivityNote& note : GetActivityNotes()) {
            for (const auto& action : note.actions) {
                if (action.label == "Reveal") action.run();
            }
        }
        return revealed;
    }

    std::string revealed;
    TrackLayout savedLayout;
};

TEST_F(ExportTabDeliveryTest, TheMixdownIsABroadcastWavWithIdentityAndIxml) {
    // A work area from 0.5 to 1.5 s: the file should hold one second and be stamped with its
    // start.
    GetUIState().workAreaIn = 0.5f;
    GetUIState().workAreaOut = 1.5f;
    PressExport();
    ASSERT_TRUE(FramesUntilEnded());
    EXPECT_FALSE(GetBackgroundExport().finishedFailed);
    const std::string path = (dir / "Reel.wav").string();
    // Compares the whole folder, so a temporary file left behind by the run fails the test too.
    ASSERT_EQ(FilesInDir(), std::vector<std::string>{"Reel.wav"});
    const DeliveredWav wav = ReadDelivered(path);
    ASSERT_TRUE(wav.opened);
    EXPECT_EQ(wav.channels, 2);
    // The work area's second, placed at its start.
    const int rate = GetPreferences().projectSampleRate;
    EXPECT_EQ(wav.frames, rate);
    ASSERT_TRUE(wav.hasBext);
    // The time reference counts samples from zero: half a second in, 24000 at a rate of 48000.
    EXPECT_EQ(wav.timeReference, uint64_t(rate / 2));
    EXPECT_EQ(wav.originatorReference.rfind("QX", 0), 0u) << wav.originatorReference;
    EXPECT_NE(wav.codingHistory.find("A=PCM,F="), std::string::npos) << wav.codingHistory;
    EXPECT_NE(wav.codingHistory.find(" mixdown ~QX"), std::string::npos) << wav.codingHistory;
    EXPECT_NE(wav.ixml.find("<BWFXML>"), std::string::npos) << wav.ixml.substr(0, 200);
    EXPECT_EQ(RevealedByTheNote(), path);
}

TEST_F(ExportTabDeliveryTest, AConfidentialDeliveryCarriesNoOriginatorNorCodingHistory) {
    GetPreferences().confidentialDelivery = true;
    // Setting the preference directly does not go through the Settings page, so the originator
    // switch is set to match by hand. The manifest tests go through the page itself.
    SetBroadcastOriginatorEnabled(!GetPreferences().confidentialDelivery);
    PressExport();
    ASSERT_TRUE(FramesUntilEnded());
    const DeliveredWav wav = ReadDelivered((dir / "Reel.wav").string());
    ASSERT_TRUE(wav.opened);
    EXPECT_EQ(wav.originatorReference, "");
    EXPECT_EQ(wav.codingHistory, "");
    EXPECT_EQ(RevealedByTheNote(), (dir / "Reel.wav").string());
}

TEST_F(ExportTabDeliveryTest, CancelOnTheActivityLineTakesTheWrittenMixdownBack) {
    SetDeliveryFreeSpaceQueryForTests(FreeSpaceAfterCancel);
    PressExport();
    auto limit = std::chrono::steady_clock::now() + std::chrono::seconds(5);
    // Frames must keep running while waiting, since the interface drives the export. The
    // five-second limit turns a run that never reaches the target into a failure at the next
    // assertion.
    while (gFreeSpaceQueries.load() == 0 && std::chrono::steady_clock::now() < limit) {
        Frame();
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    // The run is now held inside the free-space query, before the mixdown is written.
    ASSERT_EQ(gFreeSpaceQueries.load(), 1);
    ActivityNow now = CurrentActivity();
    ASSERT_TRUE(now.active);
    ASSERT_TRUE(now.stop);
    // Started before the stop, because the run writes its log lines once it is released.
    testing::internal::CaptureStdout();
    // The same function the activity line calls for the user. It raises the request that the held
    // query is waiting for.
    now.stop();
    const bool ended = FramesUntilEnded();
    // The capture is closed before any assertion can leave the test, or stdout would stay
    // redirected.
    const std::string log = testing::internal::GetCapturedStdout();
    ASSERT_TRUE(ended);
    // Shows that the mixdown was really written. Without this line, an empty folder could just
    // mean the run stopped early.
    EXPECT_NE(log.find("[ExportWAV] Mixdown written to"), std::string::npos);
    EXPECT_TRUE(GetBackgroundExport().cancelled.load());
    EXPECT_EQ(GuardedTextCopy(GetBackgroundExport().statusText), "Export cancelled - no files kept");
    EXPECT_EQ(FilesInDir(), std::vector<std::string>{});
    EXPECT_EQ(RevealedByTheNote(), "");
}

TEST_F(ExportTabDeliveryTest, AConformedLayoutIsShippedFitted) {
    TestProject().model.trackLayout = TrackLayout{};
    BusGroup& group = TestProject().model.trackLayout.groups[0];
    // One stereo slot in the first group is enough to make the layout a declared one, which the
    // run then fits the session to.
    group.slotCount = 1;
    group.slots[0].n = 1;
    group.slots[0].fmt = ChannelFormatStereo;
    testing::internal::CaptureStdout();
    PressExport();
    const bool ended = FramesUntilEnded();
    const std::string log = testing::internal::GetCapturedStdout();
    ASSERT_TRUE(ended);
    EXPECT_EQ(log.find("shipping the session unfitted"), std::string::npos) << log;
    EXPECT_NE(log.find("[ExportWAV] Mixdown written to"), std::string::npos) << log;
    EXPECT_TRUE(fs::exists(dir / "Reel.wav"));
    // Only a fitted plan's summary counts the tracks it delivers.
    EXPECT_EQ(GuardedTextCopy(GetBackgroundExport().statusText),
              "Exported Reel, 1 file in " + dir.string() + ", 0 \xE2\x86\x92 1 tracks, 0 folds");
}

TEST_F(ExportTabDeliveryTest, TwoOverlappingLayersOnOneDeclaredTrackShipAsACompWithAudio) {
    ProjectModel& model = TestProject().model;
    AudioMixerState& mixer = TestProject().mixer;
    const int rate = GetPreferences().projectSampleRate;
    // Door Slam sounds from 0.2 to 1.2 s and Door Creak from 0.5 to 1.5 s, so they cannot share a
    // track without being folded into one.
    model.blocks = {fittest::Layer("Door Slam", 0, 0.2f, 1.0f), fittest::Layer("Door Creak", 0, 0.5f, 1.0f)};
    // The run finds each voice's layer by its uid.
    for (int32_t i = 0; i < 2; ++i)
        mixer.voices.push_back(fittest::ConstantVoice(model.blocks[size_t(i)], -1, rate, 0.1f * float(i + 1)));
    // Cleans up in a destructor, so the voices and the hook go away even when an assertion leaves
    // the test early. The base TearDown does not remove them.
    struct ClearVoices {
        ~ClearVoices() {
            TestProject().mixer.voices.clear();
            SetFitDeliveryTestHook({});
        }
    } clearVoices;
    model.trackLayout = TrackLayout{};
    // A single slot is declared for two overlapping layers, which is what forces the comp.
    fittest::Declare(model.trackLayout, 0, {{1, ChannelFormatStereo}});
    CountGroupTracks(model.trackLayout, model.blocks);
    std::vector<CachedAudio> comps;
    // The hook sees the plan during the run, and the comps are copied out because the plan belongs
    // to the run. It refers to a local vector, so it must not stay installed after the test.
    SetFitDeliveryTestHook([&comps](DeliveryPlan& plan, const std::vector<ResultBlock>&, const std::vector<SyncEvent>&,
                                    const TrackLayout&, const AudioMixerState&, int) { comps = plan.comps; });
    testing::internal::CaptureStdout();
    PressExport();
    const bool ended = FramesUntilEnded();
    const std::string log = testing::internal::GetCapturedStdout();
    ASSERT_TRUE(ended);
    EXPECT_EQ(log.find("had no audio"), std::string::npos) << log;
    EXPECT_EQ(log.find("had no cached audio"), std::string::npos) << log;
    ASSERT_EQ(comps.size(), 1u);
    const CachedAudio& comp = comps[0];
    EXPECT_EQ(comp.blockIndex, 2);  // the comp layer after the two members
    // The comp starts with its earliest member and lasts to the end of the latest: 1.5 - 0.2 = 1.3
    // s, or 62400 samples at 48000 Hz.
    EXPECT_FLOAT_EQ(comp.placedStart, 0.2f);
    EXPECT_NEAR(comp.duration, 1.3f, 1e-4f);
    ASSERT_EQ(comp.samplesLeft.size(), size_t(std::lround(1.3 * rate)));
    // Where both members sound, both are in the comp, brought to -1 dBFS.
    const size_t both = size_t(0.8 * rate);
    // The voices are 0.1 and 0.2, together 0.3. The samples are stored louder and the gain takes
    // them back, so the product is the original level.
    EXPECT_NEAR(comp.samplesLeft[both] * comp.gain, 0.3f, 1e-4f);
    // -1 dBFS is 10^(-1/20), about 0.8913, which makes the gain roughly 0.3 / 0.8913 = 0.337.
    EXPECT_NEAR(*std::max_element(comp.samplesLeft.begin(), comp.samplesLeft.end()), 0.8913f, 1e-5f);
    EXPECT_NE(GuardedTextCopy(GetBackgroundExport().statusText).find("1 fold"), std::string::npos)
        << GuardedTextCopy(GetBackgroundExport().statusText);
}

TEST_F(ExportTabDeliveryTest, ARunEndsWithItsSummaryToastAndTimingLog) {
    const fs::path appData = dir / "appdata";
    // Points the application folder into the test's own directory, so the log is neither mixed
    // with a real one nor left over from an earlier run.
    setenv("APPDATA", appData.c_str(), 1);
    // Emptied so that a toast from an earlier export cannot satisfy the comparison.
    GetStatusToast() = StatusToast{};
    PressExport();
    const bool ended = FramesUntilEnded();
    const std::string log = AppDataFolder() + "/export_timing.log";
    const bool logged = fs::exists(log);
    std::string text;
    if (logged) {
        // Binary mode keeps the CR LF line ends, which the checks below look for.
        std::ifstream in(log, std::ios::binary);
        text.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    }
    // The log is found and read before this, and no assertion comes earlier, so the variable is
    // removed on every path.
    unsetenv("APPDATA");
    ASSERT_TRUE(ended);
    const std::string summary = "Exported Reel, 1 file in " + dir.string();
    EXPECT_EQ(GuardedTextCopy(GetBackgroundExport().statusText), summary);
    EXPECT_EQ(GetStatusToast().text, summary);
    ASSERT_TRUE(logged);
    EXPECT_EQ(text.rfind("Export Reel - 1 blocks\r\n", 0), 0u) << text;
    EXPECT_NE(text.find(" ms  WAV mix\r\n"), std::string::npos) << text;
    EXPECT_NE(text.find(" ms  ledger, note, finish\r\n"), std::string::npos) << text;
}

// The manifest travels in the delivered file, and the Settings tab's
// confidential switch keeps it and the recipe out of the next run.
class ExportTabManifestTest : public ExportTabDeliveryTest {
protected:
    void SetUp() override {
        ExportTabDeliveryTest::SetUp();
        if (IsSkipped()) return;
        // Starts from empty hooks, so what is installed next is all that the Settings page can
        // call.
        GetPrefsHooks() = PrefsHooks{};
        InstallPrefsHooks(TestProject(), nullptr);
        ResultBlock& layer = TestProject().model.blocks[0];
        layer.name = "Door slam";
        // A path with folders, so the test can tell whether they reach the delivered file.
        layer.filepath = "/lib/doors/slam.wav";
        layer.startTime = 0.25f;
        layer.duration = 1.0f;
        // The event is moved with its layer, so both start at 0.25 s.
        TestProject().model.events[0].time = 0.25f;
    }
    void TearDown() override {
        // Must run before the hooks are cleared, since it is one of them. It sets the switches a
        // preference carries along back to the defaults. The check covers a skipped test, where
        // nothing was installed.
        if (GetPrefsHooks().setCompanionSwitches) GetPrefsHooks().setCompanionSwitches(Preferences{});
        GetPrefsHooks() = PrefsHooks{};
        ExportTabDeliveryTest::TearDown();
    }
    // Clicks an item of the Settings tab's scrolling page, scrolled into view first.
    void ClickOnSettingsPage(const char* label) {
        GetUIState().currentTab = TabSettings;
        // Gives the newly chosen tab two frames to create and lay out its page before it is
        // searched for.
        Frame();
        Frame();
        ImGuiWindow* page = nullptr;
        for (ImGuiWindow* w : ImGui::GetCurrentContext()->Windows) {
            // The page is a child window whose full name also holds its parent's, so it is found
            // by part of the name. Inactive windows are left out.
            if (w->Active && std::string(w->Name).find("##settingsscroll") != std::string::npos) page = w;
        }
        ASSERT_NE(page, nullptr);
        // The same id ImGui works out for an item placed directly in the page. The whole label is
        // hashed, including the part after ##, so it must match the page's text exactly.
        const ImGuiID id = ImHashStr(label, 0, page->ID);
        // Finds an item's rectangle without drawing code of its own: the item is given keyboard
        // focus, and ImGui records its rectangle when the next frame submits it. Pending
        // navigation requests are dropped first so they cannot move the focus elsewhere.
        auto itemRect = [&] {
            GImGui->NavInitRequest = false;
            GImGui->NavInitResultId = 0;
            ImGui::SetFocusID(id, page);
            GImGui->NavDisableHighlight = true;
            Frame();
            return ImGui::WindowRectRelToAbs(page, page->NavRectRel[0]);
        };
        const ImRect before = itemRect();
        // Scrolls by the distance between the item and the middle of the view. With the scroll at
        // 100, an item at 900 and the middle at 400, the new scroll is 600.
        ImGui::SetScrollY(page, page->Scroll.y + before.GetCenter().y - page->InnerRect.GetCenter().y);
        Frame();
        // Measured again because ImGui limits the scroll to the page's range, so an item near
        // either end does not land in the middle.
        const ImRect at = itemRect();
        ASSERT_TRUE(page->InnerRect.Contains(at.GetCenter()));
        Click(at.GetCenter());
        // PressExport needs the Export tab, so it is brought back before returning.
        GetUIState().currentTab = TabExport;
    }
};

TEST_F(ExportTabManifestTest, TheMixdownCarriesTheManifestOfItsLayers) {
    PressExport();
    ASSERT_TRUE(FramesUntilEnded());
    const DeliveredWav wav = ReadDelivered((dir / "Reel.wav").string());
    ASSERT_TRUE(wav.opened);
    PrintManifest manifest;
    ASSERT_TRUE(ReadManifest(wav.ixml, manifest)) << wav.ixml.substr(0, 400);
    ASSERT_EQ(manifest.results.size(), 1u);
    EXPECT_EQ(manifest.results[0].name, "Door slam");
    // The layer's path was /lib/doors/slam.wav: the manifest carries the file name without its
    // folders.
    EXPECT_EQ(manifest.results[0].filepath, "slam.wav");
    ASSERT_EQ(manifest.events.size(), 1u);
    EXPECT_FLOAT_EQ(manifest.events[0].time, 0.25f);
    EXPECT_NE(wav.ixml.find(kRecipeTagOpen), std::string::npos);
}

TEST_F(ExportTabManifestTest, AfterTickingConfidentialDeliveryTheRunCarriesNoSourceData) {
    ClickOnSettingsPage("Confidential delivery##confd");
    // Confirms that the click reached the switch, or the missing data below would be tested
    // against an ordinary delivery.
    ASSERT_TRUE(GetPreferences().confidentialDelivery);
    PressExport();
    ASSERT_TRUE(FramesUntilEnded());
    const DeliveredWav wav = ReadDelivered((dir / "Reel.wav").string());
    ASSERT_TRUE(wav.opened);
    PrintManifest manifest;
    EXPECT_FALSE(ReadManifest(wav.ixml, manifest));
    // Searching the raw text is stricter than the failed read above, which a damaged manifest
    // would also cause.
    EXPECT_EQ(wav.ixml.find(kManifestTagStart), std::string::npos) << wav.ixml.substr(0, 400);
    EXPECT_EQ(wav.ixml.find(kRecipeTagOpen), std::string::npos) << wav.ixml.substr(0, 400);
    EXPECT_EQ(wav.originatorReference, "");
}

// Every WAV target ticked: the mixdown, a stem per audible bus, the delivery
// tracks and a clip per layer, each holding the voices' audio.
TEST_F(ExportTabDeliveryTest, AllFourWavTargetsWriteTheVoicesAudio) {
    ProjectModel& model = TestProject().model;
    AudioMixerState& mixer = TestProject().mixer;
    const int rate = GetPreferences().projectSampleRate;
    // The last argument puts Door in the first group and Wind in the second, so each gets a stem
    // of its own. Their voices are 0.2 and 0.4, different enough to tell the files apart by level.
    model.blocks = {fittest::Layer("Door", 0, 0.2f, 1.0f, 0), fittest::Layer("Wind", 0, 0.4f, 1.0f, 1)};
    for (int32_t i = 0; i < 2; ++i)
        mixer.voices.push_back(fittest::ConstantVoice(model.blocks[size_t(i)], -1, rate, 0.2f * float(i + 1)));
    // Resets the three extra targets as well as the voices on leaving the test, even after a
    // failed assertion.
    struct ClearVoices {
        ~ClearVoices() {
            TestProject().mixer.voices.clear();
            GetPreferences().exportWavStems = GetPreferences().exportWavTracks = GetPreferences().exportWavClips =
                false;
        }
    } clearVoices;
    model.trackLayout = TrackLayout{};
    model.trackLayout.busCount = 2;
    // The group names become part of the stem and track file names checked below.
    std::snprintf(model.trackLayout.groups[0].name, sizeof model.trackLayout.groups[0].name, "FX A");
    std::snprintf(model.trackLayout.groups[1].name, sizeof model.trackLayout.groups[1].name, "AMB");
    fittest::Declare(model.trackLayout, 0, {{1, ChannelFormatStereo}});
    fittest::Declare(model.trackLayout, 1, {{1, ChannelFormatStereo}});
    CountGroupTracks(model.trackLayout, model.blocks);
    Preferences& prefs = GetPreferences();
    prefs.exportWavStems = prefs.exportWavTracks = prefs.exportWavClips = true;
    testing::internal::CaptureStdout();
    PressExport();
    const bool ended = FramesUntilEnded();
    const std::string log = testing::internal::GetCapturedStdout();
    ASSERT_TRUE(ended);
    EXPECT_FALSE(GetBackgroundExport().finishedFailed) << log;
    auto peakOf = [](const fs::path& path) {
        SF_INFO info{};
        SNDFILE* file = sf_open(path.c_str(), SFM_READ, &info);
        // A file that cannot be opened gives -1, which fails all the comparisons below, while a
        // silent file gives 0.
        if (file == nullptr) return -1.0f;
        std::vector<float> samples(size_t(info.frames) * size_t(info.channels));
        sf_readf_float(file, samples.data(), info.frames);
        sf_close(file);
        float peak = 0.0f;
        for (float x : samples) peak = std::max(peak, std::fabs(x));
        return peak;
    };
    EXPECT_GT(peakOf(dir / "Reel.wav"), 0.3f) << log;
    EXPECT_NEAR(peakOf(dir / "Reel - FX A.wav"), 0.2f, 0.01f) << log;  // a centred pair keeps its sides
    EXPECT_GT(peakOf(dir / "Reel - AMB.wav"), 0.2f);
    EXPECT_GT(peakOf(dir / "Tracks" / "Reel - FX A 01.wav"), 0.1f) << log;
    EXPECT_GT(peakOf(dir / "Tracks" / "Reel - AMB 01.wav"), 0.2f);
    // A clip holds one layer alone, so its peak is that voice's own level, 0.2 for Door and 0.4
    // for Wind.
    EXPECT_NEAR(peakOf(dir / "Clips" / "Reel - Door.wav"), 0.2f, 0.01f);
    EXPECT_NEAR(peakOf(dir / "Clips" / "Reel - Wind.wav"), 0.4f, 0.01f);
}

}  // namespace
