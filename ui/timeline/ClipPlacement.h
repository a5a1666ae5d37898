#pragma once
// Dropped or chosen audio files placed on the timeline as Clip events, as
// busy work.
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "edits/ClipPlacementEdits.h"

struct ProjectContext;

struct AudioMixerState;
struct ClipSourceFacts;
struct ProjectModel;

// What the interface does with a file's facts once they are read.
using ClipFactsThen = std::function<void(const ClipSourceFacts&)>;

// Reads the file's facts as busy work and hands them to then on the
// interface thread once the work is wound up; nothing when the read failed
// or busy work cannot start. withProvenance also looks up, in the same
// work, the events the file was bounced from.
void ReadClipFileThen(const std::string& path, ClipFactsThen then, bool withProvenance = false);

// What the interface does with a clip once it is placed (its index).
using PlacedClipThen = std::function<void(int)>;

// Reads the file as busy work and, back on the interface thread, places
// its Clip event (taking an undo step when undoStep) and hands the index to
// then. A slow disk or a long file never holds a frame. Does nothing while
// busy work cannot start.
void PlaceClipAfterReading(ProjectContext& ctx, const std::string& path, float time, const ClipTrim* trim, bool undoStep,
                           PlacedClipThen then);

// Starts the busy work that adds one locked Clip event per file at the time
// (seconds), renders the new layers into the engine and re-seeks it.
void PlaceFilesAsClips(ProjectContext& ctx, std::vector<std::string> paths, float time);

// The job itself, run on the busy-work thread; lists the new events' indices
// in newEvents when given, then marks the busy work done.
void RunPlaceFilesAsClips(ProjectContext& ctx, const std::vector<std::string>& paths, float time,
                          std::vector<int32_t>* newEvents = nullptr);
