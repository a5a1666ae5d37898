#pragma once

struct ProjectContext;
// The frame driver's per-frame services, grouped by their place in the
// frame: before busy work is driven, right after it, and the engine upkeep.
struct LibraryCollection;

// Event renders waiting for the frame and the save after a collect.
void StepEventRenderServices(ProjectContext& ctx);

// The engine's cache rebuild step, the picture conform's poll and upkeep,
// and the spatial layout's upkeep.
void StepCacheAndConformServices(ProjectContext& ctx);

// After busy work: joins a finished worker, winds up a finished export,
// pumps the library scans (now: interface clock seconds) and keeps the
// library upkeep going.
void StepAfterBusyWork(ProjectContext& ctx, LibraryCollection& collection, double now);

// The engine's upkeep: the delivery fit's adoption, the transport clock with
// the source caches and the streaming window, and the output device.
void StepEngineUpkeep(ProjectContext& ctx, float frameSeconds);
