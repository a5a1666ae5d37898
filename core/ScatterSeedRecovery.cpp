/*
 * Decides which of two seeds made an event's saved hits by generating them again and comparing.
 * RecoverScatterSeedsAfterLoad gathers the layers of each marked event, SettleScatterSeedHigh
 * tries the two seeds, and ScatterSeedMatches does one trial on copies. The assigner must be set
 * before the recovery runs, or the events stay marked.
 */
#include "core/ScatterSeedRecovery.h"

#include <cmath>

#include "core/ShapeType.h"

namespace {

ScatterHitAssigner& Assigner() {
    static ScatterHitAssigner assigner = nullptr;
    return assigner;
}

bool Near(float a, float b) { return std::fabs(a - b) <= kScatterSeedMatchTolerance; }

}  // namespace

void SetScatterHitAssigner(ScatterHitAssigner assigner) { Assigner() = assigner; }

bool ScatterSeedMatches(const SyncEvent& event, const std::vector<const ResultBlock*>& layers, bool hadHits,
                        uint32_t seed) {
    if (!Assigner()) return false;
    SyncEvent trial = event;
    trial.scatterSeed = seed;
    std::vector<ResultBlock> copies;
    // The room is reserved and the pointers are taken only after the last copy is in, so no
    // reallocation can leave them dangling.
    copies.reserve(layers.size());
    for (const ResultBlock* layer : layers) copies.push_back(*layer);
    std::vector<ResultBlock*> pointers;
    for (ResultBlock& copy : copies) pointers.push_back(&copy);
    if (!Assigner()(trial, pointers)) return false;
    for (size_t i = 0; i < layers.size(); ++i) {
        const ResultBlock& saved = *layers[i];
        const ResultBlock& made = copies[i];
        // With saved hits, the count, order, member and time must agree; other hit fields are not
        // compared. Without them, the layer's duration is the only evidence.
        if (hadHits) {
            if (made.scatterHits.size() != saved.scatterHits.size()) return false;
            for (size_t h = 0; h < made.scatterHits.size(); ++h) {
                if (made.scatterHits[h].member != saved.scatterHits[h].member) return false;
                if (!Near(made.scatterHits[h].time, saved.scatterHits[h].time)) return false;
            }
        } else if (!Near(made.duration, saved.duration)) {
            return false;
        }
    }
    return true;
}

bool SettleScatterSeedHigh(SyncEvent& event, const std::vector<const ResultBlock*>& layers) {
    if (!Assigner()) return false;  // nothing can tell the seeds apart: leave it marked
    if (!event.scatterSeedHiUnknown || layers.empty()) return false;
    bool complete = true;
    bool hadHits = false;
    for (const ResultBlock* layer : layers) {
        // One layer without slices, or sliced at another length, would make the comparison
        // meaningless, so the event then keeps its mark.
        complete = complete && !layer->scatterSlices.empty() && Near(layer->scatterSliceLen, event.scatterLength);
        hadHits = hadHits || !layer->scatterHits.empty();
    }
    if (!complete) return false;
    // Gives the two candidates: a stored 0x80000005 yields low 0x00000005 and high 0x80000005.
    const uint32_t low = event.scatterSeed & ~kScatterSeedHighBit;
    // The high seed is tried only when the low one fails. If neither matches, the stored seed
    // stays as it is, yet the mark is still cleared.
    if (!ScatterSeedMatches(event, layers, hadHits, low) &&
        ScatterSeedMatches(event, layers, hadHits, low | kScatterSeedHighBit))
        event.scatterSeed = low | kScatterSeedHighBit;
    event.scatterSeedHiUnknown = false;
    return true;
}

void RecoverScatterSeedsAfterLoad(std::vector<SyncEvent>& events, std::vector<ResultBlock>& layers) {
    if (!Assigner()) return;
    for (size_t e = 0; e < events.size(); ++e) {
        SyncEvent& event = events[e];
        if (!event.scatterSeedHiUnknown || event.shape != ShapeScatter) continue;
        std::vector<const ResultBlock*> members;
        for (const ResultBlock& layer : layers)
            if (layer.eventIdx == static_cast<int32_t>(e) && layer.procMode == ProcScatter &&
                !layer.scatterSources.empty())
                members.push_back(&layer);
        SettleScatterSeedHigh(event, members);
    }
}
