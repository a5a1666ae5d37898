/*
 * Prepares audio files for use: it opens a source and sizes its page tables, reads a time range
 * down to mono, changes the rate of a buffer and reduces samples to 16 bits. Opening only gathers
 * facts and allocates empty page slots; no samples are read there. Rate changes go through two
 * kernel tables built once and then shared read-only, which lets several threads fill separate
 * parts of one output. Throughout, ratio means input samples per output sample, so a value above 1
 * lowers the rate.
 */
#include "library/AudioFileHelpers.h"

#include <sndfile.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <mutex>
#include <numbers>
#include <system_error>
#include <thread>
#include <unordered_map>

#include "core/FileUtil.h"
#include "core/SoundFileReader.h"
#include "library/PagedSource.h"
#include "library/Resampling.h"
#include "library/SpectralFrames.h"
#include "library/ChannelRoles.h"
#include "library/LibraryCollection.h"

namespace {

// Bounds the block buffer in ReadAudioRangeMono whatever length a file claims.
constexpr int kMonoReadBlockFrames = 16384;

constexpr int kKernelPhases = 1024;
constexpr int kKernelTaps = 16;
constexpr int kKernelCentre = 7;  // taps reach from -7 to +8
constexpr double kKernelLobes = 8.0;
// Lowering the rate needs a real stop band: a Lanczos window lets tones just
// above the new Nyquist through at -40 to -50 dB, a Kaiser window of 16 lobes
// a side keeps everything from 0.57 of the output rate on over 70 dB down.
constexpr int kDownTaps = 32;
constexpr int kDownCentre = 15;  // taps reach from -15 to +16
constexpr double kDownLobes = 16.0;
constexpr double kDownKaiserBeta = 7.0;

bool EveryChannelHasRole(const ChannelRoles& roles, int channels) {
    if ((int)roles.roles.size() != channels) {
        return false;
    }
    for (int r : roles.roles) {
        // Valid roles run from 0 to just below kRoleNone, so a channel marked with kRoleNone fails
        // the test.
        if (r < 0 || r >= kRoleNone) {
            return false;
        }
    }
    return true;
}

// There is one row more than there are phases, because interpolation reads rows p and p + 1 and p
// can be 1023. Row 1024 is row 0 moved on by one tap, which joins one sample interval to the next.
template <int Taps>
using KernelRows = std::array<std::array<float, Taps>, kKernelPhases + 1>;
using KernelTable = KernelRows<kKernelTaps>;
using DownKernelTable = KernelRows<kDownTaps>;

// Row p holds the kernel at t = (k - centre) - p / 1024 for each tap k.
template <int Taps>
KernelRows<Taps> BuildKernel(int centre, double (*window)(double)) {
    KernelRows<Taps> t{};
    for (int p = 0; p <= kKernelPhases; ++p) {
        const double f = (double)p / kKernelPhases;
        for (int k = 0; k < Taps; ++k) {
            const double x = (double)(k - centre) - f;
            // At the centre the value is set to 1 directly, which avoids evaluating the sinc at 0.
            t[p][k] = std::fabs(x) < 1e-9 ? 1.0f : (float)(Sinc(x) * window(x));
        }
    }
    return t;
}

// Lanczos window of width 8 cut to 16 taps, one row per 1/1024 phase.
const KernelTable& ResampleKernel() {
    // A function-local static is initialised once even when several threads arrive together; after
    // that the table is only read.
    static const KernelTable table =
        BuildKernel<kKernelTaps>(kKernelCentre, [](double x) { return Sinc(x / kKernelLobes); });
    return table;
}

// Kaiser-windowed sinc over 16 lobes a side, for lowering the rate.
const DownKernelTable& DownResampleKernel() {
    static const DownKernelTable table = BuildKernel<kDownTaps>(kDownCentre, [](double x) {
        const double r = x / kDownLobes;
        // Outside the window the kernel is 0, and this also keeps the square root below away from
        // negative values. Tap 31 at phase 0 lies at x = 16, giving r = 1, and so ends in exactly
        // 0.
        if (std::fabs(r) >= 1.0) {
            return 0.0;
        }
        return std::cyl_bessel_i(0.0, kDownKaiserBeta * std::sqrt(1.0 - r * r)) /
               std::cyl_bessel_i(0.0, kDownKaiserBeta);
    });
    return table;
}

// Each call moves state on, so the same starting state yields the same sequence.
uint64_t SplitMix64(uint64_t& state) {
    state += 0x9E3779B97F4A7C15ull;
    uint64_t z = state;
    z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ull;
    z = (z ^ (z >> 27)) * 0x94D049BB133111EBull;
    return z ^ (z >> 31);
}

}  // namespace

