#pragma once
// The output device holder: the one device front end of the process, the
// list of its output devices, the open output stream and the stream callback
// that pulls the engine. Opening, closing and switching run on the interface
// thread; the device check's reopens run on a worker of their own, during
// which the interface leaves the holder alone; the callback runs on the
// device's thread.
// Every call into a driver can run through a crash guard the shell installs;
// a crash drops the back-end untouched and the device check recovers.
#include "audio_device/ApiKind.h"

#include <atomic>
#include <cstdint>
#include <functional>
#include <future>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

namespace rt::audio {
class RtAudio;
class RtApi;
}  // namespace rt::audio

// A look for a Jack server off the interface thread (AudioOutputRecovery.cpp).
struct JackServerLook;

// The API opened at start and the one a stored "wasapi" means.
inline constexpr int kDefaultAudioApi = kAudioApiAlsa;

inline constexpr int kDefaultBufferFrames = 512;
inline constexpr int kMaxOutputChannels = 12;
inline constexpr int kDefaultProjectRate = 48000;
inline constexpr float kDeviceCheckSeconds = 2.5f;  // the interface runs HandleDeviceLoss this often
// A Jack server looked for is asked this often besides the watch on its
// socket, which brings a starting server at once.
inline constexpr int kJackLookIntervalMs = 5000;
// The longest a switch, a rate change or quit waits for a reopen the device
// check runs: a stop gives up on a hung driver after 2 s, client opens after less.
inline constexpr int kDeviceCheckWaitMs = 5000;
// Told when the only outputs are ones never chosen by themselves (ALSA's null device).
inline constexpr const char* kNoUsableOutput = "No usable audio output";
// Told when a Jack server took connections but did not answer a client open in time.
inline constexpr const char* kJackUnanswered = "The Jack server did not answer within 2 s";

// The nearest of the sizes the program uses; a tie goes to the smaller.
int NearestBufferSize(int frames);
const char* AudioApiDisplayName(int api);
// Output frames one conversion pass may produce from a buffer of
// framesAvailable engine frames at ratio engine/stream rate.
int MaxResampledFrames(int framesAvailable, double ratio);
// A device name as messages show it: in double quotes, or "the audio device".
std::string QuotedDeviceName(const std::string& name);
// The stream rate for a device: the requested one when the device lists it,
// else its preferred one, else its last listed, else the requested.
int ChooseStreamRate(const std::vector<uint32_t>& listedRates, uint32_t preferredRate, int requestedRate);

// Pauses playback for a reopen and restores it afterwards.
struct PlaybackPause {
    std::atomic<bool>* flag;
    bool wasPlaying;
    explicit PlaybackPause(std::atomic<bool>* f) : flag(f), wasPlaying(f && f->load()) {
        if (flag) flag->store(false);
    }
    // Playback stays stopped when the pause ends.
    void StayStopped() { wasPlaying = false; }
    ~PlaybackPause() {
        if (flag && wasPlaying) flag->store(true);
    }
    PlaybackPause(const PlaybackPause&) = delete;
    PlaybackPause& operator=(const PlaybackPause&) = delete;
};

struct AudioDeviceEntry {
    uint32_t id = 0;
    std::string name;  // unique within the list
    int outputChannels = 2;
    bool isDefault = false;
};

// Gives repeated names a number: two "Speakers" list as "Speakers" and
// "Speakers 2", skipping numbers another device's name already takes.
void MakeDeviceNamesUnique(std::vector<AudioDeviceEntry>& devices);

struct AudioOutput;

// Driver hooks the shell installs once at start-up; an unset hook means the
// call runs directly (or nothing happens). The guard runs fn(context) and
// returns false with the fault's code when the call crashed.
using DriverCall = void (*)(void* context);
struct AudioDriverHooks {
    bool (*GuardedDriverCall)(DriverCall fn, void* context, uint32_t* code) = nullptr;
    // After a Jack crash: raises the back-end's crashed flag and stops the client.
    void (*OnAsioDriverCrash)(AudioOutput& output, uint32_t code, const char* text) = nullptr;
    // True, with the code, once the Jack buffer switch has crashed.
    bool (*QueryAsioCrash)(uint32_t* code) = nullptr;
    // The rate the Jack server runs at, 0 when unknown.
    int (*AsioDriverSampleRate)() = nullptr;
    // Asks the driver to show its settings; false when it has none.
    bool (*OpenAsioControlPanel)() = nullptr;
    // Takes a pending reset request of the Jack server, once.
    bool (*TakeAsioResetRequest)() = nullptr;
    // True while a reset request of the Jack server waits to be taken.
    bool (*AsioResetPending)() = nullptr;
    // True while a Jack server answers a client; may take a while, so the
    // watch runs it off the interface thread. Unset: Jack is not watched.
    bool (*JackServerAnswers)() = nullptr;
    // True when the last Jack client open gave up on a server that did not answer.
    bool (*JackOpenTimedOut)() = nullptr;
};
AudioDriverHooks& GetAudioDriverHooks();
// Installs the Jack back-end's hooks and the fault guard; start-up runs it
// once, before the output first opens.
void InstallAudioDriverHooks();

