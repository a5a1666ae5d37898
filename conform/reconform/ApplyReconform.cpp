#include "conform/reconform/ApplyReconform.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <map>
#include <mutex>
#include <string_view>
#include <utility>

#include "build/EventSources.h"
#include "conform/reconform/ReconformRun.h"
#include "conform/reconform/ReturnedClips.h"
#include "core/BusLanes.h"
#include "core/Clamp.h"
#include "core/ClipEvents.h"
#include "core/EventBookkeeping.h"
#include "core/EventOps.h"
#include "core/FileIdentityHook.h"
#include "core/FixedText.h"
#include "core/LayerUpkeep.h"
#include "core/ModelHooks.h"
#include "core/ShapeType.h"
#include "core/StatusToast.h"
#include "core/TextUtil.h"
#include "engine/AudioMixerState.h"
#include "engine/EngineCalls.h"
#include "engine/EventRenderQueue.h"
#include "engine/VoiceLinks.h"
#include "library/ClipEventSource.h"
#include "edits/ProjectContext.h"

namespace {

constexpr size_t kBusNameMaxBytes = kBusNameSize - 1;
constexpr size_t kStatusLineMaxBytes = 383;
constexpr float kAppliedToastSeconds = 8.0f;
constexpr float kNothingImportableSeconds = 10.0f;
constexpr float kNewEventWeightCentre = 0.5f;
// Times this close are one time (float seconds: well under a sample).
constexpr double kSameTimeSec = 1e-5;
// The width of the time index's slots: wider than one time's tolerance, so a
// time is found in its own slot or a neighbour.
constexpr double kTimeSlotSec = 1e-4;
// A trim that would leave less of a layer than this is not carried out.
constexpr float kShortestTrimmedLayerSec = 0.001f;
// A change named for the user is cut to this many bytes.
constexpr size_t kNamedChangeMaxBytes = 400;
constexpr const char* kUnnamedEvent = "event";

bool IsPlaceable(const ReconformItem& item) { return !item.clip.mediaPath.empty() || !item.provenance.events.empty(); }

const DeliveredGroup* FindBusRecord(const ClipProvenance& provenance, int32_t busId) {
    for (const DeliveredGroup& bus : provenance.busses)
        if (bus.busId == busId) return &bus;
    return nullptr;
}

void CountMadeOrHome(int32_t bus, RestoreCounts& counts) {
    if (bus >= 0)
        ++counts.onMadeBus;
    else
        ++counts.onHomeBus;
}

// The bus a restored event goes on: the one it was made on in the delivery,
// else this project's home for its shape, else its returned track's.
int32_t ChooseBus(TrackLayout& layout, const ReconformPlan& plan, const ClipProvenance& provenance,
                  const SyncEvent& event, const std::string& trackName, RestoreCounts& counts) {
    if (provenance.busses.empty()) {
        const int32_t bus = BusForTrackName(layout, plan, trackName, counts.madeBusses);
        if (bus >= 0)
            ++counts.onTrackBus;
        else
            ++counts.onHomeBus;
        return bus;
    }
    if (event.groupOverride >= 0) {
        if (const DeliveredGroup* record = FindBusRecord(provenance, event.groupOverride)) {
            const int32_t bus = FindOrAddBus(layout, record->name, record->slots, record->targetLUFS, counts.madeBusses);
            CountMadeOrHome(bus, counts);
            return bus;
        }
    }
    const int32_t shape = event.shape;
    if (shape >= 0 && static_cast<size_t>(shape) < provenance.shapeHome.size()) {
        if (const DeliveredGroup* record = FindBusRecord(provenance, provenance.shapeHome[static_cast<size_t>(shape)])) {
            const int home = BusIndexForShape(layout, shape);
            if (home >= 0 && home < ActiveBusCount(layout) && FixedTextView(layout.groups[home].name) == record->name) {
                ++counts.onMadeBus;
                return -1;
            }
            const int32_t bus = FindOrAddBus(layout, record->name, record->slots, record->targetLUFS, counts.madeBusses);
            CountMadeOrHome(bus, counts);
            return bus;
        }
    }
    ++counts.onHomeBus;
    return -1;
}

void PinLayers(SyncEvent& event, std::vector<std::string> files) {
    event.pinnedFiles = std::move(files);
    event.pinnedFileIds.clear();
    event.pinned = event.exactLayers = !event.pinnedFiles.empty();
}

// Adds a copy of a print event at the time and returns its index.
int AddCopyAt(ProjectModel& model, const ReconformEventAdder& addEvent, const SyncEvent& copy, float time) {
    const int idx = addEvent(time, copy.shape);
    SyncEvent& e = model.events[static_cast<size_t>(idx)];
    e = copy;
    e.time = time;
    return idx;
}

void RestoreEntryCopy(ProjectModel& model, const ReconformPlan& plan, const ReconformItem& item,
                      const RestoreEntry& entry, const ReconformEventAdder& addEvent, std::vector<int32_t>& restored,
                      RestoreCounts& counts) {
    const ClipProvenance& provenance = item.provenance;
    SyncEvent copy = provenance.events[static_cast<size_t>(entry.eventIndex)];
    PinLayers(copy, entry.layerSources.empty() ? LayerFilesForEvent(provenance.layers, entry.eventIndex)
                                               : entry.layerSources);
    const float time = std::max(0.0f, copy.time + entry.moveSec);
    const int idx = AddCopyAt(model, addEvent, copy, time);
    SyncEvent& e = model.events[static_cast<size_t>(idx)];
    const std::string& track = entry.trackName.empty() ? item.clip.trackName : entry.trackName;
    e.groupOverride = ChooseBus(model.trackLayout, plan, provenance, copy, track, counts);
    RefreshPinnedFileIds(e);
    restored.push_back(idx);
}

bool SameTime(float a, float b) { return std::fabs(double(a) - double(b)) <= kSameTimeSec; }

// An event's name in a report: its keywords without trailing blanks, else "event".
std::string EventName(const SyncEvent& event) {
    std::string name(FixedTextView(event.keywords));
    while (!name.empty() && (name.back() == ' ' || name.back() == '\t')) name.pop_back();
    return name.empty() ? std::string(kUnnamedEvent) : name;
}

// The project's events by time and layers by event, as they were when the
// index was made: an event or layer changed after is taken, never looked up
// again, so nothing goes stale; a print of thousands of events is answered
// without a walk of the project each.
struct ProjectIndex {
    std::multimap<int64_t, int32_t> eventsBySlot;
    std::vector<std::vector<int32_t>> layersOfEvent;
};

int64_t TimeSlot(double time) { return static_cast<int64_t>(std::floor(time / kTimeSlotSec)); }

ProjectIndex IndexProject(const ProjectModel& model) {
    ProjectIndex index;
    for (size_t i = 0; i < model.events.size(); ++i) {
        const float time = model.events[i].time;
        if (std::isfinite(time)) index.eventsBySlot.emplace(TimeSlot(time), static_cast<int32_t>(i));
    }
    index.layersOfEvent.resize(model.events.size());
    std::lock_guard<std::recursive_mutex> lock(model.blocksMutex);
    for (size_t b = 0; b < model.blocks.size(); ++b) {
        const int32_t e = model.blocks[b].eventIdx;
        if (e >= 0 && static_cast<size_t>(e) < index.layersOfEvent.size())
            index.layersOfEvent[static_cast<size_t>(e)].push_back(static_cast<int32_t>(b));
    }
    return index;
}

// The events at the time (within one time's tolerance), in index order.
std::vector<int32_t> EventsAt(const ProjectIndex& index, float time) {
    std::vector<int32_t> near;
    if (!std::isfinite(time)) return near;
    const int64_t slot = TimeSlot(time);
    for (auto it = index.eventsBySlot.lower_bound(slot - 1); it != index.eventsBySlot.end() && it->first <= slot + 1; ++it)
        near.push_back(it->second);
    std::sort(near.begin(), near.end());
    return near;
}

// The project's own event that a print event was made from, at the time: the
// same shape, length and keywords. Each project event answers once.
int32_t FindLiveEvent(const ProjectModel& model, const ProjectIndex& index, const SyncEvent& printed, float time,
                      const std::vector<bool>& taken) {
    for (const int32_t i : EventsAt(index, time)) {
        const SyncEvent& e = model.events[static_cast<size_t>(i)];
        if (static_cast<size_t>(i) >= taken.size() || taken[static_cast<size_t>(i)] || e.shape != printed.shape ||
            !SameTime(e.time, time) || !SameTime(e.duration, printed.duration))
            continue;
        if (FixedTextView(e.keywords) == FixedTextView(printed.keywords)) return i;
    }
    return -1;
}

// Whether a project layer plays one of the print's layer files.
bool PlaysAPrintedFile(const ResultBlock& layer, const std::vector<const ResultBlock*>& printed) {
    for (const ResultBlock* p : printed) {
        if (!p->filepath.empty() && layer.filepath == p->filepath) return true;
        if (!p->fileId.empty() && layer.fileId == p->fileId) return true;
    }
    return false;
}

// The project's own event that a print event was made from though the user
// changed it since the delivery (lengthened it, edited its words): of its
// shape at the time, the one that plays most of the print's layer files;
// when none plays any, the only event of its shape there.
int32_t FindChangedLiveEvent(const ProjectModel& model, const ProjectIndex& index, const SyncEvent& printed,
                             const std::vector<const ResultBlock*>& printedLayers, float time,
                             const std::vector<bool>& taken) {
    std::vector<int32_t> candidates;
    for (const int32_t i : EventsAt(index, time)) {
        const SyncEvent& e = model.events[static_cast<size_t>(i)];
        if (static_cast<size_t>(i) < taken.size() && !taken[static_cast<size_t>(i)] && e.shape == printed.shape &&
            SameTime(e.time, time))
            candidates.push_back(i);
    }
    if (candidates.empty()) return -1;
    std::vector<int32_t> shared(candidates.size(), 0);
    std::lock_guard<std::recursive_mutex> lock(model.blocksMutex);
    for (size_t k = 0; k < candidates.size(); ++k)
        for (const int32_t b : index.layersOfEvent[static_cast<size_t>(candidates[k])])
            if (PlaysAPrintedFile(model.blocks[static_cast<size_t>(b)], printedLayers)) ++shared[k];
    const size_t best = size_t(std::max_element(shared.begin(), shared.end()) - shared.begin());
    if (shared[best] > 0) return candidates[best];
    return candidates.size() == 1 ? candidates.front() : -1;
}

// The project's event a print event was made from, as the print left it or
// changed since, at the time.
int32_t FindEventOfPrint(const ProjectModel& model, const ProjectIndex& index, const SyncEvent& printed,
                         const std::vector<const ResultBlock*>& printedLayers, float time,
                         const std::vector<bool>& taken) {
    const int32_t live = FindLiveEvent(model, index, printed, time, taken);
    return live >= 0 ? live : FindChangedLiveEvent(model, index, printed, printedLayers, time, taken);
}

// What the user changed of the event since the delivery, in words.
std::string ChangedSinceDelivery(const SyncEvent& printed, const SyncEvent& live) {
    std::vector<std::string> what;
    if (!SameTime(printed.duration, live.duration))
        what.push_back(CLocale::FormatString("length %.3f s -> %.3f s", double(printed.duration), double(live.duration)));
    if (FixedTextView(printed.keywords) != FixedTextView(live.keywords))
        what.push_back("words \"" + EventName(printed) + "\" -> \"" + EventName(live) + "\"");
    std::string text = EventName(live) + " changed since the delivery";
    for (size_t i = 0; i < what.size(); ++i) text += (i == 0 ? " (" : "; ") + what[i];
    if (!what.empty()) text += ")";
    return CutUtf8(text, kNamedChangeMaxBytes);
}

// The live event's layer that a print layer was, still where the print had it.
int32_t FindLiveLayer(const ProjectModel& model, const ProjectIndex& index, int32_t liveEvent,
                      const ResultBlock& printed, const std::vector<bool>& taken) {
    for (const int32_t b : index.layersOfEvent[static_cast<size_t>(liveEvent)]) {
        const ResultBlock& layer = model.blocks[static_cast<size_t>(b)];
        if (static_cast<size_t>(b) < taken.size() && !taken[static_cast<size_t>(b)] &&
            layer.filepath == printed.filepath && SameTime(layer.startTime, printed.startTime) &&
            SameTime(layer.duration, printed.duration))
            return b;
    }
    return -1;
}

enum class TrimOutcome { None, Done, NotStraight, TooShort };

// Where a layer plays: its start, how far into its source, for how long.
struct LayerSpan {
    float startTime = 0.0f;
    float sourceOffset = 0.0f;
    float duration = 0.0f;
};

// Where a layer starts, how far into its source and for how long once the
// editor's trims and slip are carried out. A layer whose audio is not played
// straight from its source keeps its length and source, as does one that
// would be left too short or start before its source.
TrimOutcome TrimmedLayer(const ResultBlock& layer, const RestoredLayer& trims, LayerSpan& out) {
    if (!trims.trimKnown || (trims.headTrimSec == 0.0f && trims.tailTrimSec == 0.0f && trims.slipSec == 0.0f))
        return TrimOutcome::None;
    if (layer.procMode != ProcPlain && layer.procMode != ProcSyncTransient) return TrimOutcome::NotStraight;
    const float duration = layer.duration - trims.headTrimSec - trims.tailTrimSec;
    const float sourceOffset =
        layer.sourceOffset +
        static_cast<float>((double(trims.headTrimSec) + double(trims.slipSec)) * SemitonesToRatio(layer.pitchShift));
    if (!std::isfinite(duration) || duration < kShortestTrimmedLayerSec || !std::isfinite(sourceOffset) ||
        sourceOffset < 0.0f)
        return TrimOutcome::TooShort;
    out.startTime = layer.startTime + trims.headTrimSec;
    out.sourceOffset = sourceOffset;
    out.duration = duration;
    return TrimOutcome::Done;
}

// "trimmed 0.500 s at its tail, slipped 0.200 s" for a report.
std::string TrimWords(const RestoredLayer& trims) {
    std::vector<std::string> what;
    if (trims.headTrimSec != 0.0f)
        what.push_back(CLocale::FormatString("%s %.3f s at its head", trims.headTrimSec > 0.0f ? "trimmed" : "lengthened",
                                             std::fabs(double(trims.headTrimSec))));
    if (trims.tailTrimSec != 0.0f)
        what.push_back(CLocale::FormatString("%s %.3f s at its tail", trims.tailTrimSec > 0.0f ? "trimmed" : "lengthened",
                                             std::fabs(double(trims.tailTrimSec))));
    if (trims.slipSec != 0.0f) what.push_back(CLocale::FormatString("slipped %+.3f s", double(trims.slipSec)));
    std::string text;
    for (size_t i = 0; i < what.size(); ++i) text += (i == 0 ? "" : ", ") + what[i];
    return text;
}

// Carries a print event's entries out on the project's own event and layers:
// an event whose every layer moved together moves with them, else each
// carried layer moves on its own; trimmed layers change length, slipped ones
// their source offset. Without write nothing is written; either way the
// answer is whether something changes, and what a layer cannot take is named.
bool ChangeLiveEvent(ProjectModel& model, const ProjectIndex& index, const ClipProvenance& provenance, int32_t live,
                     const std::vector<const RestoreEntry*>& entries, std::vector<bool>& takenLayers,
                     InPlaceChanges& changes, bool write) {
    bool changed = false;
    std::lock_guard<std::recursive_mutex> lock(model.blocksMutex);
    // Layers are found where the print had them before anything moves.
    std::vector<std::vector<int32_t>> liveLayers(entries.size());
    for (size_t k = 0; k < entries.size(); ++k) {
        for (const RestoredLayer& restored : entries[k]->layers) {
            int32_t b = -1;
            if (restored.layerIndex >= 0 && static_cast<size_t>(restored.layerIndex) < provenance.layers.size())
                b = FindLiveLayer(model, index, live, provenance.layers[static_cast<size_t>(restored.layerIndex)],
                                  takenLayers);
            if (b >= 0) takenLayers[static_cast<size_t>(b)] = true;
            liveLayers[k].push_back(b);
        }
    }
    const bool wholeEvent = entries.size() == 1 && entries[0]->layerSources.empty();
    if (wholeEvent && !SameTime(entries[0]->moveSec, 0.0f)) {
        // An event held at zero takes its layers only as far as it went.
        SyncEvent& event = model.events[static_cast<size_t>(live)];
        const float time = std::max(0.0f, event.time + entries[0]->moveSec);
        const float move = time - event.time;
        if (move != 0.0f) {
            changed = true;
            if (write) {
                event.time = time;
                for (const int32_t b : index.layersOfEvent[static_cast<size_t>(live)])
                    model.blocks[static_cast<size_t>(b)].startTime += move;
                ++changes.movedEvents;
            }
        }
    }
    for (size_t k = 0; k < entries.size(); ++k) {
        const RestoreEntry& entry = *entries[k];
        for (size_t n = 0; n < entry.layers.size(); ++n) {
            const int32_t b = liveLayers[k][n];
            if (b < 0) continue;
            ResultBlock& layer = model.blocks[static_cast<size_t>(b)];
            if (!wholeEvent && !SameTime(entry.moveSec, 0.0f)) {
                changed = true;
                if (write) {
                    layer.startTime += entry.moveSec;
                    ++changes.movedLayers;
                }
            }
            const RestoredLayer& trims = entry.layers[n];
            LayerSpan trimmed;
            const TrimOutcome outcome = TrimmedLayer(layer, trims, trimmed);
            if (outcome == TrimOutcome::NotStraight || outcome == TrimOutcome::TooShort) {
                changes.notCarried.push_back(CutUtf8(
                    (layer.name.empty() ? FileNameFromPath(layer.filepath) : layer.name) + " of " +
                        EventName(model.events[static_cast<size_t>(live)]) + ": " + TrimWords(trims) +
                        " in the return, not carried (" +
                        (outcome == TrimOutcome::NotStraight ? "its layer does not play its file straight"
                                                             : "it would leave too little of the layer or its file") +
                        ")",
                    kNamedChangeMaxBytes));
                changes.notCarriedEvents.push_back(live);
            } else if (outcome == TrimOutcome::Done) {
                changed = true;
                if (write) {
                    layer.startTime = trimmed.startTime;
                    layer.sourceOffset = trimmed.sourceOffset;
                    layer.duration = trimmed.duration;
                    if (trims.headTrimSec != 0.0f || trims.tailTrimSec != 0.0f) ++changes.trimmedLayers;
                    if (trims.slipSec != 0.0f) ++changes.slippedLayers;
                }
            }
        }
    }
    if (changed && write) changes.events.push_back(live);
    return changed;
}

// How a print event of a restore group is answered in the project.
struct PrintEventMatch {
    int32_t eventIndex = 0;  // into the provenance's events
    std::vector<const RestoreEntry*> entries;
    std::vector<const ResultBlock*> layers;  // the event's layers in the print
    int32_t live = -1;                       // the project's own event it was made of
    bool alreadyThere = false;               // that event is where the return has it
    std::string changedSince;                // what the user changed of it since the delivery
};

// Each print event with entries, answered by the project's own event: first
// every event as the print left it, so that an event changed since is never
// taken for another; then those changed since; then those already where the
// returned session has them (the same return applied before).
std::vector<PrintEventMatch> MatchGroupEvents(const ProjectModel& model, const ProjectIndex& index,
                                              const ReconformItem& item, std::vector<bool>& taken) {
    const ClipProvenance& provenance = item.provenance;
    std::vector<PrintEventMatch> matches;
    std::map<int32_t, size_t> matchOf;
    for (const RestoreEntry& entry : item.restoreEntries) {
        if (entry.eventIndex < 0 || static_cast<size_t>(entry.eventIndex) >= provenance.events.size()) continue;
        const auto [at, added] = matchOf.try_emplace(entry.eventIndex, matches.size());
        if (added) matches.emplace_back().eventIndex = entry.eventIndex;
        matches[at->second].entries.push_back(&entry);
    }
    for (const ResultBlock& layer : provenance.layers) {
        const auto at = matchOf.find(layer.eventIdx);
        if (at != matchOf.end()) matches[at->second].layers.push_back(&layer);
    }
    const auto take = [&taken](int32_t event) {
        if (event >= 0) taken[static_cast<size_t>(event)] = true;
        return event;
    };
    for (PrintEventMatch& m : matches) {
        const SyncEvent& printed = provenance.events[static_cast<size_t>(m.eventIndex)];
        m.live = take(FindLiveEvent(model, index, printed, printed.time, taken));
    }
    for (PrintEventMatch& m : matches) {
        if (m.live >= 0) continue;
        const SyncEvent& printed = provenance.events[static_cast<size_t>(m.eventIndex)];
        m.live = take(FindChangedLiveEvent(model, index, printed, m.layers, printed.time, taken));
        if (m.live >= 0) m.changedSince = ChangedSinceDelivery(printed, model.events[static_cast<size_t>(m.live)]);
    }
    for (PrintEventMatch& m : matches) {
        if (m.live >= 0 || m.entries.size() != 1) continue;
        const SyncEvent& printed = provenance.events[static_cast<size_t>(m.eventIndex)];
        const float there = std::max(0.0f, printed.time + m.entries.front()->moveSec);
        m.alreadyThere = take(FindEventOfPrint(model, index, printed, m.layers, there, taken)) >= 0;
    }
    return matches;
}

// Carries the group out: the print events the project still has change in
// place, the others are restored as copies. Without write nothing is
// written; the answer is whether something changes.
bool RestoreGroup(ProjectModel& model, const ProjectIndex& index, const ReconformPlan& plan,
                  const ReconformItem& item, const ReconformEventAdder& addEvent, std::vector<int32_t>& restored,
                  RestoreCounts& counts, InPlaceChanges& changes, bool write) {
    bool any = false;
    for (const PrintEventMatch& m : MatchGroupEvents(model, index, item, changes.takenEvents)) {
        if (m.live >= 0) {
            // The project still has the event the print was made of: it changes, nothing is added.
            const bool changed = ChangeLiveEvent(model, index, item.provenance, m.live, m.entries, changes.takenLayers,
                                                 changes, write);
            if (changed && !m.changedSince.empty()) changes.changedSinceDelivery.push_back(m.changedSince);
            any = any || changed;
            continue;
        }
        if (m.alreadyThere) {
            ++changes.alreadyThere;
            continue;
        }
        any = true;
        if (!write) continue;
        for (const RestoreEntry* entry : m.entries)
            RestoreEntryCopy(model, plan, item, *entry, addEvent, restored, counts);
        changes.takenEvents.resize(model.events.size(), true);  // a restored copy is no project event of a print
    }
    return any;
}

// Places a returned clip as a locked Clip event and returns its index.
int32_t PlaceClip(ProjectModel& model, const ReconformPlan& plan, const ReconformItem& item,
                  const ReconformEventAdder& addEvent, std::vector<int32_t>& restored,
                  std::vector<int32_t>& placedClips, RestoreCounts& counts) {
    const int idx = addEvent(static_cast<float>(item.startSec), ShapeClip);
    SyncEvent& e = model.events[static_cast<size_t>(idx)];
    e.pinnedFile = item.clip.mediaPath;
    e.pinnedFileId = FileIdentityForPath(e.pinnedFile).id;
    e.pinned = true;
    e.locked = true;
    e.gain = static_cast<float>(item.clip.gain);
    if (item.clip.panned) {
        // Left to right along the front, as the returned session panned it.
        e.panManual = true;
        e.panX = static_cast<float>(std::clamp(item.clip.pan * 2.0 - 1.0, -1.0, 1.0));
        e.panY = 1.0f;
        e.panZ = 0.0f;
    }
    e.clipSourceOffset = static_cast<float>(item.sourceOffsetSec);
    if (item.lengthSec > 0.0) e.clipSourceDuration = static_cast<float>(item.lengthSec);
    if (item.fadeInSec >= 0.0f) e.clipFadeIn = item.fadeInSec;
    if (item.fadeOutSec >= 0.0f) e.clipFadeOut = item.fadeOutSec;
    SetFixedText(e.keywords, item.clip.trackName);
    e.groupOverride = BusForTrackName(model.trackLayout, plan, item.clip.trackName, counts.madeBusses);
    restored.push_back(idx);
    placedClips.push_back(idx);
    return idx;
}

// Restores an identified clip's events at its place; the first one's index, -1 for none.
int32_t RestoreIdentifiedClip(ProjectModel& model, const ReconformPlan& plan, const ReconformItem& item,
                              const ReconformEventAdder& addEvent, std::vector<int32_t>& restored,
                              RestoreCounts& counts) {
    const ClipProvenance& provenance = item.provenance;
    const size_t first = restored.size();
    for (size_t i = 0; i < provenance.events.size(); ++i) {
        const SyncEvent& recorded = provenance.events[i];
        const float time = std::max(0.0f, static_cast<float>(double(recorded.time) + item.startSecClamped));
        const int idx = AddCopyAt(model, addEvent, recorded, time);
        SyncEvent& e = model.events[static_cast<size_t>(idx)];
        std::vector<std::string> files = LayerFilesForEvent(provenance.layers, static_cast<int32_t>(i));
        if (!files.empty()) PinLayers(e, std::move(files));
        e.groupOverride = ChooseBus(model.trackLayout, plan, provenance, recorded, item.clip.trackName, counts);
        RefreshPinnedFileIds(e);
        restored.push_back(idx);
    }
    return restored.size() > first ? restored[first] : -1;
}

// Lengthens the project so each restored event fits, a Clip by what its audio plays.
void ExtendProjectForRestored(ProjectModel& model, const std::vector<int32_t>& restored) {
    for (int32_t idx : restored) {
        if (!IsValidEventIndex(model, idx)) continue;
        const SyncEvent& e = model.events[static_cast<size_t>(idx)];
        if (e.shape == ShapeClip)
            RefreshClipEventSource(model, idx);
        else
            ExtendProjectLength(model, (e.time - e.syncOffset) + e.duration);
    }
}

// Lengthens the project so each changed event and its layers fit.
void ExtendProjectForChanged(ProjectModel& model, const std::vector<int32_t>& changed) {
    for (int32_t idx : changed) {
        if (!IsValidEventIndex(model, idx)) continue;
        const SyncEvent& e = model.events[static_cast<size_t>(idx)];
        ExtendProjectLength(model, (e.time - e.syncOffset) + e.duration);
        for (const ResultBlock& layer : model.blocks)
            if (layer.eventIdx == idx) ExtendProjectLength(model, layer.deconOffset + layer.startTime + layer.duration);
    }
}

// The named changes of the plan and the apply that are not carried, beside
// the layers the return deleted (those are counted apart).
std::vector<std::string> NotCarriedBesideDeletions(const ReconformPlan& plan, const InPlaceChanges& changes) {
    std::vector<std::string> lines;
    for (const ChangeNotCarried& change : plan.notCarried)
        if (!change.deletedLayer) lines.push_back(change.text);
    lines.insert(lines.end(), changes.notCarried.begin(), changes.notCarried.end());
    return lines;
}

// The lines themselves for one ("riser changed since the delivery (...)"), a
// count for more ("3 event(s) changed since the delivery"), nothing for none.
void NameOrCount(std::vector<std::string>& pieces, const std::vector<std::string>& lines, const char* counted) {
    if (lines.size() == 1)
        pieces.push_back(lines.front());
    else if (lines.size() > 1)
        pieces.push_back(std::to_string(lines.size()) + counted);
}

std::string Joined(const std::vector<std::string>& pieces) {
    std::string text;
    for (size_t i = 0; i < pieces.size(); ++i) text += (i > 0 ? ", " : "") + pieces[i];
    return text;
}

void LogReport(const ReconformPlan& plan, const RestoreCounts& counts, const InPlaceChanges& changes) {
    std::string made;
    for (const std::string& name : counts.madeBusses) made += (made.empty() ? "" : ", ") + name;
    printf("[Reconform] busses: %d event(s) on the bus they were made on, %d on this project's home for their shape, "
           "%d on their AAF track's bus%s%s\n",
           counts.onMadeBus, counts.onHomeBus, counts.onTrackBus, made.empty() ? "" : "; made: ", made.c_str());
    for (const std::string& w : plan.warnings) printf("[Reconform] %s\n", w.c_str());
    for (const std::string& n : plan.notRestored)
        printf("[Reconform] not in the returned AAF, not restored: %s\n", n.c_str());
    for (const std::string& n : plan.layersNotReturned)
        printf("[Reconform] not in the returned AAF, left as it was: %s\n", n.c_str());
    for (const std::string& n : NotCarriedBesideDeletions(plan, changes)) printf("[Reconform] %s\n", n.c_str());
    for (const std::string& n : changes.changedSinceDelivery) printf("[Reconform] %s\n", n.c_str());
    if (changes.movedEvents != 0 || changes.movedLayers != 0 || changes.trimmedLayers != 0 ||
        changes.slippedLayers != 0 || changes.alreadyThere != 0)
        printf("[Reconform] in this project: %d event(s) moved with their layers, %d layer(s) moved, %d layer(s) "
               "trimmed, %d layer(s) slipped, %d event(s) already where the return has them\n",
               changes.movedEvents, changes.movedLayers, changes.trimmedLayers, changes.slippedLayers,
               changes.alreadyThere);
    if (plan.hostPiecesAttached != 0 || plan.hostPiecesKept != 0 || plan.reverbStemsSkipped != 0)
        printf("[Reconform] host pieces: %d attached to their clips, %d kept as clips; %d reverb stem(s) skipped\n",
               plan.hostPiecesAttached, plan.hostPiecesKept, plan.reverbStemsSkipped);
    if (plan.exactMoves != 0 || plan.correlatedMoves != 0 || plan.edgeMoves != 0)
        printf("[Reconform] moves: %d matched exactly, %d located by correlation (processed), %d from clip edges%s\n",
               plan.exactMoves, plan.correlatedMoves, plan.edgeMoves,
               plan.approximateLists != 0 ? " (some layer lists approximate)" : "");
    for (const std::string& line : plan.clipReport) printf("[Reconform]   %s\n", line.c_str());
    fflush(stdout);
}

// What was not restored, not returned and not carried, as pieces of a status line.
void AddMissing(std::vector<std::string>& pieces, const ReconformPlan& plan, const InPlaceChanges& changes) {
    if (!plan.notRestored.empty()) pieces.push_back(std::to_string(plan.notRestored.size()) + " not in the returned file");
    if (!plan.layersNotReturned.empty())
        pieces.push_back(std::to_string(plan.layersNotReturned.size()) + " layer(s) not in the returned file");
    NameOrCount(pieces, NotCarriedBesideDeletions(plan, changes), " change(s) not carried");
}

bool AnythingMissing(const ReconformPlan& plan, const InPlaceChanges& changes) {
    return !plan.notRestored.empty() || !plan.layersNotReturned.empty() || !plan.notCarried.empty() ||
           !changes.notCarried.empty();
}

// "AAF: " and what was done, what was not, and "Undo reverses"; a count of
// nothing ("0 event(s) restored") is never among them.
std::string StatusLine(const ReconformPlan& plan, size_t restored, size_t placed, const InPlaceChanges& changes) {
    std::vector<std::string> pieces;
    if (changes.movedEvents > 0) pieces.push_back(std::to_string(changes.movedEvents) + " event(s) moved");
    if (changes.movedLayers > 0) pieces.push_back(std::to_string(changes.movedLayers) + " layer(s) moved");
    if (changes.trimmedLayers > 0) pieces.push_back(std::to_string(changes.trimmedLayers) + " layer(s) trimmed");
    if (changes.slippedLayers > 0) pieces.push_back(std::to_string(changes.slippedLayers) + " layer(s) slipped");
    if (restored > placed) pieces.push_back(std::to_string(restored - placed) + " event(s) restored");
    NameOrCount(pieces, changes.changedSinceDelivery, " event(s) changed since the delivery");
    AddMissing(pieces, plan, changes);
    if (placed > 0) pieces.push_back(std::to_string(placed) + " imported as clips (selected)");
    if (plan.unresolvedCount > 0) pieces.push_back(std::to_string(plan.unresolvedCount) + " unresolved");
    pieces.push_back("Undo reverses");
    std::string line = "AAF: " + Joined(pieces);
    if (plan.linkedByNameCount != 0)
        line += " - audio was re-authored downstream, so any processing applied there is not in the restored layers";
    return CutUtf8(line, kStatusLineMaxBytes);
}

// Every delivered event came back where the delivery put it, or where the
// project already has it: nothing to do.
void ReportNothingMoved(const ReconformPlan& plan, const InPlaceChanges& probe) {
    for (const std::string& w : plan.warnings) printf("[Reconform] %s\n", w.c_str());
    for (const std::string& n : plan.notRestored) printf("[Reconform] not in the returned AAF: %s\n", n.c_str());
    for (const std::string& n : plan.layersNotReturned)
        printf("[Reconform] not in the returned AAF, left as it was: %s\n", n.c_str());
    for (const std::string& n : NotCarriedBesideDeletions(plan, probe)) printf("[Reconform] %s\n", n.c_str());
    for (const std::string& line : plan.clipReport) printf("[Reconform]   %s\n", line.c_str());
    fflush(stdout);
    std::vector<std::string> pieces = {std::to_string(plan.unmovedEvents) + " event(s) where the delivery put them"};
    if (probe.alreadyThere > 0) pieces.push_back(std::to_string(probe.alreadyThere) + " already where the return has them");
    AddMissing(pieces, plan, probe);
    const std::string line = CutUtf8("Reconform: nothing moved - " + Joined(pieces), kStatusLineMaxBytes);
    if (AnythingMissing(plan, probe))
        ShowNoteFor(line, kAppliedToastSeconds);
    else
        ShowToastFor(line, kAppliedToastSeconds);
}

void ReportNothingImportable(const AafImportSession& session) {
    // A refused file says why in the reader's own words; the log has the rest.
    if (!session.refusal.empty()) {
        ShowNoteFor(CutUtf8("Reconform: " + session.refusal, kStatusLineMaxBytes), kNothingImportableSeconds);
        return;
    }
    std::string text = "Reconform: nothing importable (";
    text += session.clips.empty() ? "no clips found in the file" : "media unresolved for every clip";
    if (!session.notes.empty()) text += " - " + session.notes.front();
    text += ")";
    ShowNoteFor(text, kNothingImportableSeconds);
}

// Carries the plan's items out (write) or only finds whether they would
// change the project (the answer either way).
bool CarryItems(ProjectModel& model, const ReconformPlan& plan, const ReconformEventAdder& addEvent,
                std::vector<int32_t>& restored, std::vector<int32_t>& placedClips, RestoreCounts& counts,
                InPlaceChanges& changes, bool write) {
    // Only the events and layers the project had before the apply can be a print's.
    changes.takenEvents.assign(model.events.size(), false);
    changes.takenLayers.assign(model.blocks.size(), false);
    changes.eventOfItem.assign(plan.items.size(), -1);
    const ProjectIndex index = IndexProject(model);
    bool any = false;
    for (size_t i = 0; i < plan.items.size(); ++i) {
        const ReconformItem& item = plan.items[i];
        if (!IsPlaceable(item)) continue;
        if (item.isRestoreGroup) {
            any = RestoreGroup(model, index, plan, item, addEvent, restored, counts, changes, write) || any;
            continue;
        }
        any = true;  // a returned clip always adds events
        if (!write) return true;
        changes.eventOfItem[i] = item.provenance.events.empty()
                                     ? PlaceClip(model, plan, item, addEvent, restored, placedClips, counts)
                                     : RestoreIdentifiedClip(model, plan, item, addEvent, restored, counts);
    }
    return any;
}

// The project's event a change not carried touches, -1 when none is found:
// a placed clip's own, else the print event's where the return has it or
// where the print had it.
int32_t EventOfChange(const ProjectModel& model, const ProjectIndex& index, const ChangeNotCarried& change,
                      const InPlaceChanges& changes) {
    if (change.clipItem >= 0)
        return static_cast<size_t>(change.clipItem) < changes.eventOfItem.size()
                   ? changes.eventOfItem[static_cast<size_t>(change.clipItem)]
                   : -1;
    if (!change.hasEvent) return -1;
    std::vector<const ResultBlock*> layers;
    for (const ResultBlock& layer : change.layers) layers.push_back(&layer);
    const std::vector<bool> none(model.events.size(), false);
    const float moved = std::max(0.0f, change.event.time + change.moveSec);
    const int32_t there = FindEventOfPrint(model, index, change.event, layers, moved, none);
    return there >= 0 ? there : FindEventOfPrint(model, index, change.event, layers, change.event.time, none);
}

// Every change not carried, named, with the project's event it touches.
void NameNotCarried(const ProjectModel& model, const ReconformPlan& plan, const InPlaceChanges& changes,
                    ReconformApplied& applied) {
    const ProjectIndex index = IndexProject(model);
    for (const ChangeNotCarried& change : plan.notCarried) {
        applied.notCarried.push_back(change.text);
        applied.notCarriedEvents.push_back(EventOfChange(model, index, change, changes));
    }
    applied.notCarried.insert(applied.notCarried.end(), changes.notCarried.begin(), changes.notCarried.end());
    applied.notCarriedEvents.insert(applied.notCarriedEvents.end(), changes.notCarriedEvents.begin(),
                                    changes.notCarriedEvents.end());
}

}  // namespace

