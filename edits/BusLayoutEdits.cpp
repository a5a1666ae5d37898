/*
 * Edits the project's bus layout and keeps what refers to it in step. A bus is known in two ways:
 * by its index in layout.groups, which the mixer arrays, busOrder and the layers' group use, and
 * by its busId, which shape homes and pinned events use. An edit that shifts indices must
 * therefore move or resolve the first kind again, while the second kind only suffers when a bus
 * disappears or gets a new id. The edits check their bounds, then take the undo step, then write.
 * Templates and imported track lists both go through NormalizeTrackLayout, which hands out new ids
 * and carries pins over by bus name.
 */
#include "edits/BusLayoutEdits.h"

#include <algorithm>
#include <cstdio>
#include <map>
#include <mutex>

#include "core/BusyWork.h"
#include "core/EventGroups.h"
#include "core/FixedText.h"
#include "core/ProjectModel.h"
#include "delivery/BusTemplates.h"
#include "delivery/fit/DeliveryPlanUpkeep.h"
#include "delivery/fit/DeliveryTracks.h"
#include "engine/AudioMixerState.h"
#include "edits/ProjectContext.h"
#include "protools/ProToolsTrackList.h"

namespace {

// A duplicate's name keeps this much of its source before " copy".
constexpr int kCopyNameKeep = 24;

// The record a removed bus leaves behind.
BusGroup EmptyBusGroup() {
    // AddBus starts from this record too, then fills in name, id and colour.
    BusGroup g;
    g.name[0] = '\0';
    g.targetLUFS = kDefaultBusTargetLufs;
    // An id below 0 names no bus; in an event's groupOverride, -1 means Auto.
    g.busId = -1;
    g.colorIdx = 0;
    g.slotCount = 0;
    return g;
}

// Called after the bounds checks and before the first write to the layout. On false the edits
// return an empty result with the layout untouched.
bool TakeBusLayoutStep(ProjectContext& ctx, UndoStep undo) { return BeginEdit(ctx, undo); }

// The slot of an active bus, or null.
BusSlot* FindBusSlot(ProjectContext& ctx, int group, int slot) {
    ProjectModel& model = ctx.model;
    TrackLayout& layout = model.trackLayout;
    // The pointer returned leads into the layout itself, so writing through it is the edit. The
    // stored slot count is clamped first, so a count out of range cannot lead past the slots
    // array.
    if (group < 0 || group >= ActiveBusCount(layout)) return nullptr;
    BusGroup& bus = layout.groups[group];
    if (slot < 0 || slot >= std::clamp(bus.slotCount, 0, kMaxBusSlots)) return nullptr;
    return &bus.slots[slot];
}

// The result of a field's edit: its step is taken whether or not the value moved.
EditResult SlotFieldResult(bool moved) {
    EditResult result;
    result.changed = moved;
    return result;
}

}  // namespace

int BusIndexById(const TrackLayout& layout, int32_t id) {
    // Only active busses are searched; records past the count may hold anything. An id whose bus
    // is gone gives -1, which callers can compare with an index and never match.
    const int count = ActiveBusCount(layout);
    for (int i = 0; i < count; ++i)
        if (layout.groups[i].busId == id) return i;
    return -1;
}

int32_t NextFreeBusColor(const TrackLayout& layout) {
    // AddBus and DuplicateBus call this before they raise busCount, so the new bus does not count
    // its own colour as used.
    const int count = ActiveBusCount(layout);
    for (int i = 0; i < kBusPaletteSize; ++i) {
        const int32_t candidate = GroupColorIndex(i);
        bool used = false;
        for (int g = 0; g < count && !used; ++g) used = GroupColorIndex(layout.groups[g].colorIdx) == candidate;
        if (!used) return candidate;
    }
    // Both callers have already drawn the new bus's id, so nextBusId here is the one after it.
    return GroupColorIndex(layout.nextBusId);
}

