/*
 * Fits a session's layers onto the tracks their busses declare. RunFit copies the layers into the
 * plan, groups each bus's declared tracks into pools by format, assigns layers to the pools and
 * lets PlanFolds pack them into lanes. The later steps depend on their order: leftover layers are
 * marked, declaring busses get their new width, lanes become track numbers, and only then do
 * folded members follow their comps and the comps get their audio. Layers are named by index
 * throughout, so plan.blocks must not be reordered.
 */
#include "delivery/fit/DeliveryPlan.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <utility>

#include "core/EventGroups.h"
#include "core/FixedText.h"
#include "core/LayerExportRole.h"
#include "delivery/fit/DeliveryReport.h"
#include "delivery/fit/FoldPlanner.h"
#include "delivery/render/FoldComp.h"
#include "engine/AudioMixerState.h"

namespace {
FitDeliveryHook gFitHook;

// Bounds the walk from a member to its outermost comp, so comps that name each other in a loop
// cannot hang it.
constexpr int kMaxFoldLinks = 8;
constexpr int32_t kMaxPoolFormat = 3;

int SlotCountOf(const BusGroup& bus) { return std::clamp(bus.slotCount, 0, kMaxBusSlots); }

bool EventMuted(const std::vector<SyncEvent>& events, const ResultBlock& layer) {
    return IsValidEventIndex(events, layer.eventIdx) && events[static_cast<size_t>(layer.eventIdx)].muted;
}

// A layer the delivery should carry on its bus's declared tracks.
bool WantsDeclaredTrack(const ResultBlock& layer, const std::vector<SyncEvent>& events,
                        const std::vector<std::vector<int32_t>>& busPools) {
    if (layer.muted || layer.filepath.empty() || EventMuted(events, layer)) return false;
    // busPools has one entry per active bus, so this check also guards the lookup below; an empty
    // entry means the bus declares no usable track.
    if (layer.group < 0 || static_cast<size_t>(layer.group) >= busPools.size()) return false;
    return !busPools[static_cast<size_t>(layer.group)].empty();
}

// Step 1 to 3: the copy, with times repaired and muted events' layers muted.
void CopyLayersForFit(DeliveryPlan& plan, const std::vector<ResultBlock>& layers, const std::vector<SyncEvent>& events) {
    plan.blocks = layers;
    plan.blockCount = static_cast<int32_t>(layers.size());
    for (ResultBlock& layer : plan.blocks) {
        layer.foldState = FoldNone;
        layer.foldComp = -1;
        // A layer with a broken time is muted but kept, since removing it would shift the indices
        // that pools and folds use. A NaN start with a duration of 2 s becomes start 0, still 2 s;
        // a duration of -1 becomes 0. A duration of exactly 0 is no reason to mute.
        if (!std::isfinite(layer.startTime) || !std::isfinite(layer.duration) || layer.duration < 0.0f) {
            if (!std::isfinite(layer.startTime)) layer.startTime = 0.0f;
            if (!(std::isfinite(layer.duration) && layer.duration > 0.0f)) layer.duration = 0.0f;
            layer.muted = true;
        }
        if (EventMuted(events, layer)) layer.muted = true;
    }
}

// Slots of one format on a bus share a pool even when declared apart, while positions count on in
// slot order. Slots of 2 stereo, 1 5.1 and 1 stereo give a stereo pool at positions 0, 1 and 3 and
// a 5.1 pool at 2. busPools receives each bus's pool indices in order of first declaration.
std::vector<TrackPool> BuildTrackPools(const TrackLayout& layout, std::vector<std::vector<int32_t>>& busPools) {
    std::vector<TrackPool> pools;
    const int busCount = ActiveBusCount(layout);
    busPools.assign(static_cast<size_t>(busCount), {});
    for (int b = 0; b < busCount; ++b) {
        const BusGroup& bus = layout.groups[b];
        int32_t position = 0;
        for (int s = 0; s < SlotCountOf(bus); ++s) {
            const int32_t n = bus.slots[s].n;
            if (n < 1) continue;
            const int32_t fmt = std::clamp(bus.slots[s].fmt, 0, kMaxPoolFormat);
            std::vector<int32_t>& own = busPools[static_cast<size_t>(b)];
            auto it = std::find_if(own.begin(), own.end(), [&](int32_t p) { return pools[static_cast<size_t>(p)].fmt == fmt; });
            int32_t pool;
            if (it == own.end()) {
                pool = static_cast<int32_t>(pools.size());
                pools.push_back({});
                pools.back().bus = b;
                pools.back().fmt = fmt;
                own.push_back(pool);
            } else {
                pool = *it;
            }
            for (int32_t k = 0; k < n; ++k) pools[static_cast<size_t>(pool)].positions.push_back(position++);
        }
    }
    return pools;
}

// Each layer goes to its bus's pool whose channel count suits it best.
void AssignToPools(const DeliveryPlan& plan, const std::vector<SyncEvent>& events,
                   const std::vector<std::vector<int32_t>>& busPools, std::vector<TrackPool>& pools) {
    for (int32_t i = 0; i < plan.blockCount; ++i) {
        const ResultBlock& layer = plan.blocks[static_cast<size_t>(i)];
        if (!WantsDeclaredTrack(layer, events, busPools)) continue;
        const int channels = ChannelsForFormat(layer.fmt);
        int32_t best = -1;
        int bestScore = 0;
        for (int32_t p : busPools[static_cast<size_t>(layer.group)]) {
            const TrackPool& pool = pools[static_cast<size_t>(p)];
            // Channel distance counts double and a different format adds one, so an exact match
            // scores 0. A stereo layer offered mono and 5.1 pools scores 2*1+1 = 3 against 2*4+1 =
            // 9 and goes to mono.
            const int score = 2 * std::abs(ChannelsForFormat(pool.fmt) - channels) + (pool.fmt != layer.fmt ? 1 : 0);
            if (best < 0 || score < bestScore) {
                best = p;
                bestScore = score;
            }
        }
        // best is set by now, because WantsDeclaredTrack let through only layers whose bus has at
        // least one pool.
        pools[static_cast<size_t>(best)].assigned.push_back(i);
    }
}

// Hero events' transients and each hero event's loudest layer.
std::vector<uint8_t> ProtectedLayers(const DeliveryPlan& plan, const std::vector<SyncEvent>& events) {
    std::vector<uint8_t> isProtected(static_cast<size_t>(plan.blockCount), 0);
    std::vector<int32_t> loudest(events.size(), -1);
    for (int32_t i = 0; i < plan.blockCount; ++i) {
        const ResultBlock& layer = plan.blocks[static_cast<size_t>(i)];
        if (!BlockEventIsHero(events, layer)) continue;
        if (IsTransientLike(layer)) isProtected[static_cast<size_t>(i)] = 1;
        int32_t& best = loudest[static_cast<size_t>(layer.eventIdx)];
        // No gain compares greater than NaN, so a NaN layer taken first would keep its place
        // against every louder one.
        if (std::isnan(layer.layerGain)) continue;
        if (best < 0 || layer.layerGain > plan.blocks[static_cast<size_t>(best)].layerGain) best = i;
    }
    for (int32_t best : loudest)
        if (best >= 0) isProtected[static_cast<size_t>(best)] = 1;
    return isProtected;
}

// A folded member ships on its comp's track.
void RouteMembersToComps(DeliveryPlan& plan) {
    const int32_t size = static_cast<int32_t>(plan.blocks.size());
    for (int32_t i = 0; i < plan.blockCount; ++i) {
        ResultBlock& layer = plan.blocks[static_cast<size_t>(i)];
        if (layer.foldState != FoldMember) continue;
        int32_t comp = layer.foldComp;
        // A comp can itself be folded into another, so the walk goes on until it meets one that is
        // not a member. With layer 3 in comp 10 and comp 10 in comp 12, layer 3 ends up pointing
        // at 12 and takes its bus and track.
        for (int link = 0; link < kMaxFoldLinks && comp >= 0 && comp < size &&
                           plan.blocks[static_cast<size_t>(comp)].foldState == FoldMember;
             ++link)
            comp = plan.blocks[static_cast<size_t>(comp)].foldComp;
        if (comp < 0 || comp >= size) continue;
        const ResultBlock& c = plan.blocks[static_cast<size_t>(comp)];
        layer.foldComp = comp;
        layer.group = c.group;
        layer.groupTrack = c.groupTrack;
        layer.track = c.track;
    }
}

void UnfoldLayer(ResultBlock& layer) {
    layer.foldState = FoldNone;
    layer.foldComp = -1;
}

void BuildComps(DeliveryPlan& plan, const AudioMixerState& mixer, int sampleRate, bool carryCurves) {
    for (const DeliveryFold& fold : plan.folds) {
        if (fold.members.empty() || fold.comp < 0 || static_cast<size_t>(fold.comp) >= plan.blocks.size()) continue;
        // A comp that has since been folded further or left out does not ship by itself, so it
        // gets no voice.
        if (plan.blocks[static_cast<size_t>(fold.comp)].foldState != FoldComp) continue;
        const int32_t fmt = plan.blocks[static_cast<size_t>(fold.comp)].fmt;
        const ResultBlock& first = plan.blocks[static_cast<size_t>(fold.members.front())];
        const float lfeSend = BlockExportRole(first, fmt).lfe ? kLfeRoleSend : 0.0f;
        CachedAudio voice;
        float fadeIn = 0.0f, fadeOut = 0.0f;
        bool curveMade = false;
        std::array<float, kIntGainPoints> curve{};
        std::vector<int32_t> missing;
        BuildFoldComp(plan, fold, mixer, sampleRate, fmt, lfeSend, voice, &fadeIn, &fadeOut, carryCurves, &curveMade,
                      &curve, &missing);
        for (int32_t m : missing) {
            if (m < 0 || static_cast<size_t>(m) >= plan.blocks.size()) continue;
            UnfoldLayer(plan.blocks[static_cast<size_t>(m)]);
            std::printf("[Delivery] fold member %d had no cached audio - shipping it unfolded\n", m);
        }
        ResultBlock& comp = plan.blocks[static_cast<size_t>(fold.comp)];
        if (voice.length >= 1) {
            // The voice takes its routing from the comp layer, so tracks must be final by now;
            // voice.track is the position within the bus, not the delivery track. The comp in turn
            // takes the mixed audio's time span and fades, all read before the voice is moved into
            // the plan.
            voice.blockIndex = fold.comp;
            voice.blockUid = comp.uid;
            voice.group = comp.group;
            voice.track = comp.groupTrack;
            voice.eventIndex = comp.eventIdx;
            comp.startTime = voice.startTime;
            comp.duration = voice.duration;
            comp.fadeIn = fadeIn;
            comp.fadeOut = fadeOut;
            if (curveMade) {
                std::copy(curve.begin(), curve.end(), comp.intGain.data());
                comp.hasIntGain = true;
            }
            plan.comps.push_back(std::move(voice));
        } else {
            // A comp without audio is left out and its members return to being layers of their
            // own; plan.deferred does not count it.
            for (int32_t m : fold.members)
                if (plan.blocks[static_cast<size_t>(m)].foldState == FoldMember) UnfoldLayer(plan.blocks[static_cast<size_t>(m)]);
            comp.foldState = FoldLeftOut;
            std::printf("[Delivery] fold comp %d had no audio - %d member(s) reverted to unfolded\n", fold.comp,
                        static_cast<int>(fold.members.size()));
        }
    }
}

void RunFit(DeliveryPlan& plan, const std::vector<ResultBlock>& layers, const std::vector<SyncEvent>& events,
            const TrackLayout& layout, const AudioMixerState& mixer, int sampleRate, bool keepSourceChannels,
            bool buildComps, bool carryCurves) {
    // The plan is emptied before the inputs are read, so layers and layout must not refer to the
    // plan's own members.
    plan = DeliveryPlan{};
    CopyLayersForFit(plan, layers, events);

    const int busCount = ActiveBusCount(layout);
    plan.sourceTracks = TotalDeliveryTracks(layout);
    plan.layout = layout;
    for (int b = 0; b < busCount; ++b) plan.busNames.emplace_back(FixedTextView(layout.groups[b].name));
    plan.deliveredTracks = plan.sourceTracks;

    if (keepSourceChannels) {
        plan.report = KeepSourceChannelsReport(plan.sourceTracks);
        return;
    }
    bool declares = false;
    for (int b = 0; b < busCount; ++b) declares = declares || SlotCountOf(layout.groups[b]) > 0;
    if (!declares) {
        plan.report = UndeclaredLayoutReport(plan.sourceTracks);
        return;
    }
    plan.conformed = true;

    std::vector<std::vector<int32_t>> busPools;
    std::vector<TrackPool> pools = BuildTrackPools(layout, busPools);
    AssignToPools(plan, events, busPools, pools);
    const std::vector<uint8_t> isProtected = ProtectedLayers(plan, events);

    FoldPlanning planning{plan, events, isProtected, pools};
    // Pools of a bus are packed in turn, and layers that PlanFolds puts in carry are offered to
    // the bus's next pool. The last pool gets null, as there is nowhere left to pass them on.
    for (const std::vector<int32_t>& own : busPools) {
        std::vector<int32_t> carry;
        for (size_t k = 0; k < own.size(); ++k) {
            std::vector<int32_t> list = pools[static_cast<size_t>(own[k])].assigned;
            // carry is copied out before it is cleared, because the same vector receives this
            // round's leftovers. Sorting restores session order and lets unique drop a layer that
            // came both ways.
            list.insert(list.end(), carry.begin(), carry.end());
            carry.clear();
            std::sort(list.begin(), list.end());
            list.erase(std::unique(list.begin(), list.end()), list.end());
            if (list.empty()) continue;
            PlanFolds(planning, own[k], std::move(list), k + 1 < own.size() ? &carry : nullptr);
        }
    }

    // Sized after planning, since comps have been appended by then and may hold lanes as well.
    std::vector<uint8_t> placed(plan.blocks.size(), 0);
    for (const TrackPool& pool : pools)
        for (const auto& entry : pool.lanes) placed[static_cast<size_t>(entry.first)] = 1;
    for (size_t i = 0; i < plan.blocks.size(); ++i) {
        ResultBlock& layer = plan.blocks[i];
        if (layer.foldState == FoldMember || layer.foldState == FoldLeftOut || placed[i]) continue;
        if (!WantsDeclaredTrack(layer, events, busPools)) continue;
        layer.foldState = FoldLeftOut;
        layer.groupTrack = 0;
        layer.track = -1;
        ++plan.deferred;
    }

    // Only declaring busses change width; the others keep their session lanes. A bus whose slots
    // all hold no tracks still gets one lane.
    for (int b = 0; b < busCount; ++b) {
        BusGroup& bus = plan.layout.groups[b];
        if (SlotCountOf(bus) > 0) bus.lanes = std::max(BusDeclaredTracks(bus), 1);
    }
    plan.deliveredTracks = TotalDeliveryTracks(plan.layout);

    for (const TrackPool& pool : pools) {
        // The offset comes from the conformed layout, which is why bus widths are set first. A bus
        // starting at track 4 puts its position 2 on track 6.
        const int offset = GroupOrderIndex(plan.layout, pool.bus);
        for (const auto& [index, lane] : pool.lanes) {
            ResultBlock& layer = plan.blocks[static_cast<size_t>(index)];
            const int32_t position = pool.positions[static_cast<size_t>(lane)];
            layer.groupTrack = position;
            layer.track = offset + position;
            // The original format is kept only when it changes, and before it is overwritten: a
            // stereo layer in a 5.1 pool ends with srcFmt 1 and fmt 2.
            if (layer.fmt != pool.fmt) layer.srcFmt = layer.fmt;
            layer.fmt = pool.fmt;
        }
    }
    // Members copy their comp's track, so this waits until the comps have theirs; BuildComps then
    // reads the final tracks and formats.
    RouteMembersToComps(plan);
    if (buildComps) BuildComps(plan, mixer, sampleRate, carryCurves);
    plan.report = ConformedDeliveryReport(plan, pools);
}
}  // namespace

DeliveryPlan& FitDelivery(DeliveryPlan& plan, const std::vector<ResultBlock>& layers,
                          const std::vector<SyncEvent>& events, const TrackLayout& layout,
                          const AudioMixerState& mixer, int sampleRate, bool keepSourceChannels, bool buildComps,
                          bool carryCurves) {
    RunFit(plan, layers, events, layout, mixer, sampleRate, keepSourceChannels, buildComps, carryCurves);
    if (gFitHook) gFitHook(plan, layers, events, layout, mixer, sampleRate);
    return plan;
}

void SetFitDeliveryTestHook(FitDeliveryHook hook) { gFitHook = std::move(hook); }