struct AudioOutput {
    AudioOutput();
    ~AudioOutput();
    AudioOutput(const AudioOutput&) = delete;
    AudioOutput& operator=(const AudioOutput&) = delete;

    std::unique_ptr<rt::audio::RtAudio> backend;  // null when no back-end exists
    int apiKind = kAudioApiNone;                  // of the current back-end
    // The engine's two renders, both at requestedRate.
    std::function<void(float* left, float* right, int frames)> renderStereo;
    std::function<void(float* out, int channels, int frames)> renderInterleaved;
    std::atomic<bool>* playingFlag = nullptr;  // cleared around every reopen
    // Asked on the stream thread after each render: true when nothing sounds
    // nor will until WakeStream. Set before Open; unset means never at rest.
    std::function<bool()> engineAtRest;
    uint32_t deviceId = 0;
    int requestedRate = kDefaultProjectRate;  // the engine's rate
    int streamRate = kDefaultProjectRate;
    int wantedChannels = 2;  // what the monitor format asks for
    int streamChannels = 2;
    int bufferFrames = 0;  // granted by the device layer
    int requestedBufferFrames = kDefaultBufferFrames;
    int streamBufferRequest = 0;  // what the open stream asked for; 0 on Jack
    int hardwareRate = 0;         // 0 when the back-end does not say
    std::vector<AudioDeviceEntry> devices;
    int deviceIndex = 0;
    std::mutex deviceMutex;  // around stream opens and the lost stream's close
    bool streamOpen = false;
    std::string message;  // shown by the interface as a toast, then cleared
    float deviceCheckSeconds = 0.0f;  // the interface's time since the last device check
    int64_t nextWatchTime = 0;        // steady-clock nanoseconds
    // The look for a Jack server, one at a time, while an output waits for
    // one: true once the server answers, false when the look was ended.
    std::future<bool> jackProbe;
    std::shared_ptr<JackServerLook> jackLook;
    int jackLookIntervalMs = kJackLookIntervalMs;
    // The device check's reopen, run off the interface thread; one at a time.
    // While it runs it owns every field here, and the interface reads none.
    std::future<void> deviceCheck;
    std::atomic<bool> deviceCheckRunning{false};  // cleared by the worker as its last step
    std::string lostDeviceName;       // the output a loss left without devices, to reopen by name
    bool playingWhenLost = false;     // the transport played when the output was lost
    int lastApi = kAudioApiNone;      // asked for in the settings or preferences
    // The output the user chose, as the preferences keep it. When it does
    // not answer at start another stands in for the session only; the
    // preferences keep the choice and the watch takes it back once it answers.
    int chosenApi = kAudioApiNone;
    std::string chosenDevice;
    bool standingIn = false;
    int64_t nextChoiceTime = 0;       // steady-clock nanoseconds
    bool closing = false;             // shutdown began: the watch stays idle
    bool jackCrashed = false;         // Jack stays refused until restart
    bool crashReported = false;       // a driver crash waits for recovery
    int crashRecoveries = 0;
    int latencyFrames = 0;  // output latency estimate at streamRate
    bool noUsableOutput = false;  // devices are listed, but none to open by itself
    // The back-ends' last error text in the log; the same text again is left
    // out until a stream opens, so an outage is logged once, not every check.
    std::mutex errorLogLock;
    std::string lastLoggedError;

    // Rate converter, owned by the stream callback while a stream runs:
    // the read position (stored minus one) and the engine frames held, the
    // first of which is the frame before the read position.
    double converterPhase = 0.0;
    int converterFrames = 0;
    std::vector<float> convLeft, convRight;  // stereo streams
    std::vector<float> convInterleaved;      // any other channel count
    std::atomic<int64_t> engineFramesIn{0};
    std::atomic<int64_t> outputFramesOut{0};
    // A stream starts from silence and fades in over its first
    // startFadeFrames; a faulty block starts the fade again.
    int startFadeFrames = 1;
    int startFadeDone = 0;

    // The back-end behind the front end, null when none.
    rt::audio::RtApi* Api() const;

