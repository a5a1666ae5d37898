/*
 * Opens a video with FFmpeg, describes its planar YUV frames in a PictureFormat and hands them out
 * one at a time. Opening fills in the stream, time base and start time, which reading and seeking
 * then use to convert between stream units and seconds from the start of the video. Reading pulls
 * a frame from the decoder first and feeds it packets only when it asks for more. All FFmpeg
 * objects belong to the decoder state, and closing frees them, whether at a reopen or on
 * destruction.
 */
#include "video/PictureOutputDecoder.h"

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
#include <libavutil/pixdesc.h>
}

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <thread>

#include "video/VideoDecode.h"

namespace {

// Must stay below the relative gap of about 0.001 between rates such as 23.976 and 24, or the
// first table entry would take both.
constexpr double kRateTolerance = 5e-4;  // relative
// Keeps a product such as 299.9999999 from losing its last frame when it is floored.
constexpr double kFrameCountSlack = 1e-6;

struct KnownRate {
    int64_t num;
    int64_t den;
};
constexpr KnownRate kKnownRates[] = {{24000, 1001}, {24, 1},  {25, 1},  {30000, 1001}, {30, 1},      {48, 1},
                                     {50, 1},       {60000, 1001}, {60, 1}, {100, 1}, {120000, 1001}, {120, 1}};

// Divides by a power of two, rounding up: the right shift rounds a negative number down, so
// negating before and after turns that into rounding up. A height of 1081 with shift 1 goes
// through -541 and gives 541, so an odd last row keeps its chroma.
int CeilShift(int value, int shift) { return -((-value) >> shift); }

}  // namespace

FfmpegOutputDecoder::~FfmpegOutputDecoder() { CloseFfmpegOutputDecoder(*this); }

// Can be called repeatedly, or on a state that was only partly opened: the FFmpeg calls accept
// null pointers and reset the ones they free. Format details such as timeBase and codecName keep
// their old values.
void CloseFfmpegOutputDecoder(FfmpegOutputDecoder& state) {
    av_frame_free(&state.frame);
    av_packet_free(&state.packet);
    avcodec_free_context(&state.codec);
    avformat_close_input(&state.format);
    state.videoStream = -1;
    state.drained = false;
}

// The first table entry within the tolerance wins, so 29.97 becomes 30000/1001. Other rates are
// kept to a thousandth: 12.5 becomes 12500/1000.
RationalRate RationalFrameRate(double rate) {
    for (const KnownRate& known : kKnownRates) {
        const double value = static_cast<double>(known.num) / static_cast<double>(known.den);
        if (std::fabs(rate - value) <= kRateTolerance * value) return {known.num, known.den};
    }
    // Written as a negation so that NaN takes this way out too, along with zero and negative
    // rates.
    if (!(rate > 0.0)) return {24, 1};
    return {static_cast<int64_t>(std::llround(rate * 1000.0)), 1000};
}

int ColourMatrixForColorspace(int colorspace, int pictureHeight) {
    switch (colorspace) {
        case AVCOL_SPC_BT709: return 709;
        case AVCOL_SPC_BT470BG:
        case AVCOL_SPC_SMPTE170M: return 601;
        case AVCOL_SPC_BT2020_NCL:
        case AVCOL_SPC_BT2020_CL: return 2020;
        // Without a usable label the height decides: 576 lines gives 601, 1080 gives 709.
        default: return pictureHeight < 720 ? 601 : 709;
    }
}

// The caller must set lumaWidth and lumaHeight first, since the chroma size is derived from them.
// On refusal the format is left untouched.
bool CheckOutputPixelFormat(int pixelFormat, PictureFormat& format, std::string& error) {
    const AVPixFmtDescriptor* desc = av_pix_fmt_desc_get(static_cast<AVPixelFormat>(pixelFormat));
    if (!desc) {
        error = "unknown pixel format";
        return false;
    }
    // Each of the first three components needs a plane of its own, so interleaved chroma such as
    // NV12 is refused, as are RGB, grey and big-endian formats.
    const bool planarYuv = (desc->flags & AV_PIX_FMT_FLAG_PLANAR) && !(desc->flags & AV_PIX_FMT_FLAG_BE) &&
                           !(desc->flags & AV_PIX_FMT_FLAG_RGB) && desc->nb_components >= 3 &&
                           desc->comp[0].plane == 0 && desc->comp[1].plane == 1 && desc->comp[2].plane == 2;
    if (!planarYuv) {
        error = std::string("pixel format not supported by the output: ") + desc->name;
        return false;
    }
    format.layout = kPictureLayoutPlanar;
    format.bitDepth = desc->comp[0].depth;
    // Deeper samples sit in the low bits of 16-bit words, so a 10-bit maximum reads as 1023/65535
    // in a normalised texture. Multiplying by 65535/1023, about 64.06, brings it back to 1.0.
    format.sampleScale = format.bitDepth > 8 ? 65535.0 / static_cast<double>((1 << format.bitDepth) - 1) : 1.0;
    format.chromaWidth = CeilShift(format.lumaWidth, desc->log2_chroma_w);
    format.chromaHeight = CeilShift(format.lumaHeight, desc->log2_chroma_h);
    return true;
}

