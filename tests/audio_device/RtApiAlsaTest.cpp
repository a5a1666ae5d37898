#include "audio_device/RtApiAlsa.h"

#include "audio_device/AlsaStream.h"
#include "audio_device/StreamThreadNames.h"
#include "tests/audio_device/FakeRtApi.h"

#include <gtest/gtest.h>
#include <pthread.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <chrono>
#include <cmath>
#include <condition_variable>
#include <deque>
#include <future>
#include <mutex>
#include <string>
#include <vector>

namespace rt::audio {
namespace {

using namespace std::chrono_literals;

// What one fake PCM does, shared with the test. Every call first passes the
// gate, which holds it while `hung` is set: a driver call that does not return.
struct FakePcmState {
    // The calls that go through enter() hold this mutex until they return, so a test that takes it
    // sees the state between two driver calls, not halfway through one. config() reads without it,
    // so `config` must be settled before the stream opens.
    std::mutex lock;
    std::condition_variable changed;
    bool hung = false;
    // 48 kHz, stereo, and a device buffer of 960 frames, which is two of the fixture's 480-frame
    // blocks. write() and read() treat the samples as floats, so a test may change the rate or the
    // channels but not the format.
    AlsaPcmConfig config{48000, Float32, 2, 960};
    std::deque<AlsaWait> waits;  // scripted render waits; Ready once empty
    int waitsTaken = 0;
    uint32_t queued = 0;        // frames the device reports as still queued
    // The wait itself still answers TimedOut; it only sets `gone`, which the next padding query
    // turns into -ENODEV.
    bool vanishOnTimeout = false;  // the device is gone after a timed-out wait
    // Only padding() looks at this flag. Writes and prepares go on succeeding, so a test that sets
    // it shows that the back-end asks for the padding to find the loss.
    bool gone = false;
    bool goneOnWrite = false;    // the device vanishes at the next write
    uint32_t writeLimit = 0;     // the most frames one write takes; 0 takes all
    // The count in `writes` advances only while this is set. The first write passes (0 % 2), the
    // second is refused (1 % 2), the third passes, and so on.
    bool refuseEveryOtherWrite = false;  // every second write takes nothing (EAGAIN)
    int writes = 0;
    bool failOpen = false;
    std::vector<uint32_t> writeSizes;
    std::vector<float> written;  // first channel of every written frame
    float nextCaptured = 0.0f;   // the value of the next captured frame
    // `queued` does not follow the writes, so while it stays 0 each padding query after the first
    // write counts here, apart from the one that reports an underrun.
    int dryTurns = 0;            // padding queries that found nothing queued after a write
    bool xrunAfterFirstWrite = false;  // one padding query then reports an underrun
    int prepares = 0;
    // Zero matches no prepare, since the count is already at least 1 when it is compared. Only the
    // matching call fails; a later one succeeds again.
    int goneAtPrepare = 0;       // the prepare (counting from 1) that finds the device gone
    // A promise can be set only once, and several PCMs may be opened on one state, so the
    // destructor goes through `destroyedOnce` before it sets this.
    std::promise<void> destroyed;  // kept by the first PCM on this state to go
    std::atomic<bool> destroyedOnce{false};

    // Clears the flag under the mutex and wakes all calls held in enter(). They take the mutex one
    // after another and then run on as usual.
    void release() {
        std::lock_guard<std::mutex> guard(lock);
        hung = false;
        changed.notify_all();
    }
};

// Keeps nothing of its own but the reference to its state. PCMs opened one after another on the
// same state therefore continue its counts: `written`, `prepares` and `nextCaptured` run on across
// a close and a reopen.
class FakePcm : public AlsaPcm {
public:
    explicit FakePcm(std::shared_ptr<FakePcmState> state) : state(std::move(state)) {}
    ~FakePcm() override {
        if (!state->destroyedOnce.exchange(true)) state->destroyed.set_value();
    }
    const AlsaPcmConfig& config() const override { return state->config; }
    int prepare() override {
        std::unique_lock<std::mutex> lock = enter();
        ++state->prepares;
        return state->prepares == state->goneAtPrepare ? -ENODEV : 0;
    }
    // Takes one entry off the script per call and ignores the timeout it is given, so a scripted
    // TimedOut costs the test no time. The error code is filled in only for Failed.
    AlsaWait wait(uint32_t, int* error) override {
        std::unique_lock<std::mutex> lock = enter();
        ++state->waitsTaken;
        if (state->waits.empty()) return AlsaWait::Ready;
        AlsaWait result = state->waits.front();
        state->waits.pop_front();
        if (result == AlsaWait::TimedOut && state->vanishOnTimeout) state->gone = true;
        if (result == AlsaWait::Failed) *error = -ENODEV;
        return result;
    }
    int padding(uint32_t* frames) override {
        std::unique_lock<std::mutex> lock = enter();
        // The flag is cleared before the underrun is returned, so exactly one query sees -EPIPE.
        // It waits for a first write because a device that has played nothing cannot run dry.
        if (state->xrunAfterFirstWrite && !state->written.empty()) {
            state->xrunAfterFirstWrite = false;
            return -EPIPE;
        }
        *frames = state->queued;
        if (state->queued == 0 && !state->written.empty()) ++state->dryTurns;
        return state->gone ? -ENODEV : 0;
    }
    // The checks run in the order gone, refused, shortened. A refused write therefore leaves no
    // trace in `writeSizes` or `written`, and a shortened one records only what it took. The
    // returned count tells the caller how many frames it still has to offer.
    int write(const void* data, uint32_t frames) override {
        std::unique_lock<std::mutex> lock = enter();
        if (state->goneOnWrite) return -ENODEV;
        if (state->refuseEveryOtherWrite && state->writes++ % 2 == 1) return 0;
        if (state->writeLimit > 0) frames = std::min(frames, state->writeLimit);
        state->writeSizes.push_back(frames);
        const auto* samples = static_cast<const float*>(data);
        // One sample per frame is kept, found by the device's channel count and not the stream's:
        // with four channels, frame 3 is read from sample 12.
        for (uint32_t i = 0; i < frames; ++i) state->written.push_back(samples[i * state->config.channels]);
        return int(frames);
    }
    int read(void* data, uint32_t frames) override {
        std::unique_lock<std::mutex> lock = enter();
        auto* samples = static_cast<float*>(data);
        // Channel 0 carries a ramp that goes on from one read to the next, the other channels a
        // constant -1. A lost or repeated frame shows as a step in the ramp, and a swapped channel
        // as -1.
        for (uint32_t i = 0; i < frames; ++i)
            for (uint32_t c = 0; c < state->config.channels; ++c)
                samples[i * state->config.channels + c] = c == 0 ? state->nextCaptured + float(i) : -1.0f;
        state->nextCaptured += float(frames);
        return int(frames);
    }
    uint32_t latencyFrames() override { return 0; }

private:
    // The lock is handed to the caller, which holds it to the end of its own call. While `hung` is
    // set the wait gives the mutex up, so a test can still read the state and call release().
    std::unique_lock<std::mutex> enter() {
        std::unique_lock<std::mutex> lock(state->lock);
        state->changed.wait(lock, [&] { return !state->hung; });
        return lock;
    }
    int gate() {
        enter();
        return 0;
    }
    std::shared_ptr<FakePcmState> state;
};

// One stereo output "card"; each open takes the state in `next`.
struct FakePlatform : AlsaPlatform {
    // The two flags say whether an endpoint plays and whether it captures. describe() goes by the
    // key instead: "mic" is the input and any other key an output, so an added endpoint works for
    // playback only, whatever its flags say.
    std::vector<AlsaEndpoint> endpoints = {{"card", "Fake card", true, false}, {"mic", "Fake microphone", false, true}};
    std::shared_ptr<FakePcmState> next = std::make_shared<FakePcmState>();
    std::shared_ptr<FakePcmState> capture;  // the microphone's, when it differs from `next`

