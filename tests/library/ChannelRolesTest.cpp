/*
 * Checks how the channels of a file get their speaker roles. ReadChannelMap works from the channel
 * mask or, failing that, from the channel count, order preference and interpretation mode;
 * ChannelFromName adds the iXML track names on top, and ChannelLayoutForCount turns the result
 * into a layout. The tests write small WAV files with or without a mask and names, and compare the
 * roles along with the flags that tell where they came from. Pure count rules are tested without a
 * file by passing a null handle.
 */
#include "library/ChannelRoles.h"

#include <gtest/gtest.h>

#include "tests/library/WavFixture.h"

using namespace wavfixture;

namespace {

using Roles = std::vector<int32_t>;

// Wraps each name in a NAME element. Names go in unescaped, so they must not contain characters
// that are special in XML.
std::string TrackNames(const std::vector<std::string>& names) {
    std::vector<std::string> tracks;
    for (const std::string& n : names) tracks.push_back("<NAME>" + n + "</NAME>");
    return IxmlTrackList(tracks);
}

}  // namespace

TEST(ChannelRoles, SixChannelsWithoutMask) {
    TempDir dir;
    WavSpec spec;
    spec.channels = 6;
    const std::string path = dir.File("six.wav");
    ASSERT_TRUE(WriteWav(path, spec));
    OpenSoundFile f(path);
    ASSERT_NE(f.handle, nullptr);

    // With no mask in the file the order argument decides where centre and LFE sit. The roles are
    // known either way, but fromFile stays false because they are only a convention.
    const ChannelRoles wave = ReadChannelMap(f.handle, 6, 0, kInterpretAuto);
    EXPECT_EQ(wave.roles, (Roles{kRoleL, kRoleR, kRoleC, kRoleLFE, kRoleLs, kRoleRs}));
    EXPECT_TRUE(wave.known);
    EXPECT_FALSE(wave.fromFile);
    EXPECT_EQ(ChannelLayoutForCount(6, wave), kLayout51);

    const ChannelRoles film = ReadChannelMap(f.handle, 6, kChannelOrderFilm, kInterpretAuto);
    EXPECT_EQ(film.roles, (Roles{kRoleL, kRoleC, kRoleR, kRoleLs, kRoleRs, kRoleLFE}));
    EXPECT_TRUE(film.known);
    EXPECT_FALSE(film.fromFile);
}

TEST(ChannelRoles, ChannelMaskAndRearToSide) {
    TempDir dir;
    WavSpec spec;
    spec.channels = 6;
    spec.format = SF_FORMAT_WAVEX | SF_FORMAT_PCM_16;
    // libsndfile writes these as the WAVE speaker bits front left, right and
    // centre, LFE, back left and back right (mask 0x3F).
    spec.channelMap = {SF_CHANNEL_MAP_LEFT, SF_CHANNEL_MAP_RIGHT,     SF_CHANNEL_MAP_CENTER,
                       SF_CHANNEL_MAP_LFE,  SF_CHANNEL_MAP_REAR_LEFT, SF_CHANNEL_MAP_REAR_RIGHT};
    const std::string path = dir.File("mask.wav");
    ASSERT_TRUE(WriteWav(path, spec));
    OpenSoundFile f(path);
    ASSERT_NE(f.handle, nullptr);

    // The film order is passed on purpose: a mask in the file wins, so the order has no effect.
    const ChannelRoles map = ReadChannelMap(f.handle, 6, kChannelOrderFilm, kInterpretAuto);
    EXPECT_EQ(map.roles, (Roles{kRoleL, kRoleR, kRoleC, kRoleLFE, kRoleLrs, kRoleRrs}));
    EXPECT_TRUE(map.known);
    EXPECT_TRUE(map.fromFile);

    // The same mask read through ChannelFromName turns the rear pair into the side pair, so that a
    // six-channel file matches the usual 5.1 roles. This still counts as coming from the file.
    const ChannelRoles named = ChannelFromName(f.handle, path, 6, kChannelOrderFilm, kInterpretAuto, nullptr);
    EXPECT_EQ(named.roles, (Roles{kRoleL, kRoleR, kRoleC, kRoleLFE, kRoleLs, kRoleRs}));
    EXPECT_TRUE(named.fromFile);
}

