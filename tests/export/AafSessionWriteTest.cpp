// A session export started as the Export tab starts it writes its AAF beside
// the essence, and the AAF names every essence file.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <filesystem>
#include <set>
#include <thread>

#include "aaf/AafComposition.h"
#include "aaf/AafEssenceMobs.h"
#include "aaf/AafRunTime.h"
#include "aaf/AafWriter.h"
#include "export/ExportRun.h"
#include "aaf/SessionExport.h"
#include "aaf/sdk/AafStorageFile.h"
#include "core/GuardedText.h"
#include "core/ModelHooks.h"
#include "delivery/BroadcastWav.h"
#include "delivery/ExportJournal.h"
#include "delivery/ExportRunReport.h"
#include "delivery/ExportStatus.h"
#include "engine/AudioMixerState.h"
#include "engine/StreamLoader.h"
#include "platform/FileSystem.h"
#include "platform/Spawn.h"
#include "tests/aaf/AafWrittenFile.h"
#include "tests/aaf/SessionExportFixture.h"
#include "tests/library/TempDir.h"
#include "tests/library/WavFixture.h"
#include "edits/ProjectContext.h"
#include "tests/common/TestProject.h"

namespace {

namespace fs = std::filesystem;

// Disk commits the export asks for, and the one to fail.
std::vector<std::string> gCommits;
// Compared with the whole path, so naming a folder here fails the commit of the folder itself and
// not of a file inside it.
std::string gFailingCommit;
// Acts on the sync stage alone; the other stages pass with 0 and are not recorded. The path goes
// into gCommits before the comparison, so a commit that is made to fail is listed too.
int CountCommit(const char* path, Platform::detail::WriteStage stage) {
    if (stage != Platform::detail::WriteStage::kSync) return 0;
    gCommits.emplace_back(path);
    return gFailingCommit == path ? EIO : 0;
}

// Gives each test a small project of three layers and a session request without WAV files. Tests
// change the model or the request first, then call RunExportJob and read the outcome from the
// shared export state, the run report and the disk.
class AafSessionWriteTest : public ::testing::Test {
protected:
    void SetUp() override {
        context_.refuseEdit = &RefuseEditWhileBusy;
        InstallAafFileStorage();
        ResetAafRunTimeLoadedForTests();
        // Layers start at 1, 2 and 3 seconds and last half a second each, so they do not overlap
        // until a test moves them.
        for (int i = 0; i < 3; ++i) {
            SyncEvent event;
            event.time = 1.0f + float(i);
            model.events.push_back(event);
            ResultBlock layer;
            layer.uid = 200 + i;
            layer.eventIdx = i;
            layer.name = "door" + std::to_string(i);
            layer.startTime = event.time;
            layer.duration = 0.5f;
            // Layers 0 and 2 share track 0 and layer 1 has track 1. That makes two audio tracks,
            // which the slot count in the first test relies on.
            layer.track = i == 2 ? 0 : i;
            layer.filepath = dir.File(layer.name + ".wav");
            model.blocks.push_back(layer);
            CachedAudio voice;
            voice.blockUid = layer.uid;
            voice.blockIndex = i;
            // Half a second at 48000 is 24000 samples, the same length as layer.duration. A test
            // that shortens a layer has to shorten its voice as well.
            voice.length = 24000;
            // Voices are added in the order of the blocks, so tests may use one index for both.
            context_.mixer.voices.push_back(voice);
        }
        ModelHooks hooks;
        SetModelHooks(hooks);
        context_.mixer.voicesReady.store(true);
        ResetExportRunReport();
        // This state outlives a test, so flags left by an earlier run are cleared before a test
        // can read them as its own result.
        BackgroundExportState& ex = GetBackgroundExport();
        ex.done = false;
        ex.finishedFailed = false;
        ex.cancelRequested = false;
        ex.cancelled = false;
        request.destFolder = dir.path.string();
        request.baseName = "Reel";
        request.session = true;
        request.wav = false;
        request.totalDuration = 10.0f;
        request.projectSampleRate = 48000;
        request.fps = 25.0f;
        request.withHandles = true;
        SessionExportStages stages;
        // Stands in for the stage that writes a layer's essence, so the files named in filepath
        // need not exist. Only the test that plays audio again writes them.
        stages.blockEssence = [](SessionExportState& s, int32_t b, const CachedAudio& voice) {
            return aaftest::WriteConstantEssence(s, b, voice, 2400);
        };
        SetSessionExportStages(stages);
    }
    // Undoes what SetUp and the tests installed globally, since hooks, stages, clip names and the
    // export state would otherwise reach the next test.
    void TearDown() override {
        Platform::detail::SetWriteFaultHookForTests(nullptr);
        gCommits.clear();
        gFailingCommit.clear();
        SetSessionExportStages({});
        SetAafStorageHooks({});
        SetModelHooks(ModelHooks{});
        // The loader is stopped before the voices are cleared, so no load is under way for a voice
        // that is gone.
        StopStreamLoader(context_.mixer);
        context_.mixer.voices.clear();
        context_.mixer.voicesReady.store(false);
        ResetExportRunReport();
        ExportClipNames().clear();
        GetBackgroundExport().cancelRequested = false;
        GetBackgroundExport().cancelled = false;
    }

