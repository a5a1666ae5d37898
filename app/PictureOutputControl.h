#pragma once
// The picture toggle and the per-frame upkeep that starts, keeps, moves and
// stops the picture output on a second display, with the snapshot of the
// transport the output follows. Interface thread only.
#include <cstdint>
#include <functional>

#include "video/PictureOutput.h"
#include "video/PictureOutputControlState.h"

struct ProjectContext;

inline constexpr float kPictureToastSeconds = 6.0f;
inline constexpr double kPictureRetryAfterFailure = 5.0;  // seconds after a failed start
inline constexpr double kPictureRetryAfterStop = 1.0;     // seconds after a stop with a message
inline constexpr double kPictureMonitorCheck = 0.5;       // seconds between main-display checks
inline constexpr double kPictureDisplayRefresh = 2.0;     // seconds between display list refreshes


// Whether this platform can place a window on another display; the app
// installs the window system's answer.
std::function<bool()>& PictureOutputSupport();

// The preferred display when eligible, else the largest one not hosting the
// main window; null when there is none.
const PictureDisplay* ChoosePictureDisplay();
// The platform supports it, it is not switched off and a display without
// the main window is known.
bool IsPictureOutputAvailable();
// Snapshots the transport for the output and hands it the video.
void PublishPictureClock(ProjectContext& ctx);
// The picture toggle (V): on, to the next display, off.
void TogglePictureOutput();
// Once per interface frame, after the transport.
void UpdatePictureOutput(ProjectContext& ctx);
