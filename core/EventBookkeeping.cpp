/*
 * Keeps the records around events and layers consistent: file ids, flags of loaded layers, and
 * checks for outdated keywords and rebuild ranges. Missing pinned ids are looked up by
 * RefreshPinnedFileIds, whereas CollectReferencedFiles only gathers ids already stored. A pinned
 * file without an id is therefore absent from the collected set until the refresh has run.
 */
#include "core/EventBookkeeping.h"

#include <algorithm>
#include <string_view>

#include "core/FileIdentityHook.h"
#include "core/FixedText.h"

namespace {
std::string ComputedFileId(const std::string& path) { return FileIdentityForPath(path).id; }

void AddId(std::set<std::string>& ids, const std::string& id) {
    if (!id.empty()) ids.insert(id);
}

// A layer's source and Scatter sources, and with withBands its three Alloy bands.
void AddLayerIds(std::set<std::string>& ids, const ResultBlock& layer, bool withBands) {
    AddId(ids, layer.fileId);
    if (withBands) {
        AddId(ids, layer.alloyMid.fileId);
        AddId(ids, layer.alloyHigh.fileId);
        AddId(ids, layer.alloyEnv.fileId);
    }
    for (const ScatterSource& s : layer.scatterSources) AddId(ids, s.fileId);
}
}  // namespace

void RefreshPinnedFileIds(SyncEvent& event) {
    // Makes both lists equally long, so the loop can index them together; surplus ids are dropped
    // and new slots start empty.
    event.pinnedFileIds.resize(event.pinnedFiles.size());
    for (size_t i = 0; i < event.pinnedFiles.size(); ++i) {
        if (!event.pinnedFiles[i].empty() && event.pinnedFileIds[i].empty())
            event.pinnedFileIds[i] = ComputedFileId(event.pinnedFiles[i]);
    }
    if (!event.pinnedFile.empty() && event.pinnedFileId.empty())
        event.pinnedFileId = ComputedFileId(event.pinnedFile);
}

void SettleLoadedClipFlags(const std::vector<SyncEvent>& events, std::vector<ResultBlock>& layers) {
    for (ResultBlock& layer : layers) {
        if (!layer.syncTransientUnknown) continue;
        // Cleared even if the event index proves invalid, so each layer is settled once and a
        // second call leaves it alone.
        layer.syncTransientUnknown = false;
        if (!IsValidEventIndex(events, layer.eventIdx)) continue;
        const SyncEvent& e = events[layer.eventIdx];
        if (e.shape == ShapeSpot && !e.alloy && e.pinnedFiles.empty()) layer.syncTransient = true;
    }
}

std::set<std::string> CollectReferencedFiles(const std::vector<ResultBlock>& layers,
                                             const std::vector<SyncEvent>& events,
                                             const std::vector<std::string>& bannedFileIds) {
    std::set<std::string> ids;
    for (const ResultBlock& layer : layers) AddLayerIds(ids, layer, true);
    for (const SyncEvent& e : events) {
        AddId(ids, e.pinnedFileId);
        for (const std::string& id : e.pinnedFileIds) AddId(ids, id);
        // Layers set aside by Alloy count as references too, though without their bands.
        if (e.preAlloy)
            for (const ResultBlock& layer : *e.preAlloy) AddLayerIds(ids, layer, false);
    }
    for (const std::string& id : bannedFileIds) AddId(ids, id);
    return ids;
}

bool EventHasPinnedFile(const SyncEvent& event, const std::string& path) {
    return std::find(event.pinnedFiles.begin(), event.pinnedFiles.end(), path) != event.pinnedFiles.end();
}

bool IsKeywordEntryStale(const NoteItem& entry, const std::vector<SyncEvent>& events) {
    if (!IsValidEventIndex(events, entry.eventIdx) || entry.text.empty())
        return true;
    // Only outer spaces are ignored: "  metal hit " still matches "metal hit", but a different
    // inner spacing makes the entry stale.
    std::string_view keywords = FixedTextView(events[entry.eventIdx].keywords);
    size_t first = keywords.find_first_not_of(' ');
    if (first == std::string_view::npos) return true;  // the snapshot is not empty
    size_t last = keywords.find_last_not_of(' ');
    return keywords.substr(first, last - first + 1) != entry.text;
}

std::vector<NoteItem>::const_iterator FindStaleKeywordEntry(std::vector<NoteItem>::const_iterator first,
                                                            std::vector<NoteItem>::const_iterator last,
                                                            const std::vector<SyncEvent>& events) {
    // Returns last when nothing is stale; a caller can resume the search just after a hit.
    return std::find_if(first, last, [&](const NoteItem& entry) { return IsKeywordEntryStale(entry, events); });
}

bool IsLayerInRebuildRange(const ResultBlock& layer, const std::vector<SyncEvent>& events,
                           std::optional<float> rangeStart, std::optional<float> rangeEnd) {
    if (!IsValidEventIndex(events, layer.eventIdx)) return false;
    const SyncEvent& e = events[layer.eventIdx];
    if (e.locked) return false;
    // The overlap excludes touching ends: an event from 2 to 4 is outside a range from 4 to 6.
    // With only one end given, the range is ignored and any unlocked event qualifies.
    if (rangeStart && rangeEnd) return *rangeStart < e.time + e.duration && e.time < *rangeEnd;
    return true;
}

std::vector<SyncEvent> SnapshotEvents(const std::vector<SyncEvent>& events, float offset) {
    std::vector<SyncEvent> copy = events;
    // Only the copy is shifted: with offset 10, an event at 12 reads 2, and earlier ones become
    // negative.
    for (SyncEvent& e : copy) e.time -= offset;
    return copy;
}
