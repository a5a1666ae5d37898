#pragma once

struct ProjectContext;
// "Unbounce to Source": a delivered file placed back as a Clip event is
// replaced by the events and layers that made it, read from the file's
// manifest or its print in the ledger, locked and at the clip's place.
struct AudioMixerState;
struct PrintManifest;
struct ProjectModel;

inline constexpr float kRestoreToastSeconds = 6.0f;

// Replaces the Clip event at eventIdx by its file's events and layers as one
// undo step; layers whose sources are not on this machine stay muted and
// their files are listed as missing. The layers restored with all their
// sources; 0 when nothing was done (busy, not a clip, nothing found).
int RestoreEventsFromClip(ProjectContext& ctx, int eventIdx);
// The same from a manifest already read.
int RestoreEventsFromManifest(ProjectContext& ctx, int eventIdx,
                              const PrintManifest& manifest);
// The event menu's way: the manifest, or the print the ledger keeps of the
// file, read as busy work off the interface thread; the events come back
// once it is read, or a toast says no print was found.
void StartRestoreEventsFromClip(ProjectContext& ctx, int eventIdx);
