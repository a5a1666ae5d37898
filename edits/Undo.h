#pragma once
// Whole-state undo and redo of one project context: before an edit the
// editable part of its model (and the mixer settings edits change with a
// step) is copied onto the undo stack; Undo and Redo swap the context's state
// with the newest snapshot of one stack, saving the current state onto the other.
#include <array>
#include <cstdint>
#include <deque>
#include <string>
#include <unordered_set>
#include <vector>

#include "core/ProjectModel.h"
#include "core/ReverbParams.h"
#include "engine/AudioMixerState.h"

constexpr size_t kUndoMaxSnapshots = 50;
constexpr uint64_t kUndoMemoryBudget = 402653184;  // 384 MiB
constexpr size_t kUndoKeptOverBudget = 5;

struct ProjectContext;

// The mixer's bus strips as edits with a step change them: adding, removing
// and moving busses shifts every strip, a send drag is a step of its own.
// The master and reference faders are not in it: no edit with a step moves them.
struct MixerStripSnapshot {
    std::array<float, kMixerGroups> gains{};
    std::array<bool, kMixerGroups> mute{};
    std::array<bool, kMixerGroups> solo{};
    std::array<float, kMixerGroups> targetLufs{};
    std::array<float, kReverbGroupSends> reverbSends{};
};

// What a step keeps beside the model's lists.
enum class UndoScope {
    Model,          // the ordinary step
    ProjectLength,  // also the project's length, for an edit that lengthens the project as it adds
    Picture,        // also the picture, its start, the work area, the length and the change history
};

struct UndoSnapshot {
    std::vector<SyncEvent> events;      // remembered shapes shared by pointer
    std::vector<ResultBlock> layers;
    std::vector<UserShape> userShapes;
    std::vector<std::string> bannedFiles;
    std::vector<std::string> bannedFileIds;
    std::vector<SceneMarker> scenes;
    TrackLayout trackLayout;
    std::string pictureEdl;             // the kept EDL: dropping one is a step of its own
    MixerStripSnapshot strips;
    bool hasLayers = false;
    bool pictureScope = false;
    bool projectLength = false;  // totalDuration is restored (always with pictureScope)
    std::string picturePath;
    float pictureStart = 0.0f;
    float workAreaIn = -1.0f;
    float workAreaOut = -1.0f;
    float totalDuration = 0.0f;
    std::vector<std::string> conformHistory;
    uint64_t estimatedBytes = 0;

    // Fills this snapshot from the context in place, reusing its storage.
    void CaptureInto(const ProjectContext& ctx, UndoScope scope);
    void Restore(ProjectContext& ctx) const;
    // As Restore, taking the snapshot's storage (it is left empty).
    void RestoreByMoving(ProjectContext& ctx);
    uint64_t EstimateBytes() const;
};

struct UndoHistory {
    std::deque<UndoSnapshot> undoStack;  // oldest at the front
    std::deque<UndoSnapshot> redoStack;
};

// The picture a picture-scope step returns to, when the step is taken after
// the new picture went in.
struct UndoPicture {
    std::string path;
    float start = 0.0f;
};

// The one way a step is pushed; edits reach it through BeginEdit
// (edits/ProjectContext.h). Empties the redo stack and trims the history.
void PushUndoStep(ProjectContext& ctx, UndoScope scope = UndoScope::Model, const UndoPicture* returnTo = nullptr);
// False, changing nothing, when the stack it steps from is empty.
bool UndoLastStep(ProjectContext& ctx);
bool RedoLastStep(ProjectContext& ctx);
// Drops the oldest undo steps over the count and memory limits.
void TrimUndoHistory(ProjectContext& ctx);
// New and Open start with empty stacks.
void ClearUndoHistory(ProjectContext& ctx);
// Bytes of the shape audio both stacks reach, each object once.
uint64_t SharedUndoBytes(const UndoHistory& history);
void CountSharedObjects(const std::deque<UndoSnapshot>& stack, std::unordered_set<const ShapeAudio*>& seen,
                        uint64_t& total);

// Bytes the snapshot of this model would be estimated at.
uint64_t EstimateModelBytes(const ProjectModel& model);
