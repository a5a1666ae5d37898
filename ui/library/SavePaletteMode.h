#pragma once
// Save Palette mode of the library tab: the files the project uses, grouped
// by the recipe of the event that uses them, ticked and saved as a new
// palette library. Interface thread, except the palette's building.
#include <string>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include <imgui.h>

#include "ui/library/LibraryTabState.h"

struct LibraryCollection;
struct ProjectModel;

inline constexpr const char* kUnassignedGroupName = "Unassigned";
inline constexpr const char* kSavingPaletteText = "Saving the palette\xE2\x80\xA6";

// Groups being collected: the paths taken so far and each group's position.
struct PaletteCollector {
    std::vector<PaletteGroup> groups;
    std::unordered_set<std::string> seen;
    std::unordered_map<std::string, size_t> groupIndex;
};

// Adds the path (once over all groups) to the group of the event's recipe,
// or to "Unassigned".
void AddPaletteSource(PaletteCollector& collector, const ProjectModel& model, const std::string& path,
                      int eventIndex);
// Every file the layers, then the events, refer to, grouped; the unassigned
// group named after its most common sound words.
std::vector<PaletteGroup> CollectPaletteGroups(const ProjectModel& model);
// The three most counted sound words of the file names, or "Project Sounds".
std::string UnassignedGroupName(const std::vector<std::string>& paths);
// "A", "A + B", "A + 2 more" or "".
std::string PaletteNameFor(const std::vector<std::string>& names);
// The file count of the checked groups.
int CheckedPaletteFiles(const std::vector<PaletteGroup>& groups);

// Takes a pending Save Palette request: collects the groups and turns the
// mode on, or says there is nothing to save.
void ServeSavePaletteRequest(LibraryTabState& state, const ProjectModel* model);
// The heading, Cancel and Save at panel coordinates, and the group list in
// the list region below them, width wide.
void DrawSavePaletteMode(LibraryTabState& state, LibraryCollection& collection, ImDrawList* dl,
                         const ImVec2& panelMin, float width, float listHeight);
// The footer's "%d file%s selected" line.
void DrawSavePaletteFooter(ImDrawList* dl, const LibraryTabState& state, const ImVec2& at, float footerHeight);
// Save: refused while busy (the mode stays), else the checked groups' files
// become a palette on the busy-work thread and the mode ends.
void SavePaletteFromGroups(LibraryTabState& state, LibraryCollection& collection);
