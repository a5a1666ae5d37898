// The session export's hand-off: which writer runs, what each session file
// reports, the group keys the AAF writer gets, the Pro Tools session beside
// the AAF and what its failure or a cancel leaves.
#include "aaf/SessionHandOff.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <functional>
#include <new>
#include <stdexcept>
#include <tuple>

#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <csignal>
#include <cstdlib>

#include "aaf/AafComposition.h"
#include "aaf/AafRunTime.h"
#include "aaf/AafWriter.h"
#include "aaf/sdk/AafStorageFile.h"
#include "delivery/BroadcastWav.h"
#include "delivery/ExportJournal.h"
#include "delivery/ExportJournalFile.h"
#include "delivery/ExportRunReport.h"
#include "delivery/ExportStatus.h"
#include "engine/AudioMixerState.h"
#include "interchange/EssenceTable.h"
#include "platform/FileCopy.h"
#include "platform/FileSystem.h"
#include "platform/Images.h"
#include "protools/PtxFile.h"
#include "protools/PtxTrackRecords.h"
#include "tests/aaf/AafWrittenFile.h"
#include "tests/common/EssenceColumn.h"
#include "tests/library/TempDir.h"
#include "tests/library/WavFixture.h"

namespace {

namespace fs = std::filesystem;

// Exercises HandOffToSessionWriters on one small session built in a temporary folder. A fixture
// fills a SessionExportState with clips, inputs and a journal, runs the hand-off with its output
// captured, then compares four results: files on disk, the delivered list, the journal's entries
// and the run report. Hooks stand in for the Pro Tools writer or make a chosen AAF call, link or
// rename fail; they are process-wide, so setup and teardown clear them. Later fixtures use the
// real Pro Tools writer, then fork a child that is killed at successive journal steps and check
// what recovery leaves.
constexpr int32_t kHandOffRate = 48000;

// As a session writer delivers: a new file moved over path, never written
// through a name path shares with a set-aside copy.
void MoveNewFileOver(const std::string& path, const std::string& text) {
    const std::string fresh = path + ".new";
    libtest::WriteFile(fresh, text);
    // The rename changes which file the name points to and leaves the old file's bytes alone.
    // Where a set-aside copy is a second name for that old file, writing in place would change the
    // copy as well.
    fs::rename(fresh, path);
}

// Holds one session and the objects it points to. A test adds clips, adjusts the inputs, calls
// HandOff and reads the members afterwards. The report, the cancel flag and the hooks live outside
// the fixture, so they are reset both before and after a test.
class SessionHandOffTest : public ::testing::Test {
protected:
    void SetUp() override {
        // The hook and the storage are settings of the process, so a test begins by clearing the
        // one and installing the other, whatever ran before it.
        SetAafFailureHook({});
        InstallAafFileStorage();
        ResetAafRunTimeLoadedForTests();
        ResetExportRunReport();
        GetBackgroundExport().cancelRequested = false;
        in.sampleRate = kHandOffRate;
        in.frameRate = 25.0f;
        in.projectLength = 12.5f;
        // Two seconds at 48000 samples a second is sample 96000, the value the session clock gets
        // below. Clips placed at 96000 therefore sit exactly on the start of the session.
        in.startSeconds = 2.0f;
        // The hand-off appends its reported files to this list. A test that hands off more than
        // once clears it between calls if it compares the whole list.
        in.out = &delivered;
        state.name = "Reel";
        DeliverInto(dir.path);
        fs::create_directories(state.audioFolder);
        state.journal = &journal;
        state.identity = {"0123456789abcdef0123456789abcdef", "QX0123456789ABCDEFGHIJKLMN", "~QXABCDEFGH"};
        state.clock.startSamples = 96000;
    }
    // The session goes to folder/Reel, its audio files to folder/Reel/Audio Files.
    void DeliverInto(const fs::path& folder) {
        // Must set all three paths together: the hand-off reads them from both the inputs and the
        // state, and AafPath and PtxPath build on the session folder. It makes no folders, so a
        // caller who moves the delivery elsewhere has to create them.
        in.outPath = folder.string();
        state.sessionFolder = (folder / "Reel").string();
        state.audioFolder = state.sessionFolder + "/Audio Files";
    }
    void TearDown() override {
        journal.done = true;  // the files go with the folder
        // Writer overrides often capture a test's local variables by reference. Those locals are
        // gone once the test body returns, so the override has to be dropped here before anything
        // can call it again.
        SetProToolsWriterOverride({});
        SetAafFailureHook({});
        SetAafStorageHooks({});
        ResetExportRunReport();
        GetBackgroundExport().cancelRequested = false;
    }
    // Appends one row named after its place in the table, clip0.wav, clip1.wav and so on. It
    // writes no audio; the row merely describes a file. Times are in samples, with start counted
    // on the same clock as the session start.
    void AddClip(int64_t start, int64_t length, int32_t track, int64_t offset = 0, int32_t fadeIn = 0,
                 int32_t fadeOut = 0) {
        EssenceTable& t = state.table;
        const std::string name = "clip" + std::to_string(t.size()) + ".wav";
        EssenceRow row;
        row.path = state.audioFolder + "/" + name;
        row.name = name;
        row.start = start;
        row.length = length;
        row.offset = offset;
        // The file is described as 1000 samples longer than the clip needs, which leaves a handle
        // after it. A clip of 4000 samples taken from offset 300 gets a file length of 5300.
        row.fileLength = offset + length + 1000;
        row.track = track;
        row.fadeIn = fadeIn;
        row.fadeOut = fadeOut;
        t.push_back(row);
        // The track list only grows. A first clip on track 3 makes four names, each "T", while
        // names that are already there stay as they are.
        if (state.tracks.names.size() <= size_t(track)) state.tracks.names.resize(size_t(track) + 1, "T");
    }
    // Layer 1 of the blocks has an equaliser (a low cut at 80 Hz); the
    // lookup points into the fixture's mixer.
    AudioMixerState mixer;
    // Gives the second of the caller's blocks, index 1, a voice with an equaliser. The inputs keep
    // a pointer to the caller's vector, so it has to outlive the hand-off.
    void SecondLayerWithEq(std::vector<ResultBlock>& blocks) {
        in.blocks = &blocks;
        mixer.voicesReady.store(true);
        CachedAudio voice;
        voice.blockIndex = 1;
        voice.eqSettings.lowCut = 80.0f;
        mixer.voices.push_back(voice);
        // Built after the voice is added: the lookup points into mixer.voices, and a later
        // push_back could move the elements and leave those pointers dangling.
        state.voices = BuildSessionVoiceLookup(mixer, nullptr, blocks.size());
    }
    // Runs the hand-off once and keeps what it printed in log, replacing the text of the call
    // before. Tests print log when an assertion fails, and some check its lines.
    bool HandOff() {
        testing::internal::CaptureStdout();
        const bool ok = HandOffToSessionWriters(state);
        log = testing::internal::GetCapturedStdout();
        return ok;
    }
    std::string AafPath() const { return state.sessionFolder + "/Reel.aaf"; }
    std::string PtxPath() const { return state.sessionFolder + "/Reel.ptx"; }
    // Returns a copy made under the report's mutex, so the caller can compare the text after the
    // lock is released. Failure does the same for the reason of a failed run.
    static std::string Note() {
        std::lock_guard<std::mutex> lock(GetExportRunReport().mutex);
        return GetExportRunReport().sessionNote;
    }
    static std::string Failure() {
        std::lock_guard<std::mutex> lock(GetExportRunReport().mutex);
        return GetExportRunReport().failureReason;
    }
    // Gives the kinds in the order of delivery, so a comparison checks both which files were
    // reported and that the AAF comes before the Pro Tools session.
    std::vector<std::string> Kinds() const {
        std::vector<std::string> kinds;
        for (const ExportedFile& f : delivered) kinds.push_back(f.kind);
        return kinds;
    }

