/*
 * Carries a reconform plan out on the open project as one undoable edit. ApplyReconformPlan takes
 * the plan out of the shared state, and RestoreReconformItems sends each placeable item down one
 * of three paths: changing or re-adding print events, placing a loose clip, or re-adding the
 * events recorded for a clip. Those paths find or make busses by name and gather event indices in
 * shared lists and counters. The later steps reset new busses in the mixer, lengthen the project,
 * make clip and bed layers and word the report, so they must run once the items are placed.
 */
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

// FindOrAddBus cuts a name to this length before both comparing and storing it, so an overlong
// name finds the bus it made earlier instead of making another.
constexpr size_t kBusNameMaxBytes = kBusNameSize - 1;
constexpr size_t kStatusLineMaxBytes = 383;
constexpr float kAppliedToastSeconds = 8.0f;
constexpr float kNothingImportableSeconds = 10.0f;
constexpr float kNewEventWeightCentre = 0.5f;
// Times this close are one time (float seconds: well under a sample).
constexpr double kSameTimeSec = 1e-5;
// A trim that would leave less of a layer than this is not carried out.
constexpr float kShortestTrimmedLayerSec = 0.001f;

// An item needs either a media path or recorded events. RestoreReconformItems skips one with
// neither, and when no item passes ApplyReconformPlan leaves the project untouched.
bool IsPlaceable(const ReconformItem& item) { return !item.clip.mediaPath.empty() || !item.provenance.events.empty(); }

// The result points into provenance's own list, so it must not outlive it; null means the delivery
// recorded no bus under this id.
const DeliveredGroup* FindBusRecord(const ClipProvenance& provenance, int32_t busId) {
    for (const DeliveredGroup& bus : provenance.busses)
        if (bus.busId == busId) return &bus;
    return nullptr;
}

