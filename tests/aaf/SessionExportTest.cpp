#include "aaf/SessionExport.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <climits>
#include <filesystem>
#include <vector>

#include "delivery/BroadcastWav.h"
#include "delivery/ExportJournal.h"
#include "delivery/ExportRunReport.h"
#include "delivery/ExportStatus.h"
#include "delivery/NeverClipGain.h"
#include "engine/FrozenMixerView.h"
#include "protools/PTXSessionOptions.h"
#include "tests/aaf/SessionExportFixture.h"
#include "tests/common/EssenceColumn.h"
#include "tests/library/TempDir.h"

namespace {

namespace fs = std::filesystem;
using aaftest::SessionExportSetup;

std::string RunFailure() {
    // The reason is copied while the lock is held, so the caller gets a string of its own that no
    // other thread can change.
    std::lock_guard<std::mutex> lock(GetExportRunReport().mutex);
    return GetExportRunReport().failureReason;
}

// Fixture whose stages call back into it. A test adds layers, sets switches such as cancelAfter or
// sessionWritten, calls Export and reads what the stages recorded. A test that needs other stages
// installs its own set, which replaces both of these.
class SessionExportTest : public ::testing::Test {
protected:
    void SetUp() override {
        ResetExportRunReport();
        ResetRunState();
        setup.in.outPath = (dir.path / "dest").string();
        setup.in.sessionName = "Reel";
        setup.in.frameRate = 25.0f;
        SessionExportStages stages;
        stages.blockEssence = [this](SessionExportState& s, int32_t b, const CachedAudio& voice) {
            return WriteEssence(s, b, voice);
        };
        // Records the table size and the journal before adding the session file, so
        // writtenAtHandOff lists only the essence. Returning false plays a session writer that
        // failed.
        stages.handOff = [this](SessionExportState& s) {
            ++handOffs;
            clipsAtHandOff = s.table.size();
            writtenAtHandOff = s.journal->written;
            if (!sessionWritten) return false;
            const std::string path = s.sessionFolder + "/" + s.name + ".aaf";
            libtest::WriteFile(path, "aaf");
            s.journal->written.push_back(path);
            return true;
        };
        SetSessionExportStages(stages);
    }
    void TearDown() override {
        // The installed stages capture this; they must be gone before the fixture is destroyed, or
        // a later export would call into a dead object.
        SetSessionExportStages({});
        ResetExportRunReport();
        ResetRunState();
        ExportClipNames().clear();
    }
    static void ResetRunState() {
        BackgroundExportState& ex = GetBackgroundExport();
        ex.cancelRequested = false;
        ex.clipsDone = 0;
        ex.clipTotal = 0;
    }

    // Plays the clip essence stage: one mono file per layer.
    bool WriteEssence(SessionExportState& s, int32_t b, const CachedAudio& voice) {
        BackgroundExportState& ex = GetBackgroundExport();
        // Taken on entry, so the first number is how many layers were finished before this one and
        // the second is the total.
        progress.emplace_back(ex.clipsDone.load(), ex.clipTotal.load());
        // Keeps the clock the export worked out, so a test can check it after the call has ended.
        clock = s.clock;
        const ResultBlock& layer = (*s.in.blocks)[size_t(b)];
        const BlockClipValues v = MakeBlockClipValues(layer, b, s.in.busNames, s.identity.printToken, s.clock, false);
        const std::string name = EssenceFileName(v.trackTag, b, false, v.baseName, ".wav");
        const std::string path = s.audioFolder + "/" + name;
        // With writeFiles off only the table row is added, which lets a test pretend to export
        // hours of audio without touching the disk.
        if (writeFiles) {
            const std::vector<float> samples(100, 0.25f);
            EXPECT_TRUE(WriteBWFClipMono(path, samples.data(), int64_t(samples.size()), s.in.sampleRate, 0.0, ""));
            written.push_back(path);
        }
        // The row claims 100 frames, as many as the file holds, whatever length the voice has. The
        // clip is seated by the layer's index, so layers never share a track here.
        AddEssenceClip(s.table, v, layer, voice, s.clock, path, name, 100, 0, {b, 0});
        // The flag goes up after this block's file exists, so the export has something to clean
        // up. The default of -1 matches no index and never cancels.
        if (cancelAfter == b) ex.cancelRequested = true;
        // True tells the export that this block took the pair path, which makes it check for a
        // recorded failure right after the block instead of after the loop.
        return pairPath;
    }

