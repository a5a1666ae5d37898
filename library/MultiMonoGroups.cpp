/*
 * Sorts mono files into channel sets by folder, base name, sample rate and length, and turns one
 * member's path into its whole set. RegroupLibrary writes the set ids into a library's files first
 * and then publishes the sets to the process-wide map. ChannelGroupOf answers from a sidecar for
 * paths in the multichannel folder and from that map for the others; the sidecar cache and the map
 * each have their own mutex. ReuseFactor compares sounds by FirstMemberOf, so the channels of one
 * set count as one sound.
 */
#include "library/MultiMonoGroups.h"

#include "core/FileIdentityHook.h"
#include "core/FileUtil.h"
#include "core/Hash.h"
#include "core/Paths.h"
#include "core/TextUtil.h"

#include <algorithm>
#include <climits>
#include <cmath>
#include <filesystem>
#include <sstream>
#include <map>
#include <utility>

namespace {

// Reuse weights by the distance to the nearest earlier use, then by the number of uses.
constexpr float kNearUseSeconds = 3.0f, kNearUseFactor = 0.1f;
constexpr float kCloseUseSeconds = 5.0f, kCloseUseFactor = 0.2f;
constexpr float kRecentUseSeconds = 12.0f, kRecentUseFactor = 0.5f;
constexpr float kManyUsesFactor = 0.3f;   // four uses or more
constexpr float kSomeUsesFactor = 0.5f;   // two or three
constexpr float kOneUseFactor = 0.75f;

// Rounds half away from zero; values that are not finite count as 0 (refused).
int64_t RoundHalfAway(double v) {
    // llround has no defined result outside int64_t, which ends near 9.22e18, so larger magnitudes
    // are turned away first. GroupInputs asks for at least 1, so a 0 refuses the set.
    if (!std::isfinite(v) || std::fabs(v) > 9.0e18) return 0;
    return std::llround(v);
}

std::string ParentFolder(const std::string& path) {
    try {
        return std::filesystem::path(path).parent_path().string();
    } catch (const std::exception&) {
        return std::string();
    }
}

// Points into the caller's entries: their path and name strings must stay in place until
// GroupInputs returns.
struct GroupInput {
    const std::string* path;
    const std::string* name;
    int32_t channels;
    float duration;
    float sampleRate;
};

struct GroupResult {
    uint64_t id = 0;
    int32_t channel = -1;
};

// The grouping rule shared by library files and dropped files.
std::vector<GroupResult> GroupInputs(const std::vector<GroupInput>& in) {
    // Parallel to the input. An entry that ends up in no set keeps id 0 and channel -1.
    std::vector<GroupResult> out(in.size());
    std::unordered_map<std::string, std::vector<std::pair<size_t, int32_t>>> byKey;
    for (size_t i = 0; i < in.size(); ++i) {
        if (in[i].channels != 1) continue;
        std::string base;
        const int32_t channel = SplitChannelSuffix(*in[i].name, &base);
        if (channel < 0) continue;
        // The newline keeps folder and base name apart; without it folder "a" with base "bc" would
        // share a key with folder "ab" and base "c".
        std::string key = ParentFolder(*in[i].path);
        key += '\n';
        key += base;
        byKey[key].emplace_back(i, channel);
    }

    for (const auto& [key, entries] : byKey) {
        if (entries.size() < 2) continue;
        // The first entry sets the rate and length for the others. Lengths are compared in whole
        // frames, not in float seconds: 1.5 s at 48000 Hz gives 72000.
        const GroupInput& first = in[entries.front().first];
        const int64_t rate = RoundHalfAway(first.sampleRate);
        const int64_t frames = RoundHalfAway(double(first.duration) * double(first.sampleRate));
        if (rate < 1 || frames < 1) continue;
        bool ok = true;
        bool seen[kMaxMultiMonoChannels] = {};
        for (const auto& [index, channel] : entries) {
            const GroupInput& f = in[index];
            // One misfit refuses the whole set, not just that file: another rate or length, or a
            // channel seen twice. The range test must stand before seen[channel], which it keeps
            // inside the array.
            if (RoundHalfAway(f.sampleRate) != rate ||
                RoundHalfAway(double(f.duration) * double(f.sampleRate)) != frames ||
                channel >= kMaxMultiMonoChannels || seen[channel]) {
                ok = false;
                break;
            }
            seen[channel] = true;
        }
        if (!ok) continue;
        const uint64_t id = detail::MultiMonoGroupId(key);
        for (const auto& [index, channel] : entries) out[index] = GroupResult{id, channel};
    }
    return out;
}

struct SidecarCache {
    std::mutex mutex;
    std::map<std::string, std::vector<ChannelMember>> entries;
};

SidecarCache& GetSidecarCache() {
    static SidecarCache cache;
    return cache;
}

}  // namespace

