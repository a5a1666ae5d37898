// Opening a picture on the "video load" thread into a staging player, and
// closing one.
#include <algorithm>
#include <cstdio>
#include <memory>

#include "video/ReferenceAudio.h"
#include "video/VideoDecode.h"
#include "video/VideoPlayback.h"
#include "video/VideoPlayer.h"
#include "video/VideoTextures.h"

namespace {

// The file is open; the rest of a load is quick.
constexpr float kOpenedProgress = 0.06f;

// Keeps the higher of the old and new value, so a bar at 0.5 stays there when 0.06 comes in. The
// load and the store are separate steps, so this holds only with one writer at a time.
void RaiseLoadProgress(float value) {
    std::atomic<float>& progress = GetVideoLoadThread().progress;
    progress.store(std::max(progress.load(), value));
}

}  // namespace

bool IsVideoLoadCancelled() { return GetVideoLoadThread().cancel.load(); }
float VideoLoadProgress() { return GetVideoLoadThread().progress.load(); }

bool LoadVideo(VideoPlayer& player, const std::string& path) {
    UnloadVideo(player);
    // Stored directly, since RaiseLoadProgress could not bring the last load's 1.0 back down.
    GetVideoLoadThread().progress.store(0.0f);
    if (!player.device) {
        printf("[Video] load failed: no GPU device (%s)\n", path.c_str());
        return false;
    }
    player.playback = std::make_unique<VideoPlayback>();
    VideoPlayback& p = *player.playback;
    p.path = path;
    p.device = player.device;
    if (!OpenVideoMediaFoundation(player, p, path.c_str())) {
        // Whatever the system decoder left goes before FFmpeg tries.
        p.uploadPending = false;
        // Swapping with an empty temporary gives the memory back; clear() would keep the capacity.
        std::vector<uint8_t>().swap(p.pendingFrame);
        player.loaded = false;
        if (!OpenVideoFFmpeg(player, p, path.c_str())) {
            UnloadVideo(player);
            return false;
        }
        // StartDecoder reads this flag to choose between the two back-ends, so it is set only once
        // FFmpeg has the file open.
        p.ff.useFFmpeg = true;
    }
    RaiseLoadProgress(kOpenedProgress);
    if (IsVideoLoadCancelled()) {
        printf("[Video] load cancelled (%s)\n", path.c_str());
        UnloadVideo(player);
        return false;
    }
    player.exists = true;
    player.currentPath = path;
    RaiseLoadProgress(1.0f);
    return true;
}

// Also works on a player with no playback: the fields are still reset. The device is not cleared
// here, as LoadVideo checks it right after this call.
void UnloadVideo(VideoPlayer& player) {
    player.refStrip = false;
    if (player.playback) {
        VideoPlayback& p = *player.playback;
        // Joined first, because the decode thread calls the back-end through a raw pointer.
        StopDecodeThread(p.decode);
        p.decode.backend = nullptr;
        p.backend.reset();
        if (p.refThread.joinable()) {
            // Raised before the join, which waits until the reader ends.
            p.refCancel.store(true);
            p.refThread.join();
        }
        p.refResult.reset();
        // The audio thread may still hold it; it frees it with its last reference.
        if (p.collected && PublishedReferenceAudio() == p.collected) PublishReferenceAudio(nullptr);
        p.collected.reset();
        FreeFFmpegDecoder(p.ff);
        ReleaseFrameTextures(player, p);
        player.playback.reset();
    }
    player.frameTexture = nullptr;
    player.loaded = false;
    // Negative means no frame yet: StartDecoder takes 0 or more as a decoder already positioned.
    player.position = -1.0;
    player.duration = 0.0;
    player.fps = 0.0;
    player.frameWidth = player.frameHeight = 0;
    player.sourceWidth = player.sourceHeight = 0;
    player.refCapped = false;
    player.decodeFailed = false;
    player.playing = false;
    player.currentPath.clear();
}
