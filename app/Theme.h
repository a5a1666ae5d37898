#pragma once
// The toolkit style made from the theme (the palette and fonts themselves
// live in ui/, where the panels read them).
#include <cstdint>

#include "ui/FontSet.h"
#include "ui/ThemePalette.h"
#include "ui/widgets/FrameSkin.h"

// Copies the current theme into the toolkit's style.
void ApplyImGuiStyle();
// Hands the toolkit's widget frames to the frame-skin painter; every frame.
void InstallFrameSkinHook();
// The darker face of a colour for pressed and recessed surfaces.
uint32_t PressedShade(uint32_t color);