    libtest::TempDir dir;
    ProjectContext context_;
    // Refers into context_, so it has to be declared after it: members are initialised in the
    // order of their declaration.
    ProjectModel& model = context_.model;
    ExportRequest request;
};

TEST_F(AafSessionWriteTest, TheExportTabsSessionTargetWritesTheAafBesideItsEssence) {
    RunExportJob(context_, request);
    EXPECT_FALSE(GetBackgroundExport().finishedFailed) << GetExportRunReport().failureReason;
    const fs::path session = dir.path / "Reel";
    const fs::path aaf = session / "Reel.aaf";
    ASSERT_TRUE(fs::exists(aaf));
    ASSERT_TRUE(fs::is_directory(session / "Audio Files"));
    std::set<std::string> essence;
    for (const auto& entry : fs::directory_iterator(session / "Audio Files")) {
        // The folder's paths are turned into URIs because that is the form the AAF's locators are
        // compared in.
        essence.insert(FileUri(entry.path().string()));
    }
    EXPECT_EQ(essence.size(), 3u);
    aaftest::AafWrittenFile file;
    ASSERT_TRUE(file.Read(aaf.string()));
    std::set<std::string> located;
    for (AafObjectRef mob : file.Mobs(AUID_AAFSourceMob)) {
        const AafObjectRef descriptor = file.Child(mob, kPidSourceMobEssenceDescription);
        located.insert(file.Str(file.Child(descriptor, kPidEssenceDescriptorLocator), kPidNetworkLocatorUrl));
    }
    // Counted apart from the set below, which would merge two source mobs that name the same file.
    EXPECT_EQ(file.Mobs(AUID_AAFSourceMob).size(), 3u);
    // Equality works both ways: a file the AAF does not name fails the test, and so does a locator
    // without a file.
    EXPECT_EQ(located, essence);
    EXPECT_EQ(file.Slots().size(), 3u);  // the timecode and two tracks
}

TEST_F(AafSessionWriteTest, AudioGivenUpForTheAafAloneComesBackWhenPlayed) {
    AudioMixerState& mixer = context_.mixer;
    // This test needs real sources, as the released audio is read back from them. Each is one
    // second of a sine, longer than the half second its layer plays, and each voice gets samples
    // so that giving them up can be seen.
    for (size_t i = 0; i < model.blocks.size(); ++i) {
        ASSERT_TRUE(wavfixture::WriteSignal(model.blocks[i].filepath, 1, 48000, 48000,
                                            [](int64_t f, int) { return 0.5f * std::sin(0.05f * float(f)); }));
        model.blocks[i].sourceDuration = model.blocks[i].duration;
        mixer.voices[i].samplesLeft.assign(24000, 0.25f);
    }
    mixer.playPosition = int64_t(1000) * 48000;  // beyond every layer's reach: each gives its audio up
    RunExportJob(context_, request);
    ASSERT_FALSE(GetBackgroundExport().finishedFailed) << GetExportRunReport().failureReason;
    for (const CachedAudio& voice : mixer.voices) {
        EXPECT_TRUE(voice.released);
        EXPECT_TRUE(voice.samplesLeft.empty());
    }

    // Played from the second layer: the streaming window refills the voices near the playhead.
    mixer.playPosition = 2 * 48000;
    const int32_t layers = int32_t(model.blocks.size());
    const auto start = std::chrono::steady_clock::now();
    // Loading runs in the background, so the window is updated until the second voice is back, for
    // at most a minute of real time.
    for (int pass = 1; mixer.voices[1].released && std::chrono::steady_clock::now() - start < std::chrono::minutes(1);
         ++pass) {
        // The time handed over is made up: pass 1 says one second after the start, pass 2 two
        // seconds, while only about 5 ms go by between passes.
        mixer.UpdateStreamingWindow(model.blocks.data(), layers, false, start + pass * std::chrono::seconds(1));
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    // Stopped before the samples are examined, so they cannot change while the loop below reads
    // them.
    StopStreamLoader(mixer);
    const CachedAudio& played = mixer.voices[1];
    ASSERT_FALSE(played.released);
    ASSERT_FALSE(played.samplesLeft.empty());
    float peak = 0.0f;
    for (float v : played.samplesLeft) peak = std::max(peak, std::fabs(v));
    // The source swings to 0.5 about every 126 frames, so a voice refilled with silence fails here
    // while one with the source's audio passes easily.
    EXPECT_GT(peak, 0.1f);
}

TEST_F(AafSessionWriteTest, AFailedWriteRemovesTheAafAndPutsTheEarlierOneBack) {
    const fs::path aaf = dir.path / "Reel" / "Reel.aaf";
    fs::create_directories(aaf.parent_path());
    libtest::WriteFile(aaf.string(), "an earlier session");
    // The hook is asked by the name of each call, and returning true makes that call fail.
    SetAafFailureHook([](const char* call) { return std::string(call) == "Save"; });
    RunExportJob(context_, request);
    // TearDown does not reset this hook, so each test that sets it clears it straight after the
    // run.
    SetAafFailureHook({});
    EXPECT_TRUE(GetBackgroundExport().finishedFailed);
    EXPECT_EQ(libtest::ReadFile(aaf.string()), "an earlier session");
    EXPECT_FALSE(fs::exists(aaf.string() + ".qx-previous"));
}

TEST_F(AafSessionWriteTest, AnEarlierAafThatCannotBeSetAsideSurvivesAFailedWrite) {
    const fs::path aaf = dir.path / "Reel" / "Reel.aaf";
    fs::create_directories(aaf.parent_path());
    libtest::WriteFile(aaf.string(), "an earlier session");
    // Every set-aside name is taken, so the earlier file has to stay where it is.
    for (int n = 0; n <= kMaxSetAsideNumber; ++n) {
        // Number 0 is the bare suffix and the others append their number, up to and including
        // kMaxSetAsideNumber.
        libtest::WriteFile(aaf.string() + kSetAsideSuffix + (n > 0 ? std::to_string(n) : ""), "taken");
    }
    SetAafFailureHook([](const char* call) { return std::string(call) == "Save"; });
    RunExportJob(context_, request);
    SetAafFailureHook({});
    EXPECT_TRUE(GetBackgroundExport().finishedFailed);
    EXPECT_EQ(libtest::ReadFile(aaf.string()), "an earlier session");
}

// The earlier session keeps its name while the new one is written: a kill then
// leaves no delivered name empty.
TEST_F(AafSessionWriteTest, ASecondExportSetsTheFirstAafAsideAndKeepsItsNameUntilItsOwnIsWritten) {
    RunExportJob(context_, request);
    ASSERT_FALSE(GetBackgroundExport().finishedFailed) << GetExportRunReport().failureReason;
    const std::string aaf = (dir.path / "Reel" / "Reel.aaf").string();
    const std::string first = libtest::ReadFile(aaf);
    ASSERT_FALSE(first.empty());
    std::string asideWhileSaving;
    std::string aafWhileSaving;
    // Used as a probe here: it reads both names at the moment of the save and returns false, so
    // nothing fails.
    SetAafFailureHook([&](const char* call) {
        if (std::string(call) == "Save") {
            asideWhileSaving = libtest::ReadFile(aaf + ".qx-previous");
            aafWhileSaving = libtest::ReadFile(aaf);
        }
        return false;
    });
    RunExportJob(context_, request);
    SetAafFailureHook({});
    EXPECT_FALSE(GetBackgroundExport().finishedFailed) << GetExportRunReport().failureReason;
    EXPECT_EQ(asideWhileSaving, first);
    // Both names hold the first session's bytes during the save, so the new AAF is not being
    // written under the delivered name.
    EXPECT_EQ(aafWhileSaving, first);
    EXPECT_FALSE(fs::exists(aaf + ".qx-previous")) << "a delivered session drops the earlier one";
    aaftest::AafWrittenFile file;
    EXPECT_TRUE(file.Read(aaf));
}

// The files of the session's essence folder.
std::set<std::string> EssenceFiles(const fs::path& session) {
    // Gives the names in the folder, not their contents. The iterator throws if the folder does
    // not exist, so call this only after an export that leaves one.
    std::set<std::string> files;
    for (const auto& entry : fs::directory_iterator(session / "Audio Files")) files.insert(entry.path().string());
    return files;
}

// The essence files an AAF names, by its locators.
std::set<std::string> LocatedFiles(const fs::path& aaf) {
    aaftest::AafWrittenFile file;
    std::set<std::string> located;
    // An AAF that cannot be read gives an empty set, which the callers' comparisons then report.
    if (!file.Read(aaf.string())) return located;
    for (AafObjectRef mob : file.Mobs(AUID_AAFSourceMob)) {
        const AafObjectRef descriptor = file.Child(mob, kPidSourceMobEssenceDescription);
        // Locators are turned back into paths so that the result can be compared with
        // EssenceFiles.
        located.insert(LocatorToPath(file.Str(file.Child(descriptor, kPidEssenceDescriptorLocator), kPidNetworkLocatorUrl)));
    }
    return located;
}

TEST_F(AafSessionWriteTest, ExportsIntoOneFolderKeepOnlyTheEssenceTheLastSessionNames) {
    const fs::path session = dir.path / "Reel";
    // A file of the user's beside the essence is none of the export's business.
    fs::create_directories(session / "Audio Files");
    libtest::WriteFile((session / "Audio Files" / "notes.txt").string(), "mine");
    std::set<std::string> first;
    for (int run = 0; run < 3; ++run) {
        RunExportJob(context_, request);
        ASSERT_FALSE(GetBackgroundExport().finishedFailed) << GetExportRunReport().failureReason;
        std::set<std::string> located = LocatedFiles(session / "Reel.aaf");
        EXPECT_EQ(located.size(), 3u);
        // Taken before notes.txt is added, or the last loop would demand that the user's file be
        // gone.
        if (run == 0) first = located;
        located.insert((session / "Audio Files" / "notes.txt").string());
        EXPECT_EQ(EssenceFiles(session), located) << "run " << run;
    }
    // The first run's paths are gone although the last session has its own three files, so a later
    // export does not simply reuse the names of the first.
    for (const std::string& path : first) EXPECT_FALSE(fs::exists(path)) << path;
}

TEST_F(AafSessionWriteTest, AFailedExportPutsTheEarlierSessionsEssenceBack) {
    const fs::path session = dir.path / "Reel";
    RunExportJob(context_, request);
    ASSERT_FALSE(GetBackgroundExport().finishedFailed) << GetExportRunReport().failureReason;
    const std::set<std::string> first = EssenceFiles(session);
    const std::string firstAaf = libtest::ReadFile((session / "Reel.aaf").string());
    // Makes sure the starting point is whole: the folder holds exactly what the first AAF names,
    // so the later comparison with it means something.
    ASSERT_EQ(LocatedFiles(session / "Reel.aaf"), first);
    // Cancelled once the new AAF is complete: the earlier essence was set aside by then.
    SetAafFailureHook([](const char* call) {
        // Only raises the cancel flag; the call itself goes on, as the hook returns false.
        if (std::string(call) == "Close") GetBackgroundExport().cancelRequested = true;
        return false;
    });
    RunExportJob(context_, request);
    SetAafFailureHook({});
    EXPECT_TRUE(GetBackgroundExport().cancelled);
    EXPECT_EQ(EssenceFiles(session), first);
    EXPECT_EQ(libtest::ReadFile((session / "Reel.aaf").string()), firstAaf);
}

TEST_F(AafSessionWriteTest, ACancelDuringTheAafWriteLosesTheWholeDelivery) {
    SetAafFailureHook([](const char* call) {
        if (std::string(call) == "Save") GetBackgroundExport().cancelRequested = true;
        return false;
    });
    RunExportJob(context_, request);
    SetAafFailureHook({});
    EXPECT_TRUE(GetBackgroundExport().cancelled);
    EXPECT_EQ(GuardedTextCopy(GetBackgroundExport().statusText), "Export cancelled - no files kept");
    EXPECT_FALSE(fs::exists(dir.path / "Reel" / "Reel.aaf"));
    // With no earlier session to put back, the essence folder has to go along with the AAF.
    EXPECT_FALSE(fs::exists(dir.path / "Reel" / "Audio Files"));
}

TEST_F(AafSessionWriteTest, AProToolsSessionThatCannotBeBuiltLeavesTheAafAndANoteInTheSummary) {
    // Options without a donor folder: the session beside the AAF is refused, the export stands.
    request.ptxOptions = std::make_shared<PTXSessionOptions>();
    RunExportJob(context_, request);
    EXPECT_FALSE(GetBackgroundExport().finishedFailed) << GetExportRunReport().failureReason;
    EXPECT_TRUE(fs::exists(dir.path / "Reel" / "Reel.aaf"));
    EXPECT_FALSE(fs::exists(dir.path / "Reel" / "Reel.ptx"));
    const std::string status = GuardedTextCopy(GetBackgroundExport().statusText);
    // Looks for the note within the status, since the summary may say more than this.
    EXPECT_NE(status.find("Pro Tools session not written: the Pro Tools templates in the application are missing or "
                          "damaged - reinstall it - the AAF beside it is complete"),
              std::string::npos)
        << status;
}

TEST_F(AafSessionWriteTest, OverlapsReachTheRunsCounts) {
    // Layer 2 is on track 0 already, so all three now share it: 1.0 to 1.5, 1.1 to 1.6 and 1.2 to
    // 1.3 seconds.
    model.blocks[1].track = 0;
    model.blocks[1].startTime = 1.1f;  // inside the first layer, ending after it: a crossfade
    model.blocks[2].startTime = 1.2f;  // inside the first and ending before the second's end: dropped
    model.blocks[2].duration = 0.1f;
    // A tenth of a second at 48000, to match the shortened layer.
    context_.mixer.voices[2].length = 4800;
    // The counter is global and may hold drops from earlier runs, so only the difference is
    // checked.
    const int32_t droppedBefore = AafDroppedClips().load();
    RunExportJob(context_, request);
    EXPECT_FALSE(GetBackgroundExport().finishedFailed) << GetExportRunReport().failureReason;
    EXPECT_EQ(AafDroppedClips().load() - droppedBefore, 1);
    EXPECT_EQ(GetExportRunReport().clipsDropped, 1);
}

// Committing each essence file to disk costs a device flush apiece: the
// session's essence is committed together, once, before the AAF names it.
TEST_F(AafSessionWriteTest, TheEssenceIsCommittedToDiskTogetherBeforeTheAaf) {
    Platform::detail::SetWriteFaultHookForTests(CountCommit);
    RunExportJob(context_, request);
    Platform::detail::SetWriteFaultHookForTests(nullptr);
    ASSERT_FALSE(GetBackgroundExport().finishedFailed) << GetExportRunReport().failureReason;
    const std::string audio = (dir.path / "Reel" / "Audio Files").string();
    // Both start at the size of the list, meaning not found, and std::min then keeps the first
    // index that matches.
    size_t together = gCommits.size(), aaf = gCommits.size();
    for (size_t i = 0; i < gCommits.size(); ++i) {
        EXPECT_EQ(gCommits[i].find(".wav"), std::string::npos) << "an essence file committed alone: " << gCommits[i];
        if (gCommits[i] == audio) together = std::min(together, i);
        if (gCommits[i].find("Reel.aaf") != std::string::npos) aaf = std::min(aaf, i);
    }
    // Fails if the folder was never committed, as the index would still equal the size.
    EXPECT_LT(together, gCommits.size());
    EXPECT_LT(together, aaf);
    EXPECT_EQ(LocatedFiles(dir.path / "Reel" / "Reel.aaf").size(), 3u);
}

TEST_F(AafSessionWriteTest, EssenceThatCannotBeCommittedFailsTheExportAndLeavesNothing) {
    // Must be spelled exactly as the export passes the folder to the commit, because CountCommit
    // compares whole strings.
    gFailingCommit = (dir.path / "Reel" / "Audio Files").string();
    Platform::detail::SetWriteFaultHookForTests(CountCommit);
    RunExportJob(context_, request);
    Platform::detail::SetWriteFaultHookForTests(nullptr);
    EXPECT_TRUE(GetBackgroundExport().finishedFailed);
    EXPECT_NE(GetExportRunReport().failureReason.find("the essence files could not be committed to disk"),
              std::string::npos)
        << GetExportRunReport().failureReason;
    // The failure comes with no earlier session present, so neither the AAF nor the essence
    // already written may remain.
    EXPECT_FALSE(fs::exists(dir.path / "Reel" / "Reel.aaf"));
    EXPECT_FALSE(fs::exists(dir.path / "Reel" / "Audio Files"));
}

} // namespace
