#pragma once
// The inspector's MATERIAL face: a search of the libraries as the user types,
// with keyword completion, the results to audition, drag or act on, the
// preview trim, and the waveform strip of the selected result.
#include <string>
#include <string_view>

struct ProjectContext;

struct ImDrawList;

constexpr double kFindDebounceSeconds = 0.15;
constexpr float kPreviewTrimMinDb = -24.0f;
constexpr float kPreviewTrimMaxDb = 12.0f;
constexpr float kPreviewTrimSnapDb = 0.5f;
constexpr size_t kElideCacheLimit = 4096;

// Draws the panel as the child "##materialpanel" of the given size at the cursor.
void DrawMaterialPanel(ProjectContext& ctx, ImDrawList* drawList, float width, float height);

// True when the selected event is valid and neither a Clip nor a Bed.
bool HasUsableFindTarget(ProjectContext& ctx);

// The text shortened with "…" to width in the current font, remembered per
// text, width, font and scale.
std::string ElideTextCached(std::string_view text, float width);

// The trim after a drag of dx pixels on a bar of width pixels: clamped, and
// snapped to 0 within half a decibel.
float DragPreviewTrim(float trimDb, float dx, float barWidth);
