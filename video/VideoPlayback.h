#pragma once
// One open video: its decoder handles, the decode thread with the buffers a
// frame travels through, and the soundtrack read beside it.
#include <atomic>
#include <condition_variable>
#include <functional>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "video/VideoDecode.h"

struct VideoRefAudio;

// Steady-clock seconds, the decode thread's time base.
double DecodeClockNow();

// The decode thread's block. The request lock guards stop, playing, pending
// seek, start position, start time and the generation; the rest belongs to
// the decode thread, apart from the front buffer (front lock) and the atomics.
struct VideoDecodeState {
    VideoDecodeBackend* backend = nullptr;  // the playback's, not owned
    std::mutex* backendMutex = nullptr;     // the playback's back-end lock
    // Steady-clock seconds; tests run the loop on a clock of their own.
    double (*clock)() = DecodeClockNow;
    float fps = kDefaultVideoFps;
    float duration = 0.0f;
    std::thread thread;
    std::mutex requestMutex;
    std::condition_variable requestSignal;
    bool stop = false;
    bool playing = false;
    float pendingSeek = -1.0f;       // video seconds; -1 when none
    float startPosition = 0.0f;      // video seconds where play started
    double startTime = 0.0;          // steady-clock seconds when play started
    uint32_t generation = 0;         // raised by every play, pause and seek while playing
    std::atomic<bool> reset{false};    // a shared decoder was moved: forget the current frame
    std::atomic<bool> refresh{false};  // publish the current frame again
    double currentTime = -1.0;       // of the last decoded frame
    bool haveFrame = false;
    bool positioned = false;
    double lastPublished = -1.0;
    std::vector<uint8_t> backBuffer;  // decode thread only
    std::mutex frontMutex;
    std::vector<uint8_t> frontBuffer;
    float frontTime = -1.0f;
    uint64_t frameGeneration = 0;     // raised by every publish
    // Frames passed over unshown while playing: late ones decoded and left,
    // and those a seek to catch up skipped.
    std::atomic<uint64_t> droppedFrames{0};
    uint32_t playedGeneration = ~0u;  // the play request the loop last served
    bool skipping = false;            // the back-end passes unreferenced frames over
    double decodeSeconds = 0.0;       // what a decode costs lately, smoothed
    double lastPublishClock = -1.0;   // when a frame was last shown, on the clock above
};

enum ReferenceAudioState : uint32_t {
    ReferenceAudioIdle = 0,
    ReferenceAudioReading = 1,
    ReferenceAudioFinished = 2,
};

struct VideoPlayback {
    VideoPlayback() = default;
    ~VideoPlayback();  // stops both threads, then frees the decoder
    VideoPlayback(const VideoPlayback&) = delete;
    VideoPlayback& operator=(const VideoPlayback&) = delete;

    void* device = nullptr;             // the graphics device the texture is made on; not owned
    bool uploadPending = false;
    std::vector<uint8_t> pendingFrame;  // RGBA, for the next texture upload
    uint32_t textureGeneration = 0;     // the device generation the texture was made for
    std::string path;
    void* texture = nullptr;            // the shown frame's texture, made through the video texture hooks
    int32_t textureWidth = 0;
    int32_t textureHeight = 0;
    std::unique_ptr<VideoDecodeBackend> backend;
    VideoDecodeState decode;
    uint64_t takenGeneration = 0;
    std::vector<uint8_t> shownFrame;    // RGBA of the frame last taken from the decode thread
    float lastSeekTarget = -1.0f;       // video seconds; -1 when none or when it must not short-cut
    uint64_t droppedSeen = 0;           // the decode thread's dropped count when last looked at
    double droppingUntil = -1.0;        // decode-clock seconds the dropping notice lasts until
    std::mutex backendMutex;
    FFmpegDecoder ff;

    // Reference audio: the thread writes result, capped, progress and state.
    std::shared_ptr<VideoRefAudio> collected;
    std::thread refThread;
    std::atomic<bool> refCancel{false};
    std::atomic<uint32_t> refState{ReferenceAudioIdle};
    std::atomic<float> refProgress{0.0f};
    std::shared_ptr<VideoRefAudio> refResult;
    bool refResultCapped = false;
};

// Tests make the player's back-end themselves (a decoder slowed on purpose);
// empty, the player makes its usual one.
using DecodeBackendFactory =
    std::function<std::unique_ptr<VideoDecodeBackend>(VideoPlayback* owner, int width, int height)>;
DecodeBackendFactory& GetDecodeBackendFactory();

// Decode thread steps, driven by VideoPlayer and by tests on a block of their own.
void DecodeThreadMain(VideoDecodeState& state);
// Plays against the steady clock; returns the seconds to wait before the next call.
double DecodePlayLoop(VideoDecodeState& state, uint32_t generation, double startTime, float startPosition);
void DecodeSeekTo(VideoDecodeState& state, float target, uint32_t generation);
void PublishDecodedFrame(VideoDecodeState& state);
void SeekDecodeState(VideoDecodeState& state, float seconds);
void StopDecodeThread(VideoDecodeState& state);
float DecodeClock(VideoDecodeState& state);
// Interface thread: swaps the newest published frame into the shown frame and
// moves the player's position to its time.
void TakeNewestFrame(VideoPlayer& player, VideoPlayback& state);
