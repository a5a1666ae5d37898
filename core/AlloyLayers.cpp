/*
 * Switches events between their ordinary layers and an Alloy. PlanAlloyToggle changes nothing and
 * only sorts a selection into two lists. SetEventAlloyFlag changes the event and leaves its layers
 * alone, while RestoreLayersFromAlloy swaps the layers themselves and raises layerGeneration. Code
 * here that walks or edits the layers does so under the recursive blocks mutex.
 */
#include "core/AlloyLayers.h"

#include <algorithm>
#include <memory>
#include <mutex>

#include "core/ClipEvents.h"

namespace {
// Whether the event's layers can become one Alloy directly: no Alloy or
// Scatter layer among them and at least one that sounds.
bool CanConvertLayers(const ProjectModel& model, int eventIdx) {
    // Takes no lock itself; PlanAlloyToggle holds the blocks mutex around the call. One Alloy or
    // Scatter layer is enough to refuse, even a muted one.
    bool usable = false;
    for (const ResultBlock& layer : model.blocks) {
        if (layer.eventIdx != eventIdx) continue;
        if (layer.procMode == ProcAlloy || layer.procMode == ProcScatter) return false;
        usable = usable || IsUsableForAlloy(layer);
    }
    return usable;
}
}  // namespace

bool IsSpotBloomOrContour(const SyncEvent& event) {
    return event.shape == ShapeSpot || event.shape == ShapeBloom || event.shape == ShapeContour;
}

bool IsUsableForAlloy(const ResultBlock& layer) {
    return !layer.muted && !layer.filepath.empty() && !layer.unplayable;
}

float AlloyLevelProduct(const ResultBlock& layer) { return layer.layerGain * layer.duration * layer.userVolume; }

// A srcW that is not a number fails the comparison and so gives the weight as well.
float AlloyWeightKey(const ResultBlock& layer) { return layer.srcW >= 0.0f ? layer.srcW : layer.weight; }

void SetEventAlloyFlag(ProjectModel& model, int eventIdx, bool alloy) {
    if (!IsValidEventIndex(model, eventIdx)) return;
    SyncEvent& event = model.events[eventIdx];
    if (!IsSpotBloomOrContour(event)) return;
    event.alloy = alloy;
    // These resets stand before the return for switching off, so neither direction leaves an old
    // shape source or kept layers behind.
    event.locked = false;
    event.alloyShapeFile.clear();
    event.alloyShapeId.clear();
    event.alloyShapeOffset = 0.0f;
    event.preAlloy.reset();
    if (!alloy) return;

    std::lock_guard<std::recursive_mutex> lock(model.blocksMutex);
    const ResultBlock* loudest = nullptr;
    // Starts below zero so that a layer with level 0 can still be chosen; on a tie the earlier
    // layer stays.
    float best = -1.0f;
    for (const ResultBlock& layer : model.blocks) {
        if (layer.eventIdx != eventIdx || layer.procMode == ProcAlloy || layer.filepath.empty() || layer.muted)
            continue;
        float level = AlloyLevelProduct(layer);
        if (level > best) {
            best = level;
            loudest = &layer;
        }
    }
    if (loudest) {
        event.alloyShapeFile = loudest->filepath;
        event.alloyShapeId = loudest->fileId;
        event.alloyShapeOffset = loudest->sourceOffset;
    }
}

bool RestoreLayersFromAlloy(ProjectModel& model, int eventIdx) {
    if (!IsValidEventIndex(model, eventIdx)) return false;
    SyncEvent& event = model.events[eventIdx];
    std::lock_guard<std::recursive_mutex> lock(model.blocksMutex);
    std::vector<ResultBlock>& layers = model.blocks;

    size_t insertAt = layers.size();
    bool found = false;
    // Going backwards keeps the indices still to visit valid after an erase. With Alloys at 2 and
    // 5, 5 goes first, then 2, and the copies go in at 2.
    for (size_t i = layers.size(); i-- > 0;) {
        const ResultBlock& layer = layers[i];
        if (layer.eventIdx != eventIdx || layer.procMode != ProcAlloy) continue;
        // Walking backwards, the seed kept is the earliest Alloy's.
        if (layer.alloySeed != 0) event.lastAlloySeed = layer.alloySeed;
        layers.erase(layers.begin() + static_cast<std::ptrdiff_t>(i));
        insertAt = i;
        found = true;
    }
    if (!found) insertAt = layers.size();

    // The shared list stays as it is: undo snapshots may hold it.
    std::vector<ResultBlock> copies;
    // Without kept layers the Alloy layers are still removed and nothing takes their place.
    if (event.preAlloy) copies = *event.preAlloy;
    // With preAlloyStart 10, time 12 and syncOffset 0.5 the copies move by 1.5 s.
    const float shift = (event.time - event.syncOffset) - event.preAlloyStart;
    for (ResultBlock& copy : copies) {
        copy.eventIdx = eventIdx;
        copy.startTime += shift;
        copy.uid = NextBlockUid();
    }
    layers.insert(layers.begin() + static_cast<std::ptrdiff_t>(insertAt), std::make_move_iterator(copies.begin()),
                  std::make_move_iterator(copies.end()));

    event.alloy = false;
    event.alloyShapeFile.clear();
    event.alloyShapeId.clear();
    event.alloyShapeOffset = 0.0f;
    event.preAlloy.reset();
    // The opposite of SetEventAlloyFlag, which unlocks the event so that the next build acts on
    // it.
    event.locked = true;
    ++model.layerGeneration;
    return true;
}

AlloyTogglePlan PlanAlloyToggle(ProjectModel& model, const std::vector<int>& eventIndices, bool makeAlloy) {
    AlloyTogglePlan plan;
    std::lock_guard<std::recursive_mutex> lock(model.blocksMutex);
    for (int idx : eventIndices) {
        if (!IsValidEventIndex(model, idx)) continue;
        const SyncEvent& event = model.events[idx];
        if (!IsSpotBloomOrContour(event) || event.alloy == makeAlloy) continue;
        auto listed = [idx](const std::vector<int>& list) {
            return std::find(list.begin(), list.end(), idx) != list.end();
        };
        if (listed(plan.background) || listed(plan.immediate)) continue;  // named twice in the selection
        // Switching on needs layers that can be converted, switching off needs kept layers that
        // can be restored; an event without them goes to the rebuild.
        bool direct = makeAlloy ? CanConvertLayers(model, idx) : HasRestorablePreAlloy(model, idx);
        (direct ? plan.background : plan.immediate).push_back(idx);
    }
    return plan;
}
