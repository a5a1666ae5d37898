#pragma once
// The shell's side of the audio output: the one holder, opened at start-up
// with the engine's renders, the device check every 2.5 s of interface time,
// the holder's messages shown as toasts, and the close at shutdown.

struct AudioOutput;

// Makes the holder current and opens the default output at the engine's rate.
void OpenAudioOutputAtStartup();
// One interface frame: the status hook on the first, the device check when
// due, and a pending message as a 5 s toast and activity note.
void StepAudioOutputFrame(AudioOutput& output, float frameSeconds);
void CloseAudioOutputAtShutdown();