// The caller sets path, targetRate, frameCap, multichannel and keepStereo beforehand. opened turns
// true only at the very end; after a false return other fields may already hold new values and
// should not be relied on.
bool OpenSourceFile(Paged::Source& s) {
    s.opened = false;
    int64_t size = -1, time = 0;
    GetFileSizeAndTime(s.path, &size, &time);
    s.fileSize = size;
    s.fileTime = time;

    SoundReader file;
    if (!OpenSoundReader(s.path, file)) {
        return false;
    }
    const SF_INFO info = file.info;
    // Both rates are used as divisors or factors further down, so they must be positive before
    // anything is derived from them.
    if (info.frames <= 0 || info.samplerate <= 0 || s.targetRate <= 0 || info.channels <= 0) {
        return false;
    }
    s.fileRate = info.samplerate;
    s.fileChannels = info.channels;
    // Needs the open handle, so it has to come before Close.
    s.channelMap = ChannelFromName(file.handle, s.path, info.channels, ChannelOrderFallback(),
                                   InterpretationForPath(s.path), nullptr);
    file.Close();

    // The product is formed in 64 bits, as rate times seconds may not fit an int.
    s.fileFrames = std::min<int64_t>(info.frames, (int64_t)s.fileRate * kMaxSourceSeconds);
    if (s.frameCap < 0) {
        s.frameCap = 0;
    }
    // A cap of 0 means no cap, and negative values were turned into 0 above.
    if (s.frameCap > 0) {
        s.fileFrames = std::min(s.frameCap, s.fileFrames);
    }

    const ChannelRoles& map = s.channelMap;
    const int n = s.fileChannels;
    s.channelRoles.clear();
    if (s.multichannel) {
        // Multichannel use requires a known role for each channel; there is no fallback to stereo
        // or mono in this branch.
        if (n < kMultichannelMin || n > kMultichannelMax || !map.known || map.discrete || map.ambisonic ||
            !EveryChannelHasRole(map, n)) {
            return false;
        }
        s.pageChannels = n;
        s.channelRoles.assign(map.roles.begin(), map.roles.end());
        s.stereo = false;
    } else {
        // Ambisonic material becomes two page channels even when keepStereo is off.
        if (map.ambisonic && n > 1) {
            s.pageChannels = 2;
        } else if (s.keepStereo && n > 1) {
            // Two channels count as stereo even if the layout is unknown, unless they are
            // discrete. Six channels of unknown layout give one page channel, and six of a known
            // layout give two.
            const bool mono = map.discrete || (n != 2 && !map.known);
            s.pageChannels = mono ? 1 : 2;
        } else {
            s.pageChannels = 1;
        }
        s.stereo = s.pageChannels == 2;
    }

    s.resampling = s.fileRate != s.targetRate;
    if (s.resampling) {
        s.filter = GetResamplerTables(s.fileRate, s.targetRate);
        // Rounded to the nearest frame: 44100 frames from 44100 to 48000 Hz give 48000, while a
        // single frame from 96000 to 8000 Hz gives 0 and is refused below.
        s.outputFrames = (int64_t)((double)s.fileFrames * s.targetRate / s.fileRate + 0.5);
        s.step = (double)s.fileRate / s.targetRate;
    } else {
        s.filter = nullptr;
        s.outputFrames = s.fileFrames;
        s.step = 1.0;
    }
    if (s.outputFrames < 1) {
        return false;
    }
    // Rounds up, so a partly filled last page gets its own slot. The four arrays below are indexed
    // by page number and must keep this same length.
    s.pageCount = (int32_t)((s.outputFrames + Paged::kPageFrames - 1) / Paged::kPageFrames);
    s.residentPages.assign(s.pageCount, nullptr);
    s.pages.assign(s.pageCount, nullptr);
    s.lastUse.assign(s.pageCount, 0);
    s.pending.assign(s.pageCount, 0);
    s.opened = true;
    return true;
}

