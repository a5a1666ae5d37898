#include "library/LibraryAnalysis.h"

#include "core/Clamp.h"
#include "core/FileUtil.h"
#include "core/SoundFileReader.h"
#include "core/VectorClones.h"
#include "core/VectorLanes.h"
#include "library/ChannelRoles.h"
#include "library/FileIdentityCache.h"
#include "library/LibraryFile.h"
#include "library/Metadata.h"
#include "library/Pitch.h"

#include <fftw3.h>
#include <sndfile.h>

#include <algorithm>
#include <bit>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <mutex>
#include <numbers>
#include <numeric>
#ifdef __SSE2__
#include <xmmintrin.h>
#endif

namespace {

constexpr float kBandEdgesHz[6] = {20.0f, 150.0f, 750.0f, 2000.0f, 6000.0f, 16000.0f};
constexpr double kBandCentres[5] = {0.1, 0.3, 0.5, 0.7, 0.9};
// About a mebibyte of samples per read.
constexpr int kReadSamples = 262144;
constexpr float kHighCutoffHz = 2000.0f;
constexpr double kCentroidLowHz = 100.0, kCentroidHighHz = 8000.0;
constexpr float kSqrt2 = 1.4142135f;
constexpr double kTiny = 1e-12;
// Pitch: the block looked at must be louder than half the loudest so far and than this.
constexpr float kPitchBlockMinLevel = 0.01f;
constexpr int kPitchMaxWindow = 8192;
constexpr float kPitchMinHz = 20.0f, kPitchMaxHz = 10000.0f, kPitchMinConfidence = 0.3f;
// Harmonic search.
constexpr float kHarmonicSearchFloorHz = 50.0f;
constexpr int kHarmonicCount = 8;
constexpr double kHarmonicHalfWidth = 0.03;
constexpr int kHarmonicMinHalfWidth = 2;
// The first block above this share of the loudest block is the attack.
constexpr float kAttackShare = 0.15f;
// Onsets in the smoothed envelope.
constexpr float kOnsetShare = 0.15f, kRearmShare = 0.05f;

// A bin takes part in the flatness when its magnitude is above kTiny; the
// float nearest below that bound gives the same test in float.
const float kTinyFloat = float(kTiny) > kTiny ? std::nextafter(float(kTiny), 0.0f) : float(kTiny);

// FFTW's planner is not thread-safe; its plans run on any thread.
std::mutex& FftwPlannerMutex() {
    static std::mutex m;
    return m;
}

// A plan and window made for one call when the caller has no scratch.
struct ScratchHolder {
    AnalysisScratch local;
    AnalysisScratch* use;
    explicit ScratchHolder(AnalysisScratch* given) : use(given ? given : &local) {}
};

bool PrepareScratch(AnalysisScratch& s, int channels) {
    if (!s.plan) {
        std::lock_guard<std::mutex> lock(FftwPlannerMutex());
        if (!s.fftIn) s.fftIn = fftwf_alloc_real(kAnalysisFftSize);
        if (!s.fftOut) s.fftOut = reinterpret_cast<float*>(fftwf_alloc_complex(kAnalysisBins + 1));
        if (!s.fftIn || !s.fftOut) return false;
        // Estimated, not measured: the same plan, and so the same figures, every time.
        s.plan = fftwf_plan_dft_r2c_1d(kAnalysisFftSize, s.fftIn, reinterpret_cast<fftwf_complex*>(s.fftOut),
                                       FFTW_ESTIMATE);
        if (!s.plan) return false;
    }
    if (s.window.size() != size_t(kAnalysisFftSize)) {
        s.window.resize(kAnalysisFftSize);
        for (int i = 0; i < kAnalysisFftSize; ++i)
            s.window[i] = 0.5f * (1.0f - std::cos(float(i) * 6.2831855f / float(kAnalysisFftSize)));
    }
    s.mono.resize(kAnalysisFftSize);
    // Room for two channels at least, which the pair plan is made on.
    const int room = std::max(channels, 2);
    if (s.channelInCount < room) {
        std::lock_guard<std::mutex> lock(FftwPlannerMutex());
        fftwf_free(s.channelIn);
        s.channelIn = fftwf_alloc_real(size_t(room) * kAnalysisFftSize);
        s.channelInCount = s.channelIn ? room : 0;
        if (!s.channelIn) return false;
    }
    if (!s.pairPlan) {
        std::lock_guard<std::mutex> lock(FftwPlannerMutex());
        if (!s.pairOut) s.pairOut = fftwf_alloc_real(2 * size_t(kAnalysisFftSize));
        if (!s.pairOut) return false;
        fftwf_iodim length{kAnalysisFftSize, 1, 1};
        s.pairPlan = fftwf_plan_guru_split_dft(1, &length, 0, nullptr, s.channelIn, s.channelIn + kAnalysisFftSize,
                                               s.pairOut, s.pairOut + kAnalysisFftSize, FFTW_ESTIMATE);
        if (!s.pairPlan) return false;
    }
    s.spectrum.resize(kAnalysisBins);
    s.previousSpectrum.resize(kAnalysisBins);
    s.pitchBlock.resize(kAnalysisFftSize);
    return true;
}

// A positive normal float as 2^e * m with m in [0.707, 1.414): its whole
// part e and its mantissa m, both exact, by integer steps and no branch, so
// the loops over bins vectorise.
inline int32_t LogExponent(float v) {
    const uint32_t bits = std::bit_cast<uint32_t>(v);
    return int32_t(bits >> 23) - 127 + ((bits & 0x007FFFFFu) > 0x003504F3u ? 1 : 0);
}

inline float MantissaOf(float v) {
    const uint32_t bits = std::bit_cast<uint32_t>(v);
    const uint32_t exponentBits = (bits & 0x007FFFFFu) > 0x003504F3u ? 0x3F000000u : 0x3F800000u;
    return std::bit_cast<float>((bits & 0x007FFFFFu) | exponentBits);
}

// Natural logarithm of a mantissa m in [0.707, 1.414): the series in
// (m - 1) / (m + 1) to its ninth power is off by under 1e-9 there.
inline double LogOfMantissa(float m) {
    const double t = (double(m) - 1.0) / (double(m) + 1.0), t2 = t * t;
    return t * (2.0 + t2 * (2.0 / 3.0 + t2 * (2.0 / 5.0 + t2 * (2.0 / 7.0 + t2 * (2.0 / 9.0)))));
}

// The sum of the natural logarithms of the values above floor. Their
// mantissas are multiplied in runs (128 factors in [0.707, 1.414) stay within
// 2^64 either way) and their whole parts summed as integers, so a block takes
// one logarithm, not one per bin.
[[gnu::always_inline]] inline double LogSumAbove(const float* v, int n, float floor) {
    constexpr int kRun = 128;
    float product = 1.0f;
    int64_t whole = 0;
    for (int from = 0; from < n; from += kRun) {
        const int to = std::min(n, from + kRun);
        float run = 1.0f;
        int32_t exponents = 0;
#pragma omp simd reduction(* : run) reduction(+ : exponents)
        for (int i = from; i < to; ++i) {
            // A value left out counts as 1, whose logarithm is 0.
            const float x = v[i] > floor ? v[i] : 1.0f;
            run *= MantissaOf(x);
            exponents += LogExponent(x);
        }
        const float p = product * run;
        whole += exponents + LogExponent(p);
        product = MantissaOf(p);
    }
    return double(whole) * std::numbers::ln2 + LogOfMantissa(product);
}

// The short reductions keep kLanes partial results in plain arrays: the
// compiler holds those in one vector register, where an `omp simd` reduction
// goes through memory on every step.
constexpr int kLanes = 4;  // the sums below add four partial results by hand

// One envelope step's energy e and its energy weighted by the offset within
// the step t. Two vectors of sums at a time keep the adds from waiting on
// each other.
[[gnu::always_inline]] inline void StepEnergy(const float* y, float& e, float& t) {
    static_assert(kEnvelopeStep % 16 == 0);
    const Lanes8 offsets = {0, 1, 2, 3, 4, 5, 6, 7};
    Lanes8 e0 = {}, e1 = {}, t0 = {}, t1 = {};
    for (int i = 0; i < kEnvelopeStep; i += 16) {
        Lanes8 a, b;
        std::memcpy(&a, y + i, sizeof a);
        std::memcpy(&b, y + i + 8, sizeof b);
        a *= a;
        b *= b;
        e0 += a;
        e1 += b;
        t0 += (offsets + float(i)) * a;
        t1 += (offsets + float(i + 8)) * b;
    }
    e = AddLanes8(e0 + e1);
    t = AddLanes8(t0 + t1);
}

// One pass over a block's frames: each channel that takes part, windowed,
// into in[c * kAnalysisFftSize + i], and the mono mix, which adds the parts
// in channel order onto zero and then scales, as a frame's sum always did.
// Four frames of four channels at a time go through one transpose.
[[gnu::always_inline]] inline void SplitWindowAndMix(const float* frames, int channels,
                                                     const std::vector<char>& takesPart, float partScale,
                                                     const float* window, int len, float* in, float* mono) {
    const size_t C = size_t(channels);
    if (channels == 2 && takesPart[0] && takesPart[1]) {
        float* left = in;
        float* right = in + kAnalysisFftSize;
#pragma omp simd
        for (int i = 0; i < len; ++i) {
            const float a = frames[2 * i], b = frames[2 * i + 1];
            left[i] = a * window[i];
            right[i] = b * window[i];
            mono[i] = ((0.0f + a) + b) * partScale;
        }
        return;
    }
    int i = 0;
#ifdef __SSE2__
    const int fullGroups = channels / 4 * 4;
    const __m128 scale = _mm_set1_ps(partScale);
    for (; i + 4 <= len; i += 4) {
        const float* f = frames + size_t(i) * C;
        const __m128 w = _mm_loadu_ps(window + i);
        __m128 sum = _mm_setzero_ps();
        for (int c = 0; c < fullGroups; c += 4) {
            __m128 r[4] = {_mm_loadu_ps(f + c), _mm_loadu_ps(f + C + c), _mm_loadu_ps(f + 2 * C + c),
                           _mm_loadu_ps(f + 3 * C + c)};
            _MM_TRANSPOSE4_PS(r[0], r[1], r[2], r[3]);
            // Unrolled, so the four columns stay in registers.
#pragma GCC unroll 4
            for (int k = 0; k < 4; ++k)
                if (takesPart[size_t(c + k)]) {
                    sum = _mm_add_ps(sum, r[k]);
                    _mm_storeu_ps(in + size_t(c + k) * kAnalysisFftSize + i, _mm_mul_ps(r[k], w));
                }
        }
        // The channels past the last group of four, two at a time from
        // each frame's adjacent pair, then one.
        int c = fullGroups;
        for (; c + 2 <= channels; c += 2) {
            const __m128 frames01 = _mm_loadh_pi(_mm_loadl_pi(_mm_setzero_ps(), reinterpret_cast<const __m64*>(f + c)),
                                                 reinterpret_cast<const __m64*>(f + C + c));
            const __m128 frames23 =
                _mm_loadh_pi(_mm_loadl_pi(_mm_setzero_ps(), reinterpret_cast<const __m64*>(f + 2 * C + c)),
                             reinterpret_cast<const __m64*>(f + 3 * C + c));
            const __m128 pair[2] = {_mm_shuffle_ps(frames01, frames23, _MM_SHUFFLE(2, 0, 2, 0)),
                                    _mm_shuffle_ps(frames01, frames23, _MM_SHUFFLE(3, 1, 3, 1))};
#pragma GCC unroll 2
            for (int k = 0; k < 2; ++k)
                if (takesPart[size_t(c + k)]) {
                    sum = _mm_add_ps(sum, pair[k]);
                    _mm_storeu_ps(in + size_t(c + k) * kAnalysisFftSize + i, _mm_mul_ps(pair[k], w));
                }
        }
        if (c < channels && takesPart[size_t(c)]) {
            const __m128 v = _mm_set_ps(f[3 * C + c], f[2 * C + c], f[C + c], f[c]);
            sum = _mm_add_ps(sum, v);
            _mm_storeu_ps(in + size_t(c) * kAnalysisFftSize + i, _mm_mul_ps(v, w));
        }
        _mm_storeu_ps(mono + i, _mm_mul_ps(sum, scale));
    }
#endif
    for (; i < len; ++i) {
        const float* f = frames + size_t(i) * C;
        float sum = 0.0f;
        for (size_t c = 0; c < C; ++c)
            if (takesPart[c]) {
                sum += f[c];
                in[c * kAnalysisFftSize + size_t(i)] = f[c] * window[i];
            }
        mono[i] = sum * partScale;
    }
}

// Adds each bin's magnitude onto S, or sets S to them for the first channel.
[[gnu::always_inline]] inline void AddMagnitudes(const fftwf_complex* bins, float* S, bool first) {
    if (first) {
#pragma omp simd
        for (int b = 0; b < kAnalysisBins; ++b) S[b] = std::sqrt(bins[b][0] * bins[b][0] + bins[b][1] * bins[b][1]);
    } else {
#pragma omp simd
        for (int b = 0; b < kAnalysisBins; ++b) S[b] += std::sqrt(bins[b][0] * bins[b][0] + bins[b][1] * bins[b][1]);
    }
}

// Two channels' magnitudes out of their joint transform Z (re, im): the first
// channel's spectrum is (Z[k] + conj Z[N-k]) / 2, the second's
// (Z[k] - conj Z[N-k]) / 2i. Both are added onto S in channel order.
[[gnu::always_inline]] inline void AddPairMagnitudes(const float* re, const float* im, float* S, bool first) {
    const float a0 = std::fabs(re[0]), b0 = std::fabs(im[0]);
    S[0] = first ? a0 + b0 : (S[0] + a0) + b0;
#pragma omp simd
    for (int k = 1; k < kAnalysisBins; ++k) {
        const int j = kAnalysisFftSize - k;
        const float ar = re[k] + re[j], ai = im[k] - im[j];
        const float br = im[k] + im[j], bi = re[j] - re[k];
        const float a = 0.5f * std::sqrt(ar * ar + ai * ai);
        const float b = 0.5f * std::sqrt(br * br + bi * bi);
        S[k] = first ? a + b : (S[k] + a) + b;
    }
}

}  // namespace