// A negative bus means FindOrAddBus had no room for another, so the event stays on its shape's
// home and is counted there.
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
    // Without bus records neither the event's override nor its shape can be traced to a delivered
    // bus, so the returned track name decides alone.
    if (provenance.busses.empty()) {
        const int32_t bus = BusForTrackName(layout, plan, trackName, counts.madeBusses);
        if (bus >= 0)
            ++counts.onTrackBus;
        else
            ++counts.onHomeBus;
        return bus;
    }
    // An override whose id has no record falls through to the shape's home below.
    if (event.groupOverride >= 0) {
        if (const DeliveredGroup* record = FindBusRecord(provenance, event.groupOverride)) {
            // The recorded id means something only within its own delivery. The bus is therefore
            // matched here by name, and the id stored on the event is the one this project uses.
            const int32_t bus = FindOrAddBus(layout, record->name, record->slots, record->targetLUFS, counts.madeBusses);
            CountMadeOrHome(bus, counts);
            return bus;
        }
    }
    const int32_t shape = event.shape;
    if (shape >= 0 && static_cast<size_t>(shape) < provenance.shapeHome.size()) {
        if (const DeliveredGroup* record = FindBusRecord(provenance, provenance.shapeHome[static_cast<size_t>(shape)])) {
            // When this project's home for the shape already bears the recorded name, -1 leaves
            // the event following its shape instead of fixing an override, yet it still counts as
            // being on the bus it was made on.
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

// The old file ids are dropped because they belong to the previous list; the callers run
// RefreshPinnedFileIds afterwards. An empty list leaves the event unpinned.
void PinLayers(SyncEvent& event, std::vector<std::string> files) {
    event.pinnedFiles = std::move(files);
    event.pinnedFileIds.clear();
    event.pinned = event.exactLayers = !event.pinnedFiles.empty();
}

// Adds a copy of a print event at the time and returns its index.
int AddCopyAt(ProjectModel& model, const ReconformEventAdder& addEvent, const SyncEvent& copy, float time) {
    const int idx = addEvent(time, copy.shape);
    // Taken only after the add, since growing the event list can move its elements and leave
    // earlier references dangling.
    SyncEvent& e = model.events[static_cast<size_t>(idx)];
    e = copy;
    // The copy above overwrote the time the adder had set with the recorded one, so it is set
    // again.
    e.time = time;
    return idx;
}

// Re-adds one print event with the layers of a single entry. The caller must have checked
// entry.eventIndex against provenance.events, as RestoreGroup does.
void RestoreEntryCopy(ProjectModel& model, const ReconformPlan& plan, const ReconformItem& item,
                      const RestoreEntry& entry, const ReconformEventAdder& addEvent, std::vector<int32_t>& restored,
                      RestoreCounts& counts) {
    const ClipProvenance& provenance = item.provenance;
    SyncEvent copy = provenance.events[static_cast<size_t>(entry.eventIndex)];
    // An entry that names its own layer files wins; an empty list means all the files the print
    // recorded for the event.
    PinLayers(copy, entry.layerSources.empty() ? LayerFilesForEvent(provenance.layers, entry.eventIndex)
                                               : entry.layerSources);
    // The recorded time counts from the project's start here, and a move past zero is held there:
    // an event at 2.0 moved by -3.0 lands at 0.0.
    const float time = std::max(0.0f, copy.time + entry.moveSec);
    const int idx = AddCopyAt(model, addEvent, copy, time);
    SyncEvent& e = model.events[static_cast<size_t>(idx)];
    const std::string& track = entry.trackName.empty() ? item.clip.trackName : entry.trackName;
    // ChooseBus is given copy because it still holds the delivery's bus id; the event itself then
    // gets this project's id, or -1.
    e.groupOverride = ChooseBus(model.trackLayout, plan, provenance, copy, track, counts);
    RefreshPinnedFileIds(e);
    restored.push_back(idx);
}

// The difference is taken in double so that it is not rounded again. From 128 seconds on,
// neighbouring floats lie about 0.000015 apart, so there only equal values pass. A NaN on either
// side never matches.
bool SameTime(float a, float b) { return std::fabs(double(a) - double(b)) <= kSameTimeSec; }

// The project's own event that a print event was made from, at the time: the
// same shape, length and keywords. Each project event answers once.
int32_t FindLiveEvent(const ProjectModel& model, const SyncEvent& printed, float time, const std::vector<bool>& taken) {
    for (size_t i = 0; i < model.events.size(); ++i) {
        const SyncEvent& e = model.events[i];
        // An index past the end of taken is treated as taken, which keeps events added during the
        // apply from answering for a print.
        if (i >= taken.size() || taken[i] || e.shape != printed.shape || !SameTime(e.time, time) || !SameTime(e.duration, printed.duration))
            continue;
        if (FixedTextView(e.keywords) == FixedTextView(printed.keywords)) return static_cast<int32_t>(i);
    }
    return -1;
}

// The live event's layer that a print layer was, still where the print had it.
int32_t FindLiveLayer(const ProjectModel& model, int32_t liveEvent, const ResultBlock& printed,
                      const std::vector<bool>& taken) {
    // The first free layer of the event with the same file, start and length is the match. A layer
    // that has since been replaced, moved or resized gives -1 and is then left alone.
    for (size_t b = 0; b < model.blocks.size(); ++b) {
        const ResultBlock& layer = model.blocks[b];
        if (b < taken.size() && !taken[b] && layer.eventIdx == liveEvent && layer.filepath == printed.filepath &&
            SameTime(layer.startTime, printed.startTime) && SameTime(layer.duration, printed.duration))
            return static_cast<int32_t>(b);
    }
    return -1;
}

// Shortens (or lengthens) a layer by what the editor trimmed at its ends; a
// layer whose audio is not played straight from its source keeps its length.
bool TrimLayer(ResultBlock& layer, const RestoredLayer& trims) {
    if (!trims.trimKnown || (trims.headTrimSec == 0.0f && trims.tailTrimSec == 0.0f)) return false;
    if (layer.procMode != ProcPlain && layer.procMode != ProcSyncTransient) return false;
    // Positive trims shorten and negative ones lengthen. A layer at 10.0 lasting 4.0 with a head
    // trim of 0.5 and a tail trim of 1.0 starts at 10.5 and lasts 2.5.
    const float duration = layer.duration - trims.headTrimSec - trims.tailTrimSec;
    // The head trim is in project time, so the pitch ratio turns it into source time: at a ratio
    // of 2, trimming 0.5 seconds skips 1.0 second of the file.
    const float sourceOffset =
        layer.sourceOffset + static_cast<float>(double(trims.headTrimSec) * SemitonesToRatio(layer.pitchShift));
    // The results are tested before the layer is touched, so a refused trim changes nothing. A
    // head lengthened past the start of the source file would give a negative offset and is
    // refused here.
    if (!std::isfinite(duration) || duration < kShortestTrimmedLayerSec || !std::isfinite(sourceOffset) ||
        sourceOffset < 0.0f)
        return false;
    layer.startTime += trims.headTrimSec;
    layer.sourceOffset = sourceOffset;
    layer.duration = duration;
    return true;
}

// Carries a print event's entries out on the project's own event and layers:
// an event whose every layer moved together moves with them, else each
// carried layer moves on its own; trimmed layers change length.
void ChangeLiveEvent(ProjectModel& model, const ClipProvenance& provenance, int32_t live,
                     const std::vector<const RestoreEntry*>& entries, std::vector<bool>& takenLayers,
                     InPlaceChanges& changes) {
    bool changed = false;
    // Held to the end of the function, because the layers are searched first and then moved and
    // trimmed through the indices found.
    std::lock_guard<std::recursive_mutex> lock(model.blocksMutex);
    // Layers are found where the print had them before anything moves.
    std::vector<std::vector<int32_t>> liveLayers(entries.size());
    for (size_t k = 0; k < entries.size(); ++k) {
        for (const RestoredLayer& restored : entries[k]->layers) {
            int32_t b = -1;
            if (restored.layerIndex >= 0 && static_cast<size_t>(restored.layerIndex) < provenance.layers.size())
                b = FindLiveLayer(model, live, provenance.layers[static_cast<size_t>(restored.layerIndex)], takenLayers);
            // Marked at once, so that two identical print layers are matched to two different live
            // ones.
            if (b >= 0) takenLayers[static_cast<size_t>(b)] = true;
            // A miss is stored as -1 too, which keeps this list in step with the entry's layers
            // for the second loop.
            liveLayers[k].push_back(b);
        }
    }
    // A single entry without layer files of its own stands for the event with all its layers;
    // otherwise the event stays put and only the listed layers move.
    const bool wholeEvent = entries.size() == 1 && entries[0]->layerSources.empty();
    if (wholeEvent && !SameTime(entries[0]->moveSec, 0.0f)) {
        // An event held at zero takes its layers only as far as it went.
        SyncEvent& event = model.events[static_cast<size_t>(live)];
        const float from = event.time;
        event.time = std::max(0.0f, event.time + entries[0]->moveSec);
        // The distance actually travelled, not the one asked for: an event at 1.0 moved by -1.5
        // stops at 0.0, and its layers move by -1.0 so that they keep their places relative to it.
        const float move = event.time - from;
        // This reaches each layer of the event, including one that has no match in the print.
        for (ResultBlock& layer : model.blocks)
            if (layer.eventIdx == live) layer.startTime += move;
        ++changes.movedEvents;
        changed = true;
    }
    for (size_t k = 0; k < entries.size(); ++k) {
        const RestoreEntry& entry = *entries[k];
        for (size_t n = 0; n < entry.layers.size(); ++n) {
            const int32_t b = liveLayers[k][n];
            if (b < 0) continue;
            ResultBlock& layer = model.blocks[static_cast<size_t>(b)];
            // In the whole-event case the loop above has already carried this layer, so moving it
            // here would count the move twice.
            if (!wholeEvent && !SameTime(entry.moveSec, 0.0f)) {
                layer.startTime += entry.moveSec;
                ++changes.movedLayers;
                changed = true;
            }
            // Trims apply whether or not anything moved, so an entry with a zero move can still
            // change its layers' lengths.
            if (TrimLayer(layer, entry.layers[n])) {
                ++changes.trimmedLayers;
                changed = true;
            }
        }
    }
    // Listed once however many of its layers changed; the list later drives the lengthening of the
    // project and the selection.
    if (changed) changes.events.push_back(live);
}

// Gives each print event one of three outcomes: the live event it was made from is changed in
// place, an event already at the moved time is left as it is, or copies are added. The live event
// is looked for first, at the time the print recorded.
void RestoreGroup(ProjectModel& model, const ReconformPlan& plan, const ReconformItem& item,
                  const ReconformEventAdder& addEvent, std::vector<int32_t>& restored, RestoreCounts& counts,
                  InPlaceChanges& changes) {
    const ClipProvenance& provenance = item.provenance;
    // The entries of each print event, in the order first met.
    std::vector<int32_t> order;
    // The pointers lead into item.restoreEntries, which must not change while they are in use.
    std::map<int32_t, std::vector<const RestoreEntry*>> entriesOf;
    for (const RestoreEntry& entry : item.restoreEntries) {
        if (entry.eventIndex < 0 || static_cast<size_t>(entry.eventIndex) >= provenance.events.size()) continue;
        std::vector<const RestoreEntry*>& entries = entriesOf[entry.eventIndex];
        // The map sorts by event index, so a separate list keeps the order of first appearance; an
        // empty group marks the first meeting.
        if (entries.empty()) order.push_back(entry.eventIndex);
        entries.push_back(&entry);
    }
    for (int32_t j : order) {
        const std::vector<const RestoreEntry*>& entries = entriesOf[j];
        const SyncEvent& printed = provenance.events[static_cast<size_t>(j)];
        const int32_t live = FindLiveEvent(model, printed, printed.time, changes.takenEvents);
        // Once claimed, the event cannot answer for a second print event that looks the same.
        if (live >= 0) {
            // The project still has the event the print was made of: it changes, nothing is added.
            changes.takenEvents[static_cast<size_t>(live)] = true;
            ChangeLiveEvent(model, provenance, live, entries, changes.takenLayers, changes);
            continue;
        }
        // Already where the returned session has it (the same return applied before).
        const int32_t there = entries.size() == 1
                                  ? FindLiveEvent(model, printed, std::max(0.0f, printed.time + entries[0]->moveSec),
                                                  changes.takenEvents)
                                  : -1;
        // Only a single entry has one time to look at. With a print event at 4.0 moved by 2.0, the
        // first apply takes the live event to 6.0; a second apply finds none at 4.0 but one at
        // 6.0, and changes nothing.
        if (there >= 0) {
            changes.takenEvents[static_cast<size_t>(there)] = true;
            ++changes.alreadyThere;
            continue;
        }
        // Layers that were moved apart come in separate entries, and each entry becomes an event
        // of its own.
        for (const RestoreEntry* entry : entries)
            RestoreEntryCopy(model, plan, item, *entry, addEvent, restored, counts);
        changes.takenEvents.resize(model.events.size(), true);  // a restored copy is no project event of a print
    }
}

// Makes a Clip event for returned audio that has no recorded events, with the file, gain, pan,
// fades and source range the plan gives it.
void PlaceClip(ProjectModel& model, const ReconformPlan& plan, const ReconformItem& item,
               const ReconformEventAdder& addEvent, std::vector<int32_t>& restored, std::vector<int32_t>& placedClips,
               RestoreCounts& counts) {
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
        // The session's pan runs from 0 to 1 and the project's from -1 to 1: 0 becomes -1, 0.5
        // becomes 0 and 1 stays 1. Values outside are held at the ends.
        e.panX = static_cast<float>(std::clamp(item.clip.pan * 2.0 - 1.0, -1.0, 1.0));
        e.panY = 1.0f;
        e.panZ = 0.0f;
    }
    e.clipSourceOffset = static_cast<float>(item.sourceOffsetSec);
    // A length of zero or less, like a negative fade below, leaves whatever the newly added event
    // came with.
    if (item.lengthSec > 0.0) e.clipSourceDuration = static_cast<float>(item.lengthSec);
    if (item.fadeInSec >= 0.0f) e.clipFadeIn = item.fadeInSec;
    if (item.fadeOutSec >= 0.0f) e.clipFadeOut = item.fadeOutSec;
    SetFixedText(e.keywords, item.clip.trackName);
    e.groupOverride = BusForTrackName(model.trackLayout, plan, item.clip.trackName, counts.madeBusses);
    // The index goes into both lists: restored covers everything added, placedClips just these.
    // StatusLine relies on that when it subtracts one count from the other.
    restored.push_back(idx);
    placedClips.push_back(idx);
}

// Adds each event recorded for the clip, without looking for a live one as RestoreGroup does.
void RestoreIdentifiedClip(ProjectModel& model, const ReconformPlan& plan, const ReconformItem& item,
                           const ReconformEventAdder& addEvent, std::vector<int32_t>& restored,
                           RestoreCounts& counts) {
    const ClipProvenance& provenance = item.provenance;
    for (size_t i = 0; i < provenance.events.size(); ++i) {
        const SyncEvent& recorded = provenance.events[i];
        // Recorded times count from the start of the clip here, so an event at 1.5 in a clip that
        // starts at 20.0 lands at 21.5. The sum is made in double and rounded once.
        const float time = std::max(0.0f, static_cast<float>(double(recorded.time) + item.startSecClamped));
        const int idx = AddCopyAt(model, addEvent, recorded, time);
        SyncEvent& e = model.events[static_cast<size_t>(idx)];
        std::vector<std::string> files = LayerFilesForEvent(provenance.layers, static_cast<int32_t>(i));
        // With no layer files recorded, the copied event keeps the pins it was recorded with,
        // where RestoreEntryCopy would clear them.
        if (!files.empty()) PinLayers(e, std::move(files));
        e.groupOverride = ChooseBus(model.trackLayout, plan, provenance, recorded, item.clip.trackName, counts);
        RefreshPinnedFileIds(e);
        restored.push_back(idx);
    }
}

// Lengthens the project so each restored event fits, a Clip by what its audio plays.
void ExtendProjectForRestored(ProjectModel& model, const std::vector<int32_t>& restored) {
    for (int32_t idx : restored) {
        // Guards the lookup below, since an index that no longer names an event would read outside
        // the list.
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
        // An event starts syncOffset before its time: one at 10.0 with an offset of 0.5 and a
        // duration of 2.0 ends at 11.5.
        ExtendProjectLength(model, (e.time - e.syncOffset) + e.duration);
        // Layers are measured on their own as well, because one that was moved or lengthened can
        // end after its event does.
        for (const ResultBlock& layer : model.blocks)
            if (layer.eventIdx == idx) ExtendProjectLength(model, layer.deconOffset + layer.startTime + layer.duration);
    }
}

// Writes the full account to standard output, where StatusLine gives only totals. The bus line is
// always printed; the summary lines for changes, host pieces and moves appear only when one of
// their counts is not zero.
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
    if (changes.movedEvents != 0 || changes.movedLayers != 0 || changes.trimmedLayers != 0 || changes.alreadyThere != 0)
        printf("[Reconform] in this project: %d event(s) moved with their layers, %d layer(s) moved, %d layer(s) "
               "trimmed, %d event(s) already where the return has them\n",
               changes.movedEvents, changes.movedLayers, changes.trimmedLayers, changes.alreadyThere);
    if (plan.hostPiecesAttached != 0 || plan.hostPiecesKept != 0 || plan.reverbStemsSkipped != 0)
        printf("[Reconform] host pieces: %d attached to their clips, %d kept as clips; %d reverb stem(s) skipped\n",
               plan.hostPiecesAttached, plan.hostPiecesKept, plan.reverbStemsSkipped);
    if (plan.exactMoves != 0 || plan.correlatedMoves != 0 || plan.edgeMoves != 0)
        printf("[Reconform] moves: %d matched exactly, %d located by correlation (processed), %d from clip edges%s\n",
               plan.exactMoves, plan.correlatedMoves, plan.edgeMoves,
               plan.approximateLists != 0 ? " (some layer lists approximate)" : "");
    for (const std::string& line : plan.clipReport) printf("[Reconform]   %s\n", line.c_str());
    // Standard output may be buffered, so it is flushed to show the report now and not at some
    // later print.
    fflush(stdout);
}

