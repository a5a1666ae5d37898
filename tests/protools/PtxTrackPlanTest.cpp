/*
 * Checks how a plan of clips, tracks and buses becomes tracks of a Pro Tools session. The first
 * tests cover the helpers alone: colour matching, unique names and the choice of donor track by
 * channel count. The later ones run AddPlannedTracks on a base session and compare the whole image
 * with one made by direct AddTrack calls. That comparison depends on both sides starting from the
 * same donor files, random seed and stamp, and on making the copies in the same order.
 */
#include "protools/PtxTrackPlan.h"

#include <gtest/gtest.h>

#include "platform/Images.h"
#include "protools/PtxDonor.h"
#include "protools/PtxTrackAdd.h"
#include "protools/PtxTrackRecords.h"

namespace {

TEST(PtxTrackPlanTest, NearestColourTable) {
    // A number is 25 + 24 * row + column, so 43 is row 0, column 18, and 82 is row 2, column 9.
    const std::pair<uint32_t, uint16_t> cases[] = {
        {0x2D32F2, 25}, {0xFF0000, 33}, {0xFFFFFF, 43}, {0x000000, 82}, {0x15225B, 95}, {0x1E1D9C, 49}};
    for (const auto& [rgb, number] : cases) EXPECT_EQ(NearestProToolsColor(rgb), number) << std::hex << rgb;
    // Every palette colour is its own nearest.
    for (int r = 0; r < kPaletteRows; ++r)
        for (int c = 0; c < kPaletteColumns; ++c)
            EXPECT_EQ(NearestProToolsColor(ProToolsPalette[size_t(r * kPaletteColumns + c)]), 25 + 24 * r + c);
}

TEST(PtxTrackPlanTest, SrgbToLabTable) {
    struct Case {
        uint32_t rgb;
        double l, a, b;
    };
    // Greys must come out with a and b at 0. For 0x0A0A0A, 10 / 255 = 0.0392 is below the sRGB
    // threshold, so it is divided by 12.92 to 0.00304, and 903.3 times that gives L = 2.74.
    const Case cases[] = {{0xFFFFFF, 100.0, 0.0, 0.0},
                          {0x000000, 0.0, 0.0, 0.0},
                          {0xFF0000, 53.24, 80.09, 67.20},
                          {0x00FF00, 87.73, -86.18, 83.18},
                          {0x0000FF, 32.30, 79.19, -107.86},
                          {0x808080, 53.59, 0.0, 0.0},
                          {0x0A0A0A, 2.74, 0.0, 0.0}};  // dark enough for the linear parts
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << std::hex << c.rgb);
        const LabColor lab = SrgbToLab(c.rgb);
        EXPECT_NEAR(lab.l, c.l, 0.05);
        EXPECT_NEAR(lab.a, c.a, 0.05);
        EXPECT_NEAR(lab.b, c.b, 0.05);
    }
}

TEST(PtxTrackPlanTest, UniqueNamesTable) {
    std::set<std::string> names;
    // The steps share one set, so their order matters: each name given out is taken for the steps
    // after it. Case counts, so "fx" is free after "FX", and an empty name is returned as it is.
    const std::pair<std::string, std::string> steps[] = {
        {"FX", "FX"},       {"FX", "FX 2"},           {"Audio 1", "Audio 1"}, {"Audio 1", "Audio 1 2"},
        {"Audio 1", "Audio 1 3"}, {"fx", "fx"},       {"FX 2", "FX 2 2"},     {"", ""},
    };
    for (const auto& [wanted, given] : steps) EXPECT_EQ(UniqueSessionName(names, wanted), given);
    // Holds only if each returned name was stored and no two were equal.
    EXPECT_EQ(names.size(), std::size(steps));
}

