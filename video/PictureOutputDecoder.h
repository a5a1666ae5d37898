#pragma once
// The picture output's own decoder: it opens the video again, apart from the
// in-window player, and keeps each frame in its YUV planes for the output's
// shader. There is no system GPU decoder on Linux, so FFmpeg decodes.
#include <cstdint>
#include <string>
#include <vector>

struct AVFormatContext;
struct AVCodecContext;
struct AVFrame;
struct AVPacket;

inline constexpr int kPictureLayoutBiPlanar = 1;  // one texture: luma plus interleaved chroma
inline constexpr int kPictureLayoutPlanar = 2;    // three textures: Y, U, V

// Describes the frames in the output's queue and how the shader reads them.
struct PictureFormat {
    int32_t layout = kPictureLayoutPlanar;
    int32_t lumaWidth = 0;
    int32_t lumaHeight = 0;
    int32_t chromaWidth = 0;
    int32_t chromaHeight = 0;
    int32_t cropX = 0;
    int32_t cropY = 0;
    int32_t pictureWidth = 0;
    int32_t pictureHeight = 0;
    int32_t bitDepth = 8;
    // Turns a normalised texture sample into the fraction of the format's own code range.
    double sampleScale = 1.0;
    bool fullRange = false;
    int32_t matrix = 709;  // 601, 709 or 2020
    double pixelAspect = 1.0;
    int64_t rateNum = 24;
    int64_t rateDen = 1;
    double duration = 0.0;   // seconds; 0 when unknown
    int64_t frameCount = 0;  // 0 when unknown
};

struct FfmpegOutputDecoder {
    AVFormatContext* format = nullptr;
    AVCodecContext* codec = nullptr;
    AVPacket* packet = nullptr;
    AVFrame* frame = nullptr;
    int videoStream = -1;
    double timeBase = 0.0;  // seconds per stream unit
    int64_t startTime = 0;  // stream units
    bool drained = false;   // end of file reached, empty packet sent
    bool halveInSoftware = false;  // draft, and the decoder cannot decode at half size
    bool lowResolution = false;    // draft, decoded at half size by the decoder
    bool hdr = false;
    char codecName[24] = {};
    ~FfmpegOutputDecoder();
};

struct RationalRate {
    int64_t num = 24;
    int64_t den = 1;
};

// Snaps a measured rate to the usual film and video rates.
RationalRate RationalFrameRate(double rate);
// 601, 709 or 2020 for an FFmpeg colour space (AVColorSpace).
int ColourMatrixForColorspace(int colorspace, int pictureHeight);
// Accepts planar YUV of any depth and fills layout, depth, scale and chroma
// size; error names the format otherwise.
bool CheckOutputPixelFormat(int pixelFormat, PictureFormat& format, std::string& error);
// floor(rate x duration + 1e-6), 0 when either is unknown.
int64_t PictureFrameCount(const PictureFormat& format);

bool OpenFfmpegOutputDecoder(FfmpegOutputDecoder& state, const std::string& path, PictureFormat& format,
                             std::string& error, bool draft);
void CloseFfmpegOutputDecoder(FfmpegOutputDecoder& state);
// 1 with a frame in state.frame and its time in seconds, 0 at the end, -1 on an error.
int ReadFfmpegOutputFrame(FfmpegOutputDecoder& state, double& seconds);
// The next frames read start at or before seconds.
bool SeekFfmpegOutputDecoder(FfmpegOutputDecoder& state, double seconds);
// Box-filters one plane to half size; samples of one or two bytes.
void HalvePlane(const uint8_t* source, int pitch, int width, int height, int bytesPerSample, int destWidth,
                int destHeight, std::vector<uint8_t>& buffer);
