// An export killed at any point leaves every target, after the next start or
// the next export into its folder, either as it was before the run or as the
// run's complete file, and nothing else behind.
#include "delivery/ExportJournalFile.h"

#include <gtest/gtest.h>
#include <sndfile.h>
#include <sys/time.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <csignal>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "delivery/BroadcastWav.h"
#include "delivery/ExportJournal.h"
#include "delivery/NeverClipGain.h"
#include "delivery/WavExport.h"
#include "library/TempDir.h"
#include "platform/FileSystem.h"

namespace {

namespace fs = std::filesystem;

constexpr int64_t kRunFrames = 48000;
constexpr int kRunRate = 48000;
constexpr const char* kOldMix = "the mix delivered last week";
constexpr const char* kOldTrack = "the track delivered last week";

enum class KillPoint {
    kMixSetAside,       // the old mix moved away, the new one not begun
    kMixHalfWritten,    // the new mix half written
    kMixWritten,        // the new mix in place, the old one set aside
    kStemHalfWritten,   // a file with no earlier one, half written
    kCommitted,         // the writer handed its files to the run
    kHalfBroughtToGain, // a file's common gain being applied
    kSucceededRecorded, // the run's success on disk, its set-aside copies still there
    kNever,             // the run ends by itself
};

struct KillCase {
    KillPoint point;
    bool viaStart;   // recovered by the next start (else by the next export into the folder)
    bool delivered;  // the targets end as the run's files
};

struct RunPaths {
    std::string folder, mix, track, tracksFolder, stem;
};

RunPaths PathsIn(const fs::path& folder) {
    RunPaths p;
    p.folder = (folder / "Delivery").string();
    p.mix = p.folder + "/Reel.wav";
    p.track = p.folder + "/Reel - Track 1.wav";
    p.tracksFolder = p.folder + "/Stems";
    p.stem = p.tracksFolder + "/Reel - FX.wav";
    return p;
}

std::vector<float> Tone(float scale) {
    std::vector<float> v(static_cast<size_t>(kRunFrames));
    for (size_t i = 0; i < v.size(); ++i) v[i] = scale * float((i % 97) + 1) / 97.0f;
    return v;
}

void KillHereIf(KillPoint here, KillPoint chosen) {
    if (here == chosen) ::raise(SIGKILL);
}

// What an export run does with its files, in the child: dies at point.
void RunExportUntil(const RunPaths& p, KillPoint point) {
    const std::vector<float> left = Tone(0.5f), right = Tone(0.25f);
    ExportJournal run(JournalRole::kRun);
    KeepJournalOnDisk(run, p.folder);
    CurrentJournalScope runScope(run);
    {
        ExportJournal writer;
        CurrentJournalScope writerScope(writer);
        BwfFileSpec spec;
        spec.path = p.mix;
        spec.channels = 2;
        spec.sampleRate = kRunRate;
        BwfBlockWriter mix;
        if (!OpenBwfBlockWriter(mix, BwfWriterKind::kStereo, spec, kRunFrames, 0.5f)) ::_exit(2);
        KillHereIf(KillPoint::kMixSetAside, point);
        const float* channels[2] = {left.data(), right.data()};
        AppendBwfBlock(mix, channels, kRunFrames / 2);
        KillHereIf(KillPoint::kMixHalfWritten, point);
        const float* rest[2] = {left.data() + kRunFrames / 2, right.data() + kRunFrames / 2};
        AppendBwfBlock(mix, rest, kRunFrames - kRunFrames / 2);
        if (!CloseBwfBlockWriter(mix)) ::_exit(3);
        writer.written.push_back(p.mix);
        if (!WriteBWFStereo(p.track, left.data(), right.data(), kRunFrames, kRunRate, 0.0, "", "")) ::_exit(4);
        writer.written.push_back(p.track);
        KillHereIf(KillPoint::kMixWritten, point);
        if (!MakeJournalledFolder(p.tracksFolder, writer.createdFolders, "no folder")) ::_exit(5);
        BwfBlockWriter stem;
        spec.path = p.stem;
        if (!OpenBwfBlockWriter(stem, BwfWriterKind::kStereo, spec, kRunFrames, 0.5f)) ::_exit(6);
        AppendBwfBlock(stem, channels, kRunFrames / 2);
        KillHereIf(KillPoint::kStemHalfWritten, point);
        AppendBwfBlock(stem, rest, kRunFrames - kRunFrames / 2);
        if (!CloseBwfBlockWriter(stem)) ::_exit(7);
        writer.written.push_back(p.stem);
        writer.Commit();
    }
    KillHereIf(KillPoint::kCommitted, point);
    if (point == KillPoint::kHalfBroughtToGain) {
        // The kill lands inside the scaled copy: its temporary exists, the target is untouched.
        // A timer in this process kills it: a forked killer would share the journal's lock
        // and could still hold it when the recovery looks.
        struct sigaction die {};
        die.sa_handler = [](int) { ::raise(SIGKILL); };
        ::sigaction(SIGALRM, &die, nullptr);
        itimerval soon{};
        soon.it_value.tv_usec = 1000;
        ::setitimer(ITIMER_REAL, &soon, nullptr);
        for (;;) BringFileToGain(p.track, 0.5f);
    }
    if (!BringFileToGain(p.track, 0.5f)) ::_exit(8);
    NoteJournalSucceeded(run);
    KillHereIf(KillPoint::kSucceededRecorded, point);
    run.Finish(true);
}

// The exit status of a child that runs the export and dies at point; -1 when it could not run.
int StatusOfRunKilledAt(const RunPaths& p, KillPoint point) {
    const pid_t child = ::fork();
    if (child == 0) {
        RunExportUntil(p, point);
        ::_exit(0);
    }
    int status = -1;
    if (child < 0 || ::waitpid(child, &status, 0) != child) return -1;
    return status;
}

int64_t FramesOf(const std::string& path) {
    SF_INFO info{};
    SNDFILE* file = sf_open(path.c_str(), SFM_READ, &info);
    if (file == nullptr) return -1;
    sf_close(file);
    return info.frames;
}

using libtest::NamesUnder;

constexpr KillCase kKillCases[] = {
    {KillPoint::kMixSetAside, false, false},      {KillPoint::kMixHalfWritten, true, false},
    {KillPoint::kMixWritten, false, false},       {KillPoint::kStemHalfWritten, true, false},
    {KillPoint::kCommitted, false, false},        {KillPoint::kHalfBroughtToGain, true, false},
    {KillPoint::kSucceededRecorded, true, true},  {KillPoint::kSucceededRecorded, false, true},
    {KillPoint::kNever, true, true},
};

}  // namespace

