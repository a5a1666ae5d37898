// The player's clock and its decode thread. Frames move from the decode
// thread to the interface by swapping whole buffers under a short lock.
#include <algorithm>
#include <chrono>
#include <cmath>

#include "core/ThreadGuards.h"
#include "video/PictureOutput.h"
#include "video/VideoPlayback.h"
#include "video/VideoPlayer.h"
#include "video/VideoTextures.h"

namespace {

// A play loop never sleeps longer than this while a frame is not yet due.
constexpr double kMaxFrameWaitSeconds = 0.05;
// A frame this close to the playhead is due.
constexpr double kFrameDueSeconds = 0.002;
// Further than this the decoder seeks instead of decoding through, where
// the file gives no key-frame index to do better.
constexpr double kResyncSeconds = 5.0;
constexpr int kMaxDecodesPerPlayLoop = 256;
// While playing, a frame more than this many frames behind the playhead is
// never shown.
constexpr double kMaxShownLateFrames = 3.0;
// A seek to catch up aims this many decodes past the playhead, at most the
// limit below.
constexpr double kCatchUpLeadDecodes = 2.0;
constexpr double kMaxCatchUpLeadSeconds = 1.0;
constexpr double kDecodeCostSmoothing = 0.2;
// The picture says it drops frames for this long after the last one.
constexpr double kDroppingNoticeSeconds = 1.0;
// Forward decoding shows a preview at most this often.
constexpr double kPreviewIntervalSeconds = 1.0 / 30.0;
// A paused seek closer than this many frames to the last one is the same frame.
constexpr float kSameFrameFraction = 0.501f;
constexpr double kPublishedEpsilon = 1e-6;

double PlayheadAt(const VideoDecodeState& s, double startTime, float startPosition) {
    return std::min(static_cast<double>(s.duration), s.clock() - startTime + startPosition);
}

void ConsumeReset(VideoDecodeState& s) {
    if (!s.reset.exchange(false)) return;
    s.haveFrame = s.positioned = false;
    s.currentTime = -1.0;
    s.skipping = false;  // the analysis that moved the decoder decoded every frame
}

// Frames far behind the playhead are never shown: the decoder may pass over
// those nothing is decoded from and reach the playhead sooner.
void SkipUnreferenced(VideoDecodeState& s, bool skip) {
    if (s.skipping == skip) return;
    std::lock_guard<std::mutex> lock(*s.backendMutex);
    s.backend->SkipUnreferencedFrames(skip);
    s.skipping = skip;
}

bool DecodeNextLocked(VideoDecodeState& s, double* t) {
    std::lock_guard<std::mutex> lock(*s.backendMutex);
    return s.backend->DecodeNext(t);
}

// Whether the request this work serves is over.
bool Superseded(VideoDecodeState& s, uint32_t generation) {
    std::lock_guard<std::mutex> lock(s.requestMutex);
    return s.stop || s.generation != generation;
}

bool UsablePlayback(const VideoPlayer& player) { return player.loaded && player.playback && !PictureOutputActive(); }

// Behind the playhead by more than a GOP, a seek lands nearer than decoding
// on from `from` gets: to the playhead and a lead of the next decodes, so a
// decoder slower than the picture still lands on frames it shows in time.
// Without a key-frame index only a lag past the resync limit seeks. Skipped
// frames count as dropped.
void CatchUpBySeeking(VideoDecodeState& s, double from, double playhead) {
    const double lead = std::min(kMaxCatchUpLeadSeconds, kCatchUpLeadDecodes * s.decodeSeconds);
    double target = std::min(playhead + lead, static_cast<double>(s.duration));
    double key = -1.0;
    {
        std::lock_guard<std::mutex> lock(*s.backendMutex);
        key = s.backend->KeyFrameAtOrBefore(target);
    }
    if (key >= 0.0 ? key <= from + 1.0 / s.fps : playhead - from <= kResyncSeconds) return;
    if (key < 0.0) target = playhead;
    const double landing = key >= 0.0 ? key : target;
    s.droppedFrames.fetch_add(static_cast<uint64_t>(std::max(1.0, std::round((landing - from) * s.fps))));
    SeekDecodeState(s, static_cast<float>(target));
}

}  // namespace

