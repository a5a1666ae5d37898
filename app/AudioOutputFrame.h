#pragma once

struct ProjectContext;
// The shell's side of the audio output: the one holder, opened at start-up
// with the engine's renders, its diagnostics log, and the close at shutdown.
// The device watch and the holder's messages belong to the frame upkeep.

struct AudioOutput;

// Makes the holder current and opens the default output at the engine's rate.
void OpenAudioOutputAtStartup(ProjectContext& ctx);
// One interface frame: the status hook on the first, then the diagnostics log.
void StepAudioOutputFrame(ProjectContext& ctx);
// Wakes a resting output stream when the engine plays or previews; the
// frame calls it after its upkeep and again after drawing, which is where
// play, preview and audition start.
void WakeAudioOutputForSound(ProjectContext& ctx);
void CloseAudioOutputAtShutdown();