AnalysisScratch::~AnalysisScratch() {
    std::lock_guard<std::mutex> lock(FftwPlannerMutex());
    if (plan) fftwf_destroy_plan(plan);
    if (pairPlan) fftwf_destroy_plan(pairPlan);
    fftwf_free(fftIn);
    fftwf_free(channelIn);
    fftwf_free(fftOut);
    fftwf_free(pairOut);
}

int BitsPerSampleOfFormat(int format) {
    switch (format & 0xFFFF) {
    case SF_FORMAT_PCM_S8:
    case SF_FORMAT_PCM_U8: return 8;
    case SF_FORMAT_PCM_24: return 24;
    case SF_FORMAT_PCM_32:
    case SF_FORMAT_FLOAT: return 32;
    case SF_FORMAT_DOUBLE: return 64;
    default: return 16;
    }
}

void BandBinEdges(float binHz, int binCount, int edges[6]) {
    for (int k = 0; k < 6; ++k) {
        const double v = binHz > 0.0f ? std::trunc(double(kBandEdgesHz[k] / binHz)) : 0.0;
        int e = v >= double(binCount - 1) ? binCount - 1 : (v > 0.0 ? int(v) : 0);
        if (k == 5) e = std::min(e, binCount);
        edges[k] = std::max(e, 0);
    }
}

