#pragma once
// Everything a session export delivers, one row per clip in order of
// appending: the mono essence file each clip plays, where it sits on the
// session's sample clock and tracks, its fades, curve and gain, and which
// clips are the channel files of one multichannel clip. Every session writer
// takes the table as it stands.
#include <array>
#include <cstdint>
#include <map>
#include <set>
#include <string>
#include <vector>

// Points of a clip's volume curve, evenly spaced from its start to its end.
inline constexpr int kEssenceCurvePoints = 64;

// A clip's volume curve: linear gains; applies says whether the clip has one.
struct EssenceCurve {
    std::array<float, kEssenceCurvePoints> points{};
    bool applies = false;
};

// A clip's fades as every session file writes them: the mix's own, sharing
// the clip in proportion only where together they would pass its length. (A
// fade that passes half its clip is the mix's too: the first piece of a fill
// fades in as the layer does, with no fade-out of its own.)
template <typename T>
void FitClipFades(T length, T& fadeIn, T& fadeOut) {
    fadeIn = fadeIn > T(0) ? fadeIn : T(0);
    fadeOut = fadeOut > T(0) ? fadeOut : T(0);
    if (!(length > T(0))) {
        fadeIn = fadeOut = T(0);
        return;
    }
    const T both = fadeIn + fadeOut;
    if (both <= length) return;
    const double share = double(length) / double(both);
    fadeIn = T(double(fadeIn) * share);
    fadeOut = T(double(fadeOut) * share);
    if (fadeIn + fadeOut > length) fadeOut = length - fadeIn;  // rounding
}

// Channel files of one clip share a group key: block index times this (plus
// the chunk number of a fill chunk).
inline constexpr int64_t kEssenceGroupStride = int64_t(1) << 20;

// One clip of the essence table.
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
    int64_t groupKey = -1;     // clips with one key are the channel files of one clip; negative: none
    int32_t groupChannel = 0;  // channel in a combined track, or role position
};

using EssenceTable = std::vector<EssenceRow>;

// The distinct files of the rows from `from` on.
inline std::set<std::string> EssencePaths(const EssenceTable& table, size_t from = 0) {
    std::set<std::string> paths;
    for (size_t i = from; i < table.size(); ++i) paths.insert(table[i].path);
    return paths;
}

// What the rows' groups play on, kept beside the table.
struct EssenceGroups {
    std::map<int32_t, int32_t> trackChannels;  // combined session track -> channel count
    bool anyCombined = false;
};

// A marker of a session export: its position on the session's sample clock
// (the timecode origin included) and its text.
struct SessionMarker {
    int64_t position = 0;
    std::string text;
};
