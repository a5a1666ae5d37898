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

// A rendered stereo voice of the layer holding a constant over its duration.
inline CachedAudio ConstantVoice(const ResultBlock& layer, int32_t layerIndex, int rate, float value) {
    CachedAudio voice;
    voice.blockIndex = layerIndex;
    voice.blockUid = layer.uid;
    voice.placedStart = voice.startTime = layer.startTime;
    voice.duration = layer.duration;
    voice.length = static_cast<int32_t>(std::lround(layer.duration * static_cast<float>(rate)));
    voice.samplesLeft.assign(static_cast<size_t>(voice.length), value);
    voice.samplesRight = voice.samplesLeft;
    voice.stereo = 1;
    return voice;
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
