/*
 * Reads track lists from REAPER projects and from plain texts, and turns collected tracks into
 * busses. The project reader follows the block levels reported by ScanRppProject to tell which
 * track or source a line belongs to; the text reader checks size and content, then leaves the
 * lines to ParseProToolsTrackList. The two import steps share one TrackListImportState and append
 * to its result, so the order of their calls is the order of the busses.
 */
#include "delivery/TrackListReader.h"

#include <sstream>

#include "core/CLocale.h"
#include "core/FileUtil.h"
#include "core/FixedText.h"
#include "core/TextUtil.h"
#include "delivery/ReaperProjectReader.h"

namespace {

constexpr int kTrackLevel = 1;
constexpr double kBytesPerMegabyte = 1024.0 * 1024.0;

// The leading integer of a token; 0 when it does not begin with one.
int LenientInt(const std::string& token) {
    int v = 0;
    ParseLeadingInteger(token, v);
    return v;
}

bool IsIgnoredSource(const std::string& type) { return type == "MIDI" || type == "MIDIPOOL" || type == "EMPTY"; }

// Runs of consecutive members; byLabel also splits runs where the label changes.
std::vector<BusSlot> MemberRuns(const std::vector<std::pair<int, std::string>>& members, bool byLabel) {
    // Members (1, A), (1, B), (2, C) give three slots by label, but two without labels, with n of
    // 2 and 1. A run without labels may mix several, so its slot gets an empty one.
    std::vector<BusSlot> slots;
    for (size_t i = 0; i < members.size();) {
        size_t j = i + 1;
        while (j < members.size() && members[j].first == members[i].first &&
               (!byLabel || members[j].second == members[i].second))
            ++j;
        BusSlot slot;
        slot.n = static_cast<int32_t>(j - i);
        slot.fmt = members[i].first;
        SetFixedText(slot.label, byLabel ? std::string_view(members[i].second) : std::string_view());
        slots.push_back(slot);
        i = j;
    }
    return slots;
}

}  // namespace

bool ReadTrackListFile(const std::string& path, std::vector<RppTrackEntry>& tracks) {
    tracks.clear();
    int trackDepth = -1;
    int sourceDepth = -1;
    return ScanRppProject(path, [&](int level, const std::vector<std::string>& tokens, bool opensBlock) {
        // A line no deeper than an open block's own level lies outside it, so the depth goes back
        // to -1 before the line is used. A second TRACK at level 1 thus ends the first and then
        // opens its own.
        if (trackDepth >= 0 && trackDepth >= level) trackDepth = -1;
        if (sourceDepth >= 0 && sourceDepth >= level) sourceDepth = -1;
        if (tokens.empty()) return;
        if (opensBlock) {
            if (level == kTrackLevel && tokens[0] == "TRACK") {
                tracks.emplace_back();
                trackDepth = kTrackLevel;
            } else if (trackDepth >= 0 && tokens[0] == "SOURCE" && tokens.size() > 1) {
                // A video is counted but its FILE line is not collected, because sourceDepth is
                // not set to its level.
                if (tokens[1] == "VIDEO")
                    ++tracks.back().videoSources;
                else if (!IsIgnoredSource(tokens[1]))
                    sourceDepth = level;
            }
            return;
        }
        // With the track at level 1 only lines of level 2 count, so a NAME line inside a nested
        // block cannot rename the track.
        if (trackDepth >= 0 && level == trackDepth + 1) {
            RppTrackEntry& track = tracks.back();
            if (tokens[0] == "NAME" && tokens.size() > 1) track.name = tokens[1];
            else if (tokens[0] == "ISBUS" && tokens.size() > 2) track.folderDepth = LenientInt(tokens[2]);
            else if (tokens[0] == "NCHAN" && tokens.size() > 1) track.channelCount = LenientInt(tokens[1]);
        }
        if (sourceDepth >= 0 && level == sourceDepth + 1 && tokens[0] == "FILE" && tokens.size() > 1 && !tracks.empty())
            tracks.back().files.push_back(tokens[1]);
    });
}

std::vector<ImportedBus> ReadProToolsTrackListFile(const std::string& path, bool& found, std::string* error) {
    found = false;
    int64_t size = -1, time = 0;
    // Checking the size first refuses a large file without loading it. When the size cannot be
    // had, the reading goes on and the same limit is applied to the bytes read.
    if (GetFileSizeAndTime(path, &size, &time) && size > kLargestTrackListBytes) {
        if (error)
            *error = CLocale::FormatString("That file is %.1f MB - a track list is a session's text export or a list "
                                           "of track names, a few kilobytes",
                                           static_cast<double>(size) / kBytesPerMegabyte);
        return {};
    }
    std::string bytes;
    // An unreadable file gives no busses and leaves error untouched.
    if (!ReadWholeFile(path, &bytes)) return {};
    if (static_cast<int64_t>(bytes.size()) > kLargestTrackListBytes || bytes.find('\0') != std::string::npos) {
        if (error) *error = "That file is not a text - a track list is a session's text export or a list of track names";
        return {};
    }
    std::vector<std::string> lines;
    std::istringstream in(RepairUtf8(bytes));
    for (std::string line; std::getline(in, line);) lines.push_back(std::move(line));
    return ParseProToolsTrackList(lines, found);
}

void ImportProToolsTrackList(TrackListImportState& state) {
    if (state.pendingLines.empty()) return;
    bool found = false;
    std::vector<ImportedBus> busses = ParseProToolsTrackList(state.pendingLines, found);
    for (ImportedBus& bus : busses) state.result.push_back(std::move(bus));
    state.pendingLines.clear();
}

void NameImportedBusses(TrackListImportState& state) {
    // Without an open folder nothing is added; an open folder with no members still becomes a bus,
    // with no slots.
    if (!state.busOpen) return;
    ImportedBus bus;
    bus.name = state.busName.empty() ? "Bus" : state.busName;
    // The finest split that fits wins. Nine members of one class with nine labels make nine slots,
    // too many, so they are merged into one slot with n of 9; only if the merged runs still exceed
    // the limit are the last ones cut.
    bus.slots = MemberRuns(state.members, true);
    if (bus.slots.size() > kMaxBusSlots) bus.slots = MemberRuns(state.members, false);
    if (bus.slots.size() > kMaxBusSlots) bus.slots.resize(kMaxBusSlots);
    state.result.push_back(std::move(bus));
    state.busOpen = false;
    state.members.clear();
}
