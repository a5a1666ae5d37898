#include <gtest/gtest.h>

#include "platform/FileDialogHooks.h"

TEST(FileDialogRulesTest, ExtensionListBecomesOnePattern) {
    struct Case {
        const char* extensions;
        const char* pattern;
    } cases[] = {{" wav , ,aif", "*.wav;*.aif"}, {"wav", "*.wav"}, {"\twav\t,,\n", "*.wav"}, {" , ,", ""}, {"", ""}};
    for (const Case& c : cases) EXPECT_EQ(FileDialogPattern(c.extensions), c.pattern) << c.extensions;
    EXPECT_EQ(FileDialogPattern(std::string(70, 'x')), "*." + std::string(63, 'x'));
}

TEST(FileDialogRulesTest, ExportProposesTheProjectStem) {
    struct Case {
        const char* path;
        const char* name;
    } cases[] = {{"/films/Reel 3.v2.qxproj", "Reel 3.v2"}, {"C:\\films\\Reel 4.qxproj", "Reel 4"},
                 {"/films/.hidden", ".hidden"},           {"/films/take.2/notes", "notes"},
                 {"", "Untitled"},                        {"Reel", "Reel"}};
    for (const Case& c : cases) EXPECT_EQ(ExportNameProposal(c.path), c.name) << c.path;
}