    std::vector<AlsaEndpoint> listEndpoints() override { return endpoints; }
    // The parameter `capture` hides the member of that name. The configuration comes from `next`
    // in both directions, and it is filled in even when the answer is that the endpoint does not
    // go that way.
    bool describe(const std::string& key, bool capture, AlsaPcmConfig* config) override {
        *config = next->config;
        return capture == (key == "mic");
    }
    std::shared_ptr<AlsaPcm> open(const std::string&, bool input, uint32_t, uint32_t, std::string*) override {
        // Here `capture` is the member. While it is empty an input opens on `next` too, so
        // capture-only tests script the one state, and duplex tests set a second one to keep the
        // two directions apart.
        std::shared_ptr<FakePcmState> state = input && capture ? capture : next;
        if (state->failOpen) return nullptr;
        return std::make_shared<FakePcm>(state);
    }
};

using fake::Report;

// A back-end on the fake platform whose reports and callbacks are counted.
struct AlsaFixture : ::testing::Test {
    std::shared_ptr<FakePlatform> platform = std::make_shared<FakePlatform>();
    std::unique_ptr<RtApiAlsa> api = std::make_unique<RtApiAlsa>(platform);
    std::mutex lock;
    std::condition_variable changed;
    std::vector<Report> reports;
    int callbacks = 0;
    uint32_t bufferFrames = 480;

    void SetUp() override {
        // Reports come from the stream thread as well as from calls on the test's thread. They are
        // stored under the fixture's mutex and signalled, so waitFor() can wait for them.
        api->installErrorCallback([this](ErrorType type, const std::string& text) {
            std::lock_guard<std::mutex> guard(lock);
            reports.push_back({type, text});
            changed.notify_all();
        });
    }

    // Not a sine but a ramp that numbers the frames: with 480 frames a block, call 2 writes 960 to
    // 1439 into both channels. The frames a PCM received can then be checked against their own
    // index.
    AudioStreamCallback sine() {
        return [this](void* output, void*, uint32_t frames, double, uint32_t, void*) {
            std::lock_guard<std::mutex> guard(lock);
            auto* out = static_cast<float*>(output);
            for (uint32_t i = 0; i < frames; ++i) out[2 * i] = out[2 * i + 1] = float(callbacks * frames + i);
            ++callbacks;
            changed.notify_all();
            return CallbackContinue;
        };
    }

    // The stream is open but has no running thread yet, so a test may still replace
    // `api->stream.callback.callback` without a lock before it calls startStream().
    void open(uint32_t rate = 48000) {
        StreamParameters out{api->getDefaultOutputDevice(), 2, 0};
        ASSERT_EQ(api->openStream(&out, nullptr, Float32, rate, &bufferFrames, sine()), NoError);
    }

