#pragma once
// A Bed event's layers in the inspector's first card: one row per file with
// its weight swatch, name, loop and missing marks and a row menu; rows are
// reordered by dragging. And the tool column's "Add Bed Layer".
#include <string>

#include <imgui.h>

#include "core/ProjectModel.h"
#include "core/SyncEvent.h"
#include "edits/BedLayerEdits.h"

struct ProjectContext;

// Whether a row's file is missing, checked on disk at most every 2 s of now
// (seconds); a row with an id asks the file identity cache.
bool BedRowMissing(const std::string& path, const std::string& fileId, double now);
// Empties the row status cache.
void ClearBedRowCache();

// A name cut with "…" until it fits width, between characters.
std::string FitBedLayerName(const std::string& name, float width,
                            float (*measure)(const std::string&) = nullptr);

void DrawBedLayersCard(ProjectContext& ctx, SyncEvent& event, int eventIdx, ImDrawList* drawList, const ImVec2& pos, const ImVec2& size);
// "Add Bed Layer", fh square at screen pos.
void DrawBedAddButton(ProjectContext& ctx, SyncEvent& event, int eventIdx, const ImVec2& pos, float fh);
