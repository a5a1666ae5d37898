#pragma once
// Editing layers in the track area: the fill chunk under the mouse, the fade
// and edge handles of Clip layers (their drags are edits/ClipLayerTrims),
// and auditioning one layer alone.
#include <cstdint>
#include <vector>

#include "core/ProjectModel.h"

struct AudioMixerState;
struct UIState;

// The fill chunk at fraction u of the layer (clamped, NaN as 0) with its
// start and end fractions; -1 without chunks or length.
int FillChunkAt(const ResultBlock& layer, float u, float* start, float* end);
// The start and end fractions of chunk k; false outside the chunks.
bool FillChunkSpan(const ResultBlock& layer, int k, float* start, float* end);

// The fill chunk to highlight on a selected Fill or Bed layer's block
// (left..right): while the layer menu is open, the chunk it was opened on
// (only on that layer); else the chunk under the mouse. False when none or
// when the span on screen is 1 px or less; x0..x1 is clipped to the block.
struct ChunkHighlightAsk {
    int layer = -1;          // this layer's index
    bool menuOpen = false;   // the layer menu is open
    int menuLayer = -1, menuChunk = -1;
    bool mouseInside = false;
    float mouseX = 0.0f;
};
bool FillChunkHighlight(const ResultBlock& layer, const ChunkHighlightAsk& ask, float left, float right, float* x0,
                        float* x1);

enum class ClipHandle { None, FadeIn, FadeOut, LeftEdge, RightEdge };
// Clips this narrow or narrower have no handles.
inline constexpr float kClipHandleMinWidth = 12.0f;

// What the mouse at (mx, my) grabs on a Clip layer drawn left..right in a row
// from top, h tall, whose fades are fadeIn and fadeOut seconds of duration.
ClipHandle ClipHandleAt(float left, float right, float top, float h, float duration, float fadeIn, float fadeOut,
                        float mx, float my);

// Where a layer was drawn this frame, for the mouse.
struct LayerBox {
    int layer = -1;
    float left = 0.0f, right = 0.0f, top = 0.0f, height = 0.0f;
};

// A marquee released from (x0, y0) to (x1, y1): wider or taller than 5 px it
// selects the events of the layers it touches (grown to linked groups unless
// keepAlone) and shows the Events tab; smaller, it clears the selection.
void EndLayerMarquee(UIState& ui, const ProjectModel& model, const std::vector<LayerBox>& boxes, float x0,
                     float y0, float x1, float y1, bool keepAlone);

// Ctrl-click: the layer alone plays from its start, playback starting when
// stopped; on the layer already auditioned, only the audition stops.
void ToggleLayerSolo(UIState& ui, AudioMixerState& mixer, const ProjectModel& model, int layer);
