#pragma once
// The inspector's drag field for a Scatter event's layer count. Releasing it
// after an edit hands the new count to a busy job that removes unpinned
// layers or adds layers with new library sounds.
#include <cstdint>

#include "core/ProjectModel.h"
#include "core/SyncEvent.h"
#include "edits/ScatterEdits.h"

struct ProjectContext;

struct LibraryCollection;

constexpr float kScatterFieldSpeed = 0.15f;   // layers per pixel dragged

// The library collection the added layers are chosen from; set at start-up.
void SetScatterFieldLibraries(LibraryCollection* libraries);

// "%d layer" for one, "%d layers" otherwise, unless a format is given.
const char* ScatterSoundsFormat(int32_t value, const char* format);

// Draws the field; true when it started the layer-count job. The model is
// the one of the model hooks.
bool ScatterSoundsField(ProjectContext& ctx, SyncEvent& event, int eventIndex, float width, const char* label,
                        const char* format = nullptr);
