#pragma once
// The event context menu, opened on the selected events under one of its
// popup identifiers: "##tlEventCtx" (events lane), "##wfEventCtx" (track
// area, which adds the fill-section swap) and "##eventCtx" (event list).
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "build/AnotherSection.h"

struct ProjectContext;

struct ProjectModel;
struct UIState;

inline constexpr const char* kTrackAreaEventPopup = "##wfEventCtx";

// Draws the popup while it is open and carries out the chosen item. True
// when events or layers were added or removed this frame, so a caller
// re-reads the layer count before drawing layers.
bool DrawEventContextMenu(ProjectContext& ctx, const char* popupId);

// What the menu's labels and enabled states depend on, from the valid
// selected events (an empty selection counts as "every").
struct EventMenuFacts {
    std::vector<int> selected;   // valid indices, ascending
    int single = -1;             // the one selected event, else -1
    int flagged = 0;             // selected events with any conform flag
    bool fitFlagged = false;     // one has the fit-to-cut flag
    bool allLocked = true;
    bool allHeroes = true;
    bool alloyEligible = false;  // a Spot, Bloom or Contour is selected
    bool allAlloy = true;        // every eligible one is an Alloy
    bool anyGrouped = false;
};
EventMenuFacts GatherEventMenuFacts(const ProjectModel& model, const std::set<int32_t>& selection);
const char* MarkOkLabel(const EventMenuFacts& facts);

// "Rebuild", as one undo step: Clip layers are remade from their files at
// once; other events are unlocked (Scatter also reseeded) and a build is
// requested for them.
void RebuildFromMenu(ProjectContext& ctx, UIState& ui, const std::vector<int>& selected);

// Swaps the fill chunk of the layer for another section of its sound that
// was not tried before for that chunk, as one undo step, with a toast either
// way. True when the section changed.
bool TryAnotherSectionOfLayer(ProjectContext& ctx, int layerIdx, int chunk);
// What has been tried for the last chunk swapped.
TriedSectionList& GetSectionRetryMemory();

// Replaces a bounced Clip event by the events it was bounced from.
void UnbounceToRecipe(ProjectContext& ctx, int eventIdx);

// A variation name safe as one folder name: the characters a file name may
// not hold are dropped, trailing blanks cut, and "", "." and ".." give
// "variation".
std::string CleanVariationName(std::string_view text);
// The name proposed for the selection's variations: its source files' name,
// else the lowest selected event's shape name, cleaned.
std::string ProposeVariationName(const ProjectModel& model, const std::set<int32_t>& selection);
// The count field's range.
int ClampVariationCount(int count);
// Hands the selection, the cleaned name's folder and the count to the frame
// driver's variations export.
void RequestVariationsExport();

// Width of the widest label at the current font plus 16; a null label counts 0.
float MaxLabelWidth(const char* const* labels, int count);