TEST(PtxTrackPlanTest, LongNamesAreCutAtACharacterBoundaryBeforeNumbering) {
    const std::string euro = "\xE2\x82\xAC";
    // The euro sign fills bytes 199 to 201, so a cut at 200 would split it and the name falls back
    // to 199 bytes.
    const std::string wanted = std::string(199, 'x') + euro + std::string(250 - 202, 'y');
    ASSERT_EQ(wanted.size(), 250u);
    std::set<std::string> names;
    EXPECT_EQ(UniqueSessionName(names, wanted), std::string(199, 'x'));
    // The number is added after the cut and not counted in the limit: this name has 201 bytes.
    EXPECT_EQ(UniqueSessionName(names, wanted), std::string(199, 'x') + " 2");
    const std::string endsInEuro = std::string(247, 'z') + euro;
    // Here the cut falls among the one-byte letters, so all 200 bytes are kept.
    EXPECT_EQ(UniqueSessionName(names, endsInEuro), std::string(200, 'z'));
    EXPECT_EQ(UniqueSessionName(names, std::string(200, 'w')), std::string(200, 'w'));
}

TEST(PtxTrackPlanTest, DonorTrackByChannelCount) {
    // The donor names do not follow the channel count throughout: 8 channels use "Audio 12", while
    // 12 channels have no template and give null.
    const std::pair<int, const char*> cases[] = {{1, "Audio 1"}, {2, "Audio 2"}, {6, "Audio 6"}, {8, "Audio 12"},
                                                 {0, nullptr},   {4, nullptr},   {12, nullptr},  {-1, nullptr}};
    for (const auto& [channels, track] : cases) {
        const char* got = DonorTrackForChannels(channels);
        // Null is turned into "none" first, as a std::string must not be built from a null
        // pointer.
        EXPECT_EQ(got ? std::string(got) : "none", track ? std::string(track) : "none") << channels;
    }
}

// The bare generated base session, the tracks donor, a generator and the
// writer's inputs of one plan.

struct PlanFixture {
    Ptx::File session, donor;
    // A fixed seed, so two fixtures draw the same numbers and their images can be compared byte
    // for byte.
    std::mt19937 rng{21};
    std::atomic<bool> cancel{false};
    std::string error;
    std::vector<int32_t> clipTracks, trackBuses, busColors;
    std::vector<int64_t> clipLengths;
    std::vector<std::string> trackNames, busNames;
    std::map<int32_t, int32_t> trackChannels;
    TrackPlanState state;

    PlanFixture() {
        const std::string folder = ProgramFolderUtf8() + "/ProTools/";
        EXPECT_TRUE(Ptx::LoadDonorTemplate(session, folder, Ptx::kDonorSession)) << session.error;
        EXPECT_TRUE(Ptx::LoadDonorTemplate(donor, folder, Ptx::kDonorTracks)) << donor.error;
        // The state points at members of this same object, so a fixture must stay where it was
        // made. The atomic member already rules out copying it.
        state.session = &session;
        state.tracksDonor = &donor;
        state.rng = &rng;
        state.stamp = 0x01020304u;
        state.cancelFlag = &cancel;
        state.error = &error;
    }
    TrackPlanInputs Inputs() const {
        // Only pointers are handed over, so a test may fill the vectors at any time before Run().
        return {&clipTracks, &clipLengths, &trackNames, &trackBuses, &busNames, &busColors, &trackChannels};
    }
    bool Run() { return AddPlannedTracks(state, Inputs()); }
    std::vector<std::string> SessionTrackNames() const {
        std::vector<Ptx::SessionTrackEntry> tracks;
        EXPECT_TRUE(Ptx::ReadTrackList(session, *Ptx::TopBlockOfType(session, Ptx::kTrackListType), tracks));
        std::vector<std::string> out;
        for (const auto& t : tracks) out.push_back(t.name);
        return out;
    }
};

// One copy as the plan should make it; colour -1: none.
struct ExpectedCopy {
    const char* donorTrack;
    std::string name;
    std::string folder;
    int colour;
};

