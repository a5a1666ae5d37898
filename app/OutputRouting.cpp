/*
 * Works out which device output each engine channel plays on and keeps the result in the mixer
 * state. LoadOutputRouting has to run again after a change of device, channel count or saved
 * routing, because ActiveOutputRouting returns the stored copy.
 */
#include "app/OutputRouting.h"

#include "engine/AudioMixerState.h"
#include "engine/AudioOutput.h"
#include "project/Prefs.h"
#include "edits/ProjectContext.h"

#include <algorithm>

static_assert(kRoutingChannels == kMonitorBuses, "one routing entry per monitor bus");

std::string OutputRoutingKey(const std::string& deviceName, int channels) {
    return (deviceName.empty() ? std::string("default") : deviceName) + "|" + std::to_string(channels);
}

OutputRouting OutputRoutingFor(const Preferences& prefs, const std::string& deviceName, int openChannels) {
    OutputRouting routing{};
    for (int i = 0; i < kRoutingChannels; ++i) routing[i] = i;
    // With no output open the name is empty and the count 0, so the key looked up is "default|2".
    auto it = prefs.outputRouting.find(OutputRoutingKey(deviceName, std::max(2, openChannels)));
    if (it == prefs.outputRouting.end()) return routing;
    size_t n = std::min(it->second.size(), static_cast<size_t>(kRoutingChannels));
    // A saved list of 1, 0 swaps the first two channels and leaves 2 to 11 on their own outputs;
    // entries past the twelfth are ignored.
    for (size_t i = 0; i < n; ++i) routing[i] = it->second[i];
    return routing;
}

void LoadOutputRouting(ProjectContext& ctx) {
    const AudioOutput* out = GetAudioOutput();
    std::string device = out ? out->CurrentDeviceName() : std::string();
    int channels = out ? out->streamChannels : 0;
    ctx.mixer.activeRouting = OutputRoutingFor(GetPreferences(), device, channels);
}

const OutputRouting& ActiveOutputRouting(ProjectContext& ctx) { return ctx.mixer.activeRouting; }
