/*
 * Checks how a copied track's index records are carried from a donor session into the target
 * session. The first tests call the merge on small hand-made records, where donor offsets become
 * session offsets through one map for the copied blocks and another for the lists around them. The
 * later tests build whole donor and session images, parse them, and register the last track, which
 * has its blocks in place but no index entries yet. Both parts compare the resulting records in
 * full or the exact refusal text.
 */
#include "protools/PtxTrackIndexRegistration.h"

#include <gtest/gtest.h>

#include "protools/PtxTrackRecords.h"
#include "tests/protools/PtxTestSessions.h"
#include "tests/protools/PtxTrackSessions.h"

namespace {

using Ptx::IxRecord;
using Ptx::IxStep;
using Ptx::kNoStepParent;

// Two list types, each with a child type for its per-track records, so the tests can tell whether
// records of different types are kept apart.
constexpr uint16_t kListT = 0x2624;
constexpr uint16_t kListU = 0x2107;
constexpr uint16_t kChildT = 0x261C;
constexpr uint16_t kChildU = 0x210B;
// Offsets of the list block that encloses the copied track, in the donor and in the session. They
// are not copies of each other, so they have a map of their own.
constexpr uint32_t kDonorList = 900, kSessionList = 4900;

// Donor blocks 1000, 1010, 1020, 1030 of the copied track became 5000 .. 5030.
Ptx::BlockOffsetMap Copies(uint32_t to = 5000) {
    // The target is a parameter so that a second copy of the same donor track can be placed at
    // 6000. Donor offsets missing from this map, such as 100 or 110, stand for other tracks.
    return {{1000, to}, {1010, to + 10}, {1020, to + 20}, {1030, to + 30}};
}
const Ptx::BlockOffsetMap kLists{{kDonorList, kSessionList}};

IxRecord List(uint16_t type, std::vector<std::vector<uint32_t>> entries) {
    // A list record has a single step without a parent, and one entry for each element of the
    // list.
    return {{{type, kNoStepParent, 0, 0}}, std::move(entries)};
}
IxRecord PerTrack(uint16_t type, uint32_t value, uint16_t second, uint32_t parent,
                  std::vector<std::vector<uint32_t>> entries) {
    // A per-track record is marked by flag 1 in its first step, whose value is the number of the
    // track's entry in the list record of the same type. The second step names the block it goes
    // through by offset, so both value and parent must be translated when it is merged.
    return {{{type, kNoStepParent, 1, value}, {second, parent, 0, 0}}, std::move(entries)};
}
IxRecord Array(uint16_t type, uint32_t parent, std::vector<std::vector<uint32_t>> entries) {
    // An array record has flag 0 in its first step and holds one offset per track inside each
    // entry, so adding a track lengthens the entries and not their number. The 7 has to match when
    // the merge looks for the session's own array.
    return {{{type, kNoStepParent, 0, 0}, {0x2620, parent, 0, 7}}, std::move(entries)};
}

// Merges into the session in place and returns the error text, which is empty on success. The
// tracks argument is the number of tracks the session had before this one. The check inside ties
// the return value to the text: a refusal must give a reason and a success must leave none.
std::string Merge(std::vector<IxRecord>& session, const std::vector<IxRecord>& donor, uint32_t tracks,
                  const Ptx::BlockOffsetMap& copies = Copies()) {
    std::string error;
    const bool ok = Ptx::MergeTrackIndexRecords(session, donor, copies, kLists, tracks, error);
    EXPECT_EQ(ok, error.empty());
    return error;
}

// Compares all four fields of each step as well as the entries, so a wrong parent or value fails
// even when the offsets agree.
bool SameRecord(const IxRecord& a, const IxRecord& b) {
    if (a.steps.size() != b.steps.size() || a.entries != b.entries) return false;
    for (size_t i = 0; i < a.steps.size(); ++i) {
        const IxStep &x = a.steps[i], &y = b.steps[i];
        if (x.contentType != y.contentType || x.parent != y.parent || x.flag != y.flag || x.value != y.value)
            return false;
    }
    return true;
}

TEST(PtxTrackIndexRegistrationTest, PerTrackRecordFollowsItsQueuedEntry) {
    // The copied track is entry 3 in the donor, after three entries of other blocks.
    const std::vector<IxRecord> donor{List(kListT, {{100}, {110}, {120}, {1000}}),
                                      PerTrack(kListT, 3, kChildT, kDonorList, {{1010}})};
    std::vector<IxRecord> session{List(kListT, {{200}, {210}, {220}, {230}, {240}})};
    EXPECT_EQ(Merge(session, donor, 5), "");
    ASSERT_EQ(session.size(), 2u);
    EXPECT_EQ(session[0].entries.size(), 6u);
    EXPECT_EQ(session[0].entries.back(), std::vector<uint32_t>{5000});
    // The session's list had five entries, so the new one gets number 5 and the donor's value 3
    // becomes 5. The parent goes from 900 to 4900 through the list map, and 1010 becomes 5010
    // through the copy map.
    EXPECT_TRUE(SameRecord(session[1], PerTrack(kListT, 5, kChildT, kSessionList, {{5010}})));
}

TEST(PtxTrackIndexRegistrationTest, PerTrackRecordsOfOneTypeGoInTogetherInDonorOrder) {
    // The donor mixes the records of the two types, and the second kListT record goes through the
    // copied block 1000 instead of the enclosing list.
    const std::vector<IxRecord> donor{
        List(kListT, {{100}, {1000}}),
        List(kListU, {{1030}}),
        PerTrack(kListT, 1, kChildT, kDonorList, {{1010}}),
        PerTrack(kListU, 0, kChildU, kDonorList, {{1030}}),
        PerTrack(kListT, 1, 0x2015, 1000, {{1020}}),
        List(0x3333, {{110}}),  // mentions no copied block: ignored
    };
    std::vector<IxRecord> session{List(kListT, {{200}, {210}}), PerTrack(kListT, 0, kChildT, 4900, {{201}}),
                                  List(kListU, {{300}}), PerTrack(kListU, 0, kChildU, 4900, {{301}})};
    EXPECT_EQ(Merge(session, donor, 2), "");
    // New records go behind the existing per-track records of their own type and before the next
    // list. Both kListT records get value 2, the entry added for 5000, and keep their donor order;
    // the kListU record gets value 1. The parent 1000 becomes 5000, which shows that parents are
    // also looked up among the copied blocks.
    const std::vector<IxRecord> expected{
        List(kListT, {{200}, {210}, {5000}}),
        PerTrack(kListT, 0, kChildT, 4900, {{201}}),
        PerTrack(kListT, 2, kChildT, kSessionList, {{5010}}),
        PerTrack(kListT, 2, 0x2015, 5000, {{5020}}),
        List(kListU, {{300}, {5030}}),
        PerTrack(kListU, 0, kChildU, 4900, {{301}}),
        PerTrack(kListU, 1, kChildU, kSessionList, {{5030}}),
    };
    ASSERT_EQ(session.size(), expected.size());
    for (size_t i = 0; i < expected.size(); ++i) EXPECT_TRUE(SameRecord(session[i], expected[i])) << i;
}

TEST(PtxTrackIndexRegistrationTest, FirstTrackCopiesTheDonorArraysAndTheSecondFindsThem) {
    // The track stands second in one array entry and first in the other, so it has to be found by
    // its offset and not by its place.
    const std::vector<IxRecord> donor{List(kListT, {{1000}}), Array(kListT, kDonorList, {{100, 1010}, {1020, 110}})};
    std::vector<IxRecord> session{List(kListT, {{300}}), List(kListU, {{301}})};
    // With no earlier tracks the array is created from the donor's. Only the copied track's
    // offsets are taken over: 100 and 110 belong to other donor tracks and are dropped.
    EXPECT_EQ(Merge(session, donor, 0), "");
    ASSERT_EQ(session.size(), 3u);
    EXPECT_TRUE(SameRecord(session[1], Array(kListT, kSessionList, {{5010}, {5020}})));
    // The new array is placed after the list of its own type, ahead of the next list.
    EXPECT_EQ(session[2].steps[0].contentType, kListU);

    // The second copy finds the array made by the first and appends to each entry, leaving the
    // number of records at three.
    EXPECT_EQ(Merge(session, donor, 1, Copies(6000)), "");
    ASSERT_EQ(session.size(), 3u);
    EXPECT_TRUE(SameRecord(session[1], Array(kListT, kSessionList, {{5010, 6010}, {5020, 6020}})));
    EXPECT_EQ(session[0].entries, (std::vector<std::vector<uint32_t>>{{300}, {5000}, {6000}}));

    std::vector<IxRecord> without{List(kListT, {{300}})};
    // With a track already present the array must exist. One created now would hold a single
    // offset for two tracks.
    EXPECT_EQ(Merge(without, donor, 1), "index: the session lacks an array the track needs");
}

TEST(PtxTrackIndexRegistrationTest, RecordsOnTheListsLastEntryBehindTheNewBlockAreRetargeted) {
    const std::vector<IxRecord> donor{List(kListT, {{1000}}), PerTrack(kListT, 0, kChildT, kDonorList, {{1010}})};
    // The list has three entries, so value 2 is its last, and that entry's block 9100 lies behind
    // the new block at 5000. Which of the records on it move to the new last entry, 3, depends on
    // each record's anchor offset.
    std::vector<IxRecord> session{
        List(kListT, {{200}, {210}, {9100}}),
        PerTrack(kListT, 2, kChildT, kSessionList, {{150}}),   // anchor below the new block: stays
        PerTrack(kListT, 2, 0x4828, kSessionList, {{9200}}),   // kept on its entry by its second step
        PerTrack(kListT, 2, kChildT, kSessionList, {{9100}}),  // anchor behind it: moves to the end
        // Three steps: the third step's parent is the anchor, not the element.
        IxRecord{{{kListT, kNoStepParent, 1, 2}, {kChildT, kSessionList, 0, 0}, {0x2015, 9300, 0, 0}}, {{150}}},
        IxRecord{{{kListT, kNoStepParent, 1, 2}, {kChildT, kSessionList, 0, 0}, {0x2015, 150, 0, 0}}, {{9300}}},
    };
    EXPECT_EQ(Merge(session, donor, 3), "");
    ASSERT_EQ(session.size(), 7u);
    EXPECT_EQ(session[1].steps[0].value, 2u);
    EXPECT_EQ(session[2].steps[0].value, 2u);
    // Its anchor 9100 is greater than 5000, so the value goes from 2 to 3. The record with 150
    // stays on 2.
    EXPECT_EQ(session[3].steps[0].value, 3u);
    // The third step's parent 9300 decides here, although the element 150 alone would have kept
    // the record in place. Only the value changes; the parent stays as it was.
    EXPECT_EQ(session[4].steps[0].value, 3u);
    EXPECT_EQ(session[4].steps[2].parent, 9300u);
    // The new record goes after the last record still on an old entry, past the retargeted ones.
    EXPECT_TRUE(SameRecord(session[6], PerTrack(kListT, 3, kChildT, kSessionList, {{5010}})));
    // The mirror image: the parent 150 lies before the new block, so the record stays although its
    // element is 9300.
    EXPECT_EQ(session[5].steps[0].value, 2u);
    EXPECT_EQ(session[5].steps[2].parent, 150u);
}

TEST(PtxTrackIndexRegistrationTest, MergeRefusalsTable) {
    // Each case gives both record sets, the number of tracks before the merge and the full text of
    // the refusal.
    struct Case {
        const char* what;
        std::vector<IxRecord> session;
        std::vector<IxRecord> donor;
        uint32_t tracks;
        std::string error;
    };
    const IxRecord sessionList = List(kListT, {{200}});
    // The track count matters for the array cases: with 1 the session must already have a matching
    // array, while with 0 the merge tries to create one and fails for other reasons. Offset 777 is
    // in neither map, so it stands for an unknown block. The array that differs in a step has 8
    // where the donor has 7, and is therefore not accepted as a match. In the last case the donor
    // has no list of that type, so entry 0 cannot be the copied track's.
    const std::vector<Case> cases{
        {"a donor list element mixes tracks", {sessionList}, {List(kListT, {{1000, 100}})}, 1,
         "index: a donor list element mixes tracks"},
        {"a session list without entries", {List(kListT, {})}, {List(kListT, {{1000}})}, 1,
         "index: the session lacks a list the track needs"},
        {"no session list", {List(kListU, {{1}})}, {List(kListT, {{1000}})}, 1,
         "index: the session lacks a list the track needs"},
        {"two session lists", {sessionList, sessionList}, {List(kListT, {{1000}})}, 1,
         "index: two lists of one type"},
        {"an array through an unknown block", {sessionList}, {List(kListT, {{1000}}), Array(kListT, 777, {{1010}})},
         1, "index: a donor array names an unknown block"},
        {"an array differing in a step's value", {sessionList, IxRecord{{{kListT, kNoStepParent, 0, 0},
                                                                         {0x2620, kSessionList, 0, 8}}, {{1}}}},
         {List(kListT, {{1000}}), Array(kListT, kDonorList, {{1010}})}, 1,
         "index: the session lacks an array the track needs"},
        {"two matching arrays", {sessionList, Array(kListT, kSessionList, {{1}}), Array(kListT, kSessionList, {{2}})},
         {List(kListT, {{1000}}), Array(kListT, kDonorList, {{1010}})}, 1, "index: two matching arrays"},
        {"an array entry without the track", {sessionList},
         {List(kListT, {{1000}}), Array(kListT, kDonorList, {{1010}, {110}})}, 0,
         "index: a donor array element has no entry of the track"},
        {"no list for the array", {List(kListU, {{1}})}, {Array(kListT, kDonorList, {{1010}})}, 0,
         "index: nowhere to put the track list's array"},
        {"a record of another track", {sessionList},
         {List(kListT, {{100}, {1000}}), PerTrack(kListT, 0, kChildT, kDonorList, {{1010}})}, 1,
         "index: a donor record names another track"},
        {"a record through an unknown block", {sessionList},
         {List(kListT, {{1000}}), PerTrack(kListT, 0, kChildT, 777, {{1010}})}, 1,
         "index: a donor record names an unknown block"},
        {"a record naming another block", {sessionList},
         {List(kListT, {{1000}}), PerTrack(kListT, 0, kChildT, kDonorList, {{1010, 120}})}, 1,
         "index: a donor record names another block"},
        {"a record of a type without a list", {sessionList}, {PerTrack(kListU, 0, kChildU, kDonorList, {{1010}})},
         1, "index: a donor record names another track"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // The merge changes its session argument, so it works on a copy of the const case.
        std::vector<IxRecord> session = c.session;
        EXPECT_EQ(Merge(session, c.donor, c.tracks), c.error);
    }
}

TEST(PtxTrackIndexRegistrationTest, TreesMatchByTypeAndChildren) {
    Ptx::Block a{100, 0x10, 20, 0x2000, {{110, 0x10, 4, 0x2001, {}}, {120, 0x10, 4, 0x2002, {}}}};
    // The second child is 9 long here and 4 in the other tree. Sizes and offsets may differ; types
    // and the number of children may not.
    Ptx::Block b{500, 0x10, 20, 0x2000, {{510, 0x10, 4, 0x2001, {}}, {530, 0x10, 9, 0x2002, {}}}};
    Ptx::BlockOffsetMap copies;
    EXPECT_TRUE(Ptx::MatchBlockTrees(a, b, copies));
    EXPECT_EQ(copies, (Ptx::BlockOffsetMap{{100, 500}, {110, 510}, {120, 530}}));
    Ptx::Block c = b;
    // A different type deep in the tree is enough to refuse the match.
    c.children[1].contentType = 0x2003;
    copies.clear();
    EXPECT_FALSE(Ptx::MatchBlockTrees(a, c, copies));
    Ptx::Block d = b;
    // So is a missing child, even though those that remain agree.
    d.children.pop_back();
    EXPECT_FALSE(Ptx::MatchBlockTrees(a, d, copies));

    uint32_t out = 0;
    // The first map wins when both know the offset, so 1 gives 2 and not 3. The second is asked
    // when the first has no answer, as for 4, and an offset in neither map, like 6, fails.
    EXPECT_TRUE(Ptx::MapDonorOffset({{1, 2}}, {{1, 3}, {4, 5}}, 1, out));
    EXPECT_EQ(out, 2u);
    EXPECT_TRUE(Ptx::MapDonorOffset({{1, 2}}, {{1, 3}, {4, 5}}, 4, out));
    EXPECT_EQ(out, 5u);
    EXPECT_FALSE(Ptx::MapDonorOffset({{1, 2}}, {{4, 5}}, 6, out));

    const std::set<uint32_t> copied{1000};
    // A record counts as mentioning a copied block through its entries or through the parent of a
    // later step, but not through the parent of its first step.
    EXPECT_TRUE(Ptx::RecordMentions(copied, List(kListT, {{1, 1000}})));
    EXPECT_TRUE(Ptx::RecordMentions(copied, PerTrack(kListT, 0, kChildT, 1000, {{1}})));
    EXPECT_FALSE(Ptx::RecordMentions(copied, List(kListT, {{1, 2}})));
    EXPECT_FALSE(Ptx::RecordMentions(copied, IxRecord{{{kListT, 1000, 0, 0}}, {{1}}}));  // the first step's parent
}

}  // namespace

namespace {

using PtxTest::BuildBlock;
using PtxTest::BuildRecord;

// A session of tracks whose last track is the one the registration names:
// the track list, a track record, a channel record, a playlist and a subtree
// holding an element pool, each in its list; the index has the subtree list
// record and one per-track record of the pool of each of the first tracks.
PtxTest::BuiltSession TrackSession(const std::vector<PtxTest::TrackSpec>& tracks, const std::string& p,
                                   uint32_t indexed, bool lastHasPool = true, bool withIndex = true) {
    // The prefix p keeps the block tags of the donor and the session apart. The row tags have no
    // prefix and are the same in both.
    const uint32_t n = static_cast<uint32_t>(tracks.size());
    BuildBlock records{Ptx::kTrackRecordListType, p + "recs", {}, {}, {}};
    BuildBlock channels{Ptx::kChannelListType, p + "chs", {}, {}, {}};
    // The playlist list has nine bytes in front of its count, while the other lists start with the
    // count.
    BuildBlock playlists{Ptx::kPlaylistListType, p + "pls", {1, 2, 3, 4, 5, 6, 7, 8, 9}, {}, {}};
    BuildBlock subtrees{Ptx::kTrackSubtreeListType, p + "subs", {}, {}, {}};
    Ptx::AppendU32(records.data, n);
    Ptx::AppendU32(channels.data, n);
    Ptx::AppendU32(playlists.data, n);
    Ptx::AppendU32(subtrees.data, n);
    PtxTest::BuildSession spec;
    BuildRecord list{{{Ptx::kTrackSubtreeListType, "", 0, 0}}, {}};
    BuildRecord rows{{{Ptx::kTrackListType, "", 0, 0}}, {}};
    std::vector<BuildRecord> perTrack;
    for (uint32_t i = 0; i < n; ++i) {
        const std::string k = std::to_string(i);
        records.children.push_back(BuildBlock{Ptx::kTrackRecordType, p + "rec" + k, {1, 2, 3, 4}, {}, {}});
        channels.children.push_back(BuildBlock{Ptx::kChannelRecordType, p + "ch" + k,
                                               Ptx::LengthPrefixed(tracks[i].name), {}, {}});
        playlists.children.push_back(BuildBlock{Ptx::kPlaylistType, p + "pl" + k, {0, 0, 0, 0}, {}, {}});
        BuildBlock subtree{Ptx::kAudioSubtreeType, p + "sub" + k, {7, 7}, {}, {}};
        // Only the last track can be built without its pool, which gives a new subtree whose shape
        // differs from the donor's.
        if (i + 1 < n || lastHasPool)
            subtree.children.push_back(BuildBlock{Ptx::kElementPoolType, p + "pool" + k, {8, 8, 8}, {}, {}});
        subtrees.children.push_back(subtree);
        // Tracks from this number on get their blocks but no index entries, the state a session is
        // in just before its new track is registered.
        if (i >= indexed) continue;
        list.entries.push_back({p + "sub" + k});
        rows.entries.push_back({"row1." + k, "row2." + k});
        // Value i is the track's entry in the list record, and the parent is the block holding all
        // the subtrees.
        perTrack.push_back({{{Ptx::kTrackSubtreeListType, "", 1, i}, {Ptx::kAudioSubtreeType, p + "subs", 0, 0}},
                            {{p + "pool" + k}}});
    }
    spec.blocks = {PtxTest::TrackListBlock(tracks), records, channels, playlists, subtrees};
    spec.index = {list};
    // The per-track records stand between the subtree list and the rows. The tests find records by
    // position and rely on this order.
    spec.index.insert(spec.index.end(), perTrack.begin(), perTrack.end());
    spec.index.push_back(rows);
    spec.withIndex = withIndex;
    return PtxTest::BuildPtxSession(spec);
}

struct Registration {
    PtxTest::BuiltSession donorBuilt, sessionBuilt;
    Ptx::File donor, session;
    Ptx::TrackRegistration added;

