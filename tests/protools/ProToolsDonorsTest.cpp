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
#include "protools/PtxSessionWriter.h"
#include "protools/PtxSplice.h"
#include "protools/gen/ProToolsDonors.h"
#include "tests/library/TempDir.h"

namespace {

namespace fs = std::filesystem;

std::string BuiltDonorFolder() { return ProgramFolderUtf8() + "/ProTools"; }

std::vector<uint8_t> FileBytes(const std::string& path) {
    const std::string s = libtest::ReadFile(path);
    return std::vector<uint8_t>(s.begin(), s.end());
}

size_t CountOf(const std::vector<uint8_t>& image, const std::vector<uint8_t>& needle) {
    size_t n = 0;
    for (auto it = image.begin(); (it = std::search(it, image.end(), needle.begin(), needle.end())) != image.end(); ++it)
        ++n;
    return n;
}

size_t EncodedBlocks(const std::vector<PtxBuild::BuildBlock>& blocks) {
    size_t n = 0;
    for (const PtxBuild::BuildBlock& b : blocks) n += 1 + EncodedBlocks(b.children);
    return n;
}

std::vector<const Ptx::Block*> TopOfType(const Ptx::File& f, uint16_t type) {
    std::vector<const Ptx::Block*> out;
    for (const Ptx::Block& b : f.blocks)
        if (b.contentType == type) out.push_back(&b);
    return out;
}

Ptx::File Loaded(const std::string& name) {
    Ptx::File f;
    EXPECT_TRUE(Ptx::LoadDonorTemplate(f, BuiltDonorFolder() + "/", name)) << f.error;
    return f;
}

const char* const kDonorNames[] = {Ptx::kDonorSession, Ptx::kDonorTracks, Ptx::kDonorParts, Ptx::kDonorMarkers};

TEST(ProToolsDonorsTest, TheProgramsTableNamesTheBuiltDonorsInOrder) {
    const std::vector<PtxBuild::NamedDonor> donors = PtxBuild::BuildShippedDonors();
    const std::vector<Ptx::DonorRow>& table = Ptx::ShippedDonorTable();
    ASSERT_EQ(table.size(), 4u);
    for (size_t i = 0; i < 4; ++i) {
        EXPECT_EQ(table[i].name, kDonorNames[i]);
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
        EXPECT_EQ(flat.size(), EncodedBlocks(specs[i].blocks) + 2) << kDonorNames[i] << ": head block and index";
    }
}

TEST(ProToolsDonorsTest, TheBaseIsAnEmptySessionWithTheListsATrackJoins) {
    const Ptx::File f = Loaded(Ptx::kDonorSession);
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
        const size_t expected = t.kind == 0 ? static_cast<size_t>(t.channels) + 6 : 5;
        EXPECT_EQ(CountOf(f.image, Ptx::LengthPrefixed(t.name)), expected) << t.name;
    }
    for (size_t i = 0; i < PtxBuild::DonorTracks().size(); ++i) {
        for (bool plusOne : {false, true}) {
            const std::vector<uint8_t> id = PtxBuild::DonorTrackId(i, plusOne);
            EXPECT_EQ(std::count(id.begin(), id.end(), Ptx::kBlockMarker), 0);
        }
    }
    // Track paths name the base's volume and carry its tag.
    const std::vector<uint8_t> tag{0x37, 0x1B, 0x6E, 0x2C};
    size_t paths = 0;
    Ptx::VisitBlocks(f.blocks, [&](const Ptx::Block& b, int) {
        if (b.contentType != 0x200B) return;
        ++paths;
        const std::vector<uint8_t> body(f.image.begin() + b.offset + 9, f.image.begin() + Ptx::BlockEnd(b));
        EXPECT_EQ(CountOf(body, Ptx::LengthPrefixed(PtxBuild::kDonorVolumeName)), 1u);
        EXPECT_TRUE(std::equal(tag.begin(), tag.end(), body.end() - 4));
    });
    EXPECT_EQ(paths, PtxBuild::DonorTracks().size());
}

