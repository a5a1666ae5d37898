#pragma once
// The picture as the interface sees it, and the picture-load thread. The
// decoder, its threads and buffers live in the player's VideoPlayback.
#include <atomic>
#include <cstdint>
#include <memory>
#include <string>
#include <thread>

struct VideoPlayback;

inline constexpr const char* kVideoOpenDialogTitle = "Select a video file for reference";
inline constexpr const char* kVideoFileExtensions = "mp4,mov,m4v,avi,mkv,wmv,webm,mxf";
// Said over the picture while its decoder drops frames to keep up.
inline constexpr const char* kDroppingFramesText = "Dropping frames";

struct VideoPlayer {
    bool exists = false;
    bool loaded = false;
    float startTime = 0.0f;           // the picture's start on the timeline, seconds
    double position = 0.0;            // the picture shown now, seconds into the file
    std::string currentPath;
    bool unloadRequested = false;     // served on the next frame
    bool unloadResetVoices = false;   // the served unload also silences the engine's voices
    double duration = 0.0;            // seconds
    double fps = 0.0;                 // frames per second as the file reports it
    bool decodeFailed = false;        // the decoder gave up on the shown picture
    int32_t frameWidth = 0;           // of the decoded picture, pixels
    int32_t frameHeight = 0;
    int32_t sourceWidth = 0;          // of the picture in the file, pixels
    int32_t sourceHeight = 0;
    void* frameTexture = nullptr;     // the shown frame on the graphics device, null before the first
    bool playing = false;             // the interface's view that the picture runs on its own clock
    bool refStrip = false;            // set when a video opens: the mixer shows the reference strip
    bool refCapped = false;           // the collected reference audio was cut at 60 minutes
    void* device = nullptr;           // the interface's graphics device the picture was loaded for; not owned
    std::unique_ptr<VideoPlayback> playback;  // decoder, threads and buffers; empty when nothing is open

    VideoPlayer();
    ~VideoPlayer();  // stops the playback's threads
    VideoPlayer(VideoPlayer&&) noexcept;
    VideoPlayer& operator=(VideoPlayer&&) noexcept;

    // After a load, on the interface thread: makes the frame texture with the
    // first frame in it; false when no texture could be made.
    bool PrepareFrame();
    // Around a rebuild of the graphics device: the texture goes, and comes
    // back on the new device with the frame last shown.
    void ReleaseDeviceResources();
    void RestoreDeviceResources();
    // Starts reading the picture's soundtrack as reference audio.
    void StartReferenceAudio();
    // True once the soundtrack has been read; limited tells whether it was
    // cut at its length limit.
    bool CollectReferenceAudio(bool* limited);
    // Progress 0..1 of reading the soundtrack; negative when nothing is read.
    float ReferenceAudioProgress() const;

    // The picture clock, in timeline seconds: Seek clamps into the picture.
    // Requests while nothing is open are ignored.
    void Seek(float timelineSeconds);
    void Play();
    void Pause();
    float CurrentTime();
    // While playing: the decoder passed frames over unshown to keep up, within
    // the last moment (as of the last CurrentTime or Seek).
    bool DroppingFrames() const;
    // Creates the back-end and starts the decode thread unless it runs.
    void StartDecoder(VideoPlayback& state);

    // Samples the picture rate times a second (at least once), each frame as
    // RGBA no wider than maxWidth (0: the display size), on the caller's
    // thread; a negative answer from onProgress stops it. Returns the frames
    // delivered.
    using ExtractFrameFn = void (*)(uint32_t index, float seconds, const uint8_t* rgba, uint32_t width,
                                    int32_t height, void* user);
    using ExtractProgressFn = float (*)(float progress, void* user);
    uint32_t ExtractFrames(float rate, int maxWidth, ExtractFrameFn onFrame, void* user,
                           ExtractProgressFn onProgress, void* progressUser);
};

VideoPlayer& GetVideoPlayer();

enum VideoLoadStage : int32_t {
    VideoLoadIdle = 0,
    VideoLoadRunning = 1,
    VideoLoadOpened = 2,
    VideoLoadFailed = 3,
};

// The "video load" thread opening a picture file into the staged player,
// its cancel flag and progress, and what the load was started for. The thread
// writes only staged, progress and state; the frame reads staged after joining it.
struct VideoLoadThread {
    std::atomic<bool> cancel{false};
    std::atomic<float> progress{0.0f};  // 0, 0.06 once the file is open, 1 when done
    std::thread thread;
    std::atomic<int32_t> state{VideoLoadIdle};
    VideoPlayer staged;
    std::string path;
    float offset = 0.0f;              // the picture's start on the timeline
    bool projectPicture = false;      // a project's picture, not one the user chose
    bool dropTrace = false;           // the trace data goes with the old picture
    bool applyUpdate = false;         // a picture update waits for this load
};

VideoLoadThread& GetVideoLoadThread();

// Sets the cancel flag of a picture load in progress; the load thread stops
// at its next check.
void CancelVideoLoad();
// Clears the cancel flag before a new load.
void ClearVideoLoadCancel();
bool IsVideoLoadCancelled();
// Progress 0..1 of the running picture load.
float VideoLoadProgress();

// On the load thread: opens the file into the player, which must have been
// given a device; false when it cannot be decoded or the load was cancelled
// (the player is then empty).
bool LoadVideo(VideoPlayer& player, const std::string& path);
// Stops the player's threads and frees its decoder, frames and texture; the
// start on the timeline stays.
void UnloadVideo(VideoPlayer& player);
// The gain of the picture's reference audio, linear; read by the audio thread.
void SetReferenceAudioGain(float gain);
// Moves the picture on the timeline: the one writer of the player's startTime.
// It also publishes the start for the audio thread, which must not read the player.
void SetPictureStart(VideoPlayer& player, float start);
// The picture's start as last set, seconds; safe on the audio thread.
float PictureStartForAudio();

// Asks the user for a picture file; empty when cancelled or no dialog exists.
std::string ShowVideoOpenDialog();

// Audio thread: adds the picture's own sound from videoSeconds into the two
// buffers, at the reference gain.
void MixReferenceAudio(float* left, float* right, int frames, double videoSeconds, int sampleRate);
// The loudest sample each side of the mix added since the last call; the
// Reference strip's meter takes it once a frame.
void TakeReferenceAudioPeaks(float* left, float* right);
