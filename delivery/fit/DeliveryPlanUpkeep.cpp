/*
 * Keeps the delivery plan on screen in step with the session while it is edited.
 * RefreshDeliveryPlan turns the layout and layers into one key and compares it with the key of the
 * stored plan: a new key leads to a refit, an equal one at most to a rebuild or removal of the
 * delivery voices. The plan, its summary and the view switch share one static state, and
 * SetDeliveryView steers later rebuilds through the start time and the built key it leaves behind.
 */
#include "delivery/fit/DeliveryPlanUpkeep.h"

#include <algorithm>
#include <mutex>
#include <utility>

#include "core/ProjectModel.h"
#include "delivery/FoldRender.h"
#include "engine/AudioMixerState.h"
#include "project/Prefs.h"

namespace {

constexpr uint32_t kRoutingFactor = 7919;
constexpr uint32_t kLayersFactor = 131;
constexpr uint32_t kBusFactor = 17;
constexpr uint32_t kTrackFactor = 31;
constexpr uint32_t kFormatFactor = 7;

int SlotCount(const BusGroup& bus) { return std::clamp(bus.slotCount, 0, kMaxBusSlots); }

bool AnyBusDeclares(const TrackLayout& layout) {
    for (int b = 0; b < ActiveBusCount(layout); ++b)
        if (SlotCount(layout.groups[b]) > 0) return true;
    return false;
}

void ClearSummary(DeliveryPlanState& s) {
    s.planApplies = false;
    s.sessionTracks = s.deliveryTracks = s.foldCount = s.unfitCount = 0;
}

// The session layers on each delivery track; a folded member counts on its
// comp's track, since the comp is mixed from its voice.
std::vector<std::vector<int32_t>> LayersByTrack(const DeliveryPlan& plan) {
    std::vector<std::vector<int32_t>> tracks;
    const int32_t count = std::min(plan.blockCount, static_cast<int32_t>(plan.blocks.size()));
    for (int32_t i = 0; i < count; ++i) {
        const ResultBlock& layer = plan.blocks[static_cast<size_t>(i)];
        if (layer.foldState == FoldLeftOut) continue;
        int32_t track = layer.track;
        if (track < 0 && layer.foldState == FoldMember && layer.foldComp >= 0 &&
            layer.foldComp < static_cast<int32_t>(plan.blocks.size()))
            track = plan.blocks[static_cast<size_t>(layer.foldComp)].track;
        if (track < 0) continue;
        // The list reaches only to the highest track in use, so it can be shorter than the number
        // of delivery tracks; tracks passed over on the way stay empty.
        if (static_cast<size_t>(track) >= tracks.size()) tracks.resize(static_cast<size_t>(track) + 1);
        tracks[static_cast<size_t>(track)].push_back(i);
    }
    return tracks;
}

void TakeSummary(DeliveryPlanState& s, const DeliveryPlan& plan) {
    s.planApplies = true;
    s.sessionTracks = plan.sourceTracks;
    s.deliveryTracks = plan.deliveredTracks;
    // The plan keeps folds that lost all their members, so only those with members are counted.
    s.foldCount = static_cast<int32_t>(std::count_if(plan.folds.begin(), plan.folds.end(),
                                                     [](const DeliveryFold& f) { return !f.members.empty(); }));
    s.unfitCount = plan.deferred;
}

// Whether the delivery voices no longer match the plan, its mixer or its
// equalisers; equaliser edits wait while the user drags.
bool NeedsVoiceRebuild(const FoldRenderState& fold, const ProjectModel& model, const AudioMixerState& mixer,
                       int32_t key, bool dragging) {
    if (fold.adoptedHash != key || !mixer.foldActive) return true;
    const bool eqChanged =
        fold.adoptedEqChangeCount != mixer.eqChangeCount.load() || fold.adoptedProcessingFlag != model.exportEQ;
    // A pending equaliser edit is not lost: the values still differ on the first call after the
    // drag, and the rebuild is asked for then.
    return eqChanged && !dragging;
}

}  // namespace

DeliveryPlanState& GetDeliveryPlanState() {
    static DeliveryPlanState state;
    return state;
}

