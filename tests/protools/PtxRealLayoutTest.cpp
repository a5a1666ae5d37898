// Sessions held to the layout of one Pro Tools 12 saved (TestPTX.ptx): the
// tests' own reader reproduces what an independent reader printed for it, and
// finds in every session the writer delivers the version, the rate, each file
// with its length and each clip with its file, place and length.
#include <gtest/gtest.h>

#include <filesystem>
#include <functional>
#include <fstream>
#include <map>
#include <random>
#include <regex>
#include <set>
#include <string>
#include <tuple>
#include <vector>

#include "platform/Images.h"
#include "protools/PtxAudioFile.h"
#include "protools/PtxClipGain.h"
#include "protools/PtxCreator.h"
#include "protools/PtxMarkers.h"
#include "protools/PtxPlacements.h"
#include "protools/PtxRelocate.h"
#include "protools/PtxSessionRate.h"
#include "protools/PtxSessionWriter.h"
#include "protools/PtxSubClip.h"
#include "protools/PtxTrackAdd.h"
#include "tests/protools/PtxFileSessions.h"
#include "tests/protools/PtxLayoutReader.h"

namespace ptx_real_layout_test {

namespace fs = std::filesystem;

// Both paths start at the source folder and climb out of it, so a checkout may lack the data. The
// tests that read the session check for it first and skip when it is absent. The expected text
// gets no such check: without it no line is read and the version stays 0, which fails the test.
const std::string kRealSession = std::string(TL_SOURCE_DIR) + "/../shared/data/interchange/ptx/TestPTX.ptx";
const std::string kRealExpected = std::string(TL_SOURCE_DIR) + "/../shared/data/interchange/ptx/TestPTX.expected.txt";

using FileRow = std::tuple<std::string, uint64_t>;
using RegionRow = std::tuple<std::string, uint32_t, uint64_t, uint64_t>;
using PlacementRow = std::tuple<std::string, uint32_t, uint64_t>;

// Cuts a file down to the two values the printed text gives for it, in the session's order, so
// that one comparison of vectors covers count, order and content.
std::vector<FileRow> Files(const PtxLayout::Session& s) {
    std::vector<FileRow> out;
    for (const PtxLayout::AudioFile& f : s.files) out.emplace_back(f.name, f.length);
    return out;
}

// As Files does, but for clips: the second value is the index of the clip's file in the session's
// file list, not a name.
std::vector<RegionRow> Regions(const PtxLayout::Session& s) {
    std::vector<RegionRow> out;
    for (const PtxLayout::Region& r : s.regions) out.emplace_back(r.name, r.file, r.start, r.length);
    return out;
}

TEST(PtxRealLayoutTest, TheReaderFindsInTestPtxWhatTheIndependentReaderPrinted) {
    if (!fs::exists(kRealSession)) GTEST_SKIP() << "no " << kRealSession;
    std::ifstream in(kRealExpected);
    // Each pattern has to match a whole line. What follows the closing backtick tells the rows
    // apart: w( for a file, r( and then w( for a clip, t( and then r( for a placement. Lines that
    // fit none of the four are passed over.
    const std::regex head(R"(ProTools (\d+) Session: Samplerate = (\d+)Hz)");
    const std::regex file(R"(`(.*)` w\((\d+)\) @ (\d+), (\d+))");
    const std::regex region(R"(`(.*)` r\((\d+)\) w\((\d+)\) @ (\d+), (\d+))");
    const std::regex placed(R"(`(.*)` t\((\d+)\) r\((\d+)\) @ (\d+))");
    int version = 0;
    uint32_t rate = 0;
    std::vector<FileRow> files;
    std::vector<RegionRow> regions;
    std::vector<PlacementRow> placements;
    std::smatch m;
    for (std::string line; std::getline(in, line);) {
        if (std::regex_match(line, m, head)) {
            version = std::stoi(m[1]);
            rate = uint32_t(std::stoul(m[2]));
        } else if (std::regex_match(line, m, file)) {
            // The printed index has to equal the number of rows read so far, which proves the rows
            // come in order from 0. Clips refer to files, and placements to clips, by that index,
            // so a skipped row would shift the later references.
            EXPECT_EQ(std::stoul(m[2]), files.size());
            files.emplace_back(m[1], std::stoull(m[4]));
        } else if (std::regex_match(line, m, region)) {
            EXPECT_EQ(std::stoul(m[2]), regions.size());
            regions.emplace_back(m[1], uint32_t(std::stoul(m[3])), std::stoull(m[4]), std::stoull(m[5]));
        } else if (std::regex_match(line, m, placed)) {
            // The track number in the second group is left out. The row keeps the track's name,
            // the clip's index and the position, which is what the reader's placements are turned
            // into below.
            placements.emplace_back(m[1], uint32_t(std::stoul(m[3])), std::stoull(m[4]));
        }
    }
    // The counts are pinned before anything is compared. Had the text been missing or its format
    // changed, empty vectors would otherwise be held against the reader's result with no hint that
    // the expectation itself was at fault.
    ASSERT_EQ(version, 12);
    ASSERT_EQ(files.size(), 4u);
    ASSERT_EQ(regions.size(), 4u);
    ASSERT_EQ(placements.size(), 3u);

    const PtxLayout::Session s = PtxLayout::Read(kRealSession);
    // The reader reports a failure as text in this field. An empty text means the session was
    // read, so it is asserted before the other fields are used.
    ASSERT_EQ(s.why, "");
    EXPECT_EQ(s.version, version);
    EXPECT_EQ(s.creatorVersion, version);
    EXPECT_EQ(s.rate, rate);
    EXPECT_EQ(Files(s), files);
    EXPECT_EQ(Regions(s), regions);
    std::vector<PlacementRow> found;
    for (const PtxLayout::Placement& p : s.placements) found.emplace_back(p.track, p.region, p.position);
    EXPECT_EQ(found, placements);
    // Where it lives and where its files are: one of them outside the
    // session's folder, on a second chain of the same volume.
    const std::string user(13, 'x');
    EXPECT_EQ(s.sessionPath,
              (std::vector<std::string>{"Macintosh HD", "Users", user, "Documents", "TestPTX", "TestPTX.ptx"}));
    // File 0 is the one on the Desktop; the loop after it starts at 1 because the remaining files
    // share the session's Audio Files folder.
    EXPECT_EQ(s.files.at(0).folders, (std::vector<std::string>{"Macintosh HD", "Users", user, "Desktop"}));
    for (size_t i = 1; i < s.files.size(); ++i)
        EXPECT_EQ(s.files[i].folders,
                  (std::vector<std::string>{"Macintosh HD", "Users", user, "Documents", "TestPTX", "Audio Files"}));
    EXPECT_EQ(s.markerCount, 0u);
}

// Walks the tree depth first and adds to the map it is given, so blocks at every depth land in one
// table. The value is a set because one content type may occur with more than one block type.
void CollectTypes(const std::vector<PtxLayout::Block>& blocks, std::map<uint16_t, std::set<uint16_t>>& types) {
    for (const PtxLayout::Block& b : blocks) {
        types[b.content].insert(b.type);
        CollectTypes(b.children, types);
    }
}

// The donors are laid out record by record as TestPTX.ptx is where the two
// hold the same records.
TEST(PtxRealLayoutTest, TheDonorsShareTestPtxsHeadBlockTypesAndRecordShapes) {
    if (!fs::exists(kRealSession)) GTEST_SKIP() << "no " << kRealSession;
    const PtxLayout::Session real = PtxLayout::Read(kRealSession);
    ASSERT_EQ(real.why, "");
    std::map<uint16_t, std::set<uint16_t>> realTypes;
    CollectTypes(real.blocks, realTypes);
    // Every shipped donor is held to the same session. SCOPED_TRACE adds the donor's name to a
    // failure, since the checks inside are the same for each.
    for (const char* donor : {Ptx::kDonorSession, Ptx::kDonorTracks, Ptx::kDonorParts, Ptx::kDonorMarkers}) {
        SCOPED_TRACE(donor);
        const PtxLayout::Session s = PtxLayout::Read(ProgramFolderUtf8() + "/ProTools/" + donor);
        ASSERT_EQ(s.why, "");
        EXPECT_TRUE(std::equal(s.plain.begin(), s.plain.begin() + 18, real.plain.begin())) << "bytes 0-17";
        EXPECT_EQ(s.blocks[0].type, real.blocks[0].type);
        EXPECT_EQ(s.blocks[1].type, real.blocks[1].type);
        EXPECT_EQ(s.version, 12);
        EXPECT_EQ(s.creatorVersion, 12);
        // The index is the last top-level block, so the creator is looked for at size - 2. A donor
        // with another block between the two fails here.
        EXPECT_EQ(s.blocks[s.blocks.size() - 2].content, 0x0003) << "the creator comes last before the index";
        std::map<uint16_t, std::set<uint16_t>> types;
        CollectTypes(s.blocks, types);
        for (const auto& [content, blockTypes] : types) {
            // Only content types found in both sessions are compared, since a donor may hold
            // records TestPTX has no use for. For a shared one the whole sets must agree: a donor
            // using one block type where TestPTX uses two fails as well.
            if (realTypes.count(content)) {
                EXPECT_EQ(blockTypes, realTypes[content]) << std::hex << content;
            }
        }
    }
    // The parts donor's file and clip records have the saved session's shape.
    const PtxLayout::Session parts = PtxLayout::Read(ProgramFolderUtf8() + "/ProTools/" + Ptx::kDonorParts);
    // Describes the first matching record of a list by its children: content type, distance from
    // the record's start, and size. Distances are relative because the records lie at different
    // places in the two sessions. A list without such a record gives an empty result, which the
    // size check or at() below turns into a failure.
    auto shape = [](const PtxLayout::Session& s, uint16_t list, uint16_t record) {
        std::vector<std::tuple<uint16_t, size_t, uint32_t>> children;
        for (const PtxLayout::Block& b : PtxLayout::Top(s, list)->children)
            if (b.content == record) {
                for (const PtxLayout::Block& c : b.children) children.emplace_back(c.content, c.at - b.at, c.size);
                break;
            }
        return children;
    };
    const auto descriptor = shape(parts, 0x1004, 0x1003);
    const auto realDescriptor = shape(real, 0x1004, 0x1003);
    ASSERT_EQ(descriptor.size(), 3u);
    // The first two children must agree in content, distance and size. The third is compared by
    // content and distance alone, so its size is free to differ between the sessions.
    for (size_t i = 0; i < 2; ++i) EXPECT_EQ(descriptor[i], realDescriptor[i]) << "format and empty child";
    EXPECT_EQ(std::get<0>(descriptor[2]), std::get<0>(realDescriptor[2]));
    EXPECT_EQ(std::get<1>(descriptor[2]), std::get<1>(realDescriptor[2]));
    EXPECT_EQ(std::get<1>(shape(parts, 0x262A, 0x2629).at(0)), 9u) << "the name record opens the clip";
    // Its WAV says so as TestPTX's WAV does: the format 3 and the byte order.
    const PtxLayout::Block& wave = PtxLayout::Top(real, 0x1004)->children.at(1);
    const PtxLayout::Block& donorWave = PtxLayout::Top(parts, 0x1004)->children.at(1);
    ASSERT_EQ(wave.content, 0x1003);
    ASSERT_EQ(donorWave.content, 0x1003);
    // Comparing the two sessions shows only that they agree. The two checks after the loop pin the
    // values themselves, 3 at byte 36 and 1 at byte 108, so that both cannot be wrong in the same
    // way unnoticed.
    for (size_t at : {size_t(36), size_t(108)})
        EXPECT_EQ(parts.plain[donorWave.at + at], real.plain[wave.at + at]) << "byte " << at;
    EXPECT_EQ(real.plain[wave.at + 36], 3);
    EXPECT_EQ(real.plain[wave.at + 108], 1);
    // Their marker lists end four bytes after the count.
    for (const char* donor : {Ptx::kDonorSession, Ptx::kDonorTracks, Ptx::kDonorParts}) {
        const PtxLayout::Session s = PtxLayout::Read(ProgramFolderUtf8() + "/ProTools/" + donor);
        // The marker donor is left out of this loop; the three donors named here must have a
        // marker list exactly as large as TestPTX's, which holds no markers.
        EXPECT_EQ(PtxLayout::Top(s, 0x2030)->size, PtxLayout::Top(real, 0x2030)->size) << donor;
    }
}

// A delivery as the session export hands it to the writer, and what the
// reader must find of it.
struct Delivery {
    // The cases below fill these fields by position, so a field added or moved here shifts the
    // values of every case. The defaults describe one mono track with a single clip, without fade,
    // overlap or gain change.
    const char* what;
    int tracks = 1;
    int channels = 1;
    int32_t rate = 48000;
    int clipsPerChannel = 1;
    int32_t fade = 0;          // fade-in and fade-out of every clip, samples
    int64_t overlap = 0;       // samples each clip runs into the next: crossfades
    float gain = 1.0f;         // clip gain of every clip
    std::string stem = "fx";   // file names: stem, track, channel, clip
};

// Each clip takes 12000 samples from 100 samples into its file, and the files are written 12200
// long, so 100 samples remain on either side. A reader or writer that confused the clip's length
// with the file's would show up as 12000 against 12200.
constexpr int64_t kDeliveredLength = 12000;
constexpr int64_t kDeliveredOffset = 100;

// The session the writer makes of a delivery, and what it was given.
struct Delivered {
    // names, starts and tracks run in parallel: entry i of each describes clip i. trackNames is
    // indexed by the values in tracks.
    std::string ptx;
    std::vector<std::string> names, trackNames;
    std::vector<int64_t> starts;
    std::vector<int32_t> tracks;
};

// Makes the WAV files, fills one row per clip and channel, and calls the session writer. The
// names, places and tracks it returns come from the input, not from the session written, so the
// tests can hold the reader's findings against them.
Delivered WriteDelivery(const libtest::TempDir& dir, const Delivery& c) {
    Delivered out;
    const std::string folder = dir.File("Reel");
    // The folder is made first because the WAV files are written into it, beside the place where
    // the session will be saved.
    fs::create_directories(fs::u8path(folder + "/Audio Files"));
    std::vector<EssenceRow> clips;
    EssenceGroups extras;
    for (int t = 0; t < c.tracks; ++t) {
        out.trackNames.push_back(c.stem + " " + std::to_string(t));
        // Only tracks wider than one channel are entered, so a mono track is one that has no entry
        // in the map.
        if (c.channels > 1) extras.trackChannels[t] = c.channels;
        for (int ch = 0; ch < c.channels; ++ch)
            for (int k = 0; k < c.clipsPerChannel; ++k) {
                out.names.push_back(c.stem + " " + std::to_string(t) + "." + std::to_string(ch) + "." +
                                    std::to_string(k) + ".wav");
                // Without overlap the two terms add up to k * 24000, so each clip is followed by a
                // gap of its own length: 0, 24000, 48000. With an overlap of 2000 the second term
                // drops out and the step is 10000: 0, 10000, 20000, each clip running 2000 samples
                // into the next.
                out.starts.push_back(k * (kDeliveredLength - c.overlap) + (c.overlap > 0 ? 0 : k * kDeliveredLength));
                out.tracks.push_back(t);
                EssenceRow clip;
                clip.path = PtxTest::WriteTestWav(dir, "Reel/Audio Files/" + out.names.back(),
                                                  {.rate = c.rate, .frames = int(kDeliveredLength + 2 * kDeliveredOffset)});
                clip.name = out.names.back();
                clip.start = out.starts.back();
                clip.length = kDeliveredLength;
                clip.offset = kDeliveredOffset;
                clip.track = t;
                clip.fadeIn = clip.fadeOut = c.fade;
                clip.gain = c.gain;
                // Keys run -1, -2, -3 and so on, taken from the size before the row is added.
                // Every row has a key of its own, so no two clips of the delivery share a group,
                // not even the channels of one track.
                clip.groupKey = -int64_t(clips.size() + 1);
                clip.groupChannel = ch;
                clips.push_back(std::move(clip));
            }
    }
    PTXSessionOptions options;
    options.templatesFolder = ProgramFolderUtf8() + "/ProTools";
    out.ptx = folder + "/Reel.ptx";
    std::string error;
    // EXPECT is used because gtest's ASSERT macros return without a value and cannot stand in a
    // function that returns one. The function therefore goes on after a failure, and the caller
    // has to look for it before reading the session.
    EXPECT_TRUE(WriteProToolsSession(out.ptx, options, clips, out.trackNames,
                                     std::vector<int32_t>(out.trackNames.size(), -1), {}, c.rate, {}, extras, 0, 25.0f,
                                     false, &error))
        << error;
    return out;
}

TEST(PtxRealLayoutTest, SessionsTheWriterDeliversReadAsTestPtxIsLaidOut) {
    const std::string longStem(150, 'L');
    // Values follow the order of the fields in Delivery. The second case is 8 tracks, 2 channels,
    // 44100 Hz, 2 clips per channel and fades of 300 samples, thus 8 * 2 * 2 = 32 files. The long
    // stem gives names such as 150 letters, \" 0.0.0\" and \".wav\", 160 characters in all.
    const Delivery cases[] = {
        {"one mono track"},
        {"eight stereo tracks at 44.1 kHz with fades", 8, 2, 44100, 2, 300},
        {"sixty-four mono tracks at 96 kHz", 64, 1, 96000},
        {"a 5.1 track with crossfades and clip gain", 1, 6, 48000, 3, 0, 2000, 0.5f},
        {"long names", 2, 1, 48000, 2, 0, 0, 1.0f, longStem},
        {"names beyond ASCII", 1, 2, 48000, 2, 100, 0, 2.0f, "Tür-Knall ü ß 音"},
    };
    for (const Delivery& c : cases) {
        SCOPED_TRACE(c.what);
        libtest::TempDir dir;
        const Delivered written = WriteDelivery(dir, c);
        // Stops when the writer failed, as there may be no session to read. HasFailure covers the
        // whole test so far, so a failed expectation in an earlier case ends the loop here too.
        if (::testing::Test::HasFailure()) return;
        const std::string& ptx = written.ptx;
        const std::vector<std::string>& names = written.names;
        const std::vector<std::string>& trackNames = written.trackNames;
        const std::vector<int64_t>& starts = written.starts;
        const std::vector<int32_t>& tracks = written.tracks;

        const PtxLayout::Session s = PtxLayout::Read(ptx);
        ASSERT_EQ(s.why, "");
        EXPECT_EQ(s.version, 12);
        EXPECT_EQ(s.creatorVersion, 12);
        EXPECT_EQ(s.rate, uint32_t(c.rate));
        std::map<std::string, uint32_t> fileIndex;
        for (const PtxLayout::AudioFile& f : s.files) {
            // Since C++17 the right side of an assignment is evaluated first, so size() is taken
            // before the new name is entered and the first file gets 0. The value equals the
            // file's place in s.files as long as no name repeats; a repeated name makes the map
            // smaller than names, which the assert below catches.
            fileIndex[f.name] = uint32_t(fileIndex.size());
            EXPECT_EQ(f.rate, uint32_t(c.rate)) << f.name;
            EXPECT_EQ(f.channels, 1) << f.name;
            EXPECT_EQ(f.bits, 24) << f.name;
            EXPECT_EQ(f.length, uint64_t(kDeliveredLength + 2 * kDeliveredOffset)) << f.name;
        }
        // Each descriptor says WAV, little-endian.
        for (const PtxLayout::Block& d : PtxLayout::Top(s, 0x1004)->children) {
            // The file list also holds children of other kinds, for which the byte positions below
            // would mean nothing.
            if (d.content != 0x1003) continue;
            EXPECT_EQ(s.plain[d.at + 36], 3);
            EXPECT_EQ(s.plain[d.at + 108], 1);
        }
        ASSERT_EQ(fileIndex.size(), names.size());
        // Every clip is placed once, from its file; a crossfade moves the
        // meeting point of two clips but keeps each inside its own span.
        ASSERT_EQ(s.placements.size(), names.size());
        // Clips are looked up by file, not by position in the list, because the order in which the
        // writer stores placements is not part of what is tested. Each file belongs to exactly one
        // clip, so its index identifies the clip.
        for (size_t i = 0; i < names.size(); ++i) {
            SCOPED_TRACE(names[i]);
            ASSERT_EQ(fileIndex.count(names[i]), 1u);
            int found = 0;
            for (const PtxLayout::Placement& p : s.placements) {
                // The placement's clip index comes from the file under test, so it is checked
                // against the list before it is used as a subscript.
                ASSERT_LT(p.region, s.regions.size());
                const PtxLayout::Region& r = s.regions[p.region];
                if (r.file != fileIndex[names[i]]) continue;
                ++found;
                EXPECT_EQ(p.track, trackNames[size_t(tracks[i])]);
                // The clip carries its file's name without the four characters of \".wav\".
                EXPECT_EQ(r.name, names[i].substr(0, names[i].size() - 4));
                if (c.overlap == 0) {
                    EXPECT_EQ(p.position, uint64_t(starts[i]));
                    EXPECT_EQ(r.start, uint64_t(kDeliveredOffset));
                    EXPECT_EQ(r.length, uint64_t(kDeliveredLength));
                } else {
                    // Trimming a clip's front moves its place and its start in the file by the
                    // same amount, or the sound would slip in time. If the clip due at 10000
                    // begins 1000 samples later, it lies at 11000 and reads from 1100: both
                    // differences are 1000.
                    EXPECT_EQ(int64_t(p.position) - starts[i], int64_t(r.start) - kDeliveredOffset);
                    EXPECT_GE(int64_t(p.position), starts[i]);
                    EXPECT_LE(int64_t(p.position + r.length), starts[i] + kDeliveredLength);
                    // The lower bound covers both ends together. With an overlap of 2000 a clip
                    // must keep at least 10000 samples, so a middle clip, which overlaps at both
                    // ends, may lose 2000 in total and not 2000 at each end.
                    EXPECT_GE(int64_t(r.length), kDeliveredLength - c.overlap);
                }
            }
            // Zero means the clip was lost, two that it was placed twice. The totals asserted
            // above would not notice one of each.
            EXPECT_EQ(found, 1);
        }
    }
}

// Every placement of every track channel.
std::vector<const PtxLayout::Block*> PlacementBlocks(const PtxLayout::Session& s) {
    // The pointers lead into the session's own block tree, so they hold only while the session
    // passed in exists and its blocks are left alone. Blocks are visited in file order, through
    // the list and its channels down to the placements.
    std::vector<const PtxLayout::Block*> out;
    for (const PtxLayout::Block& top : s.blocks)
        if (top.content == 0x1054)
            for (const PtxLayout::Block& channel : top.children)
                for (const PtxLayout::Block& placement : channel.children)
                    if (placement.content == 0x1050) out.push_back(&placement);
    return out;
}

// A placement's bytes with what each placement sets for itself zeroed: its
// record's object index, position, object kind and colour, and the
// placement's kind after the record.
std::vector<uint8_t> PlacementShape(const PtxLayout::Session& s, const PtxLayout::Block& placement) {
    std::vector<uint8_t> out(s.plain.begin() + std::ptrdiff_t(placement.at),
                             s.plain.begin() + std::ptrdiff_t(placement.End()));
    // Without a child, or with a child that reaches the end of the placement, there is no byte
    // after the record to clear. The bytes are then returned unchanged, and the comparison with
    // the model shape shows the difference.
    if (placement.children.empty() || placement.children[0].End() >= placement.End()) return out;
    const size_t record = placement.children[0].at - placement.at;
    // Clears 16 bytes, 11 to 26 counted from the record's start, and then the single byte right
    // after the record. All other bytes remain, block headers included, so two shapes are equal
    // only if sizes and nesting agree too.
    std::fill(out.begin() + std::ptrdiff_t(record + 11), out.begin() + std::ptrdiff_t(record + 27), 0);
    out[placement.children[0].End() - placement.at] = 0;
    return out;
}

// Each placement the writer delivers, of a clip or of a fade, is laid out as
// TestPTX's are: the record opens it, and the placement's kind follows the
// record where readers look for it, 53 bytes into the placement: 1 for a
// fade, which they skip, 0 for a clip, which they list.
TEST(PtxRealLayoutTest, PlacementsOfClipsAndFadesAreLaidOutAsTestPtxs) {
    if (!fs::exists(kRealSession)) GTEST_SKIP() << "no " << kRealSession;
    const PtxLayout::Session real = PtxLayout::Read(kRealSession);
    ASSERT_EQ(real.why, "");
    const std::vector<const PtxLayout::Block*> realPlacements = PlacementBlocks(real);
    ASSERT_FALSE(realPlacements.empty());
    // The first placement serves as the model. TestPTX's own placements are held to it first,
    // which shows that the cleared bytes are the only ones in which they differ; only then is it a
    // fair measure for the writer's.
    const std::vector<uint8_t> shape = PlacementShape(real, *realPlacements[0]);
    for (const PtxLayout::Block* p : realPlacements) {
        EXPECT_EQ(PlacementShape(real, *p), shape);
        EXPECT_EQ(real.plain[p->at + 53], 0);
    }

    libtest::TempDir dir;
    // Eight mono tracks with three clips each, fades of 300 samples and overlaps of 2000, so that
    // one session holds clips, plain fades and crossfades together.
    const Delivered written = WriteDelivery(dir, {"fades and crossfades", 8, 1, 48000, 3, 300, 2000});
    const PtxLayout::Session s = PtxLayout::Read(written.ptx);
    ASSERT_EQ(s.why, "");
    int clips = 0, fades = 0;
    for (const PtxLayout::Block* p : PlacementBlocks(s)) {
        ASSERT_FALSE(p->children.empty());
        // This byte of the record tells what is placed: 3 for a clip, 1 for a fade. It is read
        // from the record itself because the shape comparison below clears it, and the kind at
        // byte 53 has to agree with it.
        const uint8_t object = s.plain[p->children[0].Body() + 15];
        ASSERT_TRUE(object == 3 || object == 1) << int(object);
        EXPECT_EQ(PlacementShape(s, *p), shape);
        // Byte 53 must lie inside this placement. In a shorter one the read would land in whatever
        // follows and could match by chance.
        ASSERT_LT(p->at + 53, p->End());
        EXPECT_EQ(s.plain[p->at + 53], object == 1 ? 1 : 0) << "placement at " << p->at;
        ++(object == 1 ? fades : clips);
    }
    // A fade-in, two crossfades and a fade-out on each track.
    EXPECT_EQ(clips, 24);
    // Where two clips overlap, the crossfade takes the place of the fade-out and fade-in that meet
    // there. Three clips in a row therefore give 1 + 2 + 1 = 4 fades, and eight tracks give 32.
    EXPECT_EQ(fades, 32);
}

// The names of the channel records, one per channel of each track.
std::vector<std::string> ChannelNames(const PtxLayout::Session& s) {
    // Gives one name per channel, so a stereo track appears twice in a row. Without a channel list
    // the result is empty, and records of another type or without a readable name are left out, so
    // a damaged one shows as a missing entry.
    std::vector<std::string> out;
    const PtxLayout::Block* list = PtxLayout::Top(s, 0x1054);
    if (!list) return out;
    for (const PtxLayout::Block& channel : list->children) {
        size_t p = channel.Body();
        std::string name;
        if (channel.content == 0x1052 && PtxLayout::Text(s.plain, p, channel.End(), name)) out.push_back(name);
    }
    return out;
}

// Each edit that runs on a session Pro Tools saved keeps its block tree whole,
// and the tests' reader finds what it did.
TEST(PtxRealLayoutTest, EditsOfTestPtxKeepItsTreeAndReadBack) {
    if (!fs::exists(kRealSession)) GTEST_SKIP() << "no " << kRealSession;
    // Read once and never changed: each edit below works on a copy, so the edits cannot influence
    // one another through the session.
    Ptx::File real;
    ASSERT_TRUE(Ptx::ReadPtxFile(real, kRealSession)) << real.error;
    const Ptx::File parts = PtxTest::ShippedDonor(Ptx::kDonorParts);
    const Ptx::File markers = PtxTest::ShippedDonor(Ptx::kDonorMarkers);
    const Ptx::Location film = PtxTest::FilmLocation();
    const std::vector<std::string> filmAudio{"d:\\", "Media", "Film", "Audio Files"};
    const Ptx::File tracks = PtxTest::ShippedDonor(Ptx::kDonorTracks);
    libtest::TempDir dir;
    const std::string wav = PtxTest::WriteTestWav(dir, "added.wav", {.rate = 48000, .frames = 96000});
    // The fixed seed makes a run repeatable, but the generator is shared, so the numbers an edit
    // draws depend on the edits before it. The checks therefore compare no random value with a
    // constant.
    std::mt19937 rng(7);
    // Shared by the edits through reference captures. AddSubClip and AddAudioFile store the new
    // clip's index here, and later steps of the same edit read it, so an edit has to add its clip
    // before it places it or gives it gain.
    unsigned clip = 0;
    // A sub-clip of file 1 (the mono 24-bit one), which becomes clip 4.
    auto subClip = [&](Ptx::File& f) { return Ptx::AddSubClip(f, 1, 1000, 2000, "cut", &parts, rng, clip, nullptr); };
    // One row of the table below: edit changes the session through the program's code and returns
    // false on failure; check sees only what the tests' own reader finds in the saved file. The
    // text names the case and also the file it is saved to.
    struct Edit {
        const char* what;
        std::function<bool(Ptx::File&)> edit;
        std::function<void(const PtxLayout::Session&)> check;
    };
    auto addTrack = [&](Ptx::File& f, const char* donorTrack, const char* folder = "") {
        return Ptx::AddTrack(f, tracks, donorTrack, "Added", folder, nullptr, rng, 0x01020304u, nullptr, false);
    };
    // Puts TestPTX's own three channels in front of the added ones: one for the mono track and two
    // for the stereo track. New tracks are thus expected last.
    auto namesOfChannels = [](std::vector<std::string> added) {
        added.insert(added.begin(), {"monoTone", "stereoTone", "stereoTone"});
        return added;
    };
    // The order matters: && finishes AddAudioFile, which sets clip, before the placement that
    // reads clip is built. The new clip is placed at sample 48000 on the given channel of the
    // track \"Added\", so that track has to exist already.
    auto placedOnAdded = [&](Ptx::File& f, uint32_t channel) {
        return Ptx::AddAudioFile(f, wav, &parts, nullptr, true, rng, clip, nullptr) &&
               Ptx::AddPlacements(f, "Added", channel,
                                  {{Ptx::kPlaceClip, clip, 48000, 0, 0, Ptx::kNoPlacementColour, 0}}, &parts, nullptr);
    };
    const Edit edits[] = {
        {"sample rate", [](Ptx::File& f) { return Ptx::SetSampleRate(f, 96000, nullptr); },
         [](const PtxLayout::Session& s) { EXPECT_EQ(s.rate, 96000u); }},
        {"session start", [](Ptx::File& f) { return Ptx::SetSessionStart(f, 2, false, 90000, nullptr); },
         [](const PtxLayout::Session& s) {
             // The frame rate code 2 is expected in two places, at the start of the block's body
             // and 21 bytes in, with the start value 90000 between them at 9. Checking both shows
             // that the edit keeps the two in step.
             const PtxLayout::Block* start = PtxLayout::Top(s, 0x204D);
             ASSERT_NE(start, nullptr);
             EXPECT_EQ(PtxLayout::U32(s.plain, start->Body()), 2u);
             EXPECT_EQ(PtxLayout::U32(s.plain, start->Body() + 9), 90000u);
             EXPECT_EQ(PtxLayout::U32(s.plain, start->Body() + 21), 2u);
         }},
        {"creator", [](Ptx::File& f) { return Ptx::SetCreator(f, "Tessaloom", "2.4.1", "Windows", nullptr); },
         [](const PtxLayout::Session& s) { EXPECT_EQ(s.creatorVersion, 12); }},
        {"an audio file, its whole-file clip copied from TestPTX's own",
         [&](Ptx::File& f) { return Ptx::AddAudioFile(f, wav, nullptr, nullptr, true, rng, clip, nullptr); },
         [](const PtxLayout::Session& s) {
             ASSERT_EQ(s.files.size(), 5u);
             EXPECT_EQ(Files(s).back(), FileRow("added.wav", 96000));
             EXPECT_EQ(s.files.back().bits, 24);
             // A new file brings a clip spanning all of it: file index 4, start 0, length 96000,
             // named as the file is without its extension.
             EXPECT_EQ(Regions(s).back(), RegionRow("added", 4, 0, 96000));
             // The template is an AIFF; the copy says WAV as TestPTX's own WAV does.
             const PtxLayout::Block& added = PtxLayout::Top(s, 0x1004)->children.back();
             // Three descriptors take part: the new one, TestPTX's WAV at index 1, whose format
             // bytes and size it must share, and the AIFF at index 2, from which its inner block
             // is copied.
             const PtxLayout::Block& wave = PtxLayout::Top(s, 0x1004)->children[1];
             ASSERT_EQ(added.content, 0x1003);
             EXPECT_EQ(s.plain[added.at + 108], s.plain[wave.at + 108]);
             EXPECT_EQ(added.size, wave.size);
             // Around the inner block of its last child: a random ID of its
             // own before it, the template's block, then the UMID.
             const PtxLayout::Block& model = PtxLayout::Top(s, 0x1004)->children[2];  // monoTone.1.aif
             const PtxLayout::Block& inner = added.children.back().children.at(0);
             const PtxLayout::Block& modelInner = model.children.back().children.at(0);
             // Copies the bytes from the first position up to, but not including, the second, so
             // 36 to 45 below means nine bytes.
             auto bytes = [&s](size_t from, size_t to) {
                 return std::vector<uint8_t>(s.plain.begin() + std::ptrdiff_t(from), s.plain.begin() + std::ptrdiff_t(to));
             };
             EXPECT_EQ(bytes(added.at + 36, added.at + 45), bytes(wave.at + 36, wave.at + 45))
                 << "the format and the tag before the file ID";
             EXPECT_EQ(bytes(inner.at, inner.End()), bytes(modelInner.at, modelInner.End()));
             // These 16 bytes must differ from the template's: had they been copied along with the
             // block after them, two files in the session would carry the same ID.
             EXPECT_NE(bytes(inner.at - 16, inner.at), bytes(modelInner.at - 16, modelInner.at));
             EXPECT_EQ(bytes(inner.End() + 18, inner.End() + 22), (std::vector<uint8_t>{0x06, 0x0A, 0x2B, 0x34}));
         }},
        {"a sub-clip", subClip,
         [](const PtxLayout::Session& s) { EXPECT_EQ(Regions(s).back(), RegionRow("cut", 1, 1000, 2000)); }},
        // TestPTX's clips carry no number (a block closes each): the new ones
        // are numbered after their places, never as an earlier clip.
        {"two sub-clips, numbered after TestPTX's four clips",
         [&](Ptx::File& f) { return subClip(f) && subClip(f); },
         [](const PtxLayout::Session& s) {
             // The number is a 16-bit value 13 bytes before the clip's end and counts from 1, so
             // the clips at indices 4 and 5 are numbers 5 and 6. The second addition has to count
             // the first one, or both would be number 5.
             const PtxLayout::Block& list = *PtxLayout::Top(s, 0x262A);
             ASSERT_EQ(list.children.size(), 6u);
             std::vector<uint32_t> numbers;
             for (size_t i = 4; i < 6; ++i) numbers.push_back(PtxLayout::U16(s.plain, list.children[i].End() - 13));
             EXPECT_EQ(numbers, (std::vector<uint32_t>{5, 6}));
         }},
        {"a clip gain line on it", [&](Ptx::File& f) { return subClip(f) && Ptx::AddClipGain(f, clip, 1000, {{0, -6.0f}}, nullptr); },
         [](const PtxLayout::Session& s) { EXPECT_EQ(s.regions.size(), 5u); }},
        {"its placement and fades",
         [&](Ptx::File& f) {
             // The sub-clip is 2000 samples long, so placed at 960000 it ends at 962000. The
             // fade-in is given at its start and the fade-out at its end.
             return subClip(f) &&
                    Ptx::AddPlacements(f, "monoTone", 0,
                                       {{Ptx::kPlaceFadeIn, 0, 960000, 0, 100, Ptx::kNoPlacementColour, 1},
                                        {Ptx::kPlaceClip, clip, 960000, 0, 0, Ptx::kNoPlacementColour, 0},
                                        {Ptx::kPlaceFadeOut, 0, 962000, 0, 100, Ptx::kNoPlacementColour, 2}},
                                       &parts, nullptr);
         },
         [](const PtxLayout::Session& s) {
             // Three placements were added but only one new row appears, because the reader lists
             // no fades. The rows go track by track, so the new one follows monoTone's own and
             // does not come last.
             std::vector<PlacementRow> found;
             for (const PtxLayout::Placement& p : s.placements) found.emplace_back(p.track, p.region, p.position);
             EXPECT_EQ(found, (std::vector<PlacementRow>{{"monoTone", 0, 0},
                                                         {"monoTone", 4, 960000},
                                                         {"stereoTone", 2, 0},
                                                         {"stereoTone", 3, 0}}));
         }},
        // It keeps no marker record: the copies come from the marker donor.
        {"markers",
         [&](Ptx::File& f) {
             // The middle name is written as UTF-8 bytes to show that it passes through unchanged.
             // The escape for the second byte ends before the r only because r is no hexadecimal
             // digit.
             return Ptx::AddMarkersImpl(f, markers, {{0, "Start"}, {480000, "T\xC3\xBCr"}, {960000, "End"}}, rng,
                                        nullptr);
         },
         [](const PtxLayout::Session& s) {
             // The count is asserted first because the loop below takes the markers by index. They
             // are expected numbered from 1 in the order given.
             ASSERT_EQ(s.markerCount, 3u);
             const std::vector<std::tuple<uint32_t, std::string, uint64_t>> want{
                 {1, "Start", 0}, {2, "T\xC3\xBCr", 480000}, {3, "End", 960000}};
             for (size_t i = 0; i < want.size(); ++i)
                 EXPECT_EQ(std::tie(s.markers[i].number, s.markers[i].name, s.markers[i].position), want[i]);
         }},
        // Both chains of its file tree move: every file lands in the new
        // session's Audio Files folder, each descriptor still on its file.
        {"relocation", [&](Ptx::File& f) { return Ptx::RelocateImpl(f, film, rng, 0x01020304u, nullptr, nullptr); },
         [&](const PtxLayout::Session& s) {
             EXPECT_EQ(s.sessionPath, (std::vector<std::string>{"d:\\", "Media", "Film", "Film.ptx"}));
             // Relocation changes folders only: names, lengths and order stay, which matters
             // because clips refer to their files by index.
             EXPECT_EQ(Files(s), (std::vector<FileRow>{{"monoTone.wav", 480000},
                                                       {"monoTone.1.aif", 480000},
                                                       {"stereoTone.L.aif", 480000},
                                                       {"stereoTone.R.aif", 480000}}));
             for (const PtxLayout::AudioFile& file : s.files) EXPECT_EQ(file.folders, filmAudio) << file.name;
             EXPECT_EQ(Regions(s).size(), 4u);
         }},
        {"an audio file, then relocation",
         [&](Ptx::File& f) {
             // The file is added first, so relocation also has to move an entry that the program
             // itself made, not just those saved with the session.
             return Ptx::AddAudioFile(f, wav, &parts, nullptr, true, rng, clip, nullptr) &&
                    Ptx::RelocateImpl(f, film, rng, 0x01020304u, nullptr, nullptr);
         },
         [&](const PtxLayout::Session& s) {
             ASSERT_EQ(s.files.size(), 5u);
             EXPECT_EQ(Files(s).back(), FileRow("added.wav", 96000));
             for (const PtxLayout::AudioFile& file : s.files) EXPECT_EQ(file.folders, filmAudio) << file.name;
         }},
        {"a mono track from the program's donor, a clip placed on it",
         [&](Ptx::File& f) { return addTrack(f, "Audio 1") && placedOnAdded(f, 0); },
         [](const PtxLayout::Session& s) {
             // One new channel record for a mono track, after the three that were there. Its
             // placement is therefore the last of the four.
             EXPECT_EQ(ChannelNames(s), (std::vector<std::string>{"monoTone", "stereoTone", "stereoTone", "Added"}));
             ASSERT_EQ(s.placements.size(), 4u);
             EXPECT_EQ(PlacementRow(s.placements.back().track, s.placements.back().region, s.placements.back().position),
                       PlacementRow("Added", 4, 48000));
         }},
        {"a stereo track from the program's donor, a clip on its second channel",
         [&](Ptx::File& f) { return addTrack(f, "Audio 2") && placedOnAdded(f, 1); },
         [](const PtxLayout::Session& s) {
             // Both channels of the new track carry its name, which is why it appears twice. The
             // clip was placed on channel 1, the second, and still has to be found under that
             // name.
             EXPECT_EQ(ChannelNames(s),
                       (std::vector<std::string>{"monoTone", "stereoTone", "stereoTone", "Added", "Added"}));
             ASSERT_EQ(s.placements.size(), 4u);
             EXPECT_EQ(s.placements.back().track, "Added");
         }},
        {"a 5.1 track, wider than any of TestPTX's",
         [&](Ptx::File& f) { return addTrack(f, "Audio 6"); },
         [&](const PtxLayout::Session& s) {
             EXPECT_EQ(ChannelNames(s), namesOfChannels(std::vector<std::string>(6, "Added")));
         }},
        {"a folder, where TestPTX has none, and a track in it",
         [&](Ptx::File& f) {
             const int16_t colour = 7;
             // The folder is added first, since the audio track names it as the folder to go into.
             // The colour is handed over by pointer, so it has to exist until the call returns.
             return Ptx::AddTrack(f, tracks, "Folder 1", "Stems", "", &colour, rng, 0x01020304u, nullptr, false) &&
                    addTrack(f, "Audio 1", "Stems");
         },
         [&](const PtxLayout::Session& s) {
             // Only the audio track adds a channel name: the folder has no channel record of its
             // own and shows up in the folder block checked below.
             EXPECT_EQ(ChannelNames(s), namesOfChannels({"Added"}));
             const PtxLayout::Block* folders = PtxLayout::Top(s, 0x210C);
             ASSERT_NE(folders, nullptr);
             EXPECT_EQ(PtxLayout::U32(s.plain, folders->Body()), 1u) << "one folder with its member";
         }},
    };
    for (const Edit& e : edits) {
        SCOPED_TRACE(e.what);
        Ptx::File f = real;
        ASSERT_TRUE(e.edit(f)) << f.error;
        std::string detail;
        // Three views have to agree before the file is saved: the tree is sound within the image,
        // parsing the image afresh gives the same tree as the one kept in memory, and the index
        // records still fit the blocks. An edit that moved bytes without updating the tree or the
        // index fails here, close to its cause.
        EXPECT_TRUE(Ptx::CheckBlockTree(f.image, f.blocks, Ptx::kFirstBlockAt, f.image.size(), detail)) << detail;
        EXPECT_EQ(PtxTest::TreeText(Ptx::ParseBlockTree(f.image)), PtxTest::TreeText(f.blocks));
        std::vector<Ptx::IxRecord> records;
        ASSERT_TRUE(Ptx::ReadIndexRecords(f, records));
        EXPECT_TRUE(Ptx::IndexRecordsHold(f, records, &detail)) << detail;
        // The case's text becomes a file name, so each needs its own text, free of characters that
        // a file system refuses, such as a slash or a colon.
        const std::string path = dir.File(std::string(e.what) + ".ptx");
        ASSERT_TRUE(Ptx::SavePtxFile(f, path)) << f.error;
        // Read back from disk with the tests' own reader, so that a mistake the program makes
        // alike in writing and reading does not cancel out.
        const PtxLayout::Session s = PtxLayout::Read(path);
        ASSERT_EQ(s.why, "");
        EXPECT_EQ(s.version, 12);
        e.check(s);
    }
    // Its tracks read as track donors as far as their clips: a donor track must be empty.
    Ptx::File base = PtxTest::ShippedDonor(Ptx::kDonorSession);
    // Here TestPTX takes the donor's part and a shipped donor is the session. Its stereo track
    // holds clips, and the exact message shows that this is the reason for the refusal and not a
    // failure to read the track.
    EXPECT_FALSE(Ptx::AddTrack(base, real, "stereoTone", "Copy", "", nullptr, rng, 0x01020304u, nullptr, false));
    EXPECT_EQ(base.error, "the donor track is not empty");
}

// A saved clip ends in a block whose bytes are no clip number, whatever they
// hold: a sub-clip added after TestPTX's four is number 5 still.
TEST(PtxRealLayoutTest, TheBlockClosingASavedClipHoldsNoClipNumber) {
    if (!fs::exists(kRealSession)) GTEST_SKIP() << "no " << kRealSession;
    Ptx::File f;
    ASSERT_TRUE(Ptx::ReadPtxFile(f, kRealSession)) << f.error;
    const Ptx::Block* list = Ptx::TopBlockOfType(f, Ptx::kClipListType);
    ASSERT_TRUE(list && list->children.size() == 4u);
    const uint64_t end = Ptx::BlockEnd(list->children[0]);
    // Writes what a numbered clip would show at these places: the tag 21 bytes before the end and
    // a number 13 bytes before it. Code that trusted the positions alone would take 65535 for the
    // highest number in use.
    Ptx::PutU32(f.image, end - 21, Ptx::kObjectIdTag);
    Ptx::PutU16(f.image, end - 13, 0xFFFF);
    // The tree is parsed again from the changed image. No size changed, as only bytes inside the
    // closing block were overwritten.
    f.blocks = Ptx::ParseBlockTree(f.image);
    const Ptx::File parts = PtxTest::ShippedDonor(Ptx::kDonorParts);
    std::mt19937 rng(5);
    unsigned clip = 0;
    ASSERT_TRUE(Ptx::AddSubClip(f, 1, 1000, 2000, "cut", &parts, rng, clip, nullptr)) << f.error;
    // The index counts from 0 and the number from 1, so the fifth clip is 4 here and 5 in the
    // check below.
    EXPECT_EQ(clip, 4u);
    EXPECT_EQ(Ptx::ReadU16(f.image, Ptx::BlockEnd(Ptx::TopBlockOfType(f, Ptx::kClipListType)->children.back()) - 13), 5u);
}

// TestPTX.ptx indexes its tracks otherwise than the program's donors: the
// track list's record lists the second rows, an array the first rows, each
// second row has a record of its own and the list's tail block follows the
// last track. A track added from a donor is indexed the way TestPTX indexes
// its own.
TEST(PtxRealLayoutTest, ATrackAddedToTestPtxIsIndexedAsItsOwnTracksAre) {
    if (!fs::exists(kRealSession)) GTEST_SKIP() << "no " << kRealSession;
    Ptx::File real;
    ASSERT_TRUE(Ptx::ReadPtxFile(real, kRealSession)) << real.error;
    const Ptx::File donor = PtxTest::ShippedDonor(Ptx::kDonorTracks);
    // Mono follows monoTone; six channels follow stereoTone, the widest, the
    // channels past its two as its second does.
    for (const auto& [donorTrack, channels] : {std::pair<const char*, size_t>{"Audio 1", 1}, {"Audio 6", 6}}) {
        SCOPED_TRACE(donorTrack);
        Ptx::File f = real;
        std::mt19937 rng(3);
        ASSERT_TRUE(Ptx::AddTrack(f, donor, donorTrack, "Added", "", nullptr, rng, 0x01020304u, nullptr, false))
            << f.error;
        const Ptx::Block* trackList = Ptx::TopBlockOfType(f, Ptx::kTrackListType);
        const Ptx::Block* subtrees = Ptx::TopBlockOfType(f, Ptx::kTrackSubtreeListType);
        const Ptx::Block* lanes = Ptx::TopBlockOfType(f, Ptx::kChannelListType);
        ASSERT_TRUE(trackList && subtrees && lanes);
        // First come all first rows, then all second rows, then three tail blocks: 6 + 6 + 3 = 15.
        // The new track is the sixth, so its rows are children 5 and 11, and the tail starts at
        // 12.
        ASSERT_EQ(trackList->children.size(), 12u + 3u);  // six tracks' two rows, then the tail blocks
        const uint32_t rowOne = trackList->children[5].offset, rowTwo = trackList->children[11].offset;
        const uint32_t tail = trackList->children[12].offset, subtree = subtrees->children.back().offset;
        std::vector<Ptx::IxRecord> records;
        // The offsets above were taken after the track was added. A record still holding an old
        // offset would not be recognised below, and the number of mentions would fall short.
        ASSERT_TRUE(Ptx::ReadIndexRecords(f, records));
        using Entries = std::vector<std::vector<uint32_t>>;
        // Collects, in the order of the index, the records that name the new track's blocks or the
        // first tail block. The checks below go by position in this list, so they test the order
        // of the records as well as their content.
        std::vector<std::tuple<uint16_t, size_t, uint32_t, Entries>> mentions;  // first step, steps, value, entries
        const std::set<uint32_t> added{rowOne, rowTwo, subtree};
        for (const Ptx::IxRecord& r : records) {
            bool named = false;
            for (const auto& e : r.entries)
                for (uint32_t x : e) named = named || added.count(x) || x == tail;
            if (named) mentions.emplace_back(r.steps[0].contentType, r.steps.size(), r.steps[0].value, r.entries);
        }
        ASSERT_EQ(mentions.size(), 5u);
        // The first record gives each second row an entry of its own, seven entries in all with
        // the new row last. The next one holds the six first rows as an array within a single
        // entry, so there the size of entry 0 is what counts.
        EXPECT_EQ(std::get<3>(mentions[0]).size(), 7u);
        EXPECT_EQ(std::get<3>(mentions[0]).back(), std::vector<uint32_t>{rowTwo});
        EXPECT_EQ(std::get<3>(mentions[1]).at(0).size(), 6u);
        EXPECT_EQ(std::get<3>(mentions[1]).at(0).back(), rowOne);
        EXPECT_EQ(mentions[2], std::make_tuple(Ptx::kTrackListType, size_t(2), 6u, Entries{{rowTwo}}));
        // The tail's record comes right after the new track's own. It must name the tail's present
        // offset, since the added rows pushed that block back.
        EXPECT_EQ(mentions[3], std::make_tuple(Ptx::kTrackListType, size_t(2), 6u, Entries{{tail}}));
        EXPECT_EQ(std::get<0>(mentions[4]), Ptx::kTrackSubtreeListType);
        EXPECT_EQ(std::get<3>(mentions[4]).back(), std::vector<uint32_t>{subtree});
        // The channel list's record lists every channel record, the new ones last.
        Entries laneEntries{{lanes->offset}};
        for (const Ptx::Block& c : lanes->children) laneEntries.push_back({c.offset});
        // The list itself, TestPTX's three channels and the new ones: 5 entries for the mono
        // track, 10 for the one with six channels.
        ASSERT_EQ(laneEntries.size(), 4u + channels);
        int laneLists = 0;
        for (const Ptx::IxRecord& r : records)
            if (r.steps.size() == 1 && r.steps[0].contentType == Ptx::kChannelListType) {
                ++laneLists;
                EXPECT_EQ(r.entries, laneEntries);
            }
        EXPECT_EQ(laneLists, 1);
        std::string why;
        EXPECT_TRUE(Ptx::IndexRecordsHold(f, records, &why)) << why;
    }
}

// Without a track of its own to follow, a session whose index the donor's
// records do not fit refuses the track and stays as it was.
TEST(PtxRealLayoutTest, ASessionWithNoTrackToFollowRefusesTheTrack) {
    if (!fs::exists(kRealSession)) GTEST_SKIP() << "no " << kRealSession;
    Ptx::File f;
    ASSERT_TRUE(Ptx::ReadPtxFile(f, kRealSession)) << f.error;
    std::vector<Ptx::SessionTrackEntry> entries;
    ASSERT_TRUE(Ptx::ReadTrackList(f, *Ptx::TopBlockOfType(f, Ptx::kTrackListType), entries));
    int audio = 0;
    for (const Ptx::SessionTrackEntry& e : entries)
        if (e.kind == Ptx::kAudioTrackKind) {
            // Overwrites the kind in place. Nothing changes in size, so the parsed blocks still
            // fit the image and need no new parse.
            Ptx::PutU16(f.image, e.start, 5);  // no longer an audio track
            ++audio;
        }
    // Both audio tracks must have been changed, or the one left over could still serve as the
    // pattern and the refusal would not be tested.
    ASSERT_EQ(audio, 2);
    // Taken after the kinds were changed, so the last check compares with the session as AddTrack
    // received it and shows that the refusal left no partial edit behind.
    const std::vector<uint8_t> before = f.image;
    std::mt19937 rng(3);
    EXPECT_FALSE(Ptx::AddTrack(f, PtxTest::ShippedDonor(Ptx::kDonorTracks), "Audio 1", "Added", "", nullptr, rng,
                               0x01020304u, nullptr, false));
    EXPECT_EQ(f.error, "index: the session lacks an array the track needs");
    EXPECT_EQ(f.image, before);
}

}  // namespace ptx_real_layout_test
