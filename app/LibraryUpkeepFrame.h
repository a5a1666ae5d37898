#pragma once

struct ProjectContext;
// The frame loop's share of library upkeep: a relink waiting to be finished,
// the missing-sources list and the weights of chosen files.
struct LibraryCollection;
struct ProjectModel;

// Routes the upkeep's calls to the engine, the build and the interface state.
void InstallLibraryUpkeepHooks(ProjectContext& ctx);

// Once per frame on the interface thread.
void StepLibraryUpkeepFrame(ProjectModel& model, LibraryCollection& collection);
