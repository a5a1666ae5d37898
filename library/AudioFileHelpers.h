// Small services around audio files and float buffers: opening a source for
// paged decoding, a cached channel count per file, mono reads of a time
// range, feeding the spectral framer, resampling a mono buffer and 16-bit
// conversion with dither. Failures are told only by the results.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace Paged {
struct Source;
}
struct SpectralFrames;

// Longest stretch of a source that is ever used.
constexpr int64_t kMaxSourceSeconds = 10800;
// Longest stretch ReadAudioRangeMono reads.
constexpr double kMaxMonoRangeSeconds = 60.0;
// Channel counts read as one multichannel source.
constexpr int kMultichannelMin = 3;
constexpr int kMultichannelMax = 12;

// Describes source.path for paged decoding at source.targetRate (rates,
// delivered layout, length, resampling, page tables); the samples are decoded
// later, page by page. path, targetRate, keepStereo, multichannel and
// frameCap must be set.
bool OpenSourceFile(Paged::Source& source);

// Channel count of a file, remembered per path for the rest of the process
// (0 for an empty path or a file that cannot be opened, and then it stays 0).
int32_t CachedChannelCount(const std::string& path);

// At most 60 s from start, each frame the mean of its channels.
bool ReadAudioRangeMono(const std::string& path, double startSeconds, double lengthSeconds,
                        std::vector<float>& mono, int& sampleRate);

// Appends count samples from each channel's pointer to the framer's buffers
// and analyses what became complete.
void AppendChannelBlocks(SpectralFrames& frames, const float* const* channels, int64_t count);

// Replaces buffer by its resampled form; ratio is input samples per output
// sample. Long outputs are computed on up to 8 threads with identical results.
void ResampleBufferParallel(std::vector<float>& buffer, double ratio);

// Float to 16-bit PCM with triangular dither drawn from a splitmix64 stream
// seeded with seed: the same seed and input give the same output.
void DitherToInt16(const float* input, int16_t* output, int64_t count, uint64_t seed);

namespace detail {
// Output length from which ResampleBufferParallel spreads over threads.
constexpr int64_t kParallelResampleMinOutput = 0x40000;
// Number of threads ResampleBufferParallel uses for an output of this length.
int ResampleThreadCount(int64_t outputLength, unsigned hardwareThreads);
// Single-threaded reference: output samples [from, to) of the resampled input.
void ResampleRange(const float* input, int64_t inputLength, double ratio, int64_t from, int64_t to,
                   float* output);
}  // namespace detail
