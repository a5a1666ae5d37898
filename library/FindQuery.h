#pragma once
// The find box's text side: query words, ASCII-folded matching done on the
// fly, a file's text score, and the hit records the material panel lists.
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "core/ProjectModel.h"
#include "library/FindIndex.h"
#include "library/LibraryFile.h"
#include "library/MultiMonoGroups.h"

constexpr size_t kFindQuerySize = 192;
constexpr size_t kMaxFindHits = 200;

struct FindHit {
    std::string path;        // for a set, the member with the lowest channel
    std::string name;        // for a set, without its channel suffix
    std::string fileId;
    std::string library;
    float duration = 0.0f;
    float weight = 0.0f;     // 0..1
    int32_t channels = 0;    // for a set, the member count
    float score = 0.0f;      // text score
    float match = 0.0f;      // event match score; 0 without a target event
    std::string reason;      // why the build would not use it for the target event
    std::vector<ChannelMember> members;  // by channel, ascending; empty for a plain file
};

// The find box's state, owned by the interface for the whole process.
struct FindState {
    char query[kFindQuerySize] = {};
    std::vector<FindHit> hits;
    int32_t selectedHit = 0;      // may lie outside hits: clamped where used
    bool queryPending = false;    // the text changed since the last run
    bool scrollToSelected = false;
    bool browsingHits = false;    // Up or Down went onto the hits since the last edit: Space previews
    double lastEditTime = 0.0;    // toolkit clock of the last edit of the text
    int32_t lastTarget = -1;      // the target event the hits were found for
};

// The words of a query: all required ones must occur, no excluded one may.
struct FindWords {
    std::vector<std::string> required;
    std::vector<std::string> excluded;
};

// Lower-cases and splits the query; empty lists for a blank query.
FindWords ParseFindQuery(std::string_view query);

// `word` must already be lower case; an empty word is always contained.
bool ContainsFolded(std::string_view text, std::string_view word);
bool StartsWithFolded(std::string_view text, std::string_view prefix);

// False when the file is not listed (an excluded word present or a required
// word missing); otherwise its text score.
bool FindTextScore(const LibraryFile& file, const FindWords& words, float* score);

// The first of name, path, keyword text and description that contains `word`
// (lower case), as its kFindIn bit; 0 when none does.
uint8_t FirstFieldHolding(const LibraryFile& file, std::string_view word);
constexpr float kFindNameHit = 100.0f;
constexpr float kFindPathHit = 60.0f;
constexpr float kFindKeywordHit = 30.0f;
constexpr float kFindDescriptionHit = 30.0f;
constexpr float kFindNameStartBonus = 50.0f;
constexpr float kFindWholeNameBonus = 80.0f;
constexpr float kFindCostPerNameByte = 0.02f;

// The points of a required word by the first field holding it (field bits).
inline float FindFieldPoints(uint8_t fields) {
    if (fields & kFindInName) return kFindNameHit;
    if (fields & kFindInPath) return kFindPathHit;
    if (fields & kFindInKeywords) return kFindKeywordHit;
    if (fields & kFindInDescription) return kFindDescriptionHit;
    return 0.0f;
}
// A text score from its words' points: the name bonuses of the first
// required word, less the cost of the name's length. Inline: find runs it for
// every file a word marks.
inline float FinishFindScore(float wordPoints, bool nameStarts, bool wholeName, size_t nameBytes) {
    float score = wordPoints;
    if (nameStarts) {
        score += kFindNameStartBonus;
        if (wholeName) score += kFindWholeNameBonus;
    }
    return score - kFindCostPerNameByte * static_cast<float>(nameBytes);
}

// True when the file's non-empty id is among the project's banned ids or its
// path among the banned paths.
bool IsFileBanned(const ProjectModel& project, const LibraryFile& file);