    // Waits for an event, not for time: the limit only keeps a broken run from hanging.
    template <class Pred> bool waitFor(Pred pred) {
        // The condition runs with the fixture's mutex held, so it must not take that mutex itself.
        // It is looked at again when `changed` is signalled, so a callback whose count is waited
        // for has to notify.
        std::unique_lock<std::mutex> guard(lock);
        return changed.wait_for(guard, 20s, pred);
    }
    bool waitForStopped() {
        // The stream's state changes without a signal on `changed`, hence the polling. Call this
        // without the fixture's lock: the callbacks still to come may need it before the stream
        // can stop.
        for (int i = 0; i < 20000 && api->stream.state != Stopped; ++i) std::this_thread::sleep_for(1ms);
        return api->stream.state == Stopped;
    }
};

// A ring of eight slots of four bytes holds at most seven frames, which keeps a full ring apart
// from an empty one. A push or a pull that does not fit whole is refused and moves nothing.
TEST(AlsaRingBufferTest, KeepsOneSlotFreeAndRefusesWhatIsNotThere) {
    AlsaRingBuffer ring;
    ring.resize(8, 4);
    std::vector<float> in = {1, 2, 3, 4, 5, 6, 7, 8}, out(8);
    char* source = reinterpret_cast<char*>(in.data());
    char* target = reinterpret_cast<char*>(out.data());
    EXPECT_FALSE(ring.pull(target, 1));
    EXPECT_FALSE(ring.push(source, 8));
    EXPECT_TRUE(ring.push(source, 1));
    EXPECT_TRUE(ring.pull(target, 1));
    EXPECT_EQ(out[0], 1.0f);
    EXPECT_TRUE(ring.push(source, 7));
    EXPECT_FALSE(ring.push(source, 1));
    // Frames 1 to 5 leave, and 6 and 7 stay. The pull of three that follows is refused rather than
    // cut down to two.
    EXPECT_TRUE(ring.pull(target, 5));
    EXPECT_FALSE(ring.pull(target, 3));
    // Wraps around the end of the storage.
    EXPECT_TRUE(ring.push(source + 7 * 4, 1));
    // The ring now holds 6, 7, 8, 1, 2, 3, 4: seven frames, so it is full again. Pulling them
    // crosses the end of the storage, and the eighth element of `out` keeps its 0 because no pull
    // here reaches it.
    EXPECT_TRUE(ring.push(source, 4));
    EXPECT_FALSE(ring.push(source, 1));
    EXPECT_TRUE(ring.pull(target, 7));
    EXPECT_EQ(out, (std::vector<float>{6, 7, 8, 1, 2, 3, 4, 0}));
    EXPECT_FALSE(ring.pull(target, 1));
    EXPECT_FALSE(ring.push(nullptr, 1));
    EXPECT_FALSE(ring.push(source, 0));
    // Two frames go in first, so the refusals below are due to the null target and the zero count
    // and not to an empty ring.
    EXPECT_TRUE(ring.push(source, 2));
    EXPECT_FALSE(ring.pull(nullptr, 1));
    EXPECT_FALSE(ring.pull(target, 0));
}

// 3840 frames at 48 kHz last 80 ms, so ten periods make 800 ms. 480 frames give 100 ms and are
// raised to 500; 7200 give 1500 ms and are cut to 1000. 2450 frames come to 510.4 ms, and the
// fraction is dropped. A rate of zero gets the lower bound.
TEST(AlsaWaitTimeoutTest, TenPeriodsKeptBetweenHalfAndOneSecond) {
    struct Case {
        uint32_t frames, rate, ms;
    } cases[] = {
        {480, 48000, 500}, {3840, 48000, 800}, {7200, 48000, 1000}, {480, 0, 500}, {2400, 48000, 500}, {2450, 48000, 510},
    };
    for (const Case& c : cases) EXPECT_EQ(AlsaWaitTimeout(c.frames, c.rate), c.ms) << c.frames << " @ " << c.rate;
}

TEST(AlsaResamplerTest, SameRateCopiesOtherRatesScaleTheBlock) {
    std::vector<float> in(2 * 441);
    // The integer division i / 2 gives both channels of a frame the same value.
    for (size_t i = 0; i < in.size(); ++i) in[i] = std::sin(float(i / 2) * 0.05f);
    std::vector<float> out(4 * 441);
    uint32_t produced = 0;
    AlsaResampler same(Float32, 2, 48000, 48000);
    same.convert(reinterpret_cast<char*>(out.data()), reinterpret_cast<const char*>(in.data()), 441, produced);
    EXPECT_EQ(produced, 441u);
    EXPECT_EQ(std::vector<float>(out.begin(), out.begin() + 882), in);

    AlsaResampler up(Float32, 2, 44100, 48000);
    uint32_t total = 0;
    for (int block = 0; block < 20; ++block) {
        up.convert(reinterpret_cast<char*>(out.data()), reinterpret_cast<const char*>(in.data()), 441, produced);
        // 441 frames x 48000 / 44100 are exactly 480. A single block may come out one frame longer
        // or shorter depending on what the filter holds, so the output buffer needs a little room
        // beyond the exact ratio.
        EXPECT_LE(produced, 481u);
        total += produced;
    }
    // 20 blocks of 441 at 44.1 kHz are 9600 frames at 48 kHz, less what the filter still holds.
    EXPECT_GT(total, 9560u);
    EXPECT_LE(total, 9600u);

    // Int8 has no conversion between rates, but equal rates only copy, so the same format is valid
    // there.
    EXPECT_FALSE(AlsaResampler(Int8, 2, 44100, 48000).valid());
    EXPECT_TRUE(AlsaResampler(Int8, 2, 48000, 48000).valid());
}

TEST(AlsaResamplerTest, Int24SlotsKeepTheirSign) {
    // Two channels held at -0.5 and +0.25 of 24-bit full scale, in 4-byte slots.
    const int32_t low = -(1 << 22), high = 1 << 21;
    // Full scale of 24 bits is 2^23 = 8388608, so -0.5 is -4194304 and +0.25 is 2097152.
    std::vector<int32_t> in(2 * 441);
    for (size_t i = 0; i < in.size(); i += 2) {
        // The mask turns -4194304 into 0xC00000, which read as a 32-bit number is +12582912. A
        // resampler that took the slot as it stands would play a large positive level instead of
        // the negative one.
        in[i] = low & 0xFFFFFF;  // the slot's fourth byte is not sign-extended
        in[i + 1] = high;
    }
    std::vector<int32_t> out(2 * 482);
    AlsaResampler up(Int24, 2, 44100, 48000);
    uint32_t produced = 0;
    // Each block overwrites the output of the one before, so the checks below see only the tenth,
    // long after the filter's start-up has died away and the level is steady.
    for (int block = 0; block < 10; ++block)
        up.convert(reinterpret_cast<char*>(out.data()), reinterpret_cast<const char*>(in.data()), 441, produced);
    ASSERT_GT(produced, 400u);
    for (uint32_t i = 0; i < produced; ++i) {
        // The expected value is the signed one: on the way out the sign does fill the fourth byte.
        // The tolerance of 64 is tiny beside a full scale of 8388608.
        EXPECT_NEAR(out[2 * i], low, 64) << i;
        EXPECT_NEAR(out[2 * i + 1], high, 64) << i;
    }
}

TEST_F(AlsaFixture, PlaysConvertedFramesAndAdvancesStreamTime) {
    platform->next->config.channels = 4;  // stereo into the first two of four
    open();
    std::vector<double> times;
    char threadName[16] = {};
    api->stream.callback.callback = [&](void* output, void*, uint32_t frames, double time, uint32_t, void*) {
        std::lock_guard<std::mutex> guard(lock);
        auto* out = static_cast<float*>(output);
        for (uint32_t i = 0; i < frames; ++i) out[2 * i] = out[2 * i + 1] = float(callbacks * frames + i);
        // Asked inside the callback, because pthread_self() has to be the stream's thread; once is
        // enough. Linux limits a thread name to 16 bytes with its terminator, so the buffer takes
        // the whole of it.
        if (times.empty()) pthread_getname_np(pthread_self(), threadName, sizeof threadName);
        times.push_back(time);
        changed.notify_all();
        return ++callbacks == 40 ? CallbackStop : CallbackContinue;
    };
    ASSERT_EQ(api->startStream(), NoError);
    ASSERT_TRUE(waitForStopped());
    ASSERT_EQ(times.size(), 40u);
    // The time is that of the block's first frame, counted in frames and not read from a clock:
    // block 3 starts at 3 x 480 / 48000 = 0.03 s. The tolerance only covers rounding.
    for (size_t i = 0; i < times.size(); ++i) EXPECT_NEAR(times[i], i * 480.0 / 48000.0, 1e-9);
    // The block whose callback asked for the stop counts as well, so the position ends at 0.4 s.
    EXPECT_NEAR(api->streamPosition(), 40 * 480.0 / 48000.0, 1e-9);
    // Process listings tell the device's period thread from the program's own.
    EXPECT_STREQ(threadName, kAlsaStreamThreadName);
    // The device took whole buffers of the ring in callback order.
    std::lock_guard<std::mutex> guard(platform->next->lock);
    const std::vector<float>& written = platform->next->written;
    ASSERT_GE(written.size(), 960u);
    for (size_t i = 0; i < written.size(); ++i) ASSERT_EQ(written[i], float(i)) << i;
}

TEST_F(AlsaFixture, ResamplesToTheDeviceRateAndCountsUnderruns) {
    bufferFrames = 441;
    platform->next->xrunAfterFirstWrite = true;
    open(44100);
    // The counter is shared by the whole process, so only its growth during this test says
    // anything.
    const int64_t underruns = audioUnderrunCount.load();
    api->stream.callback.callback = [&](void* output, void*, uint32_t frames, double, uint32_t, void*) {
        std::fill_n(static_cast<float*>(output), 2 * frames, 0.25f);
        std::lock_guard<std::mutex> guard(lock);
        changed.notify_all();
        return ++callbacks == 100 ? CallbackStop : CallbackContinue;
    };
    ASSERT_EQ(api->startStream(), NoError);
    ASSERT_TRUE(waitForStopped());
    std::lock_guard<std::mutex> guard(platform->next->lock);
    const FakePcmState& state = *platform->next;
    // 99 blocks went through the ring, each 441 x 48000 / 44100 frames;
    // the ring and the filter still hold the rest.
    const size_t blocks = 99 * 480;
    EXPECT_LE(state.written.size(), blocks);
    EXPECT_GE(state.written.size(), blocks - 2 * 960 - 64);
    // The middle of the recording lies far from the filter's start-up, where a constant input must
    // come out as the same constant.
    EXPECT_NEAR(state.written[state.written.size() / 2], 0.25f, 1e-3);
    EXPECT_GT(state.dryTurns, 0);
    // The underrun the device reported is recovered and counted once more.
    EXPECT_EQ(audioUnderrunCount.load() - underruns, state.dryTurns + 1);
    // One prepare for the start and one to recover from the underrun.
    EXPECT_EQ(state.prepares, 2);
}

// `queued` stays at 480 however much is written, so each turn finds the same room: 960 - 480 = 480
// frames. A write of any other size would mean that the padding was ignored or misread.
TEST_F(AlsaFixture, WritesOnlyWhatTheDeviceHasRoomFor) {
    platform->next->queued = 480;  // half of the device's 960 frames still to play
    open();
    api->stream.callback.callback = [&](void*, void*, uint32_t, double, uint32_t, void*) {
        return ++callbacks == 30 ? CallbackStop : CallbackContinue;
    };
    ASSERT_EQ(api->startStream(), NoError);
    ASSERT_TRUE(waitForStopped());
    std::lock_guard<std::mutex> guard(platform->next->lock);
    ASSERT_FALSE(platform->next->writeSizes.empty());
    for (uint32_t frames : platform->next->writeSizes) EXPECT_EQ(frames, 480u);
}

// A 480-frame block needs at least five accepted writes of up to 100 frames, with a refused one
// between each two. The unbroken ramp in `written` shows that the remainder is neither lost, nor
// repeated, nor overtaken by newer frames.
TEST_F(AlsaFixture, FramesAWriteLeftAreWrittenFirstNextTime) {
    platform->next->writeLimit = 100;
    platform->next->refuseEveryOtherWrite = true;
    open();
    api->stream.callback.callback = [&](void* output, void*, uint32_t frames, double, uint32_t, void*) {
        std::lock_guard<std::mutex> guard(lock);
        auto* out = static_cast<float*>(output);
        for (uint32_t i = 0; i < frames; ++i) out[2 * i] = out[2 * i + 1] = float(callbacks * frames + i);
        return ++callbacks == 30 ? CallbackStop : CallbackContinue;
    };
    ASSERT_EQ(api->startStream(), NoError);
    ASSERT_TRUE(waitForStopped());
    std::lock_guard<std::mutex> guard(platform->next->lock);
    const std::vector<float>& written = platform->next->written;
    ASSERT_GE(written.size(), 25u * 480u);
    for (size_t i = 0; i < written.size(); ++i) ASSERT_EQ(written[i], float(i)) << i;
}

TEST_F(AlsaFixture, TheNullDeviceIsNeverTheDefault) {
    platform->endpoints = {{"null", "Discard all samples (playback) or generate zero samples (capture)", true, true}};
    // With nothing but the null device listed there is no default, and 0 is returned instead of an
    // id.
    EXPECT_EQ(api->getDefaultOutputDevice(), 0u);
    EXPECT_EQ(api->listDeviceIds().size(), 1u);  // still listed, to be chosen by hand
    platform->endpoints.push_back({"card", "Fake card", true, false});
    const std::vector<uint32_t> ids = api->listDeviceIds();
    ASSERT_EQ(ids.size(), 2u);
    EXPECT_EQ(api->getDefaultOutputDevice(), ids[1]);
}

TEST_F(AlsaFixture, TheDefaultPcmIsTheDefaultDevice) {
    EXPECT_EQ(api->getDefaultOutputDevice(), kFirstDeviceId);  // none named "default": the first output
    platform->endpoints.push_back({"default", "Default ALSA device", true, true});
    platform->next->config.channels = 6;
    const std::vector<uint32_t> ids = api->listDeviceIds();
    ASSERT_EQ(ids.size(), 3u);
    EXPECT_EQ(api->getDefaultOutputDevice(), ids[2]);
    const DeviceInfo info = api->getDeviceInfo(ids[2]);
    EXPECT_TRUE(info.isDefaultOutput);
    EXPECT_EQ(info.outputChannels, 6u);
    EXPECT_EQ(info.name, "Default ALSA device");
    EXPECT_FALSE(api->getDeviceInfo(ids[0]).isDefaultOutput);
}

TEST_F(AlsaFixture, CapturesConsecutiveFramesIntoTheInputBuffer) {
    auto state = platform->next;
    // For a capture stream the padding is what waits to be read. read() makes up its ramp on
    // demand, so a value that stays at 960 means that input does not run short.
    state->queued = 960;  // always this much to read
    std::vector<float> firsts;
    auto record = [&](void*, void* input, uint32_t frames, double, uint32_t status, void*) {
        const auto* in = static_cast<const float*>(input);
        std::lock_guard<std::mutex> guard(lock);
        for (uint32_t i = 0; i < frames; ++i) firsts.push_back(in[2 * i]);
        EXPECT_EQ(status, 0u);
        changed.notify_all();
        return ++callbacks == 20 ? CallbackStop : CallbackContinue;
    };
    StreamParameters in{api->getDefaultInputDevice(), 2, 0};
    ASSERT_EQ(api->openStream(nullptr, &in, Float32, 48000, &bufferFrames, record), NoError);
    EXPECT_EQ(api->stream.mode, Input);
    ASSERT_EQ(api->startStream(), NoError);
    ASSERT_TRUE(waitForStopped());
    ASSERT_EQ(firsts.size(), 20u * 480u);
    for (size_t i = 0; i < firsts.size(); ++i) ASSERT_EQ(firsts[i], float(i)) << i;
}

TEST_F(AlsaFixture, CapturesAtAnotherDeviceRate) {
    platform->next->config.rate = 44100;
    platform->next->queued = 960;
    auto count = [&](void*, void*, uint32_t, double, uint32_t, void*) {
        std::lock_guard<std::mutex> guard(lock);
        changed.notify_all();
        return ++callbacks == 50 ? CallbackStop : CallbackContinue;
    };
    StreamParameters in{api->getDefaultInputDevice(), 2, 0};
    ASSERT_EQ(api->openStream(nullptr, &in, Float32, 48000, &bufferFrames, count), NoError);
    ASSERT_EQ(api->startStream(), NoError);
    ASSERT_TRUE(waitForStopped());
    EXPECT_EQ(callbacks, 50);
    // 50 buffers of 480 frames at 48 kHz took about 50 x 441 frames of the device.
    std::lock_guard<std::mutex> guard(platform->next->lock);
    // `nextCaptured` is the number of device frames read so far: 50 blocks need 50 x 480 x 44100 /
    // 48000 = 22050. More may have been read ahead, so only the lower bound is checked.
    EXPECT_GE(platform->next->nextCaptured, 50 * 441.0f);
}

TEST_F(AlsaFixture, ARemovedCaptureDeviceEndsTheStream) {
    platform->next->waits = {AlsaWait::Failed};
    StreamParameters in{api->getDefaultInputDevice(), 2, 0};
    ASSERT_EQ(api->openStream(nullptr, &in, Float32, 48000, &bufferFrames, sine()), NoError);
    ASSERT_EQ(api->startStream(), NoError);
    ASSERT_TRUE(waitFor([&] { return !reports.empty(); }));
    EXPECT_EQ(reports[0].type, DeviceDisconnect);
    EXPECT_EQ(reports[0].text, "RtApiAlsa::alsaThread: the capture device was removed (ENODEV).");
    EXPECT_TRUE(waitForStopped());
}

TEST_F(AlsaFixture, DuplexStreamsRunBothDirectionsAndAFailedInputClosesTheOutput) {
    platform->capture = std::make_shared<FakePcmState>();
    platform->capture->failOpen = true;
    StreamParameters out{api->getDefaultOutputDevice(), 2, 0}, in{api->getDefaultInputDevice(), 2, 0};
    EXPECT_EQ(api->openStream(&out, &in, Float32, 48000, &bufferFrames, sine()), SystemError);
    EXPECT_EQ(api->lastErrorText(), "RtApiAlsa::probeDeviceOpen: Unable to retrieve capture device audio client.");
    EXPECT_EQ(api->stream.state, Closed);
    EXPECT_EQ(api->stream.apiHandle, nullptr);
    // Clearing up the half-open stream must add no warning of its own to the error that matters.
    for (const Report& r : reports) EXPECT_NE(r.type, Warning) << r.text;

    platform->capture->failOpen = false;
    platform->capture->queued = 960;
    ASSERT_EQ(api->openStream(&out, &in, Float32, 48000, &bufferFrames, sine()), NoError);
    EXPECT_EQ(api->stream.mode, Duplex);
    ASSERT_EQ(api->startStream(), NoError);
    EXPECT_TRUE(waitFor([&] { return callbacks > 20; }));
    EXPECT_EQ(api->stopStream(), NoError);
    std::lock_guard<std::mutex> guard(platform->capture->lock);
    EXPECT_GT(platform->capture->nextCaptured, 0.0f);
}

// Three time-outs stay below the limit of four, the Ready sets the count back, and the next four
// reach it, which makes eight waits. Without the reset the stream would have ended at the fifth.
TEST_F(AlsaFixture, ATimedOutWaitResetsOnASignalAndFourInARowEndTheStream) {
    auto state = platform->next;
    state->queued = state->config.bufferFrames;  // the device takes nothing: the ring stays full
    using W = AlsaWait;
    state->waits = {W::TimedOut, W::TimedOut, W::TimedOut, W::Ready, W::TimedOut, W::TimedOut, W::TimedOut, W::TimedOut};
    open();
    ASSERT_EQ(api->startStream(), NoError);
    ASSERT_TRUE(waitFor([&] { return !reports.empty(); }));
    EXPECT_EQ(reports[0].type, DeviceDisconnect);
    EXPECT_EQ(reports[0].text, "RtApiAlsa::alsaThread: the render device stopped responding (no buffer event).");
    ASSERT_TRUE(waitForStopped());
    EXPECT_EQ(state->waitsTaken, 8);
    EXPECT_TRUE(api->stream.deviceDisconnected);
    EXPECT_EQ(api->lastErrorText(), reports[0].text);
    EXPECT_EQ(api->errorType, DeviceDisconnect);

    // The next start joins the ended thread and runs a new one.
    state->queued = 0;
    // The stream has stopped, so neither `callbacks` nor the state is being changed by a thread.
    // The count goes on from the first run, hence the comparison with this value.
    const int before = callbacks;
    ASSERT_EQ(api->startStream(), NoError);
    EXPECT_TRUE(waitFor([&] { return callbacks > before + 10; }));
    EXPECT_EQ(api->stopStream(), NoError);
    EXPECT_EQ(api->stream.state, Stopped);
    EXPECT_EQ(reports.size(), 1u);
}

TEST_F(AlsaFixture, ADeviceGoneAtAWriteEndsTheStream) {
    platform->next->goneOnWrite = true;
    open();
    ASSERT_EQ(api->startStream(), NoError);
    ASSERT_TRUE(waitFor([&] { return !reports.empty(); }));
    EXPECT_EQ(reports[0].text, "RtApiAlsa::alsaThread: the render device was removed (ENODEV).");
    EXPECT_TRUE(waitForStopped());
}

// A time-out makes the back-end ask for the padding, and -ENODEV there ends the stream at once.
// That is why a single wait is enough here, where a device that is merely silent gets four.
TEST_F(AlsaFixture, ARemovedDeviceEndsTheStreamAtTheFirstTimeOut) {
    auto state = platform->next;
    state->queued = state->config.bufferFrames;
    state->waits = {AlsaWait::TimedOut};
    state->vanishOnTimeout = true;
    open();
    ASSERT_EQ(api->startStream(), NoError);
    ASSERT_TRUE(waitFor([&] { return !reports.empty(); }));
    EXPECT_EQ(reports[0].type, DeviceDisconnect);
    EXPECT_EQ(reports[0].text, "RtApiAlsa::alsaThread: the render device was removed (ENODEV).");
    ASSERT_TRUE(waitForStopped());
    EXPECT_EQ(state->waitsTaken, 1);
    // The stream already ended by itself, so stopping it only earns the warning for a stopped
    // stream.
    EXPECT_EQ(api->stopStream(), Warning);
}

TEST_F(AlsaFixture, AHungThreadIsAbandonedAfterTwoSecondsAndEndsWithoutTheBackEnd) {
    auto hung = platform->next;
    // Opening the fake and reading its configuration do not pass the gate, so the open works with
    // the driver stuck. startStream() must return as well, without waiting for the driver.
    hung->hung = true;
    std::future<void> hungGone = hung->destroyed.get_future();
    open();
    ASSERT_EQ(api->startStream(), NoError);
    const auto began = std::chrono::steady_clock::now();
    EXPECT_EQ(api->stopStream(), ThreadError);
    // A little under the 2 s limit, so a small difference between the clocks does not fail the
    // test.
    EXPECT_GE(std::chrono::steady_clock::now() - began, 1900ms);
    EXPECT_EQ(api->stream.state, Stopped);
    ASSERT_FALSE(reports.empty());
    EXPECT_EQ(reports.back().text, "RtApiAlsa::stopStream: the stream thread did not exit within 2 s and was abandoned.");
    // The abandoned thread may still be inside a driver call on this PCM, so the same stream
    // cannot be started a second time.
    EXPECT_EQ(api->startStream(), InvalidUse);
    EXPECT_EQ(reports.back().text,
              "RtApiAlsa::startStream(): the previous stream thread was abandoned; close and reopen the stream.");

    api->closeStream();
    // The old thread still sits in a call on the first state. The new stream gets a state of its
    // own, which is not hung and which the old thread cannot disturb.
    platform->next = std::make_shared<FakePcmState>();
    open();
    ASSERT_EQ(api->startStream(), NoError);
    EXPECT_TRUE(waitFor([&] { return callbacks > 5; }));

    // Released now, the old thread ends on its own references and leaves the
    // new stream alone.
    const size_t reported = reports.size();
    hung->release();
    // The promise is kept by the old PCM's destructor. Its completion shows that the thread left
    // the driver call and that the last reference to the PCM was dropped.
    EXPECT_EQ(hungGone.wait_for(20s), std::future_status::ready);
    EXPECT_EQ(api->stream.state, Running);
    EXPECT_EQ(reports.size(), reported);
    EXPECT_EQ(api->stopStream(), NoError);
    api->closeStream();
}

TEST_F(AlsaFixture, StateRulesOfStartStopAbortAndClose) {
    api->closeStream();
    EXPECT_EQ(reports.back().text, "RtApiAlsa::closeStream: No open stream to close.");
    EXPECT_EQ(api->startStream(), Warning);
    EXPECT_EQ(api->stopStream(), Warning);
    EXPECT_EQ(reports.back().text, "RtApiAlsa::stopStream(): the stream is closed!");
    open();
    EXPECT_EQ(api->stopStream(), Warning);
    EXPECT_EQ(reports.back().text, "RtApiAlsa::stopStream(): the stream is already stopped!");
    EXPECT_EQ(api->abortStream(), Warning);
    EXPECT_EQ(reports.back().text, "RtApiAlsa::abortStream(): the stream is already stopped!");
    ASSERT_EQ(api->startStream(), NoError);
    EXPECT_EQ(api->startStream(), Warning);
    EXPECT_EQ(reports.back().text, "RtApiAlsa::startStream(): the stream is already running!");
    EXPECT_EQ(api->abortStream(), NoError);
    EXPECT_EQ(api->stream.state, Stopped);
    ASSERT_EQ(api->startStream(), NoError);
    api->closeStream();  // stops the running stream first
    EXPECT_EQ(api->stream.state, Closed);
    EXPECT_EQ(api->stream.apiHandle, nullptr);
}

TEST_F(AlsaFixture, OpenRefusesLoopbackAndTooManyChannels) {
    const uint32_t card = api->getDefaultOutputDevice();
    StreamParameters in{card, 2, 0};
    EXPECT_EQ(api->openStream(nullptr, &in, Float32, 48000, &bufferFrames, sine()), SystemError);
    EXPECT_EQ(reports.front().type, DriverError);
    EXPECT_EQ(reports.front().text, "RtApiAlsa::probeDeviceOpen: loopback capture of an output device is not supported.");
    // Two channels starting at channel 1 need three, and the device has two.
    StreamParameters wide{card, 2, 1};
    EXPECT_EQ(api->openStream(&wide, nullptr, Float32, 48000, &bufferFrames, sine()), SystemError);
    EXPECT_EQ(api->lastErrorText(), "RtApiAlsa::probeDeviceOpen: the device does not have that many channels.");
    EXPECT_EQ(api->stream.state, Closed);
    EXPECT_EQ(api->stream.apiHandle, nullptr);
}

// Long enough that only a wake, a stop or a lost device ends a rest here.
constexpr int kNoRestCheckMs = 3600 * 1000;

// A callback that writes silence and asks to rest while `resting`, and
// writes 1.0 otherwise.
struct RestingSource {
    std::atomic<bool> resting{true};
    std::atomic<int> calls{0};
    AudioStreamCallback callback() {
        return [this](void* output, void*, uint32_t frames, double, uint32_t, void*) {
            // Read once per block, so the samples and the returned value agree even when the test
            // flips the flag in the middle of a callback.
            const bool rest = resting.load();
            std::fill_n(static_cast<float*>(output), 2 * frames, rest ? 0.0f : 1.0f);
            ++calls;
            return rest ? CallbackResting : CallbackContinue;
        };
    }
};

// Waits for an event, not for time: the limit only keeps a broken run from hanging.
template <class Pred> bool Eventually(Pred pred) {
    const auto end = std::chrono::steady_clock::now() + 20s;
    while (!pred()) {
        if (std::chrono::steady_clock::now() > end) return false;
        std::this_thread::sleep_for(1ms);
    }
    return true;
}

// A render stream on the fake card, started and left to reach its first rest.
struct AlsaRestFixture : AlsaFixture {
    RestingSource source;
    // The base SetUp() reads this before it starts the stream, so a derived fixture has to set it
    // in its constructor, which gtest runs before SetUp().
    int checkMs = kNoRestCheckMs;
    void SetUp() override {
        AlsaFixture::SetUp();
        api->restCheckMs = checkMs;
        StreamParameters out{api->getDefaultOutputDevice(), 2, 0};
        ASSERT_EQ(api->openStream(&out, nullptr, Float32, 48000, &bufferFrames, source.callback()), NoError);
        ASSERT_EQ(api->startStream(), NoError);
        // Both are needed: `rests` counts the rests begun and `resting` says that the thread is in
        // one now. The tests that follow begin from this known point.
        ASSERT_TRUE(Eventually([&] { return link().rests.load() == 1 && link().resting.load(); }));
    }
    AlsaThreadLink& link() { return *api->abandonSignal; }
    size_t writtenFrames() {
        std::lock_guard<std::mutex> guard(platform->next->lock);
        return platform->next->written.size();
    }
};

TEST_F(AlsaRestFixture, SilenceHeldForASecondStopsTheWritesAndAWakeBringsSound) {
    // About the hold was rendered, then nothing more: the position counts frames.
    EXPECT_GE(api->streamPosition(), 1.0);
    EXPECT_LT(api->streamPosition(), 1.5);
    const size_t written = writtenFrames();
    const int calls = source.calls.load();
    // In real time 200 ms would bring some twenty blocks of 480 frames, so unchanged counts mean
    // that the stream is really at rest.
    std::this_thread::sleep_for(200ms);
    EXPECT_EQ(writtenFrames(), written);
    EXPECT_EQ(source.calls.load(), calls);
    EXPECT_EQ(api->stream.state.load(), Running);
    {
        std::lock_guard<std::mutex> guard(platform->next->lock);
        EXPECT_EQ(platform->next->prepares, 2);  // the start, and the rest's drop
    }

    // The source has to have sound before the wake. In the other order the woken thread could meet
    // a silent block first, and the frame written first would not be 1.0.
    source.resting = false;
    api->wakeStream();
    ASSERT_TRUE(Eventually([&] { return writtenFrames() > written; }));
    // The device check waits an hour: the wake ended the rest.
    EXPECT_EQ(link().restChecks.load(), 0u);
    EXPECT_EQ(link().rests.load(), 1u);
    std::lock_guard<std::mutex> guard(platform->next->lock);
    // The silence queued before the rest was dropped: sound comes first.
    EXPECT_EQ(platform->next->written[written], 1.0f);
    EXPECT_EQ(reports.size(), 0u);
}

TEST_F(AlsaRestFixture, SoundAfterALongRestIsPacedFromTheWakeNotFromTheStart) {
    std::this_thread::sleep_for(1500ms);  // a rest the clock must not try to make up
    const size_t written = writtenFrames();
    source.resting = false;
    const auto woken = std::chrono::steady_clock::now();
    api->wakeStream();
    ASSERT_TRUE(Eventually([&] { return writtenFrames() > written; }));
    std::this_thread::sleep_for(200ms);
    const size_t sounded = writtenFrames() - written;
    const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - woken).count();
    // Real time since the wake, plus the device buffer the writes may lead by.
    const uint32_t lead = 2 * platform->next->config.bufferFrames + bufferFrames;
    EXPECT_LE(double(sounded), seconds * 48000.0 + lead);
}

TEST_F(AlsaRestFixture, AWakeWithNothingToPlayRestsAgainAfterAnotherHold) {
    const int calls = source.calls.load();
    // The source still asks to rest, so the wake brings only silence, and a whole second of it is
    // rendered again, at least 100 blocks of 480 frames, before the second rest.
    api->wakeStream();
    ASSERT_TRUE(Eventually([&] { return link().rests.load() == 2 && link().resting.load(); }));
    const double rendered = double(source.calls.load() - calls) * bufferFrames / 48000.0;
    EXPECT_GE(rendered, 1.0);
    EXPECT_LT(rendered, 1.5);
    EXPECT_EQ(link().restChecks.load(), 0u);
}

TEST_F(AlsaRestFixture, AStopEndsTheRest) {
    // A stop that did not wake the thread would miss the join limit.
    EXPECT_EQ(api->stopStream(), NoError);
    EXPECT_FALSE(api->threadAbandoned);
    EXPECT_EQ(api->stream.state.load(), Stopped);
    EXPECT_TRUE(reports.empty());
}

struct AlsaCheckedRestFixture : AlsaRestFixture {
    AlsaCheckedRestFixture() { checkMs = kAlsaRestCheckMs; }
};

TEST_F(AlsaCheckedRestFixture, ADeviceLostWhileRestingIsFoundByTheCheckAndTheStreamReopens) {
    // A reference of its own, because the counts of this first stream are read after it has ended,
    // and the back-end's pointer may by then belong to another stream.
    const std::shared_ptr<AlsaThreadLink> rested = api->abandonSignal;
    const uint64_t wakes = rested->wakeCount.load();
    {
        std::lock_guard<std::mutex> guard(platform->next->lock);
        // No call is under way on the resting stream, so nothing notices this until the periodic
        // check asks for the padding.
        platform->next->gone = true;
    }
    ASSERT_TRUE(waitFor([&] { return !reports.empty(); }));
    EXPECT_EQ(reports[0].type, DeviceDisconnect);
    EXPECT_EQ(reports[0].text, "RtApiAlsa::alsaThread: the render device was removed (ENODEV).");
    // Nothing woke the thread: its own check found the loss.
    EXPECT_GE(rested->restChecks.load(), 1u);
    EXPECT_EQ(rested->wakeCount.load(), wakes);
    EXPECT_TRUE(waitForStopped());
    EXPECT_TRUE(api->stream.deviceDisconnected.load());

    // The device answers again: a reopen plays.
    {
        std::lock_guard<std::mutex> guard(platform->next->lock);
        platform->next->gone = false;
    }
    const size_t written = writtenFrames();
    api->closeStream();
    source.resting = false;
    StreamParameters out{api->getDefaultOutputDevice(), 2, 0};
    ASSERT_EQ(api->openStream(&out, nullptr, Float32, 48000, &bufferFrames, source.callback()), NoError);
    ASSERT_EQ(api->startStream(), NoError);
    ASSERT_TRUE(Eventually([&] { return writtenFrames() > written; }));
    EXPECT_EQ(api->stopStream(), NoError);
    EXPECT_EQ(reports.size(), 1u);
}

TEST_F(AlsaFixture, ADeviceGoneAsTheStreamLiesDownIsToldAsALoss) {
    RestingSource source;
    // `gone` stays false and no write fails, so the return value of the second prepare is the only
    // sign of the loss. The attempt must not count as a rest either.
    platform->next->goneAtPrepare = 2;  // the start's prepare passes, the rest's finds nothing
    api->restCheckMs = kNoRestCheckMs;
    StreamParameters out{api->getDefaultOutputDevice(), 2, 0};
    ASSERT_EQ(api->openStream(&out, nullptr, Float32, 48000, &bufferFrames, source.callback()), NoError);
    ASSERT_EQ(api->startStream(), NoError);
    ASSERT_TRUE(waitFor([&] { return !reports.empty(); }));
    EXPECT_EQ(reports[0].type, DeviceDisconnect);
    EXPECT_EQ(reports[0].text, "RtApiAlsa::alsaThread: the render device was removed (ENODEV).");
    EXPECT_TRUE(waitForStopped());
    EXPECT_TRUE(api->stream.deviceDisconnected.load());
    EXPECT_EQ(api->abandonSignal->rests.load(), 0u);
}

TEST_F(AlsaFixture, ADuplexStreamNeverRests) {
    RestingSource source;
    api->restCheckMs = kNoRestCheckMs;
    platform->capture = std::make_shared<FakePcmState>();
    platform->capture->queued = 960;
    StreamParameters out{api->getDefaultOutputDevice(), 2, 0}, in{api->getDefaultInputDevice(), 2, 0};
    ASSERT_EQ(api->openStream(&out, &in, Float32, 48000, &bufferFrames, source.callback()), NoError);
    ASSERT_EQ(api->startStream(), NoError);
    // Twice the hold of resting blocks, and not one rest.
    ASSERT_TRUE(Eventually([&] { return int64_t(source.calls.load()) * bufferFrames >= 2 * 48000; }));
    EXPECT_EQ(api->abandonSignal->rests.load(), 0u);
    EXPECT_EQ(api->stopStream(), NoError);
}

// Voluntary context switches of one thread of this process: its wake-ups.
long VoluntarySwitches(pid_t tid) {
    // Returns -1 when the thread has no such file, as when it has ended, and also when the line is
    // not found. Callers check for that before they compare counts.
    std::FILE* file = std::fopen(("/proc/self/task/" + std::to_string(tid) + "/status").c_str(), "r");
    if (!file) return -1;
    char line[256];
    long switches = -1;
    while (std::fgets(line, sizeof line, file))
        if (std::sscanf(line, "voluntary_ctxt_switches: %ld", &switches) == 1) break;
    std::fclose(file);
    return switches;
}

// A render stream on the system's "null" PCM, which takes samples as fast as
// they come, with the callback's thread id and its first sounding block.
struct NullRestStream {
    RtApiAlsa api;
    std::vector<Report> reports;
    RestingSource source;
    std::atomic<pid_t> tid{0};
    std::atomic<bool> sounded{false};

