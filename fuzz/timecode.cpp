// Typed timecode text and marker times, at every kind of rate.
#include "core/MarkerImport.h"
#include "core/Timecode.h"
#include "fuzz/FuzzHarness.h"

namespace {

// The first input byte picks one of these rates and the drop-frame flag; the remaining text goes
// through both the timecode parser and the marker time parser, and accepted results are formatted
// and converted.
constexpr double kRates[] = {23.976, 24.0, 25.0, 29.97, 30.0, 48.0, 50.0, 59.94, 60.0, 0.0};
constexpr int kRateCount = sizeof kRates / sizeof kRates[0];

} // namespace

TL_FUZZ_HARNESS(timecode) {
    if (size < 1) return 0;
    // The drop bit also counts in the remainder: 0x83 is 131, which picks index 1, so 24.0 with
    // drop set.
    const double fps = kRates[data[0] % kRateCount];
    const bool drop = (data[0] & 0x80) != 0;
    std::string text(reinterpret_cast<const char*>(data + 1), size - 1);

    TimecodeRate rate = MakeTimecodeRate(fps, drop);
    int64_t frames = 0;
    bool dropSeen = false;
    if (ParseTimecodeText(text.c_str(), rate, &frames, &dropSeen)) {
        char buffer[64];
        FormatTimecode(frames, rate, buffer, sizeof buffer);
        (void)FormatTimecodeText(frames, rate.fps, rate.dropFrame);
        (void)FramesToSeconds(frames, rate);
    }
    const double seconds = ParseMarkerTime(static_cast<float>(fps), text);
    if (seconds >= 0.0) {
        char buffer[64];
        FormatSecondsAsTimecode(seconds, fps, drop, buffer, sizeof buffer);
        (void)SecondsToFrames(seconds, rate);
    }
    return 0;
}
