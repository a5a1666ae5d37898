#pragma once
// What the session-wide, audio file and sub-clip tests share: the donors the
// build generates, variants built from their descriptions, broadcast WAV
// files written through libsndfile, and a session location made by hand.
#include <gtest/gtest.h>
#include <sndfile.h>

#include <algorithm>
#include <filesystem>
#include <string>
#include <vector>

#include "platform/Images.h"
#include "protools/PtxDonor.h"
#include "protools/PtxLocation.h"
#include "protools/gen/ProToolsDonors.h"
#include "tests/library/WavFixture.h"
#include "tests/protools/PtxTestSessions.h"
#include "tests/protools/PtxWrittenFades.h"

namespace PtxTest {

inline Ptx::File ShippedDonor(const char* name) {
    Ptx::File f;
    EXPECT_TRUE(Ptx::LoadDonorTemplate(f, ProgramFolderUtf8() + "/ProTools/", name)) << f.error;
    return f;
}

inline Ptx::File SessionOfSpec(const BuildSession& spec) { return SessionFrom(BuildPtxSession(spec)); }

// The block of the description tagged tag, at any depth; null when none is.
inline BuildBlock* SpecBlock(std::vector<BuildBlock>& blocks, const std::string& tag) {
    for (BuildBlock& b : blocks) {
        if (b.tag == tag) return &b;
        if (BuildBlock* inner = SpecBlock(b.children, tag)) return inner;
    }
    return nullptr;
}

inline void DropSpecBlock(BuildSession& spec, const std::string& tag) {
    spec.blocks.erase(std::remove_if(spec.blocks.begin(), spec.blocks.end(),
                                     [&tag](const BuildBlock& b) { return b.tag == tag; }),
                      spec.blocks.end());
}

// A second top-level copy of the tagged block, untagged, at the end.
inline void RepeatSpecBlock(BuildSession& spec, const std::string& tag) {
    BuildBlock copy = *SpecBlock(spec.blocks, tag);
    copy.tag.clear();
    spec.blocks.push_back(std::move(copy));
}

// The parts donor with one clip cut short: it ends right after its name
// record, the file index and the clip ID.
inline Ptx::File PartsWithShortClip(size_t clip) {
    BuildSession spec = PtxBuild::PartsDonorSpec();
    BuildBlock& cut = SpecBlock(spec.blocks, "clipList")->children.at(clip);
    cut.children.resize(1);
    cut.children[0].after.resize(4 + 16);
    return SessionOfSpec(spec);
}

inline std::vector<uint8_t> ImageBytes(const Ptx::File& f, size_t at, size_t n) {
    return std::vector<uint8_t>(f.image.begin() + at, f.image.begin() + at + n);
}

inline size_t Occurrences(const std::vector<uint8_t>& bytes, const std::vector<uint8_t>& needle) {
    size_t n = 0;
    for (auto it = bytes.begin(); (it = std::search(it, bytes.end(), needle.begin(), needle.end())) != bytes.end(); ++it)
        ++n;
    return n;
}

// The whole tree and the index still agree with the image.
inline void ExpectSessionWhole(const Ptx::File& f) {
    std::string detail;
    EXPECT_TRUE(Ptx::CheckBlockTree(f.image, f.blocks, Ptx::kFirstBlockAt, f.image.size(), detail)) << detail;
    EXPECT_EQ(PtxTest::TreeText(Ptx::ParseBlockTree(f.image)), PtxTest::TreeText(f.blocks));
    std::vector<Ptx::IxRecord> records;
    ASSERT_TRUE(Ptx::ReadIndexRecords(f, records));
    std::string why;
    EXPECT_TRUE(Ptx::IndexRecordsHold(f, records, &why)) << why;
}

// D:\Media\Film\Film.ptx on the volume "Data".
inline Ptx::Location FilmLocation() {
    Ptx::Location at;
    at.windows = true;
    at.volumeName = "d:\\";
    at.volumeRoot = "d:\\";
    at.volumeLabel = "Data";
    at.folders = {"Media", "Film"};
    at.sessionFileName = "Film.ptx";
    at.volumeSerial = 0x1234ABCDu;
    return at;
}

// A basic UMID as a recorder writes it: the label, then 16 bytes of its own.
inline std::vector<uint8_t> RecorderUmid(uint8_t seed) {
    std::vector<uint8_t> umid{0x06, 0x0A, 0x2B, 0x34, 0x01, 0x01, 0x01, 0x05,
                              0x01, 0x01, 0x0F, 0x10, 0x13, 0x00, 0x00, 0x00};
    for (int i = 0; i < 16; ++i) umid.push_back(static_cast<uint8_t>(seed + 7 * i));
    return umid;
}

struct TestWav {
    int channels = 1;
    int rate = 48000;
    int format = SF_FORMAT_WAV | SF_FORMAT_PCM_24;
    int frames = 480;
    std::vector<uint8_t> umid = RecorderUmid(0x21);  // empty: no bext chunk
};

inline std::string WriteTestWav(const libtest::TempDir& dir, const std::string& name, const TestWav& w = {}) {
    wavfixture::WavSpec spec;
    spec.channels = w.channels;
    spec.sampleRate = w.rate;
    spec.format = w.format;
    spec.frames = w.frames;
    spec.bextUmid = w.umid;
    const std::string path = dir.File(name);
    EXPECT_TRUE(wavfixture::WriteWav(path, spec)) << path;
    return path;
}

// Where the chunk with that id starts in a RIFF file's bytes; npos when none.
inline size_t RiffChunkAt(const std::string& bytes, const char* id) {
    for (size_t p = 12; p + 8 <= bytes.size();) {
        if (bytes.compare(p, 4, id) == 0) return p;
        const uint32_t size = static_cast<uint32_t>(Ptx::ReadU32(std::vector<uint8_t>(bytes.begin() + p + 4,
                                                                                      bytes.begin() + p + 8), 0));
        p += 8 + size + (size & 1);
    }
    return std::string::npos;
}

}  // namespace PtxTest
