/*
 * Converts between seconds, frame counts, audio samples and timecode labels. Frame counts are the
 * hub: times and typed labels become counts first, and text or samples are made from those.
 * Drop-frame skips label numbers, not pictures, so the skipped numbers are added when a count is
 * shown and taken off again when a label is read. Label arithmetic uses the whole rate; the
 * 1000/1001 factor enters only where seconds or samples are involved. The functions keep no state
 * between calls.
 */
#include "core/Timecode.h"

#include <cmath>
#include <cstdio>
#include <cstring>

namespace {

// Frames beyond this are clamped before rounding to an integer.
constexpr double kMaxFrameMagnitude = 4.0e18;

// A TimecodeRate filled in by hand may hold 0 or less; reading it as 1 keeps divisions by the
// result defined.
inline int64_t Fps(TimecodeRate rate) { return rate.fps < 1 ? 1 : rate.fps; }

// Drop-frame counting exists only at 29.97 and 59.94.
inline bool IsDropRate(int64_t fps) { return fps == 30 || fps == 60; }

// Labels skipped at the start of each non-tenth minute.
inline int64_t DropCount(int64_t fps) { return fps / 15; }

// Label count (as if no label were skipped) of a drop-frame frame count.
int64_t DropFrameLabels(int64_t frames, int64_t fps) {
    int64_t d = DropCount(fps);
    // Nine of every ten minutes skip labels, so at 30 a block is 18000 - 18 = 17982 frames.
    int64_t perTenMinutes = fps * 600 - 9 * d;
    int64_t perMinute = fps * 60;
    int64_t r = frames % perTenMinutes;
    int64_t labels = frames + 9 * d * (frames / perTenMinutes);
    // Minute 0 of a block has d more frames than each of the other nine, which the shift by d
    // absorbs. At 30, frame 1799 adds nothing and stays 00:00:59;29, while frame 1800 gives 1798 /
    // 1798 = 1 and becomes label 1802, 00:01:00;02.
    if (r >= d) labels += d * ((r - d) / (perMinute - d));
    return labels;
}

// The fields of the label that frames shows at rate, wrapped into one day.
struct DayLabel {
    int64_t hours, minutes, seconds, frames;
    bool drop;
};

DayLabel LabelInDay(int64_t frames, TimecodeRate rate) {
    const int64_t fps = Fps(rate);
    const bool drop = rate.dropFrame && IsDropRate(fps);
    // Of a day's 1440 minutes 144 are tenth minutes, leaving 1296 that skip labels: 2592000 - 2592
    // = 2589408 frames at 30.
    const int64_t day = fps * 86400 - (drop ? 1296 * DropCount(fps) : 0);
    // The remainder of a negative count is negative, so day is added before the second one; -1
    // becomes the last frame of the day.
    frames = (day + frames % day) % day;
    const int64_t labels = drop ? DropFrameLabels(frames, fps) : frames;
    return {labels / (fps * 3600), labels / (fps * 60) % 60, labels / fps % 60, labels % fps, drop};
}

// "hh:mm:ss:ff" is the shortest timecode text.
constexpr size_t kMinTimecodeTextLength = 11;

} // namespace

TimecodeRate MakeTimecodeRate(double fps, bool dropWanted) {
    // The negated comparison also catches NaN.
    if (!(fps > 0.0) || !std::isfinite(fps)) fps = kDefaultTimecodeFps;
    // Rates beyond any picture rate stay representable.
    double rounded = std::round(fps);
    if (rounded > 1.0e6) rounded = 1.0e6;
    TimecodeRate rate;
    rate.fps = rounded < 1.0 ? 1 : static_cast<int32_t>(rounded);
    // 29.97 lies 0.03 from 30 and 23.976 lies 0.024 from 24, so both count as NTSC; 25 does not.
    rate.ntsc = std::fabs(fps - rate.fps) > kNtscRateTolerance;
    rate.dropFrame = dropWanted && rate.ntsc && IsDropRate(rate.fps);
    return rate;
}

double FramesToSeconds(int64_t frames, TimecodeRate rate) {
    int64_t fps = Fps(rate);
    if (!rate.ntsc) return static_cast<double>(frames) / static_cast<double>(fps);
    // 128 bits hold the product for every int64_t count. 30000 frames at 29.97 give 30030000 /
    // 30000 = 1001 seconds.
    __int128 numerator = static_cast<__int128>(frames) * 1001;
    return static_cast<double>(numerator) / static_cast<double>(fps * 1000);
}

