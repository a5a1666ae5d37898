#pragma once
// The single-event inspector's bottom row: gain, pitch variation, the Fill
// layer or Scatter sound count, the EQ and panner buttons and the bus button,
// with the scene line above it for Fill and Bed events linked to a scene.
#include <cstddef>
#include <cstdint>
#include <string>

#include <imgui.h>

#include "core/SyncEvent.h"
#include "edits/EventLevelEdits.h"

struct ProjectContext;

struct InspectorGeometry;

// The event gain and pitch drag fields' speeds, shared by the single-event
// row and the batch editor; their ranges are the edits'.
inline constexpr float kFieldGainSpeed = 0.1f;
inline constexpr float kFieldPitchSpeed = 0.5f;

// A bus's short name: the initials of two words, of the first, second and
// last of three or more (upper-cased), the first three characters of one
// word, "?" for none; cut to size - 1 characters.
void BusAbbreviation(const char* name, char* buffer, size_t size);

// Routes the open project's event to the bus with that id (-1: its shape's
// home bus) as one undo step; the event is unlocked and the tracks renumbered.
void ApplyBusToEvent(ProjectContext& ctx, int idx, int busId);

// The bus button's face for a bus colour at a share of its alpha (0.55
// resting, 0.75 hovered, 0.45 held); a muted event's at 35 % of that.
uint32_t BusButtonColor(uint32_t busColor, float share, bool muted);

// The bus button fh square at pos in the bus colour with its short name (or
// any label) outlined over it; true when clicked.
bool DrawBusFace(const char* id, const ImVec2& pos, float fh, uint32_t busColor, bool muted, const char* label);

// The Fill layer count shown: the event's, or 3 below 1.
int FillLayersShown(int fillLayers);
// "%d layer" for one, "%d layers" otherwise.
const char* LayerCountFormat(int layers);
// The crossfade's format: "%df" when the long text would not fit width less
// the frame padding on both sides.
std::string CrossfadeFormat(int frames, float width, float framePaddingX);

void DrawBottomRow(ProjectContext& ctx, SyncEvent& event, int eventIdx, const InspectorGeometry& g);
