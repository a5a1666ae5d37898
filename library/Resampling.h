// Rate conversion. Two resamplers serve two jobs: `PolyphaseFilter` converts
// between two fixed integer rates (decoded sources to the engine rate) with a
// windowed-sinc filter designed for that pair and shared by all its users;
// the varispeed `KaiserSincTable` serves arbitrary, changing ratios. Scatter
// hits read the short Lanczos table.
//
// Kept in library/ because source opening converts rates below the engine.
#pragma once

#include <cmath>
#include <cstdint>
#include <vector>

struct PolyphaseFilter {
    int64_t num = 1;  // input rate / gcd
    int64_t den = 1;  // output rate / gcd; also the number of phases
    bool downsampling = false;
    double cutoff = 0.5;     // cycles per input sample
    double halfWidth = 8.0;  // input samples
    double beta = 0.0;       // Kaiser window parameter
    // The bands it was designed for, in Hz (0 for the 1:1 filter): flat to
    // passEdgeHz, at least kPolyphaseStopBandDb down from stopEdgeHz.
    double passEdgeHz = 0.0;
    double stopEdgeHz = 0.0;
    int32_t half = 8;        // taps on each side of the centre
    int32_t taps = 16;
    int32_t stride = 16;            // floats per phase row: taps rounded up to whole lanes
    bool tabulated = false;         // every phase precomputed
    // den rows of stride weights, zero past taps; row i serves output i
    // (modulo den), whose phase is i x num modulo den
    std::vector<float> phaseTaps;
    int32_t phaseFirst = 0;           // floats of phaseTaps before the first row
    std::vector<double> phaseSums;    // per row, the sum of its (float) weights
    std::vector<double> phaseScales;  // and 1 over it

    PolyphaseFilter() = default;
    PolyphaseFilter(int32_t inputRate, int32_t outputRate);

    // Fills `taps` weights for a fractional position in [0, 1); not normalised.
    void Kernel(double fraction, double* weights) const;

    // One output sample. `input` holds the input time line from frame
    // `firstInput` on; frames outside [0, inputCount) are missing and the
    // window is renormalised over the taps that remain.
    float Sample(const float* input, int64_t firstInput, int64_t inputCount, int64_t n) const;
    // Outputs [from, to) into out[0 .. to - from).
    void ProcessSpan(const float* input, int64_t firstInput, int64_t inputCount, int64_t from, int64_t to,
                     float* out) const;
    // Two channels on the same time line at once: each output as ProcessSpan
    // gives it, for about the cost of one channel and a half.
    void ProcessSpanStereo(const float* left, const float* right, int64_t firstInput, int64_t inputCount,
                           int64_t from, int64_t to, float* outLeft, float* outRight) const;
};

// The attenuation a rate-changing filter is designed for past its stop edge.
inline constexpr double kPolyphaseStopBandDb = 100.0;

// Rate pairs with more phases than this compute their weights per output.
inline constexpr int64_t kMaxTabulatedPhases = 4096;

// The shared filter of a rate pair, built on first request and kept for the
// whole process; the same pair always gives the same object. A rate of 0 or
// below gives the 1:1 filter.
const PolyphaseFilter* GetResamplerTables(int32_t inputRate, int32_t outputRate);

// The instruction set whose clone of the resampling loops runs on this
// processor ("avx512f", "avx2" or "default").
const char* ResamplerCodePath();

// Replaces `samples` by its conversion of exactly `length` outputs.
void ResampleInPlace(std::vector<float>& samples, int32_t length, const PolyphaseFilter& filter);
// Both channels of a pair at once, as each would be alone.
void ResampleInPlace(std::vector<float>& left, std::vector<float>& right, int32_t length,
                     const PolyphaseFilter& filter);

// Converts one channel of a source region read with `headFrames` before the
// wanted start and `bodyFrames` of the region itself (source-rate frames).
// With a filter the output holds input count x den / num frames; without one
// it is a copy. Either way it is padded with zeros to hold at least the head
// and body at the output rate (plus one frame with a filter).
void ResampleBuffer(const std::vector<float>& input, const PolyphaseFilter* filter, int64_t headFrames,
                    int64_t bodyFrames, std::vector<float>& out);

struct KaiserSincTable {
    static constexpr int32_t kStepsPerSample = 1024;
    static constexpr double kHalfWidth = 19.223966867992615;
    static constexpr double kBeta = 10.06126;

