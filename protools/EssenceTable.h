#pragma once
// Everything a session export delivers, one entry per clip in order of
// appending: the mono essence file each clip plays, where it sits on the
// session's sample clock and tracks, its fades, curve and gain. Every session
// writer takes the table as it stands.
#include <cstdint>
#include <string>
#include <vector>

#include "protools/SessionEssence.h"

struct EssenceTable {
    std::vector<std::string> essencePath;   // full path, inside the audio folder
    std::vector<std::string> essenceName;   // file name alone
    std::vector<int64_t> essenceStart;      // samples, the timecode origin included
    std::vector<int64_t> essenceLength;     // samples
    std::vector<int64_t> essenceOffset;     // file samples before the clip's first (head handle)
    std::vector<int64_t> essenceFileLength; // file length in samples
    std::vector<int32_t> essenceTrack;      // session track
    std::vector<int32_t> essenceFadeIn;     // samples
    std::vector<int32_t> essenceFadeOut;    // samples
    std::vector<EssenceCurve> essenceCurve;
    std::vector<float> essenceGain;         // linear

    size_t Size() const { return essencePath.size(); }
};

// One clip of the table, for stages that add clips of their own (silent
// seats, reverb returns) or copy one.
struct EssenceRow {
    std::string path;
    std::string name;
    int64_t start = 0;
    int64_t length = 0;
    int64_t offset = 0;
    int64_t fileLength = 0;
    int32_t track = 0;
    int32_t fadeIn = 0;
    int32_t fadeOut = 0;
    EssenceCurve curve;
    float gain = 1.0f;
};

inline void AppendEssenceTableRow(EssenceTable& t, const EssenceRow& row) {
    t.essencePath.push_back(row.path);
    t.essenceName.push_back(row.name);
    t.essenceStart.push_back(row.start);
    t.essenceLength.push_back(row.length);
    t.essenceOffset.push_back(row.offset);
    t.essenceFileLength.push_back(row.fileLength);
    t.essenceTrack.push_back(row.track);
    t.essenceFadeIn.push_back(row.fadeIn);
    t.essenceFadeOut.push_back(row.fadeOut);
    t.essenceCurve.push_back(row.curve);
    t.essenceGain.push_back(row.gain);
}

inline EssenceRow EssenceTableRow(const EssenceTable& t, size_t i) {
    EssenceRow row;
    row.path = t.essencePath[i];
    row.name = t.essenceName[i];
    row.start = t.essenceStart[i];
    row.length = t.essenceLength[i];
    row.offset = t.essenceOffset[i];
    row.fileLength = t.essenceFileLength[i];
    row.track = t.essenceTrack[i];
    row.fadeIn = t.essenceFadeIn[i];
    row.fadeOut = t.essenceFadeOut[i];
    row.curve = t.essenceCurve[i];
    row.gain = t.essenceGain[i];
    return row;
}
