#pragma once
// The inspector's pins button and its popup: the event's pinned files with
// their state, a click auditions the first 6 s of one, and a cross or
// "Unpin all" takes pins off. Interface thread.
#include <map>
#include <string>
#include <vector>

#include <imgui.h>

#include "core/SyncEvent.h"
#include "edits/PinEdits.h"  // UnpinAllOf

struct ProjectContext;

// The label of a pin row: "Banned", "File missing", "Not in this build" or
// empty, first match wins.
const char* PinRowLabel(bool banned, bool missing, bool notInBuild);

// The name cut in the middle (first three fifths, "…", last two fifths) to
// fit room pixels in the current font; unchanged when it fits or is shorter
// than 5 bytes.
std::string ShortenNameInMiddle(const std::string& name, float room);

// Centres of the button ("button"), each row's name and cross ("name 0",
// "x 0", ...) and "Unpin all" as last drawn, for the interface's tests.
std::map<std::string, ImVec2>& PinsPopupSpots();

// The pin button at pos (width x height) and its popup "##pinsPop"; nothing
// for Clip and Bed events and for an event without pinned files.
void DrawPinsButton(ProjectContext& ctx, SyncEvent& event, int eventIdx, const ImVec2& pos, float width, float height);