    double halfWidth = kHalfWidth;  // input samples, at a ratio of 1 or less
    std::vector<double> taps;       // kernel at 1/1024-sample steps, centre at index B
    int32_t tapsPerPhase = 0;
    std::vector<double> phaseTable;  // 1025 phases x tapsPerPhase

    KaiserSincTable();
    // Index of distance 0 in `taps`.
    int64_t Centre() const { return ((int64_t)taps.size() - 2) / 2; }
    // The kernel linearly interpolated at a fractional index into `taps`;
    // 0 outside it.
    double At(double index) const {
        const double whole = std::floor(index);
        if (!(whole >= 0.0) || whole + 1.0 >= (double)taps.size()) return 0.0;
        const size_t i = (size_t)whole;
        return taps[i] + (taps[i + 1] - taps[i]) * (index - whole);
    }
};

// The process-wide varispeed table, built on first use.
const KaiserSincTable& GetInterpolationTable();

// The windowed-sinc resampler's limits: the highest ratio, and the taps per
// side it keeps room for.
inline constexpr double kMaxVarispeedRatio = 4.0;
inline constexpr int64_t kMaxVarispeedTaps = 96;

// The tap weights of one varispeed ratio at 1025 evenly spaced fractions of
// a source frame, in 32-bit floats: an output interpolates its weights
// between the two rows around its fraction. Ratios up to 1 share one table;
// each ratio above 1 (a stretched kernel) has its own.
struct VarispeedRows {
    double ratio = 1.0;   // the ratio above 1 it serves; 1 for the shared table
    int32_t side = 0;     // taps on each side of the position
    int32_t taps = 0;     // 2 x side
    int32_t stride = 0;   // floats per row: taps rounded up to whole lanes
    // kStepsPerSample rows of stride weights (zero past the kernel), each
    // followed by its difference to the next row
    std::vector<float> rows;
    int32_t first = 0;             // floats of `rows` before the first row
    std::vector<double> inverses;  // per row, 1 over the sum of its weights
    // Per row, the tap of its one weight where that is 1 and every other 0
    // (a whole source frame: the kernel's own position), else -1.
    std::vector<int32_t> impulses;
};

// Ratios above 1 with a table of their own, for the whole process; a ratio
// asked for beyond them is resampled without one (slower, as exact).
inline constexpr int kMaxVarispeedTables = 48;

// Builds the table of a ratio above 1 unless it exists; call off the audio
// thread (it allocates) before resampling at that ratio. False when the
// ratio needs none or no room is left.
bool PrepareVarispeedTable(double ratio);
// The table that serves `ratio`, or null; never allocates except for the
// shared table's first use.
const VarispeedRows* FindVarispeedTable(double ratio);

// Output frames [first, end) of a source played at `ratio` source frames per
// output frame, into out[frame - first]. The buffers hold source frames
// [bufferStart, bufferStart + bufferFrames); only those below sourceLimit
// count, and each output is normalised by the weights of the taps it used.
// Ratios outside (0, 4] give silence. Allocates nothing.
void ResampleWindowedSinc(double ratio, int64_t sourceLimit, const float* left, const float* right,
                          int64_t bufferStart, int64_t bufferFrames, int64_t first, int64_t end, float* outLeft,
                          float* outRight);
// Source frames [first, last) that outputs [from, to) read at `ratio`.
void SourceSpanForOutput(double ratio, int64_t sourceLimit, int64_t from, int64_t to, int64_t& first, int64_t& last);

// Four-point Catmull-Rom interpolation at `t` in [0, 1) between y0 and y1.
inline float CatmullRom(float ym1, float y0, float y1, float y2, float t) {
    return y0 + t * (0.5f * (y1 - ym1) +
                     t * (ym1 - 2.5f * y0 + 2.0f * y1 - 0.5f * y2 + t * (1.5f * (y0 - y1) + 0.5f * (y2 - ym1))));
}

// sin(pi x) / (pi x), 1 at 0.
double Sinc(double x);
// Modified Bessel function of the first kind, order 0.
double BesselI0(double x);

inline constexpr int32_t kLanczosTableEntries = 3074;  // the last entry is 0
inline constexpr int32_t kLanczosStepsPerSample = 512;
// The process-wide Lanczos (a = 6) table: entry j is the kernel at j / 512 samples.
const float* GetLanczosTable();
