#pragma once
// How well one library file suits one event: keywords, weight, tone, length,
// character and shape terms. 0 means the file must not be used; otherwise
// higher is better, with no fixed upper bound.
#include <cstdint>
#include <optional>
#include <vector>

#include "core/EventCurves.h"
#include "core/TextUtil.h"
#include "library/LibraryFile.h"

// Band values (one per analysis band) a pick should come close to.
struct ToneProfile {
    float bands[kTiltBands] = {0, 0, 0, 0, 0};
};

// Whether a file's weight lies too far from what the event's weight target
// (0..1; below 0 none) asks for to be used without keywords.
bool IsWrongWeight(float fileWeight, float weightTarget);

// weightTarget < 0: no weight wanted. characterTarget < 0: none. keywordScore,
// when given, is the file's keyword-table entry (negative = must not be used)
// and spares the text matching; the call then allocates nothing.
float ScoreFileForEvent(const LibraryFile& file, float weightTarget, float eventDuration, int32_t shape,
                        const std::vector<KeywordTerm>& terms, float intensity,
                        const ToneProfile* toneProfile = nullptr, float characterTarget = -1.0f,
                        int32_t layerCount = 0, std::optional<float> keywordScore = std::nullopt);
