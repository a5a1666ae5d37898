// Adding broadcast WAV files to a session: the head of the file read as it
// stands, the file tree with the session's volume and folders, the
// descriptor and the whole-file clip copied from the parts donor.
#include <gtest/gtest.h>
#include <unistd.h>

#include <functional>
#include <random>
#include <string>
#include <vector>

#include "protools/PtxAudioFile.h"
#include "protools/PtxSplice.h"
#include "tests/protools/PtxFileSessions.h"

namespace {

using PtxTest::BuildBlock;
using PtxTest::BuildSession;

// The parent value of a node that hangs under no other, as the drive nodes do in the expected
// trees.
constexpr uint32_t kNoParent = 0xFFFFFFFFu;

// One node of the file tree in comparable form. In the expected trees kind 0 is a drive, 1 a
// folder and 2 a file. parent is an index into the same list and may point forward: "Audio Files"
// at index 0 has parent 4, the "Film" folder at the end.
struct NodeText {
    uint8_t kind;
    uint32_t parent;
    std::string name;
    std::vector<uint8_t> trailing;
    // Compares all four fields, which lets a whole tree be checked with one EXPECT_EQ on vectors.
    bool operator==(const NodeText&) const = default;
};

// Flattens the tree in stored order, which matters because parents are list indexes. The trailing
// bytes are the last four of a node, so they are found from its end, whatever the length of its
// name.
std::vector<NodeText> NodesOf(const Ptx::File& f) {
    Ptx::FileListView view;
    std::string message;
    EXPECT_TRUE(Ptx::ReadFileListView(f, view, message)) << message;
    std::vector<NodeText> out;
    for (const Ptx::FileNode& n : view.nodes)
        out.push_back({n.kind, n.parent, n.name, PtxTest::ImageBytes(f, n.at + n.length - 4, 4)});
    return out;
}

// The letters of WAVE in reverse order, expected at the end of file nodes.
const std::vector<uint8_t> kWave{'E', 'V', 'A', 'W'};
const std::vector<uint8_t> kNoTag{0, 0, 0, 0};
// Expected in two places once the first file is added: at the end of the drive node and inside the
// volume record.
const std::vector<uint8_t> kFilmTag{0xCD, 0xAB, 0x34, 0x12};

// A clip's name, geometry bytes (count given), file indexes and number.
struct ClipFields {
    std::string name;
    std::vector<uint8_t> geometry;
    // The same file index is stored twice in a clip, right after its first child block and again
    // near the clip's end; both must agree.
    uint32_t fileAfterRecord = 0, fileAtEnd = 0;
    uint16_t number = 0;
    std::vector<uint8_t> id;
    // How often id occurs in the clip's bytes. A clip in good order has it twice, so a copy that
    // renewed one place and not the other would give 1.
    uint32_t idCount = 0;
};

// Reads a clip back straight from the image bytes, by fixed distances from the ends of its blocks,
// so that the result does not rest on the code that wrote it. Pass 0 for geometryBytes where the
// geometry is of no interest. at() throws if the clip is not there, which fails the test.
ClipFields ClipAt(const Ptx::File& f, size_t clipIndex, size_t geometryBytes) {
    Ptx::FileListView view;
    std::string message;
    EXPECT_TRUE(Ptx::ReadFileListView(f, view, message)) << message;
    const Ptx::Block& clip = *view.clips.at(clipIndex);
    const Ptx::Block& record = clip.children.at(0);
    ClipFields c;
    // The name's length sits 9 bytes into the record and the name follows at 13. The geometry
    // starts right after the name, so its place moves with the name: for "a" it is at 14.
    const uint32_t length = Ptx::ReadU32(f.image, record.offset + 9);
    c.name.assign(f.image.begin() + record.offset + 13, f.image.begin() + record.offset + 13 + length);
    c.geometry = PtxTest::ImageBytes(f, record.offset + 13 + length, geometryBytes);
    c.fileAfterRecord = Ptx::ReadU32(f.image, Ptx::BlockEnd(record));
    // These fields are counted back from the clip's end, since what lies before them varies in
    // length.
    c.fileAtEnd = Ptx::ReadU32(f.image, Ptx::BlockEnd(clip) - 8);
    c.number = Ptx::ReadU16(f.image, Ptx::BlockEnd(clip) - 13);
    c.id = PtxTest::ImageBytes(f, Ptx::BlockEnd(record) - 16, 16);
    // Searches the whole clip, its child record included, so the id at the record's end counts as
    // one of the hits.
    c.idCount = static_cast<uint32_t>(PtxTest::Occurrences(PtxTest::ImageBytes(f, clip.offset, Ptx::BlockSpan(clip)), c.id));
    return c;
}

// The reference outlives the local view because the view holds pointers to the blocks of f. It
// must not be used after f has been changed by an add or has gone away.
const Ptx::Block& DescriptorAt(const Ptx::File& f, size_t fileIndex) {
    Ptx::FileListView view;
    std::string message;
    EXPECT_TRUE(Ptx::ReadFileListView(f, view, message)) << message;
    return *view.descriptors.at(fileIndex);
}

// Collects the block offsets that the index lists for volume tables, all entries in one flat list.
// A table without records gives one offset, the table's own; with one record the record's offset
// follows it.
std::vector<uint32_t> VolumeListEntries(const Ptx::File& f) {
    std::vector<Ptx::IxRecord> records;
    EXPECT_TRUE(Ptx::ReadIndexRecords(f, records));
    std::vector<uint32_t> out;
    for (const Ptx::IxRecord& r : records)
        if (r.steps.size() == 1 && r.steps[0].contentType == Ptx::kVolumeTableType)
            for (const auto& entry : r.entries) out.insert(out.end(), entry.begin(), entry.end());
    return out;
}

// The marker is the first byte of a block, so identifier bytes made at random must not contain it.
bool HoldsMarker(const std::vector<uint8_t>& bytes) {
    return std::find(bytes.begin(), bytes.end(), Ptx::kBlockMarker) != bytes.end();
}

// Takes the volume table's list out of the index but leaves the table itself. It looks at the
// first step of each record, so records of the spec need at least one step.
void DropVolumeListRecord(BuildSession& spec) {
    std::erase_if(spec.index,
                  [](const PtxTest::BuildRecord& r) { return r.steps[0].contentType == Ptx::kVolumeTableType; });
}

// googletest builds a new fixture for each test, so tests may change base and parts freely. The
// generator has a fixed seed, which makes the drawn identifiers the same from run to run.
struct PtxAudioFileTest : ::testing::Test {
    libtest::TempDir dir;
    std::mt19937 rng{20240611};
    Ptx::File base = PtxTest::ShippedDonor(Ptx::kDonorSession);
    Ptx::File parts = PtxTest::ShippedDonor(Ptx::kDonorParts);
    Ptx::Location film = PtxTest::FilmLocation();
    // A value no test expects, so that the 0 checked after the first add shows that the call has
    // set it.
    unsigned clip = 99;

