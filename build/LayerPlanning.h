#pragma once
// The small steps the build plans an event's layers with: choosing a sound at
// a wanted level with ever looser retries and keeping the event's palette of
// chosen sounds; cutting a curve into sections that each sit at one level and
// judging the steps between them; occupancy counts; the tone context of an
// event; layer counts from intensity; random pitch variation; and the sound
// and source of one band of an Alloy layer. All run on the build's thread
// without locks; empty inputs give neutral results.
#include <array>
#include <cstdint>
#include <vector>

#include "build/CandidateRanking.h"
#include "build/FileMatchScore.h"
#include "core/ProjectModel.h"
#include "core/ResultBlock.h"
#include "core/SyncEvent.h"
#include "core/TextUtil.h"
#include "library/LibraryFile.h"
#include "library/MultiMonoGroups.h"

// The loosest retry of PickLayerSound.
constexpr int32_t kLastPickTier = 5;
// The loose tiers' rank sizes (plus two per sound the event uses) and the
// intensity they rank at.
constexpr int32_t kLooseRankCount = 16;
constexpr int32_t kLoosestRankCount = 24;
constexpr float kLooseIntensity = 0.5f;
constexpr int kCurveWindowBands = 16;

// One run of a sectioned curve: samples [first, end) at levels[level].
struct CurveSection {
    int32_t level = 0;
    int32_t first = 0;
    int32_t end = 0;
};

// One sound of an event's palette.
struct LayerSound {
    const LibraryFile* sound = nullptr;
    float level = 0.0f;
    int32_t layer = 0;  // the layer that first took it
    int32_t tier = 0;   // the PickLayerSound tier that found it
};

// What the build shares between PickLayerSound and AddLayerSound for one
// event. The referenced lists belong to the build.
struct LayerPickState {
    LayerPickState(ProjectModel& model, const SyncEvent& event, const std::vector<const LibraryFile*>& candidates,
                   const std::vector<KeywordTerm>& terms, std::vector<UsedRegion>& eventUsed,
                   std::vector<UsedRegion>& buildUsed)
        : model(model), event(event), candidates(candidates), terms(terms), eventUsed(eventUsed),
          buildUsed(buildUsed) {}

    ProjectModel& model;
    const SyncEvent& event;
    const std::vector<const LibraryFile*>& candidates;
    const std::vector<KeywordTerm>& terms;
    std::vector<UsedRegion>& eventUsed;
    std::vector<UsedRegion>& buildUsed;
    ToneProfile profile;          // band values of the sounds taken so far
    int32_t taken = 0;            // sounds taken
    float characterSum = 0.0f;    // their FileCharacterScore sum
    uint32_t seed = 0;
    float tolerance = 0.0f;       // level units
    float eventTime = 0.0f;       // seconds: the event's time minus its syncOffset
    int32_t tier = 0;             // written by PickLayerSound
    std::vector<LayerSound> palette;
    std::vector<std::vector<int32_t>> layerPicks;  // palette indices per layer
    std::vector<float> layerLevels;                // wanted level per layer (weightAny events)
};

// A library sound for a layer at the wanted level (-1 = any) and length
// (seconds), at the intensity (0..1), trying tiers 0 up to highestTier (at
// most 5) until one gives candidates. Advances the state's seed and sets its
// tier; none when nothing fits.
const LibraryFile* PickLayerSound(LayerPickState& state, float level, float length, float intensity,
                                  int32_t highestTier);

// Records the sound as taken by the layer; its palette index, -1 for none. A
// sound already in the palette is only listed for the layer again.
int32_t AddLayerSound(LayerPickState& state, int32_t layer, const LibraryFile* sound);

// How a curve of count samples is cut into level sections.
struct CurveSectioning {
    int32_t count = 0;
    const float* gate = nullptr;    // samples below the threshold keep the current level
    float gateThreshold = 0.0f;
    const float* curve = nullptr;
    float minSectionSeconds = 0.0f;
    float secondsPerSample = 0.0f;
    float protectedSeconds = 0.0f;  // shorter sections may always merge
    float tolerance = 0.0f;         // level units
};

