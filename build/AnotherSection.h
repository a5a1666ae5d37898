#pragma once
// Another stretch of a fill layer's source for one of its chunks: the same
// length, joining well to the chunks either side (by the look of the
// analysis windows at the joins, then aligned sample by sample on the
// crossfades), and away from the stretches already tried for that chunk.
#include <cstdint>
#include <string>
#include <vector>

#include "core/ResultBlock.h"

// The starts (samples) tried so far for one chunk of one layer, and whose
// chunk that is.
struct TriedSectionList {
    int32_t eventIdx = -1;
    std::string filepath;
    int32_t chunkIndex = -1;
    std::vector<int32_t> starts;
};

// Readies the list for another try at the chunk: emptied first when it
// belonged to another chunk, then the chunk's current start appended.
void NoteTriedSection(TriedSectionList& tried, int32_t eventIdx, const ResultBlock& layer, int32_t chunkIndex);

// Moves the chunk (of a fill layer that does not loop) to another stretch
// of its source read at sampleRate. Works on the caller's copy of the layer
// and changes only the chunk's start. True when the start changed; false,
// with nothing changed, for a looping layer, a chunk index out of range, an
// unreadable source or no stretch that fits.
bool TryAnotherSection(ResultBlock& layer, int32_t sampleRate, int32_t chunkIndex, const TriedSectionList& tried);
