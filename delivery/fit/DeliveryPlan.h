#pragma once
// The delivery fit: which layers ship on which declared track of their bus,
// which overlapping layers fold into one comp where a bus declares too few
// tracks, what cannot be placed, and the report that says so.
#include <cstdint>
#include <functional>
#include <map>
#include <string>
#include <vector>

#include "core/ResultBlock.h"
#include "core/SyncEvent.h"
#include "core/TrackLayout.h"
#include "engine/CachedAudio.h"

struct AudioMixerState;

struct DeliveryFold {
    std::vector<int32_t> members;  // layer indices, in order of joining
    int32_t comp = -1;             // layer index of the comp
    int32_t pool = -1;             // the track pool it was made in
    std::string reason;            // the folding pass that made it
};

struct DeliveryPlan {
    std::vector<ResultBlock> blocks;  // the layers with their fold states, comps appended
    std::vector<DeliveryFold> folds;  // in order of creation, emptied ones included
    std::vector<CachedAudio> comps;   // one voice per comp that got audio
    std::map<int32_t, std::string> compIxml;  // per comp layer, filled by the export run
    TrackLayout layout;               // conformed: each declaring bus as wide as it declares
    std::vector<std::string> busNames;
    std::string report;
    int32_t blockCount = 0;           // layers before the comps
    int32_t deferred = 0;             // layers not placed
    int32_t sourceTracks = 0;
    int32_t deliveredTracks = 0;
    bool conformed = false;
};

// The declared tracks of one format on one bus, with what one fit packs into them.
struct TrackPool {
    int32_t bus = 0;
    int32_t fmt = 0;                  // 0 mono, 1 stereo, 2 5.1, 3 7.1
    std::vector<int32_t> positions;   // track positions within the bus
    std::vector<int32_t> assigned;    // layers whose channels suit this pool best
    std::map<int32_t, int32_t> lanes; // layer -> lane (an index into positions)
    int32_t lanesUsed = 0;
};

// Fits the layers onto the layout's declared tracks. keepSourceChannels only
// writes the report; buildComps mixes each fold's comp from the mixer's
// voices; carryCurves lets a comp keep its members' shared intensity curve.
DeliveryPlan& FitDelivery(DeliveryPlan& plan, const std::vector<ResultBlock>& layers,
                          const std::vector<SyncEvent>& events, const TrackLayout& layout,
                          const AudioMixerState& mixer, int sampleRate, bool keepSourceChannels, bool buildComps,
                          bool carryCurves);

using FitDeliveryHook = std::function<void(DeliveryPlan&, const std::vector<ResultBlock>&,
                                           const std::vector<SyncEvent>&, const TrackLayout&,
                                           const AudioMixerState&, int)>;
// Runs after every fit with its result and inputs, for tests that stage or
// hold a fit; empty removes it.
void SetFitDeliveryTestHook(FitDeliveryHook hook);
