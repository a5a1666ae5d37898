// links: tl_audio_device
// Converts 60 s of 48 kHz stereo float, 512 frames per callback as a stream
// thread does, into three device layouts, beside a plain memcpy of the same
// user buffers in the same process; prints median times, the ratio to the
// copy and how many times faster than real time each conversion runs.
#include "audio_device/RtApi.h"
#include "bench/BenchTiming.h"

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <random>
#include <vector>

using namespace rt::audio;

namespace {

constexpr uint32_t kRate = 48000;
constexpr uint32_t kFrames = 512;
constexpr uint32_t kSeconds = 60;
constexpr uint32_t kUserChannels = 2;
constexpr int kRuns = 7;

using bench::Clock;
using bench::Median;

// A back-end with nothing behind it, only to hold a stream record.
struct BenchApi : RtApi {
    ApiKind apiKind() const override { return kAudioApiNone; }
    ErrorType startStream() override { return NoError; }
    ErrorType stopStream() override { return NoError; }
    ErrorType abortStream() override { return NoError; }
};

struct Layout {
    const char* name;
    SampleFormat format;
    uint32_t deviceChannels;
    uint32_t firstChannel;
    bool interleaved;
};

}  // namespace

int main() {
    const Layout layouts[] = {
        {"Int16 stereo interleaved", Int16, 2, 0, true},
        {"Int24 8 channels from 2", Int24, 8, 2, true},
        {"Float32 stereo non-interleaved", Float32, 2, 0, false},
    };
    const uint32_t buffers = kSeconds * kRate / kFrames;
    std::mt19937 rng(7);
    std::uniform_real_distribution<float> noise(-1.0f, 1.0f);
    std::vector<float> user(size_t(kFrames) * kUserChannels * 64);  // 64 distinct buffers, cycled
    for (float& s : user) s = noise(rng);
    const size_t userBytes = size_t(kFrames) * kUserChannels * sizeof(float);

    for (const Layout& layout : layouts) {
        BenchApi api;
        RtApi::StreamRecord& s = api.stream;
        s.mode = Output;
        s.bufferFrames = kFrames;
        s.userChannels[Output] = kUserChannels;
        s.deviceChannels[Output] = layout.deviceChannels;
        s.userFormat = Float32;
        s.deviceFormat[Output] = layout.format;
        s.deviceInterleaved[Output] = layout.interleaved;
        const size_t deviceBytes = size_t(kFrames) * layout.deviceChannels * api.formatBytes(layout.format);
        s.deviceBuffer = std::make_unique<char[]>(deviceBytes);
        api.planConversion(Output, layout.firstChannel);
        std::vector<char> copy(userBytes);

        std::vector<double> convertTimes, copyTimes;
        unsigned sink = 0;
        for (int run = 0; run < kRuns; ++run) {
            const auto a = Clock::now();
            for (uint32_t b = 0; b < buffers; ++b) {
                const char* source = reinterpret_cast<const char*>(user.data()) + (b % 64) * userBytes;
                api.convertSamples(s.deviceBuffer.get(), source, s.conversion[Output]);
                sink += static_cast<unsigned char>(s.deviceBuffer[b % deviceBytes]);
            }
            const auto m = Clock::now();
            for (uint32_t b = 0; b < buffers; ++b) {
                const char* source = reinterpret_cast<const char*>(user.data()) + (b % 64) * userBytes;
                std::memcpy(copy.data(), source, userBytes);
                sink += static_cast<unsigned char>(copy[b % userBytes]);
            }
            const auto e = Clock::now();
            convertTimes.push_back(std::chrono::duration<double>(m - a).count());
            copyTimes.push_back(std::chrono::duration<double>(e - m).count());
        }
        const double c = Median(convertTimes), m = Median(copyTimes);
        volatile unsigned keep = sink;  // the outputs are used, so no run is optimised away
        (void)keep;
        std::printf("60 s float stereo -> %s, median of %d: convert %.4f s, memcpy %.4f s, ratio %.1f, %.0fx real time\n",
                    layout.name, kRuns, c, m, c / m, kSeconds / c);
    }
    bench::Verdicts("SampleConversionBench").Print();
    return 0;
}