TEST(ProToolsDonorsTest, ThePartsDonorHoldsAMonoFileItsClipsFadesAndClipEffects) {
    const Ptx::File f = Loaded(Ptx::kDonorParts);
    const Ptx::Block* files = TopOfType(f, 0x1004).at(0);
    EXPECT_EQ(Ptx::ReadU32(f.image, files->offset + 9), 1u);
    const Ptx::Block& descriptor = files->children.at(1);
    ASSERT_EQ(descriptor.contentType, 0x1003);
    EXPECT_GE(Ptx::kSizeFieldEnd + descriptor.size, 306u);
    EXPECT_EQ(Ptx::ReadU32(f.image, descriptor.offset + 22), 48000u);
    EXPECT_EQ(f.image[descriptor.offset + 26], 1);
    EXPECT_EQ(f.image[descriptor.offset + 27], 24);
    EXPECT_EQ(f.image[descriptor.offset + 274], 0x06);
    EXPECT_EQ(f.image[descriptor.offset + 275], 0x0A);
    EXPECT_TRUE(std::equal(f.image.begin() + descriptor.offset + 45, f.image.begin() + descriptor.offset + 53,
                           f.image.begin() + descriptor.offset + 290));
    EXPECT_EQ(CountOf(f.image, Ptx::LengthPrefixed("QX Donor")), 1u) << "the whole-file clip is named after its stem";
    EXPECT_EQ(Ptx::ReadU32(f.image, TopOfType(f, 0x262A).at(0)->offset + 9), 2u);
    const Ptx::Block* fades = TopOfType(f, 0x2630).at(0);
    ASSERT_EQ(fades->children.size(), 3u);
    const std::vector<uint8_t> effectsId{0x7A, 0xBA, 0x93, 0xF9, 0x56, 0x28, 0x1A, 0x9D};
    EXPECT_EQ(CountOf(f.image, effectsId), 3u) << "the table's default entry and each clip's link";
    const Ptx::Block* volumes = TopOfType(f, 0x0F3D).at(0);
    ASSERT_EQ(volumes->children.size(), 1u);
    EXPECT_EQ(volumes->children[0].contentType, 0x0F3C);
    for (const Ptx::Block& clip : TopOfType(f, 0x262A).at(0)->children) {
        const Ptx::Block& nameRecord = clip.children.at(0);
        const std::vector<uint8_t> clipId(f.image.begin() + Ptx::BlockEnd(nameRecord) - 16,
                                          f.image.begin() + Ptx::BlockEnd(nameRecord));
        const std::vector<uint8_t> body(f.image.begin() + clip.offset, f.image.begin() + Ptx::BlockEnd(clip));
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
    EXPECT_GE(child - 28, marker.offset + 35 + nameLength);
    EXPECT_TRUE(std::all_of(f.image.begin() + child - 12, f.image.begin() + child, [](uint8_t b) { return b == 0xFF; }));
    EXPECT_EQ(f.image[child - 30], 0xFF);
    EXPECT_EQ(f.image[child - 29], 0xFF);
    EXPECT_EQ(Ptx::BlockEnd(*list), Ptx::BlockEnd(marker) + 8) << "the list ends 8 bytes after its last marker";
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
    EXPECT_NE(Ptx::DonorDigest(f.image), Ptx::ShippedDonorTable()[1].digest);
}

class ProToolsWriterDonorsTest : public ::testing::Test {
protected:
    void SetUp() override {
        for (const char* name : kDonorNames) fs::copy_file(BuiltDonorFolder() + "/" + name, tmp.path / name);
        options.templatesFolder = tmp.path.string();
        ptxPath = (tmp.path / "Reel.ptx").string();
    }
    libtest::TempDir tmp;
    PTXSessionOptions options;
    std::string ptxPath;
};

TEST_F(ProToolsWriterDonorsTest, ShippedDonorsLoadAndNoSessionIsWrittenYet) {
    std::string error;
    EXPECT_FALSE(WriteProToolsSession(ptxPath, options, &error));
    EXPECT_EQ(error, kPtxWriterNotYet);
    EXPECT_FALSE(fs::exists(ptxPath));
}

TEST_F(ProToolsWriterDonorsTest, AChangedOrMissingDonorIsTheTemplatesRefusal) {
    for (const char* name : kDonorNames) {
        SCOPED_TRACE(name);
        const std::string path = (tmp.path / name).string();
        const std::string original = libtest::ReadFile(path);
        std::string changed = original;
        changed[changed.size() / 2] = static_cast<char>(changed[changed.size() / 2] ^ 0x01);
        libtest::WriteFile(path, changed);
        Ptx::File f;
        EXPECT_FALSE(Ptx::LoadDonorTemplate(f, tmp.path.string() + "/", name));
        EXPECT_EQ(f.error, std::string("the template ") + name + " is not the one the application shipped");
        std::string error;
        EXPECT_FALSE(WriteProToolsSession(ptxPath, options, &error));
        EXPECT_EQ(error, kPtxTemplatesDamaged);
        fs::remove(path);
        error.clear();
        EXPECT_FALSE(WriteProToolsSession(ptxPath, options, &error));
        EXPECT_EQ(error, kPtxTemplatesDamaged);
        libtest::WriteFile(path, original);
    }
    EXPECT_FALSE(fs::exists(ptxPath));
}

}  // namespace
