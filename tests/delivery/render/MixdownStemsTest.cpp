/*
 * Exports mixdowns, stems and reverb stems of small synthetic mixes to WAV files, reads them back
 * and measures them, also with ffmpeg's loudness meter where it can be run. Plain tests call the
 * limiter, the gain functions and the meters directly. The others share a fixture: a test fills
 * the mixer's voices and the options, calls Export, and then checks the file list, the samples,
 * the console output and the run's note. Export picks the writer from options_.kind, so the
 * options have to be set before the call. Hooks and the run report are global and are reset around
 * each test.
 */
#include "delivery/render/MixdownStems.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <filesystem>

#include "core/FileUtil.h"
#include "delivery/BroadcastWav.h"
#include "delivery/DeliveryWriterFixture.h"
#include "delivery/SpeakerLayout.h"
#include "delivery/ExportRequest.h"
#include "delivery/ExportRunReport.h"
#include "delivery/ExportStatus.h"
#include "delivery/WavExport.h"
#include "delivery/render/VoiceMix.h"
#include "engine/FrozenMixerView.h"
#include "library/ChannelRoles.h"
#include "library/Loudness.h"
#include "library/TruePeak.h"
#include "platform/Spawn.h"
#include "tests/library/WavFixture.h"

namespace {

namespace fs = std::filesystem;

constexpr int kMixdownRate = 48000;

// A voice of `seconds` whose samples all differ, `level` at its loudest.
CachedAudio MixdownVoice(float start, float seconds, bool stereo, float level, int32_t group = 0) {
    CachedAudio v;
    v.placedStart = start;
    v.duration = seconds;
    v.length = static_cast<int32_t>(seconds * kMixdownRate);
    v.group = group;
    // Left and right run at different frequencies, so swapped or summed channels cannot compare
    // equal. A mono voice leaves samplesRight empty.
    for (int32_t i = 0; i < v.length; ++i) {
        v.samplesLeft.push_back(level * std::sin(0.05f * float(i)));
        if (stereo) v.samplesRight.push_back(level * std::cos(0.031f * float(i)));
    }
    v.stereo = stereo ? 1 : 0;
    return v;
}

// What ffmpeg's EBU R128 meter finds in a file: integrated loudness and
// true peak; ran is false when ffmpeg is not there.
struct R128Reading {
    bool ran = false;
    float integrated = 0.0f;
    float truePeakDb = 0.0f;
};

// The meter prints running values as it goes, so the last occurrence is the one that covers the
// whole file. A missing key gives NAN, which makes the EXPECT_NEAR and EXPECT_LE checks on it fail
// rather than pass unnoticed.
float LastValueAfter(const std::string& text, const std::string& key) {
    const size_t at = text.rfind(key);
    return at == std::string::npos ? NAN : std::stof(text.substr(at + key.size()));
}

// Probes for ffmpeg with a version call, then lets the filter print its readings to metadataFile
// and parses them. A failed probe, a failed measuring run and an unreadable metadata file all
// return a default reading with ran false, so callers treat each of them as ffmpeg not being
// there.
R128Reading MeasureWithFfmpeg(const std::string& path, const std::string& metadataFile) {
    int status = -1;
    std::string version;
    if (!RunProgram({"ffmpeg", "-version"}, &version, &status) || status != 0) return {};
    const bool ran = RunProgram({"ffmpeg", "-hide_banner", "-nostats", "-v", "error", "-i", path, "-filter_complex",
                                 "ebur128=peak=true:metadata=1,ametadata=mode=print:file=" + metadataFile, "-f",
                                 "null", "-"},
                                nullptr, &status);
    std::string text;
    if (!ran || status != 0 || !ReadWholeFile(metadataFile, &text)) return {};
    R128Reading reading;
    reading.ran = true;
    reading.integrated = LastValueAfter(text, "lavfi.r128.I=");
    // The peak is printed as a linear amplitude and is turned into decibels here, to compare with
    // the exporter's dBTP figures.
    reading.truePeakDb = PeakDecibels(LastValueAfter(text, "lavfi.r128.true_peak="));
    return reading;
}

class MixdownStemsTest : public deliverytest::DeliveryWriterTest {
protected:
    void SetUp() override {
        DeliveryWriterTest::SetUp();
        ResetExportRunReport();
        mixer_->voicesReady.store(true);
        mixer_->groupGains.fill(1.0f);
        request_.destFolder = dir_.File("Reel 1");
        options_.name = "Reel 1";
        options_.fps = 0.0f;
        // Exports append to this list. A test that exports more than once clears it in between, or
        // counts on finding the files of both runs.
        options_.outFiles = &files_;
        SetDeliveryFreeSpaceQueryForTests(nullptr);
    }
    void TearDown() override {
        // Export registers a body for its kind, and that registration outlives the test, so each
        // kind from mixdown to clips is given an empty one again.
        for (int32_t kind = kWavTargetMixdown; kind <= kWavTargetClips; ++kind) SetWavTargetBody(kind, {});
        ResetExportRunReport();
        DeliveryWriterTest::TearDown();
    }
    // Registers a body for the current options_.kind and then runs ExportWAV, which calls it. The
    // kind is copied into the lambda, and blockFrames overrides the render block size, so a test
    // can render the same mix in pieces of different sizes. Returns the number of files delivered.
    int Export(float length, int64_t blockFrames = kWavRenderBlockFrames) {
        const int32_t kind = options_.kind;
        SetWavTargetBody(kind, [kind, blockFrames](WavTargetRun& run) {
            run.blockFrames = blockFrames;
            return kind == kWavTargetMixdown ? WriteMixdown(run) : WriteStems(run);
        });
        return ExportWAV(request_, layers_, view_, kMixdownRate, layout_, length, options_, -1.0f, -1.0f);
    }
    std::string Path(const std::string& name) const { return request_.destFolder + "/" + name + ".wav"; }

