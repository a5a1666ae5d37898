#include "protools/ProToolsSessionInfo.h"

#include <cmath>
#include <map>
#include <string_view>
#include <unordered_map>

#include "core/CLocale.h"
#include "core/TextEncoding.h"
#include "core/TextUtil.h"

namespace {

constexpr double kSessionInfoDefaultFps = 24.0;
// Columns of a clip row: channel, event, clip name, start, end, duration
// (a seventh, the state, is not read).
constexpr size_t kClipRowFields = 6;
constexpr size_t kChannelField = 0, kEventField = 1, kClipNameField = 2, kStartField = 3, kEndField = 4,
                 kDurationField = 5;
// Beyond this a sample position no longer fits an int64.
constexpr double kMaxSamplePosition = 9.0e18;
constexpr std::string_view kCommentsKey = "COMMENTS:";
constexpr const char* kBarsBeatsNote =
    "%d clip(s) left out: their times are in Bars|Beats, which only the session's tempo map places - export the "
    "session info as text again with Timecode, Samples, Min:Secs or Feet+Frames times";

// The line's characters other than white space, upper-cased: Pro Tools spaces
// its section headers out ("T R A C K  L I S T I N G").
std::string CompactUpper(std::string_view line) {
    std::string out;
    for (char c : line)
        if (!IsSpaceAscii(c)) out += ToUpperAscii(c);
    return out;
}

int64_t LeadingInt(std::string_view text) {
    int64_t value = 0;
    ParseLeadingInteger(text, value);
    return value;
}

// Seconds at the session's sample rate; false when beyond any position.
bool ToSamples(double seconds, double sampleRate, int64_t* samples) {
    const double v = seconds * sampleRate;
    if (!std::isfinite(v) || std::fabs(v) > kMaxSamplePosition) return false;
    *samples = std::llround(v);
    return true;
}

// Where the reading of the track listing stands.
struct TrackListingState {
    bool inside = false;
    bool clipHeaderSeen = false;
    int32_t track = -1;                                 // none yet
    int64_t nextGroup = 1;                              // never reset: groups are unique in the session
    std::unordered_map<int64_t, int64_t> groupOfEvent;  // of the current track
    int barsBeatsRows = 0;                              // clip rows left out for their bars|beats times
};

// Where a row's time lies on the session's clock, in seconds; -1 when it
// does not read. A duration (position false) is a length, not a position.
double RowSeconds(std::string_view text, const ProToolsClock& clock, bool position, ProToolsTimeFormat* format) {
    double seconds = ProToolsTimeSeconds(text, clock, format);
    if (seconds < 0.0 || !position || *format == ProToolsTimeFormat::Timecode) return seconds;
    // The formats other than timecode count from the session's start.
    const double start = ProToolsSessionStartSeconds(clock);
    return start > 0.0 ? seconds + start : seconds;
}

void ReadClipRow(std::string_view line, const ProToolsClock& clock, TrackListingState& state,
                 AafImportSession& session) {
    const std::vector<std::string> fields = SplitTabFields(line);
    if (fields.size() < kClipRowFields) return;
    const std::string& channel = fields[kChannelField];
    const std::string& name = fields[kClipNameField];
    if (channel.empty() || !IsDigitAscii(channel[0]) || name.empty() || IsFadeClipName(name)) return;
    ProToolsTimeFormat format = ProToolsTimeFormat::Unreadable;
    const double start = RowSeconds(fields[kStartField], clock, true, &format);
    if (format == ProToolsTimeFormat::BarsBeats) ++state.barsBeatsRows;
    if (start < 0.0) return;
    const double end = RowSeconds(fields[kEndField], clock, true, &format);
    double length = end > start ? end - start : RowSeconds(fields[kDurationField], clock, false, &format);
    if (length < 0.0) length = 0.0;

    AafImportClip clip;
    if (!ToSamples(start, clock.sampleRate, &clip.timelineStart) || !ToSamples(length, clock.sampleRate, &clip.length))
        return;
    const int64_t event = LeadingInt(fields[kEventField]);
    auto [group, added] = state.groupOfEvent.try_emplace(event, state.nextGroup);
    if (added) ++state.nextGroup;
    clip.trackIndex = state.track;
    clip.trackName = session.trackNames[static_cast<size_t>(state.track)];
    clip.clipName = name;
    clip.sourceName = name;
    clip.editRate = clock.sampleRate;
    clip.channel = static_cast<int32_t>(LeadingInt(channel) - 1);
    clip.groupId = group->second;
    session.clips.push_back(std::move(clip));
}

}  // namespace

