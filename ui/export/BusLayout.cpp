#include "ui/export/BusLayout.h"

#include <algorithm>
#include <cstdio>
#include <map>
#include <set>

#include "core/BusyWork.h"
#include "core/EventGroups.h"
#include "core/FixedText.h"
#include "delivery/BusTemplates.h"
#include "delivery/fit/DeliveryPlanUpkeep.h"
#include "delivery/fit/DeliveryTracks.h"
#include "engine/AudioMixerState.h"
#include "project/Undo.h"
#include "ui/UIState.h"

namespace {

constexpr int kMaxProposedLayout = 998;
// A duplicate's name keeps this much of its source before " copy".
constexpr int kCopyNameKeep = 24;

void MarkBusLayoutModified() { GetUIState().projectModified = true; }

// The record a removed bus leaves behind.
BusGroup EmptyBusGroup() {
    BusGroup g;
    g.name[0] = '\0';
    g.targetLUFS = kDefaultBusTargetLufs;
    g.busId = -1;
    g.colorIdx = 0;
    g.slotCount = 0;
    return g;
}

int BusIndexById(const TrackLayout& layout, int32_t id) {
    const int count = ActiveBusCount(layout);
    for (int i = 0; i < count; ++i)
        if (layout.groups[i].busId == id) return i;
    return -1;
}

// The bus index at an order position; an entry out of range stands for its position.
int BusAtPosition(const TrackLayout& layout, int position) {
    int32_t g = layout.busOrder[position];
    return g >= 0 && g < ActiveBusCount(layout) ? g : position;
}

}  // namespace

int32_t NextFreeBusColor(const TrackLayout& layout) {
    const int count = ActiveBusCount(layout);
    for (int i = 0; i < kBusPaletteSize; ++i) {
        const int32_t candidate = GroupColorIndex(i);
        bool used = false;
        for (int g = 0; g < count && !used; ++g) used = GroupColorIndex(layout.groups[g].colorIdx) == candidate;
        if (!used) return candidate;
    }
    return GroupColorIndex(layout.nextBusId);
}

void AddBus(ProjectModel& model) {
    TrackLayout& layout = model.trackLayout;
    if (layout.busCount < 0 || layout.busCount >= kMaxBusses) return;
    UndoHistory::Push();
    const int g = layout.busCount;
    BusGroup bus = EmptyBusGroup();
    std::snprintf(bus.name, sizeof bus.name, "Bus %d", g + 1);
    bus.busId = layout.nextBusId++;
    bus.colorIdx = NextFreeBusColor(layout);
    layout.groups[g] = bus;
    ResetBusEngineState(g, 1.0f, kNewBusSend, bus.targetLUFS);
    layout.busOrder[g] = g;
    ++layout.busCount;
    MarkBusLayoutModified();
}

void DuplicateBus(ProjectModel& model, int group) {
    TrackLayout& layout = model.trackLayout;
    if (layout.busCount < 0 || layout.busCount >= kMaxBusses) return;
    if (group < 0 || group >= layout.busCount || IsBusyOrExporting()) return;
    UndoHistory::Push();
    const int g = layout.busCount;
    BusGroup copy = layout.groups[group];
    char name[kBusNameSize + 8];
    std::snprintf(name, sizeof name, "%.*s copy", kCopyNameKeep, layout.groups[group].name);
    SetFixedText(copy.name, name);
    copy.lanes = 0;
    copy.busId = layout.nextBusId++;
    copy.colorIdx = NextFreeBusColor(layout);
    layout.groups[g] = copy;
    AudioMixerState& mixer = GetAudioMixerState();
    const float send = group < kReverbGroupSends ? mixer.reverb.groupSends[group] : kNewBusSend;
    ResetBusEngineState(g, group < kMixerGroups ? mixer.groupGains[group] : 1.0f, send, copy.targetLUFS);
    layout.busOrder[g] = g;
    ++layout.busCount;
    RenumberDeliveryTracks();
    MarkBusLayoutModified();
}

