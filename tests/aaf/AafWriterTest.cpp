// The AAF writer's files, read back through our own reader: mobs, the
// composition's layout, fades, gains, automation, and what a failure leaves.
#include "aaf/AafRunTime.h"
#include "aaf/AafWriter.h"
#include "aaf/EssenceClips.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <limits>
#include <set>

#include "aaf/AafAttributes.h"
#include "aaf/AafCalls.h"
#include "aaf/AafComposition.h"
#include "aaf/AafEffects.h"
#include "aaf/AafSessionImport.h"
#include "aaf/sdk/AafStorageFile.h"
#include "core/Clamp.h"
#include "platform/Spawn.h"
#include "tests/aaf/AafWrittenFile.h"
#include "tests/library/TempDir.h"

namespace {

namespace fs = std::filesystem;
using aaftest::AafWrittenFile;

// Samples per second of all positions and lengths below. At 25 fps one frame is 1920 samples and
// at 24 fps it is 2000, which is how the frame counts expected in the timecode slot come about.
constexpr int32_t kWriterRate = 48000;

// One row of the table in short form. The tests fill it with positional braces, so the order of
// the fields is part of its use: {"", 0, 10000, 0, 0, 0, 500} is a clip of 10000 samples at 0 on
// track 0 with file offset 0, no fade-in and a fade-out of 500. Moving or inserting a field would
// change those lists without a compile error in many cases.
struct WriterClip {
    // Left empty, Add makes up a path of its own for the row. Rows meant to play the same file
    // must be given the same path here.
    std::string path;
    // Samples on the absolute timeline, not from the session start, so tests with a start time add
    // that origin. It may be negative.
    int64_t start = 0;
    int64_t length = 1000;
    int32_t track = 0;
    int64_t offset = 0;
    int32_t fadeIn = 0;
    int32_t fadeOut = 0;
    float gain = 1.0f;
};

// GoogleTest builds a new fixture for each test, so the table, the settings and the temporary
// folder start out fresh. A test fills the fields, calls Write or Track0, and looks at the result
// through file. Loops inside a test share one fixture and must clear what they filled.
class AafWriterTest : public ::testing::Test {
protected:
    // The hooks are global to the process, so each test starts by clearing the failure hook and
    // putting the file storage in place, rather than relying on what ran before.
    void SetUp() override {
        SetAafFailureHook({});
        InstallAafFileStorage();
        // Other suites forget the layer's load; the writer then loads it again.
        ResetAafRunTimeLoadedForTests();
        aafPath = (dir.path / "Show.aaf").string();
    }
    // Several hooks capture locals of a test body by reference. Those are gone once the body
    // returns, so the hooks must be dropped here before anything else can call them.
    void TearDown() override {
        SetAafFailureHook({});
        SetAafStorageHooks({});
    }
    // Turns a short clip into a table row. The made-up file name takes the row's index, so the
    // first row without a path is clip0.wav and the sixth is clip5.wav, and clearing the table
    // starts the numbers again. No file is created on disk; the length of 100000 samples is simply
    // stated in the row.
    void Add(const WriterClip& c) {
        const std::string path = c.path.empty() ? (dir.path / "Audio Files" / ("clip" + std::to_string(table.size()) + ".wav")).string()
                                                : c.path;
        EssenceRow row;
        row.path = path;
        row.name = fs::path(path).filename().string();
        row.start = c.start;
        row.length = c.length;
        row.offset = c.offset;
        row.fileLength = 100000;
        row.track = c.track;
        row.fadeIn = c.fadeIn;
        row.fadeOut = c.fadeOut;
        row.gain = c.gain;
        table.push_back(row);
    }
    // Both entries take the same arguments, so one pointer can stand for either. The false is the
    // drop-frame flag and the nullptr means that no layout is asked for; the test comparing
    // layouts calls the entries itself because it needs both.
    bool Write(bool shared = true) {
        const auto write = shared ? WriteAAFCompositionShared : WriteAAFComposition;
        return write(aafPath, table, groups, names, markers, kWriterRate, frameRate, startSeconds, false, endSamples,
                     nullptr);
    }
    // Writes, reads back and describes the first track.
    std::string Track0(bool shared = true) {
        // A failed write or read gives a text that no expected layout equals, so a comparison
        // fails with a readable reason instead of describing a file read earlier.
        if (!Write(shared) || !file.Read(aafPath)) return "<not written>";
        return file.DescribeTrack(0);
    }

