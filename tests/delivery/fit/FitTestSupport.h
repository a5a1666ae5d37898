#pragma once
// Layers, layouts and a fit call for the delivery fit tests.
#include <cmath>
#include <limits>
#include <string>
#include <vector>

#include "core/FixedText.h"
#include "delivery/fit/DeliveryPlan.h"
#include "engine/AudioMixerState.h"

namespace fittest {

inline ResultBlock Layer(const std::string& name, int32_t event, float start, float duration, int32_t bus = 0,
                         int32_t fmt = 1) {
    ResultBlock b;
    b.name = name;
    b.filepath = "/sounds/" + name + ".wav";
    b.eventIdx = event;
    b.startTime = start;
    b.duration = duration;
    b.group = bus;
    b.fmt = fmt;
    b.bandEnergy = {0.1f, 0.2f, 0.4f, 0.2f, 0.1f};  // one shared profile: every pair is spectrally close
    return b;
}

// Sets a bus's slots as (count, format) pairs.
inline void Declare(TrackLayout& layout, int bus, std::vector<std::pair<int32_t, int32_t>> slots) {
    BusGroup& g = layout.groups[bus];
    g.slotCount = static_cast<int32_t>(slots.size());
    for (size_t s = 0; s < slots.size(); ++s) {
        g.slots[s].n = slots[s].first;
        g.slots[s].fmt = slots[s].second;
    }
}

inline AudioMixerState& QuietMixer() {
    static AudioMixerState mixer;
    return mixer;
}

inline DeliveryPlan Fit(const std::vector<ResultBlock>& layers, const std::vector<SyncEvent>& events,
                        const TrackLayout& layout, bool keep = false, bool comps = false) {
    DeliveryPlan plan;
    FitDelivery(plan, layers, events, layout, QuietMixer(), 48000, keep, comps, false);
    return plan;
}

}  // namespace fittest