    // False (with a skip) where ALSA lists no null device.
    bool start(int checkMs) {
        api.installErrorCallback([&](ErrorType type, const std::string& text) { reports.push_back({type, text}); });
        // Fills `deviceKeys` and `deviceList`, which run in step: the position of a key in the
        // first is that of its device in the second.
        api.listDeviceIds();
        auto null = std::find(api.deviceKeys.begin(), api.deviceKeys.end(), "null");
        if (null == api.deviceKeys.end()) return false;
        StreamParameters out{api.deviceList[size_t(null - api.deviceKeys.begin())].id, 2, 0};
        AudioStreamCallback inner = source.callback();
        auto callback = [this, inner](void* output, void* input, uint32_t frames, double time, uint32_t status,
                                      void* user) {
            // Stored from inside the callback, the one place here that runs on the stream's
            // thread; the switch counts are read for this thread.
            tid = pid_t(gettid());
            const int result = inner(output, input, frames, time, status, user);
            if (result == CallbackContinue) sounded = true;
            return result;
        };
        api.restCheckMs = checkMs;
        uint32_t frames = 512;
        EXPECT_EQ(api.openStream(&out, nullptr, Float32, 48000, &frames, callback), NoError);
        EXPECT_EQ(api.startStream(), NoError);
        // Reached only after a full hold of silence. EXPECT and not ASSERT, since gtest's ASSERT
        // cannot leave a function that returns a value; a failure is recorded and true is still
        // returned.
        EXPECT_TRUE(Eventually([&] { return api.abandonSignal && api.abandonSignal->resting.load(); }));
        return true;
    }
    // The stream is stopped before any member is destroyed, because its callback uses `source`,
    // `tid` and `sounded`. If start() found no device, no stream is open and the calls only report
    // that.
    ~NullRestStream() {
        api.stopStream();
        api.closeStream();
    }
};

TEST(RtApiAlsaNullTest, AStreamAtRestWakesOnlyForItsDeviceCheck) {
    NullRestStream null;
    if (!null.start(kAlsaRestCheckMs)) GTEST_SKIP() << "ALSA lists no null device here";
    AlsaThreadLink& link = *null.api.abandonSignal;
    const long before = VoluntarySwitches(null.tid);
    const uint64_t checksBefore = link.restChecks.load();
    const auto from = std::chrono::steady_clock::now();
    ASSERT_GE(before, 0);
    ASSERT_TRUE(Eventually([&] { return link.restChecks.load() >= checksBefore + 2; }));
    const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - from).count();
    const uint64_t checks = link.restChecks.load() - checksBefore;
    // One look a second at most, and each is one wake-up of the thread.
    EXPECT_LE(double(checks), seconds / (kAlsaRestCheckMs / 1000.0) + 1.0);
    EXPECT_LE(VoluntarySwitches(null.tid) - before, long(checks) + 2);
    EXPECT_FALSE(null.sounded.load());
    EXPECT_TRUE(null.reports.empty());
}