    libtest::TempDir dir;
    SessionExportInputs in;
    // Built from in, so it must be declared after it. Tests go on changing in after this point and
    // hand over state alone, which works because state refers to in and does not hold a copy.
    SessionExportState state{in};
    ExportJournal journal{JournalRole::kWriter};
    std::vector<ExportedFile> delivered;
    std::string log;
};

TEST_F(SessionHandOffTest, TheAafIsReportedWithTheDeliverysIdentityAndClipsOfTheirOwnGetTheirOwnGroups) {
    AddClip(96000, 1000, 0);
    AddClip(96000, 1000, 1);
    AddClip(96000, 1000, 2);
    AddClip(96000, 1000, 3);
    // Group keys of 0 and above are real groups and must come through unchanged. Rows 0 and 3 are
    // left without one, to see what the hand-off gives them.
    state.table[1].groupKey = 7;
    state.table[2].groupKey = 0;  // the first layer's group; the first and last clips have none
    state.groups.anyCombined = true;
    // Two entries are set here, but the log line checked below counts one combined track.
    state.groups.trackChannels = {{2, 2}, {3, 1}};
    ASSERT_TRUE(HandOff()) << log;
    // A clip without a group gets a negative key made from its row number, -(row + 1): row 0 gets
    // -1 and row 3 gets -4. Such keys differ from one another and cannot meet a real group, which
    // is 0 or more.
    EXPECT_EQ(EssenceColumn(state.table, &EssenceRow::groupKey), (std::vector<int64_t>{-1, 7, 0, -4}));
    EXPECT_EQ(EssenceColumn(state.table, &EssenceRow::groupChannel), (std::vector<int32_t>{0, 0, 0, 0}));
    EXPECT_NE(log.find("[AAF] multichannel tracks: 1 combined track(s)\n"), std::string::npos) << log;
    EXPECT_NE(log.find("[AAF] writing '" + AafPath() + "'  (essence clips=4, handles=1, fillVirtual=1, aafDir exists=1)"),
              std::string::npos)
        << log;
    ASSERT_EQ(delivered.size(), 1u);
    const ExportedFile& f = delivered[0];
    EXPECT_EQ(f.path, AafPath());
    EXPECT_EQ(f.kind, "aaf");
    EXPECT_EQ(f.channelLayout, "aaf");
    EXPECT_EQ(f.channels, 0);
    EXPECT_EQ(f.bitDepth, 24);
    EXPECT_EQ(f.eventIndex, -1);
    EXPECT_EQ(f.sampleRate, kHandOffRate);
    EXPECT_EQ(f.printId, state.identity.printId);
    EXPECT_EQ(f.printRef, state.identity.printRef);
    EXPECT_EQ(f.printToken, state.identity.printToken);
    EXPECT_DOUBLE_EQ(f.durationSeconds, 12.5);
    EXPECT_DOUBLE_EQ(f.startSeconds, 2.0);
    EXPECT_EQ(journal.written, std::vector<std::string>{AafPath()});
    EXPECT_TRUE(Note().empty());
    aaftest::AafWrittenFile file;
    ASSERT_TRUE(file.Read(AafPath()));
    // The four clips lie on four tracks, and the written file has one slot more than that.
    EXPECT_EQ(file.Slots().size(), 5u);
}

// One pair of export switches and the track it must produce. In the text F is filler, C a clip
// with its length and the file position it plays from, and T a transition with its length and cut
// point.
struct EntryCase {
    bool handles;
    bool fillVirtual;
    const char* track;
};

TEST_F(SessionHandOffTest, WithHandlesAndFillVirtualOffClipsPlayFromTheirFirstSampleWithoutFades) {
    // Either switch alone keeps the offset and the fades; they go only when both are off. With
    // fades, transitions overlap their neighbours: 1500 + 4000 + 800 samples less the 500 and 800
    // shared gives 5000, which is the gap of 1000 plus the clip of 4000. The leading filler is
    // 1500 so that the clip still begins at 1000.
    const std::vector<EntryCase> cases = {
        {false, false, "F1000 C4000@0"},
        {true, false, "F1500 T500/0 C4000@300 T800/800 F800"},
        {false, true, "F1500 T500/0 C4000@300 T800/800 F800"},
    };
    for (const EntryCase& c : cases) {
        // The table is emptied for each case, so the clip is again row 0 on track 0 and the file
        // read back describes this case alone.
        state.table = {};
        delivered.clear();
        in.exportWithHandles = c.handles;
        in.exportFillVirtual = c.fillVirtual;
        // The session starts at 2 s; the clip sits 1000 samples in, 300 samples into its file.
        AddClip(97000, 4000, 0, 300, 500, 800);
        ASSERT_TRUE(HandOff()) << log;
        const std::string flags = "handles=" + std::to_string(int(c.handles)) +
                                  ", fillVirtual=" + std::to_string(int(c.fillVirtual));
        EXPECT_NE(log.find(flags), std::string::npos) << log;
        aaftest::AafWrittenFile file;
        ASSERT_TRUE(file.Read(AafPath()));
        EXPECT_EQ(file.DescribeTrack(0), c.track) << c.handles << c.fillVirtual;
    }
}

TEST_F(SessionHandOffTest, OverlapsOfTheWriteReachTheRunsCounts) {
    AddClip(96000, 1000, 0);
    AddClip(96100, 200, 0);   // inside the first: dropped
    // The first clip runs from 96000 to 97000, so this one shares its first 100 samples with it
    // and goes on to 97900. The clip before it, 96100 to 96300, has nothing outside the first.
    AddClip(96900, 1000, 0);  // starts inside the first, ends after: head trimmed
    // Counts of earlier writes in this process are not this run's.
    AafHeadTrimmedClips() += 5;
    AafDroppedClips() += 3;
    ASSERT_TRUE(HandOff()) << log;
    EXPECT_EQ(GetExportRunReport().clipsDropped, 1);
    EXPECT_EQ(GetExportRunReport().clipsTrimmed, 1);
}

// A way for the Pro Tools writer to fail, and the words the note must then carry between its fixed
// beginning and end.
struct FailingWriterCase {
    std::function<bool(std::string&)> writer;
    std::string text;
};

TEST_F(SessionHandOffTest, AProToolsSessionThatCannotBeWrittenLeavesTheAafAndANote) {
    const std::vector<FailingWriterCase> cases = {
        {[](std::string& text) {
             text = "no donor";
             return false;
         },
         "no donor"},
        {[](std::string&) -> bool { throw std::bad_alloc(); }, "not enough memory to build it"},
        {[](std::string&) -> bool { throw std::runtime_error("bad track"); }, "it could not be built (bad track)"},
        {[](std::string&) -> bool { throw 7; }, "it could not be built"},
    };
    AddClip(96000, 1000, 0);
    in.ptxOptions = std::make_shared<PTXSessionOptions>();
    for (const FailingWriterCase& c : cases) {
        delivered.clear();
        journal.written.clear();
        ResetExportRunReport();
        SetProToolsWriterOverride([&](const std::string& path, const PTXSessionOptions&, std::string& text) {
            // The file is put at the final name before the failure, so the check that nothing is
            // left there proves that the hand-off removed it.
            libtest::WriteFile(path, "half a session");
            return c.writer(text);
        });
        // Still a success: once the AAF is complete, a failed Pro Tools session costs the run a
        // note and nothing more. No failure reason is set, and the AAF stays delivered and in the
        // journal.
        ASSERT_TRUE(HandOff()) << log;
        const std::string note = "Pro Tools session not written: " + c.text + " - the AAF beside it is complete";
        EXPECT_EQ(Note(), note);
        EXPECT_NE(log.find("[PTX] " + note + "\n"), std::string::npos) << log;
        EXPECT_EQ(Kinds(), std::vector<std::string>{"aaf"});
        EXPECT_EQ(journal.written, std::vector<std::string>{AafPath()});
        EXPECT_FALSE(fs::exists(PtxPath())) << c.text;
        aaftest::AafWrittenFile file;
        EXPECT_TRUE(file.Read(AafPath()));
        EXPECT_TRUE(Failure().empty());
        // Tells that the run got as far as the Pro Tools session. A failure of the AAF itself
        // leaves this false.
        EXPECT_TRUE(GetExportRunReport().proToolsStepReached);
    }
}

TEST_F(SessionHandOffTest, AWrittenProToolsSessionIsReportedAfterTheAafAndGetsEachLayersEqualiser) {
    std::vector<ResultBlock> blocks(3);
    SecondLayerWithEq(blocks);
    AddClip(96000, 1000, 0);
    AddClip(96000, 1000, 1);
    // Covers the first of the two tracks only. The hand-off must lengthen the list to the number
    // of tracks and fill in -1, giving 0 and -1.
    state.tracks.sessionTrackBus = {0};
    auto options = std::make_shared<PTXSessionOptions>();
    options->layerEqWanted = true;
    // Five entries for three layers. The writer must get a list built from the blocks, so its size
    // has to be 3, with the low cut of 80 at index 1 and default settings on either side.
    options->layerEq.resize(5);  // a stale list is not handed on
    options->appVersion = "9.9";
    in.ptxOptions = options;
    PTXSessionOptions seen;
    std::string seenPath;
    SetProToolsWriterOverride([&](const std::string& path, const PTXSessionOptions& o, std::string&) {
        // Copied, because the checks run after the writer has returned.
        seen = o;
        seenPath = path;
        EXPECT_TRUE(fs::exists(AafPath())) << "the AAF is complete first";
        libtest::WriteFile(path, "session");
        return true;
    });
    ASSERT_TRUE(HandOff()) << log;
    EXPECT_EQ(seenPath, PtxPath());
    EXPECT_EQ(seen.appVersion, "9.9");
    ASSERT_EQ(seen.layerEq.size(), 3u);
    EXPECT_EQ(seen.layerEq[0].lowCut, 0.0f);
    EXPECT_EQ(seen.layerEq[1].lowCut, 80.0f);
    EXPECT_EQ(seen.layerEq[2].bellCount, 0);
    EXPECT_EQ(seen.layerEq[2].bells[1].freq, 1000.0f);
    EXPECT_EQ(state.tracks.sessionTrackBus, (std::vector<int32_t>{0, -1}));
    EXPECT_EQ(Kinds(), (std::vector<std::string>{"aaf", "ptx"}));
    EXPECT_EQ(delivered[1].path, PtxPath());
    EXPECT_EQ(delivered[1].channelLayout, "ptx");
    EXPECT_EQ(delivered[1].printId, state.identity.printId);
    EXPECT_EQ(journal.written, (std::vector<std::string>{AafPath(), PtxPath()}));
    EXPECT_TRUE(Note().empty());

    // With no equaliser wanted, the writer must get an empty list: neither the three layers of the
    // call above nor the five entries set at the start.
    options->layerEqWanted = false;
    ASSERT_TRUE(HandOff()) << log;
    EXPECT_TRUE(seen.layerEq.empty());
}

TEST_F(SessionHandOffTest, AFailedSessionSaysTheAafLacksTheEqualiserThatWasToTravelInIt) {
    std::vector<ResultBlock> blocks(2);
    SecondLayerWithEq(blocks);
    AddClip(96000, 1000, 0);
    auto options = std::make_shared<PTXSessionOptions>();
    in.ptxOptions = options;
    SetProToolsWriterOverride([](const std::string&, const PTXSessionOptions&, std::string& text) {
        text = "no room";
        return false;
    });
    const std::string complete = "Pro Tools session not written: no room - the AAF beside it is complete";
    // The same failure twice. The note adds the missing equaliser only when the options had asked
    // the session to carry it; otherwise calling the AAF complete is the whole truth.
    for (const bool eqWanted : {true, false}) {
        ResetExportRunReport();
        options->layerEqWanted = eqWanted;
        ASSERT_TRUE(HandOff()) << log;
        EXPECT_EQ(Note(), eqWanted ? complete + ", but its audio is without the export's EQ, which only the session carries"
                                   : complete);
    }
}

TEST_F(SessionHandOffTest, AnEarlierSessionStaysAsideWhileTheNewOneIsWritten) {
    AddClip(96000, 1000, 0);
    in.ptxOptions = std::make_shared<PTXSessionOptions>();
    libtest::WriteFile(AafPath(), "earlier aaf");
    libtest::WriteFile(PtxPath(), "earlier ptx");
    bool asideWhileWriting = false;
    bool namedWhileWriting = false;
    std::string copyNamed;
    SetProToolsWriterOverride([&](const std::string& path, const PTXSessionOptions& o, std::string&) {
        // During the write the earlier session can be read under two names, its own and the
        // set-aside one. A crash before the new file is moved in therefore still leaves a session
        // at the usual name.
        asideWhileWriting = libtest::ReadFile(path + ".qx-previous") == "earlier ptx" &&
                            libtest::ReadFile(AafPath() + ".qx-previous") == "earlier aaf";
        namedWhileWriting = libtest::ReadFile(path) == "earlier ptx";
        // The options tell the writer which name the earlier file was set aside under, so it can
        // replace the original knowing that a copy remains.
        copyNamed = o.setAsideCopy;
        MoveNewFileOver(path, "session");
        return true;
    });
    ASSERT_TRUE(HandOff()) << log;
    EXPECT_TRUE(asideWhileWriting);
    EXPECT_TRUE(namedWhileWriting) << "the earlier session left its name before the new one took it";
    EXPECT_EQ(copyNamed, PtxPath() + ".qx-previous");
    EXPECT_EQ(libtest::ReadFile(PtxPath()), "session");
    EXPECT_EQ(libtest::ReadFile(PtxPath() + ".qx-previous"), "earlier ptx");
    // The AAF is set aside before the Pro Tools session, and both entries stay in the journal
    // after a successful hand-off. Rolling back depends on them.
    ASSERT_EQ(journal.setAside.size(), 2u);
    EXPECT_EQ(journal.setAside[0].setAsidePath, AafPath() + ".qx-previous");
    EXPECT_EQ(journal.setAside[1].setAsidePath, PtxPath() + ".qx-previous");
    // Rolled back (a later failure of the run), both earlier files come back.
    journal.RollbackWavExport();
    EXPECT_EQ(libtest::ReadFile(AafPath()), "earlier aaf");
    EXPECT_EQ(libtest::ReadFile(PtxPath()), "earlier ptx");
}

TEST_F(SessionHandOffTest, AnEarlierProToolsSessionComesBackWhenTheNewOneFails) {
    AddClip(96000, 1000, 0);
    in.ptxOptions = std::make_shared<PTXSessionOptions>();
    libtest::WriteFile(AafPath(), "earlier aaf");
    libtest::WriteFile(PtxPath(), "earlier ptx");
    SetProToolsWriterOverride([](const std::string& path, const PTXSessionOptions&, std::string& text) {
        // The failure comes after the new file has taken the name, so removing it is not enough:
        // the earlier session has to be put back from its set-aside copy.
        MoveNewFileOver(path, "half a session");
        text = "no donor";
        return false;
    });
    // The run's journal is current while the hand-off's journal commits, and Finish(true) then
    // closes the run as a success. After that both set-aside copies must be gone, but the earlier
    // Pro Tools session stays because its replacement failed.
    ExportJournal run(JournalRole::kRun);
    {
        CurrentJournalScope scope(run);
        ASSERT_TRUE(HandOff()) << log;
        EXPECT_EQ(libtest::ReadFile(PtxPath()), "earlier ptx");
        journal.Commit();
        run.Finish(true);
    }
    EXPECT_EQ(libtest::ReadFile(PtxPath()), "earlier ptx");
    EXPECT_FALSE(fs::exists(PtxPath() + ".qx-previous"));
    EXPECT_FALSE(fs::exists(AafPath() + ".qx-previous"));
    aaftest::AafWrittenFile file;
    EXPECT_TRUE(file.Read(AafPath()));
    EXPECT_EQ(Kinds(), std::vector<std::string>{"aaf"});
}

// An earlier AAF or Pro Tools session that cannot be set aside used to be
// written over or kept, and the run then removed essence it named. It is
// refused instead, saying why, and both stay as they were.
TEST_F(SessionHandOffTest, AnEarlierSessionThatCannotBeSetAsideIsRefusedAndStaysWhole) {
    AddClip(96000, 1000, 0);
    in.ptxOptions = std::make_shared<PTXSessionOptions>();
    bool ptxCalled = false;
    // The assignment is also the return value, so this notes the call and reports success. The
    // writer must not be reached at all in this test.
    SetProToolsWriterOverride([&](const std::string&, const PTXSessionOptions&, std::string&) { return ptxCalled = true; });
    struct Case {
        std::string session;  // whose set-aside names are all taken; none: nothing moves
        std::string why;
    };
    // The refusal names the file that could not be moved. When linking and renaming both fail,
    // that is Reel.aaf, because it is set aside first. In the last case the AAF can be set aside
    // and the Pro Tools session cannot, yet the AAF must still end up under its own name with its
    // old content.
    const Case cases[] = {
        {"Reel.aaf", "every name from Reel.aaf.qx-previous to .qx-previous99 beside it is taken"},
        {"", "it could not be moved: Operation not permitted"},
        {"Reel.ptx", "every name from Reel.ptx.qx-previous to .qx-previous99 beside it is taken"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.why);
        ResetExportRunReport();
        // One journal serves all the cases, so what an earlier case noted in it is cleared along
        // with the folder.
        journal.excluded.clear();
        journal.setAside.clear();
        fs::remove_all(state.sessionFolder);
        fs::create_directories(state.audioFolder);
        libtest::WriteFile(AafPath(), "earlier");
        libtest::WriteFile(PtxPath(), "earlier ptx");
        if (!c.session.empty()) {
            const std::string taken = state.sessionFolder + "/" + c.session;
            // Number 0 stands for the bare suffix, and the rest append their number, up to
            // .qx-previous99. With each of these names taken there is nowhere left to put the
            // earlier file.
            for (int n = 0; n <= kMaxSetAsideNumber; ++n)
                libtest::WriteFile(taken + kSetAsideSuffix + (n > 0 ? std::to_string(n) : ""), "taken");
        } else {
            // Neither a second name nor a move.
            Platform::detail::SetWriteFaultHookForTests([](const char*, Platform::detail::WriteStage stage) {
                return stage == Platform::detail::WriteStage::kLink || stage == Platform::detail::WriteStage::kRename
                           ? EPERM
                           : 0;
            });
        }
        EXPECT_FALSE(HandOff()) << log;
        // Cleared straight after the call, so that the fault touches the hand-off and nothing
        // later.
        Platform::detail::SetWriteFaultHookForTests(nullptr);
        EXPECT_EQ(Failure(), "the earlier " + (c.session.empty() ? "Reel.aaf" : c.session) +
                                 " could not be set aside (" + c.why + ") - nothing was written, and it stays as it was");
        EXPECT_EQ(libtest::ReadFile(AafPath()), "earlier");
        EXPECT_EQ(libtest::ReadFile(PtxPath()), "earlier ptx");
        EXPECT_FALSE(ptxCalled);
        EXPECT_TRUE(journal.written.empty());
        EXPECT_TRUE(delivered.empty());
    }
}

// Only a Pro Tools session the export writes is set aside: one it leaves
// alone never stops it.
TEST_F(SessionHandOffTest, AnExportWithoutAProToolsSessionLeavesAnEarlierOneAlone) {
    std::vector<ResultBlock> blocks(1);
    in.blocks = &blocks;
    AddClip(96000, 1000, 0);
    libtest::WriteFile(PtxPath(), "earlier ptx");
    // Takes each name the earlier session could be set aside under. An attempt to move it would
    // then be refused, so a successful hand-off shows that none was made.
    for (int n = 0; n <= kMaxSetAsideNumber; ++n)
        libtest::WriteFile(PtxPath() + kSetAsideSuffix + (n > 0 ? std::to_string(n) : ""), "taken");
    for (const bool reaper : {false, true}) {
        SCOPED_TRACE(reaper ? "REAPER project" : "AAF alone");
        in.rppExtras = reaper ? std::make_shared<RPPSessionExtras>() : nullptr;
        // A REAPER project is written without the Pro Tools session even when one is asked for.
        in.ptxOptions = reaper ? std::make_shared<PTXSessionOptions>() : nullptr;
        ASSERT_TRUE(HandOff()) << Failure() << log;
        EXPECT_EQ(libtest::ReadFile(PtxPath()), "earlier ptx");
        EXPECT_TRUE(SetAsideCopyOf(journal, PtxPath()).empty());
    }
}

// A failed write of the new AAF brings the earlier one back at once, whole.
TEST_F(SessionHandOffTest, AFailedWriteOverAnEarlierSessionBringsItBack) {
    AddClip(96000, 1000, 0);
    for (const char* failing : {"Save", "Close"}) {
        SCOPED_TRACE(failing);
        // Static, so the lambda below can read it without a capture.
        static std::string call;
        call = failing;
        libtest::WriteFile(AafPath(), "earlier");
        // The hook gets the name of an AAF call and makes that call fail by returning true. Here
        // it stops the write once while saving and once while closing.
        SetAafFailureHook([](const char* c) { return call == c; });
        EXPECT_FALSE(HandOff());
        SetAafFailureHook({});
        EXPECT_EQ(libtest::ReadFile(AafPath()), "earlier") << log;
        EXPECT_FALSE(fs::exists(AafPath() + kSetAsideSuffix));
        // The entry has to leave the journal once the file is back. A later rollback would
        // otherwise look for a set-aside copy that no longer exists.
        EXPECT_TRUE(journal.setAside.empty());
    }
}

TEST_F(SessionHandOffTest, AFailedAafWriteRemovesItsFileAndWritesNoProToolsSession) {
    AddClip(96000, 1000, 0);
    in.ptxOptions = std::make_shared<PTXSessionOptions>();
    bool ptxCalled = false;
    SetProToolsWriterOverride([&](const std::string&, const PTXSessionOptions&, std::string&) {
        return ptxCalled = true;
    });
    // Fails at the last stage, when a file may already be on disk. With no earlier AAF to bring
    // back, the name must end up empty.
    SetAafFailureHook([](const char* call) { return std::string(call) == "Close"; });
    EXPECT_FALSE(HandOff());
    EXPECT_FALSE(fs::exists(AafPath()));
    EXPECT_FALSE(ptxCalled);
    EXPECT_FALSE(GetExportRunReport().proToolsStepReached) << "the failure is the AAF's";
    EXPECT_TRUE(delivered.empty());
    EXPECT_TRUE(journal.written.empty());
}

TEST_F(SessionHandOffTest, ACancelDuringTheWriteLosesTheWholeDelivery) {
    AddClip(96000, 1000, 0);
    in.ptxOptions = std::make_shared<PTXSessionOptions>();
    bool ptxCalled = false;
    SetProToolsWriterOverride([&](const std::string&, const PTXSessionOptions&, std::string& text) {
        ptxCalled = true;
        text = "no donor";
        return false;
    });
    // Raises the cancel flag while the AAF is being saved but returns false, so the save itself
    // does not fail. The hand-off has to notice the cancel by itself before it starts the Pro
    // Tools session.
    SetAafFailureHook([](const char* call) {
        if (std::string(call) == "Save") GetBackgroundExport().cancelRequested = true;
        return false;
    });
    EXPECT_FALSE(HandOff());
    EXPECT_FALSE(ptxCalled) << "a cancel is honoured before the Pro Tools session is built";
    EXPECT_EQ(Failure(), "cancelled");
    EXPECT_TRUE(Note().empty()) << "a cancelled export says nothing of the Pro Tools session";
    // A cancelled hand-off reports failure, and the rollback then clears the delivery. The files
    // are checked only after it.
    journal.RollbackWavExport();
    EXPECT_FALSE(fs::exists(AafPath()));
    EXPECT_FALSE(fs::exists(PtxPath()));
}

TEST_F(SessionHandOffTest, REAPERExtrasWithProToolsOptionsWriteOnlyTheProject) {
    std::vector<ResultBlock> blocks(1);
    in.blocks = &blocks;
    AddClip(96000, 1000, 0);
    in.rppExtras = std::make_shared<RPPSessionExtras>();
    // Both kinds of option are set, and the REAPER project takes precedence: neither the AAF nor
    // the Pro Tools session is written.
    in.ptxOptions = std::make_shared<PTXSessionOptions>();
    bool ptxCalled = false;
    SetProToolsWriterOverride([&](const std::string&, const PTXSessionOptions&, std::string&) {
        return ptxCalled = true;
    });
    ASSERT_TRUE(HandOff()) << log;
    EXPECT_FALSE(ptxCalled);
    EXPECT_TRUE(fs::exists(state.sessionFolder + "/Reel.RPP"));
    EXPECT_FALSE(fs::exists(AafPath()));
    EXPECT_FALSE(fs::exists(PtxPath()));
    EXPECT_EQ(Kinds(), std::vector<std::string>{"rpp"});
    EXPECT_EQ(delivered[0].path, state.sessionFolder + "/Reel.RPP");
    EXPECT_EQ(EssenceColumn(state.table, &EssenceRow::groupKey), std::vector<int64_t>{-1});
}

// The real writer, from the donors beside the tests, with essence files
// that hold each clip and its handle.
class SessionHandOffProToolsTest : public SessionHandOffTest {
protected:
    void AddEssence(int64_t start, int64_t length, int32_t track) {
        AddClip(start, length, track);
        wavfixture::WavSpec spec;
        // Taken from the row, so the file matches its description: a clip of 24000 samples from
        // offset 0 gets 25000 frames.
        spec.frames = int(state.table.back().fileLength);
        spec.format = SF_FORMAT_WAV | SF_FORMAT_PCM_24;
        ASSERT_TRUE(wavfixture::WriteWav(state.table.back().path, spec));
    }
    std::shared_ptr<PTXSessionOptions> Options(const std::string& folder) {
        auto options = std::make_shared<PTXSessionOptions>();
        options->templatesFolder = folder;
        options->appVersion = "2.4.1";
        return options;
    }
};

TEST_F(SessionHandOffProToolsTest, AWrittenSessionIsDeliveredBesideTheAafWithItsMarkerNotice) {
    AddEssence(96000, 24000, 0);
    AddEssence(120000, 24000, 1);
    // AddClip named the tracks "T", so these names replace them and can be looked for in the
    // written session.
    state.tracks.names = {"Doors", "Wind"};
    // The session starts at 96000. The marker at 0 lies before it and is counted in the note; the
    // one exactly at 96000 still belongs to the session.
    state.markers = {{0, "Before"}, {96000, "Start"}};
    in.ptxOptions = Options(ProgramFolderUtf8() + "/ProTools");
    ASSERT_TRUE(HandOff()) << log;
    EXPECT_EQ(Kinds(), (std::vector<std::string>{"aaf", "ptx"}));
    EXPECT_EQ(journal.written, (std::vector<std::string>{AafPath(), PtxPath()}));
    EXPECT_EQ(Note(), "1 marker is before the Pro Tools session's start, so not in it");
    Ptx::File session;
    ASSERT_TRUE(Ptx::ReadPtxFile(session, PtxPath())) << session.error;
    std::vector<Ptx::SessionTrackEntry> tracks;
    ASSERT_TRUE(Ptx::ReadTrackList(session, *Ptx::TopBlockOfType(session, Ptx::kTrackListType), tracks));
    ASSERT_EQ(tracks.size(), 2u);
    EXPECT_EQ(tracks[0].name, "Doors");
    EXPECT_EQ(tracks[1].name, "Wind");
}

// The writer replaces the earlier session it was handed as set aside, which
// kept its name meanwhile and comes back on a rollback.
TEST_F(SessionHandOffProToolsTest, AnEarlierSessionIsReplacedByTheNewOne) {
    AddEssence(96000, 24000, 0);
    in.ptxOptions = Options(ProgramFolderUtf8() + "/ProTools");
    libtest::WriteFile(PtxPath(), "earlier ptx");
    ASSERT_TRUE(HandOff()) << log;
    EXPECT_EQ(Kinds(), (std::vector<std::string>{"aaf", "ptx"}));
    Ptx::File session;
    EXPECT_TRUE(Ptx::ReadPtxFile(session, PtxPath())) << session.error;
    // The earlier session is still there under its set-aside name after a success, because the run
    // is not over. The rollback below needs it.
    EXPECT_EQ(libtest::ReadFile(PtxPath() + kSetAsideSuffix), "earlier ptx");
    journal.RollbackWavExport();
    EXPECT_EQ(libtest::ReadFile(PtxPath()), "earlier ptx");
}

// An essence file that ends before its clip: the session ends the clip
// there, and the export's note names it.
TEST_F(SessionHandOffProToolsTest, AClipPastItsFileIsNamedInTheNote) {
    AddEssence(96000, 24000, 0);
    wavfixture::WavSpec spec;
    // The clip needs 24000 frames and the file now has 20000, while its row still claims 25000.
    // The shortage of 4000 can therefore be found only by reading the file.
    spec.frames = 20000;
    spec.format = SF_FORMAT_WAV | SF_FORMAT_PCM_24;
    ASSERT_TRUE(wavfixture::WriteWav(state.table.back().path, spec));
    in.ptxOptions = Options(ProgramFolderUtf8() + "/ProTools");
    ASSERT_TRUE(HandOff()) << log;
    EXPECT_EQ(Kinds(), (std::vector<std::string>{"aaf", "ptx"}));
    EXPECT_EQ(Note(), "clip clip0 runs past its file's end, so the Pro Tools session ends it there");
}

TEST_F(SessionHandOffProToolsTest, AFailedSessionKeepsTheAafAndSaysWhy) {
    AddEssence(96000, 24000, 0);
    // Names a place in the temporary folder where no templates were put, so the writer fails
    // before it has a session to write.
    in.ptxOptions = Options(dir.File("no donors here"));
    ASSERT_TRUE(HandOff()) << log;
    EXPECT_EQ(Note(), "Pro Tools session not written: the Pro Tools templates in the application are missing or "
                      "damaged - reinstall it - the AAF beside it is complete");
    EXPECT_EQ(Kinds(), std::vector<std::string>{"aaf"});
    EXPECT_FALSE(fs::exists(PtxPath()));
    aaftest::AafWrittenFile file;
    EXPECT_TRUE(file.Read(AafPath()));
}

// Set once the AAF is complete: the writer's first essence read cancels.
const std::string* g_aafBeforeCancel = nullptr;

// Raises the cancel flag at the first .wav opened for reading once the AAF exists. Reads made
// before that do not trigger it, so the cancel falls within the Pro Tools session. It is a plain
// function and gets the AAF's path through the global pointer.
void CancelAtAWavAfterTheAaf(const char* path) {
    const std::string p = path;
    if (g_aafBeforeCancel && fs::exists(*g_aafBeforeCancel) && p.size() > 4 && p.compare(p.size() - 4, 4, ".wav") == 0)
        GetBackgroundExport().cancelRequested = true;
}

TEST_F(SessionHandOffProToolsTest, ACancelDuringTheAudioFilesLeavesNoSession) {
    AddEssence(96000, 24000, 0);
    in.ptxOptions = Options(ProgramFolderUtf8() + "/ProTools");
    const std::string aaf = AafPath();
    g_aafBeforeCancel = &aaf;
    Platform::detail::SetReadOpenHookForTests(CancelAtAWavAfterTheAaf);
    const bool ok = HandOff();
    // The hook goes first and the pointer after it, since the pointer refers to a local string of
    // this test.
    Platform::detail::SetReadOpenHookForTests(nullptr);
    g_aafBeforeCancel = nullptr;
    EXPECT_FALSE(ok);
    EXPECT_EQ(Failure(), "cancelled");
    EXPECT_TRUE(Note().empty());
    EXPECT_FALSE(fs::exists(PtxPath()));
}

} // namespace

