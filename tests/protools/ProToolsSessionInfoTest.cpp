// Session-info texts read as returned sessions: the Pro Tools export in
// SessionInfoFixture.h, and small texts for the header's edge cases.
#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

#include "core/TextEncoding.h"
#include "protools/ProToolsSessionInfo.h"
#include "protools/ProToolsTrackList.h"
#include "tests/library/TempDir.h"
#include "tests/protools/SessionInfoFixture.h"

namespace {

// 29.97 drop frame at 48 kHz: a timecode's frames in samples.
int64_t DropFrameSamples(int64_t frames) { return std::llround(frames * 1001.0 / 30000.0 * 48000.0); }

// ok stands beside the session because a false result can still come with tracks and clips that
// were found.
struct ParsedInfo {
    bool ok = false;
    AafImportSession session;
};

// Writes the text to info.txt in dir and parses it from there. A test can call this again and
// again with one folder, as the text is parsed before the next one is written and the session
// starts out empty on each call.
ParsedInfo ParseInfoText(const libtest::TempDir& dir, const std::string& text) {
    ParsedInfo out;
    out.ok = ParseProToolsSessionInfo(dir.Write("info.txt", text), out.session);
    return out;
}

}  // namespace

TEST(ProToolsSessionInfo, ReadsTracksClipsAndGroupsOfAProToolsExport) {
    libtest::TempDir dir;
    const std::string path = dir.Write("Reel 1 Stems.txt", ptfixture::SessionInfoText());
    AafImportSession session;
    ASSERT_TRUE(ParseProToolsSessionInfo(path, session));
    EXPECT_EQ(session.sourcePath, path);
    EXPECT_EQ(session.sessionName, "Reel 1 Stems");
    EXPECT_EQ(session.trackNames, (std::vector<std::string>{"Amb.L", "Amb.R"}));
    // 00:59:59;00 is 107862 drop-frame frames.
    EXPECT_DOUBLE_EQ(session.startSeconds, 107862 * 1001.0 / 30000.0);
    ASSERT_EQ(session.notes, std::vector<std::string>{"session info: 2 track(s), 3 clip(s), 29.97 fps DF"});

    // Starts are samples from timecode zero, not from the session's start: 107892 frames is
    // 01:00:00;00, 30 frames after the start. A frame is 1601.6 samples, so a length of 240240 is
    // 150 frames and 96096 is 60. A channel of -1 marks a clip that stands alone.
    struct Want {
        int32_t track;
        const char* name;
        int64_t start, length;
        int32_t channel;
        bool grouped;
    } const want[] = {
        {0, "Door slam_01.L", DropFrameSamples(107892), 240240, 0, true},
        {0, "Door slam_01.R", DropFrameSamples(107892), 240240, 1, true},
        {1, "Room tone_02", DropFrameSamples(108192), 96096, -1, false},  // end = start: the duration counts
    };
    ASSERT_EQ(session.clips.size(), std::size(want));
    for (size_t i = 0; i < std::size(want); ++i) {
        const AafImportClip& clip = session.clips[i];
        SCOPED_TRACE(want[i].name);
        EXPECT_EQ(clip.trackIndex, want[i].track);
        EXPECT_EQ(clip.trackName, session.trackNames[size_t(want[i].track)]);
        EXPECT_EQ(clip.clipName, want[i].name);
        EXPECT_EQ(clip.sourceName, want[i].name);
        EXPECT_EQ(clip.timelineStart, want[i].start);
        EXPECT_EQ(clip.length, want[i].length);
        EXPECT_EQ(clip.channel, want[i].channel);
        EXPECT_DOUBLE_EQ(clip.editRate, 48000.0);
        EXPECT_EQ(clip.sourceOffset, 0);
        EXPECT_DOUBLE_EQ(clip.gain, 1.0);
        EXPECT_TRUE(clip.mediaPath.empty());
        EXPECT_FALSE(clip.embedded);
        EXPECT_EQ(clip.groupId >= 0, want[i].grouped);
    }
    // The numbers of the groups are left open here; what counts is that the left and right rows
    // share one.
    EXPECT_EQ(session.clips[0].groupId, session.clips[1].groupId);
    EXPECT_EQ(session.clips[2].groupId, -1);
}

