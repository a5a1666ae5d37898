/*
 * Checks how mono WAV files that belong together become one multichannel WAV. Small members are
 * written to a temporary directory and joined, and the result is read back as raw bytes, through
 * libsndfile and through the sidecar that lists its members. The direct path takes an explicit
 * folder and judges from the files on disk whether an earlier result can be reused, while the
 * on-demand path uses a process-wide folder setting and a cache. Both raise one process-wide count
 * of written files, so tests compare it with a value taken beforehand.
 */
#include "library/MultichannelJoin.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <thread>

#include "core/Paths.h"
#include "core/TextUtil.h"
#include "tests/library/WavFixture.h"

namespace {
using libtest::ReadFile;
using libtest::TempDir;

// The folder is a process-wide setting, so the guard holds it for one scope and replaces it on the
// way out, before an earlier declared TempDir is destroyed.
struct FolderGuard {
    explicit FolderGuard(const std::string& folder) { SetMultichannelFolder(folder); }
    ~FolderGuard() { SetMultichannelFolder(""); }
};

// A mono member of 100 frames whose samples all hold level.
ChannelMember Member(const TempDir& dir, const std::string& name, int32_t channel, float level = 0.0f,
                     int format = SF_FORMAT_WAV | SF_FORMAT_PCM_16, int frames = 100) {
    const std::string path = dir.File(name);
    // EXPECT is used because the fatal ASSERT macros need a function returning void. Writing the
    // same name twice replaces the earlier file, which the reuse test depends on.
    EXPECT_TRUE(wavfixture::WriteSignal(path, 1, 48000, frames, [level](int64_t, int) { return level; }, {}, format));
    return ChannelMember{path, "id" + std::to_string(channel), channel};
}

// Walks the RIFF chunks to read the speaker mask as stored, or gives 0 without a fmt chunk. It has
// meaning only for the extensible form, since shorter ones end before the mask.
uint32_t FormatMask(const std::string& path) {
    const std::string bytes = ReadFile(path);
    for (size_t at = 12; at + 8 <= bytes.size();) {
        uint32_t size = 0;
        for (int i = 3; i >= 0; --i) size = size << 8 | uint8_t(bytes[at + 4 + size_t(i)]);
        if (bytes.compare(at, 4, "fmt ") == 0) {
            uint32_t mask = 0;
            // The mask sits 20 bytes into the chunk body, and the body starts 8 bytes after the
            // tag, hence 28.
            for (int i = 3; i >= 0; --i) mask = mask << 8 | uint8_t(bytes[at + 28 + size_t(i)]);
            return mask;
        }
        // Chunks are padded to an even length that the size leaves out: a body of 5 bytes moves on
        // by 8 + 5 + 1 = 14.
        at += 8 + size + (size & 1);
    }
    return 0;
}

std::string Join(const std::vector<ChannelMember>& members, const std::string& folder, std::string& error,
                 const std::string& name = "Door", const std::atomic<bool>* cancel = nullptr) {
    return JoinMultichannelWav(members, folder, name, error, cancel);
}
}  // namespace

TEST(MultichannelJoin, WritesChannelsInSpeakerOrderWithMaskAndSidecar) {
    TempDir dir;
    const std::vector<ChannelMember> members = {Member(dir, "Door.R.wav", 1, 0.5f), Member(dir, "Door.L.wav", 0, 0.25f)};
    std::string error = "stale";
    const std::string joined = Join(members, dir.File("mc"), error);
    ASSERT_FALSE(joined.empty()) << error;
    EXPECT_TRUE(error.empty());
    // The folder name is the key of the set in speaker order, so channel 0, which is members[1],
    // is listed first.
    EXPECT_EQ(joined, dir.File("mc/" + MemberSetKey({members[1], members[0]}) + "/Door.wav"));
    EXPECT_EQ(FormatMask(joined), 0x3u);

    wavfixture::OpenSoundFile file(joined);
    ASSERT_TRUE(file.handle);
    EXPECT_EQ(file.info.channels, 2);
    EXPECT_EQ(file.info.frames, 100);
    EXPECT_EQ(file.info.format, SF_FORMAT_WAVEX | SF_FORMAT_PCM_16);
    float frame[2];
    ASSERT_EQ(sf_readf_float(file.handle, frame, 1), 1);
    EXPECT_FLOAT_EQ(frame[0], 0.25f);
    EXPECT_FLOAT_EQ(frame[1], 0.5f);

    EXPECT_EQ(ReadFile(MembersFilePath(joined)),
              "0\tid0\t" + members[1].path + "\r\n1\tid1\t" + members[0].path + "\r\n");
    const std::vector<ChannelMember> listed = LoadMembersSidecar(joined);
    ASSERT_EQ(listed.size(), 2u);
    EXPECT_EQ(listed[0].fileId, "id0");
    EXPECT_FALSE(std::filesystem::exists(joined + ".part"));
}

