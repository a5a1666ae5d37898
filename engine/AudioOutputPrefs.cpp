#include "engine/AudioOutputPrefs.h"

#include "engine/AudioMixerState.h"
#include "project/Prefs.h"

#include <algorithm>

namespace {

void Reopen(AudioOutput& out) {
    PlaybackPause pause(out.playingFlag);
    if (!out.OpenStreamGuarded(out.deviceId, out.requestedRate)) out.message = kMonitorReopenFailed;
}

}  // namespace

const char* AudioApiPrefsName(int api) {
    switch (api) {
        case kAudioApiCoreAudio: return "coreaudio";
        case kAudioApiAlsa: return "alsa";
        case kAudioApiJack: return "jack";
        default: return "";
    }
}

void ApplyAudioPrefs(Preferences& prefs, AudioOutput* output, const MonitorFormatTarget& target) {
    if (!output) return;
    AudioOutput& out = *output;
    out.requestedBufferFrames = NearestBufferSize(prefs.audioBufferFrames);
    out.ApplySavedDevice(prefs.audioApi, prefs.audioDevice);
    if (out.backend && out.apiKind != kAudioApiJack &&
        NearestBufferSize(out.requestedBufferFrames) != out.streamBufferRequest)
        out.SetBufferSize(out.requestedBufferFrames);

    prefs.audioApi = AudioApiPrefsName(out.apiKind);
    prefs.audioDevice = out.CurrentDeviceName();
    prefs.audioBufferFrames = out.requestedBufferFrames;

    int deviceChannels = out.CurrentOutputChannels();
    int channels = deviceChannels >= 3 ? std::min(deviceChannels, kMaxOutputChannels) : 2;
    if (!out.backend) return;

    if (prefs.monitorBinaural) {
        if (target.mixer) PrepareHeadphoneMonitoring(*target.mixer, target.sampleRate);
        if (target.monitorLayout) *target.monitorLayout = 2;
        if (target.binauralActive) *target.binauralActive = true;
        out.wantedChannels = channels;
        Reopen(out);
    } else if (prefs.monitorLayout == 1 || prefs.monitorLayout == 2) {
        if (target.binauralActive) *target.binauralActive = false;
        if (target.monitorLayout) *target.monitorLayout = prefs.monitorLayout;
        out.wantedChannels = prefs.monitorLayout == 1 ? 6 : 12;
        Reopen(out);
        if (deviceChannels <= 2) {
            if (target.monitorLayout) *target.monitorLayout = 0;
            prefs.monitorLayout = 0;
        }
    } else {
        if (target.binauralActive) *target.binauralActive = false;
        if (target.monitorLayout) *target.monitorLayout = 0;
        out.wantedChannels = channels;
        Reopen(out);
    }
}
