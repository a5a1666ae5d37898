/*
 * Brings equaliser values into their limits, replacing non-finite numbers before clamping because
 * a NaN would pass through std::clamp unchanged. The cuts are settled first, then each bell, and
 * the bells are ordered by frequency last, once both frequencies are valid.
 */
#include "core/EventSettings.h"

#include <algorithm>
#include <cmath>
#include <utility>

namespace {
// Zero means off and stays 0 instead of rising to lo; a low cut of 5 Hz becomes 20 Hz.
float SanitizeCut(float hz, float lo, float hi) {
    if (!std::isfinite(hz) || hz <= 0.0f) return 0.0f;
    return std::clamp(hz, lo, hi);
}

void SanitizeBell(EqBell& bell, float defaultFreq) {
    if (!std::isfinite(bell.freq)) bell.freq = defaultFreq;
    bell.freq = std::clamp(bell.freq, kEqBellMinHz, kEqBellMaxHz);
    if (!std::isfinite(bell.gain)) bell.gain = 0.0f;
    bell.gain = std::clamp(bell.gain, -kEqBellMaxGainDb, kEqBellMaxGainDb);
    if (bell.gain == 0.0f) bell.gain = 0.0f;  // no -0 in files
    if (!std::isfinite(bell.q)) bell.q = 1.0f;
    bell.q = std::clamp(bell.q, kEqBellMinQ, kEqBellMaxQ);
}
}  // namespace

void SanitizeEventEQ(SyncEvent& event) {
    event.eqLowCut = SanitizeCut(event.eqLowCut, kEqLowCutMinHz, kEqLowCutMaxHz);
    event.eqHighCut = SanitizeCut(event.eqHighCut, kEqHighCutMinHz, kEqHighCutMaxHz);
    // Crossed cuts meet at the low cut: 5000 and 800 become 5000 and 5000.
    if (event.eqLowCut > 0.0f && event.eqHighCut > 0.0f && event.eqLowCut > event.eqHighCut)
        event.eqHighCut = event.eqLowCut;
    SanitizeBell(event.eqBell1, kDefaultEqBell1.freq);
    SanitizeBell(event.eqBell2, kDefaultEqBell2.freq);
    if (event.eqBell1.freq > event.eqBell2.freq) std::swap(event.eqBell1, event.eqBell2);
}
