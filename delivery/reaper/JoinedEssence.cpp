/*
 * Joins the one-channel files of a group into one multichannel WAV and makes the project item that
 * plays it. JoinChannelGroup turns channels into file slots, sorts by slot and takes the lowest as
 * lead, whose time reference, description and iXML the new file inherits. The join state is shared
 * between calls: a group with the same slots and paths reuses the file made before. State and
 * journal change only after the write succeeded, so a failed join leaves both as they were.
 */
#include "delivery/reaper/JoinedEssence.h"

#include <sndfile.h>

#include <algorithm>
#include <array>
#include <cstring>
#include <utility>

#include "core/SoundFileReader.h"
#include "core/TextUtil.h"
#include "delivery/BroadcastWav.h"
#include "delivery/ExportRunReport.h"
#include "library/Metadata.h"

namespace {

// Session (film) order to WAVE order for the two surround widths.
constexpr std::array<int, 6> kSlots51 = {0, 2, 1, 4, 5, 3};
// Indexed by session channel, giving the slot in the file: channel 1 goes to slot 2, and the last
// channel, 7, to slot 3.
constexpr std::array<int, 8> kSlots71 = {0, 2, 1, 4, 5, 6, 7, 3};
constexpr uint32_t kMask51 = 0x3F;
constexpr uint32_t kMask71 = 0x63F;
constexpr size_t kBextReadBytes = 864;
constexpr size_t kBextDescriptionChars = 256;
constexpr size_t kChannelEndingMaxChars = 4;
constexpr const char* kWavEnding = ".wav";
constexpr const char* kJoinedEnding = ".joined.wav";

// What the lead member hands the joined file.
struct LeadInfo {
    double timeReference = 0.0;
    std::string description;
    std::string ixml;
};

void ReadLeadChunks(SNDFILE* handle, int fileRate, int projectRate, LeadInfo& lead) {
    // At least as large as libsndfile's struct, because the buffer is accessed through that type.
    std::vector<char> buffer(std::max(kBextReadBytes, sizeof(SF_BROADCAST_INFO)), 0);
    auto* bext = reinterpret_cast<SF_BROADCAST_INFO*>(buffer.data());
    if (sf_command(handle, SFC_GET_BROADCAST_INFO, bext, int(buffer.size())) == SF_TRUE) {
        // The high half is widened before the shift, as shifting a 32-bit value by 32 is
        // undefined.
        const uint64_t samples = (uint64_t(bext->time_reference_high) << 32) | uint64_t(bext->time_reference_low);
        const int rate = fileRate > 0 ? fileRate : projectRate;
        // Kept in seconds, since the file's rate may differ from the project's: 172800000 samples
        // at 48000 give 3600.
        if (rate > 0) lead.timeReference = double(samples) / double(rate);
        // The field need not end in a zero byte, so the length search is bounded by its size.
        const std::string_view description(bext->description,
                                           strnlen(bext->description, std::min(sizeof bext->description,
                                                                               kBextDescriptionChars)));
        lead.description = CutUtf8(description, kBextDescriptionChars);
    }
    lead.ixml = ReadIxmlChunk(handle);
}

// Reads one member's samples into channel; false with the reason noted.
bool ReadMember(const RppEssenceView& view, size_t e, bool isLead, LeadInfo& lead, std::vector<float>& channel) {
    const std::string& name = view.table[e].name;
    SoundReader reader;
    if (!OpenSoundReader(view.table[e].path, reader) || reader.info.channels != 1) {
        reader.Close();
        NoteExportFailure("a channel file could not be read back for joining (" + name + ")");
        return false;
    }
    if (isLead) ReadLeadChunks(reader.handle, reader.info.samplerate, view.sampleRate, lead);
    const sf_count_t declared = std::max<sf_count_t>(reader.info.frames, 0);
    channel.assign(size_t(declared), 0.0f);
    // A file that declares no frames skips the read and is not a short read; JoinChannelGroup pads
    // it with silence.
    const sf_count_t got = declared > 0 ? sf_readf_float(reader.handle, channel.data(), declared) : 0;
    const bool exhausted = reader.Exhausted();
    reader.Close();
    if (got < declared || exhausted) {
        NoteExportFailure("a channel file was cut short (" + name + ")");
        return false;
    }
    return true;
}

} // namespace

// Only widths 6 and 8 are reordered. Other widths, and channels out of range, come back unchanged,
// negative ones included, which JoinChannelGroup then rejects.
int JoinSlotForChannel(int channelCount, int channel) {
    if (channelCount == int(kSlots51.size()) && channel >= 0 && channel < int(kSlots51.size()))
        return kSlots51[size_t(channel)];
    if (channelCount == int(kSlots71.size()) && channel >= 0 && channel < int(kSlots71.size()))
        return kSlots71[size_t(channel)];
    return channel;
}

