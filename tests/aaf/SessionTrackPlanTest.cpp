/*
 * Checks how layers on delivery tracks are laid out as session tracks, either as one combined
 * multichannel track or as one track for each role. Each test adds layers to a setup, runs Plan
 * with or without combining, and reads the plans, names and channel groups it fills in. The seat
 * functions then turn a role or a channel into pairs of session track and channel, based on that
 * plan, so Plan has to run before them. Where source channels are exported, a callback passed to
 * Plan supplies the channel layout of the file.
 */
#include "aaf/SessionTrackPlan.h"

#include <gtest/gtest.h>

#include <cstring>

#include "core/EventGroups.h"
#include "library/ChannelRoles.h"
#include "tests/aaf/SessionExportFixture.h"

namespace {

using aaftest::SessionExportSetup;
using aaftest::SourceWithRoles;

// The 7.1.4 test pairs role number i with entry i, both for the source and for the expected track
// names, so the order has to match the role constants.
const std::vector<std::string> kRoleNames714 = {"L", "R", "C", "LFE", "Ls", "Rs", "Lrs", "Rrs", "Ltf", "Rtf", "Ltr", "Rtr"};

// A layout whose first bus declares one track of the slot format, on one lane.
TrackLayout OneSlotLayout(int32_t fmt) {
    TrackLayout layout;
    layout.busCount = 1;
    layout.groups[0].slotCount = 1;
    layout.groups[0].slots[0].n = 1;
    // In the tests below format 1 gives two channels and format 2 gives six.
    layout.groups[0].slots[0].fmt = fmt;
    std::strcpy(layout.groups[0].name, "FX");
    layout.groups[0].lanes = 1;
    return layout;
}

// Takes the expected name from the naming function itself, so that the tests depend only on the
// suffixes that are added to it.
std::string SlotTrackName(const TrackLayout& layout) {
    char name[65] = {};
    BusTrackName(layout.groups[0], 0, name, sizeof(name));
    return name;
}

TEST(SessionTrackPlanTest, AMonoAndAStereoLayerOnOneTrackGiveALeftAndARightTrack) {
    SessionExportSetup setup;
    setup.AddLayer("door", 0, 0);
    setup.AddLayer("wind", 0, 1);
    SessionTracks tracks;
    EssenceGroups groups;
    setup.Plan(false, tracks, groups);
    // Tested with count first, because operator[] would insert an empty plan for a missing track
    // and the checks below would then look at that.
    ASSERT_EQ(tracks.plans.count(0), 1u);
    EXPECT_FALSE(tracks.plans[0].combined);
    EXPECT_EQ(tracks.plans[0].roles, (std::vector<int32_t>{kRoleL, kRoleR}));
    EXPECT_EQ(tracks.names, (std::vector<std::string>{"Doors 1.L", "Doors 1.R"}));
    EXPECT_FALSE(groups.anyCombined);
    // The mono layer's file goes to both sides.
    EXPECT_EQ(SeatsForRole(tracks, 0, kRoleC, true), (std::vector<SessionSeat>{{0, 0}, {1, 1}}));
    EXPECT_FALSE(IsMonoSessionTrack(tracks, 0));
    // The second layer is the stereo one, so its right channel goes to the right track alone.
    EXPECT_EQ(SeatForPairChannel(tracks, groups, setup.blocks[1], 1, true), (SessionSeat{1, 1}));
}

TEST(SessionTrackPlanTest, AMonoLayerAloneGivesOneCentreTrackNamedLikeItsTrack) {
    SessionExportSetup setup;
    // The number in the track name is the group track counted from one: 2 gives "Doors 3". The
    // delivery track, also 3 here, plays no part in it.
    setup.AddLayer("door", 3, 0).groupTrack = 2;
    SessionTracks tracks;
    EssenceGroups groups;
    setup.Plan(true, tracks, groups);
    ASSERT_EQ(tracks.plans.count(3), 1u);
    EXPECT_EQ(tracks.plans[3].roles, (std::vector<int32_t>{kRoleC}));
    // Session tracks are numbered without gaps, so delivery track 3 becomes session track 0 when
    // nothing comes before it.
    EXPECT_EQ(tracks.plans[3].firstTrack, 0);
    EXPECT_EQ(tracks.names, (std::vector<std::string>{"Doors 3"}));
    EXPECT_TRUE(IsMonoSessionTrack(tracks, 3));
    EXPECT_EQ(SeatsForRole(tracks, 3, kRoleC, true), (std::vector<SessionSeat>{{0, 0}}));
    EXPECT_EQ(SeatForPairChannel(tracks, groups, setup.blocks[0], 0, false), (SessionSeat{0, 0}));
    // A combine without a second channel stays a plain track.
    EXPECT_TRUE(groups.trackChannels.empty());
    EXPECT_FALSE(groups.anyCombined);
}

TEST(SessionTrackPlanTest, AFiveOneSlotIsOneCombinedTrackOrSixRoleTracks) {
    const TrackLayout layout = OneSlotLayout(2);
    const std::string name = SlotTrackName(layout);
    for (bool combine : {true, false}) {
        // Setup, tracks and groups are new in each pass, so the separate pass can't see results of
        // the combined one.
        SessionExportSetup setup;
        setup.AddLayer("door", 0, 0);
        setup.in.trackLayout = &layout;
        SessionTracks tracks;
        EssenceGroups groups;
        setup.Plan(combine, tracks, groups);
        if (combine) {
            EXPECT_TRUE(tracks.plans[0].combined);
            EXPECT_EQ(tracks.plans[0].channelCount, 6);
            EXPECT_EQ(groups.trackChannels, (std::map<int32_t, int32_t>{{0, 6}}));
            EXPECT_TRUE(groups.anyCombined);
            EXPECT_EQ(tracks.names, (std::vector<std::string>{name}));
            // A mono source lands on the centre, channel 1 in film order.
            EXPECT_EQ(SeatsForRole(tracks, 0, kRoleC, true), (std::vector<SessionSeat>{{0, 1}}));
            // Channel 4 stays inside combined track 0. In the separate layout below the same
            // channel is a track of its own, 0 + 4 = 4.
            EXPECT_EQ(SessionTrackForChannel(tracks, groups, 0, 4), (SessionSeat{0, 4}));
        } else {
            EXPECT_EQ(tracks.names, (std::vector<std::string>{name + ".L", name + ".R", name + ".C", name + ".LFE",
                                                              name + ".Ls", name + ".Rs"}));
            // Separate tracks follow role order and not film order, so the centre is the third
            // track, index 2, instead of channel 1.
            EXPECT_EQ(SeatsForRole(tracks, 0, kRoleC, true), (std::vector<SessionSeat>{{2, 2}}));
            EXPECT_EQ(SessionTrackForChannel(tracks, groups, 0, 4), (SessionSeat{4, 4}));
            EXPECT_TRUE(groups.trackChannels.empty());
        }
    }
}

TEST(SessionTrackPlanTest, ASevenOneFourSourceGivesEightCombinedChannelsAndFourHeightsOrTwelveRoleTracks) {
    std::vector<int32_t> roles;
    for (int32_t r = 0; r < 12; ++r) roles.push_back(r);
    const SourceChannelLayout source = SourceWithRoles(roles, kRoleNames714);
    for (bool combine : {true, false}) {
        SessionExportSetup setup;
        setup.AddLayer("rain", 0, 1);
        setup.in.exportAAFSourceChannels = true;
        SessionTracks tracks;
        EssenceGroups groups;
        int reads = 0;
        // Supplies the layout in place of opening a file. The counter shows that a single layer
        // has its source read just once in a plan.
        setup.Plan(combine, tracks, groups, [&](const std::string& path) {
            ++reads;
            EXPECT_EQ(path, "/sounds/rain.wav");
            return source;
        });
        EXPECT_EQ(reads, 1);
        // The expectations below hold only if the layer delivers its source's own channels, so the
        // test stops here otherwise.
        ASSERT_TRUE(tracks.clips[0].sourceNative);
        const SessionTrackPlan& plan = tracks.plans[0];
        if (combine) {
            EXPECT_TRUE(plan.combined);
            // The combined track takes the eight bed channels. The four heights have no place in
            // it and follow as named mono tracks, session tracks 1 to 4.
            EXPECT_EQ(plan.channelCount, 8);
            EXPECT_EQ(tracks.names, (std::vector<std::string>{"Doors 1", "Doors 1.Ltf", "Doors 1.Rtf", "Doors 1.Ltr",
                                                              "Doors 1.Rtr"}));
            EXPECT_EQ(plan.namedTracks, (std::map<std::string, int32_t>{{"Ltf", 1}, {"Rtf", 2}, {"Ltr", 3}, {"Rtr", 4}}));
            // In the eight-channel film order the LFE comes last, at channel 7.
            EXPECT_EQ(SeatsForRole(tracks, 0, kRoleLFE, false), (std::vector<SessionSeat>{{0, 7}}));
            // Heights next to a combined track are reached by name through namedTracks, so asking
            // by role finds no seat.
            EXPECT_TRUE(SeatsForRole(tracks, 0, kRoleLtf, false).empty());
        } else {
            EXPECT_FALSE(plan.combined);
            EXPECT_EQ(plan.roles, roles);
            ASSERT_EQ(tracks.names.size(), 12u);
            for (size_t i = 0; i < 12; ++i) EXPECT_EQ(tracks.names[i], "Doors 1." + kRoleNames714[i]);
            // All twelve roles have their own track here, so the last one, Rtr, is track 11.
            EXPECT_EQ(SeatsForRole(tracks, 0, kRoleRtr, false), (std::vector<SessionSeat>{{11, 11}}));
        }
    }
}

// The slot alone would give two channels. The six roles of the source raise that to six combined
// channels, or to six role tracks when combining is off.
TEST(SessionTrackPlanTest, AStereoSlotWithANativeFiveOneSourceWidensToSix) {
    const TrackLayout layout = OneSlotLayout(1);
    const SourceChannelLayout source = SourceWithRoles({kRoleL, kRoleR, kRoleC, kRoleLFE, kRoleLs, kRoleRs},
                                                       {"L", "R", "C", "LFE", "Ls", "Rs"});
    for (bool combine : {true, false}) {
        SessionExportSetup setup;
        setup.AddLayer("rain", 0, 1);
        setup.in.exportAAFSourceChannels = true;
        setup.in.trackLayout = &layout;
        SessionTracks tracks;
        EssenceGroups groups;
        setup.Plan(combine, tracks, groups, [&](const std::string&) { return source; });
        const SessionTrackPlan& plan = tracks.plans[0];
        if (combine) {
            EXPECT_TRUE(plan.combined);
            EXPECT_EQ(plan.channelCount, 6);
        } else {
            EXPECT_EQ(plan.roles, (std::vector<int32_t>{0, 1, 2, 3, 4, 5}));
        }
    }
}

TEST(SessionTrackPlanTest, AMonoSourceOnACombinedStereoTrackLandsOnBothChannels) {
    const TrackLayout layout = OneSlotLayout(1);
    SessionExportSetup setup;
    setup.AddLayer("door", 0, 0);
    setup.in.trackLayout = &layout;
    SessionTracks tracks;
    EssenceGroups groups;
    setup.Plan(true, tracks, groups);
    EXPECT_EQ(tracks.plans[0].channelCount, 2);
    // A two-channel track has no place for the centre. With true the role goes to channels 0 and 1
    // instead, and with false, as checked last, it gets no seat.
    EXPECT_EQ(SeatsForRole(tracks, 0, kRoleC, true), (std::vector<SessionSeat>{{0, 0}, {0, 1}}));
    EXPECT_EQ(SeatForPairChannel(tracks, groups, setup.blocks[0], 1, true), (SessionSeat{0, 1}));
    EXPECT_TRUE(SeatsForRole(tracks, 0, kRoleC, false).empty());
}

TEST(SessionTrackPlanTest, OnlyLayersTheExportDeliversUseChannels) {
    SessionExportSetup setup;
    setup.AddLayer("kept", 0, 0);
    setup.AddLayer("muted", 1, 0).muted = true;
    setup.AddLayer("folded", 2, 0).foldState = FoldMember;
    setup.AddLayer("left out", 3, 0).foldState = FoldLeftOut;
    setup.AddLayer("late", 4, 0).startTime = 30.0f;
    // Event 1 is muted further down, which leaves this layer out although the layer itself is not
    // muted.
    setup.AddLayer("silent event", 5, 0).eventIdx = 1;
    setup.AddLayer("no source", 6, 0).filepath.clear();
    setup.AddLayer("no audio", 7, 0, 0);
    // The list holds two events, so index 2 names none. With no event to mute it, the layer stays
    // in the export.
    setup.AddLayer("past the events", 8, 0).eventIdx = 2;
    std::vector<SyncEvent> events(2);
    events[1].muted = true;
    setup.blocks[0].eventIdx = 0;
    setup.in.events = &events;
    setup.in.rangeStart = 0.0f;
    // The range ends at 10 s, which leaves out the layer that starts at 30 s.
    setup.in.rangeEnd = 10.0f;
    SessionTracks tracks;
    EssenceGroups groups;
    setup.Plan(false, tracks, groups);
    ASSERT_EQ(tracks.clips.size(), 9u);
    // There is one clip entry for each layer, at the same index as its block. Layers left out keep
    // their entry with taken false, so the indices of later layers don't shift.
    for (size_t i = 0; i < 9; ++i) EXPECT_EQ(tracks.clips[i].taken, i == 0 || i == 8) << setup.blocks[i].name;
    EXPECT_EQ(tracks.plans.size(), 2u);
    // Delivery tracks 0 and 8 both read "Doors 1", since the number comes from the group track and
    // these layers share the same one. Equal names don't merge the tracks.
    EXPECT_EQ(tracks.names, (std::vector<std::string>{"Doors 1", "Doors 1"}));
    // Without a plan a channel keeps its own track number.
    EXPECT_EQ(SessionTrackForChannel(tracks, groups, 4, 1), (SessionSeat{5, 1}));
    // Delivery track 4 held only the late layer and so has no plan. Roles then find no seat and
    // the track counts as mono, while channel 1 above simply went to 4 + 1 = 5.
    EXPECT_TRUE(SeatsForRole(tracks, 4, kRoleC, true).empty());
    EXPECT_TRUE(IsMonoSessionTrack(tracks, 4));
}

TEST(SessionTrackPlanTest, SessionTracksFollowDeliveryTracksInOrderWithTheirBusses) {
    SessionExportSetup setup;
    setup.in.busNames = {"Doors", "Rain"};
    // Added in reverse order on purpose: session tracks are sorted by delivery track, so the mono
    // layer on 2 gets session track 0 and the stereo pair on 5 starts at 1.
    setup.AddLayer("b", 5, 1).group = 1;
    setup.AddLayer("a", 2, 0);
    setup.blocks[1].group = 7;  // no such bus
    setup.in.ptxOptions = std::make_shared<PTXSessionOptions>();
    SessionTracks tracks;
    EssenceGroups groups;
    setup.Plan(false, tracks, groups);
    EXPECT_EQ(tracks.trackFirst, (std::map<int32_t, int32_t>{{2, 0}, {5, 1}}));
    // Bus 7 has no entry among the two names, so its track falls back to "Track 1".
    EXPECT_EQ(tracks.names, (std::vector<std::string>{"Track 1", "Rain 1.L", "Rain 1.R"}));
    // One bus for each session track, so Rain appears twice for its left and right. The number 7
    // is kept as it is, although no bus has it.
    EXPECT_EQ(tracks.sessionTrackBus, (std::vector<int32_t>{7, 1, 1}));
}

TEST(SessionTrackPlanTest, SourceChannelsWithoutRolesGetNamedTracksOnly) {
    const SourceChannelLayout bFormat = SourceWithRoles({kRoleNone, kRoleNone, kRoleNone, kRoleNone}, {"W", "Y", "Z", "X"});
    const SourceChannelLayout quad = SourceWithRoles({kRoleL, kRoleR, kRoleLs, kRoleRs}, {"L", "R", "Ls", "Rs"});
    struct Case {
        const SourceChannelLayout* source;
        bool combine;
        std::vector<std::string> names;
        // Zero when the tracks stay separate. The quad source gets six because its Ls and Rs sit
        // at channels 3 and 4 of the six-channel order, and four channels have no order of their
        // own.
        int32_t combinedChannels;
    } cases[] = {
        {&bFormat, false, {"Doors 1.W", "Doors 1.Y", "Doors 1.Z", "Doors 1.X"}, 0},
        {&quad, true, {"Doors 1"}, 6},
        {&quad, false, {"Doors 1.L", "Doors 1.R", "Doors 1.Ls", "Doors 1.Rs"}, 0},
    };
    for (const Case& c : cases) {
        SessionExportSetup setup;
        setup.AddLayer("amb", 0, 1);
        setup.in.exportAAFSourceChannels = true;
        SessionTracks tracks;
        EssenceGroups groups;
        setup.Plan(c.combine, tracks, groups, [&](const std::string&) { return *c.source; });
        EXPECT_EQ(tracks.names, c.names);
        EXPECT_EQ(tracks.plans[0].channelCount, c.combinedChannels);
        if (c.source == &bFormat) {
            EXPECT_TRUE(tracks.plans[0].roles.empty());
            // Channels without a role are found by name only, and Z is the third of the four.
            // Using at() makes a missing name fail instead of inserting it.
            EXPECT_EQ(tracks.plans[0].namedTracks.at("Z"), 2);
        }
    }
}

TEST(SessionTrackPlanTest, FillLayersGiveTheirSourcesChannelsOnlyAsWholeSourceChunks) {
    for (bool fillVirtual : {false, true}) {
        SessionExportSetup setup;
        setup.AddLayer("bed", 0, 1).procMode = ProcFill;
        // The voice at the layer's index holds its fill chunks, here a single chunk.
        setup.mixer->voices[0].fillChunks = {{0, 48000, 0}};
        // A reversed layer keeps to its rendered channels in both passes, even though it has the
        // same chunk as the fill layer.
        setup.AddLayer("hit", 1, 1).reversed = true;
        setup.mixer->voices[1].fillChunks = {{0, 48000, 0}};
        setup.in.exportAAFSourceChannels = true;
        setup.in.exportFillVirtual = fillVirtual;
        int reads = 0;
        SessionTracks tracks;
        EssenceGroups groups;
        setup.Plan(false, tracks, groups, [&](const std::string&) {
            ++reads;
            return SourceWithRoles({kRoleC}, {"C"});
        });
        // One read at most: the reversed layer is turned down before its source is looked at, and
        // so is the fill layer when virtual fills are off.
        EXPECT_EQ(reads, fillVirtual ? 1 : 0);
        EXPECT_EQ(tracks.clips[0].sourceNative, fillVirtual);
        EXPECT_FALSE(tracks.clips[1].sourceNative);
    }
}

TEST(SessionTrackPlanTest, CombinedTracksPutRolesInFilmOrder) {
    struct Case {
        int32_t role;
        // Expected channel in a track of two, six or eight channels, with -1 where the role has no
        // place. Going from six to eight, Lrs and Rrs take channels 5 and 6 and the LFE moves from
        // 5 to 7.
        int32_t two, six, eight;
    } cases[] = {
        {kRoleL, 0, 0, 0},    {kRoleR, 1, 2, 2},     {kRoleC, -1, 1, 1},    {kRoleLFE, -1, 5, 7},
        {kRoleLs, -1, 3, 3},  {kRoleRs, -1, 4, 4},   {kRoleLrs, -1, -1, 5}, {kRoleRrs, -1, -1, 6},
        {kRoleLtf, -1, -1, -1}, {kRoleNone, -1, -1, -1},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(CombinedChannelIndex(c.role, 2), c.two) << c.role;
        EXPECT_EQ(CombinedChannelIndex(c.role, 6), c.six) << c.role;
        EXPECT_EQ(CombinedChannelIndex(c.role, 8), c.eight) << c.role;
        // Only two, six and eight channels have a film order here, so widths of 4 and 12 give -1
        // for every role in the table.
        EXPECT_EQ(CombinedChannelIndex(c.role, 4), -1) << c.role;
        EXPECT_EQ(CombinedChannelIndex(c.role, 12), -1) << c.role;
    }
}

} // namespace
