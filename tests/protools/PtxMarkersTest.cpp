// Markers copied from the marker donor into a session's marker list, with the
// count, the selection and the marker flag following.
#include <gtest/gtest.h>

#include <cstdint>
#include <functional>
#include <random>
#include <string>
#include <vector>

#include "core/TextUtil.h"
#include "protools/PtxAudioFile.h"
#include "protools/PtxMarkers.h"
#include "tests/protools/PtxFileSessions.h"

namespace {

using PtxTest::BuildBlock;
using PtxTest::BuildSession;

// Checks that Ptx::AddMarkersImpl copies a donor's marker record into a session, numbers the
// copies, and either completes the whole batch or leaves the image as it was. The small readers at
// the top take marker fields, the selection and the flag out of the session image by offset, so
// the expectations rest on the bytes written. Sessions come from the shipped donors or from a
// build description that a test alters before SessionOfSpec turns it into a file. Refusal tests
// keep a copy of the image, call the edit, then compare the error text and the bytes.
struct MarkerSeen {
    uint16_t number = 0;
    std::string name;
    // A marker stores its position twice. Both copies are read, so a test notices when one of them
    // keeps the donor's value.
    int64_t position = 0, positionAgain = 0;
    std::vector<uint8_t> id;
    size_t children = 0;
};

// at(0) throws when the session has no marker list, so don't call this for such a session. The
// block belongs to the tree of f; fetch it again after an edit, as the tests here do.
const Ptx::Block& MarkerListOf(const Ptx::File& f) { return *PtxTest::TopBlocksOfType(f, Ptx::kMarkerListType).at(0); }

// Offsets count from the block's first byte, and its content starts at 9. The number is at 9, the
// name's length at 15 and the name at 19; what follows shifts by that length n. For "Start", n is
// 5, so the two positions are at 24 and 32.
std::vector<MarkerSeen> MarkersOf(const Ptx::File& f) {
    std::vector<MarkerSeen> out;
    for (const Ptx::Block& m : MarkerListOf(f).children) {
        MarkerSeen s;
        s.number = Ptx::ReadU16(f.image, m.offset + 9);
        const uint32_t n = Ptx::ReadU32(f.image, m.offset + 15);
        s.name.assign(f.image.begin() + m.offset + 19, f.image.begin() + m.offset + 19 + n);
        // The low half comes first. The high half is widened to 64 bits before the shift, because
        // shifting a 32-bit value by 32 is undefined.
        s.position = static_cast<int64_t>(Ptx::ReadU32(f.image, m.offset + 19 + n)) |
                     static_cast<int64_t>(Ptx::ReadU32(f.image, m.offset + 23 + n)) << 32;
        s.positionAgain = static_cast<int64_t>(Ptx::ReadU32(f.image, m.offset + 27 + n)) |
                          static_cast<int64_t>(Ptx::ReadU32(f.image, m.offset + 31 + n)) << 32;
        // The name's length makes the distance from the start vary, so the identifier is found
        // backwards from the first child: 16 identifier bytes, then 12 padding bytes, then the
        // child.
        s.id = PtxTest::ImageBytes(f, m.children.at(0).offset - 28, 16);
        s.children = m.children.size();
        out.push_back(s);
    }
    return out;
}

// The value is the selected marker's place in the list counted from zero, not its number: with
// markers 1, 2 and 3 the last one is 2. It is a u32 that starts 33 bytes after the end of the
// block's first child, so at least 37 bytes must follow that child.
uint32_t SelectionOf(const Ptx::File& f) {
    const Ptx::Block& sel = *PtxTest::TopBlocksOfType(f, Ptx::kMarkerSelectionType).back();
    return Ptx::ReadU32(f.image, static_cast<uint32_t>(Ptx::BlockEnd(sel.children.at(0)) + 33));
}

// Byte 15 of the block is index 6 of its content, after nine header bytes. The build descriptions
// below therefore set the same flag through data[6].
uint8_t FlagOf(const Ptx::File& f) {
    return f.image[PtxTest::TopBlocksOfType(f, Ptx::kMarkerFlagType).at(0)->offset + 15];
}

// The marker donor's marker with another number, for lists that hold some.
BuildBlock DonorMarkerNumbered(uint16_t number) {
    BuildSession donor = PtxBuild::MarkersDonorSpec();
    BuildBlock m = *PtxTest::SpecBlock(donor.blocks, "marker0");
    // The copy loses its tag so that a list of several copies doesn't repeat it. It also loses its
    // trailing bytes: those belong at the end of the list, and BaseWithMarkers puts them behind
    // the last marker.
    m.tag.clear();
    m.after.clear();
    Ptx::PutU16(m.data, 0, number);
    return m;
}

// Its list ends eight bytes after the count or the last marker, as the
// donors' lists once did: sessions made from them still take markers.
BuildSession BaseWithMarkers(const std::vector<uint16_t>& numbers) {
    BuildSession spec = PtxBuild::SessionDonorSpec();
    BuildBlock* list = PtxTest::SpecBlock(spec.blocks, "markerList");
    list->data = std::vector<uint8_t>(4, 0);
    // The count has to agree with the number of children, or the edit refuses the list as not as
    // expected.
    Ptx::PutU32(list->data, 0, static_cast<uint32_t>(numbers.size()));
    // With no markers the eight trailing bytes follow the count in the list's own data, 4 + 8 =
    // 12. With markers they must come behind the last child, so they go into that child's after
    // bytes instead.
    if (numbers.empty()) list->data.resize(12, 0);
    for (uint16_t n : numbers) list->children.push_back(DonorMarkerNumbered(n));
    if (!numbers.empty()) {
        list->children.back().after = std::vector<uint8_t>(8, 0);
        PtxTest::SpecBlock(spec.blocks, "markerFlag")->data[6] = 1;  // set once a session has markers
    }
    return spec;
}

struct PtxMarkersTest : ::testing::Test {
    // A fixed seed gives the same identifiers in each run, and gtest makes a new fixture per test,
    // so the draws of one test don't shift those of another.
    std::mt19937 rng{7};
    Ptx::File donor = PtxTest::ShippedDonor(Ptx::kDonorMarkers);
};

TEST_F(PtxMarkersTest, ThreeMarkersIntoAnEmptyListAreNumberedInOrderAndTheLastIsSelected) {
    Ptx::File session = PtxTest::ShippedDonor(Ptx::kDonorSession);
    ASSERT_EQ(Ptx::ReadU32(session.image, MarkerListOf(session).offset + 9), 0u);
    const size_t before = session.image.size();
    std::string report;
    // The last name has 8 characters but 9 bytes, because é takes two in UTF-8. Name lengths in
    // the record count bytes.
    const std::vector<Ptx::Marker> markers{{0, "Start"}, {48000, "Door slam"}, {96000, "Dialog \xC3\xA9"}};
    ASSERT_TRUE(Ptx::AddMarkersImpl(session, donor, markers, rng, &report)) << session.error;
    EXPECT_EQ(report, "3 marker(s) added");
    const std::vector<MarkerSeen> seen = MarkersOf(session);
    ASSERT_EQ(seen.size(), 3u);
    for (size_t i = 0; i < 3; ++i) {
        EXPECT_EQ(seen[i].number, i + 1);
        EXPECT_EQ(seen[i].name, markers[i].name);
        EXPECT_EQ(seen[i].position, markers[i].position);
        EXPECT_EQ(seen[i].positionAgain, markers[i].position);
        EXPECT_EQ(seen[i].children, 1u);
        EXPECT_EQ(std::count(seen[i].id.begin(), seen[i].id.end(), Ptx::kBlockMarker), 0);
    }
    // Identifiers are drawn for each marker. Copying the donor's would give all three the same
    // one.
    EXPECT_NE(seen[0].id, seen[1].id);
    EXPECT_EQ(Ptx::ReadU32(session.image, MarkerListOf(session).offset + 9), 3u);
    EXPECT_EQ(SelectionOf(session), 2u);
    EXPECT_EQ(FlagOf(session), 1);
    // Each copy is the donor's record with its own name length.
    const Ptx::Block& model = MarkerListOf(donor).children.at(0);
    // f is the length of the donor's name, and n below that of the new one. Fields behind the name
    // are compared with each record's own shift.
    const uint32_t f = Ptx::ReadU32(donor.image, model.offset + 15);
    size_t added = 0;
    for (size_t i = 0; i < 3; ++i) {
        const Ptx::Block& m = MarkerListOf(session).children[i];
        // The name is the one part that may change the record's size: "Start" in place of a name
        // of f bytes gives the donor's size + 5 - f.
        EXPECT_EQ(m.size, model.size + markers[i].name.size() - f);
        added += Ptx::BlockSpan(m);
        // Bytes 11-14 and everything from the second position to the identifier are the donor's.
        EXPECT_EQ(PtxTest::ImageBytes(session, m.offset + 11, 4), PtxTest::ImageBytes(donor, model.offset + 11, 4));
        const uint32_t n = static_cast<uint32_t>(markers[i].name.size());
        // The second position ends at 35 plus the name's length, and the identifier begins 28
        // bytes before the first child. The stretch between them is thus the child's distance from
        // the record's start, less f and less 35 + 28 = 63.
        EXPECT_EQ(PtxTest::ImageBytes(session, m.offset + 35 + n, model.children[0].offset - model.offset - 63 - f),
                  PtxTest::ImageBytes(donor, model.offset + 35 + f, model.children[0].offset - model.offset - 63 - f));
    }
    // The file grows by the three marker blocks and nothing more; the count, selection and flag
    // are overwritten in place.
    EXPECT_EQ(session.image.size(), before + added);
    PtxTest::ExpectSessionWhole(session);
}

// A session as Pro Tools saves it: its empty list ends four bytes after the
// count, it has no marker flag, and its selection record holds a window
// without room for a selection. The markers go into the list; nothing else
// changes.
TEST_F(PtxMarkersTest, ASessionShapedAsProToolsSavesGainsMarkersAndKeepsTheRest) {
    BuildSession spec = PtxBuild::SessionDonorSpec();
    // Eight bytes are the count and four trailing bytes. Lists with four or eight trailing bytes
    // are taken, while none or six are refused further down.
    PtxTest::SpecBlock(spec.blocks, "markerList")->data.resize(8);
    // A missing flag passes here together with the short selection record below. With the session
    // donor's usual selection record it is refused, as the case "no flag block" shows.
    PtxTest::DropSpecBlock(spec, "markerFlag");
    BuildBlock& lead = PtxTest::SpecBlock(spec.blocks, "markerSelection")->children.at(0);
    lead.data = std::vector<uint8_t>(19, 3);
    // Sixteen bytes end well before the selected index at 33, so the record has no place where one
    // could be written.
    lead.after = std::vector<uint8_t>(16, 1);
    Ptx::File session = PtxTest::SessionOfSpec(spec);
    const Ptx::Block& selection = *PtxTest::TopBlocksOfType(session, Ptx::kMarkerSelectionType).back();
    // The bytes are copied before the edit, since inserted markers can move blocks that come
    // later. Afterwards the record is looked up again and not read through the old reference.
    const std::vector<uint8_t> selectionBefore = PtxTest::ImageBytes(session, selection.offset, Ptx::BlockSpan(selection));
    ASSERT_TRUE(Ptx::AddMarkersImpl(session, donor, {{0, "A"}, {48000, "B"}}, rng, nullptr)) << session.error;
    const std::vector<MarkerSeen> seen = MarkersOf(session);
    ASSERT_EQ(seen.size(), 2u);
    EXPECT_EQ(seen[1].number, 2);
    EXPECT_EQ(seen[1].name, "B");
    EXPECT_EQ(seen[1].position, 48000);
    EXPECT_EQ(Ptx::ReadU32(session.image, MarkerListOf(session).offset + 9), 2u);
    // The trailing bytes must still be four and stand behind the new last marker, neither left in
    // front of it nor widened to eight.
    EXPECT_EQ(Ptx::BlockEnd(MarkerListOf(session)), Ptx::BlockEnd(MarkerListOf(session).children.back()) + 4);
    const Ptx::Block& after = *PtxTest::TopBlocksOfType(session, Ptx::kMarkerSelectionType).back();
    EXPECT_EQ(PtxTest::ImageBytes(session, after.offset, Ptx::BlockSpan(after)), selectionBefore);
    PtxTest::ExpectSessionWhole(session);
    // Markers added to it again continue its numbers.
    ASSERT_TRUE(Ptx::AddMarkersImpl(session, donor, {{96000, "C"}}, rng, nullptr)) << session.error;
    // This call finds the list filled by the first one, still without a flag block, and goes on
    // from 2 to 3.
    EXPECT_EQ(MarkersOf(session).back().number, 3);
}

// New numbers follow the highest one present, not the count or the last entry. For 3, 7, 2 that
// gives 8 and 9; going by the last entry would give 3 and 4 and so repeat 3.
TEST_F(PtxMarkersTest, NumbersContinueAfterTheHighestInTheList) {
    Ptx::File session = PtxTest::SessionOfSpec(BaseWithMarkers({3, 7, 2}));
    ASSERT_TRUE(Ptx::AddMarkersImpl(session, donor, {{10, "A"}, {20, "B"}}, rng, nullptr)) << session.error;
    std::vector<uint16_t> numbers;
    for (const MarkerSeen& s : MarkersOf(session)) numbers.push_back(s.number);
    EXPECT_EQ(numbers, (std::vector<uint16_t>{3, 7, 2, 8, 9}));
    EXPECT_EQ(Ptx::ReadU32(session.image, MarkerListOf(session).offset + 9), 5u);
    // The selection moves to the last of five markers, index 4, although that marker's number is
    // 9.
    EXPECT_EQ(SelectionOf(session), 4u);
    PtxTest::ExpectSessionWhole(session);
}

TEST_F(PtxMarkersTest, NamesUpTo255BytesAreKeptAndLongerOnesCutAtACharacter) {
    Ptx::File session = PtxTest::ShippedDonor(Ptx::kDonorSession);
    const std::string longest(255, 'n');
    // Bytes 254 and 255 form one two-byte character: the cut keeps 254.
    const std::string over = std::string(254, 'o') + "\xC3\xA9";
    ASSERT_EQ(over.size(), 256u);
    // Cutting at 255 bytes would keep the first byte of é without its second, so the cut steps
    // back to 254. AddMarkersImpl doesn't shorten names itself: a caller has to cut them first, as
    // the loop below shows by passing the uncut name.
    const std::string cut = CutUtf8(over, Ptx::kMaxMarkerNameBytes);
    EXPECT_EQ(cut, std::string(254, 'o'));
    ASSERT_TRUE(Ptx::AddMarkersImpl(session, donor, {{0, longest}, {1, cut}}, rng, nullptr)) << session.error;
    EXPECT_EQ(MarkersOf(session).at(0).name, longest);
    EXPECT_EQ(MarkersOf(session).at(1).name, cut);

    // These are the two lengths just outside the range of 1 to 255 bytes. The good marker in front
    // of the bad one must not stay behind either, so a batch is taken whole or not at all.
    for (const std::string& bad : {std::string(), over}) {
        Ptx::File again = PtxTest::ShippedDonor(Ptx::kDonorSession);
        const std::vector<uint8_t> before = again.image;
        EXPECT_FALSE(Ptx::AddMarkersImpl(again, donor, {{0, "fine"}, {5, bad}}, rng, nullptr));
        EXPECT_EQ(again.error, "bad marker name");
        EXPECT_EQ(again.image, before);
    }
}

// The test repeats the identifier's draws on a second generator with the same seed. It therefore
// pins the order: 16 calls of RandomIdByte, with nothing drawn from the generator before them. An
// arbitrary seed would seldom need a redraw, so one that does is searched for first.
TEST_F(PtxMarkersTest, IdentifierBytesDrawnAsTheBlockMarkerAreDrawnAgain) {
    // A seed whose first 16 draws hold a low byte 0x5A.
    uint32_t seed = 0;
    // A low byte has one given value in about 1 of 256 draws, so roughly 6 in 100 seeds qualify
    // and the search ends soon.
    for (;; ++seed) {
        // The probe is used up by the check. The two generators below start again from the seed,
        // so they meet the same draws.
        std::mt19937 probe(seed);
        bool marker = false;
        for (int i = 0; i < 16; ++i) marker = marker || (probe() & 0xFF) == Ptx::kBlockMarker;
        if (marker) break;
    }
    std::mt19937 expected(seed);
    std::vector<uint8_t> id;
    for (int i = 0; i < 16; ++i) id.push_back(Ptx::RandomIdByte(expected));
    Ptx::File session = PtxTest::ShippedDonor(Ptx::kDonorSession);
    std::mt19937 drawn(seed);
    ASSERT_TRUE(Ptx::AddMarkersImpl(session, donor, {{0, "One"}}, drawn, nullptr)) << session.error;
    EXPECT_EQ(MarkersOf(session).at(0).id, id);
    EXPECT_EQ(std::count(id.begin(), id.end(), Ptx::kBlockMarker), 0);
}

// An empty batch succeeds without writing a report, so a caller can't count on finding new text
// there.
TEST_F(PtxMarkersTest, AnEmptyListChangesNothing) {
    Ptx::File session = PtxTest::ShippedDonor(Ptx::kDonorSession);
    const std::vector<uint8_t> before = session.image;
    std::string report = "untouched";
    EXPECT_TRUE(Ptx::AddMarkersImpl(session, donor, {}, rng, &report));
    EXPECT_EQ(session.image, before);
    EXPECT_EQ(report, "untouched");
}

TEST_F(PtxMarkersTest, SessionsAndDonorsNotAsExpectedAreRefusedUntouched) {
    struct Case {
        const char* what;
        // The donor cases capture the marker helper, and a plain function pointer can't hold a
        // lambda with captures.
        std::function<void(BuildSession& session, BuildSession& donor)> change;
        const char* error;
    };
    auto marker = [](BuildSession& d) { return PtxTest::SpecBlock(d.blocks, "marker0"); };
    // The identifier cases count back from the end of the donor marker's data, where its first
    // child begins: guard bytes at 30 and 29, sixteen identifier bytes from 28, padding from 12 to
    // 1. The name cases rewrite the length at index 6. There 256 is over the limit, 100 runs into
    // the children, and 70 still ends before them but leaves the identifier too little room.
    const std::vector<Case> cases{
        {"a flag byte of 2", [](BuildSession& s, BuildSession&) { PtxTest::SpecBlock(s.blocks, "markerFlag")->data[6] = 2; },
         "marker selection or flag not as expected"},
        {"no flag block", [](BuildSession& s, BuildSession&) { PtxTest::DropSpecBlock(s, "markerFlag"); },
         "marker selection or flag not as expected"},
        {"a flag block too short",
         [](BuildSession& s, BuildSession&) { PtxTest::SpecBlock(s.blocks, "markerFlag")->data.resize(6); },
         "marker selection or flag not as expected"},
        {"a selection of an absent marker",
         [](BuildSession& s, BuildSession&) {
             // The session donor's list is empty, so index 0 points at no marker.
             Ptx::PutU32(PtxTest::SpecBlock(s.blocks, "markerSelection")->children[0].after, 33, 0);
         },
         "marker selection or flag not as expected"},
        {"a selection too short",
         [](BuildSession& s, BuildSession&) {
             // The index takes bytes 33 to 36, so 35 bytes cut it in half.
             PtxTest::SpecBlock(s.blocks, "markerSelection")->children[0].after.resize(35);
         },
         "marker selection or flag not as expected"},
        {"a selection lead of another type",
         [](BuildSession& s, BuildSession&) {
             PtxTest::SpecBlock(s.blocks, "markerSelection")->children[0].contentType = 0x2012;
         },
         "marker selection or flag not as expected"},
        {"no selection", [](BuildSession& s, BuildSession&) { PtxTest::DropSpecBlock(s, "markerSelection"); },
         "marker selection or flag not as expected"},
        {"two lists", [](BuildSession& s, BuildSession&) { PtxTest::RepeatSpecBlock(s, "markerList"); }, "two marker lists"},
        {"no list", [](BuildSession& s, BuildSession&) { PtxTest::DropSpecBlock(s, "markerList"); }, "no marker list"},
        {"a count the children do not match",
         [](BuildSession& s, BuildSession&) { PtxTest::SpecBlock(s.blocks, "markerList")->data[0] = 1; },
         "marker list not as expected"},
        {"a list without its trailing bytes",
         [](BuildSession& s, BuildSession&) { PtxTest::SpecBlock(s.blocks, "markerList")->data.resize(4); },
         "marker list not as expected"},
        {"a list with six trailing bytes",
         [](BuildSession& s, BuildSession&) { PtxTest::SpecBlock(s.blocks, "markerList")->data.resize(10); },
         "marker list not as expected"},
        {"a child of another type",
         [](BuildSession& s, BuildSession&) {
             BuildBlock* list = PtxTest::SpecBlock(s.blocks, "markerList");
             // The count agrees with the single child, and that child carries eight trailing
             // bytes, so its type is what the list is refused for.
             list->data = {1, 0, 0, 0};
             list->children = {{0x2078, "", std::vector<uint8_t>(8, 0), {}, std::vector<uint8_t>(8, 0)}};
         },
         "marker list not as expected"},
        {"a donor without markers",
         [](BuildSession&, BuildSession& d) {
             BuildBlock* list = PtxTest::SpecBlock(d.blocks, "markerList");
             list->children.clear();
             // This is a well-formed empty list, with a count of 0 and eight trailing bytes. The
             // refusal is thus for want of a marker and not for the list's shape.
             list->data = std::vector<uint8_t>(12, 0);
         },
         "no marker to copy"},
        {"a donor marker without children", [&](BuildSession&, BuildSession& d) { marker(d)->children.clear(); },
         "donor marker not as expected"},
        {"a donor name over 255 bytes",
         [&](BuildSession&, BuildSession& d) { Ptx::PutU32(marker(d)->data, 6, 256); }, "donor marker not as expected"},
        {"a donor name running into the children",
         [&](BuildSession&, BuildSession& d) { Ptx::PutU32(marker(d)->data, 6, 100); }, "donor marker not as expected"},
        {"a guard byte not 0xFF",
         [&](BuildSession&, BuildSession& d) { marker(d)->data[marker(d)->data.size() - 30] = 0; },
         "donor marker ID not where expected"},
        {"the second guard byte not 0xFF",
         [&](BuildSession&, BuildSession& d) { marker(d)->data[marker(d)->data.size() - 29] = 0; },
         "donor marker ID not where expected"},
        {"a padding byte not 0xFF",
         [&](BuildSession&, BuildSession& d) { marker(d)->data[marker(d)->data.size() - 1] = 0; },
         "donor marker ID not where expected"},
        {"no room for the identifier",
         [&](BuildSession&, BuildSession& d) { Ptx::PutU32(marker(d)->data, 6, 70); },
         "donor marker ID not where expected"},
    };
    for (const Case& c : cases) {
        BuildSession sessionSpec = PtxBuild::SessionDonorSpec();
        BuildSession donorSpec = PtxBuild::MarkersDonorSpec();
        c.change(sessionSpec, donorSpec);
        Ptx::File session = PtxTest::SessionOfSpec(sessionSpec);
        const Ptx::File changedDonor = PtxTest::SessionOfSpec(donorSpec);
        const std::vector<uint8_t> before = session.image;
        EXPECT_FALSE(Ptx::AddMarkersImpl(session, changedDonor, {{0, "M"}}, rng, nullptr)) << c.what;
        // The error is left on the session even when the donor is at fault.
        EXPECT_EQ(session.error, c.error) << c.what;
        EXPECT_EQ(session.image, before) << c.what;
    }
}

TEST_F(PtxMarkersTest, NumbersThatWouldWrapAndNegativePositionsAreRefusedUntouched) {
    struct Case {
        uint16_t highest;
        std::vector<Ptx::Marker> markers;
        const char* error;  // null when accepted
    };
    // Marker numbers are u16. From 0xFFFE one marker reaches 0xFFFF, the largest value, and a
    // second would need 0x10000, which wraps to 0. A negative position refuses the batch even when
    // a good marker comes before it.
    const std::vector<Case> cases{
        {0xFFFE, {{0, "A"}}, nullptr},
        {0xFFFE, {{0, "A"}, {1, "B"}}, "too many marker numbers"},
        {0xFFFF, {{0, "A"}}, "too many marker numbers"},
        {7, {{0, "A"}, {-1, "B"}}, "bad marker position"},
        {7, {{INT64_MIN, "A"}}, "bad marker position"},
    };
    for (const Case& c : cases) {
        Ptx::File session = PtxTest::SessionOfSpec(BaseWithMarkers({3, c.highest}));
        const std::vector<uint8_t> before = session.image;
        const bool added = Ptx::AddMarkersImpl(session, donor, c.markers, rng, nullptr);
        if (!c.error) {
            ASSERT_TRUE(added) << session.error;
            EXPECT_EQ(MarkersOf(session).back().number, 0xFFFF);
            continue;
        }
        EXPECT_FALSE(added) << c.error;
        EXPECT_EQ(session.error, c.error);
        EXPECT_EQ(session.image, before) << c.error;
    }
}

TEST_F(PtxMarkersTest, ADonorNameReachingTheIdentifierIsAccepted) {
    // The donor's name runs up to the identifier's first byte.
    BuildSession donorSpec = PtxBuild::MarkersDonorSpec();
    BuildBlock* model = PtxTest::SpecBlock(donorSpec.blocks, "marker0");
    // The identifier begins 28 bytes before the end of the data. The fields around the name take
    // 26 bytes: 2 for the number, 4 copied ones, 4 for the length and 16 for the two positions.
    // With f bytes of name, the second position ends exactly where the identifier begins, and f +
    // 1 below makes them overlap.
    const uint32_t f = static_cast<uint32_t>(model->data.size()) - 28 - 26;
    Ptx::PutU32(model->data, 6, f);
    const Ptx::File wide = PtxTest::SessionOfSpec(donorSpec);
    Ptx::File session = PtxTest::ShippedDonor(Ptx::kDonorSession);
    ASSERT_TRUE(Ptx::AddMarkersImpl(session, wide, {{5, "Hit"}}, rng, nullptr)) << session.error;
    EXPECT_EQ(MarkersOf(session).at(0).name, "Hit");
    EXPECT_EQ(MarkersOf(session).at(0).position, 5);
    Ptx::PutU32(model->data, 6, f + 1);
    const Ptx::File wider = PtxTest::SessionOfSpec(donorSpec);
    EXPECT_FALSE(Ptx::AddMarkersImpl(session, wider, {{5, "Hit"}}, rng, nullptr));
    EXPECT_EQ(session.error, "donor marker ID not where expected");
}

}  // namespace