    // The donor has one fully indexed track. The session has two, of which only the first is
    // indexed, so Dialog is the track to register. The two flags each spoil one side for the
    // refusal tests.
    explicit Registration(bool lastHasPool = true, bool donorIndex = true) {
        const PtxTest::TrackSpec audio1{Ptx::kAudioTrackKind, "Audio 1", PtxTest::TestObjectId(1)};
        donorBuilt = TrackSession({audio1}, "d.", 1, true, donorIndex);
        sessionBuilt = TrackSession({{Ptx::kAudioTrackKind, "Audio 9", PtxTest::TestObjectId(9)},
                                     {Ptx::kAudioTrackKind, "Dialog", PtxTest::TestObjectId(20)}},
                                    "s.", 1, lastHasPool);
        donor = PtxTest::SessionFrom(donorBuilt);
        session = PtxTest::SessionFrom(sessionBuilt);
        // Looks a block up by tag in the parsed donor, so both the built donor and its parsed form
        // must be set before this is used.
        auto at = [this](const char* tag) { return Ptx::FindBlock(donor.blocks, donorBuilt.at.at(tag)); };
        added.donor = {at("row1.0"), at("row2.0"), at("d.rec0"), at("d.pl0"), at("d.sub0"), {at("d.ch0")}};
        // The number of tracks before the new one, which is also the new track's index counting
        // from 0.
        added.sessionTracks = 1;
    }
};

TEST(PtxTrackIndexRegistrationTest, RegisteredTrackJoinsTheSessionIndex) {
    Registration r;
    ASSERT_TRUE(Ptx::RegisterTrackInIndex(r.session, r.donor, r.added)) << r.session.error;
    std::vector<IxRecord> records;
    ASSERT_TRUE(Ptx::ReadIndexRecords(r.session, records));
    // Three records were built: the list, the first track's pool record and the rows. Registration
    // adds exactly one, for the new pool.
    ASSERT_EQ(records.size(), 4u);
    const auto& at = r.sessionBuilt.at;  // the rewrite only changes the index, the last block
    // The new subtree is appended as entry 1, which is the value the new pool record carries
    // below.
    EXPECT_EQ(records[0].entries, (std::vector<std::vector<uint32_t>>{{at.at("s.sub0")}, {at.at("s.sub1")}}));
    // The first track's record still points at entry 0.
    EXPECT_EQ(records[1].steps[0].value, 0u);
    EXPECT_TRUE(SameRecord(records[2], IxRecord{{{Ptx::kTrackSubtreeListType, kNoStepParent, 1, 1},
                                                 {Ptx::kAudioSubtreeType, at.at("s.subs"), 0, 0}},
                                                {{at.at("s.pool1")}}}));
    // Both new rows: the second group's row is the list's last child.
    EXPECT_EQ(records[3].entries.back(), (std::vector<uint32_t>{at.at("row1.1"), at.at("row2.1")}));
    std::string why;
    EXPECT_TRUE(Ptx::IndexRecordsHold(r.session, records, &why)) << why;
}

TEST(PtxTrackIndexRegistrationTest, RegistrationRefusals) {
    {
        // The new subtree has no pool while the donor's has one, so the trees cannot be paired.
        // The image is compared as well, because a refusal here must leave the session untouched.
        Registration r(false);
        const std::vector<uint8_t> before = r.session.image;
        EXPECT_FALSE(Ptx::RegisterTrackInIndex(r.session, r.donor, r.added));
        EXPECT_EQ(r.session.error, "index: the new blocks do not match the donor's");
        EXPECT_EQ(r.session.image, before);
    }
    {
        Registration r;
        r.added.sessionTracks = 2;  // the list has no room for a third track's rows
        EXPECT_FALSE(Ptx::RegisterTrackInIndex(r.session, r.donor, r.added));
        EXPECT_EQ(r.session.error, "index: the new blocks do not match the donor's");
    }
    {
        Registration r;
        // Two valid donor blocks, but the playlist slot now holds a subtree, whose type differs
        // from that of the session's new playlist.
        r.added.donor.playlist = r.added.donor.subtree;
        EXPECT_FALSE(Ptx::RegisterTrackInIndex(r.session, r.donor, r.added));
        EXPECT_EQ(r.session.error, "index: the new blocks do not match the donor's");
    }
    {
        // The donor is built without an index, so there are no records to take over and the
        // registration fails while reading them.
        Registration r(true, false);
        EXPECT_FALSE(Ptx::RegisterTrackInIndex(r.session, r.donor, r.added));
        EXPECT_EQ(r.session.error, "an index does not parse");
    }
}

}  // namespace