double DecodeClockNow() {
    return std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch()).count();
}

void PublishDecodedFrame(VideoDecodeState& s) {
    if (!s.haveFrame) return;
    {
        std::lock_guard<std::mutex> lock(*s.backendMutex);
        if (!s.backend->CopyFrame(s.backBuffer.data())) return;
    }
    {
        std::lock_guard<std::mutex> lock(s.frontMutex);
        s.backBuffer.swap(s.frontBuffer);
        s.frontTime = static_cast<float>(s.currentTime);
        ++s.frameGeneration;
    }
    s.lastPublished = s.currentTime;
    s.lastPublishClock = s.clock();
}

void SeekDecodeState(VideoDecodeState& s, float seconds) {
    {
        std::lock_guard<std::mutex> lock(*s.backendMutex);
        s.backend->Seek(seconds);
    }
    s.haveFrame = false;
    s.positioned = true;
    s.currentTime = -1.0;
}

double DecodePlayLoop(VideoDecodeState& s, uint32_t generation, double startTime, float startPosition) {
    ConsumeReset(s);
    const double frame = 1.0 / s.fps;
    const double due = static_cast<double>(startPosition) - 0.5 * frame;  // frames before the start never show
    const bool newPlay = s.playedGeneration != generation;
    s.playedGeneration = generation;
    double playhead = PlayheadAt(s, startTime, startPosition);
    // A new start before the decoded frame goes back; later, a decoder that
    // a catch-up seek put ahead stays there until its frame is due.
    if (!s.positioned || (newPlay && s.currentTime >= 0.0 && s.currentTime - frame > playhead))
        SeekDecodeState(s, static_cast<float>(playhead));
    else if (s.currentTime >= 0.0 && s.currentTime + frame <= playhead)
        CatchUpBySeeking(s, s.currentTime, playhead);
    for (int n = 0; n < kMaxDecodesPerPlayLoop; ++n) {
        playhead = PlayheadAt(s, startTime, startPosition);
        const double u = s.currentTime;
        if (u >= 0.0 && u + frame > playhead) {
            if (u - playhead > kFrameDueSeconds) return std::min(kMaxFrameWaitSeconds, u - playhead);
            if (u >= due && std::fabs(s.lastPublished - u) > kPublishedEpsilon && s.haveFrame) PublishDecodedFrame(s);
        }
        const double before = s.clock();
        double t = 0.0;
        if (!DecodeNextLocked(s, &t)) {
            PublishDecodedFrame(s);
            std::lock_guard<std::mutex> lock(s.requestMutex);
            if (s.generation == generation) s.playing = false;
            return 0.0;
        }
        s.decodeSeconds += kDecodeCostSmoothing * ((s.clock() - before) - s.decodeSeconds);
        s.currentTime = t;
        s.haveFrame = true;
        if (Superseded(s, generation)) return 0.0;
        playhead = PlayheadAt(s, startTime, startPosition);
        const bool farBehind = t >= due && playhead - t >= kMaxShownLateFrames * frame;
        SkipUnreferenced(s, farBehind);
        if (t < due || t + frame > playhead) continue;  // before the start, or not over yet: the top shows it
        // Late. A frame a little late shows while nothing newer has for a
        // frame's time; later ones are decoded on without being shown.
        if (!farBehind) {
            if (s.clock() - s.lastPublishClock >= frame) PublishDecodedFrame(s);
            continue;
        }
        s.droppedFrames.fetch_add(1);
        CatchUpBySeeking(s, t, playhead);
    }
    return 0.0;
}

