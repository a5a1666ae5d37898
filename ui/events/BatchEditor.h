#pragma once
// The inspector's faces for no event and for several: "No event selected",
// and the batch editor that mutes, locks, rebuilds, heroes, applies a
// recipe, sets keywords, library filter, scale tuning, gain, pitch
// variation, pan, equaliser and bus of every selected event at once.
// Selected indices that are not valid events are skipped everywhere.
#include <set>
#include <vector>

#include "core/ProjectModel.h"

struct ProjectContext;

struct EventPreset;
struct ImDrawList;
struct InspectorGeometry;

// What the batch face derives from the selection every frame.
struct BatchSummary {
    std::vector<int> valid;  // ascending
    bool allMuted = true;
    bool allLocked = false;
    bool allHero = false;
    bool anyNonClip = false;
    bool rebuildAllowed = false;
    int eqTarget = -1;   // the primary event when selected, else the first
    int panSource = -1;  // the first selected event
};
BatchSummary SummariseBatch(const ProjectModel& model, const std::set<int>& selection, int primary, bool busy);

// Each records one undo step first.
void BatchToggleMute(ProjectContext& ctx, const std::set<int>& selection);
void BatchToggleLock(ProjectContext& ctx, const std::set<int>& selection);
void BatchToggleHero(ProjectContext& ctx, const std::set<int>& selection);
// Unlocks the non-Clip events and asks the frame driver to build them.
void BatchRebuild(ProjectContext& ctx, const std::set<int>& selection);
// Keeps every event's time; Clips with a file get their layer at once, the
// rest are left to the frame driver's build. False when the edit gate refused.
bool ApplyRecipeToSelection(ProjectContext& ctx, const std::set<int>& selection, const EventPreset& recipe);
void BatchCommitKeywords(ProjectContext& ctx, const std::set<int>& selection, const char* keywords);
void BatchSetLibraryFilter(ProjectContext& ctx, const std::set<int>& selection, const char* filter);

// The scale tuning the non-Clip events share: 0 (follow the project) when
// fewer are off than follow, else 2 (off).
int BatchScaleTuneState(ProjectContext& ctx, const std::set<int>& selection);
// Sets the other state on every non-Clip event and retunes the layers.
void BatchToggleScaleTune(ProjectContext& ctx, const std::set<int>& selection);

// The gain field: dB of the mean linear gain (-24 at or below 0.001; 0 with
// no valid event). A shift moves each event's own dB, clamped to -24..0,
// and reaches its voices at once.
float BatchGainDb(ProjectContext& ctx, const std::set<int>& selection);
void BatchShiftGainDb(ProjectContext& ctx, const std::set<int>& selection, float deltaDb);
// The pitch field: 24 x the mean pitch variation (0 with none).
float BatchPitchSemitones(const ProjectModel& model, const std::set<int>& selection);
void BatchSetPitchSemitones(ProjectContext& ctx, const std::set<int>& selection, float semitones);

// The bus every valid selected event resolves to, -1 when they differ (or none is valid).
int BatchCommonBus(ProjectContext& ctx, const std::set<int>& selection);
// Routes every valid selected event to the bus with that id (-1: by shape),
// unlocked, after one undo step; the tracks are renumbered.
void ApplyBusToSelection(ProjectContext& ctx, int busId);

void DrawBatchEditor(ProjectContext& ctx, ImDrawList* drawList, const InspectorGeometry& g);
void DrawEmptyState(const InspectorGeometry& g);
