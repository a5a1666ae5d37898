// The mount table read for a session's volume: lines as the kernel writes
// them, the longest mount point holding a path, and the folded volume tag.
#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

#include "platform/Mounts.h"

namespace {

// Lines shaped like /proc/self/mountinfo, a space in one mount point.
const char* kMountTableText =
    "22 1 259:2 / / rw,relatime shared:1 - ext4 /dev/nvme0n1p2 rw\n"
    "40 22 0:35 / /home rw,relatime shared:20 - ext4 /dev/nvme0n1p3 rw\n"
    "44 40 0:37 / /home rw shared:23 - tmpfs tmpfs rw\n"
    "41 44 8:17 / /home/ed/Sound\\040Library rw,nosuid shared:21 - exfat /dev/sdb1 rw\n"
    "42 22 0:36 / /homes rw shared:22 - tmpfs tmpfs rw\n"
    "garbage line\n"
    "43 22 nodevice / /broken rw - tmpfs tmpfs rw\n";

// Seven lines go in and five entries come out: "garbage line" lacks the fields and "nodevice" is
// no major:minor pair, so both are dropped without ending the parse. Table order is kept, so index
// 3 is the exfat line, whose octal escape \040 reads as a space.
TEST(MountsTest, TheMountTableReadsWithItsEscapes) {
    const std::vector<Platform::MountEntry> mounts = Platform::ParseMountInfo(kMountTableText);
    // The count is asserted because the indexing below would run past the end of a shorter vector.
    ASSERT_EQ(mounts.size(), 5u);
    EXPECT_EQ(mounts[0].mountPoint, "/");
    EXPECT_EQ(mounts[0].major, 259u);
    EXPECT_EQ(mounts[0].minor, 2u);
    EXPECT_EQ(mounts[3].mountPoint, "/home/ed/Sound Library");
    EXPECT_EQ(mounts[3].major, 8u);
    EXPECT_EQ(mounts[3].minor, 17u);
}

// A mount point matches when it equals the path or is followed there by a slash. "/homesick"
// starts with the letters of "/home" but falls back to "/", while "/homes/x" belongs to "/homes".
TEST(MountsTest, TheLongestWholeComponentPrefixHoldsThePath) {
    const std::vector<Platform::MountEntry> mounts = Platform::ParseMountInfo(kMountTableText);
    // The minor number tells apart mounts that share a point: /home is listed first as 0:35 and
    // then as 0:37, and a check on the name alone would pass for either.
    struct Case {
        const char* path;
        const char* mount;
        unsigned minor;
    };
    const Case cases[] = {
        {"/home/ed/Sound Library/Film", "/home/ed/Sound Library", 17},
        {"/home/ed/Sound Library", "/home/ed/Sound Library", 17},
        {"/home/ed/Sound Libraryx", "/home", 37},  // the later mount over /home counts
        {"/homes/x", "/homes", 36},
        {"/homesick", "/", 2},
        {"/", "/", 2},
    };
    for (const Case& c : cases) {
        const Platform::MountEntry* m = Platform::MountContaining(mounts, c.path);
        ASSERT_NE(m, nullptr) << c.path;
        EXPECT_EQ(m->mountPoint, c.mount) << c.path;
        EXPECT_EQ(m->minor, c.minor) << c.path;
    }
    // This table has no root entry, so nothing holds /srv/x and the answer is null, not the
    // nearest mount.
    EXPECT_EQ(Platform::MountContaining(Platform::ParseMountInfo(
                                            "40 22 0:35 / /home rw - ext4 /dev/x rw\n"),
                                        "/srv/x"),
              nullptr);
}

// The order of the lines carries the meaning here: a mount covers those listed before it whose
// point is the same or lies below its own. Length decides only among the mounts left uncovered.
TEST(MountsTest, AMountHiddenByALaterMountAtOrAboveItsPointIsSkipped) {
    // /mnt/a mounted, then /mnt mounted over it: /mnt/a is no longer reachable.
    const std::vector<Platform::MountEntry> mounts = Platform::ParseMountInfo(
        "22 1 259:2 / / rw - ext4 /dev/root rw\n"
        "50 22 8:1 / /mnt/a rw - ext4 /dev/sda1 rw\n"
        "51 22 8:2 / /mnt/b rw - ext4 /dev/sdb1 rw\n"
        "52 22 0:40 / /mnt rw - tmpfs tmpfs rw\n"
        "53 52 8:3 / /mnt/b rw - ext4 /dev/sdc1 rw\n"
        "54 22 8:4 / /mnt/bb rw - ext4 /dev/sdd1 rw\n"
        "55 22 8:5 / /srv/media rw - ext4 /dev/sde1 rw\n"
        "56 22 0:41 / /srv/media/x rw - tmpfs tmpfs rw\n");
    struct Case {
        const char* path;
        const char* mount;
        unsigned minor;
    };
    // For /mnt/a/Film the longest match is /mnt/a (8:1), but /mnt (0:40) comes later in the table
    // and covers it, so minor 40 is expected. /mnt/b is listed on both sides of /mnt, and the
    // second listing, 8:3, wins over the covered 8:2.
    const Case cases[] = {
        {"/mnt/a/Film", "/mnt", 40},      // hidden by the later /mnt
        {"/mnt/a", "/mnt", 40},
        {"/mnt/b/Film", "/mnt/b", 3},     // mounted again after /mnt
        {"/mnt/bb/Film", "/mnt/bb", 4},   // not below /mnt/b
        {"/srv/media/Film", "/srv/media", 5},  // a later deeper mount hides nothing above it
        {"/srv/media/x/Film", "/srv/media/x", 41},
    };
    for (const Case& c : cases) {
        const Platform::MountEntry* m = Platform::MountContaining(mounts, c.path);
        // The null check is an ASSERT because the next lines read through the pointer.
        ASSERT_NE(m, nullptr) << c.path;
        EXPECT_EQ(m->mountPoint, c.mount) << c.path;
        EXPECT_EQ(m->minor, c.minor) << c.path;
    }
    // A later root mount hides everything before it.
    const std::vector<Platform::MountEntry> overRoot = Platform::ParseMountInfo(
        "50 1 8:1 / /mnt/a rw - ext4 /dev/sda1 rw\n"
        "51 1 0:42 / / rw - tmpfs tmpfs rw\n");
    // /mnt/a is the longer match, yet the root mounted after it covers it, so the answer is 0:42
    // and not 8:1.
    const Platform::MountEntry* m = Platform::MountContaining(overRoot, "/mnt/a/Film");
    ASSERT_NE(m, nullptr);
    EXPECT_EQ(m->minor, 42u);
}

// The fold brings the two 32-bit halves of the id together: 1 and 2 give 3, and an id with one
// half zero comes back as the other half. In labels, \x with two hex digits becomes one byte, and
// a sequence with other characters, such as \xZZ, stays as written.
TEST(MountsTest, TagsFoldAndLabelsDecode) {
    EXPECT_EQ(Platform::FoldFsid(0x0000000100000002ULL), 3u);
    EXPECT_EQ(Platform::FoldFsid(0xABCD123400000000ULL), 0xABCD1234u);
    EXPECT_EQ(Platform::FoldFsid(0x12345678u), 0x12345678u);
    EXPECT_EQ(Platform::DecodeLabelName("Sound\\x20Library"), "Sound Library");
    EXPECT_EQ(Platform::DecodeLabelName("A\\x2fB\\xZZ"), "A/B\\xZZ");
    EXPECT_EQ(Platform::DecodeLabelName("plain"), "plain");
}

// The real table differs from machine to machine, so this compares two routes to one answer:
// FindMountOf on the path, and a lookup in the table parsed here.
TEST(MountsTest, TheRunningSystemsTableHoldsEveryFolder) {
    std::ifstream table("/proc/self/mountinfo");
    ASSERT_TRUE(table);
    std::ostringstream text;
    text << table.rdbuf();
    const std::vector<Platform::MountEntry> mounts = Platform::ParseMountInfo(text.str());
    ASSERT_FALSE(mounts.empty());
    // The kernel lists mount points with symbolic links resolved, so the temporary folder is made
    // canonical before it is looked up.
    const std::string temp = std::filesystem::canonical(std::filesystem::temp_directory_path()).string();
    ASSERT_NE(Platform::MountContaining(mounts, temp), nullptr);
    Platform::MountOfPath found;
    ASSERT_TRUE(Platform::FindMountOf(temp, found));
    EXPECT_EQ(found.mountPoint, Platform::MountContaining(mounts, temp)->mountPoint);
}

TEST(MountsTest, AbsolutePathsResolveTheParentOnly) {
    // The base is canonical, as the expected strings below must equal resolved paths; the process
    // id keeps runs side by side out of each other's folder.
    const std::filesystem::path dir =
        std::filesystem::canonical(std::filesystem::temp_directory_path()) / ("tl_mounts_" + std::to_string(getpid()));
    std::filesystem::create_directories(dir / "Film");
    std::string absolute;
    // New.ptx is never created: the last name may be missing, as for a file about to be saved. Its
    // parent is resolved, which turns Film/../Film into Film.
    ASSERT_TRUE(Platform::AbsolutePathOf((dir / "Film" / ".." / "Film" / "New.ptx").string(), absolute));
    EXPECT_EQ(absolute, (dir / "Film" / "New.ptx").string());
    // Here the parent itself is missing, so there is nothing to resolve and the call fails.
    EXPECT_FALSE(Platform::AbsolutePathOf((dir / "Gone" / "New.ptx").string(), absolute));
    EXPECT_FALSE(Platform::AbsolutePathOf("", absolute));
    // A file's name in place of a folder does not resolve.
    std::ofstream(dir / "take.wav") << "RIFF";
    EXPECT_FALSE(Platform::AbsolutePathOf((dir / "take.wav" / "Film.ptx").string(), absolute));
    // The parent is the root, which already ends in a slash; joining must not give "//New.ptx".
    ASSERT_TRUE(Platform::AbsolutePathOf("/New.ptx", absolute));
    EXPECT_EQ(absolute, "/New.ptx");
    std::filesystem::remove_all(dir);
}

}  // namespace