namespace detail {

uint64_t MultiMonoGroupId(const std::string& key) {
    // A groupId of 0 means no set, so a hash of 0 becomes 1. The id depends on the key alone, so
    // grouping the same files again gives the same ids.
    uint64_t h = HashBytesFnv1a(kConformHashBasis, key.data(), key.size());
    return h ? h : 1;
}

bool ParseMembersLine(const std::string& line, ChannelMember& out) {
    const size_t tab1 = line.find('\t');
    if (tab1 == std::string::npos) return false;
    const size_t tab2 = line.find('\t', tab1 + 1);
    if (tab2 == std::string::npos) return false;
    int32_t channel = 0;
    if (!ParseLeadingInteger(std::string_view(line).substr(0, tab1), channel)) return false;
    // A line without a path is refused. Only the first two tabs split the line, so a path may
    // itself contain tabs. Nothing is written to out before all checks have passed.
    if (tab2 + 1 >= line.size()) return false;
    out.channel = channel;
    out.fileId = UsableFileId(line.substr(tab1 + 1, tab2 - tab1 - 1));
    out.path = line.substr(tab2 + 1);
    return true;
}

void ClearMembersSidecarCache() {
    SidecarCache& cache = GetSidecarCache();
    std::lock_guard<std::mutex> lock(cache.mutex);
    cache.entries.clear();
}

}  // namespace detail

void GroupMultiMonoFiles(std::vector<LibraryFile>& files) {
    std::vector<GroupInput> in;
    in.reserve(files.size());
    for (const LibraryFile& f : files) in.push_back({&f.path, &f.name, f.channels, f.duration, f.sampleRate});
    const std::vector<GroupResult> out = GroupInputs(in);
    // Every file is written, grouped or not, which clears what an earlier grouping left behind.
    for (size_t i = 0; i < files.size(); ++i) {
        files[i].groupId = out[i].id;
        files[i].groupChannel = out[i].channel;
    }
}

void GroupMultiMonoDropList(std::vector<DropListEntry>& entries) {
    std::vector<GroupInput> in;
    in.reserve(entries.size());
    for (const DropListEntry& e : entries) in.push_back({&e.path, &e.name, e.channels, e.duration, e.sampleRate});
    const std::vector<GroupResult> out = GroupInputs(in);
    for (size_t i = 0; i < entries.size(); ++i) {
        entries[i].groupId = out[i].id;
        entries[i].channelIndex = out[i].channel;
    }
}

MultichannelGroupMap& GetMultichannelGroupMap() {
    static MultichannelGroupMap map;
    return map;
}

void RegisterLibraryGroups(const std::vector<LibraryFile>& files) {
    std::unordered_map<uint64_t, std::vector<ChannelMember>> sets;
    for (const LibraryFile& f : files)
        if (f.groupId != 0 && f.groupChannel >= 0)
            sets[f.groupId].push_back(ChannelMember{f.path, f.fileId, f.groupChannel});

    MultichannelGroupMap& map = GetMultichannelGroupMap();
    std::lock_guard<std::mutex> lock(map.mutex);
    // Old entries go first, so a file that has left its set no longer resolves to it. Removal and
    // insertion share one lock, so a reader cannot see the library half published.
    for (const LibraryFile& f : files) map.members.erase(f.path);
    for (auto& [id, set] : sets) {
        if (set.size() < 2) continue;
        std::stable_sort(set.begin(), set.end(),
                         [](const ChannelMember& a, const ChannelMember& b) { return a.channel < b.channel; });
        // Each member path gets its own copy of the sorted set, so a lookup needs one find and no
        // second step through the id.
        for (const ChannelMember& m : set) map.members[m.path] = set;
    }
}

void RegroupLibrary(SFXLibrary& library) {
    library.findIndex.reset();  // it notes which files belong to a set
    if (library.mmDisableGrouping) {
        for (LibraryFile& f : library.files) {
            f.groupId = 0;
            f.groupChannel = -1;
        }
    } else {
        GroupMultiMonoFiles(library.files);
    }
    // Also when grouping was just switched off, so the library leaves the member table.
    RegisterLibraryGroups(library.files);
}

