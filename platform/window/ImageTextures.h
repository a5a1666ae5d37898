#pragma once
// Image files as toolkit textures (OpenGL, interface thread). A texture is
// handed out as the toolkit's texture id and released by the same module.
#include <cstdint>
#include <string>

#include "platform/window/GraphicsDevice.h"

namespace PlatformWindow {

// Longest image path taken, in UTF-16 units: what a 260-unit buffer holds
// with its terminator.
inline constexpr int kMaxImagePathUnits = 259;

// The image file's texture, or null for a null or over-long path, no GL
// context or an image that does not decode. Width and height, in pixels,
// go to the outputs that are given.
void* LoadImageTexture(const char* path, float* width, float* height);
void ReleaseImageTexture(void* texture);

inline constexpr const char* kLogoFileName = "tessaloom_logo_2026_6.png";
inline constexpr const char* kAsioLogoFileName = "ASIOCompatibleLogo.png";

// The two logos shipped beside the program; an absent file leaves its
// texture null. Rebuilt with the graphics context.
struct LogoTextures {
    void* logo = nullptr;
    int logoWidth = 0, logoHeight = 0;
    void* asioLogo = nullptr;
    float asioWidth = 0.0f, asioHeight = 0.0f;
};

LogoTextures& GetLogoTextures();
// Releases what is held, then loads both logos from the folder.
void LoadLogoTextures(const std::string& folder);
void ReleaseLogoTextures();

}  // namespace PlatformWindow
