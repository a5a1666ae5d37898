#pragma once
// The Events tab's list column: the scenes bar that picks, adds, renames and
// deletes scenes, and every event grouped by folder and ordered by time,
// with group headers and the layer rows of one expanded event.
#include <cstdint>
#include <map>
#include <string>
#include <vector>

#include <imgui.h>

#include "core/ProjectModel.h"

struct ProjectContext;

struct EventListGroup {
    std::string name;          // the members' folder; empty for events without one
    std::vector<int> members;  // in display order
    float time = 0.0f;         // of the first member
};

// What the groups depend on: the scene filter and, in display order, each
// event's index, time and folder.
uint64_t EventListGroupKey(const std::vector<SyncEvent>& events, const std::vector<int>& order,
                           const SceneMarker* scene);
// The events of order (inside the scene when one is given) by folder, the
// groups by the time of their first member, those without a time last.
std::vector<EventListGroup> BuildEventListGroups(const std::vector<SyncEvent>& events, const std::vector<int>& order,
                                                 const SceneMarker* scene);

// Draws the scenes bar and the list at the cursor, width wide, down to
// bottom (screen y) less the margin.
void DrawEventList(ProjectContext& ctx, float width, float bottom);

// "Delete Group": the members with their layers, as one undo step; nothing
// while the edit gate refuses.
void DeleteEventListGroup(ProjectContext& ctx, const std::vector<int>& members);

// Where the last frame drew its controls (screen centres), by name: "row N",
// "menu N", "header NAME", "link NAME", "options NAME", "dropzone", "scadd",
// "scren", "scdel", and per layer L "prev L", "next L", "mute L", "like L",
// "ban L", "swap L", "name L", "band L R".
const std::map<std::string, ImVec2>& EventListSpots();