int64_t PictureFrameCount(const PictureFormat& format) {
    if (format.rateDen <= 0 || format.duration <= 0.0) return 0;
    const double rate = static_cast<double>(format.rateNum) / static_cast<double>(format.rateDen);
    return static_cast<int64_t>(std::floor(rate * format.duration + kFrameCountSlack));
}

// A failed open may leave some objects allocated; they stay owned by the state until the next
// open, close or destruction. Output fields are filled step by step, so format is meaningful only
// after true is returned.
bool OpenFfmpegOutputDecoder(FfmpegOutputDecoder& state, const std::string& path, PictureFormat& format,
                             std::string& error, bool draft) {
    CloseFfmpegOutputDecoder(state);
    if (OpenLocalMediaInput(&state.format, path.c_str()) < 0) {
        error = "FFmpeg cannot open it";
        return false;
    }
    avformat_find_stream_info(state.format, nullptr);
    const AVCodec* decoder = nullptr;
    const int index = av_find_best_stream(state.format, AVMEDIA_TYPE_VIDEO, -1, -1, nullptr, 0);
    if (index < 0) {
        error = "no video stream";
        return false;
    }
    AVStream* stream = state.format->streams[index];
    decoder = avcodec_find_decoder(stream->codecpar->codec_id);
    if (!decoder) {
        error = "codec not supported";
        return false;
    }
    state.codec = avcodec_alloc_context3(decoder);
    if (!state.codec || avcodec_parameters_to_context(state.codec, stream->codecpar) < 0) {
        error = "decoder failed to start";
        return false;
    }
    // Leaves two hardware threads for the rest of the program but uses at least two: 8 gives 6,
    // and an unknown count of 0 gives 2.
    state.codec->thread_count = std::max(2, static_cast<int>(std::thread::hardware_concurrency()) - 2);
    // Slice threading is preferred because frame threading delays output by further frames for
    // each thread.
    state.codec->thread_type =
        (decoder->capabilities & AV_CODEC_CAP_SLICE_THREADS) ? FF_THREAD_SLICE : (FF_THREAD_FRAME | FF_THREAD_SLICE);
    state.halveInSoftware = false;
    state.lowResolution = false;
    // The lowres setting has to be in place before avcodec_open2. In both draft cases the sizes
    // put in format below are still the stream's full ones.
    if (draft) {
        if (decoder->max_lowres >= 1) {
            state.codec->lowres = 1;
            state.lowResolution = true;
        } else {
            state.halveInSoftware = true;
        }
    }
    if (avcodec_open2(state.codec, decoder, nullptr) < 0) {
        error = "decoder failed to start";
        return false;
    }
    state.packet = av_packet_alloc();
    state.frame = av_frame_alloc();
    if (!state.packet || !state.frame) {
        error = "decoder failed to start";
        return false;
    }
    state.videoStream = index;
    state.timeBase = av_q2d(stream->time_base);
    state.startTime = stream->start_time == AV_NOPTS_VALUE ? 0 : stream->start_time;
    std::snprintf(state.codecName, sizeof state.codecName, "%s", decoder->name);

    const AVRational guess = av_guess_frame_rate(state.format, stream, nullptr);
    const RationalRate rate =
        guess.num < 1 || guess.den == 0 ? RationalRate{25, 1} : RationalFrameRate(av_q2d(guess));
    format.rateNum = rate.num;
    format.rateDen = rate.den;
    // The stream's own duration counts in time base units, the container's in microseconds. With
    // neither known, 0 makes the frame count 0 as well.
    if (stream->duration != AV_NOPTS_VALUE)
        format.duration = static_cast<double>(stream->duration) * state.timeBase;
    else if (state.format->duration != AV_NOPTS_VALUE)
        format.duration = static_cast<double>(state.format->duration) / 1e6;
    else
        format.duration = 0.0;
    format.frameCount = PictureFrameCount(format);

    // These sizes come before the pixel format check, which reads them to work out the chroma
    // planes.
    format.pictureWidth = format.lumaWidth = stream->codecpar->width;
    format.pictureHeight = format.lumaHeight = stream->codecpar->height;
    format.cropX = format.cropY = 0;
    const AVRational sar = stream->codecpar->sample_aspect_ratio;
    format.pixelAspect = sar.num < 1 || sar.den == 0 ? 1.0 : av_q2d(sar);
    const int pixelFormat = stream->codecpar->format;
    // A format the container does not state is let through, leaving the layout, depth and chroma
    // fields as they were. The error text is cleared afterwards, since the check has already
    // written one.
    if (!CheckOutputPixelFormat(pixelFormat, format, error) && pixelFormat != AV_PIX_FMT_NONE) return false;
    error.clear();
    format.matrix = ColourMatrixForColorspace(stream->codecpar->color_space, format.pictureHeight);
    format.fullRange = stream->codecpar->color_range == AVCOL_RANGE_JPEG;
    state.hdr = stream->codecpar->color_trc == AVCOL_TRC_SMPTE2084 ||
                stream->codecpar->color_trc == AVCOL_TRC_ARIB_STD_B67;
    return true;
}

