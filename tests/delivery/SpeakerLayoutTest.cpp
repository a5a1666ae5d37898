// The layout records of delivered files, by layout code and by channel count.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "delivery/SpeakerLayout.h"

#include <cmath>

#include "engine/SpeakerGains.h"
#include "library/ChannelRoles.h"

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
    // A file lists the rears (back bits) before the sides (side bits).
    EXPECT_EQ(MakeSpeakerLayout(4).roles, (std::vector<int32_t>{0, 1, 2, 3, 6, 7, 4, 5}));
    EXPECT_EQ(MakeSpeakerLayout(2).roles, (std::vector<int32_t>{0, 1, 2, 3, 6, 7, 4, 5, 8, 9, 10, 11}));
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

// The mask's bits in ascending order name a file's channels: each must be
// the bit of the speaker the channel list, the track names and the panner
// give that channel, so a stage that routes by the mask hears the same room.
TEST(SpeakerLayout, EachChannelsMaskBitIsTheBitOfItsOwnSpeaker) {
    constexpr uint32_t kBackBits = 0x10 | 0x20, kSideBits = 0x200 | 0x400;
    for (int32_t code : {kLayoutCode51, kLayoutCode71, kLayoutCode714}) {
        const SpeakerLayout layout = MakeSpeakerLayout(code);
        std::vector<uint32_t> bits;
        for (uint32_t bit = 1; bit != 0; bit <<= 1)
            if ((layout.channelMask & bit) != 0) bits.push_back(bit);
        ASSERT_EQ(bits.size(), layout.roles.size()) << layout.name;
        const std::vector<std::string> names = LayoutTrackNames(layout);
        const bool sidesAndRears = (layout.channelMask & kSideBits) != 0;
        for (size_t c = 0; c < bits.size(); ++c) {
            const SpeakerRecord* speaker = SpeakerOfRole(layout.roles[c]);
            ASSERT_NE(speaker, nullptr);
            EXPECT_EQ(names[c], speaker->name) << layout.name << " " << c;
            EXPECT_EQ(ChannelRoleFromWord(names[c]), layout.roles[c]) << layout.name << " " << c;
            // 5.1 files its surrounds under the back bits; a layout with sides and rears gives each its own.
            const float away = std::fabs(speaker->azimuthDegrees);
            if (sidesAndRears) {
                EXPECT_EQ(bits[c], speaker->maskBit) << layout.name << " channel " << c;
            }
            if ((bits[c] & kBackBits) != 0) {
                EXPECT_GT(away, sidesAndRears ? 120.0f : 90.0f) << layout.name << " the back bits stand behind";
            }
            if ((bits[c] & kSideBits) != 0) {
                EXPECT_LE(away, 120.0f) << layout.name << " the side bits are the sides";
            }
        }
        // The panner sends a sound from 150 degrees left to the channel the mask calls back left.
        std::vector<float> gains;
        const float deg = 3.14159265f / 180.0f;
        SpeakerGainsForAngle(150.0f * deg, 0.0f, layout.roles, gains);
        size_t loudest = 0;
        for (size_t c = 0; c < gains.size(); ++c)
            if (gains[c] > gains[loudest]) loudest = c;
        EXPECT_EQ(bits[loudest], 0x10u) << layout.name;
        if (sidesAndRears) {
            SpeakerGainsForAngle(-110.0f * deg, 0.0f, layout.roles, gains);
            const size_t side = size_t(std::max_element(gains.begin(), gains.end()) - gains.begin());
            EXPECT_EQ(bits[side], 0x400u) << layout.name << ": 110 degrees right is side right";
        }
    }
}

TEST(SpeakerLayout, LoudnessWeightsFollowWhereEachSpeakerStands) {
    // 1.41 from 60 to 120 degrees either side at ear level, the LFE left out, 1 elsewhere.
    const double expected[] = {1.0, 1.0, 1.0, 0.0, 1.41, 1.41, 1.0, 1.0, 1.0, 1.0, 1.0, 1.0};
    for (int32_t role = kRoleL; role < kRoleNone; ++role)
        EXPECT_DOUBLE_EQ(LoudnessWeightOfRole(role), expected[role]) << ChannelRoleName(role);
    EXPECT_DOUBLE_EQ(LoudnessWeightAt(60.0, 0.0), 1.41);
    EXPECT_DOUBLE_EQ(LoudnessWeightAt(-120.0, 29.0), 1.41);
    EXPECT_DOUBLE_EQ(LoudnessWeightAt(59.0, 0.0), 1.0);
    EXPECT_DOUBLE_EQ(LoudnessWeightAt(121.0, 0.0), 1.0);
    EXPECT_DOUBLE_EQ(LoudnessWeightAt(90.0, 30.0), 1.0);
    EXPECT_DOUBLE_EQ(LoudnessWeightOfRole(kRoleNone), 1.0);
}