class ExportJournalFileTest : public ::testing::Test {
protected:
    void ExpectRecoveredAfterKill(const KillCase& c, const RunPaths& p);
    void SetUp() override {
        const char* old = std::getenv("APPDATA");
        hadAppData_ = old != nullptr;
        if (hadAppData_) oldAppData_ = old;
        ::setenv("APPDATA", (dir_.path / "appdata").c_str(), 1);
    }
    void TearDown() override {
        if (hadAppData_)
            ::setenv("APPDATA", oldAppData_.c_str(), 1);
        else
            ::unsetenv("APPDATA");
    }

    libtest::TempDir dir_;
    bool hadAppData_ = false;
    std::string oldAppData_;
};

TEST_F(ExportJournalFileTest, EveryTargetIsTheEarlierFileOrTheWholeNewOne) {
    for (size_t n = 0; n < std::size(kKillCases); ++n) {
        SCOPED_TRACE("case " + std::to_string(n));
        const KillCase& c = kKillCases[n];
        const RunPaths p = PathsIn(dir_.path / std::to_string(n));
        ExpectRecoveredAfterKill(c, p);
    }
}

void ExportJournalFileTest::ExpectRecoveredAfterKill(const KillCase& c, const RunPaths& p) {
    fs::create_directories(p.folder);
    libtest::WriteFile(p.mix, kOldMix);
    libtest::WriteFile(p.track, kOldTrack);

    const int status = StatusOfRunKilledAt(p, c.point);
    if (c.point == KillPoint::kNever) {
        ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
    } else {
        ASSERT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL) << status;
    }
    // Between the kill and the recovery each delivered name holds a whole file, the earlier or the new.
    for (const std::string& path : {p.mix, p.track}) {
        const std::string bytes = libtest::ReadFile(path);
        EXPECT_TRUE(bytes == kOldMix || bytes == kOldTrack || FramesOf(path) == kRunFrames) << path;
    }

    if (c.viaStart) {
        const std::vector<std::string> folders = RecoverUnfinishedExports();
        EXPECT_EQ(folders.size(), c.point == KillPoint::kNever ? 0u : 1u);
    } else {
        EXPECT_EQ(RecoverExportsInFolder(p.folder), c.point == KillPoint::kNever ? 0 : 1);
    }
    EXPECT_TRUE(NamesUnder(dir_.path / "appdata" / "Tessaloom" / kExportJournalRegistryFolder).empty());

    if (c.delivered) {
        EXPECT_EQ(FramesOf(p.mix), kRunFrames);
        EXPECT_EQ(FramesOf(p.track), kRunFrames);
        EXPECT_EQ(FramesOf(p.stem), kRunFrames);
        EXPECT_EQ(NamesUnder(p.folder),
                  (std::vector<std::string>{"Reel - Track 1.wav", "Reel.wav", "Stems", "Stems/Reel - FX.wav"}));
    } else {
        EXPECT_EQ(libtest::ReadFile(p.mix), kOldMix);
        EXPECT_EQ(libtest::ReadFile(p.track), kOldTrack);
        EXPECT_EQ(NamesUnder(p.folder), (std::vector<std::string>{"Reel - Track 1.wav", "Reel.wav"}));
    }
    // A second recovery finds nothing more to do.
    EXPECT_EQ(RecoverExportsInFolder(p.folder), 0);
    EXPECT_TRUE(RecoverUnfinishedExports().empty());
}