    // Inputs() sets the block and mixer pointers anew on each call, so layers added since the last
    // export are included.
    bool Export() { return ExportAAF(setup.Inputs()); }

    libtest::TempDir dir;
    SessionExportSetup setup;
    std::vector<std::pair<int32_t, int32_t>> progress;
    // Paths in the order the stage wrote them, kept over several exports within one test.
    std::vector<std::string> written;
    std::vector<std::string> writtenAtHandOff;
    SessionClock clock;
    size_t clipsAtHandOff = 0;
    int handOffs = 0;
    int cancelAfter = -1;
    bool pairPath = false;
    bool writeFiles = true;
    // When false, the hand-off reports failure without writing a session file.
    bool sessionWritten = true;
};

// Sets a gain mode and a pending entry on the thread beforehand, as if other work were under way,
// and expects both back after the export. No writer journal and no pending identity may remain
// either.
TEST_F(SessionExportTest, AWrittenSessionKeepsItsEssenceAndRestoresTheThreadsState) {
    setup.AddLayer("door", 0, 0);
    setup.AddLayer("muted", 1, 0).muted = true;
    setup.AddLayer("rain", 2, 0);
    ThreadExportState& thread = GetThreadExportState();
    thread.gainMode = kOwnGain;
    thread.pending = {{"/elsewhere.wav", 0.5f}};
    std::vector<ExportedFile> out;
    EXPECT_TRUE(Export());
    EXPECT_EQ(RunFailure(), "");
    EXPECT_EQ(thread.gainMode, kOwnGain);
    ASSERT_EQ(thread.pending.size(), 1u);
    EXPECT_EQ(CurrentWriterJournal(), nullptr);
    EXPECT_FALSE(GetPendingCodingHistory().identityPending);
    // The muted layer writes no essence but counts towards the total and as done: the calls see 0
    // of 3, then 2 of 3.
    EXPECT_EQ(progress, (std::vector<std::pair<int32_t, int32_t>>{{0, 3}, {2, 3}}));
    EXPECT_EQ(clipsAtHandOff, 2u);
    // The journal is expected in path order, while written follows the order of the calls, so a
    // sorted copy is compared.
    std::vector<std::string> sorted = written;
    std::sort(sorted.begin(), sorted.end());
    EXPECT_EQ(writtenAtHandOff, sorted);
    for (const std::string& path : written) EXPECT_TRUE(fs::exists(path)) << path;
    EXPECT_TRUE(fs::exists(dir.path / "dest" / "Reel" / "Reel.aaf"));
    EXPECT_EQ(ExportClipNames().size(), 2u);
    // The number kept with a clip name is the layer's index: rain is the second clip but layer 2.
    EXPECT_EQ(ExportClipNames()[1].second, 2);
}

TEST_F(SessionExportTest, AnEssenceFileOverTheWavLimitIsRefusedBeforeAnyFolderExists) {
    struct Case {
        int64_t voiceFrames;
        float reverbSeconds;
        // The limit is tested on both sides: 1431306240 frames pass and one more is refused. For
        // the reverb at 48000 Hz, 29820 s is 1431360000 frames, over the limit, and 29818 s is
        // 1431264000, under it.
        bool refused;
    } cases[] = {
        {INT32_MAX, 0.0f, true},
        {1431306240, 0.0f, false},
        {1431306241, 0.0f, true},
        {1000, 29820.0f, true},       // the reverb return's length counts too
        {1000, 29818.0f, false},
    };
    ReverbParams reverb;
    reverb.enabled = true;
    for (const Case& c : cases) {
        SessionExportSetup big;
        big.in = setup.in;
        big.AddLayer("long", 0, 0, 1000);
        // Only the stated length grows; no samples are stored, so the check has to work from the
        // number alone.
        big.mixer->voices[0].length = int32_t(c.voiceFrames);
        big.in.exportReverbStem = c.reverbSeconds > 0.0f;
        big.in.reverb = &reverb;
        big.in.projectLength = c.reverbSeconds;
        writeFiles = false;
        // A reason left by a refused case would make the next export fail too.
        ResetExportRunReport();
        // Without a frozen mixer view the return itself is left out, so nothing renders for hours.
        const bool ok = ExportAAF(big.Inputs());
        EXPECT_EQ(ok, !c.refused) << c.voiceFrames;
        EXPECT_EQ(RunFailure(), c.refused ? std::string(kEssenceOverWavLimitReason) : std::string()) << c.voiceFrames;
        // The refusal has to come before any folder is made. Accepted cases do create the folder,
        // so it is removed before the next one.
        EXPECT_EQ(fs::exists(dir.path / "dest"), !c.refused) << c.voiceFrames;
        fs::remove_all(dir.path / "dest");
    }
}

// Characters that cannot stand in a file name become underscores, so "a/b:c?d" makes one folder
// and not two. An empty name takes the last part of the output path, and a path that ends in a
// slash has no last part, so a fixed name is used.
TEST_F(SessionExportTest, TheSessionFolderIsNamedSafely) {
    struct Case {
        const char* outPath;
        const char* sessionName;
        const char* folder;
    } cases[] = {
        {"dest", "a/b:c?d", "dest/a_b_c_d"},
        {"dest/Reel 4", "", "dest/Reel 4/Reel 4"},
        {"dest/", "", "dest/Tessaloom"},
    };
    setup.AddLayer("door", 0, 0);
    for (const Case& c : cases) {
        setup.in.outPath = (dir.path / c.outPath).string();
        // Puts the trailing slash back should joining the paths have dropped it, since that slash
        // is what the case is about.
        if (setup.in.outPath.back() != '/' && std::string(c.outPath).back() == '/') setup.in.outPath += "/";
        setup.in.sessionName = c.sessionName;
        EXPECT_TRUE(Export()) << c.folder;
        EXPECT_TRUE(fs::is_directory(dir.path / c.folder / "Audio Files")) << c.folder;
        fs::remove_all(dir.path / "dest");
    }
}

// Cleaning up after a failure covers only what this call made: the essence file and its folder go,
// while the session folder that was there before stays with the user's file in it.
TEST_F(SessionExportTest, AFailedHandOffRemovesWhatTheCallMadeButKeepsAnExistingSessionFolder) {
    fs::create_directories(dir.path / "dest" / "Reel");
    libtest::WriteFile((dir.path / "dest" / "Reel" / "notes.txt").string(), "mine");
    setup.AddLayer("door", 0, 0);
    sessionWritten = false;
    EXPECT_FALSE(Export());
    EXPECT_EQ(handOffs, 1);
    ASSERT_EQ(written.size(), 1u);
    EXPECT_FALSE(fs::exists(written[0]));
    EXPECT_FALSE(fs::exists(dir.path / "dest" / "Reel" / "Audio Files"));
    EXPECT_TRUE(fs::exists(dir.path / "dest" / "Reel" / "notes.txt"));
}

// The earlier session is set aside before the first essence file is written;
// one that cannot be stops the export there, so nothing is written over it.
TEST_F(SessionExportTest, AnEarlierSessionThatCannotBeSetAsideStopsTheExportBeforeAnyEssence) {
    setup.AddLayer("door", 0, 0);
    for (const char* session : {"Reel.aaf", "Reel.RPP", "Reel.ptx"}) {
        SCOPED_TRACE(session);
        ResetExportRunReport();
        progress.clear();
        handOffs = 0;
        // The options choose the session kind: rppExtras gives the .RPP file, ptxOptions the .ptx,
        // and neither the .aaf. The earlier file must have the matching name to be in the way.
        setup.in.rppExtras = std::string(session) == "Reel.RPP" ? std::make_shared<RPPSessionExtras>() : nullptr;
        setup.in.ptxOptions = std::string(session) == "Reel.ptx" ? std::make_shared<PTXSessionOptions>() : nullptr;
        const fs::path folder = dir.path / "dest" / "Reel";
        const std::string earlier = (folder / session).string();
        fs::create_directories(folder);
        libtest::WriteFile(earlier, "earlier");
        // Takes each name the export could move to: the bare suffix for n = 0, then the suffix
        // with 1 up to the highest number.
        for (int n = 0; n <= kMaxSetAsideNumber; ++n)
            libtest::WriteFile(earlier + kSetAsideSuffix + (n > 0 ? std::to_string(n) : ""), "taken");
        EXPECT_FALSE(Export());
        EXPECT_EQ(RunFailure(), "the earlier " + std::string(session) + " could not be set aside (every name from " +
                                    session + ".qx-previous to .qx-previous99 beside it is taken) - nothing was " +
                                    "written, and it stays as it was");
        // Progress is recorded on entry to the essence stage, so an empty list proves that the
        // stage was not even called.
        EXPECT_TRUE(progress.empty()) << "an essence file was written";
        EXPECT_EQ(handOffs, 0);
        EXPECT_EQ(libtest::ReadFile(earlier), "earlier");
        EXPECT_FALSE(fs::exists(folder / "Audio Files"));
        fs::remove_all(folder);
    }
    // Set aside, it waits under a second name, keeping its own, while the essence is written.
    setup.in.rppExtras = nullptr;
    setup.in.ptxOptions = nullptr;
    ResetExportRunReport();
    const std::string earlier = (dir.path / "dest" / "Reel" / "Reel.aaf").string();
    fs::create_directories(dir.path / "dest" / "Reel");
    libtest::WriteFile(earlier, "earlier");
    bool keptWhileWriting = false;
    SessionExportStages stages;
    // Looks at the disk in the middle of the export: the earlier session must be readable under
    // its own name and under the set-aside name at once, so that a crash here would not lose it.
    stages.blockEssence = [&](SessionExportState& s, int32_t b, const CachedAudio& voice) {
        keptWhileWriting = libtest::ReadFile(earlier) == "earlier" &&
                           libtest::ReadFile(earlier + kSetAsideSuffix) == "earlier";
        return WriteEssence(s, b, voice);
    };
    // Fails on purpose after the essence is written; the earlier session must then still be there
    // with its old content.
    stages.handOff = [](SessionExportState&) { return false; };
    SetSessionExportStages(stages);
    EXPECT_FALSE(Export());
    EXPECT_TRUE(keptWhileWriting);
    EXPECT_EQ(libtest::ReadFile(earlier), "earlier");
}

// The cancel comes while the first of two layers is written. The second is never started, the
// hand-off is not reached, and since the call itself made the destination folder, that goes too.
TEST_F(SessionExportTest, ACancelDuringTheRenderLeavesNothingOfTheCall) {
    setup.AddLayer("door", 0, 0);
    setup.AddLayer("rain", 1, 0);
    cancelAfter = 0;
    EXPECT_FALSE(Export());
    EXPECT_EQ(RunFailure(), "cancelled");
    EXPECT_EQ(written.size(), 1u);
    EXPECT_EQ(handOffs, 0);
    EXPECT_FALSE(fs::exists(dir.path / "dest"));
}

TEST_F(SessionExportTest, AReasonRecordedEarlierEndsTheCallAfterTheFirstBlockOfThePairPath) {
    setup.AddLayer("door", 0, 0);
    setup.AddLayer("rain", 1, 0);
    setup.AddLayer("wind", 2, 0);
    // The reason is there before the export begins. The export neither clears it nor replaces it,
    // and must not report success over it.
    NoteExportFailure("stems could not be written");
    pairPath = true;
    EXPECT_FALSE(Export());
    EXPECT_EQ(progress.size(), 1u);
    EXPECT_EQ(RunFailure(), "stems could not be written");
    EXPECT_FALSE(fs::exists(written[0]));
    // Other paths finish the loop first and end after it.
    progress.clear();
    pairPath = false;
    // The report was not reset, so the same reason still stands; this time it is acted on only
    // after all three layers.
    EXPECT_FALSE(Export());
    EXPECT_EQ(progress.size(), 3u);
    EXPECT_EQ(handOffs, 0);
    EXPECT_FALSE(fs::exists(dir.path / "dest"));
}

TEST_F(SessionExportTest, ALayerWithoutAudioOrNoClipAtAllEndsTheCall) {
    setup.AddLayer("door", 0, 0);
    // Zero frames means there is no audio to export. The message gives the layer's name and the
    // file name without its folder.
    setup.AddLayer("gone", 1, 0, 0).filepath = "/lost/gone take.wav";
    EXPECT_FALSE(Export());
    EXPECT_EQ(RunFailure(), "no audio for 'gone' (gone take.wav)");
    // The first layer was written before the second was found empty, so the cleanup has a real
    // file to remove.
    EXPECT_EQ(progress.size(), 1u);
    EXPECT_FALSE(fs::exists(dir.path / "dest"));

    // Second half: nothing is broken, but nothing qualifies. One layer starts at 50 s, outside the
    // range 0 to 10 s, and the other is muted so that its missing audio does not end the call
    // first. The old reason must be cleared or it would be reported again.
    ResetExportRunReport();
    setup.blocks[0].startTime = 50.0f;
    setup.blocks[1].muted = true;
    setup.in.rangeStart = 0.0f;
    setup.in.rangeEnd = 10.0f;
    EXPECT_FALSE(Export());
    EXPECT_EQ(RunFailure(), "no clips were written - nothing in range, or every essence write failed");
}

TEST_F(SessionExportTest, ASessionFolderThatCannotBeMadeEndsTheCallWithTheSystemsReason) {
    // A plain file stands where a parent folder is needed, so creating the session folder fails
    // whatever rights the user has.
    libtest::WriteFile((dir.path / "blocked").string(), "a file");
    setup.in.outPath = (dir.path / "blocked" / "dest").string();
    setup.AddLayer("door", 0, 0);
    ThreadExportState& thread = GetThreadExportState();
    thread.gainMode = kGainsOff;
    EXPECT_FALSE(Export());
    const std::string reason = RunFailure();
    // rfind from position 0 is a test for how the text starts. The system's own wording differs
    // between platforms, so only its presence between the brackets is checked.
    EXPECT_EQ(reason.rfind("the session folder could not be created (", 0), 0u) << reason;
    EXPECT_GT(reason.size(), std::string("the session folder could not be created ()").size());
    EXPECT_EQ(reason.back(), ')');
    // The early way out has to restore the thread's state just as a finished export does.
    EXPECT_EQ(thread.gainMode, kGainsOff);
    EXPECT_EQ(CurrentWriterJournal(), nullptr);
    EXPECT_EQ(progress.size(), 0u);
}

// The start time is rounded to whole frames, then turned into samples. At 29.97 fps, 1.0 s is
// 29.97 frames, rounded to 30, and 30 * 48000 / 29.97 gives 48048. Without a picture, 0.03 s is
// 0.72 frames at 24 fps, rounded to 1, which is 2000 samples.
TEST_F(SessionExportTest, TheTimecodeOriginLiesOnWholeFramesOfThePicture) {
    struct Case {
        float fps;
        float start;
        int64_t samples;
    } cases[] = {
        {25.0f, 3600.0f, 3600LL * 48000},
        {29.97f, 1.0f, 48048},
        {25.0f, 0.03f, 1920},   // 0.75 frames round to 1
        {0.0f, 0.03f, 2000},    // without a picture, whole frames of the 24 fps timecode
    };
    setup.AddLayer("door", 0, 0);
    for (const Case& c : cases) {
        setup.in.frameRate = c.fps;
        setup.in.startSeconds = c.start;
        EXPECT_TRUE(Export());
        EXPECT_EQ(clock.startSamples, c.samples) << c.fps;
        // Zero marks a session without a picture, so code that divides by samplesPerFrame has to
        // test it first.
        EXPECT_FLOAT_EQ(clock.samplesPerFrame, c.fps > 0.0f ? 48000.0f / c.fps : 0.0f);
    }
}

} // namespace

