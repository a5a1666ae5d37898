#pragma once
// Which output channel each engine channel plays on, per device and channel
// count, from the routing saved in the preferences.
#include <array>
#include <string>

struct ProjectContext;

struct Preferences;

inline constexpr int kRoutingChannels = 12;
using OutputRouting = std::array<int, kRoutingChannels>;

// "<device name or default>|<channel count>".
std::string OutputRoutingKey(const std::string& deviceName, int channels);
// Channel i goes to output i wherever the saved list has no entry.
OutputRouting OutputRoutingFor(const Preferences& prefs, const std::string& deviceName, int openChannels);
// Sets the mixer's active routing for the current device and the channel
// count its stream opened with (at least two).
void LoadOutputRouting(ProjectContext& ctx);
const OutputRouting& ActiveOutputRouting(ProjectContext& ctx);
