#pragma once
// One event the user placed on the timeline.
#include <array>
#include <cmath>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "core/ResultBlock.h"
#include "core/ShapeType.h"

constexpr int kCurvePoints = 256;
using EventCurve = std::array<float, kCurvePoints>;

// Capacities of the event's fixed text fields (terminator included).
constexpr size_t kEventKeywordsSize = 256;
constexpr size_t kEventFolderSize = 64;
constexpr size_t kEventLibFilterSize = 512;
constexpr size_t kEventPresetNameSize = 64;

// Equaliser bell: frequency (Hz), gain (dB), Q.
struct EqBell {
    float freq = 0.0f;
    float gain = 0.0f;
    float q = 1.0f;
};

constexpr EqBell kDefaultEqBell1{250.0f, 0.0f, 1.0f};
constexpr EqBell kDefaultEqBell2{3000.0f, 0.0f, 1.0f};

struct ShapeAudio;  // mixer voices kept while an event is under another shape (engine)

struct SyncEvent {
    // What the event was like under one shape. Shared between copies of the
    // event (undo snapshots), so never changed in place.
    struct ShapeMemory {
        int32_t shape = 0;
        EventCurve intensity{};
        EventCurve weight{};
        int32_t intensityMode = 0;
        float syncOffset = 0.0f;
        float spread = 0.0f;
        float intensityScale = 1.0f;
        float weightOffset = 0.0f;
        float duration = 0.0f;
        bool locked = false;
        bool pinned = false;
        std::vector<std::string> pinnedFiles;
        std::vector<std::string> pinnedFileIds;
        std::vector<bool> bedLayerLoop;
        std::vector<float> bedLayerWeight;
        std::vector<ResultBlock> layers;
        float anchorTime = 0.0f;
        std::shared_ptr<ShapeAudio> shapeAudio;
    };

    // Layers before the event became an Alloy. Replaced or released whole,
    // never edited, because copies of the event share the list.
    using LayerList = std::vector<ResultBlock>;
    using SharedLayers = std::shared_ptr<const LayerList>;

    float time = 0.0f;
    float duration = 1.0f;
    float spread = 0.3f;
    float weightCenter = 0.3f;
    float intensityScale = 1.0f;
    float weightOffset = 0.0f;
    float syncOffset = 0.0f;
    int32_t shape = ShapeSpot;          // ShapeType
    int32_t userShapeIdx = -1;
    bool locked = false;
    bool relockPending = false;         // run-time: unlocked by "Unlock all"
    bool lockSuspended = false;         // run-time
    std::vector<std::shared_ptr<const ShapeMemory>> shapeMemory;  // run-time
    bool muted = false;
    int8_t fmtOverride = -1;            // -1 follow the source, 0 mono, 1 stereo
    bool hero = false;
    bool weightAny = false;
    float gain = 1.0f;
    bool alloy = false;
    float alloyMorph = 1.0f;
    std::string alloyShapeFile;
    std::string alloyShapeId;
    float alloyShapeOffset = 0.0f;
    SharedLayers preAlloy;
    float preAlloyStart = 0.0f;
    float preAlloyDur = 0.0f;
    int32_t lastAlloySeed = 0;
    float pitchVariation = 0.0f;
    int32_t scaleTuneOverride = 0;
    float reverbSend = -1.0f;
    int32_t fillLayers = 0;
    float scatterDensity = 20.0f;
    float scatterThrow = 1.0f;
    float scatterLength = 0.5f;
    float scatterBounce = 0.0f;
    float scatterFloat = 0.0f;
    float scatterSwarmFloat = 1.0f;
    float scatterWidth = 0.7f;
    uint32_t scatterSeed = 1;
    bool scatterSeedHiUnknown = false;  // run-time
    int32_t scatterVoice = 0;
    float scatterRhythm = 0.0f;
    float scatterLife = 0.5f;
    float scatterSpeed = 0.5f;
    int32_t scatterAttack = 0;
    int32_t scatterSounds = 0;
    int32_t groupOverride = -1;         // bus id, -1 for the shape's home bus
    bool panManual = false;
    float panX = 0.0f;
    float panY = 1.0f;
    float panZ = 0.0f;
    float eqLowCut = 0.0f;
    float eqHighCut = 0.0f;
    EqBell eqBell1 = kDefaultEqBell1;
    EqBell eqBell2 = kDefaultEqBell2;
    bool eqBypass = false;
    int32_t sceneLink = -1;
    int32_t sceneCrossfade = 1;
    bool sceneFill = false;
    char keywords[kEventKeywordsSize] = {};
    std::string pinnedFile;             // a path: kept whole, never cut
    std::string pinnedFileId;
    bool pinned = false;
    bool exactLayers = false;
    int32_t conformFlags = 0;
    uint64_t conformSig = 0;
    std::vector<std::string> pinnedFiles;
    std::vector<std::string> pinnedFileIds;   // parallel to pinnedFiles
    std::vector<bool> bedLayerLoop;           // parallel to pinnedFiles
    std::vector<float> bedLayerWeight;        // parallel to pinnedFiles, -1 automatic
    float clipSourceOffset = 0.0f;
    float clipSourceDuration = 0.0f;
    float clipFadeIn = -1.0f;
    float clipFadeOut = -1.0f;
    float clipPitchRate = 1.0f;
    bool clipReverse = false;
    float clipWeight = -1.0f;
    std::vector<SyncEvent> bounceSource;
    char folder[kEventFolderSize] = {};
    char libFilter[kEventLibFilterSize] = {};
    char presetName[kEventPresetNameSize] = {};
    int32_t intensityMode = 0;          // 0 Arc, 1 Flat, 2 Drawn
    EventCurve weight{};
    EventCurve intensity{};
    EventCurve traceGain{};
    bool hasTraceGain = false;

    // Fills the event's recipe data from what is known about the file it was
    // made from (embedded recipe tag, manifest, print ledger).
    static void RecoverProvenance(SyncEvent& event, const std::string& path);
};

// The ledger installs the real provenance lookup; until then it does nothing.
using RecoverProvenanceFn = void (*)(SyncEvent& event, const std::string& path);
void SetRecoverProvenanceHook(RecoverProvenanceFn fn);

// Converts a pan position stored under the older pan law into the current one.
void NormalizeEventPan(float& panX, float& panY);

// Copies the 13 Scatter parameters between an event and a recipe item (either
// way round); nothing else changes. Both store them under the same names.
template <class From, class To>
void CopyScatterParams(const From& from, To& to) {
    to.scatterDensity = from.scatterDensity;
    to.scatterThrow = from.scatterThrow;
    to.scatterBounce = from.scatterBounce;
    to.scatterFloat = from.scatterFloat;
    to.scatterSwarmFloat = from.scatterSwarmFloat;
    to.scatterWidth = from.scatterWidth;
    to.scatterLength = from.scatterLength;
    to.scatterVoice = from.scatterVoice;
    to.scatterSounds = from.scatterSounds;
    to.scatterRhythm = from.scatterRhythm;
    to.scatterLife = from.scatterLife;
    to.scatterSpeed = from.scatterSpeed;
    to.scatterAttack = from.scatterAttack;
}

// Whether idx names one of the events.
inline bool IsValidEventIndex(const std::vector<SyncEvent>& events, int idx) {
    return idx >= 0 && static_cast<size_t>(idx) < events.size();
}
