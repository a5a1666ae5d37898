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
// into out0 (and out1 when stereo; else out1 is emptied). Pages that cannot
// be had read as silence.
void RenderVoiceSpan(const CachedAudio& voice, SourceWindowReader& reader, int64_t total, bool stereo, int64_t from,
                     int64_t to, std::vector<float>& out0, std::vector<float>& out1);
