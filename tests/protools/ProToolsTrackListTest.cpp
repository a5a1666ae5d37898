// Track lists from Pro Tools session-info texts and plain lists, shaped like
// what Pro Tools exports ("File > Export > Session Info as Text") and what a
// mixing stage types by hand.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "protools/ProToolsTrackList.h"

namespace {

// One expected slot. n is the number of tracks it stands for and fmt the format code: the cases
// below use 0 for mono or no recognised format, 1 for stereo, 2 for 5.1 and 3 for 7.1. The Want
// types stay plain aggregates so that a whole expected list can be written as nested braces.
struct SlotWant {
    int n, fmt;
    std::string label;
};
struct BusWant {
    std::string name;
    std::vector<SlotWant> slots;
};

// Compares by position, so busses and slots must come out in the order given. The size checks are
// ASSERTs because the loops index got by the range of want; a mismatch there leaves this helper
// but not the calling test.
void ExpectBusses(const std::vector<ImportedBus>& got, const std::vector<BusWant>& want, const std::string& what) {
    ASSERT_EQ(got.size(), want.size()) << what;
    for (size_t i = 0; i < want.size(); ++i) {
        EXPECT_EQ(got[i].name, want[i].name) << what << " bus " << i;
        ASSERT_EQ(got[i].slots.size(), want[i].slots.size()) << what << " bus " << want[i].name;
        for (size_t j = 0; j < want[i].slots.size(); ++j) {
            EXPECT_EQ(got[i].slots[j].n, want[i].slots[j].n) << what << " " << want[i].name << " slot " << j;
            EXPECT_EQ(got[i].slots[j].fmt, want[i].slots[j].fmt) << what << " " << want[i].name << " slot " << j;
            // The wanted label is a std::string, so this compares the text and not an address.
            EXPECT_EQ(got[i].slots[j].label, want[i].slots[j].label) << what << " " << want[i].name << " slot " << j;
        }
    }
}

// Hands the parser's flag back through found; a null found means the caller does not check it.
std::vector<ImportedBus> Parse(const std::vector<std::string>& lines, bool* found = nullptr) {
    bool ok = false;
    std::vector<ImportedBus> busses = ParseProToolsTrackList(lines, ok);
    if (found) *found = ok;
    return busses;
}

}  // namespace

TEST(ProToolsTrackList, SessionInfoTextReadsOnlyItsTrackListing) {
    // The "Track name:" line before the track listing and the one after the markers heading must
    // both be skipped, while the indented lower-case one inside the listing counts. The lines keep
    // their \r, as when a CRLF text is split at \n.
    const std::vector<std::string> lines = {
        "SESSION NAME:\tReel 1 Stems\r",
        "SAMPLE RATE:\t48000.000000\r",
        "TIMECODE FORMAT:\t24 Frame\r",
        "\r",
        "O N L I N E  F I L E S  I N  S E S S I O N\r",
        "Filename\tLocation\r",
        "Track name:\tnot a track\r",
        "\r",
        "T R A C K  L I S T I N G\r",
        "TRACK NAME:\tDialog (5.1)\r",
        "COMMENTS:\t\r",
        "USER DELAY:\t0 Samples\r",
        "CHANNEL \tEVENT   \tCLIP NAME                     \tSTART TIME    \tEND TIME      \tDURATION      \tSTATE\r",
        "1       \t1       \tDX_01                         \t01:00:00:00   \t01:00:05:00   \t00:00:05:00   \tUnmuted\r",
        "\r",
        "TRACK NAME:\tFX 1\r",
        "TRACK NAME:\tFX 2\r",
        "TRACK NAME:\tFX 3\r",
        "TRACK NAME:\tAmb.L\r",
        "TRACK NAME:\tAmb.R\r",
        "  track name:\tMusic_stereo\r",
        "M A R K E R S  L I S T I N G\r",
        "TRACK NAME:\tAfter markers\r",
        "P L U G - I N S  L I S T I N G\r",
    };
    bool found = false;
    // "Dialog (5.1)" gives up its bracket as format 2. FX 1 to FX 3 fold into one slot of 3, Amb.L
    // and Amb.R into one stereo slot, and "Music_stereo" keeps its whole name with format 0.
    ExpectBusses(Parse(lines, &found),
                 {{"Dialog", {{1, 2, ""}}}, {"FX", {{3, 0, ""}}}, {"Amb", {{1, 1, ""}}}, {"Music_stereo", {{1, 0, ""}}}},
                 "session info");
    EXPECT_TRUE(found);
}

