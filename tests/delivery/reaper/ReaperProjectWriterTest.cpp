/*
 * Checks the text of written REAPER projects, the fades given to their items, and what happens to
 * files on success and failure. Most tests fill the shared fixture, let Written() save a project,
 * and compare lines picked by keyword or by indentation. The two fade tests skip the file and call
 * SettleRppItemFades on their own items and layers. Tests about replaced or failed projects hold
 * their own journal, because they look at its contents or roll it back. GUIDs and the time stamp
 * change from write to write, so they are masked before whole lines or files are compared.
 */
#include "delivery/reaper/ReaperProjectWriter.h"

#include <gtest/gtest.h>

#include <cmath>
#include <filesystem>
#include <limits>
#include <regex>
#include <string>
#include <vector>

#include "delivery/ReaperProjectReader.h"
#include "delivery/TrackListReader.h"
#include "library/TempDir.h"
#include "tests/delivery/DeliveryWriterFixture.h"
#include "tests/delivery/reaper/RppProjectFixture.h"

namespace {

namespace fs = std::filesystem;
using rpptest::EssenceFixture;
using rpptest::FileLines;
using rpptest::LinesWith;

// Reports 2^40 bytes free, so that a full disk on the test machine cannot change a failure's
// reason. One test below swaps in a nearly full disk.
bool PlentyOfSpace(const std::string&, uint64_t& available) {
    available = uint64_t(1) << 40;
    return true;
}

class ReaperProjectWriterTest : public deliverytest::DeliveryWriterTest {
protected:
    void SetUp() override {
        DeliveryWriterTest::SetUp();
        ResetExportRunReport();
        SetDeliveryFreeSpaceQueryForTests(PlentyOfSpace);
        // No layers are added here: an item has none until the test calls AddBlock.
        fixture.audioFolder = dir_.File("Audio Files");
        fs::create_directories(fixture.audioFolder);
        project = dir_.File("Session.RPP");
    }
    void TearDown() override {
        ResetExportRunReport();
        DeliveryWriterTest::TearDown();
    }
    // Lines of the project, written from the fixture; empty when the write failed.
    std::vector<std::string> Written() {
        // A journal of its own for each call lets a test change the fixture and write the same
        // project again.
        ExportJournal journal;
        const bool ok = fixture.Write(project, journal);
        journal.Commit();
        return ok ? FileLines(project) : std::vector<std::string>{};
    }
    // Blocks are numbered in the order they are added, which is the number Key() expects. Use the
    // returned reference at once, since adding another block may move the earlier ones.
    ResultBlock& AddBlock(int32_t eventIdx, float duration = 2.0f) {
        fixture.blocks.emplace_back();
        fixture.blocks.back().eventIdx = eventIdx;
        fixture.blocks.back().duration = duration;
        return fixture.blocks.back();
    }
    // The chunk must stay below kEssenceGroupStride, or the key would fall into the next block's
    // range.
    static int64_t Key(int block, int chunk = 0) { return int64_t(block) * kEssenceGroupStride + chunk; }