TEST(RtApiAlsaNullTest, AStreamAtRestSleepsAndAWakeBringsSound) {
    NullRestStream null;
    if (!null.start(kNoRestCheckMs)) GTEST_SKIP() << "ALSA lists no null device here";
    AlsaThreadLink& link = *null.api.abandonSignal;
    const long before = VoluntarySwitches(null.tid);
    ASSERT_GE(before, 0);
    std::this_thread::sleep_for(300ms);
    EXPECT_LE(VoluntarySwitches(null.tid) - before, 1);  // asleep, not polling

    null.source.resting = false;
    // The flag is set first, so the woken thread finds a source that already has sound.
    null.api.wakeStream();
    ASSERT_TRUE(Eventually([&] { return null.sounded.load(); }));
    EXPECT_EQ(link.restChecks.load(), 0u);
    EXPECT_EQ(link.rests.load(), 1u);
    EXPECT_EQ(null.api.stopStream(), NoError);
    EXPECT_TRUE(null.reports.empty()) << null.reports.front().text;
}

// The system platform on the "null" PCM, which every ALSA installation has
// and which takes samples as fast as they come: callbacks are counted, never timed.
TEST(RtApiAlsaNullTest, ListsTheNullPcmAndPlaysASineIntoIt) {
    RtApiAlsa api;
    std::vector<Report> reports;
    api.installErrorCallback([&](ErrorType type, const std::string& text) { reports.push_back({type, text}); });
    const std::vector<uint32_t> ids = api.listDeviceIds();
    const std::vector<std::string> names = api.listDeviceNames();
    ASSERT_FALSE(ids.empty());
    EXPECT_EQ(ids.front(), kFirstDeviceId);
    // Listing again must give the devices the same ids, since a program may hold on to one between
    // two listings.
    EXPECT_EQ(api.listDeviceIds(), ids);
    auto null = std::find(api.deviceKeys.begin(), api.deviceKeys.end(), "null");
    ASSERT_NE(null, api.deviceKeys.end());
    const DeviceInfo info = api.deviceList[size_t(null - api.deviceKeys.begin())];
    EXPECT_EQ(info.name, "Discard all samples (playback) or generate zero samples (capture)");
    EXPECT_GE(info.outputChannels, 2u);
    EXPECT_LE(info.outputChannels, 32u);
    EXPECT_EQ(info.sampleRates.size(), 14u);

    std::mutex lock;
    std::condition_variable changed;
    std::vector<double> times;
    auto callback = [&](void* output, void*, uint32_t frames, double time, uint32_t, void*) {
        auto* out = static_cast<float*>(output);
        for (uint32_t i = 0; i < frames; ++i)
            out[2 * i] = out[2 * i + 1] = 0.5f * std::sin(2.0f * float(M_PI) * 440.0f * float(i) / 48000.0f);
        std::lock_guard<std::mutex> guard(lock);
        times.push_back(time);
        changed.notify_all();
        return times.size() == 100 ? CallbackStop : CallbackContinue;
    };
    StreamParameters out{info.id, 2, 0};
    uint32_t frames = 512;
    ASSERT_EQ(api.openStream(&out, nullptr, Float32, 48000, &frames, callback), NoError);
    EXPECT_EQ(frames, 512u);
    ASSERT_EQ(api.startStream(), NoError);
    {
        std::unique_lock<std::mutex> guard(lock);
        ASSERT_TRUE(changed.wait_for(guard, 20s, [&] { return times.size() >= 100; }));
    }
    // The last callback only asks for the stop. The thread sets the state after that callback has
    // returned, so having 100 times does not yet mean that the stream has stopped.
    for (int i = 0; i < 20000 && api.stream.state != Stopped; ++i) std::this_thread::sleep_for(1ms);
    EXPECT_EQ(api.stream.state, Stopped);
    for (size_t i = 0; i < times.size(); ++i) EXPECT_NEAR(times[i], i * 512.0 / 48000.0, 1e-9);
    api.closeStream();
    EXPECT_TRUE(reports.empty()) << reports.front().text;
}

