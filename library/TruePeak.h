// True peak of float channels: each channel interpolated at four times its
// rate (three points between every two samples besides the samples
// themselves), the largest magnitude over all of them. Fed in blocks of any
// size with the same result. Pure functions, safe on any thread.
#pragma once

#include <cstdint>
#include <vector>

inline constexpr int kTruePeakOversampling = 4;
// Samples either side of the point the interpolator reads.
inline constexpr int kTruePeakHalfTaps = 16;

struct TruePeakMeter {
    struct Channel {
        std::vector<float> history;  // the last 2 * kTruePeakHalfTaps samples, oldest first
        std::vector<float> work;     // history followed by the current block
        int64_t fed = 0;
    };
    std::vector<Channel> channels;
    float peak = 0.0f;  // linear
};

void BeginTruePeak(TruePeakMeter& meter, int channelCount);
// Feeds the next count samples of channel c, read every stride-th.
void AddTruePeak(TruePeakMeter& meter, int c, const float* samples, int64_t stride, int64_t count);
// The linear true peak of all that was fed, the last samples' interpolations
// included (the channels are taken to end in silence).
float FinishTruePeak(const TruePeakMeter& meter);

// A linear peak in dB (dBTP for a true peak); -inf's stand-in -200 for 0.
float PeakDecibels(float linear);