bool IsFadeClipName(std::string_view name) {
    return name.size() > 1 && name.front() == '(' && FindNoCase(name, "fade") != std::string_view::npos;
}

std::vector<std::string> SplitTabFields(std::string_view line) {
    std::vector<std::string> fields = SplitAtTabs(line);
    for (std::string& field : fields) field = TrimWhitespace(field);
    return fields;
}

bool ParseProToolsSessionInfo(const std::string& path, AafImportSession& session) {
    session.sourcePath = path;
    std::string text;
    if (!ReadTextFile(path, &text)) return false;

    ProToolsClock clock;
    clock.fps = kSessionInfoDefaultFps;
    TrackListingState state;
    bool nameSeen = false;
    std::string value;
    for (std::string_view line : SplitTextLines(text)) {
        if (SessionInfoField(line, "SESSION NAME:", &value)) {
            session.sessionName = value;
            nameSeen = true;
            continue;
        }
        if (ReadProToolsClockLine(line, clock)) continue;
        // Section headers never hold a tab; clip rows and track fields do, and
        // a comment is the user's text.
        if (line.find('\t') == std::string_view::npos && !line.starts_with(kCommentsKey)) {
            const std::string compact = CompactUpper(line);
            if (compact == "TRACKLISTING") {
                state.inside = true;
                continue;
            }
            if (ContainsText(compact, "LISTING") && !ContainsText(compact, "TRACK")) {
                state.inside = false;
                continue;
            }
        }
        if (!state.inside) continue;
        if (SessionInfoField(line, "TRACK NAME:", &value)) {
            state.groupOfEvent.clear();
            state.track = static_cast<int32_t>(session.trackNames.size());
            session.trackNames.push_back(value);
            state.clipHeaderSeen = false;
        } else if (line.starts_with("CHANNEL")) {
            state.clipHeaderSeen = true;
        } else if (state.clipHeaderSeen && state.track >= 0) {
            ReadClipRow(line, clock, state, session);
        }
    }

    const TimecodeRate rate = MakeTimecodeRate(clock.fps, clock.dropFrame);
    const double start = ProToolsSessionStartSeconds(clock);
    if (start >= 0.0) session.startSeconds = start;
    if (!nameSeen) return false;

    // A group with one row left is a mono clip, or one channel of a clip whose
    // other rows were dropped: no group, no channel.
    std::map<int64_t, int> rowsOfGroup;
    for (const AafImportClip& clip : session.clips)
        if (clip.groupId >= 0) ++rowsOfGroup[clip.groupId];
    for (AafImportClip& clip : session.clips) {
        if (clip.groupId >= 0 && rowsOfGroup[clip.groupId] == 1) {
            clip.groupId = -1;
            clip.channel = -1;
        }
    }
    // First, so that a text of no clips says why.
    if (state.barsBeatsRows > 0)
        session.notes.push_back(CLocale::FormatString(kBarsBeatsNote, state.barsBeatsRows));
    session.notes.push_back(CLocale::FormatString("session info: %d track(s), %d clip(s), %g fps%s",
                                                  static_cast<int>(session.trackNames.size()),
                                                  static_cast<int>(session.clips.size()), clock.fps,
                                                  rate.dropFrame ? " DF" : ""));
    return true;
}