TEST_F(ExportJournalFileTest, ARunStillGoingIsLeftAlone) {
    const RunPaths p = PathsIn(dir_.path);
    fs::create_directories(p.folder);
    libtest::WriteFile(p.mix, kOldMix);
    {
        ExportJournal run(JournalRole::kRun);
        KeepJournalOnDisk(run, p.folder);
        CurrentJournalScope scope(run);
        SetAsidePrevious(run, p.mix);
        libtest::WriteFile(p.mix, "the new mix");
        run.written.push_back(p.mix);
        EXPECT_EQ(RecoverExportsInFolder(p.folder), 0);
        EXPECT_TRUE(RecoverUnfinishedExports().empty());
        EXPECT_EQ(libtest::ReadFile(p.mix), "the new mix");
        EXPECT_EQ(libtest::ReadFile(p.mix + kSetAsideSuffix), kOldMix);
        run.Finish(false);
    }
    EXPECT_EQ(libtest::ReadFile(p.mix), kOldMix);
    EXPECT_EQ(NamesUnder(p.folder), std::vector<std::string>{"Reel.wav"});
}

TEST_F(ExportJournalFileTest, AFileReplacedWithoutASetAsideCopyIsKept) {
    const RunPaths p = PathsIn(dir_.path);
    fs::create_directories(p.folder);
    libtest::WriteFile(p.mix, kOldMix);
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        // A writer outside any writer journal replaces the file for good.
        ExportJournal run(JournalRole::kRun);
        KeepJournalOnDisk(run, p.folder);
        CurrentJournalScope scope(run);
        const std::vector<float> tone = Tone(0.5f);
        if (!WriteBWFStereo(p.mix, tone.data(), tone.data(), kRunFrames, kRunRate, 0.0, "", "")) ::_exit(2);
        ::raise(SIGKILL);
    }
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL) << status;
    EXPECT_EQ(RecoverExportsInFolder(p.folder), 1);
    EXPECT_EQ(FramesOf(p.mix), kRunFrames);
    EXPECT_EQ(NamesUnder(p.folder), std::vector<std::string>{"Reel.wav"});
}

TEST_F(ExportJournalFileTest, ARunOnADriveNotMountedIsRecoveredWhenItIsBack) {
    const RunPaths p = PathsIn(dir_.path);
    fs::create_directories(p.folder);
    libtest::WriteFile(p.mix, kOldMix);
    libtest::WriteFile(p.track, kOldTrack);
    const int status = StatusOfRunKilledAt(p, KillPoint::kMixHalfWritten);
    ASSERT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL) << status;
    const std::string away = p.folder + " (unmounted)";
    fs::rename(p.folder, away);
    EXPECT_TRUE(RecoverUnfinishedExports().empty());
    fs::rename(away, p.folder);
    EXPECT_EQ(RecoverUnfinishedExports(), std::vector<std::string>{p.folder});
    EXPECT_EQ(libtest::ReadFile(p.mix), kOldMix);
    EXPECT_EQ(NamesUnder(p.folder), (std::vector<std::string>{"Reel - Track 1.wav", "Reel.wav"}));
}

