/*
 * Picks the layers that belong to chosen events and writes events, layers and the files they use
 * as JSON. A layer refers to its event by position, so a caller that writes a subset of events
 * needs ClipsOfEvents to renumber the layers to match.
 */
#include "ledger/PrintJson.h"

#include <set>
#include <unordered_map>

#include "build/PinnedFilesJson.h"
#include "core/EventBookkeeping.h"

std::vector<ResultBlock> ClipsOfEvents(const std::vector<ResultBlock>& layers,
                                       const std::vector<int32_t>& eventIndices) {
    if (eventIndices.empty()) return layers;
    std::unordered_map<int32_t, int32_t> position;
    // For indices 7 and 3, layers of event 7 get 0, those of 3 get 1 and others are dropped. A
    // repeated index keeps its last position.
    for (size_t i = 0; i < eventIndices.size(); ++i) position[eventIndices[i]] = int32_t(i);
    std::vector<ResultBlock> chosen;
    for (const ResultBlock& layer : layers) {
        auto it = position.find(layer.eventIdx);
        if (it == position.end()) continue;
        chosen.push_back(layer);
        chosen.back().eventIdx = it->second;
    }
    return chosen;
}

void WritePrintEventsAndFiles(JsonWriter& w, const std::vector<SyncEvent>& events,
                              const std::vector<ResultBlock>& layers, EventJsonVariant variant,
                              bool writeScatterHits, const std::vector<std::string>& extraFileIds,
                              bool fileNamesOnly) {
    const JsonPathMap noPathMap;
    // Keys are written straight away, so the caller must have an object open.
    w.Key("events");
    w.BeginArray();
    for (const SyncEvent& e : events) {
        w.BeginObject();
        WriteSyncEventJson(w, e, variant, noPathMap);
        w.EndObject();
    }
    w.EndArray();
    w.Key("results");
    w.BeginArray();
    for (const ResultBlock& layer : layers) {
        w.BeginObject();
        WriteLayerJson(w, layer, variant, noPathMap, false, writeScatterHits);
        w.EndObject();
    }
    w.EndArray();
    // The set lists a file once however many layers or events use it.
    std::set<std::string> ids = CollectReferencedFiles(layers, events, extraFileIds);
    CollectPinnedFiles(events, ids);
    WritePinnedFilesJson(w, "fileRefs", ids, fileNamesOnly);
}
