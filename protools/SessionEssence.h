#pragma once
// What a session export hands the session writers: each clip as a row of its
// essence table, with its volume curve, and which clips are the channel files
// of one multichannel clip on which combined tracks.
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

// One clip of the essence table: the mono essence file it plays, where it
// sits on the session's sample clock and tracks, its fades, curve and gain.
struct EssenceRow {
    std::string path;      // full path, inside the audio folder
    std::string name;      // file name alone
    int64_t start = 0;     // samples, the timecode origin included
    int64_t length = 0;    // samples
    int64_t offset = 0;    // file samples before the clip's first (head handle)
    int64_t fileLength = 0;
    int32_t track = 0;     // session track
    int32_t fadeIn = 0;    // samples
    int32_t fadeOut = 0;   // samples
    EssenceCurve curve;
    float gain = 1.0f;     // linear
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
