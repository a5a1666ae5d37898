#pragma once

struct ProjectContext;
// The transport clock: the interface owns the playhead, the engine the audio
// clock and the video player the picture clock. While playing the playhead
// follows the engine (less the output latency) and the picture follows the
// playhead; while stopped the engine follows the playhead. Also the engine's
// per-frame upkeep and the sweep that keeps Bed events in step with their
// scenes and library files. Interface thread only.

// Play and stop (Space): a running material preview stops, playing toggles,
// the picture plays from the playhead less the output latency (or pauses),
// and the engine is sought to the playhead and takes the new state. The
// find-mode preview of a hit is the caller's to try first.
void TogglePlayback(ProjectContext& ctx);
// Stops the interface, the engine and the picture where they are.
void StopPlayback(ProjectContext& ctx);
// The picture and the engine go to the playhead (after a move while stopped).
void SeekTransportToPlayhead(ProjectContext& ctx);

// Early in the frame: scene-linked events follow their scenes and a share of
// the Bed events is re-synced with their files (all of them while the
// interface is active), about every event every 2 s.
void StepBedSweep(ProjectContext& ctx);
// Late in the frame: the playhead, the picture, the stop at the project's end,
// the engine seek while stopped and the engine upkeep (prefetch, caches,
// streaming window, event audio).
void StepTransportClock(ProjectContext& ctx, float frameSeconds);
