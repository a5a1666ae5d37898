#include "engine/AudioOutput.h"

#include "audio_device/RtApi.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <limits>
#include <vector>

namespace {

constexpr double kTwoPi = 6.283185307179586;

// An engine that renders a sine per channel (channel c at amplitude
// 0.1 (c + 1)) continuously from frame 0 and records its call sizes.
struct SineEngine {
    double hz = 440.0;
    int rate = 48000;
    int64_t frame = 0;
    std::vector<int> calls;
    int interleavedCalls = 0;

    float Sample(int64_t f, int channel) const {
        return static_cast<float>(0.1 * (channel + 1) * std::sin(kTwoPi * hz * static_cast<double>(f) / rate));
    }
    void Attach(AudioOutput& out) {
        out.renderStereo = [this](float* l, float* r, int n) {
            calls.push_back(n);
            for (int i = 0; i < n; ++i) {
                l[i] = Sample(frame + i, 0);
                r[i] = Sample(frame + i, 1);
            }
            frame += n;
        };
        out.renderInterleaved = [this](float* o, int channels, int n) {
            calls.push_back(n);
            ++interleavedCalls;
            for (int i = 0; i < n; ++i)
                for (int c = 0; c < channels; ++c) o[i * channels + c] = Sample(frame + i, c);
            frame += n;
        };
    }
};

// A stream past its start fade unless `fresh`: the cases below look at the
// samples as rendered.
void Configure(AudioOutput& out, int engineRate, int streamRate, int channels, int bufferFrames, bool fresh = false) {
    out.requestedRate = engineRate;
    out.streamRate = streamRate;
    out.streamChannels = channels;
    out.bufferFrames = bufferFrames;
    out.PrepareConverter();
    if (!fresh) out.startFadeDone = out.startFadeFrames;
}

// One device buffer, NaN-filled first so an unwritten sample shows.
std::vector<float> Pull(AudioOutput& out, int frames) {
    std::vector<float> buf(static_cast<size_t>(frames) * out.streamChannels, std::numeric_limits<float>::quiet_NaN());
    EXPECT_EQ(AudioOutput::StreamCallback(buf.data(), nullptr, frames, 0.0, 0, &out), 0);
    return buf;
}

}  // namespace

TEST(AudioOutputStreamTest, MaxResampledFramesKeepsItsMargin) {
    EXPECT_EQ(MaxResampledFrames(4466, 48000.0 / 44100.0), 4097);
    EXPECT_EQ(MaxResampledFrames(106, 1.0), 100);
    EXPECT_EQ(MaxResampledFrames(106, 2.0), 50);
    EXPECT_EQ(MaxResampledFrames(6, 1.0), 0);
    EXPECT_EQ(MaxResampledFrames(4466, 0.0), 0);
    EXPECT_EQ(MaxResampledFrames(4466, -1.0), 0);
    EXPECT_EQ(MaxResampledFrames(1000, 1e-9), 1000000000);
}

TEST(AudioOutputStreamTest, ConverterBuffersCoverTheLargerOfAnEngineBlockAndTwoDeviceBuffers) {
    struct Case {
        int engine, stream, channels, buffer;
        size_t frames;
    };
    const Case cases[] = {
        {48000, 44100, 2, 512, 4466},    // ceil(4096 x 48000/44100) + 7
        {44100, 48000, 2, 512, 4103},    // a ratio below 1 counts as 1
        {48000, 48000, 2, 3000, 6007},
        {48000, 0, 6, 0, 4103},          // no stream rate: ratio 1
    };
    for (const Case& c : cases) {
        AudioOutput out;
        out.engineFramesIn = 5;
        out.outputFramesOut = 7;
        Configure(out, c.engine, c.stream, c.channels, c.buffer);
        EXPECT_EQ(out.engineFramesIn.load(), 0);
        EXPECT_EQ(out.outputFramesOut.load(), 0);
        EXPECT_EQ(out.convLeft.size(), c.frames);
        EXPECT_EQ(out.convRight.size(), c.frames);
        EXPECT_EQ(out.convInterleaved.size(), c.frames * c.channels);
        EXPECT_EQ(out.converterFrames, 1);
        EXPECT_EQ(out.converterPhase, 0.0);
    }
}

