#pragma once
// Seconds, frame counts and SMPTE timecode text, NTSC and drop-frame included.
#include <cstddef>
#include <cstdint>
#include <string>

struct TimecodeRate {
    int32_t fps = 24;       // whole rate used for labels (30 for 29.97)
    bool ntsc = false;      // true rate is fps * 1000/1001
    bool dropFrame = false; // only with ntsc at 30 or 60
};

// Rates that are not positive and finite fall back to this.
constexpr double kDefaultTimecodeFps = 24.0;
// A rate this far from its whole number is an NTSC rate.
constexpr double kNtscRateTolerance = 0.01;
// Largest value of one typed timecode field.
constexpr int32_t kMaxTimecodeField = 999999;

TimecodeRate MakeTimecodeRate(double fps, bool dropWanted);
double FramesToSeconds(int64_t frames, TimecodeRate rate);
int64_t SecondsToFrames(double seconds, TimecodeRate rate);
int64_t TimecodeToFrames(int32_t hours, int32_t minutes, int32_t seconds, int32_t frames, TimecodeRate rate);
// frames of rate on the sample clock, rounded half away from zero.
int64_t FramesToSamples(int64_t frames, TimecodeRate rate, int64_t sampleRate);
// The rate of a session's timecode: the picture's, or 24 fps without one.
TimecodeRate SessionTimecodeRate(float frameRate, bool dropFrame);
// A session's start timecode on the sample clock, on whole frames of
// SessionTimecodeRate so clips sit where the timecode says.
int64_t SessionStartSamples(int32_t sampleRate, float frameRate, float startSeconds, bool dropFrame);
// The sample a place on the timeline falls on, in single precision as layers
// keep their times: every delivered position (session clips, clip files'
// time references) is taken this way so they agree to the sample.
inline int64_t TimelineSample(float seconds, int32_t sampleRate) { return int64_t(seconds * float(sampleRate)); }
// "HH:MM:SS:FF" (";" before the frames at drop-frame), wrapped into one day.
int FormatTimecode(int64_t frames, TimecodeRate rate, char* buffer, size_t size);
int FormatSecondsAsTimecode(double seconds, double fps, bool dropWanted, char* buffer, size_t size);
// The time that shows at rate `to` the label "HH:MM:SS:FF" that `seconds`
// shows at rate `from`; frames past what `to` counts are clamped, and labels
// that drop-frame skips move to the first that exists.
double KeepTimecodeLabel(double seconds, TimecodeRate from, TimecodeRate to);
// No day wrap (hours may pass 23); empty for negative frames or fps < 1.
std::string FormatTimecodeText(int64_t frames, int32_t fps, bool drop);
// Three or four fields; true with the frame count. dropSeen tells whether a ";" was typed.
bool ParseTimecodeText(const char* text, TimecodeRate rate, int64_t* frames, bool* dropSeen = nullptr);
// "HH:MM:SS?FF" as the frame count at whole rate fps; drop-frame when "?" is
// ';', '.' or ',' and fps is 30 or 60. False, with frames and dropFrame
// untouched, when the text does not read or a field is out of range.
bool ParseTimecodeFrames(const char* text, int32_t fps, int64_t* frames, bool* dropFrame = nullptr);