std::vector<std::string> LayerFilesForEvent(const std::vector<ResultBlock>& layers, int32_t eventIndex) {
    std::vector<std::string> files;
    for (const ResultBlock& layer : layers) {
        if (layer.eventIdx != eventIndex || layer.filepath.empty()) continue;
        if (std::find(files.begin(), files.end(), layer.filepath) == files.end()) files.push_back(layer.filepath);
    }
    return files;
}

int32_t FindOrAddBus(TrackLayout& layout, const std::string& name,
                     const std::vector<std::pair<int32_t, int32_t>>& slots, float targetLUFS,
                     std::vector<std::string>& madeBusses) {
    const std::string cut = CutUtf8(name, kBusNameMaxBytes);
    const int count = ActiveBusCount(layout);
    for (int g = 0; g < count; ++g)
        if (FixedTextView(layout.groups[g].name) == cut) return layout.groups[g].busId;
    if (count >= kMaxBusses) return -1;
    BusGroup bus;
    SetFixedText(bus.name, cut);
    bus.busId = layout.nextBusId++;
    bus.colorIdx = count;
    // A stored print's figure, held to what the project file would accept.
    bus.targetLUFS = ClampOrLow(targetLUFS, kMinBusTargetLufs, kMaxBusTargetLufs);
    for (const auto& [format, tracks] : slots) {
        if (bus.slotCount >= kMaxBusSlots) break;
        // Slots come from stored prints and returned sessions: kept within what a bus can hold.
        BusSlot& slot = bus.slots[bus.slotCount++];
        slot.fmt = std::clamp(format, 0, kMaxSlotFormat);
        slot.n = std::clamp(tracks, 0, kMaxSlotTracks);
    }
    layout.groups[count] = bus;
    layout.busOrder[count] = count;
    layout.busCount = count + 1;
    madeBusses.push_back(cut);
    return bus.busId;
}

