#pragma once
// One layer of library sound that the build made for an event.
#include <array>
#include <atomic>
#include <cstdint>
#include <string>
#include <vector>

#include "core/LazyArray.h"
#include "core/ScatterRecords.h"

// Process-wide source of layer uids; starts at 1.
extern std::atomic<int32_t> g_blockUidCounter;

// Draws a fresh uid (for a new layer made from an old one).
inline int32_t NextBlockUid() { return g_blockUidCounter.fetch_add(1); }

// One piece of a fill layer.
struct FillChunk {
    int32_t s = 0;  // start
    int32_t l = 0;  // length
    int32_t x = 0;  // crossfade: frames at the start during which the previous piece fades out
};

// One of the three band sources of an Alloy layer.
struct AlloyBandRef {
    std::string filepath;
    std::string fileId;
    float offset = 0.0f;    // seconds into the source
    float duration = 0.0f;  // seconds
    std::string name;
};

// A member sound of a Scatter layer.
struct ScatterSource {
    std::string filepath;
    std::string fileId;
    std::string name;
};

// The source of a layer as it was before a re-pick.
struct LayerAlternative {
    std::string name;
    std::string filepath;
    std::string fileId;
    float sourceOffset = 0.0f;
    float sourceDuration = 0.0f;
    float fadeIn = 0.0f;
    float fadeOut = 0.0f;
    float audioSyncOffset = 0.0f;
    float srcW = 0.0f;
};

constexpr int kLayerAlternativesMax = 20;
constexpr int kFillGainPoints = 128;
constexpr int kDeconGainPoints = 32;
constexpr int kIntGainPoints = 256;
constexpr int kAlloyWPoints = 32;
constexpr int kBandEnergyCount = 5;

// Layer processing modes.
enum LayerProcMode : int32_t {
    ProcPlain = 0,
    ProcFill = 1,
    ProcSyncTransient = 2,
    ProcAlloy = 3,
    ProcScatter = 4,
};

// Where a delivery fit put a layer.
enum LayerFoldState : uint8_t {
    FoldNone = 0,
    FoldMember = 1,   // ships inside its comp (foldComp)
    FoldComp = 2,     // the mixdown of a fold
    FoldLeftOut = 3,  // not placed in this delivery
};

struct ResultBlock {
    ResultBlock() : uid(NextBlockUid()) {}

    int32_t uid;
    std::string name;           // empty: the file name of `filepath`
    std::string filepath;
    std::string fileId;
    float sourceOffset = 0.0f;
    float sourceDuration = 0.0f;
    float startTime = 0.0f;
    float duration = 0.0f;
    float weight = 0.5f;
    std::array<float, kBandEnergyCount> bandEnergy{};  // run-time
    int32_t eventIdx = 0;
    int32_t track = 0;
    int32_t group = 0;
    int32_t groupTrack = 0;
    int32_t procMode = ProcPlain;
    float fadeIn = 0.01f;
    float fadeOut = 0.05f;
    float audioSyncOffset = 0.0f;
    bool syncTransient = false;
    bool syncTransientUnknown = false;  // run-time; settled after loading
    bool xfadeOut = false;
    int16_t packRow = -1;
    int32_t fmt = 0;            // 0 mono, 1 stereo, 2 5.1, 3 7.1
    int32_t srcFmt = -1;
    bool muted = false;
    bool unplayable = false;    // run-time: its source was missing or unreadable at the last render
    bool isSketch = false;      // run-time: a placeholder without a usable library sound
    float steadiness = 0.0f;    // run-time: 0 changing .. 1 steady, of the layer's sound
    int8_t foldPin = 0;
    int32_t foldTarget = -1;
    // Run-time, written only by a delivery fit on its own copy of the layers.
    uint8_t foldState = 0;  // LayerFoldState
    int32_t foldComp = -1;
    float srcW = -1.0f;
    bool support = false;
    float layerGain = 1.0f;
    float userVolume = 1.0f;
    float normGain = 1.0f;
    LazyArray<float, kFillGainPoints> fillGain;
    bool hasFillGain = false;
    LazyArray<float, kDeconGainPoints> deconGain;
    bool hasDeconGain = false;
    float deconOffset = 0.0f;
    LazyArray<float, kDeconGainPoints> densityGain;  // run-time: crowding cut over the layer
    bool hasDensityGain = false;
    LazyArray<float, kDeconGainPoints> heroClearGain;  // run-time: room made for hero layers
    bool hasHeroClearGain = false;
    LazyArray<float, kIntGainPoints> intGain;
    bool hasIntGain = false;
    float pitchShift = 0.0f;
    float pitchVarShift = 0.0f;
    // Run-time: what the renderer heard and how far it tuned the layer to the project's scale.
    float detectedPitchHz = 0.0f;
    int32_t detectedNote = 0;  // MIDI 0..127
    float detectedCents = 0.0f;
    float pitchConfidence = 0.0f;
    float scaleCorrection = 0.0f;  // semitones
    bool reversed = false;
    bool fillLoop = false;
    std::vector<FillChunk> fillChunks;
    AlloyBandRef alloyMid;
    AlloyBandRef alloyHigh;
    AlloyBandRef alloyEnv;
    float alloyTilt = 0.0f;
    int32_t alloySeed = 0;
    bool alloyIntLead = false;
    int32_t scatterLane = 0;
    std::vector<ScatterSource> scatterSources;
    std::vector<ScatterSlice> scatterSlices;
    float scatterSliceLen = 0.0f;
    int32_t scatterAttack = 0;
    std::vector<ScatterHit> scatterHits;
    LazyArray<float, kAlloyWPoints> alloyW;
    bool hasAlloyW = false;
    std::vector<LayerAlternative> alternatives;  // run-time, oldest first
    int32_t selectedAlternative = -1;            // run-time

    // Identity of the layer's source: a hash of its file id, or of its file
    // name when it has none, so a path written with either separator agrees.
    // Never negative.
    int32_t SourceFileName() const;
};