TEST_F(ExportJournalFileTest, ARecoveryWithoutAJournalTouchesNothing) {
    const RunPaths p = PathsIn(dir_.path);
    fs::create_directories(p.folder);
    libtest::WriteFile(p.mix, kOldMix);
    libtest::WriteFile(p.mix + kSetAsideSuffix, "a copy the user keeps");
    EXPECT_EQ(RecoverExportsInFolder(p.folder), 0);
    EXPECT_EQ(RecoverExportsInFolder(p.folder + "/none"), 0);
    EXPECT_EQ(NamesUnder(p.folder), (std::vector<std::string>{"Reel.wav", "Reel.wav.qx-previous"}));
}

// A kill while the run's registry entry was being written leaves its
// temporary: the next start sweeps it once its process has ended, and leaves
// a live process's alone.
TEST_F(ExportJournalFileTest, ARegistryTemporaryOfAnEndedProcessIsSweptAtStart) {
    const fs::path registry = dir_.path / "appdata" / "Tessaloom" / kExportJournalRegistryFolder;
    fs::create_directories(registry);
    const pid_t ended = ::fork();
    ASSERT_GE(ended, 0);
    if (ended == 0) ::_exit(0);
    int status = 0;
    ASSERT_EQ(::waitpid(ended, &status, 0), ended);
    // Another process still running (another window of the program) is left alone too.
    const pid_t running = ::fork();
    ASSERT_GE(running, 0);
    if (running == 0) {
        ::pause();
        ::_exit(0);
    }
    const std::string dead = "0123456789abcdef.tmp" + std::to_string(ended) + "_3";
    const std::string live = "0123456789abcdef.tmp" + std::to_string(::getpid()) + "_4";
    const std::string other = "0123456789abcdef.tmp" + std::to_string(running) + "_5";
    libtest::WriteFile((registry / dead).string(), (dir_.path / ".tessaloom-export-1-").string());
    libtest::WriteFile((registry / live).string(), "");
    libtest::WriteFile((registry / other).string(), "");
    EXPECT_TRUE(RecoverUnfinishedExports().empty());
    ::kill(running, SIGKILL);
    ASSERT_EQ(::waitpid(running, &status, 0), running);
    std::vector<std::string> kept = {live, other};
    std::sort(kept.begin(), kept.end());
    EXPECT_EQ(NamesUnder(registry), kept);
}

// A journal that cannot be kept stops the run: no writer writes a file it
// could not put on record (they used to go on unjournaled, with a log line).
TEST_F(ExportJournalFileTest, AJournalThatCannotBeKeptStopsEveryWriter) {
    const std::string notAFolder = dir_.Write("Delivery", "a file where the journal's folder should be");
    const std::string mix = (dir_.path / "Reel.wav").string();
    const std::vector<float> tone = Tone(0.5f);
    ExportJournal run(JournalRole::kRun);
    KeepJournalOnDisk(run, notAFolder);
    CurrentJournalScope runScope(run);
    ExportJournal writer;
    CurrentJournalScope writerScope(writer);
    testing::internal::CaptureStdout();
    EXPECT_FALSE(WriteBWFStereo(mix, tone.data(), tone.data(), kRunFrames, kRunRate, 0.0, "", ""));
    EXPECT_FALSE(NoteJournalFolder((dir_.path / "Stems").string()));
    testing::internal::GetCapturedStdout();
    EXPECT_TRUE(RunJournalFailed());
    std::vector<std::string> left;
    for (const auto& entry : fs::directory_iterator(dir_.path)) left.push_back(entry.path().filename().string());
    std::sort(left.begin(), left.end());
    EXPECT_EQ(left, (std::vector<std::string>{"Delivery", "appdata"}));
    EXPECT_TRUE(NamesUnder(dir_.path / "appdata" / "Tessaloom" / kExportJournalRegistryFolder).empty());
}

namespace {

int RefuseLinks(const char*, Platform::detail::WriteStage stage) {
    return stage == Platform::detail::WriteStage::kLink ? EPERM : 0;
}

}  // namespace

