/*
 * Checks sample format conversion, the channel plans that drive it, the padding of unused device
 * channels and byte swapping, all through a fake audio API. Single samples go through a hand-made
 * one-channel plan and are compared as raw bytes, so a write beyond the sample's own bytes shows
 * up as well as a wrong value. Plans are computed from stream settings and checked without
 * converting anything. The playback fixture then joins both halves: it opens a stream, lets the
 * callback produce floats and reads back what the fake device received.
 */
#include "audio_device/RtApi.h"

#include "tests/audio_device/FakeRtApi.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <limits>
#include <vector>

namespace rt::audio {
namespace {

using Bytes = std::vector<unsigned char>;
constexpr unsigned char kFill = 0xAA;  // what the target held before

// Gives the value's bytes as they lie in memory. The type sets the length, so integer cases name
// it: B<int16_t>(1) is two bytes, where a plain B(1) would give the four of an int.
template <class T> Bytes B(T v) {
    Bytes b(sizeof v);
    std::memcpy(b.data(), &v, sizeof v);
    return b;
}

// A 24-bit sample's slot: value in the low three bytes, then `fourth`.
Bytes I24(int32_t v, unsigned char fourth = kFill) {
    // Unsigned, so that the shifts work on the plain bit pattern of a negative value: -512 is
    // 0xFFFFFE00 and yields the bytes 00 FE FF.
    auto u = static_cast<uint32_t>(v);
    return {static_cast<unsigned char>(u), static_cast<unsigned char>(u >> 8), static_cast<unsigned char>(u >> 16),
            fourth};
}

// Converts one sample through a one-channel, one-frame plan into a target
// that starts out filled with kFill.
Bytes ConvertOne(SampleFormat out, SampleFormat in, const Bytes& source, size_t targetBytes) {
    fake::FakeRtApi api;
    api.stream.bufferFrames = 1;
    RtApi::ConversionPlan plan;
    plan.channels = 1;
    plan.inStride = plan.outStride = 1;
    plan.inFormat = in;
    plan.outFormat = out;
    plan.inOffsets = {0};
    plan.outOffsets = {0};
    // Bytes the conversion leaves alone keep kFill, which is how the fourth byte of a 24-bit slot
    // and the unknown formats are checked.
    Bytes target(targetBytes, kFill);
    api.convertSamples(reinterpret_cast<char*>(target.data()), reinterpret_cast<const char*>(source.data()), plan);
    return target;
}

TEST(SampleConversion, FormatPairs) {
    // Half of one Int16 step. Scaled by 32768 it is exactly 0.5, the tie that must round away from
    // zero: to 1 here and to -1 when negated.
    const float halfStep = 0.5f / 32768.0f;
    struct Case {
        const char* name;
        SampleFormat in;
        Bytes source;
        SampleFormat out;
        Bytes expected;
    };
    // Floats are scaled by the target's full range and clamped: 1.0 becomes 32768, which Int16
    // holds as 32767. Integers keep their top bits: widening shifts left, so -2 in Int16 is -512
    // in Int24, and narrowing rounds down, so -0x123456 becomes -0x13 in Int8 and not -0x12. A
    // source fourth byte of 0x11 must not leak into a value, yet an Int24 to Int24 copy carries it
    // along.
    const std::vector<Case> cases = {
        {"f32 half to i16", Float32, B(0.5f), Int16, B<int16_t>(16384)},
        {"f32 full scale clamps", Float32, B(1.0f), Int16, B<int16_t>(32767)},
        {"f32 minus full scale", Float32, B(-1.0f), Int16, B<int16_t>(-32768)},
        {"f32 over full scale", Float32, B(1.5f), Int16, B<int16_t>(32767)},
        {"f32 half step rounds up", Float32, B(halfStep), Int16, B<int16_t>(1)},
        {"f32 minus half step rounds away", Float32, B(-halfStep), Int16, B<int16_t>(-1)},
        {"f32 just below half step", Float32, B(0.49f / 32768.0f), Int16, B<int16_t>(0)},
        {"f32 huge reaches the top rail", Float32, B(1e30f), Int16, B<int16_t>(32767)},
        {"f32 nan is silence", Float32, B(std::numeric_limits<float>::quiet_NaN()), Int16, B<int16_t>(0)},
        {"f32 to i32", Float32, B(1.0f), Int32, B<int32_t>(2147483647)},
        {"f32 to i32 negative", Float32, B(-1.0f), Int32, B<int32_t>(-2147483647 - 1)},
        {"f32 to i24 keeps the fourth byte", Float32, B(1.0f), Int24, I24(8388607)},
        {"f32 to i24 negative", Float32, B(-0.5f), Int24, I24(-4194304)},
        {"f32 to i8", Float32, B(-0.5f), Int8, B<int8_t>(-64)},
        {"f64 half step rounds up", Float64, B(0.5 / 32768.0), Int16, B<int16_t>(1)},
        {"f64 to i8 clamps", Float64, B(-2.0), Int8, B<int8_t>(-128)},
        {"f64 to i32", Float64, B(0.25), Int32, B<int32_t>(536870912)},
        {"f64 narrowed", Float64, B(0.1), Float32, B(0.1f)},
        {"f32 widened", Float32, B(0.1f), Float64, B(double(0.1f))},
        {"i24 minimum to i32", Int24, I24(-8388608, 0x11), Int32, B<int32_t>(-2147483647 - 1)},
        {"i24 minimum to f32", Int24, I24(-8388608, 0x11), Float32, B(-1.0f)},
        {"i24 to f64", Int24, I24(4194304), Float64, B(0.5)},
        {"i24 to i32", Int24, I24(0x123456), Int32, B<int32_t>(0x12345600)},
        {"i24 to i16", Int24, I24(0x123456), Int16, B<int16_t>(0x1234)},
        {"i24 to i8", Int24, I24(-0x123456), Int8, B<int8_t>(-0x13)},
        {"i24 slot copied whole", Int24, I24(0x123456, 0x11), Int24, I24(0x123456, 0x11)},
        {"i16 minimum to f32", Int16, B<int16_t>(-32768), Float32, B(-1.0f)},
        {"i16 to f64", Int16, B<int16_t>(8192), Float64, B(0.25)},
        {"i16 to i8", Int16, B<int16_t>(0x1234), Int8, B<int8_t>(0x12)},
        {"i16 to i24", Int16, B<int16_t>(-2), Int24, I24(-512)},
        {"i16 to i32", Int16, B<int16_t>(0x1234), Int32, B<int32_t>(0x12340000)},
        {"i16 copied", Int16, B<int16_t>(-5), Int16, B<int16_t>(-5)},
        {"i8 to f32", Int8, B<int8_t>(127), Float32, B(0.9921875f)},
        {"i8 to f64", Int8, B<int8_t>(-128), Float64, B(-1.0)},
        {"i8 to i16", Int8, B<int8_t>(-2), Int16, B<int16_t>(-512)},
        {"i8 to i24", Int8, B<int8_t>(0x12), Int24, I24(0x120000)},
        {"i8 to i32", Int8, B<int8_t>(-1), Int32, B<int32_t>(-16777216)},
        {"i32 to i24", Int32, B<int32_t>(0x12345678), Int24, I24(0x123456)},
        {"i32 to i16", Int32, B<int32_t>(-0x12345678), Int16, B<int16_t>(-0x1235)},
        {"i32 to i8", Int32, B<int32_t>(0x7F000000), Int8, B<int8_t>(0x7F)},
        {"i32 to f32", Int32, B<int32_t>(0x40000000), Float32, B(0.5f)},
        {"i32 to f64", Int32, B<int32_t>(-0x40000000), Float64, B(-0.5)},
        {"unknown target writes nothing", Float32, B(0.5f), 3, Bytes(4, kFill)},
        {"unknown source writes nothing", 64, B(0.5), Float32, Bytes(4, kFill)},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // The expected bytes also set the target's size, so the comparison covers the whole
        // target.
        EXPECT_EQ(ConvertOne(c.out, c.in, c.source, c.expected.size()), c.expected);
    }
}

// Strides and offsets count samples, not bytes. An interleaved side steps by its channel count and
// starts channel c at c; a non-interleaved side steps by 1 and starts channel c at c times the
// buffer's frames.
struct PlanCase {
    const char* name;
    StreamMode direction;
    bool userInterleaved;
    bool deviceInterleaved;
    uint32_t userChannels;
    uint32_t deviceChannels;
    // Shifts the device side alone: outOffsets for playback, inOffsets for capture.
    uint32_t firstChannel;
    int32_t inStride;
    int32_t outStride;
    std::vector<int32_t> inOffsets;
    std::vector<int32_t> outOffsets;
};

TEST(SampleConversion, Plans) {
    // In the last case three user channels meet two device channels: two are converted, but the
    // user stride stays 3 because the frames in memory are still three samples wide.
    const std::vector<PlanCase> cases = {
        {"interleaved onto a wider device from channel 2", Output, true, true, 2, 8, 2, 2, 8, {0, 1}, {2, 3}},
        {"interleaved onto a non-interleaved device", Output, true, false, 2, 2, 0, 2, 1, {0, 1}, {0, 256}},
        {"non-interleaved user onto an interleaved device", Output, false, true, 2, 4, 1, 1, 4, {0, 256}, {1, 2}},
        {"both non-interleaved from channel 1", Output, false, false, 2, 4, 1, 1, 1, {0, 256}, {256, 512}},
        {"capture from an interleaved device", Input, true, true, 2, 4, 1, 4, 2, {1, 2}, {0, 1}},
        {"capture into non-interleaved user buffers", Input, false, true, 2, 4, 1, 4, 1, {1, 2}, {0, 256}},
        {"capture from a non-interleaved device", Input, true, false, 3, 2, 1, 1, 3, {256, 512}, {0, 1}},
    };
    for (const PlanCase& c : cases) {
        SCOPED_TRACE(c.name);
        fake::FakeRtApi api;
        RtApi::StreamRecord& s = api.stream;
        // Source of the 256 and 512 in the offsets above: channels 1 and 2 of a non-interleaved
        // buffer.
        s.bufferFrames = 256;
        s.userInterleaved = c.userInterleaved;
        s.deviceInterleaved[c.direction] = c.deviceInterleaved;
        s.userChannels[c.direction] = c.userChannels;
        s.deviceChannels[c.direction] = c.deviceChannels;
        // The two formats differ so that a plan with its ends mixed up fails the format checks
        // below.
        s.userFormat = Float32;
        s.deviceFormat[c.direction] = Int16;
        api.planConversion(c.direction, c.firstChannel);
        const RtApi::ConversionPlan& plan = s.conversion[c.direction];
        EXPECT_EQ(plan.channels, int32_t(std::min(c.userChannels, c.deviceChannels)));
        EXPECT_EQ(plan.inStride, c.inStride);
        EXPECT_EQ(plan.outStride, c.outStride);
        EXPECT_EQ(plan.inOffsets, c.inOffsets);
        EXPECT_EQ(plan.outOffsets, c.outOffsets);
        EXPECT_EQ(plan.inFormat, c.direction == Output ? Float32 : Int16);
        EXPECT_EQ(plan.outFormat, c.direction == Output ? Int16 : Float32);
    }
}

// Opens 2 float user channels onto a 4-channel Int16 device from channel 1
// and plays one callback of 3 frames writing 0.5 and -0.25, halved each frame.
struct PlaybackFixture {
    fake::FakeRtApi api;
    // The order matters: the device and its format must be in place before openStream, and the
    // junk must be written after the open, when the device buffer exists, but before the pump that
    // plays it.
    explicit PlaybackFixture(bool duplex) {
        api.addDevice(fake::MakeFakeDevice("Interface", 4, 2));
        api.deviceFormat = Int16;
        // Two channels from channel 1 leave device channels 0 and 3 without a source.
        StreamParameters out{kFirstDeviceId, 2, 1};
        StreamParameters in{kFirstDeviceId, 2, 0};
        uint32_t frames = 3;
        auto fill = [](void* output, void*, uint32_t n, double, uint32_t, void*) {
            auto* f = static_cast<float*>(output);
            float scale = 1.0f;
            // The scale runs 1, 0.5, 0.25, so each frame differs and a wrong stride or frame order
            // would show. In Int16 the first channel gives 16384, 8192, 4096 and the second -8192,
            // -4096, -2048.
            for (uint32_t i = 0; i < n; ++i, scale *= 0.5f) {
                f[2 * i] = 0.5f * scale;
                f[2 * i + 1] = -0.25f * scale;
            }
            return 0;
        };
        EXPECT_EQ(api.openStream(&out, duplex ? &in : nullptr, Float32, 48000, &frames, fill), NoError);
        // Marks three frames of four Int16 channels, so a sample that nobody writes reads back as
        // 0x5555.
        std::memset(api.stream.deviceBuffer.get(), 0x55, 3 * 4 * sizeof(int16_t));
        EXPECT_EQ(api.startStream(), NoError);
        api.pump();
    }
    std::vector<int16_t> played() const {
        // Three frames of four device channels, in interleaved order.
        std::vector<int16_t> v(12);
        std::memcpy(v.data(), api.played(), v.size() * sizeof(int16_t));
        return v;
    }
};

TEST(SampleConversion, DuplexPlaybackSilencesUnusedDeviceChannelsOutputOnlyLeavesThem) {
    const int16_t junk = 0x5555;
    PlaybackFixture duplex(true);
    // Each frame of four reads channel 0, the two user channels, channel 3. With an input open as
    // well the outer two are zeroed; with output alone they keep what the buffer held.
    EXPECT_EQ(duplex.played(), (std::vector<int16_t>{0, 16384, -8192, 0, 0, 8192, -4096, 0, 0, 4096, -2048, 0}));
    PlaybackFixture output(false);
    EXPECT_EQ(output.played(),
              (std::vector<int16_t>{junk, 16384, -8192, junk, junk, 8192, -4096, junk, junk, 4096, -2048, junk}));
}

TEST(SampleConversion, SwapSampleBytes) {
    struct Case {
        SampleFormat format;
        uint32_t samples;
        Bytes before;
        Bytes after;
    };
    // The count is in samples: the first case swaps two Int16 values and must leave the trailing 5
    // and 6 alone. Int24 reverses the three value bytes and keeps the fourth in place, while Int8
    // and an unknown format change nothing.
    const std::vector<Case> cases = {
        {Int16, 2, {0x34, 0x12, 0x01, 0x02, 0x05, 0x06}, {0x12, 0x34, 0x02, 0x01, 0x05, 0x06}},
        {Int32, 1, {1, 2, 3, 4}, {4, 3, 2, 1}},
        {Float32, 2, {1, 2, 3, 4, 5, 6, 7, 8}, {4, 3, 2, 1, 8, 7, 6, 5}},
        {Int24, 2, {1, 2, 3, 0xAA, 4, 5, 6, 0xBB}, {3, 2, 1, 0xAA, 6, 5, 4, 0xBB}},
        {Float64, 1, {1, 2, 3, 4, 5, 6, 7, 8}, {8, 7, 6, 5, 4, 3, 2, 1}},
        {Int8, 2, {1, 2}, {1, 2}},
        {3, 1, {1, 2}, {1, 2}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.format);
        // The swap works in place, so it gets a copy of the table's bytes.
        Bytes buffer = c.before;
        RtApi::swapSampleBytes(reinterpret_cast<char*>(buffer.data()), c.samples, c.format);
        EXPECT_EQ(buffer, c.after);
    }
}

}  // namespace
}  // namespace rt::audio