TEST(ProToolsSessionInfo, WhatMakesTheResult) {
    libtest::TempDir dir;
    const std::string listing =
        "T R A C K  L I S T I N G\n"
        "TRACK NAME:\tFX 1\n"
        "CHANNEL \tEVENT \tCLIP NAME \tSTART TIME \tEND TIME \tDURATION \tSTATE\n"
        "1 \t1 \tHit \t00:00:01:00 \t00:00:02:00 \t00:00:01:00 \tUnmuted\n";

    // No session name: false, with what was found kept.
    ParsedInfo nameless = ParseInfoText(dir, "SAMPLE RATE:\t48000.000000\n" + listing);
    EXPECT_FALSE(nameless.ok);
    EXPECT_EQ(nameless.session.trackNames, std::vector<std::string>{"FX 1"});
    ASSERT_EQ(nameless.session.clips.size(), 1u);
    EXPECT_EQ(nameless.session.clips[0].timelineStart, 48000);
    // The summary note is missing from a false result, even though a track and a clip were found.
    EXPECT_TRUE(nameless.session.notes.empty());

    // A name and tracks but no clip rows: true and no clips.
    ParsedInfo clipless = ParseInfoText(dir, "SESSION NAME:\tReel 2\nT R A C K  L I S T I N G\nTRACK NAME:\tFX 1\n");
    EXPECT_TRUE(clipless.ok);
    EXPECT_EQ(clipless.session.trackNames.size(), 1u);
    EXPECT_TRUE(clipless.session.clips.empty());
    EXPECT_EQ(clipless.session.notes, std::vector<std::string>{"session info: 1 track(s), 0 clip(s), 24 fps"});

    // Rows before the clip header, or outside the listing, are not clips.
    ParsedInfo outside = ParseInfoText(
        dir, "SESSION NAME:\tx\nTRACK NAME:\tEarly\n" + listing.substr(listing.find("TRACK NAME")) +
                 "T R A C K  L I S T I N G\nTRACK NAME:\tFX 2\n1 \t1 \tHit \t00:00:01:00 \t00:00:02:00 \t00:00:01:00\n");
    // Early and FX 1 come before the listing's header line, the latter because substr cuts that
    // line off. FX 2 is inside the listing, but no CHANNEL line comes before its row, so the row
    // is no clip.
    EXPECT_TRUE(outside.session.trackNames.size() == 1 && outside.session.trackNames[0] == "FX 2");
    EXPECT_TRUE(outside.session.clips.empty());

    // A file that does not open sets the path only.
    AafImportSession missing;
    EXPECT_FALSE(ParseProToolsSessionInfo(dir.File("gone.txt"), missing));
    EXPECT_EQ(missing.sourcePath, dir.File("gone.txt"));
    EXPECT_TRUE(missing.sessionName.empty() && missing.trackNames.empty() && missing.notes.empty());
    EXPECT_FALSE(ParseProToolsSessionInfo(dir.path.string(), missing)) << "a folder is no text";
}

