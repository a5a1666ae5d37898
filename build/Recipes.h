#pragma once
// Recipes (saved event designs) and chains (lists of them with their times),
// as the event operations read them, and the process-wide recipe and chain
// lists. Thin for now: the records and the lists; the files and their
// readers come with the recipe and chain files.
#include <cstdint>
#include <string>
#include <vector>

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
    std::string pinnedFile;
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
    std::string sourcePath;
};

// One design of a chain with its place in the chain.
struct ChainItem {
    EventPreset preset;
    float relTime = 0.0f;    // seconds from the chain's start
    float syncOffset = 0.0f;
    bool hero = false;
    bool alloy = false;
    bool weightAny = false;
};

struct EventChain {
    char name[kRecipeNameSize] = {};
    std::vector<ChainItem> items;
    std::string sourcePath;
};

// The lists the "Place Recipe" and "Place Chain" menus reach by index.
std::vector<EventPreset>& GetRecipeList();
std::vector<EventChain>& GetChainList();