    FrozenMixerView view_;
    // Initialised from view_, so view_ has to stay declared before it.
    AudioMixerState* mixer_ = view_.mixer.get();
    ExportRequest request_;
    std::vector<ResultBlock> layers_;
    TrackLayout layout_;
    WavTargetOptions options_;
    std::vector<ExportedFile> files_;
};

TEST(LimitForExport, AConstantFullScaleSignalSettlesAtTheKneeAndNeverPassesItsCeiling) {
    AudioMixerState mixer;
    std::vector<float> left(kMixdownRate, 1.0f), right(kMixdownRate, -1.0f);
    // The envelope belongs to the caller and starts at 0. Over one second of constant input it
    // settles, which is why the last sample is compared with the knee.
    float envelope = 0.0f;
    LimitStereoForExport(mixer, envelope, left.data(), right.data(), int64_t(left.size()));
    // tanh(0.1) is about 0.0997, so the knee value is about 0.8451, which is also checked as a
    // plain number below. As tanh stays under 1, this curve cannot exceed 0.84 + 0.051 = 0.891,
    // the ceiling used in the loop.
    const float knee = 0.84f + 0.051f * std::tanh(0.1f);
    EXPECT_NEAR(left.back(), knee, 1e-4f);
    EXPECT_NEAR(right.back(), -knee, 1e-4f);
    EXPECT_NEAR(left.back(), 0.8451f, 1e-4f);
    for (float x : left) EXPECT_LE(std::fabs(x), 0.891f);
    // Each file starts from its own envelope: the first sample of a loud
    // file is only knee-shaped, as the live envelope would not be.
    std::vector<float> loud(4, 4.0f);
    float fresh = 0.0f;
    float* one[1] = {loud.data()};
    LimitChannelsForExport(mixer, fresh, one, 1, 4);
    // After only one sample the envelope has hardly risen, so the output lies above the settled
    // 0.845 yet still under the ceiling.
    EXPECT_GT(loud[0], 0.86f);
    EXPECT_LE(loud[0], 0.891f);
    EXPECT_GT(fresh, 0.0f);
}

TEST(LimitForExport, QuietSamplesPassUnchangedAndTheLoudestChannelSetsTheGain) {
    AudioMixerState mixer;
    std::vector<float> a(1000, 0.5f), b(1000, 2.0f), c(1000, 0.5f);
    float envelope = 0.0f;
    float* quiet[1] = {a.data()};
    LimitChannelsForExport(mixer, envelope, quiet, 1, 1000);
    // Compared exactly: a sample below the knee must come through with the same bits.
    EXPECT_EQ(a[999], 0.5f);
    envelope = 0.0f;
    float* both[2] = {b.data(), c.data()};
    LimitChannelsForExport(mixer, envelope, both, 2, 1000);
    // The loud channel at 2.0 asks for a gain of about 0.85 / 2, which would bring the quiet one
    // to about 0.2125. Using 1.9 puts the bound at about 0.2237 and leaves room for an envelope
    // that has not fully settled. Limited on its own, the quiet channel would stay at 0.5.
    EXPECT_LT(c[999], 0.5f * 0.85f / 1.9f) << "the quiet channel follows the loud one's gain";
}

TEST(LufsNormaliseGain, RaisesOrLowersToTheTargetWithinThirtyDecibels) {
    testing::internal::CaptureStdout();
    // The four calls ask for +26, +46, -24 and -44 dB. The second and the last go past the range
    // and are held at +30 and -30 dB, which are factors of about 31.6 and 0.0316.
    EXPECT_NEAR(LufsNormaliseGain(-40.0f, -14.0f), std::pow(10.0f, 26.0f / 20.0f), 1e-3f);
    EXPECT_NEAR(LufsNormaliseGain(-60.0f, -14.0f), std::pow(10.0f, 30.0f / 20.0f), 1e-3f);
    EXPECT_NEAR(LufsNormaliseGain(10.0f, -14.0f), std::pow(10.0f, -24.0f / 20.0f), 1e-4f);
    EXPECT_NEAR(LufsNormaliseGain(30.0f, -14.0f), std::pow(10.0f, -30.0f / 20.0f), 1e-5f);
    const std::string out = testing::internal::GetCapturedStdout();
    // The three escaped bytes are the UTF-8 form of the right arrow in the log text.
    EXPECT_NE(out.find("[ExportWAV] LUFS normalise: -40.0 \xE2\x86\x92 -14.0 LUFS (26.0 dB)\n"), std::string::npos)
        << out;
    EXPECT_NE(out.find("(30.0 dB)"), std::string::npos);
}

TEST(LufsNormaliseGain, SilenceIsLeftAloneWithoutALine) {
    std::vector<float> silence(kMixdownRate, 0.0f);
    testing::internal::CaptureStdout();
    EXPECT_EQ(LufsNormaliseGain(silence.data(), silence.data(), kMixdownRate, kMixdownRate, -14.0f), 1.0f);
    // No frames and no right channel count as silence too: the gain is exactly 1 and nothing is
    // logged.
    EXPECT_EQ(LufsNormaliseGain(silence.data(), nullptr, 0, kMixdownRate, -14.0f), 1.0f);
    std::vector<float*> channels = {silence.data(), silence.data()};
    NormaliseChannelsToLufs(channels, kMixdownRate, kMixdownRate, -14.0f);
    EXPECT_EQ(testing::internal::GetCapturedStdout().find("LUFS normalise"), std::string::npos);
}

TEST(LufsNormaliseGain, AllChannelsFollowTheFirstTwoAndAGainNearOneChangesNothing) {
    // The third channel is a constant 0.9, far louder than the pair, so it would shift the gain
    // noticeably if it were measured along with them.
    std::vector<float> a(kMixdownRate), b(kMixdownRate), c(kMixdownRate, 0.9f);
    for (int i = 0; i < kMixdownRate; ++i) a[size_t(i)] = b[size_t(i)] = 0.1f * std::sin(0.06f * float(i));
    const float measured = IntegratedLoudness(a.data(), b.data(), kMixdownRate, kMixdownRate);
    const std::vector<float> before = a;
    testing::internal::CaptureStdout();
    std::vector<float*> near = {a.data(), b.data(), c.data()};
    // A raise of 0.0005 dB is a factor of about 1.00006. It counts as no change, so the samples
    // are compared for exact equality afterwards.
    NormaliseChannelsToLufs(near, kMixdownRate, kMixdownRate, measured + 0.0005f);
    EXPECT_NE(testing::internal::GetCapturedStdout().find("LUFS normalise"), std::string::npos)
        << "the line is logged even when nothing changes";
    EXPECT_EQ(a, before);
    std::vector<float*> up = {a.data(), b.data(), c.data()};
    testing::internal::CaptureStdout();
    NormaliseChannelsToLufs(up, kMixdownRate, kMixdownRate, measured + 6.0f);
    testing::internal::GetCapturedStdout();
    // 6 dB is a factor of about 1.995, so 0.9 becomes about 1.80. Going past full scale is fine at
    // this stage, because normalising only multiplies and does not limit.
    EXPECT_NEAR(c[0], 0.9f * std::pow(10.0f, 6.0f / 20.0f), 1e-3f) << "the third channel gets the pair's gain";
    EXPECT_NEAR(a[100], before[100] * std::pow(10.0f, 6.0f / 20.0f), 1e-4f);
}

TEST(LoudnessMeter, BlocksOfAnySizeMeasureWhatTheWholeBufferMeasures) {
    // 7000 frames are about 0.15 s, shorter than one 400 ms block of the loudness standard. The
    // longer length ends 123 frames past a whole second, so it leaves a remainder.
    for (int64_t frames : {int64_t(7000), int64_t(kMixdownRate * 3 + 123)}) {
        std::vector<float> a(static_cast<size_t>(frames)), b(static_cast<size_t>(frames));
        for (int64_t i = 0; i < frames; ++i) {
            // The left level drops to a hundredth for 11000 of each 20000 frames, so the loudness
            // varies over time and the order of the blocks matters.
            a[size_t(i)] = 0.3f * std::sin(0.01f * float(i)) * (i % 20000 < 9000 ? 1.0f : 0.01f);
            b[size_t(i)] = 0.2f * std::cos(0.03f * float(i));
        }
        const float whole = IntegratedLoudness(a.data(), b.data(), frames, kMixdownRate);
        LoudnessMeter meter;
        BeginLoudness(meter, frames, kMixdownRate, {1.0, 1.0});
        // Pieces of 4097 frames fit no round block size, so the meter has to carry its filter
        // state and partial blocks from call to call. The last piece is shorter.
        for (int64_t first = 0; first < frames; first += 4097) {
            const int64_t n = std::min<int64_t>(4097, frames - first);
            AddLoudness(meter, 0, a.data() + first, 1, n);
            AddLoudness(meter, 1, b.data() + first, 1, n);
        }
        // Exact equality is meant: feeding in pieces must do the same arithmetic as one pass over
        // the buffer.
        EXPECT_EQ(FinishLoudness(meter), whole) << frames;
        // Keeps the comparison from passing because both sides report silence.
        EXPECT_GT(whole, -40.0f);
    }
}

TEST(StemGroupOfVoice, TheLayersGroupWinsAndLeftOutLayersAreUnplaced) {
    std::vector<ResultBlock> layers(2);
    layers[0].group = 2;
    layers[1].group = 1;
    layers[1].foldState = FoldLeftOut;
    CachedAudio v;
    // The voice's own group, 5, differs from both layers' groups, so the result shows which source
    // was used.
    v.group = 5;
    v.blockIndex = 0;
    EXPECT_EQ(StemGroupOfVoice(v, layers), 2);
    EXPECT_FALSE(IsUnplacedVoice(v, layers));
    v.blockIndex = 1;
    EXPECT_TRUE(IsUnplacedVoice(v, layers));
    // An index past the two layers, like the negative one below, names no layer. The voice then
    // falls back to its own group and counts as placed.
    v.blockIndex = 7;
    EXPECT_EQ(StemGroupOfVoice(v, layers), 5);
    EXPECT_FALSE(IsUnplacedVoice(v, layers));
    v.blockIndex = -1;
    EXPECT_EQ(StemGroupOfVoice(v, layers), 5);
    EXPECT_FALSE(IsUnplacedVoice(v, layers));
    layers[0].foldState = FoldLeftOut;  // the first layer counts like any other
    v.blockIndex = 0;
    EXPECT_TRUE(IsUnplacedVoice(v, layers));
}

TEST(MixdownVoiceGain, MasterTimesTheClampedGroupsGain) {
    AudioMixerState mixer;
    mixer.groupGains.fill(1.0f);
    mixer.groupGains[0] = 0.5f;
    mixer.groupGains[15] = 0.25f;
    CachedAudio v;
    // Groups are clamped to the table's ends: -3 uses entry 0, giving 0.8 * 0.5 = 0.4, and 40 uses
    // entry 15, giving 0.25.
    v.group = -3;
    EXPECT_FLOAT_EQ(MixdownVoiceGain(mixer, v, 0.8f), 0.4f);
    v.group = 40;
    EXPECT_FLOAT_EQ(MixdownVoiceGain(mixer, v, 1.0f), 0.25f);
}

TEST_F(MixdownStemsTest, AStereoMixdownHoldsTheVoicesMixLimited) {
    mixer_->voices.push_back(MixdownVoice(0.1f, 0.5f, true, 0.3f));
    mixer_->voices.push_back(MixdownVoice(0.3f, 0.4f, false, 0.4f, 3));
    // Group 3 at 0.5 under a master of 0.9 gives the second voice a gain of 0.45, the number
    // passed to MixVoiceStereo further down. The first voice sits in group 0 at 1.0 and gets 0.9.
    mixer_->groupGains[3] = 0.5f;
    mixer_->masterGain = 0.9f;
    testing::internal::CaptureStdout();
    ASSERT_EQ(Export(1.0f), 1);
    EXPECT_NE(testing::internal::GetCapturedStdout().find("[ExportWAV] Mixdown written to"), std::string::npos);
    ASSERT_EQ(files_.size(), 1u);
    EXPECT_EQ(files_[0].channelLayout, "stereo");
    EXPECT_EQ(files_[0].channels, 2);
    EXPECT_EQ(GetExportRunReport().exportNote, "");
    // The same mix made whole, then limited.
    std::vector<float> left(kMixdownRate, 0.0f), right(kMixdownRate, 0.0f);
    MixVoiceStereo(mixer_->voices[0], 0, *mixer_, left.data(), right.data(), kMixdownRate, kMixdownRate, 0.9f, 0.0f);
    MixVoiceStereo(mixer_->voices[1], 1, *mixer_, left.data(), right.data(), kMixdownRate, kMixdownRate, 0.45f, 0.0f);
    float envelope = 0.0f;
    LimitStereoForExport(*mixer_, envelope, left.data(), right.data(), kMixdownRate);
    SF_INFO info;
    const std::vector<float> file = deliverytest::ReadFrames(Path("Reel 1"), &info);
    ASSERT_EQ(info.frames, kMixdownRate);
    ASSERT_EQ(info.channels, 2);
    float loudest = 0.0f;
    // The file holds left and right interleaved, so frame i is at 2i and 2i + 1. The tolerance
    // allows for rounding only.
    for (size_t i = 0; i < size_t(kMixdownRate); ++i) {
        ASSERT_NEAR(file[2 * i], left[i], 2e-7f) << i;
        ASSERT_NEAR(file[2 * i + 1], right[i], 2e-7f) << i;
        loudest = std::max(loudest, std::fabs(file[2 * i + 1]));
    }
    // Two silent mixes would match as well; this makes sure that there was sound to compare.
    EXPECT_GT(loudest, 0.2f);
}

TEST_F(MixdownStemsTest, ANormalisedMixdownIsRaisedToTheTargetInBothPasses) {
    // The voice peaks at 0.01, 40 dB below full scale, so it needs a clear raise that is still
    // within the 30 dB the gain allows.
    mixer_->voices.push_back(MixdownVoice(0.0f, 2.0f, true, 0.01f));
    options_.normaliseLoudness = true;
    options_.targetLufs = -23.0f;
    testing::internal::CaptureStdout();
    ASSERT_EQ(Export(2.0f), 1);
    const std::string out = testing::internal::GetCapturedStdout();
    EXPECT_NE(out.find("LUFS normalise"), std::string::npos) << out;
    const std::vector<float> file = deliverytest::ReadFrames(Path("Reel 1"));
    std::vector<float> l, r;
    // Takes the interleaved file apart and measures it afresh, so the result does not rest on the
    // loudness the exporter reports.
    for (size_t i = 0; i + 1 < file.size(); i += 2) {
        l.push_back(file[i]);
        r.push_back(file[i + 1]);
    }
    EXPECT_NEAR(IntegratedLoudness(l.data(), r.data(), int64_t(l.size()), kMixdownRate), -23.0f, 0.1f);
}

TEST_F(MixdownStemsTest, ASilentNormalisedMixdownStaysSilentWithoutALine) {
    options_.normaliseLoudness = true;
    // No voice is added, so the mix is silent. Its loudness asks for no gain, and the file is
    // delivered all the same.
    testing::internal::CaptureStdout();
    ASSERT_EQ(Export(0.5f), 1);
    EXPECT_EQ(testing::internal::GetCapturedStdout().find("LUFS normalise"), std::string::npos);
    for (float x : deliverytest::ReadFrames(Path("Reel 1"))) ASSERT_EQ(x, 0.0f);
}

// A mix too quiet to reach its target within the largest raise says so, and
// lands that far up.
TEST_F(MixdownStemsTest, ANormalisedMixRaisedByTheMostSaysSo) {
    // A peak of 0.003 is about 50 dB below full scale. The largest raise, 30 dB, brings it only to
    // about 0.095, well short of -14 LUFS.
    mixer_->voices.push_back(MixdownVoice(0.0f, 2.0f, false, 0.003f));
    options_.normaliseLoudness = true;
    options_.targetLufs = -14.0f;
    ResetExportRunReport();
    testing::internal::CaptureStdout();
    ASSERT_EQ(Export(2.0f), 1);
    const std::string log = testing::internal::GetCapturedStdout();
    ASSERT_EQ(files_.size(), 1u);
    EXPECT_LT(files_[0].loudnessLufs, -14.0f - kLoudnessTargetTolerance);
    char held[96];
    // The expected sentence is built from the loudness reported for the file, so the note and the
    // file entry have to agree to a tenth of a dB.
    std::snprintf(held, sizeof held, "%.1f dB below the -14 LUFS target, raised by 30 dB, the most it is",
                  double(-14.0f - files_[0].loudnessLufs));
    EXPECT_NE(GetExportRunReport().exportNote.find(held), std::string::npos) << GetExportRunReport().exportNote << log;
}

TEST_F(MixdownStemsTest, SmallBlocksWriteTheSameBytesAsOneBlock) {
    // Starts 0.2 s before the range, so the first block has to begin in the middle of the voice.
    mixer_->voices.push_back(MixdownVoice(-0.2f, 0.7f, true, 0.9f));
    mixer_->voices.push_back(MixdownVoice(0.25f, 0.5f, false, 0.8f, 1));
    // A low cut carries filter memory from sample to sample. If that memory were reset at a block
    // edge, the small blocks would give other bytes.
    mixer_->voices.back().eqSettings.lowCut = 300.0f;
    layout_.busCount = 2;
    options_.normaliseLoudness = true;
    options_.targetLufs = -10.0f;
    options_.spatialDiffuse = 0.4f;
    static const ReverbParams kRoom = [] {
        ReverbParams p;
        p.enabled = true;
        std::fill(std::begin(p.groupSends), std::end(p.groupSends), 0.8f);
        return p;
    }();
    // The options hold a pointer to the reverb settings, not a copy, so they are static and
    // outlive the Export calls.
    options_.reverb = &kRoom;
    // This flag belongs to the thread, not to the fixture, so the end of the test sets it back to
    // false.
    GetThreadExportState().exportEqOverride = true;
    for (int32_t layoutCode : {kLayoutCodeStereo, kLayoutCode51}) {
        for (int32_t kind : {kWavTargetMixdown, kWavTargetStems}) {
            options_.kind = kind;
            options_.layoutCode = layoutCode;
            testing::internal::CaptureStdout();
            files_.clear();
            // 48000 frames are the whole second in a single block; the 4097 used below splits it
            // into 12, the last one short.
            ASSERT_GE(Export(1.0f, 48000), 1);
            std::vector<std::string> whole;
            // The bytes are kept in memory because the second export writes to the same paths.
            for (const ExportedFile& f : files_) ReadWholeFile(f.path, &whole.emplace_back());
            files_.clear();
            ASSERT_GE(Export(1.0f, 4097), 1);
            testing::internal::GetCapturedStdout();
            ASSERT_EQ(files_.size(), whole.size());
            for (size_t k = 0; k < files_.size(); ++k) {
                std::string bytes;
                ReadWholeFile(files_[k].path, &bytes);
                // The identity in the broadcast extension differs per file; the audio must not.
                const size_t data = deliverytest::FindChunk(bytes, "data");
                ASSERT_NE(data, std::string::npos);
                // Compares from the data chunk to the end of the file, byte for byte, so even a
                // difference in the last bit is found.
                EXPECT_EQ(bytes.substr(data), whole[k].substr(deliverytest::FindChunk(whole[k], "data")))
                    << kind << " " << layoutCode << " " << files_[k].path;
            }
        }
    }
    GetThreadExportState().exportEqOverride = false;
}

TEST_F(MixdownStemsTest, StemsArePerAudibleBusDryAndNamedFromTheirGroup) {
    layout_.busCount = 3;
    std::snprintf(layout_.groups[0].name, sizeof layout_.groups[0].name, "FX A");
    std::snprintf(layout_.groups[1].name, sizeof layout_.groups[1].name, "Amb/B");
    std::snprintf(layout_.groups[2].name, sizeof layout_.groups[2].name, "Quiet");
    layers_.resize(3);
    layers_[0].group = 0;
    layers_[1].group = 1;
    layers_[2].group = 2;
    layers_[2].foldState = FoldLeftOut;
    // The voice says group 9 but its layer says 0, so it belongs in the stem of the first group.
    mixer_->voices.push_back(MixdownVoice(0.0f, 0.5f, false, 0.5f, 9));
    mixer_->voices.back().blockIndex = 0;
    mixer_->voices.push_back(MixdownVoice(0.1f, 0.5f, true, 0.5f));
    mixer_->voices.back().blockIndex = 1;
    mixer_->voices.push_back(MixdownVoice(0.1f, 0.5f, true, 0.5f));
    mixer_->voices.back().blockIndex = 2;  // left out: bus 2 has nothing audible
    mixer_->voices.push_back(MixdownVoice(0.1f, 0.5f, true, 0.5f, 2));
    // Bus 2 holds a left-out layer and a muted voice, neither of them audible, so three buses give
    // only two stems.
    mixer_->voices.back().muted = true;
    static const ReverbParams kRoom = [] {
        ReverbParams p;
        p.enabled = true;
        std::fill(std::begin(p.groupSends), std::end(p.groupSends), 1.0f);
        return p;
    }();
    // The reverb is on with full sends, so a return leaking into a dry stem would be heard after
    // the voice ends.
    options_.reverb = &kRoom;
    options_.kind = kWavTargetStems;
    options_.layoutCode = kLayoutCode51;
    ASSERT_EQ(Export(1.0f), 2);
    EXPECT_EQ(GuardedTextCopy(GetBackgroundExport().statusText), "Stems 2 of 2: Reel 1 - Amb_B.wav")
        << "the run's text names the stage and the file";
    ASSERT_EQ(files_.size(), 2u);
    EXPECT_EQ(files_[0].path, Path("Reel 1 - FX A"));
    // The slash in the group name would act as a folder separator in a path, so the file name
    // carries an underscore in its place.
    EXPECT_EQ(files_[1].path, Path("Reel 1 - Amb_B"));
    for (const ExportedFile& f : files_) {
        EXPECT_EQ(f.kind, "stem");
        EXPECT_EQ(f.channelLayout, "5.1");
        EXPECT_EQ(f.channels, 6);
    }
    SF_INFO info;
    // The first stem's voice ends at 0.5 s, which is frame 24000 or index 144000 in the
    // six-channel interleave. Everything from there on must be exactly 0.
    const std::vector<float> stem = deliverytest::ReadFrames(files_[0].path, &info);
    EXPECT_EQ(info.channels, 6);
    // Past the voice's end nothing rings on: no reverb return in a stem.
    for (size_t i = size_t(kMixdownRate / 2) * 6; i < stem.size(); ++i) ASSERT_EQ(stem[i], 0.0f) << i;
}

// Writes the mix first, then the stems with the reverb stem, and adds the parts up sample by
// sample. The gain that the mix was normalised by travels from the first export to the second
// through mixGain, since parts normalised on their own would no longer add up.
TEST_F(MixdownStemsTest, StemsAndTheWetStemAddUpToTheMixInEveryLayout) {
    layout_.busCount = 2;
    layers_.resize(2);
    layers_[1].group = 1;
    // The low levels matter. Limiting is not linear, so a mix pushed into the limiter would no
    // longer equal the sum of its separately written parts.
    mixer_->voices.push_back(MixdownVoice(0.0f, 0.4f, true, 0.2f));
    mixer_->voices.back().blockIndex = 0;
    mixer_->voices.push_back(MixdownVoice(0.2f, 0.3f, false, 0.25f, 1));
    mixer_->voices.back().blockIndex = 1;
    mixer_->masterGain = 0.8f;
    static const ReverbParams kRoom = [] {
        ReverbParams p;
        p.enabled = true;
        std::fill(std::begin(p.groupSends), std::end(p.groupSends), 0.9f);
        return p;
    }();
    options_.reverb = &kRoom;
    options_.spatialDiffuse = 0.3f;
    // A normalised mix hands its gain on: the stems and the wet stem take it.
    struct Case {
        int32_t code;
        bool normalise;
    };
    for (const Case c : {Case{kLayoutCodeStereo, false}, Case{kLayoutCode51, false}, Case{kLayoutCode714, false},
                         Case{kLayoutCodeStereo, true}, Case{kLayoutCode51, true}, Case{kLayoutCode714, true}}) {
        const bool normalise = c.normalise;
        SCOPED_TRACE(testing::Message() << c.code << (normalise ? " normalised" : ""));
        options_.layoutCode = c.code;
        files_.clear();
        options_.kind = kWavTargetMixdown;
        options_.writeReverbStem = false;
        options_.name = "Mix";
        options_.normaliseLoudness = normalise;
        options_.targetLufs = -16.0f;
        float mixGain = 0.0f;
        // The mixdown stores its gain through this pointer. It is cleared after the run, so the
        // stem export does not write to it.
        options_.writtenMixGain = &mixGain;
        testing::internal::CaptureStdout();
        const int mixFiles = Export(1.0f);
        const std::string mixLog = testing::internal::GetCapturedStdout();
        ASSERT_EQ(mixFiles, 1) << mixLog;
        options_.writtenMixGain = nullptr;
        // The parts must take the mix's gain and no other, so their own normalising is switched
        // off.
        options_.normaliseLoudness = false;
        if (normalise) {
            // 20 * 0.025 is 0.5 dB. Without a clear shift, parts that ignored the gain could pass
            // unnoticed.
            EXPECT_GT(std::fabs(std::log10(mixGain)), 0.025f) << "the fixture's mix is moved by more than 0.5 dB";
        } else {
            EXPECT_EQ(mixGain, 1.0f);
        }
        options_.mixGain = mixGain;
        options_.kind = kWavTargetStems;
        options_.writeReverbStem = true;
        options_.name = "Parts";
        testing::internal::CaptureStdout();
        const int partFiles = Export(1.0f);
        const std::string partLog = testing::internal::GetCapturedStdout();
        ASSERT_EQ(partFiles, 3) << partLog;
        // Back to 1, so the next layout's mixdown does not start with this one's gain.
        options_.mixGain = 1.0f;
        // The list was not cleared between the two exports: entry 0 is the mix, entry 1 the reverb
        // stem, and entries 2 and 3 are the stems.
        ASSERT_EQ(files_.size(), 4u);
        EXPECT_EQ(files_[1].kind, "reverb");
        EXPECT_EQ(files_[1].channels, files_[0].channels) << "the wet stem comes in the mix's layout";
        SF_INFO info;
        const std::vector<float> mix = deliverytest::ReadFrames(files_[0].path, &info);
        std::vector<float> sum(mix.size(), 0.0f);
        float wetPeak = 0.0f;
        for (size_t k = 1; k < files_.size(); ++k) {
            SF_INFO part;
            const std::vector<float> samples = deliverytest::ReadFrames(files_[k].path, &part);
            ASSERT_EQ(samples.size(), mix.size()) << files_[k].path;
            for (size_t i = 0; i < samples.size(); ++i) sum[i] += samples[i];
            if (k == 1)
                for (float x : samples) wetPeak = std::max(wetPeak, std::fabs(x));
        }
        // If the reverb were almost silent, leaving it out of the mix or the parts would not show
        // in the sum.
        EXPECT_GT(wetPeak, 0.005f) << "the fixture has a reverb to lose";
        float worst = 0.0f;
        for (size_t i = 0; i < mix.size(); ++i) worst = std::max(worst, std::fabs(sum[i] - mix[i]));
        // The largest difference over all channels and frames counts, so a single wrong sample
        // fails the layout.
        EXPECT_LT(worst, 1e-5f);
    }
}

TEST_F(MixdownStemsTest, AFileThatComesOutSilentFromSoundingSourcesIsAFaultNotADelivery) {
    // The voice's source is known to peak at 0.467, yet what reaches the
    // render is silence: the file is named as a fault and not kept.
    CachedAudio lost = MixdownVoice(0.0f, 0.5f, true, 0.0f);
    // The samples are all 0 but the recorded peak is not; that contradiction is what marks the
    // silent output as a fault.
    lost.peak = 0.467f;
    mixer_->voices.push_back(lost);
    for (int32_t kind : {kWavTargetMixdown, kWavTargetStems}) {
        SCOPED_TRACE(kind);
        options_.kind = kind;
        ResetExportRunReport();
        files_.clear();
        testing::internal::CaptureStdout();
        EXPECT_EQ(Export(0.5f), 0);
        const std::string out = testing::internal::GetCapturedStdout();
        EXPECT_NE(out.find("FAULT"), std::string::npos) << out;
        EXPECT_TRUE(files_.empty());
        // A stem's name ends in its group's name, a mixdown's is the bare export name. The same
        // name must appear in the note and must not exist on disk.
        const std::string name =
            kind == kWavTargetMixdown ? "Reel 1" : "Reel 1 - " + std::string(layout_.groups[0].name);
        EXPECT_FALSE(fs::exists(Path(name)));
        EXPECT_NE(GetExportRunReport().exportNote.find("fault: " + name + ".wav came out silent"), std::string::npos)
            << GetExportRunReport().exportNote;
    }
    // A source that is silent itself delivers its silence.
    mixer_->voices[0].peak = -1.0f;
    options_.kind = kWavTargetMixdown;
    ResetExportRunReport();
    EXPECT_EQ(Export(0.5f), 1);
    EXPECT_EQ(GetExportRunReport().exportNote, "");
}

// The wet stem is judged against the dry sound that feeds the reverb: a
// reverb fed by sound that returns silence is a fault, one fed by silence
// (or by a send too late to reach the range) returns its silence.
TEST_F(MixdownStemsTest, AWetStemSilentFromASoundingFeedIsAFault) {
    const std::string source = dir_.File("rain.wav");
    // One source holds a constant 0.3 and the other only zeros. The voices below carry silent
    // samples in each case, so only the peak or the layer's file can tell that there should be
    // sound.
    ASSERT_TRUE(wavfixture::WriteSignal(source, 1, kMixdownRate, kMixdownRate, [](int64_t, int) { return 0.3f; }));
    const std::string quiet = dir_.File("hush.wav");
    ASSERT_TRUE(wavfixture::WriteSignal(quiet, 1, kMixdownRate, kMixdownRate, [](int64_t, int) { return 0.0f; }));
    ReverbParams room;
    room.enabled = true;
    // Only the address is kept, so changing room.preDelay inside the loop takes effect at the next
    // export.
    options_.reverb = &room;
    options_.writeReverbStem = true;
    options_.kind = kWavTargetStems;
    constexpr float kShortPreDelay = 0.015f, kLongPreDelay = 0.4f;
    struct Case {
        const char* what;
        float peak;          // the voice's own audio is silence; a peak says its source sounds
        const char* layer;   // the layer's source, when the voice has a layer
        // The voices last 0.5 s and the range runs from 0 to 1 s. A start of -0.6 therefore ends
        // at -0.1, before the range opens.
        float send, start, preDelay;
        bool fault;
    } const cases[] = {
        {"a voice whose source sounds", 0.467f, nullptr, 0.5f, 0.0f, kShortPreDelay, true},
        {"a layer whose source sounds", 0.0f, "rain", 0.5f, 0.0f, kShortPreDelay, true},
        {"a silent voice and source", 0.0f, "hush", 0.5f, 0.0f, kShortPreDelay, false},
        {"a sounding voice sending nothing", 0.467f, "rain", 0.0f, 0.0f, kShortPreDelay, false},
        {"a send too late to reach the range", 0.467f, "rain", 0.5f, 0.9f, kShortPreDelay, false},
        {"a send the pre-delay carries past the range", 0.467f, "rain", 0.5f, 0.3f, kLongPreDelay, false},
        {"a send that ends before the range", 0.467f, "rain", 0.5f, -0.6f, kShortPreDelay, false},
    };
    for (int32_t code : {kLayoutCodeStereo, kLayoutCode51}) {
        options_.layoutCode = code;
        for (const Case& c : cases) {
            SCOPED_TRACE(std::string(c.what) + (code == kLayoutCodeStereo ? ", stereo" : ", 5.1"));
            ResetExportRunReport();
            // Removes what the case before wrote; a leftover reverb file would otherwise satisfy
            // the check that the file exists.
            fs::remove_all(request_.destFolder);
            files_.clear();
            layers_.clear();
            room.preDelay = c.preDelay;
            CachedAudio voice = MixdownVoice(c.start, 0.5f, true, 0.0f);
            voice.peak = c.peak;
            voice.reverbSend = c.send;
            // Without a layer the voice's peak is the only hint about its source. With one, the
            // file can be read as well, which is how a peak of 0 still ends in a fault for the
            // constant source.
            if (c.layer != nullptr) {
                layers_.emplace_back();
                layers_.back().name = c.layer;
                // One side is made a std::string so that the text is compared; two character
                // pointers would compare addresses.
                layers_.back().filepath = c.layer == std::string("rain") ? source : quiet;
                layers_.back().sourceDuration = 0.5f;
                voice.blockIndex = 0;
            }
            mixer_->voices = {voice};
            testing::internal::CaptureStdout();
            // The count is not checked, because the dry stem is judged too and may come out
            // differently from the reverb stem this test is about.
            Export(1.0f);
            testing::internal::GetCapturedStdout();
            const bool counted = std::any_of(files_.begin(), files_.end(),
                                             [](const ExportedFile& f) { return f.kind == "reverb"; });
            EXPECT_EQ(counted, !c.fault);
            // A fault must show in three places at once: no entry in the list, no file on disk,
            // and a sentence in the note.
            EXPECT_EQ(fs::exists(Path("Reel 1 - Reverb")), !c.fault);
            EXPECT_EQ(GetExportRunReport().exportNote.find(
                          "fault: Reel 1 - Reverb.wav came out silent although its sources are not, not delivered") !=
                          std::string::npos,
                      c.fault)
                << GetExportRunReport().exportNote;
        }
    }
}

TEST_F(MixdownStemsTest, EachLayoutCodeWritesItsOwnKindOfFile) {
    mixer_->voices.push_back(MixdownVoice(0.0f, 0.5f, true, 0.4f));
    struct Case {
        int32_t code;
        int channels;
        const char* name;
        uint16_t formatTag;
        // One bit for each speaker: 0x3F has 6 bits set and 0x2D63F has 12, the same as the
        // channel counts. Layouts without the extensible header have no mask, so the 0 in their
        // rows is not compared.
        uint32_t mask;
    };
    const Case cases[] = {{kLayoutCodeStereo, 2, "stereo", 1, 0},
                          {kLayoutCode51, 6, "5.1", 0xFFFE, 0x3F},
                          {kLayoutCode714, 12, "7.1.4", 0xFFFE, 0x2D63F},
                          {kLayoutCodeAmbiX, 4, "AmbiX", 1, 0}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        options_.layoutCode = c.code;
        files_.clear();
        testing::internal::CaptureStdout();
        ASSERT_EQ(Export(0.5f), 1);
        const std::string out = testing::internal::GetCapturedStdout();
        ASSERT_EQ(files_.size(), 1u);
        EXPECT_EQ(files_[0].channels, c.channels);
        EXPECT_EQ(files_[0].channelLayout, c.name);
        if (c.code != kLayoutCodeStereo) {
            EXPECT_NE(out.find(std::string("[ExportWAV] ") + c.name + " mixdown written to"), std::string::npos) << out;
        }
        std::string bytes;
        ReadWholeFile(Path("Reel 1"), &bytes);
        const size_t fmt = deliverytest::FindChunk(bytes, "fmt ");
        ASSERT_NE(fmt, std::string::npos);
        // The chunk's body starts 8 bytes in, after its id and size. Its first four bytes hold the
        // format tag in the low half and the channel count in the high half.
        const uint16_t tag = uint16_t(deliverytest::LE32(bytes, fmt + 8) & 0xFFFF);
        const uint16_t channels = uint16_t(deliverytest::LE32(bytes, fmt + 8) >> 16);
        EXPECT_EQ(channels, c.channels);
        if (c.formatTag == 0xFFFE) {
            EXPECT_EQ(tag, 0xFFFE);
            // In the extensible header the speaker mask lies 20 bytes into the body, after the 16
            // basic bytes, the extension size and the valid bits.
            EXPECT_EQ(deliverytest::LE32(bytes, fmt + 8 + 20), c.mask);
        } else {
            // Only the extensible tag is ruled out here; the 1 in the table is not compared, so a
            // float tag would pass as well.
            EXPECT_NE(tag, 0xFFFE);
        }
        float loudest = 0.0f;
        for (float x : deliverytest::ReadFrames(Path("Reel 1"))) loudest = std::max(loudest, std::fabs(x));
        EXPECT_GT(loudest, 0.1f) << "the voice is in the file";
    }
}

TEST_F(MixdownStemsTest, ASurroundMixWithItsEnergyInTheCentreMeetsTheTargetAsFfmpegMeasuresIt) {
    mixer_->voices.push_back(MixdownVoice(0.0f, 4.0f, false, 0.2f));  // front centre
    options_.layoutCode = kLayoutCode51;
    options_.normaliseLoudness = true;
    options_.targetLufs = -23.0f;
    testing::internal::CaptureStdout();
    ASSERT_EQ(Export(4.0f), 1);
    const std::string out = testing::internal::GetCapturedStdout();
    SF_INFO info;
    const std::vector<float> file = deliverytest::ReadFrames(Path("Reel 1"), &info);
    ASSERT_EQ(info.channels, 6);
    double energy[6] = {};
    // Samples are interleaved by six, so i % 6 is the channel, and index 2 is the centre.
    for (size_t i = 0; i < file.size(); ++i) energy[i % 6] += double(file[i]) * file[i];
    ASSERT_GT(energy[2], energy[0] + energy[1]) << "the fixture's energy is in the centre";
    ASSERT_EQ(files_.size(), 1u);
    EXPECT_TRUE(files_[0].measured);
    EXPECT_NEAR(files_[0].loudnessLufs, -23.0f, 0.2f);
    EXPECT_LE(files_[0].truePeakDb, kTruePeakCeilingDb + 1e-3f);
    char figures[128];
    // Built from the reported figures with the same rounding, so the note has to show what the
    // file entry holds.
    std::snprintf(figures, sizeof figures,
                  "Reel 1.wav %.1f LUFS (BS.1770-4, channels weighted by speaker angle), %.1f dBTP",
                  double(files_[0].loudnessLufs), double(files_[0].truePeakDb));
    EXPECT_NE(GetExportRunReport().exportNote.find(figures), std::string::npos) << GetExportRunReport().exportNote;
    const R128Reading r128 = MeasureWithFfmpeg(Path("Reel 1"), dir_.File("r128.txt"));
    // Skips only after the exporter's own figures have been checked, so those checks run without
    // ffmpeg too.
    if (!r128.ran) GTEST_SKIP() << "ffmpeg is not installed";
    EXPECT_NEAR(r128.integrated, -23.0f, 0.5f) << out;
    EXPECT_NEAR(r128.integrated, files_[0].loudnessLufs, 0.3f);
    EXPECT_LE(r128.truePeakDb, kTruePeakCeilingDb + 0.2f);
}

// BS.1770-4 weighs a channel by where its speaker stands: 1.41 from 60 to 120
// degrees at ear level, 1 elsewhere, the LFE left out. A voice behind the
// listener lands on the 5.1 surrounds (110 degrees) but on the 7.1 and 7.1.4
// rears (150 degrees); each mix is normalised by those weights.
TEST_F(MixdownStemsTest, ANormalisedMixBehindTheListenerMeasuresByItsSpeakersAngles) {
    struct Case {
        int32_t code;
        std::vector<double> weights;
        std::vector<int> behind;  // the channels the voice lands on
        // A weight of 1.41 in place of 1 raises the reading by 10 * log10(1.41), about 1.49 LU,
        // when all the energy sits in those channels.
        double ffmpegAbove;       // ffmpeg weighs the back mask bits 1.41 wherever they stand
    };
    // Channels 4 and 5 are the surrounds in 5.1 but the rears in the two larger layouts, whose
    // side speakers follow at 6 and 7. That is why 1.41 moves to other places in the lists.
    const Case cases[] = {
        {kLayoutCode51, {1, 1, 1, 0, 1.41, 1.41}, {4, 5}, 0.0},
        {kLayoutCode71, {1, 1, 1, 0, 1, 1, 1.41, 1.41}, {4, 5}, 1.49},
        {kLayoutCode714, {1, 1, 1, 0, 1, 1, 1.41, 1.41, 1, 1, 1, 1}, {4, 5}, 1.49},
    };
    options_.normaliseLoudness = true;
    options_.targetLufs = -20.0f;
    CachedAudio behind = MixdownVoice(0.0f, 3.0f, false, 0.2f);
    // The direction is given both as a vector and as an angle of pi, and the two agree: straight
    // behind the listener.
    behind.panX = 0.0f;
    behind.panY = -1.0f;
    behind.panAzimuth = 3.14159265f;
    mixer_->voices.push_back(behind);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.code);
        options_.layoutCode = c.code;
        files_.clear();
        testing::internal::CaptureStdout();
        ASSERT_EQ(Export(3.0f), 1);
        testing::internal::GetCapturedStdout();
        SF_INFO info;
        const std::vector<float> file = deliverytest::ReadFrames(Path("Reel 1"), &info);
        const int n = int(c.weights.size());
        ASSERT_EQ(info.channels, n);
        std::vector<double> energy(size_t(n), 0.0);
        for (size_t i = 0; i < file.size(); ++i) energy[i % size_t(n)] += double(file[i]) * file[i];
        double there = 0.0, total = 0.0;
        for (int k : c.behind) there += energy[size_t(k)];
        for (double e : energy) total += e;
        // The weights are only put to the test if nearly all energy is in the expected pair. A
        // voice that leaked forward would blur the difference between 1 and 1.41.
        ASSERT_GT(there, 0.99 * total) << "the fixture's energy is behind";
        std::vector<LoudnessChannel> channels;
        // Each channel is measured in place, starting at its offset with a stride of n. The LFE
        // has weight 0 and is left out.
        for (int k = 0; k < n; ++k)
            if (c.weights[size_t(k)] > 0.0) channels.push_back({file.data() + k, n, c.weights[size_t(k)]});
        EXPECT_NEAR(IntegratedLoudness(channels.data(), int(channels.size()), info.frames, kMixdownRate), -20.0f,
                    0.1f);
        ASSERT_EQ(files_.size(), 1u);
        EXPECT_NEAR(files_[0].loudnessLufs, -20.0f, 0.1f);
        const R128Reading r128 = MeasureWithFfmpeg(Path("Reel 1"), dir_.File("r128.txt"));
        // Goes on instead of skipping, so the remaining layouts still get the checks that need no
        // ffmpeg.
        if (!r128.ran) continue;
        EXPECT_NEAR(r128.integrated, -20.0 + c.ffmpegAbove, 0.15);
    }
}

