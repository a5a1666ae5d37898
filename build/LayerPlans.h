#pragma once
// The plans the build run hands each event to after its pinned layers: one
// per shape (Spot, Alloy, Fill, Scatter, the generic Layer plan and, in
// WashPlan, the Wash plan of Bloom and Contour). Each appends its layers to
// the model through AppendPlannedLayer; placeholders without a sound stand
// where nothing could be chosen.
#include <cstdint>
#include <string>
#include <vector>

#include "build/FileMatchScore.h"
#include "core/ProjectModel.h"
#include "core/TextUtil.h"
#include "library/LibraryCollection.h"
#include "library/MultiMonoGroups.h"

constexpr const char* kNoMatchName = "(no match)";
constexpr int32_t kDefaultLayerLimit = 8;
constexpr int32_t kFillLayerLimit = 24;

// What a plan gets from the build run for one event. The references belong
// to the build and live for its whole run.
struct EventPlan {
    EventPlan(ProjectModel& model, SyncEvent& event, const std::vector<const LibraryFile*>& pool, uint32_t& seed,
              std::vector<UsedRegion>& usedSources)
        : model(model), event(event), pool(pool), seed(seed), usedSources(usedSources) {}

    ProjectModel& model;
    SyncEvent& event;
    const std::vector<const LibraryFile*>& pool;
    uint32_t& seed;
    std::vector<UsedRegion>& usedSources;  // every sound of the build so far
    int32_t index = 0;                     // of the event
    float start = 0.0f;                    // time - syncOffset
    int32_t planned = 0;                   // layer count n
    int32_t limit = kDefaultLayerLimit;
    int32_t pinned = 0;                    // pinned layers made, k
    std::vector<KeywordTerm> terms;
    ToneProfile tone;                      // the surroundings, then every chosen sound added
    std::vector<UsedRegion> chosen;        // the sounds of this event
    float characterSum = 0.0f;
    int32_t chosenCount = 0;
    int32_t seedSalt = 0;
    bool lockPerChange = false;
};

// Stores the layer count for readers on other threads (release).
void PublishBlockCount(ProjectModel& model);

// The calendar seconds the build mixes into its draws (a test may pin them).
uint32_t BuildClockSeconds();

// A fresh Scatter seed for event i: one step of the build seed and one more
// build count mixed and finalised; never even.
uint32_t DrawScatterSeed(ProjectModel& model, uint32_t& seed, int32_t eventIdx);

// Appends the layer and publishes the new count. In per-change locking the
// append takes the blocks mutex when it would grow the list, so that the
// list never moves under a reader.
void AppendPlannedLayer(EventPlan& plan, ResultBlock&& layer);

// A layer spanning the event, as the plans start them.
ResultBlock EventSpanLayer(const EventPlan& plan, int32_t track, int32_t procMode);

// Marks the layer as a placeholder: "[Sketch] <plan>" for an empty pool,
// "(no match)" otherwise.
void MakePlaceholder(const EventPlan& plan, ResultBlock& layer, const char* planName);

// Records a chosen sound: the event's and the build's used lists, the
// running tone and character. offset and length are the region used.
void RecordChosenSound(EventPlan& plan, const LibraryFile& sound, float offset, float length);

// Scales both fades down together so that they fit in share x duration.
void ScaleFadesWithin(ResultBlock& layer, float share);

// The highest intensity point times intensityScale.
float PeakIntensity(const SyncEvent& event);
// The event's sync point as a fraction of it (0.5 for no duration).
float SyncFraction(const SyncEvent& event);

// The weight the j-th of need Scatter sound picks aims at, around the
// event's mean weight m.
float ScatterPickWeight(float m, int32_t j, int32_t need);

void PlanSpot(EventPlan& plan);
void PlanAlloy(EventPlan& plan);
void PlanFill(EventPlan& plan);
void PlanScatter(EventPlan& plan);
void PlanLayers(EventPlan& plan);
void PlanWash(EventPlan& plan);
