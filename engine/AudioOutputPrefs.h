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

// output may be null (no holder yet): the settings then stay as read.
void ApplyAudioPrefs(Preferences& prefs, AudioOutput* output, const MonitorFormatTarget& target);
// The name stored for an API kind ("" for none).
const char* AudioApiPrefsName(int api);
