#pragma once
#include <cstdint>

struct ProjectContext;
// The start-up steps of the first frames and the frame loop's calls into the
// library, preferences and delivery services. Interface thread only.
struct LibraryCollection;

// Once, before the first frame: routes stored file references into the file
// identity cache and connects the preferences to the owners of the settings.
void InstallStartupHooks(ProjectContext& ctx, LibraryCollection* collection);

inline constexpr int64_t kUpdateCheckIntervalSeconds = 86400;

// Whether the daily update check is due at now (seconds since 1970).
bool UpdateCheckDue(bool enabled, int64_t now, int64_t lastCheck);

// First frame: "library", "prefs", "recovery" and "locations", in this
// order, each inside its guard; then an empty, unnamed project takes the
// default track layout, the engine takes the preferred sample rate, and the
// daily update check starts when due.
void RunFirstFrameStartupSteps(ProjectContext& ctx, LibraryCollection& collection);
// Third frame: "migrate", "demo", "recipes", "chains" and "recents".
void RunLaterStartupSteps();

// At the start of a drawn frame: saves the preferences when another thread
// asked for it.
void SavePrefsWhenRequested();

// Early in each frame: the start-up steps due now, the launcher decision
// once the later steps have run and, from the third frame on, the library
// folders waiting for a scan.
void StepStartupFrame(ProjectContext& ctx, LibraryCollection& collection);

constexpr double kPrefetchBeforeSeconds = 1.0;
constexpr double kPrefetchAfterPlayingSeconds = 6.0;
constexpr double kPrefetchAfterStoppedSeconds = 2.0;
// Once per drawn frame, in the engine upkeep, and from the idle tick while
// no frame is drawn: the pages around the play position (not while busy work
// runs), the page-cache trim and the decoded-audio caches' expiry.
void StepSourceCachesFrame(ProjectContext& ctx);

// The streaming window over the project's layers, while the engine is ready
// and neither busy work nor an export runs (they change or read the voices).
void StepStreamingWindow(ProjectContext& ctx, bool hold);