float BandBalance(const double bands[5]) {
    double sum = 0.0, weighted = 0.0;
    for (int k = 0; k < 5; ++k) {
        sum += bands[k];
        weighted += kBandCentres[k] * bands[k];
    }
    return sum > 0.0 ? float(weighted / sum) : -1.0f;
}

int64_t FileModifiedTime(const std::string& path) {
    std::error_code ec;
    const auto written = std::filesystem::last_write_time(std::filesystem::path(path), ec);
    if (ec) return 0;
    const auto sys = std::chrono::file_clock::to_sys(written);
    return std::chrono::duration_cast<std::chrono::seconds>(sys.time_since_epoch()).count();
}

namespace detail {

float EnvelopeRiseTime(const std::vector<float>& env, float sampleRate, bool* found) {
    if (found) *found = false;
    const int n = int(env.size());
    if (n < 5) return 0.0f;
    std::vector<float> sm(size_t(n), 0.0f);
    for (int j = 0; j < n; ++j) {
        const int from = std::max(0, j - 2), to = std::min(n - 1, j + 2);
        float sum = 0.0f;
        for (int k = from; k <= to; ++k) sum += env[k];
        sm[j] = sum / float(to - from + 1);
    }
    const float mx = *std::max_element(sm.begin(), sm.end());
    if (mx <= 1e-6f) return 0.0f;
    if (found) *found = true;

    const float onset = kOnsetShare * mx, rearm = kRearmShare * mx;
    std::vector<float> rises;
    bool armed = true;
    int i = 1;
    while (i < n) {
        if (!armed) {
            if (sm[i] < rearm) armed = true;
            ++i;
            continue;
        }
        if (!(sm[i] > onset && sm[i] > sm[i - 1])) {
            ++i;
            continue;
        }
        int j = i;
        while (j + 1 < n && sm[j + 1] >= sm[j]) ++j;
        const float base = sm[i - 1], top = sm[j];
        if (top > base + 1e-6f) {
            const float lo = base + 0.1f * (top - base);
            const float hi = base + 0.9f * (top - base);
            int a = i - 1;
            for (int k = j; k >= i; --k)
                if (env[k] <= lo) {
                    a = k;
                    break;
                }
            int c = j;
            for (int k = j; k >= a + 1; --k)
                if (env[k] <= hi) {
                    c = k + 1;
                    break;
                }
            if (c >= a) {
                float t10 = float(a);
                if (a + 1 < n && env[a + 1] > env[a] + 1e-9f)
                    t10 = float(a) + Clamp01((lo - env[a]) / (env[a + 1] - env[a]));
                float t90 = float(c - 1);
                if (c < n && env[c] > env[c - 1] + 1e-9f)
                    t90 = float(c - 1) + Clamp01((hi - env[c - 1]) / (env[c] - env[c - 1]));
                rises.push_back(std::max(t90 - t10, 0.0f) * float(kEnvelopeStep) / sampleRate);
            }
        }
        armed = sm[j] < rearm;
        i = j + 1;
    }
    if (rises.empty()) return 0.0f;
    std::sort(rises.begin(), rises.end());
    return rises[rises.size() / 2];
}

}  // namespace detail