std::string JoinedEssenceName(const std::string& name) {
    std::string stem = RppItemName(name);
    const size_t dot = stem.rfind('.');
    if (dot != std::string::npos) {
        const size_t tail = stem.size() - dot - 1;
        // Only a short alphanumeric ending counts as a channel name: stem Door.Ls gives Door.wav,
        // while Door.Close keeps its five-letter ending.
        if (tail >= 1 && tail <= kChannelEndingMaxChars &&
            std::all_of(stem.begin() + std::ptrdiff_t(dot) + 1, stem.end(), IsAlnumAscii)) {
            stem.erase(dot);
        }
    }
    return stem + kWavEnding;
}

bool JoinChannelGroup(const RppEssenceView& view, const std::vector<size_t>& members, const std::string& audioFolder,
                      ExportJournal& journal, RppJoinState& state, RppItem& item) {
    if (members.empty()) return false;
    const int trackChannelCount = [&] {
        // An unknown track counts as 0 channels, so its channels keep their own numbers as slots.
        auto it = view.groups.trackChannels.find(view.table[members.front()].track);
        return it == view.groups.trackChannels.end() ? 0 : it->second;
    }();
    std::vector<std::pair<int, size_t>> pairs;
    for (size_t e : members) {
        const int channel = view.table[e].groupChannel;
        pairs.push_back({JoinSlotForChannel(trackChannelCount, channel), e});
    }
    std::sort(pairs.begin(), pairs.end());
    const size_t lead = pairs.front().second;
    // A lone file in slot 0 is used as it is: nothing is written and it is not marked for
    // deletion.
    if (pairs.size() == 1 && pairs.front().first == 0) {
        item = MakeRppItem(view, lead, std::string(kRppAudioFolderPrefix) + view.table[lead].name,
                           RppItemName(view.table[lead].name));
        return true;
    }
    // A channel outside any layout cannot take a slot in a file.
    if (pairs.front().first < 0) {
        NoteExportFailure("a channel file could not be read back for joining (" + view.table[lead].name + ")");
        return false;
    }
    std::string key;
    // Built in sorted order, so the order in which the members were passed does not matter.
    for (const auto& [slot, e] : pairs) key += std::to_string(slot) + ":" + view.table[e].path + "\n";

    std::string name;
    if (auto it = state.joinedByKey.find(key); it != state.joinedByKey.end()) {
        name = it->second;
    } else {
        name = JoinedEssenceName(view.table[lead].name);
        // The joined file must replace no channel file and no file joined before.
        const auto taken = [&](const std::string& candidate) {
            const std::string p = audioFolder + "/" + candidate;
            const auto samePath = [&](const EssenceRow& row) { return row.path == p; };
            if (std::any_of(view.table.begin(), view.table.end(), samePath)) return true;
            for (const auto& [k, joined] : state.joinedByKey) {
                if (joined == candidate) return true;
            }
            return false;
        };
        const std::string stem = RppItemName(name);
        // With stem Door the names tried after the first are Door.joined.wav, Door.2.joined.wav,
        // Door.3.joined.wav and so on.
        for (int n = 1; taken(name); ++n) {
            name = stem + (n == 1 ? std::string(kJoinedEnding) : "." + std::to_string(n) + kJoinedEnding);
        }
        const std::string path = audioFolder + "/" + name;
        // One buffer per slot up to the highest used; a slot without a member stays empty and
        // becomes silence. Slots 0 and 2 alone give three channels.
        std::vector<std::vector<float>> buffers(size_t(pairs.back().first) + 1);
        LeadInfo info;
        for (const auto& [slot, e] : pairs) {
            if (!ReadMember(view, e, e == lead, info, buffers[size_t(slot)])) return false;
        }
        // Starts at 1, so the joined file has at least one frame even if the members are empty.
        size_t longest = 1;
        for (const std::vector<float>& b : buffers) longest = std::max(longest, b.size());
        for (std::vector<float>& b : buffers) b.resize(longest, 0.0f);
        const int highest = pairs.back().first;
        // Chosen by the highest slot, not the number of members, so a six-channel group lacking
        // slot 3 still gets the 5.1 mask.
        const uint32_t mask = highest == 5 ? kMask51 : highest == 7 ? kMask71 : 0;
        if (!WriteBWFMulti(path, buffers, mask, view.sampleRate, info.timeReference, info.description, false,
                           mask != 0, info.ixml)) {
            return false;
        }
        journal.written.push_back(path);
        // The members are only listed for deletion here; their files stay in place while this
        // runs.
        for (const auto& [slot, e] : pairs) state.membersToDelete.insert(view.table[e].path);
        state.joinedByKey[key] = name;
    }
    item = MakeRppItem(view, lead, std::string(kRppAudioFolderPrefix) + name, RppItemName(name));
    return true;
}
