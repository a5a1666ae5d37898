/*
 * Checks the silent files that fill the empty channels of combined tracks. A test marks tracks as
 * combined, appends clips to the essence table and runs AddSilentSeats, then looks at the new
 * rows, the files on disk and the printed summary line. Clips with the same group key form one
 * group, and each channel of the track that the group leaves uncovered gets a silent seat with the
 * timing of the group's first clip. Seats are appended after the existing rows, so the first of
 * them has the index of the number of clips the test added.
 */
#include "aaf/SilentSeats.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "tests/aaf/SessionStageFixture.h"
#include "tests/common/EssenceColumn.h"

namespace {

namespace fs = std::filesystem;
using aaftest::ReadWrittenWav;
using aaftest::WrittenWav;

// Keys are multiples of the stride, which leaves room for neighbours such as kStereoKey + 1, the
// second fill chunk's group further down.
constexpr int64_t kStereoKey = 7 * kEssenceGroupStride;
const char* const kLead = "Doors1_007_door slam QX1-t000001000";

class SilentSeatsTest : public aaftest::SessionStageTest {
protected:
    // A combined track of `channels` as session track `track`.
    void Combined(int32_t track, int32_t channels) {
        State().groups.trackChannels[track] = channels;
        State().groups.anyCombined = true;
    }
    bool Seats(std::string* line = nullptr) {
        testing::internal::CaptureStdout();
        const bool ok = AddSilentSeats(State());
        const std::string out = testing::internal::GetCapturedStdout();
        if (line != nullptr) {
            // Cuts the summary out of whatever else was printed, from its tag up to the line end.
            // Without a summary the result is an empty string.
            const size_t at = out.find("[AAF] tracklay: ");
            *line = at == std::string::npos ? std::string() : out.substr(at, out.find('\n', at) - at);
        }
        return ok;
    }
    // Pass the number of clips the test added itself to get just the names of the seats.
    std::vector<std::string> NamesFrom(size_t first) {
        const EssenceTable& t = State().table;
        const std::vector<std::string> names = EssenceColumn(t, &EssenceRow::name);
        return std::vector<std::string>(names.begin() + long(first), names.end());
    }
};

TEST_F(SilentSeatsTest, AStereoLayerOnACombinedSurroundTrackGetsFourSilentFilesNamedAfterItsLeftFile) {
    State().tracks.names = {"Doors 1"};
    Combined(0, 6);
    AddClip(std::string(kLead) + ".L.wav", 0, kStereoKey, 0, 96000, 24000, 30000, 4800);
    // Right is channel 2 in six-channel film order. With left on 0, channels 1, 3, 4 and 5 are
    // left open: C, Ls, Rs and LFE.
    AddClip(std::string(kLead) + ".R.wav", 0, kStereoKey, 2, 96000, 24000, 30000, 4800);
    std::string line;
    ASSERT_TRUE(Seats(&line));
    EXPECT_EQ(line, "[AAF] tracklay: 1 track(s), 1 combined; 4 silent seat file(s)");

    const SessionExportState& s = State();
    ASSERT_EQ(s.table.size(), 6u);
    const std::string base(kLead);
    EXPECT_EQ(NamesFrom(2), (std::vector<std::string>{base + ".C.wav", base + ".Ls.wav", base + ".Rs.wav",
                                                        base + ".LFE.wav"}));
    const std::vector<int32_t> channels = EssenceColumn(s.table, &EssenceRow::groupChannel);
    EXPECT_EQ(std::vector<int32_t>(channels.begin() + 2, channels.end()),
              (std::vector<int32_t>{1, 3, 4, 5}));
    for (size_t q = 2; q < 6; ++q) {
        EXPECT_EQ(s.table[q].groupKey, kStereoKey);
        EXPECT_EQ(s.table[q].path, s.audioFolder + "/" + s.table[q].name);
        EXPECT_EQ(s.table[q].start, 96000);
        EXPECT_EQ(s.table[q].length, 24000);
        EXPECT_EQ(s.table[q].offset, 4800);
        EXPECT_EQ(s.table[q].fileLength, 30000);
        EXPECT_EQ(s.table[q].track, 0);
        EXPECT_EQ(s.table[q].fadeIn, 480);
        EXPECT_EQ(s.table[q].fadeOut, 960);
        EXPECT_FLOAT_EQ(s.table[q].gain, 0.5f);
        // The silent file has the full 30000 frames of the first clip's file, not just the 24000
        // the clip plays, so the copied offset of 4800 is valid in it too. Its time reference
        // comes to 96000 - 4800 = 91200.
        const WrittenWav w = ReadWrittenWav(s.table[q].path);
        ASSERT_TRUE(w.opened) << s.table[q].name;
        EXPECT_EQ(w.frames, 30000);
        EXPECT_EQ(w.description, kSilentSeatDescription);
        EXPECT_EQ(w.timeReference, 96000u - 4800u);  // the file's first sample, handle included
        // ASSERT ends the test at the first sample that isn't zero, instead of reporting thousands
        // of them.
        for (float v : w.samples) ASSERT_EQ(v, 0.0f);
    }
}

TEST_F(SilentSeatsTest, GroupsWhoseFirstClipsShareAFileShareTheirSeats) {
    // Two fill chunks of one whole-source mono file on a combined stereo track: channel 1 empty in both.
    Combined(0, 2);
    AddClip("fill.C.wav", 0, kStereoKey, 0);
    AddClip("fill.C.wav", 0, kStereoKey + 1, 0, 72000);
    std::string line;
    ASSERT_TRUE(Seats(&line));
    // Two groups each lack channel 1, yet one file is enough because their first clips play the
    // same file. Each group still gets a row of its own.
    EXPECT_NE(line.find("; 1 silent seat file(s)"), std::string::npos) << line;
    const SessionExportState& s = State();
    ASSERT_EQ(s.table.size(), 4u);
    EXPECT_EQ(s.table[2].name, "fill.R.wav");
    EXPECT_EQ(s.table[3].name, "fill.R.wav");
    // The file is shared but the timing is not: this row starts where the second chunk starts.
    EXPECT_EQ(s.table[3].start, 72000);
    EXPECT_EQ(s.table[3].groupKey, kStereoKey + 1);
}

TEST_F(SilentSeatsTest, ATakenNameGetsTheChannelNumberAndFullGroupsNeedNoSeat) {
    Combined(0, 2);
    AddClip("rain.L.wav", 0, kStereoKey, 0);
    AddClip("rain.R.wav", 1, 9 * kEssenceGroupStride, 0);  // a real file, on a separate track, with the seat's name
    AddClip("wind.L.wav", 0, 3 * kEssenceGroupStride, 0);  // a full pair
    AddClip("wind.R.wav", 0, 3 * kEssenceGroupStride, 1);
    ASSERT_TRUE(Seats());
    // The 1 after the dash is the channel number of the seat.
    EXPECT_EQ(NamesFrom(4), (std::vector<std::string>{"rain.R-1.wav"}));
    EXPECT_TRUE(fs::exists(dir_.path / "rain.R-1.wav"));
    // AddClip only adds a row and writes no file, so the clash was found among the names in the
    // table and not on disk.
    EXPECT_FALSE(fs::exists(dir_.path / "rain.R.wav"));
}

TEST_F(SilentSeatsTest, OnlyClipsOnCombinedTracksTakePartAndTheLineTellsOfInconsistencies) {
    struct Case {
        const char* what;
        int32_t secondChannel;
        // The second clip plays 24000 of 30000 samples, so an offset of 6000 just fits. 6001 runs
        // one sample over and passes, while 6002 and -1 are reported.
        int64_t offset;
        const char* warnings;
    } cases[] = {
        {"clean", 1, 0, ""},
        {"two files on one channel", 0, 0, "  ** SEAT CLAIMED TWICE **"},
        {"one sample past its file is tolerated", 1, 6001, ""},
        {"a clip past its file", 1, 6002, "  ** CLIP PAST ITS FILE **"},
        {"a clip before its file", 1, -1, "  ** CLIP PAST ITS FILE **"},
    };
    for (const Case& c : cases) {
        // Dropping the state makes the next State() call build a new one, so that no rows remain
        // from the case before.
        state_.reset();
        State().tracks.names = {"A", "B.L", "B.R"};
        Combined(0, 2);
        AddClip("a.L.wav", 0, kStereoKey, 0);
        AddClip("a.R.wav", 0, kStereoKey, c.secondChannel, 0, 24000, 30000, c.offset);
        AddClip("b.L.wav", 1, 4 * kEssenceGroupStride, 0);  // separate tracks: no seats
        std::string line;
        // Inconsistencies only add a warning to the line. The call still succeeds.
        ASSERT_TRUE(Seats(&line)) << c.what;
        // With both files on channel 0, channel 1 is empty and gets a seat, which makes four rows
        // out of three.
        const bool seat = c.secondChannel == 0;
        EXPECT_EQ(line, std::string("[AAF] tracklay: 3 track(s), 1 combined; ") + (seat ? "1" : "0") +
                            " silent seat file(s)" + c.warnings)
            << c.what;
        EXPECT_EQ(State().table.size(), seat ? 4u : 3u) << c.what;
    }
}

TEST_F(SilentSeatsTest, ClipsWithoutAGroupAreGroupedUnderMinusOne) {
    Combined(0, 2);
    AddClip("x.L.wav", 0, kStereoKey, 0);
    State().table.back().groupKey = -1;
    State().table.back().groupChannel = 0;
    ASSERT_TRUE(Seats());
    const SessionExportState& s = State();
    // The seat takes over the -1 of its clip, so both rows stay in one group.
    ASSERT_EQ(EssenceColumn(s.table, &EssenceRow::groupKey), (std::vector<int64_t>{-1, -1}));
    EXPECT_EQ(EssenceColumn(s.table, &EssenceRow::groupChannel), (std::vector<int32_t>{0, 1}));
    EXPECT_EQ(s.table[1].name, "x.R.wav");
}

TEST_F(SilentSeatsTest, AFileOutsideTheTracksChannelsCoversNoneOfThem) {
    Combined(0, 2);
    AddClip("odd.wav", 0, kStereoKey, -1);
    ASSERT_TRUE(Seats());
    // The clip on channel -1 covers neither 0 nor 1, so both get a seat. As the first of its group
    // it still lends them its name.
    EXPECT_EQ(NamesFrom(1), (std::vector<std::string>{"odd.L.wav", "odd.R.wav"}));
    EXPECT_EQ(EssenceColumn(State().table, &EssenceRow::groupChannel), (std::vector<int32_t>{-1, 0, 1}));
}

TEST_F(SilentSeatsTest, ASeatThatCannotBeWrittenEndsTheExportWithItsReason) {
    Combined(0, 2);
    AddClip("x.L.wav", 0, kStereoKey, 0);
    // This folder doesn't exist and, as the last check shows, is not created, so writing the seat
    // has to fail.
    State().audioFolder = (dir_.path / "gone").string();
    testing::internal::CaptureStdout();
    // Called directly and not through Seats, because the abort message is needed and that helper
    // returns only the summary line.
    EXPECT_FALSE(AddSilentSeats(State()));
    const std::string out = testing::internal::GetCapturedStdout();
    EXPECT_EQ(Failure(), "a silent seat file could not be written");
    EXPECT_NE(out.find("[Export] AAF: aborting - a silent seat file could not be written\n"), std::string::npos);
    EXPECT_EQ(out.find("[AAF] tracklay"), std::string::npos);
    // The failed seat leaves no row behind, so the table never names a file that wasn't written.
    EXPECT_EQ(State().table.size(), 1u);
    EXPECT_FALSE(fs::exists(dir_.path / "gone"));
}

// Once .wav is gone, the part after the last dot is dropped if it has at most 12 characters and no
// space. Only one such part goes: "a.b.C.wav" gives "a.b" and keeps its ".b".
TEST(SilentSeatBaseNameTest, DropsTheWavEndingAndAShortChannelSuffix) {
    struct Case {
        const char* name;
        const char* base;
    } cases[] = {
        {"door.L.wav", "door"},
        {"door.Ls.wav", "door"},
        {"door.wav", "door"},
        {"door", "door"},
        {"take 2.final mix.wav", "take 2.final mix"},       // a space after the dot: not a suffix
        {"door.123456789012.wav", "door"},                  // 12 characters after the dot: a suffix
        {"door.1234567890123.wav", "door.1234567890123"},   // 13: not one
        {"a.b.C.wav", "a.b"},
        {".wav", ""},
    };
    for (const auto& c : cases) EXPECT_EQ(SilentSeatBaseName(c.name), c.base) << c.name;
}

}  // namespace
