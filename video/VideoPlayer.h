#pragma once
// The picture state that projects and undo touch, and the picture-load
// thread. Thin for now: decoding comes with the video player.
#include <atomic>
#include <string>
#include <thread>

inline constexpr const char* kVideoOpenDialogTitle = "Select a video file for reference";
inline constexpr const char* kVideoFileExtensions = "mp4,mov,m4v,avi,mkv,wmv,webm,mxf";

struct VideoPlayer {
    bool exists = false;
    bool loaded = false;
    float startTime = 0.0f;           // the picture's start on the timeline, seconds
    double position = 0.0;            // the picture shown now, seconds into the file
    std::string currentPath;
    bool unloadRequested = false;     // served on the next frame
    bool unloadResetVoices = false;
};

VideoPlayer& GetVideoPlayer();

// The "video load" thread opening a picture file, and its cancel flag.
struct VideoLoadThread {
    std::atomic<bool> cancel{false};
    std::thread thread;
};

VideoLoadThread& GetVideoLoadThread();

// Sets the cancel flag of a picture load in progress; the load thread stops
// at its next check.
void CancelVideoLoad();

// Asks the user for a picture file; empty when cancelled or no dialog exists.
std::string ShowVideoOpenDialog();
