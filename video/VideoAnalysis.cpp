#include "video/VideoAnalysis.h"

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
#include <libavutil/dict.h>
#include <libavutil/pixdesc.h>
#include <libswscale/swscale.h>
}

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <condition_variable>
#include <cstring>
#include <functional>
#include <iterator>
#include <memory>
#include <mutex>
#include <set>
#include <system_error>
#include <thread>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include "core/Timecode.h"
#include "core/VectorClones.h"
#include "video/VideoDecode.h"
#include "video/VideoPlayback.h"
#include "video/VideoPlayer.h"

namespace {

constexpr double kRateMatch = 0.005;          // a measured rate this near a known one is that rate
constexpr double kExactRate = 1e-6;           // a normalised rate must be the measured one
constexpr double kOverlapEpsilon = 1e-9;
constexpr int kMaxSeekDecodes = 2000;         // frames decoded after a seek to reach its target
constexpr double kFallbackHalfFrame = 0.02;   // seconds, when the rate is unknown
constexpr float kLumaRed = 0.2126f, kLumaGreen = 0.7152f, kLumaBlue = 0.0722f;
constexpr int kAnalysisKnownRates[] = {24, 25, 30, 48, 50, 60, 120};

using CellWeights = std::vector<std::vector<std::pair<int, float>>>;

// Limited-range luma (16..235) stretched to full range, as the grey
// conversion does; full-range luma stays.
constexpr float kLimitedLumaFloor = 16.0f;
constexpr float kLimitedLumaSpan = 219.0f;

// The 8-bit luma of a planar or semi-planar YUV frame is its first plane as
// it stands: no conversion is needed to read it.
bool LumaIsItsOwnPlane(const AVPixFmtDescriptor* d) {
    constexpr uint64_t kOther = AV_PIX_FMT_FLAG_RGB | AV_PIX_FMT_FLAG_PAL | AV_PIX_FMT_FLAG_BITSTREAM |
                                AV_PIX_FMT_FLAG_HWACCEL | AV_PIX_FMT_FLAG_BE;
    return d && !(d->flags & kOther) && d->nb_components >= 3 && d->comp[0].plane == 0 && d->comp[0].step == 1 &&
           d->comp[0].depth == 8 && d->comp[0].offset == 0 && d->comp[0].shift == 0 && d->comp[1].plane != 0;
}

bool FullRangeLuma(const AVFrame* f) {
    switch (f->format) {
    case AV_PIX_FMT_YUVJ420P:
    case AV_PIX_FMT_YUVJ422P:
    case AV_PIX_FMT_YUVJ444P:
    case AV_PIX_FMT_YUVJ440P:
    case AV_PIX_FMT_YUVJ411P:
        return true;
    default:
        return f->color_range == AVCOL_RANGE_JPEG;
    }
}

// A cell's average luma, rounded to the nearest step.
uint8_t CellValue(float sum) {
    const float v = std::min(255.0f, sum + 0.5f);
    return static_cast<uint8_t>(std::max(0, static_cast<int>(v)));
}

// Pass one of the cell averaging: one source row onto the 32 columns.
template <typename LumaAt> void FoldRowOntoColumns(const CellWeights& columns, LumaAt lumaAt, float* out) {
    for (int c = 0; c < kFingerprintColumns; ++c) {
        float sum = 0.0f;
        for (const auto& [x, w] : columns[c]) sum += w * lumaAt(x);
        out[c] = sum;
    }
}

// Pass two of the cell averaging: the folded rows onto the 18 cell rows.
void FoldRowsIntoCells(const std::vector<float>& folded, const CellWeights& rows, uint8_t cells[kFingerprintCells]) {
    for (int r = 0; r < kFingerprintRows; ++r) {
        for (int c = 0; c < kFingerprintColumns; ++c) {
            float sum = 0.0f;
            for (const auto& [y, w] : rows[r]) sum += w * folded[static_cast<size_t>(y) * kFingerprintColumns + c];
            cells[r * kFingerprintColumns + c] = CellValue(sum);
        }
    }
}

using Floats8 = float __attribute__((vector_size(32)));

// One row of 8-bit luma as floats, limited range stretched to full. Sixteen
// samples a step: SSE2 widens bytes to floats far faster than scalar code.
void LumaRowToFloat(const uint8_t* row, int width, bool full, float* out) {
    const float scale = full ? 1.0f : 255.0f / kLimitedLumaSpan;
    const float offset = full ? 0.0f : kLimitedLumaFloor;
    int x = 0;
#if defined(__SSE2__)
    const __m128i zero = _mm_setzero_si128();
    const __m128 vScale = _mm_set1_ps(scale), vOffset = _mm_set1_ps(offset);
    const __m128 low = _mm_setzero_ps(), high = _mm_set1_ps(255.0f);
    for (; x + 16 <= width; x += 16) {
        const __m128i bytes = _mm_loadu_si128(reinterpret_cast<const __m128i*>(row + x));
        const __m128i words[2] = {_mm_unpacklo_epi8(bytes, zero), _mm_unpackhi_epi8(bytes, zero)};
        for (int h = 0; h < 2; ++h) {
            const __m128i ints[2] = {_mm_unpacklo_epi16(words[h], zero), _mm_unpackhi_epi16(words[h], zero)};
            for (int q = 0; q < 2; ++q) {
                __m128 v = _mm_mul_ps(_mm_sub_ps(_mm_cvtepi32_ps(ints[q]), vOffset), vScale);
                v = _mm_min_ps(_mm_max_ps(v, low), high);
                _mm_storeu_ps(out + x + h * 8 + q * 4, v);
            }
        }
    }
#endif
    for (; x < width; ++x) out[x] = std::clamp((static_cast<float>(row[x]) - offset) * scale, 0.0f, 255.0f);
}

TL_VECTOR_CLONES("avx2", "default")
void AddWeightedRow(const float* in, float weight, int width, float* out) {
    int x = 0;
    for (; x + 8 <= width; x += 8) {
        Floats8 a, b;
        std::memcpy(&a, in + x, sizeof a);
        std::memcpy(&b, out + x, sizeof b);
        b += weight * a;
        std::memcpy(out + x, &b, sizeof b);
    }
    for (; x < width; ++x) out[x] += weight * in[x];
}

// The cells of a luma plane. Rows are folded first: each source row is added
// whole into the one or two cell rows it covers, eight samples at a time, so a
// 1080p frame costs far less than its decode.
struct LumaPlaneCells {
    int width = 0, height = 0;
    CellWeights columns;
    std::vector<std::vector<std::pair<int, float>>> rowTargets;  // per source row: (cell row, weight)
    std::vector<float> luma, cellRows;

