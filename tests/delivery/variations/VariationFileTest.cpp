/*
 * Checks the WAV files that WriteVariationFile renders from hand-made voices, reading them back
 * through libsndfile or as raw bytes. The fixture prepares a mixer and a write request for event
 * 0; a test adds voices, adjusts the request and calls Write, which renders and returns the
 * samples with their header. The request lives through the whole test, so a field set for one
 * write also applies to the next. The loop folding and the cutting of descriptions are also tested
 * directly, without a file. A full disk is imitated in a child process, because the limit used for
 * it holds for a whole process.
 */
#include "delivery/variations/VariationFile.h"

#include <gtest/gtest.h>
#include <sndfile.h>
#include <sys/resource.h>
#include <unistd.h>

#include <cmath>
#include <csignal>
#include <cstring>
#include <filesystem>
#include <fstream>

#include "engine/FrozenMixerView.h"
#include "tests/library/TempDir.h"
#include "tests/library/WavFixture.h"

namespace {

namespace fs = std::filesystem;
constexpr int kVariationRate = 48000;

// A stereo voice of event 0 holding sample(i) in both channels.
CachedAudio VariationVoice(float start, float seconds, const std::function<float(int64_t)>& sample, int32_t event = 0) {
    CachedAudio v;
    v.eventIndex = event;
    v.placedStart = v.startTime = start;
    v.duration = seconds;
    // Rounding keeps a product that falls just below a whole number from losing a sample; 0.5 s
    // gives 24000 samples.
    v.length = static_cast<int32_t>(std::lround(seconds * kVariationRate));
    for (int32_t i = 0; i < v.length; ++i) v.samplesLeft.push_back(sample(i));
    v.samplesRight = v.samplesLeft;
    v.stereo = 1;
    return v;
}

CachedAudio ConstantVariationVoice(float start, float seconds, float value, int32_t event = 0) {
    return VariationVoice(
        start, seconds, [value](int64_t) { return value; }, event);
}

struct VariationRead {
    SF_INFO info{};
    std::vector<float> samples;  // interleaved
    bool ok = false;
};

VariationRead ReadVariationBack(const std::string& path) {
    VariationRead r;
    wavfixture::OpenSoundFile file(path);
    if (!file.handle) return r;
    r.info = file.info;
    r.samples.resize(size_t(file.info.frames) * size_t(file.info.channels));
    // sf_readf_float counts frames, not single samples, so a short read leaves ok false even
    // though the buffer has its full size.
    r.ok = sf_readf_float(file.handle, r.samples.data(), file.info.frames) == file.info.frames;
    return r;
}

// Takes the largest magnitude over all channels together. An empty read gives 0, the same as
// silence, so tests that need to tell them apart check ok first.
float VariationPeak(const VariationRead& r) {
    float p = 0.0f;
    for (float v : r.samples) p = std::max(p, std::fabs(v));
    return p;
}

// The WAVE channel mask of an extensible file, 0 for any other.
uint32_t VariationChannelMask(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::vector<unsigned char> bytes((std::istreambuf_iterator<char>(in)), {});
    // Walks the chunks after the 12-byte RIFF header. Each has a 4-byte name and a 4-byte
    // little-endian size ahead of its data.
    for (size_t at = 12; at + 8 <= bytes.size();) {
        // The top byte is widened before the shift, since as an int a value of 128 or more would
        // be moved into the sign bit.
        const uint32_t size = bytes[at + 4] | bytes[at + 5] << 8 | bytes[at + 6] << 16 | uint32_t(bytes[at + 7]) << 24;
        if (std::memcmp(&bytes[at], "fmt ", 4) == 0) {
            // The mask sits at bytes 20 to 23 of the format data, so a shorter, plain format chunk
            // has none.
            if (size < 24) return 0;
            const size_t m = at + 8 + 20;
            return bytes[m] | bytes[m + 1] << 8 | bytes[m + 2] << 16 | uint32_t(bytes[m + 3]) << 24;
        }
        // Chunks are padded to an even length that their size does not include: a size of 5 moves
        // on by 8 + 5 + 1 = 14 bytes.
        at += 8 + size + (size & 1);
    }
    return 0;
}

struct VariationFileTest : ::testing::Test {
    libtest::TempDir dir;
    FrozenMixerView scratch;
    std::vector<ResultBlock> layers;
    VariationWrite write;