    EssenceFixture fixture;
    std::string project;
};

// Lines of one indentation only: track-level lines are four spaces in.
std::vector<std::string> AtIndent(const std::vector<std::string>& lines, size_t spaces, const std::string& key) {
    std::vector<std::string> found;
    // A deeper line does not match, because it has a space where the keyword should start: an
    // item's NAME, six spaces in, is not found at indent 4. Matches are returned without their
    // indentation.
    const std::string head = std::string(spaces, ' ') + key;
    for (const std::string& l : lines) {
        if (l.compare(0, head.size(), head) == 0) found.push_back(l.substr(spaces));
    }
    return found;
}

std::string MaskGuidsAndTime(const std::string& text) {
    // Only upper-case hex digits match, so a GUID written in another form would stay in the text
    // and fail the comparison.
    static const std::regex guid("\\{[0-9A-F]{8}-[0-9A-F]{4}-[0-9A-F]{4}-[0-9A-F]{4}-[0-9A-F]{12}\\}");
    // Only the number after the header's version text is replaced; the version itself is still
    // compared.
    static const std::regex stamp("(<REAPER_PROJECT 0\\.1 \"7\\.0/Tessaloom\" )[0-9]+");
    return std::regex_replace(std::regex_replace(text, guid, "{GUID}"), stamp, "$1TIME");
}

// Numbers follow event time, not index: Door at 2 s is event 1 and becomes Door 01, Door at 5 s is
// event 0 and becomes Door 02. A region covers both the event and its layer, so Rain slow runs
// from the layer's start at 7.5 to its end at 10.5, although the event lasts from 8 to 9. The
// unnamed event gets no region.
TEST_F(ReaperProjectWriterTest, RepeatedRegionNamesAreNumberedInTimeOrder) {
    fixture.events.assign(4, SyncEvent{});
    fixture.events[0].time = 5.0f;
    fixture.events[1].time = 2.0f;
    fixture.events[2].time = 8.0f;
    fixture.events[2].duration = 1.0f;
    fixture.events[3].time = 9.0f;
    fixture.extras.eventNames = {"Door", "Door", "Rain slow", ""};
    for (int b = 0; b < 4; ++b) AddBlock(b);
    fixture.Add("a.wav", 5.0, 0.5, 0, Key(0));
    fixture.Add("b.wav", 2.0, 0.5, 0, Key(1));
    // Rain's layer starts before its event: the region starts at the layer.
    fixture.Add("c.wav", 7.5, 3.0, 1, Key(2));
    fixture.Add("d.wav", 9.0, 1.0, 1, Key(3));
    const std::vector<std::string> lines = Written();
    std::vector<std::string> markers = LinesWith(lines, "MARKER ");
    for (std::string& m : markers) m = MaskGuidsAndTime(m);
    EXPECT_EQ(markers, (std::vector<std::string>{
                           "MARKER 1 2 \"Door 01\" 1 0 1 B {GUID} 0", "MARKER 1 3 \"\" 1",
                           "MARKER 2 5 \"Door 02\" 1 0 1 B {GUID} 0", "MARKER 2 6 \"\" 1",
                           "MARKER 3 7.5 \"Rain slow\" 1 0 1 B {GUID} 0", "MARKER 3 10.5 \"\" 1"}));
    // A single name keeps it; no regions unless asked for and given events.
    fixture.extras.eventNames = {"Door", "", "", ""};
    // One region is two MARKER lines with the same number, the start with the name and the end
    // with an empty one. Door without a number has no space and is therefore written without
    // quotes.
    EXPECT_EQ(LinesWith(Written(), "MARKER ").size(), 2u);
    EXPECT_NE(LinesWith(Written(), "MARKER ")[0].find(" Door 1 0 1 B "), std::string::npos);
    fixture.regions = false;
    EXPECT_TRUE(LinesWith(Written(), "MARKER ").empty());
    fixture.regions = true;
    fixture.withEvents = false;
    EXPECT_TRUE(LinesWith(Written(), "MARKER ").empty());
}

// A folder row is written before the first track of its bus. ISBUS 1 1 opens a folder, 2 -1 marks
// the last track inside it, and 0 0 changes nothing. Tracks 1 and 2 share the first folder, track
// 3 has bus -1 and stands outside, and track 4 is alone in the second.
TEST_F(ReaperProjectWriterTest, BussesBecomeFolderTracks) {
    fixture.trackBus = {0, 0, -1, 1};
    fixture.Add("x.wav", 0.0, 1.0, 3);
    const std::vector<std::string> lines = Written();
    EXPECT_EQ(AtIndent(lines, 4, "NAME "),
              (std::vector<std::string>{"NAME \"Bus 1\"", "NAME \"Track 1\"", "NAME \"Track 2\"", "NAME \"Track 3\"",
                                        "NAME \"Bus 2\"", "NAME \"Track 4\""}));
    EXPECT_EQ(AtIndent(lines, 4, "ISBUS "), (std::vector<std::string>{"ISBUS 1 1", "ISBUS 0 0", "ISBUS 2 -1",
                                                                      "ISBUS 0 0", "ISBUS 1 1", "ISBUS 2 -1"}));
    EXPECT_EQ(AtIndent(lines, 4, "PEAKCOL "), std::vector<std::string>(6, "PEAKCOL 16576"));
    // The item sits on the fourth session track, the last one written.
    const auto tracks = AtIndent(lines, 2, "<TRACK");
    // Four session tracks and two folder rows.
    ASSERT_EQ(tracks.size(), 6u);
    ASSERT_EQ(LinesWith(lines, "<ITEM").size(), 1u);
    // The file ends by closing the item, its track and the project in turn, so the item must lie
    // in the last track.
    EXPECT_EQ(lines[lines.size() - 3], "    >");
    EXPECT_EQ(lines[lines.size() - 2], "  >");
    EXPECT_EQ(lines[lines.size() - 1], ">");
    // A bus list shorter than the tracks leaves the rest outside any folder.
    fixture.trackBus = {0};
    EXPECT_EQ(AtIndent(Written(), 4, "ISBUS "), (std::vector<std::string>{"ISBUS 1 1", "ISBUS 2 -1", "ISBUS 0 0",
                                                                          "ISBUS 0 0", "ISBUS 0 0"}));
}

// Bus 1 has no tracks and gets no folder. Bus 2 lies past the end of the name, gain, mute and
// colour lists, so it falls back to the name Bus 3, gain 1, unmuted and the default colour. An
// empty track name is likewise replaced by its number.
TEST_F(ReaperProjectWriterTest, BusFoldersTakeTheMixerSnapshot) {
    fixture.trackBus = {0, 2};
    fixture.trackNames = {"Door L", ""};
    fixture.busNames = {"FX A", ""};
    fixture.extras.busGains = {0.5f};
    fixture.extras.busMuted = {1};
    fixture.extras.busColors = {0xFF0000};
    fixture.groups.trackChannels = {{0, 5}};
    const std::vector<std::string> lines = Written();
    EXPECT_EQ(AtIndent(lines, 4, "NAME "), (std::vector<std::string>{"NAME \"FX A\"", "NAME \"Door L\"",
                                                                     "NAME \"Bus 3\"", "NAME \"Track 2\""}));
    EXPECT_EQ(AtIndent(lines, 4, "VOLPAN "), (std::vector<std::string>{"VOLPAN 0.5 0 -1 -1 1", "VOLPAN 1 0 -1 -1 1",
                                                                       "VOLPAN 1 0 -1 -1 1", "VOLPAN 1 0 -1 -1 1"}));
    EXPECT_EQ(AtIndent(lines, 4, "MUTESOLO "), (std::vector<std::string>{"MUTESOLO 1 0 0", "MUTESOLO 0 0 0",
                                                                         "MUTESOLO 0 0 0", "MUTESOLO 0 0 0"}));
    // The colour 0xFF0000 is written with red in the lowest byte and the flag 0x1000000 that marks
    // a custom colour: 16777216 + 255 = 16777471.
    EXPECT_EQ(AtIndent(lines, 4, "PEAKCOL ")[0], "PEAKCOL 16777471");
    EXPECT_EQ(AtIndent(lines, 4, "PEAKCOL ")[2], "PEAKCOL 16576");
    // Five channels round up to six, on the track and its folder and the master.
    EXPECT_EQ(AtIndent(lines, 4, "NCHAN "),
              (std::vector<std::string>{"NCHAN 6", "NCHAN 6", "NCHAN 2", "NCHAN 2"}));
    EXPECT_EQ(LinesWith(lines, "MASTER_NCH "), (std::vector<std::string>{"MASTER_NCH 6 2"}));
    // An empty bus name is still the bus's name.
    fixture.trackBus = {1};
    EXPECT_EQ(AtIndent(Written(), 4, "NAME ")[0], "NAME \"\"");
}

// The second number selects the frame rate mode and the fourth is the rate as a whole number, so
// 23.976 is written as 24 and 29.97 as 30. Drop frame matters at 29.97, where mode 4 becomes 3,
// but is ignored at 24. The rate 48 shares mode 1 with 24, 59.995 counts as 60, and a rate of 0
// falls back to 24.
TEST_F(ReaperProjectWriterTest, TimeModeFollowsThePictureRate) {
    const struct {
        float fps;
        bool drop;
        const char* line;
    } cases[] = {
        {29.97f, false, "TIMEMODE 1 4 -1 30 0 0 -1 0"}, {29.97f, true, "TIMEMODE 1 3 -1 30 0 0 -1 0"},
        {48.0f, false, "TIMEMODE 1 1 -1 48 0 0 -1 0"},  {23.976f, false, "TIMEMODE 1 0 -1 24 0 0 -1 0"},
        {24.0f, true, "TIMEMODE 1 1 -1 24 0 0 -1 0"},   {25.0f, false, "TIMEMODE 1 2 -1 25 0 0 -1 0"},
        {30.0f, false, "TIMEMODE 1 5 -1 30 0 0 -1 0"},  {50.0f, false, "TIMEMODE 1 8 -1 50 0 0 -1 0"},
        {59.995f, false, "TIMEMODE 1 9 -1 60 0 0 -1 0"}, {0.0f, false, "TIMEMODE 1 1 -1 24 0 0 -1 0"},
    };
    for (const auto& c : cases) {
        fixture.fps = c.fps;
        fixture.drop = c.drop;
        EXPECT_EQ(LinesWith(Written(), "TIMEMODE "), (std::vector<std::string>{c.line})) << c.fps;
    }
}

TEST_F(ReaperProjectWriterTest, AnEmptyTableWritesHeadMasterAndPicture) {
    // The origin is in samples: 48000 * 3600 is one hour, written as PROJOFFS 3600.
    fixture.origin = 48000 * 3600;
    fixture.extras.masterGain = 0.5f;
    fixture.extras.videoFileName = "Reel 1.mov";
    fixture.extras.videoStart = 2.0;
    fixture.extras.videoDuration = 60.0;
    fixture.extras.refGain = 0.25f;
    // A named event without a layer gives no region, which the MARKER check below relies on.
    fixture.events.assign(1, SyncEvent{});
    fixture.extras.eventNames = {"Door"};
    std::vector<std::string> lines = Written();
    for (std::string& l : lines) l = MaskGuidsAndTime(l);
    const std::vector<std::string> head(lines.begin(), lines.begin() + 9);
    EXPECT_EQ(head, (std::vector<std::string>{"<REAPER_PROJECT 0.1 \"7.0/Tessaloom\" TIME 0", "  RIPPLE 0 0",
                                              "  PANLAW 1", "  PROJOFFS 3600 0 0", "  TIMEMODE 1 1 -1 24 0 0 -1 0",
                                              "  SAMPLERATE 48000 1 0", "  TEMPO 120 4 4 0", "  MASTER_NCH 2 2",
                                              "  MASTER_VOLUME 0.5 0 -1 -1 1"}));
    // Nine head lines, nine that open the picture track, twenty for its item, then one line each
    // to close the track and the project. The fixed indexes below depend on this: the item starts
    // at 18 and the closing lines are 38 and 39.
    ASSERT_EQ(lines.size(), 9u + 9u + 20u + 1u + 1u);
    EXPECT_EQ(lines[9], "  <TRACK {GUID}");
    EXPECT_EQ(lines[10], "    NAME Picture");
    EXPECT_EQ(lines[18], "    <ITEM");
    EXPECT_EQ(lines[35], "        FILE \"Reel 1.mov\"");
    EXPECT_EQ(lines[38], "  >");
    EXPECT_EQ(lines[39], ">");
    EXPECT_TRUE(LinesWith(lines, "MARKER").empty());
    // A picture outside the session folder is found by its absolute path; the item keeps its name.
    fixture.extras.videoPath = "/films/Reel 1.mov";
    lines = Written();
    EXPECT_EQ(lines[35], "        FILE \"/films/Reel 1.mov\"");
    EXPECT_EQ(LinesWith(lines, "NAME \"Reel 1.mov\"").size(), 1u);
    fixture.extras.videoPath.clear();
    // Without a picture only the head is left.
    fixture.extras.videoFileName.clear();
    // The nine head lines and the closing bracket.
    EXPECT_EQ(Written().size(), 10u);
}

TEST_F(ReaperProjectWriterTest, OverlappingFillChunksCrossfade) {
    std::vector<ResultBlock> blocks(2);
    // Layer 0 is a ProcFill layer and gets no default fades, so its outer edges stay at 0. Layer 1
    // keeps the ordinary defaults for the comparison further down.
    blocks[0].procMode = ProcFill;
    blocks[0].duration = 10.0f;
    blocks[1].duration = 10.0f;
    auto item = [](int block, double position, double length) {
        RppItem i;
        i.block = block;
        i.position = position;
        i.length = length;
        return i;
    };
    // Out of order on purpose: crossfades follow position.
    std::vector<RppItem> items{item(0, 3.5, 4.0), item(0, 0.0, 4.0), item(0, 7.25, 2.0)};
    // The call also sorts the items in place, so the indexes below are in time order. The first
    // item ends at 4.0 and the second starts at 3.5, giving a crossfade of 0.5; the second ends at
    // 7.5 and the third starts at 7.25, giving 0.25.
    SettleRppItemFades(items, blocks);
    ASSERT_EQ(items.size(), 3u);
    EXPECT_EQ(items[0].position, 0.0);
    EXPECT_EQ(items[0].fadeIn, 0.0);
    EXPECT_DOUBLE_EQ(items[0].fadeOut, 0.5);
    EXPECT_EQ(items[0].fadeOutShape, 5);
    EXPECT_EQ(items[0].fadeOutCurve, 0.5);
    EXPECT_DOUBLE_EQ(items[1].fadeIn, 0.5);
    EXPECT_EQ(items[1].fadeInShape, 5);
    EXPECT_EQ(items[1].fadeInCurve, -0.5);
    EXPECT_DOUBLE_EQ(items[1].fadeOut, 0.25);
    EXPECT_DOUBLE_EQ(items[2].fadeIn, 0.25);
    EXPECT_EQ(items[2].fadeOut, 0.0);
    // Overlapping items of two layers keep their own fades; so do items on two tracks.
    std::vector<RppItem> two{item(1, 0.0, 4.0), item(0, 3.5, 4.0)};
    SettleRppItemFades(two, blocks);
    // The earlier item belongs to the ordinary layer and keeps its default fade of 0.015 in spite
    // of the overlap of 0.5.
    EXPECT_FLOAT_EQ(float(two[0].fadeOut), 0.015f);
    EXPECT_EQ(two[1].fadeIn, 0.0);
    std::vector<RppItem> tracks{item(0, 0.0, 4.0), item(0, 3.5, 4.0)};
    // Same layer and same overlap as above, but on another track, so neither item gets a
    // crossfade.
    tracks[1].track = 1;
    SettleRppItemFades(tracks, blocks);
    EXPECT_EQ(tracks[0].fadeOut, 0.0);
    EXPECT_EQ(tracks[1].fadeIn, 0.0);
}

TEST_F(ReaperProjectWriterTest, FadesAreLimitedByTheirLayer) {
    const float nan = std::numeric_limits<float>::quiet_NaN();
    // Without a usable request a fade is 0.015 s, or 0.0015 s for the fade-in of a transient,
    // whose fade-in may not pass its sync offset. One fade takes at most 45 % of the layer: 0.8 of
    // a 1 s layer becomes 0.45. If both together exceed the item they shrink in proportion: 0.5
    // and 0.6 in an item of 0.3 are multiplied by 0.3 / 1.1. A fade-in of 0.7 in an item of 0.8
    // stays, because 0.7 + 0.015 still fits. Without a layer both fades become 0.
    const struct {
        const char* what;
        float duration;
        bool transient;
        float syncOffset;
        bool xfadeOut;
        int block;
        double fadeIn, fadeOut, length;
        float wantIn, wantOut;
        int wantOutShape;
    } cases[] = {
        {"plain without fades", 2.0f, false, 0.0f, false, 0, 0.0, 0.0, 2.0, 0.015f, 0.015f, 0},
        {"sync transient", 2.0f, true, 0.0f, false, 0, 0.0, 0.0, 2.0, 0.0015f, 0.015f, 0},
        {"transient up to its offset", 2.0f, true, 0.01f, false, 0, 0.5, 0.0, 2.0, 0.01f, 0.015f, 0},
        {"long fades cut to 45 %", 1.0f, false, 0.0f, false, 0, 0.8, 0.7, 1.0, 0.45f, 0.45f, 0},
        {"a short layer's pair scaled to 90 %", 0.02f, false, 0.0f, false, 0, 0.0, 0.0, 1.0, 0.009f, 0.009f, 0},
        {"sharing the item in proportion", 2.0f, false, 0.0f, false, 0, 0.5, 0.6, 0.3, 0.3f * 0.5f / 1.1f,
         0.3f * 0.6f / 1.1f, 0},
        {"a fade-in past half an item without a fade-out", 2.0f, false, 0.0f, false, 0, 0.7, 0.0, 0.8, 0.7f,
         0.015f, 0},
        {"not a number", 2.0f, false, 0.0f, false, 0, double(nan), double(nan), 2.0, 0.015f, 0.015f, 0},
        {"crossfading layer", 2.0f, false, 0.0f, true, 0, 0.1, 0.2, 2.0, 0.1f, 0.2f, 5},
        {"no layer", 2.0f, false, 0.0f, false, -1, 0.1, 0.2, 2.0, 0.0f, 0.0f, 0},
    };
    for (const auto& c : cases) {
        std::vector<ResultBlock> blocks(1);
        blocks[0].duration = c.duration;
        blocks[0].syncTransient = c.transient;
        blocks[0].audioSyncOffset = c.syncOffset;
        blocks[0].xfadeOut = c.xfadeOut;
        std::vector<RppItem> items(1);
        items[0].block = c.block;
        items[0].fadeIn = c.fadeIn;
        items[0].fadeOut = c.fadeOut;
        items[0].length = c.length;
        SettleRppItemFades(items, blocks);
        // Compared as float, since the expected limits are float values and a double comparison
        // would fail on their rounding.
        EXPECT_FLOAT_EQ(float(items[0].fadeIn), c.wantIn) << c.what;
        EXPECT_FLOAT_EQ(float(items[0].fadeOut), c.wantOut) << c.what;
        EXPECT_EQ(items[0].fadeOutShape, c.wantOutShape) << c.what;
        // The curve goes with the shape: 0.5 for the crossfade shape 5, otherwise -1.
        EXPECT_EQ(items[0].fadeOutCurve, c.wantOutShape == 5 ? 0.5 : -1.0) << c.what;
    }
}

// Clip offsets and fades are in samples, project values in seconds: 24000 becomes SOFFS 0.5 and
// 4800 a fade-in of 0.1. The origin of 10 s appears only in PROJOFFS and does not move the items,
// so POSITION stays 1.5.
TEST_F(ReaperProjectWriterTest, ItemsCarryTheirClipsValues) {
    fixture.origin = 48000 * 10;
    AddBlock(0, 4.0f);
    fixture.extras.blockColors = {0x00FF00};
    const size_t e = fixture.Add("T1_000_Door slam~QX12345678.wav", 1.5, 2.0, 0, Key(0));
    fixture.clips[e].offset = 24000;
    fixture.clips[e].fadeIn = 4800;
    fixture.clips[e].gain = 0.5f;
    fixture.clips[e].curve.applies = true;
    fixture.clips[e].curve.points.fill(0.5f);
    // A reverb return has a key beyond the layers: no layer, no colour, no fades.
    fixture.Add("Reverb.wav", 0.0, 1.0, 1, Key(7));
    const std::vector<std::string> lines = Written();
    EXPECT_EQ(LinesWith(lines, "POSITION "), (std::vector<std::string>{"POSITION 1.5", "POSITION 0"}));
    EXPECT_EQ(LinesWith(lines, "SOFFS "), (std::vector<std::string>{"SOFFS 0.5", "SOFFS 0"}));
    EXPECT_EQ(LinesWith(lines, "FADEIN "),
              (std::vector<std::string>{"FADEIN 5 0.1 0 5 0 -0.5 0", "FADEIN 5 0 0 5 0 -0.5 0"}));
    // Green is the middle byte and keeps its place when red and blue are swapped: 16777216 + 65280
    // = 16842496.
    EXPECT_EQ(LinesWith(lines, "COLOR "), (std::vector<std::string>{"COLOR 16842496"}));
    EXPECT_EQ(AtIndent(lines, 6, "NAME "),
              (std::vector<std::string>{"NAME \"T1_000_Door slam~QX12345678\"", "NAME Reverb"}));
    EXPECT_EQ(LinesWith(lines, "FILE "), (std::vector<std::string>{"FILE \"Audio Files/T1_000_Door slam~QX12345678.wav\"",
                                                                   "FILE \"Audio Files/Reverb.wav\""}));
    EXPECT_EQ(AtIndent(lines, 6, "VOLPAN "), (std::vector<std::string>{"VOLPAN 0.5 0 1 -1", "VOLPAN 1 0 1 -1"}));
    // A flat curve is reduced to its two ends, at 0 and at the item's length of 2 s.
    EXPECT_EQ(LinesWith(lines, "PT "), (std::vector<std::string>{"PT 0 0.5 0", "PT 2 0.5 0"}));
    // Item numbers run on across tracks.
    EXPECT_EQ(LinesWith(lines, "IID "), (std::vector<std::string>{"IID 1", "IID 2"}));
    EXPECT_EQ(LinesWith(lines, "PROJOFFS "), (std::vector<std::string>{"PROJOFFS 10 0 0"}));
}

TEST_F(ReaperProjectWriterTest, TheSameTableTwiceDiffersOnlyInGuidsAndTime) {
    fixture.events.assign(2, SyncEvent{});
    fixture.events[0].time = 1.0f;
    fixture.events[1].time = 4.0f;
    fixture.extras.eventNames = {"Door slam", "Rain"};
    fixture.extras.videoFileName = "Reel 1.mov";
    fixture.extras.videoDuration = 30.0;
    fixture.extras.blockColors = {0xFF0000, 0};
    fixture.trackNames = {"FX 1", "FX 2", "Amb"};
    fixture.trackBus = {0, 0, 1};
    fixture.busNames = {"FX", "Amb"};
    AddBlock(0, 1.0f).syncTransient = true;
    AddBlock(1, 6.0f).procMode = ProcFill;
    fixture.Add("T1_000_Door.wav", 1.0, 1.0, 0, Key(0));
    fixture.Add("T3_001_Rain-t000000000.wav", 4.0, 3.0, 2, Key(1, 0));
    // This chunk starts at 6.5 while the one before it ends at 7, so the golden file also covers a
    // crossfade of 0.5 s in a ProcFill layer.
    fixture.Add("T3_001_Rain-t000144000.wav", 6.5, 3.5, 2, Key(1, 1));
    fixture.clips[2].curve.applies = true;
    fixture.clips[2].curve.points.fill(1.0f);
    // One differing end point keeps the curve from being flat.
    fixture.clips[2].curve.points[63] = 0.25f;
    ExportJournal journal;
    ASSERT_TRUE(fixture.Write(project, journal));
    const std::string first = libtest::ReadFile(project);
    ASSERT_TRUE(fixture.Write(project, journal));
    const std::string second = libtest::ReadFile(project);
    // The GUIDs have to be new in each write; two writes within the same second could share the
    // time stamp.
    EXPECT_NE(first, second);
    EXPECT_EQ(MaskGuidsAndTime(first), MaskGuidsAndTime(second));
    // The golden file is stored in masked form. After an intended change of format it must be
    // replaced by masked output, not by a project as written.
    const std::string golden = libtest::ReadFile(std::string(TL_TEST_DATA_DIR) + "/reaper/golden/Session.RPP");
    EXPECT_EQ(MaskGuidsAndTime(second), golden);
    EXPECT_EQ(first.find('\r'), std::string::npos);
}

TEST_F(ReaperProjectWriterTest, AnOldProjectIsSetAsideAndTheNewOneJournaled) {
    libtest::WriteFile(project, "old project");
    ExportJournal journal;
    // The old file is moved aside before the new one takes its place, and the journal records both
    // steps, so the rollback at the end can bring the old text back.
    ASSERT_TRUE(fixture.Write(project, journal));
    EXPECT_EQ(journal.written, (std::vector<std::string>{project}));
    ASSERT_EQ(journal.setAside.size(), 1u);
    EXPECT_EQ(libtest::ReadFile(journal.setAside[0].setAsidePath), "old project");
    EXPECT_EQ(FileLines(project)[0].substr(0, 15), "<REAPER_PROJECT");
    journal.RollbackWavExport();
    EXPECT_EQ(libtest::ReadFile(project), "old project");
}

TEST_F(ReaperProjectWriterTest, NoTemporaryFileSurvivesAFailure) {
    ExportJournal journal;
    // The parent folder does not exist, so not even the first file can be created.
    const std::string missing = dir_.File("gone/Session.RPP");
    EXPECT_FALSE(fixture.Write(missing, journal));
    EXPECT_EQ(rpptest::TakeRunFailure(), "the REAPER project could not be created");
    // A folder in the project's place that cannot be moved aside.
    fs::create_directories(project + "/inside");
    // Excluding the path keeps the writer from setting the folder aside, and a file cannot replace
    // a folder that has contents. The reason is now that the project could not be saved, and the
    // temporary file must be gone as well.
    journal.excluded.insert(project);
    EXPECT_FALSE(fixture.Write(project, journal));
    EXPECT_EQ(rpptest::TakeRunFailure(), "the REAPER project could not be saved");
    EXPECT_FALSE(rpptest::AnyTempIn(dir_.path.string()));
    EXPECT_TRUE(journal.written.empty());
    // Low space turns the reason into the disk's state.
    SetDeliveryFreeSpaceQueryForTests([](const std::string&, uint64_t& available) {
        // 1 << 20 bytes is the 1 MB named in the message. The same missing folder as before now
        // gives the disk as the reason.
        available = 1 << 20;
        return true;
    });
    EXPECT_FALSE(fixture.Write(missing, journal));
    EXPECT_EQ(rpptest::TakeRunFailure(), "disk full (1 MB free)");
    journal.Commit();
}

TEST_F(ReaperProjectWriterTest, ReadsBackThroughTheProjectReaders) {
    fixture.events.assign(2, SyncEvent{});
    fixture.events[0].time = 1.0f;
    fixture.events[1].time = 3.0f;
    fixture.events[1].duration = 2.0f;
    fixture.extras.eventNames = {"Door slam", "Car by"};
    fixture.extras.videoFileName = "Reel 1.mov";
    fixture.extras.videoDuration = 30.0;
    fixture.trackNames = {"Dialog", "FX L", "FX R"};
    fixture.trackBus = {-1, 0, 0};
    fixture.busNames = {"FX"};
    AddBlock(0);
    AddBlock(1);
    fixture.Add("T1_000_Door.wav", 1.0, 0.5, 0, Key(0));
    fixture.Add("T2_001_Car.wav", 3.0, 1.0, 2, Key(1));
    ASSERT_FALSE(Written().empty());

    std::vector<RppMarker> markers;
    ASSERT_TRUE(ReadReaperProjectMarkers(project, markers));
    // The reader joins the start and end lines of a region, so the four MARKER lines come back as
    // two entries.
    ASSERT_EQ(markers.size(), 2u);
    EXPECT_TRUE(markers[0].isRegion);
    EXPECT_EQ(markers[0].name, "Door slam");
    EXPECT_DOUBLE_EQ(markers[0].start, 1.0);
    EXPECT_DOUBLE_EQ(markers[0].end, 2.0);
    EXPECT_EQ(markers[1].name, "Car by");
    EXPECT_DOUBLE_EQ(markers[1].start, 3.0);
    EXPECT_DOUBLE_EQ(markers[1].end, 5.0);

    std::vector<RppTrackEntry> tracks;
    ASSERT_TRUE(ReadTrackListFile(project, tracks));
    // The picture track comes first and the folder adds a row of its own, so session track 2, FX
    // R, is entry 4 here.
    ASSERT_EQ(tracks.size(), 5u);  // picture, Dialog, folder FX, FX L, FX R
    EXPECT_EQ(tracks[0].name, "Picture");
    // The picture counts as a video source and is kept out of the list of audio files.
    EXPECT_EQ(tracks[0].videoSources, 1);
    EXPECT_TRUE(tracks[0].files.empty());
    EXPECT_EQ(tracks[1].name, "Dialog");
    EXPECT_EQ(tracks[1].folderDepth, 0);
    EXPECT_EQ(tracks[1].files, (std::vector<std::string>{"Audio Files/T1_000_Door.wav"}));
    EXPECT_EQ(tracks[2].name, "FX");
    EXPECT_EQ(tracks[2].folderDepth, 1);
    EXPECT_TRUE(tracks[2].files.empty());
    EXPECT_EQ(tracks[3].folderDepth, 0);
    EXPECT_EQ(tracks[4].name, "FX R");
    // The last track of the bus closes the folder that entry 2 opened, so the depths add up to 0.
    EXPECT_EQ(tracks[4].folderDepth, -1);
    EXPECT_EQ(tracks[4].files, (std::vector<std::string>{"Audio Files/T2_001_Car.wav"}));
    for (const RppTrackEntry& t : tracks) EXPECT_EQ(t.channelCount, 2) << t.name;
}

} // namespace