void DecodeSeekTo(VideoDecodeState& s, float target, uint32_t generation) {
    ConsumeReset(s);
    SkipUnreferenced(s, false);  // a still picture shows the very frame asked for
    const double half = 0.5 / s.fps;
    double x = target;
    if (s.haveFrame && std::fabs(s.currentTime - x) < half) {
        const bool refresh = s.refresh.exchange(false);
        if (refresh || std::fabs(s.lastPublished - s.currentTime) > kPublishedEpsilon) PublishDecodedFrame(s);
        return;
    }
    if (!(s.haveFrame && x > s.currentTime && x - s.currentTime < kResyncSeconds))
        SeekDecodeState(s, static_cast<float>(x));
    double lastPreview = s.clock();
    for (;;) {
        double t = 0.0;
        if (!DecodeNextLocked(s, &t)) {
            PublishDecodedFrame(s);
            return;
        }
        s.currentTime = t;
        s.haveFrame = true;
        {
            std::lock_guard<std::mutex> lock(s.requestMutex);
            if (s.stop || s.generation != generation) return;
            const double p = s.pendingSeek;
            if (p >= 0.0 && t <= p + half && p - t < kResyncSeconds) {
                x = p;
                s.pendingSeek = -1.0f;
            }
        }
        if (t + half >= x) {
            PublishDecodedFrame(s);
            return;
        }
        const double now = s.clock();
        if (t > s.lastPublished + half && now - lastPreview >= kPreviewIntervalSeconds) {
            PublishDecodedFrame(s);
            lastPreview = now;
        }
    }
}

void DecodeThreadMain(VideoDecodeState& s) {
    std::unique_lock<std::mutex> lock(s.requestMutex);
    while (!s.stop) {
        if (s.playing) {
            const uint32_t generation = s.generation;
            const double startTime = s.startTime;
            const float startPosition = s.startPosition;
            lock.unlock();
            const double wait = DecodePlayLoop(s, generation, startTime, startPosition);
            lock.lock();
            if (wait > 0.0 && !s.stop && s.generation == generation)
                s.requestSignal.wait_until(lock, std::chrono::steady_clock::now() + std::chrono::duration<double>(wait));
        } else if (s.pendingSeek >= 0.0f) {
            const float target = s.pendingSeek;
            const uint32_t generation = s.generation;
            s.pendingSeek = -1.0f;
            lock.unlock();
            DecodeSeekTo(s, target, generation);
            lock.lock();
        } else {
            s.requestSignal.wait(lock);
        }
    }
}

void StopDecodeThread(VideoDecodeState& s) {
    if (!s.thread.joinable()) return;
    {
        std::lock_guard<std::mutex> lock(s.requestMutex);
        s.stop = true;
    }
    s.requestSignal.notify_all();
    s.thread.join();
}

float DecodeClock(VideoDecodeState& s) {
    if (!s.playing) return -1.0f;
    return static_cast<float>(PlayheadAt(s, s.startTime, s.startPosition));
}

void TakeNewestFrame(VideoPlayer& player, VideoPlayback& p) {
    VideoDecodeState& s = p.decode;
    const uint64_t dropped = s.droppedFrames.load();
    if (dropped != p.droppedSeen) {
        p.droppedSeen = dropped;
        p.droppingUntil = s.clock() + kDroppingNoticeSeconds;
    }
    float time;
    {
        std::lock_guard<std::mutex> lock(s.frontMutex);
        if (s.frameGeneration == p.takenGeneration) return;
        p.takenGeneration = s.frameGeneration;
        s.frontBuffer.swap(p.shownFrame);
        if (s.frontBuffer.size() != p.shownFrame.size()) s.frontBuffer.resize(p.shownFrame.size());
        time = s.frontTime;
    }
    if (p.texture && HoldsFrame(player, p.shownFrame)) UploadFrameToTexture(player, p, p.shownFrame.data());
    player.position = time;
}

DecodeBackendFactory& GetDecodeBackendFactory() {
    static DecodeBackendFactory factory;
    return factory;
}

bool VideoPlayer::DroppingFrames() const {
    return playing && playback && playback->decode.clock() < playback->droppingUntil;
}

