/*
 * Opens a local video through FFmpeg and turns it into timed frames and RGBA pixels, for playback
 * or for analysis. Both opens share one setup that fills an FFmpegDecoder with input, stream and
 * codec; the playback open then also fills the player's facts and decodes the first picture. After
 * that, the decode step moves one picture at a time into the decoder's current frame, and
 * conversion scales whichever picture is current, so a decode has to come before a convert.
 * Seeking goes to a key frame and clears the codec, leaving the caller to decode forward to the
 * wanted time. The backend classes pass their calls on to these functions, and the Media
 * Foundation entries report failure.
 */
#include "video/VideoDecode.h"

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
#include <libavutil/dict.h>
#include <libswscale/swscale.h>
}

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <string>

#include "video/VideoPlayback.h"
#include "video/VideoPlayer.h"

namespace {

constexpr double kFallbackFrameStep = 0.04;  // seconds, when the rate is unknown

// Steps 1 to 4 of an FFmpeg open: input, stream, decoder. The analysis open
// fails quietly and decodes on every core.
bool OpenFFmpegStream(FFmpegDecoder& ff, const char* path, bool analysis) {
    const bool log = !analysis;
    ff.packet = av_packet_alloc();
    ff.frame = av_frame_alloc();
    ff.incoming = av_frame_alloc();
    // A failure here or further down returns with the decoder half filled; what was allocated
    // stays in ff until FreeFFmpegDecoder or the destructor releases it.
    if (!ff.packet || !ff.frame || !ff.incoming) return false;
    if (OpenLocalMediaInput(&ff.format, path) < 0) {
        if (log) printf("[Video] FFmpeg: cannot open container (%s)\n", path);
        return false;
    }
    if (avformat_find_stream_info(ff.format, nullptr) < 0) {
        if (log) printf("[Video] FFmpeg: no stream info (%s)\n", path);
        return false;
    }
    const AVCodec* decoder = nullptr;
    // Asking for the decoder as well makes FFmpeg prefer a stream it can decode, and the pair
    // found here is used together below.
    const int stream = av_find_best_stream(ff.format, AVMEDIA_TYPE_VIDEO, -1, -1, &decoder, 0);
    if (stream < 0 || !decoder) {
        if (log) printf("[Video] FFmpeg: no decodable video stream (%s)\n", path);
        return false;
    }
    ff.videoStream = stream;
    ff.codec = avcodec_alloc_context3(decoder);
    if (!ff.codec || avcodec_parameters_to_context(ff.codec, ff.format->streams[stream]->codecpar) < 0) {
        if (log) printf("[Video] FFmpeg: decoder open failed (%s, %s)\n", decoder->name, path);
        return false;
    }
    if (analysis) {
        UseAnalysisThreads(ff.codec);
    } else {
        // Playback seeks often: frame threads would add a frame of delay per thread to every seek.
        ff.codec->thread_count = 0;
        // Slice threads split one picture and so add no delay. A codec without them falls back to
        // frame threads, as slow seeks are better than decoding on one core.
        ff.codec->thread_type = (decoder->capabilities & AV_CODEC_CAP_SLICE_THREADS)
                                    ? FF_THREAD_SLICE
                                    : (FF_THREAD_FRAME | FF_THREAD_SLICE);
    }
    if (avcodec_open2(ff.codec, decoder, nullptr) < 0) {
        if (log) printf("[Video] FFmpeg: decoder open failed (%s, %s)\n", decoder->name, path);
        return false;
    }
    const AVCodecParameters* par = ff.format->streams[stream]->codecpar;
    // The layout from the stream header is kept for NothingDecodedFrom, which needs it to read
    // H.264 packets. Other codecs get an empty one, so nothing from an earlier file lingers.
    ff.h264 = par->codec_id == AV_CODEC_ID_H264
                  ? H264LayoutOf(par->extradata, static_cast<size_t>(std::max(0, par->extradata_size)))
                  : H264Layout{};
    return true;
}

// Whether the packet surely holds a picture no other is decoded from, so a
// reader that will not take it need not even send it: any picture of an
// intra-only codec, an H.264 picture whose units all say so. Other codecs
// (and H.264 when unsure) leave it to the decoder to pass over.
bool NothingDecodedFrom(const FFmpegDecoder& ff, const AVPacket& packet) {
    const AVCodecDescriptor* d = avcodec_descriptor_get(ff.codec->codec_id);
    if (d && (d->props & AV_CODEC_PROP_INTRA_ONLY)) return true;
    // A key picture is one that others build on, so it is ruled out before its units are looked
    // at.
    if (ff.codec->codec_id != AV_CODEC_ID_H264 || (packet.flags & AV_PKT_FLAG_KEY)) return false;
    // New parameter sets ride on the packet's side data: the decoder must see them.
    if (av_packet_get_side_data(&packet, AV_PKT_DATA_NEW_EXTRADATA, nullptr)) return false;
    return H264PacketIsUnreferenced(ff.h264, packet.data, static_cast<size_t>(packet.size));
}

// A rate such as 30000/1001 becomes about 29.97. A zero or negative part means the rate is unknown
// and gives the default, so the result can be divided by.
float GuessFrameRate(FFmpegDecoder& ff) {
    const AVRational r = av_guess_frame_rate(ff.format, ff.format->streams[ff.videoStream], nullptr);
    return r.num >= 1 && r.den >= 1 ? static_cast<float>(static_cast<double>(r.num) / r.den) : kDefaultVideoFps;
}

}  // namespace