    void Compute(const AVFrame* f, uint8_t cells[kFingerprintCells]) {
        if (f->width != width || f->height != height) {
            width = f->width;
            height = f->height;
            columns = AreaResampleWeights(width, kFingerprintColumns);
            rowTargets.assign(static_cast<size_t>(height), {});
            const CellWeights rows = AreaResampleWeights(height, kFingerprintRows);
            for (int r = 0; r < kFingerprintRows; ++r)
                for (const auto& [y, w] : rows[r]) rowTargets[static_cast<size_t>(y)].emplace_back(r, w);
            luma.assign(static_cast<size_t>(width), 0.0f);
            cellRows.assign(static_cast<size_t>(width) * kFingerprintRows, 0.0f);
        }
        std::fill(cellRows.begin(), cellRows.end(), 0.0f);
        const bool full = FullRangeLuma(f);
        for (int y = 0; y < height; ++y) {
            const uint8_t* row = f->data[0] + static_cast<ptrdiff_t>(y) * f->linesize[0];
            LumaRowToFloat(row, width, full, luma.data());
            for (const auto& [r, w] : rowTargets[static_cast<size_t>(y)])
                AddWeightedRow(luma.data(), w, width, &cellRows[static_cast<size_t>(r) * width]);
        }
        for (int r = 0; r < kFingerprintRows; ++r) {
            const float* folded = &cellRows[static_cast<size_t>(r) * width];
            for (int c = 0; c < kFingerprintColumns; ++c) {
                float sum = 0.0f;
                for (const auto& [x, w] : columns[c]) sum += w * folded[x];
                cells[r * kFingerprintColumns + c] = CellValue(sum);
            }
        }
    }
};

// The pictures a trace takes: for each wanted time, the first picture at or
// after it less half a frame. A picture may be dropped undecoded when no
// wanted time falls between the latest picture known before it and it:
// whatever pictures lie between those two, it is then the first at or after
// none of them. Pictures without a time are always decoded.
struct TracePicturePlan {
    double interval = 0.0, half = 0.0;
    int64_t wanted = 0;    // wanted times: k x interval for k below this
    double base = 0.0;     // seconds per stamp
    std::set<int64_t> seen;  // presentation stamps of the pictures met so far

