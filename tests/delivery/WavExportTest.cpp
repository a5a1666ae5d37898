/*
 * Runs ExportWAV against a temporary folder and checks what it settles, writes, reports and
 * undoes. Most tests replace the body of a target kind with one that records the run it is handed,
 * so range, timecode, names and gain mode can be read without rendering audio. Others install a
 * body that writes short files, or leave the built-in one in place, to follow files, records and
 * cleanup on disk. Replaced bodies, the reverb renderer and the run report outlive a single call,
 * so the fixture resets them around each test.
 */
#include "delivery/WavExport.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <cmath>
#include <filesystem>

#include "delivery/DeliveryWriterFixture.h"
#include "delivery/ExportRequest.h"
#include "delivery/ExportRunReport.h"
#include "engine/AudioMixerState.h"
#include "engine/FrozenMixerView.h"

namespace {

namespace fs = std::filesystem;

// At this rate the expected frame counts stay whole: 10 seconds are 480000 frames.
constexpr int kWavTestRate = 48000;

// Holds the arguments of one ExportWAV call as members, so that a test changes just the option it
// is about and then calls Export. What a capturing body saw is kept in the seen members for the
// checks after the call.
class WavExportTest : public deliverytest::DeliveryWriterTest {
protected:
    void SetUp() override {
        DeliveryWriterTest::SetUp();
        ResetExportRunReport();
        // Without ready voices the export returns 0 before it reaches a body, which would make the
        // other tests fail for the wrong reason.
        mixer_->voicesReady.store(true);
        request_.destFolder = dir_.File("Reel 2");
        options_.name = "Reel";
        // A rate of 0 leaves the start time unrounded, so tests that set no rate compare time
        // references with the plain range start.
        options_.fps = 0.0f;
        options_.outFiles = &files_;
    }
    void TearDown() override {
        // An empty function puts the built-in body back. The capturing bodies hold a pointer to
        // this fixture, so one left installed would be called after the fixture is gone. The loop
        // relies on the target kinds being consecutive numbers.
        for (int32_t kind = kWavTargetMixdown; kind <= kWavTargetClips; ++kind) SetWavTargetBody(kind, {});
        SetWavReverbRender({});
        ResetExportRunReport();
        DeliveryWriterTest::TearDown();
    }
    // The defaults of -1 mean that no In or Out is set, so the whole length is exported.
    int Export(float length, float in = -1.0f, float out = -1.0f) {
        return ExportWAV(request_, layers_, view_, kWavTestRate, layout_, length, options_, in, out);
    }
    // A body that keeps what the call settled and writes nothing.
    void CaptureBody(int32_t kind, int result = 0) {
        // The run is copied because the reference belongs to the call. Gain mode and the RF64
        // permission are read inside the body, since ExportWAV puts both back before it returns.
        // The result stands for the number of files written, although nothing is.
        SetWavTargetBody(kind, [this, result](WavTargetRun& run) {
            seen_ = run;
            seenMode_ = GetThreadExportState().gainMode;
            seenRf64_ = Rf64Allowed();
            ++bodyCalls_;
            return result;
        });
    }
    // A body writing n short stereo files, then failing when asked to.
    void WritingBody(int32_t kind, int n, bool failAfter) {
        // Names are made unique against run.usedNames, so ten clips with one stem reach "clip 10".
        // Each path goes into run.written once its file is complete. With failAfter the body
        // returns -1 after all n files are on disk, so the caller has real files to remove.
        SetWavTargetBody(kind, [n, failAfter](WavTargetRun& run) {
            const std::vector<float> samples(480, 0.25f);
            for (int i = 0; i < n; ++i) {
                const std::string name = UniqueFileName(run.usedNames, "clip");
                const std::string path = run.folder + name + ".wav";
                const PrintIdentity identity = NewFileIdentity(run, "clip", 2);
                const bool ok = WriteBWFStereo(path, samples.data(), samples.data(), 480, run.sampleRate, 0.0, name, "");
                AddExportedFile(run, identity, ok ? path : std::string(), "clip", 2, "stereo", 0.01, 0.0, 0);
                if (!ok) return -1;
                run.written.push_back(path);
            }
            return failAfter ? -1 : n;
        });
    }
    void ReverbOfOneSecond() {
        // The options keep a pointer to these parameters, so they are static to outlive this
        // function.
        static const ReverbParams kOn = [] {
            ReverbParams p;
            p.enabled = true;
            return p;
        }();
        options_.writeReverbStem = true;
        options_.reverb = &kOn;
        SetWavReverbRender([](const WavTargetRun& run, std::vector<float>& left, std::vector<float>& right) {
            // The buffers hold one second whatever the range is, which lets a test tell the length
            // of the rendered reverb from the length of the export.
            left.assign(size_t(run.sampleRate), 0.1f);
            right.assign(size_t(run.sampleRate), -0.1f);
            return true;
        });
    }