int32_t BusForTrackName(TrackLayout& layout, const ReconformPlan& plan, const std::string& trackName,
                        std::vector<std::string>& madeBusses) {
    if (trackName.empty() || plan.generatedTrackNames.count(trackName) != 0) return -1;
    const std::string name = NormaliseTrackName(trackName);
    std::vector<std::pair<int32_t, int32_t>> slots;
    const auto classes = plan.trackBusClasses.find(name);
    if (classes != plan.trackBusClasses.end())
        for (const TrackBusClass& c : classes->second) slots.emplace_back(c.layoutClass, c.count);
    return FindOrAddBus(layout, name, slots, kDefaultBusTargetLufs, madeBusses);
}

void RestoreReconformItems(ProjectModel& model, const ReconformPlan& plan, const ReconformEventAdder& addEvent,
                           std::vector<int32_t>& restored, std::vector<int32_t>& placedClips, RestoreCounts& counts,
                           InPlaceChanges& changes) {
    CarryItems(model, plan, addEvent, restored, placedClips, counts, changes, true);
}

bool ReconformChangesProject(ProjectModel& model, const ReconformPlan& plan, InPlaceChanges& probe) {
    std::vector<int32_t> restored, placedClips;
    RestoreCounts counts;
    return CarryItems(model, plan, ReconformEventAdder{}, restored, placedClips, counts, probe, false);
}