TEST(ProToolsSessionInfo, HeaderLinesSetRateFormatAndStart) {
    libtest::TempDir dir;
    // For a plain 29.97 the separator before the frames decides: 00:59:59;00 is drop frame, 3599 *
    // 30 - 108 = 107862 frames, while 00:59:59:00 is non-drop and 107970. One timecode second
    // there is 30 * 1001 / 30000 = 1.001 s, or 48048 samples. A header that can't be used leaves
    // the defaults of 24 fps, 48000 Hz and a start of 0.
    struct Case {
        const char* header;
        const char* note;          // after "session info: 1 track(s), 1 clip(s), "
        double startSeconds;
        int64_t clipStart;         // the row at 00:00:01:00
    } const cases[] = {
        {"TIMECODE FORMAT:\t29.97 Drop Frame\n", "29.97 fps DF", 0.0, 48048},
        {"TIMECODE FORMAT:\t30 Non-Drop\n", "30 fps", 0.0, 48000},
        {"TIMECODE FORMAT:\t29.97 Frame\nSESSION START TIMECODE:\t00:59:59;00\n", "29.97 fps DF",
         107862 * 1001.0 / 30000.0, 48048},
        {"TIMECODE FORMAT:\t29.97 Frame\nSESSION START TIMECODE:\t00:59:59:00\n", "29.97 fps",
         107970 * 1001.0 / 30000.0, 48048},
        {"TIMECODE FORMAT:\t25 Frame\nSESSION START TIMECODE:\t01:00:00:00\n", "25 fps", 3600.0, 48000},
        {"SESSION START TIMECODE:\tnone\n", "24 fps", 0.0, 48000},
        {"SAMPLE RATE:\t96000.000000\n", "24 fps", 0.0, 96000},
        {"SAMPLE RATE:\t0.5\n", "24 fps", 0.0, 48000},
        {"SAMPLE RATE:\tx\n", "24 fps", 0.0, 48000},
        {"TIMECODE FORMAT:\t-25 Frame\n", "24 fps", 0.0, 48000},
        {" SAMPLE RATE:\t96000\n", "24 fps", 0.0, 48000},  // keys begin their lines
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.header);
        const ParsedInfo info = ParseInfoText(
            dir, std::string("SESSION NAME:\tReel 1\n") + c.header +
                     "T R A C K  L I S T I N G\nTRACK NAME:\tFX\nCHANNEL\tEVENT\n"
                     "1\t1\tHit\t00:00:01:00\t00:00:02:00\t00:00:01:00\n");
        ASSERT_TRUE(info.ok);
        ASSERT_EQ(info.session.notes.size(), 1u);
        EXPECT_EQ(info.session.notes[0], std::string("session info: 1 track(s), 1 clip(s), ") + c.note);
        EXPECT_DOUBLE_EQ(info.session.startSeconds, c.startSeconds);
        ASSERT_EQ(info.session.clips.size(), 1u);
        EXPECT_EQ(info.session.clips[0].timelineStart, c.clipStart);
        // The expected rate is read off the expected start: 96000 occurs in one case, the one with
        // the 96 kHz header, and the others stay at 48000.
        EXPECT_DOUBLE_EQ(info.session.clips[0].editRate, double(c.clipStart == 96000 ? 96000 : 48000));
    }
}

