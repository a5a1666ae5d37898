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