// Each call reuses state.frame, so its planes must be used or copied before the next read.
int ReadFfmpegOutputFrame(FfmpegOutputDecoder& state, double& seconds) {
    if (!state.codec) return -1;
    for (;;) {
        const int got = avcodec_receive_frame(state.codec, state.frame);
        if (got == 0) {
            int64_t pts = state.frame->best_effort_timestamp;
            if (pts == AV_NOPTS_VALUE) pts = state.frame->pts;
            // Subtracting the start time makes the stream's first timestamp zero seconds.
            seconds = static_cast<double>(pts - state.startTime) * state.timeBase;
            return 1;
        }
        if (got == AVERROR_EOF) return 0;
        if (got != AVERROR(EAGAIN)) return -1;
        // Once drained there is nothing left to feed, so a decoder that still asks for input
        // counts as ended; otherwise the loop would not finish.
        if (state.drained) return 0;
        if (av_read_frame(state.format, state.packet) < 0) {
            // The null packet puts the decoder into draining, and the loop goes on to collect the
            // frames it was still holding back.
            avcodec_send_packet(state.codec, nullptr);
            state.drained = true;
            continue;
        }
        if (state.packet->stream_index == state.videoStream) avcodec_send_packet(state.codec, state.packet);
        // Packets of other streams are dropped here too; each one read must be released before the
        // packet is reused.
        av_packet_unref(state.packet);
    }
}

bool SeekFfmpegOutputDecoder(FfmpegOutputDecoder& state, double seconds) {
    if (!state.format || state.timeBase <= 0.0) return false;
    // Adds back the start time that reading subtracts: 2 s at a time base of 1/16384 with a start
    // of 512 gives 33280. Negative times are taken as 0.
    const int64_t unit = static_cast<int64_t>(std::max(seconds, 0.0) / state.timeBase) + state.startTime;
    if (av_seek_frame(state.format, state.videoStream, unit, AVSEEK_FLAG_BACKWARD) < 0) return false;
    // Drops frames buffered from the old position and ends draining, so decoding can resume even
    // after the end of the file. The drained flag must be cleared with it.
    avcodec_flush_buffers(state.codec);
    state.drained = false;
    return true;
}

// The pitch is in bytes and may include padding, while the result is packed without any. The
// caller chooses the destination size, normally rounded up for odd planes.
void HalvePlane(const uint8_t* source, int pitch, int width, int height, int bytesPerSample, int destWidth,
                int destHeight, std::vector<uint8_t>& buffer) {
    buffer.resize(static_cast<size_t>(destWidth) * destHeight * bytesPerSample);
    for (int y = 0; y < destHeight; ++y) {
        const int r0 = std::min(2 * y, height - 1);
        // Clamping repeats the last row or column of an odd plane: with height 5, destination row
        // 2 averages row 4 with itself.
        const int r1 = std::min(2 * y + 1, height - 1);
        for (int x = 0; x < destWidth; ++x) {
            const int c0 = std::min(2 * x, width - 1);
            const int c1 = std::min(2 * x + 1, width - 1);
            if (bytesPerSample == 1) {
                const uint8_t* a = source + static_cast<size_t>(r0) * pitch;
                const uint8_t* b = source + static_cast<size_t>(r1) * pitch;
                // Adding 2 before dividing by 4 rounds to nearest: 10, 10, 11 and 11 give 44 / 4 =
                // 11.
                buffer[static_cast<size_t>(y) * destWidth + x] =
                    static_cast<uint8_t>((a[c0] + a[c1] + b[c0] + b[c1] + 2) / 4);
            } else {
                const uint16_t* a = reinterpret_cast<const uint16_t*>(source + static_cast<size_t>(r0) * pitch);
                const uint16_t* b = reinterpret_cast<const uint16_t*>(source + static_cast<size_t>(r1) * pitch);
                const uint16_t v = static_cast<uint16_t>((a[c0] + a[c1] + b[c0] + b[c1] + 2) / 4);
                std::memcpy(&buffer[(static_cast<size_t>(y) * destWidth + x) * 2], &v, 2);
            }
        }
    }
}
