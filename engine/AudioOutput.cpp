/*
 * Takes a chosen audio API to a running output stream, and finds a way back when a driver refuses
 * or crashes. Selecting an API builds a back-end and lists its devices; a stream is then opened on
 * one of them, and a change of device, rate or buffer size closes it and opens another with
 * playback paused. Opens go through OpenStreamGuarded, which holds deviceMutex and hands a crash
 * to DriverCrashed. Switching and closing first settle a running device check, whose worker owns
 * the fields until it ends. A successful open clears message, so refusals are written after the
 * attempt to go back.
 */
#include "engine/AudioOutput.h"

#include "audio_device/RtAudio.h"
#include "engine/AudioOutputGuard.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>

namespace {

// Ascending order matters: NearestBufferSize keeps the first of two equally near sizes, which is
// the smaller only in this order.
constexpr int kBufferSizes[] = {32, 64, 128, 256, 512, 1024, 2048};
// snprintf cuts longer texts at 223 characters and still terminates them, so a long driver text
// shortens the message and cannot overrun the buffer.
constexpr int kMessageBytes = 224;
constexpr const char* kStreamName = "Tessaloom";
constexpr int kLatencyFallbackDivisor = 100;  // 10 ms of the stream rate

// Not owned; the accessors at the end of the file read it.
AudioOutput* gOutput = nullptr;

// The vector is allocated once and never deleted, so no destructor runs over it at exit and the
// pointers in it stay reachable.
std::vector<rt::audio::RtAudio*>& CrashedBackends() {
    static auto* crashed = new std::vector<rt::audio::RtAudio*>;
    return *crashed;
}

// The device's period as the back-end reports it; ALSA and Jack tell none
// beyond the buffer they granted.
int DevicePeriodFrames(const AudioOutput&) { return 0; }

// What the back-end says lies between a render and the listener (the Jack
// ports' latency; the ALSA buffer and the block queued behind it), else the
// buffer and a period or 10 ms.
int LatencyEstimate(const AudioOutput& o) {
    // Without a granted buffer or a rate there is nothing to estimate from, and 0 is returned.
    if (o.bufferFrames <= 0 || o.streamRate <= 0) return 0;
    int reported = 0;
    if (rt::audio::RtApi* api = o.Api()) {
        // Index 0 holds the output side and index 1 the input side; a duplex stream adds both.
        const auto& s = api->stream;
        if (s.mode == rt::audio::Output || s.mode == rt::audio::Duplex) reported += s.latencyFrames[0];
        if (s.mode == rt::audio::Input || s.mode == rt::audio::Duplex) reported += s.latencyFrames[1];
    }
    if (reported > 0) return reported;
    if (o.apiKind == kAudioApiJack) return o.bufferFrames;
    const int period = DevicePeriodFrames(o);
    // At 48000 Hz with a 512-frame buffer and no period known, this gives 512 + 480 = 992 frames.
    return o.bufferFrames + (period > 0 ? period : o.streamRate / kLatencyFallbackDivisor);
}

// The rate the hardware runs at: the Jack server's when the hook tells it,
// else the stream's; 0 elsewhere, where the back-ends do not say.
int HardwareRateProbe(const AudioOutput& o) {
    if (o.apiKind != kAudioApiJack) return 0;
    // A missing hook, or one that answers 0 or less, falls through to the rate stored in the
    // stream.
    if (auto rate = GetAudioDriverHooks().AsioDriverSampleRate) {
        const int r = rate();
        if (r > 0) return r;
    }
    rt::audio::RtApi* api = o.Api();
    return api ? static_cast<int>(api->stream.sampleRate) : 0;
}

// Writes one account to the session log and a shorter one with advice to message. It has to run
// after OpenStream has cleared message, or the advice would be lost.
void ReportRateMismatch(AudioOutput& o) {
    char log[kMessageBytes];
    char text[kMessageBytes];
    if (o.apiKind == kAudioApiJack) {
        std::snprintf(log, sizeof log,
                      "[Audio] Jack clock mismatch: stream opened at %d Hz, driver reports %d Hz (external clock, or "
                      "the driver refused the rate change).\n",
                      o.streamRate, o.hardwareRate);
        std::snprintf(text, sizeof text,
                      "The Jack driver is clocked at %d Hz, not %d Hz - playback will be off speed. Check its clock "
                      "source in Driver Settings.",
                      o.hardwareRate, o.streamRate);
    } else {
        std::snprintf(log, sizeof log,
                      "[Audio] Rate mismatch: stream opened at %d Hz, hardware mix format is %d Hz (OS-side "
                      "sample-rate conversion is active).\n",
                      o.streamRate, o.hardwareRate);
        std::snprintf(text, sizeof text,
                      "Device is running at %d Hz, not %d Hz - the system is resampling. Set the device to %d Hz "
                      "for a clean path.",
                      o.hardwareRate, o.streamRate, o.streamRate);
    }
    std::fputs(log, stdout);
    std::fflush(stdout);
    o.message = text;
}

// Stops and closes the stream unless it is closed already.
void StopAndClose(rt::audio::RtApi& api) {
    // A closed stream is left alone, so this can be called before every open, the first included.
    if (api.stream.state == rt::audio::Closed) return;
    api.stopStream();
    api.closeStream();
}

}  // namespace

