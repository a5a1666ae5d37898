/*
 * Applies the audio settings to the output holder and the mixer, then saves what resulted. API,
 * device and driver rescans share one path that records the choice, stops the test tone and
 * reloads routing; buffer size and monitor format save their own fields. Routing edits change the
 * live map at once and are saved here by StoreRoutingMap alone.
 */
#include "app/AudioSettings.h"

#include "app/FrameHelpers.h"
#include "app/OutputRouting.h"
#include "audio_device/RtApi.h"
#include "engine/AudioMixerState.h"
#include "engine/AudioOutput.h"
#include "engine/AudioOutputGuard.h"
#include "engine/AudioOutputPrefs.h"
#include "engine/SpeakerLayouts.h"
#include "project/Prefs.h"
#include "edits/ProjectContext.h"

#include <algorithm>
#include <cstdio>
#include <iterator>
#include <numeric>

namespace {

constexpr int kFallbackRate = 48000;


// Writes back the API and device in use, now the user's choice, restores
// their routing and saves. A test tone left on would silence the new device
// (perhaps on an output it lacks, where its switch is not even drawn), so it stops.
void StoreDeviceChoice(ProjectContext& ctx, AudioOutput& out) {
    // The API and name saved below are read back from the holder, so after a refused switch the
    // preferences get what is in use, not what was asked for.
    out.KeepCurrentAsChoice();
    ctx.mixer.testToneChannel = -1;
    Preferences& prefs = GetPreferences();
    prefs.audioApi = AudioApiPrefsName(out.apiKind);
    prefs.audioDevice = out.CurrentDeviceName();
    LoadOutputRouting(ctx);
    SavePrefs();
}

}  // namespace

int FormatDeviceChannels(const AudioOutput* out) {
    // An index of -1, or one past the end of the device list, falls back to stereo.
    if (!out || out->deviceIndex < 0 || out->deviceIndex >= static_cast<int>(out->devices.size())) return 2;
    return out->devices[out->deviceIndex].outputChannels;
}

bool MonitorFormatEnabled(const MonitorFormatChoice& choice, int deviceChannels) {
    return choice.binaural || deviceChannels >= choice.needsChannels;
}

const char* MonitorFormatPreview(int layout, bool binaural) {
    // Headphones match on the flag alone: layout 0 with binaural set still shows the headphones
    // label. A pair that matches no entry shows the first one, Stereo.
    for (const MonitorFormatChoice& c : kMonitorFormatChoices)
        if (c.binaural == binaural && (binaural || c.layout == layout)) return c.label;
    return kMonitorFormatChoices[0].label;
}

std::vector<int32_t> RoutingRoles(int layout, bool binaural) {
    if (binaural || layout == kLayoutCodeStereo) return {0, 1};
    return LayoutChannelList(layout).roles;
}

std::string BufferSizeLabel(int frames, int streamRate) {
    // Keeps the division valid when no stream rate is known: 512 frames then read as 10.7 ms.
    const int rate = streamRate >= 1 ? streamRate : kFallbackRate;
    char text[48];
    std::snprintf(text, sizeof text, "%d  (%.1f ms)", frames, frames * 1000.0 / rate);
    return text;
}

std::vector<std::string> DeviceWarnings(const AudioOutput& out) {
    std::vector<std::string> warnings;
    char text[96];
    const bool jack = out.apiKind == kAudioApiJack;
    // The sizes are compared only when both are known; Jack is left out because its server sets
    // the size.
    if (out.bufferFrames > 0 && out.streamBufferRequest > 0 && out.bufferFrames != out.streamBufferRequest && !jack) {
        std::snprintf(text, sizeof text, "device is using %d samples, not %d", out.bufferFrames,
                      out.streamBufferRequest);
        warnings.push_back(text);
    }
    if (out.noUsableOutput && !out.streamOpen) warnings.push_back(kNoUsableOutput);
    if (out.standingIn) warnings.push_back(out.StandInText());
    if (out.hardwareRate > 0 && out.hardwareRate != out.streamRate) {
        std::snprintf(text, sizeof text,
                      jack ? "driver is clocked at %d Hz - playback is off speed"
                           : "device is at %d Hz - the system is resampling",
                      out.hardwareRate);
        warnings.push_back(text);
    }
    return warnings;
}

void ChooseAudioApi(ProjectContext& ctx, rt::audio::ApiKind api) {
    AudioOutput* out = GetAudioOutput();
    if (!out) return;
    out->SwitchApi(api);  // a refused switch stays on the API in use
    StoreDeviceChoice(ctx, *out);
}

