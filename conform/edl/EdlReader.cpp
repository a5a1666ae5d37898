#include "conform/edl/EdlReader.h"

#include <algorithm>
#include <utility>

#include "core/TextEncoding.h"
#include "core/Timecode.h"
#include "core/TextUtil.h"

namespace {

constexpr size_t kTimecodeTokenLength = 11;
// "* FROM CLIP NAME: x" needs at least this many bytes to name anything.
constexpr size_t kMinClipNameCommentLength = 15;
constexpr std::string_view kClipNameKeyword = "FROM CLIP NAME:";
// Event number, reel, track and the four timecodes.
constexpr size_t kMinEventTokens = 7;
constexpr size_t kMinSpeedMarkTokens = 4;

bool IsEdlTimecodeSeparator(char c) { return c == ':' || c == ';' || c == '.' || c == ','; }

// The track field of a picture event: any V (V, AA/V, V2) or exactly "B".
bool IsPictureTrack(std::string_view track) {
    return track.find('V') != std::string_view::npos || track == "B";
}

bool ReadEdlEventLine(const std::vector<std::string_view>& tokens, int32_t fps, EdlEvent& event) {
    const size_t n = tokens.size();
    int64_t frames[4] = {};
    for (size_t k = 0; k < 4; ++k)
        if (!ParseTimecodeToken(tokens[n - 4 + k], fps, frames[k])) return false;
    event = EdlEvent{};
    event.reel = ToUpperText(tokens[1]);
    event.sourceIn = frames[0];
    event.sourceOut = frames[1];
    event.recordIn = frames[2];
    event.recordOut = frames[3];
    return event.recordOut > event.recordIn;
}

// A source that does not span the record frame for frame plays at another speed.
void MarkUnequalLengths(std::vector<EdlEvent>& events) {
    for (EdlEvent& e : events)
        if (e.sourceOut - e.sourceIn != e.recordOut - e.recordIn) e.speedChanged = true;
}

// "TITLE:" and "FCM:" lines, in any letter case.
bool IsHeaderToken(std::string_view first) {
    return EqualsIgnoreCaseAscii(first.substr(0, 6), "TITLE:") || EqualsIgnoreCaseAscii(first.substr(0, 4), "FCM:");
}

} // namespace

bool IsTimecodeToken(std::string_view token) {
    if (token.size() != kTimecodeTokenLength) return false;
    for (size_t i = 0; i < token.size(); ++i) {
        const bool separator = i % 3 == 2;
        if (separator ? (i == 8 ? !IsEdlTimecodeSeparator(token[i]) : token[i] != ':') : !IsDigitAscii(token[i]))
            return false;
    }
    return true;
}

bool ParseTimecodeToken(std::string_view token, int32_t fps, int64_t& frames) {
    return ParseTimecodeFrames(std::string(token).c_str(), fps, &frames);
}

bool ParseEdl(std::string_view text, int32_t fps, EdlList& list, std::string& error) {
    list = EdlList{};
    // Index of the event a "FROM CLIP NAME:" comment names; -1 for none.
    ptrdiff_t lastEvent = -1;
    // The picture events of the event number read last (two for a dissolve):
    // an M2 line after them names one of them by its reel.
    std::string blockNumber;
    std::vector<size_t> blockEvents;
    // Old Mac exports end lines with a lone CR: every line end counts. Every
    // byte isspace accepts is a blank, so a line of form feeds is empty.
    for (std::string_view raw : SplitTextLines(text)) {
        const std::string_view line = TrimAsciiSpace(raw);
        const std::vector<std::string_view> tokens = SplitAtWhitespace(line);
        if (tokens.empty() || IsHeaderToken(tokens[0])) continue;
        if (line[0] == '*') {
            const size_t at = FindNoCase(line, kClipNameKeyword);
            if (line.size() >= kMinClipNameCommentLength && at != std::string::npos && lastEvent >= 0)
                list.events[static_cast<size_t>(lastEvent)].clipName =
                    ToUpperText(TrimAsciiSpace(line.substr(at + kClipNameKeyword.size())));
            continue;
        }
        if (EqualsIgnoreCaseAscii(tokens[0], "M2")) {
            if (tokens.size() < kMinSpeedMarkTokens || !IsTimecodeToken(tokens.back())) continue;
            const std::string reel = ToUpperText(tokens[1]);
            for (size_t i : blockEvents)
                if (list.events[i].reel == reel) list.events[i].speedChanged = true;
            continue;
        }
        const size_t n = tokens.size();
        if (!IsDigitAscii(tokens[0][0]) || n < kMinEventTokens) continue;
        if (!std::all_of(tokens.end() - 4, tokens.end(), IsTimecodeToken)) continue;
        lastEvent = -1;
        if (tokens[0] != blockNumber) {
            blockNumber = std::string(tokens[0]);
            blockEvents.clear();
        }
        if (!IsPictureTrack(ToUpperText(tokens[2]))) continue;
        EdlEvent event;
        if (!ReadEdlEventLine(tokens, fps, event)) continue;
        list.events.push_back(std::move(event));
        lastEvent = static_cast<ptrdiff_t>(list.events.size()) - 1;
        blockEvents.push_back(list.events.size() - 1);
    }
    MarkUnequalLengths(list.events);
    if (list.events.empty()) {
        error = kNoPictureEventsText;
        return false;
    }
    std::stable_sort(list.events.begin(), list.events.end(),
                     [](const EdlEvent& a, const EdlEvent& b) { return a.recordIn < b.recordIn; });
    list.firstRecordFrame = list.events.front().recordIn;
    list.lastRecordFrame = list.events.front().recordOut;
    for (const EdlEvent& e : list.events) list.lastRecordFrame = std::max(list.lastRecordFrame, e.recordOut);
    return true;
}