EditResult AddBus(ProjectContext& ctx, UndoStep undo) {
    ProjectModel& model = ctx.model;
    AudioMixerState& mixer = ctx.mixer;
    TrackLayout& layout = model.trackLayout;
    if (layout.busCount < 0 || layout.busCount >= kMaxBusses) return {};
    if (!TakeBusLayoutStep(ctx, undo)) return {};
    const int g = layout.busCount;
    BusGroup bus = EmptyBusGroup();
    // The name follows from the count, so a fourth bus becomes "Bus 4". Identity comes from
    // nextBusId, which the edits here only ever raise.
    std::snprintf(bus.name, sizeof bus.name, "Bus %d", g + 1);
    bus.busId = layout.nextBusId++;
    bus.colorIdx = NextFreeBusColor(layout);
    layout.groups[g] = bus;
    // RemoveBus leaves the mixer values of the last index as they were, so a bus that takes the
    // index later has to reset them or it would inherit an old gain, mute or solo.
    ResetBusEngineState(mixer, g, 1.0f, kNewBusSend, bus.targetLUFS);
    layout.busOrder[g] = g;
    // Raised last, once the record, the mixer state and the order entry for index g are filled.
    ++layout.busCount;
    return ChangedResult();
}

EditResult DuplicateBus(ProjectContext& ctx, int group, UndoStep undo) {
    ProjectModel& model = ctx.model;
    AudioMixerState& mixer = ctx.mixer;
    TrackLayout& layout = model.trackLayout;
    if (layout.busCount < 0 || layout.busCount >= kMaxBusses) return {};
    if (group < 0 || group >= layout.busCount || IsBusyOrExporting()) return {};
    if (!TakeBusLayoutStep(ctx, undo)) return {};
    const int g = layout.busCount;
    // Target loudness and slots come along with the copy; name, lanes, id and colour are replaced
    // below.
    BusGroup copy = layout.groups[group];
    char name[kBusNameSize + 8];
    // At most 24 bytes of the source name and 5 of " copy", so a long name loses its end and not
    // the suffix.
    std::snprintf(name, sizeof name, "%.*s copy", kCopyNameKeep, layout.groups[group].name);
    SetFixedText(copy.name, name);
    copy.lanes = 0;
    copy.busId = layout.nextBusId++;
    copy.colorIdx = NextFreeBusColor(layout);
    layout.groups[g] = copy;
    // The mixer's arrays have their own sizes, so a bus index is checked against each before it is
    // read. Past the end, the copy gets a new bus's send and a gain of 1. The source's mute and
    // solo are not passed on.
    const float send = group < kReverbGroupSends ? mixer.reverb.groupSends[group] : kNewBusSend;
    ResetBusEngineState(mixer, g, group < kMixerGroups ? mixer.groupGains[group] : 1.0f, send, copy.targetLUFS);
    layout.busOrder[g] = g;
    ++layout.busCount;
    // The copy brings slots with it, unlike the slotless bus AddBus makes.
    RenumberDeliveryTracks(ctx.model, ctx.mixer);
    return ChangedResult();
}