    // Adds with the parts donor and the film location at hand, the setting in which a first file
    // can be added. With allowMissing false, a file without a UMID is refused instead of being
    // given one. The reason for a refusal is left in session.error.
    bool Add(Ptx::File& session, const std::string& path, std::string* report = nullptr, bool allowMissing = true) {
        return Ptx::AddAudioFile(session, path, &parts, &film, allowMissing, rng, clip, report);
    }
};

TEST_F(PtxAudioFileTest, TheFirstFilePutsTheVolumeAndFoldersIntoTheTreeAndTheIndex) {
    const std::vector<uint8_t> umid = PtxTest::RecorderUmid(0x41);
    const std::string path = PtxTest::WriteTestWav(dir, "a.wav", {.frames = 48000, .umid = umid});
    const std::string bytes = libtest::ReadFile(path);
    // The audio starts 8 bytes after the start of the data chunk, past its four-letter name and
    // its size.
    const uint32_t audioAt = static_cast<uint32_t>(PtxTest::RiffChunkAt(bytes, "data") + 8);
    // Taken before the add, together with the size, because the add changes base in place.
    const std::vector<uint32_t> volumeEntries = VolumeListEntries(base);
    const size_t sizeBefore = base.image.size();
    std::string report;
    ASSERT_TRUE(Add(base, path, &report)) << base.error;
    EXPECT_EQ(clip, 0u);
    EXPECT_EQ(report, "added file 'a.wav' (48000 frames, audio at byte " + std::to_string(audioAt) + "), clip #0; " +
                          std::to_string(sizeBefore) + " -> " + std::to_string(base.image.size()) + " bytes");
    // The file goes in directly behind its folder, ahead of the drive. The parents lead from
    // "Audio Files" to 4 (Film), 3 (Media) and 2 (the drive), which spells the session's folder
    // from the inside out.
    EXPECT_EQ(NodesOf(base), (std::vector<NodeText>{{1, 4, "Audio Files", kNoTag},
                                                    {2, 0, "a.wav", kWave},
                                                    {0, kNoParent, "d:\\", kFilmTag},
                                                    {1, 2, "Media", kNoTag},
                                                    {1, 3, "Film", kNoTag}}));
    // The volume record, and the one index entry that names it.
    const Ptx::Block* table = PtxTest::TopBlocksOfType(base, Ptx::kVolumeTableType).at(0);
    // The count of records, which must match the number of child blocks.
    EXPECT_EQ(Ptx::ReadU32(base.image, table->offset + 9), 1u);
    ASSERT_EQ(table->children.size(), 1u);
    const Ptx::Block& record = table->children[0];
    // Expected contents of the record: two type bytes, the length-prefixed word "Data", the
    // location's four bytes and the length-prefixed drive name.
    std::vector<uint8_t> body{0x3C, 0x0F};
    for (const std::vector<uint8_t>& part :
         {Ptx::LengthPrefixed("Data"), kFilmTag, Ptx::LengthPrefixed("d:\\")})
        body.insert(body.end(), part.begin(), part.end());
    // The bytes that size counts start 7 bytes into the block.
    EXPECT_EQ(PtxTest::ImageBytes(base, record.offset + 7, record.size), body);
    const Ptx::Block& model = PtxTest::TopBlocksOfType(parts, Ptx::kVolumeTableType).at(0)->children.at(0);
    EXPECT_EQ(PtxTest::ImageBytes(base, record.offset, 3), PtxTest::ImageBytes(parts, model.offset, 3))
        << "marker and block type of the donor's volume record";
    // The index stores absolute offsets. It must name the table where it now lies and then the new
    // record, where it had a single entry before.
    EXPECT_EQ(VolumeListEntries(base), (std::vector<uint32_t>{table->offset, record.offset}));
    EXPECT_EQ(volumeEntries.size(), 1u);
    // The descriptor describes the file.
    const Ptx::Block& d = DescriptorAt(base, 0);
    // The descriptor's own number, which counts from 1 while file indexes count from 0.
    EXPECT_EQ(Ptx::ReadU32(base.image, d.offset + 9), 1u);
    // Rate and length are both 48000 here; the test with 4800 frames pins 28 as the length. The
    // four bytes at 32 have to stay 0, and a template with anything else there is refused.
    EXPECT_EQ(Ptx::ReadU32(base.image, d.offset + 22), 48000u);
    EXPECT_EQ(Ptx::ReadU32(base.image, d.offset + 28), 48000u);
    EXPECT_EQ(Ptx::ReadU32(base.image, d.offset + 32), 0u);
    EXPECT_EQ(Ptx::ReadU32(base.image, d.offset + 110), audioAt);
    EXPECT_EQ(PtxTest::ImageBytes(base, d.offset + 274, 32), umid);
    // The file ID at 45 repeats bytes 16 to 23 of the UMID, so the two have to be written
    // together.
    EXPECT_EQ(PtxTest::ImageBytes(base, d.offset + 45, 8), std::vector<uint8_t>(umid.begin() + 16, umid.begin() + 24));
    const std::vector<uint8_t> randomId = PtxTest::ImageBytes(base, d.offset + 199, 16);
    EXPECT_FALSE(HoldsMarker(randomId));
    const std::vector<uint8_t> donorId = PtxTest::ImageBytes(parts, DescriptorAt(parts, 0).offset + 199, 16);
    // Looking at both ends shows that the donor's 16 bytes were replaced over their full length.
    // As the seed is fixed, two bytes cannot happen to be equal in one run and differ in the next.
    EXPECT_NE(randomId.front(), donorId.front()) << "every byte is drawn, the first too";
    EXPECT_NE(randomId.back(), donorId.back());
    // The whole-file clip, named after the stem.
    const ClipFields c = ClipAt(base, 0, 8);
    EXPECT_EQ(c.name, "a");
    // Five bytes of form, then the length in three bytes, lowest first: 80 BB 00 is 0x00BB80, or
    // 48000.
    EXPECT_EQ(c.geometry, (std::vector<uint8_t>{0, 0, 0x30, 0, 0, 0x80, 0xBB, 0x00}));
    EXPECT_EQ(c.fileAfterRecord, 0u);
    EXPECT_EQ(c.fileAtEnd, 0u);
    EXPECT_EQ(c.number, 1u);
    EXPECT_EQ(c.idCount, 2u);
    EXPECT_FALSE(HoldsMarker(c.id));
    // The id must be drawn anew and not come along with the clip copied from the donor.
    EXPECT_NE(c.id, ClipAt(parts, 0, 8).id);
    PtxTest::ExpectSessionWhole(base);
}

TEST_F(PtxAudioFileTest, LaterFilesGoAfterTheLastFileAndLeaveTheVolumeAlone) {
    ASSERT_TRUE(Add(base, PtxTest::WriteTestWav(dir, "a.wav"))) << base.error;
    const Ptx::Block* table = PtxTest::TopBlocksOfType(base, Ptx::kVolumeTableType).at(0);
    // Keeps the table's bytes and not its offset, since the table may move when the session grows.
    const std::vector<uint8_t> tableBefore = PtxTest::ImageBytes(base, table->offset, Ptx::BlockSpan(*table));
    const std::vector<uint32_t> entries = VolumeListEntries(base);
    // No location needed now.
    ASSERT_TRUE(Ptx::AddAudioFile(base, PtxTest::WriteTestWav(dir, "b.b.wav", {.umid = PtxTest::RecorderUmid(9)}), &parts,
                                  nullptr, false, rng, clip, nullptr))
        << base.error;
    EXPECT_EQ(clip, 1u);
    // The new file takes index 2 and moves the drive and folders down by one, so their parents
    // have to be raised too: Audio Files from 4 to 5, Media from 2 to 3, Film from 3 to 4.
    EXPECT_EQ(NodesOf(base), (std::vector<NodeText>{{1, 5, "Audio Files", kNoTag},
                                                    {2, 0, "a.wav", kWave},
                                                    {2, 0, "b.b.wav", kWave},
                                                    {0, kNoParent, "d:\\", kFilmTag},
                                                    {1, 3, "Media", kNoTag},
                                                    {1, 4, "Film", kNoTag}}));
    EXPECT_EQ(Ptx::ReadU32(base.image, DescriptorAt(base, 1).offset + 9), 2u);
    const ClipFields c = ClipAt(base, 1, 8);
    EXPECT_EQ(c.name, "b") << "a clip is named after the name up to its first dot";
    EXPECT_EQ(c.fileAfterRecord, 1u);
    EXPECT_EQ(c.fileAtEnd, 1u);
    EXPECT_EQ(c.number, 2u);
    EXPECT_NE(c.id, ClipAt(base, 0, 8).id);
    EXPECT_EQ(PtxTest::TopBlocksOfType(base, Ptx::kVolumeTableType).at(0)->children.size(), 1u);
    // Fetched again, because the pointer from before the add belongs to the old block tree.
    table = PtxTest::TopBlocksOfType(base, Ptx::kVolumeTableType).at(0);
    EXPECT_EQ(PtxTest::ImageBytes(base, table->offset, Ptx::BlockSpan(*table)), tableBefore);
    // Counts are compared and not values: the offsets may rightly differ once the blocks have
    // moved.
    EXPECT_EQ(VolumeListEntries(base).size(), entries.size());
    PtxTest::ExpectSessionWhole(base);

    const std::vector<uint8_t> before = base.image;
    // A name already in the tree is refused, and clip and image stay as the second add left them.
    EXPECT_FALSE(Add(base, PtxTest::WriteTestWav(dir, "b.b.wav")));
    EXPECT_EQ(base.error, "the session already has b.b.wav");
    EXPECT_EQ(base.image, before);
}

// Files whose head or name the operation refuses, by what it says.
TEST_F(PtxAudioFileTest, NamesAndHeadsItCannotTakeAreRefusedByName) {
    // 252 letters and ".wav" make 256 bytes, one more than a name may have. No such file is made,
    // so the error also shows that the name is looked at before the file is opened.
    const std::string longName = std::string(252, 'n') + ".wav";
    // Writes a good WAV, lets edit change its bytes and stores it again, so that a case differs
    // from an accepted file in one point.
    auto moved = [this](const std::string& name, const std::function<void(std::string&)>& edit) {
        const std::string path = PtxTest::WriteTestWav(dir, name);
        std::string bytes = libtest::ReadFile(path);
        edit(bytes);
        libtest::WriteFile(path, bytes);
        return path;
    };
    // allowMissing comes last with a default, so that just the two UMID cases have to state it.
    struct Case {
        std::string what, path, error;
        bool allowMissing = true;
    };
    // The files are all written while this list is built. The order of the checks shows in the
    // errors: the name, then reading, then the RIFF/WAVE head, the format, the rate, the UMID and
    // the audio length. 43 bytes is one short of the smallest head, which the last case has with
    // 44 and which passes as a WAV.
    const std::vector<Case> cases{
        {"a 256-byte name", dir.File(longName), "bad file name"},
        {"a dot first", PtxTest::WriteTestWav(dir, ".wav"), "bad file name"},
        {"no name", dir.File("x") + "/", "bad file name"},
        {"missing", dir.File("gone.wav"), "cannot read gone.wav"},
        {"a folder", [this] { std::filesystem::create_directory(dir.File("folder.wav")); return dir.File("folder.wav"); }(),
         "cannot read folder.wav"},
        {"text", dir.Write("text.wav", std::string(200, 't')), "text.wav is not a WAV"},
        {"43 bytes", moved("short.wav", [](std::string& b) { b.resize(43); }), "short.wav is not a WAV"},
        {"AIFF", moved("aiff.wav", [](std::string& b) { b.replace(8, 4, "AIFF"); }), "aiff.wav is not a WAV"},
        {"RF64", moved("rf64.wav", [](std::string& b) { b.replace(0, 4, "RF64"); }), "rf64.wav is not a WAV"},
        {"stereo", PtxTest::WriteTestWav(dir, "stereo.wav", {.channels = 2}), "stereo.wav must be mono 24-bit"},
        {"16-bit", PtxTest::WriteTestWav(dir, "pcm16.wav", {.format = SF_FORMAT_WAV | SF_FORMAT_PCM_16}),
         "pcm16.wav must be mono 24-bit"},
        {"no data", moved("nodata.wav", [](std::string& b) { b.replace(PtxTest::RiffChunkAt(b, "data"), 4, "junk"); }),
         "nodata.wav must be mono 24-bit"},
        {"fmt after data",
         moved("late.wav",
               [](std::string& b) {
                   const size_t fmt = PtxTest::RiffChunkAt(b, "fmt ");
                   // The chunk's end is its start plus 8 bytes of name and size plus the size it
                   // states, so the chunk is moved whole.
                   const size_t fmtEnd = fmt + 8 + Ptx::ReadU32(std::vector<uint8_t>(b.begin() + fmt + 4, b.begin() + fmt + 8), 0);
                   const std::string chunk = b.substr(fmt, fmtEnd - fmt);
                   b.erase(fmt, fmtEnd - fmt);
                   // Now the format comes after the audio, and a file in that order is refused as
                   // if it had no usable format.
                   b += chunk;
               }),
         "late.wav must be mono 24-bit"},
        {"44.1 kHz", PtxTest::WriteTestWav(dir, "cd.wav", {.rate = 44100}), "cd.wav is not at the session's sample rate"},
        {"no bext", PtxTest::WriteTestWav(dir, "plain.wav", {.umid = {}}), "plain.wav has no UMID in bext", false},
        {"a zero UMID", PtxTest::WriteTestWav(dir, "zero.wav", {.umid = std::vector<uint8_t>(32, 0)}),
         "zero.wav has no UMID in bext", false},
        {"no frames", PtxTest::WriteTestWav(dir, "empty.wav", {.frames = 0}), "empty.wav has no audio"},
        {"a 44-byte head", [this] {
             // RIFF, "fmt " of mono 24-bit PCM and an empty "data": the smallest WAV there is.
             std::string fmt{1, 0, 1, 0};
             // The sample rate, then the bytes per second: 48000 frames of 3 bytes are 144000. The
             // next line adds the 3-byte frame size and the 24 bits.
             wavfixture::PutU32(fmt, 48000);
             wavfixture::PutU32(fmt, 48000 * 3);
             fmt += std::string{3, 0, 24, 0};
             const std::string path = dir.File("tiny.wav");
             wavfixture::WriteRiff(path, "RIFF", {{"fmt ", fmt}, {"data", ""}});
             // 12 bytes of RIFF head, 8 + 16 of "fmt " and 8 of "data" make 44. This checks the
             // fixture itself before the case relies on its size.
             EXPECT_EQ(libtest::ReadFile(path).size(), 44u);
             return path;
         }(), "tiny.wav has no audio"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // The cases share one base, which works because a refusal must leave it untouched; this
        // copy proves that after each case.
        const std::vector<uint8_t> before = base.image;
        EXPECT_FALSE(Add(base, c.path, nullptr, c.allowMissing));
        EXPECT_EQ(base.error, c.error);
        EXPECT_EQ(base.image, before);
    }
    // A name of 255 bytes is still a name.
    ASSERT_TRUE(Add(base, PtxTest::WriteTestWav(dir, std::string(251, 'n') + ".wav"))) << base.error;
    // 251 letters and ".wav" are 255 bytes, the longest name taken. The clip's name loses the four
    // bytes of the ending.
    EXPECT_EQ(ClipAt(base, 0, 0).name, std::string(251, 'n'));
}

// Chunks are found however far into the file they lie: 2 MiB of other
// chunks before the bext and the audio.
TEST_F(PtxAudioFileTest, ChunksBehindALargeChunkAreRead) {
    const std::vector<uint8_t> umid = PtxTest::RecorderUmid(0x52);
    const std::string path = PtxTest::WriteTestWav(dir, "far.wav", {.frames = 4800, .umid = umid});
    std::string bytes = libtest::ReadFile(path);
    // An even size, so the chunk needs no padding byte after it.
    constexpr uint32_t kJunk = 2 * 1024 * 1024;
    std::string junk = "JUNK";
    wavfixture::PutU32(junk, kJunk);
    junk += std::string(kJunk, '\0');
    // Byte 12 is the first place for a chunk, right after "RIFF", the size and "WAVE".
    bytes.insert(12, junk);
    std::string riffSize;
    // The RIFF size leaves out its own 8 bytes of name and size. It has to be renewed after the
    // insertion to agree with the longer file.
    wavfixture::PutU32(riffSize, static_cast<uint32_t>(bytes.size() - 8));
    bytes.replace(4, 4, riffSize);
    libtest::WriteFile(path, bytes);
    // With allowMissing false the add fails unless the UMID behind the large chunk is really
    // found.
    ASSERT_TRUE(Add(base, path, nullptr, false)) << base.error;
    const Ptx::Block& d = DescriptorAt(base, 0);
    EXPECT_EQ(Ptx::ReadU32(base.image, d.offset + 28), 4800u);
    // The chunk is looked up in the edited bytes, so the expected position includes the 2 MiB and
    // 8 bytes put in before it.
    EXPECT_EQ(Ptx::ReadU32(base.image, d.offset + 110), PtxTest::RiffChunkAt(bytes, "data") + 8);
    EXPECT_EQ(PtxTest::ImageBytes(base, d.offset + 274, 32), umid);
}

TEST_F(PtxAudioFileTest, AFileWithoutAUmidGetsABasicOneWithoutMarkerBytes) {
    // The fixed first half of a UMID made for a file; the second half is drawn.
    const std::vector<uint8_t> label{0x06, 0x0A, 0x2B, 0x34, 0x01, 0x01, 0x01, 0x05,
                                     0x01, 0x01, 0x0F, 0x10, 0x13, 0x00, 0x00, 0x00};
    std::vector<std::vector<uint8_t>> made;
    // A UMID of zeros and no UMID at all must both count as missing.
    for (const std::vector<uint8_t>& umid : {std::vector<uint8_t>(32, 0), std::vector<uint8_t>{}}) {
        // A copy, so that z.wav is the first file both times and not refused as already there.
        Ptx::File session = base;
        ASSERT_TRUE(Add(session, PtxTest::WriteTestWav(dir, "z.wav", {.umid = umid}))) << session.error;
        const Ptx::Block& d = DescriptorAt(session, 0);
        const std::vector<uint8_t> got = PtxTest::ImageBytes(session, d.offset + 274, 32);
        EXPECT_EQ(std::vector<uint8_t>(got.begin(), got.begin() + 16), label);
        // Just the drawn half is checked, and the file ID below must be taken from that same half.
        EXPECT_FALSE(HoldsMarker(std::vector<uint8_t>(got.begin() + 16, got.end())));
        EXPECT_EQ(PtxTest::ImageBytes(session, d.offset + 45, 8), std::vector<uint8_t>(got.begin() + 16, got.begin() + 24));
        made.push_back(got);
    }
    // The first halves are equal, so the drawn halves must differ: both adds go on with the same
    // generator instead of starting it again.
    EXPECT_NE(made[0], made[1]);
}

// The random identifier bytes skip the block marker: a generator that gives
// 0x5A first gives the next draw's byte instead.
TEST(PtxRandomIdTest, TheMarkerByteIsDrawnAgain) {
    // Searches for a seed whose first draw ends in the marker byte. About one in 256 does, so the
    // loop is short. The seed given here does not matter, as the loop sets its own from 0 up.
    std::mt19937 probe(1);
    uint32_t seed = 0;
    for (;; ++seed) {
        probe.seed(seed);
        if ((probe() & 0xFF) == Ptx::kBlockMarker) break;
    }
    std::mt19937 rng(seed);
    // A second generator in step with the first. One draw is thrown away, so its next one is what
    // RandomIdByte must return after passing over the marker.
    std::mt19937 same(seed);
    same();
    EXPECT_EQ(Ptx::RandomIdByte(rng), static_cast<uint8_t>(same() & 0xFF));
}

// 16777215 is 0xFFFFFF and still fits three length bytes. One more needs four, and the third
// geometry byte changes from 0x30 to 0x40, so the geometry grows from 8 to 9 bytes and what
// follows it in the record moves.
TEST_F(PtxAudioFileTest, LengthsFromTwoToTheTwentyFourTakeAFourByteGeometry) {
    struct Case {
        uint32_t frames;
        std::vector<uint8_t> geometry;
    };
    for (const Case& c : {Case{16777215, {0, 0, 0x30, 0, 0, 0xFF, 0xFF, 0xFF}},
                          Case{16777216, {0, 0, 0x40, 0, 0, 0, 0, 0, 1}}}) {
        // A long recording: the head says so, the rest of the file is a hole.
        const std::string path = PtxTest::WriteTestWav(dir, "long" + std::to_string(c.frames) + ".wav", {.frames = 16});
        std::string bytes = libtest::ReadFile(path);
        const size_t data = PtxTest::RiffChunkAt(bytes, "data");
        // The size field lies 4 bytes into the chunk and is stored lowest byte first. At 3 bytes a
        // frame the larger case gives 50331648, well within 32 bits.
        for (int i = 0; i < 4; ++i) bytes[data + 4 + i] = static_cast<char>(((c.frames * 3) >> (8 * i)) & 0xFF);
        // Cuts the file right behind the data chunk's head, so no audio of the short fixture is
        // left.
        bytes.resize(data + 8);
        const uint64_t total = data + 8 + uint64_t(c.frames) * 3;
        for (int i = 0; i < 4; ++i) bytes[4 + i] = static_cast<char>(((total - 8) >> (8 * i)) & 0xFF);
        libtest::WriteFile(path, bytes);
        // truncate lengthens the file here. The new part reads as zeros and need not be written,
        // which keeps a 48 MiB recording cheap.
        ASSERT_EQ(::truncate(path.c_str(), static_cast<off_t>(total)), 0);
        Ptx::File session = base;
        ASSERT_TRUE(Add(session, path)) << session.error;
        EXPECT_EQ(ClipAt(session, 0, c.geometry.size()).geometry, c.geometry);
        EXPECT_EQ(Ptx::ReadU32(session.image, DescriptorAt(session, 0).offset + 28), c.frames);
        PtxTest::ExpectSessionWhole(session);
        // Removed at once, so that two files of this length do not lie in the folder together.
        std::filesystem::remove(path);
    }
}

// A recorder stopped before it closed its file leaves the data size at its
// placeholder: the clip is as long as the whole frames the file holds.
TEST_F(PtxAudioFileTest, ADataSizeBeyondTheFileCountsTheFramesThere) {
    // A size that reaches beyond the file gives way to the bytes there, rounded down to whole
    // frames: 50 / 3 is 16 with 2 bytes left over. A size that fits is believed, so 30 declared
    // bytes give 10 frames although 48 are present.
    struct Case {
        uint32_t declared;
        size_t bytes;  // of audio in the file
        uint32_t frames;
    } const cases[] = {{0xFFFFFFFFu, 48, 16}, {0xFFFFFFFFu, 50, 16}, {0x80000000u, 49, 16}, {30, 48, 10}};
    int n = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.declared);
        const std::string path = PtxTest::WriteTestWav(dir, "crashed" + std::to_string(n++) + ".wav", {.frames = 16});
        std::string bytes = libtest::ReadFile(path);
        const size_t data = PtxTest::RiffChunkAt(bytes, "data");
        // Sets the audio to exactly c.bytes, cutting it or filling up with zeros, before the size
        // field is overwritten with the declared value.
        bytes.resize(data + 8 + c.bytes, '\0');
        for (int i = 0; i < 4; ++i) bytes[data + 4 + i] = static_cast<char>((c.declared >> (8 * i)) & 0xFF);
        libtest::WriteFile(path, bytes);
        Ptx::File session = base;
        ASSERT_TRUE(Add(session, path)) << session.error;
        EXPECT_EQ(Ptx::ReadU32(session.image, DescriptorAt(session, 0).offset + 28), c.frames);
        // The lengths here stay below 256, so one byte holds them and the two above are 0.
        EXPECT_EQ(ClipAt(session, 0, 8).geometry, (std::vector<uint8_t>{0, 0, 0x30, 0, 0, uint8_t(c.frames), 0, 0}));
        PtxTest::ExpectSessionWhole(session);
    }
}

