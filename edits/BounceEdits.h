#pragma once
// Swapping events for the Clip they were bounced into, and back: the
// bounce's apply step, "Unbounce to Recipe" from the events the Clip keeps,
// and "Unbounce to Source" from the print of its file.
#include <cstdint>
#include <set>

#include "edits/EditResult.h"

struct AudioMixerState;
struct ClipSourceFacts;
struct PrintManifest;
struct ProjectContext;
struct ProjectModel;

// The events of selection are replaced by one locked Clip playing the
// bounced file (facts.path) rendered from start; the Clip keeps them, timed
// from it, as its bounce source. A file beginning before 0 (a voice pulled
// early by its sync offset) is placed at 0 and trimmed by as much, so the mix
// stays where it was heard. select names the Clip. Nothing when an event of
// the selection is gone.
EditResult ReplaceEventsWithBounce(ProjectContext& ctx, const std::set<int32_t>& selection,
                                   const ClipSourceFacts& facts, float start, float playhead,
                                   UndoStep undo = UndoStep::Take);

// A bounced Clip replaced by the events it keeps, placed from its time (the
// project grows to hold them); Clips and Beds among them are remade at once,
// the others named to build. select lists them. Nothing for another event.
EditResult UnbounceClipToRecipe(ProjectContext& ctx, int eventIdx, float playhead,
                               UndoStep undo = UndoStep::Take);

// What "Unbounce to Source" did: the edit (status its line), the layers
// restored with all their sources, and whether some sources were missing.
struct RestoredEvents {
    EditResult edit;
    int layers = 0;
    bool sourcesMissing = false;
};
// The Clip at eventIdx replaced by the manifest's events and layers, locked,
// at the Clip's place; layers whose sources are not on this machine stay muted
// and their files are listed as missing. Times that are not finite never
// reach the project, and a manifest that would restore no layer changes nothing.
RestoredEvents RestoreEventsFromPrint(ProjectContext& ctx, int eventIdx,
                                      const PrintManifest& manifest, float playhead, UndoStep undo = UndoStep::Take);