EditResult RemoveBus(ProjectContext& ctx, int group, UndoStep undo) {
    ProjectModel& model = ctx.model;
    AudioMixerState& mixer = ctx.mixer;
    TrackLayout& layout = model.trackLayout;
    const int count = ActiveBusCount(layout);
    if (group < 0 || group >= count || count <= 1) return {};
    if (!TakeBusLayoutStep(ctx, undo)) return {};
    // Kept aside because the shift below overwrites the record, while homes and pins are still to
    // be compared with it.
    const int32_t removedId = layout.groups[group].busId;

    // Done before the shift, while the order and the records still match each other.
    for (int shape = 0; shape < kShapeTypeCount; ++shape) {
        if (layout.shapeHome[shape] != removedId) continue;
        // Fill and Bed look for a new home from the end, other shapes from the front. With 4
        // busses a Bed tries positions 3, 2, 1, 0 and takes the first that is not the removed bus.
        // A bus without a valid id ends the search and leaves the home unchanged.
        const bool fromEnd = shape == ShapeFill || shape == ShapeBed;
        for (int k = 0; k < count; ++k) {
            const int position = fromEnd ? count - 1 - k : k;
            const int32_t id = layout.groups[ResolveLinkedGroup(layout, position)].busId;
            if (id == removedId) continue;
            if (id >= 0) layout.shapeHome[shape] = id;
            break;
        }
    }

    // Removing index 1 of 4 moves 2 to 1 and 3 to 2, and record 3 is emptied afterwards. Ids
    // travel with their records, so homes and pins on the remaining busses stay right; the mixer
    // arrays go by index and must move along, each within its own size.
    for (int i = group; i + 1 < count; ++i) {
        layout.groups[i] = layout.groups[i + 1];
        if (i + 1 < kMixerGroups) {
            RelaxedStore(mixer.groupGains[i], mixer.groupGains[i + 1]);
            RelaxedStore(mixer.groupMute[i], mixer.groupMute[i + 1]);
            RelaxedStore(mixer.groupSolo[i], mixer.groupSolo[i + 1]);
            mixer.groupTargetLufs[i] = mixer.groupTargetLufs[i + 1];
        }
        if (i + 1 < kReverbGroupSends) RelaxedStore(mixer.reverb.groupSends[i], mixer.reverb.groupSends[i + 1]);
    }
    layout.groups[count - 1] = EmptyBusGroup();
    // The order holds bus indices, so it has to follow the shift above.
    layout.RemoveFromBusOrder(group);

    for (SyncEvent& event : model.events)
        if (event.groupOverride == removedId) event.groupOverride = -1;
    {
        // Layers store a bus index, which the shift or a cleared pin may have changed, so each is
        // resolved again from its event. This must come after the pins are cleared. A layer
        // without a valid event keeps its group.
        std::lock_guard<std::recursive_mutex> lock(model.blocksMutex);
        for (ResultBlock& layer : model.blocks)
            if (IsValidEventIndex(model, layer.eventIdx)) layer.group = ResolveEventGroup(layout, model.events[layer.eventIdx]);
    }
    RenumberDeliveryTracks(ctx.model, ctx.mixer);
    return ChangedResult();
}

EditResult MoveBus(ProjectContext& ctx, int from, int to, UndoStep undo) {
    ProjectModel& model = ctx.model;
    TrackLayout& layout = model.trackLayout;
    const int count = ActiveBusCount(layout);
    if (from < 0 || from >= count) return {};
    // Taking the card out closes its place, so gaps to its right count one less. From 1 to gap 3
    // lands at 2; gaps 1 and 2 both mean it stays, and nothing happens.
    const int target = to > from ? to - 1 : to;
    if (target == from || target < 0 || target >= count) return {};
    if (!TakeBusLayoutStep(ctx, undo)) return {};
    // Only the order turns; records and mixer state keep their index, so homes, pins and layers
    // need no change. Order 0, 1, 2, 3 with position 0 dropped in gap 3 becomes 1, 2, 0, 3.
    const int32_t moved = layout.busOrder[from];
    if (target > from)
        for (int k = from; k < target; ++k) layout.busOrder[k] = layout.busOrder[k + 1];
    else
        for (int k = from; k > target; --k) layout.busOrder[k] = layout.busOrder[k - 1];
    layout.busOrder[target] = moved;
    RenumberDeliveryTracks(ctx.model, ctx.mixer);
    return ChangedResult();
}

EditResult SetBusColor(ProjectContext& ctx, int group, int32_t color, UndoStep undo) {
    ProjectModel& model = ctx.model;
    TrackLayout& layout = model.trackLayout;
    if (group < 0 || group >= ActiveBusCount(layout)) return {};
    // Compared with the colour the bus shows, not the raw stored value, so picking the shown
    // colour takes no undo step.
    if (GroupColorIndex(layout.groups[group].colorIdx) == color) return {};
    if (!TakeBusLayoutStep(ctx, undo)) return {};
    layout.groups[group].colorIdx = color;
    return ChangedResult();
}

EditResult SetShapeHome(ProjectContext& ctx, int shape, int group, UndoStep undo) {
    ProjectModel& model = ctx.model;
    TrackLayout& layout = model.trackLayout;
    if (!IsValidShape(shape) || group < 0 || group >= ActiveBusCount(layout)) return {};
    // A home whose bus no longer exists gives -1 here, so it can be set to any active bus.
    if (BusIndexById(layout, layout.shapeHome[shape]) == group) return {};
    if (!TakeBusLayoutStep(ctx, undo)) return {};
    layout.shapeHome[shape] = layout.groups[group].busId;
    return ChangedResult();
}

