#pragma once
// The picture's texture on the interface's graphics device: made after a
// load, filled with each new frame, and made again after the device changes.
// The device itself lives above this layer: the app installs the hooks that
// make, fill and free a texture. Interface thread only.
#include <cstdint>
#include <functional>
#include <vector>

struct VideoPlayer;
struct VideoPlayback;

struct VideoTextureHooks {
    // An RGBA texture of that size without mip levels, opaque black; null
    // when the device refuses it.
    std::function<void*(int width, int height)> create;
    // Replaces its pixels with width x height RGBA rows, top to bottom.
    std::function<bool(void* texture, const uint8_t* rgba, int width, int height)> update;
    std::function<void(void* texture)> release;
};
VideoTextureHooks& GetVideoTextureHooks();

// The device new textures are made on; every call raises the device
// generation, so textures of the previous device are made again.
void SetVideoDevice(void* device);
void* CurrentVideoDevice();
uint32_t VideoDeviceGeneration();

// Makes the texture anew at the player's size; false when it cannot.
bool CreateFrameTextures(VideoPlayer& player, VideoPlayback& state);
// The pending upload: a new texture holding the pending frame.
void UploadLatestFrame(VideoPlayer& player, VideoPlayback& state);
// A texture of an older device is forgotten and made again from the frame shown.
void CheckVideoDeviceGeneration(VideoPlayer& player, VideoPlayback& state);
// True when frame holds a whole picture of the player's size.
bool HoldsFrame(const VideoPlayer& player, const std::vector<uint8_t>& frame);
void UploadFrameToTexture(VideoPlayer& player, VideoPlayback& state, const uint8_t* rgba);
// Frees the texture (forgets it when its device is gone) and clears the player's view of it.
void ReleaseFrameTextures(VideoPlayer& player, VideoPlayback& state);