TEST(ProToolsSessionInfo, ClipRowsThatAreSkippedOrKept) {
    libtest::TempDir dir;
    // The session runs at 48 kHz and 24 fps, so 24000 samples are half a second or 12 frames. An
    // end after the start counts over the duration: 1 s to 3 s gives 24000 * 4 in spite of a
    // duration of 9 s. With the end first, a duration of 00:00:00:12 gives 24000, and one that
    // can't be read gives length 0 and keeps the clip.
    struct Case {
        const char* row;
        // A foot is 16 frames, so 1+08 is 16 + 8 = 24 frames, one second. A row is dropped for a
        // start that can't be read, such as one in Bars|Beats, for a fade name in brackets, an
        // empty name, a channel that is no number, or a missing duration column. A lone bracket or
        // the bare word fade is an ordinary clip name.
        int64_t start, length;   // -1: no clip
    } const cases[] = {
        {"1\t1\tHit\t00:00:01:00\t00:00:03:00\t00:00:09:00", 24000 * 2, 24000 * 4},
        {"1\t1\tHit\t00:00:03:00\t00:00:01:00\t00:00:00:12", 24000 * 6, 24000},  // end first: the duration
        {"1\t1\tHit\t00:00:03:00\t00:00:01:00\tsoon", 24000 * 6, 0},
        {"1\t1\tHit\t-1:00:00:00\t00:00:01:00\t00:00:01:00", -1, -1},
        {"1\t1\tHit\t00:00:01\t00:00:02:00\t00:00:01:00", 24000 * 2, 24000 * 2},  // h:mm:ss, a min:secs time
        {"1\t1\tHit\t00:00:01:\t00:00:02:00\t00:00:01:00", -1, -1},
        {"1\t1\tHit\t1| 1| 000\t3| 1| 000\t2| 0| 000", -1, -1},
        {"1\t1\tHit\t1+08\t00:00:02:00\t00:00:01:00", 24000 * 2, 24000 * 2},
        {"1\t1\tHit\t1000000:00:00:00\t00:00:02:00\t00:00:01:00", -1, -1},
        {"1\t1\t(cross fade)\t00:00:01:00\t00:00:02:00\t00:00:01:00", -1, -1},
        {"1\t1\t(FADE out)\t00:00:01:00\t00:00:02:00\t00:00:01:00", -1, -1},
        {"1\t1\t(\t00:00:01:00\t00:00:02:00\t00:00:01:00", 24000 * 2, 24000 * 2},
        {"1\t1\tfade\t00:00:01:00\t00:00:02:00\t00:00:01:00", 24000 * 2, 24000 * 2},
        {"1\t1\t\t00:00:01:00\t00:00:02:00\t00:00:01:00", -1, -1},
        {"A\t1\tHit\t00:00:01:00\t00:00:02:00\t00:00:01:00", -1, -1},
        {"\t1\tHit\t00:00:01:00\t00:00:02:00\t00:00:01:00", -1, -1},
        {"1\t1\tHit\t00:00:01:00\t00:00:02:00", -1, -1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.row);
        const ParsedInfo info = ParseInfoText(
            dir, std::string("SESSION NAME:\tR\nSAMPLE RATE:\t48000\nTIMECODE FORMAT:\t24 Frame\n"
                             "T R A C K  L I S T I N G\nTRACK NAME:\tFX\nCHANNEL\tEVENT\n") +
                     c.row + "\n");
        if (c.start < 0) {
            EXPECT_TRUE(info.session.clips.empty());
            continue;
        }
        ASSERT_EQ(info.session.clips.size(), 1u);
        EXPECT_EQ(info.session.clips[0].timelineStart, c.start);
        EXPECT_EQ(info.session.clips[0].length, c.length);
    }
}

// Only a header line ends the listing: a clip or comment speaking of a
// listing is the user's text.
TEST(ProToolsSessionInfo, ClipNamesAndCommentsDoNotEndTheListing) {
    libtest::TempDir dir;
    // The word listing turns up in a comment, inside Enlisting and in capitals after COMMENTS, and
    // none of those lines may end the clips. The spaced MARKERS header does end them, so After is
    // no track. The text has CRLF line ends, which must not stay on the names.
    const ParsedInfo info = ParseInfoText(dir, ptfixture::WithCrLf(
                                                   "SESSION NAME:\tR\nT R A C K  L I S T I N G\n"
                                                   "TRACK NAME:\tCrowd\n"
                                                   "COMMENTS:\tPlug-ins listing to follow\n"
                                                   "CHANNEL \tEVENT \tCLIP NAME \tSTART TIME \tEND TIME \tDURATION\n"
                                                   "1\t1\tEnlisting Crowd\t00:00:01:00\t00:00:02:00\t00:00:01:00\n"
                                                   "1\t2\tWalla\t00:00:03:00\t00:00:04:00\t00:00:01:00\n"
                                                   "TRACK NAME:\tFoley\n"
                                                   "COMMENTS: MARKERS LISTING\n"
                                                   "CHANNEL\n"
                                                   "1\t1\tSteps\t00:00:05:00\t00:00:06:00\t00:00:01:00\n"
                                                   "\n"
                                                   "M A R K E R S  L I S T I N G\n"
                                                   "TRACK NAME:\tAfter\n"));
    EXPECT_TRUE(info.ok);
    EXPECT_EQ(info.session.trackNames, (std::vector<std::string>{"Crowd", "Foley"}));
    std::vector<std::string> names;
    for (const AafImportClip& clip : info.session.clips) names.push_back(clip.clipName);
    EXPECT_EQ(names, (std::vector<std::string>{"Enlisting Crowd", "Walla", "Steps"}));
}