EditResult AddBusSlot(ProjectContext& ctx, int group, UndoStep undo) {
    ProjectModel& model = ctx.model;
    TrackLayout& layout = model.trackLayout;
    if (group < 0 || group >= ActiveBusCount(layout)) return {};
    BusGroup& bus = layout.groups[group];
    if (bus.slotCount < 0 || bus.slotCount >= kMaxBusSlots) return {};
    if (!TakeBusLayoutStep(ctx, undo)) return {};
    // Written at the index just past the last slot, then counted; the check above keeps that index
    // inside the array.
    bus.slots[bus.slotCount] = bus.slotCount > 0 ? bus.slots[bus.slotCount - 1] : BusSlot{};
    ++bus.slotCount;
    return ChangedResult();
}

EditResult RemoveBusSlot(ProjectContext& ctx, int group, int slot, UndoStep undo) {
    ProjectModel& model = ctx.model;
    // Used here only as a bounds check; the bus is fetched again for the shift.
    if (!FindBusSlot(ctx, group, slot)) return {};
    if (!TakeBusLayoutStep(ctx, undo)) return {};
    BusGroup& bus = model.trackLayout.groups[group];
    const int count = std::clamp(bus.slotCount, 0, kMaxBusSlots);
    // Removing slot 0 of 3 moves 1 to 0 and 2 to 1. The old last slot keeps its contents past the
    // count, and AddBusSlot overwrites it when the place is used again.
    for (int j = slot; j + 1 < count; ++j) bus.slots[j] = bus.slots[j + 1];
    bus.slotCount = count - 1;
    return ChangedResult();
}

EditResult SetBusSlotTracks(ProjectContext& ctx, int group, int slot, int tracks, UndoStep undo) {
    ProjectModel& model = ctx.model;
    BusSlot* s = FindBusSlot(ctx, group, slot);
    if (!s) return {};
    if (!TakeBusLayoutStep(ctx, undo)) return {};
    // A track count out of range is pulled in, 0 becoming 1, whereas SetBusSlotFormat refuses a
    // format out of range.
    const int32_t n = std::clamp(tracks, 1, kMaxSlotTracks);
    const bool moved = s->n != n;
    s->n = n;
    return SlotFieldResult(moved);
}

EditResult SetBusSlotFormat(ProjectContext& ctx, int group, int slot, int format, UndoStep undo) {
    ProjectModel& model = ctx.model;
    BusSlot* s = FindBusSlot(ctx, group, slot);
    if (!s || format < 0 || format > kMaxSlotFormat) return {};
    if (!TakeBusLayoutStep(ctx, undo)) return {};
    const bool moved = s->fmt != format;
    s->fmt = format;
    return SlotFieldResult(moved);
}

EditResult SetBusSlotLabel(ProjectContext& ctx, int group, int slot, std::string_view label, UndoStep undo) {
    ProjectModel& model = ctx.model;
    BusSlot* s = FindBusSlot(ctx, group, slot);
    if (!s) return {};
    if (!TakeBusLayoutStep(ctx, undo)) return {};
    // A string of its own, because a view would show the new text once the label is overwritten.
    // The comparison is with what the field holds afterwards, not with the text passed in.
    const std::string before(FixedTextView(s->label));
    SetFixedText(s->label, label);
    return SlotFieldResult(FixedTextView(s->label) != before);
}