FFmpegDecoder::~FFmpegDecoder() { FreeFFmpegDecoder(*this); }

// Works on a half-opened or already freed decoder, since the FFmpeg calls accept null, and leaves
// it ready for another open. sws_freeContext takes the pointer by value, so the scaler is cleared
// by hand; the other calls null their own pointers. The rate, last frame time and drop callback
// are left as they were.
void FreeFFmpegDecoder(FFmpegDecoder& ff) {
    sws_freeContext(ff.scaler);
    ff.scaler = nullptr;
    av_frame_free(&ff.frame);
    av_frame_free(&ff.incoming);
    av_packet_free(&ff.packet);
    avcodec_free_context(&ff.codec);
    avformat_close_input(&ff.format);
    ff.videoStream = -1;
    ff.drainStarted = false;
    ff.h264 = {};
}

// Has to run before avcodec_open2, which is when the threads are set up. The delay that frame
// threads add matters little when a file is read straight through.
void UseAnalysisThreads(AVCodecContext* codec) {
    codec->thread_count = 0;  // one per core
    codec->thread_type = FF_THREAD_FRAME | FF_THREAD_SLICE;
}

int OpenLocalMediaInput(AVFormatContext** format, const char* utf8Path) {
    // A FIFO or a device would hold the opening thread; a folder is no video.
    std::error_code ec;
    if (!utf8Path || !std::filesystem::is_regular_file(utf8Path, ec)) return AVERROR(ENOENT);
    AVDictionary* options = nullptr;
    // Keeps a playlist-like file from making FFmpeg open network or other addresses: only the file
    // protocol may be used, also for inputs the container refers to.
    av_dict_set(&options, "protocol_whitelist", "file", 0);
    // With the prefix, a file name that contains a colon is not taken for a protocol name.
    const std::string url = std::string("file:") + utf8Path;
    const int result = avformat_open_input(format, url.c_str(), nullptr, &options);
    // avformat_open_input leaves the options it did not use in the dictionary, so it is freed on
    // success and failure alike.
    av_dict_free(&options);
    return result;
}

