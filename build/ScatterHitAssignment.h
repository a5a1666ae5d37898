#pragma once
// Deals the hits of a Scatter event out to its Scatter layers: refreshes the
// layers' slices when needed, generates the event's hits from all slices
// together, and gives every layer the hits of its own member sounds.
#include <vector>

#include "core/ResultBlock.h"
#include "core/SyncEvent.h"

constexpr float kScatterSliceLenTolerance = 1e-4f;
constexpr float kScatterSpanRunOut = 5.0f;     // a layer lasts at most this long past the event
constexpr float kScatterSpanTail = 0.02f;
constexpr float kScatterMovingHitStretch = 1.3f;

// The list is sorted by lane (stable). False, with spans, hits and names
// left as they were, when the list is empty or no layer has a slice.
bool AssignScatterHits(const SyncEvent& event, std::vector<ResultBlock*>& layers);
