#pragma once
// The strip between the video area and the timeline: the shape toolbar,
// Place Clip and Recipes, the transport with its timecode, the monitor gain
// over the output meter, and the lock joined to the Build button.
#include <string>
#include <string_view>

#include "edits/TransportLockEdits.h"
#include "ui/UILayout.h"

struct ProjectContext;

// Draws the bar inside the host window, at the layout's transport place.
void DrawTransportBar(ProjectContext& ctx, const UILayout& layout);

// A typed timecode as it is parsed: digits alone are right-aligned into
// eight (zeros before, only the last eight kept) as "HH:MM:SS:FF"; any other
// text stays as typed.
std::string NormalizeTypedTimecode(std::string_view typed);
// Moves the playhead to a typed timecode of the project (its frame rate, at
// least 1, drop-frame flag and start offset); false, leaving it, when the
// text does not parse.
bool LocateTypedTimecode(ProjectContext& ctx, std::string_view typed);

// The monitor gain shown in dB: 20 log10(gain) within [-30, 20], -30 for a
// gain at or below 0.0001.
float MonitorGainToDb(float gain);
// The gain a dB value of the monitor slider sets: within 0.7 dB of 0 it is
// exactly 1, at -29.95 dB or below 0 (silence), else 10^(dB/20).
float MonitorDbToGain(float db);
// The slider's dB after a horizontal drag of dx pixels over a slider of the
// given width (50 dB across it), within [-30, 20].
float DragMonitorDb(float db, float dx, float sliderWidth);

// Where the transport group sits: centred at wantedCentre when it can, but
// always a gap clear of the toolbar's end on its left and of the monitor on
// its right. When it cannot clear the monitor, the monitor is hidden and the
// group keeps clear of the lock instead. Positions are from the bar's left.
struct TransportPlacement {
    float centre = 0.0f;
    bool monitorShown = true;
};
TransportPlacement PlaceTransportGroup(float wantedCentre, float groupWidth, float toolbarEnd, float monitorLeft,
                                       float lockLeft, float gap);

// What the Build button offers.
struct BuildButtonState {
    const char* label = "Build";
    bool enabled = false;
    bool opensLibrary = false;  // no libraries: it leads to the Library tab
};
BuildButtonState BuildButtonFor(bool hasLibraries, int eventCount, int lockedCount, bool exportOrTraceRunning);
// Presses the Build button: the Library tab without libraries, else a build
// of every event, or of the unlocked ones when some are locked.
void PressBuildButton(ProjectContext& ctx);

// The lock button's tooltip.
const char* LockActionText(LockAction action);
