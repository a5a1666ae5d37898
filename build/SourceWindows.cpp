/*
 * Finds the sounding part of a decoded sound and describes a range of samples as a row of
 * overlapping windows. Trimming turns the samples into RMS levels and derives both bounds from
 * those levels alone. The row is built in a fixed order: lay out the windows, size the rows,
 * measure them in slices on one or more threads, then normalise, which needs the largest values of
 * the finished row. Slices share samples and layout for reading and write separate rows, so the
 * lock guards nothing but the record of a failure.
 */
#include "build/SourceWindows.h"

#include <algorithm>
#include <cmath>
#include <thread>

#include <kiss_fftr.h>

#include "core/ThreadGuards.h"

namespace {

constexpr int32_t kSpectrumBins = kWindowFftSize / 2;
constexpr float kLowPassStep = 0.05f;
// Brightness or high share of a window with too little energy to divide by: the middle of their
// 0..1 range.
constexpr double kUndefinedShare = 0.5;
constexpr double kCrossingsBrightness = 5.0;
constexpr double kNormaliseFloor = 1e-12;

// Zero counts as positive, so digital silence has no crossings and a step from 0 up to a positive
// sample is not one.
bool NonNegative(float v) { return v >= 0.0f; }

}  // namespace

// 2400 samples at 48 kHz; the floor of 256 takes over below 5120 Hz.
int32_t TrimWindowLength(int rate) {
    return std::max(kTrimMinWindow, static_cast<int32_t>(kTrimWindowSeconds * rate));
}

double WindowRms(const float* samples, int64_t count) {
    if (count <= 0) return 0.0;
    double sum = 0.0;
    for (int64_t i = 0; i < count; ++i) sum += static_cast<double>(samples[i]) * samples[i];
    return std::sqrt(sum / static_cast<double>(count));
}

void TrimFromLevels(const std::vector<double>& levels, int32_t window, int64_t length, int rate, int64_t& start,
                    int64_t& end) {
    start = 0;
    end = length;
    const int64_t n = static_cast<int64_t>(levels.size());
    const double largest = n > 0 ? *std::max_element(levels.begin(), levels.end()) : 0.0;
    // Must precede the division by largest. Empty levels leave here too, with the whole length
    // kept.
    if (largest <= kTrimSilentLevel) return;
    // The typical level of the middle three fifths, robust to a loud attack or tail.
    std::vector<double> middle;
    // Of 10 windows these are 2 to 7. A single window gives an empty range, and the bounds stay at
    // the whole length.
    for (int64_t i = n / 5; i < 4 * n / 5; ++i) middle.push_back(levels[i] / largest);
    if (middle.empty()) return;
    std::sort(middle.begin(), middle.end());
    // A median of 0.6 of the largest level puts the threshold at 0.42. An even count takes the
    // upper of the two middle values.
    const double threshold = kTrimThresholdShare * middle[middle.size() / 2];
    auto sounding = [&](int64_t i) { return levels[i] / largest >= threshold; };

    int64_t first = 0;
    // A lone loud window before the sound cannot set the start, since three in a row are needed.
    // The run is recognised at its last window, hence the step back: windows 4, 5 and 6 give 4 x
    // window. Without a run, first stays 0.
    for (int64_t i = 0, run = 0; i < n; ++i) {
        run = sounding(i) ? run + 1 : 0;
        if (run == kTrimRunWindows) {
            first = (i - kTrimRunWindows + 1) * window;
            break;
        }
    }
    int64_t last = length;
    // Going backwards, i is the earliest window of the run, so the end lies three windows on:
    // windows 4, 5 and 6 give 7 x window.
    for (int64_t i = n - 1, run = 0; i >= 0; --i) {
        run = sounding(i) ? run + 1 : 0;
        if (run == kTrimRunWindows) {
            last = std::min(length, (i + kTrimRunWindows) * window);
            break;
        }
    }
    // Bounds less than half a second apart are dropped, and start and end keep the whole length
    // set at the top.
    if (last - first < static_cast<int64_t>(kTrimMinSoundingSeconds * rate)) return;
    start = first;
    end = last;
}

void TrimSilence(const std::vector<float>& samples, int rate, int64_t& start, int64_t& end) {
    const int64_t length = static_cast<int64_t>(samples.size());
    const int32_t w = TrimWindowLength(rate);
    // Samples after the last whole window get no level. A sound shorter than one window gets a
    // single level over what it has, which is 0 for an empty one.
    const int64_t n = std::max<int64_t>(1, length / w);
    std::vector<double> levels(n);
    for (int64_t i = 0; i < n; ++i) {
        const int64_t from = i * w;
        levels[i] = WindowRms(samples.data() + std::min(from, length), std::min(length, from + w) - from);
    }
    TrimFromLevels(levels, w, length, rate, start, end);
}

