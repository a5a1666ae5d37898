#pragma once
// Full-screen picture output on a second display: the displays it can use,
// the state its window and decoder threads share, and starting and stopping
// it. The window and its graphics context live above this layer and are
// reached through hooks the app installs.
#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "video/AudioClockFollower.h"
#include "video/PictureFrameQueue.h"
#include "video/PictureOutputDecoder.h"
#include "video/PicturePresentation.h"

inline constexpr int kMaxPictureDisplays = 16;

struct PictureDisplay {
    uint64_t id = 0;  // stable across restarts and re-ordering; stored as "pictureDisplayId"
    char name[64] = {};
    int32_t left = 0;
    int32_t top = 0;
    int32_t width = 0;
    int32_t height = 0;
    double refreshRate = 0.0;  // Hz; 0 when unknown
    bool hostsMainWindow = false;
    bool primary = false;
};

// One display as the system reports it, before it gets its id and name.
struct SystemDisplay {
    std::string key;           // output connector name when known (HDMI-1), else the system's display name
    std::string friendlyName;  // the monitor's own name; may be empty
    int number = 0;            // 1-based display number
    int32_t left = 0, top = 0, width = 0, height = 0;
    double refreshRate = 0.0;
    bool primary = false;
    bool hostsMainWindow = false;
};

// Where the displays come from; the app installs the window system's list,
// tests their own. Empty when none is installed.
std::function<std::vector<SystemDisplay>()>& PictureDisplaySource();

// Fills at most limit records in the system's order; returns their count.
int EnumeratePictureDisplays(PictureDisplay* records, int limit);
// At most kMaxPictureDisplays records.
int ListPictureDisplays(PictureDisplay* records);

// What the interface may read about the output.
struct PictureOutputStatus {
    bool active = false;  // the output runs, ready and not failed
    uint64_t displayId = 0;
    std::string displayName;
    int width = 0;
    int height = 0;
    double refreshRate = 0.0;  // Hz
    bool decoderOpen = false;
    std::string codec;
    std::string decoderKind;  // "FFmpeg", with ", half res" for half-size frames
    int videoWidth = 0;
    int videoHeight = 0;
    int bitDepth = 0;
    double frameRate = 0.0;
    bool hdr = false;
    uint64_t presented = 0, missed = 0, seeks = 0, decoded = 0, uploaded = 0;
    double longestUploadMs = 0.0;
    double longestQueueWaitMs = 0.0;
    std::string error;  // the last error; cleared by a successful start
};

// The output window as the app makes it. create and destroy run on the
// calling (interface) thread; makeCurrent, draw, swap and releaseCurrent on
// the output's window thread; beginUploads and endUploads on its decoder
// thread, which fills the frame textures through them.
struct PictureOutputWindowHooks {
    std::function<void*(const PictureDisplay& display, std::string& error)> create;
    std::function<bool(void* window, std::string& error)> makeCurrent;
    std::function<void(void* window)> releaseCurrent;
    std::function<bool(void* window, std::string& error)> beginUploads;
    std::function<void(void* window)> endUploads;
    std::function<void(void* window, int* width, int* height)> size;
    // Draws the block's picture from the textures (black when the block says so).
    std::function<bool(void* window, const PictureDrawBlock& block, const uint32_t textures[3])> draw;
    std::function<void(void* window)> swap;
    // After a swap: the drawing context's reset status, 0 while it is sound.
    std::function<unsigned long(void* window)> resetStatus;
    // Whether the window lies on the main window's display.
    std::function<bool(void* window)> onMainDisplay;
    std::function<void(void* window)> destroy;
};
PictureOutputWindowHooks& GetPictureOutputWindowHooks();

// The queue's textures as the app makes them; without hooks the queue keeps
// its bookkeeping only.
struct PictureFrameHooks {
    std::function<bool(PictureFrameSlot& slot, const PictureFormat& format)> allocate;
    std::function<void(PictureFrameSlot& slot)> release;
    // Writes three planes with their row pitches into the slot's textures.
    std::function<bool(PictureFrameSlot& slot, const PictureFormat& format, const uint8_t* const planes[3],
                       const int pitches[3])>
        upload;
};
PictureFrameHooks& GetPictureFrameHooks();