// Events group per track: event 1 of two tracks are two clips, and the three
// channels of one event one; a channel row left alone loses its channel.
TEST(ProToolsSessionInfo, GroupsAreOneEventOfOneTrack) {
    libtest::TempDir dir;
    // A row of event 2 stands between the rows of event 1, so the rows of a group need not be
    // neighbours, and one event number has a trailing space that must not set it apart. Clips keep
    // the order of the rows: event 1 of track A is c[0], c[2] and c[3].
    const ParsedInfo info = ParseInfoText(dir,
                                          "SESSION NAME:\tR\nT R A C K  L I S T I N G\n"
                                          "TRACK NAME:\tA\nCHANNEL\n"
                                          "1\t1\ta\t00:00:01:00\t00:00:02:00\t00:00:01:00\n"
                                          "1\t2\tb\t00:00:03:00\t00:00:04:00\t00:00:01:00\n"
                                          "2\t1\ta\t00:00:01:00\t00:00:02:00\t00:00:01:00\n"
                                          "3\t1 \ta\t00:00:01:00\t00:00:02:00\t00:00:01:00\n"
                                          "TRACK NAME:\tB\nCHANNEL\n"
                                          "1\t1\tc\t00:00:01:00\t00:00:02:00\t00:00:01:00\n"
                                          "2\t1\tc\t00:00:01:00\t00:00:02:00\t00:00:01:00\n");
    ASSERT_EQ(info.session.clips.size(), 6u);
    const std::vector<AafImportClip>& c = info.session.clips;
    EXPECT_EQ(c[0].groupId, 1);
    EXPECT_EQ(c[2].groupId, 1);
    EXPECT_EQ(c[3].groupId, 1);
    // Event 2 has a single row, so both its group and its channel end up as -1.
    EXPECT_EQ(c[1].groupId, -1);
    EXPECT_EQ(c[1].channel, -1);
    // Track A's two events use up 1 and 2, the lone one included, so track B's event gets 3. Group
    // numbers can therefore have gaps.
    EXPECT_EQ(c[4].groupId, 3) << "numbers run on across tracks";
    EXPECT_EQ(c[5].groupId, 3);
    EXPECT_EQ(std::vector<int32_t>({c[0].channel, c[2].channel, c[3].channel, c[4].channel, c[5].channel}),
              std::vector<int32_t>({0, 1, 2, 0, 1}));
    EXPECT_EQ(c[4].trackIndex, 1);
    EXPECT_EQ(c[4].trackName, "B");
}

TEST(ProToolsSessionInfo, TimecodeSecondsCountDropFrames) {
    const TimecodeRate df = MakeTimecodeRate(29.97, true);
    // One hour of drop frame is 108000 - 108 = 107892 frames: two numbers are skipped in each
    // minute except every tenth, so in 54 of the 60.
    EXPECT_DOUBLE_EQ(SessionInfoTimecodeSeconds("01:00:00;00", df), FramesToSeconds(107892, df));
    EXPECT_NEAR(SessionInfoTimecodeSeconds(" 01:00:00;00\r\n", df), 3599.9964, 1e-9);
    // Here the rate decides and not the separator: with a drop-frame rate the colon form also
    // skips 2 * 9 = 18 of the 18000 numbers.
    EXPECT_DOUBLE_EQ(SessionInfoTimecodeSeconds("00:10:00:00", df), 17982 * 1001.0 / 30000.0);
    EXPECT_DOUBLE_EQ(SessionInfoTimecodeSeconds("00:00:01:12", MakeTimecodeRate(24, false)), 1.5);
    // A timecode second at 23.976 still counts 24 frames, so 1:12 is 36 frames of 1001 / 24000 s.
    EXPECT_DOUBLE_EQ(SessionInfoTimecodeSeconds("00:00:01:12", MakeTimecodeRate(23.976, false)),
                     36 * 1001.0 / 24000.0);
    // -1 marks text that is no timecode, as 0 is a valid time. Three fields are refused here,
    // although a clip row takes them as a min:secs time.
    for (const char* junk : {"", "01:00:00", "a1:00:00:00", "01-00-00-00", "01:00::00:00"})
        EXPECT_DOUBLE_EQ(SessionInfoTimecodeSeconds(junk, df), -1.0) << junk;
}

