// The device check: a stopped or disconnected stream is reopened on the same
// device or another, a crashed driver is replaced by ALSA's default output a
// bounded number of times, and every outcome is told to the user. Stops,
// device lists and opens can hold a Jack client for half a second, so the
// reopens run on a worker while the frame keeps drawing.
#include "engine/AudioOutput.h"

#include "audio_device/JackServerWatch.h"
#include "audio_device/RtAudio.h"
#include "core/FrameRequests.h"
#include "engine/AudioOutputGuard.h"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <string>

struct JackServerLook {
    rt::audio::JackServerWatch watch;
    std::atomic<bool> answered{false};
};

namespace {

constexpr int kMaxCrashRecoveries = 3;
constexpr int64_t kWatchIntervalNs = 5'000'000'000;
// A server whose socket was just made answers once its engine runs: it is
// asked this often for a while.
constexpr int kStartingLookMs = 100;
constexpr int kStartingLooks = 50;

int64_t SteadyNowNs() {
    return std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

// An output lost or back, as the session log keeps it.
void LogOutputChange(const std::string& text) {
    std::printf("[Audio] %s\n", text.c_str());
    std::fflush(stdout);
}

// Asks at once, then whenever the server's socket is made, and every
// intervalMs besides; true once the server answers, false when ended.
bool RunJackServerLook(JackServerLook& look, bool (*answers)(), int intervalMs, bool again) {
    int starting = 0;
    // A server that answered yet gave no device is still starting: it is
    // asked again shortly, and often for a while.
    if (again) {
        starting = kStartingLooks;
        look.watch.waitForStart(kStartingLookMs);
    }
    while (!look.watch.stopped()) {
        if (answers()) {
            look.answered.store(true);
            RequestRedrawFromAnyThread();  // an idle interface takes it at once
            return true;
        }
        const int wait = starting > 0 ? kStartingLookMs : intervalMs;
        starting = std::max(0, starting - 1);
        if (look.watch.waitForStart(wait)) starting = kStartingLooks;
    }
    return false;
}

}  // namespace

std::string AudioOutput::PlaybackNote(bool back) const {
    const bool playing = playingFlag && playingFlag->load();
    if (back && !playing && playingWhenLost) return " - playback stopped while it was away";
    if (!playing) return {};
    return back ? " - playback goes on" : " - playback goes on without sound until an output returns";
}

void AudioOutput::StartDeviceCheck(std::function<void()> fn) {
    if (deviceCheckRunning.load()) return;
    if (deviceCheck.valid()) deviceCheck.get();  // finished: collected without a wait
    deviceCheckRunning.store(true);
    deviceCheck = std::async(std::launch::async, [this, fn = std::move(fn)] {
        // The interface shows the outcome on its next frame, an idle one too.
        struct Done {
            std::atomic<bool>& flag;
            ~Done() {
                flag.store(false);
                RequestRedrawFromAnyThread();
            }
        } done{deviceCheckRunning};
        fn();
    });
}

bool AudioOutput::SettleDeviceCheck(int waitMs) {
    if (!deviceCheck.valid()) return true;
    if (deviceCheck.wait_for(std::chrono::milliseconds(waitMs)) != std::future_status::ready) return false;
    deviceCheck.get();
    return true;
}

void AudioOutput::HandleDeviceLoss() {
    if (!SettleDeviceCheck(0)) return;
    if (crashReported) {
        RecoverAfterCrash();
        return;
    }
    if (standingIn) {
        WatchForChosenOutput();
        if (deviceCheckRunning.load() || !standingIn) return;
    }
    rt::audio::RtApi* api = Api();
    if (!api) {
        WatchForOutput();
        return;
    }
    const AudioDriverHooks& hooks = GetAudioDriverHooks();
    if (apiKind == kAudioApiJack) {
        uint32_t code = 0;
        if (hooks.QueryAsioCrash && hooks.QueryAsioCrash(&code)) {
            DriverCrashed(code, "The Jack audio callback crashed");
            RecoverAfterCrash();
            return;
        }
        if (hooks.TakeAsioResetRequest && hooks.TakeAsioResetRequest()) {
            streamOpen = false;
            StartDeviceCheck([this] { ReopenAfterReset(); });
            return;
        }
    }
    if (!streamOpen) {
        WatchForOutput();
        return;
    }
    if (api->stream.state == rt::audio::Running && !api->stream.deviceDisconnected) return;
    streamOpen = false;
    StartDeviceCheck([this, name = CurrentDeviceName()] { ReopenLostStream(name, true); });
}

void AudioOutput::ReopenAfterReset() {
    const std::string name = CurrentDeviceName();
    if (OpenStreamGuarded(deviceId, requestedRate) || !Api()) return;
    ReopenLostStream(name, false);
}

void AudioOutput::ReopenLostStream(const std::string& name, bool preferSame) {
    streamOpen = false;
    {
        std::lock_guard<std::mutex> lock(deviceMutex);
        uint32_t code = 0;
        rt::audio::RtApi* current = Api();
        const bool ok = CallDriverGuarded(
            [&] {
                if (current && current->stream.state != rt::audio::Closed) current->closeStream();
            },
            &code);
        if (!ok) {
            DriverCrashed(code, DriverCrashText(*this));
            return;
        }
    }
    RefreshDevices();
    if (!backend) return;
    playingWhenLost = playingFlag && playingFlag->load();
    if (devices.empty()) {
        lostDeviceName = name;
        message = QuotedDeviceName(name) + " was lost - no output device to switch to" + PlaybackNote(false);
        LogOutputChange(message);
        if (apiKind == kAudioApiJack) LookForJackServer();  // a server back at once is found at once
        return;
    }
    if (!ReopenAfterLoss(name, preferSame) && backend && !crashReported)
        message = (noUsableOutput ? std::string(kNoUsableOutput)
                                  : QuotedDeviceName(name) + " was lost - could not reopen any output") +
                  PlaybackNote(false);
}

void AudioOutput::RecoverAfterCrash() {
    crashReported = false;
    // Still the crash report when the crash was caught in this same check.
    const std::string report = message;
    if (++crashRecoveries > kMaxCrashRecoveries) {
        message = report + " - audio is off until Tessaloom restarts";
        return;
    }
    if (SelectApi(kDefaultAudioApi) && OpenDefaultDevice(requestedRate)) {
        message = report;
        return;
    }
    if (crashReported) return;  // a new crash report stands
    message = report + " - and no audio device could be reopened";
}

bool AudioOutput::ReopenAfterLoss(const std::string& previousName, bool tryPrevious) {
    if (!Api() || devices.empty()) return false;
    if (tryPrevious) {
        for (size_t i = 0; i < devices.size(); ++i) {
            if (devices[i].id != deviceId) continue;
            const std::string entryName = devices[i].name;
            if (!previousName.empty() && previousName != entryName) break;
            if (OpenStreamGuarded(deviceId, requestedRate)) {
                deviceIndex = static_cast<int>(i);
                message = "Audio output restarted on " + QuotedDeviceName(entryName) + PlaybackNote(true);
                playingWhenLost = false;
                return true;
            }
            break;
        }
        if (!Api()) return false;
    }
    if (!OpenDefaultDevice(requestedRate)) return false;
    const std::string now = CurrentDeviceName();
    if (!previousName.empty() && previousName != now)
        message = QuotedDeviceName(previousName) + " is gone - now playing through " + QuotedDeviceName(now);
    else
        message = "Audio output restarted on " + QuotedDeviceName(now);
    message += PlaybackNote(true);
    playingWhenLost = false;
    return true;
}

void AudioOutput::WatchForJackServer() {
    if (!LookForJackServer()) return;
    // The server is back: the lost device reopens by name, else the default.
    StartDeviceCheck([this] {
        RefreshDevices();
        const std::string name = lostDeviceName;
        if (const int i = DeviceIndexByName(name); i >= 0) deviceId = devices[static_cast<size_t>(i)].id;
        if (devices.empty() || !ReopenAfterLoss(name, true)) {
            if (backend && !crashReported) LookForJackServer(true);
            return;
        }
        lostDeviceName.clear();
        LogOutputChange(message);
    });
}

bool AudioOutput::LookForJackServer(bool again) {
    if (jackProbe.valid()) {
        if (jackProbe.wait_for(std::chrono::seconds(0)) != std::future_status::ready) return false;
        const bool answered = jackProbe.get();
        jackLook.reset();
        return answered;
    }
    const auto answers = GetAudioDriverHooks().JackServerAnswers;
    if (!answers) return false;
    jackLook = std::make_shared<JackServerLook>();
    jackProbe = std::async(std::launch::async, [look = jackLook, answers, interval = jackLookIntervalMs, again] {
        return RunJackServerLook(*look, answers, interval, again);
    });
    return false;
}

bool AudioOutput::JackServerAnswered() const {
    return jackLook && jackLook->answered.load() && !jackLook->watch.stopped();
}

bool AudioOutput::DeviceCheckWanted() const {
    if (JackServerAnswered()) return true;
    const auto pending = GetAudioDriverHooks().AsioResetPending;
    return apiKind == kAudioApiJack && pending && pending();
}

void AudioOutput::EndJackLook(bool wait) {
    if (jackLook) jackLook->watch.stop();
    if (!wait || !jackProbe.valid()) return;
    jackProbe.wait();
    jackProbe = {};
    jackLook.reset();
}

void AudioOutput::WatchForOutput() {
    if (closing || !renderStereo) return;
    rt::audio::RtApi* api = Api();
    if (api && apiKind == kAudioApiJack) {
        if (api->stream.state == rt::audio::Closed) WatchForJackServer();
        return;
    }
    const int64_t now = SteadyNowNs();
    if (now < nextWatchTime) return;
    nextWatchTime = now + kWatchIntervalNs;
    if (api) {
        if (api->stream.state != rt::audio::Closed) return;
        StartDeviceCheck([this, name = CurrentDeviceName()] {
            RefreshDevices();
            ReopenAfterLoss(name, true);
        });
        return;
    }
    if (crashRecoveries > kMaxCrashRecoveries) return;
    const int api0 = lastApi == kAudioApiNone || lastApi == kAudioApiJack ? kDefaultAudioApi : lastApi;
    if (SelectApi(api0) && OpenDefaultDevice(requestedRate))
        message = "Audio output found - now playing through " + QuotedDeviceName(CurrentDeviceName());
}

void AudioOutput::WatchForChosenOutput() {
    if (!standingIn || closing || !renderStereo) return;
    const int64_t now = SteadyNowNs();
    if (chosenApi == kAudioApiJack && apiKind != kAudioApiJack) {
        // The server just answered, so its client opens at once.
        if (!LookForJackServer()) return;
        if (!SwitchApi(kAudioApiJack) || apiKind != kAudioApiJack) {
            LogOutputChange(message);
            message.clear();
            return;
        }
        if (const int i = DeviceIndexByName(chosenDevice); i >= 0 && devices[i].id != deviceId) SwitchDevice(i);
        standingIn = false;
        message = "Jack answers again - now playing through " + QuotedDeviceName(CurrentDeviceName());
        LogOutputChange(message);
        return;
    }
    // The chosen device of the API in use: listed again, it is reopened.
    if (chosenApi != kAudioApiNone && chosenApi != apiKind) return;
    if (chosenDevice.empty() || now < nextChoiceTime) return;
    nextChoiceTime = now + kWatchIntervalNs;
    StartDeviceCheck([this] {
        RefreshDevices();
        const int i = DeviceIndexByName(chosenDevice);
        if (i < 0) return;
        const uint32_t standIn = deviceId;
        if (!OpenStreamGuarded(devices[static_cast<size_t>(i)].id, requestedRate)) {
            if (Api()) OpenStreamGuarded(standIn, requestedRate);
            return;
        }
        deviceIndex = i;
        standingIn = false;
        message = QuotedDeviceName(chosenDevice) + " answers again - now playing through it";
        LogOutputChange(message);
    });
}
