#pragma once
// The state of one session export built in memory for the stages that run
// after the essence: an audio folder of the test's own and clips appended by
// hand; and the WAV files those stages write, read back.
#include <gtest/gtest.h>
#include <sndfile.h>

#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "aaf/SessionExport.h"
#include "delivery/BroadcastWav.h"
#include "delivery/ExportRunReport.h"
#include "delivery/NeverClipGain.h"
#include "tests/aaf/SessionExportFixture.h"
#include "tests/library/TempDir.h"

namespace aaftest {

class SessionStageTest : public ::testing::Test {
protected:
    void SetUp() override {
        ResetExportRunReport();
        GetThreadExportState() = ThreadExportState{};
        ResetPendingClipWriter();
        ClearCodingHistory();
    }
    void TearDown() override {
        ResetExportRunReport();
        GetThreadExportState() = ThreadExportState{};
    }
    SessionExportState& State() {
        if (!state_) {
            state_ = std::make_unique<SessionExportState>(setup_.Inputs());
            state_->audioFolder = dir_.path.string();
            state_->clock.sampleRate = setup_.in.sampleRate;
            state_->journal = &journal_;
        }
        return *state_;
    }
    // Appends a clip of key and channel playing path (a file of the audio folder).
    void AddClip(const std::string& name, int32_t track, int64_t key, int32_t channel, int64_t start = 48000,
                 int64_t length = 24000, int64_t fileLength = 24000, int64_t offset = 0) {
        SessionExportState& s = State();
        EssenceRow row;
        row.path = s.audioFolder + "/" + name;
        row.name = name;
        row.start = start;
        row.length = length;
        row.offset = offset;
        row.fileLength = fileLength;
        row.track = track;
        row.fadeIn = 480;
        row.fadeOut = 960;
        row.gain = 0.5f;
        row.groupKey = key;
        row.groupChannel = channel;
        s.table.push_back(row);
    }
    static std::string Failure() {
        std::lock_guard<std::mutex> lock(GetExportRunReport().mutex);
        return GetExportRunReport().failureReason;
    }

    libtest::TempDir dir_;
    SessionExportSetup setup_;
    ExportJournal journal_{JournalRole::kWriter};
    std::unique_ptr<SessionExportState> state_;
};

// A delivered mono or stereo file read back: its samples, bext description and time reference.
struct WrittenWav {
    bool opened = false;
    int channels = 0;
    int64_t frames = 0;
    std::vector<float> samples;  // interleaved
    std::string description;
    uint64_t timeReference = 0;
};

inline WrittenWav ReadWrittenWav(const std::string& path) {
    WrittenWav w;
    SF_INFO info;
    std::memset(&info, 0, sizeof info);
    SNDFILE* file = sf_open(path.c_str(), SFM_READ, &info);
    if (file == nullptr) return w;
    w.opened = true;
    w.channels = info.channels;
    w.frames = info.frames;
    w.samples.resize(size_t(info.frames) * size_t(info.channels));
    sf_readf_float(file, w.samples.data(), info.frames);
    SF_BROADCAST_INFO bext;
    std::memset(&bext, 0, sizeof bext);
    if (sf_command(file, SFC_GET_BROADCAST_INFO, &bext, sizeof bext) == SF_TRUE) {
        w.description = std::string(bext.description, strnlen(bext.description, sizeof bext.description));
        w.timeReference = uint64_t(bext.time_reference_high) << 32 | bext.time_reference_low;
    }
    sf_close(file);
    return w;
}

}  // namespace aaftest