void SetMultichannelFolder(const std::string& folder) {
    MultichannelGroupMap& map = GetMultichannelGroupMap();
    std::lock_guard<std::mutex> lock(map.mutex);
    map.multichannelFolder = folder;
}

// Takes the map's mutex, which is not recursive: code that already holds it must read the field
// directly, as PrepareJoinedMultichannel does.
std::string MultichannelFolder() {
    MultichannelGroupMap& map = GetMultichannelGroupMap();
    std::lock_guard<std::mutex> lock(map.mutex);
    return map.multichannelFolder;
}

std::vector<ChannelMember> QueryGroupMembers(const std::string& path) {
    MultichannelGroupMap& map = GetMultichannelGroupMap();
    std::lock_guard<std::mutex> lock(map.mutex);
    auto it = map.members.find(path);
    // The copy is made under the lock, so the caller can use it while another thread republishes
    // the library.
    return it == map.members.end() ? std::vector<ChannelMember>() : it->second;
}

bool IsInMultichannelFolder(const std::string& path) {
    const std::string folder = MultichannelFolder();
    // A plain prefix test: a sibling folder whose name extends this one counts as inside.
    return !folder.empty() && path.size() > folder.size() && path.compare(0, folder.size(), folder) == 0;
}

std::vector<ChannelMember> LoadMembersSidecar(const std::string& path) {
    SidecarCache& cache = GetSidecarCache();
    {
        std::lock_guard<std::mutex> lock(cache.mutex);
        auto it = cache.entries.find(path);
        if (it != cache.entries.end()) return it->second;
    }

    // Read without the lock: two threads missing the same path both read, the later store wins.
    std::vector<ChannelMember> members;
    std::string bytes;
    ReadWholeFile(MembersFilePath(path), &bytes);
    std::istringstream in(std::move(bytes));
    std::string line;
    while (in && std::getline(in, line)) {
        // Sidecars are written with CR LF line ends.
        if (!line.empty() && line.back() == '\r') line.pop_back();
        ChannelMember m;
        if (detail::ParseMembersLine(line, m)) members.push_back(std::move(m));
    }

    std::lock_guard<std::mutex> lock(cache.mutex);
    // Tested before the insertion, so the map can reach 4097 entries; the next new path then
    // empties it and starts again with one.
    if (cache.entries.size() > kMaxCachedSidecars) cache.entries.clear();
    cache.entries[path] = members;
    return members;
}

std::vector<ChannelMember> ChannelGroupOf(const std::string& path) {
    return IsInMultichannelFolder(path) ? LoadMembersSidecar(path) : QueryGroupMembers(path);
}

std::string FirstMemberOf(const std::string& path) {
    const std::vector<ChannelMember> members = ChannelGroupOf(path);
    // A path without members stands for itself, so a plain file gets a key as well.
    return members.empty() ? path : members.front().path;
}

float ReuseFactor(const std::string& path, const std::vector<UsedRegion>& eventUsed,
                  const std::vector<UsedRegion>& buildUsed, float /*extra*/, float time, uint64_t channelGroup) {
    const std::string key = FirstMemberOf(path);
    // A sound already in the current event is ruled out completely. The test for 0 is needed
    // because sounds without a set all carry channelGroup 0 and would otherwise match each other.
    for (const UsedRegion& u : eventUsed)
        if (u.groupKey == key || (channelGroup != 0 && u.channelGroup == channelGroup)) return 0.0f;

    int n = 0;
    float d = 1e9f;
    for (const UsedRegion& u : buildUsed) {
        if (u.groupKey != key) continue;
        ++n;
        // The distance is absolute, so uses before and after time weigh the same. Only the nearest
        // one counts, while n counts them all.
        d = std::min(d, std::fabs(time - u.time));
    }
    if (n == 0) return 1.0f;

    // The bounds are exclusive: a use exactly 3 s away gets the 5 s factor, and from 12 s on
    // distance costs nothing.
    float factor = 1.0f;
    if (d < kNearUseSeconds)
        factor = kNearUseFactor;
    else if (d < kCloseUseSeconds)
        factor = kCloseUseFactor;
    else if (d < kRecentUseSeconds)
        factor = kRecentUseFactor;
    // Multiplies with the distance factor. Two uses, the nearest 4 s away, give 0.2 * 0.5 = 0.1; a
    // single use 20 s away gives 0.75.
    if (n >= 4)
        factor *= kManyUsesFactor;
    else if (n >= 2)
        factor *= kSomeUsesFactor;
    else
        factor *= kOneUseFactor;
    return factor;
}