ReconformApplied ApplyReconformPlan(ProjectContext& ctx) {
    ReconformState& state = GetReconformState();
    state.reconformReady.store(false, std::memory_order_release);
    const AafImportSession session = std::move(state.session);
    const ReconformPlan plan = std::move(state.plan);
    state.session = AafImportSession{};
    state.plan = ReconformPlan{};
    for (const std::string& note : session.notes) printf("[Reconform] %s\n", note.c_str());

    ReconformApplied applied;
    ProjectModel& model = ctx.model;
    const bool placeable = std::any_of(plan.items.begin(), plan.items.end(), IsPlaceable);
    if (!placeable && (plan.unmovedEvents < 1 || !session.refusal.empty())) {
        ReportNothingImportable(session);
        return applied;
    }
    // A return that changes nothing here takes no undo step and leaves the
    // project unmodified; what it changed that is not carried is still named.
    InPlaceChanges probe;
    if (!placeable || !ReconformChangesProject(model, plan, probe)) {
        ReportNothingMoved(plan, probe);
        NameNotCarried(model, plan, probe, applied);
        return applied;
    }
    // Restored events lengthen the project: one undo takes that back too.
    if (!BeginEdit(ctx, UndoStep::Take, UndoScope::ProjectLength)) return applied;
    applied.changed = true;

    AudioMixerState& mixer = ctx.mixer;
    const int busCountBefore = ActiveBusCount(model.trackLayout);
    const ReconformEventAdder addEvent = [&](float time, int32_t shape) {
        EventListEdit edit(mixer, model.events);
        return AddEventAt(model, time, shape, kNewEventWeightCentre);
    };
    std::vector<int32_t> restored, placedClips;
    RestoreCounts counts;
    InPlaceChanges changes;
    RestoreReconformItems(model, plan, addEvent, restored, placedClips, counts, changes);
    // The mixer may still hold a removed bus's mute, solo or gain at a new bus's index.
    for (int g = busCountBefore; g < ActiveBusCount(model.trackLayout); ++g)
        ResetBusEngineState(mixer, g, 1.0f, kNewBusSend, model.trackLayout.groups[g].targetLUFS);
    LogReport(plan, counts, changes);
    ExtendProjectForRestored(model, restored);
    ExtendProjectForChanged(model, changes.events);

    for (int32_t idx : restored) {
        if (!IsValidEventIndex(model, idx)) continue;
        const int32_t shape = model.events[static_cast<size_t>(idx)].shape;
        if (shape == ShapeClip)
            RemakeClipLayer(model, idx);  // also reports a missing source
        else if (shape == ShapeBed)
            SyncBedLayers(model, idx);
        else
            applied.build.push_back(idx);
    }
    RerouteStaleBusBlocks(model);
    CheckCacheIntegrity(model, mixer);

    const ModelHooks& hooks = GetModelHooks();
    const float playhead = hooks.playheadSeconds ? hooks.playheadSeconds() : 0.0f;
    mixer.Seek(std::isfinite(playhead) ? std::max(0.0, double(playhead)) : 0.0);
    GetEventRenderQueue().audioUpdateRequested.store(true);

    if (!placedClips.empty()) {
        applied.select = placedClips;
    } else {
        applied.select = changes.events;
        applied.select.insert(applied.select.end(), restored.begin(), restored.end());
    }
    const std::string line = StatusLine(plan, restored.size(), placedClips.size(), changes);
    if (!AnythingMissing(plan, changes) && plan.unresolvedCount < 1)
        ShowToastFor(line, kAppliedToastSeconds);
    else
        ShowNoteFor(line, kAppliedToastSeconds);
    NameNotCarried(model, plan, changes, applied);
    return applied;
}