std::string StatusLine(const ReconformPlan& plan, size_t restored, size_t placed, const InPlaceChanges& changes) {
    std::vector<std::string> done;
    if (changes.movedEvents > 0) done.push_back(std::to_string(changes.movedEvents) + " event(s) moved");
    if (changes.movedLayers > 0) done.push_back(std::to_string(changes.movedLayers) + " layer(s) moved");
    if (changes.trimmedLayers > 0) done.push_back(std::to_string(changes.trimmedLayers) + " layer(s) trimmed");
    // Since restored includes the placed clips, the difference cannot go below zero. With 5
    // restored, 2 of them placed, and 1 event moved, the line reads "1 event(s) moved, 3 event(s)
    // restored, 2 imported as clips (selected)". If nothing else was done, a zero count is still
    // shown.
    if (restored > placed || done.empty()) done.push_back(std::to_string(restored - placed) + " event(s) restored");
    std::string line = "AAF: ";
    for (size_t i = 0; i < done.size(); ++i) line += (i > 0 ? ", " : "") + done[i];
    if (!plan.notRestored.empty()) line += ", " + std::to_string(plan.notRestored.size()) + " not in the returned file";
    if (!plan.layersNotReturned.empty())
        line += ", " + std::to_string(plan.layersNotReturned.size()) + " layer(s) not in the returned file";
    if (placed > 0) line += ", " + std::to_string(placed) + " imported as clips (selected)";
    if (plan.unresolvedCount > 0) line += ", " + std::to_string(plan.unresolvedCount) + " unresolved";
    line += ", Undo reverses";
    // Put last, so that a line over the limit loses this remark before it loses the counts.
    if (plan.linkedByNameCount != 0)
        line += " - audio was re-authored downstream, so any processing applied there is not in the restored layers";
    return CutUtf8(line, kStatusLineMaxBytes);
}