// A file whose energy sits in one speaker group, as our writer writes it,
// measures as ffmpeg's ebur128 measures it, except where ffmpeg weighs a
// mask bit 1.41 that stands outside 60 to 120 degrees (the 150-degree rears
// and the overhead rears): there it reads 1.49 LU higher.
TEST_F(MixdownStemsTest, EachSpeakerGroupMeasuresAsFfmpegMeasuresIt) {
    struct Case {
        int32_t code;
        std::vector<int32_t> group;  // roles holding the tone
        double ffmpegAbove;
    };
    const Case cases[] = {
        {kLayoutCode51, {kRoleL, kRoleR}, 0.0},     {kLayoutCode51, {kRoleC}, 0.0},
        {kLayoutCode51, {kRoleLs, kRoleRs}, 0.0},   {kLayoutCode71, {kRoleL, kRoleR}, 0.0},
        {kLayoutCode71, {kRoleC}, 0.0},             {kLayoutCode71, {kRoleLs, kRoleRs}, 0.0},
        {kLayoutCode71, {kRoleLrs, kRoleRrs}, 1.49}, {kLayoutCode714, {kRoleL, kRoleR}, 0.0},
        {kLayoutCode714, {kRoleLs, kRoleRs}, 0.0},  {kLayoutCode714, {kRoleLrs, kRoleRrs}, 1.49},
        {kLayoutCode714, {kRoleLtf, kRoleRtf}, 0.0}, {kLayoutCode714, {kRoleLtr, kRoleRtr}, 1.49},
    };
    int index = 0;
    for (const Case& c : cases) {
        // The order of the roles comes from the layout itself, so the tone is placed by role and
        // not by a fixed channel number.
        const SpeakerLayout layout = MakeSpeakerLayout(c.code);
        SCOPED_TRACE(testing::Message() << layout.name << " " << ChannelRoleName(c.group[0]));
        const size_t n = layout.roles.size();
        std::vector<std::vector<float>> channels(n, std::vector<float>(size_t(3 * kMixdownRate), 0.0f));
        std::vector<LoudnessChannel> measured;
        // Speakers outside the group stay silent but are measured along with it. Channels whose
        // role has weight 0 are written to the file but not measured.
        for (size_t k = 0; k < n; ++k) {
            if (std::find(c.group.begin(), c.group.end(), layout.roles[k]) != c.group.end())
                for (size_t i = 0; i < channels[k].size(); ++i)
                    channels[k][i] = 0.1f * std::sin(2.0f * 3.14159265f * 997.0f * float(i) / kMixdownRate);
            const double weight = LoudnessWeightOfRole(layout.roles[k]);
            if (weight > 0.0) measured.push_back({channels[k].data(), 1, weight});
        }
        // The running index gives each case a file of its own.
        const std::string path = dir_.File("group" + std::to_string(index++) + ".wav");
        ASSERT_TRUE(WriteBWFMulti(path, channels, layout.channelMask, kMixdownRate, 0.0, "", false, true, ""));
        const float ours =
            IntegratedLoudness(measured.data(), int(measured.size()), int64_t(channels[0].size()), kMixdownRate);
        const R128Reading r128 = MeasureWithFfmpeg(path, dir_.File("r128.txt"));
        if (!r128.ran) GTEST_SKIP() << "ffmpeg is not installed";
        // The two meters may differ by the listed offset and 0.1 LU, far less than the 1.49 LU
        // that a wrong weight on the group would cause.
        EXPECT_NEAR(r128.integrated, ours + c.ffmpegAbove, 0.1);
    }
}