int NearestBufferSize(int frames) {
    int best = kBufferSizes[0];
    // The difference is taken in long long, so even the lowest int cannot overflow it.
    long long bestDiff = std::llabs(static_cast<long long>(frames) - best);
    for (int size : kBufferSizes) {
        long long diff = std::llabs(static_cast<long long>(frames) - size);
        // The strict comparison keeps the earlier size on a tie: 96 is 32 away from both 64 and
        // 128 and gives 64. Values outside the table land on its ends, so 0 gives 32 and 5000
        // gives 2048.
        if (diff < bestDiff) {
            best = size;
            bestDiff = diff;
        }
    }
    return best;
}

const char* AudioApiDisplayName(int api) { return rt::audio::ApiDisplayName(api); }

std::string QuotedDeviceName(const std::string& name) {
    return name.empty() ? std::string("the audio device") : "\"" + name + "\"";
}

// The result may differ from the engine's rate. With 44100 and 48000 listed, 48000 preferred and
// 96000 requested, the stream gets 48000. The check for a positive request keeps a negative one
// from being cast to a huge unsigned rate.
int ChooseStreamRate(const std::vector<uint32_t>& listedRates, uint32_t preferredRate, int requestedRate) {
    if (requestedRate > 0 && std::find(listedRates.begin(), listedRates.end(), static_cast<uint32_t>(requestedRate)) !=
                                 listedRates.end())
        return requestedRate;
    if (preferredRate != 0) return static_cast<int>(preferredRate);
    if (!listedRates.empty()) return static_cast<int>(listedRates.back());
    return requestedRate;
}

void MakeDeviceNamesUnique(std::vector<AudioDeviceEntry>& devices) {
    // Repeats are counted in this copy of the original names, because the loop renames entries in
    // devices as it goes.
    std::vector<std::string> listed;
    listed.reserve(devices.size());
    for (const AudioDeviceEntry& d : devices) listed.push_back(d.name);
    for (size_t i = 1; i < devices.size(); ++i) {
        const size_t earlier = static_cast<size_t>(std::count(listed.begin(), listed.begin() + i, listed[i]));
        if (earlier == 0) continue;
        // Numbering starts at the count of equal names so far plus one. For "A", "A 2", "A" the
        // third entry has one earlier twin and tries "A 2", finds it taken by the second and
        // becomes "A 3". The loop ends because a finite list can only take a finite number of
        // candidates.
        for (size_t k = earlier + 1;; ++k) {
            std::string candidate = listed[i] + " " + std::to_string(k);
            bool taken = false;
            // Compares with the current names of all other entries: those already renamed, and
            // later ones still under their original name.
            for (size_t j = 0; j < devices.size() && !taken; ++j) taken = j != i && devices[j].name == candidate;
            if (taken) continue;
            devices[i].name = std::move(candidate);
            break;
        }
    }
}

AudioDriverHooks& GetAudioDriverHooks() {
    // Built on first use with all hooks null, so callers test a hook before calling it.
    static AudioDriverHooks hooks;
    return hooks;
}

// Constructor and destructor are defined here because the header only declares RtAudio, and the
// unique_ptr needs the full type to delete it.
AudioOutput::AudioOutput() = default;
AudioOutput::~AudioOutput() {
    // Waits without a time limit, unlike the switches, since the fields are about to go away. The
    // valid() test is needed because waiting on a future without a shared state is undefined.
    if (deviceCheck.valid()) deviceCheck.wait();  // the worker still uses every field
    EndJackLook(true);
}