    // Whether some wanted time's threshold lies in (before, at].
    bool WantedBetween(double before, double at) const {
        const int64_t lo = std::max<int64_t>(0, static_cast<int64_t>(std::floor((before + half) / interval)) - 1);
        const int64_t hi = std::min<int64_t>(wanted - 1, static_cast<int64_t>(std::floor((at + half) / interval)) + 1);
        for (int64_t k = lo; k <= hi; ++k) {
            // The same sums the trace compares a picture's time with.
            const double target = static_cast<double>(k) * interval;
            if (!(before >= target - half) && at >= target - half) return true;
        }
        return false;
    }

    static bool MayDrop(const AVPacket& packet, void* user) {
        TracePicturePlan& plan = *static_cast<TracePicturePlan*>(user);
        if (packet.pts == AV_NOPTS_VALUE) return false;
        const auto [it, added] = plan.seen.insert(packet.pts);
        if (!added || it == plan.seen.begin()) return false;
        const double at = static_cast<double>(packet.pts) * plan.base;
        const double before = static_cast<double>(*std::prev(it)) * plan.base;
        return !plan.WantedBetween(before, at);
    }
};

// The normalised ratio when it is exactly the measured rate, else the file's own.
void ChooseFrameRate(int64_t num, int64_t den, VideoFileInfo& info) {
    info.fpsNumerator = num;
    info.fpsDenominator = den;
    if (num <= 0 || den <= 0) return;
    const double measured = static_cast<double>(num) / static_cast<double>(den);
    const std::pair<int64_t, int64_t> r = NormaliseFrameRate(measured);
    if (std::fabs(static_cast<double>(r.first) / static_cast<double>(r.second) - measured) < kExactRate) {
        info.fpsNumerator = r.first;
        info.fpsDenominator = r.second;
    }
}

const char* TimecodeEntry(const AVFormatContext* format, int videoStream) {
    const AVDictionaryEntry* e = av_dict_get(format->streams[videoStream]->metadata, "timecode", nullptr, 0);
    if (!e) e = av_dict_get(format->metadata, "timecode", nullptr, 0);
    for (unsigned i = 0; !e && i < format->nb_streams; ++i)
        e = av_dict_get(format->streams[i]->metadata, "timecode", nullptr, 0);
    return e ? e->value : nullptr;
}

// Threads that work out fingerprint cells beside the decoder.
constexpr int kFingerprintCellThreads = 3;
constexpr size_t kFingerprintFramesAhead = 12;
// The trace's scaling: pictures held for it at most, and its helper threads.
constexpr size_t kTracePicturesAhead = 6;
constexpr int kTraceScaleThreads = 2;

// Decoded frames worked on by helper threads while the next ones decode: on
// the decoding thread the work would hold the decoder's own threads idle for
// as long. Each frame is held by a reference of its own and handed back in
// decode order. When every slot is held, the calling thread works the oldest
// frame no helper has started rather than wait on the helpers; without
// helpers (none could start) it works each frame as it comes.
// Worker::Work(const AVFrame*, Result&) returns false when it failed.
template <typename Result, typename Worker>
class FrameWorkRing {
public:
    struct Slot {
        AVFrame* frame = nullptr;
        Result result;
        bool ok = false;  // referenced and worked
        bool done = false;
    };
    using MakeWorker = std::function<std::unique_ptr<Worker>()>;

    FrameWorkRing(size_t slots, int helpers, const MakeWorker& make) : ring_(slots), own_(make()) {
        for (int i = 0; i < helpers; ++i) {
            try {
                helpers_.emplace_back([this, worker = make()] { Help(*worker); });
            } catch (const std::system_error&) {
                break;  // the work is then done here
            }
        }
    }
    ~FrameWorkRing() {
        {
            std::lock_guard<std::mutex> lock(mutex_);
            stop_ = true;
        }
        work_.notify_all();
        for (std::thread& t : helpers_) t.join();
        for (Slot& s : ring_) av_frame_free(&s.frame);
    }
    FrameWorkRing(const FrameWorkRing&) = delete;
    FrameWorkRing& operator=(const FrameWorkRing&) = delete;

