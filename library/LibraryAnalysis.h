#pragma once
// Measuring one library file: format, identity, metadata and the spectral,
// level, attack and pitch measures of its first 30 seconds.
#include <cstdint>
#include <string>
#include <vector>

struct SoundFileStart;

struct LibraryFile;
struct fftwf_plan_s;

constexpr int kAnalysisFftSize = 2048;
constexpr int kAnalysisBins = kAnalysisFftSize / 2;  // the Nyquist bin is not used
constexpr double kAnalysisLimitSeconds = 30.0;
constexpr int kEnvelopeStep = 64;
constexpr int kAnalysisBands = 5;

// One per worker thread, reused for every file that thread analyses.
struct AnalysisScratch {
    fftwf_plan_s* plan = nullptr;  // real forward transform of kAnalysisFftSize points
    float* fftIn = nullptr;        // kAnalysisFftSize samples, aligned as the plan wants
    float* fftOut = nullptr;       // kAnalysisBins + 1 complex values, likewise
    // Two channels' blocks as the real and imaginary parts of one complex
    // transform, from and to split arrays: cheaper than two real transforms.
    fftwf_plan_s* pairPlan = nullptr;
    float* pairOut = nullptr;  // kAnalysisFftSize real parts, then as many imaginary parts
    std::vector<float> window;     // periodic Hann window

    // Working buffers kept between files so that a file allocates nothing per block.
    std::vector<float> interleaved;
    std::vector<float> mono;
    float* channelIn = nullptr;  // per channel, a windowed block aligned as fftIn
    int channelInCount = 0;      // channels channelIn has room for
    std::vector<float> spectrum;
    std::vector<float> previousSpectrum;
    std::vector<float> pitchBlock;

    AnalysisScratch() = default;
    AnalysisScratch(const AnalysisScratch&) = delete;
    AnalysisScratch& operator=(const AnalysisScratch&) = delete;
    ~AnalysisScratch();
};

// A file's identity worked out before its analysis: what ComputeFileId gave.
struct KnownFileIdentity {
    bool read = false;
    uint64_t hash = 0;  // the FileId
    uint64_t size = 0;
};

// Fills record (which holds the record defaults) from the file at path. False
// (with the reason in error when given) when the file cannot be opened,
// reports no frames, rate or channels, does not decode to the length its
// header claims, or has not one full block of 2048 frames; the format,
// identity and metadata fields may be filled then. scratch may be null. With
// identity, the file's identity is that one rather than worked out again;
// with opened, the file is the one opened there (its file and head are taken).
bool AnalyseLibraryFile(const std::string& path, LibraryFile& record, AnalysisScratch* scratch,
                        std::string* error = nullptr, const KnownFileIdentity* identity = nullptr,
                        SoundFileStart* opened = nullptr);

// Bits per sample of a libsndfile format code (its low 16 bits).
int BitsPerSampleOfFormat(int format);
// First bin of the five bands 20-150, 150-750, 750-2000, 2000-6000, 6000-16000 Hz,
// and the end edge; band k covers edges[k] .. edges[k+1] - 1.
void BandBinEdges(float binHz, int binCount, int edges[6]);
// 0.1 (all in the lowest band) .. 0.9 (all in the highest); -1 for no energy.
float BandBalance(const double bands[5]);
// Last-write time in whole seconds since 1970 UTC; 0 when it cannot be read.
int64_t FileModifiedTime(const std::string& path);

namespace detail {
// Median 10-90 % rise time in seconds of the onsets of a 64-sample RMS envelope.
float EnvelopeRiseTime(const std::vector<float>& envelope, float sampleRate, bool* found);
}  // namespace detail