rt::audio::RtApi* AudioOutput::Api() const { return backend ? backend->backend() : nullptr; }

void AudioOutput::Open(std::function<void(float*, float*, int)> stereo, std::atomic<bool>* playing, int rate,
                       std::function<void(float*, int, int)> interleaved) {
    // False means the worker still owns the fields, so nothing may be stored yet.
    if (!SettleDeviceCheck(kDeviceCheckWaitMs)) return;
    // The renders and the flag are stored before any stream opens, because the callback can ask
    // for audio as soon as the stream starts.
    renderStereo = std::move(stereo);
    renderInterleaved = std::move(interleaved);
    playingFlag = playing;
    requestedRate = rate;
    if (!SelectApi(kDefaultAudioApi) || !OpenDefaultDevice(rate))
        message = noUsableOutput ? kNoUsableOutput : "Could not open audio device";
}

// Closes the current back-end before trying the new one, so after a failure past that point
// nothing is open and the caller has to select another API itself.
bool AudioOutput::SelectApi(int api) {
    if (!SettleDeviceCheck(kDeviceCheckWaitMs)) return false;
    Close();
    if (api == kAudioApiJack && jackCrashed) return false;
    // Set before the back-end is built: DriverCrashed reads apiKind to tell whether it was Jack
    // that crashed.
    lastApi = apiKind = api;
    std::unique_ptr<rt::audio::RtAudio> created;
    uint32_t code = 0;
    const bool ok = CallDriverGuarded(
        [&] {
            // Built into a local, so a crash in the constructor leaves backend null and
            // DriverCrashed has no half-built object to put aside.
            created = std::make_unique<rt::audio::RtAudio>(
                api, [this](rt::audio::ErrorType, const std::string& text) { LogDeviceError(text); });
        },
        &code);
    if (!ok) {
        DriverCrashed(code, DriverCrashText(*this));
        return false;
    }
    backend = std::move(created);
    // The front end may have made another API than the one asked for, so the kind is read back
    // from what exists.
    apiKind = Api() ? Api()->apiKind() : kAudioApiNone;
    RefreshDevices();
    // The back-end is tested again because a crash while listing makes RefreshDevices drop it.
    if (backend && !devices.empty()) return true;
    streamOpen = false;
    if (backend) {
        if (CallDriverGuarded([&] { backend.reset(); }, &code))
            backend.reset();
        else
            DriverCrashed(code, DriverCrashText(*this));
    }
    apiKind = kAudioApiNone;
    devices.clear();
    deviceIndex = 0;
    return false;
}

// Lists into a local and replaces devices only when the whole listing came through. Entries with
// fewer than two output channels are left out.
void AudioOutput::RefreshDevices() {
    rt::audio::RtApi* api = Api();
    if (!api) return;
    if (apiKind == kAudioApiJack && api->stream.state != rt::audio::Closed) return;  // an open Jack client stays
    std::vector<AudioDeviceEntry> list;
    uint32_t code = 0;
    const bool ok = CallDriverGuarded(
        [&] {
            const std::vector<uint32_t> ids = api->listDeviceIds();
            const uint32_t defaultId = api->getDefaultOutputDevice();
            for (uint32_t id : ids) {
                const rt::audio::DeviceInfo info = api->getDeviceInfo(id);
                if (info.outputChannels < 2) continue;
                list.push_back({id, info.name, static_cast<int>(info.outputChannels), id == defaultId});
            }
        },
        &code);
    if (!ok) {
        DriverCrashed(code, DriverCrashText(*this));
        return;
    }
    // Names are made unique before the list is stored, since saved choices and the rescan find
    // devices by name.
    MakeDeviceNamesUnique(list);
    devices = std::move(list);
    // The position is found again by id; if deviceId is no longer listed the index falls to 0 and
    // deviceId keeps its value.
    deviceIndex = 0;
    for (size_t i = 0; i < devices.size(); ++i)
        if (devices[i].id == deviceId) {
            deviceIndex = static_cast<int>(i);
            break;
        }
}

bool AudioOutput::OpenDefaultDevice(int rate) {
    rt::audio::RtApi* api = Api();
    if (!api || devices.empty()) return false;
    const uint32_t chosen = api->getDefaultOutputDevice();
    // An id of 0 means the back-end offers no default. The flag lets Open tell this apart from a
    // device that failed to open.
    noUsableOutput = chosen == 0;
    if (noUsableOutput) return false;
    deviceId = chosen;
    deviceIndex = 0;
    for (size_t i = 0; i < devices.size(); ++i)
        if (devices[i].id == deviceId) {
            deviceIndex = static_cast<int>(i);
            break;
        }
    return OpenStreamGuarded(deviceId, rate);
}