    // Takes a reference to f, its result set up by prepare(result), and hands
    // over the frames done before it. False when deliver said stop.
    template <typename Prepare, typename Deliver>
    bool Add(const AVFrame* f, const Prepare& prepare, Deliver& deliver) {
        if (!HandOver(deliver, ring_.size() - 1)) return false;
        Slot& slot = ring_[added_ % ring_.size()];
        if (!slot.frame) slot.frame = av_frame_alloc();
        const bool referenced = slot.frame && av_frame_ref(slot.frame, f) == 0;
        prepare(slot.result);
        {
            std::lock_guard<std::mutex> lock(mutex_);
            slot.ok = referenced;
            slot.done = false;
            ++added_;
        }
        work_.notify_one();
        return helpers_.empty() ? HandOver(deliver, 0) : true;
    }
    // Hands over every frame still held. False when deliver said stop.
    template <typename Deliver>
    bool Finish(Deliver& deliver) { return HandOver(deliver, 0); }

private:
    // Hands over the done frames in order, and more until at most `most`
    // are held: the oldest frame no helper started is worked here, the
    // calling thread waits only for a frame a helper is working.
    template <typename Deliver>
    bool HandOver(Deliver& deliver, size_t most) {
        for (;;) {
            Slot& head = ring_[delivered_ % ring_.size()];
            Slot* work = nullptr;
            {
                std::unique_lock<std::mutex> lock(mutex_);
                if (delivered_ == added_) return true;
                if (!head.done) {
                    if (added_ - delivered_ <= most) return true;
                    if (started_ < added_)
                        work = &ring_[started_++ % ring_.size()];
                    else
                        done_.wait(lock, [&] { return head.done; });
                }
            }
            if (work) {
                Work(*work, *own_);
                continue;
            }
            ++delivered_;
            av_frame_unref(head.frame);
            if (!deliver(head)) return false;
        }
    }
    void Work(Slot& slot, Worker& worker) {
        const bool ok = slot.ok && worker.Work(slot.frame, slot.result);
        {
            std::lock_guard<std::mutex> lock(mutex_);
            slot.ok = ok;
            slot.done = true;
        }
        done_.notify_all();
    }
    void Help(Worker& worker) {
        std::unique_lock<std::mutex> lock(mutex_);
        for (;;) {
            work_.wait(lock, [this] { return stop_ || started_ < added_; });
            if (stop_) return;
            Slot& slot = ring_[started_++ % ring_.size()];
            lock.unlock();
            Work(slot, worker);
            lock.lock();
        }
    }

    std::vector<Slot> ring_;
    std::unique_ptr<Worker> own_;  // the calling thread's
    std::vector<std::thread> helpers_;
    std::mutex mutex_;
    std::condition_variable work_, done_;
    size_t added_ = 0, started_ = 0, delivered_ = 0;
    bool stop_ = false;
};

// One frame's fingerprint cells.
struct FrameCells {
    double time = 0.0;
    uint8_t cells[kFingerprintCells] = {};
};

// A thread's means to work out cells: the luma plane's weights, or the grey
// conversion for other formats.
struct CellWorker {
    LumaPlaneCells lumaPlane;
    SwsContext* grey = nullptr;
    std::vector<uint8_t> picture;
    CellWorker() = default;
    CellWorker(const CellWorker&) = delete;
    CellWorker& operator=(const CellWorker&) = delete;
    ~CellWorker() { sws_freeContext(grey); }

