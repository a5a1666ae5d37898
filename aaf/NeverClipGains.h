#pragma once
// Essence files that play together (the channel files of one clip, the
// files of a pair, the clips of one shared file) are brought to one gain,
// the lowest any of them was written at so it would not clip, and their
// clip gains are raised by the same factor so they play at the level they
// would have had.
#include <cstdint>
#include <vector>

#include "delivery/NeverClipGain.h"
#include "interchange/EssenceTable.h"

struct SessionExportState;

inline constexpr const char* kClipNotBelowFullScale = "a clip could not be written below full scale";

// Clip groups as a union-find forest: every group's root is its lowest clip.
struct ClipGroups {
    std::vector<int64_t> parent;
};

int64_t FindClipGroup(ClipGroups& groups, int64_t x);
void UniteClipGroups(ClipGroups& groups, int64_t a, int64_t b);

// Brings every group of the table to its common gain and raises the clip
// gains of its clips to match; pending: the files' gains as written.
// reaperProject: a REAPER project is written, whose clip gains are not
// limited. False, with the run's failure reason, when a file could not be
// brought to its group's gain.
bool RaiseNeverClipGains(EssenceTable& table, const std::vector<PendingFileGain>& pending, bool reaperProject);
// The stage of the session export, on the calling thread's pending gains.
bool RaiseNeverClipGains(SessionExportState& s);