    void SetUp() override {
        // The same rate as the voices are made with, so the expected frame counts follow directly
        // from seconds times 48000.
        scratch.mixer->sampleRate = kVariationRate;
        scratch.mixer->voicesReady = true;
        scratch.mixer->reverb.enabled = false;
        write.events = {0};
        write.path = dir.File("v_01.wav");
        // 0 dB is a peak of 1.0, so quieter mixes keep their level unless a test sets a lower
        // ceiling.
        write.ceilingDb = 0.0f;
    }
    void Add(CachedAudio voice) { scratch.mixer->voices.push_back(std::move(voice)); }
    VariationRead Write() {
        // An ASSERT would not compile here, as it returns without a value. A failed write is
        // therefore noted and the read still goes ahead, so callers check ok where they index into
        // the samples.
        EXPECT_TRUE(WriteVariationFile(scratch, write, layers));
        return ReadVariationBack(write.path);
    }
};

TEST_F(VariationFileTest, OneVoiceGivesItsSpanAndOneFrame) {
    Add(ConstantVariationVoice(10.0f, 2.0f, 0.25f));
    Add(ConstantVariationVoice(0.0f, 30.0f, 0.25f));  // another event's voice is left out
    // Add was given a voice of event 0, so the event is changed afterwards. If this voice counted,
    // the file would start at 0 s and last 30 s.
    scratch.mixer->voices.back().eventIndex = 1;
    const VariationRead r = Write();
    ASSERT_TRUE(r.ok);
    // 2 s at 48000 make 96000 frames, and the span has one more.
    EXPECT_EQ(r.info.frames, 96001);
    EXPECT_EQ(r.info.channels, 2);
    EXPECT_EQ(r.info.samplerate, kVariationRate);
    EXPECT_EQ(r.info.format, SF_FORMAT_WAV | SF_FORMAT_PCM_24);
    EXPECT_NEAR(VariationPeak(r), 0.25f, 0.002f);
}

TEST_F(VariationFileTest, NothingSoundingWritesNothing) {
    CachedAudio muted = ConstantVariationVoice(1.0f, 1.0f, 0.5f);
    muted.muted = true;
    Add(muted);
    Add(ConstantVariationVoice(1.0f, 1.0f, 0.5f, 3));
    EXPECT_FALSE(WriteVariationFile(scratch, write, layers));
    // Now the unmuted voice is the one asked for, but it has no samples, which must count as
    // nothing sounding too.
    write.events = {3};
    scratch.mixer->voices.back().length = 0;
    EXPECT_FALSE(WriteVariationFile(scratch, write, layers));
    EXPECT_FALSE(fs::exists(write.path));
}

TEST_F(VariationFileTest, ASilentRenderOfSoundingSourcesIsAFaultAndWritesNoFile) {
    // The source is known to peak at 0.467, yet its voice renders silence.
    CachedAudio lost = ConstantVariationVoice(1.0f, 1.0f, 0.0f);
    // The stored peak is separate from the samples, which are all zero. It alone claims that there
    // is something to hear.
    lost.peak = 0.467f;
    Add(lost);
    bool silent = false;
    write.silentFault = &silent;
    // The fault is reported on standard output, so the capture must start before the write.
    testing::internal::CaptureStdout();
    EXPECT_FALSE(WriteVariationFile(scratch, write, layers));
    EXPECT_NE(testing::internal::GetCapturedStdout().find("FAULT"), std::string::npos);
    EXPECT_TRUE(silent);
    EXPECT_FALSE(fs::exists(write.path));
    // A source that is silent itself is no fault.
    scratch.mixer->voices.back().peak = -1.0f;
    // Reset by hand, since the first write set it. The samples are still zeros; with only the
    // stored peak changed, the silent file is now written.
    silent = false;
    EXPECT_TRUE(WriteVariationFile(scratch, write, layers));
    EXPECT_FALSE(silent);
}

TEST_F(VariationFileTest, ChannelCountsPickThePairOrTheLayoutAndItsHeader) {
    Add(ConstantVariationVoice(1.0f, 0.5f, 0.25f));
    struct Case {
        int channels;
        int fileChannels;
        int format;
        // Each mask has as many bits set as the file has channels: 0x3F has 6, 0x63F has 8 and
        // 0x2D63F has 12. Four channels get a plain header without a mask, and a request for three
        // falls back to the stereo pair.
        uint32_t mask;
    } cases[] = {
        {1, 1, SF_FORMAT_WAV, 0},      {2, 2, SF_FORMAT_WAV, 0},       {3, 2, SF_FORMAT_WAV, 0},
        {6, 6, SF_FORMAT_WAVEX, 0x3F}, {8, 8, SF_FORMAT_WAVEX, 0x63F}, {12, 12, SF_FORMAT_WAVEX, 0x2D63F},
        {4, 4, SF_FORMAT_WAV, 0},
    };
    for (const Case& c : cases) {
        write.channels = c.channels;
        write.bitDepth = 16;
        const VariationRead r = Write();
        ASSERT_TRUE(r.ok) << c.channels;
        EXPECT_EQ(r.info.channels, c.fileChannels) << c.channels;
        EXPECT_EQ(r.info.format, c.format | SF_FORMAT_PCM_16) << c.channels;
        EXPECT_EQ(VariationChannelMask(write.path), c.mask) << c.channels;
        // 0.5 s gives 24000 frames plus the one extra, whatever the channel count.
        EXPECT_EQ(r.info.frames, 24001) << c.channels;
        // A low bar that only rules out silence, since the layouts need not spread the level
        // alike.
        EXPECT_GT(VariationPeak(r), 0.01f) << c.channels;
    }
}

// A level in dB becomes a peak of 10^(dB/20), so -1 dB is 0.891251 and -6 dB is 0.501187. The
// ceiling alone only turns down what exceeds it, so 0.5 stays; normalising moves the peak both
// ways, lifting 0.1 and lowering 0.8 to the same target.
TEST_F(VariationFileTest, TheCeilingLowersAndNormalisingBringsThePeakToTheTarget) {
    struct Case {
        float value;
        float ceilingDb;
        bool normalise;
        float peak;
        float tolerance;  // a peak left alone keeps the mix's own slight deviation
    } cases[] = {
        {0.5f, -1.0f, false, 0.5f, 0.003f},
        {1.2f, -1.0f, false, 0.891251f, 2e-5f},  // scaled by 0.743
        {0.1f, -6.0f, true, 0.501187f, 2e-5f},   // lifted by 5.01
        {0.8f, -6.0f, true, 0.501187f, 2e-5f},
    };
    for (const Case& c : cases) {
        // Replaces the voices instead of adding one, so the cases do not sum up.
        scratch.mixer->voices = {ConstantVariationVoice(1.0f, 0.5f, c.value)};
        write.ceilingDb = c.ceilingDb;
        write.normalise = c.normalise;
        const VariationRead r = Write();
        EXPECT_NEAR(VariationPeak(r), c.peak, c.tolerance) << c.value;
    }
}

TEST_F(VariationFileTest, TheReverbTailIsTrimmedToWhereItFadesButNeverIntoTheBody) {
    Add(ConstantVariationVoice(10.0f, 2.0f, 0.5f));
    ReverbParams reverb;
    reverb.enabled = true;
    reverb.decay = 0.5f;
    write.reverb = true;
    // The request keeps a pointer, so reverb must outlive the writes, and the later changes to it
    // reach them without being assigned again.
    write.reverbParams = &reverb;
    const VariationRead r = Write();
    ASSERT_TRUE(r.ok);
    const int64_t body = 96001;
    EXPECT_GT(r.info.frames, body);
    EXPECT_LE(r.info.frames, body + int64_t(std::ceil(5.765 * kVariationRate)));
    // Samples are interleaved, so the last frame starts at (frames - 1) * 2. It must still be
    // above the floor in one channel, which shows that the file ends where the tail fades and not
    // in the silence after it.
    const float* last = &r.samples[size_t(r.info.frames - 1) * 2];
    EXPECT_GE(std::max(std::fabs(last[0]), std::fabs(last[1])), 2.9e-4f);

    // A return that stays silent is cut back to the body alone.
    for (float& send : reverb.groupSends) send = 0.0f;
    // The voice's own send is cleared along with the group sends, so neither can feed the reverb.
    scratch.mixer->voices[0].reverbSend = 0.0f;
    EXPECT_EQ(Write().info.frames, body);
    // Switched off, the settings add nothing.
    reverb.enabled = false;
    EXPECT_EQ(Write().info.frames, body);
}

TEST_F(VariationFileTest, ALoopFoldsTheSpanOntoItselfAndCarriesASamplerLoop) {
    // The ramp repeats after 997 samples, which does not divide 72000, so frames one loop apart
    // differ and a wrong offset is noticed. Its values stay between 0.05 and 0.15, so that two
    // laid over each other remain far below the ceiling.
    const auto ramp = [](int64_t i) { return 0.05f + 0.1f * float(i % 997) / 997.0f; };
    Add(VariationVoice(10.0f, 2.0f, ramp));
    const VariationRead plain = Write();
    ASSERT_EQ(plain.info.frames, 96001);
    write.loopStart = 10.2f;
    write.loopLength = 1.5f;
    write.path = dir.File("loop.wav");
    const VariationRead looped = Write();
    ASSERT_TRUE(looped.ok);
    // The file is exactly the loop, 1.5 s or 72000 frames, without the extra frame of a plain
    // span.
    ASSERT_EQ(looped.info.frames, 72000);
    for (int64_t k : {int64_t(0), int64_t(100), int64_t(20000), int64_t(71999)}) {
        double expected = 0.0;
        // The loop starts 0.2 s or 9600 frames into the span, so plain frame j lands on (j - 9600)
        // mod 72000; adding 72000 keeps the remainder from being negative. Place 0 collects frames
        // 9600 and 81600, place 71999 collects 9599 and 81599, and place 20000 gets frame 29600
        // alone.
        for (int64_t j = 0; j < plain.info.frames; ++j)
            if (((j - 9600) % 72000 + 72000) % 72000 == k) expected += plain.samples[size_t(j) * 2];
        EXPECT_NEAR(looped.samples[size_t(k) * 2], expected, 3e-6) << k;
    }
    wavfixture::OpenSoundFile file(write.path);
    SF_INSTRUMENT instrument{};
    ASSERT_EQ(sf_command(file.handle, SFC_GET_INSTRUMENT, &instrument, sizeof instrument), SF_TRUE);
    EXPECT_EQ(instrument.basenote, 60);
    EXPECT_EQ(instrument.key_hi, 127);
    EXPECT_EQ(instrument.velocity_hi, 127);
    ASSERT_EQ(instrument.loop_count, 1);
    EXPECT_EQ(instrument.loops[0].mode, SF_LOOP_FORWARD);
    EXPECT_EQ(instrument.loops[0].start, 0u);
    // The end is one past the last frame, and a count of 0 means that the loop repeats without
    // end.
    EXPECT_EQ(instrument.loops[0].end, 72000u);
    EXPECT_EQ(instrument.loops[0].count, 0u);
    // A loop from the first voice's start starts the file there.
    write.loopStart = 10.0f;
    // With no offset, frame 72000 falls back on 0 and frame 72100 on 100, while the beginning
    // stays in place.
    const VariationRead fromStart = Write();
    ASSERT_EQ(fromStart.info.frames, 72000);
    for (int64_t k : {int64_t(0), int64_t(100)})
        EXPECT_NEAR(fromStart.samples[size_t(k) * 2],
                    plain.samples[size_t(k) * 2] + plain.samples[size_t(k + 72000) * 2], 3e-6)
            << k;
    // A loop too short to be one is no loop.
    write.loopLength = 0.01f;
    EXPECT_EQ(Write().info.frames, 96001);
}

TEST_F(VariationFileTest, AMonoFileIsTheMeanOfTheStereoPair) {
    CachedAudio voice = VariationVoice(1.0f, 0.5f, [](int64_t i) { return 0.2f + 0.0001f * float(i % 500); });
    // Left runs from 0.2 to about 0.25 and right is held at -0.1, so a mono file made from one
    // side alone would miss the mean clearly.
    voice.samplesRight.assign(voice.samplesLeft.size(), -0.1f);
    Add(voice);
    const VariationRead pair = Write();
    write.channels = 1;
    write.path = dir.File("mono.wav");
    const VariationRead mono = Write();
    ASSERT_EQ(mono.info.channels, 1);
    ASSERT_EQ(mono.info.frames, pair.info.frames);
    for (int64_t i : {int64_t(3000), int64_t(12000), int64_t(20000)}) {
        EXPECT_GT(std::fabs(pair.samples[size_t(i) * 2] - pair.samples[size_t(i) * 2 + 1]), 0.1f);
        EXPECT_NEAR(mono.samples[size_t(i)], 0.5f * (pair.samples[size_t(i) * 2] + pair.samples[size_t(i) * 2 + 1]),
                    3e-6)
            << i;
    }
}

TEST_F(VariationFileTest, WrappingLaysTheOutsideOntoTheLoop) {
    std::vector<std::vector<float>> buffers{{1, 2, 3, 4, 5, 6, 7}};
    // Frame i goes to place (i - 2) mod 3. The seven frames land on 1, 2, 0, 1, 2, 0, 1, so place
    // 0 sums 3 and 6, place 1 sums 1, 4 and 7, and place 2 sums 2 and 5.
    WrapIntoLoop(buffers, 2, 3);
    EXPECT_EQ(buffers[0], (std::vector<float>{3 + 6, 1 + 4 + 7, 2 + 5}));
    // The right side is shorter than the loop and is filled up with zeros, so both sides end up at
    // the loop length.
    std::vector<float> left{1, 2, 3}, right{1};
    WrapIntoLoop(left, right, 0, 2);
    EXPECT_EQ(left, (std::vector<float>{4, 2}));
    EXPECT_EQ(right, (std::vector<float>{1, 0}));
}

// Any noise added on the way to 16 bits has to be repeatable for this to hold. Samples are
// compared and not file bytes, so the headers play no part.
TEST_F(VariationFileTest, SixteenBitFilesAreTheSameForTheSameInput) {
    Add(VariationVoice(0.0f, 0.5f, [](int64_t i) { return 0.3f * std::sin(0.01f * float(i)); }));
    write.bitDepth = 16;
    std::vector<std::vector<short>> takes;
    for (const char* name : {"a.wav", "b.wav"}) {
        write.path = dir.File(name);
        ASSERT_TRUE(WriteVariationFile(scratch, write, layers));
        wavfixture::OpenSoundFile file(write.path);
        std::vector<short> pcm(size_t(file.info.frames) * 2);
        sf_readf_short(file.handle, pcm.data(), file.info.frames);
        takes.push_back(pcm);
    }
    EXPECT_EQ(takes[0], takes[1]);
    EXPECT_EQ(ReadVariationBack(write.path).info.format, SF_FORMAT_WAV | SF_FORMAT_PCM_16);
}

TEST_F(VariationFileTest, TheDescriptionAndIxmlGoIntoTheirChunks) {
    Add(ConstantVariationVoice(1.0f, 0.5f, 0.25f));
    write.description = "Tessaloom variation, DOORWood";
    write.ixml = "<BWFXML><USER>door</USER></BWFXML>";
    Write();
    wavfixture::OpenSoundFile file(write.path);
    SF_BROADCAST_INFO bext{};
    ASSERT_EQ(sf_command(file.handle, SFC_GET_BROADCAST_INFO, &bext, sizeof bext), SF_TRUE);
    EXPECT_STREQ(bext.description, "Tessaloom variation, DOORWood");
    // Compares the nine characters of the name only, so it does not rely on how the rest of the
    // fixed-size field is filled.
    EXPECT_EQ(std::string(bext.originator, 9), "Tessaloom");
    std::ifstream in(write.path, std::ios::binary);
    // The iXML text is searched for in the raw bytes, which shows that it is stored unchanged.
    const std::string bytes((std::istreambuf_iterator<char>(in)), {});
    EXPECT_NE(bytes.find("iXML"), std::string::npos);
    EXPECT_NE(bytes.find(write.ixml), std::string::npos);
}

TEST(VariationDescription, ALongDescriptionIsCutAtAListSeparatorWhereOneIsLateEnough) {
    struct Case {
        // The limit is 255 bytes. The last separator before it is the cut if it lies beyond byte
        // 32, so 33 cuts there while 32 would lose too much and gives a hard cut at 255. A
        // separator at 256 is past the limit and has no effect.
        size_t separatorAt;  // of a 300-byte text
        size_t kept;
    } cases[] = {{240, 240}, {33, 33}, {32, 255}, {20, 255}, {255, 255}, {256, 255}};
    for (const Case& c : cases) {
        std::string text(300, 'a');
        text.replace(c.separatorAt, 2, ", ");
        EXPECT_EQ(CutBextDescription(text), text.substr(0, c.kept)) << c.separatorAt;
    }
    EXPECT_EQ(CutBextDescription("short, text"), "short, text");
    // A cut at 255 bytes never splits a character.
    const std::string accents = std::string(254, 'e') + "\xC3\xA9" + std::string(50, 'e');
    // Byte 255 would be the first half of the two-byte character, so the cut moves back to 254.
    EXPECT_EQ(CutBextDescription(accents), std::string(254, 'e'));
}

// Runs in a child whose file size limit stands in for a full disk.
void WriteVariationOnAFullDisk(const std::string& path, int channels) {
    // By default this signal ends the process when the limit is hit. Ignored, it lets the write
    // fail with an error that the code under test must handle.
    std::signal(SIGXFSZ, SIG_IGN);
    // 64 KiB is less than even the mono file needs: 2 s of 24-bit samples take about 288000 bytes.
    rlimit limit{64 * 1024, 64 * 1024};
    setrlimit(RLIMIT_FSIZE, &limit);
    FrozenMixerView scratch;
    scratch.mixer->sampleRate = kVariationRate;
    scratch.mixer->voices.push_back(ConstantVariationVoice(0.0f, 2.0f, 0.25f));
    VariationWrite write;
    write.events = {0};
    write.path = path;
    write.channels = channels;
    const bool written = WriteVariationFile(scratch, write, {});
    // Leaves at once, without running the exit handlers copied from the test process. The code is
    // 0 only if the write reported failure and no file remains.
    _exit(!written && !fs::exists(path) ? 0 : 1);
}

TEST_F(VariationFileTest, AFileCutShortIsDeleted) {
    // EXPECT_EXIT runs the call in its own process, so the lowered limit does not reach the other
    // channel counts or later tests.
    for (int channels : {1, 2, 6})
        EXPECT_EXIT(WriteVariationOnAFullDisk(dir.File("full.wav"), channels), ::testing::ExitedWithCode(0), "")
            << channels;
}

}  // namespace
