#pragma once
// The square surround panner: a top view of a five-speaker room with the pan
// position as a puck to drag, speaker glyphs that light with the gain each
// would get and snap the puck to themselves, and an optional height fader at
// the right. It only reads the position it is given; changes go out through
// the callbacks, each press one undo step.
#include <array>
#include <cstdint>
#include <functional>

#include <imgui.h>

#include "edits/EditResult.h"

constexpr int kPannerSpeakers = 5;
// L, C, R, Ls, Rs in drawing order; y 1 is the front.
struct PannerSpeaker {
    const char* name;
    float x, y;
};
extern const PannerSpeaker kPannerSpeakerList[kPannerSpeakers];

// Gains of the five speakers for a position (each clamped to -1..1, a value
// that is not a number counting as -1); their squares sum to 1.
std::array<float, kPannerSpeakers> PannerSpeakerGains(float x, float y);

// Where the square and the puck go for a widget centred on centre with
// radius radius; the fader shifts the square left.
struct PannerGeometry {
    ImVec2 centre;          // the square's centre
    float half = 0.0f;      // the square's half-size
    float glyph = 0.0f;     // g
    float puckBase = 0.0f;  // q
    ImVec2 puck;            // the puck's centre
    float puckRadius = 0.0f;
    ImVec2 shadow;          // the drop shadow's centre
    float shadowRadius = 0.0f;
};
PannerGeometry ComputePannerGeometry(const ImVec2& centre, float radius, bool hasFader, float panX, float panY,
                                     float height);

// The centre of a speaker glyph (and of its click area).
ImVec2 PannerSpeakerCentre(const PannerGeometry& geo, int speaker);

struct SpacePannerInput {
    uint32_t eventColor = 0;
    ImVec2 centre;
    float radius = 0.0f;
    const char* id = "##spacepan";
    float panX = 0.0f, panY = 1.0f, height = 0.0f;
    // A press's first call takes the undo step, the drag's later calls continue it.
    std::function<void(float, float, UndoStep)> onSetPan;
    std::function<void()> onReset;
    std::function<void(float, UndoStep)> onSetHeight;  // empty: no fader
    uint32_t fillColor = 0;                  // 0: the event colour
};

// Draws the widget into the current window; true while the mouse is over
// the square.
bool DrawSpacePanner(const SpacePannerInput& in);
// A pan coordinate kept within -1..1; a non-number counts as -1.
float PanOrLeft(float v);
