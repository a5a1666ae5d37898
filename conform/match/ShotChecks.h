#pragma once
// The checks of the final pass's matched shots: per new frame, whether its
// offset is uncertain (ambiguous) or its content disagrees with its match
// (suspect), with the reason bits that marked it.
#include <cstdint>
#include <vector>

#include "conform/Fingerprint.h"
#include "conform/PictureMatch.h"
#include "conform/match/MatchPass.h"

namespace PictureConform::detail {

// Reason bits; 1 and 2 make a frame ambiguous, the others suspect.
enum ShotReason : uint8_t {
    ReasonOffsetUntested = 1,   // the shot's offset could not be told from its neighbours'
    ReasonBoundary = 2,         // near a segment boundary whose place is not certain
    ReasonMotion = 4,           // the two pictures move differently
    ReasonResidual = 16,        // the content differs beyond what the picture shows elsewhere
    ReasonMotionLevel = 32,     // one picture moves where the other is still
    ReasonBlockOutlier = 64,    // another take or version, by the tone-mapped comparison
};

struct ShotMarks {
    std::vector<uint8_t> frameAmbiguous;  // per new frame
    std::vector<uint8_t> frameSuspect;
    std::vector<uint8_t> frameReasons;
};

// One stretch of a segment between cuts.
struct ShotCheck {
    int32_t newStart = 0;
    int32_t newEnd = 0;
    int32_t offset = 0;
    float score = -1.0f;      // against the picture-wide per-cell reference
    int32_t groupSize = 6;
    uint8_t motionReliable = 0;
    float motionCorrelation = 0.0f;
    float selfScore = -1.0f;  // against the shot's own mean residual
};

ShotMarks CheckMatchedShots(const PassResult& pass, const Fingerprint& current, const Fingerprint& incoming,
                            const std::vector<uint8_t>& mask, const Params& params);

// CheckMatchedShots, also handing back the shots it checked.
ShotMarks CheckMatchedShots(const PassResult& pass, const Fingerprint& current, const Fingerprint& incoming,
                            const std::vector<uint8_t>& mask, const Params& params, std::vector<ShotCheck>& shots);

// How much a picture's cells change between decoded neighbours that show the
// same thing: 3 x the lower quartile of the per-pair median change, + 1, at least 2.
float FrameNoiseFloor(const std::vector<uint8_t>& mask, const Fingerprint& print, int workers = 0);

// The block score shot i is measured against: the median of its reliable
// neighbours' scores (six each side), at least floor.
float LocalShotReference(const std::vector<ShotCheck>& shots, float floor, int32_t i);

// Whether the shot [a, b) at offset shows its offset clearly against every
// offset near it (or both its ends sit on cuts shared by both pictures).
bool ShotOffsetHolds(const PassResult& pass, int32_t a, int32_t b, int32_t offset, const Params& params);

// The correlation of the two pictures' four-frame changes over the shot;
// reliable is set when enough frames took part.
float ShotMotionCorrelation(const PassResult& pass, const Fingerprint& current, const Fingerprint& incoming,
                            const std::vector<uint8_t>& mask, int32_t a, int32_t b, int32_t offset, float oldNoise,
                            float newNoise, const Params& params, bool& reliable);

// Marks runs of 4 or more frames of the segment where one picture moves and
// the other is still.
void MarkMotionLevelRuns(const PassResult& pass, const MatchRegion& segment, const Params& params, ShotMarks& marks);

// Marks the frames on each side of the boundary between two adjacent
// segments until the evidence for their own segment is decisive.
void RefineSegmentBoundary(const PassResult& pass, const MatchRegion& before, const MatchRegion& after,
                           const Params& params, ShotMarks& marks);

}  // namespace PictureConform::detail