TEST(ChannelRoles, IxmlTrackNames) {
    const std::vector<int> kMaskLRCLfe = {SF_CHANNEL_MAP_LEFT, SF_CHANNEL_MAP_RIGHT, SF_CHANNEL_MAP_CENTER,
                                          SF_CHANNEL_MAP_LFE};
    const struct {
        std::vector<std::string> names;
        int mode;
        Roles roles;
        bool known, fromFile, ambisonic, discrete;
        // The default lets rows without a mask leave this field out.
        std::vector<int> map = {};  // a channel mask in the file; empty = none
    } cases[] = {
        {{"w", "X", "y", "Z"}, kInterpretAuto, Roles(4, kRoleNone), false, false, true, false},
        {{"Left", "Right", "Left Surround", "Right Surround"}, kInterpretAuto,
         {kRoleL, kRoleR, kRoleLs, kRoleRs}, true, true, false, false},
        {{"L", "L", "R", "C"}, kInterpretAuto, Roles(4, kRoleNone), false, false, false, true},
        // Outside the automatic mode the names are not trusted to rule the layout out.
        {{"L", "L", "R", "C"}, kInterpretSurround, {kRoleL, kRoleR, kRoleLs, kRoleRs}, true, false, false, false},
        {{"w", "x", "y", "z"}, kInterpretDiscrete, Roles(4, kRoleNone), false, false, false, true},
        // Usable names overrule the file's channel mask; unusable ones leave it standing.
        {{"Left", "Right", "Left Surround", "Right Surround"}, kInterpretAuto,
         {kRoleL, kRoleR, kRoleLs, kRoleRs}, true, true, false, false, kMaskLRCLfe},
        {{"L", "L", "R", "C"}, kInterpretAuto, {kRoleL, kRoleR, kRoleC, kRoleLFE}, true, true, false, false,
         kMaskLRCLfe},
    };
    TempDir dir;
    for (const auto& c : cases) {
        SCOPED_TRACE(TrackNames(c.names) + " mode " + std::to_string(c.mode));
        WavSpec spec;
        spec.channels = 4;
        spec.ixml = TrackNames(c.names);
        spec.channelMap = c.map;
        // The mask needs the extensible WAV format, so only the rows that have one switch to it.
        if (!c.map.empty()) spec.format = SF_FORMAT_WAVEX | SF_FORMAT_PCM_16;
        const std::string path = dir.File("tracks.wav");
        ASSERT_TRUE(WriteWav(path, spec));
        OpenSoundFile f(path);
        ASSERT_NE(f.handle, nullptr);
        // The old entry must disappear even in discrete mode, where the names are not read and the
        // list has to come back empty.
        std::vector<std::string> names = {"stale"};
        const ChannelRoles r = ChannelFromName(f.handle, path, 4, 0, c.mode, &names);
        EXPECT_EQ(r.roles, c.roles);
        EXPECT_EQ(r.known, c.known);
        EXPECT_EQ(r.fromFile, c.fromFile);
        EXPECT_EQ(r.ambisonic, c.ambisonic);
        EXPECT_EQ(r.discrete, c.discrete);
        EXPECT_EQ(names, c.mode == kInterpretDiscrete ? std::vector<std::string>{} : c.names);
    }
}

TEST(ChannelRoles, RoleWords) {
    const struct {
        const char* word;
        int32_t role;
    } cases[] = {
        {"Left-Surround", kRoleLs}, {"L.S.", kRoleLs}, {"FRONT LEFT", kRoleL}, {"Lfe1", kRoleLFE},
        {"sub", kRoleLFE},          {"BL", kRoleLrs},  {"Top Back Right", kRoleNone}, {"tbr", kRoleRtr},
        {"Centre", kRoleC},         {"", kRoleNone},   {"Rs", kRoleRs},       {"rear-right", kRoleRrs},
    };
    for (const auto& c : cases) EXPECT_EQ(ChannelRoleFromWord(c.word), c.role) << c.word;
}

TEST(ChannelRoles, FallbacksByCount) {
    const struct {
        int channels, order, mode;
        bool known, ambisonic, discrete;
        int layout;
    } cases[] = {
        {1, 0, kInterpretDiscrete, true, false, false, kLayoutMono},
        {1, 0, kInterpretAmbisonic, true, false, false, kLayoutMono},
        {2, 0, kInterpretAuto, true, false, false, kLayoutStereo},
        {2, 0, kInterpretDiscrete, false, false, true, kLayoutStereo},
        {3, 1, kInterpretAuto, true, false, false, kLayoutLCR},
        {4, 0, kInterpretAmbisonic, false, true, false, kLayoutAmbisonic},
        {5, 0, kInterpretAuto, true, false, false, kLayout50},
        {7, 0, kInterpretAuto, false, false, false, kLayoutChannels},
        {8, 1, kInterpretAuto, true, false, false, kLayout71},
        {9, 0, kInterpretAuto, false, true, false, kLayoutAmbisonic},
        {9, 0, kInterpretSurround, false, false, false, kLayoutChannels},
        {10, 1, kInterpretAuto, false, false, false, kLayoutChannels},
        {10, 2, kInterpretAuto, true, false, false, kLayout712},
        {12, 0, kInterpretAuto, true, false, false, kLayout714},
        {16, 0, kInterpretAuto, false, true, false, kLayoutAmbisonic},
        {0, 0, kInterpretAuto, false, false, false, kLayoutChannels},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::to_string(c.channels) + " channels, order " + std::to_string(c.order) + ", mode " +
                     std::to_string(c.mode));
        // A null handle means there is no mask to read, so only count, order and mode can decide.
        const ChannelRoles r = ReadChannelMap(nullptr, c.channels, c.order, c.mode);
        // The list has an entry for each channel even when no role is known, and is empty for zero
        // channels.
        EXPECT_EQ(r.roles.size(), size_t(std::max(c.channels, 0)));
        EXPECT_EQ(r.known, c.known);
        EXPECT_EQ(r.ambisonic, c.ambisonic);
        EXPECT_EQ(r.discrete, c.discrete);
        EXPECT_FALSE(r.fromFile);
        EXPECT_EQ(ChannelLayoutForCount(c.channels, r), c.layout);
    }
    EXPECT_EQ(ReadChannelMap(nullptr, 1, 0, kInterpretDiscrete).roles, Roles{kRoleC});
    EXPECT_EQ(ReadChannelMap(nullptr, 8, 1, kInterpretAuto).roles,
              (Roles{kRoleL, kRoleC, kRoleR, kRoleLs, kRoleRs, kRoleLrs, kRoleRrs, kRoleLFE}));
}

// Values outside 0 to 2 are moved to the nearest end, so -3 gives 0 and 7 gives 2.
TEST(ChannelRoles, OrderPreferenceIsClamped) {
    SetChannelOrderFallback(-3);
    EXPECT_EQ(ChannelOrderFallback(), 0);
    SetChannelOrderFallback(7);
    EXPECT_EQ(ChannelOrderFallback(), 2);
    // The preference is kept between calls, so it is set back to 0 for later tests.
    SetChannelOrderFallback(0);
}