// A tone near the top of the band, sampled off its crests, faded in and out
// so nothing but the tone reaches the interpolator: its true peak is the
// tone's amplitude, as ffmpeg finds it too.
TEST(TruePeakAgainstFfmpeg, AToneNearTheTopOfTheBandReadsItsAmplitude) {
    libtest::TempDir dir;
    // At 48000 Hz the highest tone has only 2.4 samples per cycle, so its samples can miss the
    // crests widely and the peak has to come from interpolation.
    for (const float hz : {997.0f, 15000.0f, 20000.0f}) {
        SCOPED_TRACE(hz);
        const int n = kMixdownRate;
        std::vector<float> tone(static_cast<size_t>(n), 0.0f);
        for (int i = 0; i < n; ++i) {
            // Rises and falls over 4800 frames, 0.1 s, at each end. A hard start would add other
            // frequencies, and their overshoot would be read as peak.
            const float fade = std::min({1.0f, float(i) / 4800.0f, float(n - 1 - i) / 4800.0f});
            // The phase is computed in double: at 20 kHz it passes 125000 radians by the end,
            // where a float can only step by about 0.008.
            const double phase = 2.0 * 3.14159265358979 * double(hz) * double(i) / kMixdownRate + 0.785;
            tone[size_t(i)] = fade * 0.5f * float(std::sin(phase));
        }
        TruePeakMeter meter;
        BeginTruePeak(meter, 1);
        AddTruePeak(meter, 0, tone.data(), 1, n);
        const float ours = PeakDecibels(FinishTruePeak(meter));
        // An amplitude of 0.5 is about -6.02 dB, and each frequency must read the same.
        EXPECT_NEAR(ours, PeakDecibels(0.5f), 0.05f);
        const std::string path = dir.File("tone.wav");
        ASSERT_TRUE(WriteBWFMulti(path, {tone}, 0, kMixdownRate, 0.0, "", false, false, ""));
        const R128Reading r128 = MeasureWithFfmpeg(path, dir.File("r128.txt"));
        if (!r128.ran) GTEST_SKIP() << "ffmpeg is not installed";
        EXPECT_NEAR(ours, r128.truePeakDb, 0.1f);
    }
}