TEST(MultichannelJoin, MasksOfSurroundSets) {
    struct Case {
        std::vector<int32_t> channels;
        uint32_t mask;
        int32_t lastChannel;
    };
    // Channel numbers are not mask bits. Channels 0 to 3 give 0x0F, 6 and 7 give 0x30, and 4 and 5
    // give 0x600, together 0x63F. A WAV stores its channels by rising mask bit, which is why the
    // eight-channel set ends with channel 5 and not 7.
    const Case cases[] = {
        {{0, 1, 2, 3, 6, 7}, 0x3F, 7},
        {{0, 1, 2, 3, 4, 5}, 0x60F, 5},
        {{0, 1, 2, 3, 6, 7, 4, 5}, 0x63F, 5},
    };
    for (const Case& c : cases) {
        TempDir dir;
        std::vector<ChannelMember> members;
        for (int32_t ch : c.channels) members.push_back(Member(dir, "Amb." + std::to_string(ch) + ".wav", ch));
        std::string error;
        const std::string joined = Join(members, dir.File("mc"), error, "Amb");
        ASSERT_FALSE(joined.empty()) << error;
        EXPECT_EQ(FormatMask(joined), c.mask);
        EXPECT_EQ(LoadMembersSidecar(joined).back().channel, c.lastChannel);
    }
}

TEST(MultichannelJoin, RefusesSetsItCannotJoin) {
    TempDir dir;
    const ChannelMember left = Member(dir, "L.wav", 0);
    const ChannelMember right = Member(dir, "R.wav", 1);
    ChannelMember stereo = Member(dir, "S.wav", 1);
    ASSERT_TRUE(wavfixture::WriteSignal(stereo.path, 2, 48000, 100, [](int64_t, int) { return 0.0f; }));
    const ChannelMember longer = Member(dir, "Long.wav", 1, 0.0f, SF_FORMAT_WAV | SF_FORMAT_PCM_16, 101);
    // Both empty files agree in rate and length, so the refusal comes from the length of zero
    // itself.
    ChannelMember empty = Member(dir, "EmptyL.wav", 0, 0.0f, SF_FORMAT_WAV | SF_FORMAT_PCM_16, 0);
    ChannelMember emptyR = Member(dir, "EmptyR.wav", 1, 0.0f, SF_FORMAT_WAV | SF_FORMAT_PCM_16, 0);
    std::vector<ChannelMember> seventeen(17, left);
    // Channels stay within 0 to 11 but repeat from the thirteenth member on. The expected error is
    // the one for the count, so the count has to be judged before repeated channels.
    for (int i = 0; i < 17; ++i) seventeen[size_t(i)].channel = i % 12;

    struct Case {
        std::vector<ChannelMember> members;
        std::string error;
    };
    const Case cases[] = {
        {{left, ChannelMember{right.path, "", 0}}, "not a speaker layout"},
        {{left, ChannelMember{right.path, "", 12}}, "not a speaker layout"},
        {{left}, "not a multichannel set"},
        {seventeen, "not a multichannel set"},
        {{left, ChannelMember{dir.File("Gone.wav"), "", 1}}, "could not open Gone.wav"},
        {{left, stereo}, "a member is not mono"},
        {{left, longer}, "the members differ in rate or length"},
        {{empty, emptyR}, "empty"},
    };
    for (const Case& c : cases) {
        std::string error;
        EXPECT_EQ(Join(c.members, dir.File("mc"), error), "");
        EXPECT_EQ(error, c.error);
    }
    // Each refusal has to come before the output folder is made.
    EXPECT_FALSE(std::filesystem::exists(dir.File("mc")));
}

