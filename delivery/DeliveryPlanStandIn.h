#pragma once
// Thin stand-ins for the delivery fit and the delivery plan the interface
// keeps, with only what the fold render reads of them. The fit maps nothing:
// it copies the layers unfolded, unless a test stages its result.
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
    int32_t pool = -1;
    std::string reason;
};

struct DeliveryPlan {
    std::vector<ResultBlock> blocks;  // the layers with their fold states, comps appended
    std::vector<DeliveryFold> folds;
    std::vector<CachedAudio> comps;   // one voice per comp that got audio
    TrackLayout layout;
    int32_t blockCount = 0;           // layers before the comps
    // What the export run reads of a fitted plan.
    std::map<int32_t, std::string> compIxml;  // by comp layer index; filled by the export run
    std::vector<std::string> busNames;
    std::string report;
    int32_t deferred = 0;
    int32_t sourceTracks = 0;
    int32_t deliveredTracks = 0;
    bool conformed = false;
};

// What the plan upkeep keeps for the interface.
struct DeliveryPlanState {
    bool planValid = false;
    int32_t deliveryLayoutHash = -1;  // of the current plan; -1 none
    // The layer indices each delivery track carries.
    std::vector<std::vector<int32_t>> trackLayers;
    bool deliveryView = false;  // the user listens to the delivery
    double deliveryViewStart = 0.0;   // interface clock: when listening may begin
    int32_t lastPreviewKey = -1;      // the plan the last delivery render was made for
    DeliveryPlan plan;                // the fitted layers and folds the bus cards count
};

DeliveryPlanState& GetDeliveryPlanState();

// Recomputes the delivery plan; once per frame from the transport bar.
void RefreshDeliveryPlan();

using FitDeliveryFn = std::function<void(DeliveryPlan&, const std::vector<ResultBlock>&, const std::vector<SyncEvent>&,
                                         const TrackLayout&, const AudioMixerState&, int)>;
// Replaces the fit's body (tests stage folds with it); empty restores the copy.
void SetFitDeliveryStandIn(FitDeliveryFn fit);

DeliveryPlan& FitDelivery(DeliveryPlan& plan, const std::vector<ResultBlock>& layers,
                          const std::vector<SyncEvent>& events, const TrackLayout& layout,
                          const AudioMixerState& mixer, int sampleRate, bool keepSourceChannels, bool buildComps,
                          bool carryCurves);
