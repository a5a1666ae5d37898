/*
 * Decodes a video's audio track to 16-bit stereo on a worker thread and adds it to the output
 * buffers at the picture's position. StartReferenceAudio launches the thread, LoadReferenceAudio
 * tries the disk cache before FFmpeg, and the finished result waits in VideoPlayback until
 * CollectReferenceAudio joins the thread and publishes it. MixReferenceAudio then reads the
 * published soundtrack. The two sides share atomics: the soundtrack pointer, the gain, the picture
 * start and the peaks. A new load can start only after the previous one has been collected.
 */
#include "video/ReferenceAudio.h"

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
#include <libavutil/channel_layout.h>
#include <libswresample/swresample.h>
}

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <new>
#include <string>

#include "core/ThreadGuards.h"
#include "platform/LargePages.h"
#include "video/ReferenceAudioCache.h"
#include "video/VideoDecode.h"
#include "video/VideoPlayback.h"
#include "video/VideoPlayer.h"

namespace {

constexpr uint64_t kMaxReservedSeconds = 3600;
constexpr size_t kShrinkSlackSamples = 2 * kReferenceAudioRate * 2;  // two seconds of stereo

// MixReferenceAudio takes its own reference from this pointer, so a soundtrack replaced during a
// mix stays alive until that mix returns.
std::atomic<std::shared_ptr<VideoRefAudio>> gPublished;
std::atomic<float> gReferenceGain{1.0f};
// The loudest sample the mix added since the meter last took it (audio thread writes).
std::atomic<float> gReferencePeakLeft{0.0f}, gReferencePeakRight{0.0f};

// A separate load and store are enough with one writing thread: if TakeReferenceAudioPeaks comes
// between them, the louder value is simply kept for the next take.
void RaisePeak(std::atomic<float>& peak, float value) {
    if (value > peak.load(std::memory_order_relaxed)) peak.store(value, std::memory_order_relaxed);
}
std::atomic<float> gPictureStart{0.0f};  // the player's start, for the audio thread

// The FFmpeg objects of one soundtrack read, freed together.
struct SoundtrackDecoder {
    AVFormatContext* format = nullptr;
    AVCodecContext* codec = nullptr;
    SwrContext* resampler = nullptr;
    AVPacket* packet = nullptr;
    AVFrame* frame = nullptr;
    int stream = -1;
    // The members start null and these calls accept null, so a decoder that was only partly opened
    // can be destroyed too. The codec and resampler go before the input they were set up from.
    ~SoundtrackDecoder() {
        av_frame_free(&frame);
        av_packet_free(&packet);
        swr_free(&resampler);
        avcodec_free_context(&codec);
        avformat_close_input(&format);
    }
};

// On false, whatever was already opened stays in d for its destructor to free. The two -1
// arguments let FFmpeg pick the audio stream itself.
bool OpenSoundtrack(SoundtrackDecoder& d, const char* path) {
    if (OpenLocalMediaInput(&d.format, path) < 0 || avformat_find_stream_info(d.format, nullptr) < 0) return false;
    const AVCodec* decoder = nullptr;
    d.stream = av_find_best_stream(d.format, AVMEDIA_TYPE_AUDIO, -1, -1, &decoder, 0);
    if (d.stream < 0 || !decoder) return false;
    d.codec = avcodec_alloc_context3(decoder);
    if (!d.codec || avcodec_parameters_to_context(d.codec, d.format->streams[d.stream]->codecpar) < 0) return false;
    UseAnalysisThreads(d.codec);
    if (avcodec_open2(d.codec, decoder, nullptr) < 0) return false;
    AVChannelLayout stereo = AV_CHANNEL_LAYOUT_STEREO;
    if (swr_alloc_set_opts2(&d.resampler, &stereo, AV_SAMPLE_FMT_S16, kReferenceAudioRate, &d.codec->ch_layout,
                            d.codec->sample_fmt, d.codec->sample_rate, 0, nullptr) < 0 ||
        swr_init(d.resampler) < 0)
        return false;
    return true;
}

// Progress from the input position, else from the packet's time.
float EstimateProgress(const SoundtrackDecoder& d, int64_t totalBytes, double duration) {
    if (d.format->pb && totalBytes > 0) {
        // Seeking by 0 from the current position moves nothing and returns the byte offset
        // reached.
        const int64_t at = avio_seek(d.format->pb, 0, SEEK_CUR);
        if (at >= 1) return static_cast<float>(static_cast<double>(at) / static_cast<double>(totalBytes));
    }
    if (duration > 0.0 && d.packet->pts != AV_NOPTS_VALUE) {
        // A pts of 480000 in a 1/48000 time base is 10 s; with a duration of 40 s that gives 0.25.
        // The final -1 means unknown, and the caller then leaves the last progress value standing.
        const double v = static_cast<double>(d.packet->pts) * av_q2d(d.format->streams[d.stream]->time_base) / duration;
        if (v > 0.0) return static_cast<float>(v);
    }
    return -1.0f;
}

// Converts every frame the decoder holds; false when the 60 minutes are full.
// A block is converted into a small reused buffer and appended, so the long
// vector is written once rather than zero-filled first.
bool ConvertFrames(SoundtrackDecoder& d, std::vector<int16_t>& block, std::vector<int16_t>& samples) {
    while (avcodec_receive_frame(d.codec, d.frame) == 0) {
        // This is an upper bound that includes samples the resampler still holds, so the block may
        // be larger than what swr_convert returns. The block only grows, which spares an
        // allocation per frame.
        const int n = swr_get_out_samples(d.resampler, d.frame->nb_samples);
        if (n < 1) continue;
        if (block.size() < static_cast<size_t>(n) * 2) block.resize(static_cast<size_t>(n) * 2);
        uint8_t* out = reinterpret_cast<uint8_t*>(block.data());
        const int converted = swr_convert(d.resampler, &out, n, const_cast<const uint8_t**>(d.frame->extended_data),
                                          d.frame->nb_samples);
        // A failed conversion returns a negative count; clamping it to 0 appends nothing instead
        // of forming a reversed range.
        samples.insert(samples.end(), block.begin(), block.begin() + std::max(converted, 0) * 2);
        // The limit is one byte below 60 minutes (3600 x 48000 x 4 = 691200000), so reaching
        // exactly 60 minutes already counts as full. The block that crosses it is kept whole.
        if (samples.size() * sizeof(int16_t) > kReferenceAudioMaxBytes) return false;
    }
    return true;
}

}  // namespace

