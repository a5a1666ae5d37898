#pragma once
// Edits that change how an event sounds: its shape inside its family, its
// intensity mode, Alloy or layers, and the release of events for a rebuild.
#include <cstdint>
#include <vector>

#include "edits/EditResult.h"

struct AudioMixerState;
struct LibraryCollection;
struct ProjectContext;
struct ProjectModel;

inline constexpr const char* kMakingAlloyText = "Making the alloy…";
inline constexpr const char* kBackToLayersText = "Back to layers…";
// The intensity scale reaches at most this.
inline constexpr float kMaxIntensityScale = 2.0f;

// Switches the event's shape inside its family, bringing back what it had
// under the new shape (its voices, or its layers' audio made again by a
// background job); nothing otherwise or while busy. inPlace keeps the voices
// where they are (a drawn curve turning a Bloom into a Contour).
EditResult ChangeEventShape(ProjectContext& ctx, int eventIdx, int32_t newShape,
                            float playhead, bool inPlace, UndoStep undo = UndoStep::Take);
// Arc, Flat or Drawn intensity; a Scatter places its sounds again.
EditResult SetEventIntensityMode(ProjectContext& ctx, int eventIdx, int32_t mode, UndoStep undo = UndoStep::Take);
// Makes Alloys (true) or goes back to layers (false) for the Spot, Bloom and
// Contour events of the list whose flag differs. Events whose layers allow
// it are converted by one background job (marking the project modified when
// it is wound up); the others get the flag and are built. Nothing happens
// while background work is needed and cannot start.
EditResult ToggleAlloy(ProjectContext& ctx, const std::vector<int>& indices, bool makeAlloy,
                       float playhead, LibraryCollection* libraries, UndoStep undo = UndoStep::Take);
// The events unlocked for a rebuild (a Scatter's seed cleared, so the build
// draws a new one) and named to build.
EditResult ReleaseForRebuild(ProjectContext& ctx, const std::vector<int>& indices, UndoStep undo = UndoStep::Take);
// A Fill's count of layers; the event is unlocked.
EditResult SetFillLayers(ProjectContext& ctx, int eventIdx, int layers, UndoStep undo = UndoStep::Take);
// A Scatter's intensity scaled so its curve's peak sits half way, its sounds
// placed again.
EditResult ResetScatterIntensity(ProjectContext& ctx, int eventIdx, UndoStep undo = UndoStep::Take);
