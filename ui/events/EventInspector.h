#pragma once
// The Events tab's inspector: the frame every face shares, the single-event
// face's geometry, sections and header. DrawEventsTab (EventsTab.h) draws it.
#include <cstdint>

#include <imgui.h>

// The inspector's colours by role, from the theme.
struct InspectorColors {
    uint32_t weight, intensity, sceneLink, hero, alloy, keywordField, noLibrary, palette, familyButton, sync,
        syncActive;
};
InspectorColors GetInspectorColors();

// What a Bed's inspector says where other shapes have their keywords field.
inline constexpr const char* kBedSourceLine = "Plays the files below, not keywords";

// Geometry of the single-event face, worked out every frame.
struct InspectorGeometry {
    ImVec2 origin;         // P: the panel's top-left on screen
    float width = 0.0f;    // W
    float height = 0.0f;   // H
    float pad = 0.0f;
    float spacing = 0.0f;
    float contentWidth = 0.0f;  // CW
    float frame = 0.0f;    // fh: the side of every square button
    float rightX = 0.0f;   // R
    float secondX = 0.0f;  // R2
    float bottomY = 0.0f;  // B
};
InspectorGeometry ComputeInspectorGeometry(const ImVec2& origin, float width, float height, float basePadding,
                                           float frameHeight);

// The rectangle the panner or EQ area takes, on screen.
void InspectorAreaRect(const InspectorGeometry& g, ImVec2* min, ImVec2* max);

// The two cards below the lines ending at local y top; sceneLine: a Fill or
// Bed event linked to a scene keeps a row for its scene line.
struct InspectorCards {
    ImVec2 firstPos, firstSize, secondPos, secondSize;
    ImVec2 paramRowPos;    // Scatter's parameter row
};
InspectorCards ComputeInspectorCards(const InspectorGeometry& g, float top, bool sceneLine, bool scatter);
