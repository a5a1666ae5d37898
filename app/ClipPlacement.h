#pragma once
// Dropped or chosen audio files placed on the timeline as Clip events, as
// busy work.
#include <cstdint>
#include <string>
#include <vector>

struct AudioMixerState;
struct ProjectModel;

constexpr float kPlacedClipDuration = 2.0f;
constexpr float kPlacedClipMinDuration = 0.1f;

// A stretch of the file to play, chosen before the clip is placed.
struct ClipTrim {
    float offset = 0.0f;    // seconds into the file
    float duration = 0.0f;  // seconds of the file
    float fade = 0.0f;      // fade in and out, seconds
};

// Appends one locked Clip event playing the file (or the trimmed stretch of
// it) at time (seconds, at least 0), with its layer built, its waveform ready
// and its length taken from the layer; returns its index.
int AppendClipEvent(ProjectModel& model, AudioMixerState& engine, const std::string& path, float time,
                    const ClipTrim* trim = nullptr);

// Starts the busy work that adds one locked Clip event per file at the time
// (seconds), renders the new layers into the engine and re-seeks it.
void PlaceFilesAsClips(std::vector<std::string> paths, float time);

// The job itself, run on the busy-work thread; lists the new events' indices
// in newEvents when given, then marks the busy work done.
void RunPlaceFilesAsClips(const std::vector<std::string>& paths, float time,
                          std::vector<int32_t>* newEvents = nullptr);
