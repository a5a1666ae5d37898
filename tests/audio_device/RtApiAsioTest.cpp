/*
 * Plays the driver's part against RtApiAsio: the tests set up a fake host, call its bufferSwitch
 * with half 0 or 1, send it messages or faults, then check the halves, the recorded reports and
 * the stream's fields. AsioFixture joins a host, a back-end and a callback that writes known
 * samples. A test opens, starts, switches, then stops or closes, and most switches run on the
 * test's own thread; the drain tests pump them from a second one. Crash, reset and rate queries
 * take no stream argument, because that state belongs to the process, as does the single open
 * stream.
 */
#include "audio_device/RtApiAsio.h"

#include "tests/audio_device/FakeAsioHost.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstring>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace rt::audio {
namespace {

using fake::FakeAsioDriver;
using fake::FakeAsioHost;
using fake::Fault;

// A back-end on a fake host, collecting its reports.
struct AsioFixture {
    // Shared with the back-end, so a test can still change drivers, faults and latencies after the
    // back-end is built.
    std::shared_ptr<FakeAsioHost> host = std::make_shared<FakeAsioHost>();
    std::unique_ptr<RtApiAsio> api;
    std::vector<std::string> reports;
    // Atomic because the drain tests run the callback on a pump thread while the test thread polls
    // the count.
    std::atomic<int> calls{0};
    std::atomic<uint32_t> lastStatus{0};
    // The two differ so that swapped channels would show, and both are exact in binary, so samples
    // can be compared with EXPECT_EQ.
    float left = 0.25f, right = -0.5f;
    // Read at the end of each callback; a test changes it between switches to make the stream stop
    // or abort itself.
    int result = CallbackContinue;

    // The error callback captures this, so the fixture must stay at its address; its atomic
    // members already rule out copying and moving it.
    explicit AsioFixture(std::vector<FakeAsioDriver> drivers = {FakeAsioDriver{}}) {
        host->drivers = std::move(drivers);
        api = std::make_unique<RtApiAsio>(host);
        api->installErrorCallback([this](ErrorType, const std::string& text) { reports.push_back(text); });
    }

