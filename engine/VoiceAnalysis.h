#pragma once
// The one pass that measures a streamed voice (CachedAudio::PrepareFromSource):
// envelope, overview, gated loudness, peak, and checkpoints from which a later
// pass after an edit resumes instead of starting over.
#include <cstdint>
#include <string>

#include "library/Loudness.h"

constexpr int64_t kAnalysisChunkFrames = 65536;   // frames obtained per read
constexpr int64_t kCheckpointEvery = 524288;      // frames between checkpoints
constexpr size_t kCheckpointBytes = 256;          // one stored checkpoint record
constexpr double kGatingBlockSeconds = 0.4;
constexpr double kGatingHopSeconds = 0.1;

// One K-weighting stage with its state (transposed direct form II).
struct KStage {
    BiquadCoefficients c;
    double z1 = 0.0, z2 = 0.0;
};

// What a checkpoint holds: the four stages as they were B frames before its
// frame, the gating progress and the running peaks of the frames before it.
struct AnalysisCheckpoint {
    int32_t frame = 0;
    KStage leftShelf, leftHighPass, rightShelf, rightHighPass;
    int64_t blocksDone = 0;
    int64_t nextBlockStart = 0;
    float leftPeak = 0.0f;
    float rightPeak = 0.0f;
};

// The fixed little-endian record layout the analysis cache keeps.
void AppendCheckpointRecord(const AnalysisCheckpoint& checkpoint, std::string& records);
// Record index of records; false when it is not there.
bool ReadCheckpointRecord(const std::string& records, size_t index, AnalysisCheckpoint& checkpoint);

// Gated loudness of block powers: -100 when none passes both gates.
float GatedLoudness(const double* powers, size_t count);
