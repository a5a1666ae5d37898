#pragma once
// An event's pinned and bed files as the library knows them, and a Bed's
// layers kept in step with its file list.
#include <functional>
#include <string>

#include "core/ProjectModel.h"

// Points the event's pinned and listed files, and those of the events a
// bounce stands for, at where the file identity cache now knows them by id.
// A file the cache cannot place keeps its stored path.
void ResolveEventSources(SyncEvent& event);
// The same for every event and, when given, every layer's source, Alloy band
// sources and Scatter sources.
void ResolveSourcesById(std::vector<SyncEvent>& events, std::vector<ResultBlock>* blocks);

// Makes a Bed event's layers follow its file list: one fill layer per
// listed file, in list order, spanning the event with frame-long fades (the
// scene crossfade when the event is linked to a scene). Normalises the
// event's parallel lists in place. True when any layer was added, removed,
// moved or respanned; weights and fades alone do not count. False for an
// invalid index or a non-Bed event.
bool SyncBedLayers(ProjectModel& model, int eventIdx);

// The channel count of a sound file, -1 when it cannot be opened.
using BedFileProbe = std::function<int(const std::string& path)>;

namespace detail {
// SyncBedLayers with the files' channel counts taken from probe, which is
// called without the blocks mutex held (unless the caller holds it).
bool SyncBedLayers(ProjectModel& model, int eventIdx, const BedFileProbe& probe);
}  // namespace detail
