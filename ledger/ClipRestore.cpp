/*
 * Keeps one yes or no per file path for Clip manifests, and rebuilds Scatter events that have
 * layers without hits. The manifest answers live in a map for the whole run until they are
 * cleared. A rebuild first gathers an event's layers, then settles its seed from them, and only
 * then replaces its blocks, all under the blocks mutex.
 */
#include "ledger/ClipRestore.h"

#include <cstdio>
#include <exception>
#include <mutex>
#include <string>
#include <unordered_map>

#include "build/ScatterLayers.h"
#include "core/FileUtil.h"
#include "core/TextUtil.h"
#include "core/ProjectModel.h"
#include "core/ScatterSeedRecovery.h"
#include "ledger/Manifest.h"
#include "ledger/PrintFinder.h"

namespace {

std::unordered_map<std::string, bool>& ManifestProbes() {
    static std::unordered_map<std::string, bool> probes;
    return probes;
}

// The event's Scatter layers with sources, when one lacks hits and every
// source can be read; empty otherwise.
std::vector<const ResultBlock*> LayersToRefresh(const ProjectModel& model, int eventIdx) {
    // These pointers lead into model.blocks and hold only until the blocks change, so
    // RefreshScatterEvents finishes with them before it rebuilds.
    std::vector<const ResultBlock*> layers;
    bool missingHits = false;
    for (const ResultBlock& layer : model.blocks) {
        if (layer.eventIdx != eventIdx || layer.procMode != ProcScatter || layer.scatterSources.empty()) continue;
        layers.push_back(&layer);
        missingHits = missingHits || layer.scatterHits.empty();
    }
    // One layer without hits is enough to return them all: of three layers with one lacking hits,
    // all three come back.
    if (!missingHits) return {};
    for (const ResultBlock* layer : layers)
        for (const ScatterSource& s : layer->scatterSources)
            if (s.filepath.empty() || !FileIsReadable(s.filepath)) return {};
    return layers;
}

}  // namespace

bool ClipHasManifest(const SyncEvent& event) {
    if (event.shape != ShapeClip || event.pinnedFile.empty()) return false;
    auto known = ManifestProbes().find(event.pinnedFile);
    if (known != ManifestProbes().end()) return known->second;
    bool found = false;
    try {
        found = FileCarriesManifest(event.pinnedFile);
    } catch (const std::exception& ex) {
        // Asked every frame: a read that failed once is not tried again.
        std::printf("[Ledger] %s: manifest not read (%s)\n", FileNameFromPath(event.pinnedFile).c_str(), ex.what());
    }
    ManifestProbes().emplace(event.pinnedFile, found);
    return found;
}

void ClearClipManifestCache() { ManifestProbes().clear(); }

int RefreshScatterEvents(ProjectModel& model, const std::vector<int>& eventIndices) {
    // Held over the whole loop, since the layer pointers must stay good from gathering to
    // settling; being recursive, it also admits a caller that already holds it.
    std::lock_guard<std::recursive_mutex> lock(model.blocksMutex);
    int count = 0;
    for (int idx : eventIndices) {
        if (!IsValidEventIndex(model, idx) || model.events[idx].shape != ShapeScatter) continue;
        const std::vector<const ResultBlock*> layers = LayersToRefresh(model, idx);
        if (layers.empty()) continue;
        // Needs the old layers, so it comes before the rebuild.
        SettleScatterSeedHigh(model.events[idx], layers);
        if (RebuildScatterBlocks(model, idx)) ++count;
    }
    return count;
}