TEST(AudioOutputStreamTest, EqualRatesInterleaveEngineBlocksOfAtMost4096) {
    AudioOutput out;
    SineEngine engine;
    engine.Attach(out);
    Configure(out, 48000, 48000, 2, 5000);
    std::vector<float> buf = Pull(out, 5000);
    EXPECT_EQ(engine.calls, (std::vector<int>{4096, 904}));
    EXPECT_EQ(engine.interleavedCalls, 0);
    for (int i = 0; i < 5000; ++i) {
        ASSERT_EQ(buf[2 * i], engine.Sample(i, 0)) << i;
        ASSERT_EQ(buf[2 * i + 1], engine.Sample(i, 1)) << i;
    }

    // Other channel counts copy the interleaved render as it comes.
    AudioOutput six;
    SineEngine sixEngine;
    sixEngine.Attach(six);
    Configure(six, 48000, 48000, 6, 5000);
    buf = Pull(six, 5000);
    EXPECT_EQ(sixEngine.calls, (std::vector<int>{4096, 904}));
    for (int i = 0; i < 5000; ++i)
        for (int c = 0; c < 6; ++c) ASSERT_EQ(buf[6 * i + c], sixEngine.Sample(i, c)) << i << " " << c;
}

// Ten simulated minutes at 48 kHz into 44.1 kHz: every buffer filled, the
// engine asked for at most 4096 frames, the held frames stay bounded.
TEST(AudioOutputStreamTest, ConversionFillsEveryBufferAndHoldsABoundedBacklog) {
    struct Case {
        int channels, buffer;
    };
    for (const Case c : {Case{2, 512}, Case{2, 4410}, Case{6, 441}}) {
        SCOPED_TRACE(c.buffer);
        AudioOutput out;
        int64_t frame = 0;
        int largest = 0;
        out.renderStereo = [&](float* l, float* r, int n) {
            largest = std::max(largest, n);
            std::fill(l, l + n, 0.25f);
            std::fill(r, r + n, -0.25f);
            frame += n;
        };
        out.renderInterleaved = [&](float* o, int channels, int n) {
            largest = std::max(largest, n);
            std::fill(o, o + static_cast<size_t>(n) * channels, 0.25f);
            frame += n;
        };
        Configure(out, 48000, 44100, c.channels, c.buffer);
        const double bound = static_cast<double>(out.convLeft.size());
        std::vector<float> buf(static_cast<size_t>(c.buffer) * c.channels);
        const int64_t totalFrames = 44100LL * 600;
        double worst = 0.0;
        for (int64_t done = 0; done < totalFrames; done += c.buffer) {
            std::fill(buf.begin(), buf.end(), std::numeric_limits<float>::quiet_NaN());
            AudioOutput::StreamCallback(buf.data(), nullptr, c.buffer, 0.0, 0, &out);
            if (std::any_of(buf.begin(), buf.end(), [](float v) { return std::isnan(v); }))
                FAIL() << "unfilled buffer at frame " << done;
            const double bal = out.engineFramesIn.load() - out.outputFramesOut.load() * 48000.0 / 44100.0;
            worst = std::max(worst, std::fabs(bal));
        }
        EXPECT_LE(largest, 4096);
        EXPECT_EQ(out.engineFramesIn.load(), frame);
        EXPECT_GE(out.outputFramesOut.load(), totalFrames);
        EXPECT_LT(worst, bound);
    }
}

// A converted sine matches the ideal sine at the output rate everywhere,
// across buffer edges too; any dropped or repeated frame would show.
TEST(AudioOutputStreamTest, ConvertedSineStaysContinuousAcrossBuffers) {
    struct Case {
        int engine, stream, channels, buffer;
    };
    const Case cases[] = {{48000, 44100, 2, 512}, {44100, 48000, 2, 333}, {96000, 48000, 6, 256},
                          {48000, 44100, 1, 100}, {48000, 44100, 2, 1},   {192000, 44100, 2, 300}};
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.engine << " -> " << c.stream << " x" << c.channels);
        AudioOutput out;
        SineEngine engine;
        engine.rate = c.engine;
        engine.Attach(out);
        Configure(out, c.engine, c.stream, c.channels, c.buffer);
        const int buffers = c.buffer == 1 ? 2000 : 40;
        float worst = 0.0f;
        for (int b = 0; b < buffers; ++b) {
            std::vector<float> buf = Pull(out, c.buffer);
            for (int i = 0; i < c.buffer; ++i) {
                const int64_t j = static_cast<int64_t>(b) * c.buffer + i;
                if (j < 3) continue;  // the silent history frame shapes the start
                for (int ch = 0; ch < c.channels; ++ch) {
                    const double ideal = 0.1 * (ch + 1) * std::sin(kTwoPi * 440.0 * static_cast<double>(j) / c.stream);
                    worst = std::max(worst, static_cast<float>(std::fabs(buf[i * c.channels + ch] - ideal)));
                }
            }
        }
        EXPECT_LT(worst, 2e-4f);
        EXPECT_EQ(engine.interleavedCalls > 0, c.channels != 2);
    }
}