struct PictureOutput {
    PictureOutput();

    std::mutex displaysMutex;  // the interface refreshes the list
    std::vector<PictureDisplay> displays;
    std::atomic<bool> displayChange{false};

    // Seconds of video the window thread aims at, and whether that time moves.
    std::atomic<double> mediaTime{0.0};
    std::atomic<bool> moving{false};

    std::mutex queueMutex;
    PictureFormat format;
    bool framesReady = false;
    std::vector<PictureFrameSlot> slots;
    double lastShown = -1.0;

    std::mutex statusMutex;
    PictureOutputStatus status;  // the counters below are filled in on reading
    std::atomic<uint64_t> presented{0}, missed{0}, seeks{0}, decoded{0}, uploaded{0};
    std::atomic<double> longestUploadMs{0.0}, longestQueueWaitMs{0.0};

    int32_t monitorLeft = 0, monitorTop = 0, monitorRight = 0, monitorBottom = 0;
    double refreshRate = 60.0;
    PictureDisplay currentDisplay;

    void* window = nullptr;  // made by the window hooks
    std::thread windowThread;
    std::mutex windowMutex;  // with windowWake: ready, failed, quit and ended
    std::condition_variable windowWake;
    std::atomic<bool> ready{false};
    std::atomic<bool> failed{false};
    std::atomic<bool> windowQuit{false};
    bool windowEnded = false;

    // The engine's play-position counter (frames), read only; null until set.
    std::atomic<const std::atomic<int64_t>*> clockSource{nullptr};
    std::mutex clockMutex;
    PictureClock clock;
    bool clockPresent = false;
    std::mutex estimateMutex;
    AudioClockEstimate estimate;
    std::thread clockThread;
    std::atomic<bool> clockStop{false};

    std::thread decoderThread;
    std::atomic<bool> decoderStop{false};
    std::atomic<bool> decoderEnded{false};
    std::string videoPath;
    std::atomic<bool> decoderRestart{false};
};

PictureOutput& GetPictureOutput();

// Set while the picture output owns the picture: the in-window player then
// leaves its decoder alone.
std::atomic<bool>& PictureOutputActive();

// False when the "pictureEngineDisabled" preference is set; otherwise true
// when a display other than the primary one is known.
bool HasSecondaryDisplay();

// Starts the output full-screen on the display with that id; false with the
// reason in the status' error.
bool StartPictureOutput(uint64_t displayId);
// Safe when nothing runs; the error text stays.
void StopPictureOutput();
// The video the output decodes; empty when none.
void SetPictureOutputVideo(const std::string& path);
void StartPictureDecoder();
void StopPictureDecoder();
void ReadPictureOutputStatus(PictureOutputStatus& status);
// "text (0x0000002a)" with a non-zero code, else the text.
void SetPictureOutputError(const std::string& text, long code);
bool IsPictureOutputRunning();
// The window thread's body: makes the window's context current, says it is
// ready, then draws the frame for each refresh until told to quit.
void PictureOutputWindowThread();

// Follows the engine's counter into the output's estimate until told to stop.
void PictureOutputClockThread();
// Where the engine's play position is read from; set once before the output starts.
void SetPictureOutputClock(const std::atomic<int64_t>* counter);
// Hands the output the transport's snapshot; a changed quality restarts the decoder.
void StorePictureClock(const PictureClock& clock);
// Window procedures raise it; the upkeep takes it.
void NotifyDisplayChange();
bool TakeDisplayChangeFlag();
// False when no output window exists.
bool IsPictureOnMainMonitor();
// Monotonic seconds, the clock every output thread and the snapshot share.
double PictureClockNow();
// Raises a statistics maximum that several threads feed.
void RaiseMax(std::atomic<double>& value, double candidate);
