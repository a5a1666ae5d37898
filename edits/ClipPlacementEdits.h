#pragma once
// Audio files placed on the timeline as Clip events, from the facts read of
// them off the interface thread.
#include "edits/EditResult.h"

struct AudioMixerState;
struct ClipSourceFacts;
struct ProjectContext;
struct ProjectModel;

constexpr float kPlacedClipDuration = 2.0f;
constexpr float kPlacedClipMinDuration = 0.1f;

// A stretch of the file to play, chosen before the clip is placed.
struct ClipTrim {
    float offset = 0.0f;    // seconds into the file
    float duration = 0.0f;  // seconds of the file
    float fade = 0.0f;      // fade in and out, seconds
};

// Appends one locked Clip event playing the file (or the trimmed stretch of
// it) at time (seconds, at least 0), with its layer built from the file's
// facts, its waveform asked for and its length taken from the layer; returns
// its index. Its bounce source comes from the facts when they carry one; only
// facts read without it leave the provenance lookup to run here.
int AppendClipEvent(ProjectContext& ctx, const ClipSourceFacts& facts, float time,
                    const ClipTrim* trim = nullptr);

// The Clip appended as above and the stale bus routings mended; select names it.
EditResult PlaceClip(ProjectContext& ctx, const ClipSourceFacts& facts, float time,
                     const ClipTrim* trim, UndoStep undo = UndoStep::Take);
