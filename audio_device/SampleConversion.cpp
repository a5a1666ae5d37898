// Sample conversion between a stream's user buffers and its device buffer.
// Runs once per buffer on the stream thread: no allocation, one pass.
#include "audio_device/RtApi.h"

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstring>
#include <utility>

namespace rt::audio {

static_assert(std::endian::native == std::endian::little, "device samples are read as little-endian");

namespace {

// Tag for the 24-bit format, which sits in the low three bytes of a 4-byte slot.
struct Int24Slot {};

template <class T> struct Format;
template <> struct Format<int8_t> { static constexpr int bits = 8; static constexpr int bytes = 1; };
template <> struct Format<int16_t> { static constexpr int bits = 16; static constexpr int bytes = 2; };
template <> struct Format<Int24Slot> { static constexpr int bits = 24; static constexpr int bytes = 4; };
template <> struct Format<int32_t> { static constexpr int bits = 32; static constexpr int bytes = 4; };
template <> struct Format<float> { static constexpr int bytes = 4; };
template <> struct Format<double> { static constexpr int bytes = 8; };

template <class T> constexpr bool kIsFloat = std::is_same_v<T, float> || std::is_same_v<T, double>;

// An integer sample as a signed value of its own width (sign-extended).
template <class T> int32_t ReadInt(const char* p) {
    if constexpr (std::is_same_v<T, Int24Slot>) {
        auto b = reinterpret_cast<const unsigned char*>(p);
        uint32_t raw = uint32_t(b[0]) | uint32_t(b[1]) << 8 | uint32_t(b[2]) << 16;
        return static_cast<int32_t>(raw << 8) >> 8;
    } else {
        T v;
        std::memcpy(&v, p, sizeof v);
        return v;
    }
}

template <class T> void WriteInt(char* p, int32_t v) {
    if constexpr (std::is_same_v<T, Int24Slot>) {
        auto u = static_cast<uint32_t>(v);
        auto b = reinterpret_cast<unsigned char*>(p);
        b[0] = static_cast<unsigned char>(u);
        b[1] = static_cast<unsigned char>(u >> 8);
        b[2] = static_cast<unsigned char>(u >> 16);
    } else {
        T t = static_cast<T>(v);
        std::memcpy(p, &t, sizeof t);
    }
}

template <class F> F ReadFloat(const char* p) {
    F v;
    std::memcpy(&v, p, sizeof v);
    return v;
}

template <class F> void WriteFloat(char* p, F v) { std::memcpy(p, &v, sizeof v); }

// x times the target's full scale, rounded half away from zero in the
// source's precision and held to the target's range; NaN writes silence.
template <int bits, class F> int32_t FloatToInt(F x) {
    constexpr F scale = F(int64_t(1) << (bits - 1));
    constexpr int64_t hi = (int64_t(1) << (bits - 1)) - 1;
    constexpr int64_t lo = -(int64_t(1) << (bits - 1));
    F product = x * scale;
    if (std::isnan(product)) return 0;
    // Out of range before rounding too, so huge values reach the right rail.
    if (product <= F(lo)) return static_cast<int32_t>(lo);
    if (product >= F(hi)) return static_cast<int32_t>(hi);
    long long r;
    if constexpr (std::is_same_v<F, float>) {
        // Adding the half in double is exact for every float product within
        // range, so this matches llroundf bit for bit without the call.
        const double d = product;
        r = static_cast<long long>(d + std::copysign(0.5, d));
    } else {
        r = std::llround(product);
    }
    return static_cast<int32_t>(std::clamp<long long>(r, lo, hi));
}

template <class Out, class In> void ConvertOne(char* out, const char* in) {
    if constexpr (std::is_same_v<Out, In>) {
        std::memcpy(out, in, Format<In>::bytes);  // Int24 copies the whole slot
    } else if constexpr (kIsFloat<Out> && kIsFloat<In>) {
        WriteFloat<Out>(out, static_cast<Out>(ReadFloat<In>(in)));
    } else if constexpr (kIsFloat<Out>) {
        constexpr Out scale = Out(1) / Out(int64_t(1) << (Format<In>::bits - 1));
        WriteFloat<Out>(out, static_cast<Out>(ReadInt<In>(in)) * scale);
    } else if constexpr (kIsFloat<In>) {
        WriteInt<Out>(out, FloatToInt<Format<Out>::bits>(ReadFloat<In>(in)));
    } else {
        // Align to the top of 32 bits, then shift down to the target's width;
        // the arithmetic shift keeps the sign.
        int32_t top = static_cast<int32_t>(static_cast<uint32_t>(ReadInt<In>(in)) << (32 - Format<In>::bits));
        WriteInt<Out>(out, top >> (32 - Format<Out>::bits));
    }
}

template <class Out, class In>
void ConvertFrames(char* target, const char* source, const RtApi::ConversionPlan& plan, uint32_t frames) {
    constexpr int inBytes = Format<In>::bytes;
    constexpr int outBytes = Format<Out>::bytes;
    const int channels = plan.channels;
    const int32_t* inOffsets = plan.inOffsets.data();
    const int32_t* outOffsets = plan.outOffsets.data();
    const ptrdiff_t inStep = ptrdiff_t(plan.inStride) * inBytes;
    const ptrdiff_t outStep = ptrdiff_t(plan.outStride) * outBytes;
    for (uint32_t frame = 0; frame < frames; ++frame) {
        for (int j = 0; j < channels; ++j)
            ConvertOne<Out, In>(target + ptrdiff_t(outOffsets[j]) * outBytes,
                                source + ptrdiff_t(inOffsets[j]) * inBytes);
        source += inStep;
        target += outStep;
    }
}

// Calls f with a value of the format's sample type; unknown formats call nothing.
template <class F> void WithFormat(SampleFormat format, F&& f) {
    switch (format) {
        case Int8: f(int8_t{}); break;
        case Int16: f(int16_t{}); break;
        case Int24: f(Int24Slot{}); break;
        case Int32: f(int32_t{}); break;
        case Float32: f(float{}); break;
        case Float64: f(double{}); break;
        default: break;
    }
}

}  // namespace

void RtApi::planConversion(StreamMode direction, uint32_t firstChannel) {
    ConversionPlan& plan = stream.conversion[direction];
    plan = ConversionPlan{};
    const bool capture = direction == Input;
    if (capture) {
        plan.inStride = static_cast<int32_t>(stream.deviceChannels[Input]);
        plan.outStride = static_cast<int32_t>(stream.userChannels[Input]);
        plan.inFormat = stream.deviceFormat[Input];
        plan.outFormat = stream.userFormat;
    } else {
        plan.inStride = static_cast<int32_t>(stream.userChannels[Output]);
        plan.outStride = static_cast<int32_t>(stream.deviceChannels[Output]);
        plan.inFormat = stream.userFormat;
        plan.outFormat = stream.deviceFormat[Output];
    }
    plan.channels = std::min(plan.inStride, plan.outStride);

    const auto frames = static_cast<int32_t>(stream.bufferFrames);
    const bool deviceInterleaved = stream.deviceInterleaved[direction];
    const bool userInterleaved = stream.userInterleaved;
    // Per channel k: in offset times inScale, out offset times outScale.
    int32_t inScale = 1;
    int32_t outScale = 1;
    if (deviceInterleaved != userInterleaved) {
        // The non-interleaved side is the source when it is the user's
        // playback buffer or the device's capture buffer.
        if ((!capture && deviceInterleaved) || (capture && userInterleaved)) {
            inScale = frames;
            plan.inStride = 1;
        } else {
            outScale = frames;
            plan.outStride = 1;
        }
    } else if (!userInterleaved) {
        inScale = outScale = frames;
        plan.inStride = plan.outStride = 1;
    }
    for (int32_t k = 0; k < plan.channels; ++k) {
        plan.inOffsets.push_back(k * inScale);
        plan.outOffsets.push_back(k * outScale);
    }

    if (firstChannel > 0) {
        const auto shift = static_cast<int32_t>(deviceInterleaved ? firstChannel : firstChannel * stream.bufferFrames);
        std::vector<int32_t>& deviceSide = capture ? plan.inOffsets : plan.outOffsets;
        for (int32_t& offset : deviceSide) offset += shift;
    }
}

void RtApi::convertSamples(char* target, const char* source, const ConversionPlan& plan) {
    const uint32_t frames = stream.bufferFrames;
    // Capture shares the device buffer in a duplex stream, so device channels
    // without a user channel would replay captured samples; output-only ones
    // stay as allocated, silent.
    if (target == stream.deviceBuffer.get() && stream.mode == Duplex && plan.outStride > plan.inStride)
        std::memset(target, 0, size_t(frames) * size_t(plan.outStride) * formatBytes(plan.outFormat));
    WithFormat(plan.outFormat, [&](auto out) {
        WithFormat(plan.inFormat, [&](auto in) {
            ConvertFrames<decltype(out), decltype(in)>(target, source, plan, frames);
        });
    });
}

void RtApi::swapSampleBytes(char* buffer, uint32_t samples, SampleFormat format) {
    int bytes = 0;
    switch (format) {
        case Int16: bytes = 2; break;
        case Int32:
        case Float32: bytes = 4; break;
        case Int24: bytes = 3; break;  // the value bytes; the slot's fourth stays
        case Float64: bytes = 8; break;
        default: return;
    }
    const int stride = format == Int24 ? 4 : bytes;
    for (uint32_t i = 0; i < samples; ++i, buffer += stride) std::reverse(buffer, buffer + bytes);
}

}  // namespace rt::audio
