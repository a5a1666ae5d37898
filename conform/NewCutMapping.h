#pragma once
// Times of the old picture carried into the new cut: where one old frame
// lands, where an event lands and which conform flags it earns, where In and
// Out land, how a scene falls apart into pieces of the new picture, how a
// span is laid across such a piece and how a curve follows it.
//
// Old times are timeline seconds of the old picture (old frame = (time - old
// offset) x fps), new times those of the new picture.
#include <cstdint>
#include <vector>

#include "conform/PictureMatch.h"

// Conform flags of an event (SyncEvent::conformFlags).
enum ConformFlag : int32_t {
    ConformAcrossEdit = 0x1,       // runs across a changed edit
    ConformRetimed = 0x2,          // its shot was replaced at a different length
    ConformNearStill = 0x4,        // timing uncertain in a near-still shot
    ConformOtherTake = 0x8,        // the action may differ
    ConformReplaced = 0x10,        // its shot was replaced
    ConformOutsidePicture = 0x20,  // outside the old picture
    ConformReused = 0x40,          // its picture appears more than once
    ConformRemoved = 0x80,         // its picture was removed
    ConformEdlDisagrees = 0x100,   // the EDL says otherwise
    ConformSceneSplit = 0x200,     // its scene was split by the new cut
};

// Frames per second of the match; 0 when it has no denominator.
double MatchFps(const PictureConform::MatchResult& match);

// A region old material can move with: owned matched frames, or a shot
// replaced in place.
bool IsSolidRegion(const PictureConform::MatchRegion& region);

enum FrameMappingHow : int32_t {
    FrameMatched = 0,   // in a matched region
    FrameShifted = 1,   // in another region, shifted by its offset
    FrameRetimed = 2,   // in a replaced-and-retimed region
    FrameNotShown = 3,
};

struct FrameMapping {
    int32_t how = FrameNotShown;
    double newFrame = 0.0;
    int32_t region = -1;
    uint8_t ambiguous = 0;
    uint8_t suspect = 0;
    uint8_t large = 0;
};

struct SpanMapping {
    bool removed = false;
    double newFrame = 0.0;   // new place of the sync frame
    double shift = 0.0;      // frames added to every frame of the span
    int32_t flags = 0;       // ConformFlag bits
    int32_t region = -1;     // region that decided, -1 none
    int32_t removedSpan = -1;  // index into match.removed holding the sync frame
};

// One stretch of a time map. An entry that is not same-timing with
// oldStart == oldEnd holds one old instant over its new time.
struct PieceMapEntry {
    double newStart = 0.0;
    double newEnd = 0.0;
    bool sameTiming = false;
    double oldStart = 0.0;
    double oldEnd = 0.0;
};

// A piece of a scene in the new picture; times are absolute timeline seconds.
struct ScenePiece {
    double start = 0.0;
    double end = 0.0;
    int32_t frames = 0;  // new frames held, gaps not counted
    std::vector<PieceMapEntry> entries;
};

// A span laid across a piece: times relative to the span's new start (new)
// and old start (old).
struct EventPieceMap {
    std::vector<PieceMapEntry> entries;
    double newStart = 0.0;
    double newLength = 0.0;
};

FrameMapping MapFrameThroughChanges(const PictureConform::MatchResult& match, double oldFrame);

// The new frame at which the old frames of span were taken out: the end of
// the region showing the old frame just before it, or 0.
int32_t RemovedSpanNewFrame(const PictureConform::MatchResult& match, const PictureConform::FrameSpan& span);

// syncFrame, startFrame and endFrame are old frames.
SpanMapping MapSpanThroughMatch(const PictureConform::MatchResult& match, double syncFrame, double startFrame,
                                double endFrame, const PictureConform::Params& params);

// False when nothing of the work area is shown in the new picture; newIn and
// newOut are then untouched.
bool MapWorkAreaThroughMatch(const PictureConform::MatchResult& match, double fps, double oldOffset,
                             double newOffset, double in, double out, double& newIn, double& newOut);

// Empty when nothing of the scene is shown.
std::vector<ScenePiece> ScenePiecesInNewPicture(const PictureConform::MatchResult& match, double oldOffset,
                                                double newOffset, double sceneIn, double sceneOut);

// The span [spanStart, spanStart + spanLength) of a scene that ran from
// sceneIn to sceneOut, laid across one of the scene's pieces.
EventPieceMap BuildEventPieceMap(const ScenePiece& piece, double sceneIn, double sceneOut, double spanStart,
                                 double spanLength);

// Appends entry to map, holding a same-timing entry inside the span's old
// length.
void AddPieceMapEntry(std::vector<PieceMapEntry>& map, const PieceMapEntry& entry, double spanLength);

// Resamples a curve of n points spread over oldLength through a relative
// map to newLength. dst may be src.
void ResampleCurveThroughMap(const float* src, float* dst, int n, double oldLength,
                             const std::vector<PieceMapEntry>& map, double newLength);
