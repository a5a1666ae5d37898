// The layout records of delivered files, by layout code and by channel count.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "delivery/SpeakerLayout.h"

TEST(SpeakerLayout, EachCodeGivesItsRow) {
    struct Case {
        int32_t code;
        const char* name;
        uint32_t mask;
        size_t channels;
        bool ambisonic, extensible;
    } cases[] = {{0, "Stereo", 0x3, 2, false, true},  {1, "5.1", 0x3F, 6, false, true},
                 {2, "7.1.4", 0x2D63F, 12, false, true}, {3, "AmbiX", 0, 4, true, true},
                 {4, "7.1", 0x63F, 8, false, true},   {7, "Stereo", 0x3, 2, false, true},
                 {-1, "Stereo", 0x3, 2, false, true}};
    for (const Case& c : cases) {
        const SpeakerLayout layout = MakeSpeakerLayout(c.code);
        EXPECT_EQ(std::string(layout.name), c.name) << c.code;
        EXPECT_EQ(layout.channelMask, c.mask) << c.code;
        EXPECT_EQ(layout.roles.size(), c.channels) << c.code;
        EXPECT_EQ(layout.ambisonic, c.ambisonic) << c.code;
        EXPECT_EQ(layout.extensible, c.extensible) << c.code;
    }
    EXPECT_EQ(MakeSpeakerLayout(1).roles, (std::vector<int32_t>{0, 1, 2, 3, 4, 5}));
    EXPECT_EQ(MakeSpeakerLayout(2).roles.back(), 11);
    EXPECT_EQ(MakeSpeakerLayout(3).roles, (std::vector<int32_t>{12, 12, 12, 12}));
}

TEST(SpeakerLayout, RecordIsACopyTheTableKeeps) {
    SpeakerLayout layout = MakeSpeakerLayout(1);
    layout.roles.clear();
    layout.channelMask = 0;
    EXPECT_EQ(MakeSpeakerLayout(1).roles.size(), 6u);
    EXPECT_EQ(LayoutChannelList(1).channelMask, 0x3Fu);
}

TEST(SpeakerLayout, ChannelCountChoosesTheMultichannelLayout) {
    const int cases[][2] = {{1, 1}, {6, 1}, {7, 1}, {8, 4}, {11, 4}, {12, 2}, {16, 2}};
    for (const auto& c : cases) EXPECT_EQ(LayoutCodeForChannels(c[0]), c[1]) << c[0];
}