TEST(ProToolsTrackList, PlainListLinesTakeTheirFormatColumn) {
    // With a format after the tab, a format at the end of the name is cut; without one, "Music
    // stereo" stays whole. Equal names of equal format count up in one slot (Dialog mono twice
    // gives {2, 0}) and another format opens a second slot. L, R, L is no channel set, so it stays
    // three tracks of format 0.
    struct Case {
        std::vector<std::string> lines;
        std::vector<BusWant> want;
    } cases[] = {
        {{"Music stereo\tstereo"}, {{"Music", {{1, 1, ""}}}}},
        {{"Music stereo"}, {{"Music stereo", {{1, 0, ""}}}}},
        {{"Dialog\tmono", "Dialog\tmono", "Dialog\tstereo"}, {{"Dialog", {{2, 0, ""}, {1, 1, ""}}}}},
        {{"# stage list", "", "Walla\t5.1", "BG\t7.1", "Hard\tSTEREO"},
         {{"Walla", {{1, 2, ""}}}, {"BG", {{1, 3, ""}}}, {"Hard", {{1, 1, ""}}}}},
        {{"FX 2 Lo\tmono", "FX 2 Hi\tmono"}, {{"FX 2", {{1, 0, "Lo"}, {1, 0, "Hi"}}}}},
        {{"Amb.L", "Amb.R", "Amb.C", "Amb.Lfe", "Amb.Ls", "Amb.Rs", "Amb.Lrs", "Amb.Rrs"}, {{"Amb", {{1, 3, ""}}}}},
        {{"Sur.L", "Sur.R", "Sur.C", "Sur.Lfe", "Sur.Ls", "Sur.Rs"}, {{"Sur", {{1, 2, ""}}}}},
        {{"Odd.L", "Odd.R", "Odd.L"}, {{"Odd", {{3, 0, ""}}}}},
        {{"Amb.L\tmono", "Amb.R\tmono"}, {{"Amb", {{2, 0, ""}}}}},  // a stated class keeps the tracks apart
        {{"(5.1)"}, {{"(5.1)", {{1, 0, ""}}}}},
        {{"BG - 7.1.4\t7.1"}, {{"BG", {{1, 3, ""}}}}},
        {{"Hit 2_mono\tmono"}, {{"Hit 2", {{1, 0, ""}}}}},  // a cut format leaves the number alone
    };
    // The first line names the case in a failure, so a case needs at least one line.
    for (const Case& c : cases) ExpectBusses(Parse(c.lines), c.want, c.lines.front());
}

TEST(ProToolsTrackList, TenLabelsOfOneNameKeepTheFirstEightSlots) {
    std::vector<std::string> lines;
    // Gives "FX 1 L0x" to "FX 1 L9x": ten different labels under one name, so the tracks cannot be
    // counted together in a slot.
    for (int i = 0; i < 10; ++i) lines.push_back("FX 1 L" + std::to_string(i) + "x\tmono");
    const std::vector<ImportedBus> busses = Parse(lines);
    ASSERT_EQ(busses.size(), 1u);
    EXPECT_EQ(busses[0].name, "FX 1");
    ASSERT_EQ(busses[0].slots.size(), 8u);
    // Slots fill in input order, so the eighth is L7x, and L8x and L9x are dropped without an
    // error.
    EXPECT_STREQ(busses[0].slots[7].label, "L7x");
}

TEST(ProToolsTrackList, NothingToReadIsNotFound) {
    bool found = true;
    // The third line has a format but an empty name, and counts as little as the blank and the
    // comment.
    EXPECT_TRUE(Parse({"", "# only a comment", "\tstereo"}, &found).empty());
    EXPECT_FALSE(found);
}

// A session-info text exported without tracks, or with an empty listing,
// names no tracks: its header lines never become busses.
TEST(ProToolsTrackList, ASessionInfoTextWithoutTracksGivesNoEntries) {
    const std::vector<std::string> header = {"SESSION NAME:\tReel 1\r", "SAMPLE RATE:\t48000.000000\r",
                                             "BIT DEPTH:\t24-bit\r", "TIMECODE FORMAT:\t24 Frame\r",
                                             "# OF AUDIO TRACKS:\t0\r", "\r"};
    // The tails hold lines that a plain list would take for names, such as "Door.wav" or the
    // marker "1" with its columns. Once the text is known as session info they must be passed
    // over.
    const std::vector<std::vector<std::string>> tails = {
        {},
        {"T R A C K  L I S T I N G\r", "\r"},
        {"T R A C K  L I S T I N G\r", "\r", "M A R K E R S  L I S T I N G\r", "#\tLOCATION\tNAME\r", "1\t01:00:00:00\tHit\r"},
        {"O N L I N E  F I L E S  I N  S E S S I O N\r", "Filename\tLocation\r", "Door.wav\tStage:\r"},
    };
    for (size_t t = 0; t < tails.size(); ++t) {
        std::vector<std::string> lines = header;
        lines.insert(lines.end(), tails[t].begin(), tails[t].end());
        bool found = true;
        EXPECT_TRUE(Parse(lines, &found).empty()) << "tail " << t;
        EXPECT_FALSE(found) << "tail " << t;
    }
    // Without its session name line the same lines are a plain list.
    bool found = false;
    // Five lines are left. "# OF AUDIO TRACKS" then reads as a comment and "\r" as blank, which
    // leaves three names: sample rate, bit depth and timecode format.
    EXPECT_EQ(Parse(std::vector<std::string>(header.begin() + 1, header.end()), &found).size(), 3u);
    EXPECT_TRUE(found);
}