// A device that asks for more frames at once than the converter holds (its
// period grown under a running stream) gets them in several passes: every
// frame continuous, and nothing written past the ones it asked for.
TEST(AudioOutputStreamTest, AConvertedCallbackLongerThanTheConverterFillsItAndNothingBeyond) {
    AudioOutput out;
    SineEngine engine;
    engine.Attach(out);
    Configure(out, 48000, 44100, 2, 256);
    const int frames = 3 * MaxResampledFrames(static_cast<int>(out.convLeft.size()), 48000.0 / 44100.0) - 100;
    constexpr float kUntouched = 7.0f;
    std::vector<float> buf(static_cast<size_t>(2 * frames) * 2, kUntouched);
    EXPECT_EQ(AudioOutput::StreamCallback(buf.data(), nullptr, static_cast<unsigned>(frames), 0.0, 0, &out), 0);
    float worst = 0.0f;
    for (int i = 3; i < frames; ++i)
        for (int ch = 0; ch < 2; ++ch) {
            const double ideal = 0.1 * (ch + 1) * std::sin(kTwoPi * 440.0 * static_cast<double>(i) / 44100.0);
            worst = std::max(worst, static_cast<float>(std::fabs(buf[size_t(i) * 2 + ch] - ideal)));
        }
    EXPECT_LT(worst, 2e-4f);
    EXPECT_EQ(std::count(buf.begin() + 2 * frames, buf.end(), kUntouched), 2 * frames) << "written past the buffer";
    EXPECT_EQ(out.outputFramesOut.load(), frames);
}

TEST(AudioOutputStreamTest, FirstConvertedFramesInterpolateAgainstOneSilentFrame) {
    AudioOutput out;
    out.renderStereo = [](float* l, float* r, int n) {
        std::fill(l, l + n, 0.5f);
        std::fill(r, r + n, 0.5f);
    };
    Configure(out, 44100, 48000, 2, 64);
    std::vector<float> buf = Pull(out, 4);
    // Frame 0 sits on the first engine frame; frame 1 still sees the silent
    // history frame behind it (at half scale: the overshoot stays below full scale).
    const float t = static_cast<float>(44100.0 / 48000.0);
    const float expected = 0.5f * (1.0f + 0.5f * t * (1.0f + t * (-2.0f + t)));
    EXPECT_FLOAT_EQ(buf[0], 0.5f);
    EXPECT_FLOAT_EQ(buf[2], expected);
    EXPECT_FLOAT_EQ(buf[3], expected);
    EXPECT_FLOAT_EQ(buf[4], 0.5f);
}

TEST(AudioOutputStreamTest, MissingRenderOrBuffersGiveSilence) {
    struct Case {
        int channels;
        bool render;
        bool prepared;
    };
    for (const Case c : {Case{2, false, true}, Case{6, false, true}, Case{2, true, false}, Case{6, true, false},
                         Case{0, true, true}}) {
        AudioOutput out;
        SineEngine engine;
        if (c.render) engine.Attach(out);
        out.streamChannels = c.channels;
        out.streamRate = 44100;
        if (c.prepared) out.PrepareConverter();
        std::vector<float> buf(256 * std::max(1, c.channels), 0.5f);
        EXPECT_EQ(AudioOutput::StreamCallback(buf.data(), nullptr, 256, 0.0, 0, &out), 0);
        EXPECT_TRUE(std::all_of(buf.begin(), buf.end(), [](float v) { return v == 0.0f; })) << c.channels;
        EXPECT_TRUE(engine.calls.empty());
    }
}