TEST_F(MixdownStemsTest, ATruePeakAboveTheCeilingIsWrittenLowerUntilItMeetsIt) {
    // A quarter-rate tone sampled 45 degrees off its crests: every sample is
    // 0.707 of the waveform's peak, so the limiter, which sees samples, lets
    // true peaks 3 dB above them through.
    CachedAudio v = MixdownVoice(0.0f, 2.0f, true, 0.0f);
    // MixdownVoice was called with level 0 only to get buffers of the right length; this loop
    // overwrites them. Each sample is plus or minus 0.5 * 0.707, about 0.354, while the waveform
    // between them reaches 0.5.
    for (int32_t i = 0; i < v.length; ++i) {
        v.samplesLeft[size_t(i)] = 0.5f * std::sin(0.5f * 3.14159265f * float(i) + 0.785398f);
        v.samplesRight[size_t(i)] = v.samplesLeft[size_t(i)];
    }
    mixer_->voices.push_back(v);
    options_.normaliseLoudness = true;
    // A target this high drives the mix hard into the limiter, so the peaks between samples end up
    // above the ceiling and the file has to be written lower.
    options_.targetLufs = 6.0f;
    testing::internal::CaptureStdout();
    ASSERT_EQ(Export(2.0f), 1);
    const std::string out = testing::internal::GetCapturedStdout();
    EXPECT_NE(out.find("dBTP - written"), std::string::npos) << out;
    const std::vector<float> file = deliverytest::ReadFrames(Path("Reel 1"));
    TruePeakMeter meter;
    BeginTruePeak(meter, 2);
    AddTruePeak(meter, 0, file.data(), 2, int64_t(file.size() / 2));
    // The second channel starts one sample later and is read with the same stride of 2.
    AddTruePeak(meter, 1, file.data() + 1, 2, int64_t(file.size() / 2));
    const float written = PeakDecibels(FinishTruePeak(meter));
    // The two bounds belong together: the upper one keeps the ceiling, and the lower one catches a
    // file turned down further than the overshoot called for.
    EXPECT_LE(written, kTruePeakCeilingDb + 0.01f);
    EXPECT_GT(written, kTruePeakCeilingDb - 0.2f) << "turned down by the overshoot, no more";
    ASSERT_EQ(files_.size(), 1u);
    EXPECT_NEAR(files_[0].truePeakDb, written, 0.05f);
    const R128Reading r128 = MeasureWithFfmpeg(Path("Reel 1"), dir_.File("r128.txt"));
    if (!r128.ran) GTEST_SKIP() << "ffmpeg is not installed";
    EXPECT_LE(r128.truePeakDb, kTruePeakCeilingDb + 0.2f);
}