void RemoveBus(ProjectModel& model, int group) {
    TrackLayout& layout = model.trackLayout;
    const int count = ActiveBusCount(layout);
    if (group < 0 || group >= count || count <= 1) return;
    UndoHistory::Push();
    const int32_t removedId = layout.groups[group].busId;

    for (int shape = 0; shape < kShapeTypeCount; ++shape) {
        if (layout.shapeHome[shape] != removedId) continue;
        const bool fromEnd = shape == ShapeFill || shape == ShapeBed;
        for (int k = 0; k < count; ++k) {
            const int position = fromEnd ? count - 1 - k : k;
            const int32_t id = layout.groups[BusAtPosition(layout, position)].busId;
            if (id == removedId) continue;
            if (id >= 0) layout.shapeHome[shape] = id;
            break;
        }
    }

    AudioMixerState& mixer = GetAudioMixerState();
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
    layout.RemoveFromBusOrder(group);

    for (SyncEvent& event : model.events)
        if (event.groupOverride == removedId) event.groupOverride = -1;
    {
        std::lock_guard<std::recursive_mutex> lock(model.blocksMutex);
        for (ResultBlock& layer : model.blocks)
            if (IsValidEventIndex(model, layer.eventIdx)) layer.group = ResolveEventGroup(layout, model.events[layer.eventIdx]);
    }
    RenumberDeliveryTracks();
    MarkBusLayoutModified();
}

void MoveBus(ProjectModel& model, int from, int to) {
    TrackLayout& layout = model.trackLayout;
    const int count = ActiveBusCount(layout);
    if (from < 0 || from >= count) return;
    const int target = to > from ? to - 1 : to;
    if (target == from || target < 0 || target >= count) return;
    UndoHistory::Push();
    const int32_t moved = layout.busOrder[from];
    if (target > from)
        for (int k = from; k < target; ++k) layout.busOrder[k] = layout.busOrder[k + 1];
    else
        for (int k = from; k > target; --k) layout.busOrder[k] = layout.busOrder[k - 1];
    layout.busOrder[target] = moved;
    RenumberDeliveryTracks();
    MarkBusLayoutModified();
}

void SetBusColor(ProjectModel& model, int group, int32_t color) {
    TrackLayout& layout = model.trackLayout;
    if (group < 0 || group >= ActiveBusCount(layout)) return;
    if (GroupColorIndex(layout.groups[group].colorIdx) == color) return;
    UndoHistory::Push();
    layout.groups[group].colorIdx = color;
    MarkBusLayoutModified();
}

void SetShapeHome(ProjectModel& model, int shape, int group) {
    TrackLayout& layout = model.trackLayout;
    if (!IsValidShape(shape) || group < 0 || group >= ActiveBusCount(layout)) return;
    if (BusIndexById(layout, layout.shapeHome[shape]) == group) return;
    UndoHistory::Push();
    layout.shapeHome[shape] = layout.groups[group].busId;
    MarkBusLayoutModified();
}

void AddBusSlot(ProjectModel& model, int group) {
    TrackLayout& layout = model.trackLayout;
    if (group < 0 || group >= ActiveBusCount(layout)) return;
    BusGroup& bus = layout.groups[group];
    if (bus.slotCount < 0 || bus.slotCount >= kMaxBusSlots) return;
    UndoHistory::Push();
    bus.slots[bus.slotCount] = bus.slotCount > 0 ? bus.slots[bus.slotCount - 1] : BusSlot{};
    ++bus.slotCount;
    MarkBusLayoutModified();
}

void RemoveBusSlot(ProjectModel& model, int group, int slot) {
    TrackLayout& layout = model.trackLayout;
    if (group < 0 || group >= ActiveBusCount(layout)) return;
    BusGroup& bus = layout.groups[group];
    const int count = std::clamp(bus.slotCount, 0, kMaxBusSlots);
    if (slot < 0 || slot >= count) return;
    UndoHistory::Push();
    for (int j = slot; j + 1 < count; ++j) bus.slots[j] = bus.slots[j + 1];
    bus.slotCount = count - 1;
    MarkBusLayoutModified();
}

