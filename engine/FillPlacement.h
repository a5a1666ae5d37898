#pragma once
// Fill layers as voices that stream their chunks from the source's pages.
// What such a voice keeps in memory (level envelope, overviews, loudness and
// peak) is computed once per arrangement of chunks and kept in the analysis
// cache, so reopening a project does not decode its long fills again.
#include <cstdint>
#include <memory>
#include <vector>

#include "engine/CachedAudio.h"

struct ResultBlock;
struct SyncEvent;

constexpr double kFillMinSeconds = 0.05;       // a layer shorter than this is placed as this long
constexpr double kFillSourceExtraSeconds = 15.0;  // source planned beyond the layer's length
constexpr double kVarispeedMinRate = 0.25;
constexpr double kVarispeedMaxRate = 4.0;
constexpr int64_t kVarispeedMinSourceFrames = 65;

// Frames a fill's chunks cover one after the other (their lengths less their
// crossfades), and the furthest source frame they reach.
int64_t FillChunksCovered(const std::vector<FillChunk>& chunks);
int64_t FillChunksEnd(const std::vector<FillChunk>& chunks);
// The layer's source through the page cache at the rate, two channels when
// its format is not mono; null when it does not open.
std::shared_ptr<Paged::Source> OpenLayerSource(const ResultBlock& layer, int sampleRate);

// A streamed voice at rate 1 from the layer's chunks over seconds of source,
// frames long; the analysis comes from the cache or is rendered and stored.
// The layer's chunks become the segments the voice keeps.
bool LayerAnalysisPlacementCore(ResultBlock& layer, int sampleRate, CachedAudio& voice, double seconds,
                                int64_t frames, const CachedAudio::StreamPrior* prior);
// The same for a voice playing its chunks rate times faster (0.25..4); the
// layer's chunks are left as they are.
bool LayerAnalysisPlacementAlt(ResultBlock& layer, int sampleRate, CachedAudio& voice, double seconds,
                               double rate);
// A Bed layer's voice: extends or re-plans its chunks when they fall short,
// streams it when allowed, else reads the source into memory. done and
// replanned (which may be null) report what happened; a failure leaves the
// layer's chunks as they were.
bool LayerAnalysisPlacement(ResultBlock& layer, int sampleRate, CachedAudio& voice, const SyncEvent* event,
                            bool& done, bool streamingAllowed, bool sourceUsable,
                            const CachedAudio::StreamPrior* prior, bool* replanned);
// Stores in the analysis cache the analysis the layer's streamed voice would
// have with its fill chunks played up to 15 s longer, rendering only the
// frames the voice has not measured, so lengthening the layer finds it ready.
// Leaves the voice as it is; does nothing when the voice does not stream the
// layer's chunks or already covers them.
void PrecacheExtendedAnalysis(const ResultBlock& layer, int rate, const CachedAudio& voice);
