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

// Stages that add clips of their own (silent seats, reverb returns) or copy
// one go by rows.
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

// Row i; a clip past a shorter fade, curve, gain or file length column has none.
inline EssenceRow EssenceTableRow(const EssenceTable& t, size_t i) {
    EssenceRow row;
    row.path = t.essencePath[i];
    row.name = t.essenceName[i];
    row.start = t.essenceStart[i];
    row.length = t.essenceLength[i];
    row.offset = t.essenceOffset[i];
    row.track = t.essenceTrack[i];
    if (i < t.essenceFileLength.size()) row.fileLength = t.essenceFileLength[i];
    if (i < t.essenceFadeIn.size()) row.fadeIn = t.essenceFadeIn[i];
    if (i < t.essenceFadeOut.size()) row.fadeOut = t.essenceFadeOut[i];
    if (i < t.essenceCurve.size()) row.curve = t.essenceCurve[i];
    if (i < t.essenceGain.size()) row.gain = t.essenceGain[i];
    return row;
}

// Every clip of the table as a row, as the session writers take them; false
// when a column every clip needs (name, start, length, offset, track) is
// shorter than the paths.
inline bool EssenceTableRows(const EssenceTable& t, std::vector<EssenceRow>& rows) {
    const size_t n = t.Size();
    rows.clear();
    if (t.essenceName.size() < n || t.essenceStart.size() < n || t.essenceLength.size() < n ||
        t.essenceOffset.size() < n || t.essenceTrack.size() < n)
        return false;
    rows.reserve(n);
    for (size_t i = 0; i < n; ++i) rows.push_back(EssenceTableRow(t, i));
    return true;
}
