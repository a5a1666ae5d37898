#pragma once
// One layer clip of the track area: its body, the level of what it plays
// shaped by its fades, and the fade marks. Stable clips replay recorded
// geometry instead of sampling again.
#include <cstdint>
#include <vector>

#include <imgui.h>

#include "edits/ClipLayerTrims.h"  // kMaxFadeShare
#include "engine/OverviewLevels.h"

// Layers this narrow on screen are one plain rectangle.
inline constexpr float kPlainClipWidth = 4.0f;

// The level gain at fraction m of a layer: a linear fade-in over fadeIn and
// a quadratic fade-out over fadeOut (both fractions of the layer).
// A level never draws thinner than this share, and a full level fills this share of the height each side.
constexpr float kMinHalfLevel = 0.02f;
constexpr float kHalfHeightShare = 0.44f;
// A layer body's alpha before any fade of the view.
inline int LayerBodyAlpha(bool muted, bool selected) { return muted ? 40 : (selected ? 255 : 230); }
// The filled level between two outlines, as every waveform in the track area draws it.
void DrawWaveformEnvelope(ImDrawList* drawList, const ImVec2* upper, const ImVec2* lower, int n, uint32_t colour,
                          bool muted, float alpha = 1.0f);
float WaveformFadeGain(float m, float fadeIn, float fadeOut);
// A Clip layer's gain at tm seconds into it: linear fades on both sides.
float ClipFadeGain(float tm, float duration, float fadeIn, float fadeOut);

// The source level under one pixel column of a Clip layer, the column
// spanning t0..t1 seconds into the layer: the largest peak of the file's
// bins the column reads, backwards from the section's end when reversed.
struct ClipSourceSpan {
    float sourceOffset = 0.0f, sourceDuration = 0.0f, duration = 0.0f;
    bool reversed = false;
};
float ClipColumnLevel(const std::vector<float>& peaks, float fileSeconds, const ClipSourceSpan& span, float t0,
                      float t1);

struct LayerWaveformStyle {
    uint32_t colour = 0;      // body, alpha replaced
    uint32_t waveform = 0;    // level fill and outlines
    uint32_t fadeShade = 0;
    bool muted = false;
    bool selected = false;
    float alpha = 1.0f;       // the animation's fade
};

// Draws the clip x..x+w, y..y+h; levels (count values 0..1 across the whole
// layer) may be null; u0..u1 is the part of the layer shown; fades are
// fractions. contentKey 0 hashes the levels for the cache.
void DrawLayerWaveform(ImDrawList* drawList, ImVec2 pos, ImVec2 size, const LayerWaveformStyle& style,
                       const float* levels, int count, float fadeIn, float fadeOut, float u0, float u1,
                       uint64_t contentKey);
// The same over a voice's coded overview, whose contentKey is never 0; its
// codes are read only when the clip is sampled afresh.
void DrawLayerWaveform(ImDrawList* drawList, ImVec2 pos, ImVec2 size, const LayerWaveformStyle& style,
                       const OverviewLevels& levels, float fadeIn, float fadeOut, float u0, float u1,
                       uint64_t contentKey);
// Forgets every recorded waveform: the next frames sample afresh.
void ClearLayerWaveformCache();
// Waveforms sampled afresh (not replayed) over the process.
int64_t& WaveformRecomputes();
