#pragma once
// The effect side of the AAF composition: the operation, parameter and
// interpolation definitions the file carries, the dissolve transitions of
// fades and crossfades, and the gain groups around a clip segment for its
// constant clip gain and its volume automation.
#include <cstdint>
#include <utility>
#include <vector>

#include "aaf/AafCalls.h"
#include "interchange/EssenceTable.h"

// The clip gain as Amplitude: N / kAafGainDenominator.
inline constexpr int32_t kAafGainDenominator = 85899345;
// The most an AAF clip gain carries (+27.96 dB): gains above it are written as this.
inline constexpr double kAafMaxClipGain = 25.0;
// A gain this close to 1 is unity and is not written.
inline constexpr double kAafUnityTolerance = 0.001;
// Automation values are thousandths.
inline constexpr int32_t kAafCurveDenominator = 1000;

// Which definitions a composition needs.
struct AafEffectNeeds {
    bool dissolve = false;  // and its Level parameter and the linear interpolation
    bool gain = false;      // and Amplitude and the linear interpolation
    bool combiner = false;
};

// Fades in the table, or any transition the layout holds, need the dissolve;
// a volume curve or a gain away from unity (as the table holds it) needs the
// gain; a combined track needs the channel combiner.
AafEffectNeeds AafEffectsNeeded(const EssenceTable& table, const EssenceGroups& groups, bool anyTransition);

struct AafEffectDefs {
    AafRef<IAAFParameterDef> level;
    AafRef<IAAFOperationDef> dissolve;
    AafRef<IAAFInterpolationDef> linear;
    AafRef<IAAFParameterDef> amplitude;
    AafRef<IAAFOperationDef> gain;
    AafRef<IAAFOperationDef> combiner;
};

// Looks each needed definition up and registers it when the file lacks it.
// False (the failing call logged) when a lookup fails otherwise than by not
// finding it, or the registration fails.
bool RegisterAAFEffectDefs(IAAFDictionary* dictionary, IAAFDataDef* sound, const AafEffectNeeds& needs,
                           AafEffectDefs& defs);

// What the transitions and gain groups of one composition are made with.
struct AafEffectsContext {
    IAAFDictionary* dictionary = nullptr;
    IAAFDataDef* sound = nullptr;
    const AafEffectDefs* defs = nullptr;
    const EssenceTable* table = nullptr;
};

// A dissolve transition of length (> 0) with its cut point, appended to the
// sequence. Fade-ins cut at 0, crossfades at half their length, fade-outs at
// their end.
bool AppendAAFTransition(const AafEffectsContext& context, IAAFSequence* sequence, int64_t length, int64_t cutPoint);
bool AppendAAFFadeIn(const AafEffectsContext& context, IAAFSequence* sequence, int64_t length);

// Clip c's gain as written: 1 for a clip without one, for a non-finite or
// negative gain; at most kAafMaxClipGain.
double AafClipGain(const EssenceTable& table, int32_t clip);
// trunc(gain x kAafGainDenominator + 0.5), at most INT32_MAX.
int32_t AafGainNumerator(double gain);
// A curve point in thousandths; a non-finite or negative point counts as 1.
int32_t AafCurvePointValue(float gain);
// What share of the span of a clip's curve its segment of length plays.
double AafCurveShare(int64_t length, int64_t curveSpan);
// The automation's control points (time as a share of the segment, value) of
// a curve whose segment plays that share of it.
std::vector<std::pair<AafRational, AafRational>> AafCurvePoints(const EssenceCurve& curve, double share);

// Segment counts of the composition being built, reset at its start.
struct AafSegmentCounts {
    int32_t segments = 0;
    int32_t withGain = 0;
    int32_t wrapped = 0;
};
AafSegmentCounts& AafClipSegmentCounts();

// The segment to append for clip c of length: the segment itself, or gain
// groups that own it: the constant clip gain as a constant Amplitude, inside
// the automation's varying Amplitude when the clip has one. Empty (the failing call logged) on failure.
// curveSpan: the length the clip's curve spans from the segment's start when
// that is more than length (the picture's end cut the clip: the segment plays
// the curve's head); otherwise the curve spans the segment.
AafRef<IAAFSegment> WrapAAFClipGain(const AafEffectsContext& context, AafRef<IAAFSegment> segment, int32_t clip,
                                    int64_t length, int64_t curveSpan = 0);
