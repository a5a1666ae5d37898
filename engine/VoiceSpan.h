#pragma once
// Rendering a span of a voice that plays from a paged source through its
// segments: each segment places a run of source samples on the voice's
// timeline, its first crossfade samples blended into the previous one.
#include <cstdint>
#include <vector>

#include "core/ResultBlock.h"

struct CachedAudio;
struct SourceWindowReader;

// Where each segment starts on the voice's timeline: the sum of the earlier
// lengths minus crossfades, minus its own crossfade.
std::vector<int64_t> SegmentOffsets(const CachedAudio& voice);
std::vector<int64_t> SegmentOffsets(const std::vector<FillChunk>& segments);

// Samples [from, to) of the voice from the reader's source of total samples
// into out0 (and out1 when stereo; else out1 is emptied). A streamed voice
// plays its streamSegments at segmentFrames when the two agree, any other its
// segments. Pages that cannot be had read as silence.
void RenderVoiceSpan(const CachedAudio& voice, SourceWindowReader& reader, int64_t total, bool stereo, int64_t from,
                     int64_t to, std::vector<float>& out0, std::vector<float>& out1);

// The same from decoded lists of total frames (right null for one channel).
void RenderBufferSpan(const CachedAudio& voice, const float* left, const float* right, int64_t total, int64_t from,
                      int64_t to, std::vector<float>& out0, std::vector<float>& out1);

// Renders a fill layer's chunks into the voice: int(rate x seconds) frames
// (the layer's duration when seconds <= 0), the chunks laid one after the
// other with equal-power crossfades, its segments and seam markers rewritten.
// Without source buffers (left null) the layer's source is read from its
// start over the whole chunks the fill covers; false when that read fails.
bool RenderFillChunks(const ResultBlock& block, int rate, CachedAudio& voice, const std::vector<float>* left,
                       const std::vector<float>* right, float seconds);