TEST(MultichannelJoin, NamesEncodingsAndCancel) {
    TempDir dir;
    // 8-bit members come out as 24-bit, unlike 16-bit ones, which keep their depth in the first
    // test.
    const std::vector<ChannelMember> bytes = {Member(dir, "B.L.wav", 0, 0.0f, SF_FORMAT_WAV | SF_FORMAT_PCM_U8),
                                              Member(dir, "B.R.wav", 1, 0.0f, SF_FORMAT_WAV | SF_FORMAT_PCM_U8)};
    std::string error;
    const std::string joined = Join(bytes, dir.File("mc"), error, "A/B:C\\D");
    ASSERT_FALSE(joined.empty()) << error;
    EXPECT_EQ(FileNameFromPath(joined), "A_B_C_D.wav");
    EXPECT_EQ(wavfixture::OpenSoundFile(joined).info.format, SF_FORMAT_WAVEX | SF_FORMAT_PCM_24);
    EXPECT_EQ(FileNameFromPath(Join(bytes, dir.File("mc2"), error, "")), "Multichannel.wav");

    const std::vector<ChannelMember> floats = {Member(dir, "F.L.wav", 0, 0.0f, SF_FORMAT_WAV | SF_FORMAT_FLOAT),
                                               Member(dir, "F.R.wav", 1, 0.0f, SF_FORMAT_WAV | SF_FORMAT_FLOAT)};
    EXPECT_EQ(wavfixture::OpenSoundFile(Join(floats, dir.File("mc"), error)).info.format,
              SF_FORMAT_WAVEX | SF_FORMAT_FLOAT);

    // The flag is set before the call, so the join stops without a result. Its folder already
    // exists by then, and is_empty throws for a missing path, so the last check covers both the
    // folder and the absence of a partial file.
    const std::atomic<bool> cancel{true};
    const std::vector<ChannelMember> other = {Member(dir, "C.L.wav", 0), Member(dir, "C.R.wav", 1)};
    EXPECT_EQ(Join(other, dir.File("mc"), error, "C", &cancel), "");
    EXPECT_EQ(error, "cancelled");
    const std::string folder = dir.File("mc/" + MemberSetKey(other));
    EXPECT_TRUE(std::filesystem::is_empty(folder));
}

TEST(MultichannelJoin, ReusesOnlyACompleteJoinOfTheSameFiles) {
    TempDir dir;
    std::vector<ChannelMember> members = {Member(dir, "D.L.wav", 0), Member(dir, "D.R.wav", 1)};
    std::string error;
    const int64_t written = detail::JoinedFilesWritten();
    const std::string first = Join(members, dir.File("mc"), error);
    ASSERT_FALSE(first.empty());
    EXPECT_EQ(Join(members, dir.File("mc"), error), first);
    EXPECT_EQ(detail::JoinedFilesWritten(), written + 1);

    // A joined file without its sidecar counts as unfinished. The next call writes both again at
    // the same path, which raises the count by one more.
    std::filesystem::remove(MembersFilePath(first));
    EXPECT_EQ(Join(members, dir.File("mc"), error), first);
    EXPECT_EQ(detail::JoinedFilesWritten(), written + 2);
    EXPECT_TRUE(std::filesystem::exists(MembersFilePath(first)));

    // A member written again (new size) lands in a new folder.
    members[1] = Member(dir, "D.R.wav", 1, 0.0f, SF_FORMAT_WAV | SF_FORMAT_PCM_24);
    // The right member's path is unchanged, but 24-bit samples take 3 bytes instead of 2, so the
    // file is larger and the key differs. The earlier join is left in place.
    const std::string second = Join(members, dir.File("mc"), error);
    EXPECT_NE(second, first);
    EXPECT_TRUE(std::filesystem::exists(first));
}

