// The session writer from the generated donors into a temporary session
// folder: what the written session holds when read back, the refusals, the
// clip placement arithmetic, markers before the start and cancelling.
#include <gtest/gtest.h>

#include <atomic>
#include <cstdio>
#include <filesystem>
#include <functional>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "platform/FileCopy.h"
#include "platform/Images.h"
#include "protools/PtxAudioFile.h"
#include "protools/PtxClipEq.h"
#include "protools/PtxClipGain.h"
#include "protools/PtxCreator.h"
#include "protools/PtxMarkers.h"
#include "protools/PtxPlacements.h"
#include "protools/PtxSessionRate.h"
#include "protools/PtxSessionWriter.h"
#include "protools/PtxTrackListings.h"
#include "protools/PtxTrackPlan.h"
#include "protools/PtxTrackRecords.h"
#include "tests/protools/PtxFileSessions.h"
#include "tests/protools/PtxWrittenFades.h"

// A named namespace: the folder's tests share one translation unit.
namespace ptx_writer_test {

namespace fs = std::filesystem;

// The clip plan of a session export, as the hand-off passes it.
struct WriterPlan {
    std::vector<EssenceRow> clips;
    std::vector<std::string> trackNames;
    // One entry per track, an index into busNames; -1 puts the track on no bus, so it gets no
    // folder.
    std::vector<int32_t> trackBuses;
    std::vector<std::string> busNames;
    int32_t rate = 48000;
    std::vector<SessionMarker> markers;
    EssenceGroups extras;
    // A position in samples on the same timeline as the clip starts and markers. Written positions
    // count from it: with a start of 48000, a clip at 95999 lies at 47999 in the session.
    int64_t sessionStart = 0;
    float fps = 25.0f;
    bool dropFrame = false;

    // Adds a clip and returns its index rather than a reference, because a later call may
    // reallocate the vector. The caller uses the index to set what the parameters leave out, such
    // as the curve or the group. Start, length, offset and fades are in samples, and the track is
    // an index into trackNames.
    size_t Clip(const std::string& path, int64_t start, int64_t length, int32_t track, int64_t offset = 0,
                int32_t fadeIn = 0, int32_t fadeOut = 0) {
        EssenceRow row;
        row.path = path;
        row.name = fs::path(path).filename().string();
        row.start = start;
        row.length = length;
        row.offset = offset;
        row.track = track;
        row.fadeIn = fadeIn;
        row.fadeOut = fadeOut;
        // A negative key of its own for each clip, -1 for the first and -2 for the second, so that
        // no two clips are taken for one group or for members of a layer. StandardPlan overwrites
        // it where it wants either.
        row.groupKey = -int64_t(clips.size() + 1);
        clips.push_back(std::move(row));
        return clips.size() - 1;
    }
};

// Holds the arguments and results of one write. The members outlive a single Write() call, so a
// test that writes several times must reset the plan and remove the session file itself.
struct WriterTest : ::testing::Test {
    libtest::TempDir dir;
    std::string sessionFolder;
    std::string audioFolder;
    std::string ptxPath;
    PTXSessionOptions options;
    WriterPlan plan;
    std::string error;
    std::string notice;
    std::atomic<bool> cancel{false};

    // Lays the folder out as a session has it, with the audio folder beside the session file. The
    // donors are read from the program folder unless a test points templatesFolder elsewhere.
    void SetUp() override {
        sessionFolder = dir.File("Reel 1");
        audioFolder = sessionFolder + "/Audio Files";
        fs::create_directories(audioFolder);
        ptxPath = sessionFolder + "/Reel 1.ptx";
        options.templatesFolder = ProgramFolderUtf8() + "/ProTools";
        options.appVersion = "2.4.1";
    }
    // The clock is set for the whole process, so one set by a test would otherwise still give the
    // stamps in the tests that run after it.
    void TearDown() override { SetPtxSessionClockForTests({}); }

    // A mono 24-bit essence file of that many frames in the session's audio folder.
    std::string Essence(const std::string& name, int frames, int rate = 48000) {
        // The path is relative to the temporary folder and has to match the folders that SetUp
        // created. Writing the same name again replaces the file's content, which the looping
        // tests rely on.
        return PtxTest::WriteTestWav(dir, "Reel 1/Audio Files/" + name, {.rate = rate, .frames = frames});
    }

    // Passes the plan on unchanged and gives back the writer's result; the reason for a refusal
    // lands in error, and remarks about a session that was written land in notice.
    bool Write() {
        return WriteProToolsSession(ptxPath, options, plan.clips, plan.trackNames, plan.trackBuses, plan.busNames,
                                    plan.rate, plan.markers, plan.extras, plan.sessionStart, plan.fps, plan.dropFrame,
                                    &error, &cancel, &notice);
    }

