#pragma once
// Changing how many Scatter layers an event has, and regenerating their
// hits: removing unpinned layers from the last lane down, or adding layers
// with library sounds chosen among the best ranked candidates.
#include <cstdint>

#include "core/ProjectModel.h"
#include "core/SyncEvent.h"

struct LibraryCollection;

constexpr int32_t kScatterMinLayers = 1;
constexpr int32_t kScatterMaxLayers = 12;
constexpr int32_t kScatterDefaultLayers = 3;
constexpr size_t kScatterPickPool = 6;             // an added sound is drawn from the best this many
constexpr int32_t kScatterRankMax = 64;
constexpr float kScatterRankLength = 0.3f;
constexpr float kScatterRankIntensity = 0.5f;
constexpr float kScatterWeightBelowMean = 0.06f;
constexpr float kScatterWeightStep = 0.18f / 3.0f;
constexpr int32_t kScatterWeightCycle = 4;

// The wanted layer count: scatterSounds when set, else the pinned files
// (at most 12), else 3.
int32_t DefaultScatterLayerCount(const SyncEvent& event);
int32_t WantedScatterLayerCount(const SyncEvent& event);

// The event's Scatter layers with member sounds. The caller holds the
// blocks mutex.
int32_t CountScatterLayers(const ProjectModel& model, int eventIdx);

// What the added layer at position v aims at: around the event's mean
// weight in steps of 0.06, starting 0.06 below it; 0..1, NaN as 0.
float ScatterLayerTargetWeight(float meanWeight, int32_t v);

// Brings the event's Scatter layers to count (1..12). False for a bad index,
// an event without Scatter layers (the build makes them) or equal counts.
// Pinned layers are never removed, so more may remain; adding stops early
// when no unused candidate is left. The caller holds the blocks mutex.
bool ChangeScatterLayers(ProjectModel& model, int eventIdx, int32_t count, const LibraryCollection* libraries);

// AssignScatterHits over the event's Scatter layers; the layer generation
// grows when it succeeds.
bool RebuildScatterBlocks(ProjectModel& model, int eventIdx);