TEST(MultichannelJoin, OnDemandJoinsAreCachedAndWrittenOnce) {
    TempDir dir;
    // Long enough that two joins started together would overlap.
    const int frames = 480000;
    const std::vector<ChannelMember> members = {Member(dir, "Rain.L.wav", 0, 0.0f, SF_FORMAT_WAV | SF_FORMAT_PCM_16, frames),
                                                Member(dir, "Rain.R.wav", 1, 0.0f, SF_FORMAT_WAV | SF_FORMAT_PCM_16, frames)};
    std::string error;
    {
        FolderGuard none("");
        EXPECT_EQ(PrepareJoinedMultichannel(members, error), "");
        EXPECT_EQ(error, "no folder for it");
    }
    FolderGuard folder(dir.File("Multichannel"));
    const int64_t written = detail::JoinedFilesWritten();
    std::string results[2], errors[2];
    // Each thread has its own result and error string, and both threads are joined before these
    // are read. Whichever caller comes second must get the same path without a second write.
    std::thread a([&] { results[0] = PrepareJoinedMultichannel(members, errors[0]); });
    std::thread b([&] { results[1] = PrepareJoinedMultichannel(members, errors[1]); });
    a.join();
    b.join();
    ASSERT_FALSE(results[0].empty()) << errors[0];
    EXPECT_EQ(results[1], results[0]);
    EXPECT_EQ(FileNameFromPath(results[0]), "Rain.wav");
    EXPECT_EQ(detail::JoinedFilesWritten(), written + 1);

    // Served from the cache: a join would have written the missing sidecar again.
    std::filesystem::remove(MembersFilePath(results[0]));
    EXPECT_EQ(PrepareJoinedMultichannel(members, error), results[0]);
    EXPECT_FALSE(std::filesystem::exists(MembersFilePath(results[0])));
    EXPECT_EQ(detail::JoinedFilesWritten(), written + 1);

    // A cached file that is gone is joined again.
    std::filesystem::remove(results[0]);
    EXPECT_EQ(PrepareJoinedMultichannel(members, error), results[0]);
    EXPECT_EQ(detail::JoinedFilesWritten(), written + 2);
}

// Integer members are copied sample for sample; a float member among them
// keeps its level rather than being read as unscaled integers.
TEST(MultichannelJoin, SamplesComeThroughExactlyWhateverTheMembersEncoding) {
    TempDir dir;
    const float quarter = 0.25f, tiny = 1.0f / 8388608.0f;  // one step of 24 bits
    const std::vector<ChannelMember> ints = {
        Member(dir, "I.L.wav", 0, quarter, SF_FORMAT_WAV | SF_FORMAT_PCM_24),
        Member(dir, "I.R.wav", 1, -tiny, SF_FORMAT_WAV | SF_FORMAT_PCM_24)};
    const std::vector<ChannelMember> mixed = {
        Member(dir, "M.L.wav", 0, quarter, SF_FORMAT_WAV | SF_FORMAT_PCM_24),
        Member(dir, "M.R.wav", 1, 0.5f, SF_FORMAT_WAV | SF_FORMAT_FLOAT)};
    // Expected integers are left-justified in 32 bits: 0.25 is 0x20000000, 0.5 is 0x40000000, and
    // one negative 24-bit step is -1 * 256 = -256.
    struct Case {
        const std::vector<ChannelMember>* members;
        int right;  // the second channel as 32-bit integers
    } cases[] = {{&ints, -256}, {&mixed, 0x40000000}};
    for (const Case& c : cases) {
        std::string error;
        const std::string joined = Join(*c.members, dir.File("mc"), error);
        ASSERT_FALSE(joined.empty()) << error;
        wavfixture::OpenSoundFile f(joined);
        ASSERT_EQ(f.info.channels, 2);
        EXPECT_EQ(f.info.format & SF_FORMAT_SUBMASK, SF_FORMAT_PCM_24);
        std::vector<int> frames(size_t(f.info.frames) * 2);
        ASSERT_EQ(sf_readf_int(f.handle, frames.data(), f.info.frames), f.info.frames);
        EXPECT_EQ(frames[0], 0x20000000);
        EXPECT_EQ(frames[1], c.right);
        // Frames are interleaved, so the last value is the right channel of the last frame.
        EXPECT_EQ(frames[frames.size() - 1], c.right);
    }
}
