#pragma once
// A thin stand-in for the export thread's pending-gain scope, in which stems
// and tracks are brought to one common gain: files keep the gain they were
// written with until the never-clip gains land.

void OpenPendingGainScope();
// Closes the scope; false when a file could not be brought to its gain.
bool ClosePendingGainScope();
// Closes an open scope when an exception leaves the WAV targets.
struct ClosePendingGainScopeOnExit {
    bool armed = true;
    ~ClosePendingGainScopeOnExit() {
        if (armed) {
            armed = false;
            ClosePendingGainScope();
        }
    }
};
