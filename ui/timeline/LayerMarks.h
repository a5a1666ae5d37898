#pragma once
// The marks over a layer clip: where a Fill or Bed layer's chunks join (a
// cross over each join's crossfade) and where other layers' pieces start
// (a tick). Only marks in the visible part of the clip are returned.
#include <vector>

struct LayerMark {
    float left = 0.0f, right = 0.0f;  // a tick has left == right
};

// times and lengths: n fractions of the clip, times ascending; the clip is
// x0 .. x0 + width, visible from visLeft to visRight.
std::vector<LayerMark> LayerMarksInView(const float* times, const float* lengths, int n, float x0, float width,
                                        float visLeft, float visRight, bool chunks);
// Chunk crosses fade in as the chunks get room: 0 crowded .. 1.
float ChunkMarkStrength(float width, int n);
// Marks show on clips whose visible part is wider than this.
inline constexpr float kMarksMinVisibleWidth = 20.0f;