// Every delivered event came back where the delivery put it: nothing to do.
void ReportNothingMoved(const ReconformPlan& plan) {
    for (const std::string& w : plan.warnings) printf("[Reconform] %s\n", w.c_str());
    for (const std::string& n : plan.notRestored) printf("[Reconform] not in the returned AAF: %s\n", n.c_str());
    for (const std::string& n : plan.layersNotReturned)
        printf("[Reconform] not in the returned AAF, left as it was: %s\n", n.c_str());
    for (const std::string& line : plan.clipReport) printf("[Reconform]   %s\n", line.c_str());
    fflush(stdout);
    std::string line = "Reconform: nothing moved - " + std::to_string(plan.unmovedEvents) +
                       " event(s) where the delivery put them";
    if (!plan.notRestored.empty()) line += ", " + std::to_string(plan.notRestored.size()) + " not in the returned file";
    if (!plan.layersNotReturned.empty())
        line += ", " + std::to_string(plan.layersNotReturned.size()) + " layer(s) not in the returned file";
    // The two kinds of message follow the same rule as at the end of ApplyReconformPlan: a toast
    // when nothing is missing, a note otherwise.
    if (plan.notRestored.empty() && plan.layersNotReturned.empty())
        ShowToastFor(line, kAppliedToastSeconds);
    else
        ShowNoteFor(line, kAppliedToastSeconds);
}

