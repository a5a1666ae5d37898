/*
 * Repoints stored file paths by their ids and reconciles a Bed event's layers with its file list.
 * A sync runs in two phases: channel counts of files without a layer are gathered with the blocks
 * mutex released, then under the mutex stale layers are dropped, new ones added, and all are timed
 * and put in list order. Layers and entries are paired by id or path, which relies on the parallel
 * lists having been brought to one length first. When something changed, buses are rerouted and
 * the layer generation is raised.
 */
#include "build/EventSources.h"

#include <algorithm>
#include <cmath>
#include <mutex>
#include <string>
#include <unordered_map>
#include <vector>

#include "build/RecipePins.h"
#include "core/BusLanes.h"
#include "core/EventGroups.h"
#include "core/SoundFileReader.h"
#include "core/TextUtil.h"
#include "library/FileIdentityCache.h"

namespace {
constexpr float kDefaultFrameSeconds = 0.04f;
constexpr float kMinBedSpan = 0.05f;
constexpr float kBedSpanTolerance = 0.001f;
constexpr float kBedStartTolerance = 0.0001f;
constexpr float kDefaultBedWeight = 0.5f;

// The file list sets the length; the parallel lists are cut or padded to it. Padding means no id,
// no loop and weight -1, which EntryWeight reads as unset.
void NormaliseBedLists(SyncEvent& e) {
    const size_t n = e.pinnedFiles.size();
    e.pinnedFileIds.resize(n);
    e.bedLayerLoop.resize(n, false);
    e.bedLayerWeight.resize(n, -1.0f);
    e.pinned = n > 0;
    for (size_t i = 0; i < n; ++i) {
        if (e.pinnedFileIds[i].empty()) continue;
        std::string path = LookupFileByPath(GetFileIdentityCache(), e.pinnedFileIds[i], e.pinnedFiles[i]);
        // An empty lookup result keeps the stored path.
        if (!path.empty()) e.pinnedFiles[i] = std::move(path);
    }
}

// Needs normalised lists, since the id is indexed without a check. An empty layer id is not
// compared, or layers without ids would match every entry without one.
bool BelongsTo(const ResultBlock& layer, const SyncEvent& e, size_t entry) {
    return (!layer.fileId.empty() && layer.fileId == e.pinnedFileIds[entry]) || layer.filepath == e.pinnedFiles[entry];
}

bool BelongsToAny(const ResultBlock& layer, const SyncEvent& e) {
    for (size_t i = 0; i < e.pinnedFiles.size(); ++i)
        if (BelongsTo(layer, e, i)) return true;
    return false;
}

float EntryWeight(const SyncEvent& e, size_t entry) {
    // Zero is a real weight; only negative values fall back to 0.5.
    return e.bedLayerWeight[entry] >= 0.0f ? e.bedLayerWeight[entry] : kDefaultBedWeight;
}

int FileChannels(const std::string& path) {
    SoundReader file;
    return OpenSoundReader(path, file) ? file.info.channels : -1;
}

using ChannelCounts = std::unordered_map<std::string, int>;

// Opens, without the blocks mutex, the files of listed entries that have no
// layer yet and were not opened before; false when there were none.
bool OpenNewLayerFiles(ProjectModel& model, int eventIdx, const BedFileProbe& channelsOf, ChannelCounts& channels) {
    std::vector<std::string> toOpen;
    {
        std::lock_guard<std::recursive_mutex> lock(model.blocksMutex);
        SyncEvent& e = model.events[eventIdx];
        NormaliseBedLists(e);
        for (size_t i = 0; i < e.pinnedFiles.size(); ++i) {
            const bool held = std::any_of(model.blocks.begin(), model.blocks.end(), [&](const ResultBlock& b) {
                return b.eventIdx == eventIdx && BelongsTo(b, e, i);
            });
            if (!held && !channels.count(e.pinnedFiles[i])) toOpen.push_back(e.pinnedFiles[i]);
        }
    }
    // Failed opens are recorded too, as -1 from FileChannels. The path then counts as known, is
    // not tried again, and the caller's loop can end.
    for (const std::string& path : toOpen) channels[path] = channelsOf(path);
    return !toOpen.empty();
}

// Fills in what depends on the entry alone; start, span, loop and fades are settled by
// SyncBedLayers in the same pass.
ResultBlock NewBedLayer(const ProjectModel& model, int eventIdx, size_t entry, const BedFileProbe& channelsOf,
                        const ChannelCounts& channels) {
    const SyncEvent& e = model.events[eventIdx];
    ResultBlock layer;
    layer.eventIdx = eventIdx;
    layer.track = static_cast<int32_t>(entry);
    layer.procMode = ProcFill;
    layer.group = ResolveEventGroup(model.trackLayout, e);
    layer.weight = EntryWeight(e, entry);
    layer.filepath = e.pinnedFiles[entry];
    layer.fileId = e.pinnedFileIds[entry];
    layer.name = FileNameFromPath(layer.filepath);
    // Opened before the lock; only a file listed meanwhile is opened here.
    const auto known = channels.find(layer.filepath);
    const int count = known != channels.end() ? known->second : channelsOf(layer.filepath);
    // With no usable channel count the format keeps its default, whatever the override says.
    // Otherwise an override of 0 or 1 wins, and without one a mono file gives 0 and a six-channel
    // file 1.
    if (count > 0) {
        if (e.fmtOverride == 0 || e.fmtOverride == 1)
            layer.fmt = e.fmtOverride;
        else
            layer.fmt = count >= 2 ? 1 : 0;
    }
    return layer;
}
}  // namespace

