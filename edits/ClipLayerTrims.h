#pragma once
// Dragging the fades and the edges of a Clip's layer in the track area, and
// settling the Clip once the drag lets go.
#include "core/ProjectModel.h"
#include "edits/EditResult.h"

struct AudioMixerState;
struct ProjectContext;

// Fades are drawn and dragged to at most this share of a layer.
inline constexpr float kMaxFadeShare = 0.45f;

// A fade dragged to time t: fade-in from the layer's start, fade-out to its
// end, at most 45 % of the layer. Written to the layer and its Clip event.
float DragClipFade(ResultBlock& layer, SyncEvent& event, bool fadeIn, float t);

// A Clip edge dragged to time t (clamped to the project): the event is
// trimmed within its source file (fileSeconds 0 when not known) and the
// layer follows it.
void DragClipEdge(ResultBlock& layer, SyncEvent& event, bool leftEdge, float t, float fileSeconds,
                  float projectLength);

// The Clip layer at that index, or null when it is gone or not a Clip's.
ResultBlock* ClipLayerAt(ProjectContext& ctx, int layer);

// The layer's fade dragged to t; nothing for a layer that is not a Clip's.
EditResult FadeClipLayer(ProjectContext& ctx, int layer, bool fadeIn, float t, UndoStep undo = UndoStep::Take);
// The layer's edge dragged to t, the Clip trimmed within its file (as far as
// its waveform is known) and inside projectLength; stale bus routings mended.
EditResult TrimClipLayer(ProjectContext& ctx, int layer, bool leftEdge, float t, float projectLength,
                         UndoStep undo = UndoStep::Take);

// After a fade drag: the Clip's layer from its event and the voices' fades.
void SettleClipLayerFade(ProjectContext& ctx, int layer);
// After an edge drag: the Clip's layer from its event and its audio made again.
void SettleClipLayerTrim(ProjectContext& ctx, int layer);
