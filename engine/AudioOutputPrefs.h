#pragma once
// Applies the stored audio settings at start-up: device, buffer size and the
// monitoring format, then writes back what is really in use.
#include "engine/AudioOutput.h"

struct AudioMixerState;
struct Preferences;

inline constexpr const char* kMonitorReopenFailed = "Could not reopen the audio device for this monitor format";

// The engine fields the monitoring format sets.
struct MonitorFormatTarget {
    int sampleRate = 0;             // the engine's rate; 0 when none is set
    int* monitorLayout = nullptr;   // 0 stereo, 1 six channels, 2 twelve channels
    bool* binauralActive = nullptr;
    AudioMixerState* mixer = nullptr;  // whose headphone fold is rebuilt
};

// Sets the monitoring format and reopens the output for it: headphones fold
// a 7.1.4 bed onto every device channel, stereo asks for every device
// channel so each stays reachable by the routing, 5.1 and 7.1.4 ask for their
// own count and fall back to stereo when the stream opens with two channels
// or fewer. Returns the layout in force.
int ApplyMonitorFormat(AudioOutput& out, const MonitorFormatTarget& target, int layout, bool binaural);
// output may be null (no holder yet): the settings then stay as read.
void ApplyAudioPrefs(Preferences& prefs, AudioOutput* output, const MonitorFormatTarget& target);
// The name stored for an API kind ("" for none).
const char* AudioApiPrefsName(int api);