// The parts donor as the session: it lists its file in its Audio Files
// folder; here its volume table is empty.
TEST_F(PtxAudioFileTest, ASessionWithFilesButNoVolumeRecordGetsNone) {
    BuildSession spec = PtxBuild::PartsDonorSpec();
    BuildBlock* volumes = PtxTest::SpecBlock(spec.blocks, "volumes");
    // The children go and the count in data becomes 0 along with them; a table whose count and
    // children disagree would be refused.
    volumes->children.clear();
    volumes->data = {0, 0, 0, 0};
    Ptx::File session = PtxTest::SessionOfSpec(spec);
    // Neither parts nor location: the template comes from the session's own file, and its tree
    // already has a drive and folder.
    ASSERT_TRUE(Ptx::AddAudioFile(session, PtxTest::WriteTestWav(dir, "a.wav"), nullptr, nullptr, false, rng, clip, nullptr))
        << session.error;
    EXPECT_EQ(clip, 2u);
    // The new file goes behind the one already there. The drive keeps its four bytes and moves to
    // index 3, its folder to 4.
    EXPECT_EQ(NodesOf(session), (std::vector<NodeText>{{1, 4, "Audio Files", kNoTag},
                                                       {2, 0, "QX Donor.wav", kWave},
                                                       {2, 0, "a.wav", kWave},
                                                       {0, kNoParent, "c:\\", {0x37, 0x1B, 0x6E, 0x2C}},
                                                       {1, 3, "QX Donors", kNoTag}}));
    // Two type bytes and the 4-byte count: the table is still empty, as no volume record was added
    // for a later file.
    EXPECT_EQ(PtxTest::TopBlocksOfType(session, Ptx::kVolumeTableType).at(0)->size, 6u);
    EXPECT_EQ(ClipAt(session, 2, 0).number, 3u) << "after the whole-file clip 1 and the sub-clip 2";
    PtxTest::ExpectSessionWhole(session);
}

