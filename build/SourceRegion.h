#pragma once
// Which stretch of a library sound becomes a layer: chosen by the event's
// shape from the sound's sounding regions, its energy curve matched against
// the event's intensity, or at random, with the sound's hit and fades that
// suit the stretch. Every failure to read turns into a usable region.
#include <cstdint>
#include <string>
#include <vector>

#include "core/SoundRegion.h"
#include "library/LibraryFile.h"
#include "library/MultiMonoGroups.h"

struct SourceRegion {
    float start = 0.0f;    // seconds into the file
    float length = 0.0f;   // seconds
    float hitTime = 0.0f;  // offset of the hit from start, seconds
    float fadeIn = 0.0f;   // suggested, seconds
    float fadeOut = 0.0f;  // suggested, seconds
};

constexpr int kProfileBands = 16;
constexpr int kCurveSamples = 256;

// mode is the event's shape code (Spot 0, Bloom 1, Contour 2, Fill 3, others
// as Spot with a peak hit). seed advances once per draw. curve (256 values,
// times curveScale) or bandTemplate (16 values, used as they are) is the
// target of Bloom and Contour; defaultPeak (0..1) is where the hit belongs
// when the target has no band above -1. usedRegions lowers the chance of a
// stretch already in use by the same sound.
SourceRegion ChooseSourceRegion(const LibraryFile& file, float wantedLength, int32_t mode, uint32_t& seed,
                                const float* curve, float curveScale, float defaultPeak,
                                const std::vector<UsedRegion>* usedRegions, const float* bandTemplate);

// Offset from start (seconds) of the loudest frame in the stretch, searched
// over at most its first 300 s; 0 when unreadable or silent.
float PeakTimeInRegion(const std::string& path, float start, float length);
// Offset from start of the first 2 ms window that reaches a fifth of the
// loudest one's level.
float OnsetTimeInRegion(const std::string& path, float start, float length);
// Fade-in for a stretch that rises to its hit.
float MeasureSourceSectionEnvelope(const std::string& path, float start, float length);
// Fade-out for the part of the stretch after its hit.
float MeasureSourceSection(const std::string& path, float start, float length, float hitTime);

// The energy of [start, start + length] in count bands, from bins covering
// binsSpan seconds, normalised to a peak of 1.
void EnvelopeBins(const std::vector<float>& bins, float binsSpan, float start, float length, float* out,
                  int count);
// A 256-point curve times scale in count values, normalised to a peak of 1.
void ResampleCurve(const float* curve, float scale, float* out, int count);

// Each sounding segment's chance of being drawn: its peak, lowered to 2 %
// when a used stretch of the same group key overlaps it by more than 0.03 s.
std::vector<float> SegmentWeights(const std::vector<SoundRegion>& segments, const std::string& groupKey,
                                  const std::vector<UsedRegion>* usedRegions);