TEST(ProToolsSessionInfo, SmallHelpers) {
    // A fade's name has to open with a bracket and hold the word in any case; brackets further on
    // belong to an ordinary name.
    struct FadeCase {
        const char* name;
        bool fade;
    } const fades[] = {{"(fade in)", true}, {"(cross fade)", true}, {"(Fade Out)", true},
                       {"(", false},        {"fade in", false},     {"Door (fade)", false}};
    for (const FadeCase& c : fades) EXPECT_EQ(IsFadeClipName(c.name), c.fade) << c.name;
    // Spaces and the carriage return are trimmed, but the empty middle field stays, so later
    // columns keep their positions.
    EXPECT_EQ(SplitTabFields(" 1 \t\tDoor\r"), (std::vector<std::string>{"1", "", "Door"}));
}

// The track listing of the same export, through the track-list reader: the
// listing ends at the plug-ins listing.
TEST(ProToolsSessionInfo, TheTrackListReaderTakesTheSameExport) {
    std::vector<std::string> lines;
    const std::string text = ptfixture::SessionInfoText();
    // SplitTextLines gives views into text, so the export is held in a variable and each line is
    // copied into a string of its own.
    for (std::string_view line : SplitTextLines(text)) lines.emplace_back(line);
    bool ok = false;
    const std::vector<TrackListEntry> entries = ParseProToolsTrackList(lines, ok);
    ASSERT_TRUE(ok);
    // The export's tracks Amb.L and Amb.R come back as one entry with one slot, where the session
    // reader keeps two track names.
    ASSERT_EQ(entries.size(), 1u);
    EXPECT_EQ(entries[0].name, "Amb");
    ASSERT_EQ(entries[0].slots.size(), 1u);
    const TrackListSlot& slot = entries[0].slots[0];
    EXPECT_EQ(slot.n, 1);
    EXPECT_EQ(slot.fmt, 1);
}

