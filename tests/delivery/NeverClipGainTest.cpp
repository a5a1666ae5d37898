// Files written lower so none clips, and sets of files brought to one gain.
#include "delivery/NeverClipGain.h"

#include <gtest/gtest.h>
#include <sndfile.h>

#include <cmath>
#include <filesystem>
#include <thread>
#include <string>
#include <vector>

#include "delivery/ExportJournal.h"
#include "tests/delivery/DeliveryWriterFixture.h"

namespace {
using namespace deliverytest;
namespace fs = std::filesystem;

// The target peak is 0.8913, so a peak of 2.0 needs 0.8913 / 2 = 0.44565.
constexpr float kHalfPeakGain = 0.44565f;  // a peak of 2.0 brought to -1 dBFS

// The stems go through the real writer, so writing one also runs the gain logic under test. What
// happens then depends on the gain mode and on whether a scope is open, both held in the calling
// thread's export state. Tests therefore set these before they write.
class NeverClipGainTest : public DeliveryWriterTest {
protected:
    // A stereo stem whose samples peak at peak, written through the writer.
    std::string WriteStem(const std::string& name, float peak) {
        std::vector<float> left(1000), right(1000);
        // The right channel is inverted and half as loud, so the left one decides the file's peak.
        for (size_t i = 0; i < left.size(); ++i) {
            left[i] = peak * std::sin(0.05f * float(i));
            right[i] = -left[i] * 0.5f;
        }
        // The sine's samples need not land on its crest, so one sample is set to the exact peak
        // that the expected gains are worked out from.
        left[500] = peak;
        const std::string path = dir_.File(name + ".wav");
        EXPECT_TRUE(WriteBWFStereo(path, left.data(), right.data(), 1000, 48000, 0.0, "", ""));
        return path;
    }