int32_t CachedChannelCount(const std::string& path) {
    if (path.empty()) {
        return 0;
    }
    static std::mutex mutex;
    static std::unordered_map<std::string, int32_t> counts;
    {
        // The lock is released while the file is opened, so a slow file does not hold up other
        // lookups. Two threads may then open the same path, and each stores what it found. A
        // failed open is stored as 0.
        std::lock_guard<std::mutex> lock(mutex);
        auto it = counts.find(path);
        if (it != counts.end()) {
            return it->second;
        }
    }
    int32_t channels = 0;
    if (SoundReader file; OpenSoundReader(path, file)) {
        channels = file.info.channels;
    }
    std::lock_guard<std::mutex> lock(mutex);
    counts[path] = channels;
    return channels;
}

// Positions are worked out in frames and clipped to the file. At 44100 Hz, a start of 1.5 s and a
// length of 2 s give frame 66150 and 88200 frames; if the file has 100000 frames, 33850 remain.
// The result is true once at least one frame was read, even if fewer arrived than were asked for.
bool ReadAudioRangeMono(const std::string& path, double startSeconds, double lengthSeconds,
                        std::vector<float>& mono, int& sampleRate) {
    SoundReader file;
    if (!OpenSoundReader(path, file)) {
        return false;
    }
    const SF_INFO& info = file.info;
    if (info.samplerate <= 0 || info.channels <= 0 || info.frames <= 0) {
        return false;
    }
    sampleRate = info.samplerate;
    const double rate = info.samplerate;
    const double frames = (double)info.frames;
    // Kept in double until clamped: a huge or odd start must not overflow.
    const double start = startSeconds > 0 ? startSeconds : 0.0;
    const int64_t startFrame = (int64_t)std::min(frames, std::trunc(start * rate));
    const double length = std::min(lengthSeconds, kMaxMonoRangeSeconds);
    // A NaN length passes through the minimum above but fails this test, gives 0 frames and ends
    // in a false return.
    const double wanted = length > 0 ? std::trunc(length * rate) : 0.0;
    const int64_t count = (int64_t)std::min(frames - (double)startFrame, wanted);
    if (count <= 0) {
        return false;
    }
    if (sf_seek(file.handle, startFrame, SEEK_SET) < 0) {
        return false;
    }
    // Read in blocks and grown by what arrives: the header's length and rate
    // are claims, and a small damaged file must not reserve gigabytes.
    const int channels = info.channels;
    const float scale = 1.0f / (float)channels;
    std::vector<float> block((size_t)kMonoReadBlockFrames * channels);
    mono.clear();
    for (int64_t done = 0; done < count;) {
        const sf_count_t want = std::min<int64_t>(kMonoReadBlockFrames, count - done);
        const sf_count_t got = sf_readf_float(file.handle, block.data(), want);
        // A read that ends early keeps the frames already converted.
        if (got <= 0) {
            break;
        }
        for (sf_count_t i = 0; i < got; ++i) {
            const float* frame = &block[(size_t)i * channels];
            float sum = 0;
            for (int c = 0; c < channels; ++c) {
                sum += frame[c];
            }
            // The channels are averaged, not summed, so identical channels keep their level.
            mono.push_back(channels == 1 ? sum : sum * scale);
        }
        done += got;
    }
    return !mono.empty();
}

