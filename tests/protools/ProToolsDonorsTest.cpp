// The donor sessions built beside the program: the table the program carries
// names exactly these files, each donor reads, checks and saves back as it
// came, holds the records its users copy, and the session writer refuses a
// donor folder that is missing or changed.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <string>
#include <vector>

#include "platform/Images.h"
#include "protools/PtxDonor.h"
#include "protools/PtxSplice.h"
#include "protools/PtxTrackRecords.h"
#include "protools/gen/ProToolsDonors.h"
#include "tests/library/TempDir.h"

namespace {

namespace fs = std::filesystem;

std::string BuiltDonorFolder() { return ProgramFolderUtf8() + "/ProTools"; }

std::vector<uint8_t> FileBytes(const std::string& path) {
    const std::string s = libtest::ReadFile(path);
    return std::vector<uint8_t>(s.begin(), s.end());
}

// Counts the places where the needle begins. The search goes on one byte after a hit and not after
// the whole needle, so overlapping hits count too: {1, 1} is found twice in {1, 1, 1}.
size_t CountOf(const std::vector<uint8_t>& image, const std::vector<uint8_t>& needle) {
    size_t n = 0;
    for (auto it = image.begin(); (it = std::search(it, image.end(), needle.begin(), needle.end())) != image.end(); ++it)
        ++n;
    return n;
}

// Counts described blocks at all depths: a block adds 1 plus the count of its children, so one
// block with two childless children gives 3.
size_t EncodedBlocks(const std::vector<PtxBuild::BuildBlock>& blocks) {
    size_t n = 0;
    for (const PtxBuild::BuildBlock& b : blocks) n += 1 + EncodedBlocks(b.children);
    return n;
}

// Looks at the file's top level and not into children; a nested block has to be reached through
// its parent. The pointers lead into f.blocks, so f has to outlive them and its tree must not
// change while they are in use.
std::vector<const Ptx::Block*> TopOfType(const Ptx::File& f, uint16_t type) {
    std::vector<const Ptx::Block*> out;
    for (const Ptx::Block& b : f.blocks)
        if (b.contentType == type) out.push_back(&b);
    return out;
}

// A failed load is recorded with the file's error text and f is returned as it then stands,
// because gtest's ASSERT macros can't be used in a function that returns a value.
Ptx::File Loaded(const std::string& name) {
    Ptx::File f;
    EXPECT_TRUE(Ptx::LoadDonorTemplate(f, BuiltDonorFolder() + "/", name)) << f.error;
    return f;
}

// The order matters: position i here is also row i of ShippedDonorTable, entry i of
// BuildShippedDonors and description i in NoBodyByteReadsAsABlock. Moving a name breaks those
// pairings.
const char* const kDonorNames[] = {Ptx::kDonorSession, Ptx::kDonorTracks, Ptx::kDonorParts, Ptx::kDonorMarkers};

TEST(ProToolsDonorsTest, TheProgramsTableNamesTheBuiltDonorsInOrder) {
    const std::vector<PtxBuild::NamedDonor> donors = PtxBuild::BuildShippedDonors();
    const std::vector<Ptx::DonorRow>& table = Ptx::ShippedDonorTable();
    ASSERT_EQ(table.size(), 4u);
    for (size_t i = 0; i < 4; ++i) {
        EXPECT_EQ(table[i].name, kDonorNames[i]);
        // The expected length and digest come from the donor just built, so a generator change
        // that alters a donor's bytes fails here until the program's table is brought in line.
        const Ptx::DonorRow row = PtxBuild::DonorRowOf(donors[i]);
        EXPECT_EQ(table[i].length, row.length) << row.name;
        EXPECT_EQ(table[i].digest, row.digest) << row.name;
        // Two runs of the generator write the same bytes, and those are on disk.
        EXPECT_EQ(PtxBuild::BuildShippedDonors()[i].built.file, donors[i].built.file);
        EXPECT_EQ(FileBytes(BuiltDonorFolder() + "/" + kDonorNames[i]), donors[i].built.file) << row.name;
    }
}

TEST(ProToolsDonorsTest, EachDonorReadsChecksAndSavesBackByteForByte) {
    libtest::TempDir tmp;
    // Gathered over all the donors, because the check after the loop is on the set as a whole:
    // both cipher types have to occur, so that reading and saving are tried with each.
    std::vector<uint8_t> ciphers;
    for (const char* name : kDonorNames) {
        SCOPED_TRACE(name);
        Ptx::File f = Loaded(name);
        ASSERT_FALSE(f.image.empty());
        EXPECT_EQ(f.image[0], Ptx::kSessionFirstByte);
        ciphers.push_back(f.image[Ptx::kCipherTypeAt]);
        std::string detail;
        EXPECT_TRUE(Ptx::CheckBlockTree(f.image, f.blocks, Ptx::kFirstBlockAt, f.image.size(), detail)) << detail;
        std::vector<Ptx::IxRecord> records;
        ASSERT_TRUE(Ptx::ReadIndexRecords(f, records));
        std::string why;
        EXPECT_TRUE(Ptx::IndexRecordsHold(f, records, &why)) << why;
        ASSERT_NE(Ptx::IndexBlock(f), nullptr);
        EXPECT_EQ(Ptx::IndexBlock(f), &f.blocks.back()) << "the index is the last block";
        const std::string copy = (tmp.path / name).string();
        ASSERT_TRUE(Ptx::SavePtxFile(f, copy)) << f.error;
        EXPECT_EQ(FileBytes(copy), FileBytes(BuiltDonorFolder() + "/" + name));
    }
    EXPECT_NE(std::count(ciphers.begin(), ciphers.end(), Ptx::kCipherByByte), 0);
    EXPECT_NE(std::count(ciphers.begin(), ciphers.end(), Ptx::kCipherByPage), 0);
}

// Every block the builder encoded is a block of the parsed tree: no body byte
// reads as a stray block marker.
TEST(ProToolsDonorsTest, NoBodyByteReadsAsABlock) {
    const PtxBuild::BuildSession specs[] = {PtxBuild::SessionDonorSpec(), PtxBuild::TracksDonorSpec(),
                                            PtxBuild::PartsDonorSpec(), PtxBuild::MarkersDonorSpec()};
    for (size_t i = 0; i < 4; ++i) {
        Ptx::File f = Loaded(kDonorNames[i]);
        std::vector<const Ptx::Block*> flat;
        Ptx::FlattenBlocks(f.blocks, flat);
        // A body byte misread as a block start would make the flattened tree longer than the
        // description. The 2 stands for blocks the description leaves out: 40 described blocks,
        // for example, have to read back as 42.
        EXPECT_EQ(flat.size(), EncodedBlocks(specs[i].blocks) + 2) << kDonorNames[i] << ": head block and index";
    }
}

TEST(ProToolsDonorsTest, TheBaseIsAnEmptySessionWithTheListsATrackJoins) {
    const Ptx::File f = Loaded(Ptx::kDonorSession);
    // size is the block's size field, which also counts the 2 bytes of content type ahead of the
    // body. The track list's body is 10 + 4 + 2 + 4 + 4 = 24 bytes, hence 26; a list with nothing
    // but a u32 count has 6.
    struct Want {
        uint16_t type;
        uint32_t size;
    };
    // Track list (10 bytes, A = 1, one u16, n = 0, u32 0), track record and
    // channel lists (count 0), playlists (size 15), subtrees (size 6), empty
    // volume table (size 6), session start record (size 69).
    for (const Want& w : {Want{0x2519, 2 + 24}, Want{0x1015, 6}, Want{0x1054, 6}, Want{0x2107, 15}, Want{0x2624, 6},
                          Want{0x0F3D, 6}, Want{0x204D, 69}}) {
        const std::vector<const Ptx::Block*> found = TopOfType(f, w.type);
        ASSERT_EQ(found.size(), 1u) << std::hex << w.type;
        EXPECT_EQ(found[0]->size, w.size) << std::hex << w.type;
    }
    const Ptx::Block* start = TopOfType(f, 0x204D)[0];
    EXPECT_EQ(f.image[start->offset + 9 + 37], ':');
    EXPECT_EQ(f.image[start->offset + 9 + 64], ':');
    EXPECT_EQ(CountOf(f.image, Ptx::LengthPrefixed("<ALL>")), 1u);
    EXPECT_EQ(Ptx::ReadU32(f.image, TopOfType(f, 0x202A)[0]->offset + 9 + 16), 0u);
    EXPECT_EQ(TopOfType(f, 0x0003).size(), 1u) << "one creator record";
    // The old location is named in the path records only.
    EXPECT_EQ(CountOf(f.image, Ptx::LengthPrefixed(PtxBuild::kDonorFolder)), 2u);
    EXPECT_EQ(CountOf(f.image, Ptx::LengthPrefixed(PtxBuild::kDonorVolumeName)), 2u);
    EXPECT_EQ(Ptx::ReadU32(f.image, TopOfType(f, 0x1028)[0]->offset + 11), 48000u);
    // One one-step list record for the volume table.
    std::vector<Ptx::IxRecord> records;
    ASSERT_TRUE(Ptx::ReadIndexRecords(f, records));
    EXPECT_EQ(std::count_if(records.begin(), records.end(),
                            [](const Ptx::IxRecord& r) { return r.steps.size() == 1 && r.steps[0].contentType == 0x0F3D; }),
              1);
}

TEST(ProToolsDonorsTest, TheTracksDonorHoldsEachTrackInEveryRecordThatNamesIt) {
    const Ptx::File f = Loaded(Ptx::kDonorTracks);
    for (const PtxBuild::DonorTrack& t : PtxBuild::DonorTracks()) {
        // An audio track's name is expected 6 times and once more for each channel: Audio 1 with
        // one channel 7 times, Audio 12 with eight 14 times. The length in front of the text keeps
        // Audio 1 from matching inside Audio 12.
        const size_t expected = t.kind == 0 ? static_cast<size_t>(t.channels) + 6 : 5;
        EXPECT_EQ(CountOf(f.image, Ptx::LengthPrefixed(t.name)), expected) << t.name;
    }
    for (size_t i = 0; i < PtxBuild::DonorTracks().size(); ++i) {
        // Both forms of the ID, plain and plus one, are checked, since a marker byte in either
        // could be read as the start of a block.
        for (bool plusOne : {false, true}) {
            const std::vector<uint8_t> id = PtxBuild::DonorTrackId(i, plusOne);
            EXPECT_EQ(std::count(id.begin(), id.end(), Ptx::kBlockMarker), 0);
        }
    }
    // Track paths name the base's volume and carry its tag.
    const std::vector<uint8_t> tag{0x37, 0x1B, 0x6E, 0x2C};
    size_t paths = 0;
    // The paths are counted as well as checked, because the expectations in the callback prove
    // nothing if it meets no 0x200B block. The tag has to be the last four bytes of the record.
    Ptx::VisitBlocks(f.blocks, [&](const Ptx::Block& b, int) {
        if (b.contentType != 0x200B) return;
        ++paths;
        const std::vector<uint8_t> body(f.image.begin() + b.offset + 9, f.image.begin() + Ptx::BlockEnd(b));
        EXPECT_EQ(CountOf(body, Ptx::LengthPrefixed(PtxBuild::kDonorVolumeName)), 1u);
        EXPECT_TRUE(std::equal(tag.begin(), tag.end(), body.end() - 4));
    });
    EXPECT_EQ(paths, PtxBuild::DonorTracks().size());
    // The index names each audio track's view record and element pool in a
    // record of its own under the track's subtree entry; the only arrays are
    // the track list's rows, which every kind of track fills.
    std::vector<Ptx::IxRecord> records;
    ASSERT_TRUE(Ptx::ReadIndexRecords(f, records));
    std::vector<uint32_t> subtreeEntries;
    size_t arrays = 0;
    // Sorts the index records by their first two steps: shorter ones are passed over, a first step
    // with flag 0 marks an array, and the rest have to lead to an audio subtree.
    for (const Ptx::IxRecord& r : records) {
        if (r.steps.size() < 2) continue;
        if (r.steps[0].flag == 0) {
            ++arrays;
            EXPECT_EQ(r.steps[1].contentType, Ptx::kTrackRowType);
            for (const auto& entry : r.entries) EXPECT_EQ(entry.size(), PtxBuild::DonorTracks().size());
            continue;
        }
        ASSERT_EQ(r.steps[1].contentType, Ptx::kAudioSubtreeType);
        ASSERT_EQ(r.entries.size(), 2u);
        EXPECT_EQ(r.entries[0].size(), 1u);
        EXPECT_EQ(r.entries[1].size(), 1u);
        subtreeEntries.push_back(r.steps[0].value);
    }
    EXPECT_EQ(arrays, 1u);
    // The four audio tracks give 1 to 4 in track order; the folder, fifth in the donor's list, has
    // no record of this kind.
    EXPECT_EQ(subtreeEntries, (std::vector<uint32_t>{1, 2, 3, 4}));
}

TEST(ProToolsDonorsTest, ThePartsDonorHoldsAMonoFileItsClipsFadesAndClipEffects) {
    const Ptx::File f = Loaded(Ptx::kDonorParts);
    // at(0) throws, which gtest reports as a failure, where [0] on an empty result would read out
    // of bounds. The pointer outlives TopOfType's vector because it leads into f.
    const Ptx::Block* files = TopOfType(f, 0x1004).at(0);
    EXPECT_EQ(Ptx::ReadU32(f.image, files->offset + 9), 1u);
    const Ptx::Block& descriptor = files->children.at(1);
    ASSERT_EQ(descriptor.contentType, 0x1003);
    // A basic UMID has 32 bytes and starts at byte 274 here, and 274 + 32 = 306, so the descriptor
    // is long enough for the reads at 274 and 290. The size counts from the end of the size field,
    // hence the sum.
    EXPECT_GE(Ptx::kSizeFieldEnd + descriptor.size, 306u);
    EXPECT_EQ(Ptx::ReadU32(f.image, descriptor.offset + 22), 48000u);
    EXPECT_EQ(f.image[descriptor.offset + 26], 1);
    EXPECT_EQ(f.image[descriptor.offset + 27], 24);
    const std::vector<uint8_t> basicUmid{0x06, 0x0A, 0x2B, 0x34, 0x01, 0x01, 0x01, 0x05,
                                         0x01, 0x01, 0x0F, 0x10, 0x13, 0x00, 0x00, 0x00};
    EXPECT_TRUE(std::equal(basicUmid.begin(), basicUmid.end(), f.image.begin() + descriptor.offset + 274));
    // The file tree: the Audio Files folder inside the session's folder, the
    // file in it, the volume (no parent), the session's folder on the volume.
    const Ptx::Block& nodes = files->children.at(0);
    ASSERT_EQ(Ptx::ReadU32(f.image, nodes.offset + 9), 4u);
    // The nodes begin after 9 bytes of block header and the u32 count. A node is a kind byte, the
    // u32 index of its parent, a u32 length, that many bytes and 4 more: 13 + length in all.
    size_t p = nodes.offset + 13;
    const uint8_t kinds[] = {1, 2, 0, 1};
    // Parents are indexes into this same list, and a node may come before its parent: the file (1)
    // is in Audio Files (0), that is in the session's folder (3), and that is on the volume (2),
    // whose 0xFFFFFFFF means no parent.
    const uint32_t parents[] = {3, 0, 0xFFFFFFFFu, 2};
    for (int i = 0; i < 4; ++i) {
        EXPECT_EQ(f.image[p], kinds[i]);
        EXPECT_EQ(Ptx::ReadU32(f.image, p + 1), parents[i]);
        p += 13 + Ptx::ReadU32(f.image, p + 5);
    }
    EXPECT_EQ(p, Ptx::BlockEnd(nodes));
    // The eight bytes at 45 repeat those at 290, which is 16 bytes into the UMID, where its
    // material number starts. The two copies have to agree.
    EXPECT_TRUE(std::equal(f.image.begin() + descriptor.offset + 45, f.image.begin() + descriptor.offset + 53,
                           f.image.begin() + descriptor.offset + 290));
    EXPECT_EQ(CountOf(f.image, Ptx::LengthPrefixed("QX Donor")), 1u) << "the whole-file clip is named after its stem";
    EXPECT_EQ(Ptx::ReadU32(f.image, TopOfType(f, 0x262A).at(0)->offset + 9), 2u);
    const Ptx::Block* fades = TopOfType(f, 0x2630).at(0);
    ASSERT_EQ(fades->children.size(), 3u);
    for (size_t i = 0; i < 3; ++i) {
        const uint32_t at = fades->children[i].offset;
        EXPECT_EQ(f.image[at + 14], 0) << "anchor and length take no bytes";
        EXPECT_EQ(f.image[at + 17], i + 1) << "fade kind";
        EXPECT_EQ(f.image[at + 18], i == 1 ? 2 : 1) << "slope";
    }
    const std::vector<uint8_t> effectsId{0x7A, 0xBA, 0x93, 0xF9, 0x56, 0x28, 0x1A, 0x9D};
    EXPECT_EQ(CountOf(f.image, effectsId), 3u) << "the table's default entry and each clip's link";
    const Ptx::Block* volumes = TopOfType(f, 0x0F3D).at(0);
    ASSERT_EQ(volumes->children.size(), 1u);
    EXPECT_EQ(volumes->children[0].contentType, 0x0F3C);
    for (const Ptx::Block& clip : TopOfType(f, 0x262A).at(0)->children) {
        const Ptx::Block& nameRecord = clip.children.at(0);
        // The name record closes with a u32, a u16 and the clip's 16-byte ID, 22 bytes together,
        // so the ID is read 16 bytes before the end and the u32 22 bytes before it.
        const std::vector<uint8_t> clipId(f.image.begin() + Ptx::BlockEnd(nameRecord) - 16,
                                          f.image.begin() + Ptx::BlockEnd(nameRecord));
        const std::vector<uint8_t> body(f.image.begin() + clip.offset, f.image.begin() + Ptx::BlockEnd(clip));
        // The ID stands in the name record and once more elsewhere in the clip, so a clip given a
        // new ID needs it written in both places. The number compared last in this loop is stored
        // twice in the same way.
        EXPECT_EQ(CountOf(body, clipId), 2u);
        EXPECT_EQ(Ptx::ReadU32(f.image, Ptx::BlockEnd(nameRecord) - 22), 0xFFFFFFFFu) << "no gain line";
        EXPECT_EQ(Ptx::ReadU32(f.image, Ptx::BlockEnd(clip) - 21), 42u);
        EXPECT_EQ(Ptx::ReadU32(f.image, Ptx::BlockEnd(clip) - 8), Ptx::ReadU32(f.image, Ptx::BlockEnd(nameRecord)));
    }
    EXPECT_EQ(CountOf(f.image, {0x70, 0x78, 0x01, 0x00}), 16u) << "the sixteen parameters";
}

TEST(ProToolsDonorsTest, TheMarkersDonorsFirstMarkerHasAChildBehindItsGuards) {
    const Ptx::File f = Loaded(Ptx::kDonorMarkers);
    const Ptx::Block* list = TopOfType(f, 0x2030).at(0);
    const Ptx::Block& marker = list->children.at(0);
    ASSERT_EQ(marker.contentType, 0x2077);
    ASSERT_FALSE(marker.children.empty());
    const uint32_t child = marker.children[0].offset;
    const uint32_t nameLength = Ptx::ReadU32(f.image, marker.offset + 15);
    EXPECT_LE(nameLength, 255u);
    // The 35 fixed bytes and the name have to end at least 28 bytes ahead of the child. With a
    // name of 5 bytes the child can't start before marker.offset + 35 + 5 + 28 = marker.offset +
    // 68.
    EXPECT_GE(child - 28, marker.offset + 35 + nameLength);
    EXPECT_TRUE(std::all_of(f.image.begin() + child - 12, f.image.begin() + child, [](uint8_t b) { return b == 0xFF; }));
    EXPECT_EQ(f.image[child - 30], 0xFF);
    EXPECT_EQ(f.image[child - 29], 0xFF);
    EXPECT_EQ(Ptx::BlockEnd(*list), Ptx::BlockEnd(marker) + 4) << "the list ends 4 bytes after its last marker";
}

// The list blocks' counts equal their children, in every donor.
TEST(ProToolsDonorsTest, EveryListCountsItsChildren) {
    // The count sits at the start of the body except in the playlists, where it follows 9 other
    // bytes: 2 + 9 + 4 makes their empty size of 15. A childType of 0 counts children of any type.
    struct ListCount {
        uint16_t type;
        uint32_t countAt;  // body offset
        uint16_t childType;
    };
    const ListCount lists[] = {{0x1015, 0, 0x1014}, {0x1054, 0, 0x1052}, {0x2107, 9, 0x210B}, {0x2624, 0, 0},
                               {0x1004, 0, 0x1003}, {0x262A, 0, 0x2629}, {0x0F3D, 0, 0x0F3C}, {0x2630, 0, 0x262F},
                               {0x2030, 0, 0x2077}};
    for (const char* name : kDonorNames) {
        const Ptx::File f = Loaded(name);
        for (const ListCount& l : lists) {
            for (const Ptx::Block* b : TopOfType(f, l.type)) {
                // Children are filtered by type because a list can hold others: 0x1004 has the
                // file tree as its first child, ahead of the descriptors that its count is about.
                const size_t children = static_cast<size_t>(std::count_if(
                    b->children.begin(), b->children.end(),
                    [&](const Ptx::Block& c) { return l.childType == 0 || c.contentType == l.childType; }));
                EXPECT_EQ(Ptx::ReadU32(f.image, b->offset + 9 + l.countAt), children) << name << " " << std::hex << l.type;
            }
        }
    }
}

// The creator record field by field: 0, product, 3, 12 bytes, version, 1,
// "Release", 0, "Pro Tools Session File", 6, the flag of the platform, platform.
TEST(ProToolsDonorsTest, TheCreatorRecordHasTheLayoutTheCreatorEditReads) {
    for (const char* name : kDonorNames) {
        SCOPED_TRACE(name);
        const Ptx::File f = Loaded(name);
        const std::vector<const Ptx::Block*> records = TopOfType(f, 0x0003);
        ASSERT_EQ(records.size(), 1u);
        // The walk below reads the record as one run of fields, so a child block in between would
        // shift what follows it.
        ASSERT_TRUE(records[0]->children.empty());
        size_t p = records[0]->offset + 9;
        // Reads one length-prefixed text at p and moves p past it: "Release", with length 7, moves
        // it by 4 + 7 = 11. The fields have to be read in file order, since a read starts where
        // the one before it ended.
        auto text = [&](std::string* out) {
            const uint32_t n = Ptx::ReadU32(f.image, p);
            EXPECT_LE(n, 255u);
            *out = std::string(f.image.begin() + p + 4, f.image.begin() + p + 4 + n);
            p += 4 + n;
        };
        std::string product, version, release, kind, platform;
        EXPECT_EQ(f.image[p++], 0);
        text(&product);
        EXPECT_EQ(Ptx::ReadU32(f.image, p), 3u);
        p += 4 + 12;
        text(&version);
        EXPECT_EQ(f.image[p++], 1);
        text(&release);
        EXPECT_EQ(release, "Release");
        EXPECT_EQ(f.image[p++], 0);
        text(&kind);
        EXPECT_EQ(kind, "Pro Tools Session File");
        EXPECT_EQ(f.image[p++], 6);
        const uint8_t flag = f.image[p++];
        text(&platform);
        EXPECT_EQ(platform, flag == 1 ? "Windows" : "MacOS");
        // Needed beside the line above, which takes any flag other than 1 for MacOS.
        EXPECT_LE(flag, 1);
        EXPECT_FALSE(product.empty());
        EXPECT_FALSE(version.empty());
        // The record may run on after the platform text, but the fields may not run past its end.
        EXPECT_LE(p, Ptx::BlockEnd(*records[0]));
    }
}

// The track list, its rows and the track records read back in the layout the
// track edits parse, with each track's ID where its records name it.
TEST(ProToolsDonorsTest, TheTracksDonorsTrackListAndRecordsReadInTheirLayout) {
    const Ptx::File f = Loaded(Ptx::kDonorTracks);
    const std::vector<PtxBuild::DonorTrack>& tracks = PtxBuild::DonorTracks();
    const uint32_t n = static_cast<uint32_t>(tracks.size());
    const Ptx::Block& list = *TopOfType(f, 0x2519).at(0);
    size_t p = list.offset + 9 + 10;
    const uint32_t a = Ptx::ReadU32(f.image, p);
    ASSERT_LE(a, 4096u);
    p += 4 + 2 * a;
    ASSERT_EQ(Ptx::ReadU32(f.image, p), n);
    p += 4;
    // An entry is a u16 kind, a u32 name length l, the name, 6 bytes, the u32 42, the ID, a u16
    // ordinal from 1 and one byte: 27 + l in all, or 34 for "Audio 1". A wrong length shifts the
    // entries after it.
    for (uint32_t i = 0; i < n; ++i) {
        SCOPED_TRACE(tracks[i].name);
        EXPECT_EQ(Ptx::ReadU16(f.image, p), tracks[i].kind);
        const uint32_t l = Ptx::ReadU32(f.image, p + 2);
        EXPECT_EQ(std::string(f.image.begin() + p + 6, f.image.begin() + p + 6 + l), tracks[i].name);
        EXPECT_EQ(Ptx::ReadU32(f.image, p + 12 + l), 42u);
        const std::vector<uint8_t> id = PtxBuild::DonorTrackId(i);
        EXPECT_TRUE(std::equal(id.begin(), id.end(), f.image.begin() + p + 16 + l));
        EXPECT_EQ(Ptx::ReadU16(f.image, p + 24 + l), i + 1);
        p += 27 + l;
    }
    ASSERT_EQ(list.children.size(), 2u * n);
    EXPECT_EQ(list.children[0].offset, p) << "the first row begins where the last entry ends";
    // The rows come in two runs of n with a u32 between them that repeats n, so the second run
    // starts 4 bytes after the first one ends.
    EXPECT_EQ(Ptx::ReadU32(f.image, Ptx::BlockEnd(list.children[n - 1])), n);
    EXPECT_EQ(list.children[n].offset, Ptx::BlockEnd(list.children[n - 1]) + 4);
    // r % n leads both runs to the same tracks: with five tracks, rows 2 and 7 both belong to
    // tracks[2].
    for (uint32_t r = 0; r < 2 * n; ++r) {
        const Ptx::Block& row = list.children[r];
        const std::vector<uint8_t> body(f.image.begin() + row.offset + 9, f.image.begin() + Ptx::BlockEnd(row));
        EXPECT_EQ(Ptx::ReadU32(body, 2), tracks[r % n].name.size());
        EXPECT_EQ(CountOf(body, PtxBuild::DonorTrackId(r % n)), 2u);
    }
    // Track records: K channels numbered from the running channel count, the
    // u32 0, 42 and the ID + 1, N = 0, the K u32 numbers, M = 0, a final 0.
    uint32_t channel = 0;
    const Ptx::Block& records = *TopOfType(f, 0x1015).at(0);
    // Kept apart from i, because tracks of other kinds are skipped without using up a track
    // record.
    size_t r = 0;
    for (uint32_t i = 0; i < n; ++i) {
        if (tracks[i].kind != 0) continue;
        SCOPED_TRACE(tracks[i].name);
        const Ptx::Block& record = records.children.at(r++);
        const size_t o = record.offset;
        const uint32_t l = Ptx::ReadU32(f.image, o + 9);
        const uint32_t k = Ptx::ReadU32(f.image, o + 14 + l);
        ASSERT_EQ(k, static_cast<uint32_t>(tracks[i].channels));
        // Channel numbers run on from track to track: with 1, 2, 6 and 8 channels the tracks take
        // 0, 1 to 2, 3 to 8 and 9 to 16.
        for (uint32_t c = 0; c < k; ++c) EXPECT_EQ(Ptx::ReadU16(f.image, o + 18 + l + 2 * c), channel + c);
        const size_t q0 = o + 18 + l + 2 * k;
        EXPECT_EQ(Ptx::ReadU32(f.image, q0), 0u);
        EXPECT_EQ(Ptx::ReadU32(f.image, q0 + 4), 42u);
        const std::vector<uint8_t> idPlusOne = PtxBuild::DonorTrackId(i, true);
        EXPECT_TRUE(std::equal(idPlusOne.begin(), idPlusOne.end(), f.image.begin() + q0 + 8));
        // The channel numbers are read right after N, at q0 + 23, which is their place only while
        // N is 0.
        ASSERT_EQ(Ptx::ReadU32(f.image, q0 + 19), 0u);
        const size_t q = q0 + 23;
        for (uint32_t c = 0; c < k; ++c) EXPECT_EQ(Ptx::ReadU32(f.image, q + 4 * c), channel + c);
        const size_t m = q + 4 * k + 1;
        EXPECT_EQ(Ptx::ReadU32(f.image, m), 0u);
        // M's four bytes and the final 0 close the record, so the walk has accounted for its whole
        // length.
        EXPECT_EQ(m + 5, Ptx::BlockEnd(record));
        EXPECT_EQ(f.image[m + 4], 0);
        channel += k;
    }
    // The "<ALL>" group lists every track in order; each view record names its
    // playlist's ordinal + 1 after its 0x2434 child.
    const Ptx::Block& all = *TopOfType(f, 0x202A).at(0);
    ASSERT_EQ(Ptx::ReadU32(f.image, all.offset + 9 + 16), n);
    // The group names tracks by index from 0, while the track list's entries number the same
    // tracks from 1.
    for (uint32_t i = 0; i < n; ++i) EXPECT_EQ(Ptx::ReadU16(f.image, all.offset + 9 + 20 + 2 * i), i);
    const Ptx::Block& subtrees = *TopOfType(f, 0x2624).at(0);
    for (uint32_t i = 0; i < n; ++i) {
        for (const Ptx::Block& part : subtrees.children.at(i).children) {
            if (part.contentType != 0x2015) continue;
            ASSERT_EQ(part.children.size(), 5u);
            EXPECT_EQ(Ptx::ReadU32(f.image, Ptx::BlockEnd(part.children[2])), i + 1);
        }
    }
}

TEST(ProToolsDonorsTest, TheTracksDonorHasTheTracksTheWriterCopies) {
    std::vector<std::string> names;
    std::vector<int> channels;
    std::vector<uint16_t> kinds;
    for (const PtxBuild::DonorTrack& t : PtxBuild::DonorTracks()) {
        names.push_back(t.name);
        channels.push_back(t.channels);
        kinds.push_back(t.kind);
    }
    // The number in a name need not be the channel count: Audio 12 has 8. Kind 0 marks the audio
    // tracks and 11 the folder, which has no channels.
    EXPECT_EQ(names, (std::vector<std::string>{"Audio 1", "Audio 2", "Audio 6", "Audio 12", "Folder 1"}));
    EXPECT_EQ(channels, (std::vector<int>{1, 2, 6, 8, 0}));
    EXPECT_EQ(kinds, (std::vector<uint16_t>{0, 0, 0, 0, 11}));
}

// The clip name records in the forms the file and sub-clip edits recognise,
// the parameter records' sizes and the placements' kinds.
TEST(ProToolsDonorsTest, ThePartsDonorsRecordsReadInTheirLayout) {
    const Ptx::File f = Loaded(Ptx::kDonorParts);
    const Ptx::Block& descriptor = TopOfType(f, 0x1004).at(0)->children.at(1);
    EXPECT_EQ(Ptx::ReadU32(f.image, descriptor.offset + 9), 1u) << "file number = index + 1";
    const std::vector<Ptx::Block>& clips = TopOfType(f, 0x262A).at(0)->children;
    ASSERT_EQ(clips.size(), 2u);
    for (size_t c = 0; c < 2; ++c) {
        const Ptx::Block& nameRecord = clips[c].children.at(0);
        // g is the first byte after the clip's name: 9 bytes of block header, the 4-byte name
        // length and the name itself.
        const size_t g = nameRecord.offset + 13 + Ptx::ReadU32(f.image, nameRecord.offset + 9);
        const std::vector<uint8_t> head(f.image.begin() + g, f.image.begin() + g + 5);
        if (c == 0) {
            EXPECT_EQ(head, (std::vector<uint8_t>{0, 0, 0x30, 0, 0}));
            // The number takes three bytes, so the mask drops the fourth byte of the u32. 96000 is
            // 0x017700 and fits.
            EXPECT_EQ(Ptx::ReadU32(f.image, g + 5) & 0xFFFFFFu, 96000u);
        } else {
            EXPECT_EQ(head, (std::vector<uint8_t>{1, 0x20, 0x20, 0x22, 8}));
            const size_t guards = g + 5 + 8;
            EXPECT_TRUE(std::all_of(f.image.begin() + guards, f.image.begin() + guards + 8,
                                    [](uint8_t b) { return b == 0xFF; }));
        }
        EXPECT_EQ(Ptx::ReadU16(f.image, Ptx::BlockEnd(nameRecord) - 18), 0u) << "the gain-line slot's u16 0";
    }
    const Ptx::Block& effects = *TopOfType(f, 0x4400).at(0);
    const std::vector<uint8_t> tag{0x70, 0x78, 0x01, 0x00};
    size_t records = 0;
    // Tries the tag at each byte; the bound leaves room for the tag and the two u32 after it. The
    // count has to reach the sixteen that the earlier test finds in the whole image, so none lies
    // outside this block.
    for (size_t p = effects.offset + 9; p + 12 < Ptx::BlockEnd(effects); ++p) {
        if (!std::equal(tag.begin(), tag.end(), f.image.begin() + p)) continue;
        ++records;
        EXPECT_EQ(Ptx::ReadU32(f.image, p + 4), Ptx::ReadU32(f.image, p + 8) + 12);
    }
    EXPECT_EQ(records, 16u);
    const Ptx::Block& channel = TopOfType(f, 0x1054).at(0)->children.at(0);
    ASSERT_EQ(channel.children.size(), 2u);
    for (size_t i = 0; i < 2; ++i) {
        // The placement's own record is the last child, and the byte right after it, in the
        // parent's body, tells a clip from a fade.
        const Ptx::Block& record = channel.children[i].children.back();
        ASSERT_EQ(record.contentType, 0x104F);
        EXPECT_EQ(f.image[Ptx::BlockEnd(record)], i) << "0 a clip placement, 1 a fade";
        EXPECT_EQ(f.image[record.offset + 24], i == 0 ? 3 : 1);
    }
}

// Variants come from the same descriptions: a donor with a further track still
// builds into a session that checks.
TEST(ProToolsDonorsTest, AVariantWithAnotherTrackStillChecks) {
    PtxBuild::BuildSession spec = PtxBuild::TracksDonorSpec();
    spec.blocks.push_back({0x2619, "extra", Ptx::LengthPrefixed("Audio 99"), {}, {}, PtxBuild::kDefaultBlockType});
    const PtxBuild::BuiltSession built = PtxBuild::BuildPtxSession(spec);
    Ptx::File f;
    f.image = built.plain;
    f.blocks = Ptx::ParseBlockTree(f.image);
    std::string detail;
    EXPECT_TRUE(Ptx::CheckBlockTree(f.image, f.blocks, Ptx::kFirstBlockAt, f.image.size(), detail)) << detail;
    // Row 1 is the tracks donor. One further block has to change the digest, which is what tells
    // an altered donor from the one in the program's table.
    EXPECT_NE(Ptx::DonorDigest(f.image), Ptx::ShippedDonorTable()[1].digest);
}

}  // namespace