    bool Work(const AVFrame* f, FrameCells& out) {
        if (LumaIsItsOwnPlane(av_pix_fmt_desc_get(static_cast<AVPixelFormat>(f->format)))) {
            // Most pictures: the cells straight from the luma plane, no full-size conversion.
            lumaPlane.Compute(f, out.cells);
            return true;
        }
        grey = sws_getCachedContext(grey, f->width, f->height, static_cast<AVPixelFormat>(f->format), f->width,
                                    f->height, AV_PIX_FMT_GRAY8, SWS_POINT, nullptr, nullptr, nullptr);
        if (!grey) return false;
        picture.resize(static_cast<size_t>(f->width) * static_cast<size_t>(f->height));
        uint8_t* planes[4] = {picture.data(), nullptr, nullptr, nullptr};
        const int strides[4] = {f->width, 0, 0, 0};
        sws_scale(grey, f->data, f->linesize, 0, f->height, planes, strides);
        ComputeFingerprintCells(picture.data(), f->width, f->height, f->width, 1, 0, 0, 0, out.cells);
        return true;
    }
};

// A picture the trace takes, scaled.
struct TracePicture {
    int64_t k = 0;
    double target = 0.0;
    std::vector<uint8_t> rgba;
};

// The trace's scaling of a picture to RGBA at its size, the same on every thread.
struct TraceScaleWorker {
    int width = 0, height = 0;
    SwsContext* scaler = nullptr;
    TraceScaleWorker(int w, int h) : width(w), height(h) {}
    TraceScaleWorker(const TraceScaleWorker&) = delete;
    TraceScaleWorker& operator=(const TraceScaleWorker&) = delete;
    ~TraceScaleWorker() { sws_freeContext(scaler); }

    bool Work(const AVFrame* f, TracePicture& out) {
        out.rgba.resize(static_cast<size_t>(width) * static_cast<size_t>(height) * 4);
        return ScaleFrameToRgba(scaler, f, width, height, out.rgba.data());
    }
};

// Private FFmpeg decoder for the whole fingerprint; false leaves the error set.
bool FingerprintWithFFmpeg(const char* path, const FingerprintFrameFn& onFrame,
                           const FingerprintProgressFn& onProgress, VideoFileInfo& info) {
    auto state = std::make_unique<VideoPlayback>();
    FFmpegDecoder& ff = state->ff;
    if (!OpenVideoFFmpegForAnalysis(*state, path)) {
        info.error = "this file can't be decoded";
        return false;
    }
    info.decoder = "FFmpeg";
    const AVStream* stream = ff.format->streams[ff.videoStream];
    const AVRational guessed = av_guess_frame_rate(ff.format, const_cast<AVStream*>(stream), nullptr);
    ChooseFrameRate(guessed.num, guessed.den > 0 ? guessed.den : 1, info);
    info.width = stream->codecpar->width;
    info.height = stream->codecpar->height;
    info.duration = ff.format->duration >= 1 ? static_cast<double>(ff.format->duration) / AV_TIME_BASE : 0.0;
    const AVCodecDescriptor* descriptor = avcodec_descriptor_get(stream->codecpar->codec_id);
    info.codec = descriptor ? descriptor->name : "";
    if (info.fpsNumerator > 0) {
        const double fps = static_cast<double>(info.fpsNumerator) / static_cast<double>(info.fpsDenominator);
        const int n = std::max(1, static_cast<int>(std::lround(fps)));
        bool drop = false;
        int64_t frame = 0;
        if (ParseTimecodeFrames(TimecodeEntry(ff.format, ff.videoStream), n, &frame, &drop))
            info.startTimecode = FormatTimecodeText(frame, n, drop);
    } else {
        info.error = "the frame rate can't be read";
        return false;
    }

    // The cells of a frame are worked out on helper threads while the next
    // frames decode: on one thread beside the decoder's they would hold it
    // back. Frames reach the visitor in order, here, as they always did.
    using CellsRing = FrameWorkRing<FrameCells, CellWorker>;
    CellsRing cells(kFingerprintFramesAhead, kFingerprintCellThreads, [] { return std::make_unique<CellWorker>(); });
    bool stopped = false;
    double t = 0.0;
    auto deliver = [&](const CellsRing::Slot& done) {
        if (!done.ok) {
            info.error = "can't convert the picture";
            return false;
        }
        if (!onFrame(done.result.time, done.result.cells)) {
            stopped = true;
            return false;
        }
        if (onProgress && info.duration > 0.0)
            onProgress(static_cast<float>(std::min(1.0, done.result.time / info.duration)));
        return true;
    };
    bool going = true;
    while (going && DecodeNextFFmpegFrame(ff, &t)) {
        const AVFrame* f = ff.frame;
        if (f->width <= 0 || f->height <= 0) continue;
        going = cells.Add(f, [t](FrameCells& c) { c.time = t; }, deliver);
    }
    if (going) cells.Finish(deliver);
    return info.error.empty() && !stopped;
}}  // namespace