    static float FilePeak(const std::string& path) {
        // Measures what is on disk, after the gain and the conversion to the file's sample format.
        const std::vector<float> frames = ReadFrames(path);
        return SamplePeak(frames.data(), int64_t(frames.size()));
    }
};

// With a common gain, files are first written at the gain each needs by itself and remembered with
// it. Closing the scope then brings the louder-gained ones down to the lowest, so the balance
// between stems is kept.
TEST_F(NeverClipGainTest, CommonGainBringsEveryStemToTheLowest) {
    GetThreadExportState().gainMode = kCommonGain;
    OpenPendingGainScope();
    const std::string a = WriteStem("a", 0.5f), b = WriteStem("b", 1.0f), c = WriteStem("c", 2.0f);
    const auto& pending = GetThreadExportState().pending;
    ASSERT_EQ(pending.size(), 3u);
    // Entries come in the order of writing, as path and gain. Peaks of 0.5 and 1.0 need no
    // lowering; only 2.0 does.
    EXPECT_FLOAT_EQ(pending[0].second, 1.0f);
    EXPECT_FLOAT_EQ(pending[1].second, 1.0f);
    EXPECT_NEAR(pending[2].second, kHalfPeakGain, 1e-6);
    // The file is already lowered when it is written, before the scope closes: 2.0 * 0.44565 =
    // 0.8913.
    EXPECT_NEAR(FilePeak(c), 0.8913f, 1e-4);

    EXPECT_TRUE(ClosePendingGainScope());
    EXPECT_NEAR(FilePeak(a), 0.5f * kHalfPeakGain, 1e-4);
    // Full scale itself cannot be stored in integer samples, so the written peak lies just under
    // 1.0 before it is scaled.
    EXPECT_NEAR(FilePeak(b), std::nextafter(1.0f, 0.0f) * kHalfPeakGain, 1e-4);
    // This file set the lowest gain, so closing must not lower it a second time.
    EXPECT_NEAR(FilePeak(c), 0.8913f, 1e-4);
    ASSERT_EQ(Captured().notes.size(), 1u);
    // 20 * log10(0.44565) is about -7.02, shown as 7.0 dB.
    EXPECT_EQ(Captured().notes[0], "stems and tracks written 7.0 dB lower so none clips");
    EXPECT_FALSE(GetThreadExportState().scopeOpen);
    EXPECT_TRUE(GetThreadExportState().pending.empty());
}

TEST_F(NeverClipGainTest, GainsWithinToleranceRewriteNothing) {
    GetThreadExportState().gainMode = kCommonGain;
    OpenPendingGainScope();
    const std::string a = WriteStem("a", 2.0f), b = WriteStem("b", 2.0000001f);
    const std::string before = libtest::ReadFile(a) + libtest::ReadFile(b);
    // Both files already have the common gain to within the tolerance, so their bytes stay as they
    // are. The note still appears, since the stems were written lower than asked.
    EXPECT_TRUE(ClosePendingGainScope());
    EXPECT_EQ(libtest::ReadFile(a) + libtest::ReadFile(b), before);
    ASSERT_EQ(Captured().notes.size(), 1u);
    EXPECT_EQ(Captured().notes[0], "stems and tracks written 7.0 dB lower so none clips");
}

// With a gain of its own, each file is settled when it is written: nothing is kept as pending, and
// closing the scope only reports how many were lowered.
TEST_F(NeverClipGainTest, OwnGainLowersOneFileAndCountsIt) {
    GetThreadExportState().gainMode = kOwnGain;
    OpenPendingGainScope();
    // 0.8913 / 4 = 0.222825. A peak of 0.9 is under full scale and keeps its level, and for an
    // infinite peak no useful gain exists, so it stays at 1.
    EXPECT_NEAR(NeverClipGain("/x.wav", 4.0f), 0.222825f, 1e-6);
    EXPECT_FLOAT_EQ(NeverClipGain("/y.wav", 0.9f), 1.0f);
    EXPECT_FLOAT_EQ(NeverClipGain("/z.wav", INFINITY), 1.0f);
    const std::string loud = WriteStem("loud", 4.0f);
    const std::string before = libtest::ReadFile(loud);
    EXPECT_NEAR(FilePeak(loud), 0.8913f, 1e-4);
    EXPECT_TRUE(GetThreadExportState().pending.empty());
    EXPECT_TRUE(ClosePendingGainScope());
    EXPECT_EQ(GetThreadExportState().lowered, 0);
    // Two files were lowered, /x.wav and the loud stem. Closing passes the count on and sets the
    // thread's own counter back to zero.
    EXPECT_EQ(Captured().clipsLower, 2);
    EXPECT_TRUE(Captured().notes.empty());
    EXPECT_EQ(libtest::ReadFile(loud), before);
}

// The gain mode is left as the fixture has it, so even a peak of 4.0 gets a gain of 1 and leaves
// no record.
TEST_F(NeverClipGainTest, GainsOffRecordNothing) {
    OpenPendingGainScope();
    EXPECT_FLOAT_EQ(NeverClipGain("/x.wav", 4.0f), 1.0f);
    EXPECT_TRUE(GetThreadExportState().pending.empty());
    EXPECT_EQ(GetThreadExportState().lowered, 0);
    EXPECT_TRUE(ClosePendingGainScope());
    EXPECT_TRUE(ClosePendingGainScope());  // closed already
}

TEST_F(NeverClipGainTest, CancelledExportLeavesTheFilesAlone) {
    GetThreadExportState().gainMode = kCommonGain;
    OpenPendingGainScope();
    const std::string a = WriteStem("a", 0.5f);
    WriteStem("b", 2.0f);
    const std::string before = libtest::ReadFile(a);
    // Set after both stems are written, so the cancel meets a scope that still has work to do.
    // Closing then counts as a success and ends the scope, but leaves the first stem at its own
    // gain.
    Captured().cancel = true;
    EXPECT_TRUE(ClosePendingGainScope());
    EXPECT_EQ(libtest::ReadFile(a), before);
    EXPECT_TRUE(Captured().notes.empty());
    EXPECT_FALSE(GetThreadExportState().scopeOpen);
}

TEST_F(NeverClipGainTest, WithdrawnAndMissingFilesAreSkipped) {
    const std::string kept = WriteStem("kept", 0.5f);
    const std::string withdrawn = WriteStem("withdrawn", 0.5f);
    const std::string keptBefore = libtest::ReadFile(kept), withdrawnBefore = libtest::ReadFile(withdrawn);
    ExportJournal run(JournalRole::kRun);
    // Makes this journal the current one, which is how ApplyFileGains comes to see the excluded
    // path.
    CurrentJournalScope scope(run);
    run.excluded.insert(withdrawn);
    bool ok = true;
    // The withdrawn file's 0.1 does not count towards the common gain, or the result would be 0.1.
    // Neither gone.wav nor loud.wav exists on disk; that is no error, and loud.wav's 0.5 still
    // sets the common gain.
    const float common = ApplyFileGains(
        {{withdrawn, 0.1f}, {kept, 1.0f}, {dir_.File("gone.wav"), 1.0f}, {kept, 0.9f}, {dir_.File("loud.wav"), 0.5f}},
        &ok);
    EXPECT_TRUE(ok);
    EXPECT_FLOAT_EQ(common, 0.5f);
    EXPECT_EQ(libtest::ReadFile(withdrawn), withdrawnBefore);
    EXPECT_NE(libtest::ReadFile(kept), keptBefore);
    // The file already has a gain of 0.9, so it is scaled by 0.5 / 0.9, which takes its peak from
    // 0.5 to about 0.278.
    EXPECT_NEAR(FilePeak(kept), 0.5f * 0.5f / 0.9f, 1e-4);  // the later gain of a path counts
    run.Finish(true);
}

TEST_F(NeverClipGainTest, FileThatCannotBeScaledFailsTheScope) {
    GetThreadExportState().gainMode = kCommonGain;
    OpenPendingGainScope();
    WriteStem("a", 2.0f);
    const std::string text = dir_.Write("b.wav", "not a wave file at all");
    // Registers the text file as if it had been written at a gain of 1. Closing then has to bring
    // it down to 0.44565 and finds no samples to scale.
    NeverClipGain(text, 1.0f);
    EXPECT_FALSE(ClosePendingGainScope());
    ASSERT_EQ(Captured().failures.size(), 1u);
    EXPECT_EQ(Captured().failures[0], "a stem could not be written below full scale");
    EXPECT_TRUE(Captured().notes.empty());
}

// A missing file counts as done, while a gain above 1, of zero or NaN is refused. Whenever scaling
// is refused, the file must keep its bytes.
TEST_F(NeverClipGainTest, BringFileToGainRefusesWhatItCannotScale) {
    EXPECT_TRUE(BringFileToGain(dir_.File("missing.wav"), 1.0f));
    const std::string stem = WriteStem("s", 0.5f);
    const std::string before = libtest::ReadFile(stem);
    EXPECT_FALSE(BringFileToGain(stem, 1.5f));
    EXPECT_FALSE(BringFileToGain(stem, 0.0f));
    EXPECT_FALSE(BringFileToGain(stem, NAN));
    EXPECT_EQ(libtest::ReadFile(stem), before);

    // Valid WAV files in other sample formats are refused too. The format number in the name keeps
    // the two files apart.
    for (int format : {SF_FORMAT_PCM_16, SF_FORMAT_FLOAT}) {
        const std::string path = dir_.File("other" + std::to_string(format) + ".wav");
        SF_INFO info{};
        info.samplerate = 48000;
        info.channels = 1;
        info.format = SF_FORMAT_WAV | format;
        SNDFILE* file = sf_open(path.c_str(), SFM_WRITE, &info);
        ASSERT_NE(file, nullptr);
        const std::vector<float> samples(100, 0.5f);
        sf_writef_float(file, samples.data(), 100);
        sf_close(file);
        const std::string original = libtest::ReadFile(path);
        ::testing::internal::CaptureStdout();
        EXPECT_FALSE(BringFileToGain(path, 0.5f)) << format;
        EXPECT_NE(::testing::internal::GetCapturedStdout().find("could not bring a file to its gain - " + path),
                  std::string::npos);
        EXPECT_EQ(libtest::ReadFile(path), original);
    }
}

TEST_F(NeverClipGainTest, Rf64WithUnknownDataSizeIsScaledOverItsDs64Length) {
    // A limit of 100 bytes makes the writer choose RF64 for a stem of only 6000 bytes, so the test
    // needs no huge file.
    SetWavDataLimitForTests(100);
    SetRf64Allowed(true);
    const std::string path = WriteStem("rf", 0.5f);
    std::string bytes = libtest::ReadFile(path);
    ASSERT_EQ(bytes.compare(0, 4, "RF64"), 0);
    // The data chunk's own size field says "see ds64", as large RF64 files have it.
    size_t data = bytes.find("data", 12);
    while (data != std::string::npos && data < FindChunk(bytes, "fmt ")) data = bytes.find("data", data + 4);
    // The search passes over any "data" bytes that come before the fmt chunk, so this is the real
    // chunk header.
    ASSERT_NE(data, std::string::npos);
    bytes.replace(data + 4, 4, "\xFF\xFF\xFF\xFF");
    libtest::WriteFile(path, bytes);
    ASSERT_TRUE(BringFileToGain(path, 0.5f));
    const std::string scaled = libtest::ReadFile(path);
    // An equal size shows that the samples were changed without adding or dropping any bytes.
    EXPECT_EQ(scaled.size(), bytes.size());
    // The last sample of the data, right channel of frame 999, was halved too.
    const size_t last = data + 8 + 6 * 999 + 3;
    auto sample = [](const std::string& b, size_t at) {
        // Puts the three little-endian bytes at the top of a 32-bit word, then shifts down by 8 so
        // that the sign is carried along: bytes 00 00 80 give -8388608.
        return int32_t(uint32_t(uint8_t(b[at])) << 8 | uint32_t(uint8_t(b[at + 1])) << 16 |
                       uint32_t(uint8_t(b[at + 2])) << 24) >> 8;
    };
    EXPECT_NEAR(sample(scaled, last), std::lround(sample(bytes, last) * 0.5), 1);
    EXPECT_NE(sample(bytes, last), 0);
}

TEST_F(NeverClipGainTest, OddSizedChunkBeforeTheSamplesIsSkippedWithItsPadByte) {
    const std::string path = WriteStem("odd", 0.5f);
    const std::string original = libtest::ReadFile(path);
    // The added chunk takes 4 bytes of id, 4 of size, 3 of content and 1 pad byte, 12 in all. The
    // length is passed explicitly because the literal contains zero bytes. Stepping on by the
    // stated size of 3 without the pad would put a reader one byte off for all that follows.
    const std::string before = original.substr(0, 12) + std::string("note\x03\0\0\0abc\0", 12) + original.substr(12);
    std::string withOdd = before;
    // The RIFF size has to cover the 12 added bytes; the loop writes it back with the lowest byte
    // first.
    const uint32_t riff = LE32(withOdd, 4) + 12;
    for (int i = 0; i < 4; ++i) withOdd[4 + size_t(i)] = char(riff >> (8 * i));
    libtest::WriteFile(path, withOdd);
    const float peak = FilePeak(path);
    // Makes sure the altered file still reads as audio, so that the halving below is measured on
    // real samples.
    ASSERT_GT(peak, 0.4f);
    ASSERT_TRUE(BringFileToGain(path, 0.5f));
    EXPECT_NEAR(FilePeak(path), 0.5f * peak, 1e-4);
}

TEST_F(NeverClipGainTest, GuardsPutTheThreadStateBack) {
    ThreadExportState& state = GetThreadExportState();
    state.gainMode = kOwnGain;
    {
        // Both guards remember the values found here and put them back when the block ends,
        // whatever was set in between.
        RestoreThreadMode mode;
        RestoreThreadFlag flag;
        state.gainMode = kCommonGain;
        state.exportEqOverride = true;
    }
    EXPECT_EQ(state.gainMode, kOwnGain);
    EXPECT_FALSE(state.exportEqOverride);
    OpenPendingGainScope();
    {
        ClosePendingGainScopeOnExit close;
    }
    EXPECT_FALSE(state.scopeOpen);
    OpenPendingGainScope();
    {
        ClosePendingGainScopeOnExit close;
        // Disarming leaves the scope open at the end of the block.
        close.armed = false;
    }
    EXPECT_TRUE(state.scopeOpen);
    // Another thread has its own state.
    bool otherOpen = true;
    // This thread's scope is open at this point, so a closed one over there shows that the state
    // is not shared. The join comes before the check, so the write to otherOpen is finished.
    std::thread([&otherOpen] { otherOpen = GetThreadExportState().scopeOpen; }).join();
    EXPECT_FALSE(otherOpen);
}

}  // namespace