// The position factors make the same declaration weigh differently on each bus. One slot of 2
// stereo (format 1) adds 17*1*1 + 3*(31*2 + 7*1) = 224 on bus 0 and 17*2*1 + 4*69 = 310 on bus 1.
// Layers count only through the two model counters, so a layer edit that moves neither causes no
// refit.
int32_t DeliveryLayoutKey(const ProjectModel& model) {
    const TrackLayout& layout = model.trackLayout;
    uint32_t key = static_cast<uint32_t>(model.routingRevision) * kRoutingFactor +
                   static_cast<uint32_t>(model.layerGeneration) * kLayersFactor;
    for (int b = 0; b < ActiveBusCount(layout); ++b) {
        const BusGroup& bus = layout.groups[b];
        const uint32_t slots = static_cast<uint32_t>(SlotCount(bus));
        const uint32_t position = static_cast<uint32_t>(b);
        key += kBusFactor * (position + 1) * slots;
        for (uint32_t s = 0; s < slots; ++s)
            key += (position + 3) * (kTrackFactor * static_cast<uint32_t>(bus.slots[s].n) +
                                     kFormatFactor * static_cast<uint32_t>(bus.slots[s].fmt));
    }
    return static_cast<int32_t>(key);
}

void RefreshDeliveryPlan(ProjectModel& model, AudioMixerState& mixer, double now, bool dragging) {
    DeliveryPlanState& s = GetDeliveryPlanState();
    FoldRenderState& fold = GetFoldRender();
    if (!AnyBusDeclares(model.trackLayout)) {
        s.planValid = false;
        if (s.deliveryView) SetDeliveryView(mixer, false, now);
        ClearSummary(s);
        s.deliveryLayoutHash = -1;
        return;
    }
    const int32_t key = DeliveryLayoutKey(model);
    if (key == s.deliveryLayoutHash) {
        if (!s.deliveryView) {
            if (mixer.foldActive) mixer.ClearVoices();
        } else if (NeedsVoiceRebuild(fold, model, mixer, key, dragging) && now >= s.rebuildAt) {
            LaunchCacheRebuild(fold, s, model, mixer);
        }
        return;
    }
    // The new key is not stored, so the difference remains and the first frame after the drag can
    // refit.
    if (dragging) return;
    // A build or export holding the layers must never stall a frame: try again next frame.
    std::unique_lock<std::recursive_mutex> blocks(model.blocksMutex, std::try_to_lock);
    if (!blocks.owns_lock()) return;
    // Only the assignment is worked out here, without mixing comps. The summary and track lists
    // are taken from fresh before it is moved, and the voice rebuild comes last because it is
    // handed the state with the new plan.
    DeliveryPlan fresh;
    FitDelivery(fresh, model.blocks, model.events, model.trackLayout, mixer, GetPreferences().projectSampleRate,
                false, false, false);
    TakeSummary(s, fresh);
    s.deliveryLayoutHash = key;
    s.trackLayers = LayersByTrack(fresh);
    s.plan = std::move(fresh);
    s.planValid = true;
    if (s.deliveryView && now >= s.rebuildAt) LaunchCacheRebuild(fold, s, model, mixer);
}

const DeliveryPlan* CurrentDeliveryPlan() { return CurrentDeliveryPlan(GetDeliveryPlanState()); }

// The pointer leads into the given state, whose plan the next refit replaces, so fetch it anew
// rather than keep it across frames.
const DeliveryPlan* CurrentDeliveryPlan(const DeliveryPlanState& s) {
    return s.deliveryView && s.planValid && s.plan.conformed ? &s.plan : nullptr;
}

void SetDeliveryView(AudioMixerState& mixer, bool on, double now) {
    DeliveryPlanState& s = GetDeliveryPlanState();
    if (on) {
        s.deliveryView = true;
        s.rebuildAt = now + kDeliveryViewRebuildDelay;
        return;
    }
    s.deliveryView = false;
    // With the adopted key gone, turning the view on again asks for a rebuild even if the layout
    // is unchanged.
    GetFoldRender().adoptedHash = -1;
    mixer.ClearVoices();
}
