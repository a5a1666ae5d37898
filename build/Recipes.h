#pragma once
// Recipes (saved event designs) and chains (lists of them with their times)
// as records, and the process-wide recipe and chain lists. Their files are
// read and written in build/RecipeFiles.h.
#include <atomic>
#include <cstdint>
#include <string>
#include <vector>

#include "core/FixedText.h"
#include "core/SyncEvent.h"

constexpr size_t kRecipeNameSize = 64;

struct EventPreset {
    char name[kRecipeNameSize] = {};
    char keywords[kEventKeywordsSize] = {};
    int32_t shape = ShapeBloom;
    int32_t intensityMode = 0;
    float duration = 2.0f;
    float syncOffset = 0.0f;
    float spread = 0.3f;
    float weightCenter = 0.5f;
    float intensityScale = 1.0f;
    float weightOffset = 0.0f;
    bool weightAny = false;
    float alloyMorph = 1.0f;
    float pitchVariation = 0.0f;
    float reverbSend = -1.0f;
    float gain = 1.0f;
    int32_t fillLayers = 0;
    float scatterDensity = 20.0f;
    float scatterThrow = 1.0f;
    float scatterBounce = 0.0f;
    float scatterFloat = 0.0f;
    float scatterSwarmFloat = 1.0f;
    float scatterWidth = 0.7f;
    float scatterLength = 0.5f;
    int32_t scatterVoice = 0;
    int32_t scatterSounds = 0;
    float scatterRhythm = 0.0f;
    float scatterLife = 0.5f;
    float scatterSpeed = 0.5f;
    int32_t scatterAttack = 0;
    int32_t groupOverride = -1;
    int8_t fmtOverride = -1;
    std::string pinnedFile;   // a path: kept whole, never cut
    std::string pinnedFileId;
    char libFilter[kEventLibFilterSize] = {};
    std::vector<std::string> pinnedFiles;
    std::vector<std::string> pinnedFileIds;
    std::vector<bool> bedLayerLoop;
    std::vector<float> bedLayerWeight;
    float clipSourceOffset = 0.0f;
    float clipSourceDuration = 0.0f;
    float clipFadeIn = -1.0f;
    float clipFadeOut = -1.0f;
    float clipPitchRate = 1.0f;
    bool clipReverse = false;
    float clipWeight = -1.0f;
    EventCurve weight{};
    EventCurve intensity{};
    std::string sourcePath;   // the file the record was read from
};

// One design of a chain with its place in the chain; its preset's name stays
// empty and its preset's syncOffset 0 (the item's own holds the event's).
struct ChainItem {
    EventPreset preset;
    float relTime = 0.0f;    // seconds from the chain's start
    float syncOffset = 0.0f;
    bool hero = false;
    bool alloy = false;
    bool weightAny = false;
};

struct RecipeChain {
    char name[kRecipeNameSize] = {};
    std::vector<ChainItem> items;
    std::string path;   // the file it was read from
};

// The design fields events, recipes and chain items share, copied either way
// round: keywords, shape, timing mode, duration, weight and intensity
// settings and curves, Alloy, Scatter, group, format and library filter.
template <class From, class To>
void CopyDesignFields(const From& from, To& to) {
    CopyFixedText(to.keywords, from.keywords);
    to.shape = from.shape;
    to.intensityMode = from.intensityMode;
    to.duration = from.duration;
    to.spread = from.spread;
    to.weightCenter = from.weightCenter;
    to.intensityScale = from.intensityScale;
    to.weightOffset = from.weightOffset;
    to.weightAny = from.weightAny;
    to.alloyMorph = from.alloyMorph;
    to.pitchVariation = from.pitchVariation;
    to.reverbSend = from.reverbSend;
    to.fillLayers = from.fillLayers;
    CopyScatterParams(from, to);
    to.groupOverride = from.groupOverride;
    to.fmtOverride = from.fmtOverride;
    CopyFixedText(to.libFilter, from.libFilter);
    to.weight = from.weight;
    to.intensity = from.intensity;
}

// A Clip's source span, fades, rate and direction (its weight is not among them).
template <class From, class To>
void CopyClipValues(const From& from, To& to) {
    to.clipSourceOffset = from.clipSourceOffset;
    to.clipSourceDuration = from.clipSourceDuration;
    to.clipFadeIn = from.clipFadeIn;
    to.clipFadeOut = from.clipFadeOut;
    to.clipPitchRate = from.clipPitchRate;
    to.clipReverse = from.clipReverse;
}

// The listed (Bed) files with their ids, loop flags and weights.
template <class From, class To>
void CopyPinnedLists(const From& from, To& to) {
    to.pinnedFiles = from.pinnedFiles;
    to.pinnedFileIds = from.pinnedFileIds;
    to.bedLayerLoop = from.bedLayerLoop;
    to.bedLayerWeight = from.bedLayerWeight;
}

// The lists the "Place Recipe" and "Place Chain" menus reach by index.
std::vector<EventPreset>& GetRecipeList();
std::vector<RecipeChain>& GetChainList();
// Raised whenever either list is rebuilt; the menus lower it once refilled.
std::atomic<bool>& RecipeMenusStale();
