/*
 * Keeps a picture's texture in step with a graphics device that can be replaced at run time. Each
 * device change raises a generation number, and a texture whose number differs is forgotten rather
 * than released. A frame to show waits in pendingFrame with uploadPending set, and
 * UploadLatestFrame consumes both. Around a device rebuild, ReleaseDeviceResources comes before
 * SetVideoDevice and RestoreDeviceResources after it. The device record has no lock.
 */
#include "video/VideoTextures.h"

#include <cstdio>

#include "video/ReferenceAudio.h"
#include "video/VideoPlayback.h"
#include "video/VideoPlayer.h"

namespace {

struct VideoDeviceRecord {
    void* device = nullptr;
    uint32_t generation = 0;
};
VideoDeviceRecord gDevice;

size_t FrameBytes(const VideoPlayer& player) {
    if (player.frameWidth <= 0 || player.frameHeight <= 0) return 0;
    // Widening before the multiplication avoids int overflow; 1920 x 1080 gives 8,294,400 bytes.
    return static_cast<size_t>(player.frameWidth) * static_cast<size_t>(player.frameHeight) * 4;
}

// Swapping with an empty vector gives the memory back, where clear() would keep the capacity.
void FreeBuffer(std::vector<uint8_t>& buffer) { std::vector<uint8_t>().swap(buffer); }

}  // namespace

bool HoldsFrame(const VideoPlayer& player, const std::vector<uint8_t>& frame) {
    const size_t bytes = FrameBytes(player);
    return bytes > 0 && frame.size() >= bytes;
}

VideoTextureHooks& GetVideoTextureHooks() {
    static VideoTextureHooks hooks;
    return hooks;
}

void SetVideoDevice(void* device) {
    gDevice.device = device;
    ++gDevice.generation;
}

void* CurrentVideoDevice() { return gDevice.device; }
uint32_t VideoDeviceGeneration() { return gDevice.generation; }

void ReleaseFrameTextures(VideoPlayer& player, VideoPlayback& p) {
    player.frameTexture = nullptr;
    if (!p.texture) return;
    // A texture of an earlier device died with it; its name may belong to
    // another texture on the new one.
    VideoTextureHooks& hooks = GetVideoTextureHooks();
    if (p.textureGeneration == gDevice.generation && hooks.release) hooks.release(p.texture);
    p.texture = nullptr;
}

bool CreateFrameTextures(VideoPlayer& player, VideoPlayback& p) {
    ReleaseFrameTextures(player, p);
    VideoTextureHooks& hooks = GetVideoTextureHooks();
    if (FrameBytes(player) == 0 || !hooks.create) return false;
    p.texture = hooks.create(player.frameWidth, player.frameHeight);
    if (!p.texture) {
        printf("[Video] texture %dx%d could not be made\n", player.frameWidth, player.frameHeight);
        return false;
    }
    p.textureWidth = player.frameWidth;
    p.textureHeight = player.frameHeight;
    return true;
}

void UploadFrameToTexture(VideoPlayer& player, VideoPlayback& p, const uint8_t* rgba) {
    VideoTextureHooks& hooks = GetVideoTextureHooks();
    if (!p.texture || !rgba || !hooks.update) return;
    // A failed upload keeps the texture's previous picture.
    hooks.update(p.texture, rgba, p.textureWidth, p.textureHeight);
}

void UploadLatestFrame(VideoPlayer& player, VideoPlayback& p) {
    if (!p.uploadPending) return;
    p.uploadPending = false;
    // This must precede the generation update below. Afterwards a stale handle would look current,
    // and CreateFrameTextures would pass it to the release hook.
    if (p.textureGeneration != gDevice.generation) {
        player.frameTexture = nullptr;
        p.texture = nullptr;
    }
    if (gDevice.device) p.device = gDevice.device;
    p.textureGeneration = gDevice.generation;
    if (!p.device) return;
    if (CreateFrameTextures(player, p)) {
        player.frameTexture = p.texture;
        // The update hook is told only the dimensions, so a shorter buffer would be read past its
        // end. Without a whole frame the new texture keeps its initial content.
        if (HoldsFrame(player, p.pendingFrame)) UploadFrameToTexture(player, p, p.pendingFrame.data());
    } else {
        ReleaseFrameTextures(player, p);
    }
    FreeBuffer(p.pendingFrame);
}

void CheckVideoDeviceGeneration(VideoPlayer& player, VideoPlayback& p) {
    // An upload already queued needs no help here, since UploadLatestFrame checks the generation
    // itself.
    if (p.uploadPending || p.textureGeneration == gDevice.generation) return;
    ReleaseFrameTextures(player, p);
    // Copied, not moved: the upload frees pendingFrame, while shownFrame must survive for the next
    // device change.
    if (HoldsFrame(player, p.shownFrame)) p.pendingFrame = p.shownFrame;
    p.lastSeekTarget = -1.0f;
    p.decode.refresh.store(true);
    p.uploadPending = true;
    UploadLatestFrame(player, p);
}

bool VideoPlayer::PrepareFrame() {
    if (!loaded || !playback) return false;
    VideoPlayback& p = *playback;
    CheckVideoDeviceGeneration(*this, p);
    UploadLatestFrame(*this, p);
    // Right after a load nothing is collected yet: the previous picture's sound stops.
    PublishReferenceAudio(p.collected);
    return frameTexture != nullptr;
}

void VideoPlayer::ReleaseDeviceResources() {
    frameTexture = nullptr;
    if (!playback) return;
    VideoPlayback& p = *playback;
    if (!p.uploadPending) {
        // A frame already waiting takes precedence over the one shown.
        if (p.pendingFrame.empty() && HoldsFrame(*this, p.shownFrame)) p.pendingFrame = p.shownFrame;
        p.lastSeekTarget = -1.0f;
        p.decode.refresh.store(true);
        p.uploadPending = true;
    }
    // The release hook runs only while the generation still matches, so this has to happen before
    // the new device is set.
    ReleaseFrameTextures(*this, p);
}

void VideoPlayer::RestoreDeviceResources() {
    if (!playback) return;
    // After ReleaseDeviceResources an upload is pending, so this returns at once and the next call
    // makes the texture. Without that earlier call, this one does the work.
    CheckVideoDeviceGeneration(*this, *playback);
    UploadLatestFrame(*this, *playback);
}
