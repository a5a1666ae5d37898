#pragma once
// Fade and edit pieces that the receiving host rendered, attached to the
// clip whose audio they continue or to the first of two clips they cross-fade,
// and the clip's edges and fades widened over them.
#include <cstdint>
#include <vector>

#include "conform/reconform/ReconformPlanBuild.h"

// Results of the audio tests.
enum PieceAudioTest : int32_t {
    PieceNotTried = -2,  // no such neighbour
    PieceCannotTell = -1,
    PieceDifferentAudio = 0,
    PieceSameAudio = 1,
};

// Where a neighbour's audio comes from in MapThroughDeliveredClip.
enum NeighbourAudioMode : int32_t {
    NeighbourOwnMedia = 0,
    NeighbourDeliveredFile = 1,  // through its placement against the original delivery
};

enum class ClipSide { Head, Tail };

// Whether the piece's audio is the neighbour's, sign for sign where the neighbour is loud.
int32_t PieceContinuesNeighbour(ReconformBuild& build, int32_t piece, int32_t neighbour);
// Whether the piece is a cross-fade of the clips before and after it.
int32_t PieceIsMixOfNeighbours(ReconformBuild& build, int32_t piece, int32_t before, int32_t after);
// Whether piece ≈ gA·a + gB·b with gains not below zero, block by block.
int32_t IsMixOfTwo(const std::vector<int32_t>& piece, const std::vector<int32_t>& a, const std::vector<int32_t>& b);
// The neighbour's samples at the absolute timeline positions first .. first + count - 1
// (0 outside its audio); empty when none falls inside or the mode does not apply.
std::vector<int32_t> MapThroughDeliveredClip(ReconformBuild& build, int32_t neighbour, int32_t rate, int64_t first,
                                             int64_t count, int32_t mode);
// The lead clip's absolute start and end in samples at rate, widened to the
// first and last sound of the pieces attached before and after it.
int64_t ExtendedClipHead(ReconformBuild& build, int32_t leadClip, int32_t rate);
int64_t ExtendedClipTail(ReconformBuild& build, int32_t leadClip, int32_t rate);
// The fade that the pieces on one side of the lead clip carry, in seconds:
// 0 without loud samples under them, -1 when too few to measure.
float MeasurePieceFade(ReconformBuild& build, int32_t leadClip, ClipSide side, int32_t rate, int64_t origin,
                       const Reconform::ComparisonAudio& audio, int64_t edge);
