#pragma once
// Which bus of the delivery layout an event plays on, the display order of
// the busses and where each bus's tracks start.
#include <vector>

#include "core/ResultBlock.h"
#include "core/SyncEvent.h"
#include "core/TrackLayout.h"

// The bus named by the event's groupOverride when one has that id, else the
// home bus of its shape.
int ResolveEventGroup(const TrackLayout& layout, const SyncEvent& event);

// The bus shown at a display position (0 for a position out of range).
int ResolveLinkedGroup(const TrackLayout& layout, int position);

// Tracks a bus takes in the delivery: none while its layers use no lane,
// else the larger of what it declares and the lanes it uses.
int BusWidth(const TrackLayout& layout, int bus);

// Number of tracks before the bus in the delivery's track order.
int GroupOrderIndex(const TrackLayout& layout, int bus);

// The widths of all busses added up.
int TotalDeliveryTracks(const TrackLayout& layout);

// Recounts the tracks each bus's layers use.
void CountGroupTracks(TrackLayout& layout, const std::vector<ResultBlock>& layers);