void ReportNothingImportable(const AafImportSession& session) {
    // A refused file says why in the reader's own words; the log has the rest.
    if (!session.refusal.empty()) {
        ShowNoteFor(CutUtf8("Reconform: " + session.refusal, kStatusLineMaxBytes), kNothingImportableSeconds);
        return;
    }
    std::string text = "Reconform: nothing importable (";
    // Clips were read, but reaching this point means that no plan item had a media path or
    // recorded events.
    text += session.clips.empty() ? "no clips found in the file" : "media unresolved for every clip";
    if (!session.notes.empty()) text += " - " + session.notes.front();
    text += ")";
    ShowNoteFor(text, kNothingImportableSeconds);
}

}  // namespace

// Returns each file once, in the order its first layer appears: layers playing A, B and A give A,
// B. Layers of other events and those without a file are left out, so the result can be empty.
std::vector<std::string> LayerFilesForEvent(const std::vector<ResultBlock>& layers, int32_t eventIndex) {
    std::vector<std::string> files;
    for (const ResultBlock& layer : layers) {
        if (layer.eventIdx != eventIndex || layer.filepath.empty()) continue;
        if (std::find(files.begin(), files.end(), layer.filepath) == files.end()) files.push_back(layer.filepath);
    }
    return files;
}

// Returns the id of the bus with this name, making one if there is none. The slots and loudness
// target apply only to a new bus; an existing one keeps its own.
int32_t FindOrAddBus(TrackLayout& layout, const std::string& name,
                     const std::vector<std::pair<int32_t, int32_t>>& slots, float targetLUFS,
                     std::vector<std::string>& madeBusses) {
    const std::string cut = CutUtf8(name, kBusNameMaxBytes);
    const int count = ActiveBusCount(layout);
    for (int g = 0; g < count; ++g)
        if (FixedTextView(layout.groups[g].name) == cut) return layout.groups[g].busId;
    // No room for another bus: the caller gets -1, which leaves the event on its shape's home.
    if (count >= kMaxBusses) return -1;
    BusGroup bus;
    SetFixedText(bus.name, cut);
    // Events refer to a bus by this id and not by its index in groups, and moving nextBusId on
    // gives the next bus a different one.
    bus.busId = layout.nextBusId++;
    bus.colorIdx = count;
    // A stored print's figure, held to what the project file would accept.
    bus.targetLUFS = ClampOrLow(targetLUFS, kMinBusTargetLufs, kMaxBusTargetLufs);
    for (const auto& [format, tracks] : slots) {
        // Slots beyond what a bus can hold are dropped, and the ones already taken stay.
        if (bus.slotCount >= kMaxBusSlots) break;
        // Slots come from stored prints and returned sessions: kept within what a bus can hold.
        BusSlot& slot = bus.slots[bus.slotCount++];
        slot.fmt = std::clamp(format, 0, kMaxSlotFormat);
        slot.n = std::clamp(tracks, 0, kMaxSlotTracks);
    }
    layout.groups[count] = bus;
    // The new bus goes to the end of the display order, leaving the order of the others as it was.
    layout.busOrder[count] = count;
    layout.busCount = count + 1;
    // Reached only for a bus that was really made, so the log does not name those that were merely
    // found.
    madeBusses.push_back(cut);
    return bus.busId;
}