// The session the copies give, made directly with the same generator.
std::vector<uint8_t> SessionOfCopies(const std::vector<ExpectedCopy>& copies) {
    PlanFixture f;
    for (const ExpectedCopy& c : copies) {
        // Lives in a local because AddTrack takes a pointer, with null for no colour.
        const int16_t colour = int16_t(c.colour);
        EXPECT_TRUE(Ptx::AddTrack(f.session, f.donor, c.donorTrack, c.name, c.folder, c.colour < 0 ? nullptr : &colour,
                                  f.rng, f.state.stamp, nullptr, false))
            << f.session.error;
    }
    return f.session.image;
}

TEST(PtxTrackPlanTest, BusFolderComesBeforeItsTracksAndTracksWithoutABusFollowInOrder) {
    PlanFixture f;
    // Clips name their tracks in mixed order and track 2 twice, yet each track is made once, in
    // rising order within its group.
    f.clipTracks = {2, 1, 0, 2, 7};
    f.clipLengths = {10, 10, 10, 10, 0};  // track 7 has no clip of any length
    // Tracks 0 and 2 go to bus 1, whose default name counts from one and so is "Bus 2". Its colour
    // 0xFF0000 is number 33, which its tracks get too; track 1 has no bus and no colour.
    f.trackBuses = {1, -1, 1};
    f.busColors = {0x00FF00, 0xFF0000};
    ASSERT_TRUE(f.Run()) << f.error;
    EXPECT_EQ(f.SessionTrackNames(), (std::vector<std::string>{"Bus 2", "Audio 1", "Audio 3", "Audio 2"}));
    EXPECT_EQ(f.session.image, SessionOfCopies({{"Folder 1", "Bus 2", "", 33},
                                                {"Audio 1", "Audio 1", "Bus 2", 33},
                                                {"Audio 1", "Audio 3", "Bus 2", 33},
                                                {"Audio 1", "Audio 2", "", -1}}));
    // The keys are the plan's zero-based track numbers, not positions in the session, where Audio
    // 3 comes before Audio 2.
    EXPECT_EQ(f.state.trackNames, (std::map<int32_t, std::string>{{0, "Audio 1"}, {1, "Audio 2"}, {2, "Audio 3"}}));
    EXPECT_EQ(f.state.buses, (std::set<int32_t>{1}));
    EXPECT_TRUE(f.error.empty());
}

