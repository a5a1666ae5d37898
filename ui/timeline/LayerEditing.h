#pragma once
// Editing layers in the track area: the fill chunk under the mouse, the fade
// and edge handles of Clip layers and their drags, and auditioning one
// layer alone.
#include <cstdint>

#include "core/ProjectModel.h"

struct AudioMixerState;
struct UIState;

// The fill chunk at fraction u of the layer (clamped, NaN as 0) with its
// start and end fractions; -1 without chunks or length.
int FillChunkAt(const ResultBlock& layer, float u, float* start, float* end);
// The start and end fractions of chunk k; false outside the chunks.
bool FillChunkSpan(const ResultBlock& layer, int k, float* start, float* end);

enum class ClipHandle { None, FadeIn, FadeOut, LeftEdge, RightEdge };
// Clips this narrow or narrower have no handles.
inline constexpr float kClipHandleMinWidth = 12.0f;

// What the mouse at (mx, my) grabs on a Clip layer drawn left..right in a row
// from top, h tall, whose fades are fadeIn and fadeOut seconds of duration.
ClipHandle ClipHandleAt(float left, float right, float top, float h, float duration, float fadeIn, float fadeOut,
                        float mx, float my);

// A fade dragged to time t: fade-in from the layer's start, fade-out to its
// end, at most 45 % of the layer. Written to the layer and its Clip event.
float DragClipFade(ResultBlock& layer, SyncEvent& event, bool fadeIn, float t);

// Ctrl-click: the layer alone plays from its start, playback starting when
// stopped; on the layer already auditioned, only the audition stops.
void ToggleLayerSolo(UIState& ui, AudioMixerState& mixer, const ProjectModel& model, int layer);