// channels must hold one pointer for each entry of frames.channels, with count samples behind
// each.
void AppendChannelBlocks(SpectralFrames& frames, const float* const* channels, int64_t count) {
    if (!frames.active || count <= 0) {
        return;
    }
    for (size_t c = 0; c < frames.channels.size(); ++c) {
        frames.channels[c].insert(frames.channels[c].end(), channels[c], channels[c] + count);
    }
    frames.total += count;
    // Runs after the loop so that each channel already has its new samples when the frames
    // advance.
    frames.Advance(false);
}

namespace detail {

int ResampleThreadCount(int64_t outputLength, unsigned hardwareThreads) {
    // hardware_concurrency may answer 0 when it does not know, which ends up here as one thread.
    // Short outputs also stay on one thread.
    if (hardwareThreads < 2 || outputLength < kParallelResampleMinOutput) {
        return 1;
    }
    return (int)std::min(hardwareThreads, 8u);
}

// Fills output[from] up to but not including output[to]; output points at the start of the whole
// result. Each value depends only on its own index and the input, so splitting the range
// differently does not change the samples.
void ResampleRange(const float* input, int64_t inputLength, double ratio, int64_t from, int64_t to,
                   float* output) {
    const KernelTable& kernel = ResampleKernel();
    if (ratio > 1.0) {
        // Lowering the rate: the cut-off moves down to the new Nyquist, so the
        // kernel is stretched over ratio times as many input samples.
        const DownKernelTable& down = DownResampleKernel();
        const double scale = 1.0 / ratio;
        const double reach = kDownLobes * ratio;
        for (int64_t j = from; j < to; ++j) {
            const double x = (double)j * ratio;
            // The first and last samples lie strictly inside the reach, where the window is not 0.
            // With ratio 2 and x = 100 the reach is 32, so samples 69 to 131 are used, then
            // clipped to the input.
            const int64_t first = std::max<int64_t>(0, (int64_t)std::floor(x - reach) + 1);
            const int64_t last = std::min<int64_t>(inputLength - 1, (int64_t)std::ceil(x + reach) - 1);
            double acc = 0, weights = 0;
            for (int64_t n = first; n <= last; ++n) {
                // The kernel at u output samples is tap ceil(u) at phase ceil(u) - u.
                const double u = ((double)n - x) * scale;
                const double m = std::ceil(u);
                const int k = (int)m + kDownCentre;
                if (k < 0 || k >= kDownTaps) {
                    continue;
                }
                const double f = (m - u) * kKernelPhases;
                // If m - u rounds to a full 1, p stays at 1023 and g becomes 1, which picks the
                // last row instead of reading past it.
                const int p = std::min((int)f, kKernelPhases - 1);
                const double g = f - p;
                const double w = (double)down[p][k] + ((double)down[p + 1][k] - (double)down[p][k]) * g;
                acc += (double)input[n] * w;
                weights += w;
            }
            // Dividing by the weights actually used keeps a constant signal at its level, also
            // near the ends where part of the kernel falls outside the input.
            output[j] = weights > 1e-12 ? (float)(acc / weights) : 0.0f;
        }
        return;
    }
    for (int64_t j = from; j < to; ++j) {
        const double x = (double)j * ratio;
        const int64_t i = (int64_t)x;
        const double f = x - (double)i;
        const int p = std::min((int)(f * kKernelPhases), kKernelPhases - 1);
        const double g = f * kKernelPhases - p;
        const auto& row0 = kernel[p];
        const auto& row1 = kernel[p + 1];
        double acc = 0, weights = 0;
        const int64_t first = i - kKernelCentre;
        // Taps that would fall outside the input are left out. With ratio 0.5 and j = 5, x is 2.5
        // and i is 2, so first is -5 and the loop starts at tap 5, on input sample 0.
        const int kBegin = (int)std::max<int64_t>(0, -first);
        const int kEnd = (int)std::min<int64_t>(kKernelTaps, inputLength - first);
        for (int k = kBegin; k < kEnd; ++k) {
            const double w = (double)row0[k] + ((double)row1[k] - (double)row0[k]) * g;
            acc += (double)input[first + k] * w;
            weights += w;
        }
        output[j] = weights > 1e-12 ? (float)(acc / weights) : 0.0f;
    }
}

}  // namespace detail

