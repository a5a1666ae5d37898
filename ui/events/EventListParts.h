#pragma once
// Shared by the event list's files: its group headers and the layer rows.
#include <string>

#include <imgui.h>

#include "ui/events/EventList.h"

struct ProjectContext;

// The drag of event rows onto group headers and the space under the list.
inline constexpr const char* kEventToFolderPayload = "EVENT_TO_FOLDER";

void NoteEventListSpot(const std::string& name, const ImVec2& centre);
// The same for the centre of the last item drawn.
void NoteEventListItemSpot(const std::string& name);

// The group's header row at the cursor; true when the group's members are
// drawn, false when it is collapsed. Sets stop when the events changed.
bool DrawEventGroupHeader(ProjectContext& ctx, const EventListGroup& group, float rowWidth, float baseRowHeight, bool* stop);

// b: the height of one layer or band row.
float LayerRowUnit();
// The height the layer rows of the event take.
float ExpandedLayersHeight(ProjectContext& ctx, int eventIdx);
// The expanded event's layer rows at the cursor, rowWidth wide.
void DrawLayerRows(ProjectContext& ctx, int eventIdx, float rowWidth);
// Stops a layer audition started from the list.
void StopLayerAudition(ProjectContext& ctx);
// Hands a finished band render to the preview player and reaps band threads.
void ServiceBandAudition(ProjectContext& ctx);
