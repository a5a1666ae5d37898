#pragma once
// Whole-model undo and redo: before every edit the editable part of the
// model is copied onto the undo stack; Undo and Redo swap the model with the
// newest snapshot of one stack, saving the current state onto the other.
#include <atomic>
#include <cstdint>
#include <deque>
#include <functional>
#include <mutex>
#include <string>
#include <unordered_set>
#include <vector>

#include "core/ProjectModel.h"

constexpr size_t kUndoMaxSnapshots = 50;
constexpr uint64_t kUndoMemoryBudget = 402653184;  // 384 MiB
constexpr size_t kUndoKeptOverBudget = 5;

// What undo reaches outside the project layer: the model and the engine's
// lock and counters, the interface's flags and the picture. The app binds
// them at start; an absent entry is skipped.
struct UndoContext {
    ProjectModel* model = nullptr;
    std::mutex* engineMutex = nullptr;                // the engine's one lock
    std::atomic<int32_t>* editCounter = nullptr;
    std::atomic<int32_t>* eqChangeCount = nullptr;
    bool* projectModified = nullptr;
    float* workAreaIn = nullptr;
    float* workAreaOut = nullptr;
    std::function<void()> clearVoiceEventLinks;       // runs under the engine mutex
    std::function<void()> resetSelectionState;
    // The picture in use: the one waiting to load if any, else the project's.
    std::function<void(std::string* path, float* start)> currentPicture;
    std::function<bool()> pictureLoaded;
    std::function<void(const std::string& path, float start)> requestPictureLoad;
    std::function<void(float start)> setPictureStart;
    // Bytes of the sample buffers a shape audio keeps (the engine knows its layout).
    std::function<uint64_t(const ShapeAudio&)> shapeAudioBytes;
};

void SetUndoContext(UndoContext context);
UndoContext& GetUndoContext();
void MarkProjectModified();

struct UndoSnapshot {
    std::vector<SyncEvent> events;      // remembered shapes shared by pointer
    std::vector<ResultBlock> layers;
    std::vector<UserShape> userShapes;
    std::vector<std::string> bannedFiles;
    std::vector<std::string> bannedFileIds;
    std::vector<SceneMarker> scenes;
    TrackLayout trackLayout;
    bool hasLayers = false;
    bool pictureScope = false;
    bool projectLength = false;  // totalDuration is restored (always with pictureScope)
    std::string picturePath;
    float pictureStart = 0.0f;
    float workAreaIn = -1.0f;
    float workAreaOut = -1.0f;
    float totalDuration = 0.0f;
    std::vector<std::string> conformHistory;
    std::string pictureEdl;
    uint64_t estimatedBytes = 0;

    static UndoSnapshot Capture(bool pictureScope);
    // Fills this snapshot in place, reusing its storage.
    void CaptureInto(bool pictureScope, bool withProjectLength = false);
    void Restore() const;
    // As Restore, taking the snapshot's storage (it is left empty).
    void RestoreByMoving();
    uint64_t EstimateBytes() const;
};

struct UndoHistory {
    std::deque<UndoSnapshot> undoStack;  // oldest at the front
    std::deque<UndoSnapshot> redoStack;

    static UndoHistory& Get();
    // withProjectLength: the snapshot keeps the project's length too, for an
    // edit that lengthens the project as it adds (an undo shortens it again).
    static void Push(bool withProjectLength = false);
    static void Undo();
    static void Redo();
    static void Trim();
    static uint64_t SharedBytes();
    static void CountSharedObjects(const std::deque<UndoSnapshot>& stack,
                                   std::unordered_set<const ShapeAudio*>& seen, uint64_t& total);
    // New and Open start with empty stacks.
    static void Clear();
};

// Bytes the snapshot of this model would be estimated at.
uint64_t EstimateModelBytes(const ProjectModel& model);
