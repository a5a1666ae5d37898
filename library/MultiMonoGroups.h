#pragma once
// Multi-mono channel sets (Door.L, Door.R, ...) among a library's files and
// among dropped files, the process-wide group map that turns any member path
// into its whole set, the ".members" sidecars beside joined multichannel
// files, and the group key and reuse weight the build compares sounds by.
#include "library/LibraryFile.h"

#include <cstdint>
#include <mutex>
#include <string>
#include <unordered_map>
#include <vector>

// A set has at most one member per channel suffix.
constexpr int kMaxMultiMonoChannels = 12;
// The sidecar cache is emptied whole once it holds more than this.
constexpr size_t kMaxCachedSidecars = 4096;

struct ChannelMember {
    std::string path;
    std::string fileId;   // empty for files that are in no library
    int32_t channel = 0;  // 0..11, the channel suffix code
};

// One dropped audio file, described from its header.
struct DropListEntry {
    std::string path;
    std::string name;          // file name without extension
    int32_t channels = 0;      // 0 when the file could not be opened
    float duration = 0.0f;     // seconds
    float sampleRate = 0.0f;   // Hz
    uint64_t groupId = 0;      // written by GroupMultiMonoDropList; 0 = none
    int32_t channelIndex = -1; // written by GroupMultiMonoDropList; -1 = none
};

struct MultichannelGroupMap {
    std::mutex mutex;
    // Member path -> its whole set sorted by channel; every member holds a copy.
    std::unordered_map<std::string, std::vector<ChannelMember>> members;
    // Member paths each followed by "\n", in the order handed over -> joined file.
    std::unordered_map<std::string, std::string> joinedSets;
    std::string multichannelFolder;  // empty until the preferences are read
};

// One sound the build has placed (or the current event uses).
struct UsedRegion {
    std::string groupKey;      // FirstMemberOf the sound's path
    float sourceStart = 0.0f;  // seconds
    float sourceLength = 0.0f; // seconds
    float time = 0.0f;         // seconds
    uint64_t channelGroup = 0; // the sound's multi-mono group id, 0 = none
};

// Rewrites groupId and groupChannel of every file in place.
void GroupMultiMonoFiles(std::vector<LibraryFile>& files);
// The same rule over dropped files; rewrites groupId and channelIndex.
void GroupMultiMonoDropList(std::vector<DropListEntry>& entries);
// Publishes one library's sets, first removing every one of its paths.
void RegisterLibraryGroups(const std::vector<LibraryFile>& files);
// Groups the library's files (or clears their sets when grouping is switched
// off for it) and publishes the result.
void RegroupLibrary(SFXLibrary& library);

MultichannelGroupMap& GetMultichannelGroupMap();
// Set by the preferences loader at start-up (and by tests).
void SetMultichannelFolder(const std::string& folder);
std::string MultichannelFolder();

// A copy of the path's set in channel order; empty when it is in none.
std::vector<ChannelMember> QueryGroupMembers(const std::string& path);
bool IsInMultichannelFolder(const std::string& path);
// The members listed in the path's ".members" sidecar, in file order (cached).
std::vector<ChannelMember> LoadMembersSidecar(const std::string& path);
// The channel files a path stands for: a joined file's sidecar members, else
// the members of its multi-mono set; empty for a plain file.
std::vector<ChannelMember> ChannelGroupOf(const std::string& path);
// The path by which the build recognises one sound across its channel files
// and the file joined from them.
std::string FirstMemberOf(const std::string& path);
// 0..1: how much a candidate's score is kept given the sounds already used.
// extra is accepted for the callers' sake and does not change the result.
float ReuseFactor(const std::string& path, const std::vector<UsedRegion>& eventUsed,
                  const std::vector<UsedRegion>& buildUsed, float extra, float time, uint64_t channelGroup);

namespace detail {
// The id of the set whose grouping key (folder, "\n", base name) this is; never 0.
uint64_t MultiMonoGroupId(const std::string& key);
// One sidecar line (without its line end); false for a line to skip.
bool ParseMembersLine(const std::string& line, ChannelMember& out);
// Forgets every sidecar read so far (for harnesses that rewrite one sidecar).
void ClearMembersSidecarCache();
}  // namespace detail
