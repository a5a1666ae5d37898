/*
 * Exercises the back-end base class through a fake audio device layer: argument checks when a
 * stream opens, the stream record from open to close, stream time, device ids, default devices and
 * error reports. Most tests share a fixture that owns one fake with three devices and collects its
 * reports; a test drives the fake, then reads its public record, its counters and the collected
 * reports. Ids are handed out in list order when the fake is probed, so tests can name devices by
 * literal id. A stream must be opened and started before pumping it runs the callback.
 */
#include "audio_device/RtApi.h"

#include "tests/audio_device/FakeRtApi.h"

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <utility>
#include <vector>

namespace rt::audio {
namespace {

using fake::FakeRtApi;
using fake::MakeFakeDevice;

using fake::Report;

// A fake with a stereo output (129), an 8-channel output (130) and a capture
// device (131), whose reports are collected.
struct RtApiTest : ::testing::Test {
    FakeRtApi api;
    std::vector<Report> reports;
    int calls = 0;
    // Counts its runs and returns 0. open() reads this member at call time, so a test can assign
    // another callback, as long as it does so before opening.
    AudioStreamCallback callback = [this](void*, void*, uint32_t, double, uint32_t, void*) {
        ++calls;
        return 0;
    };

    // The order of the addDevice calls decides the ids; inserting a device ahead of another would
    // shift the literal ids in the tests below.
    void SetUp() override {
        api.addDevice(MakeFakeDevice("Speakers", 2));
        api.addDevice(MakeFakeDevice("Interface", 8, 8));
        api.addDevice(MakeFakeDevice("Microphone", 0, 2));
        api.installErrorCallback([this](ErrorType type, const std::string& text) { reports.push_back({type, text}); });
    }