namespace {

TEST_F(SessionExportTest, AREAPERSessionCombinesChannelsAndHandsItsTableToTheProjectWriter) {
    bool combined = false;
    std::string printId;
    // Only the essence stage is replaced. The hand-off is left empty, so the export's own project
    // writer runs and a real .RPP file appears.
    SessionExportStages stages;
    stages.blockEssence = [&](SessionExportState& s, int32_t b, const CachedAudio& voice) {
        combined = s.combine;
        printId = s.identity.printId;
        return WriteEssence(s, b, voice);
    };
    SetSessionExportStages(stages);
    setup.AddLayer("door", 0, 0);
    setup.in.rppExtras = std::make_shared<RPPSessionExtras>();
    setup.in.projectLength = 12.0f;
    std::vector<ExportedFile> out;
    setup.in.out = &out;
    EXPECT_TRUE(Export());
    EXPECT_TRUE(combined);
    EXPECT_EQ(RunFailure(), "");
    const fs::path project = dir.path / "dest" / "Reel" / "Reel.RPP";
    EXPECT_TRUE(fs::is_regular_file(project));
    ASSERT_EQ(written.size(), 1u);
    EXPECT_TRUE(fs::exists(written[0]));
    // Just the project is reported to the caller, not the essence beside it. Its length is the
    // project's, and its print identity is the one the essence stage saw.
    ASSERT_EQ(out.size(), 1u);
    EXPECT_EQ(out[0].path, project.string());
    EXPECT_EQ(out[0].kind, "rpp");
    EXPECT_EQ(out[0].channelLayout, "rpp");
    EXPECT_EQ(out[0].channels, 0);
    EXPECT_EQ(out[0].printId, printId);
    EXPECT_EQ(out[0].durationSeconds, 12.0);
}

} // namespace