namespace {

// startFrames is one hour in each rate's count: 24 * 3600 = 86400, 25 * 3600 = 90000 and 30 * 3600
// = 108000, less 108 for drop frame. At 23.976, 24 frames last 1.001 s, which is 1001 ms or 48048
// samples, so lengths built from second lose nothing in either unit.
struct RateCase {
    double fps;
    bool drop;
    int64_t startFrames;   // the session's start timecode as a frame count
    int64_t second;        // frames that are a whole number of milliseconds and samples
};
// 23.976, 29.97 drop and non-drop, 25: every session starts at 01:00:00:00.
constexpr RateCase kRates[] = {
    {23.976, false, 86400, 24}, {29.97, true, 107892, 30}, {29.97, false, 108000, 30}, {25.0, false, 90000, 25}};

// Two tracks: a stereo clip as two channel rows, a clip named in Mac OS
// Roman 20 minutes in, a short hit, room tone from the session's start
// whose row ends where it starts (its duration counts), and markers on two
// clips' starts.
ptfixture::Session MakeSession(const RateCase& r) {
    ptfixture::Session s;
    s.fps = r.fps;
    s.drop = r.drop;
    s.startFrames = r.startFrames;
    s.tracks = {"Door.L", "Crowd"};
    // Times are frames from the session's start, in multiples of k. In the names below, \x8e is an
    // e with an acute accent in Mac OS Roman, which the reader has to return as the UTF-8 bytes C3
    // A9.
    const int64_t k = r.second;
    s.clips = {{0, 1, 1, "Door slam_01.L", 2 * k, 5 * k},
               {0, 2, 1, "Door slam_01.R", 2 * k, 5 * k},
               {1, 1, 1, "Caf\x8e crowd", 1200 * k, 3 * k},
               {1, 1, 2, "Hit", 1207 * k, k},
               {1, 1, 3, "Room tone", 0, 4 * k, true}};
    s.markers = {{"spot door", 2 * k}, {"bloom crowd", 1200 * k}};
    return s;
}

// Holds the parts of a clip that must not depend on the time format. The defaulted comparison lets
// whole lists be compared at once, so a clip that is missing or out of order fails too.
struct ClipKey {
    int32_t track, channel;
    int64_t group, start, length;
    std::string name, trackName;
    bool operator==(const ClipKey&) const = default;
};

// The values are given by position and have to follow the order of ClipKey's fields; two
// neighbours of the same type would swap without an error.
std::vector<ClipKey> Keys(const AafImportSession& session) {
    std::vector<ClipKey> keys;
    for (const AafImportClip& c : session.clips)
        keys.push_back({c.trackIndex, c.channel, c.groupId, c.timelineStart, c.length, c.clipName, c.trackName});
    return keys;
}

// The enumerator's value is the index, so the names have to stay in the order of TimeFormat.
std::string FormatName(ptfixture::TimeFormat format) {
    static const char* const kNames[] = {"Timecode", "Samples", "Min:Secs", "Feet+Frames", "Bars|Beats"};
    return kNames[static_cast<int>(format)];
}

}  // namespace

// One session exported in each time format gives the same clips, where the
// session's clock puts them.
TEST(ProToolsSessionInfo, EveryTimeFormatGivesTheSameClips) {
    libtest::TempDir dir;
    using ptfixture::TimeFormat;
    for (const RateCase& r : kRates) {
        for (bool subframes : {false, true}) {
            ptfixture::Session s = MakeSession(r);
            s.subframes = subframes;
            const TimecodeRate rate = ptfixture::SessionRate(s);
            // Start and offset are added as frames and rounded once. The drop-frame start alone is
            // 107892 * 1601.6 = 172799827.2 samples; the door clip, 60 frames later, is expected
            // at 172895923.
            const auto at = [&](int64_t frames) {
                return std::llround(FramesToSeconds(r.startFrames + frames, rate) * 48000.0);
            };
            const auto len = [&](int64_t frames) { return std::llround(FramesToSeconds(frames, rate) * 48000.0); };
            const int64_t k = r.second;
            // Built outside the format loop, so one list of clips has to serve for all four
            // formats. The door rows share group 1; the others are single rows and have no group
            // or channel.
            const std::vector<ClipKey> want = {{0, 0, 1, at(2 * k), len(5 * k), "Door slam_01.L", "Door.L"},
                                               {0, 1, 1, at(2 * k), len(5 * k), "Door slam_01.R", "Door.L"},
                                               {1, -1, -1, at(1200 * k), len(3 * k), "Caf\xC3\xA9 crowd", "Crowd"},
                                               {1, -1, -1, at(1207 * k), len(k), "Hit", "Crowd"},
                                               {1, -1, -1, at(0), len(4 * k), "Room tone", "Crowd"}};
            for (TimeFormat format :
                 {TimeFormat::Timecode, TimeFormat::Samples, TimeFormat::MinSecs, TimeFormat::FeetFrames}) {
                SCOPED_TRACE(testing::Message() << r.fps << (r.drop ? " DF " : " ") << FormatName(format)
                                                << (subframes ? " with subframes" : ""));
                const ParsedInfo info = ParseInfoText(dir, ptfixture::SessionInfoText(s, format));
                ASSERT_TRUE(info.ok);
                EXPECT_DOUBLE_EQ(info.session.startSeconds, FramesToSeconds(r.startFrames, rate));
                EXPECT_EQ(info.session.trackNames, s.tracks);
                EXPECT_EQ(Keys(info.session), want);
                ASSERT_EQ(info.session.notes.size(), 1u);
                EXPECT_TRUE(info.session.notes[0].starts_with("session info: 2 track(s), 5 clip(s), "))
                    << info.session.notes[0];
            }
        }
    }
}

