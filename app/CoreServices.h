#pragma once
// Connects core and project services to the owners above them: busy-work
// checks, the undo history's model, locks and picture, and the ordered
// worker shutdown. Called once at start-up.

struct LibraryCollection;

void InstallCoreServices(LibraryCollection* libraries);
