#pragma once
// What a session export hands the session writers beside its essence table:
// each clip's volume curve, and which clips are the channel files of one
// multichannel clip on which combined tracks.
#include <array>
#include <cstdint>
#include <map>
#include <string>
#include <vector>

// Points of a clip's volume curve, evenly spaced from its start to its end.
inline constexpr int kEssenceCurvePoints = 64;

// A clip's volume curve: linear gains; applies says whether the clip has one.
struct EssenceCurve {
    std::array<float, kEssenceCurvePoints> points{};
    bool applies = false;
};

// Channel files of one clip share a group key: block index times this (plus
// the chunk number of a fill chunk).
inline constexpr int64_t kEssenceGroupStride = int64_t(1) << 20;

struct EssenceGroups {
    std::vector<int64_t> groupKey;     // per clip; may be shorter than the table until the hand-off
    std::vector<int32_t> groupChannel; // per clip: channel in a combined track, or role position
    std::map<int32_t, int32_t> trackChannels;  // combined session track -> channel count
    bool anyCombined = false;
};

// A marker of a session export: its position on the session's sample clock
// (the timecode origin included) and its text.
struct SessionMarker {
    int64_t position = 0;
    std::string text;
};