bool AudioOutput::OpenStreamGuarded(uint32_t id, int rate) {
    // Held through the open and also through DriverCrashed below. std::mutex is not recursive, so
    // neither of them may lock it again.
    std::lock_guard<std::mutex> lock(deviceMutex);
    if (!Api()) return false;
    bool opened = false;
    uint32_t code = 0;
    if (!CallDriverGuarded([&] { opened = OpenStream(id, rate); }, &code)) {
        DriverCrashed(code, DriverCrashText(*this));
        return false;
    }
    // Only a stream that really opened ends the crashed state; until then the callers keep the
    // crash message rather than write their own.
    if (opened) crashReported = false;
    return opened;
}

// Needs a back-end, which OpenStreamGuarded checks. The old stream is closed first, so any failure
// leaves no stream open and the caller has to open one again.
bool AudioOutput::OpenStream(uint32_t id, int rate) {
    rt::audio::RtApi& api = *Api();
    StopAndClose(api);
    streamOpen = false;

    int deviceChannels = 2;
    int chosenRate = rate;
    try {
        const rt::audio::DeviceInfo info = api.getDeviceInfo(id);
        deviceChannels = static_cast<int>(info.outputChannels);
        chosenRate = ChooseStreamRate(info.sampleRates, info.preferredSampleRate, rate);
    } catch (...) {
        deviceChannels = 2;
    }
    const int wanted = std::max(2, wantedChannels);
    // A device that cannot carry the wanted layout drops to at most stereo, not to its own
    // maximum: with 6 wanted, 8 channels give 6, 4 give 2 and 1 gives 1.
    int channels = deviceChannels < wanted ? std::min(2, deviceChannels) : wanted;
    const int request = apiKind == kAudioApiJack ? 0 : NearestBufferSize(requestedBufferFrames);

    uint32_t granted = 0;
    auto tryOpen = [&](int count) {
        rt::audio::StreamParameters out;
        out.deviceId = id;
        out.nChannels = static_cast<uint32_t>(count);
        out.firstChannel = 0;
        rt::audio::StreamOptions options;
        options.streamName = kStreamName;
        // Set anew on each try, because openStream writes the granted size back through the
        // pointer and a failed first try may have changed it.
        granted = static_cast<uint32_t>(request);
        return api.openStream(&out, nullptr, rt::audio::Float32, static_cast<uint32_t>(chosenRate), &granted,
                              &AudioOutput::StreamCallback, this, &options) == rt::audio::NoError;
    };
    // A refused layout other than stereo gets a second try with two channels; refused stereo is
    // final.
    if (!tryOpen(channels)) {
        if (channels == 2) return false;
        channels = 2;
        if (!tryOpen(channels)) return false;
    }
    // A block of 0 frames gives the converter and the latency estimate nothing to work with, so
    // the stream is given up.
    if (granted == 0) {
        api.closeStream();
        return false;
    }
    deviceId = id;
    requestedRate = rate;
    streamRate = chosenRate;
    streamChannels = channels;
    bufferFrames = static_cast<int>(granted);
    streamBufferRequest = request;
    // Comes after the stream fields it sizes the buffers from and before startStream, since the
    // callback must find them ready and never allocates.
    PrepareConverter();
    if (api.startStream() != rt::audio::NoError) {
        api.closeStream();
        return false;
    }
    latencyFrames = LatencyEstimate(*this);
    streamOpen = true;
    if (apiKind == kAudioApiJack) EndJackLook(false);  // whatever it finds is here already
    {
        std::lock_guard<std::mutex> lock(errorLogLock);
        lastLoggedError.clear();
    }
    noUsableOutput = false;
    // Cleared before the rate check, so a mismatch report written below survives the open.
    message.clear();
    hardwareRate = HardwareRateProbe(*this);
    // A hardware rate of 0 means unknown and is not compared.
    if (hardwareRate > 0 && hardwareRate != streamRate) ReportRateMismatch(*this);
    return true;
}