std::pair<int64_t, int64_t> NormaliseFrameRate(double x) {
    for (int a : kAnalysisKnownRates) {
        if (std::fabs(x - a) < kRateMatch) return {a, 1};
        if (std::fabs(x - a * 1000.0 / 1001.0) < kRateMatch) return {static_cast<int64_t>(a) * 1000, 1001};
    }
    return {std::llround(x * 1000.0), 1000};
}

std::vector<std::vector<std::pair<int, float>>> AreaResampleWeights(int count, int n) {
    std::vector<std::vector<std::pair<int, float>>> weights(std::max(0, n));
    if (count < 1 || n < 1) return weights;
    const double a = static_cast<double>(count) / n;
    for (int i = 0; i < n; ++i) {
        const double lo = i * a, hi = (i + 1) * a;
        const int last = std::min(count, static_cast<int>(std::ceil(hi)));
        for (int j = static_cast<int>(std::floor(lo)); j < last; ++j) {
            const double overlap = std::min<double>(j + 1, hi) - std::max<double>(j, lo);
            if (overlap > kOverlapEpsilon) weights[i].emplace_back(j, static_cast<float>(overlap / a));
        }
    }
    return weights;
}

void ComputeFingerprintCells(const uint8_t* pixels, int width, int height, int rowStride, int bytesPerPixel,
                             int redOffset, int greenOffset, int blueOffset, uint8_t cells[kFingerprintCells]) {
    if (width < 1 || height < 1) {
        std::memset(cells, 0, kFingerprintCells);
        return;
    }
    const auto columns = AreaResampleWeights(width, kFingerprintColumns);
    const auto rows = AreaResampleWeights(height, kFingerprintRows);
    // Pass one: each source row folded onto the 32 columns.
    std::vector<float> folded(static_cast<size_t>(height) * kFingerprintColumns);
    std::vector<float> luma(static_cast<size_t>(width));
    for (int y = 0; y < height; ++y) {
        const uint8_t* row = pixels + static_cast<size_t>(y) * rowStride;
        for (int x = 0; x < width; ++x) {
            const uint8_t* p = row + static_cast<size_t>(x) * bytesPerPixel;
            luma[x] = kLumaRed * p[redOffset] + kLumaGreen * p[greenOffset] + kLumaBlue * p[blueOffset];
        }
        FoldRowOntoColumns(columns, [&](int x) { return luma[x]; }, &folded[static_cast<size_t>(y) * kFingerprintColumns]);
    }
    FoldRowsIntoCells(folded, rows, cells);
}

bool DecodeVideoForFingerprint(const char* utf8Path, const FingerprintFrameFn& onFrame,
                               const FingerprintProgressFn& onProgress, VideoFileInfo& info) {
    info = VideoFileInfo{};
    if (!utf8Path || !*utf8Path) {
        info.error = "no file";
        return false;
    }
    if (!onFrame) return false;
    // The system decoder's reader has no counterpart here: FFmpeg reads every file.
    return FingerprintWithFFmpeg(utf8Path, onFrame, onProgress, info);
}