// Sections covering the curve without gaps, each at its nearest level with a
// little hysteresis, short sections merged into a neighbour.
std::vector<CurveSection> SegmentCurveByLevels(const CurveSectioning& params, const std::vector<float>& levels);
// The nearest level, the lowest index on a tie; 0 with fewer than two levels.
int32_t NearestLevelIndex(const std::vector<float>& levels, float value);
// The neighbour section i would merge into; -1 with fewer than two sections.
int32_t NearestNeighbourIndex(const std::vector<CurveSection>& sections, const float* curve,
                              const std::vector<float>& levels, int32_t i);
// The curve's mean over the section; 0.5 for an empty one.
float MeanInRange(const float* curve, const CurveSection& section);
// Seconds the curve takes from 10 % to 90 % of the way from level x to level y
// around the boundary after section a; 0 without such a boundary or step.
float TransitionSpan(const std::vector<CurveSection>& sections, int32_t a, const float* curve, float x, float y,
                     float secondsPerSample);
// A level at least 0.15 inside both a and b, nearest their middle; -1 when none.
int32_t MidLevelIndex(const std::vector<float>& levels, float a, float b);
// Adds one to every slot of n that the relative span [a, b] touches (at least one).
void MarkCoverage(int32_t n, int32_t* counts, float a, float b);

// Band values of the unmuted layers of other events overlapping the window
// (seconds), each weighted by its overlap and gains.
ToneProfile SumOverlappingBlockProfile(const ProjectModel& model, float start, float end, int32_t excludedEvent);
// The event's intensity over 16 bands of the relative window [b, c], each
// damped where the weight lies far from target, normalised to a peak of 1.
std::array<float, kCurveWindowBands> SampleCurveWindow16(const SyncEvent& event, float target, float b, float c);
// Keeps the entries whose weight lies within tolerance of the nearest one to
// the level's weight, in order; nothing for a level below 0 or under two entries.
void KeepNearestTone(std::vector<ScoredFile>& list, float level, float tolerance);
// 1..5 by quarters of x (NaN gives 1).
int32_t IntensityBucket(float x);
// Shifts the layer by a random pitch of up to amount x 24 semitones either
// way, keeping its sync point on the same source instant. Advances seed once
// when amount is at least 0.001.
void ApplyPitchVariation(ResultBlock& layer, float amount, uint32_t& seed);
// How fast a layer shifted by semitones plays its source; 1 for shifts of
// 0.01 semitone or less.
float PlaybackRate(float semitones);
// Whether the list holds the sound itself or a file with its path.
bool ListHasFile(const std::vector<const LibraryFile*>& list, const LibraryFile& sound);

// What the build captures of an event for the sound picks of its Alloy bands.
struct AlloySwapContext {
    ProjectModel* model = nullptr;
    const std::vector<const LibraryFile*>* candidates = nullptr;
    const SyncEvent* event = nullptr;
    const std::vector<KeywordTerm>* terms = nullptr;
    const std::vector<UsedRegion>* eventUsed = nullptr;
    const std::vector<UsedRegion>* buildUsed = nullptr;
    float time = 0.0f;
    uint32_t* seed = nullptr;
};

// Band indices of PickAlloyBandSound.
enum AlloyPickBand : int32_t {
    AlloyPickPrimary = -1,
    AlloyPickMid = 0,
    AlloyPickHigh = 1,
    AlloyPickEnv = 2,
};

// A sound for one band of an Alloy layer at the wanted level; none when the
// context is incomplete or nothing fits.
const LibraryFile* PickAlloyBandSound(const AlloySwapContext& context, float level, int32_t band);

// What the build hands over for placing the sounds of one Alloy layer's bands.
struct AlloyBandContext {
    const SyncEvent* event = nullptr;
    float level = 0.0f;                          // the level the stretch's energy is matched at
    float time = 0.0f;                           // the event time, as in UsedRegion
    std::vector<UsedRegion>* layerUsed = nullptr;  // the layer's own list, shared by its band picks
    std::vector<UsedRegion>* buildUsed = nullptr;
};

// Gives the band the sound: its stretch into start and length, its path, id
// and name into band, and records it as used. Nothing for none.
void AssignAlloyBandSource(const AlloyBandContext& context, const LibraryFile* sound, AlloyBandRef& band,
                           float& start, float& length);
