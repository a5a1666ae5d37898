#pragma once
// Picture decoding behind one small interface: the system decoder first,
// FFmpeg whenever the system decoder cannot open a file (always on Linux).
// Every frame leaves a back-end as RGBA, width x 4 bytes a row, at the
// display size chosen at open.
#include <cstdint>
#include <vector>

#include "video/H264Units.h"

struct AVFormatContext;
struct AVCodecContext;
struct AVFrame;
struct AVPacket;
struct SwsContext;
struct VideoPlayer;
struct VideoPlayback;

inline constexpr float kDefaultVideoFps = 24.0f;
// Longer side of the picture as the interface decodes it.
inline constexpr int kMaxVideoDisplaySide = 1280;
// Turns of receive/read before a frame is given up on.
inline constexpr int kMaxDecodeTurns = 4096;

// FFmpeg's handles for one decoder; owned, freed by FreeFFmpegDecoder.
struct FFmpegDecoder {
    bool useFFmpeg = false;  // the video was opened through FFmpeg
    AVFormatContext* format = nullptr;
    AVCodecContext* codec = nullptr;
    SwsContext* scaler = nullptr;  // cached from one conversion to the next
    AVFrame* frame = nullptr;     // the last decoded picture
    AVFrame* incoming = nullptr;  // receives the next one, so a failed decode keeps the last
    AVPacket* packet = nullptr;
    int videoStream = -1;
    bool drainStarted = false;
    float fps = kDefaultVideoFps;
    double lastFrameTime = 0.0;
    std::vector<uint8_t> firstFrame;
    // Asked of each video packet before it goes to the decoder: true lets
    // the decoder drop its picture when no other picture is decoded from it
    // (a reader that wants only some pictures). Null: every picture.
    bool (*mayDropPicture)(const AVPacket& packet, void* user) = nullptr;
    void* mayDropUser = nullptr;
    H264Layout h264;  // how an H.264 stream frames its units; unknown for other codecs
    ~FFmpegDecoder();
};

void FreeFFmpegDecoder(FFmpegDecoder& ff);

// The frame rate a picture file reports, read from its header without
// decoding; false when it has no video stream or no usable rate.
bool ReadPictureFrameRate(const char* utf8Path, double* fps);

class VideoDecodeBackend {
public:
    VideoDecodeBackend(VideoPlayback* owner, int width, int height) : owner(owner), width(width), height(height) {}
    virtual ~VideoDecodeBackend() = default;
    // The next frame decoded is at or before seconds.
    virtual void Seek(float seconds) = 0;
    // False at the end of the stream or on an error.
    virtual bool DecodeNext(double* seconds) = 0;
    // The last decoded frame, width x height x 4 bytes of RGBA.
    virtual bool CopyFrame(uint8_t* rgba) = 0;
    // About the time of the key frame a Seek(seconds) starts decoding from,
    // from the file's index (its decode time); negative when the file has
    // none to ask.
    virtual double KeyFrameAtOrBefore(double) { return -1.0; }
    // While on, frames no other frame is decoded from are passed over
    // undecoded: a decoder catching up shows none of them anyway.
    virtual void SkipUnreferencedFrames(bool) {}

    VideoPlayback* owner;
    int width;
    int height;
};

class FFDecodeBackend : public VideoDecodeBackend {
public:
    using VideoDecodeBackend::VideoDecodeBackend;
    void Seek(float seconds) override;
    bool DecodeNext(double* seconds) override;
    bool CopyFrame(uint8_t* rgba) override;
    double KeyFrameAtOrBefore(double seconds) override;
    void SkipUnreferencedFrames(bool skip) override;
};

// The system decoder's back-end. Linux has none: it decodes nothing.
class MFDecodeBackend : public VideoDecodeBackend {
public:
    using VideoDecodeBackend::VideoDecodeBackend;
    void Seek(float seconds) override;
    bool DecodeNext(double* seconds) override;
    bool CopyFrame(uint8_t* rgba) override;
};

// Opens a local file for FFmpeg and nothing else: the path is read as a file
// name ("file:" prefix, file protocol only), so a URL or a "concat:" list
// fails like a missing file, and so does anything but a regular file.
// Returns avformat_open_input's result.
int OpenLocalMediaInput(AVFormatContext** format, const char* utf8Path);

// Playback opens: fill the player's display size, rate, duration and first
// pending frame. The system decoder's fails on Linux.
bool OpenVideoMediaFoundation(VideoPlayer& player, VideoPlayback& state, const char* utf8Path);
bool OpenVideoFFmpeg(VideoPlayer& player, VideoPlayback& state, const char* utf8Path);
// Front-to-back reads (fingerprint, trace, soundtrack) seldom seek, so they
// decode with frame and slice threads on every core.
void UseAnalysisThreads(AVCodecContext* codec);
// A private FFmpeg decoder for analysis: native size, no first frame, no messages.
bool OpenVideoFFmpegForAnalysis(VideoPlayback& state, const char* utf8Path);

// Width and height capped so the longer side is at most kMaxVideoDisplaySide.
void CapVideoDisplaySize(int* width, int* height);

void SeekFFmpegDecoder(FFmpegDecoder& ff, float seconds);
// The seeks SeekFFmpegDecoder made on the calling thread so far: a front to
// back read shows as one.
uint64_t FFmpegSeeksOnThisThread();
bool DecodeNextFFmpegFrame(FFmpegDecoder& ff, double* seconds);
bool ConvertFFmpegFrame(FFmpegDecoder& ff, int width, int height, uint8_t* rgba);
// Scales f to width x height RGBA into rgba with the scaler cached from the
// last call; false when no scaler fits.
bool ScaleFrameToRgba(SwsContext*& scaler, const AVFrame* f, int width, int height, uint8_t* rgba);
// The decode time (at least 0) of the key frame at or before seconds in the
// video stream's index; negative when the index has none.
double FFmpegKeyFrameAtOrBefore(FFmpegDecoder& ff, double seconds);