namespace {

bool Fail(std::string* error, std::string text) {
    if (error) *error = std::move(text);
    return false;
}

std::string SecondsText(double seconds) {
    char text[32];
    std::snprintf(text, sizeof text, "%.2f s", seconds);
    return text;
}

// Past the analysed stretch the header's length is a claim until its last
// frame is read.
bool LastFrameReads(SoundReader& file, int64_t frames, int channels) {
    std::vector<float> frame(size_t(std::max(channels, 1)));
    return sf_seek(file.handle, frames - 1, SEEK_SET) == frames - 1 && sf_readf_float(file.handle, frame.data(), 1) == 1 &&
           !file.Exhausted();
}

}  // namespace

// Compiled for AVX2 as well: the block loops run twice as wide where the
// processor has it.
TL_VECTOR_CLONES("avx2", "default")
bool AnalyseLibraryFile(const std::string& path, LibraryFile& record, AnalysisScratch* scratch, std::string* error,
                        const KnownFileIdentity* identity, SoundFileStart* opened) {
    SoundFileStart own;
    SoundFileStart& start = opened ? *opened : own;
    std::string openError;
    if (!opened && !OpenSoundFileStart(path, start, &openError)) return Fail(error, openError);
    const int64_t modifiedTime = start.facts.modifiedSeconds;
    SoundReader file;
    if (!OpenSoundReader(start, file, &openError)) return Fail(error, openError);
    const SF_INFO info = file.info;
    if (info.frames <= 0 || info.samplerate <= 0 || info.channels <= 0) return Fail(error, "no sound in the file");

    const int channels = info.channels;
    const float sampleRate = float(info.samplerate);
    record.path = path;
    try {
        record.name = std::filesystem::path(path).stem().string();
    } catch (const std::exception&) {
        record.name.clear();
    }
    record.sampleRate = sampleRate;
    record.channels = channels;
    record.bitsPerSample = BitsPerSampleOfFormat(info.format);
    record.duration = float(info.frames) / sampleRate;
    record.modifiedTime = modifiedTime;

    const ChannelRoles roles = ReadChannelMap(file.handle, channels, ChannelOrderFallback(), kInterpretAuto);
    record.layoutCode = roles.fromFile ? ChannelLayoutForCount(channels, roles) : kLayoutUndetermined;

    FileId hash = 0;
    uint64_t size = 0;
    bool identified;
    if (identity) {
        identified = identity->read;
        hash = identity->hash;
        size = identity->size;
    } else {
        identified = ComputeFileId(path, &hash, &size);
    }
    if (identified) {
        record.contentHash = hash;
        record.fileSize = size;
        record.fileId = GetFileIdentityCache().Register(path, hash, size).id;
    }

    ReadEmbeddedMetadata(file.handle, record);

    // Set-up.
    const float binHz = sampleRate / float(kAnalysisFftSize);
    const int64_t limit = std::min<int64_t>(info.frames, int64_t(std::trunc(double(sampleRate) * kAnalysisLimitSeconds)));
    ScratchHolder holder(scratch);
    AnalysisScratch& s = *holder.use;
    if (!PrepareScratch(s, channels)) return false;
    int edges[6];
    BandBinEdges(binHz, kAnalysisBins, edges);
    const int highCutoff = std::clamp(int(std::trunc(kHighCutoffHz / binHz)), 0, kAnalysisBins - 1);

    // The LFE channel stays out of the mix and the spectra when every channel's role is known.
    std::vector<int> parts;
    bool allRoles = channels > 1 && roles.known && int(roles.roles.size()) == channels;
    for (int c = 0; allRoles && c < channels; ++c) allRoles = roles.roles[c] != kRoleNone;
    for (int c = 0; c < channels; ++c)
        if (!allRoles || roles.roles[c] != kRoleLFE) parts.push_back(c);
    if (parts.empty())
        for (int c = 0; c < channels; ++c) parts.push_back(c);
    const int W = int(parts.size());
    std::vector<char> takesPart(size_t(channels), 0);
    for (int c : parts) takesPart[size_t(c)] = 1;
    const float partScale = 1.0f / float(std::max(W, 1));

    const int chunkFrames = std::max(kAnalysisFftSize, (kReadSamples / std::max(channels, 1)) / kAnalysisFftSize *
                                                           kAnalysisFftSize);
    s.interleaved.resize(size_t(chunkFrames) * size_t(channels));

    // Accumulators.
    double E = 0.0, T = 0.0;
    float peak = 0.0f;
    int64_t peakIndex = 0;
    int64_t zeroCrossings = 0;
    bool prevNonNegative = true;
    int64_t n = 0;
    std::vector<float> envelope;
    envelope.reserve(size_t(limit / kEnvelopeStep) + 1);
    std::vector<float> blockLevels;
    blockLevels.reserve(size_t(limit / kAnalysisFftSize) + 2);
    float maxBlockLevel = 0.0f;
    std::vector<double> A(kAnalysisBins, 0.0);
    double fluxSum = 0.0;
    int fluxCount = 0;
    bool havePrevious = false;
    double meanLogSum = 0.0, meanSum = 0.0;
    int flatnessCount = 0;
    bool havePitchBlock = false;
    int fullBlocks = 0;
    float* mono = s.mono.data();
    const fftwf_complex* bins = reinterpret_cast<const fftwf_complex*>(s.fftOut);
    float* S = s.spectrum.data();
    const float* window = s.window.data();

    const bool integerSamples = IsIntegerPcm(info.format);
    int64_t framesRead = 0;
    while (framesRead < limit) {
        const int want = int(std::min<int64_t>(chunkFrames, limit - framesRead));
        const sf_count_t got = sf_readf_float(file.handle, s.interleaved.data(), want);
        if (got <= 0) break;
        // One NaN or infinity in a float file would turn every sum into one;
        // integer samples are always finite.
        if (!integerSamples) ZeroNonFiniteSamples(s.interleaved.data(), size_t(got) * size_t(channels));
        const float* chunk = s.interleaved.data();
        // Only the last block of a file falls short of kAnalysisFftSize frames.
        for (int64_t start = 0; start < got; start += kAnalysisFftSize) {
            const int len = int(std::min<int64_t>(kAnalysisFftSize, got - start));
            const float* frames = chunk + start * channels;

            // The taking-part channels windowed apart for their spectra, and
            // their mono mix.
            const float* x = mono;
            if (channels == 1)
                x = frames;
            else
                SplitWindowAndMix(frames, channels, takesPart, partScale, window, len, s.channelIn, mono);

            // Level, peak and zero crossings. Energy is summed per envelope
            // step in float, then across steps in double, the index weights
            // split into the step's start and the offset within it.
            double blockEnergy = 0.0;
            const int steps = len / kEnvelopeStep;
            for (int g = 0; g < steps; ++g) {
                float e, t;
                StepEnergy(x + g * kEnvelopeStep, e, t);
                blockEnergy += e;
                T += double(n + g * kEnvelopeStep) * double(e) + double(t);
                envelope.push_back(std::sqrt(float(std::max(double(e), 0.0) / kEnvelopeStep)));
            }
            // The last block's frames past the last whole step make no envelope value.
            for (int i = steps * kEnvelopeStep; i < len; ++i) {
                const double e = double(x[i]) * double(x[i]);
                blockEnergy += e;
                T += double(n + i) * e;
            }
            E += blockEnergy;

            float peaks[2 * kLanes] = {};
            int at = 0;
            for (; at + 2 * kLanes <= len; at += 2 * kLanes)
                for (int j = 0; j < 2 * kLanes; ++j) peaks[j] = std::max(peaks[j], std::fabs(x[at + j]));
            float blockPeak = *std::max_element(peaks, peaks + 2 * kLanes);
            for (; at < len; ++at) blockPeak = std::max(blockPeak, std::fabs(x[at]));
            if (blockPeak > peak) {
                at = 0;
                while (std::fabs(x[at]) != blockPeak) ++at;
                peak = blockPeak;
                peakIndex = n + at;
            }

            int signChanges[kLanes] = {};
            for (at = 1; at + kLanes <= len; at += kLanes)
                for (int j = 0; j < kLanes; ++j) signChanges[j] += (x[at + j] >= 0.0f) != (x[at + j - 1] >= 0.0f);
            int crossings = (signChanges[0] + signChanges[1]) + (signChanges[2] + signChanges[3]);
            for (; at < len; ++at) crossings += (x[at] >= 0.0f) != (x[at - 1] >= 0.0f);
            if (n > 0 && (x[0] >= 0.0f) != prevNonNegative) ++crossings;
            zeroCrossings += crossings;
            prevNonNegative = x[len - 1] >= 0.0f;
            n += len;

            const float level = std::sqrt(float(blockEnergy / len));
            blockLevels.push_back(level);
            maxBlockLevel = std::max(maxBlockLevel, level);

            if (len != kAnalysisFftSize) continue;

            // Spectrum: mean magnitude over the taking-part channels, two
            // channels to a transform. The new arrays share the planned
            // ones' alignment, so the plans run the same code on them.
            int pi = 0;
            for (; pi + 1 < W; pi += 2) {
                float* re = s.pairOut;
                float* im = s.pairOut + kAnalysisFftSize;
                fftwf_execute_split_dft(s.pairPlan, s.channelIn + size_t(parts[pi]) * kAnalysisFftSize,
                                        s.channelIn + size_t(parts[pi + 1]) * kAnalysisFftSize, re, im);
                AddPairMagnitudes(re, im, S, pi == 0);
            }
            if (pi < W) {
                float* in = s.channelIn + size_t(parts[pi]) * kAnalysisFftSize;
                if (channels == 1) {
#pragma omp simd
                    for (int i = 0; i < kAnalysisFftSize; ++i) in[i] = frames[i] * window[i];
                }
                fftwf_execute_dft_r2c(s.plan, in, reinterpret_cast<fftwf_complex*>(s.fftOut));
                AddMagnitudes(bins, S, pi == 0);
            }
            // S becomes the mean, goes into A, and over the bins above 0
            // gives its sum, and the flatness's count and sum of the bins
            // above kTiny. The band, centroid and high-ratio sums are linear
            // in S: they are taken from A once the blocks are done.
            S[0] *= partScale;
            A[0] += S[0];
            float above0 = 0.0f, flatL = 0.0f;
            int flatK = 0;
#pragma omp simd reduction(+ : above0, flatL, flatK)
            for (int b = 1; b < kAnalysisBins; ++b) {
                const float v = S[b] * partScale;
                S[b] = v;
                A[b] += v;
                above0 += v;
                const bool counted = v > kTinyFloat;
                flatK += counted ? 1 : 0;
                flatL += counted ? v : 0.0f;
            }
            const double P = double(S[0]) + double(above0);

            if (P > kTiny) {
                const float inv = float(1.0 / P);
                float* prev = s.previousSpectrum.data();
                if (havePrevious) {
                    float d2 = 0.0f;
#pragma omp simd reduction(+ : d2)
                    for (int b = 0; b < kAnalysisBins; ++b) {
                        const float v = S[b] * inv;
                        const float d = v - prev[b];
                        d2 += d * d;
                        prev[b] = v;
                    }
                    fluxSum += std::sqrt(double(d2));
                    ++fluxCount;
                } else {
#pragma omp simd
                    for (int b = 0; b < kAnalysisBins; ++b) prev[b] = S[b] * inv;
                    havePrevious = true;
                }
            }
            if (flatK > 0 && flatL > 0.0f) {
                meanLogSum += LogSumAbove(S + 1, kAnalysisBins - 1, kTinyFloat) / flatK;
                meanSum += double(flatL) / flatK;
                ++flatnessCount;
            }
            if (!havePitchBlock && blockLevels.size() >= 2 && level > 0.5f * maxBlockLevel &&
                level > kPitchBlockMinLevel) {
                std::copy(x, x + kAnalysisFftSize, s.pitchBlock.data());
                havePitchBlock = true;
            }
            ++fullBlocks;
        }
        framesRead += got;
        if (got < want) break;  // a short read ends the loop
    }
    // The index holds the length that decodes, never a header's bare claim.
    const bool claimMet =
        !file.Exhausted() && (framesRead >= info.frames || (framesRead >= limit && LastFrameReads(file, info.frames, channels)));
    file.Close();
    if (!claimMet) {
        const std::string claim = "damaged file (the header claims " + SecondsText(double(info.frames) / sampleRate);
        if (framesRead >= limit) return Fail(error, claim + ", its last frame does not decode)");
        return Fail(error, claim + ", " + SecondsText(double(framesRead) / sampleRate) + " decode)");
    }
    if (n == 0 || fullBlocks == 0) return Fail(error, "shorter than one analysis block");

    // Level measures.
    const int64_t G = std::min<int64_t>(limit, framesRead);
    const double rms = std::sqrt(E / double(n));
    record.rmsDb = rms > 0.0 ? float(20.0 * std::log10(rms)) : kSilentRmsDb;
    record.crestDb = rms > 0.0 ? float(20.0 * std::log10(double(peak) / rms)) : 0.0f;
    record.peakToRmsDb = record.crestDb;
    record.peakPosition = G > 0 ? float(double(peakIndex) / double(G)) : 0.0f;
    record.zeroCrossingRate = Clamp01(double(zeroCrossings) / double(n) * 4.0);
    if (E > 0.0) record.temporalCentroid = Clamp01((T / E) / double(G));

    // Spectral measures, from the sum of the blocks' spectra.
    double bandSums[5], Cn = 0.0, Cd = 0.0;
    for (int k = 0; k < 5; ++k) bandSums[k] = std::accumulate(A.begin() + edges[k], A.begin() + edges[k + 1], 0.0);
    for (int b = 1; b < kAnalysisBins; ++b) {
        Cn += double(b) * A[b];
        Cd += A[b];
    }
    Cn *= double(binHz);
    const double H = std::accumulate(A.begin() + highCutoff, A.end(), 0.0);
    const double Q = A[0] + Cd;
    const double largestBand = *std::max_element(bandSums, bandSums + 5);
    if (largestBand > 0.0)
        for (int k = 0; k < 5; ++k) record.bands[k] = float(bandSums[k] / largestBand);
    double bandValues[5];
    for (int k = 0; k < 5; ++k) bandValues[k] = record.bands[k];
    const float balance = BandBalance(bandValues);
    if (balance >= 0.0f) record.weight = balance;
    if (Cd > 0.0)
        record.centroid = Clamp01((std::log10(std::max(kCentroidLowHz, Cn / Cd)) - std::log10(kCentroidLowHz)) /
                                  (std::log10(kCentroidHighHz) - std::log10(kCentroidLowHz)));
    const double highRatio = Q != 0.0 ? H / Q : 0.0;
    record.highRatio = std::isfinite(highRatio) ? float(highRatio) : 0.0f;
    if (fluxCount > 0) record.spectralFlux = Clamp01((fluxSum / fluxCount) / kSqrt2);
    if (flatnessCount > 0) {
        const double a = meanSum / flatnessCount;
        if (a > kTiny) record.spectralFlatness = Clamp01(std::exp(meanLogSum / flatnessCount) / a);
    }

    // Pitch.
    bool pitchAccepted = false;
    if (havePitchBlock) {
        const PitchEstimate p = YinPitch(s.pitchBlock.data(), kAnalysisFftSize, sampleRate, kPitchMaxWindow);
        record.pitchConfidence = p.confidence;
        if (p.frequency > kPitchMinHz && p.frequency < kPitchMaxHz && p.confidence > kPitchMinConfidence) {
            record.pitchHz = p.frequency;
            FrequencyToMidiNote(p.frequency, record.midiNote, record.pitchCents);
            pitchAccepted = true;
        }
    }

    // Harmonic measures over the average spectrum.
    double tot = 0.0;
    for (int b = 0; b < kAnalysisBins; ++b) A[b] /= fullBlocks;
    for (int b = 1; b < kAnalysisBins; ++b) tot += A[b];
    if (tot > kTiny) {
        double f0 = 0.0;
        if (pitchAccepted) {
            f0 = record.pitchHz;
        } else {
            const int startBin = std::clamp(int(std::trunc(kHarmonicSearchFloorHz / binHz)), 0, kAnalysisBins - 1);
            int best = startBin;
            double bestValue = 0.0;
            for (int b = startBin; b < kAnalysisBins; ++b)
                if (A[b] > bestValue) {
                    bestValue = A[b];
                    best = b;
                }
            f0 = double(binHz) * best;
        }
        double R = 0.0, X = 0.0, Y = 0.0;
        if (f0 > 1e-6) {
            for (int h = 1; h <= kHarmonicCount; ++h) {
                const double V = h * f0;
                const double q = std::round(V / binHz);
                if (q < 1.0 || q > double(kAnalysisBins - 1)) break;
                const int qi = int(q);
                const int hw = std::max(int(std::round(kHarmonicHalfWidth * V / binHz)), kHarmonicMinHalfWidth);
                const int lo = std::max(qi - hw, 1), hi = std::min(qi + hw, kAnalysisBins - 1);
                if (lo > hi) continue;
                double M = -1.0;
                int k = lo;
                for (int b = lo; b <= hi; ++b) {
                    R += A[b];
                    if (A[b] > M) {
                        M = A[b];
                        k = b;
                    }
                }
                if (M <= kTiny) continue;
                double p = k;
                if (k >= 1 && k <= kAnalysisBins - 2) {
                    const double a = std::log(std::max(1e-20, A[k - 1]));
                    const double b = std::log(std::max(1e-20, A[k]));
                    const double c = std::log(std::max(1e-20, A[k + 1]));
                    const double d = a - 2.0 * b + c;
                    if (std::fabs(d) > kTiny) {
                        const double delta = 0.5 * (a - c) / d;
                        if (delta > -1.0 && delta < 1.0) p = k + delta;
                    }
                }
                X += std::fabs(double(binHz) * p - V) * M / V;
                Y += M;
            }
        }
        record.harmonicRatio = Clamp01(R / tot);
        if (pitchAccepted && Y > kTiny) {
            const double ratio = X / Y;
            record.inharmonicity = ratio >= 0.0 ? float(std::min(1.0, ratio)) : 0.0f;
        } else {
            record.inharmonicity = 0.0f;
        }
    }

    // Attack: the first block above a share of the loudest.
    if (blockLevels.size() >= 3) {
        size_t j = 0;
        for (size_t i = 0; i < blockLevels.size(); ++i)
            if (blockLevels[i] > kAttackShare * maxBlockLevel) {
                j = i;
                break;
            }
        record.attackPosition = float(j) / float(blockLevels.size());
    }

    bool riseFound = false;
    const float rise = detail::EnvelopeRiseTime(envelope, sampleRate, &riseFound);
    if (riseFound) record.riseTime = rise;
    return true;
}
