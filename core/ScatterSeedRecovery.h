#pragma once
// Recovers the high bit of Scatter seeds that older files did not store: the
// saved hits tell which of the two possible seeds made them.
#include <cstdint>
#include <vector>

#include "core/ResultBlock.h"
#include "core/SyncEvent.h"

constexpr uint32_t kScatterSeedHighBit = 0x80000000u;
constexpr float kScatterSeedMatchTolerance = 1e-4f;

// The hit generator over an event's Scatter layers (the build's
// AssignScatterHits), installed at start-up; without it no seed is changed.
using ScatterHitAssigner = bool (*)(const SyncEvent& event, std::vector<ResultBlock*>& layers);
void SetScatterHitAssigner(ScatterHitAssigner assigner);

// Whether regenerating the layers' hits with this seed gives the saved ones
// (with hadHits) or the saved lengths (without). Works on copies.
bool ScatterSeedMatches(const SyncEvent& event, const std::vector<const ResultBlock*>& layers, bool hadHits,
                        uint32_t seed);

// For an event whose seed's high bit is unknown: when the hit generator is
// installed and every layer holds its slices at the event's length, keeps
// the seed whose hits match (the low one unless only the high one does) and
// clears the mark. True when the mark was cleared.
bool SettleScatterSeedHigh(SyncEvent& event, const std::vector<const ResultBlock*>& layers);

// Run once after a whole event and layer list was loaded.
void RecoverScatterSeedsAfterLoad(std::vector<SyncEvent>& events, std::vector<ResultBlock>& layers);
