#pragma once
// A layer's earlier sources, which the events tab steps through when the
// user swaps sounds, and putting one of them back on the layer.
#include "core/ResultBlock.h"

// Appends the layer's current source to its alternatives (at most 20, the
// oldest dropped). A selected entry and the ones after it go first, and the
// selection returns to the newest source.
void PushCurrentAlternative(ResultBlock& layer);

// The entry becomes the layer's source and the layer plays again. The fill
// chunks are cleared when the file or the source offset changes.
void ReplaceBlockSource(ResultBlock& layer, const LayerAlternative& entry);
