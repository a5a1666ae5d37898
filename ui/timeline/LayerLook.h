#pragma once
// How a layer clip of the track area is coloured: its body colour by weight,
// kind, group and mute, the outline drawn around it and the pulse of the
// layer auditioned alone. Pure colour arithmetic.
#include <cstdint>

struct ThemePalette;

struct LayerColourFacts {
    bool colorByWeight = false;  // the preference
    float weight = -1.0f;        // the layer's weight as shown, -1 unknown
    bool clip = false;           // the layer of a Clip event
    bool muted = false;          // the layer or its event
    uint32_t groupColour = 0;    // of the group the layer is drawn in
};
// The layer's body colour (alpha is the drawing's).
uint32_t LayerColour(const LayerColourFacts& facts, const ThemePalette& palette);

// The outline: the colour brightened until its strongest channel is 240,
// then each channel moved 15 % toward their average; opaque.
uint32_t LayerOutlineColour(uint32_t colour);
inline constexpr float kLayerOutlineThickness = 1.5f;
inline constexpr int kLayerOutlineAlpha = 220;

// The alpha of the auditioned layer's outline at interface time t seconds.
int SoloPulseAlpha(double seconds);
inline constexpr float kSoloOutlineThickness = 2.0f;
