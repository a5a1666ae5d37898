#pragma once
// The mixer's reverb card: the switch, one "space" control that blends five
// named spaces, the room drawing and six knobs. It writes the engine's
// reverb settings directly; nothing here saves or takes an undo snapshot.
#include <imgui.h>

#include "core/ReverbParams.h"

struct ProjectContext;

inline constexpr int kReverbSpaceCount = 5;

struct ReverbSpacePreset {
    const char* name;
    float size, decay, damping, preDelay, diffusion, modulation;
};
const ReverbSpacePreset& ReverbSpace(int row);

// Sets the six parameters from macro: linear between the two neighbouring
// spaces (macro 0 is the first, 1 the last).
void ApplyReverbMacro(ReverbParams& params, float macro);
// "Room  30%" while enabled, "Off" while not; the name is that of the
// nearest space.
void FormatReverbSpaceLabel(const ReverbParams& params, char* out, int size);

// Where the last frame put the controls (screen coordinates).
struct ReverbCardPlaces {
    ImVec2 knobCentre[6];
    float knobRadius = 0.0f;
    ImVec2 spaceMin, spaceSize;
};
const ReverbCardPlaces& LastReverbCardPlaces();

// The card in the rectangle (x0, y0) - (x0 + w, y0 + h) of the current window.
void DrawReverbSection(ProjectContext& ctx, ImDrawList* drawList, const ImVec2& min, const ImVec2& size);
