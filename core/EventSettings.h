#pragma once
// Small per-event settings shared by the readers and the inspector.
#include "core/SyncEvent.h"

constexpr float kEqLowCutMinHz = 20.0f;
constexpr float kEqLowCutMaxHz = 16000.0f;
constexpr float kEqHighCutMinHz = 20.0f;
constexpr float kEqHighCutMaxHz = 20000.0f;
constexpr float kEqBellMinHz = 20.0f;
constexpr float kEqBellMaxHz = 16000.0f;
constexpr float kEqBellMaxGainDb = 18.0f;
constexpr float kEqBellMinQ = 0.3f;
constexpr float kEqBellMaxQ = 6.0f;

// The equaliser does something: a cut is on or a bell has gain.
inline bool EventEqActive(const SyncEvent& e) {
    return e.eqLowCut > 0.0f || e.eqHighCut > 0.0f || e.eqBell1.gain != 0.0f || e.eqBell2.gain != 0.0f;
}

// Brings the event's equaliser (cuts and both bells) into its limits; run
// after an equaliser is read from a file or pasted.
void SanitizeEventEQ(SyncEvent& event);
