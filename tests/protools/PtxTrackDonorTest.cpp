// Track reading and adding on the donor sessions the build generates.
#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <random>
#include <string>
#include <vector>

#include "platform/Images.h"
#include "protools/PtxDonor.h"
#include "protools/PtxTrackAdd.h"
#include "protools/PtxTrackIndexRegistration.h"
#include "protools/PtxTrackListings.h"
#include "protools/PtxTrackRecords.h"
#include "tests/protools/PtxTestSessions.h"

namespace {

// Loads a built donor from the ProTools folder under the program folder. A failed load is recorded
// with EXPECT, because gtest's ASSERT cannot be used in a function that returns a value. The
// caller then still gets a File, so one load failure can be followed by others in the same test.
Ptx::File LoadBuiltDonor(const char* name) {
    Ptx::File f;
    EXPECT_TRUE(Ptx::LoadDonorTemplate(f, ProgramFolderUtf8() + "/ProTools/", name)) << f.error;
    return f;
}

TEST(PtxTrackDonorTest, TracksDonorListsFourAudioTracksAndAFolder) {
    const Ptx::File donor = LoadBuiltDonor(Ptx::kDonorTracks);
    const std::vector<Ptx::SessionTrackEntry> tracks = PtxTest::SessionTracks(donor);
    // This must stop the test on a mismatch, since the loop below indexes the five names by track
    // number.
    ASSERT_EQ(tracks.size(), 5u);
    const std::vector<std::string> names{"Audio 1", "Audio 2", "Audio 6", "Audio 12", "Folder 1"};
    for (size_t i = 0; i < tracks.size(); ++i) {
        SCOPED_TRACE(i);
        EXPECT_EQ(tracks[i].kind, i < 4 ? 0 : 11);
        EXPECT_EQ(tracks[i].name, names[i]);
        // The tag is followed by the 8-byte object id at +4 and then, at +12, a 16-bit track
        // number that counts from 1, so Folder 1 in the fifth place reads 5.
        EXPECT_EQ(Ptx::ReadU32(donor.image, tracks[i].idTag), 42u);
        EXPECT_EQ(Ptx::ReadU16(donor.image, tracks[i].idTag + 12), i + 1);
    }
    EXPECT_EQ(Ptx::FindEditWindowRows(donor, 5).size(), 1u);
    // The base session starts with no tracks at all, which the adding tests below rely on when
    // they count tracks and channels from zero.
    EXPECT_TRUE(PtxTest::SessionTracks(LoadBuiltDonor(Ptx::kDonorSession)).empty());
}

// The channel numbers of a session's track records, in order.
std::vector<std::vector<uint32_t>> TrackChannels(const Ptx::File& f, const std::vector<Ptx::ObjectId>& ids) {
    std::vector<std::vector<uint32_t>> out;
    // The session must already have a track record list, as the result is dereferenced directly.
    const Ptx::Block& records = *Ptx::TopBlockOfType(f, Ptx::kTrackRecordListType);
    size_t i = 0;
    // Needs one id per record, in record order, because each record is read with the id at its own
    // position.
    for (const Ptx::Block& r : records.children) {
        Ptx::TrackRecordLayout layout;
        // The layout's offsets count from the start of this copy, not from the start of the
        // session image, so the numbers are read from the copy as well.
        const std::vector<uint8_t> bytes = Ptx::CopyBlockBytes(f, r);
        EXPECT_TRUE(Ptx::ReadTrackRecordLayout(bytes, Ptx::ObjectIdPlusOne(ids[i++]), layout));
        out.emplace_back();
        for (uint32_t at : layout.u16Numbers) out.back().push_back(Ptx::ReadU16(bytes, at));
    }
    return out;
}

TEST(PtxTrackDonorTest, TracksAndAFolderAreAddedToTheBaseSession) {
    const Ptx::File donor = LoadBuiltDonor(Ptx::kDonorTracks);
    Ptx::File session = LoadBuiltDonor(Ptx::kDonorSession);
    // The index as it was before any track is added, kept to measure how much each list grows.
    std::vector<Ptx::IxRecord> before;
    ASSERT_TRUE(Ptx::ReadIndexRecords(session, before));
    // A fixed seed makes the random half of the new ids the same on each run.
    std::mt19937 rng(20261216);
    const uint32_t stamp = 0x6B2C3D4Eu;
    std::string report;
    // The empty folder name puts the track at the top level, and the null colour means no colour
    // is passed.
    ASSERT_TRUE(Ptx::AddTrack(session, donor, "Audio 1", "Dialog", "", nullptr, rng, stamp, &report, false))
        << session.error;
    // rfind with position 0 tests for a prefix, so whatever the report says after the comma is
    // left open.
    EXPECT_EQ(report.rfind("added Dialog (1 ch, from Audio 1), ", 0), 0u) << report;
    std::vector<Ptx::SessionTrackEntry> tracks = PtxTest::SessionTracks(session);
    ASSERT_EQ(tracks.size(), 1u);
    const Ptx::ObjectId id = Ptx::ReadObjectId(session, tracks[0].idTag + 4);
    const uint32_t random = Ptx::ReadU32(Ptx::ObjectIdBytes(id), 4);
    // The first four bytes of a new id are the stamp passed in and the next four come from the
    // generator.
    EXPECT_EQ(Ptx::ReadU32(Ptx::ObjectIdBytes(id), 0), stamp);
    // Bits 16 and 24 must be set and bit 0 clear. For example 0x01010002 passes, while 0x01010001
    // fails on bit 0.
    EXPECT_EQ(random & 0x01010001u, 0x01010000u);
    EXPECT_EQ(std::count(id.begin(), id.end(), 0x5A), 0);
    // The id plus one is checked too, because adding one can turn a clean 0x59 byte into 0x5A.
    const Ptx::ObjectId plusOne = Ptx::ObjectIdPlusOne(id);
    EXPECT_EQ(std::count(plusOne.begin(), plusOne.end(), 0x5A), 0);
    std::vector<Ptx::IxRecord> after;
    ASSERT_TRUE(Ptx::ReadIndexRecords(session, after));
    std::string why;
    EXPECT_TRUE(Ptx::IndexRecordsHold(session, after, &why)) << why;
    // The lists the track went into have its record, channel, playlist and
    // subtree appended as entries; the others are unchanged.
    const std::map<uint16_t, size_t> added{{Ptx::kTrackRecordListType, 1},
                                           {Ptx::kChannelListType, 1},
                                           {Ptx::kPlaylistListType, 1},
                                           {Ptx::kTrackSubtreeListType, 1}};
    size_t lists = 0;
    for (const Ptx::IxRecord& r : before) {
        // Records with one step are the plain lists; those with more steps are left out of this
        // growth check.
        if (r.steps.size() != 1) continue;
        ++lists;
        // List records are paired by content type and not by position, since adding a track may
        // insert records between them.
        auto it = std::find_if(after.begin(), after.end(), [&](const Ptx::IxRecord& a) {
            return a.steps.size() == 1 && a.steps[0].contentType == r.steps[0].contentType;
        });
        ASSERT_NE(it, after.end());
        const auto grows = added.find(r.steps[0].contentType);
        EXPECT_EQ(it->entries.size(), r.entries.size() + (grows == added.end() ? 0 : grows->second))
            << r.steps[0].contentType;
    }
    // Guards the loop against passing with nothing compared: at least as many lists must have been
    // seen as are expected to grow.
    EXPECT_GE(lists, added.size());
    // Every block of the new subtree pairs with the donor's.
    {
        const Ptx::Block* donorSubtrees = Ptx::TopBlockOfType(donor, Ptx::kTrackSubtreeListType);
        const Ptx::Block* subtrees = Ptx::TopBlockOfType(session, Ptx::kTrackSubtreeListType);
        ASSERT_TRUE(donorSubtrees && subtrees && !subtrees->children.empty());
        Ptx::BlockOffsetMap copies;
        // The donor's first subtree belongs to Audio 1, and the session's last one is the copy
        // just added.
        EXPECT_TRUE(Ptx::MatchBlockTrees(donorSubtrees->children[0], subtrees->children.back(), copies));
        size_t donorBlocks = 0;
        Ptx::VisitBlocks(donorSubtrees->children[0].children, [&](const Ptx::Block&, int) { ++donorBlocks; });
        // VisitBlocks is given the children, so the root is not in its count; the one added here
        // stands for the root pair in the map.
        EXPECT_EQ(copies.size(), donorBlocks + 1);
    }

    // Starts with Dialog's id, so that the list ends up with one id for each of the four track
    // records.
    std::vector<Ptx::ObjectId> ids{id};
    for (const char* name : {"Audio 2", "Audio 6", "Audio 12"}) {
        ASSERT_TRUE(Ptx::AddTrack(session, donor, name, std::string("Fx ") + name, "", nullptr, rng, stamp, nullptr,
                                  false))
            << name << ": " << session.error;
        tracks = PtxTest::SessionTracks(session);
        // A new track is listed last, so the back entry is the one just added.
        ids.push_back(Ptx::ReadObjectId(session, tracks.back().idTag + 4));
    }
    const std::vector<std::vector<uint32_t>> channels = TrackChannels(session, ids);
    ASSERT_EQ(channels.size(), 4u);
    // Channel numbers run on across tracks without gaps. With 1, 2, 6 and 8 channels the tracks
    // take 0, then 1 to 2, then 3 to 8, then 9 to 16.
    uint32_t next = 0;
    const size_t counts[] = {1, 2, 6, 8};
    for (size_t t = 0; t < 4; ++t) {
        SCOPED_TRACE(t);
        ASSERT_EQ(channels[t].size() >= counts[t], true);
        // A record may hold more numbers than the track has channels; only the leading ones are
        // compared.
        for (size_t k = 0; k < counts[t]; ++k) EXPECT_EQ(channels[t][k], next + k);
        next += static_cast<uint32_t>(counts[t]);
    }

    // The two bytes differ, so a swapped byte order would show in the pattern searched for below.
    const int16_t folderColour = 0x0123;
    ASSERT_TRUE(Ptx::AddTrack(session, donor, "Folder 1", "Stems", "", &folderColour, rng, stamp, nullptr, false))
        << session.error;
    const int16_t colour = 5;
    // Naming Stems as the folder makes Pad its member, so the folder has to be added first.
    ASSERT_TRUE(Ptx::AddTrack(session, donor, "Audio 2", "Pad", "Stems", &colour, rng, stamp, nullptr, false))
        << session.error;
    tracks = PtxTest::SessionTracks(session);
    ASSERT_EQ(tracks.size(), 6u);
    const Ptx::Block& table = *Ptx::TopBlockOfType(session, Ptx::kFolderTableType);
    // The folder table starts its data at +9 with a count of folders. The first folder entry
    // follows at +13, with its id at +9 inside it, its member count at +17 and its first member at
    // +21. That puts the folder's id at 22, the count at 30 and Pad's id at 43 from the block's
    // start.
    EXPECT_EQ(Ptx::ReadU32(session.image, table.offset + 9), 1u);
    const Ptx::ObjectId folderId = Ptx::ReadObjectId(session, tracks[4].idTag + 4);
    const Ptx::ObjectId padId = Ptx::ReadObjectId(session, tracks[5].idTag + 4);
    EXPECT_EQ(Ptx::ReadObjectId(session, table.offset + 9 + 4 + 9), folderId);
    EXPECT_EQ(Ptx::ReadU32(session.image, table.offset + 9 + 4 + 17), 1u);
    EXPECT_EQ(Ptx::ReadObjectId(session, table.offset + 9 + 4 + 21 + 9), padId);
    // The block tree kept up to date during the additions must equal one parsed afresh from the
    // image, or later additions would work with stale offsets.
    EXPECT_EQ(PtxTest::TreeText(session.blocks), PtxTest::TreeText(Ptx::ParseBlockTree(session.image)));
    // The folder's colour went into both of its patterns, the track's into its one.
    const Ptx::Block& subtrees = *Ptx::TopBlockOfType(session, Ptx::kTrackSubtreeListType);
    ASSERT_EQ(subtrees.children.size(), 6u);
    auto holds = [&](const Ptx::Block& b, const std::vector<uint8_t>& bytes) {
        const std::vector<uint8_t> copy = Ptx::CopyBlockBytes(session, b);
        return std::search(copy.begin(), copy.end(), bytes.begin(), bytes.end()) != copy.end();
    };
    // The colour 0x0123 is stored low byte first, as 0x23 0x01.
    EXPECT_TRUE(holds(subtrees.children[4], {0xE0, 0x3F, 0x00, 0x00, 0x23, 0x01, 0x01, 0x00, 0x09, 0x3D}));
    EXPECT_TRUE(holds(subtrees.children[4], {0x37, 0x20, 0x00, 0x00, 0x01, 0x00, 0x01, 0x00, 0x00, 0x5C}));
    // Pad's colour 5 appears here as 0x05 0x00.
    EXPECT_TRUE(holds(subtrees.children[5], {0x00, 0x00, 0x00, 0x01, 0x05, 0x00, 0x01, 0x80, 0x00, 0x00, 0x00, 0x00}));
    // After six additions the index still holds and lists every subtree.
    ASSERT_TRUE(Ptx::ReadIndexRecords(session, after));
    EXPECT_TRUE(Ptx::IndexRecordsHold(session, after, &why)) << why;
    const auto subtreeList = std::find_if(after.begin(), after.end(), [](const Ptx::IxRecord& r) {
        return r.steps.size() == 1 && r.steps[0].contentType == Ptx::kTrackSubtreeListType;
    });
    ASSERT_NE(subtreeList, after.end());
    // Entry 0 stands for the list itself, so six tracks give seven entries.
    EXPECT_EQ(subtreeList->entries.size(), 1u + tracks.size());
}

// Tracks copied after folders into the bare base session: the index records
// an audio track needs must not depend on an audio track being there first.
TEST(PtxTrackDonorTest, TracksFollowFoldersInTheBareBaseSessionTable) {
    struct Add {
        const char* donorTrack;
        // Names an earlier addition of the same case, as T0 or T1, or is empty for the top level.
        const char* folder;
        size_t channels;  // 0: a folder
    };
    struct Case {
        const char* what;
        std::vector<Add> adds;
    };
    const std::vector<Case> cases{
        {"folder, mono track inside", {{"Folder 1", "", 0}, {"Audio 1", "T0", 1}}},
        {"folder, stereo track inside", {{"Folder 1", "", 0}, {"Audio 2", "T0", 2}}},
        {"folder, 8-channel track inside", {{"Folder 1", "", 0}, {"Audio 12", "T0", 8}}},
        {"folder, track outside it", {{"Folder 1", "", 0}, {"Audio 1", "", 1}}},
        {"folder, folder, track in the second", {{"Folder 1", "", 0}, {"Folder 1", "", 0}, {"Audio 2", "T1", 2}}},
        {"folder, two tracks, folder, track",
         {{"Folder 1", "", 0}, {"Audio 1", "T0", 1}, {"Audio 6", "T0", 6}, {"Folder 1", "", 0}, {"Audio 12", "T3", 8}}},
        {"track, folder, track", {{"Audio 1", "", 1}, {"Folder 1", "", 0}, {"Audio 2", "T1", 2}}},
    };
    const Ptx::File donor = LoadBuiltDonor(Ptx::kDonorTracks);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // Each case starts from a fresh base session and a freshly seeded generator, so no case
        // depends on the ones before it.
        Ptx::File session = LoadBuiltDonor(Ptx::kDonorSession);
        std::mt19937 rng(31);
        size_t channels = 0, audioTracks = 0;
        for (size_t i = 0; i < c.adds.size(); ++i) {
            const Add& a = c.adds[i];
            // Tracks are named by their position, which is what lets a later addition refer to its
            // folder, such as T3 for the fourth one added.
            ASSERT_TRUE(Ptx::AddTrack(session, donor, a.donorTrack, "T" + std::to_string(i), a.folder, nullptr, rng,
                                      0x01020304u, nullptr, false))
                << i << ": " << session.error;
            channels += a.channels;
            audioTracks += a.channels > 0;
        }
        const std::vector<Ptx::SessionTrackEntry> tracks = PtxTest::SessionTracks(session);
        ASSERT_EQ(tracks.size(), c.adds.size());
        for (size_t i = 0; i < tracks.size(); ++i) {
            EXPECT_EQ(tracks[i].name, "T" + std::to_string(i));
            EXPECT_EQ(tracks[i].kind, c.adds[i].channels ? Ptx::kAudioTrackKind : Ptx::kBasicFolderKind);
        }
        const Ptx::Block& lanes = *Ptx::TopBlockOfType(session, Ptx::kChannelListType);
        // Folders add no channel records. The case with two tracks in the first folder and one in
        // the second expects 1 + 6 + 8 = 15.
        EXPECT_EQ(Ptx::CountChildren(lanes, Ptx::kChannelRecordType), channels);
        EXPECT_EQ(PtxTest::TreeText(session.blocks), PtxTest::TreeText(Ptx::ParseBlockTree(session.image)));
        // The index holds, with one row of each track in both row arrays and
        // each audio track's view record and pool in a record of its own.
        std::vector<Ptx::IxRecord> records;
        ASSERT_TRUE(Ptx::ReadIndexRecords(session, records));
        std::string why;
        EXPECT_TRUE(Ptx::IndexRecordsHold(session, records, &why)) << why;
        size_t ownRecords = 0;
        std::vector<uint32_t> subtreeEntries;
        for (const Ptx::IxRecord& r : records) {
            if (r.steps.size() >= 2 && r.steps[0].flag == 0) {
                // Folders count here as well, since a folder has rows just like an audio track.
                for (const auto& entry : r.entries) EXPECT_EQ(entry.size(), tracks.size());
            } else if (r.steps.size() >= 2) {
                ++ownRecords;
                subtreeEntries.push_back(r.steps[0].value);
            }
        }
        EXPECT_EQ(ownRecords, audioTracks);
        // Each names its own track's entry of the subtree list (entry 0 is the list).
        std::vector<uint32_t> expected;
        // For folder, track, track, folder, track this gives 2, 3, 5. The order is compared too,
        // so the records must follow the order of the tracks.
        for (size_t i = 0; i < c.adds.size(); ++i)
            if (c.adds[i].channels) expected.push_back(static_cast<uint32_t>(i + 1));
        EXPECT_EQ(subtreeEntries, expected);
    }
}

}  // namespace
