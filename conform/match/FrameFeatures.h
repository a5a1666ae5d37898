#pragma once
// What the matcher compares: the mask of cells that take part (letterbox and
// edge rows left out), each frame's statistics, hash and cut mark under that
// mask, and the frame comparisons built on them.
#include <cstdint>
#include <vector>

#include "conform/Fingerprint.h"
#include "conform/PictureMatch.h"
#include "core/DefaultInitAllocator.h"

namespace PictureConform {

inline constexpr int32_t kGridColumns = 32;
inline constexpr int32_t kGridRows = 18;
inline constexpr int32_t kGridCells = kGridColumns * kGridRows;

// Per-frame features of one fingerprint under one mask; every vector has one
// entry per frame (576 for maskedFrames).
struct Features {
    int32_t maskCells = 0;
    // Luma where the mask is set, 0 elsewhere; the workers write every byte of
    // their frames, so an hour of frames is not zeroed on one thread first.
    std::vector<uint8_t, DefaultInitAllocator<uint8_t>> maskedFrames;
    std::vector<float> mean;
    std::vector<float> stddev;
    std::vector<float> motion;          // mean absolute difference to the previous frame
    std::vector<uint8_t> unusable;      // filled or flat: no hash, never correlated
    std::vector<uint8_t> filled;
    std::vector<uint8_t> cut;           // a cut lies between the previous frame and this one
    std::vector<uint64_t> hash;         // 63 bits of low frequencies; 0 when unusable
};

// The frames a fingerprint really holds (a short frame buffer counts only its whole frames).
int32_t FingerprintFrameCount(const Fingerprint& print);

// The match mask of 576 cells; contentMask receives it before the edge rows
// were dropped.
std::vector<uint8_t> BuildMask(const Fingerprint& current, const Fingerprint& incoming, const Params& params,
                               std::vector<uint8_t>& contentMask);

// The indices of the cells a mask sets, ascending (cells past 576 ignored).
std::vector<int32_t> MaskCellList(const std::vector<uint8_t>& mask);

// Throws what a worker throws; nothing partial is returned then.
Features ComputeFeatures(const Fingerprint& print, const std::vector<uint8_t>& mask, const Params& params);
// The same into f, reusing its storage: an hour of frames is not allocated
// and touched afresh. f is unspecified after a throw.
void ComputeFeatures(const Fingerprint& print, const std::vector<uint8_t>& mask, const Params& params, Features& f);

// Bit k - 1 is set where the k-th of the 63 lowest DCT coefficients lies above their median.
uint64_t FrameDctFeatures(const uint8_t* frame, const uint8_t* mask, float mean, float stddev);

// Normalised cross-correlation of frame i of a and frame j of b (same mask).
float FrameFeatureCorrelation(const Features& a, int32_t i, const Features& b, int32_t j);

// The score of new frame newFrame against old frame newFrame - offset.
float FramePairScore(const Features& old, const Features& incoming, int32_t newFrame, int32_t offset,
                     const Params& params, bool outsideIsMismatch);

// Mean correlation of rangeSamples frame pairs spread over two ranges.
double SampledRangeCorrelation(const Features& old, int32_t oldStart, int32_t oldEnd, const Features& incoming,
                               int32_t newStart, int32_t newEnd, const Params& params);

// The element at index count / 2 of the values in ascending order; 0 for none.
float MedianOf(std::vector<float> values);

namespace detail {
// Sum of the products of two frames' 576 cells.
int32_t FrameDotProduct(const uint8_t* a, const uint8_t* b);
// Whether a frame whose change against its predecessor is change (1 - NCC),
// with that mean-luma jump, is a cut among neighbours of median change localMedian.
bool IsCutChange(float change, float lumaJump, float localMedian, const Params& params);
}  // namespace detail

}  // namespace PictureConform
