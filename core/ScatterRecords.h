#pragma once
// The slices and resolved hits a Scatter layer keeps.
#include <cstdint>

// A usable region of one member sound.
struct ScatterSlice {
    int32_t member = 0;     // index of the member in the layer's sources
    float start = 0.0f;     // seconds into the member's file
    float length = 0.0f;    // seconds
    float weight = 0.0f;    // 0..1
};

// Any `panEnd` below this means "same as pan": the hit does not move.
constexpr float kScatterPanEndSameMark = -9.0f;
constexpr float kScatterPanEndSameBelow = -1.5f;

struct ScatterHit {
    float time = 0.0f;          // seconds from the event start
    float sliceStart = 0.0f;    // seconds into the member file
    float sliceLength = 0.0f;
    float gain = 0.0f;
    float pitchRatio = 0.0f;
    float pan = 0.0f;
    float panEnd = kScatterPanEndSameMark;
    uint16_t member = 0;
    float depth = 0.0f;
    float lateralStart = 0.0f;
    float lateralEnd = 0.0f;
    float height = 0.0f;
    int32_t spare = 0;
    float densityGain = 1.0f;
};
