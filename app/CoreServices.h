#pragma once
// Connects core and project services to the owners above them: busy-work
// checks, the project context's edit gate and what its undo reaches in the
// interface and the picture, and the ordered worker shutdown. Called once at
// start-up with the window's project.

struct LibraryCollection;
struct ProjectContext;

void InstallCoreServices(ProjectContext& ctx, LibraryCollection* libraries);
