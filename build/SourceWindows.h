#pragma once
// Describing the sounding part of a source for joining pieces of it: the
// silence trimming that finds that part, and the row of overlapping analysis
// windows (level, brightness, high share, crossing rate) over it. These forms
// read decoded float buffers; the engine's paged forms read pages and share
// every rule below with them.
#include <cstdint>
#include <exception>
#include <functional>
#include <memory>
#include <mutex>
#include <vector>

#include "library/AnalysisCache.h"

constexpr double kTrimWindowSeconds = 0.05;
constexpr int32_t kTrimMinWindow = 256;
constexpr float kTrimThresholdShare = 0.7f;
constexpr int kTrimRunWindows = 3;
constexpr double kTrimMinSoundingSeconds = 0.5;
constexpr double kTrimSilentLevel = 1e-8;

constexpr double kWindowHopSeconds = 0.05;
constexpr int32_t kWindowMinHop = 64;
constexpr int32_t kWindowHops = 4;             // a window spans this many hops
constexpr int32_t kWindowFftSize = 512;
constexpr int32_t kWindowsPerThread = 256;     // no extra thread for fewer windows

// Window length of the silence trimming at rate.
int32_t TrimWindowLength(int rate);
// RMS of count samples (0 for none).
double WindowRms(const float* samples, int64_t count);
// The sounding part [start, end) of length samples from the RMS of each
// trimming window: all of them when silent, too short or without a clear level.
void TrimFromLevels(const std::vector<double>& levels, int32_t window, int64_t length, int rate, int64_t& start,
                    int64_t& end);
// The sounding part of samples (channel 0 of a decoded source).
void TrimSilence(const std::vector<float>& samples, int rate, int64_t& start, int64_t& end);

// How the row over [start, end) is laid out: window i starts at start + i x hop.
struct WindowRowLayout {
    int64_t start = 0;
    int64_t end = 0;
    int32_t hop = 0;
    int32_t window = 0;
    int32_t count = 0;
};
WindowRowLayout LayOutWindowRow(int rate, int64_t start, int64_t end);
// Samples window i covers (the last ones may be cut by the end).
int32_t WindowSampleCount(const WindowRowLayout& layout, int32_t i);

// The 512-point spectrum a slice measures brightness with; made once per slice.
struct WindowSpectrum {
    WindowSpectrum();
    ~WindowSpectrum();
    WindowSpectrum(const WindowSpectrum&) = delete;
    WindowSpectrum& operator=(const WindowSpectrum&) = delete;
    bool ready() const { return plan != nullptr; }
    void* plan = nullptr;
    std::vector<float> block;
    std::vector<float> bins;  // interleaved complex
};

// Features of one window of m samples starting at position, before the row's
// normalisation. spectrum may be null (crossings stand in for brightness).
WindowFeatures MeasureWindowSamples(const float* samples, int32_t m, int32_t position, WindowSpectrum* spectrum);
// Divides level and crossings by their largest values over the row.
void NormaliseWindowRow(std::vector<WindowFeatures>& rows);

// Threads for a row of n windows: the analysis workers, none beyond the first
// unless each gets kWindowsPerThread windows.
int WindowThreadCount(int32_t windows);

// The first exception of any slice, kept until every thread has joined.
struct SliceFailure {
    std::mutex mutex;
    std::exception_ptr first;
};
// Runs one slice, keeping its exception in failure.
void RunSliceGuarded(const std::function<void(int32_t, int32_t)>& slice, int32_t first, int32_t last,
                     SliceFailure& failure);
// Splits [0, n) into threads slices: slice 0 on the calling thread, the others
// on threads of their own (or here when one cannot start); joins them all and
// rethrows the first exception.
void RunWindowSlices(int32_t n, int threads, const std::function<void(int32_t, int32_t)>& slice);

// Measures rows first .. last - 1 of the row laid out over samples.
void MeasureWindowFeatures(const std::vector<float>& samples, const WindowRowLayout& layout,
                           std::vector<WindowFeatures>& rows, int32_t first, int32_t last);
// The window row over [start, end) of samples.
void AnalyseSourceWindows(const std::vector<float>& samples, int rate, int64_t start, int64_t end, int32_t& hop,
                          int32_t& window, std::vector<WindowFeatures>& rows);

namespace detail {
// AnalyseSourceWindows on a given number of threads.
void AnalyseSourceWindowsOn(int threads, const std::vector<float>& samples, int rate, int64_t start, int64_t end,
                            int32_t& hop, int32_t& window, std::vector<WindowFeatures>& rows);
}  // namespace detail
