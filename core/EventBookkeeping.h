#pragma once
// Keeping the file ids and loaded flags of events and layers in order.
#include <set>
#include <string>
#include <vector>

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
