#pragma once
// Which layers a print holds. The events and layers themselves are written
// and read by the one event JSON (core/EventJson.h): the file-name variant
// for manifests, recipe tags and sidecars, the full-path variant for the
// ledger's own records.
#include <cstdint>
#include <string>
#include <vector>

#include "core/EventJson.h"
#include "core/Json.h"
#include "core/ResultBlock.h"
#include "core/SyncEvent.h"

// The layers of the chosen events, each copy's event index re-pointed at the
// position of its event in eventIndices (an index listed twice takes its last
// position); other layers are left out. An empty choice copies every layer
// unchanged.
std::vector<ResultBlock> ClipsOfEvents(const std::vector<ResultBlock>& layers,
                                       const std::vector<int32_t>& eventIndices);

// The "events", "results" and "fileRefs" members that manifests and print
// records share: the files the layers and events name, plus extraFileIds.
void WritePrintEventsAndFiles(JsonWriter& w, const std::vector<SyncEvent>& events,
                              const std::vector<ResultBlock>& layers, EventJsonVariant variant,
                              bool writeScatterHits, const std::vector<std::string>& extraFileIds,
                              bool fileNamesOnly);
