#pragma once
// File-style names and CatIDs of designed layers (Alloy layers and the
// build's sketches): "HIT_Metal Hit_01".
#include <string>
#include <string_view>
#include <vector>

#include "core/TextUtil.h"

constexpr const char* kDesignedFallbackCatId = "DSGNMisc";
constexpr const char* kDesignedNameFallbackWord = "Sound";

struct DesignedCatIdRow {
    const char* catId;
    const char* category;  // carried for display; not used for naming
    const char* keywords;  // separated by "|"
};

constexpr int kDesignedCatIdRowCount = 15;
extern const DesignedCatIdRow kDesignedCatIdTable[kDesignedCatIdRowCount];

// The CatID of the first row scoring highest over the terms that are not
// excluded (3 per match of a required term, 2 otherwise); the fallback when
// nothing scores.
std::string DesignedCatIdFor(const std::vector<KeywordTerm>& terms);

// The first word of a sound name ("Glass_Break_03.wav" gives "Glass"), or
// "Sound" when the name holds no word.
std::string FirstNameWord(std::string_view name);

// CatID, "_", a description (the included terms capitalised, else the first
// words of the Env and Mid names followed by " Designed"), then "_%02d" of
// layerNumber + 1.
std::string MakeDesignedLayerName(const std::vector<KeywordTerm>& terms, std::string_view envName,
                                  std::string_view midName, int layerNumber);