namespace {

int gKillAtStep = 0;

// Called by the journal with the number of steps taken so far. SIGKILL cannot be caught, so no
// destructor or cleanup runs, as in a real crash. A chosen step of 0 lets the run go through to
// its end.
void KillAtChosenStep(int steps) {
    if (steps == gKillAtStep) ::raise(SIGKILL);
}

using libtest::NamesUnder;


// A first "Session + WAV" export, killed after each step its journal takes,
// is after the next start the whole delivery or none of it. The session used
// to go on record only once it existed, as a file the run had found there and
// kept: the recovery removed its audio files and left the session naming them.
class SessionHandOffKillTest : public SessionHandOffTest {
protected:
    void SetUp() override {
        SessionHandOffTest::SetUp();
        // Journals on disk are registered under this folder, so it is moved into the temporary one
        // to keep the tests away from real exports. The old value is copied because setenv may
        // invalidate the pointer, and an unset variable is told apart from an empty one so it can
        // be restored exactly.
        const char* old = std::getenv("APPDATA");
        hadAppData_ = old != nullptr;
        if (hadAppData_) oldAppData_ = old;
        ::setenv("APPDATA", (dir.path / "appdata").c_str(), 1);
    }
    void TearDown() override {
        SetJournalStepHookForTests(nullptr);
        if (hadAppData_)
            ::setenv("APPDATA", oldAppData_.c_str(), 1);
        else
            ::unsetenv("APPDATA");
        SessionHandOffTest::TearDown();
    }
    void KillAtEachStep(bool earlier);
    // In the child: the run as the export job runs it, session first, then the mix.
    void DeliverExport(const fs::path& folder) {
        // 2000 samples match the length AddClip gives the rows used here: 1000 for the clip and
        // 1000 for its handle.
        const std::vector<float> samples(2000, 0.25f);
        ExportJournal run(JournalRole::kRun);
        // Puts the run's journal on disk before a folder or file is made, so that a kill at a
        // later step leaves a record to recover from.
        KeepJournalOnDisk(run, folder.string());
        CurrentJournalScope runScope(run);
        {
            ExportJournal writer(JournalRole::kWriter);
            CurrentJournalScope writerScope(writer);
            state.journal = &writer;
            // The session folder comes before the audio folder inside it, since create_directory
            // makes one level at a time. A folder that already exists is skipped and so not
            // recorded as made by this run. Each step that can fail exits with its own code, 2 to
            // 5, which the parent shows if the child ends early.
            for (const std::string& made : {state.sessionFolder, state.audioFolder}) {
                if (fs::exists(made)) continue;
                if (!fs::create_directory(made) || !NoteJournalFolder(made)) ::_exit(2);
                writer.createdFolders.push_back(made);
            }
            for (const EssenceRow& row : state.table) {
                if (!WriteBWFClipMono(row.path, samples.data(), int64_t(samples.size()), kHandOffRate, 0.0, "")) {
                    ::_exit(3);
                }
                writer.written.push_back(row.path);
            }
            if (!HandOffToSessionWriters(state)) ::_exit(4);
            // Commits the session's files while the run's journal is still open. The mix that
            // follows has a writer journal of its own, and the run counts as successful only at
            // Finish(true), after both.
            writer.Commit();
        }
        {
            ExportJournal writer(JournalRole::kWriter);
            CurrentJournalScope writerScope(writer);
            const std::string mix = (folder / "Reel.wav").string();
            if (!WriteBWFStereo(mix, samples.data(), samples.data(), int64_t(samples.size()), kHandOffRate, 0.0, "", ""))
                ::_exit(5);
            writer.written.push_back(mix);
            writer.Commit();
        }
        run.Finish(true);
    }

