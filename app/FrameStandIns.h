#pragma once
// Thin stand-ins for frame services and start-up targets that have not been
// built yet. Each only notes that it ran, so the frame order can be checked;
// a real implementation replaces its stand-in here.
#include <string>
#include <vector>

// The names of the stand-ins called, in call order.
std::vector<std::string>& StandInCalls();

// Whether the interface counts as active this frame.
void UpdateInterfaceActivity();
// The demo content; not forced at start-up.
void InstallDemoContent(bool force);
// The daily update check and its result.
void StartUpdateCheck();
void ApplyUpdateCheckResult();
// Per-frame event render services.
void ProcessPendingEventCache();
void RenderEventAfterEdit();
void ServicePendingEventRender();
// Per-frame picture conform and spatial upkeep.
void PollPictureConform();
void ConformFrameHousekeeping();
void SpatialLayoutUpkeep();
// The Trace tab's keys apply (the tab shows and holds trace data).
bool TraceKeysApply();
// Moves the playhead to the previous (-1) or next (+1) conform mark.
void StepToConformMark(int direction);
// Every frame, after the first group of command handlers.
void AudioFocusUpkeep();