namespace {

// One layer, and a voice sent to the reverb in a view of the mixer.
struct ReverbReturnSetup {
    // The inputs point at view and reverb in this object, so it must stay alive until the export
    // has returned; the tests keep it in a named local for that reason.
    FrozenMixerView view;
    ReverbParams reverb;

    explicit ReverbReturnSetup(SessionExportSetup& setup) {
        view.mixer->voicesReady.store(true);
        CachedAudio voice;
        // 4800 frames at 48000 Hz are the 0.1 s given as duration. Placed at 0.5 s with full send,
        // the voice falls inside the one-second project and feeds the reverb.
        voice.length = 4800;
        voice.duration = 0.1f;
        voice.placedStart = 0.5f;
        voice.reverbSend = 1.0f;
        voice.samplesLeft.assign(4800, 0.3f);
        view.mixer->voices = {voice};
        setup.AddLayer("door", 0, 0);
        setup.in.view = &view;
        setup.in.reverb = &reverb;
        setup.in.exportReverbStem = true;
        setup.in.projectLength = 1.0f;
    }
};

TEST_F(SessionExportTest, MarkersAndTheReverbReturnReachTheHandOffWithTheirFilesInTheJournal) {
    const ReverbReturnSetup withReturn(setup);
    // A single event with default values is enough to produce one marker, whose text is checked
    // below.
    const std::vector<SyncEvent> events(1);
    setup.in.events = &events;
    setup.in.exportAAFMarkers = true;
    std::vector<SessionMarker> markers;
    std::vector<std::string> names;
    SessionExportStages stages;
    stages.blockEssence = [this](SessionExportState& s, int32_t b, const CachedAudio& v) {
        return WriteEssence(s, b, v);
    };
    stages.handOff = [&](SessionExportState& s) {
        markers = s.markers;
        names = EssenceColumn(s.table, &EssenceRow::name);
        // Copied at the hand-off, because by then the return files must be in the journal along
        // with the clips. A file missing from it could be left behind by a failed export.
        writtenAtHandOff = s.journal->written;
        return true;
    };
    SetSessionExportStages(stages);
    EXPECT_TRUE(Export());
    ASSERT_EQ(markers.size(), 1u);
    EXPECT_EQ(markers[0].text, "Spot,1.0");
    ASSERT_EQ(names.size(), 3u);
    EXPECT_EQ(names[1], "Reverb.L.wav");
    EXPECT_EQ(names[2], "Reverb.R.wav");
    const std::string audio = (dir.path / "dest" / "Reel" / "Audio Files").string();
    // Counting, rather than searching, also catches a path that was entered twice.
    EXPECT_EQ(std::count(writtenAtHandOff.begin(), writtenAtHandOff.end(), audio + "/Reverb.L.wav"), 1);
    EXPECT_EQ(std::count(writtenAtHandOff.begin(), writtenAtHandOff.end(), audio + "/Reverb.R.wav"), 1);
}

// With one layer the flag goes up in the last block, so no further block can notice it; a later
// step has to, before the session is handed off.
TEST_F(SessionExportTest, ACancelDuringTheReverbReturnEndsTheCallBeforeTheHandOff) {
    const ReverbReturnSetup withReturn(setup);
    cancelAfter = 0;  // raised after the only block, while the stages run
    EXPECT_FALSE(Export());
    EXPECT_EQ(RunFailure(), "cancelled");
    EXPECT_EQ(handOffs, 0);
    EXPECT_FALSE(fs::exists(dir.path / "dest"));
}

// Channels of one clip must share a gain. The first file was already lowered to 0.5 and the second
// stands at 1.0, so the second has to be rewritten at half. It is not a wave file, that fails, and
// the whole export ends rather than ship an uneven pair.
TEST_F(SessionExportTest, AGroupThatCannotBeBroughtToOneGainEndsTheExportAndRemovesItsFiles) {
    SessionExportStages stages;
    stages.blockEssence = [this](SessionExportState& s, int32_t b, const CachedAudio& voice) {
        WriteEssence(s, b, voice);
        // The first file went down to half; the second, of the same clip, cannot be rewritten.
        const std::string bad = s.audioFolder + "/bad.wav";
        libtest::WriteFile(bad, "not a wave file");
        written.push_back(bad);
        // Stands for what a clip writer would note: the path of a file and the gain it was written
        // with.
        GetThreadExportState().pending.emplace_back(s.table[0].path, 0.5f);
        GetThreadExportState().pending.emplace_back(bad, 1.0f);
        const ResultBlock& layer = (*s.in.blocks)[size_t(b)];
        const BlockClipValues v = MakeBlockClipValues(layer, b, s.in.busNames, s.identity.printToken, s.clock, false);
        // Same layer and track as the first row but channel 1, which makes the two files one
        // group.
        AddEssenceClip(s.table, v, layer, voice, s.clock, bad, "bad.wav", 100, 0, {b, 1});
        return false;
    };
    SetSessionExportStages(stages);
    setup.AddLayer("door", 0, 0);
    EXPECT_FALSE(Export());
    EXPECT_EQ(RunFailure(), "a clip could not be written below full scale");
    EXPECT_EQ(handOffs, 0);
    // Covers both the good file and the bad one: nothing from the call may survive.
    for (const std::string& path : written) EXPECT_FALSE(fs::exists(path)) << path;
    EXPECT_FALSE(fs::exists(dir.path / "dest"));
}

}  // namespace
