#pragma once
// Keeping the file ids and loaded flags of events and layers in order.
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "core/Activity.h"
#include "core/ResultBlock.h"
#include "core/SyncEvent.h"

// Makes pinnedFileIds exactly as long as pinnedFiles and fills every missing
// id (and pinnedFileId) from the file's content; unreadable files keep an empty id.
void RefreshPinnedFileIds(SyncEvent& event);

// Run once after a whole event and layer list was loaded: settles the
// syncTransient of layers whose file did not say.
void SettleLoadedClipFlags(const std::vector<SyncEvent>& events, std::vector<ResultBlock>& layers);

// Every non-empty file id the layers, the events and the banned files use.
std::set<std::string> CollectReferencedFiles(const std::vector<ResultBlock>& layers,
                                             const std::vector<SyncEvent>& events,
                                             const std::vector<std::string>& bannedFileIds);

// True when the path is one of the event's pinnedFiles.
bool EventHasPinnedFile(const SyncEvent& event, const std::string& path);

// An activity-list keyword entry is stale unless its event exists and that
// event's keywords, without surrounding spaces, still equal the snapshot.
bool IsKeywordEntryStale(const NoteItem& entry, const std::vector<SyncEvent>& events);
std::vector<NoteItem>::const_iterator FindStaleKeywordEntry(std::vector<NoteItem>::const_iterator first,
                                                            std::vector<NoteItem>::const_iterator last,
                                                            const std::vector<SyncEvent>& events);

// Whether a rebuild replaces the layer: its event exists and is not locked
// and, when a range is given (both ends), overlaps it.
bool IsLayerInRebuildRange(const ResultBlock& layer, const std::vector<SyncEvent>& events,
                           std::optional<float> rangeStart = std::nullopt,
                           std::optional<float> rangeEnd = std::nullopt);

// A copy of the events with every time reduced by the offset (seconds).
std::vector<SyncEvent> SnapshotEvents(const std::vector<SyncEvent>& events, float offset);