std::shared_ptr<VideoRefAudio> LoadReferenceAudio(const char* utf8Path, bool* capped,
                                                  const std::atomic<bool>* cancel, std::atomic<float>* progress) {
    *capped = false;
    if (cancel && cancel->load()) return nullptr;
    const std::string path = utf8Path ? utf8Path : "";
    ReferenceAudioKey key;
    // Without a key the soundtrack is still decoded, but the cache is neither read nor written.
    const bool keyed = MakeReferenceAudioKey(path, &key);
    if (keyed) {
        auto cached = std::make_shared<VideoRefAudio>();
        int rate = 0;
        bool flag = false;
        // A cached file at another rate is passed over and the video decoded again, because the
        // mix assumes kReferenceAudioRate.
        if (ReadReferenceAudioCache(key, cached->samples, &rate, &flag, cancel, progress) &&
            rate == kReferenceAudioRate) {
            cached->frames = cached->samples.size() / 2;
            *capped = flag;
            printf("[Video] reference audio: %.1fs from cache (%s)\n",
                   static_cast<double>(cached->frames) / kReferenceAudioRate, path.c_str());
            return cached;
        }
        // A cancelled cache read returns false just like a miss, so without this check a cancel
        // would go on to open the file.
        if (cancel && cancel->load()) return nullptr;
    }

    SoundtrackDecoder d;
    if (!OpenSoundtrack(d, path.c_str())) return nullptr;
    d.packet = av_packet_alloc();
    d.frame = av_frame_alloc();
    if (!d.packet || !d.frame) return nullptr;
    const int64_t totalBytes = d.format->pb ? avio_size(d.format->pb) : -1;
    const double duration =
        d.format->duration >= 1 ? static_cast<double>(d.format->duration) / AV_TIME_BASE : 0.0;
    std::shared_ptr<VideoRefAudio> audio;
    bool cancelled = false;
    try {
        audio = std::make_shared<VideoRefAudio>();
        std::vector<int16_t>& samples = audio->samples;
        std::vector<int16_t> block;
        if (duration > 0.0) {
            // The fraction is cut off, hence the extra second below: 10.5 s reserves 11 s, or
            // 1056000 samples. The minimum keeps an overlong container duration from reserving
            // more than 3601 s.
            const uint64_t seconds = std::min<uint64_t>(kMaxReservedSeconds, static_cast<uint64_t>(duration));
            samples.reserve((seconds + 1) * kReferenceAudioRate * 2);
            AdviseLargePages(samples.data(), samples.capacity() * sizeof(int16_t));
        }
        // Packets of all streams are counted, starting at 1, so the first progress update comes at
        // packet 256.
        for (uint64_t packets = 1; av_read_frame(d.format, d.packet) >= 0; ++packets) {
            if (cancel && cancel->load()) {
                av_packet_unref(d.packet);
                cancelled = true;
                break;
            }
            if (progress && packets % kReferenceAudioProgressPackets == 0) {
                const float value = EstimateProgress(d, totalBytes, duration);
                // Held below 1 while decoding, since the input position can reach the end before
                // the result is ready.
                if (value >= 0.0f) progress->store(std::min(0.99f, value));
            }
            // A packet the decoder refuses is skipped and reading goes on, so damage costs that
            // packet's sound rather than the whole soundtrack.
            if (d.packet->stream_index != d.stream || avcodec_send_packet(d.codec, d.packet) < 0) {
                av_packet_unref(d.packet);
                continue;
            }
            const bool room = ConvertFrames(d, block, samples);
            av_packet_unref(d.packet);
            if (!room) {
                printf("[Video] reference audio capped at 60 min (%s)\n", path.c_str());
                *capped = true;
                break;
            }
        }
        // The reserve holds a second more than the container's duration; trimming
        // that would copy the whole soundtrack, so only a larger slack is given back.
        if (samples.capacity() - samples.size() > kShrinkSlackSamples) samples.shrink_to_fit();
    } catch (const std::bad_alloc&) {
        printf("[Video] reference audio: out of memory - loading without it (%s)\n", path.c_str());
        *capped = false;
        return nullptr;
    }
    // A partial soundtrack must stop here: further down it would be written to the cache and later
    // read back as complete.
    if (cancelled) {
        printf("[Video] reference audio: load cancelled (%s)\n", path.c_str());
        return nullptr;
    }
    audio->frames = audio->samples.size() / 2;
    if (audio->frames == 0) return nullptr;
    printf("[Video] reference audio: %.1fs stereo 48kHz (%s)\n",
           static_cast<double>(audio->frames) / kReferenceAudioRate, path.c_str());
    // The capped flag is stored as well, so that a later load from the cache reports the cut
    // again.
    if (keyed) WriteReferenceAudioCache(key, audio->samples.data(), audio->frames, kReferenceAudioRate, *capped);
    return audio;
}

