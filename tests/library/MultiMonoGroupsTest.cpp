/*
 * Checks how mono files that hold one channel each, such as Door.L and Door.R, are joined into a
 * set with a common group id and a channel number per file. GroupMultiMonoFiles marks the records,
 * and RegisterLibraryGroups puts the sets into a table for the whole process; RegroupLibrary does
 * both for one library. QueryGroupMembers, FirstMemberOf and ReuseFactor then depend on that
 * table, so they come after it is filled. The table outlives a test, which is why tests use
 * folders of their own. Joined files find their members through a sidecar instead.
 */
#include "library/MultiMonoGroups.h"

#include "library/LibraryAnalysis.h"
#include "tests/core/HangGuard.h"
#include "tests/library/WavFixture.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <filesystem>

#include <sys/stat.h>

namespace {

using libtest::TempDir;
using ::testing::ElementsAre;

// Grouping works from these fields alone, so the path need not exist on disk.
LibraryFile Mono(const std::string& folder, const std::string& name, float duration = 1.0f, float rate = 48000.0f,
                 int channels = 1) {
    LibraryFile f;
    f.path = folder + "/" + name + ".wav";
    f.name = name;
    f.duration = duration;
    f.sampleRate = rate;
    f.channels = channels;
    f.groupId = 77;  // stale values must be rewritten
    f.groupChannel = 5;
    return f;
}

std::vector<int32_t> Channels(const std::vector<LibraryFile>& files) {
    std::vector<int32_t> out;
    for (const LibraryFile& f : files) out.push_back(f.groupChannel);
    return out;
}

std::vector<std::string> Paths(const std::vector<ChannelMember>& members) {
    std::vector<std::string> out;
    for (const ChannelMember& m : members) out.push_back(m.path);
    return out;
}

// The multichannel folder is a setting of the whole process. The destructor clears it on any way
// out of a test, including a failed ASSERT or a skip.
struct FolderGuard {
    explicit FolderGuard(const std::string& folder) { SetMultichannelFolder(folder); }
    ~FolderGuard() { SetMultichannelFolder(""); }
};

TEST(MultiMonoGroups, AnalysedChannelFilesFormOneSet) {
    TempDir dir;
    std::vector<LibraryFile> files;
    AnalysisScratch scratch;
    // Deliberately not in channel order, so that the result shows sorting by channel and not by
    // position in the list.
    for (const char* name : {"Door.C", "Door.L", "Door.R"}) {
        const std::string path = dir.File(std::string(name) + ".wav");
        wavfixture::WavSpec spec;
        spec.frames = 4800;
        ASSERT_TRUE(wavfixture::WriteWav(path, spec));
        LibraryFile f;
        ASSERT_TRUE(AnalyseLibraryFile(path, f, &scratch));
        files.push_back(f);
    }
    GroupMultiMonoFiles(files);
    EXPECT_THAT(Channels(files), ElementsAre(2, 0, 1));
    // The key is the folder, a newline and the name without its channel suffix.
    const uint64_t id = detail::MultiMonoGroupId(dir.path.string() + "\nDoor");
    EXPECT_NE(id, 0u);
    for (const LibraryFile& f : files) EXPECT_EQ(f.groupId, id);

    RegisterLibraryGroups(files);
    for (const LibraryFile& f : files) {
        const std::vector<ChannelMember> set = QueryGroupMembers(f.path);
        // The same list comes back whichever member is asked for: L, R, C, which are files 1, 2
        // and 0.
        EXPECT_THAT(Paths(set), ElementsAre(files[1].path, files[2].path, files[0].path));
        EXPECT_EQ(set[1].channel, 1);
        EXPECT_EQ(set[2].fileId, files[0].fileId);
    }
    // The first member is the one with the lowest channel, here L.
    EXPECT_EQ(FirstMemberOf(files[2].path), files[1].path);
}

TEST(MultiMonoGroups, GroupIdIsFnv1aFromItsOwnBasis) {
    // Empty key: the basis itself; one byte 'a': (basis ^ 0x61) * prime.
    EXPECT_EQ(detail::MultiMonoGroupId(""), 0x14650fb0739d0383ULL);
    // The product is meant to wrap at 64 bits, which unsigned arithmetic does by definition.
    EXPECT_EQ(detail::MultiMonoGroupId("a"), (0x14650fb0739d0383ULL ^ 0x61) * 0x100000001b3ULL);
}

TEST(MultiMonoGroups, SetRules) {
    struct Case {
        const char* what;
        std::vector<LibraryFile> files;
        std::vector<int32_t> channels;
    };
    const float frame = 1.0f / 48000.0f;
    // Separator and letter case do not matter, so "Door_l" repeats channel 0 and undoes the whole
    // set, R included. Lengths are compared to the frame: at 48000 Hz, 0.3 of a frame is still the
    // same length, a full frame is not. Channels may have gaps, as L with LFE gives 0 and 3. A
    // name needs text both before and after the separator, and a length of zero never groups, even
    // when equal.
    const Case cases[] = {
        {"repeated channel", {Mono("/a", "Door.L"), Mono("/a", "Door.R"), Mono("/a", "Door_l")}, {-1, -1, -1}},
        {"length off by a frame", {Mono("/a", "Door.L"), Mono("/a", "Door.R", 1.0f + frame)}, {-1, -1}},
        {"length within half a frame", {Mono("/a", "Door.L"), Mono("/a", "Door.R", 1.0f + 0.3f * frame)}, {0, 1}},
        {"rate differs", {Mono("/a", "Door.L"), Mono("/a", "Door.R", 1.0f, 44100.0f)}, {-1, -1}},
        {"different folders", {Mono("/a", "Door.L"), Mono("/b", "Door.R")}, {-1, -1}},
        {"single member", {Mono("/a", "Door.L"), Mono("/a", "Rain.R")}, {-1, -1}},
        {"not mono", {Mono("/a", "Door.L"), Mono("/a", "Door.R", 1.0f, 48000.0f, 2)}, {-1, -1}},
        {"L and LFE", {Mono("/a", "Door.L"), Mono("/a", "Door-LFE")}, {0, 3}},
        {"no suffix", {Mono("/a", ".L"), Mono("/a", "Door."), Mono("/a", "Door")}, {-1, -1, -1}},
        {"zero length", {Mono("/a", "Door.L", 0.0f), Mono("/a", "Door.R", 0.0f)}, {-1, -1}},
    };
    // Taken by value because grouping writes into the files and the table is const.
    for (Case c : cases) {
        GroupMultiMonoFiles(c.files);
        EXPECT_EQ(Channels(c.files), c.channels) << c.what;
        // Group id and channel are set together or cleared together; the stale 77 and 5 from Mono
        // must not survive in either.
        for (const LibraryFile& f : c.files) EXPECT_EQ(f.groupId != 0, f.groupChannel >= 0) << c.what;
    }
}

TEST(MultiMonoGroups, OnlyASlashSeparatesTheKeyFolder) {
    std::vector<LibraryFile> files = {Mono("/a", "x\\Door.L"), Mono("/a", "x\\Door.R")};
    GroupMultiMonoFiles(files);
    EXPECT_EQ(Channels(files), (std::vector<int32_t>{0, 1}));
    // The backslash belongs to the file name, so the folder is "/a" and the rest of the key
    // "x\Door".
    EXPECT_EQ(files[0].groupId, detail::MultiMonoGroupId("/a\nx\\Door"));
}

// The drop list must give the same ids as the library for the same folder and name, here "/drop"
// and "Rain". An entry without a partner gets channel -1 and id 0.
TEST(MultiMonoGroups, DropListUsesTheSameRule) {
    std::vector<DropListEntry> entries(3);
    const char* names[] = {"Rain.R", "Rain.L", "Thunder"};
    for (int i = 0; i < 3; ++i) {
        entries[i].path = std::string("/drop/") + names[i] + ".wav";
        entries[i].name = names[i];
        entries[i].channels = 1;
        entries[i].duration = 2.0f;
        entries[i].sampleRate = 44100.0f;
    }
    GroupMultiMonoDropList(entries);
    EXPECT_EQ(entries[0].channelIndex, 1);
    EXPECT_EQ(entries[1].channelIndex, 0);
    EXPECT_EQ(entries[2].channelIndex, -1);
    EXPECT_EQ(entries[0].groupId, detail::MultiMonoGroupId("/drop\nRain"));
    EXPECT_EQ(entries[1].groupId, entries[0].groupId);
    EXPECT_EQ(entries[2].groupId, 0u);
}

TEST(MultiMonoGroups, DisabledGroupingLeavesTheMemberTable) {
    SFXLibrary lib;
    lib.files = {Mono("/off", "Wind.L"), Mono("/off", "Wind.R")};
    RegroupLibrary(lib);
    ASSERT_EQ(QueryGroupMembers("/off/Wind.R.wav").size(), 2u);

    // Grouping again with the switch off has to take the rows of the first call out of the table
    // as well as clear the records. FirstMemberOf then falls back to the path it was given.
    lib.mmDisableGrouping = true;
    RegroupLibrary(lib);
    for (const LibraryFile& f : lib.files) {
        EXPECT_EQ(f.groupId, 0u);
        EXPECT_EQ(f.groupChannel, -1);
        EXPECT_TRUE(QueryGroupMembers(f.path).empty());
        EXPECT_EQ(FirstMemberOf(f.path), f.path);
    }
}

TEST(MultiMonoGroups, SidecarLines) {
    struct Case {
        const char* line;
        bool ok;
        int32_t channel;
        const char* fileId;
        const char* path;
    };
    // A line is channel, tab, file id, tab, path. The channel is read leniently, " +2x" being 2,
    // but it must start with a number that fits 32 bits, which 99999999999 does not. The path is
    // required, the id may be empty.
    const Case cases[] = {
        {"3\tab12\tC:\\Lib\\Door.LFE.wav", true, 3, "ab12", "C:\\Lib\\Door.LFE.wav"},
        {" +2x\t\t/lib/a b.wav", true, 2, "", "/lib/a b.wav"},
        {"x\tab12\t/lib/a.wav", false, 0, "", ""},
        {"3\tab12", false, 0, "", ""},
        {"3\tab12\t", false, 0, "", ""},
        {"99999999999\tab12\t/lib/a.wav", false, 0, "", ""},
        {"2\tab\x01\x1b\t/lib/b.wav", true, 2, "", "/lib/b.wav"},  // an unusable id is taken as none
    };
    for (const Case& c : cases) {
        ChannelMember m;
        ASSERT_EQ(detail::ParseMembersLine(c.line, m), c.ok) << c.line;
        // A refused line has no fields to compare; its last three columns are just fillers.
        if (!c.ok) continue;
        EXPECT_EQ(m.channel, c.channel);
        EXPECT_EQ(m.fileId, c.fileId);
        EXPECT_EQ(m.path, c.path);
    }
}

TEST(MultiMonoGroups, FirstMemberOfAJoinedFileComesFromItsSidecar) {
    TempDir dir;
    const std::string folder = dir.File("Multichannel");
    FolderGuard guard(folder);
    std::filesystem::create_directories(folder + "/0123");
    const std::string joined = folder + "/0123/Door.wav";
    // The first three lines are refused: no channel number, no path field, an empty path. The line
    // ends are CRLF, and the carriage return must be dropped, or the third line would have a path
    // of one character.
    dir.Write("Multichannel/0123/Door.wav.members",
              "x\tff\t/lib/Bad.L.wav\r\n3\tab12\r\n1\tcd\t\r\n3\tab12\t/lib/Door.LFE.wav\r\n0\t\t/lib/Door.L.wav\r\n");

    const std::vector<ChannelMember> members = LoadMembersSidecar(joined);
    ASSERT_EQ(members.size(), 2u);
    EXPECT_EQ(members[0].channel, 3);
    EXPECT_EQ(members[0].fileId, "ab12");
    EXPECT_EQ(members[0].path, "/lib/Door.LFE.wav");
    // Sidecar order decides here, not the channel number: LFE is listed before L and so comes
    // first.
    EXPECT_EQ(FirstMemberOf(joined), "/lib/Door.LFE.wav");

    // Without a sidecar the joined file is its own key (and stays so: the answer is cached).
    EXPECT_EQ(FirstMemberOf(folder + "/0123/Rain.wav"), folder + "/0123/Rain.wav");

    // The folder itself does not count as being inside it.
    EXPECT_FALSE(IsInMultichannelFolder(folder));
    EXPECT_TRUE(IsInMultichannelFolder(folder + "2/x.wav"));
    EXPECT_FALSE(IsInMultichannelFolder("/elsewhere/x.wav"));
    EXPECT_EQ(FirstMemberOf("/elsewhere/x.wav"), "/elsewhere/x.wav");
}

TEST(MultiMonoGroups, AFifoNamedLikeASidecarDoesNotHangTheReader) {
    TempDir dir;
    const std::string folder = dir.File("Multichannel");
    FolderGuard guard(folder);
    std::filesystem::create_directories(folder + "/0456");
    const std::string joined = folder + "/0456/Pipe.wav";
    if (::mkfifo((joined + ".members").c_str(), 0600) != 0) GTEST_SKIP() << "this file system refuses FIFOs";
    // Opening a FIFO to read normally blocks until someone opens it to write, which nobody does
    // here. The reader has to return an empty list within 5 seconds; 1 is the lambda's true.
    EXPECT_EQ(hangguard::RunWithinSeconds([&] { return LoadMembersSidecar(joined).empty(); }, 5), 1);
}

TEST(MultiMonoGroups, NoFolderMeansNothingIsInside) {
    SetMultichannelFolder("");
    // An empty setting must not act as a prefix, since every path starts with the empty string.
    EXPECT_FALSE(IsInMultichannelFolder("/any/path.wav"));
}

TEST(MultiMonoGroups, ReuseFactor) {
    SFXLibrary lib;
    lib.files = {Mono("/reuse", "Hit.L"), Mono("/reuse", "Hit.R"), Mono("/reuse", "Other")};
    // Fills the member table, through which a use of one channel is also found for the other.
    RegroupLibrary(lib);
    const std::string L = lib.files[0].path, R = lib.files[1].path, other = lib.files[2].path;
    const uint64_t group = lib.files[0].groupId;
    auto used = [](const std::string& key, float time, uint64_t g = 0) { return UsedRegion{key, 0, 0, time, g}; };

    // R itself was not used, but L of the same set is in the first list, and that alone brings the
    // factor to 0.
    EXPECT_FLOAT_EQ(ReuseFactor(R, {used(L, 50)}, {}, 0.25f, 10, 0), 0.0f);
    // The paths have nothing in common; the equal group id makes the match. In the next line both
    // ids are 0, which means no group and must not match.
    EXPECT_FLOAT_EQ(ReuseFactor(other, {used("/x.wav", 50, group)}, {}, 0.25f, 10, group), 0.0f);
    EXPECT_FLOAT_EQ(ReuseFactor(other, {used("/x.wav", 50, 0)}, {}, 0.25f, 10, 0), 1.0f);
    // The use at 12 is 2 away from 10, and the expected value agrees with 2 / 20 = 0.1 times 1 -
    // 0.25.
    EXPECT_FLOAT_EQ(ReuseFactor(R, {}, {used(L, 12)}, 0.25f, 10, group), 0.075f);
    // Seen from 24 these uses are 20, 20, 36 and 66 away. The expected 0.3 applies to four uses
    // that are each at least 20 away.
    EXPECT_FLOAT_EQ(ReuseFactor(other, {}, {used(other, 4), used(other, 44), used(other, 60), used(other, 90)}, 0, 24, 0),
                    0.3f);
    // The uses are 4 and 10 away from 10. The expected factors are those distances over 20, 0.2
    // and 0.5, multiplied with each other.
    EXPECT_FLOAT_EQ(ReuseFactor(other, {}, {used(other, 14), used(other, 0)}, 0, 10, 0), 0.2f * 0.5f);
    // L is not in a set with this file, so its use takes nothing off, although the times are
    // equal.
    EXPECT_FLOAT_EQ(ReuseFactor(other, {}, {used(L, 10)}, 0, 10, 0), 1.0f);
}

}  // namespace
