#pragma once
// Keeping the engine's voices and its copies of project settings in step
// with the model: full reloads, per-event loudness normalisation, the Bed
// fast path and the timeline upkeep that ends in a voice refresh.
#include <atomic>
#include <vector>

#include "core/ProjectModel.h"
#include "engine/AudioMixerState.h"

// Lane counts of every bus from its layers, and the engine's normalise switch
// and per-bus target loudness from the model.
void UpdateBusLoudnessSettings(ProjectModel& model, AudioMixerState& engine);

// The project sample rate the engine renders at, from the preferences.
int ProjectSampleRate();

// Rebuilds every voice from the model at the project sample rate.
void ReloadEventSources(ProjectModel& model, AudioMixerState& engine);

// Resets the engine (room for at least voiceCapacity voices) and renders
// every layer into it from copies of the layers and events taken under the
// blocks mutex, which stays free while they render; what the render settled
// goes back to each layer still at its place. The caller is the only thread
// that edits the layers.
void RenderAllLayers(ProjectModel& model, AudioMixerState& engine, int rate, int voiceCapacity,
                     std::atomic<int32_t>* progress);

// The loudness and sample peak of one voice, by its index.
struct VoiceMeasure {
    size_t voice = 0;
    float loudness = kVoiceNotMeasuredLufs;
    float peak = -1.0f;
};

// Measures every voice of an event that holds audio but has no loudness or
// peak yet: a pass over its samples, so it runs without the engine mutex.
// The caller is the only thread that changes the voice set or its samples.
std::vector<VoiceMeasure> MeasureUnmeasuredVoices(const AudioMixerState& engine);

// Writes the measures, then gives every voice its normalisation gain: each
// event's voices together are brought to their bus's target loudness (+18 dB
// at most, -30 dB at least), their summed peaks held at 0.891. Measures
// nothing itself. The caller holds the engine mutex.
void NormalizeEventVoices(AudioMixerState& engine, const std::vector<VoiceMeasure>& measured = {});

// The normalisation gain NormalizeEventVoices would give every voice with
// these measures, writing nothing: worked out without the engine mutex by
// the thread that owns the voice set, so that the mutex covers the writes
// alone.
std::vector<float> EventNormGains(const AudioMixerState& engine, const std::vector<VoiceMeasure>& measured);
// Writes each measure's loudness and peak into its voice. The caller holds
// the engine mutex.
void WriteVoiceMeasures(AudioMixerState& engine, const std::vector<VoiceMeasure>& measured);

// Updates a Bed event's voices in place when only their timing, fades or a
// looped length changed; otherwise re-renders the event.
void UpdateEventInEngine(ProjectModel& model, AudioMixerState& engine, int eventIdx);

// Density, lanes and deconfliction of the layers, then a voice refresh and a
// re-seek to the playhead (seconds).
void RebuildTimelineModel(ProjectModel& model, AudioMixerState& engine, float playheadSeconds);
