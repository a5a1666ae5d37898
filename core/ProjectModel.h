#pragma once
// The open project's model: events, layers, user shapes, scenes, the track
// layout and the project-wide settings. One instance lives for the whole
// process and is reset, never replaced.
#include <atomic>
#include <cstdint>
#include <mutex>
#include <span>
#include <string>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "core/ResultBlock.h"
#include "core/SyncEvent.h"
#include "core/TrackLayout.h"

constexpr size_t kUserShapeNameSize = 64;
constexpr size_t kUserShapeKeywordsSize = 256;
constexpr size_t kSceneNameSize = 64;
constexpr size_t kSceneKeywordsSize = 128;

// A shape the user defined.
struct UserShape {
    char name[kUserShapeNameSize] = {};
    char keywords[kUserShapeKeywordsSize] = {};
    float defaultDuration = 2.0f;
    float spread = 0.3f;
    float weightCenter = 0.3f;
    float intensityScale = 1.0f;
    float weightOffset = 0.0f;
    float syncOffset = 0.0f;
    EventCurve weight{};
    EventCurve intensity{};
};

// One scene on the timeline.
struct SceneMarker {
    char name[kSceneNameSize] = {};
    float inTime = 0.0f;
    float outTime = 0.0f;
    char keywords[kSceneKeywordsSize] = {};
};

// The build's last keyword table, reused while one event is planned; never saved.
struct KeywordTableCache {
    bool valid = false;
    uint64_t listHash = 0;  // content hash and length of the candidate list it was made for
    size_t listCount = 0;
    std::string key;
    std::vector<float> table;
};

using ScaleType = int32_t;

// The musical scales a project can tune its layers to: 0 is "Off".
constexpr ScaleType kScaleTypeCount = 17;
// Display name of a scale type; empty for a value outside the table.
const char* ScaleTypeName(ScaleType type);
// Pitch classes of the scale's degrees (semitones above the root), in table
// order; empty for "Off" and for a value outside the table.
std::span<const int32_t> ScaleDegrees(ScaleType type);

struct ProjectModel {
    float totalDuration = 30.0f;
    float fps = 24.0f;
    float startTC = 0.0f;
    bool dropFrame = false;
    float maxEventDuration = 30.0f;
    ScaleType scaleType = 0;            // 0..16
    int32_t scaleRoot = 0;              // 0..11
    int32_t pitchShiftProb = 0;         // percent
    int32_t freqShiftIntensity = 0;     // percent
    int32_t reverseProb = 0;            // percent
    bool normalizeLUFS = true;
    bool exportEQ = false;
    bool exportEQDecided = false;
    int32_t alloyAlgorithm = 2;         // 0..3
    float alloyTransferDepth = 0.2f;
    float alloyAttackGraft = 0.03f;
    float alloyMicroPitch = 0.03f;
    int32_t alloyFilterBands = 10;      // 4..24
    std::vector<SyncEvent> events;
    std::vector<ResultBlock> blocks;
    // Guards `blocks`. Recursive: a holder may call helpers that lock it again.
    // Mutable: readers of a const model lock it too.
    mutable std::recursive_mutex blocksMutex;
    int32_t layerGeneration = 0;
    bool hasBlocks = false;
    KeywordTableCache keywordCache;
    std::vector<UserShape> userShapes;
    TrackLayout trackLayout;
    std::vector<std::string> bannedFiles;
    std::vector<std::string> bannedFileIds;   // parallel to bannedFiles
    std::vector<SceneMarker> scenes;
    std::vector<std::string> conformHistory;
    std::string pictureEdl;
    int32_t buildCount = 0;
    std::unordered_map<std::string, float> repetitionMemory;
    // Written only by RerouteStaleBusBlocks: a hash of every layer's bus,
    // lane, start and length, and a revision that grows when it changes.
    uint64_t routingHash = 0;
    int32_t routingRevision = 0;
    // Build state read by candidate ranking; never saved.
    bool weightAny = false;                         // the event being built takes any weight
    std::unordered_set<std::string> rebuildSet;     // sounds the event being rebuilt has now
    bool wildcardPicks = true;                      // add a few weighted random extras
    uint32_t wildcardSeed = 0;                      // generator state of the extras; 0 = not seeded
    // Layers below this count may be read by other threads while a build
    // appends; stored with release ordering after every change of the list.
    std::atomic<uint32_t> publishedBlockCount{0};
    // Events whose keywords matched nothing in their pool; the build notes consume it.
    std::vector<int32_t> keywordMissEvents;
};

// Whether idx names one of the model's events.
inline bool IsValidEventIndex(const ProjectModel& model, int idx) { return IsValidEventIndex(model.events, idx); }

// The indices that name one of the model's events, in their order.
inline std::vector<int> ValidEventIndices(const ProjectModel& model, const std::vector<int>& indices) {
    std::vector<int> valid;
    for (int idx : indices)
        if (IsValidEventIndex(model, idx)) valid.push_back(idx);
    return valid;
}
