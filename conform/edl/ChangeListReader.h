#pragma once
// Text change lists: the numbered inserts, lengthenings, deletions and
// shortenings an editor's change report lists between two cuts, in list
// order, each at its record timecode in the cut as the earlier changes left it.
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

struct ChangeRecord {
    bool addsMaterial = false;  // false: picture is taken out from recordFrame on
    int64_t recordFrame = 0;    // absolute timecode frames
    int64_t length = 0;         // at least 1
};

inline constexpr const char* kNoChangesText = "no changes in this list";
// Film footage counts: 35 mm, four perforations a frame.
inline constexpr int64_t kFramesPerFoot35mm = 16;

// Whether text reads as a change list rather than an EDL (its wording decides).
bool LooksLikeChangeList(std::string_view text);

// Fills changes (emptied first) from text at fps. inclusiveEnd: an end
// timecode names the change's last frame rather than the first after it.
// False when no change was read; error then holds why. A change without a
// usable record timecode leaves its message in error even when others read.
bool ParseChangeList(std::string_view text, int32_t fps, bool inclusiveEnd, std::vector<ChangeRecord>& changes,
                     std::string& error);

// DELETE, INSERT, LENGTHEN, SHORTEN, MOVE, TRIM, EXTEND, REMOVE or ADD, any case.
bool IsChangeVerb(std::string_view token);

// "+3+08": feet and frames (after one optional sign) as frames.
int64_t ParseFeetFrames(std::string_view token, int64_t framesPerFoot);
