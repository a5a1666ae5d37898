#pragma once
// Picture textures kept in memory, for tests without a graphics context:
// each is its RGBA pixels, and the counts tell how often each hook ran. The
// textures live until Remove, so a player dropped without unloading leaks nothing.
#include <cstdint>
#include <memory>
#include <vector>

#include "video/VideoTextures.h"

namespace fakevideo {

struct Texture {
    int width = 0, height = 0;
    std::vector<uint8_t> rgba;
    bool released = false;
};

struct Device {
    std::vector<std::unique_ptr<Texture>> textures;
    int created = 0, updated = 0, released = 0;
};

inline Device& GetDevice() {
    static Device device;
    return device;
}

// Makes the in-memory device the picture's.
inline void Install() {
    GetDevice() = Device{};
    VideoTextureHooks& hooks = GetVideoTextureHooks();
    hooks.create = [](int width, int height) -> void* {
        Device& d = GetDevice();
        ++d.created;
        auto t = std::make_unique<Texture>();
        t->width = width;
        t->height = height;
        t->rgba.assign(static_cast<size_t>(width) * height * 4, 0);
        for (size_t i = 3; i < t->rgba.size(); i += 4) t->rgba[i] = 255;
        d.textures.push_back(std::move(t));
        return d.textures.back().get();
    };
    hooks.update = [](void* texture, const uint8_t* rgba, int width, int height) {
        ++GetDevice().updated;
        auto* t = static_cast<Texture*>(texture);
        if (t->released || t->width != width || t->height != height) return false;
        t->rgba.assign(rgba, rgba + t->rgba.size());
        return true;
    };
    hooks.release = [](void* texture) {
        ++GetDevice().released;
        static_cast<Texture*>(texture)->released = true;
    };
    SetVideoDevice(&GetDevice());
}

inline void Remove() {
    GetVideoTextureHooks() = VideoTextureHooks{};
    SetVideoDevice(nullptr);
    GetDevice() = Device{};
}

inline const Texture& Of(void* texture) { return *static_cast<const Texture*>(texture); }

}  // namespace fakevideo
