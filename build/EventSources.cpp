#include "build/EventSources.h"

#include <algorithm>
#include <mutex>

#include "core/EventGroups.h"
#include "core/TextUtil.h"

void ResolveEventSources(SyncEvent&) {}

void SyncBedLayers(ProjectModel& model, int eventIdx) {
    if (!IsValidEventIndex(model, eventIdx)) return;
    const SyncEvent& e = model.events[eventIdx];
    if (e.shape != ShapeBed) return;
    std::lock_guard<std::recursive_mutex> lock(model.blocksMutex);
    auto& blocks = model.blocks;
    auto listed = [&](const std::string& path) {
        return std::find(e.pinnedFiles.begin(), e.pinnedFiles.end(), path) != e.pinnedFiles.end();
    };
    blocks.erase(std::remove_if(blocks.begin(), blocks.end(),
                                [&](const ResultBlock& b) { return b.eventIdx == eventIdx && !listed(b.filepath); }),
                 blocks.end());
    for (size_t i = 0; i < e.pinnedFiles.size(); ++i) {
        const std::string& path = e.pinnedFiles[i];
        bool present = std::any_of(blocks.begin(), blocks.end(),
                                   [&](const ResultBlock& b) { return b.eventIdx == eventIdx && b.filepath == path; });
        if (present || path.empty()) continue;
        ResultBlock layer;
        layer.eventIdx = eventIdx;
        layer.filepath = path;
        layer.fileId = i < e.pinnedFileIds.size() ? e.pinnedFileIds[i] : std::string();
        layer.name = FileNameFromPath(path);
        layer.startTime = e.time - e.syncOffset;
        layer.duration = layer.sourceDuration = e.duration;
        layer.fillLoop = i < e.bedLayerLoop.size() && e.bedLayerLoop[i];
        layer.group = ResolveEventGroup(model.trackLayout, e);
        blocks.push_back(std::move(layer));
    }
    model.hasBlocks = true;
}