// A run killed after it recorded its success is finished as it would have
// finished: a file it set aside to retire (an earlier session's essence the
// new one no longer names) stays gone, and one it put back (its new file given
// up) stays back. The retired file used to come back beside the new session.
// On a volume without second names (exFAT, FAT, SMB) as on one with them.
TEST_F(ExportJournalFileTest, ARunKilledAfterItsSuccessEndsAsItWouldHaveEnded) {
    for (const bool links : {true, false}) {
        SCOPED_TRACE(links ? "with second names" : "without second names");
        const RunPaths p = PathsIn(dir_.path / (links ? "links" : "nolinks"));
        const std::string retired = p.folder + "/old take.wav";
        fs::create_directories(p.folder);
        libtest::WriteFile(p.mix, kOldMix);
        libtest::WriteFile(p.track, kOldTrack);
        libtest::WriteFile(retired, "essence only the earlier session named");
        const pid_t child = ::fork();
        ASSERT_GE(child, 0);
        if (child == 0) {
            if (!links) Platform::detail::SetWriteFaultHookForTests(RefuseLinks);
            ExportJournal run(JournalRole::kRun);
            KeepJournalOnDisk(run, p.folder);
            CurrentJournalScope runScope(run);
            {
                ExportJournal writer;
                CurrentJournalScope writerScope(writer);
                if (!SetAsidePrevious(writer, p.mix, SetAsideWay::kKeepNameUntilReplaced) ||
                    !SetAsidePrevious(writer, p.track, SetAsideWay::kKeepNameUntilReplaced) ||
                    !SetAsidePrevious(writer, retired))
                    ::_exit(2);
                libtest::WriteFile(p.mix + ".new", "the new mix");
                fs::rename(p.mix + ".new", p.mix);
                writer.written.push_back(p.mix);
                // The new track was given up: the earlier one goes back and stays.
                if (!PutBackSetAside(writer, p.track)) ::_exit(3);
                writer.Commit();
            }
            NoteJournalSucceeded(run);
            ::raise(SIGKILL);
        }
        int status = 0;
        ASSERT_EQ(::waitpid(child, &status, 0), child);
        ASSERT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL) << status;
        EXPECT_EQ(RecoverExportsInFolder(p.folder), 1);
        EXPECT_EQ(libtest::ReadFile(p.mix), "the new mix");
        EXPECT_EQ(libtest::ReadFile(p.track), kOldTrack);
        EXPECT_EQ(NamesUnder(p.folder), (std::vector<std::string>{"Reel - Track 1.wav", "Reel.wav"}));
    }
}

// Without second names an earlier file leaves its name while the run lasts;
// a run that fails, killed or not, puts it back.
TEST_F(ExportJournalFileTest, WithoutSecondNamesAFailedRunPutsEveryEarlierFileBack) {
    const RunPaths p = PathsIn(dir_.path);
    fs::create_directories(p.folder);
    libtest::WriteFile(p.mix, kOldMix);
    Platform::detail::SetWriteFaultHookForTests(RefuseLinks);
    {
        ExportJournal run(JournalRole::kRun);
        KeepJournalOnDisk(run, p.folder);
        CurrentJournalScope scope(run);
        EXPECT_TRUE(SetAsidePrevious(run, p.mix, SetAsideWay::kKeepNameUntilReplaced));
        EXPECT_FALSE(fs::exists(p.mix)) << "moved, not linked";
        EXPECT_EQ(libtest::ReadFile(p.mix + kSetAsideSuffix), kOldMix);
        libtest::WriteFile(p.mix, "the new mix");
        run.written.push_back(p.mix);
        run.Finish(false);
    }
    Platform::detail::SetWriteFaultHookForTests(nullptr);
    EXPECT_EQ(libtest::ReadFile(p.mix), kOldMix);
    EXPECT_EQ(NamesUnder(p.folder), std::vector<std::string>{"Reel.wav"});

    const int status = [&] {
        const pid_t child = ::fork();
        if (child == 0) {
            Platform::detail::SetWriteFaultHookForTests(RefuseLinks);
            RunExportUntil(p, KillPoint::kMixWritten);
            ::_exit(0);
        }
        int s = -1;
        ::waitpid(child, &s, 0);
        return s;
    }();
    ASSERT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL) << status;
    EXPECT_EQ(RecoverExportsInFolder(p.folder), 1);
    EXPECT_EQ(libtest::ReadFile(p.mix), kOldMix);
    EXPECT_EQ(NamesUnder(p.folder), std::vector<std::string>{"Reel.wav"});
}
