#pragma once

struct ProjectContext;
// The frame's driving of busy work: starts the worker, passes Escape on as
// a cancel request, winds finished work up and runs its continuation; and
// the same for the background export.

constexpr double kBusyDoneHoldSeconds = 0.8;    // 100 % stays up this long
constexpr float kBusyFailureToastSeconds = 12.0f;

// Once per frame on the interface thread, with the frame's clock: passes
// Escape on as a cancel request, winds finished work up, and starts the
// worker (a build at once, other work once the frame behind the overlay has
// been captured). True while modal work shows its overlay: nothing else of
// the interface is drawn then.
bool DriveBusyWork(ProjectContext& ctx, double now, bool escapePressed);

// When no busy work or trace analysis runs: joins a worker that has ended.
void JoinFinishedBusyThread();

// After the frame's capture while one is pending: a texture ends the request
// and becomes the overlay's background; none leaves it for the next frame.
void PublishFrameSnapshot(void* texture);

// Once per frame: reports an export failure, and closes a finished export's
// thread and runs its continuation 0.8 s after done was first seen.
void DriveBackgroundExport(double now);