void ReferenceAudioThreadMain(VideoPlayback& state) {
    bool capped = false;
    std::shared_ptr<VideoRefAudio> result;
    RunThreadGuarded("video reference audio",
                     [&] { result = LoadReferenceAudio(state.path.c_str(), &capped, &state.refCancel, &state.refProgress); });
    state.refResult = std::move(result);
    state.refResultCapped = capped;
    // Stored last: the result fields are plain members, and CollectReferenceAudio reads them only
    // after it has seen this state.
    state.refState.store(ReferenceAudioFinished);
}

std::shared_ptr<VideoRefAudio> PublishedReferenceAudio() { return gPublished.load(); }
void PublishReferenceAudio(std::shared_ptr<VideoRefAudio> audio) { gPublished.store(std::move(audio)); }

// Does nothing while a load is running or waiting to be collected, or once a soundtrack is held.
// Requiring Idle also means the old thread has been joined; assigning over a joinable std::thread
// would end the program. After a load that gave no soundtrack, another start is allowed.
void VideoPlayer::StartReferenceAudio() {
    if (!loaded || !playback) return;
    VideoPlayback& p = *playback;
    if (p.collected || p.refState.load() != ReferenceAudioIdle || p.path.empty()) return;
    p.refCancel.store(false);
    p.refProgress.store(0.0f);
    // Set before the thread exists, otherwise a quick load could store Finished first and have it
    // overwritten by Reading. The thread refers to p, so the playback must outlive it.
    p.refState.store(ReferenceAudioReading);
    p.refThread = std::thread([&p] { ReferenceAudioThreadMain(p); });
}