void ResampleBufferParallel(std::vector<float>& buffer, double ratio) {
    // The negated test also catches NaN. For these ratios, and for those practically equal to 1,
    // the buffer stays as it is.
    if (!(ratio > 0) || std::fabs(ratio - 1.0) < 1e-9) {
        return;
    }
    // Worked out in double, so that a tiny ratio is compared with the possible size before it is
    // turned into an integer. 1000 samples at ratio 3 give 333.
    const double wanted = std::trunc((double)buffer.size() / ratio + 0.5);
    if (!(wanted > 0)) {
        buffer.clear();
        return;
    }
    std::vector<float> out;
    if (wanted > (double)out.max_size()) {
        return;  // an absurd ratio: no output could be held
    }
    const int64_t length = (int64_t)wanted;
    out.resize((size_t)length);
    const int64_t inputLength = (int64_t)buffer.size();
    const int workers = detail::ResampleThreadCount(length, std::thread::hardware_concurrency());
    if (workers <= 1) {
        detail::ResampleRange(buffer.data(), inputLength, ratio, 0, length, out.data());
    } else {
        // Rounded up so that the chunks cover the whole length: 100001 samples on 8 workers give
        // 12501 each, and the last chunk gets the 12494 that remain.
        const int64_t chunk = (length + workers - 1) / workers;
        std::vector<std::thread> threads;
        auto run = [&](int64_t from) {
            detail::ResampleRange(buffer.data(), inputLength, ratio, from, std::min(length, from + chunk),
                                  out.data());
        };
        try {
            // Starts at 1 because the calling thread does chunk 0 itself. The second test starts
            // no thread whose chunk would begin past the end.
            for (int w = 1; w < workers && (int64_t)w * chunk < length; ++w) {
                threads.emplace_back(run, (int64_t)w * chunk);
            }
        } catch (...) {
            // If a thread cannot be started, those already running must be joined: destroying a
            // joinable std::thread ends the program, and they still use the local variables here.
            // The buffer is unchanged when the exception leaves.
            for (auto& t : threads) {
                t.join();
            }
            throw;
        }
        run(0);
        for (auto& t : threads) {
            t.join();
        }
    }
    // Only after all joins, since the workers read from the old buffer until then.
    buffer = std::move(out);
}

// The noise comes from seed alone, so the same input and seed give the same output.
void DitherToInt16(const float* input, int16_t* output, int64_t count, uint64_t seed) {
    constexpr double kScale = 32767.0;
    constexpr double kTwo32 = 4294967296.0;
    uint64_t state = seed;
    for (int64_t i = 0; i < count; ++i) {
        const float x = input[i];
        // Exact zeros stay 0 and get no noise, so digital silence remains silent. Skipped samples
        // draw no random number.
        if (x == 0.0f || !std::isfinite(x)) {
            output[i] = 0;
            continue;
        }
        const uint64_t r = SplitMix64(state);
        // The two halves of one draw each give a value from 0 to just below 1; their difference
        // lies between -1 and 1 and is triangularly distributed, the usual dither of one step
        // either way.
        const double lo = (double)(uint32_t)r / kTwo32;
        const double hi = (double)(uint32_t)(r >> 32) / kTwo32;
        // Adding 0.5 before floor rounds to the nearest step. For x = 0.5, lo = 0.75 and hi =
        // 0.25, the sum is 0.5 + 16383.5 + 0.5 = 16384.5, which gives 16384.
        const double d = std::floor(lo - hi + (double)x * kScale + 0.5);
        // Noise can lift a full-scale sample past 32767, and the input may exceed 1, so the value
        // is limited before the cast.
        output[i] = (int16_t)std::clamp(d, -32768.0, 32767.0);
    }
}
