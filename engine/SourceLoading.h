#pragma once
// Loading a layer's source for a voice: trimming it to its sounding part and
// planning the pieces that make up the layer, from a paged source or from a
// decoded span; and the two edits of a voice's plan that follow: adding fill
// chunks to a layer and fitting a voice to a new length.
#include <cstdint>
#include <memory>
#include <string>

#include "library/PagedSource.h"

struct CachedAudio;
struct ResultBlock;

constexpr double kSpanChunkSeconds = 600.0;      // decoded spans are read in whole chunks of this
constexpr double kFillChunksSlackSeconds = 0.05;  // chunks this close to the wanted length are enough
constexpr int32_t kFillChunksMinOverlap = 64;
constexpr double kFillChunksSeedScale = 7919.0;

constexpr int64_t kMaxPlanFrames = 2147483647;  // a plan addresses frames with 32 bits

// Frames at nativeRate a plan for neededSeconds may read: the needed length
// in whole 600-second blocks, at least one, at most three hours.
int64_t SourceExtensionCap(float neededSeconds, int32_t nativeRate);
// Plans the voice's segments for neededSeconds from a paged source opened no
// further than SourceExtensionCap. The sounding part comes from the source's
// cached summary when it has a sound one, else it is measured; the summary is
// stored back whenever something was measured. False when the source is
// unusable or no segment was planned.
bool PlanSourceExtension(const std::shared_ptr<Paged::Source>& source, const std::string& path, float neededSeconds,
                         int rate, int32_t variation, bool fillLoop, CachedAudio& voice);
// Seconds of source a span read takes for seconds wanted: whole 600-second
// chunks, at least one, at most three hours.
double SpanChunkSeconds(double seconds);
// The same from a span of the file decoded from offsetSeconds (whole chunks,
// see SpanChunkSeconds), rendering exactly rate x seconds frames of joined
// audio into the voice; false when the span cannot be read.
bool LoadSourceSpan(const std::string& path, double offsetSeconds, double seconds, int rate, bool stereo,
                    CachedAudio& voice, int32_t seed, bool fillLoop);

// Appends chunks to the layer's fill chunks until they cover wantedSeconds;
// true when they do.
bool ExtendFillChunks(ResultBlock& block, int rate, double wantedSeconds, int32_t seed);
// Cuts the voice's planned segments to frames (at most what its source
// holds), sets its seam markers and resizes its channels.
void FitVoiceToLength(CachedAudio& voice, int64_t frames, double seconds, bool rebuildOverview);