    // Start-up: takes the renders and the playing flag and opens the default
    // output at rate; "Could not open audio device" when that fails.
    void Open(std::function<void(float*, float*, int)> stereo, std::atomic<bool>* playing, int rate,
              std::function<void(float*, int, int)> interleaved);
    // Makes a back-end of that API current and lists its devices; false when
    // it has none, Jack is refused after a crash, or creating it crashed.
    bool SelectApi(int api);
    void RefreshDevices();
    bool OpenDefaultDevice(int rate);
    // The one way streams are opened: under deviceMutex and the crash guard.
    bool OpenStreamGuarded(uint32_t id, int rate);
    // The unguarded open; the caller holds deviceMutex.
    bool OpenStream(uint32_t id, int rate);
    // A back-end's error text into the session log, once per outage; any thread.
    void LogDeviceError(const std::string& text);
    // The end of a crashed driver call: the back-end is dropped without
    // another call into it and the crash is reported.
    void DriverCrashed(uint32_t code, const char* text);
    void Close();
    void SwitchDevice(int index);
    void SetSampleRate(int rate);
    bool SwitchApi(int api);
    // Lists the Jack drivers again and reopens the one that played, by name.
    void RescanAsio();
    void SetBufferSize(int frames);

    // The device check, every 2.5 s of interface time: tells a loss, a
    // period change or a returning output at once and hands the reopen to
    // the worker; does nothing while one runs.
    void HandleDeviceLoss();
    // Runs fn on the worker unless one runs already.
    void StartDeviceCheck(std::function<void()> fn);
    // Waits at most waitMs for a running reopen and collects it; false when
    // it still runs, and the caller must leave the holder alone.
    bool SettleDeviceCheck(int waitMs);
    // The worker's parts: a reset request's reopen at the new period, and a
    // lost stream closed and reopened on the same device or another.
    void ReopenAfterReset();
    void ReopenLostStream(const std::string& name, bool preferSame);
    void RecoverAfterCrash();
    bool ReopenAfterLoss(const std::string& previousName, bool tryPrevious);
    // Said after a loss or a return while the transport plays: it goes on,
    // silent until an output is back; and at a return, that it stopped
    // meanwhile.
    std::string PlaybackNote(bool back) const;
    // Looks for an output at most every 5 s while none plays.
    void WatchForOutput();
    // Jack's part of the watch: a server that went away is looked for off
    // this thread, and the lost device reopens once it answers again.
    void WatchForJackServer();
    // Starts a look for a Jack server unless one runs; true once, when a
    // look found the server answering. False while Jack is not watched.
    // `again`: the server answered and its device did not open yet.
    bool LookForJackServer(bool again = false);
    // A look found the server answering and waits for the device check.
    bool JackServerAnswered() const;
    // The device check has something to take now (a Jack server found again,
    // a reset request of the one in use): the interface runs it at once
    // rather than on its next turn.
    bool DeviceCheckWanted() const;
    // Ends the look under way; with `wait`, after its last question.
    void EndJackLook(bool wait);

    // Stored API and device names from the preferences: the user's choice,
    // which another output stands in for when it does not open.
    void ApplySavedDevice(const std::string& apiName, const std::string& deviceName);
    // The output in use becomes the choice (the user picked it).
    void KeepCurrentAsChoice();
    // What stands in for which choice, in words; empty when nothing does.
    std::string StandInText() const;
    // While another output stands in: whether the chosen one answers (a
    // Jack server as its look finds it, a device at most every 5 s); once
    // it does it is opened again, playback kept.
    void WatchForChosenOutput();
    std::string CurrentDeviceName() const;
    // The listed device of that name, or -1.
    int DeviceIndexByName(const std::string& name) const;
    int CurrentOutputChannels() const;

    // Sizes the conversion buffers for the stream just granted; the stream
    // thread never allocates.
    void PrepareConverter();
    // Ends a rest of the stream thread at once; lock-free, on the thread that
    // opens and closes the stream, before anything starts to sound.
    void WakeStream();
    // The device layer's user callback; userData is the AudioOutput.
    static int StreamCallback(void* outputBuffer, void* inputBuffer, unsigned int frames, double streamTime,
                              unsigned int status, void* userData);
};

// The process-wide holder for the interface; null before the shell creates
// it and while the device check reopens it off the interface thread.
AudioOutput* GetAudioOutput();
// The holder once a running reopen ended (waiting at most
// kDeviceCheckWaitMs), for what must not be skipped: a rate change, quit.
// Null when there is none or the reopen still runs.
AudioOutput* AwaitAudioOutput();
void SetAudioOutput(AudioOutput* output);
