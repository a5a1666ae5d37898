/*
 * Builds new events from per-shape tables, adds them to and removes them from the model, and finds
 * names not yet in use. Layers refer to events by index, so a removal has to keep the layer list
 * and the event list in step. A chain's folder name is found by trying numbered candidates against
 * a set of the folders in use.
 */
#include "core/EventOps.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <mutex>

#include "core/EventCurves.h"
#include "core/FixedText.h"

namespace {
// Per-shape defaults; the eighth row is never a shape.
constexpr int kShapeDefaultRows = kShapeTypeCount + 1;
constexpr float kShapeDurations[kShapeDefaultRows] = {1.5f, 4.0f, 4.0f, 8.0f, 4.0f, 2.0f, 8.0f, 0.0f};
constexpr float kShapeSpreads[kShapeDefaultRows] = {0.0f, 0.3f, 0.3f, 0.1f, 0.5f, 0.0f, 0.0f, 0.0f};
constexpr float kScatterIntensityScale = 0.5f;
constexpr float kPlacedWeight = 0.5f;
constexpr float kPlacedIntensity = 1.0f;

// An invalid shape goes to the last row, so lookups stay in bounds and give duration 0 and spread
// 0.
int ShapeRow(int32_t shape) { return IsValidShape(shape) ? shape : kShapeTypeCount; }

}  // namespace

float ShapeDefaultDuration(int32_t shape) { return kShapeDurations[ShapeRow(shape)]; }
float ShapeDefaultSpread(int32_t shape) { return kShapeSpreads[ShapeRow(shape)]; }

SyncEvent MakeShapeEvent(float time, int32_t shape, float weightCenter) {
    SyncEvent e;
    e.time = time;
    e.shape = shape;
    e.userShapeIdx = -1;
    e.weightCenter = weightCenter;
    e.duration = ShapeDefaultDuration(shape);
    e.spread = ShapeDefaultSpread(shape);
    switch (shape) {
    case ShapeBloom:
    case ShapeScatter:
        e.intensityMode = 0;
        e.syncOffset = e.duration * 0.5f;
        break;
    case ShapeContour:
        e.intensityMode = 2;
        e.syncOffset = 0.0f;
        break;
    case ShapeFill:
    case ShapeBed:
        e.intensityMode = 2;
        break;
    default:
        break;
    }
    // Runs after the switch because the peak position is worked out from the sync offset set
    // there: a Bloom or Scatter of duration 4.0 has offset 2.0.
    ResetShapeCurves(shape, weightCenter, e.spread, e.weight, e.intensity,
                     EventPeakPosition(e.syncOffset, e.duration));
    if (shape == ShapeScatter) e.intensityScale = kScatterIntensityScale;
    return e;
}

int AddEventAt(ProjectModel& model, float time, int32_t shape, float weightCenter) {
    model.events.push_back(MakeShapeEvent(time, shape, weightCenter));
    return static_cast<int>(model.events.size()) - 1;
}

SyncEvent MakePlacedEvent(float time, int32_t shape, float duration) {
    SyncEvent e;
    e.time = time;
    e.shape = shape;
    e.userShapeIdx = -1;
    e.weightCenter = 0.5f;
    e.duration = duration;
    e.spread = 0.0f;
    e.weight.fill(kPlacedWeight);
    e.intensity.fill(kPlacedIntensity);
    return e;
}

void DeleteEvent(ProjectModel& model, int index) {
    if (!IsValidEventIndex(model, index)) return;
    {
        std::lock_guard<std::recursive_mutex> lock(model.blocksMutex);
        auto& blocks = model.blocks;
        blocks.erase(std::remove_if(blocks.begin(), blocks.end(),
                                    [index](const ResultBlock& b) { return b.eventIdx == index; }),
                     blocks.end());
        // Must follow the removal: deleting event 2 turns layers of 3 into layers of 2, which the
        // erase above would otherwise take as well. Layers of event 1 keep their index.
        for (ResultBlock& b : blocks)
            if (b.eventIdx > index) --b.eventIdx;
        // Raised under the same lock as the layer change, even when the event had no layers.
        ++model.layerGeneration;
    }
    model.events.erase(model.events.begin() + index);
}

std::string UniqueNumberedName(const std::string& base, size_t maxBytes,
                               const std::function<bool(const std::string&)>& taken) {
    // Cut before the first test, so the name tested is the one returned.
    std::string name = CutUtf8(base, maxBytes);
    if (!taken(name)) return name;
    char suffix[16];
    for (int n = 2; n <= kUniqueNameMaxNumber; ++n) {
        int len = std::snprintf(suffix, sizeof suffix, " %d", n);
        // The room shrinks as the number grows: with maxBytes 10, " 2" leaves 8 bytes for the name
        // and " 12" leaves 7.
        size_t room = maxBytes > static_cast<size_t>(len) ? maxBytes - static_cast<size_t>(len) : 0;
        std::string candidate = CutUtf8(name, room) + suffix;
        if (!taken(candidate)) return candidate;
    }
    return name;
}

std::set<std::string> CollectEventFolders(const ProjectModel& model) {
    std::set<std::string> folders;
    for (const SyncEvent& e : model.events) {
        std::string_view folder = FixedTextView(e.folder);
        if (!folder.empty()) folders.emplace(folder);
    }
    return folders;
}

std::string UniqueChainFolderName(const std::set<std::string>& used, const std::string& chainName) {
    return UniqueNumberedName(chainName, kFolderNameMaxBytes,
                              [&used](const std::string& name) { return used.count(name) != 0; });
}
