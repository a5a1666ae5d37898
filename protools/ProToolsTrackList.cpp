#include "protools/ProToolsTrackList.h"

#include <cctype>
#include <string_view>

#include "core/FixedText.h"
#include "core/TextUtil.h"
#include "core/TrackLayout.h"

namespace {

constexpr int kNoClass = -1;  // what SlotFormatFromName gives for an unknown word
constexpr std::string_view kTrackNameKey = "track name:";
constexpr std::string_view kSessionNameKey = "SESSION NAME:";

struct FormatWord {
    std::string_view text;
    int fmt;
};
// Every channel format a track name or header may carry, by class.
constexpr FormatWord kFormatWords[] = {
    {"mono", 0}, {"stereo", 1}, {"lcr", 2},   {"quad", 2},  {"5.0", 2},   {"5.1", 2},   {"6.0", 2},
    {"6.1", 2},  {"7.0", 3},    {"7.1", 3},   {"7.1.2", 3}, {"7.1.4", 3}, {"9.1.4", 3}, {"9.1.6", 3},
};
// Multi-mono channel endings in channel order.
constexpr std::string_view kChannelSuffixes[] = {".l", ".r", ".c", ".lfe", ".ls", ".rs", ".lrs", ".rrs"};

struct TrackRecord {
    std::string name;
    std::string label;
    int channel = -1;
    int fmt = kNoClass;
};

int AnyFormatClass(std::string_view lowered) {
    for (const FormatWord& w : kFormatWords)
        if (w.text == lowered) return w.fmt;
    return kNoClass;
}

std::string LettersUpper(std::string_view line) {
    std::string out;
    for (char c : line)
        if (std::isalpha(static_cast<unsigned char>(c))) out += static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    return out;
}

// Where the value after "track name:" starts, or npos.
size_t MatchTrackNameKey(std::string_view line) {
    size_t i = 0;
    while (i < line.size() && (line[i] == ' ' || line[i] == '\t')) ++i;
    if (line.size() - i < kTrackNameKey.size()) return std::string_view::npos;
    if (ToLowerCopy(line.substr(i, kTrackNameKey.size())) != kTrackNameKey) return std::string_view::npos;
    return i + kTrackNameKey.size();
}

// "SESSION NAME:" after leading spaces and tabs, as a session-info text begins.
bool IsSessionNameLine(std::string_view line) {
    return ToUpperText(TrimWhitespace(line)).starts_with(kSessionNameKey);
}

void TrimTrailing(std::string& s, std::string_view chars) {
    while (!s.empty() && chars.find(s.back()) != std::string_view::npos) s.pop_back();
}

// "Dialog (5.1)": the class in parentheses, and the name before it.
std::string StripFormatInParentheses(const std::string& name, int& fmt) {
    std::string trimmed = TrimWhitespace(name);
    if (trimmed.size() <= 2 || trimmed.back() != ')') return trimmed;
    size_t open = trimmed.rfind('(');
    if (open == std::string::npos || open == 0) return trimmed;
    int found = AnyFormatClass(ToLowerCopy(TrimWhitespace(trimmed.substr(open + 1, trimmed.size() - open - 2))));
    if (found == kNoClass) return trimmed;
    fmt = found;
    return TrimWhitespace(trimmed.substr(0, open));
}

// A last name part after ' ', '_' or '-' naming the class already known (or
// mono when none is): cut from the name.
bool StripFormatSuffix(std::string& name, int& fmt) {
    size_t cut = name.find_last_of(" _-");
    if (cut == std::string::npos || cut == 0 || cut + 1 >= name.size()) return false;
    int found = AnyFormatClass(ToLowerCopy(name.substr(cut + 1)));
    if (found == kNoClass || found != (fmt == kNoClass ? 0 : fmt)) return false;
    std::string rest = TrimWhitespace(name.substr(0, cut));
    TrimTrailing(rest, " _-");
    if (rest.empty()) return false;
    name = rest;
    if (fmt == kNoClass) fmt = 0;
    return true;
}

// "Amb.Ls" is channel 4 of "Amb"; trailing numbers go too ("FX 2" is "FX").
std::string StripChannelSuffix(const std::string& name, int& channel) {
    std::string lowered = ToLowerCopy(name);
    std::string rest = name;
    for (size_t i = 0; i < std::size(kChannelSuffixes); ++i) {
        std::string_view suffix = kChannelSuffixes[i];
        if (lowered.size() > suffix.size() && lowered.ends_with(suffix)) {
            channel = static_cast<int>(i);
            rest.resize(rest.size() - suffix.size());
            break;
        }
    }
    TrimTrailing(rest, "0123456789");
    TrimTrailing(rest, " _-.");
    rest = TrimWhitespace(rest);
    return rest.empty() ? name : rest;
}

// "FX 2 Lo": the words after the last one ending in a digit are the label.
void SplitLabel(TrackRecord& record) {
    const std::string& name = record.name;
    size_t end = name.size();
    while (end > 0) {
        size_t start = name.rfind(' ', end - 1);
        start = start == std::string::npos ? 0 : start + 1;
        if (start < end && std::isdigit(static_cast<unsigned char>(name[end - 1]))) {
            if (end < name.size()) {
                record.label = TrimWhitespace(name.substr(end));
                record.name = TrimWhitespace(name.substr(0, end));
            }
            return;
        }
        if (start == 0) return;
        end = start - 1;
    }
}

TrackRecord ReadRecord(const std::string& rawName, const std::string& formatText) {
    TrackRecord r;
    std::string name = StripFormatInParentheses(rawName, r.fmt);
    if (r.fmt == kNoClass)
        r.fmt = SlotFormatFromName(ToLowerCopy(formatText));  // a plain list's column names slot formats only
    if (!StripFormatSuffix(name, r.fmt)) name = StripChannelSuffix(name, r.channel);
    r.name = name;
    SplitLabel(r);
    return r;
}

BusSlot MakeSlot(int count, int fmt, std::string_view label) {
    BusSlot slot;
    slot.n = count;
    slot.fmt = fmt;
    SetFixedText(slot.label, label);
    return slot;
}

// One bus from consecutive records of one name.
ImportedBus MakeBus(const std::vector<TrackRecord>& records, size_t first, size_t end) {
    ImportedBus bus;
    bus.name = records[first].name;
    const int size = static_cast<int>(end - first);
    const TrackRecord& lead = records[first];
    if (lead.fmt == kNoClass && lead.channel >= 0) {
        // Multi-mono channels: the distance to the next same channel is the width.
        int width = size;
        for (size_t i = first + 1; i < end; ++i)
            if (records[i].channel == lead.channel) {
                width = static_cast<int>(i - first);
                break;
            }
        int fmt = 0, count = size;
        if (width == 2 && size % 2 == 0) fmt = 1, count = size / 2;
        if (width == 6 && size % 6 == 0) fmt = 2, count = size / 6;
        if (width == 8 && size % 8 == 0) fmt = 3, count = size / 8;
        bus.slots.push_back(MakeSlot(count < 1 ? 1 : count, fmt, ""));
        return bus;
    }
    for (size_t i = first; i < end;) {
        const int fmt = records[i].fmt == kNoClass ? 0 : records[i].fmt;
        size_t j = i + 1;
        while (j < end && (records[j].fmt == kNoClass ? 0 : records[j].fmt) == fmt && records[j].label == records[i].label) ++j;
        if (bus.slots.size() < kMaxBusSlots) bus.slots.push_back(MakeSlot(static_cast<int>(j - i), fmt, records[i].label));
        i = j;
    }
    return bus;
}

}  // namespace