void AudioOutput::LogDeviceError(const std::string& text) {
    {
        // The lock covers only the comparison and the copy, so a thread writing to the log does
        // not hold up another. Only the last text is kept: A, A, B, A prints A, B, A.
        std::lock_guard<std::mutex> lock(errorLogLock);
        if (text == lastLoggedError) return;
        lastLoggedError = text;
    }
    std::fprintf(stderr, "[Audio] %s\n", text.c_str());
    std::fflush(stderr);
}

void AudioOutput::DriverCrashed(uint32_t code, const char* text) {
    // Read now because apiKind is cleared further down, and the message still needs to know.
    const bool jack = apiKind == kAudioApiJack;
    if (jack) {
        jackCrashed = true;
        // The hook runs while the holder still has its back-end and API kind, before both are
        // dropped below.
        if (auto mark = GetAudioDriverHooks().OnAsioDriverCrash) mark(*this, code, text);
    }
    // Left as the crash left it: never called or freed again, yet still
    // reachable, so leak checks do not count it.
    if (backend) CrashedBackends().push_back(backend.release());
    EndJackLook(false);
    apiKind = kAudioApiNone;
    devices.clear();
    deviceIndex = 0;
    streamOpen = false;
    crashReported = true;
    char buf[kMessageBytes];
    // The code is padded to eight hex digits, so 11 shows as 0x0000000B.
    std::snprintf(buf, sizeof buf, "%s (0x%08lX)%s", text, static_cast<unsigned long>(code),
                  jack ? " - Jack is off until Tessaloom restarts" : "");
    message = buf;
    std::printf("[Audio] %s\n", buf);
    std::fflush(stdout);
}

// Drops the back-end and its list but leaves deviceId and requestedRate. When the device check
// does not settle in time it returns with nothing closed.
void AudioOutput::Close() {
    if (!SettleDeviceCheck(kDeviceCheckWaitMs)) return;
    EndJackLook(false);
    streamOpen = false;
    if (backend) {
        uint32_t code = 0;
        if (!CallDriverGuarded(
                [&] {
                    // The stream is stopped and closed before the back-end is destroyed, both
                    // inside one guarded call.
                    if (rt::audio::RtApi* api = Api()) StopAndClose(*api);
                    backend.reset();
                },
                &code))
            DriverCrashed(code, DriverCrashText(*this));
        backend = nullptr;
    }
    apiKind = kAudioApiNone;
    devices.clear();
    deviceIndex = 0;
}

void AudioOutput::SwitchDevice(int index) {
    if (!SettleDeviceCheck(kDeviceCheckWaitMs)) return;
    if (index < 0 || index >= static_cast<int>(devices.size())) return;
    if (devices[index].id == deviceId) return;
    PlaybackPause pause(playingFlag);
    // A copy, not a reference: a crash during the open clears devices, and the name is still
    // needed for the message.
    const AudioDeviceEntry entry = devices[index];
    if (OpenStreamGuarded(entry.id, requestedRate)) {
        deviceIndex = index;
        return;
    }
    std::string text = "Could not open " + QuotedDeviceName(entry.name);
    if (apiKind == kAudioApiJack) text += " - another application may be using it";
    const bool back = OpenStreamGuarded(deviceId, requestedRate);
    // Written after the second open, which clears message when it succeeds. After a crash the text
    // from DriverCrashed stays.
    if (!crashReported)
        message = text + (back ? " - staying on the previous device" : " - and the previous device did not reopen");
}

// Changes the engine's rate; the device need not list it. With 44100 asked of a device that lists
// and prefers only 48000, the stream opens at 48000 and the callback converts. A refusal therefore
// means that the open itself failed.
void AudioOutput::SetSampleRate(int rate) {
    if (!SettleDeviceCheck(kDeviceCheckWaitMs)) return;
    if (rate == requestedRate) return;
    if (!Api()) {
        requestedRate = rate;  // nothing to refuse it: the next output opens at it
        return;
    }
    PlaybackPause pause(playingFlag);
    if (OpenStreamGuarded(deviceId, rate)) return;
    OpenStreamGuarded(deviceId, requestedRate);
    if (!crashReported) message = "The audio device refused this sample rate";
}

