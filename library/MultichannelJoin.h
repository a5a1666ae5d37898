#pragma once
// Multi-mono sets joined into one interleaved multichannel WAV (channel mask
// and ".members" sidecar included) in a folder named after the members, and
// the on-demand join the engine asks for, served from the group map's
// joined-set cache.
#include <atomic>
#include <cstdint>
#include <string>
#include <vector>

#include "library/MultiMonoGroups.h"

constexpr size_t kMinJoinMembers = 2;
constexpr size_t kMaxJoinMembers = 16;
constexpr int64_t kJoinBlockFrames = 65536;
// Beyond this many bytes of samples a joined file is written as RF64.
constexpr double kJoinRf64Bytes = 3.8e9;

// 16 lower-case hex digits over each member's path, channel, size and
// modification time, in the order given: new files land in a new folder.
std::string MemberSetKey(const std::vector<ChannelMember>& members);

// The name a set's joined file takes from its first member: the file name
// without extension and channel suffix ("Door.L.wav" -> "Door").
std::string MultiMonoSetName(const std::string& firstMemberPath);

// Joins mono members into folder/<MemberSetKey>/<name>.wav in WAVE channel
// order and returns its path; an earlier join of the very same files is
// returned without writing. On failure returns empty with errorText set
// ("cancelled" when cancel was raised). Does not lock: one set must not be
// joined on two threads at once.
std::string JoinMultichannelWav(std::vector<ChannelMember> members, const std::string& folder,
                                const std::string& name, std::string& errorText,
                                const std::atomic<bool>* cancel);

// The joined file of a set (as QueryGroupMembers gives it), joined into the
// Multichannel folder on first request and then served from the cache. Any
// thread; one set is written once however many threads ask.
std::string PrepareJoinedMultichannel(const std::vector<ChannelMember>& members, std::string& errorText);

namespace detail {
// Joined files written by this process so far (reuses not counted).
int64_t JoinedFilesWritten();
}  // namespace detail
