#pragma once
// Audio files dropped on the main window, placed on the frame after the drop:
// multi-mono sets joined into multichannel files first (as busy work), then
// the files become a palette library, a scene's Bed, a Bed's layers or one
// Clip event each.
#include <cstdint>
#include <string>
#include <vector>

#include "library/MultiMonoGroups.h"

struct ProjectContext;

inline constexpr const char* kPreparingMultichannelText = "Preparing multichannel\xE2\x80\xA6";
inline constexpr const char* kAnalysingFilesText = "Analysing the files\xE2\x80\xA6";
inline constexpr const char* kAddingFilesText = "Adding the files\xE2\x80\xA6";

// One multi-mono set among dropped files: its members in channel order.
struct MultiMonoGroup {
    std::vector<ChannelMember> members;
};

// The multi-mono sets among dropped files, in the order their first member
// was dropped; files in no set, and sets of one file, are left out.
std::vector<MultiMonoGroup> MultiMonoGroupsOfDrop(const std::vector<std::string>& paths);

// Once per frame: joins the multi-mono sets of a new drop as busy work, or
// places the dropped files. Waits while busy work or an export runs.
void StepDroppedAudio(ProjectContext& ctx);

// The continuation of "Adding the files…": the new events become the
// selection, the last one the primary event.
void FinishAddingFiles(ProjectContext& ctx, const std::vector<int32_t>& newEvents);
