/*
 * Checks how files holding one channel each are joined into a single interleaved WAV while a
 * project is written. The fixture tests add clip rows, mostly with matching mono files, write the
 * project, then read the joined file, the project text and the journal back from disk. Two tests
 * need no files and check only the slot and naming rules. The order under test is to write the
 * join, put the project in place and only then delete the channel files, so that a failed project
 * keeps its sources.
 */
#include "delivery/reaper/JoinedEssence.h"

#include <gtest/gtest.h>
#include <sndfile.h>

#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "library/TempDir.h"
#include "tests/delivery/DeliveryWriterFixture.h"
#include "tests/delivery/reaper/RppProjectFixture.h"

namespace {

namespace fs = std::filesystem;
using rpptest::FileLines;
using rpptest::LinesWith;
using rpptest::WriteMono;

constexpr int64_t kFrames = 4800;

bool AmpleSpace(const std::string&, uint64_t& available) {
    available = uint64_t(1) << 40;
    return true;
}

struct JoinedFile {
    SF_INFO info{};
    std::vector<float> frames;  // interleaved
    uint16_t formatTag = 0;
    uint32_t mask = 0;
    bool hasBext = false;
    uint64_t timeReference = 0;
    std::string description;

    // With six channels At(100, 2) reads frames[602]. There is no range check, so assert the
    // channel count first.
    float At(int64_t frame, int channel) const { return frames[size_t(frame * info.channels + channel)]; }
};

// Reads the same path three times: samples through the fixture, raw bytes for the fmt chunk, and
// libsndfile for the bext chunk. A chunk that is not found leaves its fields at their defaults,
// for the test to judge.
JoinedFile ReadJoined(const std::string& path) {
    JoinedFile j;
    j.frames = deliverytest::ReadFrames(path, &j.info);
    const std::string bytes = libtest::ReadFile(path);
    const size_t fmt = deliverytest::FindChunk(bytes, "fmt ");
    if (fmt != std::string::npos) {
        // fmt + 8 steps over the chunk's id and size. The first 32-bit word holds the tag in its
        // low half and the channel count in its high half, hence the mask.
        j.formatTag = uint16_t(deliverytest::LE32(bytes, fmt + 8) & 0xFFFF);
        // Only the extensible form, 0xFFFE, carries a speaker mask, 20 bytes into the chunk's
        // data; a plain file keeps mask 0.
        if (j.formatTag == 0xFFFE) j.mask = deliverytest::LE32(bytes, fmt + 8 + 20);
    }
    SF_INFO info{};
    if (SNDFILE* f = sf_open(path.c_str(), SFM_READ, &info)) {
        SF_BROADCAST_INFO bext{};
        j.hasBext = sf_command(f, SFC_GET_BROADCAST_INFO, &bext, sizeof bext) == SF_TRUE;
        // The cast has to come before the shift: shifting a 32-bit value by 32 is undefined.
        j.timeReference = uint64_t(bext.time_reference_high) << 32 | bext.time_reference_low;
        j.description.assign(bext.description, strnlen(bext.description, sizeof bext.description));
        sf_close(f);
    }
    return j;
}

class JoinedEssenceTest : public deliverytest::DeliveryWriterTest {
protected:
    void SetUp() override {
        DeliveryWriterTest::SetUp();
        ResetExportRunReport();
        SetDeliveryFreeSpaceQueryForTests(AmpleSpace);
        table.audioFolder = dir_.File("Audio Files");
        fs::create_directories(table.audioFolder);
        // One layer of one second. A member with the default key 0 belongs to it; a key of
        // kEssenceGroupStride or more points past it until a test adds blocks.
        table.blocks.resize(1);
        table.blocks[0].duration = 1.0f;
        project = dir_.File("Session.RPP");
    }
    void TearDown() override {
        ResetExportRunReport();
        DeliveryWriterTest::TearDown();
    }
    // One channel file of a clip on track 0, written as a mono file.
    size_t Member(const std::string& name, int channel, float value, int64_t frames = kFrames, double bext = -1.0,
                  int64_t key = 0, int32_t track = 0) {
        // The clip's length follows from the frame count at 48 kHz, so the default 4800 frames
        // make 0.1 s. A negative bext asks for a file without that chunk.
        const size_t e = table.Add(name, 1.0, double(frames) / 48000.0, track, key, channel);
        EXPECT_TRUE(WriteMono(table.clips[e].path, frames, value, bext));
        return e;
    }
    std::string Audio(const std::string& name) const { return table.audioFolder + "/" + name; }