// Bars|beats are placed only by the session's tempo map: the text reads, its
// clips are left out, and the first note says why in plain words.
TEST(ProToolsSessionInfo, BarsAndBeatsSayWhyNoClipIsRead) {
    libtest::TempDir dir;
    const ParsedInfo info =
        ParseInfoText(dir, ptfixture::SessionInfoText(MakeSession(kRates[0]), ptfixture::TimeFormat::BarsBeats));
    // The result stays true with tracks and no clips: times that can't be placed are no failure to
    // read the text.
    EXPECT_TRUE(info.ok);
    EXPECT_EQ(info.session.trackNames.size(), 2u);
    EXPECT_TRUE(info.session.clips.empty());
    // The explanation comes before the usual summary, which counts 0 clips because the five left
    // out are not in it.
    ASSERT_EQ(info.session.notes.size(), 2u);
    EXPECT_EQ(info.session.notes[0],
              "5 clip(s) left out: their times are in Bars|Beats, which only the session's tempo map places - export "
              "the session info as text again with Timecode, Samples, Min:Secs or Feet+Frames times");
    EXPECT_EQ(info.session.notes[1], "session info: 2 track(s), 0 clip(s), 23.976 fps");
}

// A marker on a clip's start lands where the clip lands, in every format and
// at every rate: a timecode counts the session's true frames (23.976 and
// 29.97 are 1000/1001 of their whole rates), from the session's start.
TEST(ProToolsSessionInfo, AMarkerLandsWhereItsClipLands) {
    libtest::TempDir dir;
    using ptfixture::TimeFormat;
    for (const RateCase& r : kRates) {
        for (TimeFormat format : {TimeFormat::Timecode, TimeFormat::Samples, TimeFormat::MinSecs, TimeFormat::FeetFrames}) {
            SCOPED_TRACE(testing::Message() << r.fps << (r.drop ? " DF " : " ") << FormatName(format));
            const std::string path = dir.Write("markers.txt", ptfixture::SessionInfoText(MakeSession(r), format));
            AafImportSession session;
            ASSERT_TRUE(ParseProToolsSessionInfo(path, session));
            std::vector<ImportedMarker> markers;
            MarkerImportReport report;
            // The same 25.0f is passed for sessions of all the rates, and the positions expected
            // still follow each session's own clock.
            ImportProToolsMarkers(path, 25.0f, markers, nullptr, {}, &report);
            ASSERT_EQ(markers.size(), 2u) << DescribeSkippedMarkers(report);
            ASSERT_EQ(session.clips.size(), 5u);
            // Clip starts count from timecode zero and marker times from the session's start, so
            // the start is taken off before the two are compared. Clips 0 and 2 are the ones whose
            // starts MakeSession gives to the markers.
            const double door = double(session.clips[0].timelineStart) / 48000.0 - session.startSeconds;
            const double crowd = double(session.clips[2].timelineStart) / 48000.0 - session.startSeconds;
            EXPECT_NEAR(markers[0].time, door, 1e-4);
            EXPECT_NEAR(markers[1].time, crowd, 1e-3);  // 20 minutes in: 1.2 s apart at the whole rate
            // Within half a sample: 01:00:00;00 drop frame is no whole number of samples.
            EXPECT_NEAR(crowd, FramesToSeconds(1200 * r.second, MakeTimecodeRate(r.fps, r.drop)), 0.5 / 48000.0);
        }
    }
}