WindowRowLayout LayOutWindowRow(int rate, int64_t start, int64_t end) {
    WindowRowLayout layout;
    layout.start = start;
    // A reversed range becomes an empty one, so the length below cannot be negative.
    layout.end = std::max(start, end);
    const int64_t length = layout.end - start;
    layout.hop = std::max(kWindowMinHop, static_cast<int32_t>(rate * kWindowHopSeconds));
    layout.window = static_cast<int32_t>(std::min<int64_t>(int64_t(kWindowHops) * layout.hop, length));
    // One second at 48 kHz has hop 2400 and window 9600, so (48000 - 9600) / 2400 + 1 = 17
    // windows. A remainder shorter than a hop is left out; a range shorter than four hops gives
    // one window of its own length, even of 0 samples.
    layout.count = static_cast<int32_t>(std::max<int64_t>(1, (length - layout.window) / layout.hop + 1));
    return layout;
}

int32_t WindowSampleCount(const WindowRowLayout& layout, int32_t i) {
    const int64_t position = layout.start + int64_t(i) * layout.hop;
    return static_cast<int32_t>(std::max<int64_t>(0, std::min(layout.end, position + layout.window) - position));
}

// A real transform of 512 points yields 257 complex bins, so bins holds 514 floats. The plan
// includes working memory that kiss_fftr writes to, so two threads must not share one.
WindowSpectrum::WindowSpectrum() : block(kWindowFftSize), bins(2 * (kSpectrumBins + 1)) {
    plan = kiss_fftr_alloc(kWindowFftSize, 0, nullptr, nullptr);
}

WindowSpectrum::~WindowSpectrum() {
    if (plan) kiss_fftr_free(static_cast<kiss_fftr_cfg>(plan));
}

WindowFeatures MeasureWindowSamples(const float* x, int32_t m, int32_t position, WindowSpectrum* spectrum) {
    WindowFeatures f;
    f.position = position;
    double squares = 0.0;
    for (int32_t k = 0; k < m; ++k) squares += static_cast<double>(x[k]) * x[k];
    f.level = static_cast<float>(std::sqrt(squares / std::max(1, m)));

    int32_t changes = 0;
    for (int32_t k = 1; k < m; ++k) changes += NonNegative(x[k]) != NonNegative(x[k - 1]);
    const double crossings = static_cast<double>(changes) / std::max(1, m - 1);
    f.crossings = static_cast<float>(crossings);

    if (spectrum && spectrum->ready() && m >= kWindowFftSize) {
        // The middle 512 samples stand for the whole window: of 9600 samples, 4544 to 5055.
        const float* from = x + (m - kWindowFftSize) / 2;
        for (int32_t k = 0; k < kWindowFftSize; ++k) {
            const double hann = 0.5 - 0.5 * std::cos(2.0 * M_PI * k / (kWindowFftSize - 1));
            spectrum->block[k] = static_cast<float>(from[k] * hann);
        }
        auto* bins = reinterpret_cast<kiss_fft_cpx*>(spectrum->bins.data());
        kiss_fftr(static_cast<kiss_fftr_cfg>(spectrum->plan), spectrum->block.data(), bins);
        double weighted = 0.0, total = 0.0;
        // The mean bin, weighted by magnitude, as a share of the highest bin: a mean of 64 gives
        // 64 / 256 = 0.25. Bin 0, the constant part, stays out of both sums.
        for (int32_t k = 1; k <= kSpectrumBins; ++k) {
            const double magnitude = std::hypot(static_cast<double>(bins[k].r), static_cast<double>(bins[k].i));
            weighted += k * magnitude;
            total += magnitude;
        }
        f.brightness = total <= kNormaliseFloor
                           ? static_cast<float>(kUndefinedShare)
                           : static_cast<float>(std::clamp(weighted / (kSpectrumBins * total), 0.0, 1.0));
    } else {
        // A crossing rate of 0.1 gives 0.5, and 0.2 or more gives 1.
        f.brightness = m <= 0 ? static_cast<float>(kUndefinedShare)
                              : static_cast<float>(std::clamp(kCrossingsBrightness * crossings, 0.0, 1.0));
    }

    double low = 0.0, high = 0.0;
    // Starting at the first sample instead of 0 keeps a constant offset from counting as high
    // energy while the filter settles.
    float lp = m > 0 ? x[0] : 0.0f;
    for (int32_t k = 0; k < m; ++k) {
        lp += kLowPassStep * (x[k] - lp);
        low += static_cast<double>(lp) * lp;
        high += static_cast<double>(x[k] - lp) * (x[k] - lp);
    }
    f.highShare = high + low <= kNormaliseFloor ? static_cast<float>(kUndefinedShare)
                                                : static_cast<float>(high / (high + low));
    return f;
}