TEST(RtApiAlsaNullTest, TheNullDeviceIsPacedToRealTime) {
    RtApiAlsa api;
    api.installErrorCallback([](ErrorType, const std::string&) {});
    api.listDeviceIds();
    auto null = std::find(api.deviceKeys.begin(), api.deviceKeys.end(), "null");
    if (null == api.deviceKeys.end()) GTEST_SKIP() << "ALSA lists no null device here";
    StreamParameters out{api.deviceList[size_t(null - api.deviceKeys.begin())].id, 2, 0};
    uint32_t frames = 512;
    ASSERT_EQ(api.openStream(&out, nullptr, Float32, 48000, &frames,
                             [](void*, void*, uint32_t, double, uint32_t, void*) { return CallbackContinue; }),
              NoError);
    // Taken before the start and compared after the stop, so `seconds` covers at least the whole
    // run and the upper bound cannot fail because the measured time was too short.
    const auto started = std::chrono::steady_clock::now();
    ASSERT_EQ(api.startStream(), NoError);
    std::this_thread::sleep_for(1s);
    ASSERT_EQ(api.stopStream(), NoError);
    const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
    // The wall time renders as much sound, plus what the device buffer and
    // one block may lead by; unpaced it ran dozens of seconds. A loaded
    // machine may give the thread less, never more.
    EXPECT_GT(api.streamPosition(), 0.25);
    EXPECT_LT(api.streamPosition(), seconds + 0.15);
    api.closeStream();
}