int32_t BusForTrackName(TrackLayout& layout, const ReconformPlan& plan, const std::string& trackName,
                        std::vector<std::string>& madeBusses) {
    // An unnamed track, or one whose name the plan lists as generated, makes no bus. The list is
    // searched with the name as returned, before it is normalised.
    if (trackName.empty() || plan.generatedTrackNames.count(trackName) != 0) return -1;
    const std::string name = NormaliseTrackName(trackName);
    std::vector<std::pair<int32_t, int32_t>> slots;
    // A name without an entry here still gets its bus, only with no slots.
    const auto classes = plan.trackBusClasses.find(name);
    if (classes != plan.trackBusClasses.end())
        for (const TrackBusClass& c : classes->second) slots.emplace_back(c.layoutClass, c.count);
    return FindOrAddBus(layout, name, slots, kDefaultBusTargetLufs, madeBusses);
}

// Expects restored and placedClips to hold indices into model.events, and adds to them. Items
// share the taken marks, so the order of plan.items decides which of two equal print events claims
// a live one.
void RestoreReconformItems(ProjectModel& model, const ReconformPlan& plan, const ReconformEventAdder& addEvent,
                           std::vector<int32_t>& restored, std::vector<int32_t>& placedClips, RestoreCounts& counts,
                           InPlaceChanges& changes) {
    // Only the events and layers the project had before the apply can be a print's.
    changes.takenEvents.assign(model.events.size(), false);
    changes.takenLayers.assign(model.blocks.size(), false);
    for (const ReconformItem& item : plan.items) {
        if (!IsPlaceable(item)) continue;
        // A restore group is recognised first, as its recorded times count from the project's
        // start. Of the rest, an item without recorded events can only be placed as a clip.
        if (item.isRestoreGroup)
            RestoreGroup(model, plan, item, addEvent, restored, counts, changes);
        else if (item.provenance.events.empty())
            PlaceClip(model, plan, item, addEvent, restored, placedClips, counts);
        else
            RestoreIdentifiedClip(model, plan, item, addEvent, restored, counts);
    }
}