    FrozenMixerView view_;
    // Borrowed from view_, which has to be declared first: members are initialised in order of
    // declaration.
    AudioMixerState* mixer_ = view_.mixer.get();
    ExportRequest request_;
    std::vector<ResultBlock> layers_;
    TrackLayout layout_;
    WavTargetOptions options_;
    std::vector<ExportedFile> files_;
    WavTargetRun seen_;
    int seenMode_ = -1;
    bool seenRf64_ = false;
    int bodyCalls_ = 0;
};

// A work area counts when In is set and Out lies after it: 10 to 20 gives 10 x 48000 = 480000
// frames from 10. In the last case In is unset, so Out at 1 is ignored and all 2 seconds, 96000
// frames, are exported.
TEST_F(WavExportTest, TheRangeIsTheWorkAreaOrTheWholeProject) {
    struct Case {
        float length, in, out;
        int64_t frames;
        float start;
    } cases[] = {
        {60.0f, 10.0f, 20.0f, 480000, 10.0f},
        {60.0f, 20.0f, 20.0f, 2880000, 0.0f},  // Out not after In: from 0
        {2.0f, -1.0f, 1.0f, 96000, 0.0f},
    };
    CaptureBody(kWavTargetMixdown);
    for (const Case& c : cases) {
        bodyCalls_ = 0;
        Export(c.length, c.in, c.out);
        ASSERT_EQ(bodyCalls_, 1) << c.in;
        EXPECT_EQ(seen_.frames, c.frames) << c.in;
        EXPECT_EQ(seen_.rangeStart, c.start) << c.in;
        EXPECT_EQ(seen_.timeReference, double(c.start)) << c.in;
    }
    // 480000 frames x 2 channels x 3 bytes of 24-bit audio.
    EXPECT_EQ(EstimateLargestWavFile(kWavTargetMixdown, 480000, kLayoutCodeStereo, *mixer_, false), 2880000);
}

// An empty range and voices that are not ready both count as nothing to do: the result is 0 and no
// failure reason is recorded.
TEST_F(WavExportTest, NothingIsRenderedWithoutARangeOrReadyVoices) {
    CaptureBody(kWavTargetMixdown, 1);
    EXPECT_EQ(Export(0.0f), 0);
    mixer_->voicesReady.store(false);
    EXPECT_EQ(Export(10.0f), 0);
    EXPECT_EQ(bodyCalls_, 0);
    EXPECT_EQ(GetExportRunReport().failureReason, "");
}

TEST_F(WavExportTest, TheLargestFileFollowsTheTargetKind) {
    CachedAudio loud, muted;
    loud.length = 1000;
    muted.length = 5000;
    muted.muted = true;
    mixer_->voices = {loud, muted};
    // Mixdown and stems take the layout's channels: 100 x 6 x 3 = 1800 and 100 x 12 x 3 = 3600.
    // Tracks are counted as mono, 100 x 3. Clips ignore the range and take the longest voice that
    // is not muted, in stereo: 1000 x 2 x 3 = 6000; the muted one would have given 30000.
    EXPECT_EQ(EstimateLargestWavFile(kWavTargetMixdown, 100, kLayoutCode51, *mixer_, false), 1800);
    EXPECT_EQ(EstimateLargestWavFile(kWavTargetStems, 100, kLayoutCode714, *mixer_, false), 3600);
    EXPECT_EQ(EstimateLargestWavFile(kWavTargetTracks, 100, kLayoutCode51, *mixer_, false), 300);
    EXPECT_EQ(EstimateLargestWavFile(kWavTargetClips, 100, kLayoutCode51, *mixer_, false), 6000);
    // The wet stem comes in the target's layout: six channels for 5.1.
    EXPECT_EQ(EstimateLargestWavFile(kWavTargetTracks, 10000, kLayoutCode51, *mixer_, true), 180000);
    EXPECT_EQ(EstimateLargestWavFile(kWavTargetTracks, 10000, kLayoutCodeStereo, *mixer_, true), 60000);
}

bool HundredMiBFree(const std::string&, uint64_t& available) {
    available = uint64_t(100) << 20;
    return true;
}

// One pebibyte, so the outcome does not depend on the disk of the machine that runs the test.
bool PlentyFree(const std::string&, uint64_t& available) {
    available = uint64_t(1) << 50;
    return true;
}

TEST_F(WavExportTest, AFileLargerThanTheFreeSpaceIsRefusedBeforeAnyRender) {
    SetDeliveryFreeSpaceQueryForTests(HundredMiBFree);
    CaptureBody(kWavTargetMixdown, 1);
    // 150 MiB of 24-bit stereo: 26,214,400 frames.
    EXPECT_EQ(Export(26214400.0f / kWavTestRate), 0);
    EXPECT_EQ(bodyCalls_, 0);
    // The message counts in units of 1024 x 1024 bytes: 26,214,400 frames x 6 bytes are
    // 157,286,400 bytes, shown as 150 MB.
    EXPECT_EQ(GetExportRunReport().failureReason,
              "disk full (100 MB free, a single file needs 150 MB) - WAV export refused before rendering");
    ResetExportRunReport();
    EXPECT_EQ(Export(1.0f), 1);
    EXPECT_EQ(GetExportRunReport().failureReason, "");
}

TEST_F(WavExportTest, AReadOnlyFolderIsNamedAsSuchBeforeAnyRender) {
    if (::geteuid() == 0) GTEST_SKIP() << "the superuser writes into read-only folders";
    fs::create_directories(request_.destFolder);
    fs::permissions(request_.destFolder, fs::perms::owner_read | fs::perms::owner_exec);
    CaptureBody(kWavTargetMixdown, 1);
    EXPECT_EQ(Export(1.0f), 0);
    // Write permission has to come back before the test ends, or files could no longer be created
    // or removed in the folder.
    fs::permissions(request_.destFolder, fs::perms::owner_all);
    EXPECT_EQ(bodyCalls_, 0);
    EXPECT_EQ(GetExportRunReport().failureReason,
              "the folder " + request_.destFolder + " is read-only - choose a folder you can write to");
}

TEST_F(WavExportTest, AThreeHourSixChannelMixdownAnnouncesRf64) {
    SetDeliveryFreeSpaceQueryForTests(PlentyFree);
    CaptureBody(kWavTargetMixdown);
    options_.layoutCode = kLayoutCode51;
    testing::internal::CaptureStdout();
    Export(3.0f * 3600.0f);
    const std::string out = testing::internal::GetCapturedStdout();
    // Three hours are 518,400,000 frames; at 6 x 3 bytes each that makes 9,331,200,000 bytes, or
    // 8.69 when divided by 1024 three times. The stereo hour below needs about 1.04 billion bytes
    // and so prints no notice.
    EXPECT_NE(out.find("[ExportWAV] largest file ~8.69 GB - files past 4 GB are written as RF64\n"), std::string::npos)
        << out;
    testing::internal::CaptureStdout();
    options_.layoutCode = kLayoutCodeStereo;
    Export(3600.0f);
    EXPECT_EQ(testing::internal::GetCapturedStdout().find("RF64"), std::string::npos);
}

TEST_F(WavExportTest, TheStartTimecodeIsRoundedToWholeFrames) {
    // 3600.01 x 25 is 90000.25 frames, which rounds to 90000 and gives 3600.0 seconds.
    EXPECT_DOUBLE_EQ(WavStartOnFrames(3600.01f, 25.0f), 3600.0);
    EXPECT_DOUBLE_EQ(WavStartOnFrames(3600.01f, 0.0f), double(3600.01f));
    const double ntscFrame = 1001.0 / 30000.0;
    // 29.97 is taken as exactly 30000/1001: 10 seconds are 299.7 frames, rounded to 300, which
    // last 10.01 seconds.
    EXPECT_NEAR(WavStartOnFrames(10.0f, 29.97f), std::round(10.0 / ntscFrame) * ntscFrame, 1e-9);
    CaptureBody(kWavTargetMixdown);
    options_.startTC = 3600.01f;
    options_.fps = 25.0f;
    Export(60.0f, 10.0f, 20.0f);
    // The time reference is the start timecode plus the range start of 10, on whole frames.
    EXPECT_DOUBLE_EQ(seen_.timeReference, 3610.0);
}

TEST_F(WavExportTest, TheBaseNameFallsBackToTheFolderThenTheProgram) {
    EXPECT_EQ(WavBaseName("Reel 3", "/work/Reel 2"), "Reel 3");
    EXPECT_EQ(WavBaseName("", "/work/Reel 2"), "Reel 2");
    EXPECT_EQ(WavBaseName("", ""), "Tessaloom");
    EXPECT_EQ(WavBaseName("a:b", ""), "a_b");
    CaptureBody(kWavTargetStems);
    options_.kind = kWavTargetStems;
    options_.name.clear();
    Export(1.0f);
    EXPECT_EQ(seen_.baseName, "Reel 2");
    // The folder ends in a slash because bodies append the file name to it directly, as
    // WritingBody does.
    EXPECT_EQ(seen_.folder, request_.destFolder + "/");
}

TEST_F(WavExportTest, EachKindWritesUnderItsGainModeAndEverythingIsPutBack) {
    // Indexed by target kind, from mixdown to clips.
    const int modes[] = {kGainsOff, kCommonGain, kCommonGain, kOwnGain};
    for (int32_t kind = kWavTargetMixdown; kind <= kWavTargetClips; ++kind) {
        CaptureBody(kind);
        options_.kind = kind;
        // An arbitrary mode that no kind is expected to use, so finding it again after the call
        // proves it was restored.
        GetThreadExportState().gainMode = 7;
        Export(1.0f);
        EXPECT_EQ(seenMode_, modes[kind]) << kind;
        EXPECT_TRUE(seenRf64_);
        EXPECT_EQ(GetThreadExportState().gainMode, 7);
        EXPECT_FALSE(Rf64Allowed());
        EXPECT_FALSE(GetThreadExportState().scopeOpen) << "the call closes the scope it opened";
    }
    // The call closes a scope only if it opened it; one that was already open belongs to the
    // caller, who closes it, as the last line here does.
    OpenPendingGainScope();
    Export(1.0f);
    EXPECT_TRUE(GetThreadExportState().scopeOpen) << "a scope the run opened stays open";
    ClosePendingGainScope();
}

TEST_F(WavExportTest, AFailedClipRemovesTheTargetWithItsReverbStemAndFolder) {
    ReverbOfOneSecond();
    options_.kind = kWavTargetClips;
    WritingBody(kWavTargetClips, 10, true);
    EXPECT_EQ(Export(2.0f), 0);
    EXPECT_FALSE(fs::exists(request_.destFolder));

    WritingBody(kWavTargetClips, 10, false);
    // Ten clips and the reverb stem.
    EXPECT_EQ(Export(2.0f), 11);
    EXPECT_TRUE(fs::exists(request_.destFolder + "/Reel - Reverb.wav"));
    EXPECT_TRUE(fs::exists(request_.destFolder + "/clip 10.wav"));
    ASSERT_FALSE(files_.empty());
    const ExportedFile* reverb = nullptr;
    for (const ExportedFile& f : files_) {
        if (f.kind == "reverb" && fs::exists(f.path)) reverb = &f;
    }
    ASSERT_NE(reverb, nullptr);
    EXPECT_EQ(reverb->channels, 2);
    // The duration follows the second of reverb that was rendered, not the 2 seconds of the range.
    EXPECT_EQ(reverb->durationSeconds, 1.0);
    EXPECT_EQ(reverb->eventIndex, -1);
    EXPECT_EQ(reverb->printId.size(), 32u);
}

// Three cases in turn: a mixdown leaves the stem out even when it is requested, a renderer that
// returns false adds no file to the count, and the built-in renderer adds one to the 2 the body
// reports.
TEST_F(WavExportTest, TheMixdownNeverWritesAReverbStem) {
    ReverbOfOneSecond();
    CaptureBody(kWavTargetMixdown, 1);
    EXPECT_EQ(Export(1.0f), 1);
    EXPECT_FALSE(fs::exists(request_.destFolder + "/Reel - Reverb.wav"));
    SetWavReverbRender([](const WavTargetRun&, std::vector<float>&, std::vector<float>&) { return false; });
    options_.kind = kWavTargetTracks;
    CaptureBody(kWavTargetTracks, 2);
    EXPECT_EQ(Export(1.0f), 2) << "a reverb that renders nothing is left out";
    EXPECT_FALSE(fs::exists(request_.destFolder + "/Reel - Reverb.wav"));

    // The mix's own reverb return, over the range.
    SetWavReverbRender({});
    EXPECT_EQ(Export(4.0f, 1.0f, 1.5f), 3);
    // libsndfile expects the format field to be zero when a file is opened for reading, hence the
    // braces.
    SF_INFO info{};
    SNDFILE* file = sf_open((request_.destFolder + "/Reel - Reverb.wav").c_str(), SFM_READ, &info);
    ASSERT_NE(file, nullptr);
    sf_close(file);
    // The range from 1.0 to 1.5 is half a second, 24000 frames.
    EXPECT_EQ(info.frames, kWavTestRate / 2);
    EXPECT_EQ(info.channels, 2);
}

TEST_F(WavExportTest, TheBuiltInMixdownWritesItsFileAndRecord) {
    options_.kind = kWavTargetMixdown;
    // No body is installed here, so the built-in one runs. It writes its file even though the
    // mixer holds no voices, whereas the stems target further down writes none.
    EXPECT_EQ(Export(0.5f), 1);
    ASSERT_EQ(files_.size(), 1u);
    EXPECT_EQ(files_[0].path, request_.destFolder + "/Reel.wav");
    EXPECT_EQ(files_[0].kind, "mixdown");
    EXPECT_EQ(files_[0].durationSeconds, 0.5);
    EXPECT_TRUE(fs::exists(files_[0].path));
    EXPECT_EQ(GetExportRunReport().exportNote, "");
    options_.kind = kWavTargetStems;
    EXPECT_EQ(Export(0.5f), 0) << "no bus holds an audible voice";
}

TEST_F(WavExportTest, AFolderThatCannotBeMadeFailsTheTarget) {
    CaptureBody(kWavTargetMixdown, 1);
    const std::string file = dir_.Write("plain", "not a folder");
    // The parent is a regular file, so the folder cannot be created whatever rights the user has;
    // unlike the read-only test, this one also holds for the superuser.
    request_.destFolder = file + "/Reel";
    EXPECT_EQ(Export(1.0f), 0);
    EXPECT_EQ(bodyCalls_, 0);
    EXPECT_EQ(GetExportRunReport().failureReason, "could not create the destination folder " + request_.destFolder);
}

}  // namespace