// A PCM that plays in real time: a frame written is heard once all before it
// are, at the rate, from the first write on; waits return once a period is
// free. Records the moment each written marker is heard.
struct RealTimePcmState {
    using Clock = std::chrono::steady_clock;
    std::mutex lock;
    // Four periods of 512 frames, 2048 in all, or about 42.7 ms of sound.
    AlsaPcmConfig config{48000, Float32, 2, 4 * 512};
    uint32_t period = 512;
    bool started = false;
    // The moment at which frame 0 is heard. After the device has run dry it is moved forward, so
    // that frame n is still heard at start + n / rate.
    Clock::time_point start;
    uint64_t written = 0;
    std::vector<std::pair<float, Clock::time_point>> heard;  // first frame of each new value

    uint64_t played(Clock::time_point now) {
        if (!started) return 0;
        const auto frames = uint64_t(std::chrono::duration<double>(now - start).count() * config.rate);
        // With 512 frames written and 20 ms gone, 960 would have been played. The start moves to
        // 10.67 ms ago, so exactly 512 are played now and the next frame written is heard from
        // this moment.
        if (frames > written) {  // ran dry: playing resumes with the next write
            start = now - std::chrono::duration_cast<Clock::duration>(std::chrono::duration<double>(double(written) / config.rate));
            return written;
        }
        return frames;
    }
    // Cannot go below zero, since played() does not return more than was written.
    uint32_t queued(Clock::time_point now) { return uint32_t(written - played(now)); }
};

