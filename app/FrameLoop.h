#pragma once
// The paced frame loop: when a pass draws a frame, how long it waits for
// input otherwise, and the frame statistics. The window and the drawing are
// reached through FrameLoopHost so the pacing runs under a scripted clock.
#include <cstddef>
#include <functional>

// Sustained activity without input is drawn at about this rate.
inline constexpr double kActiveFrameSeconds = 0.033333;
inline constexpr double kFullRateAfterInputSeconds = 0.25;
// A wait shorter than this is not begun: the frame is drawn at once.
inline constexpr double kWaitSlackSeconds = 0.0016;
// The display's refresh when it does not say, and the shortest believed.
inline constexpr double kDefaultRefreshSeconds = 1.0 / 60.0;
inline constexpr double kShortestRefreshSeconds = 1.0 / 240.0;
inline constexpr int kIdleWaitMs = 100;
inline constexpr int kTrailingWaitMs = 16;
inline constexpr int kOccludedWaitMs = 100;
inline constexpr int kTrailingFrames = 4;
inline constexpr double kIdleFrameSeconds = 1.0;
inline constexpr double kCaretFrameSeconds = 0.4;

// What the last frame left behind that keeps the loop drawing.
struct LoopSignals {
    bool active = false;        // playback, busy work, scans, drags, animations...
    bool toolkitBusy = false;   // a popup is open, or an item is held outside a text field
    bool holdsInput = false;    // a button or item is held: counts as input now
    bool textEditing = false;   // a caret blinks
};

// What handing the queued events on did.
struct DispatchResult {
    bool dispatched = false;    // an event other than an accelerator
    bool input = false;         // a key or mouse event
    bool quit = false;
};

struct FrameLoopHost {
    std::function<LoopSignals()> signals;
    // Waits until an event is queued or the time is up; true when one is.
    std::function<bool(int ms)> waitForInput;
    std::function<DispatchResult()> dispatch;
    // The window is hidden or minimised: nothing is drawn.
    std::function<bool()> occluded;
    std::function<bool()> deviceLost;
    std::function<bool()> prefsSaveRequested;
    // Saves requested preferences (the occluded path).
    std::function<void()> savePrefsWhenRequested;
    // One frame: requested preferences, device recovery, RenderFrame, menu.
    std::function<void()> frame;
    std::function<void()> backgroundTick;
    // The display's refresh period in seconds; unset or out of range: 60 Hz.
    std::function<double()> refreshSeconds;
};

// Pacing state of the interface thread, in interface-clock seconds.
struct FramePacing {
    bool started = false;
    double lastInput = -1.0e9;
    double lastFrame = 0.0;
    int framesToDraw = 0;
};

FramePacing& GetFramePacing();

// One loop pass; false once the loop is to end.
bool RunLoopPass(FramePacing& pacing, const FrameLoopHost& host);

// Ends the loop at the next pass (the quit message).
void PostQuit();
bool QuitPosted();
void ClearQuitForTests();

struct FrameStats {
    int count = 0;
    double windowStart = 0.0;   // seconds
    double lastStart = -1.0;    // negative before the first frame
    double workSum = 0.0, workMax = 0.0;   // ms
    double gapMax = 0.0;                   // ms
    double preSum = 0.0, evictSum = 0.0, panelsSum = 0.0, tlSum = 0.0;
    double preMax = 0.0, evictMax = 0.0, panelsMax = 0.0, tlMax = 0.0;
};

// The frame driver's timed stages, printed as pre, evict, panels and tl.
enum FrameStatCategory : int { FrameStatPre = 0, FrameStatEvict = 1, FrameStatPanels = 2, FrameStatTimeline = 3 };

FrameStats& GetFrameStats();
// Adds one stage's time to its sum and maximum; an unknown category is ignored.
void AddFrameStat(FrameStats& stats, int category, double ms);
// After a frame's work: start and end of it in seconds.
void NoteFrameWork(FrameStats& stats, double start, double end);
// The statistics line; restarts the window.
void FormatFrameStats(char* buffer, size_t size);
void FormatFrameStats(FrameStats& stats, char* buffer, size_t size);
