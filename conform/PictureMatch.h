#pragma once
// The outcome of matching a new version of the picture against the current
// one, frame by frame. Frames are zero-based fingerprint frame indices and
// every range is half-open.
#include <atomic>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "conform/Fingerprint.h"

namespace PictureConform {

enum MatchStatus : int32_t {
    MatchFound = 0,
    MatchNotANewVersion = 1,
    MatchRatesDiffer = 2,
    MatchTooShort = 3,
    MatchCancelled = 4,
};

enum RegionKind : int32_t {
    RegionMatched = 0,
    RegionReplacedSameTiming = 1,
    RegionReplacedRetimed = 2,
    RegionNew = 3,
};

// Current-picture frames [start, end).
struct FrameSpan {
    int32_t start = 0;
    int32_t end = 0;
};

// An edit point of the new picture, or a place where old material was taken out.
struct ChangePoint {
    int32_t newFrame = 0;
    uint8_t removed = 0;
    int32_t oldStart = 0;  // removed old frames, for a removal
    int32_t oldEnd = 0;
};

// One stretch of the new picture and where its frames came from.
struct MatchRegion {
    int32_t kind = RegionMatched;
    int32_t newStart = 0;
    int32_t newEnd = 0;
    int32_t oldStart = 0;
    int32_t oldEnd = 0;
    int32_t offset = 0;  // new frame minus old frame
    uint8_t primary = 0;
    uint8_t ambiguous = 0;
    uint8_t suspect = 0;
    uint8_t large = 0;
    uint8_t reasons = 0;
    int32_t strongFrames = 0;
    double meanNcc = 0.0;
};

struct MatchResult {
    int32_t status = MatchFound;
    std::string message;
    int64_t fpsNum = 24;
    int64_t fpsDen = 1;
    int32_t oldFrames = 0;
    int32_t newFrames = 0;
    uint64_t oldContentId = 0;
    uint64_t newContentId = 0;
    std::string oldFile;
    std::string newFile;
    std::string oldStartTimecode;
    std::string newStartTimecode;
    std::vector<MatchRegion> regions;
    std::vector<FrameSpan> removed;
    std::vector<ChangePoint> changePoints;
    double coverage = 0.0;
    int32_t passes = 0;
    int32_t maskPixels = 0;
    int32_t irregularFrames = 0;
    std::vector<std::string> warnings;
    std::vector<int32_t> oldFrameRegion;  // per old frame: region index, -1 removed
    std::vector<uint8_t> oldFrameReused;
};

// The matching constants, always used at their defaults.
struct Params {
    // Mask
    int32_t darkLevel = 20;        // a row or column whose mean luma is below this is dark
    float darkShare = 0.98f;       // share of usable frames in which it must be dark to leave the mask
    int32_t edgeRows = 2;          // rows dropped at the top and bottom of the picture area
    // Features and pair scores
    float minFrameStd = 3.0f;      // flatter frames are unusable
    float flatMeanTolerance = 10.0f;
    // Candidates and runs
    int32_t maxHashDistance = 16;
    int32_t hashCandidates = 8;
    int32_t nccCandidates = 4;
    float minCandidateNcc = 0.88f;
    float goodNcc = 0.8f;
    int32_t maxRunMisses = 2;
    int32_t minRunFrames = 2;
    int32_t runReach = 48;
    int32_t maxStates = 32;
    float nccPivot = 0.8f;
    float maxPairScore = 0.2f;
    float minPairScore = -0.5f;
    float mismatchScore = -0.3f;
    float flatMatchScore = 0.02f;
    float cutBonus = 0.6f;
    float jumpPenalty = 0.6f;
    // Cuts
    float cutScore = 0.4f;
    float cutRatio = 3.0f;
    float cutLumaJump = 30.0f;
    // Mask refinement between the passes
    int32_t refineFrames = 48;
    float refineKeep = 3.0f;
    float refineRestore = 1.5f;
    // Regions
    float minReplacedCorrelation = 0.5f;
    int32_t rangeSamples = 8;
    float largeSeconds = 10.0f;
    // Shot checks
    int32_t altOffsetRadius = 8;
    float clearAdvantage = 0.9f;
    float minMotionLevel = 1.5f;
    int32_t minTestFrames = 8;
    float minMotionCorrelation = 0.5f;
    float minAdvantageT = 5.0f;
    float residualRatio = 4.0f;
    float weakMotionCorrelation = 0.6f;
    float energyRatio = 2.5f;
    float blockOutlierFactor = 5.0f;
    // Verdict
    float minRatio = 0.25f;
    float warnRatio = 0.6f;
    double fpsTolerance = 0.0001;  // relative
    int32_t editTolerance = 6;     // frames an event may reach past its regions before it is flagged
    int32_t workers = 0;           // 0: one per hardware thread
};

using MatchProgressFn = std::function<void(float)>;

// Matches the new picture against the current one; every refusal is a status.
MatchResult MatchPictures(const Fingerprint& current, const Fingerprint& incoming, const Params& params,
                          const std::atomic<bool>* cancel, const MatchProgressFn& progress);

}  // namespace PictureConform