std::vector<ImportedBus> ParseProToolsTrackList(const std::vector<std::string>& lines, bool& found) {
    size_t start = 0, end = lines.size();
    bool listing = false;
    for (size_t i = 0; i < lines.size(); ++i) {
        const std::string letters = LettersUpper(lines[i]);
        if (letters == "TRACKLISTING") {
            start = i + 1;
            end = lines.size();
            listing = true;
        } else if (listing && end == lines.size() && (letters == "MARKERSLISTING" || letters == "PLUGINSLISTING")) {
            end = i;
        }
    }
    // A session-info text names its tracks only in its track listing: one
    // without a listing, or with an empty one, has none (its header lines
    // are no track names).
    bool sessionInfo = listing;
    for (size_t i = 0; i < lines.size() && !sessionInfo; ++i) sessionInfo = IsSessionNameLine(lines[i]);
    for (size_t i = start; i < end && !sessionInfo; ++i) sessionInfo = MatchTrackNameKey(lines[i]) != std::string_view::npos;
    if (!sessionInfo) start = 0, end = lines.size();

    std::vector<TrackRecord> records;
    for (size_t i = start; i < end; ++i) {
        const std::string& line = lines[i];
        std::string name, formatText;
        if (sessionInfo) {
            size_t value = MatchTrackNameKey(line);
            if (value == std::string_view::npos) continue;
            name = TrimWhitespace(std::string_view(line).substr(value));
        } else {
            size_t tab = line.find('\t');
            name = TrimWhitespace(std::string_view(line).substr(0, tab));
            if (tab != std::string::npos) formatText = TrimWhitespace(std::string_view(line).substr(tab + 1));
        }
        if (name.empty() || (!sessionInfo && name.front() == '#')) continue;
        records.push_back(ReadRecord(name, formatText));
    }

    std::vector<ImportedBus> busses;
    for (size_t i = 0; i < records.size();) {
        size_t j = i + 1;
        while (j < records.size() && records[j].name == records[i].name) ++j;
        busses.push_back(MakeBus(records, i, j));
        i = j;
    }
    found = !busses.empty();
    return busses;
}
