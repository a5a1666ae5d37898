/*
 * Copies a layer's source fields into its list of alternatives and back again. Both functions
 * handle the same set of fields, so one added to only one of them is lost when sources are
 * swapped. Putting an entry back neither saves the outgoing source nor touches the list or the
 * selection; that is left to the caller.
 */
#include "core/LayerAlternatives.h"

void PushCurrentAlternative(ResultBlock& layer) {
    std::vector<LayerAlternative>& list = layer.alternatives;
    if (layer.selectedAlternative >= 0 && static_cast<size_t>(layer.selectedAlternative) < list.size())
        list.erase(list.begin() + layer.selectedAlternative, list.end());
    layer.selectedAlternative = -1;
    // Makes room for the entry pushed below: with a maximum of 20, a list of 20 is cut to its
    // newest 19.
    if (list.size() >= static_cast<size_t>(kLayerAlternativesMax))
        list.erase(list.begin(), list.end() - (kLayerAlternativesMax - 1));
    LayerAlternative entry;
    entry.name = layer.name;
    entry.filepath = layer.filepath;
    entry.fileId = layer.fileId;
    entry.sourceOffset = layer.sourceOffset;
    entry.sourceDuration = layer.sourceDuration;
    entry.fadeIn = layer.fadeIn;
    entry.fadeOut = layer.fadeOut;
    entry.audioSyncOffset = layer.audioSyncOffset;
    entry.srcW = layer.srcW;
    list.push_back(std::move(entry));
}

void ReplaceBlockSource(ResultBlock& layer, const LayerAlternative& entry) {
    // A NaN offset never compares equal, so it counts as a change.
    if (entry.filepath != layer.filepath || !(entry.sourceOffset == layer.sourceOffset)) layer.fillChunks.clear();
    layer.name = entry.name;
    layer.filepath = entry.filepath;
    layer.fileId = entry.fileId;
    layer.sourceOffset = entry.sourceOffset;
    layer.sourceDuration = entry.sourceDuration;
    layer.fadeIn = entry.fadeIn;
    layer.fadeOut = entry.fadeOut;
    layer.audioSyncOffset = entry.audioSyncOffset;
    layer.srcW = entry.srcW;
    layer.muted = false;
}