TEST_F(MixdownStemsTest, AnAmbixMixdownIsNormalisedOnWAlone) {
    mixer_->voices.push_back(MixdownVoice(0.0f, 1.0f, false, 0.05f));
    options_.layoutCode = kLayoutCodeAmbiX;
    options_.normaliseLoudness = true;
    options_.targetLufs = -20.0f;
    testing::internal::CaptureStdout();
    ASSERT_EQ(Export(1.0f), 1);
    testing::internal::GetCapturedStdout();
    SF_INFO info;
    const std::vector<float> file = deliverytest::ReadFrames(Path("Reel 1"), &info);
    ASSERT_EQ(info.channels, 4);
    std::vector<float> w;
    // W is the first of the four AmbiX channels, so it is each fourth sample from index 0. It is
    // then measured as a single channel, with no right side.
    for (size_t i = 0; i + 3 < file.size(); i += 4) w.push_back(file[i]);
    EXPECT_NEAR(IntegratedLoudness(w.data(), nullptr, int64_t(w.size()), kMixdownRate), -20.0f, 0.1f);
}

// A second of tone loud enough to take the loudness over a quiet bed: raised
// to a hot target, its peaks meet the export limiter, which the measuring
// pass does not run.
CachedAudio BurstOverBed(float burst) {
    CachedAudio v = MixdownVoice(0.0f, 4.0f, false, 0.02f);
    // Overwrites the frames from 48000 up to 96000, the second of the voice's four seconds, with a
    // 997 Hz tone. The bed at 0.02 stays on either side.
    for (int32_t i = kMixdownRate; i < 2 * kMixdownRate; ++i)
        v.samplesLeft[size_t(i)] = burst * std::sin(2.0f * 3.14159265f * 997.0f * float(i) / kMixdownRate);
    return v;
}