bool AudioOutput::SwitchApi(int api) {
    if (!SettleDeviceCheck(kDeviceCheckWaitMs)) return false;
    if (backend && api == apiKind) return true;
    // Refused here, before SelectApi would close the output that is playing.
    if (api == kAudioApiJack && jackCrashed) {
        message = "Jack is off until Tessaloom restarts - a Jack driver crashed earlier";
        return false;
    }
    // Remembered now, because SelectApi closes the back-end and resets apiKind.
    const int old = apiKind;
    PlaybackPause pause(playingFlag);
    if (SelectApi(api) && OpenDefaultDevice(requestedRate)) return true;
    // Copied before going back: a successful open on the old API clears both message and
    // crashReported.
    const std::string reason = crashReported ? message : std::string();
    const auto timedOut = GetAudioDriverHooks().JackOpenTimedOut;
    const bool unanswered = reason.empty() && api == kAudioApiJack && timedOut && timedOut();
    // There is no way back when nothing was open before, or when the old API was Jack and it
    // crashed, which can also happen while it is being closed.
    const bool canGoBack = old != kAudioApiNone && !(old == kAudioApiJack && jackCrashed);
    const bool back = canGoBack && SelectApi(old) && OpenDefaultDevice(requestedRate);
    // A crash outranks the other reasons, then a server that did not answer, then the plain
    // outcome of going back.
    if (!reason.empty())
        message = reason;
    else if (unanswered)
        message = std::string(kJackUnanswered) +
                  (back ? std::string(" - staying on ") + AudioApiDisplayName(old) : std::string(" - no audio output"));
    else if (back)
        message = std::string("No usable output on ") + AudioApiDisplayName(api) + " - staying on " +
                  AudioApiDisplayName(old);
    else
        message = std::string("Could not open any output on ") + AudioApiDisplayName(api);
    if (unanswered) {
        std::printf("[Audio] %s\n", message.c_str());
        std::fflush(stdout);
    }
    return false;
}

void AudioOutput::SetBufferSize(int frames) {
    if (!SettleDeviceCheck(kDeviceCheckWaitMs)) return;
    if (apiKind == kAudioApiJack) return;  // the Jack server decides
    int size = NearestBufferSize(frames);
    // Sizes are compared after rounding, so asking for 300 while 256 is set and running reopens
    // nothing.
    if (size == requestedBufferFrames && size == streamBufferRequest) return;
    int old = requestedBufferFrames;
    // Has to be set before the open, because OpenStream reads its request from here; a refusal
    // puts the old value back.
    requestedBufferFrames = size;
    if (!streamOpen) return;  // nothing to refuse it: the next open asks for it
    PlaybackPause pause(playingFlag);
    if (!OpenStreamGuarded(deviceId, requestedRate)) {
        requestedBufferFrames = old;
        OpenStreamGuarded(deviceId, requestedRate);
        if (!crashReported) message = "The audio device refused this buffer size";
    }
}

void AudioOutput::RescanAsio() {
    if (!SettleDeviceCheck(kDeviceCheckWaitMs)) return;
    rt::audio::RtApi* api = Api();
    if (!api) return;
    if (apiKind != kAudioApiJack) {
        RefreshDevices();
        return;
    }
    PlaybackPause pause(playingFlag);
    // Taken before the list is replaced, since the index may point at another device afterwards.
    const std::string name = CurrentDeviceName();
    {
        // The driver list is only read with no stream open.
        std::lock_guard<std::mutex> lock(deviceMutex);
        // This block ends before the reopen because OpenStreamGuarded takes the same mutex. The
        // close has to come before RefreshDevices, which skips Jack while its stream is open.
        streamOpen = false;
        uint32_t code = 0;
        if (!CallDriverGuarded([&] { StopAndClose(*api); }, &code)) {
            DriverCrashed(code, DriverCrashText(*this));
            pause.StayStopped();
            return;
        }
    }
    RefreshDevices();
    // A null back-end means the listing crashed. With no output left, playback must not resume
    // when the pause ends.
    if (!backend) {
        pause.StayStopped();
        return;
    }
    // Looks the old device up by name in the new list and takes its id from there; if it is gone,
    // the default device is tried.
    if (const int i = DeviceIndexByName(name); i >= 0) {
        deviceId = devices[i].id;
        deviceIndex = i;
        if (!OpenStreamGuarded(deviceId, requestedRate) && !crashReported)
            message = "Could not reopen " + QuotedDeviceName(name) + " after the rescan";
        return;
    }
    if (!OpenDefaultDevice(requestedRate) && !crashReported) message = "No Jack driver could be opened";
}