    libtest::TempDir dir;
    std::string aafPath;
    EssenceTable table;
    EssenceGroups groups;
    std::vector<std::string> names;
    std::vector<SessionMarker> markers;
    float frameRate = 25.0f;
    // Where the session starts on the absolute timeline. Clip and marker positions in the written
    // file are counted from here.
    float startSeconds = 0.0f;
    // Counted from the session start, unlike the clip starts, which are absolute.
    int64_t endSamples = 0;  // the picture's end; 0: none
    // Holds the file of the last Read. Object references taken from it belong to that read, so
    // they are fetched again after each new one.
    AafWrittenFile file;
};

TEST_F(AafWriterTest, ClipsOfOnePathShareTheirMobsOnlyInTheSharedEntry) {
    for (const bool shared : {true, false}) {
        table = {};
        const std::string path = (dir.path / "Audio Files" / "door.wav").string();
        // Starts at 0, 10000 and 20000 with 1000 samples each leave gaps between the clips, so no
        // overlap rule can drop one and the count of three source clips below holds.
        for (int i = 0; i < 3; ++i) Add({path, i * 10000, 1000});
        ASSERT_TRUE(Write(shared));
        ASSERT_TRUE(file.Read(aafPath));
        const size_t mobs = shared ? 1u : 3u;
        const std::vector<AafObjectRef> sources = file.Mobs(AUID_AAFSourceMob);
        const std::vector<AafObjectRef> masters = file.Mobs(AUID_AAFMasterMob);
        ASSERT_EQ(sources.size(), mobs);
        ASSERT_EQ(masters.size(), mobs);
        std::vector<AafMobId> referenced;
        for (AafObjectRef c : file.Children(file.Track(0), kPidSequenceComponents)) {
            if (file.Is(c, AUID_AAFSourceClip)) referenced.push_back(file.MobId(c, kPidSourceReferenceSourceId));
        }
        ASSERT_EQ(referenced.size(), 3u);
        // With the shared entry all three IDs must be equal. With the other they must not all be,
        // and the mob count of 3 together with the lookup below covers the rest.
        EXPECT_EQ(referenced[0] == referenced[1] && referenced[1] == referenced[2], shared);
        for (const AafMobId& id : referenced) {
            // A source clip refers to its mob by ID alone, so an ID without a master mob in the
            // file would leave the clip pointing nowhere. Each reference is therefore looked up
            // among the masters.
            bool found = false;
            for (AafObjectRef m : masters) found = found || file.MobId(m) == id;
            EXPECT_TRUE(found);
        }
        // The master plays the whole file from its source mob; the file mob ends the chain.
        const AafObjectRef masterClip = file.Child(file.Children(masters[0], kPidMobSlots)[0], kPidMobSlotSegment);
        EXPECT_EQ(file.Int(masterClip, kPidComponentLength), 100000);
        EXPECT_EQ(file.MobId(masterClip, kPidSourceReferenceSourceId), file.MobId(sources[0]));
        EXPECT_EQ(file.Str(masters[0], kPidMobName), "door.wav");
        const AafObjectRef descriptor = file.Child(sources[0], kPidSourceMobEssenceDescription);
        EXPECT_EQ(file.Str(file.Child(descriptor, kPidEssenceDescriptorLocator), kPidNetworkLocatorUrl),
                  FileUri(path));
        // The length of the whole file, not the 1000 samples the clips play, so that a reader can
        // extend a clip past its edges.
        EXPECT_EQ(file.Int(descriptor, kPidFileDescriptorLength), 100000);
    }
}

TEST_F(AafWriterTest, AnEmptyTableGivesTheTimecodeSlotAndAFillerPerNamedTrack) {
    // The empty name in the middle gets no slot. The tracks that are written are numbered without
    // a gap, so "FX", the third name, has slot ID 2.
    names = {"Dialog", "", "FX"};
    ASSERT_TRUE(Write());
    ASSERT_TRUE(file.Read(aafPath));
    EXPECT_TRUE(file.Mobs(AUID_AAFSourceMob).empty());
    EXPECT_TRUE(file.Mobs(AUID_AAFMasterMob).empty());
    const std::vector<AafObjectRef> slots = file.Slots();
    ASSERT_EQ(slots.size(), 3u);
    EXPECT_EQ(file.Int(slots[0], kPidMobSlotSlotId), 100);
    EXPECT_EQ(file.Str(slots[0], kPidMobSlotName), "TC");
    // One minute of 25 fps picture frames.
    EXPECT_EQ(file.Int(file.Child(slots[0], kPidMobSlotSegment), kPidComponentLength), 60 * 25);
    EXPECT_EQ(file.Str(slots[1], kPidMobSlotName), "Dialog");
    EXPECT_EQ(file.Str(slots[2], kPidMobSlotName), "FX");
    EXPECT_EQ(file.Int(slots[2], kPidMobSlotSlotId), 2);
    // A track without clips still needs a segment, and gets one second of silence at 48000
    // samples.
    EXPECT_EQ(file.DescribeTrack(0), "F48000");
    EXPECT_EQ(file.DescribeTrack(1), "F48000");
    EXPECT_EQ(file.Str(file.Composition(), kPidMobName), "Tessaloom Timeline");
}

// A reader of the edit protocol takes only a composition marked top-level as
// the session, and counts the essence set as required even when all the media
// is linked; the mobs of the files carry no usage, as editors write them.
TEST_F(AafWriterTest, TheCompositionIsTheTopLevelOneAndTheEssenceSetIsThereEmpty) {
    Add({"", 0, 1000});
    ASSERT_TRUE(Write());
    ASSERT_TRUE(file.Read(aafPath));
    AafAuid usage;
    ASSERT_TRUE(GetAafAuidValue(file.O(file.Composition()), kPidMobUsageCode, usage));
    EXPECT_EQ(usage, kAAFUsage_TopLevel);
    // The two classes of file mobs are checked for the property being absent, which is not the
    // same as present with some neutral value.
    for (const AafAuid& cls : {AUID_AAFMasterMob, AUID_AAFSourceMob}) {
        for (AafObjectRef mob : file.Mobs(cls)) EXPECT_EQ(FindAafProperty(file.O(mob), kPidMobUsageCode), nullptr);
    }
    const AafObjectRef content = AafContentStorageOf(file.g);
    ASSERT_NE(content, kAafNoObject);
    // The set must be stored as a property even though it has no members. FindAafProperty gives
    // null when it is left out, which the next check tells apart from an empty set.
    const AafProperty* essence = FindAafProperty(file.O(content), kPidContentStorageEssenceData);
    ASSERT_NE(essence, nullptr);
    EXPECT_EQ(essence->form, AafStoredForm::StrongRefSet);
    EXPECT_TRUE(essence->objects.empty());
}

// The WAVs of an export stop at the picture's end: so does the composition,
// and a clip running past it is cut there, without its fade-out.
TEST_F(AafWriterTest, ThePicturesEndEndsTheCompositionAndCutsAClipRunningPastIt) {
    // Track 0 adds up as 10000 samples of clip, 500 back for the fade-out and 500 of filler, so it
    // stands at 10000 again. Then 20000 of filler lead to 30000, and the second clip keeps 48000 -
    // 30000 = 18000 of its 40000 samples. On track 1 the fade-in of 200 makes the filler 1200
    // long, the transition steps back to 1000, and 47000 samples remain up to the end.
    Add({"", 0, 10000, 0, 0, 0, 500});
    Add({"", 30000, 40000, 0, 0, 0, 500});
    Add({"", 80000, 1000, 0});  // after the end: not played
    Add({"", 1000, 60000, 1, 0, 200, 500});
    endSamples = 48000;
    ASSERT_TRUE(Write());
    ASSERT_TRUE(file.Read(aafPath));
    EXPECT_EQ(file.DescribeTrack(0), "C10000@0 T500/500 F500 F20000 C18000@0");
    EXPECT_EQ(file.DescribeTrack(1), "F1200 T200/0 C47000@0");
    // One second of 25 fps frames, where the clips alone would run to 80000 samples.
    EXPECT_EQ(file.Int(file.Child(file.Slots()[0], kPidMobSlotSegment), kPidComponentLength), 25);
    endSamples = 0;
    ASSERT_TRUE(Write());
    ASSERT_TRUE(file.Read(aafPath));
    // With no picture's end the clips decide. The one at 80000 now counts and ends at 81000, and
    // 81000 / 1920 is 42.19, rounded up to 43 frames.
    EXPECT_EQ(file.Int(file.Child(file.Slots()[0], kPidMobSlotSegment), kPidComponentLength), 43);
}

// A clip the picture's end cuts plays the head of its gain curve: the points
// before the cut where they were, and the curve's value at the cut.
TEST_F(AafWriterTest, AClipCutAtThePicturesEndKeepsItsCurveWhereItWas) {
    // 63000 samples put the 64 points of the curve exactly 1000 samples apart, since the first
    // lies at the start and the last at the end. The cut at 31500 then falls midway between two
    // points, so its value has to be interpolated.
    Add({"", 0, 63000, 0});
    table[0].curve.applies = true;
    for (int32_t i = 0; i < kEssenceCurvePoints; ++i) table[0].curve.points[size_t(i)] = float(i) / 63.0f;
    ASSERT_TRUE(Track0() == "Gain[~64](C63000@0)");
    endSamples = 31500;
    // The points at 0, 1000 and so on to 31000 make 32, and the one added at the cut makes 33.
    EXPECT_EQ(Track0(), "Gain[~33](C31500@0)");
    const AafObjectRef gain = file.Children(file.Track(0), kPidSequenceComponents).at(0);
    const std::vector<AafObjectRef> points =
        file.Children(file.Children(gain, kPidOperationGroupParameters).at(0), kPidVaryingValuePointList);
    ASSERT_EQ(points.size(), 33u);
    // Point times are fractions of the segment, so they must be rescaled when it is cut: 1000 /
    // 31500 = 0.031746. Left at 1/63, the curve would be squeezed into the shorter clip.
    EXPECT_EQ(file.Plain(points[1], kPidControlPointTime), "31746/1000000");  // 1/63 of the clip, 2/63 of the segment
    EXPECT_EQ(file.Rational(points[1], kPidControlPointValue), "16/1000");
    EXPECT_EQ(file.Plain(points[32], kPidControlPointTime), "1/1");
    // At the cut the curve stands at 31.5 / 63 = 0.5. The clip is cut off partway through its
    // rise, so the last value is not the 1.0 the whole curve ends on.
    EXPECT_EQ(file.Rational(points[32], kPidControlPointValue), "500/1000");
}

// In the track text F is a filler, C a source clip with its start in the file after the @, and T a
// transition. The number after the slash of a T is 0 for a fade-in, the whole length for a
// fade-out, and half the length, rounded down, for a crossfade.
struct LayoutCase {
    const char* what;
    std::vector<WriterClip> clips;
    const char* track;
    const char* log;  // a line the layout prints, or ""
};

// A transition overlaps both its neighbours, so it takes its length off the running position. A
// fade-in is thus written as a filler made longer by the fade, and a fade-out is followed by a
// filler of its own length; either way the next item still lands at its timecode.
TEST_F(AafWriterTest, ClipsAreLaidOutWithFillersTransitionsAndOverlapRules) {
    // Some of the sums: "before the start" loses the 1000 samples before zero, so its offset grows
    // from 200 to 1200. In "head trimmed" clip 1 is dropped, and clip 2 gives up the 1000 samples
    // it shares with clip 0, going from 3000 at offset 50 to 2000 at 1050. In "fades sharing the
    // clip" 30000 + 20000 exceed the 40000 samples, so both are scaled by 0.8 to 24000 and 16000.
    const std::vector<LayoutCase> cases = {
        {"after silence", {{"", 48000, 1000}}, "F48000 C1000@0", ""},
        {"at zero", {{"", 0, 1000}}, "C1000@0", ""},
        {"before the start", {{"", -1000, 5000, 0, 200}}, "C4000@1200", ""},
        {"wholly before the start", {{"", -1000, 1000}, {"", 2000, 10}}, "F2000 C10@0", ""},
        {"crossfade", {{"", 0, 10000}, {"", 8000, 12000}}, "C10000@0 T2000/1000 C12000@0", ""},
        {"odd crossfade", {{"", 0, 10001}, {"", 8000, 12000}}, "C10001@0 T2001/1000 C12000@0", ""},
        {"dropped", {{"", 0, 10000}, {"", 9000, 500}}, "C10000@0",
         "[AAF] OverlapWarning: clip 1 fully overlapped on its track - dropped (500 samples)\n"},
        {"head trimmed", {{"", 0, 10000}, {"", 2000, 1000}, {"", 9000, 3000, 0, 50}}, "C10000@0 C2000@1050",
         "[AAF] OverlapWarning: clip 2 overlaps the previous clip by 1000 samples - head trimmed to stay at timecode\n"},
        {"one sample after one of silence", {{"", 1, 1}}, "F1 C1@0", ""},
        {"ending with the previous", {{"", 0, 10000}, {"", 9000, 1000}}, "C10000@0",
         "[AAF] OverlapWarning: clip 1 fully overlapped on its track - dropped (1000 samples)\n"},
        {"one-sample fade-in", {{"", 1000, 100, 0, 0, 1}}, "F1001 T1/0 C100@0", ""},
        {"a fade-in past half a clip without a fade-out", {{"", 48000, 40000, 0, 0, 30000}}, "F78000 T30000/0 C40000@0",
         ""},
        {"fades sharing the clip", {{"", 48000, 40000, 0, 0, 30000, 20000}}, "F72000 T24000/0 C40000@0 T16000/16000 F16000",
         ""},
        {"abutting fade-in", {{"", 0, 1000}, {"", 1000, 1000, 0, 0, 500}}, "C1000@0 F500 T500/0 C1000@0", ""},
        {"fade-out", {{"", 0, 10000, 0, 0, 0, 700}}, "C10000@0 T700/700 F700", ""},
    };
    for (const LayoutCase& c : cases) {
        SCOPED_TRACE(c.what);
        table = {};
        for (const WriterClip& clip : c.clips) Add(clip);
        // The layout reports through standard output. GoogleTest takes one capture at a time, so
        // it is ended right after the write and before the checks.
        testing::internal::CaptureStdout();
        const std::string track = Track0();
        const std::string log = testing::internal::GetCapturedStdout();
        EXPECT_EQ(track, c.track);
        if (*c.log != 0) {
            EXPECT_NE(log.find(c.log), std::string::npos) << log;
        }
        // Works in both directions: a case with no expected line must not print a warning either.
        EXPECT_EQ(log.find("OverlapWarning") != std::string::npos, *c.log != 0) << log;
    }
}

// Where each source clip of a track would put its file's first sample on the timeline.
std::vector<int64_t> FileZeroes(const AafWrittenFile& f, size_t track) {
    std::vector<int64_t> out;
    int64_t at = 0;
    for (AafObjectRef c : f.Children(f.Track(track), kPidSequenceComponents)) {
        const int64_t length = f.Int(c, kPidComponentLength);
        // The transition's samples are shared by the items on both sides, so it moves the position
        // back. For C10000@0 T8000/4000 C10000@0 the second clip starts at 10000 - 8000 = 2000.
        if (f.Is(c, AUID_AAFTransition)) {
            at -= length;
            continue;
        }
        // Taking off the start in the file gives a number that trimming a head does not change,
        // since position and start grow together. A clip moved from 4000 to 10000 and trimmed by
        // 6000 still gives 4000.
        if (f.Is(c, AUID_AAFSourceClip)) out.push_back(at - f.Int(c, kPidSourceClipStartTime));
        at += length;
    }
    return out;
}

TEST_F(AafWriterTest, AShortenedCrossfadeTrimsTheNextClipsHeadSoLaterClipsStayAtTimecode) {
    struct Case {
        const char* what;
        std::vector<WriterClip> clips;
        const char* track;
    };
    // In the first case clips 1 and 2 share 8000 samples, but clip 1 is 10000 long and its first
    // 8000 are already in a crossfade. That leaves 2000, so clip 2 loses 6000 from its head and
    // plays 10000 of its 16000. In the second case the fade-in uses 6000 of clip 0, which leaves a
    // crossfade of 4000 out of an overlap of 7000, and clip 1 loses 3000.
    const std::vector<Case> cases = {
        {"crossfade cut by the previous one", {{"", 0, 10000}, {"", 2000, 10000}, {"", 4000, 16000}},
         "C10000@0 T8000/4000 C10000@0 T2000/1000 C10000@6000"},
        {"crossfade cut by a fade-in", {{"", 0, 10000, 0, 0, 6000}, {"", 3000, 17000}},
         "F6000 T6000/0 C10000@0 T4000/2000 C14000@3000"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        table = {};
        std::vector<int64_t> zeroes;
        for (const WriterClip& clip : c.clips) {
            Add(clip);
            zeroes.push_back(clip.start - clip.offset);
        }
        // The counter is not reset between writes, so only the difference across this write says
        // anything. It must be 1, as a single clip is trimmed in each case.
        const int32_t trimmedBefore = AafHeadTrimmedClips().load();
        EXPECT_EQ(Track0(), c.track);
        EXPECT_EQ(FileZeroes(file, 0), zeroes);
        EXPECT_EQ(AafHeadTrimmedClips().load() - trimmedBefore, 1);
    }
}

// The first clip has offset 500 and fades of 1000, the second has offset 300. None of these show
// in the result, but the crossfade does, because it follows from the overlap of the positions and
// not from a fade in the table.
TEST_F(AafWriterTest, TheOtherEntryPlaysFilesFromTheirFirstSampleWithoutFades) {
    Add({"", 0, 10000, 0, 500, 1000, 1000});
    Add({"", 8000, 12000, 0, 300});
    EXPECT_EQ(Track0(false), "C10000@0 T2000/1000 C12000@0");
    // Crossfades without fades in the table still carry the dissolve and its Level.
    EXPECT_TRUE(file.HasDefinition(kPidDictionaryOperationDefinitions, kAAFOperationDef_MonoAudioDissolve));
    EXPECT_TRUE(file.HasDefinition(kPidDictionaryParameterDefinitions, kAAFParameterDef_Level));
    // Both clips have unity gain, so no gain effect is used and its definition must not be
    // registered.
    EXPECT_FALSE(file.HasDefinition(kPidDictionaryOperationDefinitions, kAAFOperationDef_MonoAudioGain));
}

TEST_F(AafWriterTest, ACombinedTrackJoinsAGroupsFilesWithSilenceInEmptyPlaces) {
    groups.anyCombined = true;
    groups.trackChannels[0] = 6;
    // Channel 3 is left out on purpose. Its place in the joined clip must be a filler as long as
    // the clip, or the files on channels 4 and 5 would move down one place.
    for (const int32_t ch : {0, 1, 2, 4, 5}) {
        Add({"", 1000, 500});
        table.back().groupKey = 7;
        table.back().groupChannel = ch;
    }
    EXPECT_EQ(Track0(), "F1000 Mix(C500@0,C500@0,C500@0,F500,C500@0,C500@0)");

    // A second file on channel 1 takes the free place instead.
    Add({"", 1000, 500});
    table.back().groupKey = 7;
    table.back().groupChannel = 1;
    EXPECT_EQ(Track0(), "F1000 Mix(C500@0,C500@0,C500@0,C500@0,C500@0,C500@0)");
    // Index 1, because the filler of 1000 samples comes before the joined clip.
    const AafObjectRef combined = file.Children(file.Track(0), kPidSequenceComponents)[1];
    const std::vector<AafObjectRef> inputs = file.Children(combined, kPidOperationGroupInputSegments);
    const std::vector<AafObjectRef> masters = file.Mobs(AUID_AAFMasterMob);
    // Place 3 plays the sixth file (clip 5).
    AafMobId sixth;
    for (AafObjectRef m : masters) {
        if (file.Str(m, kPidMobName) == "clip5.wav") sixth = file.MobId(m);
    }
    EXPECT_EQ(file.MobId(inputs[3], kPidSourceReferenceSourceId), sixth);
    const AafObjectRef combiner =
        FindAafDefinition(file.g, kPidDictionaryOperationDefinitions, kAAFEffectAudioChannelCombiner);
    ASSERT_NE(combiner, kAafNoObject);
    // In an AAF operation definition -1 stands for any number of inputs, so one definition serves
    // tracks with different channel counts.
    EXPECT_EQ(file.Int(combiner, kPidOperationDefNumberInputs), -1);
    EXPECT_EQ(file.Int(combiner, kPidOperationDefBypass), 0);
}

TEST_F(AafWriterTest, AStereoTrackJoinsBothFilesAndSeatsAStrayChannelInTheFreePlace) {
    groups.anyCombined = true;
    groups.trackChannels[0] = 2;
    Add({"", 0, 500});
    // The offset of 7 does not show in the result: the second input is expected to start at 0 like
    // the first.
    Add({"", 0, 500, 0, 7});
    table[0].groupKey = table[1].groupKey = 3;
    // Channels count from 0, so 2 lies outside a stereo track. The file must take the free place 1
    // rather than be lost.
    table[1].groupChannel = 2;
    EXPECT_EQ(Track0(), "Mix(C500@0,C500@0)");
    const std::vector<AafObjectRef> inputs =
        file.Children(file.Child(file.Track(0), kPidSequenceComponents), kPidOperationGroupInputSegments);
    ASSERT_EQ(inputs.size(), 2u);
    // The text shows lengths and offsets only and would be the same if one file had been joined
    // twice, so the mobs have to be compared as well.
    EXPECT_NE(file.MobId(inputs[0], kPidSourceReferenceSourceId), file.MobId(inputs[1], kPidSourceReferenceSourceId));
}

struct GainCase {
    float gain;
    const char* track;
};

TEST_F(AafWriterTest, ClipGainIsWrittenAsOneConstantAmplitude) {
    const std::vector<GainCase> cases = {
        {2.0f, "Gain[171798690/85899345](C1000@0)"},
        {30.0f, "Gain[2147483625/85899345](C1000@0)"},
        {0.5f, "Gain[42949673/85899345](C1000@0)"},
        {0.9995f, "C1000@0"},
        {std::numeric_limits<float>::quiet_NaN(), "C1000@0"},
        {std::numeric_limits<float>::infinity(), "C1000@0"},
        {-1.0f, "C1000@0"},
    };
    // The checks after the loop look at the file of the last case, so the gain of -1 must stay at
    // the end of the list.
    for (const GainCase& c : cases) {
        SCOPED_TRACE(c.gain);
        table = {};
        Add({"", 0, 1000, 0, 0, 0, 0, c.gain});
        testing::internal::CaptureStdout();
        EXPECT_EQ(Track0(), c.track);
        const std::string log = testing::internal::GetCapturedStdout();
        EXPECT_EQ(log.find("MISMATCH"), std::string::npos) << log;
    }
    // A gain of -1 is unity here, yet it registers the gain definitions.
    EXPECT_TRUE(file.HasDefinition(kPidDictionaryOperationDefinitions, kAAFOperationDef_MonoAudioGain));
    EXPECT_TRUE(file.HasDefinition(kPidDictionaryParameterDefinitions, kAAFParameterDef_Amplitude));
    EXPECT_TRUE(file.HasDefinition(kPidDictionaryInterpolationDefinitions, kAAFInterpolationDef_Linear));
    EXPECT_FALSE(file.HasDefinition(kPidDictionaryOperationDefinitions, kAAFOperationDef_MonoAudioDissolve));
}

// Both clips get the same zigzag curve, and the second also has a constant gain of 2. Its constant
// effect is written inside the automated one, so the curve and the gain multiply, and neither
// needs to be folded into the other.
TEST_F(AafWriterTest, AutomationBecomesSixtyFourControlPointsAroundTheConstantGain) {
    Add({"", 0, 1000});
    Add({"", 0, 1000, 1, 0, 0, 0, 2.0f});
    for (int i = 0; i < 2; ++i) {
        EssenceCurve& curve = table[size_t(i)].curve;
        curve.applies = true;
        for (int p = 0; p < kEssenceCurvePoints; ++p) curve.points[size_t(p)] = p % 2 == 0 ? 0.5f : 0.25f;
    }
    testing::internal::CaptureStdout();
    EXPECT_EQ(Track0(), "Gain[~64](C1000@0)");
    const std::string log = testing::internal::GetCapturedStdout();
    EXPECT_NE(log.find("[AAF] 2 clip segment(s): 1 with gain, 1 wrapped\n"), std::string::npos) << log;
    EXPECT_EQ(file.DescribeTrack(1), "Gain[~64](Gain[171798690/85899345](C1000@0))");
    const AafObjectRef outer = file.Child(file.Track(0), kPidSequenceComponents);
    const AafObjectRef varying = file.Child(outer, kPidOperationGroupParameters);
    const std::vector<AafObjectRef> points = file.Children(varying, kPidVaryingValuePointList);
    ASSERT_EQ(points.size(), 64u);
    // An uncut curve has its points at exactly i/63, where a cut one needs rounded fractions. The
    // raw numbers are compared so that a fraction of equal value but another form would be
    // noticed.
    for (size_t i = 0; i < points.size(); ++i) {
        AafRational time;
        const AafProperty* t = FindAafProperty(file.O(points[i]), kPidControlPointTime);
        ASSERT_NE(t, nullptr);
        // The stored fraction is two 32-bit integers, numerator first, copied out because the
        // bytes need not be aligned for an integer.
        std::memcpy(&time.numerator, t->data.data(), 4);
        std::memcpy(&time.denominator, t->data.data() + 4, 4);
        EXPECT_EQ(time.numerator, int32_t(i));
        EXPECT_EQ(time.denominator, 63);
        EXPECT_EQ(file.Rational(points[i], kPidControlPointValue), i % 2 == 0 ? "500/1000" : "250/1000");
    }
    EXPECT_EQ(file.Weak(varying, kPidVaryingValueInterpolation), kAAFInterpolationDef_Linear);
}

// The layout the writer gives for a print is what reading the file finds,
// clip by clip and to the last bit: fillers, fades, crossfades, overlaps,
// gains, automation (flat, moving, cut at the picture's end), combined
// tracks with silent places, shared files and a drop-frame start.
TEST_F(AafWriterTest, TheLayoutItGivesIsWhatReadingTheFileFinds) {
    frameRate = 29.97f;
    startSeconds = 3600.0f;
    // Asked of the writer's own function instead of being worked out as 3600 * 48000: at 29.97 fps
    // drop-frame the start lies on a frame, and the clips must be placed from that very sample.
    const int64_t origin = SessionStartSamples(kWriterRate, frameRate, startSeconds, true);
    const std::string shared = (dir.path / "Audio Files" / "Door ~QX000G40R4.wav").string();
    // The tracks hold 5, 3, 3 and 3 clips, so the rows of the table are 0 to 4, 5 to 7, 8 to 10
    // and 11 to 13. The code below picks rows by these numbers, so adding a clip here means
    // changing them too.
    const std::vector<std::vector<WriterClip>> tracks = {
        {{"", 48000, 1000}, {"", 60000, 10000}, {"", 68000, 12000}, {"", 79000, 500}, {"", 90000, 3000, 0, 50}},
        {{shared, 1000, 100, 0, 0, 1}, {shared, 48000, 40000, 0, 10, 30000, 20000}, {"", 100000, 1000, 0, 0, 0, 700}},
        {{"", 0, 10000, 0, 0, 6000}, {"", 3000, 17000, 0, 0, 0, 0, 2.0f}, {"", 30000, 5000, 0, 0, 0, 0, 0.25f}},
        {{"", 0, 63000}, {"", 70000, 1000, 0, 0, 0, 0, 0.5f}, {"", 80000, 90000, 0, 0, 0, 0, 3.0f}},
    };
    for (size_t t = 0; t < tracks.size(); ++t) {
        for (WriterClip clip : tracks[t]) {
            clip.start += origin;
            clip.track = int32_t(t);
            Add(clip);
        }
    }
    // Moving automation, a flat one under a gain, and one the picture's end cuts.
    for (const size_t c : {size_t(11), size_t(13)}) {
        table[c].curve.applies = true;
        for (int32_t i = 0; i < kEssenceCurvePoints; ++i) table[c].curve.points[size_t(i)] = float(i) / 63.0f;
    }
    table[12].curve.applies = true;
    // All points are equal, so this curve comes out without gain points. That is why the test
    // counts two automated clips at its end although three rows have a curve.
    table[12].curve.points.fill(0.5f);
    endSamples = 160000;
    // A combined track: a group with a silent place and a stray channel.
    groups.anyCombined = true;
    groups.trackChannels[4] = 6;
    for (const int32_t ch : {0, 1, 2, 4, 5, 1}) {
        Add({"", origin + 2000, 500, 4, 0, 0, 0, 0.5f});
        table.back().groupKey = 7;
        table.back().groupChannel = ch;
    }
    // The byte 0xff cannot occur in UTF-8 and is replaced when the name is written. The layout
    // must therefore give the name as it stands in the file, not as it stood in the table.
    table.back().name = "Bad \xff name.wav";
    // Each path gets a file of one zero byte. It is no audio file, so the lengths and offsets
    // compared below come from the AAF file and not from the media.
    for (const EssenceRow& row : table) {
        fs::create_directories(fs::path(row.path).parent_path());
        std::ofstream(row.path).put('\0');
    }
    for (const bool sharedMobs : {true, false}) {
        SCOPED_TRACE(sharedMobs ? "shared" : "own mobs");
        DeliveredLayout layout;
        const auto write = sharedMobs ? WriteAAFCompositionShared : WriteAAFComposition;
        ASSERT_TRUE(write(aafPath, table, groups, names, markers, kWriterRate, frameRate, startSeconds, true,
                          endSamples, &layout));
        AafImportSession read;
        ASSERT_TRUE(ImportAafSession(aafPath, (dir.path / "media").string(), read));
        EXPECT_EQ(layout.sessionStart, read.startSeconds);
        ASSERT_EQ(layout.clips.size(), read.clips.size());
        int32_t faded = 0, automated = 0;
        for (size_t i = 0; i < read.clips.size(); ++i) {
            SCOPED_TRACE(i);
            const DeliveredLayoutClip& a = layout.clips[i];
            const AafImportClip& b = read.clips[i];
            EXPECT_EQ(a.name, b.clipName);
            EXPECT_EQ(a.path, b.mediaPath);
            EXPECT_EQ(layout.editRate, b.editRate);
            // The layout counts positions from the session start, while the import gives them on
            // the absolute timeline, so the start is added in samples of the edit rate.
            EXPECT_EQ(a.position + SecondsToSamples(layout.sessionStart, layout.editRate), b.timelineStart);
            EXPECT_EQ(a.length, b.length);
            EXPECT_EQ(a.sourceOffset, b.sourceOffset);
            EXPECT_EQ(a.gain, b.gain);
            EXPECT_EQ(a.fadeIn, b.fadeIn);
            EXPECT_EQ(a.fadeOut, b.fadeOut);
            ASSERT_EQ(a.gainPoints.size(), b.gainPoints.size());
            for (size_t p = 0; p < a.gainPoints.size(); ++p) {
                EXPECT_EQ(a.gainPoints[p].first, b.gainPoints[p].offset);
                EXPECT_EQ(a.gainPoints[p].second, b.gainPoints[p].gain);
            }
            faded += a.fadeIn > 0 || a.fadeOut > 0 ? 1 : 0;
            automated += a.gainPoints.empty() ? 0 : 1;
        }
        // Keeps the comparison from passing on a file where fades got lost on both sides. The
        // entry with mobs of its own ignores the fades of the table and has only crossfades, hence
        // the lower bound.
        EXPECT_GE(faded, sharedMobs ? 6 : 2);
        EXPECT_EQ(automated, 2);
    }
}

TEST_F(AafWriterTest, PositionsCountFromTheSessionStart) {
    startSeconds = 3600.0f;
    const int64_t origin = int64_t(3600) * kWriterRate;
    Add({"", origin, 1000});
    Add({"", origin + 48000, 1000, 1});
    names = {"A"};
    EXPECT_EQ(Track0(), "C1000@0");
    EXPECT_EQ(file.DescribeTrack(1), "F48000 C1000@0");
    const AafObjectRef timecode = file.Child(file.Slots()[0], kPidMobSlotSegment);
    // 3600 seconds at 25 fps are 90000 frames. The start time is carried here, which is what
    // allows the clips to count from zero.
    EXPECT_EQ(file.Int(timecode, kPidTimecodeStart), 90000);
    EXPECT_EQ(file.Int(timecode, kPidTimecodeFps), 25);
    EXPECT_EQ(file.Int(timecode, kPidTimecodeDrop), 0);
    // The slot counts frames at the picture rate: 49,000 samples end in the 26th frame.
    EXPECT_EQ(file.Int(timecode, kPidComponentLength), 26);
    AafRational editRate;
    ASSERT_TRUE(GetAafRational(file.O(file.Slots()[0]), kPidTimelineMobSlotEditRate, editRate));
    EXPECT_EQ(editRate.numerator, 25);
    EXPECT_EQ(editRate.denominator, 1);
    EXPECT_EQ(file.Weak(timecode, kPidComponentDataDefinition), kAAFDataDef_Timecode);
    // An unnamed track is named after its number.
    EXPECT_EQ(file.Str(file.Slots()[2], kPidMobSlotName), "Track 2");
}

TEST_F(AafWriterTest, WithoutAPictureRateClipsCountFromTheTimecodeSlotsWholeFrame) {
    frameRate = 0.0f;
    startSeconds = 3600.48f;  // 86411.52 frames of 24 fps: the slot starts on frame 86412
    // 86412 frames of 2000 samples are 172824000, which is 960 more than 3600.48 seconds give.
    // Clips counted from the unrounded start would sit 960 samples too late against the timecode.
    const int64_t frameStart = int64_t(86412) * (kWriterRate / 24);
    Add({"", frameStart, 1000});
    EXPECT_EQ(Track0(), "C1000@0");
    const AafObjectRef timecode = file.Child(file.Slots()[0], kPidMobSlotSegment);
    EXPECT_EQ(file.Int(timecode, kPidTimecodeStart), 86412);
    EXPECT_EQ(file.Int(timecode, kPidTimecodeFps), 24);
    EXPECT_EQ(SessionStartSamples(kWriterRate, 0.0f, startSeconds, false), frameStart);

    // A start that is not a number counts from zero.
    startSeconds = std::numeric_limits<float>::quiet_NaN();
    table = {};
    Add({"", 1000, 1000});
    EXPECT_EQ(Track0(), "F1000 C1000@0");
    EXPECT_EQ(file.Int(file.Child(file.Slots()[0], kPidMobSlotSegment), kPidTimecodeStart), 0);
    EXPECT_EQ(SessionStartSamples(kWriterRate, 0.0f, startSeconds, false), 0);
}

TEST_F(AafWriterTest, SlotIdsStayUniqueWithManyTracksAndNamesKeepCharactersBeyondTheBasicPlane) {
    // 120 tracks are enough to run past ID 100, which the timecode slot holds. Tracks 1 to 99 keep
    // their number and later ones move up by one, so track 120 has ID 121.
    for (int32_t t = 0; t < 120; ++t) Add({"", 0, 100, t});
    names = {"Drums \xF0\x9F\x8E\xB5 kit"};
    ASSERT_TRUE(Write());
    ASSERT_TRUE(file.Read(aafPath));
    std::set<int64_t> ids;
    for (AafObjectRef slot : file.Slots()) ids.insert(file.Int(slot, kPidMobSlotSlotId));
    EXPECT_EQ(ids.size(), 121u);
    EXPECT_EQ(ids.count(100), 1u);
    EXPECT_EQ(*ids.rbegin(), 121);
    EXPECT_EQ(file.Str(file.Slots()[1], kPidMobSlotName), "Drums \xF0\x9F\x8E\xB5 kit");
}

struct TrackFormatCase {
    int32_t channels;
    std::vector<std::string> attributes;
};

TEST_F(AafWriterTest, MultichannelTracksCarryTheirFormatAndCombinersIgnoreTracking) {
    // The format number is not the channel count: 2 channels give 2, 6 give 3 and 8 give 4. A
    // track of 4 channels is still joined but carries no format attribute.
    const std::vector<TrackFormatCase> cases = {
        {2, {"_TRACK_FORMAT=2"}}, {6, {"_TRACK_FORMAT=3"}}, {8, {"_TRACK_FORMAT=4"}}, {4, {}}};
    for (const TrackFormatCase& c : cases) {
        table = {};
        groups = {};
        groups.anyCombined = true;
        groups.trackChannels[1] = c.channels;
        Add({"", 0, 500, 0});
        // No other row has this key, so the clip on the first track stands alone and serves as the
        // counterpart without attributes.
        table.back().groupKey = -1;
        for (int32_t ch = 0; ch < c.channels; ++ch) {
            Add({"", 0, 500, 1});
            table.back().groupKey = 9;
            table.back().groupChannel = ch;
        }
        ASSERT_TRUE(Write());
        ASSERT_TRUE(file.Read(aafPath));
        const std::vector<AafObjectRef> slots = file.Slots();
        ASSERT_EQ(slots.size(), 3u);
        EXPECT_EQ(file.Attributes(slots[2], kAafPropTimelineMobAttributeList), c.attributes) << c.channels;
        EXPECT_TRUE(file.Attributes(slots[1], kAafPropTimelineMobAttributeList).empty()) << "a mono track has no format";
        const AafObjectRef combiner = file.Child(file.Track(1), kPidSequenceComponents);
        ASSERT_NE(combiner, kAafNoObject);
        EXPECT_EQ(file.Attributes(combiner, kAafPropComponentAttributeList),
                  std::vector<std::string>{"_IGNORE_TRACKING=0"});
        const AafObjectRef clip = file.Child(file.Track(0), kPidSequenceComponents);
        EXPECT_TRUE(file.Attributes(clip, kAafPropComponentAttributeList).empty());
    }
}

// A file saved once gives its objects up as they are stored: it is saved
// whole, and a second Save is refused rather than writing what is gone.
TEST_F(AafWriterTest, AFileSavedOnceRefusesASecondSave) {
    // Mode 0 is the control: there a second Save works, so the refusal comes from the save-once
    // mode and not from saving twice as such.
    for (const uint32_t mode : {0u, kAafFileModeSaveOnce}) {
        AAFWriteContext context;
        ASSERT_TRUE(context.Open(aafPath, mode));
        AafRef<IAAFClassDef> classDef;
        AafRef<IAAFMob> mob;
        ASSERT_EQ(context.dictionary->LookupClassDef(AUID_AAFCompositionMob, classDef.Out()), AAFRESULT_SUCCESS);
        ASSERT_EQ(classDef->CreateInstance(IID_IAAFMob, mob.OutVoid()), AAFRESULT_SUCCESS);
        ASSERT_EQ(mob->SetName(u"Reel"), AAFRESULT_SUCCESS);
        ASSERT_EQ(context.header->AddMob(mob.Get()), AAFRESULT_SUCCESS);
        ASSERT_EQ(context.file->Save(), AAFRESULT_SUCCESS);
        EXPECT_EQ(context.file->Save(), mode == 0 ? AAFRESULT_SUCCESS : kAafErrNotOpen) << mode;
        // Close must still succeed after a refused Save, and the file read below must be the one
        // stored by the first.
        ASSERT_EQ(context.file->Close(), AAFRESULT_SUCCESS);
        // References to objects of the file are given up before the context that owns the file
        // lets go of it.
        mob.Reset();
        classDef.Reset();
        context.Release();
        ASSERT_TRUE(file.Read(aafPath)) << mode;
        const std::vector<AafObjectRef> mobs = file.Mobs(AUID_AAFCompositionMob);
        // One mob in both modes: the second Save in mode 0 replaces the file and does not add its
        // objects again.
        ASSERT_EQ(mobs.size(), 1u) << mode;
        EXPECT_EQ(file.Str(mobs[0], kPidMobName), "Reel") << mode;
    }
}

TEST_F(AafWriterTest, AnAttributeSetTwiceKeepsOneEntryWithTheSecondValue) {
    AAFWriteContext context;
    ASSERT_TRUE(context.Open(aafPath));
    AafRef<IAAFClassDef> classDef;
    AafRef<IAAFMob> mob;
    AafRef<IAAFFiller> filler;
    AafRef<IAAFSegment> segment;
    AafRef<IAAFTimelineMobSlot> slot;
    ASSERT_EQ(context.dictionary->LookupClassDef(AUID_AAFCompositionMob, classDef.Out()), AAFRESULT_SUCCESS);
    ASSERT_EQ(classDef->CreateInstance(IID_IAAFMob, mob.OutVoid()), AAFRESULT_SUCCESS);
    ASSERT_EQ(context.dictionary->LookupClassDef(AUID_AAFFiller, classDef.Out()), AAFRESULT_SUCCESS);
    ASSERT_EQ(classDef->CreateInstance(IID_IAAFFiller, filler.OutVoid()), AAFRESULT_SUCCESS);
    ASSERT_EQ(filler->Initialize(context.sound, 100), AAFRESULT_SUCCESS);
    ASSERT_EQ(filler->QueryInterface(IID_IAAFSegment, segment.OutVoid()), AAFRESULT_SUCCESS);
    ASSERT_EQ(mob->AppendNewTimelineSlot({kWriterRate, 1}, segment.Get(), 1, u"A", 0, slot.Out()), AAFRESULT_SUCCESS);
    // The same name is set twice with different values. The second call has to find the entry of
    // the first and change it; appending would leave two entries with one name.
    for (const int32_t format : {3, 4}) {
        EXPECT_TRUE(SetAAFAttribute(context.dictionary, slot.Get(), AUID_AAFTimelineMobSlot,
                                    kAafPropTimelineMobAttributeList, "TimelineMobAttributeList", "_TRACK_FORMAT",
                                    format));
    }
    // The property is registered on its class, not on the object's own.
    EXPECT_FALSE(SetAAFAttribute(context.dictionary, slot.Get(), AUID_AAFComponent, kAafPropComponentAttributeList,
                                 "ComponentAttributeList", "_IGNORE_TRACKING", 0));
    ASSERT_EQ(context.header->AddMob(mob.Get()), AAFRESULT_SUCCESS);
    slot.Reset();
    segment.Reset();
    filler.Reset();
    mob.Reset();
    classDef.Reset();
    ASSERT_EQ(context.file->Save(), AAFRESULT_SUCCESS);
    ASSERT_EQ(context.file->Close(), AAFRESULT_SUCCESS);
    context.Release();
    ASSERT_TRUE(file.Read(aafPath));
    ASSERT_EQ(file.Slots().size(), 1u);
    EXPECT_EQ(file.Attributes(file.Slots()[0], kAafPropTimelineMobAttributeList),
              std::vector<std::string>{"_TRACK_FORMAT=4"});
    // Setting the attribute twice needs the property definition twice, but the file may define it
    // only once.
    size_t registered = 0;
    for (const AafPropertyExtension& e : file.g.extensions) {
        if (e.id != kAafPropTimelineMobAttributeList) continue;
        ++registered;
        EXPECT_EQ(e.name, "TimelineMobAttributeList");
        EXPECT_EQ(e.classId, AUID_AAFTimelineMobSlot);
        EXPECT_EQ(e.type, kAAFTypeID_TaggedValueStrongReferenceVector);
    }
    EXPECT_EQ(registered, 1u);
}

// The marker slot's markers as "<position>:<comment>". Each is a descriptive
// marker (what editors write for locators) of every track slot.
std::vector<std::string> MarkerTexts(const AafWrittenFile& file, AafObjectRef slot) {
    std::vector<uint32_t> tracks;
    for (AafObjectRef s : file.Slots()) {
        // The timecode slot is a timeline slot too and has to be left out by its ID. The marker
        // slot is an event slot and is left out by its class.
        if (file.Is(s, AUID_AAFTimelineMobSlot) && file.Int(s, kPidMobSlotSlotId) != kAafTimecodeSlotId) {
            tracks.push_back(uint32_t(file.Int(s, kPidMobSlotSlotId)));
        }
    }
    std::vector<std::string> out;
    for (AafObjectRef m : file.Children(file.Child(slot, kPidMobSlotSegment), kPidSequenceComponents)) {
        EXPECT_TRUE(file.Is(m, AUID_AAFDescriptiveMarker));
        EXPECT_EQ(file.Set32(m, kPidDescriptiveMarkerDescribedSlots), tracks);
        EXPECT_EQ(file.Int(m, kPidComponentLength), 0);
        EXPECT_EQ(file.Weak(m, kPidComponentDataDefinition), kAAFDataDef_Sound);
        out.push_back(std::to_string(file.Int(m, kPidEventPosition)) + ":" + file.Str(m, kPidEventComment));
    }
    return out;
}

struct MarkerSlotCase {
    int32_t tracks;
    int64_t slotId;
};

TEST_F(AafWriterTest, MarkersGoOnAnEventSlotAfterTheTracksFromTheSessionStart) {
    startSeconds = 3600.0f;
    const int64_t origin = int64_t(3600) * kWriterRate;
    // The markers are out of order on purpose, and one lies before the start. The file must hold
    // them sorted and counted from the start, without the early one.
    markers = {{origin + 96000, "Door \xF0\x9F\x8E\xB5 slam"}, {origin, "Start"}, {origin - 10, "Pre"}};
    // The marker slot's ID is the track count plus 2, and one more if that would be the timecode
    // slot's 100. So 3 tracks give 5, 98 give 101 instead of 100, and 99 give 101 directly, which
    // is free because the tracks end at 99.
    for (const MarkerSlotCase& c : std::vector<MarkerSlotCase>{{3, 5}, {98, 101}, {99, 101}, {0, 2}}) {
        table = {};
        // Tracks are made from names alone, without clips. The markers must be written even when
        // the table is empty.
        names.assign(size_t(c.tracks), "T");
        ASSERT_TRUE(Write()) << c.tracks;
        ASSERT_TRUE(file.Read(aafPath));
        const std::vector<AafObjectRef> slots = file.Slots();
        ASSERT_EQ(slots.size(), size_t(c.tracks) + 2);
        const AafObjectRef marker = slots.back();
        EXPECT_TRUE(file.Is(marker, AUID_AAFEventMobSlot));
        EXPECT_EQ(file.Int(marker, kPidMobSlotSlotId), c.slotId) << c.tracks << " tracks";
        const AafProperty* rate = FindAafProperty(file.O(marker), kPidEventMobSlotEditRate);
        ASSERT_NE(rate, nullptr);
        EXPECT_EQ(rate->data, (std::vector<uint8_t>{0x80, 0xBB, 0, 0, 1, 0, 0, 0}));  // 48000/1
        std::set<int64_t> ids;
        for (AafObjectRef slot : slots) ids.insert(file.Int(slot, kPidMobSlotSlotId));
        EXPECT_EQ(ids.size(), slots.size()) << "no two slots share an ID";
        EXPECT_EQ(MarkerTexts(file, marker), (std::vector<std::string>{"0:Start", "96000:Door \xF0\x9F\x8E\xB5 slam"}));
        EXPECT_EQ(file.Str(marker, kPidMobSlotName), "");
    }
    EXPECT_EQ(AafMarkerSlotId(3), 5u);
    EXPECT_EQ(AafMarkerSlotId(98), 101u);
    // With 120 tracks the last track already has ID 121, so 122 is the next one free.
    EXPECT_EQ(AafMarkerSlotId(120), 122u);

    // Markers all before the start still give the (empty) slot; no markers give none.
    markers = {{origin - 1, "Pre"}};
    names = {"A"};
    ASSERT_TRUE(Write());
    ASSERT_TRUE(file.Read(aafPath));
    ASSERT_EQ(file.Slots().size(), 3u);
    EXPECT_TRUE(MarkerTexts(file, file.Slots().back()).empty());
    markers.clear();
    ASSERT_TRUE(Write());
    ASSERT_TRUE(file.Read(aafPath));
    EXPECT_EQ(file.Slots().size(), 2u);
}

struct Utf16Case {
    // A view rather than a C string, because one case has a zero byte in the middle and needs an
    // explicit length.
    std::string_view utf8;
    std::u16string utf16;
};

TEST(AafUtf16Test, EachCharacterGivesItsUnitsAndEachMalformedSequenceAQuestionMark) {
    const std::vector<Utf16Case> cases = {
        {"Door", u"Door"},
        {"caf\xC3\xA9", u"caf\u00e9"},
        {"\xE2\x82\xAC", u"\u20ac"},
        // Beyond the Basic Multilingual Plane: a surrogate pair.
        {"\xF0\x9F\x8E\xB5!", u"\U0001F3B5!"},
        {"T\xC3\xBCr \xE4\xBD\x8E\xE9\x9F\xB3 \xF0\x9F\x94\x8A bang", u"T\u00fcr \u4f4e\u97f3 \U0001F50A bang"},
        {"\xEF\xBF\xBF", u"\uffff"},
        {"\xF0\x90\x80\x80", u"\U00010000"},
        {"\xF4\x8F\xBF\xBF", u"\U0010FFFF"},
        {"\xF4\x90\x80\x80", u"?"},
        {"a\x80z", u"a?z"},
        {"a\xFF", u"a?"},
        {"end\xC3", u"end?"},
        {"\xE2\x82", u"??"},
        {"\xF0\x9F\x8E", u"???"},
        {"a\xED\xA0\x80z", u"a?z"},
        {"\xED\xBF\xBF", u"?"},
        {"\xED\x9F\xBF", u"\ud7ff"},
        {"\xEE\x80\x80", u"\ue000"},
        {"a\xC0\x80z", u"a?z"},
        {"\xC1\xBF", u"?"},
        {"\xE0\x9F\xBF", u"?"},
        {"\xF0\x8F\xBF\xBF", u"?"},
        {std::string_view("a\0z", 3), u"a?z"},
        {"\xC3" "A", u"?A"},
        {"\xE2\x82" "A", u"??A"},
        {"\xF0\x9F" "AB", u"??AB"},
    };
    for (const Utf16Case& c : cases) EXPECT_EQ(Utf8ToUtf16(c.utf8), c.utf16) << c.utf8;
}

// A table that reaches every kind of object the writer makes.
class AafWriterFailureTest : public AafWriterTest {
protected:
    // Row 0 brings a constant gain and a fade-in, row 1 overlaps it by 2000 samples for a
    // crossfade and adds automation and a fade-out, and rows 2 and 3 form a joined stereo clip on
    // the second track. A new kind of object in the writer should be reached from here as well, or
    // the failure test will not cover it.
    void FillRich() {
        Add({"", 0, 10000, 0, 0, 500, 0, 2.0f});
        Add({"", 8000, 12000, 0, 0, 0, 700});
        table[1].curve.applies = true;
        groups.anyCombined = true;
        groups.trackChannels[1] = 2;
        for (int ch = 0; ch < 2; ++ch) {
            Add({"", 0, 1000, 1});
        }
        // The first two rows have different keys and stay apart, and the last two share a key and
        // are joined.
        const int64_t keys[] = {-1, -2, 5, 5};
        for (size_t i = 0; i < table.size(); ++i) table[i].groupKey = keys[i];
        table[3].groupChannel = 1;
        names = {"A", "Stereo"};
        markers = {{500, "Door"}, {0, "Start"}};
    }
    // Counts everything in the temporary folder, so a leftover working file shows up as well as
    // the target. The media paths do not disturb the count, since Add creates no folder or file
    // for them.
    size_t FilesHere() const {
        return size_t(std::distance(fs::directory_iterator(dir.path), fs::directory_iterator()));
    }
};

TEST_F(AafWriterFailureTest, AnyFailedCallFailsTheWriteAndLeavesNoFileButAMissingAttributeOrAFailedClose) {
    FillRich();
    ASSERT_TRUE(Write());  // loads the run time, which later writes do not again
    int calls = 0;
    // This hook lets all calls through and only counts them. The loop below then fails the calls
    // one at a time, which works because each write makes the same calls in the same order.
    SetAafFailureHook([&](const char*) {
        ++calls;
        return false;
    });
    ASSERT_TRUE(Write());
    ASSERT_TRUE(fs::exists(aafPath));
    fs::remove(aafPath);
    const int total = calls;
    ASSERT_GT(total, 100);
    // Taken after complete writes, so that a failed write that leaks an object shows as a higher
    // count.
    const int64_t liveBefore = AafLiveObjectCount();
    int withoutAttribute = 0;
    for (int failAt = 1; failAt <= total; ++failAt) {
        int call = 0;
        std::string failed;
        SetAafFailureHook([&](const char* name) {
            // Only the one call fails and later ones succeed again, so a failure the writer
            // overlooks would end in a file that looks good. The check for the log line catches
            // that.
            if (++call != failAt) return false;
            failed = name;
            return true;
        });
        testing::internal::CaptureStdout();
        const bool ok = Write();
        const std::string log = testing::internal::GetCapturedStdout();
        EXPECT_NE(log.find("FAILED hr=0x80120109"), std::string::npos) << failed << "\n" << log;
        EXPECT_EQ(AafLiveObjectCount(), liveBefore) << failed;
        if (ok) {
            // Only an attribute may be missing from a file that is handed on.
            ++withoutAttribute;
            EXPECT_NE(log.find(" not set - written without it\n"), std::string::npos)
                << "call " << failAt << " (" << failed << ")";
            EXPECT_TRUE(fs::exists(aafPath)) << failed;
            // The file is removed so that the folder must be empty at the end of each round,
            // whatever the outcome was.
            fs::remove(aafPath);
        } else if (failed == "Close") {
            // Saved whole before Close failed: kept, the write still failed.
            EXPECT_TRUE(file.Read(aafPath)) << log;
            fs::remove(aafPath);
        }
        EXPECT_EQ(FilesHere(), 0u) << failed;
    }
    // The bounds keep the tolerance honest: some attribute must have been reached, but fewer than
    // a quarter of the calls may be let pass.
    EXPECT_GT(withoutAttribute, 0);
    EXPECT_LT(withoutAttribute, total / 4);
}

TEST_F(AafWriterFailureTest, AnAttributeThatCannotBeSetIsLeftOutButTheMarkerSlotIsNot) {
    FillRich();
    // Fails all calls of this name, where the test above fails a single one. The track and the
    // joined clip must come out whole with no attribute at all.
    SetAafFailureHook([](const char* name) { return std::string(name) == "SetPropertyValue"; });
    testing::internal::CaptureStdout();
    const bool ok = Write();
    const std::string log = testing::internal::GetCapturedStdout();
    ASSERT_TRUE(ok) << log;
    // Tracks are numbered from 1 in the log and clips from 0: both lines are about the joined
    // stereo clip, on the second track and starting at row 2.
    EXPECT_NE(log.find("[AAF] track 2: _TRACK_FORMAT 2 not set - written without it\n"), std::string::npos) << log;
    EXPECT_NE(log.find("[AAF] clip 2: _IGNORE_TRACKING not set - written without it\n"), std::string::npos) << log;
    ASSERT_TRUE(file.Read(aafPath));
    const std::vector<AafObjectRef> slots = file.Slots();
    ASSERT_EQ(slots.size(), 4u);
    EXPECT_TRUE(file.Attributes(slots[2], kAafPropTimelineMobAttributeList).empty());
    const AafObjectRef combiner = file.Child(file.Track(1), kPidSequenceComponents);
    ASSERT_NE(combiner, kAafNoObject);
    EXPECT_EQ(file.Children(combiner, kPidOperationGroupInputSegments).size(), 2u) << "the joined clip is whole";
    EXPECT_TRUE(file.Is(slots.back(), AUID_AAFEventMobSlot));
    // The second half expects an empty folder, so the file written by the first half has to go.
    fs::remove(aafPath);

    SetAafFailureHook([](const char* name) { return std::string(name) == "SetSlotID"; });
    testing::internal::CaptureStdout();
    const bool written = Write();
    testing::internal::GetCapturedStdout();
    EXPECT_FALSE(written) << "markers are never lost silently";
    EXPECT_EQ(FilesHere(), 0u);
}

TEST_F(AafWriterFailureTest, AFailedLoadIsTriedAgainAndAnEarlierLoadCountsAsLoaded) {
    // Two separate states are cleared: the writer's note that the run time is loaded, and the
    // loaded state of the layer itself. With only the first cleared, AAFLoad would answer that it
    // is already loaded.
    ResetAafRunTimeLoadedForTests();
    ResetAafLoadedForTests();
    SetAafFailureHook([](const char* name) { return std::string(name) == "AAFLoad"; });
    testing::internal::CaptureStdout();
    EXPECT_FALSE(Write());
    EXPECT_NE(testing::internal::GetCapturedStdout().find("[AAF] AAFLoad FAILED hr=0x8012010A\n"), std::string::npos);
    EXPECT_FALSE(fs::exists(aafPath));
    SetAafFailureHook({});
    // Succeeds only if the failed attempt was not remembered as loaded.
    EXPECT_TRUE(Write());
    // The run time loaded elsewhere answers "already loaded": that is loaded.
    ResetAafRunTimeLoadedForTests();
    EXPECT_TRUE(Write());
    int loads = 0;
    SetAafFailureHook([&](const char* name) {
        loads += std::string(name) == "AAFLoad";
        return false;
    });
    EXPECT_TRUE(Write());
    // Once the writer knows the run time is loaded, it does not call AAFLoad at all.
    EXPECT_EQ(loads, 0);
}

TEST_F(AafWriterFailureTest, AFailedCloseAfterTheSaveKeepsTheCompleteFileThatReplacedTheEarlierOne) {
    Add({});
    libtest::WriteFile(aafPath, "earlier");
    SetAafFailureHook([](const char* name) { return std::string(name) == "Close"; });
    // The second round starts with the file of the first in place, so both entries are seen
    // replacing an earlier file.
    for (bool shared : {true, false}) {
        SCOPED_TRACE(shared);
        testing::internal::CaptureStdout();
        EXPECT_FALSE(Write(shared));
        const std::string log = testing::internal::GetCapturedStdout();
        EXPECT_NE(log.find("[AAF] Close FAILED hr=0x80120109\n"), std::string::npos) << log;
        EXPECT_NE(log.find("[AAF] '" + aafPath + "' was saved complete but not closed - the write counts as failed\n"),
                  std::string::npos)
            << log;
        ASSERT_TRUE(file.Read(aafPath)) << "the new file, whole";
        EXPECT_NE(file.Track(0), kAafNoObject);
    }
    // A failed Save still leaves the earlier file alone and closes nothing.
    fs::remove(aafPath);
    libtest::WriteFile(aafPath, "earlier");
    // A failed Save comes before the target is replaced, so the old content must be unchanged, and
    // the log must not mention a Close.
    SetAafFailureHook([](const char* name) { return std::string(name) == "Save"; });
    testing::internal::CaptureStdout();
    EXPECT_FALSE(Write());
    const std::string log = testing::internal::GetCapturedStdout();
    EXPECT_EQ(log.find("Close"), std::string::npos) << log;
    EXPECT_EQ(libtest::ReadFile(aafPath), "earlier");
}

TEST_F(AafWriterFailureTest, AFileThatCannotBeSavedFailsTheWrite) {
    // The writer does not create the folder. The error appears at Save and not at opening, and as
    // the code depends on the cause, only the start of the line is checked.
    aafPath = (dir.path / "missing folder" / "Show.aaf").string();
    testing::internal::CaptureStdout();
    EXPECT_FALSE(Write());
    const std::string log = testing::internal::GetCapturedStdout();
    EXPECT_NE(log.find("[AAF] Save FAILED hr=0x"), std::string::npos) << log;
}

} // namespace