TEST_F(PtxAudioFileTest, ClipObjectNumbersEndAt65535) {
    Ptx::File session = parts;
    Ptx::FileListView view;
    std::string message;
    ASSERT_TRUE(Ptx::ReadFileListView(session, view, message)) << message;
    // The last clip's number, found as in ClipAt. The position is kept as a plain offset because
    // the session is replaced below.
    const uint32_t numberAt = static_cast<uint32_t>(Ptx::BlockEnd(*view.clips.back()) - 13);
    // The next clip gets 65535, the largest number the 16-bit field can hold.
    Ptx::PutU16(session.image, numberAt, 65534);
    ASSERT_TRUE(Add(session, PtxTest::WriteTestWav(dir, "a.wav"))) << session.error;
    EXPECT_EQ(ClipAt(session, 2, 0).number, 65535u);

    // A fresh copy has the same layout, so numberAt still fits. From 65535 the next number would
    // not fit in 16 bits, and the add must stop before it writes.
    session = parts;
    Ptx::PutU16(session.image, numberAt, 65535);
    const std::vector<uint8_t> before = session.image;
    EXPECT_FALSE(Add(session, PtxTest::WriteTestWav(dir, "b.wav")));
    EXPECT_EQ(session.error, "more clips than a Pro Tools session holds");
    EXPECT_EQ(session.image, before);
}