int NormalizeTrackLayout(ProjectContext& ctx, const BusTemplate& busTemplate) {
    ProjectModel& model = ctx.model;
    AudioMixerState& mixer = ctx.mixer;
    TrackLayout& layout = model.trackLayout;
    // Pins hold the old ids, and the loop below overwrites both ids and names, so the names are
    // saved first.
    std::map<int32_t, std::string> namesById;
    for (int i = 0; i < ActiveBusCount(layout); ++i) namesById[layout.groups[i].busId] = layout.groups[i].name;

    layout.busCount = std::clamp(busTemplate.busCount, 1, kMaxBusses);
    for (int i = 0; i < layout.busCount; ++i) {
        layout.busOrder[i] = busTemplate.busOrder[i];
        const BusTemplateBus& from = busTemplate.buses[i];
        BusGroup& to = layout.groups[i];
        CopyFixedText(to.name, from.name);
        to.targetLUFS = from.targetLUFS;
        to.colorIdx = from.colorIdx;
        std::copy(std::begin(from.slots), std::end(from.slots), std::begin(to.slots));
        to.slotCount = std::clamp(from.slotCount, 0, kMaxBusSlots);
        to.lanes = 0;
        // A fresh id even where the bus looks the same, so an old id cannot match a new bus by
        // accident; pins have to be translated below.
        to.busId = layout.nextBusId++;
        ResetBusEngineState(mixer, i, 1.0f, kNewBusSend, to.targetLUFS);
    }
    // The template names homes by index, the layout by id, so this waits until the ids are given.
    // An index of 9 among 4 busses becomes 3.
    for (int k = 0; k < kShapeTypeCount; ++k)
        layout.shapeHome[k] = layout.groups[std::clamp(busTemplate.shapeHome[k], 0, layout.busCount - 1)].busId;

    int reflowed = 0;
    for (SyncEvent& event : model.events) {
        // Events on Auto have no pin to lose and are not counted.
        if (event.groupOverride < 0) continue;
        int32_t pinned = -1;
        // An event pinned to id 5, once "Foley", moves to id 12 if that is the new "Foley"; of two
        // busses with that name the first wins. Without a match, or if the old id named no active
        // bus, it becomes Auto and is counted.
        auto known = namesById.find(event.groupOverride);
        if (known != namesById.end()) {
            for (int i = 0; i < layout.busCount; ++i) {
                if (known->second == layout.groups[i].name) {
                    pinned = layout.groups[i].busId;
                    break;
                }
            }
        }
        event.groupOverride = pinned;
        if (pinned < 0) ++reflowed;
    }
    return reflowed;
}

EditResult ApplyBusTemplate(ProjectContext& ctx, const BusTemplate& busTemplate,
                            UndoStep undo) {
    ProjectModel& model = ctx.model;
    AudioMixerState& mixer = ctx.mixer;
    if (!TakeBusLayoutStep(ctx, undo)) return {};
    const BusTemplate chosen = busTemplate;  // the store's list may change under a reference
    CurrentBusTemplateName() = chosen.name;
    const int reflowed = NormalizeTrackLayout(ctx, chosen);
    // Before the renumbering, which has to see the new busses and slots.
    RenumberDeliveryTracks(ctx.model, ctx.mixer);
    EditResult result = ChangedResult();
    result.status = ReflowedPinsMessage(reflowed);
    return result;
}

std::string ReflowedPinsMessage(int count) {
    if (count < 1) return {};
    return std::to_string(count) + " pinned sound" + (count == 1 ? "" : "s") +
           " re-flowed to Auto (bus name not in this layout) - Undo restores everything";
}

EditResult ApplyTrackListBusses(ProjectContext& ctx, const std::string& name,
                                const std::vector<ImportedBus>& busses, UndoStep undo) {
    ProjectModel& model = ctx.model;
    AudioMixerState& mixer = ctx.mixer;
    const int count = static_cast<int>(busses.size());
    // Refused before the undo step, rather than letting NormalizeTrackLayout cut the list to what
    // fits.
    if (count > kMaxBusses) return {};
    const BusTemplate t = BusTemplateFromBusses(name, busses);
    if (!TakeBusLayoutStep(ctx, undo)) return {};
    const int reflowed = NormalizeTrackLayout(ctx, t);
    RenumberDeliveryTracks(ctx.model, ctx.mixer);
    GetDeliveryPlanState().deliveryLayoutHash = -1;
    EditResult result = ChangedResult();
    result.status = "Imported " + std::to_string(count) + " busses from the track list - declarations included";
    // The pinned note is added only when at least one event lost its bus.
    if (reflowed >= 1) result.status += " (" + std::to_string(reflowed) + " pinned re-flowed - Undo restores)";
    return result;
}
