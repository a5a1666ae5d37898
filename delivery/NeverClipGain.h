#pragma once
// Delivered files never clip: a file peaking above full scale is written lower,
// and a set of files that sum to the mix (stems, tracks) is brought down to
// the lowest gain of the set once it is complete. The state is per thread, so
// a bounce on another thread never joins an export's set.
#include <string>
#include <utility>
#include <vector>

// Where a file that would clip puts its peak: -1 dBFS.
inline constexpr float kNeverClipPeak = 0.8913f;

enum NeverClipMode : int {
    kGainsOff = 0,     // every file at gain 1, nothing recorded
    kCommonGain = 1,   // each file recorded, all brought to the lowest gain
    kOwnGain = 2,      // each file lowered on its own and counted
};

using PendingFileGain = std::pair<std::string, float>;

struct ThreadExportState {
    bool exportEqOverride = false;  // offline renders apply each event's export equaliser
    int gainMode = kGainsOff;
    bool scopeOpen = false;
    std::vector<PendingFileGain> pending;  // mode 1, in writing order
    int lowered = 0;                       // mode 2: files written below gain 1
};

ThreadExportState& GetThreadExportState();

void OpenPendingGainScope();
// The gain a writer applies to a file of this peak, recorded by the mode.
float NeverClipGain(const std::string& path, float peak);
// Brings the recorded files to their common gain and closes the scope; false
// when a file could not be brought to its gain.
bool ClosePendingGainScope();
// The common gain of the files (the lowest, at most 1); brings the files above
// it down to it. ok turns false when one of them could not be rewritten.
float ApplyFileGains(const std::vector<PendingFileGain>& files, bool* ok);
// Scales the samples of a finished 24-bit WAV or RF64 file in place.
bool BringFileToGain(const std::string& path, float factor);

// Put the thread's export equaliser override or gain mode back when the scope ends.
struct RestoreThreadFlag {
    RestoreThreadFlag() : saved(GetThreadExportState().exportEqOverride) {}
    ~RestoreThreadFlag() { GetThreadExportState().exportEqOverride = saved; }
    RestoreThreadFlag(const RestoreThreadFlag&) = delete;
    RestoreThreadFlag& operator=(const RestoreThreadFlag&) = delete;
    bool saved;
};

struct RestoreThreadMode {
    RestoreThreadMode() : saved(GetThreadExportState().gainMode) {}
    ~RestoreThreadMode() { GetThreadExportState().gainMode = saved; }
    RestoreThreadMode(const RestoreThreadMode&) = delete;
    RestoreThreadMode& operator=(const RestoreThreadMode&) = delete;
    int saved;
};

// Closes the pending-gain scope when it is left while armed, also by an exception.
struct ClosePendingGainScopeOnExit {
    ClosePendingGainScopeOnExit() = default;
    ~ClosePendingGainScopeOnExit() {
        if (armed) {
            armed = false;
            ClosePendingGainScope();
        }
    }
    ClosePendingGainScopeOnExit(const ClosePendingGainScopeOnExit&) = delete;
    ClosePendingGainScopeOnExit& operator=(const ClosePendingGainScopeOnExit&) = delete;
    bool armed = true;
};