    bool hadAppData_ = false;
    std::string oldAppData_;
};

// earlier: the folder holds an earlier delivery, which must keep every name
// until the recovery and come back whole unless the run recorded its success.
void SessionHandOffKillTest::KillAtEachStep(bool earlier) {
    // Compared as an ordered list, so the names stand in sorted order: a dot sorts before a slash,
    // which puts Reel.wav ahead of what is inside Reel.
    const std::vector<std::string> whole = {"Reel",          "Reel.wav",     "Reel/Audio Files", "Reel/Audio Files/clip0.wav",
                                            "Reel/Audio Files/clip1.wav", "Reel/Reel.aaf", "Reel/Reel.ptx"};
    // The Pro Tools session is written as the writer does: a partial file moved over the target.
    in.ptxOptions = std::make_shared<PTXSessionOptions>();
    SetProToolsWriterOverride([](const std::string& path, const PTXSessionOptions& o, std::string& text) {
        libtest::WriteFile(Ptx::PtxPartialPath(path), "new session");
        std::string why;
        // Needs the set-aside name as well as the target, because the target still holds the
        // earlier session under its own name.
        if (Platform::RenameOverSecondName(Ptx::PtxPartialPath(path).c_str(), path.c_str(), o.setAsideCopy.c_str(), &why))
            return true;
        text = why;
        return false;
    });
    constexpr int kMostSteps = 60;
    bool ranToTheEnd = false;
    // Each pass kills one step later, in a folder of its own. If the run takes n steps, passes 1
    // to n are killed and pass n + 1 exits normally, which ends the loop. That last pass is
    // checked like the others.
    for (int step = 1; step <= kMostSteps && !ranToTheEnd; ++step) {
        SCOPED_TRACE("killed after step " + std::to_string(step));
        const fs::path folder = dir.path / ((earlier ? "again" : "first") + std::to_string(step));
        fs::create_directories(folder);
        DeliverInto(folder);
        if (earlier) {
            fs::create_directories(state.audioFolder);
            for (const std::string& name : whole) {
                // The names with an extension are the files; the two without are folders, made
                // just above. Each file holds its own name, so a mix-up between files would show.
                if (fs::path(name).has_extension()) libtest::WriteFile((folder / name).string(), "earlier " + name);
            }
        }
        state.table = EssenceTable{};
        state.tracks = SessionTracks{};
        delivered.clear();
        AddClip(96000, 1000, 0);
        AddClip(97000, 1000, 1);
        // Text still in the buffer would be copied into the child and could be printed twice.
        std::fflush(stdout);
        const pid_t child = ::fork();
        ASSERT_GE(child, 0);
        // The child must leave through _exit. Returning would run the rest of the test and the
        // fixture's teardown in a second process, on the same temporary folder.
        if (child == 0) {
            gKillAtStep = step;
            SetJournalStepHookForTests(KillAtChosenStep);
            DeliverExport(folder);
            ::_exit(0);
        }
        int status = -1;
        ASSERT_EQ(::waitpid(child, &status, 0), child);
        ranToTheEnd = WIFEXITED(status);
        if (ranToTheEnd) {
            ASSERT_EQ(WEXITSTATUS(status), 0);
        } else {
            ASSERT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL) << status;
        }
        if (earlier) {
            for (const std::string& name : whole)
                EXPECT_TRUE(fs::exists(folder / name)) << name << " is missing before the recovery";
        }
        // Half the runs are recovered by the next start, half by the next export into the folder.
        if (step % 2 == 1) RecoverExportsInFolder(folder.string());
        RecoverUnfinishedExports();
        EXPECT_TRUE(NamesUnder(dir.path / "appdata" / "Tessaloom" / kExportJournalRegistryFolder).empty());
        // A folder made just before the kill and not yet on record may stay, empty.
        std::vector<std::string> names = NamesUnder(folder);
        // With no earlier delivery, nothing but folders, or nothing at all, means that the export
        // was undone completely. If even one file is left, the whole delivery has to be there.
        if (!earlier && std::all_of(names.begin(), names.end(), [&](const std::string& n) {
                return fs::is_directory(folder / n);
            })) {
            continue;
        }
        EXPECT_EQ(names, whole);
        // The AAF decides which delivery this is. If it is the earlier one, each of the other
        // files must hold its earlier text too; otherwise the audio and the Pro Tools session must
        // be the new ones.
        if (earlier && libtest::ReadFile(state.sessionFolder + "/Reel.aaf") == "earlier Reel/Reel.aaf") {
            for (const std::string& name : whole) {
                if (fs::path(name).has_extension()) {
                    EXPECT_EQ(libtest::ReadFile((folder / name).string()), "earlier " + name);
                }
            }
            continue;
        }
        aaftest::AafWrittenFile file;
        EXPECT_TRUE(file.Read(state.sessionFolder + "/Reel.aaf"));
        EXPECT_NE(libtest::ReadFile(state.sessionFolder + "/Audio Files/clip0.wav"), "earlier Reel/Audio Files/clip0.wav");
        EXPECT_EQ(libtest::ReadFile(state.sessionFolder + "/Reel.ptx"), "new session");
    }
    EXPECT_TRUE(ranToTheEnd) << "the run takes more than " << kMostSteps << " steps";
}