    rpptest::EssenceFixture table;
    std::string project;
    ExportJournal journal;
};

// Each list has one entry per channel and one past the end. With six channels L C R Ls Rs LFE
// becomes L R C LFE Ls Rs, so channel 5 goes to slot 3, while the nonexistent channel 6 maps to
// itself. Two, three and four channels are not reordered.
TEST(JoinedEssenceNames, SlotsFollowTheWaveOrder) {
    const struct {
        int channels;
        std::vector<int> slots;
    } cases[] = {
        {6, {0, 2, 1, 4, 5, 3, 6}},
        {8, {0, 2, 1, 4, 5, 6, 7, 3, 8}},
        {2, {0, 1, 2}},
        {3, {0, 1, 2}},
        {4, {0, 1, 2, 3}},
    };
    for (const auto& c : cases) {
        for (size_t ch = 0; ch < c.slots.size(); ++ch)
            EXPECT_EQ(JoinSlotForChannel(c.channels, int(ch)), c.slots[ch]) << c.channels << " ch " << ch;
    }
    EXPECT_EQ(JoinSlotForChannel(6, -1), -1);
}

// A short ending of letters and digits is taken for a channel name: Lrs5 is dropped, but Right is
// one character too long and L-1 holds a hyphen. The extension comes out as lower-case .wav even
// for Loud.WAV and for Rain.L, which has none.
TEST(JoinedEssenceNames, ChannelEndingsAreDropped) {
    const struct {
        const char* in;
        const char* out;
    } cases[] = {
        {"Reverb.L.wav", "Reverb.wav"},
        {"T2_004_Rain-t000012000.Ls.wav", "T2_004_Rain-t000012000.wav"},
        {"T1_000_Door.LFE.wav", "T1_000_Door.wav"},
        {"Rain.3.wav", "Rain.wav"},
        {"Plain.wav", "Plain.wav"},
        {"Take.Lrs5.wav", "Take.wav"},
        {"Take.Right.wav", "Take.Right.wav"},
        {"Take.L-1.wav", "Take.L-1.wav"},
        {"Take..wav", "Take..wav"},
        {"Loud.WAV", "Loud.wav"},
        {"Rain.L", "Rain.wav"},
        {".wav", ".wav"},
    };
    for (const auto& c : cases) EXPECT_EQ(JoinedEssenceName(c.in), c.out) << c.in;
}

// The value 0.1 * (ch + 1) identifies the source channel, so a wrong slot shows in the samples.
// Only channel 0 gets a bext, which proves that the joined file takes its time and description
// from the lead.
TEST_F(JoinedEssenceTest, SurroundChannelsGoToTheirWaveSlots) {
    table.groups.trackChannels = {{0, 6}};
    const char* roles[] = {"L", "C", "R", "Ls", "Rs", "LFE"};
    for (int ch = 0; ch < 6; ++ch) {
        Member(std::string("T1_000_Rain~QX12345678.") + roles[ch] + ".wav", ch, 0.1f * float(ch + 1), kFrames,
               ch == 0 ? 2.0 : -1.0);
    }
    ASSERT_TRUE(table.Write(project, journal));
    const std::string joined = Audio("T1_000_Rain~QX12345678.wav");
    const JoinedFile j = ReadJoined(joined);
    ASSERT_EQ(j.info.channels, 6);
    EXPECT_EQ(j.info.frames, kFrames);
    // LFE is the sixth member, with value 0.6, and must land in slot 3 ahead of Ls and Rs.
    const float want[6] = {0.1f, 0.3f, 0.2f, 0.6f, 0.4f, 0.5f};  // L R C LFE Ls Rs
    for (int slot = 0; slot < 6; ++slot) EXPECT_NEAR(j.At(100, slot), want[slot], 1e-4) << slot;
    EXPECT_EQ(j.formatTag, 0xFFFE);
    EXPECT_EQ(j.mask, 0x3Fu);
    EXPECT_TRUE(j.hasBext);
    // The lead's 2.0 s at 48 kHz are 96000 samples.
    EXPECT_EQ(j.timeReference, 96000u);
    EXPECT_EQ(j.description, "lead description");
    // The channel files are gone once the project is in place; the joined file is journaled.
    for (const EssenceRow& member : table.clips) EXPECT_FALSE(fs::exists(member.path)) << member.path;
    EXPECT_EQ(journal.written, (std::vector<std::string>{joined, project}));
    const std::vector<std::string> lines = FileLines(project);
    EXPECT_EQ(LinesWith(lines, "FILE "), (std::vector<std::string>{"FILE \"Audio Files/T1_000_Rain~QX12345678.wav\""}));
    EXPECT_EQ(LinesWith(lines, "NAME ").back(), "NAME T1_000_Rain~QX12345678");
    EXPECT_EQ(LinesWith(lines, "NCHAN "), (std::vector<std::string>{"NCHAN 6"}));
    EXPECT_EQ(LinesWith(lines, "POSITION "), (std::vector<std::string>{"POSITION 1"}));
    journal.Commit();
}

TEST_F(JoinedEssenceTest, AStereoReturnBecomesOnePlainFile) {
    table.groups.trackChannels = {{0, 2}};
    // The reverb's key lies beyond the layers.
    Member("Reverb.L.wav", 0, 0.25f, kFrames, -1.0, 9 * kEssenceGroupStride);
    Member("Reverb.R.wav", 1, -0.25f, kFrames, -1.0, 9 * kEssenceGroupStride);
    ASSERT_TRUE(table.Write(project, journal));
    const JoinedFile j = ReadJoined(Audio("Reverb.wav"));
    ASSERT_EQ(j.info.channels, 2);
    // Tag 1 is plain PCM: two channels get neither the extensible header nor a speaker mask.
    EXPECT_EQ(j.formatTag, 1);
    EXPECT_EQ(j.mask, 0u);
    EXPECT_NEAR(j.At(0, 0), 0.25f, 1e-4);
    EXPECT_NEAR(j.At(0, 1), -0.25f, 1e-4);
    EXPECT_FALSE(j.hasBext && j.timeReference != 0);
    const std::vector<std::string> lines = FileLines(project);
    EXPECT_EQ(LinesWith(lines, "NAME ").back(), "NAME Reverb");
    EXPECT_EQ(LinesWith(lines, "FADEIN "), (std::vector<std::string>{"FADEIN 5 0 0 5 0 -0.5 0"}));
    EXPECT_FALSE(fs::exists(Audio("Reverb.L.wav")));
    journal.Commit();
}

TEST_F(JoinedEssenceTest, GapsAreSilentAndShortMembersPadded) {
    // Channels 0 and 2 of three, the second member shorter; no bext anywhere.
    table.groups.trackChannels = {{0, 3}};
    // The channel count comes from trackChannels and not from the number of members, so two files
    // still make three channels, with slot 1 silent.
    Member("Wind.1.wav", 0, 0.5f, kFrames);
    Member("Wind.3.wav", 2, 0.75f, kFrames / 2);
    ASSERT_TRUE(table.Write(project, journal));
    const JoinedFile j = ReadJoined(Audio("Wind.wav"));
    ASSERT_EQ(j.info.channels, 3);
    ASSERT_EQ(j.info.frames, kFrames);
    EXPECT_EQ(j.mask, 0u);
    EXPECT_NEAR(j.At(10, 0), 0.5f, 1e-4);
    EXPECT_EQ(j.At(10, 1), 0.0f);
    EXPECT_NEAR(j.At(10, 2), 0.75f, 1e-4);
    // The second member ends after 2400 frames, so frame 4799 lies in its padding.
    EXPECT_EQ(j.At(kFrames - 1, 2), 0.0f);
    EXPECT_EQ(j.timeReference, 0u);
    EXPECT_NE(j.description, "lead description");
    journal.Commit();
}

TEST_F(JoinedEssenceTest, ALoneSecondChannelIsJoinedAndALoneFirstIsNot) {
    table.groups.trackChannels = {{0, 2}, {1, 2}};
    // The channel index decides, not the number of members. A single file on channel 1 has to move
    // behind a silent slot 0, while a single file on channel 0 stays the mono file it is.
    Member("Rain.R.wav", 1, 0.5f);
    Member("Door.L.wav", 0, 0.5f, kFrames, -1.0, kEssenceGroupStride, 1);
    table.blocks.resize(2);
    ASSERT_TRUE(table.Write(project, journal));
    const JoinedFile j = ReadJoined(Audio("Rain.wav"));
    ASSERT_EQ(j.info.channels, 2);
    EXPECT_EQ(j.At(5, 0), 0.0f);
    EXPECT_NEAR(j.At(5, 1), 0.5f, 1e-4);
    EXPECT_FALSE(fs::exists(Audio("Rain.R.wav")));
    EXPECT_TRUE(fs::exists(Audio("Door.L.wav")));
    EXPECT_FALSE(fs::exists(Audio("Door.wav")));
    EXPECT_EQ(LinesWith(FileLines(project), "FILE "),
              (std::vector<std::string>{"FILE \"Audio Files/Rain.wav\"", "FILE \"Audio Files/Door.L.wav\""}));
    journal.Commit();
}

TEST_F(JoinedEssenceTest, AFailedProjectWriteKeepsTheChannelFiles) {
    table.groups.trackChannels = {{0, 2}};
    Member("Hum.L.wav", 0, 0.5f);
    Member("Hum.R.wav", 1, 0.5f);
    // The folder does not exist, so the join succeeds and the project fails after it. The journal
    // then lists the joined file alone, and the rollback removes it.
    EXPECT_FALSE(table.Write(dir_.File("missing/Session.RPP"), journal));
    EXPECT_TRUE(fs::exists(Audio("Hum.L.wav")));
    EXPECT_TRUE(fs::exists(Audio("Hum.R.wav")));
    EXPECT_EQ(journal.written, (std::vector<std::string>{Audio("Hum.wav")}));
    EXPECT_EQ(rpptest::TakeRunFailure(), "the REAPER project could not be created");
    journal.RollbackWavExport();
    EXPECT_FALSE(fs::exists(Audio("Hum.wav")));
}

TEST_F(JoinedEssenceTest, AnUnreadableMemberStopsTheProject) {
    const struct {
        const char* what;
        bool stereo;
    } cases[] = {{"missing", false}, {"two channels", true}};
    for (const auto& c : cases) {
        rpptest::EssenceFixture t;
        t.audioFolder = table.audioFolder;
        t.blocks.resize(1);
        t.groups.trackChannels = {{0, 2}};
        const size_t e = t.Add("Gust.L.wav", 0.0, 0.1, 0, 0, 0);
        t.Add("Gust.R.wav", 0.0, 0.1, 0, 0, 1);
        // The second channel is readable in both cases, so the failure comes from Gust.L.wav,
        // which is either absent or has two channels where one is expected.
        ASSERT_TRUE(WriteMono(t.clips[1].path, kFrames, 0.5f));
        if (c.stereo) {
            SF_INFO info{};
            info.samplerate = 48000;
            info.channels = 2;
            info.format = SF_FORMAT_WAV | SF_FORMAT_PCM_16;
            SNDFILE* f = sf_open(t.clips[e].path.c_str(), SFM_WRITE, &info);
            ASSERT_NE(f, nullptr);
            std::vector<short> silence(200, 0);
            sf_writef_short(f, silence.data(), 100);
            sf_close(f);
        }
        ExportJournal j;
        EXPECT_FALSE(t.Write(project, j)) << c.what;
        EXPECT_EQ(rpptest::TakeRunFailure(), "a channel file could not be read back for joining (Gust.L.wav)")
            << c.what;
        EXPECT_FALSE(fs::exists(project)) << c.what;
        EXPECT_FALSE(fs::exists(Audio("Gust.wav"))) << c.what;
        EXPECT_TRUE(fs::exists(t.clips[1].path)) << c.what;
        fs::remove(t.clips[e].path);
        j.Commit();
    }
}

// Mix_L has five characters, so dropping the ending changes nothing and the joined name would
// equal the lead's own path. The .joined part keeps them apart; otherwise the join would overwrite
// a source and then be deleted with the members.
TEST_F(JoinedEssenceTest, AJoinedFileNeverReplacesAChannelFile) {
    // Endings longer than a channel name leave the lead's name as it is.
    table.groups.trackChannels = {{0, 2}};
    Member("Scene.Mix_L.wav", 0, 0.25f);
    Member("Scene.Mix_R.wav", 1, -0.25f);
    ASSERT_TRUE(table.Write(project, journal));
    const JoinedFile j = ReadJoined(Audio("Scene.Mix_L.joined.wav"));
    ASSERT_EQ(j.info.channels, 2);
    EXPECT_NEAR(j.At(0, 0), 0.25f, 1e-4);
    EXPECT_NEAR(j.At(0, 1), -0.25f, 1e-4);
    for (const EssenceRow& member : table.clips) EXPECT_FALSE(fs::exists(member.path)) << member.path;
    journal.Commit();
}

} // namespace
