#pragma once
// The start-up steps of the first frames and the frame loop's calls into the
// library, preferences and delivery services. Interface thread only.
struct LibraryCollection;

// Once, before the first frame: routes stored file references into the file
// identity cache and connects the preferences to the owners of the settings.
void InstallStartupHooks(LibraryCollection* collection);

// Which start-up steps have run; the counter stops at 2 (the third frame).
struct StartupFrameState {
    bool firstStepsDone = false;
    bool laterStepsDone = false;
    int frameCounter = 0;
};

StartupFrameState& GetStartupFrameState();

// "library", "locations", "prefs" and "recovery", in this order, each inside its guard;
// then an empty, unnamed project takes the track layout of the bus template
// the preferences chose.
void RunFirstFrameStartupSteps(LibraryCollection& collection);
// "recents".
void RunLaterStartupSteps();

// At the start of a drawn frame: saves the preferences when another thread
// asked for it.
void SavePrefsWhenRequested();

// Early in each frame: the start-up steps due now and, from the third frame
// on, the library folders waiting for a scan.
void StepStartupFrame(LibraryCollection& collection);

// After busy work and the export are wound up: the library scan pump (now is
// the interface clock in seconds), the library upkeep (relinks, missing
// sources, chosen files' weights), the adoption of a finished delivery fit
// and the source caches' upkeep.
void StepLibraryAndEngineFrame(LibraryCollection& collection, double now);

constexpr double kPrefetchBeforeSeconds = 1.0;
constexpr double kPrefetchAfterPlayingSeconds = 6.0;
constexpr double kPrefetchAfterStoppedSeconds = 2.0;
// Once per drawn frame, last in StepLibraryAndEngineFrame: the pages around
// the play position (not while busy work runs), the page-cache trim and the
// decoded-audio caches' expiry.
void StepSourceCachesFrame();