// The stream rests only on silence from an engine that says it is at rest.
TEST(AudioOutputStreamTest, SilenceFromAnEngineAtRestAsksTheStreamToRest) {
    struct Case {
        bool hookSet;
        bool atRest;
        float level;
        int expected;
    };
    const Case cases[] = {
        {true, true, 0.0f, rt::audio::CallbackResting},
        {true, true, 1e-6f, rt::audio::CallbackContinue},  // a quiet tail still sounds
        {true, false, 0.0f, rt::audio::CallbackContinue},  // playing through silence
        {false, true, 0.0f, rt::audio::CallbackContinue},
    };
    for (const Case& c : cases) {
        for (int rate : {48000, 44100}) {
            AudioOutput out;
            out.renderStereo = [&](float* l, float* r, int n) {
                std::fill(l, l + n, 0.0f);
                std::fill(r, r + n, 0.0f);
                l[n - 1] = c.level;
            };
            if (c.hookSet) out.engineAtRest = [&] { return c.atRest; };
            Configure(out, 48000, rate, 2, 256);
            std::vector<float> buf(512 * 2, 0.0f);
            // A converted stream sees the last rendered frame a buffer later.
            int result = 0;
            for (int i = 0; i < 3; ++i) result = AudioOutput::StreamCallback(buf.data(), nullptr, 512, 0.0, 0, &out);
            EXPECT_EQ(result, c.expected) << c.hookSet << c.atRest << c.level << " at " << rate;
        }
    }
}

// Whatever the render leaves, the device gets nothing that is not a number:
// a block holding such a sample is silenced whole, and the sound then comes
// back from silence, faded in, at the project rate and through the converter
// alike.
TEST(AudioOutputStreamTest, ABlockWithASampleThatIsNotANumberIsSilencedAndTheSoundFadesBackIn) {
    const float inf = std::numeric_limits<float>::infinity();
    const float nan = std::numeric_limits<float>::quiet_NaN();
    for (const float bad : {inf, -inf, nan}) {
        for (int streamRate : {48000, 44100}) {
            for (const bool firstAlone : {false, true}) {
                SCOPED_TRACE(testing::Message() << bad << " at " << streamRate
                                                << (firstAlone ? ", the first sample alone" : ""));
                AudioOutput out;
                bool broken = true;
                out.renderStereo = [&](float* l, float* r, int n) {
                    for (int i = 0; i < n; ++i) {
                        const bool at = broken && (firstAlone ? i == 0 : i % 7 == 3);
                        l[i] = at ? bad : 0.5f;
                        r[i] = at && !firstAlone ? bad : 0.5f;
                    }
                };
                Configure(out, 48000, streamRate, 2, 256);
                std::vector<float> buf = Pull(out, 256);
                EXPECT_TRUE(std::all_of(buf.begin(), buf.end(), [](float v) { return v == 0.0f; }));
                broken = false;
                // Three blocks on, past the converter's held frames: a ramp up from silence.
                buf = Pull(out, 256);
                buf = Pull(out, 256);
                ASSERT_LT(out.startFadeDone, out.startFadeFrames);
                float previous = 0.0f;
                for (size_t i = 0; i < buf.size(); i += 2) {
                    ASSERT_GE(buf[i], previous - 1e-6f) << i;
                    ASSERT_LT(buf[i], 0.5f) << i;
                    previous = buf[i];
                }
                for (int k = 0; k < 8; ++k) buf = Pull(out, 256);
                for (float v : buf) ASSERT_NEAR(v, 0.5f, 1e-6f);
            }
        }
    }
}

// A sample beyond full scale is held at full scale; the rest of its block
// plays as rendered, and no fade starts again.
TEST(AudioOutputStreamTest, SamplesBeyondFullScaleAreClampedAndTheBlockPlays) {
    for (const float over : {1.5f, -3.0f, 1e30f, -1e30f, 1.0001f}) {
        SCOPED_TRACE(over);
        AudioOutput out;
        out.renderStereo = [&](float* l, float* r, int n) {
            for (int i = 0; i < n; ++i) l[i] = r[i] = i % 7 == 3 ? over : 0.5f;
        };
        Configure(out, 48000, 48000, 2, 256);
        const std::vector<float> buf = Pull(out, 256);
        for (int i = 0; i < 256; ++i) {
            const float expected = i % 7 == 3 ? (over > 0.0f ? 1.0f : -1.0f) : 0.5f;
            ASSERT_EQ(buf[2 * size_t(i)], expected) << i;
            ASSERT_EQ(buf[2 * size_t(i) + 1], expected) << i;
        }
        EXPECT_EQ(out.startFadeDone, out.startFadeFrames);
    }
    // Full scale itself passes.
    AudioOutput out;
    out.renderStereo = [&](float* l, float* r, int n) {
        for (int i = 0; i < n; ++i) l[i] = r[i] = i % 2 == 0 ? 1.0f : -1.0f;
    };
    Configure(out, 48000, 48000, 2, 256);
    const std::vector<float> buf = Pull(out, 256);
    for (size_t i = 0; i < buf.size(); ++i) ASSERT_EQ(std::fabs(buf[i]), 1.0f) << i;
}

