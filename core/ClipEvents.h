#pragma once
// Clip geometry (the region of the pinned file a Clip plays, its rate,
// direction, fades and trims, keeping the sync point on the same source
// moment) and small per-event settings several subsystems read.
#include <string>

#include "core/ProjectModel.h"
#include "core/SyncEvent.h"

constexpr float kClipMinRate = 0.25f;
constexpr float kClipMaxRate = 4.0f;
constexpr float kClipUnknownFileSeconds = 300.0f;  // assumed source when the length is unknown
constexpr float kClipMinSourceSeconds = 0.001f;
constexpr float kClipMinTimelineSeconds = 0.01f;   // shortest clip a trim leaves
constexpr float kClipFadeLimitShare = 0.45f;
constexpr float kPreAlloyDurationTolerance = 0.005f;

// What a clip plays; a value, not stored.
struct ClipRegion {
    float offset = 0.0f;   // source seconds; the lower end also when reversed
    float length = 0.0f;   // source seconds
    float rate = 1.0f;
    float start = 0.0f;    // timeline seconds
    bool reverse = false;
};

struct ClipView {
    ClipRegion region;
    float syncPosition = 0.0f;  // timeline seconds from the clip's start
    float fadeIn = -1.0f;       // as stored, negative automatic
    float fadeOut = -1.0f;
};

// The fades of a clip whose stored fades are automatic (negative): a share of
// its duration, capped.
float ClipAutoFadeIn(float duration);
float ClipAutoFadeOut(float duration);

// The clip's rate: 1 when not finite, else 0.25..4.
float ClipPitchRate(const SyncEvent& event);

// fileSeconds <= 0 means the file's length is unknown.
ClipRegion ClipSourceRegion(const SyncEvent& event, float fileSeconds);
ClipView ClipSourceView(const SyncEvent& event, float fileSeconds);

// Limits explicit fades to 45 % of the clip's duration.
void ClampClipFades(SyncEvent& event, float clipDuration);

// Applies a region with the sync point s seconds into the clip, cutting the
// head when the clip would start before 0. Returns the new duration.
float ClipTrimMath(SyncEvent& event, const ClipRegion& region, float syncPosition);

// Changes rate and direction keeping the source moment at the sync point.
// view may be null.
void SetClipRateAndReverse(SyncEvent& event, float fileSeconds, float rate, bool reverse,
                           const ClipView* view);

// Moves the head or tail by delta timeline seconds (negative extends the
// head, positive the tail) within the source and the timeline limit.
void TrimClipEdge(SyncEvent& event, const ClipRegion& region, float syncPosition, bool head,
                  float delta, float fileSeconds, float timelineLimit);

// The Clip's layer takes the event's place, region and fades while a trim
// drag runs, before the layer is remade from its file on release.
void ClipLayerFollowsEvent(ResultBlock& layer, const SyncEvent& event);

// Pan position: centre front without manual panning. Returns z.
float EventPanGains(const SyncEvent& event, float* x, float* y, float* z);

// Pitch ratio of a shift in semitones; exactly 1 within 0.01 semitones.
double SemitonesToRatio(float semitones);

// Adds a file to the event's pinned list unless it is there; an empty id is
// looked up from the file.
void PinFileToEvent(SyncEvent& event, const std::string& path, const std::string& fileId);

// Whether turning Alloy off can bring the event's earlier layers back.
bool HasRestorablePreAlloy(const ProjectModel& model, int eventIdx);
