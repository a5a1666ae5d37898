#pragma once
// Frames for picture analysis, decoded on the caller's thread: a 32 x 18
// grid of luma cells per frame of a whole file for the picture fingerprint,
// with the file's facts. The loaded picture's sampled RGBA frames come from
// VideoPlayer::ExtractFrames.
#include <cstdint>
#include <functional>
#include <string>
#include <utility>
#include <vector>

inline constexpr int kFingerprintColumns = 32;
inline constexpr int kFingerprintRows = 18;
inline constexpr int kFingerprintCells = kFingerprintColumns * kFingerprintRows;

struct VideoFileInfo {
    int64_t fpsNumerator = 0;
    int64_t fpsDenominator = 1;
    double duration = 0.0;         // seconds
    int32_t width = 0;             // of the decoded picture
    int32_t height = 0;
    std::string codec;
    std::string decoder;           // "FFmpeg"
    std::string error;             // empty on success or when the caller stopped
    std::string startTimecode;     // "hh:mm:ss:ff" (";" before the frames for drop-frame), empty when none
};

// Returns false to stop.
using FingerprintFrameFn = std::function<bool(double seconds, const uint8_t* cells)>;
using FingerprintProgressFn = std::function<void(float progress)>;

// Decodes every frame of the file with a decoder of its own and hands each
// frame's cells to onFrame (which must be set). False with info.error set
// when the file cannot be read, false with it empty when onFrame stopped.
bool DecodeVideoForFingerprint(const char* utf8Path, const FingerprintFrameFn& onFrame,
                               const FingerprintProgressFn& onProgress, VideoFileInfo& info);

// A rate as the exact ratio it stands for: the film and video rates and their
// 1000/1001 kin, else thousandths.
std::pair<int64_t, int64_t> NormaliseFrameRate(double fps);

// For each of n cells spread over count samples: (sample, weight) pairs of
// its area, weights summing to 1.
std::vector<std::vector<std::pair<int, float>>> AreaResampleWeights(int count, int n);

// The area-average luma of each cell, row by row; all 0 for an empty picture.
void ComputeFingerprintCells(const uint8_t* pixels, int width, int height, int rowStride, int bytesPerPixel,
                             int redOffset, int greenOffset, int blueOffset, uint8_t cells[kFingerprintCells]);
