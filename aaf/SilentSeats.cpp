#include "aaf/SilentSeats.h"

#include <algorithm>
#include <cstdio>
#include <map>
#include <set>
#include <utility>
#include <vector>

#include "aaf/BlockEssence.h"
#include "aaf/EssenceClips.h"
#include "aaf/SessionExport.h"
#include "core/TextUtil.h"
#include "delivery/BroadcastWav.h"
#include "delivery/ExportRunReport.h"
#include "library/ChannelRoles.h"

namespace {

constexpr const char* kWavEnding = ".wav";
constexpr size_t kWavEndingBytes = 4;
// A shorter name is a bare ".wav" name and keeps its ending.
constexpr size_t kShortestWavName = 5;
// A "." followed by fewer characters than this, none a space, ends a channel suffix.
constexpr size_t kChannelSuffixTail = 13;
constexpr int64_t kSilentSeatBlockFrames = 65536;
constexpr const char* kUnknownSeatChannel = "x";
// Kept only when the writer gave no reason of its own.
constexpr const char* kSilentSeatNotWritten = "a silent seat file could not be written";

// The speaker name of channel i of a combined track of `channels`, in the
// film order the combined tracks use.
std::string SeatChannelName(int32_t channels, int32_t i) {
    for (int32_t role = kRoleL; role <= kRoleRtr; ++role) {
        if (CombinedChannelIndex(role, channels) == i) return ChannelRoleName(role);
    }
    return kUnknownSeatChannel;
}

// Writes frames of silence as a mono essence file, block by block so a long
// shared source file never needs its length in memory.
bool WriteSilentSeatFile(const std::string& path, int64_t frames, int32_t sampleRate, double startSeconds) {
    BwfFileSpec spec;
    spec.path = path;
    spec.channels = 1;
    spec.sampleRate = sampleRate;
    spec.startSeconds = startSeconds;
    spec.description = kSilentSeatDescription;
    BwfBlockWriter writer;
    if (!OpenBwfBlockWriter(writer, BwfWriterKind::kClipMono, spec, frames, 0.0f)) return false;
    const std::vector<float> zeros(size_t(std::min(frames, kSilentSeatBlockFrames)), 0.0f);
    const float* channel = zeros.data();
    for (int64_t done = 0; done < frames; done += kSilentSeatBlockFrames) {
        if (!AppendBwfBlock(writer, &channel, std::min(kSilentSeatBlockFrames, frames - done))) break;
    }
    return CloseBwfBlockWriter(writer);
}

// Clips of a file past its end, or starting before it.
int32_t ClipsPastTheirFile(const EssenceTable& t) {
    int32_t past = 0;
    for (const EssenceRow& row : t) {
        if (row.offset < 0 || row.offset + row.length > row.fileLength + 1) ++past;
    }
    return past;
}

}  // namespace

std::string SilentSeatBaseName(const std::string& essenceName) {
    std::string base = essenceName;
    if (base.size() >= kShortestWavName && base.compare(base.size() - kWavEndingBytes, kWavEndingBytes, kWavEnding) == 0)
        base.resize(base.size() - kWavEndingBytes);
    const size_t dot = base.rfind('.');
    if (dot != std::string::npos) {
        const size_t tail = base.size() - dot - 1;
        if (tail < kChannelSuffixTail && base.find(' ', dot) == std::string::npos) base.resize(dot);
    }
    return base;
}

bool AddSilentSeats(SessionExportState& s) {
    EssenceTable& t = s.table;
    const EssenceGroups& g = s.groups;
    const size_t clips = t.size();

    // Clips of one key on one combined track are the channel files of one clip.
    std::map<std::pair<int32_t, int64_t>, std::vector<size_t>> groups;
    for (size_t q = 0; q < clips; ++q) {
        if (g.trackChannels.count(t[q].track) != 0) groups[{t[q].track, t[q].groupKey}].push_back(q);
    }
    // Groups whose first clips play one file (fill chunks) share their silent files.
    std::map<std::pair<std::string, int32_t>, std::string> silentFiles;
    std::set<std::string> taken = EssencePaths(t);
    int32_t claimedTwice = 0;
    for (const auto& [where, members] : groups) {
        const int32_t channels = g.trackChannels.at(where.first);
        const size_t first = members.front();
        std::vector<int32_t> counts(size_t(std::max(channels, 0)), 0);
        for (size_t q : members) {
            const int32_t ch = t[q].groupChannel;
            if (ch < 0 || ch >= channels) continue;
            if (counts[size_t(ch)] > 0) ++claimedTwice;
            ++counts[size_t(ch)];
        }
        for (int32_t i = 0; i < channels; ++i) {
            if (counts[size_t(i)] != 0) continue;
            const EssenceRow lead = t[first];
            EssenceRow seat = lead;
            auto known = silentFiles.find({lead.path, i});
            if (known != silentFiles.end()) {
                seat.path = known->second;
                seat.name = FileNameFromPath(seat.path);
            } else {
                const std::string base = SilentSeatBaseName(lead.name);
                const std::string suffix = SeatChannelName(channels, i);
                seat.name = base + "." + suffix + kWavEnding;
                seat.path = EssencePath(s, seat.name);
                if (taken.count(seat.path) != 0) {
                    seat.name = base + "." + suffix + "-" + std::to_string(i) + kWavEnding;
                    seat.path = EssencePath(s, seat.name);
                }
                const double startSeconds =
                    std::max(0.0, double(lead.start - lead.offset) / double(s.in.sampleRate));
                if (!WriteSilentSeatFile(seat.path, std::max<int64_t>(1, lead.fileLength), s.in.sampleRate,
                                         startSeconds)) {
                    // The writer records why (a full disk); the session's rollback takes the table's files.
                    NoteExportFailure(kSilentSeatNotWritten);
                    AbortSessionExport(SessionExportFailureReason());
                    return false;
                }
                silentFiles[{lead.path, i}] = seat.path;
                taken.insert(seat.path);
            }
            seat.groupKey = where.second;
            seat.groupChannel = i;
            t.push_back(seat);
        }
    }

    const int32_t past = ClipsPastTheirFile(t);
    std::printf("[AAF] tracklay: %d track(s), %d combined; %d silent seat file(s)%s%s\n", int(s.tracks.names.size()),
                int(g.trackChannels.size()), int(silentFiles.size()),
                claimedTwice > 0 ? "  ** SEAT CLAIMED TWICE **" : "", past > 0 ? "  ** CLIP PAST ITS FILE **" : "");
    return true;
}