// Reads the rate without opening a decoder. *fps is written only when true is returned, so the
// caller's value survives a failure, and the input is closed on each path once it was opened.
bool ReadPictureFrameRate(const char* utf8Path, double* fps) {
    AVFormatContext* format = nullptr;
    if (OpenLocalMediaInput(&format, utf8Path) < 0) return false;
    bool ok = avformat_find_stream_info(format, nullptr) >= 0;
    const int stream = ok ? av_find_best_stream(format, AVMEDIA_TYPE_VIDEO, -1, -1, nullptr, 0) : -1;
    if (stream >= 0) {
        const AVRational r = av_guess_frame_rate(format, format->streams[stream], nullptr);
        ok = r.num >= 1 && r.den >= 1;
        if (ok) *fps = static_cast<double>(r.num) / r.den;
    } else {
        ok = false;
    }
    avformat_close_input(&format);
    return ok;
}

// Both sides shrink by the same factor, taken from the longer one, so the shape is kept apart from
// rounding down. If the cap were 1000, 4000 x 2000 would get a factor of 0.25 and become 1000 x
// 500. Smaller pictures are not enlarged.
void CapVideoDisplaySize(int* width, int* height) {
    if (*width <= kMaxVideoDisplaySide && *height <= kMaxVideoDisplaySide) return;
    const float factor = static_cast<float>(kMaxVideoDisplaySide) / static_cast<float>(std::max(*width, *height));
    *width = static_cast<int>(static_cast<float>(*width) * factor);
    *height = static_cast<int>(static_cast<float>(*height) * factor);
}

bool OpenVideoMediaFoundation(VideoPlayer&, VideoPlayback&, const char*) { return false; }

bool OpenVideoFFmpeg(VideoPlayer& player, VideoPlayback& state, const char* utf8Path) {
    FFmpegDecoder& ff = state.ff;
    FreeFFmpegDecoder(ff);
    if (!OpenFFmpegStream(ff, utf8Path, false)) return false;
    ff.useFFmpeg = true;
    const AVStream* stream = ff.format->streams[ff.videoStream];
    int width = stream->codecpar->width;
    int height = stream->codecpar->height;
    if (width < 1 || height < 1) {
        printf("[Video] FFmpeg: bad dimensions (%s)\n", utf8Path);
        return false;
    }
    player.sourceWidth = width;
    player.sourceHeight = height;
    CapVideoDisplaySize(&width, &height);
    player.frameWidth = width;
    player.frameHeight = height;
    ff.fps = GuessFrameRate(ff);
    player.fps = ff.fps;
    double duration = 0.0;
    // The stream's own length counts in its time base: 900000 ticks of 1/90000 s are 10 s. The
    // container's length, in AV_TIME_BASE units, is used only when the stream gives none.
    if (stream->duration >= 1)
        duration = static_cast<double>(stream->duration) * av_q2d(stream->time_base);
    else if (ff.format->duration >= 1)
        duration = static_cast<double>(ff.format->duration) / AV_TIME_BASE;
    if (static_cast<float>(duration) <= 0.0f) {
        printf("[Video] FFmpeg: zero/unknown duration (%s)\n", utf8Path);
        return false;
    }
    player.duration = duration;
    ff.firstFrame.assign(static_cast<size_t>(width) * height * 4, 0);
    state.uploadPending = true;
    player.frameTexture = nullptr;
    player.loaded = true;
    player.refStrip = true;
    // Stands for no picture shown yet, until the first decoded frame supplies its time.
    player.position = -1.0;
    double t = 0.0;
    if (!DecodeNextFFmpegFrame(ff, &t)) {
        printf("[Video] FFmpeg: first frame decode failed (%s)\n", utf8Path);
        return false;
    }
    player.position = t;
    // The buffer was sized for the capped width and height at four bytes a pixel, which are the
    // sizes passed here. pendingFrame gets its own copy, so firstFrame remains for later use.
    if (ConvertFFmpegFrame(ff, width, height, ff.firstFrame.data())) state.pendingFrame = ff.firstFrame;
    printf("[Video] loaded via FFmpeg (%s) %dx%d %.2ffps %.2fs (%s)\n", ff.codec->codec->name, width, height,
           static_cast<double>(player.fps), player.duration, utf8Path);
    return true;
}