// Pairs a layout with its loudness weights in the file's channel order. The number of weights is
// also the channel count expected in the file, so silent places need their 0: the LFE, and for
// AmbiX the three channels after W.
struct LayoutWeights {
    int32_t code;
    std::vector<double> weights;
};

const LayoutWeights kEveryLayout[] = {
    {kLayoutCodeStereo, {1, 1}},
    {kLayoutCode51, {1, 1, 1, 0, 1.41, 1.41}},
    {kLayoutCode71, {1, 1, 1, 0, 1, 1, 1.41, 1.41}},
    {kLayoutCode714, {1, 1, 1, 0, 1, 1, 1.41, 1.41, 1, 1, 1, 1}},
    {kLayoutCodeAmbiX, {1, 0, 0, 0}},
};

// The measuring pass renders the mix plain; the written pass runs it through
// the export limiter and, past the true-peak ceiling, writes it lower. A mix
// the limiter held used to land below its target with nothing said. Every
// normalised mix lands within 0.1 LU of its target, or its note says what
// held it (the true-peak ceiling), in every layout, as the file measures.
TEST_F(MixdownStemsTest, ANormalisedMixLandsOnItsTargetOrSaysWhyInEveryLayout) {
    // The engine's limiter times: 2 ms to act, 200 ms to let go.
    mixer_->limiterAttack = 1.0f - std::exp(-1.0f / (kMixdownRate * 0.002f));
    // Both values are smoothing steps per sample, 1 - exp(-1 / samples). Attack spans 96 samples
    // and gives about 0.0104; release spans 9600 and gives about 0.0001.
    mixer_->limiterRelease = 1.0f - std::exp(-1.0f / (kMixdownRate * 0.2f));
    struct Fixture {
        const char* what;
        float burst;
        float target;
        float limiterCeiling;
        bool reaches;  // lands within 0.1 LU in every layout
    };
    const Fixture fixtures[] = {
        {"below the limiter", 0.1f, -16.0f, 0.85f, true},
        // A limiter set low takes loudness while the true peak keeps ten dB of room.
        {"into a low limiter", 0.1f, -16.0f, 0.3f, true},
        {"into the limiter", 0.5f, -3.0f, 0.85f, false},
    };
    int held = 0;
    for (const Fixture& f : fixtures) {
        // The voice and the limiter ceiling are set anew for each fixture, since the mixer keeps
        // both from one export to the next.
        mixer_->voices.assign(1, BurstOverBed(f.burst));
        mixer_->limiterCeiling = f.limiterCeiling;
        for (const LayoutWeights& layout : kEveryLayout) {
            SCOPED_TRACE(testing::Message() << f.what << ", layout " << layout.code);
            options_.layoutCode = layout.code;
            options_.normaliseLoudness = true;
            options_.targetLufs = f.target;
            files_.clear();
            ResetExportRunReport();
            testing::internal::CaptureStdout();
            ASSERT_EQ(Export(4.0f), 1);
            const std::string log = testing::internal::GetCapturedStdout();
            SF_INFO info;
            const std::vector<float> file = deliverytest::ReadFrames(Path("Reel 1"), &info);
            const int n = int(layout.weights.size());
            ASSERT_EQ(info.channels, n);
            std::vector<LoudnessChannel> channels;
            for (int k = 0; k < n; ++k)
                if (layout.weights[size_t(k)] > 0.0) channels.push_back({file.data() + k, n, layout.weights[size_t(k)]});
            // Measured from the samples read back, so the reported loudness is checked against the
            // file and not against the exporter's plan.
            const float written = IntegratedLoudness(channels.data(), int(channels.size()), info.frames, kMixdownRate);
            ASSERT_EQ(files_.size(), 1u);
            EXPECT_NEAR(files_[0].loudnessLufs, written, 0.05f) << "the note gives the file's loudness";
            const std::string& note = GetExportRunReport().exportNote;
            char heldText[96];
            // The sentence expected when the true-peak ceiling keeps the mix down, with the
            // shortfall worked out from the reported loudness.
            std::snprintf(heldText, sizeof heldText, "%.1f dB below the %.0f LUFS target, held by the -1 dBTP true-peak ceiling",
                          double(f.target - files_[0].loudnessLufs), double(f.target));
            if (f.reaches) {
                EXPECT_NEAR(written, f.target, 0.1f) << log;
            }
            // Sorts each result by where it landed. Within 0.1 LU the note must not speak of being
            // held; otherwise the mix has to lie below the target, give the reason, and sit at the
            // true-peak ceiling. A mix that misses by more with its peak well under the ceiling
            // fails.
            if (std::fabs(written - f.target) <= 0.1f) {
                EXPECT_EQ(note.find("held by"), std::string::npos) << note;
            } else {
                ++held;
                EXPECT_LT(written, f.target);
                EXPECT_NE(note.find(heldText), std::string::npos) << note << "\n" << log;
                EXPECT_NEAR(files_[0].truePeakDb, kTruePeakCeilingDb, 0.05f) << "only the ceiling holds a mix below";
            }
            const R128Reading r128 = MeasureWithFfmpeg(Path("Reel 1"), dir_.File("r128.txt"));
            // ffmpeg weighs the rears 1.41 wherever they stand, and knows no AmbiX.
            const bool ffmpegWeighsAlike = layout.code == kLayoutCodeStereo || layout.code == kLayoutCode51;
            if (r128.ran && ffmpegWeighsAlike) {
                // Compared with the loudness measured from the file, not with the target, so it
                // also holds for mixes that the ceiling keeps down.
                EXPECT_NEAR(r128.integrated, written, 0.1f);
            }
        }
    }
    // Without one held mix the branch above would never run, and the wording of the note would go
    // unchecked.
    EXPECT_GT(held, 0) << "the fixture has a mix the ceiling holds";
}

}  // namespace