int64_t SecondsToFrames(double seconds, TimecodeRate rate) {
    if (!std::isfinite(seconds)) return 0;
    double fps = static_cast<double>(Fps(rate));
    double frames = rate.ntsc ? seconds * fps * 1000.0 / 1001.0 : seconds * fps;
    // llround has no dependable result for values outside its integer type, so both ends are
    // bounded first.
    if (frames > kMaxFrameMagnitude) frames = kMaxFrameMagnitude;
    if (frames < -kMaxFrameMagnitude) frames = -kMaxFrameMagnitude;
    return static_cast<int64_t>(std::llround(frames));
}

int64_t TimecodeToFrames(int32_t hours, int32_t minutes, int32_t seconds, int32_t frames, TimecodeRate rate) {
    int64_t fps = Fps(rate);
    int64_t totalMinutes = static_cast<int64_t>(hours) * 60 + minutes;
    int64_t result = (totalMinutes * 60 + seconds) * fps + frames;
    int64_t d = DropCount(fps);
    // Each minute except every tenth lacks d labels: 00:10:00;00 at 30 is 18000 - 2 * (10 - 1) =
    // 17982.
    if (rate.dropFrame && IsDropRate(fps)) result -= d * (totalMinutes - totalMinutes / 10);
    return result;
}

int FormatTimecode(int64_t frames, TimecodeRate rate, char* buffer, size_t size) {
    const DayLabel label = LabelInDay(frames, rate);
    return std::snprintf(buffer, size, "%02d:%02d:%02d%c%02d", static_cast<int>(label.hours),
                         static_cast<int>(label.minutes), static_cast<int>(label.seconds), label.drop ? ';' : ':',
                         static_cast<int>(label.frames));
}

double KeepTimecodeLabel(double seconds, TimecodeRate from, TimecodeRate to) {
    const DayLabel label = LabelInDay(SecondsToFrames(seconds, from), from);
    const int64_t nb = Fps(to);
    const bool dropTo = to.dropFrame && IsDropRate(nb);
    // Going from 30 to 24, frame 29 becomes 23 and does not spill into the next second.
    int64_t ff = label.frames > nb - 1 ? nb - 1 : label.frames;
    const int64_t db = DropCount(nb);
    // 00:01:00:00 at 25 becomes 00:01:00;02 at 29.97, frame 1800. Without this step the
    // subtraction would give 1798, which shows as 00:00:59;28.
    if (dropTo && db > 0 && label.seconds == 0 && label.minutes % 10 != 0 && ff < db) ff = db;
    const int64_t u = TimecodeToFrames(0, static_cast<int32_t>(label.hours * 60 + label.minutes),
                                       static_cast<int32_t>(label.seconds), static_cast<int32_t>(ff), to);
    return FramesToSeconds(u, to);
}

int FormatSecondsAsTimecode(double seconds, double fps, bool dropWanted, char* buffer, size_t size) {
    TimecodeRate rate = MakeTimecodeRate(fps, dropWanted);
    return FormatTimecode(SecondsToFrames(seconds, rate), rate, buffer, size);
}

std::string FormatTimecodeText(int64_t frames, int32_t fps, bool drop) {
    if (fps < 1 || frames < 0) return std::string();
    int64_t f = fps;
    // Drop-frame exists only at 30 and 60; elsewhere the request is ignored, separator included.
    drop = drop && IsDropRate(f);
    int64_t labels = drop ? DropFrameLabels(frames, f) : frames;
    char buffer[96];
    int n = std::snprintf(buffer, sizeof buffer, "%02lld:%02lld:%02lld%c%02lld",
                          static_cast<long long>(labels / (f * 3600)), static_cast<long long>(labels / (f * 60) % 60),
                          static_cast<long long>(labels / f % 60), drop ? ';' : ':',
                          static_cast<long long>(labels % f));
    return n > 0 ? std::string(buffer, static_cast<size_t>(n)) : std::string();
}

