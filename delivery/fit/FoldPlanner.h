#pragma once
// Packing a track pool's layers onto its tracks and, while they do not fit,
// folding the two overlapping layers that mix best into one comp layer.
#include <array>
#include <cstdint>
#include <map>
#include <set>
#include <vector>

#include "delivery/fit/DeliveryPlan.h"

// Euclidean distance between the two layers' band profiles.
float BlockSpectralDistance(const ResultBlock& a, const ResultBlock& b);

// How much of a (0..1) b covers.
float BlockOverlapFraction(const ResultBlock& a, const ResultBlock& b);

bool BlockEventIsHero(const std::vector<SyncEvent>& events, const ResultBlock& layer);

// A sync transient, or at most 0.75 s long, unless it is a fill layer.
bool IsTransientLike(const ResultBlock& layer);

// Packing order class: 0 a hero event's transient, 1 another transient,
// 2 a long or fill layer, 3 a low-band dominant layer.
int LayerPackClass(const std::vector<SyncEvent>& events, const ResultBlock& layer);

// Lays the listed layers onto capacity lanes, event by event from the
// earliest; true when every layer got a lane (the others map to -1).
bool PackLanes(const std::vector<ResultBlock>& layers, const std::vector<SyncEvent>& events,
               const std::vector<int32_t>& list, int capacity, std::map<int32_t, int32_t>& lanes);

// The first moment the most listed layers sound together; 0 for none.
float FindPeakOverlapTime(const std::vector<ResultBlock>& layers, const std::vector<int32_t>& list);

// Folds a and b (layers or comps) into one comp and takes the folded ones out of list.
void ApplyFold(DeliveryPlan& plan, int32_t a, int32_t b, int32_t pool, const char* reason,
               std::vector<int32_t>& list);

// What the planner works on during one fit.
struct FoldPlanning {
    DeliveryPlan& plan;
    const std::vector<SyncEvent>& events;
    const std::vector<uint8_t>& isProtected;  // per layer of the project
    std::vector<TrackPool>& pools;
};

// Packs the pool's list, folding while it overflows; what still finds no lane
// goes to carry when given.
void PlanFolds(FoldPlanning& planning, int32_t pool, std::vector<int32_t> list, std::vector<int32_t>* carry);
