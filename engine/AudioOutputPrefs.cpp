#include "engine/AudioOutputPrefs.h"

#include "engine/AudioMixerState.h"
#include "engine/SpeakerLayouts.h"
#include "project/Prefs.h"

#include <algorithm>

namespace {

// Only a stream that plays is reopened: with none, the next open takes the
// format, and a reopen would fail over a note that says why none plays.
void Reopen(AudioOutput& out) {
    if (!out.streamOpen) return;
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

    // An output standing in for the chosen one is not stored over the
    // choice, and with none open nothing is chosen: the next start chooses
    // afresh rather than take a device that never played (the null device).
    if (!out.standingIn) {
        prefs.audioApi = out.streamOpen ? AudioApiPrefsName(out.apiKind) : "";
        prefs.audioDevice = out.streamOpen ? out.CurrentDeviceName() : "";
    }
    prefs.audioBufferFrames = out.requestedBufferFrames;

    if (!out.backend) return;
    const int layout = ApplyMonitorFormat(out, target, prefs.monitorLayout, prefs.monitorBinaural);
    if (!prefs.monitorBinaural) prefs.monitorLayout = layout;
    // The reopen for the format cleared the note of what stands in.
    if (out.standingIn && out.streamOpen) out.message = out.StandInText();
}

int ApplyMonitorFormat(AudioOutput& out, const MonitorFormatTarget& target, int layout, bool binaural) {
    const int deviceChannels = out.CurrentOutputChannels();
    const int everyChannel = std::clamp(deviceChannels, 2, kMaxOutputChannels);
    auto setLayout = [&](int value, bool headphones) {
        if (target.monitorLayout) *target.monitorLayout = value;
        if (target.binauralActive) *target.binauralActive = headphones;
    };
    if (binaural) {
        if (target.mixer) PrepareHeadphoneMonitoring(*target.mixer, target.sampleRate);
        setLayout(kLayoutCode714, true);
        out.wantedChannels = everyChannel;
        Reopen(out);
        return kLayoutCode714;
    }
    if (layout == kLayoutCode51 || layout == kLayoutCode714) {
        setLayout(layout, false);
        out.wantedChannels = layout == kLayoutCode51 ? 6 : 12;
        Reopen(out);
        // Without an open stream the device's own count decides.
        const int opened = out.streamOpen ? out.streamChannels : deviceChannels;
        if (opened > 2) return layout;
        setLayout(kLayoutCodeStereo, false);
        return kLayoutCodeStereo;
    }
    setLayout(kLayoutCodeStereo, false);
    out.wantedChannels = everyChannel;
    Reopen(out);
    return kLayoutCodeStereo;
}