TEST(PtxTrackPlanTest, NamesChannelsAndColoursTable) {
    struct Case {
        const char* what;
        std::vector<int32_t> clipTracks;
        std::vector<int32_t> trackBuses;
        std::vector<std::string> trackNames, busNames;
        std::vector<int32_t> busColors;
        std::map<int32_t, int32_t> trackChannels;
        std::vector<ExpectedCopy> copies;
    };
    // Folders and tracks share one set of names, taken in the order they are made. A folder "FX"
    // thus pushes two tracks named "FX" to "FX 2" and "FX 3", and tracks must refer to a renamed
    // folder by its final name, such as "Bus 1 2". Missing or empty names fall back to "Audio" or
    // "Bus" with the index plus one.
    const std::vector<Case> cases{
        {"named bus and a track named like it", {0, 1}, {0, 0}, {"FX", "FX"}, {"FX"}, {}, {},
         {{"Folder 1", "FX", "", -1}, {"Audio 1", "FX 2", "FX", -1}, {"Audio 1", "FX 3", "FX", -1}}},
        {"folder named like an earlier track", {0, 1}, {-1, 0}, {"Bus 1"}, {}, {0}, {},
         {{"Audio 1", "Bus 1", "", -1}, {"Folder 1", "Bus 1 2", "", -1}, {"Audio 1", "Audio 2", "Bus 1 2", -1}}},
        {"empty name of track 4", {4}, {}, {"A", "", "", "", ""}, {}, {}, {}, {{"Audio 1", "Audio 5", "", -1}}},
        {"combined tracks by width", {0, 1, 2, 3}, {}, {}, {}, {}, {{0, 8}, {1, 2}, {2, 6}, {3, 1}},
         {{"Audio 12", "Audio 1", "", -1}, {"Audio 2", "Audio 2", "", -1}, {"Audio 6", "Audio 3", "", -1},
          {"Audio 1", "Audio 4", "", -1}}},
        {"bus colour 0 gives none", {0, 1}, {0, 1}, {}, {}, {0, 0x2D32F2}, {},
         {{"Folder 1", "Bus 1", "", -1}, {"Audio 1", "Audio 1", "Bus 1", -1}, {"Folder 1", "Bus 2", "", 25},
          {"Audio 1", "Audio 2", "Bus 2", 25}}},
        {"the first bus's colour", {0}, {0}, {}, {}, {0x2D32F2}, {},
         {{"Folder 1", "Bus 1", "", 25}, {"Audio 1", "Audio 1", "Bus 1", 25}}},
        {"bus beyond the colours and names", {0}, {3}, {}, {"x"}, {0xFFFFFF}, {},
         {{"Folder 1", "Bus 4", "", -1}, {"Audio 1", "Audio 1", "Bus 4", -1}}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        PlanFixture f;
        f.clipTracks = c.clipTracks;
        // Any length above zero will do; a track with only empty clips would be dropped.
        f.clipLengths.assign(c.clipTracks.size(), 100);
        f.trackBuses = c.trackBuses;
        f.trackNames = c.trackNames;
        f.busNames = c.busNames;
        f.busColors = c.busColors;
        f.trackChannels = c.trackChannels;
        ASSERT_TRUE(f.Run()) << f.error;
        EXPECT_EQ(f.session.image, SessionOfCopies(c.copies));
        std::vector<std::string> names;
        for (const ExpectedCopy& copy : c.copies) names.push_back(copy.name);
        EXPECT_EQ(f.SessionTrackNames(), names);
    }
}

TEST(PtxTrackPlanTest, FailuresTable) {
    struct Case {
        const char* what;
        std::vector<int32_t> trackBuses;
        std::map<int32_t, int32_t> trackChannels;
        bool cancel;
        bool emptyDonor;
        std::string error;     // the plan's text before the session's message
        size_t tracksAdded;
    };
    // In the first case track 0 is already copied when track 1 fails, so one track remains: a
    // failure does not undo earlier copies.
    const std::vector<Case> cases{
        {"4 channels", {}, {{1, 4}}, false, false, "a 4-channel track has no Pro Tools template", 1},
        {"12 channels", {}, {{0, 12}}, false, false, "a 12-channel track has no Pro Tools template", 0},
        {"cancelled", {}, {}, true, false, "cancelled", 0},
        {"cancelled inside a folder", {0, 0}, {}, true, false, "cancelled", 0},
        {"track not copied", {}, {}, false, true, "track Audio 1: ", 0},
        {"folder not copied", {0}, {}, false, true, "folder Bus 1: ", 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        PlanFixture f;
        f.clipTracks = {0, 1};
        f.clipLengths = {5, 5};
        f.trackBuses = c.trackBuses;
        f.trackChannels = c.trackChannels;
        // Set before Run() starts. The folder is still made, so the flag takes effect at the track
        // that follows it.
        f.cancel = c.cancel;
        // The base session has no donor tracks to copy, so the copy itself fails and its message
        // is appended to the plan's.
        if (c.emptyDonor) f.donor = f.session;
        EXPECT_FALSE(f.Run());
        if (c.emptyDonor) {
            EXPECT_FALSE(f.session.error.empty());
            EXPECT_EQ(f.error, c.error + f.session.error);
        } else {
            EXPECT_EQ(f.error, c.error);
        }
        // A folder made before the cancel stays; no track follows the failure.
        const size_t folders = c.cancel && !c.trackBuses.empty() ? 1 : 0;
        EXPECT_EQ(f.SessionTrackNames().size(), c.tracksAdded + folders);
    }
}

}  // namespace
