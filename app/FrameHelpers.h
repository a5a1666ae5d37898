#pragma once
// Small routines the frame driver and the window content share: how far the
// picture trails the engine, the Audio Focus zoom, the launcher's file dates
// and the driver settings call.
#include <cstdint>
#include <set>
#include <string>
#include <vector>

struct ProjectContext;

struct SyncEvent;

// The device's own latency: frames at the stream rate (48 kHz when unknown).
double DeviceLatencySeconds(int latencyFrames, int streamRate);
// The A/V sync preference plus the device latency: the picture is shown and
// sought this far behind the engine's position.
double OutputLatencySeconds();
// The program's output holder is there but no stream is open: nothing pulls
// the engine, so the transport keeps its own time. False while the holder is
// away (not made yet, or reopening a device).
bool NoAudioOutput();
inline constexpr const char* kNoAudioOutputText = "No audio output";

// Fits the view around the selected events (all events when none is
// selected) with a margin; false, leaving the view alone, when they cover
// no time.
bool AudioFocusZoom(const std::vector<SyncEvent>& events, const std::set<int32_t>& selected, float projectLength,
                    float* viewStart, float* viewSpan);
// The same on the open project and the timeline's view.
bool AudioFocusZoom(ProjectContext& ctx);

// The file's last write as "Mar 04, 2026  14:05", read once per path and
// kept for the process; empty when the file could not be read then.
const std::string& RecentFileDateText(const std::string& path);
// This window wrote the file: its date is read again when next shown.
void ForgetRecentFileDate(const std::string& path);

// The engine's reference-audio tap (audio thread): mixes the picture's own
// sound in at the picture's position, the engine's time less the picture's
// start on the timeline.
void ReferenceAudioHook(float* left, float* right, int frames, double seconds, int sampleRate);

// Opens the driver's own settings; context points to a bool that takes
// whether it had any. Run through the driver guard, so a crash inside the
// driver is caught.
void CallAsioControlPanel(void* context);