void ResolveEventSources(SyncEvent& e) {
    if (!e.pinnedFile.empty() && !e.pinnedFileId.empty()) ResolvePathById(e.pinnedFile, e.pinnedFileId);
    // The lists need not have been normalised yet, so only entries that have both a path and an id
    // slot are visited.
    const size_t listed = std::min(e.pinnedFiles.size(), e.pinnedFileIds.size());
    for (size_t i = 0; i < listed; ++i) ResolvePathById(e.pinnedFiles[i], e.pinnedFileIds[i]);
    // Recurses through ResolveSourcesById, so bounces within bounces are followed to the end.
    if (!e.bounceSource.empty()) ResolveSourcesById(e.bounceSource, nullptr);
}

void ResolveSourcesById(std::vector<SyncEvent>& events, std::vector<ResultBlock>* blocks) {
    for (SyncEvent& e : events) ResolveEventSources(e);
    if (!blocks) return;
    for (ResultBlock& b : *blocks) {
        ResolvePathById(b.filepath, b.fileId);
        for (AlloyBandRef* band : {&b.alloyMid, &b.alloyHigh, &b.alloyEnv}) ResolvePathById(band->filepath, band->fileId);
        for (ScatterSource& source : b.scatterSources) ResolvePathById(source.filepath, source.fileId);
    }
}

bool SyncBedLayers(ProjectModel& model, int eventIdx) { return detail::SyncBedLayers(model, eventIdx, &FileChannels); }

