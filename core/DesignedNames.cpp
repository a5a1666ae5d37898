/*
 * Builds a layer name from search terms, falling back on the names of existing sounds when no term
 * can be used. Terms are matched against the keyword table to pick the CatID, while the
 * description is assembled separately, so an unmatched term still appears in the name. Excluded
 * terms influence neither.
 */
#include "core/DesignedNames.h"

#include <cstdio>

// Row order matters: on equal scores the earlier row wins. Plain terms "metal" and "hit" give HIT
// and META 2 each, so HIT is chosen. Keywords must be lower case, as the terms are lowered before
// matching.
const DesignedCatIdRow kDesignedCatIdTable[kDesignedCatIdRowCount] = {
    {"AMBExt", "Ambience", "ambience|ambient|atmos|room|space|outdoor|indoor|city|nature|bg"},
    {"CRASH", "Crash", "crash|smash|shatter|break|glass|ceramic|collapse"},
    {"DSGN", "Designed", "design|synth|processed|morph|texture|pad|drone|tone|abstract"},
    {"EXPL", "Explosion", "explosion|explode|boom|blast|detonate|bomb"},
    {"FIRE", "Fire", "fire|flame|burn|torch|ignite|ember"},
    {"FOL", "Foley", "foley|footstep|cloth|body|movement|rustle"},
    {"GUN", "Gunshot", "gun|shot|rifle|pistol|shotgun|bullet|muzzle|firearm"},
    {"HIT", "Impact", "hit|impact|punch|slam|thud|thump|knock|strike|stomp|kick"},
    {"MECH", "Mechanical", "mechanical|machine|motor|engine|gear|hydraulic|servo|robot"},
    {"META", "Metal", "metal|clang|ring|scrape|grind|chain|iron|steel"},
    {"MVMT", "Movement", "whoosh|swoosh|swish|flyby|passby|rush|wind|gust|sweep"},
    {"SCI", "SciFi", "scifi|sci-fi|laser|zap|beam|plasma|energy|electric|spark"},
    {"STRN", "Strain", "strain|creak|stress|tension|bend|warp"},
    {"WATR", "Water", "water|splash|drip|rain|ocean|wave|stream|pour|bubble"},
    {"WOOD", "Wood", "wood|timber|branch|crack|snap|plank"},
};

namespace {
constexpr int kRequiredMatchScore = 3;
constexpr int kPlainMatchScore = 2;

// Each matching keyword adds to the score, so one word can count several times: a plain "shotgun"
// matches "gun", "shot" and "shotgun" for 6 points. words and required run in parallel.
int ScoreRow(const DesignedCatIdRow& row, const std::vector<std::string>& words,
             const std::vector<bool>& required) {
    int score = 0;
    for (size_t t = 0; t < words.size(); ++t) {
        std::string_view keywords = row.keywords;
        size_t start = 0;
        while (true) {
            size_t bar = keywords.find('|', start);
            std::string_view keyword = keywords.substr(start, bar == std::string_view::npos ? bar : bar - start);
            // Either may contain the other, so "sci-fi" and "fi" both land in SCI.
            if (words[t].find(keyword) != std::string::npos || keyword.find(words[t]) != std::string_view::npos)
                score += required[t] ? kRequiredMatchScore : kPlainMatchScore;
            if (bar == std::string_view::npos) break;
            start = bar + 1;
        }
    }
    return score;
}

bool IsNameSeparator(char c) { return c == '_' || c == '-' || c == '.' || c == ' '; }
}  // namespace

std::string DesignedCatIdFor(const std::vector<KeywordTerm>& terms) {
    std::vector<std::string> words;
    std::vector<bool> required;
    for (const KeywordTerm& term : terms) {
        if (term.mode == KeywordTerm::Excluded) continue;
        words.push_back(ToLowerCopy(term.word));
        required.push_back(term.mode == KeywordTerm::Required);
    }
    int best = 0;
    const char* catId = kDesignedFallbackCatId;
    for (const DesignedCatIdRow& row : kDesignedCatIdTable) {
        int score = ScoreRow(row, words, required);
        // Strictly greater, so a score of 0 never replaces the fallback and ties keep the earlier
        // row.
        if (score > best) {
            best = score;
            catId = row.catId;
        }
    }
    return catId;
}

// Leading separators are skipped, so "__Rain.wav" gives "Rain".
std::string FirstNameWord(std::string_view name) {
    size_t i = 0;
    while (i < name.size() && IsNameSeparator(name[i])) ++i;
    size_t start = i;
    while (i < name.size() && !IsNameSeparator(name[i])) ++i;
    if (i == start) return kDesignedNameFallbackWord;
    return std::string(name.substr(start, i - start));
}

std::string MakeDesignedLayerName(const std::vector<KeywordTerm>& terms, std::string_view envName,
                                  std::string_view midName, int layerNumber) {
    std::string description;
    for (const KeywordTerm& term : terms) {
        if (term.mode == KeywordTerm::Excluded || term.word.empty()) continue;
        if (!description.empty()) description += ' ';
        char first = term.word[0];
        // Only ASCII letters are capitalised; other bytes, including those of UTF-8 text, pass
        // unchanged. The append below relies on the word not being empty, since starting past its
        // end would throw.
        description += (first >= 'a' && first <= 'z') ? static_cast<char>(first - 'a' + 'A') : first;
        description.append(term.word, 1, std::string::npos);
    }
    if (description.empty()) {
        description = FirstNameWord(envName);
        // A Mid word equal to the Env word is dropped: "Glass_Break" and "Glass_Hit" give "Glass
        // Designed".
        if (!midName.empty()) {
            std::string midWord = FirstNameWord(midName);
            if (midWord != description) description += ' ' + midWord;
        }
        description += " Designed";
    }
    // Room for the underscore, the longest 32-bit int with its sign, and the terminator. Layer 0
    // gives "_01" and layer 99 "_100".
    char number[16];
    std::snprintf(number, sizeof number, "_%02d", layerNumber + 1);
    return DesignedCatIdFor(terms) + "_" + description + number;
}