    // Opens at 48000 with no user data. When frames is null a local 256 stands in, and any size
    // written back is lost, so a test that cares about the size passes its own variable.
    ErrorType open(const StreamParameters* out, const StreamParameters* in, SampleFormat format = Float32,
                   uint32_t* frames = nullptr, StreamOptions* options = nullptr) {
        uint32_t local = 256;
        return api.openStream(out, in, format, 48000, frames ? frames : &local, callback, nullptr, options);
    }
};

// Runs one failing open per row and compares the returned type, the last report, the stored error
// text and the number of back-end closes. A failed open has to leave the stream Closed in all
// rows.
TEST_F(RtApiTest, OpenStreamChecksInOrderAndReportsEachFailure) {
    struct Case {
        const char* name;
        std::function<void(FakeRtApi&)> setup;
        StreamParameters out;
        // The parameters are held by value, so this flag decides whether openStream gets their
        // address or a null pointer.
        bool hasOut;
        StreamParameters in;
        bool hasIn;
        SampleFormat format;
        ErrorType type;
        const char* text;
        // Back-end closes expected after the failure; nonzero only where one direction had already
        // opened and must be undone.
        int closes;
    };
    // Rows with two faults pin the order of the checks. The first has zero channels and format 3,
    // yet expects the channel message; the third has no direction and format 12, yet expects the
    // message about both being NULL. The unknown ids sit just outside the valid range 129 to 131:
    // 128 below it and 132 above it.
    const std::vector<Case> cases = {
        {"zero output channels before the format", nullptr, {129, 0, 0}, true, {}, false, 3, InvalidParameter,
         "RtApi::openStream: a non-NULL output StreamParameters structure cannot have an nChannels value less "
         "than one.", 0},
        {"zero input channels", nullptr, {129, 2, 0}, true, {131, 0, 0}, true, Float32, InvalidParameter,
         "RtApi::openStream: a non-NULL input StreamParameters structure cannot have an nChannels value less "
         "than one.", 0},
        {"neither direction before the format", nullptr, {}, false, {}, false, 12, InvalidParameter,
         "RtApi::openStream: input and output StreamParameters structures are both NULL!", 0},
        {"undefined format", nullptr, {129, 2, 0}, true, {}, false, 3, InvalidParameter,
         "RtApi::openStream: 'format' parameter value is undefined.", 0},
        {"unknown output id", nullptr, {128, 2, 0}, true, {}, false, Float32, InvalidParameter,
         "RtApi::openStream: output device ID is invalid.", 0},
        {"unknown input id", nullptr, {129, 2, 0}, true, {132, 2, 0}, true, Float32, InvalidParameter,
         "RtApi::openStream: input device ID is invalid.", 0},
        {"back-end refuses the output", [](FakeRtApi& f) { f.failOpenText = "the card is busy"; }, {129, 2, 0},
         true, {}, false, Float32, SystemError, "the card is busy", 0},
        {"back-end refuses the input after the output opened",
         [](FakeRtApi& f) {
             f.failOpenText = "no capture";
             // Limits the refusal to the capture half. The output half opens first, so the failed
             // call has to close it again, which gives this row its single close.
             f.failOpenMode = Input;
         },
         {130, 2, 0}, true, {130, 2, 0}, true, Float32, SystemError, "no capture", 1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        FakeRtApi fresh;
        // Only the device descriptions are copied. The new fake numbers them itself, again from
        // 129, so the ids in the table hold for each row.
        fresh.devices = api.devices;
        if (c.setup) c.setup(fresh);
        std::vector<Report> got;
        fresh.installErrorCallback([&](ErrorType type, const std::string& text) { got.push_back({type, text}); });
        uint32_t frames = 256;
        ErrorType result = fresh.openStream(c.hasOut ? &c.out : nullptr, c.hasIn ? &c.in : nullptr, c.format, 48000,
                                            &frames, callback);
        EXPECT_EQ(result, c.type);
        // Stops here on an empty list, because back() below needs at least one element.
        ASSERT_FALSE(got.empty());
        // Looks at the last report, not the first, since an undefined format produces a warning
        // ahead of the actual failure.
        EXPECT_EQ(got.back().type, c.type);
        EXPECT_EQ(got.back().text, c.text);
        EXPECT_EQ(fresh.errorText, c.text);
        EXPECT_EQ(fresh.stream.state, Closed);
        EXPECT_EQ(fresh.closes, c.closes);
    }
}

// The format check goes through formatBytes, which reports a warning of its own, so one bad format
// yields two reports. The open counter stays at 0 because the back-end is not asked to open
// anything.
TEST_F(RtApiTest, UndefinedFormatWarnsBeforeTheOpenFails) {
    StreamParameters out{129, 2, 0};
    EXPECT_EQ(open(&out, nullptr, 3), InvalidParameter);
    ASSERT_EQ(reports.size(), 2u);
    EXPECT_EQ(reports[0].type, Warning);
    EXPECT_EQ(reports[0].text, "RtApi::formatBytes: undefined format.");
    EXPECT_EQ(api.opens, 0);
}

TEST_F(RtApiTest, SuccessfulOpenLeavesAStoppedStreamAndWritesBackSizes) {
    // Differs from the 256 frames requested below, so the check for 480 proves that the size the
    // device settled on is written back to the caller.
    api.forcedBufferFrames = 480;
    api.deviceBufferCount = 3;
    StreamParameters out{130, 1, 2};
    uint32_t frames = 256;
    StreamOptions options;
    int marker = 0;
    ASSERT_EQ(api.openStream(&out, nullptr, Float32, 48000, &frames, callback, &marker, &options), NoError);
    EXPECT_TRUE(reports.empty());
    EXPECT_EQ(api.stream.state, Stopped);
    EXPECT_EQ(api.stream.mode, Output);
    EXPECT_EQ(frames, 480u);
    EXPECT_EQ(options.bufferCount, 3u);
    EXPECT_EQ(api.stream.callback.userData, &marker);
    ASSERT_TRUE(api.stream.callback.callback);
    EXPECT_EQ(api.startStream(), NoError);
    // Pumping a running stream returns 0 and runs the callback once; the disconnect test below
    // gets -1 from a stream that is no longer running.
    EXPECT_EQ(api.pump(), 0);
    EXPECT_EQ(calls, 1);
}

TEST_F(RtApiTest, SecondOpenIsRefusedAndLeavesTheOpenStream) {
    StreamParameters out{129, 2, 0};
    uint32_t frames = 128;
    ASSERT_EQ(open(&out, nullptr, Float32, &frames), NoError);
    ASSERT_EQ(api.startStream(), NoError);
    // A nonzero time, so that a refused open which reset the clock would show up.
    api.setStreamPosition(1.5);

    StreamParameters other{130, 2, 0};
    uint32_t otherFrames = 1024;
    // Device, format and frame count all differ from the first open, so a field overwritten before
    // the refusal would fail one of the checks below. The caller's 1024 must also come back
    // unchanged.
    EXPECT_EQ(open(&other, nullptr, Int16, &otherFrames), InvalidUse);
    ASSERT_EQ(reports.size(), 1u);
    EXPECT_EQ(reports[0].text, "RtApi::openStream: a stream is already open!");
    EXPECT_EQ(api.stream.state, Running);
    EXPECT_EQ(api.stream.deviceId[Output], 129u);
    EXPECT_EQ(api.stream.bufferFrames, 128u);
    EXPECT_EQ(api.stream.userFormat, Float32);
    EXPECT_EQ(api.streamPosition(), 1.5);
    EXPECT_EQ(otherFrames, 1024u);
    EXPECT_EQ(api.opens, 1);
}

TEST_F(RtApiTest, CloseResetsTheWholeStreamRecord) {
    // A device format unlike the Float32 asked for below, together with the latency, channel
    // offset and non-interleaved flag, moves the record away from its defaults. Otherwise a field
    // that close forgot could pass unnoticed.
    api.deviceFormat = Int16;
    api.latency = 64;
    StreamParameters out{130, 2, 1};
    StreamParameters in{130, 2, 0};
    StreamOptions options;
    options.flags = NonInterleaved;
    ASSERT_EQ(open(&out, &in, Float32, nullptr, &options), NoError);
    ASSERT_EQ(api.stream.mode, Duplex);
    // These fields are set by hand for the same reason: the checks after closing must be able to
    // tell a reset value from one that never changed.
    api.stream.byteSwap[Output] = true;
    api.stream.deviceDisconnected = true;
    api.stream.callback.priority = 15;
    api.setStreamPosition(3.0);

    api.closeStream();
    const RtApi::StreamRecord& s = api.stream;
    EXPECT_EQ(s.state, Closed);
    EXPECT_EQ(s.mode, Uninitialized);
    // Covers both directions, since the record keeps its per-direction fields in arrays of two.
    for (int d = 0; d < 2; ++d) {
        SCOPED_TRACE(d);
        EXPECT_EQ(s.deviceId[d], kUnusedDeviceId);
        EXPECT_EQ(s.userBuffer[d], nullptr);
        EXPECT_FALSE(s.needsConversion[d]);
        // Interleaved is the reset value, so this flag returns to true while the other
        // per-direction flags return to false.
        EXPECT_TRUE(s.deviceInterleaved[d]);
        EXPECT_FALSE(s.byteSwap[d]);
        EXPECT_EQ(s.userChannels[d], 0u);
        EXPECT_EQ(s.deviceChannels[d], 0u);
        EXPECT_EQ(s.channelOffset[d], 0u);
        EXPECT_EQ(s.latencyFrames[d], 0u);
        EXPECT_EQ(s.deviceFormat[d], 0u);
        EXPECT_EQ(s.conversion[d].channels, 0);
        EXPECT_TRUE(s.conversion[d].inOffsets.empty());
        EXPECT_TRUE(s.conversion[d].outOffsets.empty());
    }
    EXPECT_EQ(s.deviceBuffer, nullptr);
    EXPECT_TRUE(s.userInterleaved);
    EXPECT_EQ(s.sampleRate, 0u);
    EXPECT_EQ(s.bufferFrames, 0u);
    EXPECT_EQ(s.bufferCount, 0u);
    EXPECT_EQ(s.userFormat, 0u);
    EXPECT_EQ(s.streamTime.load(), 0.0);
    EXPECT_FALSE(s.deviceDisconnected);
    EXPECT_FALSE(s.callback.callback);
    EXPECT_EQ(s.callback.userData, nullptr);
    EXPECT_EQ(s.callback.priority, 0);
    // Unlike the callback fields checked above, the owner is not cleared: it still points at the
    // back-end that holds the record.
    EXPECT_EQ(s.callback.owner, &api);
    // A closed back-end opens again.
    EXPECT_EQ(open(&out, nullptr), NoError);
}

TEST_F(RtApiTest, StreamTimeAdvancesByOneBufferPerCallback) {
    std::vector<double> times;
    // Records the time passed to the callback. It has to be assigned before open(), which hands
    // the callback over.
    callback = [&](void*, void*, uint32_t, double time, uint32_t, void*) {
        times.push_back(time);
        return 0;
    };
    StreamParameters out{129, 2, 0};
    uint32_t frames = 480;
    ASSERT_EQ(open(&out, nullptr, Float32, &frames), NoError);
    ASSERT_EQ(api.startStream(), NoError);
    api.pump();
    api.pump();
    // A negative position is ignored. The third callback still sees 0.02, the sum of two buffers
    // of 480 / 48000 = 0.01 seconds.
    api.setStreamPosition(-1.0);
    api.pump();
    ASSERT_EQ(times.size(), 3u);
    // The clock advances after the callback has been given its time, so the first call sees
    // exactly zero.
    EXPECT_EQ(times[0], 0.0);
    EXPECT_DOUBLE_EQ(times[1], 0.01);
    EXPECT_DOUBLE_EQ(times[2], 0.02);
    // Zero is the lowest position accepted, and it rewinds a clock that has already advanced.
    api.setStreamPosition(0.0);
    EXPECT_EQ(api.streamPosition(), 0.0);
}

// The fake's device loss, which the engine's recovery tests lean on.
TEST_F(RtApiTest, FakeDisconnectStopsTheStreamFlagsItAndUnplugsTheDevice) {
    StreamParameters out{130, 2, 0};
    ASSERT_EQ(open(&out, nullptr), NoError);
    ASSERT_EQ(api.startStream(), NoError);
    api.disconnect();
    EXPECT_EQ(api.stream.state, Stopped);
    EXPECT_TRUE(api.stream.deviceDisconnected);
    ASSERT_EQ(reports.size(), 1u);
    EXPECT_EQ(reports[0].type, DeviceDisconnect);
    EXPECT_EQ(api.pump(), -1);
    // Only the lost device 130 drops out; its neighbours keep their ids.
    EXPECT_EQ(api.listDeviceIds(), (std::vector<uint32_t>{129, 131}));
}

TEST_F(RtApiTest, DeviceIdsStayWhileTheDeviceStaysAndAreNeverReused) {
    EXPECT_EQ(api.listDeviceIds(), (std::vector<uint32_t>{129, 130, 131}));
    api.removeDevice("Interface");
    EXPECT_EQ(api.listDeviceIds(), (std::vector<uint32_t>{129, 131}));
    // Coming back under the same name does not restore the old id: 130 is retired and the device
    // is listed as 132, after the ones that stayed.
    api.addDevice(MakeFakeDevice("Interface", 8));
    // A device whose probe fails is left out of the list and uses up no id. Once the probe
    // succeeds below, it gets 133, the next free number.
    api.addDevice(MakeFakeDevice("Headphones", 2)).probeFails = true;
    EXPECT_EQ(api.listDeviceIds(), (std::vector<uint32_t>{129, 131, 132}));
    EXPECT_EQ(api.listDeviceNames(), (std::vector<std::string>{"Speakers", "Microphone", "Interface"}));
    api.devices.back().probeFails = false;
    EXPECT_EQ(api.listDeviceIds(), (std::vector<uint32_t>{129, 131, 132, 133}));
    EXPECT_EQ(api.probes, 5);  // listing ids or names always probes
    api.removeDevice("Speakers");
    EXPECT_EQ(api.listDeviceIds(), (std::vector<uint32_t>{131, 132, 133}));

    // Numbering belongs to the instance. The microphone, 131 in the fixture's fake, becomes the
    // first id here.
    FakeRtApi next;
    next.devices = api.devices;
    EXPECT_EQ(next.listDeviceIds().front(), kFirstDeviceId);
}

TEST_F(RtApiTest, DeviceInfoIsACopyAndAnUnknownIdGivesAnEmptyRecord) {
    DeviceInfo info = api.getDeviceInfo(130);
    EXPECT_EQ(api.probes, 1);
    EXPECT_EQ(info.id, 130u);
    EXPECT_EQ(info.name, "Interface");
    EXPECT_EQ(info.outputChannels, 8u);
    EXPECT_EQ(info.preferredSampleRate, 48000u);
    api.getDeviceInfo(129);
    EXPECT_EQ(api.probes, 1);  // a filled list is not probed again

    // An id that is not in the list yields a report and a record with id 0, so callers can
    // recognise the failure by the id.
    DeviceInfo unknown = api.getDeviceInfo(7);
    ASSERT_EQ(reports.size(), 1u);
    EXPECT_EQ(reports[0].type, InvalidParameter);
    EXPECT_EQ(reports[0].text, "RtApi::getDeviceInfo: deviceId argument not found.");
    EXPECT_EQ(unknown.id, 0u);
    EXPECT_TRUE(unknown.name.empty());
    EXPECT_EQ(unknown.outputChannels, 0u);
    EXPECT_TRUE(unknown.sampleRates.empty());
    EXPECT_EQ(unknown.nativeFormats, 0u);
}

// A flagged device wins over list order; without a flag the first device with channels in that
// direction is taken, and 0 means there is none. In the second row the microphone has no outputs,
// so output falls to 130, while input stays with 129 although B can capture too.
TEST(RtApiDefaults, DefaultDeviceRule) {
    struct Case {
        const char* name;
        std::vector<fake::FakeDevice> devices;
        uint32_t output;
        uint32_t input;
    };
    auto flaggedInput = MakeFakeDevice("Line", 0, 2);
    flaggedInput.info.isDefaultInput = true;
    const std::vector<Case> cases = {
        {"flagged default wins", {MakeFakeDevice("A", 2), MakeFakeDevice("B", 2, 0, true)}, 130, 0},
        {"first with outputs", {MakeFakeDevice("Mic", 0, 2), MakeFakeDevice("B", 2, 2)}, 130, 129},
        {"capture only", {MakeFakeDevice("Mic", 0, 2), flaggedInput}, 0, 130},
        {"no devices", {}, 0, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        FakeRtApi api;
        api.devices = c.devices;
        EXPECT_EQ(api.getDefaultOutputDevice(), c.output);
        EXPECT_EQ(api.getDefaultInputDevice(), c.input);
        for (const DeviceInfo& info : api.deviceList) {
            // The query also settles the flags in the list: a device chosen by position gets
            // flagged, and where the answer is 0 no device carries the flag.
            EXPECT_EQ(info.isDefaultOutput, info.id == c.output);
            EXPECT_EQ(info.isDefaultInput, info.id == c.input);
        }
    }
}

TEST(RtApiTables, FormatBytesAndDisplayNames) {
    const int64_t underruns = audioUnderrunCount.load();  // other tests' back-ends may have run dry
    FakeRtApi api;
    std::vector<Report> reports;
    api.installErrorCallback([&](ErrorType type, const std::string& text) { reports.push_back({type, text}); });
    // Int24 takes 4 bytes, the same as Int32. The values 3 and 12 are not defined formats: they
    // give 0 bytes and one warning apiece, hence the two reports expected below.
    const std::pair<SampleFormat, uint32_t> sizes[] = {{Int8, 1},    {Int16, 2},   {Int24, 4}, {Int32, 4},
                                                       {Float32, 4}, {Float64, 8}, {3, 0},     {12, 0}};
    for (auto [format, bytes] : sizes) EXPECT_EQ(api.formatBytes(format), bytes) << format;
    ASSERT_EQ(reports.size(), 2u);
    for (const Report& r : reports) {
        EXPECT_EQ(r.type, Warning);
        EXPECT_EQ(r.text, "RtApi::formatBytes: undefined format.");
    }

    const std::pair<ApiKind, const char*> names[] = {
        {0, "Unknown"}, {1, "CoreAudio"}, {2, "ALSA"},  {3, "Jack"},     {4, "Pulse"},    {5, "OpenSoundSystem"},
        {6, "ASIO"},    {7, "WASAPI"},    {8, "DirectSound"}, {9, "Dummy"}, {10, "Unknown"}, {-1, "Unknown"},
    };
    // The loop's api is the kind from the table and hides the fake declared above. Kinds outside
    // the known range, 10 and -1, share the name given for 0.
    for (auto [api, name] : names) EXPECT_STREQ(ApiDisplayName(api), name) << api;
    EXPECT_EQ(audioUnderrunCount.load(), underruns);  // the fake never runs dry
}

TEST(RtApiReports, WithoutACallbackReportsGoToStandardError) {
    FakeRtApi api;
    // Text left over in the stream must not leak into the next report, and the report has to leave
    // the stream empty.
    api.errorStream << "partial";
    ::testing::internal::CaptureStderr();
    api.getDeviceInfo(5);
    std::string err = ::testing::internal::GetCapturedStderr();
    EXPECT_EQ(err, "\nRtApi::getDeviceInfo: deviceId argument not found.\n\n");
    EXPECT_TRUE(api.errorStream.str().empty());
}

}  // namespace
}  // namespace rt::audio