// Decodes nothing yet and touches no player: the caller pulls the frames itself, beginning with
// the first.
bool OpenVideoFFmpegForAnalysis(VideoPlayback& state, const char* utf8Path) {
    FFmpegDecoder& ff = state.ff;
    FreeFFmpegDecoder(ff);
    if (!OpenFFmpegStream(ff, utf8Path, true)) return false;
    ff.useFFmpeg = true;
    ff.fps = GuessFrameRate(ff);
    // Frames without a timestamp are timed from this value, and freeing the decoder does not reset
    // it, so a reused one would carry on from the previous file's last time.
    ff.lastFrameTime = 0.0;
    ff.drainStarted = false;
    return true;
}

namespace {
// One counter per thread needs no lock, and a caller can compare it before and after its own work
// without seeing seeks made elsewhere.
thread_local uint64_t g_seeksOnThisThread = 0;
}  // namespace

uint64_t FFmpegSeeksOnThisThread() { return g_seeksOnThisThread; }

// Lands on a key frame at or before the time, since decoding can only begin there; the caller
// decodes on to the exact picture. In a 1/90000 time base, 2 s becomes tick 180000.
void SeekFFmpegDecoder(FFmpegDecoder& ff, float seconds) {
    if (!ff.format || !ff.codec) return;
    ++g_seeksOnThisThread;
    const AVRational base = ff.format->streams[ff.videoStream]->time_base;
    const auto target = static_cast<int64_t>(static_cast<double>(seconds) / av_q2d(base));
    av_seek_frame(ff.format, ff.videoStream, target, AVSEEK_FLAG_BACKWARD);
    // Throws out pictures still held from the old position and ends draining, after which the
    // codec takes packets again. drainStarted is cleared with it so the end of the file can be
    // drained anew.
    avcodec_flush_buffers(ff.codec);
    ff.drainStarted = false;
}

bool DecodeNextFFmpegFrame(FFmpegDecoder& ff, double* seconds) {
    if (!ff.format || !ff.codec || !ff.frame || !ff.incoming || !ff.packet) return false;
    bool got = false;
    // Each turn asks for a picture first and feeds one packet only if the codec wants more. The
    // limit stops a long run of packets that yield no picture from holding the caller
    // indefinitely.
    for (int turn = 0; turn < kMaxDecodeTurns && !got; ++turn) {
        const int received = avcodec_receive_frame(ff.codec, ff.incoming);
        if (received == 0) {
            got = true;
            break;
        }
        if (received != AVERROR(EAGAIN)) return false;
        if (av_read_frame(ff.format, ff.packet) < 0) {
            // At the end of the file the codec may still hold delayed pictures. One null packet
            // makes it hand them out over the next turns; it is sent once, and a second end of
            // file means there is nothing left.
            if (ff.drainStarted) return false;
            avcodec_send_packet(ff.codec, nullptr);
            ff.drainStarted = true;
            continue;
        }
        if (ff.packet->stream_index == ff.videoStream) {
            const bool drop = ff.mayDropPicture && ff.mayDropPicture(*ff.packet, ff.mayDropUser);
            if (drop && NothingDecodedFrom(ff, *ff.packet)) {
                av_packet_unref(ff.packet);
                continue;
            }
            // Set anew for each packet while a callback is present, overriding
            // SkipUnreferencedFrames. Without a callback the earlier setting stands.
            if (ff.mayDropPicture) ff.codec->skip_frame = drop ? AVDISCARD_NONREF : AVDISCARD_DEFAULT;
            avcodec_send_packet(ff.codec, ff.packet);
        }
        av_packet_unref(ff.packet);
    }
    if (!got) return false;
    // The current frame is replaced only once a new one has arrived, so after a failed decode the
    // last picture can still be converted.
    av_frame_unref(ff.frame);
    av_frame_move_ref(ff.frame, ff.incoming);
    // When neither stamp exists, the time is the previous frame's plus one frame: at 25 fps, 1.00
    // s is followed by 1.04 s.
    int64_t stamp = ff.frame->best_effort_timestamp;
    if (stamp == AV_NOPTS_VALUE) stamp = ff.frame->pts;
    double t;
    if (stamp != AV_NOPTS_VALUE)
        t = static_cast<double>(stamp) * av_q2d(ff.format->streams[ff.videoStream]->time_base);
    else
        t = ff.lastFrameTime + (ff.fps > 0.0f ? 1.0 / ff.fps : kFallbackFrameStep);
    ff.lastFrameTime = t;
    *seconds = t;
    return true;
}

