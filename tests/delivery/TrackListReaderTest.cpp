// Tracks read from REAPER projects for the track-list import, and the two
// steps that turn collected tracks into busses.
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

#include "delivery/ReaperProjectReader.h"
#include "delivery/TrackListReader.h"
#include "tests/delivery/RppTrackFixture.h"

namespace {

// Gives each test its own temporary directory, made in SetUp and removed with its contents in
// TearDown. The process id and the test name are both part of the directory name, so two runs of
// the suite side by side, or two tests of one run, never write over each other's project files.
class TrackListReaderTest : public testing::Test {
protected:
    void SetUp() override {
        dir_ = std::filesystem::temp_directory_path() /
               ("tl_tracklist_" + std::to_string(::getpid()) + "_" +
                testing::UnitTest::GetInstance()->current_test_info()->name());
        std::filesystem::create_directories(dir_);
    }
    void TearDown() override { std::filesystem::remove_all(dir_); }
    std::string Path(const char* name) const { return (dir_ / name).string(); }
    std::filesystem::path dir_;
};

// Builds an expected slot: n is the number of members in a run, fmt their format class. The label
// is cut to the size of the array and stays terminated, so a label that is too long is shortened
// and not written past the end.
BusSlot Slot(int n, int fmt, const char* label) {
    BusSlot s;
    s.n = n;
    s.fmt = fmt;
    std::snprintf(s.label, sizeof s.label, "%s", label);
    return s;
}

// Follows one project through the reader with a folder, a child, a closing child and an unnamed
// picture track. The two inserted sources sit where a reader that merely looked for FILE lines
// would pick them up.
TEST_F(TrackListReaderTest, ReadsNamesNestingChannelsAndSources) {
    using rppfixture::Track;
    std::string text = rppfixture::ProjectText({
        {"Dialogue", 1, 0, {}, false},
        {"Dialogue 1", 0, 0, {"Audio/dx 1.wav", "/abs/dx2.wav"}, false},
        {"Walla", -1, 6, {}, false},
        {"", 0, 8, {}, true},
    });
    // A source at project level and a MIDI source inside a track are not audio of any track.
    text.insert(text.find("  <TRACK"), "  <SOURCE WAVE\n    FILE \"stray.wav\"\n  >\n");
    // The search finds the first FXCHAIN, which is in the folder track "Dialogue", so a MIDI file
    // wrongly taken as audio would show up in tracks[0].files, expected empty below.
    text.insert(text.find("    <FXCHAIN"), "    <ITEM\n      <SOURCE MIDI\n        FILE \"notes.mid\"\n      >\n    >\n");
    rppfixture::Write(Path("stage.RPP"), text);

    std::vector<RppTrackEntry> tracks;
    ASSERT_TRUE(ReadTrackListFile(Path("stage.RPP"), tracks));
    ASSERT_EQ(tracks.size(), 4u);
    EXPECT_EQ(tracks[0].name, "Dialogue");
    EXPECT_EQ(tracks[0].folderDepth, 1);
    // The fixture writes no NCHAN line for a count of 0, and a track without that line is read as
    // two channels.
    EXPECT_EQ(tracks[0].channelCount, 2);
    EXPECT_TRUE(tracks[0].files.empty());
    EXPECT_EQ(tracks[1].name, "Dialogue 1");
    // Paths come back as the project wrote them, relative or absolute, without the quotes that the
    // space in "dx 1.wav" made necessary.
    EXPECT_EQ(tracks[1].files, (std::vector<std::string>{"Audio/dx 1.wav", "/abs/dx2.wav"}));
    EXPECT_EQ(tracks[2].folderDepth, -1);
    EXPECT_EQ(tracks[2].channelCount, 6);
    EXPECT_EQ(tracks[3].name, "");
    EXPECT_EQ(tracks[3].channelCount, 8);
    EXPECT_EQ(tracks[3].videoSources, 1);
    // A video source raises videoSources but its path is not listed among the audio files.
    EXPECT_TRUE(tracks[3].files.empty());
}

TEST_F(TrackListReaderTest, AFileThatIsNoProjectOrNoRegularFileIsRefused) {
    rppfixture::Write(Path("list.txt"), "Dialog\tmono\n");
    std::vector<RppTrackEntry> tracks;
    EXPECT_FALSE(ReadTrackListFile(Path("list.txt"), tracks));
    EXPECT_FALSE(ReadTrackListFile(Path("missing.rpp"), tracks));
    // Opening a FIFO for reading normally blocks until a writer appears, so a reader that opened
    // the path before checking what it is would hang here instead of failing an expectation.
    ASSERT_EQ(::mkfifo(Path("pipe.rpp").c_str(), 0600), 0);
    EXPECT_FALSE(ReadTrackListFile(Path("pipe.rpp"), tracks));  // returns at once: nobody writes the FIFO
}

// Members are pairs of format class and label, and neighbours with the same pair fold into one
// slot that counts them. Order matters: equal pairs that are not adjacent stay separate slots.
TEST(NameImportedBussesTest, RunsOfClassAndLabelBecomeSlots) {
    struct Case {
        const char* what;
        std::string folder;
        std::vector<std::pair<int, std::string>> members;
        std::string name;
        std::vector<BusSlot> slots;
    };
    std::vector<std::pair<int, std::string>> tenLabels, alternating;
    for (int i = 0; i < 10; ++i) {
        tenLabels.emplace_back(0, "L" + std::to_string(i));
        alternating.emplace_back(i % 2, "");
    }
    // "dialog" folds its last two members: {1}, {0}, {0} gives counts 1 and 2. Ten different
    // labels of one class lose their labels and become a single slot of 10. Ten alternating
    // classes cannot fold that way, so eight slots remain and the last two members get none. An
    // empty folder name becomes "Bus", and a 40-character label keeps 23.
    const Case cases[] = {
        {"dialog", "Dialog", {{1, "Dialog"}, {0, "Dialog"}, {0, "Dialog"}}, "Dialog",
         {Slot(1, 1, "Dialog"), Slot(2, 0, "Dialog")}},
        {"ten labels", "FX", tenLabels, "FX", {Slot(10, 0, "")}},
        {"alternating", "FX", alternating, "FX",
         {Slot(1, 0, ""), Slot(1, 1, ""), Slot(1, 0, ""), Slot(1, 1, ""), Slot(1, 0, ""), Slot(1, 1, ""),
          Slot(1, 0, ""), Slot(1, 1, "")}},
        {"unnamed", "", {{2, ""}}, "Bus", {Slot(1, 2, "")}},
        {"long label", "X", {{0, std::string(40, 'a')}}, "X", {Slot(1, 0, std::string(23, 'a').c_str())}},
    };
    for (const Case& c : cases) {
        TrackListImportState state;
        state.busOpen = true;
        state.busName = c.folder;
        state.members = c.members;
        // The call consumes the open bus: it appends one result, clears the members and closes the
        // bus, leaving the state ready for the next folder.
        NameImportedBusses(state);
        EXPECT_FALSE(state.busOpen) << c.what;
        EXPECT_TRUE(state.members.empty()) << c.what;
        ASSERT_EQ(state.result.size(), 1u) << c.what;
        EXPECT_EQ(state.result[0].name, c.name) << c.what;
        ASSERT_EQ(state.result[0].slots.size(), c.slots.size()) << c.what;
        for (size_t j = 0; j < c.slots.size(); ++j) {
            EXPECT_EQ(state.result[0].slots[j].n, c.slots[j].n) << c.what << j;
            EXPECT_EQ(state.result[0].slots[j].fmt, c.slots[j].fmt) << c.what << j;
            EXPECT_STREQ(state.result[0].slots[j].label, c.slots[j].label) << c.what << j;
        }
    }
    // With no bus open the call adds nothing, so calling it when the last bus is already closed
    // does not produce an empty "Bus".
    TrackListImportState closed;
    NameImportedBusses(closed);
    EXPECT_TRUE(closed.result.empty());
}

// The pending lines are cleared once they are turned into busses, so a later call does not import
// them twice. Calling with no lines is harmless and leaves the result empty.
TEST(ImportProToolsTrackListTest, PendingLinesBecomeBussesOnce) {
    TrackListImportState state;
    ImportProToolsTrackList(state);
    EXPECT_TRUE(state.result.empty());
    state.pendingLines = {"Music\tstereo", "Score\t5.1"};
    ImportProToolsTrackList(state);
    EXPECT_TRUE(state.pendingLines.empty());
    ASSERT_EQ(state.result.size(), 2u);
    EXPECT_EQ(state.result[1].name, "Score");
    EXPECT_EQ(state.result[1].slots[0].fmt, 2);
}

// A project laid out as our REAPER writer lays one out: the regions at project
// level, one folder track per bus closed by its last member, and the picture
// track. Both readers take it in one pass each.
TEST_F(TrackListReaderTest, AProjectOfBusFoldersReadsBackRegionsTracksAndPicture) {
    std::string text = rppfixture::ProjectText({
        {"Dialogue", 1, 2, {}, false},
        {"Dialogue 1", 0, 1, {"Audio Files/Dialogue 1.wav"}, false},
        {"Dialogue 2", -1, 1, {"Audio Files/Dialogue 2.wav"}, false},
        {"FX", 1, 6, {}, false},
        {"FX 1", -1, 6, {"Audio Files/FX 1.wav"}, false},
        {"Picture", 0, 0, {}, true},
    });
    // The region is a pair of lines with the same id 1: the first carries the name and the start
    // at 12.5, the second an empty name and the end at 20. The marker with id 2 is a single line
    // and its name has no quotes.
    text.insert(text.find("  <TRACK"),
                "  MARKER 1 12.5 \"Car chase\" 1 0 1 R {00000001-0000-0000-0000-000000000000} 0\n"
                "  MARKER 1 20 \"\" 1\n"
                "  MARKER 2 3 Door 0 0 1 B {00000002-0000-0000-0000-000000000000} 0\n");
    rppfixture::Write(Path("reel 1.RPP"), text);

    std::vector<RppMarker> markers;
    ASSERT_TRUE(ReadReaperProjectMarkers(Path("reel 1.RPP"), markers));
    ASSERT_EQ(markers.size(), 2u);
    EXPECT_FALSE(markers[0].isRegion);
    // "Door" at 3 seconds comes before the region at 12.5, although the project lists it after.
    EXPECT_EQ(markers[0].name, "Door");
    EXPECT_TRUE(markers[1].isRegion);
    EXPECT_EQ(markers[1].name, "Car chase");
    EXPECT_DOUBLE_EQ(markers[1].start, 12.5);
    EXPECT_DOUBLE_EQ(markers[1].end, 20.0);

    std::vector<RppTrackEntry> tracks;
    ASSERT_TRUE(ReadTrackListFile(Path("reel 1.RPP"), tracks));
    ASSERT_EQ(tracks.size(), 6u);
    const int folders[] = {1, 0, -1, 1, -1, 0};
    // The last 2 is the default for the picture track, which has no NCHAN line; the others are the
    // written counts.
    const int channels[] = {2, 1, 1, 6, 6, 2};
    for (size_t i = 0; i < tracks.size(); ++i) {
        EXPECT_EQ(tracks[i].folderDepth, folders[i]) << i;
        EXPECT_EQ(tracks[i].channelCount, channels[i]) << i;
        EXPECT_EQ(tracks[i].videoSources, i == 5 ? 1 : 0) << i;
    }
    EXPECT_EQ(tracks[4].name, "FX 1");
    EXPECT_EQ(tracks[4].files, std::vector<std::string>{"Audio Files/FX 1.wav"});
    EXPECT_EQ(tracks[5].name, "Picture");
}

TEST_F(TrackListReaderTest, OnlyFilesDirectlyInsideAnAudioSourceCount) {
    std::string text = rppfixture::ProjectText({{"Walla", 0, 0, {}, false}});
    // The WAVE source is wrapped in a SECTION and still counts. Its METADATA block holds a FILE
    // line one level too deep, and the real one follows after that block closes, so the reader has
    // to return to the enclosing source when a nested block ends.
    text.insert(text.find("    <FXCHAIN"),
                "    <ITEM\n"
                "      <SOURCE SECTION\n"
                "        LENGTH 2\n"
                "        <SOURCE WAVE\n"
                "          <METADATA\n"
                "            FILE \"deeper.wav\"\n"
                "          >\n"
                "          FILE \"crowd.wav\"\n"
                "        >\n"
                "      >\n"
                "    >\n");
    // Each kind is inserted into the same track with a FILE line of its own. None of the four may
    // add to files, and VIDEO alone raises videoSources, to 1.
    for (const char* kind : {"MIDI", "MIDIPOOL", "EMPTY", "VIDEO"})
        text.insert(text.find("    <FXCHAIN"), std::string("    <ITEM\n      <SOURCE ") + kind +
                                                    "\n        FILE \"" + kind + ".src\"\n      >\n    >\n");
    rppfixture::Write(Path("walla.rpp"), text);
    std::vector<RppTrackEntry> tracks;
    ASSERT_TRUE(ReadTrackListFile(Path("walla.rpp"), tracks));
    ASSERT_EQ(tracks.size(), 1u);
    EXPECT_EQ(tracks[0].files, std::vector<std::string>{"crowd.wav"});
    EXPECT_EQ(tracks[0].videoSources, 1);
}

// Lines cut short and a FILE line back at project level after a track's source.
TEST_F(TrackListReaderTest, ShortLinesAndFilesOutsideASourceAreIgnored) {
    std::string text = rppfixture::ProjectText({{"", 0, 0, {"a.wav"}, false}});
    // These lines have their keyword but lack a value, ISBUS its second one, so name, channel
    // count and folder depth must keep their defaults.
    text.insert(text.find("    PEAKCOL"), "    NAME\n    NCHAN\n    ISBUS 1\n");
    text.insert(text.find("        FILE"), "        FILE\n");
    // The last ">" closes the project, so this FILE line lands after the track has ended. If the
    // reader still held the track's source as current, "stray.wav" would be added to it.
    text.insert(text.rfind(">"), "  FILE \"stray.wav\"\n");
    rppfixture::Write(Path("short.rpp"), text);
    std::vector<RppTrackEntry> tracks;
    ASSERT_TRUE(ReadTrackListFile(Path("short.rpp"), tracks));
    ASSERT_EQ(tracks.size(), 1u);
    // The item inside this track has a NAME line of its own, "a.wav", which must not be taken for
    // the name of the track.
    EXPECT_EQ(tracks[0].name, "");
    EXPECT_EQ(tracks[0].channelCount, 2);
    EXPECT_EQ(tracks[0].folderDepth, 0);
    EXPECT_EQ(tracks[0].files, std::vector<std::string>{"a.wav"});
}

}  // namespace