// Meant to be called repeatedly: it returns false at once until the thread has finished, and true
// only when there is a soundtrack to hear.
bool VideoPlayer::CollectReferenceAudio(bool* limited) {
    if (limited) *limited = false;
    if (!playback || playback->refState.load() != ReferenceAudioFinished) return false;
    VideoPlayback& p = *playback;
    if (p.refThread.joinable()) p.refThread.join();
    p.refState.store(ReferenceAudioIdle);
    // A cancel can arrive after the load has succeeded; the result is dropped then too, and what
    // was published before stays in place.
    if (p.refCancel.load()) {
        p.refResult.reset();
        return false;
    }
    p.collected = std::move(p.refResult);
    refCapped = p.refResultCapped;
    if (limited) *limited = refCapped;
    // An empty result is published as well, which stops any earlier soundtrack from being mixed.
    PublishReferenceAudio(p.collected);
    return p.collected != nullptr;
}

float VideoPlayer::ReferenceAudioProgress() const {
    if (!playback || playback->refState.load() != ReferenceAudioReading) return -1.0f;
    return playback->refProgress.load();
}

void SetReferenceAudioGain(float gain) { gReferenceGain.store(gain); }

// Both copies are set together: changing player.startTime alone would leave the audio thread on
// the old start.
void SetPictureStart(VideoPlayer& player, float start) {
    player.startTime = start;
    gPictureStart.store(start);
}

float PictureStartForAudio() { return gPictureStart.load(); }

// Adds to what the buffers already hold, interpolating linearly between neighbouring frames. At
// 44100 Hz output each step is about 1.088 source frames; position 100.25 takes three quarters of
// frame 100 and one quarter of frame 101. Pointer and gain are loaded once, so one call uses the
// same values throughout.
void MixReferenceAudio(float* left, float* right, int frames, double videoSeconds, int sampleRate) {
    const std::shared_ptr<VideoRefAudio> audio = gPublished.load();
    const float gain = gReferenceGain.load();
    // Interpolation needs two frames. The negated comparison also turns away a gain that is not a
    // number.
    if (!audio || audio->frames <= 1 || sampleRate <= 0 || !(gain > kReferenceAudioSilentGain)) return;
    const int16_t* s = audio->samples.data();
    const auto count = static_cast<int64_t>(audio->frames);
    double pos = videoSeconds * kReferenceAudioRate;
    const double step = static_cast<double>(kReferenceAudioRate) / sampleRate;
    const float scale = gain / 32768.0f;
    float peakLeft = 0.0f, peakRight = 0.0f;
    for (int i = 0; i < frames; ++i, pos += step) {
        const auto k = static_cast<int64_t>(pos);
        // The last frame has no successor to interpolate with: with 48000 frames, 47998 is the
        // highest k used. Skipped outputs still advance pos, so the rest stay in time.
        if (k < 0 || k + 1 >= count) continue;
        const auto f = static_cast<float>(pos - static_cast<double>(k));
        const float l0 = s[2 * k], l1 = s[2 * k + 2];
        const float r0 = s[2 * k + 1], r1 = s[2 * k + 3];
        const float l = (l0 + (l1 - l0) * f) * scale, r = (r0 + (r1 - r0) * f) * scale;
        left[i] += l;
        right[i] += r;
        peakLeft = std::max(peakLeft, std::fabs(l));
        peakRight = std::max(peakRight, std::fabs(r));
    }
    // Raised once per call from local maxima, which keeps atomic access out of the sample loop.
    // The peaks include the gain.
    RaisePeak(gReferencePeakLeft, peakLeft);
    RaisePeak(gReferencePeakRight, peakRight);
}

// Exchanging reads and resets in one step, so a peak raised meanwhile is either returned now or
// left for the next call. The two sides are taken separately and may come from different mixes.
void TakeReferenceAudioPeaks(float* left, float* right) {
    *left = gReferencePeakLeft.exchange(0.0f, std::memory_order_relaxed);
    *right = gReferencePeakRight.exchange(0.0f, std::memory_order_relaxed);
}