    // Opens the first driver for stereo Float32 output; the callback fills
    // every frame with (left, right).
    ErrorType open(uint32_t* frames, uint32_t channels = 2, SampleFormat format = Float32) {
        // With no device listed the open still goes ahead with id 0, so a test sees the back-end's
        // own error instead of a crash on an empty list.
        const std::vector<uint32_t> ids = api->listDeviceIds();
        StreamParameters out;
        out.deviceId = ids.empty() ? 0 : ids.front();
        out.nChannels = channels;
        // The rate is fixed at 48000, which the position and rate tests count on. frames goes in
        // as the request and comes back as the size granted.
        return api->openStream(
            &out, nullptr, format, 48000, frames,
            [this, channels, format](void* output, void*, uint32_t n, double, uint32_t status, void*) {
                ++calls;
                lastStatus = status;
                // Samples are interleaved: channel c of frame i sits at i * channels + c. Channel
                // 0 gets left, the others right.
                for (uint32_t i = 0; i < n && format == Float32; ++i)
                    for (uint32_t c = 0; c < channels; ++c)
                        static_cast<float*>(output)[i * channels + c] = c == 0 ? left : right;
                // Writes one sample per frame, so it fills the buffer only for a mono stream. The
                // two bytes of 0x0102 differ, which makes their order visible.
                if (format == Int16)
                    for (uint32_t i = 0; i < n; ++i) static_cast<int16_t*>(output)[i] = 0x0102;
                return result;
            });
    }
    // A failed ASSERT leaves only this helper, and the calling test runs on. frames is a copy
    // here, so the granted size has to be read from the stream.
    void openAndStart(uint32_t frames = 256) {
        ASSERT_EQ(open(&frames), NoError);
        ASSERT_EQ(api->startStream(), NoError);
    }
};

TEST(RtApiAsioTest, BufferSizesFollowTheDriversRules) {
    struct Case {
        uint32_t request;
        int32_t granularity;
        uint32_t granted;
    };
    // The limits below are 64 to 2048 with 256 preferred, and a request of 0 takes the preferred
    // size. Granularity -1 means powers of two, nearest first: 100 is 28 from 128 and 36 from 64,
    // so 128; 96 is a tie and goes down to 64. Granularity 48 rounds up to a multiple: 100 gives
    // 144, 96 stays. Granularity 0 only clamps: 5000 gives 2048.
    const Case cases[] = {
        {0, -1, 256}, {100, -1, 128}, {96, -1, 64},  {3000, -1, 2048}, {32, -1, 64},
        {100, 48, 144}, {96, 48, 96}, {100, 0, 100}, {5000, 0, 2048},  {0, 0, 256},
    };
    for (const Case& c : cases)
        EXPECT_EQ(ChooseAsioBufferSize(c.request, 64, 2048, 256, c.granularity), c.granted)
            << c.request << " at " << c.granularity;
    // 40 is nearer to 32 than to 64, so the clamp comes last and returns the minimum itself,
    // although 48 is no power of two.
    EXPECT_EQ(ChooseAsioBufferSize(40, 48, 2048, 256, -1), 48u);  // 32 is below the minimum

    // Through an open, written back to the caller.
    AsioFixture f;
    uint32_t frames = 100;
    ASSERT_EQ(f.open(&frames), NoError);
    EXPECT_EQ(frames, 128u);
    EXPECT_EQ(f.api->stream.bufferFrames, 128u);
    // One buffer for each of the two halves the driver switches between.
    EXPECT_EQ(f.api->stream.bufferCount, 2u);
}

TEST(RtApiAsioTest, ARefusedBufferSizeReopensAtThePreferredOne) {
    FakeAsioDriver driver;
    driver.onlyPreferredSize = true;
    AsioFixture f({driver});
    uint32_t frames = 128;
    ASSERT_EQ(f.open(&frames), NoError);
    // 128 already fits the size rule, so the refusal can only come from the driver's create call.
    // The host logs both attempts: the size asked for, then the preferred 256.
    EXPECT_EQ(f.host->createRequests, (std::vector<int32_t>{128, 256}));
    EXPECT_EQ(frames, 256u);
    EXPECT_EQ(f.api->stream.bufferFrames, 256u);
}

TEST(RtApiAsioTest, DriversAreListedWithTheirRatesChannelsAndFormat) {
    FakeAsioDriver wide;
    wide.name = "Wide";
    wide.inputs = 4;
    wide.outputs = 8;
    wide.rates = {44100, 48000, 88200, 96000};
    FakeAsioDriver high;
    high.name = "High";
    // Leaves out 48000, so the preferred rate has to come from somewhere else in the list: 96000,
    // its lowest.
    high.rates = {96000, 192000};
    high.type = kAsioInt16MSB;
    FakeAsioDriver packed;
    packed.name = "Packed";
    packed.type = kAsioInt24LSB;
    AsioFixture f({wide, high, packed});
    ASSERT_EQ(f.api->listDeviceNames(), (std::vector<std::string>{"Wide", "High", "Packed"}));
    const DeviceInfo w = f.api->deviceList[0];
    EXPECT_EQ(w.preferredSampleRate, 48000u);
    EXPECT_EQ(w.sampleRates, (std::vector<uint32_t>{44100, 48000, 88200, 96000}));
    EXPECT_EQ(w.outputChannels, 8u);
    EXPECT_EQ(w.inputChannels, 4u);
    // The smaller of the two counts: 8 outputs and 4 inputs leave 4 channels for duplex.
    EXPECT_EQ(w.duplexChannels, 4u);
    EXPECT_TRUE(w.isDefaultOutput);
    EXPECT_TRUE(w.isDefaultInput);
    EXPECT_EQ(w.nativeFormats, Float32);
    EXPECT_EQ(f.api->deviceList[1].preferredSampleRate, 96000u);
    // Byte order is no part of the reported format: a big-endian 16-bit driver still counts as
    // Int16, and the switch swaps the bytes.
    EXPECT_EQ(f.api->deviceList[1].nativeFormats, Int16);
    EXPECT_EQ(f.api->deviceList[1].duplexChannels, 0u);
    // A driver whose samples have no matching format stays in the list with no native format; the
    // refusal comes when it is opened.
    EXPECT_EQ(f.api->deviceList[2].nativeFormats, 0u);
    EXPECT_EQ(f.host->loaded, -1);  // every probe unloads its driver

    // Drivers that fail to load or to start are skipped with a warning; ids stay.
    const uint32_t highId = f.api->deviceList[1].id;
    FakeAsioDriver broken;
    broken.name = "Broken";
    broken.loadFails = true;
    f.host->drivers.push_back(broken);
    EXPECT_EQ(f.api->listDeviceNames().size(), 3u);
    EXPECT_EQ(f.reports.back(), "RtApiAsio::probeDeviceInfo: unable to load driver (Broken).");
    f.host->drivers.push_back(FakeAsioDriver{});
    // The fault is set on the host and not on one driver, yet the count stays at three: the known
    // devices keep their entries, and the newly added default driver, JACK, is the one reported.
    f.host->initFault = Fault::Error;
    EXPECT_EQ(f.api->listDeviceNames().size(), 3u);
    EXPECT_EQ(f.api->deviceList[1].id, highId);
    ASSERT_FALSE(f.reports.empty());
    EXPECT_EQ(f.reports.back(),
              "RtApiAsio::probeDeviceInfo: error (Hardware is malfunctioning.) initializing driver (JACK).");
}

TEST(RtApiAsioTest, OpensAreCheckedAndUndone) {
    struct Case {
        const char* name;
        FakeAsioDriver driver;
        uint32_t channels;
        const char* text;
    };
    // One output against a request for two: 2 + offset 0 is more than 1.
    FakeAsioDriver mono;
    mono.outputs = 1;
    FakeAsioDriver packed;
    packed.type = kAsioInt24LSB;
    FakeAsioDriver slow;
    slow.rates = {44100};
    // The current rate is set along with the list, so the fake does not start at a rate it claims
    // not to support.
    slow.rate = 44100;
    const Case cases[] = {
        {"channels", mono, 2,
         "RtApiAsio::probeDeviceOpen: driver (JACK) does not support requested channel count (2) + offset (0)."},
        {"three-byte samples", packed, 2,
         "RtApiAsio::probeDeviceOpen: driver (JACK) data format not supported by RtAudio."},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        AsioFixture f({c.driver});
        uint32_t frames = 256;
        EXPECT_EQ(f.open(&frames, c.channels), SystemError);
        // An ASSERT, because back() on an empty vector is undefined.
        ASSERT_FALSE(f.reports.empty());
        EXPECT_EQ(f.reports.back(), c.text);
        // A failed open must leave no trace: the stream closed, the driver unloaded and no longer
        // initialised.
        EXPECT_EQ(f.api->stream.state, Closed);
        EXPECT_EQ(f.host->loaded, -1);
        EXPECT_FALSE(f.host->initialised);
        // Nothing stays open: the next open of a good driver works.
        f.host->drivers = {FakeAsioDriver{}};
        // Uses the same back-end again, so anything the failed open left behind would make this
        // one fail.
        EXPECT_EQ(f.open(&frames), NoError);
    }

    // A rate the driver does not run at.
    AsioFixture f({slow});
    uint32_t frames = 256;
    EXPECT_EQ(f.open(&frames), SystemError);
    EXPECT_EQ(f.reports.back(), "RtApiAsio::probeDeviceOpen: driver (JACK) does not support requested sample rate "
                                "(48000).");

    // One stream per process.
    AsioFixture first;
    first.openAndStart();
    // Has a host and a driver of its own and still lists nothing, so the block comes from
    // process-wide state and not from the shared fake. Closing the first stream lifts it.
    AsioFixture second;
    EXPECT_EQ(second.api->listDeviceNames().size(), 0u);
    EXPECT_EQ(second.reports.back(),
              "RtApiAsio::probeDevices: Another RtAudio ASIO stream is open, cannot probe devices.");
    first.api->closeStream();
    EXPECT_EQ(second.open(&frames), NoError);
}

TEST(RtApiAsioTest, TheSwitchConvertsSwapsAndFillsTheDriversHalves) {
    AsioFixture f;
    // Set before the open so that the stream can pick the latency up on its way to running.
    f.host->drivers[0].outputLatency = 300;
    f.openAndStart();
    EXPECT_EQ(f.api->stream.latencyFrames[Output], 300u);
    EXPECT_TRUE(f.host->bufferSwitch(1));
    EXPECT_EQ(f.calls, 1);
    // The arguments are buffer, half and frame. Buffers 0 and 1 are the left and right outputs,
    // and frames 0 and 255 are the two ends of a 256-frame half.
    EXPECT_EQ(f.host->sample<float>(0, 1, 0), 0.25f);
    EXPECT_EQ(f.host->sample<float>(0, 1, 255), 0.25f);
    EXPECT_EQ(f.host->sample<float>(1, 1, 128), -0.5f);
    // Switch 1 fills half 1 and must not touch half 0.
    EXPECT_TRUE(f.host->halfIsSilent(0, 0));
    // One switch moves the position on by one buffer: 256 frames at 48000 are about 5.3 ms.
    EXPECT_DOUBLE_EQ(f.api->streamPosition(), 256.0 / 48000.0);
    EXPECT_EQ(f.host->outputReadies, 1);

    // Needed before the next fixture opens, since the process holds one stream at a time.
    f.api->closeStream();

    // A big-endian driver gets its bytes swapped.
    FakeAsioDriver msb;
    msb.type = kAsioInt16MSB;
    AsioFixture g({msb});
    uint32_t frames = 64;
    ASSERT_EQ(g.open(&frames, 1, Int16), NoError);
    ASSERT_EQ(g.api->startStream(), NoError);
    g.host->bufferSwitch(0);
    // 0x0102 in big-endian order starts with 0x01; a little-endian machine holds it the other way
    // round, so an unswapped copy would fail here.
    EXPECT_EQ(static_cast<unsigned char>(g.host->half(0, 0)[0]), 0x01);
    EXPECT_EQ(static_cast<unsigned char>(g.host->half(0, 0)[1]), 0x02);
}

TEST(RtApiAsioTest, InputsAreReadFromTheDriversHalvesAfterTheCallback) {
    FakeAsioDriver driver;
    driver.inputs = 2;
    AsioFixture f({driver});
    const uint32_t id = f.api->listDeviceIds().front();
    StreamParameters out{id, 2, 0};
    // One channel starting at offset 1, the driver's second input.
    StreamParameters in{id, 1, 1};
    uint32_t frames = 64;
    std::vector<float> captured;
    ASSERT_EQ(f.api->openStream(&out, &in, Float32, 48000, &frames,
                                [&](void* output, void* input, uint32_t n, double, uint32_t, void*) {
                                    // Replaced on each call, so after several switches it holds
                                    // what the latest callback was given.
                                    captured.assign(static_cast<float*>(input), static_cast<float*>(input) + n);
                                    std::fill_n(static_cast<float*>(output), 2 * n, 0.5f);
                                    return CallbackContinue;
                                }),
              NoError);
    EXPECT_EQ(f.api->stream.mode, Duplex);
    // Two outputs, then one input. The same order numbers the buffers, so index 2 in half() and
    // sample() is the input.
    ASSERT_EQ(f.host->infos.size(), 3u);
    EXPECT_FALSE(f.host->infos[1].isInput);
    EXPECT_EQ(f.host->infos[1].channelNum, 1);
    EXPECT_TRUE(f.host->infos[2].isInput);
    EXPECT_EQ(f.host->infos[2].channelNum, 1);  // the second input: the offset
    ASSERT_EQ(f.api->startStream(), NoError);
    // Stands in for the hardware: the input half is filled before the switch that hands it over.
    // The ramp gives each frame its own value, so a shifted copy would show.
    auto* recorded = reinterpret_cast<float*>(f.host->half(2, 1));
    for (int i = 0; i < 64; ++i) recorded[i] = 0.01f * i;
    f.host->bufferSwitch(1);
    EXPECT_EQ(f.host->sample<float>(1, 1, 63), 0.5f);
    EXPECT_EQ(f.host->sample<float>(2, 1, 63), 0.01f * 63);  // the driver's input half stays the driver's
    f.host->bufferSwitch(0);  // the callback sees what the last switch read
    ASSERT_EQ(captured.size(), 64u);
    EXPECT_EQ(captured[0], 0.0f);
    EXPECT_EQ(captured[63], 0.01f * 63);
    f.api->closeStream();

    // An input-only stream is told of a resync as an overflow.
    std::vector<uint32_t> statuses;
    ASSERT_EQ(f.api->openStream(nullptr, &in, Float32, 48000, &frames,
                                [&](void*, void*, uint32_t, double, uint32_t status, void*) {
                                    statuses.push_back(status);
                                    return CallbackContinue;
                                }),
              NoError);
    ASSERT_EQ(f.api->startStream(), NoError);
    f.host->bufferSwitch(0);
    f.host->message(kAsioResyncRequest);
    f.host->bufferSwitch(1);
    // The resync falls between the two switches, so the first callback sees 0 and the second the
    // overflow. A stream with output gets OutputUnderflow for the same message.
    EXPECT_EQ(statuses, (std::vector<uint32_t>{0, InputOverflow}));
}

TEST(RtApiAsioTest, AFaultInTheSwitchSilencesTheStreamUntilANewOpen) {
    AsioFixture f;
    f.openAndStart();
    f.host->bufferSwitch(0);
    uint32_t code = 0;
    EXPECT_FALSE(QueryAsioCrash(&code));
    f.host->switchFault = Fault::Throw;
    f.host->bufferSwitch(1);  // the fault escapes the switch's driver call
    // The callback had already run when the fault struck, so the second call counts.
    EXPECT_EQ(f.calls, 2);
    ASSERT_TRUE(QueryAsioCrash(&code));
    EXPECT_EQ(code, fake::kFakeFaultCode);
    // The code pointer may be null, and asking does not clear the record, unlike
    // TakeAsioResetRequest.
    EXPECT_TRUE(QueryAsioCrash(nullptr));
    // Both halves held sound from the earlier switches, so finding silence proves it was written
    // and not just that nothing was copied.
    for (int half : {0, 1, 0}) {
        f.host->bufferSwitch(half);
        EXPECT_TRUE(f.host->halfIsSilent(0, half));
        EXPECT_TRUE(f.host->halfIsSilent(1, half));
    }
    EXPECT_EQ(f.calls, 2);
    // Two switches up to the fault and three silent ones: the driver is still told its output is
    // ready after the fault.
    EXPECT_EQ(f.host->outputReadies, 5);
    // The fault changes no stream state, so the crash query is the way to notice it. The next open
    // clears the record.
    EXPECT_EQ(f.api->stream.state, Running);

    f.api->closeStream();
    uint32_t frames = 256;
    ASSERT_EQ(f.open(&frames), NoError);
    EXPECT_FALSE(QueryAsioCrash(&code));
}

TEST(RtApiAsioTest, ResetsRateChangesAndResyncsOnlyRaiseFlags) {
    AsioFixture f;
    f.openAndStart();
    EXPECT_FALSE(TakeAsioResetRequest());
    EXPECT_EQ(f.host->message(kAsioResetRequest), 1);
    EXPECT_TRUE(TakeAsioResetRequest());
    // Taking the request clears it, so a second take finds nothing.
    EXPECT_FALSE(TakeAsioResetRequest());
    EXPECT_EQ(f.api->stream.state, Running);

    f.host->changeRate(48000);  // the stream's own rate
    EXPECT_FALSE(TakeAsioResetRequest());
    f.host->changeRate(44100);
    // The new rate is recorded and a reset request raised, while the stream itself is left alone.
    EXPECT_EQ(AsioDriverSampleRate(), 44100);
    EXPECT_TRUE(TakeAsioResetRequest());

    // The counter is global and other tests may have raised it, so only the difference is checked.
    const int64_t underruns = audioUnderrunCount.load();
    EXPECT_EQ(f.host->message(kAsioResyncRequest), 1);
    EXPECT_EQ(audioUnderrunCount.load(), underruns + 1);
    f.host->bufferSwitch(0);
    // The status reaches one callback and is then cleared: the next switch reports 0.
    EXPECT_EQ(f.lastStatus, OutputUnderflow);
    f.host->bufferSwitch(1);
    EXPECT_EQ(f.lastStatus, 0u);

    // A new open forgets a request nobody took.
    f.host->message(kAsioResetRequest);
    f.api->closeStream();
    uint32_t frames = 256;
    ASSERT_EQ(f.open(&frames), NoError);
    EXPECT_FALSE(TakeAsioResetRequest());
    EXPECT_FALSE(OpenAsioControlPanel());
    f.host->hasPanel = true;
    EXPECT_TRUE(OpenAsioControlPanel());
}

TEST(RtApiAsioTest, MessagesAreAnsweredByTable) {
    struct Case {
        int32_t selector, value, answer;
    };
    // For kAsioSelectorSupported the value is the selector being asked about. A yes there does not
    // promise a nonzero answer: 8 and 10 count as supported, yet get 0 when sent themselves.
    const Case cases[] = {
        {kAsioSelectorSupported, 2, 1},  {kAsioSelectorSupported, 3, 1},  {kAsioSelectorSupported, 5, 1},
        {kAsioSelectorSupported, 6, 1},  {kAsioSelectorSupported, 7, 1},  {kAsioSelectorSupported, 8, 1},
        {kAsioSelectorSupported, 10, 1}, {kAsioSelectorSupported, 1, 0},  {kAsioSelectorSupported, 4, 0},
        {kAsioSelectorSupported, 9, 0},  {kAsioSelectorSupported, 11, 0}, {kAsioEngineVersion, 0, 2},
        {kAsioSupportsTimeInfo, 0, 0},   {kAsioBufferSizeChange, 0, 0},   {8, 0, 0},
        {10, 0, 0},                      {11, 0, 0},
    };
    for (const Case& c : cases)
        EXPECT_EQ(asioMessage(c.selector, c.value, nullptr, nullptr), c.answer) << c.selector << " " << c.value;
    EXPECT_FALSE(TakeAsioResetRequest());
}

TEST(RtApiAsioTest, AStopDrainsTwoSilentHalvesOrGoesOnWhenTheDriverStoppedCalling) {
    using Clock = std::chrono::steady_clock;
    AsioFixture f;
    // With the deadline far off, a stop that waited it out would take many
    // seconds: draining or going on ends long before.
    f.api->stopWaitMs = 60000;
    f.openAndStart();
    struct Turn {
        int calls;
        bool silent;
    };
    // Filled by the pump thread without a lock, so it may be read only after that thread is
    // joined.
    std::vector<Turn> turns;
    std::atomic<bool> pumping{true};
    std::thread driver([&] {
        for (int half = 0; pumping; half ^= 1) {
            if (f.host->bufferSwitch(half)) turns.push_back({f.calls.load(), f.host->halfIsSilent(0, half)});
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
    });
    while (f.calls < 3) std::this_thread::yield();
    const Clock::time_point start = Clock::now();
    EXPECT_EQ(f.api->stopStream(), NoError);
    const auto took = Clock::now() - start;
    pumping = false;
    driver.join();
    EXPECT_LT(took, std::chrono::seconds(30));
    EXPECT_EQ(f.api->stream.state, Stopped);
    EXPECT_EQ(f.host->stops, 1);
    ASSERT_GE(turns.size(), 4u);
    // Index of the last turn in which the call count rose. For counts 1, 2, 3, 3, 3 it is 2, which
    // leaves 5 - 2 - 1 = 2 turns after it.
    size_t lastCall = 0;
    for (size_t i = 0; i < turns.size(); ++i)
        if (turns[i].calls != (i ? turns[i - 1].calls : 0)) lastCall = i;
    // Halves of silence after the last callback (two written, then the one
    // that releases the stop; a stop that lands within a switch silences
    // that switch's half too).
    EXPECT_GE(turns.size() - lastCall - 1, 2u);
    for (size_t i = lastCall + 1; i < turns.size(); ++i) EXPECT_TRUE(turns[i].silent) << i;

    // A driver that stopped calling has nothing to drain: the stop goes on
    // after a few periods without a switch instead of the whole deadline.
    ASSERT_EQ(f.api->startStream(), NoError);
    const Clock::time_point again = Clock::now();
    EXPECT_EQ(f.api->stopStream(), NoError);
    const auto waited = Clock::now() - again;
    // A period is about 5.3 ms here, so 40 ms is more than seven of them: a driver that is merely
    // late is not given up at once.
    EXPECT_GE(waited, std::chrono::milliseconds(40));
    EXPECT_LT(waited, std::chrono::seconds(30));
    EXPECT_EQ(f.api->stream.state, Stopped);

    f.host->stopFault = Fault::Error;
    ASSERT_EQ(f.api->startStream(), NoError);
    // Set after the start and before the stop, so the stop goes straight to the driver's failing
    // stop call.
    static_cast<AsioHandle*>(f.api->stream.apiHandle)->drainCounter = 4;  // drained already: no wait
    EXPECT_EQ(f.api->stopStream(), SystemError);
    EXPECT_EQ(f.reports.back(), "RtApiAsio::stopStream: error (Hardware is malfunctioning.) stopping device.");
}

TEST(RtApiAsioTest, ASlowDriverStillDrainsAndAHungSwitchIsAbandoned) {
    using Clock = std::chrono::steady_clock;
    AsioFixture f;
    f.openAndStart();
    // A driver switching every 40 ms, slower than the idle limit allows for
    // silence: the stop still waits for its drain.
    std::atomic<int> turns{0};
    std::atomic<int> turnsAfterStop{0};
    std::atomic<bool> stopping{false}, pumping{true};
    auto pump = [&](std::chrono::milliseconds every) {
        // every is captured by value because it is pump's own parameter and is gone once pump
        // returns; the rest are locals of the test that outlive the thread.
        return std::thread([&, every] {
            for (int half = 0; pumping; half ^= 1) {
                if (f.host->bufferSwitch(half)) {
                    ++turns;
                    if (stopping) ++turnsAfterStop;
                }
                std::this_thread::sleep_for(every);
            }
        });
    };
    std::thread driver = pump(std::chrono::milliseconds(40));
    while (turns < 2) std::this_thread::yield();
    // Raised before the stop begins, so no switch of the drain goes uncounted.
    stopping = true;
    EXPECT_EQ(f.api->stopStream(), NoError);
    pumping = false;
    driver.join();
    EXPECT_GE(turnsAfterStop.load(), 3);  // two silent halves and the one that ends the drain

    // A switch that never returns: after 2 s the stop gives up on it.
    std::mutex lock;
    std::condition_variable released;
    bool hang = true;
    std::atomic<bool> hung{false};
    // Swapped in while the stream is stopped and the pump joined, so no switch can be reading the
    // callback.
    f.api->stream.callback.callback = [&](void*, void*, uint32_t, double, uint32_t, void*) {
        hung = true;
        std::unique_lock<std::mutex> guard(lock);
        released.wait(guard, [&] { return !hang; });
        return CallbackContinue;
    };
    ASSERT_EQ(f.api->startStream(), NoError);
    // Must be true again before the new pump starts, or its loop would end at once.
    pumping = true;
    driver = pump(std::chrono::milliseconds(1));
    while (!hung) std::this_thread::yield();
    // The fake's stop waits for the switch like a real driver, so the switch
    // is let go well after the 2 s.
    std::thread releaser([&] {
        std::this_thread::sleep_for(std::chrono::seconds(3));
        // The flag changes under the mutex, so the waiting callback cannot check it and then miss
        // the wake-up.
        std::lock_guard<std::mutex> guard(lock);
        hang = false;
        released.notify_all();
    });
    const Clock::time_point began = Clock::now();
    EXPECT_EQ(f.api->stopStream(), ThreadError);
    // The limit is 2 s; 100 ms of slack allow for timer differences.
    EXPECT_GE(Clock::now() - began, std::chrono::milliseconds(1900));
    EXPECT_EQ(f.reports.back(), "RtApiAsio::stopStream: the stream thread did not exit within 2 s and was abandoned.");
    // The releaser has to finish first: until the callback is let go, the pump thread is stuck in
    // its switch and cannot be joined.
    releaser.join();
    pumping = false;
    driver.join();
    // An abandoned stream cannot be restarted; it takes a close and a new open.
    EXPECT_EQ(f.api->startStream(), InvalidUse);
    f.api->closeStream();
    uint32_t frames = 256;
    ASSERT_EQ(f.open(&frames), NoError);
    EXPECT_EQ(f.api->startStream(), NoError);
}

TEST(RtApiAsioTest, ACallbackThatStopsPlaysItsBufferThenStopsOnItsOwn) {
    AsioFixture f;
    f.openAndStart();
    // Changed after the start, so the first callback already asks to stop, and its own buffer must
    // still be heard.
    f.result = CallbackStop;
    f.host->bufferSwitch(0);
    EXPECT_FALSE(f.host->halfIsSilent(0, 0));
    f.host->bufferSwitch(1);
    f.host->bufferSwitch(0);
    // Half 0 carried the last buffer, so its silence was written by the third switch.
    EXPECT_TRUE(f.host->halfIsSilent(0, 1));
    EXPECT_TRUE(f.host->halfIsSilent(0, 0));
    // Two silent halves have been handed over, but the second may still be playing, so the stop
    // waits for one more switch.
    EXPECT_EQ(f.api->stream.state, Running);
    f.host->bufferSwitch(1);  // wakes the stop thread
    // The stop thread races with this line, so either state is right.
    EXPECT_EQ(f.api->stream.state.load() == Stopping || f.api->stream.state.load() == Stopped, true);
    EXPECT_EQ(f.calls, 1);
    // Starting again joins the finished stop thread first.
    for (int i = 0; i < 200 && f.api->stream.state != Stopped; ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    ASSERT_EQ(f.api->stream.state, Stopped);
    f.result = CallbackAbort;
    ASSERT_EQ(f.api->startStream(), NoError);
    f.host->bufferSwitch(0);
    // An aborting callback still counts as a call: one from the stop run, one from this one.
    EXPECT_EQ(f.calls, 2);
    f.api->closeStream();  // joins the abort's stop thread
    EXPECT_EQ(f.api->stream.state, Closed);
    EXPECT_EQ(f.host->loaded, -1);
}

// The driver's thread never starts a thread, takes a lock or logs: the
// thread that stops the stream runs from the start, and a switch on a closed
// stream reports nothing.
TEST(RtApiAsioTest, TheSwitchStartsNoThreadAndLogsNothing) {
    for (const int result : {CallbackStop, CallbackAbort}) {
        SCOPED_TRACE(result);
        AsioFixture f;
        f.openAndStart();
        ASSERT_TRUE(f.api->stream.callback.thread.joinable()) << "started with the stream";
        // Remembered so that a thread started later by a switch would show as a different id.
        const std::thread::id stopper = f.api->stream.callback.thread.get_id();
        f.result = result;
        // A stop needs four switches: the last buffer, two silent halves and the one that wakes
        // the thread. An abort may leave Running sooner, which ends the loop.
        for (int half = 0; half < 4 && f.api->stream.state == Running; ++half) f.host->bufferSwitch(half & 1);
        EXPECT_EQ(f.api->stream.callback.thread.get_id(), stopper) << "the switch started none";
        for (int i = 0; i < 400 && f.api->stream.state != Stopped; ++i)
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        EXPECT_EQ(f.api->stream.state, Stopped);
        f.api->closeStream();
        // The close has joined the thread, so none is left over.
        EXPECT_FALSE(f.api->stream.callback.thread.joinable());
        // Drops the earlier reports, so the check at the end covers only the switch on the closed
        // stream.
        f.reports.clear();
        testing::internal::CaptureStderr();
        testing::internal::CaptureStdout();
        // Called on the back-end itself, because the closed stream has no driver left to make the
        // switch.
        EXPECT_FALSE(f.api->callbackEvent(0));
        EXPECT_EQ(testing::internal::GetCapturedStdout(), "");
        EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
        EXPECT_TRUE(f.reports.empty());
    }
}

}  // namespace
}  // namespace rt::audio