// The scaler is reused while sizes and pixel format stay the same and rebuilt when they change,
// even in mid-stream. rgba must hold width * height * 4 bytes, as rows are packed without padding:
// 1920 pixels take 7680 bytes.
bool ScaleFrameToRgba(SwsContext*& scaler, const AVFrame* f, int width, int height, uint8_t* rgba) {
    scaler = sws_getCachedContext(scaler, f->width, f->height, static_cast<AVPixelFormat>(f->format), width, height,
                                  AV_PIX_FMT_RGBA, SWS_BILINEAR, nullptr, nullptr, nullptr);
    if (!scaler) return false;
    uint8_t* planes[4] = {rgba, nullptr, nullptr, nullptr};
    const int strides[4] = {width * 4, 0, 0, 0};
    sws_scale(scaler, f->data, f->linesize, 0, f->height, planes, strides);
    return true;
}

bool ConvertFFmpegFrame(FFmpegDecoder& ff, int width, int height, uint8_t* rgba) {
    if (!ff.frame || ff.frame->width <= 0 || ff.frame->height <= 0 || width <= 0 || height <= 0)
        return false;
    return ScaleFrameToRgba(ff.scaler, ff.frame, width, height, rgba);
}

// Only looks in the index already loaded, so the read position does not move. Returns -1 when no
// entry is known at or before the time; negative times are treated as 0.
double FFmpegKeyFrameAtOrBefore(FFmpegDecoder& ff, double seconds) {
    if (!ff.format || ff.videoStream < 0) return -1.0;
    AVStream* stream = ff.format->streams[ff.videoStream];
    const double base = av_q2d(stream->time_base);
    if (!(base > 0.0)) return -1.0;
    const auto target = static_cast<int64_t>(std::max(0.0, seconds) / base);
    const AVIndexEntry* key = avformat_index_get_entry_from_timestamp(stream, target, AVSEEK_FLAG_BACKWARD);
    // The index holds decode times, a few frames before the shown ones where
    // B-frames come between: near enough to choose between seeking and decoding on.
    return key ? std::max(0.0, static_cast<double>(key->timestamp) * base) : -1.0;
}

void FFDecodeBackend::Seek(float seconds) { SeekFFmpegDecoder(owner->ff, seconds); }
double FFDecodeBackend::KeyFrameAtOrBefore(double seconds) { return FFmpegKeyFrameAtOrBefore(owner->ff, seconds); }
// Lasts until changed again, but has no lasting effect while a drop callback is set, as
// DecodeNextFFmpegFrame then chooses per packet.
void FFDecodeBackend::SkipUnreferencedFrames(bool skip) {
    if (owner->ff.codec) owner->ff.codec->skip_frame = skip ? AVDISCARD_NONREF : AVDISCARD_DEFAULT;
}
bool FFDecodeBackend::DecodeNext(double* seconds) { return DecodeNextFFmpegFrame(owner->ff, seconds); }
bool FFDecodeBackend::CopyFrame(uint8_t* rgba) { return ConvertFFmpegFrame(owner->ff, width, height, rgba); }

void MFDecodeBackend::Seek(float) {}
bool MFDecodeBackend::DecodeNext(double*) { return false; }
bool MFDecodeBackend::CopyFrame(uint8_t*) { return false; }