// Uses the waiting plan up, so a second call without a new run finds nothing to place. The
// returned record tells the caller whether the project changed, which events still need building
// and what to select.
ReconformApplied ApplyReconformPlan(ProjectContext& ctx) {
    ReconformState& state = GetReconformState();
    // Cleared before the plan is moved out, so that code checking the flag does not take the
    // emptied state for a finished result.
    state.reconformReady.store(false, std::memory_order_release);
    const AafImportSession session = std::move(state.session);
    const ReconformPlan plan = std::move(state.plan);
    // A moved-from object holds unspecified contents, so both are set back to fresh ones.
    state.session = AafImportSession{};
    state.plan = ReconformPlan{};
    for (const std::string& note : session.notes) printf("[Reconform] %s\n", note.c_str());

    ReconformApplied applied;
    // This also holds for a plan with no items at all. It comes before BeginEdit, so a return that
    // brings nothing leaves no undo step.
    if (std::none_of(plan.items.begin(), plan.items.end(), IsPlaceable)) {
        if (plan.unmovedEvents > 0 && session.refusal.empty())
            ReportNothingMoved(plan);
        else
            ReportNothingImportable(session);
        return applied;
    }
    ProjectModel& model = ctx.model;
    // Restored events lengthen the project: one undo takes that back too.
    if (!BeginEdit(ctx, UndoStep::Take, UndoScope::ProjectLength)) return applied;
    // Set as soon as the edit is open, whatever the items go on to do.
    applied.changed = true;

    AudioMixerState& mixer = ctx.mixer;
    // New busses are added at the end, so those from this index on are the ones the apply made.
    const int busCountBefore = ActiveBusCount(model.trackLayout);
    const ReconformEventAdder addEvent = [&](float time, int32_t shape) {
        EventListEdit edit(mixer, model.events);
        return AddEventAt(model, time, shape, kNewEventWeightCentre);
    };
    // These indices are used until the function returns, so no step in between may remove or
    // reorder events.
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

    // Clip and bed layers are made here, while events of other shapes are handed to the caller in
    // applied.build. Events changed in place are not in this list and keep the layers they have.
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
    // Comes after the loop, when the restored events have their busses and the clip and bed layers
    // exist.
    RerouteStaleBusBlocks(model);
    CheckCacheIntegrity(model, mixer);

    const ModelHooks& hooks = GetModelHooks();
    // The hook may be unset, in which case playback position counts as zero; the seek below also
    // turns a negative or non-finite position into zero.
    const float playhead = hooks.playheadSeconds ? hooks.playheadSeconds() : 0.0f;
    mixer.Seek(std::isfinite(playhead) ? std::max(0.0, double(playhead)) : 0.0);
    GetEventRenderQueue().audioUpdateRequested.store(true);

    // Placed clips, when there are any, are selected alone, which is what the status line's
    // "(selected)" refers to. Otherwise the changed events come first and the restored ones
    // follow.
    if (!placedClips.empty()) {
        applied.select = placedClips;
    } else {
        applied.select = changes.events;
        applied.select.insert(applied.select.end(), restored.begin(), restored.end());
    }
    const std::string line = StatusLine(plan, restored.size(), placedClips.size(), changes);
    if (plan.notRestored.empty() && plan.layersNotReturned.empty() && plan.unresolvedCount < 1)
        ShowToastFor(line, kAppliedToastSeconds);
    else
        ShowNoteFor(line, kAppliedToastSeconds);
    return applied;
}
