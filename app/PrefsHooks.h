#pragma once
// Connects the preferences loader and writer to the owners of the settings.

// Installs every preferences hook; called once at start-up, before the first frame.
void InstallPrefsHooks();
