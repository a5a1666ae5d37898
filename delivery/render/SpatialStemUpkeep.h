#pragma once
// Keeping Scatter voices' spatial stems fitted to the monitor layout, once
// per interface frame: finished stems are installed into their voices, stale
// ones dropped, and renders asked of the stems worker (debounced, never twice
// for one key, the selected Scatter events first).
#include <cstdint>
#include <set>
#include <unordered_map>
#include <vector>

#include "core/SyncEvent.h"

struct AudioMixerState;
struct ProjectModel;
struct VoiceStemsQueue;

// Seconds a new layout-stems key must stay unchanged before it is rendered.
inline constexpr double kStemRequestDelaySeconds = 0.15;
// Selected Scatter events whose grid stems jump the queue, at most.
inline constexpr size_t kMaxPriorityScatterEvents = 4;

struct StemKeySeen {
    uint64_t key = 0;
    double since = 0.0;  // interface clock when the key was first seen
};

// Process-wide; touched only by the upkeep on the interface thread.
struct SpatialUpkeepState {
    bool idle = false;
    int32_t lastLayoutCode = -1;
    std::unordered_map<int32_t, StemKeySeen> debounce;  // by layer uid
};

SpatialUpkeepState& GetSpatialUpkeepState();

// What the interface hands the upkeep each frame.
struct SpatialUpkeepFrame {
    double now = 0.0;
    bool dragging = false;               // the left button is held
    std::vector<int32_t> priorityEvents;  // SpatialPriorityEvents
};

// The selected event when it is a Scatter event, then the further Scatter
// events of the selection in ascending order: at most four.
std::vector<int32_t> SpatialPriorityEvents(const std::vector<SyncEvent>& events, int32_t selectedEvent,
                                           const std::set<int32_t>& selection);

// One pass for the mixer's monitor layout. The engine and blocks mutexes are
// only try-locked, so a frame never waits on a render or a build; stem
// buffers are sized before and freed after the engine mutex.
void SpatialLayoutUpkeep(ProjectModel& model, AudioMixerState& mixer, VoiceStemsQueue& queue,
                         const SpatialUpkeepFrame& frame);