bool detail::SyncBedLayers(ProjectModel& model, int eventIdx, const BedFileProbe& channelsOf) {
    if (!IsValidEventIndex(model, eventIdx)) return false;
    // This reference is used until the function returns, also across the unlocked file opening, so
    // the events vector must not be resized meanwhile.
    SyncEvent& e = model.events[eventIdx];
    if (e.shape != ShapeBed) return false;
    // New layers' files are opened first, so the timeline, which only
    // try-locks the layers, keeps drawing while a slow disk answers.
    ChannelCounts channels;
    // Each round looks again under the lock, because the list may have changed while files were
    // being opened. It ends when a round finds nothing new to open.
    while (OpenNewLayerFiles(model, eventIdx, channelsOf, channels)) {
    }
    // Callers may already hold the lock; it is recursive.
    std::lock_guard<std::recursive_mutex> lock(model.blocksMutex);
    // Repeated because the list may have changed between the last round and this lock; BelongsTo
    // indexes the ids below.
    NormaliseBedLists(e);

    float fade = model.fps > 0.0f ? 1.0f / model.fps : kDefaultFrameSeconds;
    // The crossfade counts frames: 12 at 24 fps make 0.5 s. A negative count gives no fade.
    if (e.sceneLink >= 0) fade *= static_cast<float>(std::max(0, e.sceneCrossfade));
    const float start = e.time - e.syncOffset;
    // The layer outlasts the event by one fade: a 2 s event at 25 fps gets 2.04 s.
    const float span = std::max(kMinBedSpan, e.duration + fade);

    auto& blocks = model.blocks;
    bool changed = false;
    // Runs backwards so that an erase shifts only layers already examined.
    for (size_t k = blocks.size(); k-- > 0;) {
        if (blocks[k].eventIdx != eventIdx || BelongsToAny(blocks[k], e)) continue;
        blocks.erase(blocks.begin() + static_cast<std::ptrdiff_t>(k));
        changed = true;
    }

    for (size_t i = 0; i < e.pinnedFiles.size(); ++i) {
        auto found = std::find_if(blocks.begin(), blocks.end(),
                                  [&](const ResultBlock& b) { return b.eventIdx == eventIdx && BelongsTo(b, e, i); });
        ResultBlock* layer = found != blocks.end() ? &*found : nullptr;
        if (!layer) {
            blocks.push_back(NewBedLayer(model, eventIdx, i, channelsOf, channels));
            layer = &blocks.back();
            changed = true;
        }
        // Must come before the duration is set below, which would hide the case. A muted layer
        // that already has a length stays muted.
        if (layer->muted && !(layer->duration > 0.0f)) {
            layer->muted = false;
            changed = true;
        }
        // Entries naming one file share its layer; the last of them sets its
        // loop and weight, so the layer is settled once, not flipped per entry.
        size_t last = i;
        for (size_t j = i + 1; j < e.pinnedFiles.size(); ++j)
            if (BelongsTo(*layer, e, j)) last = j;
        const bool loop = e.bedLayerLoop[last];
        // The tolerance stops rounding differences from counting as a change on every sync.
        if (std::fabs(layer->duration - span) > kBedSpanTolerance || layer->fillLoop != loop) {
            // Only a changed loop setting discards the chunks; a new span alone keeps them.
            if (layer->fillLoop != loop) layer->fillChunks.clear();
            layer->duration = span;
            layer->fillLoop = loop;
            changed = true;
        }
        if (std::fabs(layer->startTime - start) > kBedStartTolerance) {
            layer->startTime = start;
            changed = true;
        }
        layer->weight = EntryWeight(e, last);
        layer->fadeIn = fade;
        layer->fadeOut = fade;
    }

    std::vector<size_t> held;
    for (size_t k = 0; k < blocks.size(); ++k)
        if (blocks[k].eventIdx == eventIdx) held.push_back(k);
    std::vector<size_t> wanted;
    for (size_t i = 0; i < e.pinnedFiles.size(); ++i) {
        auto it = std::find_if(held.begin(), held.end(), [&](size_t k) { return BelongsTo(blocks[k], e, i); });
        if (it != held.end()) wanted.push_back(*it);
    }
    // Both lists index blocks, held in stored order and wanted in list order. Their sizes can
    // differ when entries share a layer; the order is then left alone.
    if (wanted.size() == held.size() && wanted != held) {
        std::vector<ResultBlock> ordered;
        ordered.reserve(wanted.size());
        for (size_t k : wanted) ordered.push_back(blocks[k]);
        // Layers return only to slots this event already held: with held 2, 5 and wanted 5, 2
        // those two swap, and other events' layers do not move. Copying first keeps a slot from
        // being overwritten before it is read.
        for (size_t j = 0; j < held.size(); ++j) blocks[held[j]] = std::move(ordered[j]);
        changed = true;
    }

    if (changed) {
        RerouteStaleBusBlocks(model);
        ++model.layerGeneration;
        model.hasBlocks = !blocks.empty();
    }
    return changed;
}