void AudioOutput::ApplySavedDevice(const std::string& apiName, const std::string& deviceName) {
    if (!SettleDeviceCheck(kDeviceCheckWaitMs)) return;
    if (apiName.empty() && deviceName.empty()) {
        // Nothing chosen yet: a Jack server that answers is what the user
        // plays through, else ALSA's default device, which Open took.
        const auto answers = GetAudioDriverHooks().JackServerAnswers;
        if (apiKind != kAudioApiJack && !jackCrashed && answers && answers()) SwitchApi(kAudioApiJack);
        return;
    }
    int kind = kAudioApiNone;
    // Names stored by the Windows build map onto their Linux counterparts.
    if (apiName == "wasapi" || apiName == "alsa")
        kind = kAudioApiAlsa;
    else if (apiName == "asio" || apiName == "jack")
        kind = kAudioApiJack;
    else if (apiName == "coreaudio")
        kind = kAudioApiCoreAudio;
    // Any other stored name, "coreaudio" included, keeps the API in use, and only the device name
    // is looked for on it.
    bool offered = kind == kAudioApiAlsa || kind == kAudioApiJack;
    // The choice is recorded before anything is opened, so it is kept even when another output
    // ends up playing.
    chosenApi = offered ? kind : kAudioApiNone;
    chosenDevice = deviceName;
    standingIn = false;
    // A front end may make another API than the one asked for: only the chosen one counts.
    bool chosenOpen = !offered || kind == apiKind || (SwitchApi(kind) && apiKind == kind);
    if (chosenOpen && !deviceName.empty()) {
        const int i = DeviceIndexByName(deviceName);
        if (i >= 0 && devices[i].id != deviceId) SwitchDevice(i);
        // Judged by the result: a name not listed, a refused switch and a closed stream all count
        // as the choice not being open.
        chosenOpen = CurrentDeviceName() == deviceName && streamOpen;
    }
    if (chosenOpen) return;
    standingIn = true;
    // With no stream open, the message from the failed attempt stays and is the one logged.
    if (streamOpen) message = StandInText();
    std::printf("[Audio] %s\n", message.c_str());
    std::fflush(stdout);
}

void AudioOutput::KeepCurrentAsChoice() {
    chosenApi = apiKind;
    chosenDevice = CurrentDeviceName();
    standingIn = false;
}

std::string AudioOutput::StandInText() const {
    if (!standingIn) return {};
    std::string chosen = chosenApi != kAudioApiNone ? AudioApiDisplayName(chosenApi) : std::string();
    // The right side is built from the old value first, so device and API become "device on API",
    // or the device alone when no API was chosen.
    if (!chosenDevice.empty()) chosen = QuotedDeviceName(chosenDevice) + (chosen.empty() ? "" : " on " + chosen);
    if (!streamOpen) return chosen + " does not answer - no audio output until it does";
    return chosen + " does not answer - playing through " + QuotedDeviceName(CurrentDeviceName()) + " on " +
           AudioApiDisplayName(apiKind) + " for this session, until it does";
}

int AudioOutput::DeviceIndexByName(const std::string& name) const {
    for (size_t i = 0; i < devices.size(); ++i)
        if (devices[i].name == name) return static_cast<int>(i);
    return -1;
}

std::string AudioOutput::CurrentDeviceName() const {
    // The list can be empty after a close or a crash while the index is 0, so the range check is
    // needed. An empty name is shown as "the audio device" by QuotedDeviceName.
    if (deviceIndex < 0 || deviceIndex >= static_cast<int>(devices.size())) return {};
    return devices[deviceIndex].name;
}

// The channels the listed device has, not the number the stream opened with, which is
// streamChannels.
int AudioOutput::CurrentOutputChannels() const {
    if (deviceIndex < 0 || deviceIndex >= static_cast<int>(devices.size())) return 0;
    return devices[deviceIndex].outputChannels;
}

// Returns null instead of waiting, so a caller has to test the result each time and not keep the
// pointer across a device check.
AudioOutput* GetAudioOutput() { return gOutput && !gOutput->deviceCheckRunning.load() ? gOutput : nullptr; }
AudioOutput* AwaitAudioOutput() {
    return gOutput && gOutput->SettleDeviceCheck(kDeviceCheckWaitMs) ? gOutput : nullptr;
}
// Stores the pointer without taking ownership. The owner has to set null before destroying the
// holder, since both accessors dereference it.
void SetAudioOutput(AudioOutput* output) { gOutput = output; }
