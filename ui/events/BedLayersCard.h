#pragma once
// A Bed event's layers in the inspector's first card: one row per file with
// its weight swatch, name, loop and missing marks and a row menu; rows are
// reordered by dragging. And the tool column's "Add Bed Layer".
#include <string>

#include <imgui.h>

#include "core/ProjectModel.h"
#include "core/SyncEvent.h"

// Moves layer `from` to the gap `target` (0..count) in every parallel list
// that holds it. False when it lands where it was.
bool MoveBedLayer(SyncEvent& event, int from, int target);
// Erases layer r from pinnedFiles and, where they hold it, the parallel lists.
void RemoveBedLayer(SyncEvent& event, int r);
// Turns looping of layer r on or off, first making the loop list as long as
// the layer list.
void ToggleBedLayerLoop(SyncEvent& event, int r);
// Layer r plays another file.
void ReplaceBedLayer(SyncEvent& event, int r, const std::string& path, const std::string& fileId, float weight);
// The event's layers brought in step with its lists, in the model and the engine.
void RefreshBedEvent(ProjectModel& model, int eventIdx);

// Whether a row's file is missing, checked on disk at most every 2 s of now
// (seconds); a row with an id asks the file identity cache.
bool BedRowMissing(const std::string& path, const std::string& fileId, double now);
// Empties the row status cache.
void ClearBedRowCache();

// A name cut with "…" until it fits width, between characters.
std::string FitBedLayerName(const std::string& name, float width,
                            float (*measure)(const std::string&) = nullptr);

void DrawBedLayersCard(SyncEvent& event, int eventIdx, ImDrawList* drawList, const ImVec2& pos, const ImVec2& size);
// "Add Bed Layer", fh square at screen pos.
void DrawBedAddButton(SyncEvent& event, int eventIdx, const ImVec2& pos, float fh);
