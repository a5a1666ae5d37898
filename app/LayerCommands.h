#pragma once
// Layer commands of the inspector and the timeline: the Alloy toggle for one
// event or the selection, and re-rendering an event after one of its
// layers took another source.
#include <vector>

constexpr const char* kMakingAlloyText = "Making the alloy…";
constexpr const char* kBackToLayersText = "Back to layers…";

// Makes Alloys (true) or goes back to layers (false) for the Spot, Bloom and
// Contour events of the list whose flag differs. Events whose layers allow
// it are converted by one background job; the others get the flag and one
// rebuild request. One undo snapshot for the whole call; nothing happens
// while the edit gate refuses, or while background work is needed and
// cannot start.
void ToggleAlloyFor(const std::vector<int>& eventIndices, bool makeAlloy);

// Marks the layer's event for re-rendering and re-seeks the engine to the
// playhead. Leaves the busy work's done flag to the caller.
void RequeueBlockEvent(int layerIdx);