    // The check is an EXPECT because an ASSERT cannot leave a function that returns a value. After
    // a failed read the caller goes on with whatever was parsed.
    Ptx::File ReadBack() {
        Ptx::File f;
        EXPECT_TRUE(Ptx::ReadPtxFile(f, ptxPath)) << f.error;
        return f;
    }
};

// ---- What the written session holds, read back.

std::vector<std::string> TrackNamesOf(const Ptx::File& f) {
    std::vector<std::string> out;
    for (const Ptx::SessionTrackEntry& t : PtxTest::SessionTracks(f)) out.push_back(t.name);
    return out;
}

// Folder name -> member names, from the folder table's entries of tagged IDs.
std::map<std::string, std::vector<std::string>> FolderMembersOf(const Ptx::File& f) {
    // Tracks and folders are tied together by object ID, not by name, so the names are collected
    // by ID first. Looking up an ID that no track has yields an empty name, which then shows up as
    // a mismatch in the test's comparison.
    std::map<Ptx::ObjectId, std::string> byId;
    for (const Ptx::SessionTrackEntry& t : PtxTest::SessionTracks(f)) byId[Ptx::ReadObjectId(f, t.idTag + 4)] = t.name;
    std::map<std::string, std::vector<std::string>> out;
    const Ptx::Block* table = Ptx::TopBlockOfType(f, Ptx::kFolderTableType);
    if (!table) return out;
    // An entry has a head of 21 bytes, with the folder's ID at 9 and its member count at 17,
    // followed by 17 bytes for each member with the ID at 9 again. A folder of two members
    // therefore takes 21 + 2 * 17 = 55 bytes.
    uint32_t e = Ptx::BodyAt(*table, 4);
    const uint32_t entries = Ptx::ReadU32(f.image, Ptx::BodyAt(*table, 0));
    for (uint32_t i = 0; i < entries; ++i) {
        const std::string folder = byId[Ptx::ReadObjectId(f, e + 9)];
        const uint32_t m = Ptx::ReadU32(f.image, e + 17);
        e += 21;
        // The cursor has to run over the members even when their names are unknown, since the next
        // entry begins right behind them. A folder without members adds nothing to the map.
        for (uint32_t j = 0; j < m; ++j, e += 17) out[folder].push_back(byId[Ptx::ReadObjectId(f, e + 9)]);
    }
    return out;
}

// Names come in the order of the file list, which the tests compare too. Nodes of other kinds are
// left to FolderNodesOf.
std::vector<std::string> FileNamesOf(const Ptx::File& f) {
    Ptx::FileListView view;
    std::string message;
    EXPECT_TRUE(Ptx::ReadFileListView(f, view, message)) << message;
    std::vector<std::string> out;
    for (const Ptx::FileNode& node : view.nodes)
        if (node.kind == Ptx::kFileNode) out.push_back(node.name);
    return out;
}

std::vector<std::string> FolderNodesOf(const Ptx::File& f) {
    Ptx::FileListView view;
    std::string message;
    EXPECT_TRUE(Ptx::ReadFileListView(f, view, message)) << message;
    std::vector<std::string> out;
    for (const Ptx::FileNode& node : view.nodes)
        if (node.kind != Ptx::kFileNode) out.push_back(node.name);
    return out;
}

// A clip's name, its span in its file and whether it has a gain line.
struct WrittenClip {
    std::string name;
    // The first sample used from the audio file, not a place on the timeline; that is in
    // WrittenPlacement.
    uint64_t start = 0;
    uint64_t length = 0;
    bool gainLine = false;
    // Lets gtest compare whole vectors of clips, so that a missing or additional clip fails as
    // well as a wrong one.
    bool operator==(const WrittenClip&) const = default;
};

// gtest prints values through this operator when a comparison fails; without it the message would
// show raw bytes.
std::ostream& operator<<(std::ostream& os, const WrittenClip& c) {
    return os << c.name << " @" << c.start << "+" << c.length << (c.gainLine ? " with gain line" : "");
}

// The sub-clips of the session: the geometry after the name is form, three
// width bytes, a flag, then start, length and start again in those widths.
std::vector<WrittenClip> SubClipsOf(const Ptx::File& f) {
    Ptx::FileListView view;
    std::string message;
    EXPECT_TRUE(Ptx::ReadFileListView(f, view, message)) << message;
    std::vector<WrittenClip> out;
    for (const Ptx::Block* clip : view.clips) {
        const Ptx::Block& record = clip->children.at(0);
        WrittenClip c;
        // The gain slot is found from the record's end because the name in front of it varies in
        // length.
        c.gainLine = Ptx::ReadU32(f.image, Ptx::BlockEnd(record) - Ptx::kGainSlotFromRecordEnd) != Ptx::kNoGainLine;
        uint32_t at = Ptx::BodyAt(record, 0);
        const uint32_t n = Ptx::ReadU32(f.image, at);
        c.name.assign(f.image.begin() + at + 4, f.image.begin() + at + 4 + n);
        at += 4 + n;
        if (f.image[at + 4] == 0) continue;  // a whole-file clip
        // The upper four bits of a width byte hold the number of bytes: 0x20 means that the value
        // takes two.
        const int s = f.image[at + 1] >> 4;
        const int w = f.image[at + 2] >> 4;
        at += 5;
        // The lowest byte comes first: E8 03 in two bytes gives 0xE8 + (0x03 << 8) = 1000. A width
        // of zero leaves the value at 0.
        for (int i = 0; i < s; ++i) c.start |= uint64_t(f.image[at + i]) << (8 * i);
        for (int i = 0; i < w; ++i) c.length |= uint64_t(f.image[at + s + i]) << (8 * i);
        out.push_back(c);
    }
    return out;
}

// One placement as its last record says: object index, position, kind of
// object (3 a clip, 1 a fade) and colour.
struct WrittenPlacement {
    uint32_t index = 0;
    uint64_t position = 0;
    // Tells clips from fades, whose indices would otherwise look alike in a list that mixes both.
    uint8_t objectKind = 0;
    uint16_t colour = 0;
    bool operator==(const WrittenPlacement&) const = default;
};

std::ostream& operator<<(std::ostream& os, const WrittenPlacement& p) {
    return os << "{" << p.index << ", " << p.position << ", " << int(p.objectKind) << ", " << p.colour << "}";
}

// The placements of every channel list named trackName, channel by channel.
std::vector<std::vector<WrittenPlacement>> PlacementsOn(const Ptx::File& f, const std::string& trackName) {
    std::vector<std::vector<WrittenPlacement>> out;
    for (const Ptx::Block* top : PtxTest::TopBlocksOfType(f, Ptx::kChannelListType))
        for (const Ptx::Block& list : top->children) {
            // The name's length stands 9 bytes into the block, behind its header and content type,
            // and the text follows at 13.
            const uint32_t n = Ptx::ReadU32(f.image, list.offset + 9);
            if (std::string(f.image.begin() + list.offset + 13, f.image.begin() + list.offset + 13 + n) != trackName)
                continue;
            std::vector<WrittenPlacement> placed;
            for (const Ptx::Block& placement : list.children) {
                // The position is a 64-bit value at 16, so the object's kind follows at 24 and the
                // colour at 25.
                const Ptx::Block& r = placement.children.back();
                placed.push_back({Ptx::ReadU32(f.image, r.offset + 11), Ptx::ReadU64(f.image, r.offset + 16),
                                  f.image[r.offset + 24], Ptx::ReadU16(f.image, r.offset + 25)});
            }
            out.push_back(placed);
        }
    return out;
}

// Product and version: a zero byte, the product, a u32 and 12 bytes, the version.
std::string CreatorOf(const Ptx::File& f) {
    const Ptx::Block* creator = Ptx::TopBlockOfType(f, Ptx::kCreatorType);
    std::string product, version;
    if (!creator) return "";
    const uint32_t next = Ptx::ReadCreatorText(f, *creator, Ptx::BodyAt(*creator, 1), product);
    if (next) Ptx::ReadCreatorText(f, *creator, next + 16, version);
    return product + " " + version;
}

// Marker positions and names in list order.
std::vector<std::pair<int64_t, std::string>> MarkersOf(const Ptx::File& f) {
    std::vector<std::pair<int64_t, std::string>> out;
    for (const Ptx::Block* list : PtxTest::TopBlocksOfType(f, Ptx::kMarkerListType))
        for (const Ptx::Block& m : list->children) {
            // The position stands behind the name, so its place moves with the name's length: for
            // "Slam" it is at 19 + 4 = 23.
            const uint32_t n = Ptx::ReadU32(f.image, m.offset + 15);
            out.emplace_back(int64_t(Ptx::ReadU64(f.image, m.offset + 19 + n)),
                             std::string(f.image.begin() + m.offset + 19, f.image.begin() + m.offset + 19 + n));
        }
    return out;
}

// The session start record: rate code and start frame.
std::pair<uint32_t, uint32_t> StartOf(const Ptx::File& f) {
    // at(0) throws when the session has no start block, so the test fails there instead of reading
    // through a bad pointer.
    const Ptx::Block& start = *PtxTest::TopBlocksOfType(f, Ptx::kSessionStartType).at(0);
    return {Ptx::ReadU32(f.image, Ptx::BodyAt(start, 0)), Ptx::ReadU32(f.image, Ptx::BodyAt(start, 44))};
}

// The plan of the round trip: two buses, three delivery tracks (the last a
// combined stereo track), overlapping clips with fades on the first, a gain
// envelope and an equalised layer on the second, three markers.
void StandardPlan(WriterTest& t, bool buses) {
    WriterPlan& p = t.plan;
    // The door files are longer than the clips cut from them, so there is audio on both sides of
    // the cut for the crossfade.
    const std::string a = t.Essence("door_a.wav", 96000), b = t.Essence("door_b.wav", 96000);
    const std::string wind = t.Essence("wind.wav", 48000);
    const std::string left = t.Essence("crowd_L.wav", 48000), right = t.Essence("crowd_R.wav", 48000);
    p.trackNames = {"Doors", "Wind", "Crowd"};
    p.busNames = {"FX", "BG"};
    // With buses, Doors and Crowd share FX while Wind is on BG. The bus order thus differs from
    // the track order, and the written order shows which one the writer follows.
    p.trackBuses = buses ? std::vector<int32_t>{0, 1, 0} : std::vector<int32_t>{-1, -1, -1};
    // The first clip covers 0 to 48000 and the second 36000 to 84000. Their overlap of 12000
    // samples becomes a crossfade centred on 42000.
    p.Clip(a, 0, 48000, 0, 0, 4800, 0);
    p.Clip(b, 36000, 48000, 0, 0, 0, 2400);
    const size_t w = p.Clip(wind, 12000, 24000, 1, 1000);
    p.clips[w].groupKey = 0;  // layer 0
    const size_t l = p.Clip(left, 0, 24000, 2), r = p.Clip(right, 0, 24000, 2);
    // One shared key makes the two files a single stereo clip, and groupChannel tells the right
    // side from the left.
    p.clips[l].groupKey = p.clips[r].groupKey = int64_t(1) << 20;  // layer 1, past the colour and EQ lists
    p.clips[r].groupChannel = 1;
    p.extras.trackChannels = {{2, 2}};
    p.extras.anyCombined = true;
    p.clips[w].curve.applies = true;
    // The curve changes halfway on purpose: a gain that varies over the clip is what the gain line
    // in the written clip stands for.
    for (int i = 0; i < kEssenceCurvePoints; ++i) p.clips[w].curve.points[size_t(i)] = i < 32 ? 1.0f : 0.5f;
    // Neither sorted nor fully named, so the round trip also shows the sorting and the name given
    // to an unnamed marker.
    p.markers = {{60000, "Slam"}, {1000, "Start"}, {30000, ""}};
    t.options.busColors = {0x2D32F2, 0};
    t.options.layerColors = {0xAC2D1E};
    ChannelEQ eq;
    eq.lowCut = 80.0f;
    t.options.layerEq = {eq};
    t.options.layerEqWanted = true;
}

// Shared by both round trips, since the buses must change nothing about the clips themselves. The
// ASSERTs leave only this function; the calling test goes on.
void ExpectStandardClips(const Ptx::File& f, const std::string& doors, const std::string& wind,
                         const std::string& crowd) {
    // The first door clip ends at the second's start + 6000, where the
    // second begins 6000 into its file.
    EXPECT_EQ(SubClipsOf(f), (std::vector<WrittenClip>{{"door_a", 0, 42000},
                                                       {"door_b", 6000, 42000},
                                                       {"wind", 1000, 24000, true},
                                                       {"crowd_L", 0, 24000},
                                                       {"crowd_R", 0, 24000}}));
    EXPECT_EQ(FileNamesOf(f),
              (std::vector<std::string>{"door_a.wav", "door_b.wav", "wind.wav", "crowd_L.wav", "crowd_R.wav"}));
    const auto doorPlaced = PlacementsOn(f, doors);
    ASSERT_EQ(doorPlaced.size(), 1u);
    ASSERT_GE(doorPlaced[0].size(), 5u);
    // The fade-in, clip A, the crossfade at 42000, clip B, B's fade-out: no
    // fade-out of A and no fade-in of B around the crossfade.
    const std::vector<WrittenPlacement> tail(doorPlaced[0].end() - 5, doorPlaced[0].end());
    // Checked from the end of the list, so placements in front of these five would not shift the
    // indices.
    ASSERT_EQ(tail.size(), 5u);
    EXPECT_EQ(tail[0].position, 0u);
    EXPECT_EQ(tail[0].objectKind, 1);
    EXPECT_EQ(tail[1].position, 0u);
    EXPECT_EQ(tail[1].objectKind, 3);
    // A crossfade is placed at its centre, which is also where the first clip ends and the second
    // begins, and not at 36000 where the overlap starts.
    EXPECT_EQ(tail[2].position, 42000u);
    EXPECT_EQ(tail[2].objectKind, 1);
    EXPECT_EQ(tail[3].position, 42000u);
    EXPECT_EQ(tail[3].objectKind, 3);
    // A fade-out is placed at its clip's end: the second door clip starts at 36000 and lasts
    // 48000, which gives 84000.
    EXPECT_EQ(tail[4].position, 84000u);
    EXPECT_EQ(tail[4].objectKind, 1);
    const std::vector<WrittenFade> fades = FadesOf(f);
    ASSERT_GE(fades.size(), 3u);
    // The last number is how far the placement lies behind the fade's first sample: 0 for the
    // fade-in, 6000 for the crossfade (42000 - 6000 = 36000) and the full 2400 for the fade-out
    // (84000 - 2400 = 81600).
    EXPECT_EQ(std::vector<WrittenFade>(fades.end() - 3, fades.end()),
              (std::vector<WrittenFade>{{Ptx::kFadeKindIn, 4800, 0},
                                        {Ptx::kFadeKindCrossfade, 12000, 6000},
                                        {Ptx::kFadeKindOut, 2400, 2400}}));
    const auto windPlaced = PlacementsOn(f, wind);
    ASSERT_EQ(windPlaced.size(), 1u);
    ASSERT_FALSE(windPlaced[0].empty());
    EXPECT_EQ(windPlaced[0].back().position, 12000u);
    // The wind clip belongs to layer 0, the one layer with a colour in the options. The colour is
    // matched to the nearest one Pro Tools has, not stored as given.
    EXPECT_EQ(windPlaced[0].back().colour, NearestProToolsColor(0xAC2D1E));
    // The fourth item from the end is the first door clip. Its negative group key ties it to no
    // layer, so it has no colour.
    EXPECT_EQ(doorPlaced[0][doorPlaced[0].size() - 4].colour, Ptx::kNoPlacementColour);
    const auto crowdPlaced = PlacementsOn(f, crowd);
    ASSERT_EQ(crowdPlaced.size(), 2u) << "one channel list per channel";
    for (size_t ch = 0; ch < 2; ++ch) {
        ASSERT_FALSE(crowdPlaced[ch].empty());
        EXPECT_EQ(crowdPlaced[ch].back().position, 0u);
    }
    // Left and right are separate clips of separate files, so the two channel lists must not point
    // at the same one.
    EXPECT_NE(crowdPlaced[0].back().index, crowdPlaced[1].back().index);
    // The crowd is on layer 1 while the colour list ends at layer 0; a missing entry means no
    // colour rather than an error.
    EXPECT_EQ(crowdPlaced[0].back().colour, Ptx::kNoPlacementColour);
    // Sorted by position, but the unnamed marker takes its number from its place in the plan,
    // where it is third, and not from its second place here.
    EXPECT_EQ(MarkersOf(f), (std::vector<std::pair<int64_t, std::string>>{
                                {1000, "Start"}, {30000, "Marker 3"}, {60000, "Slam"}}));
    EXPECT_EQ(CreatorOf(f), "Tessaloom 2.4.1");
    // Only the wind's layer has an equaliser: one entry of its own.
    const Ptx::Block* table = nullptr;
    std::vector<Ptx::ClipEffectsEntry> entries;
    uint32_t entriesEnd = 0;
    ASSERT_TRUE(Ptx::ReadClipEffectsTable(f, table, entries, entriesEnd));
    ASSERT_EQ(entries.size(), 1u);
    EXPECT_NE(entries[0].id, Ptx::DefaultClipEffectsId);
}

TEST_F(WriterTest, ThePlanWithoutBusesReadsBackTrackByTrack) {
    // The bus names are still in the plan, but with -1 for each track no folder track may appear.
    StandardPlan(*this, false);
    ASSERT_TRUE(Write()) << error;
    const Ptx::File f = ReadBack();
    PtxTest::ExpectSessionWhole(f);
    EXPECT_EQ(TrackNamesOf(f), (std::vector<std::string>{"Doors", "Wind", "Crowd"}));
    ExpectStandardClips(f, "Doors", "Wind", "Crowd");
    // The session's own mount and folders, not the donors'.
    const std::vector<std::string> folders = FolderNodesOf(f);
    EXPECT_NE(std::find(folders.begin(), folders.end(), "Reel 1"), folders.end());
    EXPECT_NE(std::find(folders.begin(), folders.end(), "Audio Files"), folders.end());
    // Code 2 stands for 25 frames per second, the plan's default, and the session starts at frame
    // 0.
    EXPECT_EQ(StartOf(f), (std::pair<uint32_t, uint32_t>{2, 0}));
}

TEST_F(WriterTest, ThePlanWithBusesReadsBackInsideItsFolders) {
    StandardPlan(*this, true);
    ASSERT_TRUE(Write()) << error;
    const Ptx::File f = ReadBack();
    PtxTest::ExpectSessionWhole(f);
    // Each folder comes before its members, so Crowd moves ahead of Wind although the plan lists
    // it last.
    EXPECT_EQ(TrackNamesOf(f), (std::vector<std::string>{"FX", "Doors", "Crowd", "BG", "Wind"}));
    EXPECT_EQ(FolderMembersOf(f), (std::map<std::string, std::vector<std::string>>{{"FX", {"Doors", "Crowd"}},
                                                                                 {"BG", {"Wind"}}}));
    ExpectStandardClips(f, "Doors", "Wind", "Crowd");
}

TEST_F(WriterTest, AnEmptyPlanStillWritesMarkersStartCreatorAndLocation) {
    plan.markers = {{48000, "Hit"}};
    ASSERT_TRUE(Write()) << error;
    // Success has to leave both texts empty, as a caller may show either of them to the user.
    EXPECT_TRUE(error.empty());
    EXPECT_TRUE(notice.empty());
    const Ptx::File f = ReadBack();
    PtxTest::ExpectSessionWhole(f);
    EXPECT_TRUE(FileNamesOf(f).empty());
    EXPECT_TRUE(SubClipsOf(f).empty());
    EXPECT_EQ(MarkersOf(f), (std::vector<std::pair<int64_t, std::string>>{{48000, "Hit"}}));
    EXPECT_EQ(StartOf(f), (std::pair<uint32_t, uint32_t>{2, 0}));
    EXPECT_EQ(CreatorOf(f), "Tessaloom 2.4.1");
    // Relocated: the session's own folder name is in its paths.
    EXPECT_GT(PtxTest::Occurrences(f.image, Ptx::LengthPrefixed("Reel 1")), 0u);
}

// Copies of the shipped donors in a folder of the test's own.
std::string DonorCopies(const libtest::TempDir& dir) {
    const std::string folder = dir.File("donors");
    fs::create_directories(folder);
    for (const char* name : {Ptx::kDonorSession, Ptx::kDonorTracks, Ptx::kDonorParts, Ptx::kDonorMarkers})
        fs::copy_file(ProgramFolderUtf8() + "/ProTools/" + name, folder + "/" + name);
    return folder;
}

TEST_F(WriterTest, RefusalsLeaveNoSession) {
    struct Case {
        const char* what;
        std::function<void(WriterTest&)> change;
        std::string error;
    };
    // Builds the change for one donor: either the file is gone, or one bit in its middle is
    // flipped. The flip keeps the size, so nothing but a check of the content can notice it.
    const auto damage = [](const char* name, bool remove) {
        return [name, remove](WriterTest& t) {
            t.options.templatesFolder = DonorCopies(t.dir);
            const std::string path = t.options.templatesFolder + "/" + name;
            if (remove) {
                fs::remove(path);
                return;
            }
            std::string bytes = libtest::ReadFile(path);
            bytes[bytes.size() / 2] = char(bytes[bytes.size() / 2] ^ 1);
            libtest::WriteFile(path, bytes);
        };
    };
    // The plan is valid before a case changes it, so the message can come from that change alone.
    // An offset of 48000 in a file of 48000 frames is the first one refused, the last sample being
    // 47999.
    const Case cases[] = {
        {"22050 Hz", [](WriterTest& t) { t.plan.rate = 22050; }, kPtxRateRefused},
        {"no rate", [](WriterTest& t) { t.plan.rate = 0; }, kPtxRateRefused},
        {"23.98 fps", [](WriterTest& t) { t.plan.fps = 23.98f; }, kPtxFrameRateRefused},
        {"30 fps drop frame", [](WriterTest& t) { t.plan.fps = 30.0f, t.plan.dropFrame = true; }, kPtxFrameRateRefused},
        {"the session donor missing", damage(Ptx::kDonorSession, true), kPtxTemplatesDamaged},
        {"the tracks donor changed", damage(Ptx::kDonorTracks, false), kPtxTemplatesDamaged},
        {"the parts donor missing", damage(Ptx::kDonorParts, true), kPtxTemplatesDamaged},
        {"the markers donor changed", damage(Ptx::kDonorMarkers, false), kPtxTemplatesDamaged},
        {"a start before timecode zero", [](WriterTest& t) { t.plan.sessionStart = -48000; }, kPtxStartOutOfRange},
        {"a clip past its file", [](WriterTest& t) { t.plan.clips[0].offset = 48000; }, "clip hit starts outside its file"},
        {"a file that is not a WAV", [](WriterTest& t) { libtest::WriteFile(t.plan.clips[0].path, "not a wav"); },
         "file hit.wav: hit.wav is not a WAV"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        plan = {};
        // A damage case has pointed this at its copies, so it must be set back before the next
        // case.
        options.templatesFolder = ProgramFolderUtf8() + "/ProTools";
        // Written anew for each case, because a case may overwrite the file itself.
        plan.Clip(Essence("hit.wav", 48000), 48000, 24000, 0);
        plan.markers = {{0, "Top"}};
        c.change(*this);
        // A message left from the case before could otherwise match, as several cases expect the
        // same one.
        error.clear();
        EXPECT_FALSE(Write());
        EXPECT_EQ(error, c.error);
        EXPECT_FALSE(fs::exists(ptxPath));
        // A save that stopped halfway would show as the partial file, so both names are checked.
        EXPECT_FALSE(fs::exists(Ptx::PtxPartialPath(ptxPath)));
        // Makes room for the next set of copies; it does nothing after the cases that made none.
        fs::remove_all(dir.File("donors"));
    }
}

// The writer does not replace a file, which is why the tests that write in a loop remove the
// session first.
TEST_F(WriterTest, AnExistingFileIsRefusedByTheSaveAndKept) {
    plan.Clip(Essence("hit.wav", 48000), 0, 24000, 0);
    libtest::WriteFile(ptxPath, "an older session");
    EXPECT_FALSE(Write());
    EXPECT_EQ(error, "refusing to overwrite " + ptxPath);
    EXPECT_EQ(libtest::ReadFile(ptxPath), "an older session");
}

// The first pass on one mono track: what stays of each clip, in its file,
// and where the clips and fades are placed.
TEST_F(WriterTest, ClipsAreCutLeftOutAndFadedOnTheirTrack) {
    struct PlanClip {
        // Starts are on the plan's timeline, where the session begins at 48000 in these cases.
        int64_t start, length, offset;
        int32_t fadeIn, fadeOut;
    };
    struct Case {
        const char* what;
        std::vector<PlanClip> clips;
        // What is left after cutting. The first case starts 24000 before the session, so that much
        // is cut: the offset 100 becomes 24100 and the length 48000 becomes 24000.
        std::vector<WrittenClip> subClips;
        // Counted from the session start: with an overlap of a single sample, the second clip
        // gives it up and starts at 95999 + 1 - 48000 = 48000.
        std::vector<uint64_t> clipPositions;
        // Fades of 30000 and 40000 on a clip of 48000 are scaled by 48000 / 70000 and rounded
        // down, to 20571 and 27428.
        std::vector<WrittenFade> fades;
    };
    // In the case with a fade-in of 4000 on a clip of 10000, the overlap is 8000 but the crossfade
    // may take 10000 - 4000 = 6000. It starts with the second clip at 2000, so its centre is 5000
    // and the fade-in is cut to 2000. In the last case the crossfade covers 2000 to 10000, which
    // leaves 2000 of the fade-out up to the clip's end at 12000.
    const Case cases[] = {
        {"a clip starting before the session start begins there",
         {{24000, 48000, 100, 0, 0}}, {{"c0", 24100, 24000}}, {0}, {}},
        {"a clip ending before the session start is left out", {{0, 48000, 0, 0, 0}, {48000, 1000, 0, 0, 0}},
         {{"c1", 0, 1000}}, {0}, {}},
        {"a clip inside another is left out", {{48000, 48000, 0, 0, 0}, {60000, 12000, 0, 0, 0}},
         {{"c0", 0, 48000}}, {0}, {}},
        {"fades that together pass the clip share it in proportion", {{48000, 48000, 0, 30000, 40000}},
         {{"c0", 0, 48000}}, {0}, {{Ptx::kFadeKindIn, 20571, 0}, {Ptx::kFadeKindOut, 27428, 27428}}},
        {"a fade-in longer than half a clip without a fade-out stays whole", {{48000, 48000, 0, 40000, 0}},
         {{"c0", 0, 48000}}, {0}, {{Ptx::kFadeKindIn, 40000, 0}}},
        {"an overlap too short to crossfade cuts the second clip",
         {{48000, 48000, 0, 0, 0}, {95999, 48000, 0, 0, 0}},
         {{"c0", 0, 48000}, {"c1", 1, 47999}}, {0, 48000}, {}},
        {"a clip starting with another and lasting longer is cut to start where the first ends",
         {{48000, 10000, 0, 0, 0}, {48000, 20000, 0, 0, 0}},
         {{"c0", 0, 10000}, {"c1", 10000, 10000}}, {0, 10000}, {}},
        {"a crossfade no longer than the clip after its fade-in, which ends where the crossfade begins",
         {{48000, 10000, 0, 4000, 0}, {50000, 48000, 0, 0, 0}},
         {{"c0", 0, 5000}, {"c1", 3000, 45000}}, {0, 5000},
         {{Ptx::kFadeKindIn, 2000, 0}, {Ptx::kFadeKindCrossfade, 6000, 3000}}},
        {"a fade-out after a crossfade longer than half its clip is cut to begin where the crossfade ends",
         {{48000, 10000, 0, 0, 0}, {50000, 10000, 0, 0, 8000}},
         {{"c0", 0, 6000}, {"c1", 4000, 6000}}, {0, 6000},
         {{Ptx::kFadeKindCrossfade, 8000, 4000}, {Ptx::kFadeKindOut, 2000, 2000}}},
    };
    // The session donor may bring fades of its own, and the written ones follow them, so they are
    // counted first and skipped below.
    const size_t baseFades = FadesOf(PtxTest::ShippedDonor(Ptx::kDonorSession)).size();
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        plan = {};
        fs::remove(ptxPath);
        plan.sessionStart = 48000;
        for (size_t i = 0; i < c.clips.size(); ++i) {
            const PlanClip& k = c.clips[i];
            // Files of 96000 frames reach past the end of every clip here, so no cut comes from a
            // file's end.
            plan.Clip(Essence("c" + std::to_string(i) + ".wav", 96000), k.start, k.length, 0, k.offset, k.fadeIn,
                      k.fadeOut);
        }
        plan.trackNames = {"FX"};
        ASSERT_TRUE(Write()) << error;
        const Ptx::File f = ReadBack();
        EXPECT_EQ(SubClipsOf(f), c.subClips);
        std::vector<uint64_t> positions;
        const auto placed = PlacementsOn(f, "FX");
        ASSERT_EQ(placed.size(), 1u);
        // Nothing more than the clips and fades asked for.
        ASSERT_EQ(placed[0].size(), c.clipPositions.size() + c.fades.size());
        for (const WrittenPlacement& item : placed[0])
            if (item.objectKind == 3) positions.push_back(item.position);
        EXPECT_EQ(positions, c.clipPositions);
        // The exact count shows that no fade was added, and the tail then shows the right ones
        // were.
        const std::vector<WrittenFade> fades = FadesOf(f);
        ASSERT_EQ(fades.size(), baseFades + c.fades.size());
        EXPECT_EQ(std::vector<WrittenFade>(fades.end() - std::ptrdiff_t(c.fades.size()), fades.end()), c.fades);
    }
}

TEST_F(WriterTest, AFileTenSamplesShortEndsThereUnlessItCrossfades) {
    plan.Clip(Essence("short.wav", 47990), 0, 48000, 0);
    testing::internal::CaptureStdout();
    const bool written = Write();
    // The capture ends before the result is checked, so a failed write does not leave the output
    // captured.
    const std::string log = testing::internal::GetCapturedStdout();
    ASSERT_TRUE(written) << error;
    EXPECT_NE(log.find("[PTX] short: 10 samples past its file's end, ended there\n"), std::string::npos) << log;
    EXPECT_EQ(notice, "clip short runs past its file's end, so the Pro Tools session ends it there");
    EXPECT_EQ(SubClipsOf(ReadBack()), (std::vector<WrittenClip>{{"short", 0, 47990}}));

    fs::remove(ptxPath);
    // With this clip the first one crossfades from 36000 to 48000, and its file stops at 47990.
    // Ending it early would leave the crossfade without sound, so the same shortage is now
    // refused.
    plan.Clip(Essence("next.wav", 96000), 36000, 48000, 0);
    EXPECT_FALSE(Write());
    EXPECT_EQ(error, "clip short ends before its crossfade");
    EXPECT_FALSE(fs::exists(ptxPath));
}

// The notice names the clips a file's end cuts short, the first five of them,
// beside the markers left out.
TEST_F(WriterTest, TheNoticeNamesClipsThatRunPastTheirFiles) {
    struct Case {
        int shortClips;
        bool earlyMarker;
        std::string notice;
    };
    const Case cases[] = {
        {0, false, ""},
        {2, false, "clips s0 and s1 run past their files' ends, so the Pro Tools session ends them there"},
        {5, false, "clips s0, s1, s2, s3 and s4 run past their files' ends, so the Pro Tools session ends them there"},
        {7, true,
         "clips s0, s1, s2, s3, s4 and 2 more run past their files' ends, so the Pro Tools session ends them there; "
         "1 marker is before the Pro Tools session's start, so not in it"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.shortClips);
        plan = {};
        fs::remove(ptxPath);
        // Lets a marker at 0 lie before the session while the clips, which begin at 100, stay
        // inside it.
        plan.sessionStart = 100;
        // Fits its file, so its name must not turn up in the notice.
        plan.Clip(Essence("whole.wav", 48000), 100, 24000, 0);
        for (int i = 0; i < c.shortClips; ++i)
            plan.Clip(Essence("s" + std::to_string(i) + ".wav", 1000), 100 + 48000 * (i + 1), 2000, 0);
        // Adds a second remark, to show that the two are joined by a semicolon.
        if (c.earlyMarker) plan.markers = {{0, "Early"}};
        ASSERT_TRUE(Write()) << error;
        EXPECT_EQ(notice, c.notice);
    }
}

TEST_F(WriterTest, AnOddCrossfadeNeedsItsLargerHalfOfFile) {
    // A 3-sample crossfade runs 2 samples past its centre, so the file must reach the clip's end.
    plan.Clip(Essence("odd.wav", 47999), 0, 48000, 0);
    plan.Clip(Essence("after.wav", 96000), 47997, 48000, 0);
    // The overlap from 47997 to 48000 is centred on 47998 and needs audio up to 48000. The file is
    // one sample short, which a clip without a crossfade would survive.
    EXPECT_FALSE(Write());
    EXPECT_EQ(error, "clip odd ends before its crossfade");
    EXPECT_FALSE(fs::exists(ptxPath));
}

// The hook is a plain function and cannot carry the flag with it, so the flag is reached through
// this pointer. It is null outside the test that uses it.
std::atomic<bool>* g_cancelOnWav = nullptr;

// Reacts to WAV files alone, so that reading the donors does not cancel the write before the audio
// files are reached.
void CancelWhenAWavOpens(const char* path) {
    const std::string p = path;
    if (g_cancelOnWav && p.size() > 4 && p.compare(p.size() - 4, 4, ".wav") == 0) g_cancelOnWav->store(true);
}

TEST_F(WriterTest, ACancelDuringTheAudioFilesLeavesNoSession) {
    plan.Clip(Essence("one.wav", 48000), 0, 24000, 0);
    plan.Clip(Essence("two.wav", 48000), 24000, 24000, 0);
    g_cancelOnWav = &cancel;
    Platform::detail::SetReadOpenHookForTests(CancelWhenAWavOpens);
    const bool written = Write();
    // Hook and pointer are taken back before the checks, since the flag belongs to this test's
    // fixture and is gone once the test ends.
    Platform::detail::SetReadOpenHookForTests(nullptr);
    g_cancelOnWav = nullptr;
    EXPECT_FALSE(written);
    EXPECT_EQ(error, "cancelled");
    EXPECT_FALSE(fs::exists(ptxPath));
    EXPECT_FALSE(fs::exists(Ptx::PtxPartialPath(ptxPath)));
}

TEST_F(WriterTest, MarkersBeforeTheStartAreLeftOutAndCounted) {
    struct Case {
        std::vector<SessionMarker> markers;
        std::vector<std::pair<int64_t, std::string>> kept;
        std::string notice;
    };
    // A marker exactly on the start stays, at 0, while one a sample earlier goes. Unnamed markers
    // are numbered among those kept, in plan order: with "Early" left out, the one at 96000 is
    // first and the one at 48000 second. Names are cut to 255 characters.
    const Case cases[] = {
        {{{48000, "At start"}, {0, "Early"}, {47999, "Earlier"}}, {{0, "At start"}},
         "2 markers are before the Pro Tools session's start, so not in it"},
        {{{96000, ""}, {0, "Early"}, {48000, ""}}, {{0, "Marker 2"}, {48000, "Marker 1"}},
         "1 marker is before the Pro Tools session's start, so not in it"},
        {{{48001, std::string(300, 'x')}}, {{1, std::string(255, 'x')}}, ""},
    };
    for (const Case& c : cases) {
        fs::remove(ptxPath);
        plan.markers = c.markers;
        plan.sessionStart = 48000;
        // Shows that the writer clears an old notice even when it has nothing to say.
        notice = "stale";
        ASSERT_TRUE(Write()) << error;
        EXPECT_EQ(notice, c.notice);
        EXPECT_EQ(MarkersOf(ReadBack()), c.kept);
    }
}

TEST_F(WriterTest, TwentyNineNinetySevenDropFrameStartsAnHourIn) {
    plan.Clip(Essence("hit.wav", 48000), 3600 * 48000, 24000, 0);
    plan.fps = 29.97f;
    plan.dropFrame = true;
    plan.sessionStart = int64_t(3600) * 48000;
    ASSERT_TRUE(Write()) << error;
    // One hour at 29.97 frames per second is 3600 * 29.97 = 107892 frames, and 5 is the code of
    // 29.97 with drop frame.
    EXPECT_EQ(StartOf(ReadBack()), (std::pair<uint32_t, uint32_t>{5, 107892}));
}

// The second byte of this stamp, 0x5A, is the value that opens a block, so it must not get into an
// ID unchanged.
TEST_F(WriterTest, AClockWithABlockMarkerByteStillGivesIds) {
    // 0xE85A1234 seconds after 1904.
    SetPtxSessionClockForTests([] { return int64_t(0xE85A1234u) - kPtxStampEpochOffset; });
    plan.Clip(Essence("hit.wav", 48000), 0, 24000, 0);
    plan.trackNames = {"FX"};
    ASSERT_TRUE(Write()) << error;
    const Ptx::File f = ReadBack();
    const std::vector<Ptx::SessionTrackEntry> tracks = PtxTest::SessionTracks(f);
    ASSERT_EQ(tracks.size(), 1u);
    const Ptx::ObjectId id = Ptx::ReadObjectId(f, tracks[0].idTag + 4);
    // The stamp makes up the first four bytes of the ID, with 5A raised to 5B.
    EXPECT_EQ(Ptx::ReadU32(std::vector<uint8_t>(id.begin(), id.end()), 0), 0xE85B1234u);
}

TEST(PtxSessionWriterHelpersTest, StampsLoseTheirBlockMarkerBytes) {
    // Each of the four bytes is treated on its own, without a carry into its neighbour.
    const std::pair<uint32_t, uint32_t> cases[] = {
        {0x12345678u, 0x12345678u}, {0x5A5A5A5Au, 0x5B5B5B5Bu}, {0x005A0000u, 0x005B0000u}, {0xE85A125Au, 0xE85B125Bu}};
    for (const auto& [in, out] : cases) EXPECT_EQ(StampWithoutMarkerBytes(in), out) << std::hex << in;
}

TEST(PtxSessionWriterHelpersTest, RateCodes) {
    struct Case {
        double fps;
        bool drop;
        int code;
    };
    // 0 means that the rate has no code. The float 23.976f is not quite the double 23.976, so the
    // match needs a tolerance, yet one small enough to refuse 23.98 and 29.971. Drop frame has a
    // code with 29.97 alone.
    const Case cases[] = {{23.976f, false, 9}, {23.976, true, 0}, {24.0, false, 1}, {24.0, true, 0},
                          {25.0, false, 2},    {25.0, true, 0},   {29.97f, false, 3}, {29.97f, true, 5},
                          {30.0, false, 7},    {30.0, true, 0},   {23.98, false, 0}, {29.971, false, 0},
                          {50.0, false, 0},    {0.0, false, 0}};
    for (const Case& c : cases) EXPECT_EQ(PtxRateCode(c.fps, c.drop), c.code) << c.fps << " " << c.drop;
}

TEST(PtxSessionWriterHelpersTest, WavFrameCounts) {
    libtest::TempDir dir;
    // Frames are counted, not samples: 100 frames in stereo give 100 and not 200.
    EXPECT_EQ(WavFrameCount(PtxTest::WriteTestWav(dir, "mono.wav", {.frames = 480})), 480);
    EXPECT_EQ(WavFrameCount(PtxTest::WriteTestWav(
                  dir, "stereo16.wav", {.channels = 2, .format = SF_FORMAT_WAV | SF_FORMAT_PCM_16, .frames = 100})),
              100);
    // Whatever cannot be read as a WAV gives 0: text under a WAV name, a missing file and a
    // folder.
    EXPECT_EQ(WavFrameCount(dir.Write("text.wav", std::string(100, 'x'))), 0);
    EXPECT_EQ(WavFrameCount(dir.File("missing.wav")), 0);
    EXPECT_EQ(WavFrameCount(dir.path.string()), 0);
}

}  // namespace ptx_writer_test