void ChooseAudioDevice(ProjectContext& ctx, int index) {
    AudioOutput* out = GetAudioOutput();
    if (!out) return;
    out->SwitchDevice(index);
    StoreDeviceChoice(ctx, *out);
}

void ChooseBufferSize(int frames) {
    AudioOutput* out = GetAudioOutput();
    if (!out || out->apiKind == kAudioApiJack) return;  // the Jack server sets the size
    out->SetBufferSize(frames);
    // Stores the holder's request, not the argument, so the preference follows what the holder
    // kept.
    GetPreferences().audioBufferFrames = out->requestedBufferFrames;
    SavePrefs();
}

void ChooseMonitorFormat(ProjectContext& ctx, const MonitorFormatChoice& choice) {
    AudioOutput* out = GetAudioOutput();
    if (!out) return;
    AudioMixerState& mixer = ctx.mixer;
    mixer.testToneChannel = -1;
    // The returned layout is the one stored below, so the preference follows the result of the
    // call rather than the choice passed in.
    const int layout = ApplyMonitorFormat(
        *out, MonitorFormatTarget{mixer.sampleRate, &mixer.monitorLayout, &mixer.monitorBinaural, &mixer},
        choice.layout, choice.binaural);
    Preferences& prefs = GetPreferences();
    prefs.monitorLayout = layout;
    prefs.monitorBinaural = choice.binaural;
    LoadOutputRouting(ctx);
    SavePrefs();
}

void RescanJackDrivers(ProjectContext& ctx) {
    AudioOutput* out = GetAudioOutput();
    if (!out) return;
    out->RescanAsio();
    StoreDeviceChoice(ctx, *out);
}

void OpenJackDriverPanel() {
    AudioOutput* out = GetAudioOutput();
    if (!out || !GetAudioDriverHooks().OpenAsioControlPanel) return;
    rt::audio::RtApi* api = out->Api();
    if (!api || api->stream.state == rt::audio::Closed) {
        out->message = kJackPanelNeedsOpenDevice;
        return;
    }
    bool shown = false;
    uint32_t code = 0;
    // The driver's own code runs here, so the call is guarded; a crash is reported to the holder
    // and the stream is not reopened.
    if (!CallDriverGuarded([&] { CallAsioControlPanel(&shown); }, &code)) {
        out->DriverCrashed(code, DriverCrashText(*out));
        return;
    }
    if (!shown) {
        out->message = kJackNoPanel;
        return;
    }
    // The panel may have changed the buffer or the rate.
    PlaybackPause pause(out->playingFlag);
    // The pause object above lives until the function returns, so it spans the whole reopen.
    if (!out->OpenStreamGuarded(out->deviceId, out->requestedRate)) out->message = kJackPanelReopenFailed;
}

int RoutedOutput(ProjectContext& ctx, int role, int openChannels) {
    if (role < 0 || role >= kRoutingChannels) return role;
    const int output = ctx.mixer.activeRouting[role];
    // With 2 open channels, an entry of 5 for role 1 gives 1, the role's own number.
    return output >= 0 && output < openChannels ? output : role;
}

void RouteRoleToOutput(ProjectContext& ctx, int role, int output, int openChannels) {
    if (role < 0 || role >= kRoutingChannels) return;
    AudioMixerState& mixer = ctx.mixer;
    // Read before the entry changes, to tell whether the tone was on this role. If role 0 plays on
    // output 0 with the tone there, routing it to 3 moves the tone to 3.
    const int previous = RoutedOutput(ctx, role, openChannels);
    mixer.activeRouting[role] = output;
    if (mixer.testToneChannel == previous) mixer.testToneChannel = output;
}

void ToggleTestTone(ProjectContext& ctx, int output) {
    int32_t& tone = ctx.mixer.testToneChannel;
    // Choosing the same output again gives -1, no tone; choosing another moves the tone there, so
    // one output sounds at a time.
    tone = tone == output ? -1 : output;
}

void ResetRoutingMap(ProjectContext& ctx) {
    auto& routing = ctx.mixer.activeRouting;
    std::iota(routing.begin(), routing.end(), 0);
}

void StoreRoutingMap(ProjectContext& ctx, const std::string& key, int roles) {
    const auto& routing = ctx.mixer.activeRouting;
    // The clamp keeps the copied range inside the array; a count of zero or less stores an empty
    // list.
    const int n = std::clamp(roles, 0, kRoutingChannels);
    GetPreferences().outputRouting[key] = std::vector<int>(routing.begin(), routing.begin() + n);
    SavePrefs();
}
