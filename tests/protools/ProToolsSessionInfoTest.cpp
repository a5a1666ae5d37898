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

struct ParsedInfo {
    bool ok = false;
    AafImportSession session;
};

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
        EXPECT_DOUBLE_EQ(info.session.clips[0].editRate, double(c.clipStart == 96000 ? 96000 : 48000));
    }
}

TEST(ProToolsSessionInfo, ClipRowsThatAreSkippedOrKept) {
    libtest::TempDir dir;
    struct Case {
        const char* row;
        int64_t start, length;   // -1: no clip
    } const cases[] = {
        {"1\t1\tHit\t00:00:01:00\t00:00:03:00\t00:00:09:00", 24000 * 2, 24000 * 4},
        {"1\t1\tHit\t00:00:03:00\t00:00:01:00\t00:00:00:12", 24000 * 6, 24000},  // end first: the duration
        {"1\t1\tHit\t00:00:03:00\t00:00:01:00\tsoon", 24000 * 6, 0},
        {"1\t1\tHit\t-1:00:00:00\t00:00:01:00\t00:00:01:00", -1, -1},
        {"1\t1\tHit\t00:00:01\t00:00:02:00\t00:00:01:00", -1, -1},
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
    EXPECT_EQ(c[1].groupId, -1);
    EXPECT_EQ(c[1].channel, -1);
    EXPECT_EQ(c[4].groupId, 3) << "numbers run on across tracks";
    EXPECT_EQ(c[5].groupId, 3);
    EXPECT_EQ(std::vector<int32_t>({c[0].channel, c[2].channel, c[3].channel, c[4].channel, c[5].channel}),
              std::vector<int32_t>({0, 1, 2, 0, 1}));
    EXPECT_EQ(c[4].trackIndex, 1);
    EXPECT_EQ(c[4].trackName, "B");
}

TEST(ProToolsSessionInfo, TimecodeSecondsCountDropFrames) {
    const TimecodeRate df = MakeTimecodeRate(29.97, true);
    EXPECT_DOUBLE_EQ(SessionInfoTimecodeSeconds("01:00:00;00", df), FramesToSeconds(107892, df));
    EXPECT_NEAR(SessionInfoTimecodeSeconds(" 01:00:00;00\r\n", df), 3599.9964, 1e-9);
    EXPECT_DOUBLE_EQ(SessionInfoTimecodeSeconds("00:10:00:00", df), 17982 * 1001.0 / 30000.0);
    EXPECT_DOUBLE_EQ(SessionInfoTimecodeSeconds("00:00:01:12", MakeTimecodeRate(24, false)), 1.5);
    EXPECT_DOUBLE_EQ(SessionInfoTimecodeSeconds("00:00:01:12", MakeTimecodeRate(23.976, false)),
                     36 * 1001.0 / 24000.0);
    for (const char* junk : {"", "01:00:00", "a1:00:00:00", "01-00-00-00", "01:00::00:00"})
        EXPECT_DOUBLE_EQ(SessionInfoTimecodeSeconds(junk, df), -1.0) << junk;
}

TEST(ProToolsSessionInfo, SmallHelpers) {
    struct FadeCase {
        const char* name;
        bool fade;
    } const fades[] = {{"(fade in)", true}, {"(cross fade)", true}, {"(Fade Out)", true},
                       {"(", false},        {"fade in", false},     {"Door (fade)", false}};
    for (const FadeCase& c : fades) EXPECT_EQ(IsFadeClipName(c.name), c.fade) << c.name;
    EXPECT_EQ(SplitTabFields(" 1 \t\tDoor\r"), (std::vector<std::string>{"1", "", "Door"}));
}

// The track listing of the same export, through the track-list reader: the
// listing ends at the plug-ins listing.
TEST(ProToolsSessionInfo, TheTrackListReaderTakesTheSameExport) {
    std::vector<std::string> lines;
    const std::string text = ptfixture::SessionInfoText();
    for (std::string_view line : SplitTextLines(text)) lines.emplace_back(line);
    bool ok = false;
    const std::vector<TrackListEntry> entries = ParseProToolsTrackList(lines, ok);
    ASSERT_TRUE(ok);
    ASSERT_EQ(entries.size(), 1u);
    EXPECT_EQ(entries[0].name, "Amb");
    ASSERT_EQ(entries[0].slots.size(), 1u);
    const TrackListSlot& slot = entries[0].slots[0];
    EXPECT_EQ(slot.n, 1);
    EXPECT_EQ(slot.fmt, 1);
}
