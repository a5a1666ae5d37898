#pragma once
// Keeping the engine's voices and its copies of project settings in step
// with the model: full reloads, per-event loudness normalisation, the Bed
// fast path and the timeline upkeep that ends in a voice refresh.
#include "core/ProjectModel.h"
#include "engine/AudioMixerState.h"

// Lane counts of every bus from its layers, and the engine's normalise switch
// and per-bus target loudness from the model.
void UpdateBusLoudnessSettings(ProjectModel& model, AudioMixerState& engine);

// Rebuilds every voice from the model at the project sample rate.
void ReloadEventSources(ProjectModel& model, AudioMixerState& engine);

// Gives every voice its normalisation gain: each event's voices together are
// brought to their bus's target loudness (+18 dB at most, -30 dB at least),
// their summed peaks held at 0.891. The caller holds the engine mutex.
void NormalizeEventVoices(AudioMixerState& engine);

// Updates a Bed event's voices in place when only their timing, fades or a
// looped length changed; otherwise re-renders the event.
void UpdateEventInEngine(ProjectModel& model, AudioMixerState& engine, int eventIdx);

// Density, lanes and deconfliction of the layers, then a voice refresh and a
// re-seek to the playhead (seconds).
void RebuildTimelineModel(ProjectModel& model, AudioMixerState& engine, float playheadSeconds);
