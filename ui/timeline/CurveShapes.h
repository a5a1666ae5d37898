#pragma once
// The shapes the curve lanes and the curve cards draw from an event's
// 256-point curves: a filled area coloured by weight or a faint band with a
// line, the coverage strip, and the weight-coloured polyline.
#include <cstdint>

#include <imgui.h>

#include "core/SyncEvent.h"

// The shape over x0..x1 (clipped to clipLeft..clipRight) in the lane
// [top, top + height]: curve × scale + offset, clamped 0..1. filled: area in
// weight colours (colour unused); else a band and line in colour. alpha
// scales every alpha. A strip of stripLength values is drawn at stripX + 3.
void DrawCurveShape(ImDrawList* drawList, const EventCurve& curve, float x0, float x1, float top, float height,
                    float clipLeft, float clipRight, uint32_t colour, bool selected, float scale, float offset,
                    bool filled, float alpha, const float* strip, int stripLength, float stripX);
// The same through the curve-shape draw cache when 8 or more pixels show.
void DrawCurveShapeCached(ImDrawList* drawList, const EventCurve& curve, float x0, float x1, float top, float height,
                          float clipLeft, float clipRight, uint32_t colour, bool selected, float scale, float offset,
                          bool filled, float alpha, const float* strip, int stripLength, float stripX);
// The coverage strip: 20 rows of bars, the bottom row the lowest bin.
void DrawMiniWaveform(ImDrawList* drawList, float x, float top, float height, float width, const float* values,
                      int count, float alpha);
// A polyline coloured point by point by the weight ramp, at baseAlpha × alpha.
void DrawWeightCurve(ImDrawList* drawList, const ImVec2* points, const float* values, int count, float alpha,
                     float thickness, float baseAlpha);
