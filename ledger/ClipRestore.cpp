#include "ledger/ClipRestore.h"

#include <mutex>
#include <string>
#include <unordered_map>

#include "build/ScatterLayers.h"
#include "core/FileUtil.h"
#include "core/ProjectModel.h"

namespace {

std::unordered_map<std::string, bool>& ManifestProbes() {
    static std::unordered_map<std::string, bool> probes;
    return probes;
}

// The event's Scatter layers with sources: go on only when one lacks hits
// and every source can be read.
bool ScatterNeedsRefresh(const ProjectModel& model, int eventIdx) {
    bool any = false, missingHits = false;
    for (const ResultBlock& layer : model.blocks) {
        if (layer.eventIdx != eventIdx || layer.procMode != ProcScatter || layer.scatterSources.empty()) continue;
        any = true;
        missingHits = missingHits || layer.scatterHits.empty();
        for (const ScatterSource& s : layer.scatterSources)
            if (s.filepath.empty() || !FileIsReadable(s.filepath)) return false;
    }
    return any && missingHits;
}

}  // namespace

bool ClipHasManifest(const SyncEvent& event) {
    if (event.shape != ShapeClip || event.pinnedFile.empty()) return false;
    auto [it, added] = ManifestProbes().emplace(event.pinnedFile, false);
    return it->second;
}

void ClearClipManifestCache() { ManifestProbes().clear(); }

int RefreshScatterEvents(ProjectModel& model, const std::vector<int>& eventIndices) {
    std::lock_guard<std::recursive_mutex> lock(model.blocksMutex);
    int count = 0;
    for (int idx : eventIndices) {
        if (!IsValidEventIndex(model, idx) || model.events[idx].shape != ShapeScatter) continue;
        if (ScatterNeedsRefresh(model, idx) && RebuildScatterBlocks(model, idx)) ++count;
    }
    return count;
}