void VideoPlayer::StartDecoder(VideoPlayback& p) {
    VideoDecodeState& s = p.decode;
    if (s.thread.joinable() || frameWidth <= 0 || frameHeight <= 0) return;
    if (GetDecodeBackendFactory())
        p.backend = GetDecodeBackendFactory()(&p, frameWidth, frameHeight);
    else if (p.ff.useFFmpeg)
        p.backend = std::make_unique<FFDecodeBackend>(&p, frameWidth, frameHeight);
    else
        p.backend = std::make_unique<MFDecodeBackend>(&p, frameWidth, frameHeight);
    const size_t bytes = static_cast<size_t>(frameWidth) * static_cast<size_t>(frameHeight) * 4;
    p.shownFrame.assign(bytes, 0);
    s.backBuffer.assign(bytes, 0);
    s.frontBuffer.assign(bytes, 0);
    s.backend = p.backend.get();
    s.backendMutex = &p.backendMutex;
    s.fps = fps > 0.0 ? static_cast<float>(fps) : kDefaultVideoFps;
    s.duration = static_cast<float>(duration);
    s.currentTime = s.lastPublished = position;
    s.haveFrame = s.positioned = position >= 0.0;
    s.stop = s.playing = false;
    s.pendingSeek = -1.0f;
    s.thread = std::thread([&s] { RunThreadGuarded("video decode", [&s] { DecodeThreadMain(s); }); });
}

void VideoPlayer::Play() {
    if (!UsablePlayback(*this)) return;
    VideoPlayback& p = *playback;
    RestoreDeviceResources();  // a texture of a device that has gone is made again first
    StartDecoder(p);
    const float start = p.lastSeekTarget >= 0.0f ? p.lastSeekTarget : static_cast<float>(std::max(0.0, position));
    playing = true;
    VideoDecodeState& s = p.decode;
    {
        std::lock_guard<std::mutex> lock(s.requestMutex);
        s.startPosition = start;
        s.playing = true;
        s.startTime = s.clock();
        ++s.generation;
        s.pendingSeek = -1.0f;
    }
    s.requestSignal.notify_all();
}

void VideoPlayer::Pause() {
    if (!loaded || !playback || !playing) return;
    VideoPlayback& p = *playback;
    playing = false;
    VideoDecodeState& s = p.decode;
    bool wake = false;
    {
        std::lock_guard<std::mutex> lock(s.requestMutex);
        if (s.playing) {
            ++s.generation;
            s.playing = false;
            wake = true;
        }
    }
    if (wake) s.requestSignal.notify_all();
    p.lastSeekTarget = -1.0f;
}

void VideoPlayer::Seek(float timelineSeconds) {
    if (!UsablePlayback(*this)) return;
    VideoPlayback& p = *playback;
    RestoreDeviceResources();  // a texture of a device that has gone is made again first
    const float t = std::clamp(timelineSeconds - startTime, 0.0f, std::max(0.0f, static_cast<float>(duration)));
    if (!playing && p.lastSeekTarget >= 0.0f && fps > 0.0 &&
        std::fabs(t - p.lastSeekTarget) * static_cast<float>(fps) < kSameFrameFraction) {
        TakeNewestFrame(*this, p);
        return;
    }
    p.lastSeekTarget = t;
    StartDecoder(p);
    VideoDecodeState& s = p.decode;
    {
        std::lock_guard<std::mutex> lock(s.requestMutex);
        if (!s.playing) {
            s.pendingSeek = t;
        } else {
            s.startPosition = t;
            s.startTime = s.clock();
            ++s.generation;
        }
    }
    s.requestSignal.notify_all();
    TakeNewestFrame(*this, p);
}

float VideoPlayer::CurrentTime() {
    const float shown = static_cast<float>(position) + startTime;
    if (!UsablePlayback(*this)) return shown;
    VideoPlayback& p = *playback;
    RestoreDeviceResources();  // a texture of a device that has gone is made again first
    TakeNewestFrame(*this, p);
    const float now = static_cast<float>(position) + startTime;
    if (!playing) return now;
    VideoDecodeState& s = p.decode;
    std::lock_guard<std::mutex> lock(s.requestMutex);
    if (!s.playing) {
        playing = false;
        p.lastSeekTarget = -1.0f;
        return now;
    }
    return DecodeClock(s) + startTime;
}
