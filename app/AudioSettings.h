#pragma once
// What the Settings tab's Audio section does: driver API, device, buffer
// size, monitor format, device warnings and the output routing grid. Every
// action applies at once, stores what is in use in the preferences and saves
// them.
#include "audio_device/ApiKind.h"

#include <cstdint>
#include <string>
#include <vector>

struct ProjectContext;

struct AudioOutput;

struct MonitorFormatChoice {
    const char* label;
    int layout;
    int needsChannels;  // device outputs the format needs
    bool binaural;
};

inline constexpr MonitorFormatChoice kMonitorFormatChoices[] = {
    {"Stereo", 0, 2, false},
    {"5.1", 1, 6, false},
    {"7.1.4", 2, 12, false},
    {"Headphones (binaural)", 2, 2, true},
};

inline constexpr rt::audio::ApiKind kAudioApiChoices[] = {kAudioApiAlsa, kAudioApiJack};
inline constexpr int kBufferSizeChoices[] = {32, 64, 128, 256, 512, 1024, 2048};

inline constexpr const char* kNoJackDrivers = "No Jack drivers installed";
inline constexpr const char* kJackNoPanel = "This Jack driver has no control panel";
inline constexpr const char* kJackPanelNeedsOpenDevice =
    "The Jack driver's panel is only available while its device is open";
inline constexpr const char* kJackPanelReopenFailed = "The Jack device did not reopen after its settings changed";

// Output channels of the current device; 2 when none is current.
int FormatDeviceChannels(const AudioOutput* out);
// Headphones work on any device; the speaker formats need their outputs.
bool MonitorFormatEnabled(const MonitorFormatChoice& choice, int deviceChannels);
const char* MonitorFormatPreview(int layout, bool binaural);
// The roles the routing grid shows: L and R for stereo and headphones.
std::vector<int32_t> RoutingRoles(int layout, bool binaural);
// "256  (5.3 ms)" at the stream rate (48 kHz when it has none).
std::string BufferSizeLabel(int frames, int streamRate);
// Buffer or clock mismatches worth a warning, in the order shown.
std::vector<std::string> DeviceWarnings(const AudioOutput& out);

// The actions of the section's controls; each needs the output holder.
void ChooseAudioApi(ProjectContext& ctx, rt::audio::ApiKind api);
void ChooseAudioDevice(ProjectContext& ctx, int index);
void ChooseBufferSize(int frames);
void ChooseMonitorFormat(ProjectContext& ctx, const MonitorFormatChoice& choice);
void RescanJackDrivers(ProjectContext& ctx);
void OpenJackDriverPanel();

// The output a role plays on as the grid shows it: its routing entry, or
// its own number when the entry is not one of the open channels.
int RoutedOutput(ProjectContext& ctx, int role, int openChannels);
// Routing grid edits on the engine's active routing. A test tone on the
// role's output follows the role to its new output.
void RouteRoleToOutput(ProjectContext& ctx, int role, int output, int openChannels);
void ToggleTestTone(ProjectContext& ctx, int output);
void ResetRoutingMap(ProjectContext& ctx);
// Stores the first `roles` entries of the active routing under the key and saves.
void StoreRoutingMap(ProjectContext& ctx, const std::string& key, int roles);