uint32_t VideoPlayer::ExtractFrames(float rate, int maxWidth, ExtractFrameFn onFrame, void* user,
                                    ExtractProgressFn onProgress, void* progressUser) {
    if (!loaded || !playback || !onFrame) return 0;
    VideoPlayback& shared = *playback;
    const double interval = 1.0 / std::max(1.0f, rate);
    const auto n = static_cast<int64_t>(duration / interval);
    if (n < 1) return 0;
    int width = frameWidth, height = frameHeight;
    if (maxWidth > 0 && maxWidth < width) {
        height = static_cast<int>(static_cast<double>(height) / std::max(1, width) * maxWidth);
        width = maxWidth;
    }
    if (width < 1 || height < 1) return 0;
    // Only FFmpeg opens pictures here, so there is no system reader to sample.
    if (!shared.ff.useFFmpeg) return 0;

    auto own = std::make_unique<VideoPlayback>();
    const bool sharing = !OpenVideoFFmpegForAnalysis(*own, shared.path.c_str());
    if (sharing) {
        printf("[Video] extract: private decoder unavailable, sharing playback decoder\n");
        own.reset();
    }
    FFmpegDecoder& ff = sharing ? shared.ff : own->ff;
    const double half = fps > 0.0 ? 0.5 / fps : kFallbackHalfFrame;
    // The private decoder leaves out the pictures the trace will not take
    // and nothing else is decoded from.
    TracePicturePlan plan;
    if (!sharing) {
        plan.interval = interval;
        plan.half = half;
        plan.wanted = n;
        plan.base = av_q2d(ff.format->streams[ff.videoStream]->time_base);
        ff.mayDropPicture = TracePicturePlan::MayDrop;
        ff.mayDropUser = &plan;
    }
    uint32_t delivered = 0;
    // False when the picture could not be scaled or the progress says stop.
    auto deliver = [&](bool scaled, const TracePicture& p) {
        if (!scaled) return false;
        onFrame(static_cast<uint32_t>(p.k), static_cast<float>(p.target), p.rgba.data(), static_cast<uint32_t>(width),
                height, user);
        ++delivered;
        return !(onProgress && onProgress(static_cast<float>(p.k + 1) / static_cast<float>(n), progressUser) < 0.0f);
    };
    // The private decoder's pictures are scaled on helper threads while the
    // next ones decode, and reach onFrame here in order; the shared decoder's
    // are scaled here while its lock is held.
    using TraceRing = FrameWorkRing<TracePicture, TraceScaleWorker>;
    const auto deliverScaled = [&](const TraceRing::Slot& slot) { return deliver(slot.ok, slot.result); };
    std::unique_ptr<TraceRing> ahead;
    if (!sharing)
        ahead = std::make_unique<TraceRing>(kTracePicturesAhead, kTraceScaleThreads,
                                            [&] { return std::make_unique<TraceScaleWorker>(width, height); });
    TraceScaleWorker here(width, height);
    TracePicture picture;
    bool stopped = false;
    // The private decoder reads front to back and keeps the frame nearest each
    // target; it seeks only to a target more than a keyframe interval ahead,
    // where decoding forward would cost more than starting at a keyframe.
    double frameTime = -1.0;   // time of the frame the decoder holds
    double lastKey = -1.0;     // time of the latest keyframe seen
    double keySpacing = 0.0;   // widest keyframe interval seen
    bool positioned = false;
    for (int64_t k = 0; k < n; ++k) {
        std::unique_lock<std::mutex> lock(shared.backendMutex, std::defer_lock);
        if (sharing) {
            lock.lock();
            // Playback catching up may have left the decoder passing frames over.
            ff.codec->skip_frame = AVDISCARD_DEFAULT;
        }
        const double target = static_cast<double>(k) * interval;
        // The shared decoder is moved by playback between frames: it seeks every time.
        const bool farAhead = keySpacing > 0.0 && target - frameTime > keySpacing;
        if (sharing || !positioned || farAhead) {
            SeekFFmpegDecoder(ff, static_cast<float>(target));
            frameTime = -1.0;
            positioned = true;
        }
        bool reached = frameTime >= target - half;
        double t = 0.0;
        for (int i = 0; i < kMaxSeekDecodes && !reached; ++i) {
            if (!DecodeNextFFmpegFrame(ff, &t)) break;
            frameTime = t;
            if (ff.frame->key_frame) {
                if (lastKey >= 0.0 && t > lastKey) keySpacing = std::max(keySpacing, t - lastKey);
                lastKey = t;
            }
            reached = t >= target - half;
        }
        // A frame that cannot be had at its time is left out.
        const AVFrame* f = ff.frame;
        if (!reached || !f || f->width <= 0 || f->height <= 0) continue;
        if (ahead) {
            const auto setUp = [&](TracePicture& p) {
                p.k = k;
                p.target = target;
            };
            if (!ahead->Add(f, setUp, deliverScaled)) {
                stopped = true;
                break;
            }
            continue;
        }
        picture.k = k;
        picture.target = target;
        const bool scaled = here.Work(f, picture);
        if (lock.owns_lock()) lock.unlock();
        if (!deliver(scaled, picture)) break;
    }
    if (ahead && !stopped) ahead->Finish(deliverScaled);
    ahead.reset();
    ff.mayDropPicture = nullptr;
    // The decode thread must seek again before it shows anything.
    if (sharing) shared.decode.reset.store(true);
    return delivered;
}