// A 440 Hz square clipped flat at its level, played to a device at another
// rate: the converter overshoots on every edge, which is held at full scale,
// and every device buffer is heard at the square's level.
TEST(AudioOutputStreamTest, AHardClippedSquareAtAnotherDeviceRateIsHeardAtItsLevel) {
    struct Case {
        int engineRate, streamRate, channels;
        float level;  // full scale, and the engine's soft-clip ceiling
    };
    const Case cases[] = {{48000, 44100, 2, 1.0f},   {44100, 48000, 2, 1.0f}, {48000, 44100, 2, 0.891f},
                          {44100, 48000, 2, 0.891f}, {48000, 44100, 6, 1.0f}, {44100, 48000, 6, 0.891f}};
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.engineRate << " -> " << c.streamRate << " x" << c.channels << " at "
                                        << c.level);
        AudioOutput out;
        int64_t frame = 0;
        auto square = [&](int64_t f) {
            return std::sin(kTwoPi * 440.0 * static_cast<double>(f) / c.engineRate) >= 0.0 ? c.level : -c.level;
        };
        out.renderStereo = [&](float* l, float* r, int n) {
            for (int i = 0; i < n; ++i, ++frame) l[i] = r[i] = square(frame);
        };
        out.renderInterleaved = [&](float* o, int channels, int n) {
            for (int i = 0; i < n; ++i, ++frame)
                for (int ch = 0; ch < channels; ++ch) o[i * channels + ch] = square(frame);
        };
        Configure(out, c.engineRate, c.streamRate, c.channels, 512, true);
        constexpr int kBuffers = 100;  // about a second
        int silent = 0, offLevel = 0;
        for (int b = 0; b < kBuffers; ++b) {
            const std::vector<float> buf = Pull(out, 512);
            if (std::all_of(buf.begin(), buf.end(), [](float v) { return v == 0.0f; })) ++silent;
            for (float v : buf) ASSERT_LE(std::fabs(v), 1.0f);
            if (b < 2) continue;  // the start fade
            double energy = 0.0;
            float peak = 0.0f;
            for (float v : buf) {
                energy += double(v) * v;
                peak = std::max(peak, std::fabs(v));
            }
            const double rms = std::sqrt(energy / double(buf.size()));
            if (peak < c.level || std::fabs(rms - c.level) > 0.03 * c.level) ++offLevel;
        }
        EXPECT_EQ(silent, 0);
        EXPECT_EQ(offLevel, 0);
    }
}

// A stream, a device's that came back included, starts from silence and
// reaches the render's level 20 ms later along a steady ramp.
TEST(AudioOutputStreamTest, AStreamStartsFromSilenceAndFadesIn) {
    for (int streamRate : {48000, 44100}) {
        SCOPED_TRACE(streamRate);
        AudioOutput out;
        out.renderStereo = [](float* l, float* r, int n) {
            std::fill(l, l + n, 0.8f);
            std::fill(r, r + n, -0.8f);
        };
        Configure(out, 48000, streamRate, 2, 128, true);
        const int fade = out.startFadeFrames;
        EXPECT_EQ(fade, streamRate / 50);
        std::vector<float> all;
        for (int k = 0; k < 12; ++k) {
            const std::vector<float> buf = Pull(out, 128);
            all.insert(all.end(), buf.begin(), buf.end());
        }
        EXPECT_EQ(all[0], 0.0f);
        EXPECT_EQ(all[1], 0.0f);
        for (int f = 3; f < fade; ++f) {
            ASSERT_NEAR(all[2 * size_t(f)], 0.8f * float(f) / float(fade), 2e-3f) << f;
            ASSERT_EQ(all[2 * size_t(f) + 1], -all[2 * size_t(f)]) << f;
        }
        for (size_t f = size_t(fade); f < all.size() / 2; ++f) ASSERT_NEAR(all[2 * f], 0.8f, 1e-6f) << f;
        // A stream opened again starts over.
        out.PrepareConverter();
        EXPECT_EQ(Pull(out, 128)[0], 0.0f);
    }
}
