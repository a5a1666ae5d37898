#pragma once
// An essence table built by hand, the way a session export hands it over,
// mono channel files written beside it, and the written project's lines.
#include <sndfile.h>

#include <cstdint>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <sstream>
#include <string>
#include <vector>

#include "delivery/BroadcastWav.h"
#include "delivery/ExportRunReport.h"
#include "delivery/reaper/ReaperProjectWriter.h"

namespace rpptest {

struct EssenceFixture {
    std::string audioFolder;
    EssenceTable clips;
    EssenceGroups groups;
    std::vector<std::string> trackNames;
    std::vector<int32_t> trackBus;
    std::vector<std::string> busNames;
    std::vector<ResultBlock> blocks;
    std::vector<SyncEvent> events;
    bool regions = true;
    bool withEvents = true;
    int32_t rate = 48000;
    int64_t origin = 0;
    float fps = 24.0f;
    bool drop = false;
    RPPSessionExtras extras;

    // One clip; key < 0 leaves it without a group key (-1 then means none at all).
    size_t Add(const std::string& file, double startSeconds, double seconds, int32_t onTrack, int64_t key = -1,
               int32_t channel = 0) {
        EssenceRow row;
        row.path = audioFolder + "/" + file;
        row.name = file;
        row.start = origin + int64_t(startSeconds * rate + 0.5);
        row.length = int64_t(seconds * rate + 0.5);
        row.track = onTrack;
        row.groupKey = key;
        row.groupChannel = channel;
        clips.push_back(row);
        return clips.size() - 1;
    }

    bool Write(const std::string& projectPath, ExportJournal& journal) const {
        return WriteReaperProject(projectPath, audioFolder, clips, trackNames, trackBus, busNames, rate, groups, blocks,
                                  withEvents ? &events : nullptr, regions, origin, fps, drop, extras, journal);
    }
};

// A mono 24-bit file of frames samples at value; with bext when startSeconds >= 0.
inline bool WriteMono(const std::string& path, int64_t frames, float value, double startSeconds = -1.0,
                      int rate = 48000) {
    std::vector<float> samples(size_t(frames), value);
    if (startSeconds >= 0.0)
        return WriteBWFClipMono(path, samples.data(), frames, rate, startSeconds, "lead description");
    SF_INFO info{};
    info.samplerate = rate;
    info.channels = 1;
    info.format = SF_FORMAT_WAV | SF_FORMAT_PCM_24;
    SNDFILE* file = sf_open(path.c_str(), SFM_WRITE, &info);
    if (file == nullptr) return false;
    sf_writef_float(file, samples.data(), frames);
    sf_close(file);
    return true;
}

// The run's failure reason, taken and cleared for the next one.
inline std::string TakeRunFailure() {
    std::string reason;
    {
        ExportRunReport& report = GetExportRunReport();
        std::lock_guard<std::mutex> lock(report.mutex);
        reason = report.failureReason;
    }
    ResetExportRunReport();
    return reason;
}

inline std::vector<std::string> FileLines(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::vector<std::string> lines;
    for (std::string line; std::getline(in, line);) lines.push_back(line);
    return lines;
}

// The lines that start (after indentation) with key.
inline std::vector<std::string> LinesWith(const std::vector<std::string>& lines, const std::string& key) {
    std::vector<std::string> found;
    for (const std::string& l : lines) {
        const size_t at = l.find_first_not_of(' ');
        if (at != std::string::npos && l.compare(at, key.size(), key) == 0) found.push_back(l.substr(at));
    }
    return found;
}

inline bool AnyTempIn(const std::string& folder) {
    for (const auto& entry : std::filesystem::directory_iterator(folder)) {
        if (entry.path().filename().string().find(".tmp") != std::string::npos) return true;
    }
    return false;
}

}  // namespace rpptest
