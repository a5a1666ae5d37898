/*
 * Places new events at the playhead for the menu commands. Each command passes the busy gate, has
 * a Place call make the events and hands the EditResult to the interface. Single events go through
 * SelectPlaced, which leaves the new one as the only selection, while a chain keeps the selection
 * its result carries. The clip command differs: it gets no result back and finishes in a callback
 * once the clip has landed.
 */
#include "app/EventCommands.h"

#include <string>
#include <vector>

#include "ui/AppState.h"
#include "ui/timeline/ClipPlacement.h"
#include "app/SelectionState.h"
#include "core/BusyWork.h"
#include "core/EventCurves.h"
#include "core/ModelHooks.h"
#include "core/ShapeChange.h"
#include "core/EditGate.h"
#include "core/StatusToast.h"
#include "edits/EventPlacement.h"
#include "edits/TimelinePlacement.h"
#include "engine/AudioMixerState.h"
#include "engine/EventRenderQueue.h"
#include "library/LibraryCollection.h"
#include "platform/FileDialogHooks.h"
#include "project/Prefs.h"
#include "ui/AppliedEdit.h"
#include "edits/ProjectContext.h"

namespace {
constexpr const char* kPlaceClipTitle = "Place Audio File";
constexpr const char* kPlaceClipFilter = "wav";
}  // namespace

namespace {
// A placed event is the selection alone, shown in the Events tab.
void SelectPlaced(ProjectModel& model, UIState& ui, EditResult placed) {
    // Read before the list is cleared. A result that selected nothing gives -1, and SelectOnly is
    // then skipped.
    const int32_t made = placed.select.empty() ? -1 : placed.select.front();
    placed.select.clear();  // selected once, below, with the tab that shows it
    ApplyEditResult(ui, model, placed);
    if (made >= 0) SelectOnly(ui, made);
}
}  // namespace

void AddEventAtPlayhead(ProjectContext& ctx) {
    if (RefuseEditWhileBusy()) return;
    ProjectModel& model = ctx.model;
    UIState& ui = GetUIState();
    SelectPlaced(model, ui, PlaceBed(ctx, ui.playheadTime));
}

void AddShapeEventAtPlayhead(ProjectContext& ctx, int32_t shape) {
    if (RefuseEditWhileBusy()) return;
    ProjectModel& model = ctx.model;
    UIState& ui = GetUIState();
    SelectPlaced(model, ui,
                 PlaceShapeEvent(ctx, shape, ui.playheadTime, FixedTextView(ui.sceneKeywords),
                                 GetPreferences().lastIntensityMode));
}

void PlaceAudioFileAsClip(ProjectContext& ctx) {
    if (RefuseEditWhileBusy()) return;
    OpenFileDialogHook& dialog = GetOpenFileDialogHook();
    // Without a dialog hook there is no way to ask for a path, so nothing happens. An empty path
    // ends the command as well, before the model is touched.
    if (!dialog) return;
    std::string path = dialog(kPlaceClipTitle, kPlaceClipFilter);
    if (path.empty()) return;

    // The file is read on a worker; the undo step is taken when the clip lands.
    PlaceClipAfterReading(ctx, path, GetUIState().playheadTime, nullptr, true, [](int idx) {
        // Fetched again because the callback captures nothing: it must not hold references from a
        // command that may have returned by then.
        UIState& ui = GetUIState();
        SelectOnly(ui, idx);
        GetEventRenderQueue().audioUpdateRequested.store(true);
    });
}

void InsertRecipeAsEvent(ProjectContext& ctx, int recipeIdx) {
    if (RefuseEditWhileBusy()) return;
    const std::vector<EventPreset>& recipes = GetRecipeList();
    // With three recipes, 0 to 2 pass; -1, 3 and any index into an empty list return before an
    // element is read.
    if (recipeIdx < 0 || static_cast<size_t>(recipeIdx) >= recipes.size()) return;
    ProjectModel& model = ctx.model;
    UIState& ui = GetUIState();
    SelectPlaced(model, ui,
                 PlaceRecipeEvent(ctx, recipes[recipeIdx], ui.playheadTime, ui.playheadTime,
                                  &GetLibraryCollection().libraries));
}

void AddEventFromPreset(ProjectContext& ctx, int chainIdx) {
    const std::vector<RecipeChain>& chains = GetChainList();
    if (chainIdx < 0 || static_cast<size_t>(chainIdx) >= chains.size()) return;
    if (RefuseEditWhileBusy()) return;
    ProjectModel& model = ctx.model;
    UIState& ui = GetUIState();
    const EditResult placed =
        PlaceRecipeChain(ctx, chains[chainIdx], ui.playheadTime, ui.playheadTime);
    // Applied directly, since SelectPlaced would cut the selection down to the chain's first
    // event.
    ApplyEditResult(ui, model, placed);
    // Only a placement that changed the model adds its folder name, so a chain that placed nothing
    // leaves no group behind.
    if (placed.changed && GetPreferences().chainsImportAsGroup) ui.groupedFolders.insert(placed.madeName);
}