class RealTimePcm : public AlsaPcm {
public:
    explicit RealTimePcm(std::shared_ptr<RealTimePcmState> state) : state(std::move(state)) {}
    const AlsaPcmConfig& config() const override { return state->config; }
    int prepare() override { return 0; }
    // Sleeps until the moment a period is free, as a device's interrupt wakes it.
    AlsaWait wait(uint32_t timeoutMs, int*) override {
        using Clock = RealTimePcmState::Clock;
        Clock::time_point ready;
        {
            std::lock_guard<std::mutex> guard(state->lock);
            const auto now = Clock::now();
            const uint32_t queued = state->queued(now);
            const uint32_t keep = state->config.bufferFrames - state->period;
            // One period is free once 2048 - 512 = 1536 frames or fewer are queued. From a full
            // buffer that takes 512 / 48000 s, about 10.67 ms.
            if (queued <= keep) return AlsaWait::Ready;
            ready = now + std::chrono::duration_cast<Clock::duration>(
                              std::chrono::duration<double>(double(queued - keep) / state->config.rate));
        }
        const auto limit = Clock::now() + std::chrono::milliseconds(timeoutMs);
        std::this_thread::sleep_until(std::min(ready, limit));
        // Decided from the computed moments and not from the clock after the sleep, so a thread
        // that wakes late still gets Ready when the period was due in time.
        return ready <= limit ? AlsaWait::Ready : AlsaWait::TimedOut;
    }
    int padding(uint32_t* frames) override {
        std::lock_guard<std::mutex> guard(state->lock);
        *frames = state->queued(RealTimePcmState::Clock::now());
        return 0;
    }
    int write(const void* data, uint32_t frames) override {
        std::lock_guard<std::mutex> guard(state->lock);
        const auto now = RealTimePcmState::Clock::now();
        if (!state->started) {
            state->started = true;
            state->start = now;
        }
        // Asking for the queue comes before the times are worked out below, because it moves
        // `start` when the device has run dry. The other way round, these frames would be dated
        // into the past.
        const uint32_t room = state->config.bufferFrames - state->queued(now);
        const uint32_t taken = std::min(frames, room);
        const auto* samples = static_cast<const float*>(data);
        for (uint32_t i = 0; i < taken; ++i) {
            const float value = samples[i * state->config.channels];
            // Only a change of value is recorded, so neighbouring blocks must carry different
            // values, as they do where each holds its own number. A block split over two writes
            // then appears once, at its first frame.
            if (state->heard.empty() || state->heard.back().first != value) {
                const double at = double(state->written + i) / state->config.rate;
                state->heard.push_back(
                    {value, state->start + std::chrono::duration_cast<RealTimePcmState::Clock::duration>(
                                               std::chrono::duration<double>(at))});
            }
        }
        state->written += taken;
        return int(taken);
    }
    int read(void*, uint32_t) override { return -EINVAL; }
    // The device adds no delay of its own, so the estimate consists of the buffer and one block
    // alone.
    uint32_t latencyFrames() override { return 0; }

private:
    std::shared_ptr<RealTimePcmState> state;
};

struct RealTimePlatform : AlsaPlatform {
    std::shared_ptr<RealTimePcmState> state = std::make_shared<RealTimePcmState>();
    std::vector<AlsaEndpoint> listEndpoints() override { return {{"default", "Real-time card", true, false}}; }
    bool describe(const std::string&, bool capture, AlsaPcmConfig* config) override {
        *config = state->config;
        return !capture;
    }
    std::shared_ptr<AlsaPcm> open(const std::string&, bool, uint32_t, uint32_t, std::string*) override {
        return std::make_shared<RealTimePcm>(state);
    }
};

TEST(RtApiAlsaLatencyTest, TheReportedLatencyIsWhatALiveDeviceTakesFromRenderToEar) {
    auto platform = std::make_shared<RealTimePlatform>();
    RtApiAlsa api(platform);
    api.installErrorCallback([](ErrorType, const std::string&) {});
    using Clock = RealTimePcmState::Clock;
    std::mutex lock;
    std::vector<Clock::time_point> rendered;  // block k carries the value k + 1
    auto callback = [&](void* output, void*, uint32_t frames, double, uint32_t, void*) {
        std::lock_guard<std::mutex> guard(lock);
        rendered.push_back(Clock::now());
        // The size is taken after the push, so block 0 writes 1 and no block writes 0, which
        // leaves 0 for silence.
        std::fill_n(static_cast<float*>(output), 2 * frames, float(rendered.size()));
        return rendered.size() == 80 ? CallbackStop : CallbackContinue;
    };
    StreamParameters out{api.getDefaultOutputDevice(), 2, 0};
    uint32_t frames = 512;
    ASSERT_EQ(api.openStream(&out, nullptr, Float32, 48000, &frames, callback), NoError);
    const double estimate = api.stream.latencyFrames[Output] / 48000.0;
    ASSERT_EQ(api.startStream(), NoError);
    for (int i = 0; i < 20000 && api.stream.state != Stopped; ++i) std::this_thread::sleep_for(1ms);
    ASSERT_EQ(api.stream.state, Stopped);
    api.closeStream();

    // Past the start, once the device buffer is full: the median delay of
    // the blocks heard.
    std::vector<double> delays;
    std::lock_guard<std::mutex> guard(lock);
    std::lock_guard<std::mutex> heardGuard(platform->state->lock);
    for (const auto& [value, at] : platform->state->heard) {
        const size_t block = size_t(value) - 1;
        // The first 20 blocks are left out while the buffer fills. Silence, with value 0, wraps
        // round to a huge block number and is dropped by the second condition.
        if (block < 20 || block >= rendered.size()) continue;
        delays.push_back(std::chrono::duration<double>(at - rendered[block]).count());
    }
    ASSERT_GE(delays.size(), 40u);
    // Puts the median in the middle without a full sort. A few blocks delayed by a busy machine
    // hardly move it, where they would pull a mean.
    std::nth_element(delays.begin(), delays.begin() + delays.size() / 2, delays.end());
    EXPECT_NEAR(delays[delays.size() / 2], estimate, 0.005);
    // 2560 frames, about 53.3 ms: a block waits behind a full device buffer and one block more.
    // The measured median may differ from it by 5 ms, or 240 frames.
    EXPECT_NEAR(estimate, (2048.0 + 512.0) / 48000.0, 1e-9);
}

}  // namespace
}  // namespace rt::audio