// Sessions and templates out of shape: each refusal names what it found and
// leaves the session as it was.
TEST_F(PtxAudioFileTest, SessionsAndTemplatesOutOfShapeAreRefused) {
    const std::string path = PtxTest::WriteTestWav(dir, "a.wav");
    // A change either edits the session's spec before it is built or patches the donor's finished
    // image. The two flags take the donor or the location away from the call.
    struct Case {
        const char* what;
        std::function<void(BuildSession& base, Ptx::File& parts, bool& withParts, bool& withLocation)> change;
        const char* error;
    };
    // Positions in the parts donor: its descriptor and its whole-file clip.
    auto descriptorAt = [](const Ptx::File& p) { return DescriptorAt(p, 0).offset; };
    // Goes through the clip list block itself and not through ReadFileListView. The stated return
    // type keeps it a reference into p instead of a copy of the block.
    auto wholeClip = [](const Ptx::File& p) -> const Ptx::Block& {
        return PtxTest::TopBlocksOfType(p, Ptx::kClipListType).at(0)->children.at(0);
    };
    // A fault in the donor shows at different stages. A changed file index right after the clip's
    // record means the clip is no longer the file's, so no template is found at all; a change in
    // the second index at the clip's end is met later, by the check of that field. The same holds
    // for the descriptor, whose fields are checked before they are overwritten.
    const std::vector<Case> cases{
        {"no location", [](BuildSession&, Ptx::File&, bool&, bool& l) { l = false; },
         "the session has no files yet: the first needs the session's location"},
        {"no parts", [](BuildSession&, Ptx::File&, bool& p, bool&) { p = false; },
         "no mono 24-bit file with a whole-file clip to copy (in the session or its parts)"},
        {"no file list", [](BuildSession& s, Ptx::File&, bool&, bool&) { PtxTest::DropSpecBlock(s, "fileList"); },
         "no file or clip list"},
        {"no clip list", [](BuildSession& s, Ptx::File&, bool&, bool&) { PtxTest::DropSpecBlock(s, "clipList"); },
         "no file or clip list"},
        {"a file count of 1", [](BuildSession& s, Ptx::File&, bool&, bool&) { PtxTest::SpecBlock(s.blocks, "fileList")->data = {1, 0, 0, 0}; },
         "file list counts disagree"},
        {"a node list past its block",
         [](BuildSession& s, Ptx::File&, bool&, bool&) { PtxTest::SpecBlock(s.blocks, "nodes")->data = {1, 0, 0, 0, 2, 0, 0, 0, 0}; },
         "file node list runs past its block"},
        {"a node name of 256 bytes",
         [](BuildSession& s, Ptx::File&, bool&, bool&) {
             std::vector<uint8_t>& d = PtxTest::SpecBlock(s.blocks, "nodes")->data;
             // One node: count 1, kind 2, parent 0 and a name length of 00 01 00 00, which is 256.
             d = {1, 0, 0, 0, 2, 0, 0, 0, 0, 0, 1, 0, 0};
             // Adds the full name and the four trailing bytes, so the node does fit its block and
             // is refused for the length of its name.
             d.resize(d.size() + 256 + 4, 'n');
         },
         "file node list runs past its block"},
        {"a node name past its block",
         [](BuildSession& s, Ptx::File&, bool&, bool&) {
             // The name claims 10 bytes where 4 are left, so a reader that trusts the length would
             // go on into the next block.
             PtxTest::SpecBlock(s.blocks, "nodes")->data = {1, 0, 0, 0, 2, 0, 0, 0, 0, 10, 0, 0, 0, 'a', 'b', 'c', 'd'};
         },
         "file node list runs past its block"},
        {"a clip count of 1", [](BuildSession& s, Ptx::File&, bool&, bool&) { PtxTest::SpecBlock(s.blocks, "clipList")->data = {1, 0, 0, 0}; },
         "clip list count disagrees"},
        {"a volume table count of 1",
         [](BuildSession& s, Ptx::File&, bool&, bool&) { PtxTest::SpecBlock(s.blocks, "volumes")->data = {1, 0, 0, 0}; },
         "volume table not as expected"},
        {"no volume table", [](BuildSession& s, Ptx::File&, bool&, bool&) {
             // Both go, because the index lists the table by its offset and must not name a block
             // that is gone. The next case takes away the index record alone.
             PtxTest::DropSpecBlock(s, "volumes");
             DropVolumeListRecord(s);
         },
         "no volume table, or none to copy"},
        {"no volume list in the index",
         [](BuildSession& s, Ptx::File&, bool&, bool&) { DropVolumeListRecord(s); },
         "the index has no single volume table list"},
        {"a descriptor's number",
         [&](BuildSession&, Ptx::File& p, bool&, bool&) { Ptx::PutU32(p.image, descriptorAt(p) + 9, 2); },
         "descriptor ordinal not where expected"},
        {"a descriptor's file ID",
         [&](BuildSession&, Ptx::File& p, bool&, bool&) { p.image[descriptorAt(p) + 45] ^= 1; },
         "descriptor file ID / UMID not where expected"},
        {"a descriptor's UMID", [&](BuildSession&, Ptx::File& p, bool&, bool&) { p.image[descriptorAt(p) + 275] = 0x0B; },
         "descriptor file ID / UMID not where expected"},
        {"a descriptor's length", [&](BuildSession&, Ptx::File& p, bool&, bool&) { Ptx::PutU32(p.image, descriptorAt(p) + 32, 1); },
         "descriptor length not where expected"},
        {"a descriptor of no length", [&](BuildSession&, Ptx::File& p, bool&, bool&) { Ptx::PutU32(p.image, descriptorAt(p) + 28, 0); },
         "descriptor length not where expected"},
        {"a clip's file index",
         [&](BuildSession&, Ptx::File& p, bool&, bool&) { Ptx::PutU32(p.image, Ptx::BlockEnd(wholeClip(p)) - 8, 1); },
         "clip file index not where expected"},
        {"a clip's first file index, which makes it another file's",
         [&](BuildSession&, Ptx::File& p, bool&, bool&) { Ptx::PutU32(p.image, Ptx::BlockEnd(wholeClip(p).children[0]), 1); },
         "no mono 24-bit file with a whole-file clip to copy (in the session or its parts)"},
        {"a clip's geometry",
         [&](BuildSession&, Ptx::File& p, bool&, bool&) { p.image[wholeClip(p).children[0].offset + 13 + 8 + 2] = 0x20; },
         "clip geometry not the whole-file form"},
        {"a clip's length",
         [&](BuildSession&, Ptx::File& p, bool&, bool&) { Ptx::PutU32(p.image, descriptorAt(p) + 28, 96001); },
         "clip length not where expected"},
        {"a clip ID once",
         [&](BuildSession&, Ptx::File& p, bool&, bool&) { p.image[Ptx::BlockEnd(wholeClip(p).children[0]) + 4] ^= 1; },
         "clip ID not found twice"},
        {"a clip's 42", [&](BuildSession&, Ptx::File& p, bool&, bool&) { Ptx::PutU32(p.image, Ptx::BlockEnd(wholeClip(p)) - 21, 41); },
         "clip object number not where expected"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // Spec and donor are made anew for each case, so one case's damage does not reach the
        // next.
        BuildSession spec = PtxBuild::SessionDonorSpec();
        Ptx::File donor = parts;
        bool withParts = true, withLocation = true;
        // Has to run before the session is built, since it edits the spec the image is made from.
        c.change(spec, donor, withParts, withLocation);
        Ptx::File session = PtxTest::SessionOfSpec(spec);
        const std::vector<uint8_t> before = session.image;
        // Missing UMIDs are allowed here, so a refusal comes from the case's change and not from
        // the file.
        EXPECT_FALSE(Ptx::AddAudioFile(session, path, withParts ? &donor : nullptr, withLocation ? &film : nullptr, true,
                                       rng, clip, nullptr));
        EXPECT_EQ(session.error, c.error);
        EXPECT_EQ(session.image, before);
    }
}

// A donor whose whole-file clip ends right after its name record: the fields
// at the clip's end are not there to check.
TEST_F(PtxAudioFileTest, ATemplateClipTooShortForItsEndFieldsIsRefused) {
    const Ptx::File shortParts = PtxTest::PartsWithShortClip(0);
    Ptx::File session = base;
    EXPECT_FALSE(Ptx::AddAudioFile(session, PtxTest::WriteTestWav(dir, "a.wav"), &shortParts, &film, true, rng, clip,
                                   nullptr));
    // The file index near the end is the first of those fields to be checked, so its error is the
    // one reported.
    EXPECT_EQ(session.error, "clip file index not where expected");
    EXPECT_EQ(session.image, base.image);
}

TEST_F(PtxAudioFileTest, TheWholeFileTemplateIsTheFirstQualifyingFileOfTheSession) {
    Ptx::FileListView view;
    std::string message;
    ASSERT_TRUE(Ptx::ReadFileListView(parts, view, message)) << message;
    Ptx::WholeFileTemplate found;
    ASSERT_TRUE(Ptx::FindWholeFileTemplate(parts, view, found));
    // The template points to the session and its blocks instead of holding copies, so they must
    // stay alive and unchanged while it is in use.
    EXPECT_EQ(found.session, &parts);
    EXPECT_EQ(found.descriptor, view.descriptors[0]);
    EXPECT_EQ(found.clip, view.clips[0]) << "the sub-clip is not in the whole-file form";
    EXPECT_EQ(found.fileIndex, 0u);
    // Each field the search looks at, put out of place.
    const uint32_t descriptorAt = view.descriptors[0]->offset;
    // Offsets into the descriptor: one flipped bit at any of the three must disqualify the file.
    // The block structure is not touched, so reading the list still succeeds.
    for (uint32_t at : {22u, 26u, 27u}) {
        Ptx::File changed = parts;
        changed.image[descriptorAt + at] ^= 0x02;
        // The view is filled again for each copy, as its pointers belong to the file it was last
        // read from.
        ASSERT_TRUE(Ptx::ReadFileListView(changed, view, message));
        EXPECT_FALSE(Ptx::FindWholeFileTemplate(changed, view, found)) << at;
    }
    // The clip is the file's by its file index and length, whatever its name:
    // sessions Pro Tools saves name a converted file's clip after the original.
    Ptx::File renamed = parts;
    ASSERT_TRUE(Ptx::ReadFileListView(renamed, view, message));
    // Refers to a block of renamed, so it stays valid when the view is filled again. Its offset
    // also holds for parts, which has the same layout.
    const Ptx::Block& record = view.clips[0]->children[0];
    renamed.image[record.offset + 13] = 'q';
    ASSERT_TRUE(Ptx::ReadFileListView(renamed, view, message));
    EXPECT_TRUE(Ptx::FindWholeFileTemplate(renamed, view, found));
    const uint32_t nameBytes = Ptx::ReadU32(parts.image, record.offset + 9);
    // The first position is the file index right after the record, the second the first geometry
    // byte behind the name. A flipped bit makes the clip another file's in one case and not a
    // whole-file clip in the other.
    for (const uint64_t at : {Ptx::BlockEnd(record), uint64_t(record.offset) + 13 + nameBytes}) {
        Ptx::File changed = parts;
        changed.image[at] ^= 0x01;
        ASSERT_TRUE(Ptx::ReadFileListView(changed, view, message));
        EXPECT_FALSE(Ptx::FindWholeFileTemplate(changed, view, found)) << "its file or its form, at " << at;
    }
}

}  // namespace
