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

// An M2 line: the reel it names and the source frame its last timecode gives.
struct EdlSpeedMark {
    std::string reel;
    int64_t frame = 0;
};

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

void MarkSpeedChanges(std::vector<EdlEvent>& events, const std::vector<EdlSpeedMark>& marks) {
    for (EdlEvent& e : events) {
        if (e.sourceOut - e.sourceIn != e.recordOut - e.recordIn) e.speedChanged = true;
        for (const EdlSpeedMark& m : marks)
            if (m.reel == e.reel && m.frame >= e.sourceIn && m.frame <= e.sourceOut) e.speedChanged = true;
    }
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
    std::vector<EdlSpeedMark> marks;
    // Index of the event a "FROM CLIP NAME:" comment names; -1 for none.
    ptrdiff_t lastEvent = -1;
    // Old Mac exports end lines with a lone CR: every line end counts.
    for (std::string_view raw : SplitTextLines(text)) {
        const std::string line = TrimWhitespace(raw);
        if (line.empty()) continue;
        if (EqualsIgnoreCaseAscii(std::string_view(line).substr(0, 6), "TITLE:") ||
            EqualsIgnoreCaseAscii(std::string_view(line).substr(0, 4), "FCM:"))
            continue;
        if (line[0] == '*') {
            const size_t at = FindNoCase(line, kClipNameKeyword);
            if (line.size() >= kMinClipNameCommentLength && at != std::string::npos && lastEvent >= 0)
                list.events[static_cast<size_t>(lastEvent)].clipName =
                    ToUpperText(TrimWhitespace(std::string_view(line).substr(at + kClipNameKeyword.size())));
            continue;
        }
        const std::vector<std::string_view> tokens = SplitAtWhitespace(line);
        if (EqualsIgnoreCaseAscii(tokens[0], "M2")) {
            int64_t frame = 0;
            if (tokens.size() >= kMinSpeedMarkTokens && IsTimecodeToken(tokens.back()) &&
                ParseTimecodeToken(tokens.back(), fps, frame))
                marks.push_back({ToUpperText(tokens[1]), frame});
            continue;
        }
        const size_t n = tokens.size();
        if (!IsDigitAscii(tokens[0][0]) || n < kMinEventTokens) continue;
        if (!std::all_of(tokens.end() - 4, tokens.end(), IsTimecodeToken)) continue;
        lastEvent = -1;
        if (!IsPictureTrack(ToUpperText(tokens[2]))) continue;
        EdlEvent event;
        if (!ReadEdlEventLine(tokens, fps, event)) continue;
        list.events.push_back(std::move(event));
        lastEvent = static_cast<ptrdiff_t>(list.events.size()) - 1;
    }
    MarkSpeedChanges(list.events, marks);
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
