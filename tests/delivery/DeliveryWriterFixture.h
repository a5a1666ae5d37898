/*
 * Gives writer tests a scratch folder, a record of what the writers report, and helpers to read
 * the written bytes back. SetUp installs hooks that store each report in one shared Reported
 * object, and TearDown replaces them with default ones. The writer settings are reset on both
 * sides, so a test neither inherits nor leaves behind a changed setting.
 */
#pragma once
// A scratch folder and a capture of what the file writers report, with every
// process-wide writer setting put back afterwards.
#include <gtest/gtest.h>
#include <sndfile.h>

#include <cstring>
#include <string>
#include <vector>

#include "delivery/BroadcastOriginator.h"
#include "delivery/BroadcastWav.h"
#include "delivery/DeliveryReportHooks.h"
#include "delivery/NeverClipGain.h"
#include "tests/library/TempDir.h"

namespace deliverytest {

// The first four members collect what the writers report. cancel goes the other way: a test sets
// it and the writer reads it through its hook.
struct Reported {
    std::vector<std::string> failures;
    std::vector<std::string> notes;
    int withoutProvenance = 0;
    int clipsLower = 0;
    bool cancel = false;
};

// The object lives in the function so that the hooks, which capture nothing, can reach it.
inline Reported& Captured() {
    static Reported reported;
    return reported;
}

class DeliveryWriterTest : public ::testing::Test {
protected:
    void SetUp() override {
        Captured() = Reported{};
        DeliveryReportHooks hooks;
        hooks.noteFailure = [](const std::string& reason) { Captured().failures.push_back(reason); };
        hooks.appendNote = [](const std::string& note) { Captured().notes.push_back(note); };
        hooks.countFileWithoutProvenance = [] { ++Captured().withoutProvenance; };
        hooks.addClipsWrittenLower = [](int count) { Captured().clipsLower += count; };
        // The flag is read at each call, so setting it during a write takes effect at the next
        // query.
        hooks.cancelRequested = [] { return Captured().cancel; };
        SetDeliveryReportHooks(hooks);
        ResetWriterSettings();
    }
    void TearDown() override {
        SetDeliveryReportHooks(DeliveryReportHooks{});
        ResetWriterSettings();
    }
    static void ResetWriterSettings() {
        ClearCodingHistory();
        SetRf64Allowed(false);
        SetWavDataLimitForTests(0);
        SetInMemoryClipLimitForTests(-1);
        SetDeliveryFreeSpaceQueryForTests(nullptr);
        SetBroadcastOriginatorEnabled(true);
        ResetPendingClipWriter();
        GetThreadExportState() = ThreadExportState{};
    }

    libtest::TempDir dir_;
};

// Frames of a file read back as float, interleaved; empty when it cannot be opened.
inline std::vector<float> ReadFrames(const std::string& path, SF_INFO* infoOut = nullptr) {
    SF_INFO info;
    // libsndfile wants the format field to be zero when a file is opened for reading.
    std::memset(&info, 0, sizeof info);
    SNDFILE* file = sf_open(path.c_str(), SFM_READ, &info);
    if (file == nullptr) return {};
    std::vector<float> samples(size_t(info.frames) * size_t(info.channels));
    // This call counts frames, not samples, so the buffer must hold frames times channels values.
    sf_readf_float(file, samples.data(), info.frames);
    sf_close(file);
    // Reached only after a successful open; on failure the caller's info stays as it was.
    if (infoOut) *infoOut = info;
    return samples;
}

// Does no bounds check: the caller must make sure that four bytes follow the offset. Bytes 10 27
// 00 00 in hex give 10000.
inline uint32_t LE32(const std::string& bytes, size_t at) {
    // Read as unsigned, since a plain char of 0x80 or more could turn negative and spoil the upper
    // bits.
    const auto* p = reinterpret_cast<const unsigned char*>(bytes.data()) + at;
    return uint32_t(p[0]) | uint32_t(p[1]) << 8 | uint32_t(p[2]) << 16 | uint32_t(p[3]) << 24;
}

// The high half is widened before the shift; a 32-bit value cannot be shifted by 32.
inline uint64_t LE64(const std::string& bytes, size_t at) { return LE32(bytes, at) | uint64_t(LE32(bytes, at + 4)) << 32; }

// Offset of the first chunk with this id after the 12-byte header; npos when none.
inline size_t FindChunk(const std::string& bytes, const char* id) {
    size_t offset = 12;
    while (offset + 8 <= bytes.size()) {
        // The whole id string is compared with four bytes, so an id of any other length never
        // matches.
        if (bytes.compare(offset, 4, id) == 0) return offset;
        const uint32_t size = LE32(bytes, offset + 4);
        // Chunks are padded to an even length and the size field leaves the pad out. A chunk of
        // size 5 at offset 12 takes 8 + 5 + 1 bytes, so the next one starts at 26.
        offset += 8 + size + (size & 1);
    }
    return std::string::npos;
}

}  // namespace deliverytest