// Whether the file holds text as the AAF's strings hold it (UTF-16, little-endian).
bool FileNamesText(const std::string& path, const std::string& text) {
    std::string wide;
    // Adds a zero byte after each character, so clip1.wav becomes 18 bytes. This is right for
    // plain ASCII names such as those used here.
    for (char c : text) wide += {c, '\0'};
    return libtest::ReadFile(path).find(wide) != std::string::npos;
}

// Refuses links but lets renames through, so an earlier file can still be set aside, though by
// moving it away from its name.
int RefuseSecondNames(const char*, Platform::detail::WriteStage stage) {
    return stage == Platform::detail::WriteStage::kLink ? EPERM : 0;
}

// Over an earlier delivery whose session names an audio file the new one does
// not: a run killed at any step ends, after the recovery, as the earlier
// delivery whole or the new one whole, never with the earlier session's
// unused essence beside the new session (a run killed after recording its
// success used to get it back). On a volume with second names and on one
// without (exFAT, FAT, SMB), where the earlier files leave their names while
// the run lasts.
TEST_F(SessionHandOffKillTest, ARunOverAnEarlierSessionKilledAtAnyStepEndsAsOneDeliveryOrTheOther) {
    const std::vector<std::string> earlierNames = {"Reel",
                                                   "Reel.wav",
                                                   "Reel/Audio Files",
                                                   "Reel/Audio Files/clip0.wav",
                                                   "Reel/Audio Files/old take.wav",
                                                   "Reel/Reel.aaf",
                                                   "Reel/Reel.ptx"};
    const std::vector<std::string> newNames = {"Reel",          "Reel.wav",     "Reel/Audio Files", "Reel/Audio Files/clip0.wav",
                                               "Reel/Audio Files/clip1.wav", "Reel/Reel.aaf", "Reel/Reel.ptx"};
    in.ptxOptions = std::make_shared<PTXSessionOptions>();
    SetProToolsWriterOverride([](const std::string& path, const PTXSessionOptions& o, std::string& text) {
        libtest::WriteFile(Ptx::PtxPartialPath(path), "session");
        if (Platform::RenameOverSecondName(Ptx::PtxPartialPath(path).c_str(), path.c_str(), o.setAsideCopy.c_str(), &text))
            return true;
        return false;
    });
    // Runs one export in a child and returns its wait status. The fault hook is set inside the
    // child, so the recovery in the parent is not affected by it.
    const auto runInChild = [&](int killAt, bool links) {
        std::fflush(stdout);
        const pid_t child = ::fork();
        if (child == 0) {
            if (!links) Platform::detail::SetWriteFaultHookForTests(RefuseSecondNames);
            gKillAtStep = killAt;
            SetJournalStepHookForTests(KillAtChosenStep);
            DeliverExport(fs::path(in.outPath));
            ::_exit(0);
        }
        int status = -1;
        ::waitpid(child, &status, 0);
        return status;
    };
    const auto table = [&](const std::vector<const char*>& clips) {
        state.table = EssenceTable{};
        state.tracks = SessionTracks{};
        for (const char* name : clips) {
            // The table's size is read before the row is added, so the first clip goes to 96000 on
            // track 0 and the second to 97000 on track 1. The name and path AddClip chose are then
            // replaced by the given ones.
            AddClip(96000 + int64_t(state.table.size()) * 1000, 1000, int32_t(state.table.size()));
            state.table.back().name = name;
            state.table.back().path = state.audioFolder + "/" + name;
        }
    };
    constexpr int kMostSteps = 60;
    for (const bool links : {true, false}) {
        bool ranToTheEnd = false;
        for (int step = 1; step <= kMostSteps && !ranToTheEnd; ++step) {
            SCOPED_TRACE(std::string(links ? "with" : "without") + " second names, killed after step " +
                         std::to_string(step));
            const fs::path folder = dir.path / ((links ? "links" : "nolinks") + std::to_string(step));
            fs::create_directories(folder);
            DeliverInto(folder);
            // The earlier delivery, made whole by a run of its own.
            table({"clip0.wav", "old take.wav"});
            // Step 0 never matches, so this run finishes. The earlier delivery is thus made by a
            // real export, with an AAF that truly names its audio files.
            int status = runInChild(0, true);
            ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
            ASSERT_EQ(NamesUnder(folder), earlierNames);
            table({"clip0.wav", "clip1.wav"});
            status = runInChild(step, links);
            ranToTheEnd = WIFEXITED(status);
            if (ranToTheEnd) {
                ASSERT_EQ(WEXITSTATUS(status), 0);
            } else {
                ASSERT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL) << status;
            }
            if (step % 2 == 1) RecoverExportsInFolder(folder.string());
            RecoverUnfinishedExports();
            const std::vector<std::string> names = NamesUnder(folder);
            // The two lists differ only in old take.wav against clip1.wav. A folder holding both
            // files, or neither, matches neither list and fails here.
            EXPECT_TRUE(names == earlierNames || names == newNames) << ::testing::PrintToString(names);
            aaftest::AafWrittenFile file;
            EXPECT_TRUE(file.Read(state.sessionFolder + "/Reel.aaf"));
            // The session names the audio files beside it.
            const bool isNew = names == newNames;
            // The right files in the folder are not enough; the AAF beside them has to name the
            // same ones. The check uses the two names that differ, as clip0.wav belongs to both
            // deliveries.
            EXPECT_EQ(FileNamesText(state.sessionFolder + "/Reel.aaf", "clip1.wav"), isNew);
            EXPECT_EQ(FileNamesText(state.sessionFolder + "/Reel.aaf", "old take.wav"), !isNew);
        }
        // Fails if the limit was reached before a run finished, since the later steps would then
        // have gone untested.
        EXPECT_TRUE(ranToTheEnd) << "the run takes more than " << kMostSteps << " steps";
    }
}

TEST_F(SessionHandOffKillTest, AFirstSessionAndWavExportKilledAtAnyStepIsWholeOrGone) { KillAtEachStep(false); }

TEST_F(SessionHandOffKillTest, AnExportOverAnEarlierOneKilledAtAnyStepNeverLeavesANameEmpty) { KillAtEachStep(true); }

}  // namespace
