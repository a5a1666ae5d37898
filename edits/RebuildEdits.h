#pragma once
// Remaking what events sound like from their sources: the "Rebuild" of the
// event menu and the swap of one fill section for another part of its sound.
#include <vector>

#include "build/AnotherSection.h"
#include "edits/EditResult.h"

struct AudioMixerState;
struct ProjectContext;
struct ProjectModel;

// Clip layers are remade from their files at once (their audio made again,
// the mixer sought to playhead); the other events are released for a
// rebuild and named to build. Nothing for no valid event.
EditResult RebuildEventLayers(ProjectContext& ctx, const std::vector<int>& indices,
                              float playhead, UndoStep undo = UndoStep::Take);

inline constexpr const char* kSectionReplacedText = "Section replaced - Undo to go back, or try again for another";
inline constexpr const char* kNoOtherSectionText = "No other part of this sound fits this section";

// Swaps the layer's fill chunk for a section of its sound not tried before
// for that chunk (tried remembers them); layers folded onto it follow its new
// uid. status says what happened either way; changed when it swapped.
EditResult SwapInAnotherSection(ProjectContext& ctx, int layerIdx, int chunk, int sampleRate,
                                TriedSectionList& tried, UndoStep undo = UndoStep::Take);
