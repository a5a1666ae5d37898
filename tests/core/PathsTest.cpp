#include "core/Paths.h"

#include <gtest/gtest.h>
#include <string>
#include <utility>

TEST(Paths, IsAbsolutePath) {
    // A drive letter counts only with a separator after it, so "C:foo" is relative, and so is
    // "\foo", which names no drive.
    struct Case {
        const char* path;
        bool absolute;
    } cases[] = {
        {"", false},          {"C:", false},           {"C:foo", false},       {"C:\\foo", true},
        {"d:/foo", true},     {"\\\\server\\share", true}, {"//server/share", true}, {"\\\\?\\C:\\x", true},
        {"/home/x", true},    {"relative/x", false},   {"\\foo", false},       {"1:\\foo", false},
    };
    for (const Case& c : cases) EXPECT_EQ(IsAbsolutePath(c.path), c.absolute) << c.path;
}

TEST(Paths, RelativePathLongAware) {
    struct Case {
        const char* path;
        const char* base;
        const char* rel;
    } cases[] = {
        {"C:\\proj\\Audio\\a.wav", "C:\\proj", "Audio/a.wav"},
        {"c:/proj/Audio/a.wav", "C:\\proj\\", "Audio/a.wav"},
        {"\\\\?\\C:\\proj\\Audio\\a.wav", "\\\\?\\C:\\proj", "Audio/a.wav"},
        {"\\\\?\\C:\\proj\\Audio\\a.wav", "C:\\proj", ""},
        {"C:\\proj", "C:\\proj", "."},
        {"C:\\other\\x", "C:\\proj\\sub", "../../other/x"},
        {"D:\\proj\\x", "C:\\proj", ""},
        {"proj\\x", "C:\\proj", ""},
        {"/home/u/p/a.wav", "/home/u", "p/a.wav"},
        {"/home/u", "/home/u/p/..", "."},
        {"/a", "/a/../..", ""},
        {"\\\\srv\\share\\x", "\\\\srv\\share", "x"},
        {"\\\\srv\\share\\x", "\\\\other\\share", ""},
        {"/a/C:/x", "/a", ""},
        {"a/b", "a", "b"},
    };
    for (const Case& c : cases) EXPECT_EQ(RelativePathLongAware(c.path, c.base), c.rel) << c.path << " from " << c.base;
}

TEST(Paths, IsPathInside) {
    // A folder is not inside itself, with or without a trailing separator.
    EXPECT_FALSE(IsPathInside("/p/lib", "/p/lib"));
    EXPECT_FALSE(IsPathInside("/p/lib/", "/p/lib"));
    EXPECT_TRUE(IsPathInside("/p/lib/a.wav", "/p/lib"));
    EXPECT_TRUE(IsPathInside("C:\\lib\\sub\\a.wav", "C:\\lib"));
    // A shared text prefix is not enough: "lib2" starts with "lib" but is a sibling.
    EXPECT_FALSE(IsPathInside("/p/lib2", "/p/lib"));
    EXPECT_FALSE(IsPathInside("/p/other", "/p/lib"));
    EXPECT_FALSE(IsPathInside("lib/a", "/p/lib"));
}

TEST(Paths, SmallRules) {
    // The root keeps its separator, since stripping it would leave an empty path, which is not
    // absolute.
    EXPECT_EQ(StripTrailingSeparators("/"), "/");
    EXPECT_EQ(StripTrailingSeparators("C:\\lib\\\\"), "C:\\lib");
    EXPECT_EQ(StripTrailingSeparators("a/\\/"), "a");
    EXPECT_EQ(MembersFilePath("/x/a.wav"), "/x/a.wav.members");
    const std::pair<const char*, const char*> folders[] = {
        {"/films/reel 1/a.aaf", "/films/reel 1"}, {"/films//a.aaf", "/films"}, {"/a.aaf", "/"},
        {"C:\\films\\a.aaf", "C:\\films"},   {"a.aaf", ""},               {"", ""}};
    for (const auto& [path, folder] : folders) EXPECT_EQ(FolderOfPath(path), folder) << path;
    EXPECT_FALSE(LooksLikePath(""));
    EXPECT_FALSE(LooksLikePath("plain"));
    EXPECT_TRUE(LooksLikePath("a/b\tc"));
    EXPECT_TRUE(LooksLikePath("C:\\x"));
    EXPECT_FALSE(LooksLikePath("a/b\nc"));
    EXPECT_EQ(JoinPath("/proj", "Audio/a.wav"), "/proj/Audio/a.wav");
    EXPECT_EQ(JoinPath("/proj/", "a.wav"), "/proj/a.wav");
    // An absolute second part replaces the base instead of being appended.
    EXPECT_EQ(JoinPath("/proj", "D:\\sfx\\a.wav"), "D:\\sfx\\a.wav");
    EXPECT_EQ(JoinPath("/proj", "\\\\srv\\x"), "\\\\srv\\x");
    EXPECT_EQ(JoinPath("/proj", "/abs"), "/abs");
    EXPECT_EQ(JoinPath("", "rel"), "rel");
}

TEST(Paths, SanitizeLibraryFileName) {
    std::string longName;
    // Two bytes per character, so a cut at a byte limit can land inside one.
    for (int i = 0; i < 200; ++i) longName += "\xC3\xA9";
    struct Case {
        std::string in, out;
    } cases[] = {
        {" . .. ", ""},       {"com1.x", "_com1.x"}, {"Aux", "_Aux"},      {"console", "console"},
        {"a..b", "a.b"},      {"a....b", "a.b"},     {"a/b:c*?\"<>|", "a_b_c______"},
        {"x\x01y\x7f", "xy"}, {"lpt0", "lpt0"},      {"LPT9.lib", "_LPT9.lib"}, {" .Sfx. ", "Sfx"},
        {longName, longName.substr(0, 120)},         {"a" + longName, "a" + longName.substr(0, 118)},
    };
    // The limit is 120 bytes without splitting a character: 60 two-byte characters fit exactly,
    // but after a leading "a" only 59 do, 119 bytes in all.
    for (const Case& c : cases) EXPECT_EQ(SanitizeLibraryFileName(c.in), c.out) << c.in;
}