bool ParseTimecodeText(const char* text, TimecodeRate rate, int64_t* frames, bool* dropSeen) {
    if (!text) return false;
    int32_t fields[4] = {0, 0, 0, 0};
    int current = 0;
    bool digitInField = false;
    bool semicolon = false;
    for (const char* p = text; *p; ++p) {
        char c = *p;
        if (c >= '0' && c <= '9') {
            if (current >= 4) return false;
            int32_t v = fields[current] * 10 + (c - '0');
            // Checking after each digit keeps the multiplication by ten within int32_t however
            // long the text is.
            if (v > kMaxTimecodeField) return false;
            fields[current] = v;
            digitInField = true;
        } else if (c == ':' || c == ';' || c == '.') {
            if (!digitInField) return false;
            if (c == ';') semicolon = true;
            ++current;
            digitInField = false;
        } else if (c == ' ' || c == '\t' || c == '\n' || c == '\r') {
            // Blanks do not end a field: "1 2:00:00" has hour 12.
            continue;
        } else {
            return false;
        }
    }
    // A trailing separator opens no field, so "1:2:3:" counts three.
    int count = current + (digitInField ? 1 : 0);
    if (count < 3 || count > 4) return false;

    int64_t fps = Fps(rate);
    auto clamp = [](int64_t v, int64_t hi) { return v < 0 ? 0 : v > hi ? hi : v; };
    int64_t hours = clamp(fields[0], 23);
    int64_t minutes = clamp(fields[1], 59);
    int64_t seconds = clamp(fields[2], 59);
    // Three fields mean frame 0 of that second. Typed values past the range are clamped, not
    // refused: frame 30 at 24 reads as 23.
    int64_t f = count == 4 ? clamp(fields[3], fps - 1) : 0;
    int64_t totalMinutes = hours * 60 + minutes;
    int64_t d = DropCount(fps);
    bool drop = rate.dropFrame && IsDropRate(fps);
    // A label that drop-frame skips reads as the first label that exists.
    if (drop && seconds == 0 && totalMinutes % 10 != 0 && f < d) f = d;
    int64_t result = fps * (totalMinutes * 60 + seconds) + f;
    if (drop) result -= d * (totalMinutes - totalMinutes / 10);
    *frames = result;
    if (dropSeen) *dropSeen = semicolon;
    return true;
}

bool ParseTimecodeFrames(const char* text, int32_t fps, int64_t* frames, bool* dropFrame) {
    if (!text || fps < 1 || std::strlen(text) < kMinTimecodeTextLength) return false;
    int hours = 0, minutes = 0, seconds = 0, ff = 0;
    char separator = 0;
    // The separator before the frames may be any character here; it only decides drop-frame below.
    // Requiring 5 refuses a text without a frame field.
    if (std::sscanf(text, "%d:%d:%d%c%d", &hours, &minutes, &seconds, &separator, &ff) != 5) return false;
    if (hours < 0 || minutes < 0 || minutes > 59 || seconds < 0 || seconds > 59 || ff < 0 || ff >= fps) return false;
    TimecodeRate rate;
    rate.fps = fps;
    rate.dropFrame = (separator == ';' || separator == '.' || separator == ',') && IsDropRate(fps);
    rate.ntsc = rate.dropFrame;
    if (dropFrame) *dropFrame = rate.dropFrame;
    *frames = TimecodeToFrames(hours, minutes, seconds, ff, rate);
    return true;
}

int64_t FramesToSamples(int64_t frames, TimecodeRate rate, int64_t sampleRate) {
    constexpr int64_t kNtscNumerator = 1001;
    constexpr int64_t kNtscDenominator = 1000;
    const int64_t n = frames * (rate.ntsc ? kNtscNumerator : 1) * sampleRate;
    const int64_t d = int64_t(rate.fps) * (rate.ntsc ? kNtscDenominator : 1);
    if (d == 0) return 0;
    // Adding half the divisor rounds to nearest; the second branch mirrors this for negative
    // counts, because integer division cuts towards zero. One frame at 29.97 and 48000 Hz is
    // 48048000 / 30000 = 1601.6, so 1602.
    return n >= 0 ? (2 * n + d) / (2 * d) : (d - 2 * n) / (-2 * d);
}

TimecodeRate SessionTimecodeRate(float frameRate, bool dropFrame) {
    constexpr float kDefaultFrameRate = 24.0f;
    // The comparison is false for NaN as well, which therefore also gets the default.
    return MakeTimecodeRate(frameRate > 0.0f ? frameRate : kDefaultFrameRate, dropFrame);
}

int64_t SessionStartSamples(int32_t sampleRate, float frameRate, float startSeconds, bool dropFrame) {
    const TimecodeRate rate = SessionTimecodeRate(frameRate, dropFrame);
    // Rounding to frames comes before samples: 1.01 seconds at 24 fps and 48000 Hz is frame 24,
    // sample 48000, not 48480.
    return FramesToSamples(SecondsToFrames(startSeconds, rate), rate, sampleRate);
}
