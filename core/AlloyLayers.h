#pragma once
// Alloy layers in the model: which events take part, the flag change that
// leaves the layers to the next build, bringing an event's earlier layers
// back from its Alloy, and how the Alloy toggle splits a selection between
// the background conversion and the rebuild path.
#include <vector>

#include "core/ProjectModel.h"

constexpr float kAlloyLayerGain = 1.41f;
constexpr float kAlloyFadeIn = 0.005f;         // seconds
constexpr float kAlloyFadeOutShare = 0.1f;     // of the event's duration
constexpr float kAlloyFadeOutMax = 0.05f;      // seconds
constexpr float kAlloyMinSourceDuration = 0.05f;

bool IsSpotBloomOrContour(const SyncEvent& event);

// Not muted, with a file, and the engine could load its source.
bool IsUsableForAlloy(const ResultBlock& layer);

// layerGain x duration x userVolume: how loud the layer is over its length.
float AlloyLevelProduct(const ResultBlock& layer);

// srcW when measured (0 or more), else the layer's weight.
float AlloyWeightKey(const ResultBlock& layer);

// Sets or clears the event's Alloy flag for the build to act on: unlocks it,
// forgets its earlier layers and, when set, remembers its loudest sounding
// layer as the source that shapes the Alloy. Other shapes and bad indices
// are left alone.
void SetEventAlloyFlag(ProjectModel& model, int eventIdx, bool alloy);

// Replaces the event's Alloy layers by fresh copies of the layers kept in
// preAlloy, moved by as much as the event moved since. False only for a bad
// index.
bool RestoreLayersFromAlloy(ProjectModel& model, int eventIdx);

struct AlloyTogglePlan {
    std::vector<int> background;  // converted on the model by a background job
    std::vector<int> immediate;   // flag change and rebuild
};

// The Spot, Bloom and Contour events of the list (in its order, bad indices
// skipped) whose Alloy flag differs from the wish, split by whether their
// layers can be converted directly.
AlloyTogglePlan PlanAlloyToggle(ProjectModel& model, const std::vector<int>& eventIndices, bool makeAlloy);