BusUsage BusDeliveryUsage(const ProjectModel& model, int group) {
    BusUsage usage;
    const TrackLayout& layout = model.trackLayout;
    if (group < 0 || group >= ActiveBusCount(layout)) return usage;
    const BusGroup& bus = layout.groups[group];
    usage.declares = bus.slotCount >= 1;
    const DeliveryPlanState& state = GetDeliveryPlanState();
    if (!usage.declares || !state.planValid) return usage;
    usage.declaredTracks = BusDeclaredTracks(bus);
    const DeliveryPlan& plan = state.plan;
    std::set<int32_t> tracks;
    for (size_t i = 0; i < plan.blocks.size(); ++i) {
        const ResultBlock& layer = plan.blocks[i];
        if (layer.group != group) continue;
        if (layer.foldState == FoldLeftOut) {
            ++usage.outLayers;
            continue;
        }
        const bool sessionLayer = static_cast<int32_t>(i) < plan.blockCount;
        if (!sessionLayer && layer.foldState != FoldComp) continue;
        if (layer.foldState == FoldMember || layer.muted || layer.filepath.empty()) continue;
        tracks.insert(layer.track);
    }
    usage.usedTracks = static_cast<int32_t>(tracks.size());
    for (const DeliveryFold& fold : plan.folds) {
        if (fold.members.empty() || fold.comp < 0 || fold.comp >= static_cast<int32_t>(plan.blocks.size())) continue;
        const ResultBlock& comp = plan.blocks[fold.comp];
        if (comp.group == group && comp.foldState == FoldComp) ++usage.folds;
    }
    return usage;
}

int NormalizeTrackLayout(ProjectModel& model, const BusTemplate& busTemplate) {
    TrackLayout& layout = model.trackLayout;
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
        to.busId = layout.nextBusId++;
        ResetBusEngineState(i, 1.0f, kNewBusSend, to.targetLUFS);
    }
    for (int k = 0; k < kShapeTypeCount; ++k)
        layout.shapeHome[k] = layout.groups[std::clamp(busTemplate.shapeHome[k], 0, layout.busCount - 1)].busId;

    int reflowed = 0;
    for (SyncEvent& event : model.events) {
        if (event.groupOverride < 0) continue;
        int32_t pinned = -1;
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
    MarkBusLayoutModified();
    return reflowed;
}

BusTemplate MakeBusTemplate(const TrackLayout& layout, const std::string& name) {
    BusTemplate t;
    t.name = name;
    t.busCount = ActiveBusCount(layout);
    for (int i = 0; i < t.busCount; ++i) t.busOrder[i] = layout.busOrder[i];
    for (int k = 0; k < kShapeTypeCount; ++k) {
        int index = layout.shapeHome[k] >= 0 ? BusIndexById(layout, layout.shapeHome[k]) : -1;
        t.shapeHome[k] = std::min(std::max(index, 0), std::max(t.busCount - 1, 0));
    }
    for (int i = 0; i < t.busCount; ++i) {
        const BusGroup& from = layout.groups[i];
        BusTemplateBus& to = t.buses[i];
        CopyFixedText(to.name, from.name);
        to.targetLUFS = from.targetLUFS;
        to.colorIdx = from.colorIdx;
        to.slotCount = std::clamp(from.slotCount, 0, kMaxBusSlots);
        std::copy(std::begin(from.slots), std::end(from.slots), std::begin(to.slots));
    }
    return t;
}

void SaveLayoutAsTemplate(const ProjectModel& model, const std::string& name) {
    if (name.empty()) return;
    BusTemplate t = MakeBusTemplate(model.trackLayout, name);
    CurrentBusTemplateName() = name;
    std::vector<BusTemplate>& templates = GetBusTemplates();
    auto same = std::find_if(templates.begin(), templates.end(), [&](const BusTemplate& x) { return x.name == name; });
    if (same != templates.end())
        *same = std::move(t);
    else
        templates.push_back(std::move(t));
    WriteBusTemplates();
}

const BusTemplate* MatchingBusTemplate(const TrackLayout& layout) {
    const int count = ActiveBusCount(layout);
    const BusTemplate* first = nullptr;
    for (const BusTemplate& t : GetBusTemplates()) {
        if (t.busCount != count) continue;
        bool match = true;
        for (int k = 0; k < count && match; ++k) {
            const int32_t index = t.busOrder[k];
            match = index >= 0 && index < kMaxBusses && index < t.busCount &&
                    std::string_view(t.buses[index].name) == layout.groups[BusAtPosition(layout, k)].name;
        }
        if (!match) continue;
        if (t.name == CurrentBusTemplateName()) return &t;
        if (!first) first = &t;
    }
    return first;
}

std::string ProposedTemplateName() {
    for (int n = 1; n <= kMaxProposedLayout; ++n) {
        std::string name = "Layout " + std::to_string(n);
        if (!FindBusTemplate(name)) return name;
    }
    return "Layout";
}

std::string ReflowedPinsMessage(int count) {
    if (count < 1) return {};
    return std::to_string(count) + " pinned sound" + (count == 1 ? "" : "s") +
           " re-flowed to Auto (bus name not in this layout) - Undo restores everything";
}
