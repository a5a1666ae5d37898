#pragma once
// The events of a session export as markers: "<shape>,<duration>[,<keywords>]"
// at each event's time on the session's sample clock.
#include <string>
#include <vector>

#include "core/ProjectModel.h"
#include "core/SyncEvent.h"

struct SessionExportState;

// The marker text of one event; label is its user shape's name or its shape's.
std::string EventMarkerText(const std::string& label, float duration, const std::string& keywords);

// Fills the export's marker list with one marker per event, muted ones and
// those outside the range included.
void BuildEventMarkers(SessionExportState& s);