// Needs the complete row: run per slice, it would scale each slice to its own maximum. Brightness
// and high share already lie in 0..1 and are left alone.
void NormaliseWindowRow(std::vector<WindowFeatures>& rows) {
    float level = 0.0f, crossings = 0.0f;
    for (const WindowFeatures& f : rows) {
        level = std::max(level, f.level);
        crossings = std::max(crossings, f.crossings);
    }
    const double levelDivisor = std::max<double>(kNormaliseFloor, level);
    const double crossingsDivisor = std::max<double>(kNormaliseFloor, crossings);
    for (WindowFeatures& f : rows) {
        f.level = static_cast<float>(f.level / levelDivisor);
        f.crossings = static_cast<float>(f.crossings / crossingsDivisor);
    }
}

int WindowThreadCount(int32_t windows) {
    // 600 windows allow at most 2 threads; fewer than 256 divide to 0, which is raised to 1.
    return std::max(1, std::min(AnalysisWorkerCount(), windows / kWindowsPerThread));
}

// An exception that leaves a std::thread's function ends the program, so it is stored here for the
// calling thread to rethrow.
void RunSliceGuarded(const std::function<void(int32_t, int32_t)>& slice, int32_t first, int32_t last,
                     SliceFailure& failure) {
    try {
        slice(first, last);
    } catch (...) {
        std::lock_guard<std::mutex> lock(failure.mutex);
        if (!failure.first) failure.first = std::current_exception();
    }
}

void RunWindowSlices(int32_t n, int threads, const std::function<void(int32_t, int32_t)>& slice) {
    if (threads <= 1) {
        slice(0, n);
        return;
    }
    // Rounded up so that the slices cover all of n. 5 windows on 4 threads give 0..1, 2..3 and 4;
    // the fourth slice would start at 6 and is skipped.
    const int32_t size = (n + threads - 1) / threads;
    SliceFailure failure;
    std::vector<std::thread> started;
    std::vector<std::pair<int32_t, int32_t>> here;  // slices no thread could take
    for (int i = 1; i < threads; ++i) {
        const int32_t first = i * size;
        const int32_t last = std::min(n, first + size);
        if (first >= last) continue;
        try {
            started.emplace_back(RunSliceGuarded, std::cref(slice), first, last, std::ref(failure));
        } catch (const std::system_error&) {
            here.emplace_back(first, last);
        }
    }
    // Guarded on the calling thread too: an exception escaping here would destroy threads not yet
    // joined, which ends the program, while their slices still use failure on this stack frame.
    RunSliceGuarded(slice, 0, std::min(n, size), failure);
    for (const auto& [first, last] : here) RunSliceGuarded(slice, first, last, failure);
    for (std::thread& t : started) t.join();
    if (failure.first) std::rethrow_exception(failure.first);
}

void MeasureWindowFeatures(const std::vector<float>& samples, const WindowRowLayout& layout,
                           std::vector<WindowFeatures>& rows, int32_t first, int32_t last) {
    WindowSpectrum spectrum;
    for (int32_t i = first; i < last; ++i) {
        const int64_t position = layout.start + int64_t(i) * layout.hop;
        rows[i] = MeasureWindowSamples(samples.data() + position, WindowSampleCount(layout, i),
                                       static_cast<int32_t>(position), &spectrum);
    }
}

namespace detail {
void AnalyseSourceWindowsOn(int threads, const std::vector<float>& samples, int rate, int64_t start, int64_t end,
                            int32_t& hop, int32_t& window, std::vector<WindowFeatures>& rows) {
    const int64_t size = static_cast<int64_t>(samples.size());
    // Measuring does not check its sample pointers, so the bounds are clamped to the buffer first.
    const WindowRowLayout layout = LayOutWindowRow(rate, std::clamp<int64_t>(start, 0, size),
                                                   std::clamp<int64_t>(end, 0, size));
    hop = layout.hop;
    window = layout.window;
    // Sized before any slice starts, because the threads write straight into their own elements
    // and a later resize would move them.
    rows.assign(layout.count, WindowFeatures{});
    RunWindowSlices(layout.count, threads, [&](int32_t first, int32_t last) {
        MeasureWindowFeatures(samples, layout, rows, first, last);
    });
    NormaliseWindowRow(rows);
}
}  // namespace detail

void AnalyseSourceWindows(const std::vector<float>& samples, int rate, int64_t start, int64_t end, int32_t& hop,
                          int32_t& window, std::vector<WindowFeatures>& rows) {
    // Serves the thread count alone; the row is laid out again from clamped bounds. A count too
    // high for the clamped row does no harm, as empty slices are skipped.
    const WindowRowLayout layout = LayOutWindowRow(rate, start, end);
    detail::AnalyseSourceWindowsOn(WindowThreadCount(layout.count), samples, rate, start, end, hop, window, rows);
}
