#pragma once

struct ProjectContext;
// Connects the preferences loader and writer to the owners of the settings.

struct LibraryCollection;

// Installs every preferences hook; called once at start-up, before the first
// frame, with the process's library collection.
void InstallPrefsHooks(ProjectContext& ctx, LibraryCollection* libraries);
