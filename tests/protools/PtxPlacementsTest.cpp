// Placements and fades on a track channel: the copied placement and fade
// records, their counts, the channel choice, time order and the refusals.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "protools/PtxPlacements.h"
#include "protools/PtxTrackRecords.h"
#include "tests/protools/PtxPartsVariants.h"

namespace {

using Ptx::PlacementItem;
using PtxTest::BuildBlock;
using PtxTest::BuildSession;

// Checks that Ptx::AddPlacements puts clips and fades on one channel list by copying records the
// session already holds or, failing that, those of a parts donor. A clip adds a placement; a fade
// adds a placement and a record in the fade list, joined by the index that the placement carries.
// Tests build items with PlaceClip and PlaceFade, run them through the edit, and read the results
// back from the image by offset. Items must come in time order within a channel, and a refused
// call must leave the image as it was.
PlacementItem PlaceClip(uint32_t index, uint64_t position, uint16_t colour = 0xFFFE) {
    PlacementItem item;
    item.kind = Ptx::kPlaceClip;
    item.index = index;
    item.position = position;
    item.colour = colour;
    return item;
}

// Slope 0 asks to keep the slope byte of the copied record. A fade-out passed with anchor 0 is
// still written with its length as the anchor.
PlacementItem PlaceFade(int32_t kind, uint64_t position, uint64_t length, uint64_t anchor = 0, uint32_t slope = 0) {
    PlacementItem item;
    item.kind = kind;
    item.position = position;
    item.length = length;
    item.anchor = anchor;
    item.slope = slope;
    return item;
}

// What a placement's last record says.
struct PlacedRecord {
    // For a fade this is the zero-based place of its record in the fade list; for a clip it is the
    // index the caller gave.
    uint32_t index = 0;
    uint64_t position = 0;
    // Reads 3 for a clip and 1 for a fade.
    uint8_t objectKind = 0;
    uint16_t colour = 0;
    // Reads 0 for a clip and 1 for a fade. The byte stands right behind the record, inside the
    // placement.
    uint8_t placementKind = 0;
};

// The lists come in file order, so a stereo track fills two entries. The pointers lead into the
// tree of f, and the tests fetch them again after a further edit.
std::vector<const Ptx::Block*> ChannelListsOf(const Ptx::File& f) {
    std::vector<const Ptx::Block*> out;
    for (const Ptx::Block* top : PtxTest::TopBlocksOfType(f, Ptx::kChannelListType))
        for (const Ptx::Block& list : top->children) out.push_back(&list);
    return out;
}

std::vector<PlacedRecord> PlacedOn(const Ptx::File& f, const Ptx::Block& list) {
    std::vector<PlacedRecord> out;
    for (const Ptx::Block& placement : list.children) {
        // Bytes in front of the record differ between sessions, so it is reached as the last child
        // and its fields by offsets from its own start. The shorter records of older sessions also
        // fit: their 22 content bytes end at 31, past the colour's end at 27.
        const Ptx::Block& r = placement.children.back();
        out.push_back({Ptx::ReadU32(f.image, r.offset + 11), Ptx::ReadU64(f.image, r.offset + 16), f.image[r.offset + 24],
                       Ptx::ReadU16(f.image, r.offset + 25), f.image[Ptx::BlockEnd(r)]});
    }
    return out;
}

uint32_t PlacementCount(const Ptx::File& f, const Ptx::Block& list) {
    // The count stands behind the track's name, so its place depends on the name's length. For
    // "Audio 1", with 7 bytes, it is at 9 + 4 + 7 = 20.
    return Ptx::ReadU32(f.image, list.offset + 13 + Ptx::ReadU32(f.image, list.offset + 9));
}

const Ptx::Block& FadeListOf(const Ptx::File& f) { return *PtxTest::TopBlocksOfType(f, Ptx::kFadeListType).back(); }

// A fade record's bytes from its number widths to its end.
std::vector<uint8_t> FadeTail(const Ptx::File& f, const Ptx::Block& record) {
    // The five bytes at 9 to 13 are left out. They are copied from the template, and tests that
    // care about them compare them separately.
    return PtxTest::ImageBytes(f, record.offset + 14, Ptx::BlockEnd(record) - record.offset - 14);
}

BuildBlock& PartsChannel(BuildSession& spec) { return *PtxTest::SpecBlock(spec.blocks, "partsChannel"); }

// The parts donor with a second channel list of the same track name (a
// stereo track) holding no placements.
Ptx::File PartsWithStereoTrack() {
    BuildSession spec = PtxBuild::PartsDonorSpec();
    BuildBlock* channels = PtxTest::SpecBlock(spec.blocks, "channels");
    // This is a copy, not a reference: the push_back below may move the children and leave a
    // reference to the first list dangling.
    BuildBlock second = PartsChannel(spec);
    // With a tag of its own, the copy can't be mistaken for the list that PartsChannel looks up.
    second.tag = "second";
    second.children.clear();
    // The name's length and text come first, then a u32 count of 0 and the closing u16 of 1. With
    // no placements between them, both sit in the list's own data.
    second.data = PtxTest::Bytes({7, 0, 0, 0, 'A', 'u', 'd', 'i', 'o', ' ', '1', 0, 0, 0, 0, 1, 0});
    channels->children.push_back(second);
    // The count of channel lists has to follow the child just added.
    channels->data = PtxTest::Bytes({2, 0, 0, 0});
    return PtxTest::SessionOfSpec(spec);
}

struct PtxPlacementsTest : ::testing::Test {
    Ptx::File parts = PtxTest::ShippedDonor(Ptx::kDonorParts);
    std::string report;
};

TEST_F(PtxPlacementsTest, ClipsAndFadesAreAppendedWithTheirRecords) {
    Ptx::File session = parts;
    const size_t before = session.image.size();
    // The fade-in and the clip share position 1000, which the time order allows. The batch also
    // mixes the kinds, so fade numbers must advance on fades and skip the clip.
    const std::vector<PlacementItem> items{PlaceFade(Ptx::kPlaceFadeIn, 1000, 300), PlaceClip(1, 1000, 7),
                                           PlaceFade(Ptx::kPlaceFadeOut, 5000, 500),
                                           PlaceFade(Ptx::kPlaceCrossfade, 6000, 200, 100)};
    ASSERT_TRUE(Ptx::AddPlacements(session, "Audio 1", 0, items, nullptr, &report)) << session.error;
    EXPECT_EQ(report, "placed 4 (of them 3 fades) on Audio 1; " + std::to_string(before) + " -> " +
                          std::to_string(session.image.size()) + " bytes");
    const Ptx::Block& list = *ChannelListsOf(session).at(0);
    // The donor brings two placements and three fades. Four items make six placements, and the
    // three new fades make six fade records.
    EXPECT_EQ(PlacementCount(session, list), 6u);
    const std::vector<PlacedRecord> placed = PlacedOn(session, list);
    ASSERT_EQ(placed.size(), 6u);
    struct Want {
        uint32_t index;
        uint64_t position;
        uint8_t objectKind;
        uint16_t colour;
        uint8_t placementKind;
    };
    // The fades get 3, 4 and 5, behind the donor's three, while the clip keeps the 1 it was given.
    // The clip's colour 7 is written, and the fades show 0xFFFE.
    const Want wants[] = {{3, 1000, 1, 0xFFFE, 1}, {1, 1000, 3, 7, 0}, {4, 5000, 1, 0xFFFE, 1}, {5, 6000, 1, 0xFFFE, 1}};
    for (size_t i = 0; i < 4; ++i) {
        const PlacedRecord& p = placed[2 + i];
        EXPECT_EQ(p.index, wants[i].index) << i;
        EXPECT_EQ(p.position, wants[i].position) << i;
        EXPECT_EQ(p.objectKind, wants[i].objectKind) << i;
        EXPECT_EQ(p.colour, wants[i].colour) << i;
        EXPECT_EQ(p.placementKind, wants[i].placementKind) << i;
    }
    const Ptx::Block& fades = FadeListOf(session);
    EXPECT_EQ(Ptx::ReadU32(session.image, fades.offset + 9), 6u);
    ASSERT_EQ(fades.children.size(), 6u);
    // Widths (length high, anchor low), the numbers, kind, slope, the rest.
    const std::vector<uint8_t> tails[] = {
        {0x20, 0x10, 0, 0x2C, 0x01, 3, 1, 0, 0, 0, 0, 0, 0},
        {0x22, 0x10, 0, 0xF4, 0x01, 0xF4, 0x01, 2, 2, 0, 0, 0, 0, 0, 0},
        {0x11, 0x10, 0, 100, 200, 1, 1, 0, 0, 0, 0, 0, 0},
    };
    // The anchor's bytes come before the length's, low byte first. A fade-in of 300 has width 0
    // for its anchor, so just 2C 01 follows. A fade-out of 500 has F4 01 twice, since its anchor
    // equals its length. The crossfade shows the order, with anchor 100 and then length 200. The
    // kind comes next: 3 for a fade-in, 2 for a fade-out, 1 for a crossfade.
    for (size_t i = 0; i < 3; ++i) {
        EXPECT_EQ(FadeTail(session, fades.children[3 + i]), tails[i]) << i;
        // The five bytes ahead of the widths are taken over from the copied fade, not worked out.
        EXPECT_EQ(PtxTest::ImageBytes(session, fades.children[3 + i].offset + 9, 5),
                  PtxTest::ImageBytes(parts, FadeListOf(parts).children[0].offset + 9, 5));
    }
    PtxTest::ExpectSessionWhole(session);
}

TEST_F(PtxPlacementsTest, AnEmptyBatchChangesNothing) {
    Ptx::File session = parts;
    // Channel 1 names the track's one list just as 0 does. The report is written even though
    // nothing is placed.
    ASSERT_TRUE(Ptx::AddPlacements(session, "Audio 1", 1, {}, nullptr, &report)) << session.error;
    EXPECT_EQ(session.image, parts.image);
    const std::string size = std::to_string(parts.image.size());
    EXPECT_EQ(report, "placed 0 (of them 0 fades) on Audio 1; " + size + " -> " + size + " bytes");
}

// An item is compared with the channel's last placement and with the item before it in the batch.
// After 48000, another 48000 passes and 47999 doesn't; 60000 followed by 59999 places neither.
TEST_F(PtxPlacementsTest, ItemsComeInTimeOrderAfterTheLastPlacement) {
    Ptx::File session = parts;
    ASSERT_TRUE(Ptx::AddPlacements(session, "Audio 1", 0, {PlaceClip(0, 48000)}, nullptr, nullptr)) << session.error;
    const Ptx::File placed = session;
    const char* order = "items must come in time order, after the track's last placement";
    EXPECT_FALSE(Ptx::AddPlacements(session, "Audio 1", 0, {PlaceClip(0, 47999)}, nullptr, nullptr));
    EXPECT_EQ(session.error, order);
    EXPECT_EQ(session.image, placed.image);
    EXPECT_FALSE(Ptx::AddPlacements(session, "Audio 1", 0, {PlaceClip(0, 60000), PlaceClip(1, 59999)}, nullptr, nullptr));
    EXPECT_EQ(session.error, order);
    EXPECT_EQ(session.image, placed.image);
    // The parsed tree has to stay as it was too. Readers take their offsets from it, so a tree
    // that no longer fits its image would lead them to the wrong bytes.
    EXPECT_EQ(PtxTest::TreeText(session.blocks), PtxTest::TreeText(placed.blocks));
    ASSERT_TRUE(Ptx::AddPlacements(session, "Audio 1", 0, {PlaceClip(0, 48000)}, nullptr, nullptr)) << session.error;
}

TEST_F(PtxPlacementsTest, ATrackOnTwoChannelListsNeedsItsChannelNumber) {
    const Ptx::File stereo = PartsWithStereoTrack();
    struct Case {
        uint32_t channel;
        const char* error;
    };
    // Channels count from 1, and 0 means that the caller names none. That is enough for a track
    // with one list, but here it leaves two to choose from; 3 is past the last.
    const Case cases[] = {{0, "the track has 2 channels: say which, as Name#1"}, {3, "no such track or channel"}};
    for (const Case& c : cases) {
        Ptx::File session = stereo;
        EXPECT_FALSE(Ptx::AddPlacements(session, "Audio 1", c.channel, {PlaceClip(0, 10)}, nullptr, nullptr));
        EXPECT_EQ(session.error, c.error);
        EXPECT_EQ(session.image, stereo.image);
    }
    Ptx::File session = stereo;
    // The name must match whole: "Audio" is the beginning of "Audio 1" and still finds no track.
    EXPECT_FALSE(Ptx::AddPlacements(session, "Audio", 0, {PlaceClip(0, 10)}, nullptr, nullptr));
    EXPECT_EQ(session.error, "no such track or channel");
    // The second channel starts empty: its placements go right after its count.
    ASSERT_TRUE(Ptx::AddPlacements(session, "Audio 1", 2, {PlaceFade(Ptx::kPlaceFadeIn, 10, 5), PlaceClip(1, 10)},
                                   nullptr, nullptr))
        << session.error;
    const std::vector<const Ptx::Block*> lists = ChannelListsOf(session);
    ASSERT_EQ(lists.size(), 2u);
    EXPECT_EQ(PlacementCount(session, *lists[0]), 2u);
    EXPECT_EQ(PlacementCount(session, *lists[1]), 2u);
    const std::vector<PlacedRecord> placed = PlacedOn(session, *lists[1]);
    ASSERT_EQ(placed.size(), 2u);
    // The channels share one fade list. The donor's three fades come first, so the first fade on
    // this channel is number 3.
    EXPECT_EQ(placed[0].index, 3u);
    EXPECT_EQ(placed[1].position, 10u);
    // The placements begin behind 9 header bytes, 4 for the name's length, 7 for the name and 4
    // for the count, ahead of the closing u16.
    EXPECT_EQ(lists[1]->children[0].offset, lists[1]->offset + 9 + 4 + 7 + 4);
    PtxTest::ExpectSessionWhole(session);
    // Position 0 passes although the other channel has items at 10: time order is kept for each
    // channel list by itself.
    ASSERT_TRUE(Ptx::AddPlacements(session, "Audio 1", 1, {PlaceClip(0, 0)}, nullptr, nullptr)) << session.error;
    EXPECT_EQ(PlacementCount(session, *ChannelListsOf(session)[0]), 3u);
}

TEST_F(PtxPlacementsTest, FadeNumbersTakeTheFewestBytes) {
    struct Case {
        uint64_t length;
        uint8_t widths;
        std::vector<uint8_t> numbers;
    };
    // The high half of the widths byte is the number of bytes the length needs: none for 0, one
    // for 255, two for 300 and five for 1 << 32. The low half stays 0, because a fade-in with
    // anchor 0 stores no anchor bytes.
    const Case cases[] = {{0, 0x00, {}}, {255, 0x10, {0xFF}}, {300, 0x20, {0x2C, 0x01}},
                          {1ULL << 32, 0x50, {0, 0, 0, 0, 1}}};
    for (const Case& c : cases) {
        Ptx::File session = parts;
        ASSERT_TRUE(Ptx::AddPlacements(session, "Audio 1", 0, {PlaceFade(Ptx::kPlaceFadeIn, 0, c.length)}, nullptr,
                                       nullptr))
            << session.error;
        const Ptx::Block& record = FadeListOf(session).children.back();
        EXPECT_EQ(session.image[record.offset + 14], c.widths) << c.length;
        EXPECT_EQ(PtxTest::ImageBytes(session, record.offset + 17, c.numbers.size()), c.numbers) << c.length;
        EXPECT_EQ(session.image[record.offset + 17 + c.numbers.size()], 3) << "kind after the numbers";
        // 17 bytes come before the numbers, and 8 after them: the kind, the slope and six more.
        EXPECT_EQ(Ptx::BlockSpan(record), 17 + c.numbers.size() + 8);
    }
}

// A session the program wrote before its placements followed Pro Tools':
// two bytes before a shorter record, and the placement's kind alone after it.
TEST_F(PtxPlacementsTest, PlacementsOfAnOlderSessionStillServeAndAreCopiedAsTheyAre) {
    BuildSession spec = PtxBuild::PartsDonorSpec();
    for (BuildBlock& placement : PartsChannel(spec).children) {
        BuildBlock& record = placement.children.at(0);
        placement.data = PtxTest::Bytes({0, 0});
        // The record keeps 22 content bytes, 31 with its header, which still covers the index,
        // position, object kind and colour.
        record.data.resize(22);
        record.after.resize(1);
    }
    Ptx::File session = PtxTest::SessionOfSpec(spec);
    ASSERT_TRUE(Ptx::AddPlacements(session, "Audio 1", 0,
                                   {PlaceFade(Ptx::kPlaceFadeIn, 10, 5), PlaceClip(1, 10, 7)}, nullptr, nullptr))
        << session.error;
    const Ptx::Block& list = *ChannelListsOf(session).at(0);
    const std::vector<PlacedRecord> placed = PlacedOn(session, list);
    ASSERT_EQ(placed.size(), 4u);
    EXPECT_EQ(placed[2].objectKind, 1);
    EXPECT_EQ(placed[2].placementKind, 1);
    EXPECT_EQ(placed[3].index, 1u);
    EXPECT_EQ(placed[3].position, 10u);
    EXPECT_EQ(placed[3].colour, 7);
    EXPECT_EQ(placed[3].placementKind, 0);
    // The size counts 2 bytes of content type, 2 in front of the record, 31 of record and 1 of
    // kind, which makes 36. New placements have it too, so they keep the older shape of those they
    // were copied from.
    for (const Ptx::Block& placement : list.children) EXPECT_EQ(placement.size, 36u);
    PtxTest::ExpectSessionWhole(session);
}

// The parts donor without fade records.
BuildSession PartsWithoutFades() {
    BuildSession spec = PtxBuild::PartsDonorSpec();
    BuildBlock* fades = PtxTest::SpecBlock(spec.blocks, "fadeList");
    fades->children.clear();
    // The count is cleared along with the records, or the list would be refused because the two
    // disagree. The channel's placements stay, so the fade record is what a fade still lacks.
    Ptx::PutU32(fades->data, 0, 0);
    return spec;
}

TEST_F(PtxPlacementsTest, TheFirstFadeIntoAnEmptyListComesFromTheDonor) {
    Ptx::File session = PtxTest::SessionOfSpec(PartsWithoutFades());
    const Ptx::File bare = session;
    // With no donor and an empty fade list there is nothing to copy. Crossfades have an error text
    // of their own, and neither attempt may change the image.
    EXPECT_FALSE(Ptx::AddPlacements(session, "Audio 1", 0, {PlaceFade(Ptx::kPlaceFadeOut, 5, 5)}, nullptr, nullptr));
    EXPECT_EQ(session.error, "no fade of that kind to copy");
    EXPECT_FALSE(Ptx::AddPlacements(session, "Audio 1", 0, {PlaceFade(Ptx::kPlaceCrossfade, 5, 5)}, nullptr, nullptr));
    EXPECT_EQ(session.error, "no crossfade to copy");
    EXPECT_EQ(session.image, bare.image);
    ASSERT_TRUE(Ptx::AddPlacements(session, "Audio 1", 0, {PlaceFade(Ptx::kPlaceFadeOut, 5, 5)}, &parts, nullptr))
        << session.error;
    const Ptx::Block& fades = FadeListOf(session);
    ASSERT_EQ(fades.children.size(), 1u);
    // The first record goes right behind the count: 9 header bytes and 4 for the count.
    EXPECT_EQ(fades.children[0].offset, fades.offset + 13);
    EXPECT_EQ(Ptx::ReadU32(session.image, fades.offset + 9), 1u);
    EXPECT_EQ(PlacedOn(session, *ChannelListsOf(session)[0]).back().index, 0u);
    // Anchor and length are both 5 and take a byte each at 17 and 18, which puts the kind at 19
    // and the slope at 20.
    EXPECT_EQ(session.image[fades.children[0].offset + 20], 2) << "the donor's fade-out slope";
    PtxTest::ExpectSessionWhole(session);
}

TEST_F(PtxPlacementsTest, FadesMadeByAnEarlierCallServeTheNext) {
    Ptx::File session = PtxTest::SessionOfSpec(PartsWithoutFades());
    // The anchor 70000 is 0x011170 and takes three bytes, and the length 300 takes two, so the
    // widths byte is 0x23. The kind is then at 17 + 5 = 22 and the slope at 23, not where the
    // donor's records have them.
    ASSERT_TRUE(Ptx::AddPlacements(session, "Audio 1", 0, {PlaceFade(Ptx::kPlaceCrossfade, 5, 300, 70000, 2)}, &parts,
                                   nullptr))
        << session.error;
    // The session's own crossfade, with numbers of three and two bytes, is
    // copied now: its kind and slope are found behind those numbers.
    ASSERT_TRUE(Ptx::AddPlacements(session, "Audio 1", 0, {PlaceFade(Ptx::kPlaceCrossfade, 9, 0, 1)}, nullptr, nullptr))
        << session.error;
    const Ptx::Block& fades = FadeListOf(session);
    ASSERT_EQ(fades.children.size(), 2u);
    EXPECT_EQ(FadeTail(session, fades.children[0]),
              (std::vector<uint8_t>{0x23, 0x10, 0, 0x70, 0x11, 0x01, 0x2C, 0x01, 1, 2, 0, 0, 0, 0, 0, 0}));
    // Anchor 1 takes one byte and length 0 none, so the widths byte is 0x01. The slope of 2 comes
    // from the first crossfade, since slope 0 was passed.
    EXPECT_EQ(FadeTail(session, fades.children[1]), (std::vector<uint8_t>{0x01, 0x10, 0, 1, 1, 2, 0, 0, 0, 0, 0, 0}));
    EXPECT_EQ(PlacedOn(session, *ChannelListsOf(session)[0]).back().index, 1u);
}

TEST_F(PtxPlacementsTest, TheSessionsOwnFadeWinsOverTheDonors) {
    BuildSession spec = PtxBuild::PartsDonorSpec();
    std::vector<uint8_t>& own = PtxTest::SpecBlock(spec.blocks, "fade3")->data;
    // The first five content bytes are copied into new fades as they are. Marking them in the
    // session's own fade-in shows which template was used, although a donor is passed as well.
    std::fill(own.begin(), own.begin() + 5, 0x44);
    Ptx::File session = PtxTest::SessionOfSpec(spec);
    ASSERT_TRUE(Ptx::AddPlacements(session, "Audio 1", 0, {PlaceFade(Ptx::kPlaceFadeIn, 5, 5)}, &parts, nullptr))
        << session.error;
    const Ptx::Block& record = FadeListOf(session).children.back();
    EXPECT_EQ(PtxTest::ImageBytes(session, record.offset + 9, 5), std::vector<uint8_t>(5, 0x44));
}

TEST_F(PtxPlacementsTest, SlopeZeroKeepsTheDonorsByte) {
    BuildSession spec = PartsWithoutFades();
    BuildSession oddDonor = PtxBuild::PartsDonorSpec();
    // This fade-in stores no number bytes, so its kind is at index 8 and its slope at 9.
    PtxTest::SpecBlock(oddDonor.blocks, "fade3")->data[9] = 7;  // the fade-in's slope byte
    const Ptx::File donor = PtxTest::SessionOfSpec(oddDonor);
    const Ptx::File bare = PtxTest::SessionOfSpec(spec);
    struct Case {
        uint32_t slope;
        int wantSlope;  // -1: refused
        const char* error;
    };
    // Slope 0 copies the 7 unchanged. Slope 1 is refused because the one fade-in on offer carries
    // 7, which isn't a slope the edit will replace. Slope 3 is itself out of range, whatever the
    // donor holds.
    const Case cases[] = {{0, 7, ""}, {1, -1, "no fade of that kind to copy"}, {3, -1, "bad slope"}};
    for (const Case& c : cases) {
        Ptx::File session = bare;
        const bool ok = Ptx::AddPlacements(session, "Audio 1", 0, {PlaceFade(Ptx::kPlaceFadeIn, 5, 5, 0, c.slope)},
                                           &donor, nullptr);
        EXPECT_EQ(ok, c.wantSlope >= 0) << c.slope;
        EXPECT_EQ(session.error, c.error) << c.slope;
        if (ok) {
            // The new fade-in stores its length of 5 in one byte at 17, so the kind moves to 18
            // and the slope to 19.
            EXPECT_EQ(session.image[FadeListOf(session).children[0].offset + 19], c.wantSlope);
        }
    }
    Ptx::File session = bare;
    ASSERT_TRUE(Ptx::AddPlacements(session, "Audio 1", 0, {PlaceFade(Ptx::kPlaceFadeOut, 5, 5, 0, 1)}, &parts, nullptr))
        << session.error;
    EXPECT_EQ(session.image[FadeListOf(session).children[0].offset + 20], 1) << "slope 1 replaces the donor's 2";
    Ptx::File clipSlope = bare;
    PlacementItem clip = PlaceClip(0, 10);
    // The slope is checked on clip items too, so a caller has to leave it valid there.
    clip.slope = 3;
    EXPECT_FALSE(Ptx::AddPlacements(clipSlope, "Audio 1", 0, {clip}, &parts, nullptr));
    EXPECT_EQ(clipSlope.error, "bad slope");
}

TEST_F(PtxPlacementsTest, AnEmptyChannelOfAnotherSessionCopiesThePartsTemplates) {
    Ptx::File session = PtxTest::ShippedDonor(Ptx::kDonorTracks);
    const Ptx::File tracks = session;
    // The channel holds no placements and no donor is given, so there is no template to copy from.
    EXPECT_FALSE(Ptx::AddPlacements(session, "Audio 1", 0, {PlaceClip(0, 10)}, nullptr, nullptr));
    EXPECT_EQ(session.error, "no clip and fade placement to copy (in the session or its parts)");
    EXPECT_EQ(session.image, tracks.image);
    // Channel 2 of "Audio 2" is the third list of the file, which is why lists.at(2) is read
    // below.
    ASSERT_TRUE(Ptx::AddPlacements(session, "Audio 2", 2, {PlaceClip(4, 10, 9)}, &parts, nullptr)) << session.error;
    const std::vector<const Ptx::Block*> lists = ChannelListsOf(session);
    const Ptx::Block& list = *lists.at(2);
    EXPECT_EQ(PlacementCount(session, list), 1u);
    const std::vector<PlacedRecord> placed = PlacedOn(session, list);
    ASSERT_EQ(placed.size(), 1u);
    EXPECT_EQ(placed[0].index, 4u);
    EXPECT_EQ(placed[0].colour, 9);
    // In the empty list the closing u16 came right behind the count. The placement goes between
    // the two, so the u16 is still the list's last two bytes.
    EXPECT_EQ(Ptx::ReadU16(session.image, Ptx::BlockEnd(list) - 2), 1) << "the list's closing u16 stays";
    PtxTest::ExpectSessionWhole(session);
}

TEST_F(PtxPlacementsTest, RecordsNotAsExpectedAreRefused) {
    // The edit asked for is a single clip, yet the first two cases fail on the fade list: it is
    // checked even when no fade is placed. The changes are plain function pointers, so these
    // lambdas can't capture anything.
    const PtxTest::PartsVariantCase cases[] = {
        {"no fade list", [](BuildSession& s) { PtxTest::DropSpecBlock(s, "fadeList"); }, 0, "no fade list"},
        {"fade count", [](BuildSession& s) { Ptx::PutU32(PtxTest::SpecBlock(s.blocks, "fadeList")->data, 0, 4); },
         0, "fade list count disagrees"},
        {"stray child",
         [](BuildSession& s) { PartsChannel(s).children.push_back({0x1051, "", {1, 2}, {}, {}, PtxBuild::kDefaultBlockType}); },
         0, "the channel list holds something other than placements"},
        {"a list too short for its count",
         [](BuildSession& s) {
             PartsChannel(s).children.clear();
             // The list ends with the name and has no room for a count. It isn't recognised as a
             // channel of the track, hence an error about the track and not about the list.
             PartsChannel(s).data = Ptx::LengthPrefixed("Audio 1");
         },
         0, "no such track or channel"},
        {"empty list count",
         [](BuildSession& s) {
             PartsChannel(s).children.clear();
             // The count says 1 while the list has no child.
             PartsChannel(s).data = PtxTest::Bytes({7, 0, 0, 0, 'A', 'u', 'd', 'i', 'o', ' ', '1', 1, 0, 0, 0, 1, 0});
         },
         0, "the empty channel list is not as expected"},
        {"empty list end",
         [](BuildSession& s) {
             PartsChannel(s).children.clear();
             // The count is right here, but the closing u16 is 2 where an empty list must have 1.
             PartsChannel(s).data = PtxTest::Bytes({7, 0, 0, 0, 'A', 'u', 'd', 'i', 'o', ' ', '1', 0, 0, 0, 0, 2, 0});
         },
         0, "the empty channel list is not as expected"},
    };
    // The parts donor is passed along, so a lack of templates can't be the reason for a refusal.
    // The clip number of each case goes unused, as the item is fixed.
    PtxTest::ExpectPartsVariantsRefused(cases, [this](Ptx::File& f, uint32_t) {
        return Ptx::AddPlacements(f, "Audio 1", 0, {PlaceClip(0, 10)}, &parts, nullptr);
    });
}

}  // namespace
