#pragma once
// What the effects of a returned AAF do to the clips under them, read by
// their operation and parameter definitions: a level only from the gain
// effects' amplitude (or an editor's own clip ratio), a pan from the pan
// effect, a changed speed from a time warp. Every other effect is passed
// through and only named.
#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include "aaf/AafCalls.h"
#include "interchange/AafImportSession.h"

// Gathered on the way down from a track's top to a clip.
struct AafClipEffects {
    double gain = 1.0;                     // linear, the constant levels multiplied
    std::vector<AafGainPoint> gainPoints;  // level automation, offsets on the track's timeline
    bool panned = false;
    double pan = 0.5;                      // 0 left, 0.5 centre, 1 right
    bool panMoves = false;                 // a pan automated over time, which a clip cannot keep
    bool speedChanged = false;
    std::vector<std::string> names;        // outermost first
};

// The effects around a clip, with the effect group at position for length
// (in the track's edit units) added inside those around it.
AafClipEffects WithEffect(const AafClipEffects& outer, IAAFOperationGroup* group, int64_t position, int64_t length);

// Automation points (time, value) whose values all agree with the first: one
// constant value, as a clip's level reads it.
bool IsFlatAutomation(const std::vector<std::pair<double, double>>& points);

// A speed change: a time warp, known by its operation or its definition.
bool ChangesSpeed(IAAFOperationGroup* group);

// The effect definition's id; null when it cannot be read.
AafAuid EffectOperation(IAAFOperationGroup* group);
