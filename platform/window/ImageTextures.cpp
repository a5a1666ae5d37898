/*
 * Decodes image files into RGBA pixels and uploads them as textures, both for callers that name a
 * path and for the pair of logos kept in one function-local static. The decoded pixels live only
 * as long as the call; the texture and its size are what remain. Loading the logos releases the
 * held pair first, so a reload does not leave the old textures behind.
 */
#include "platform/window/ImageTextures.h"

#include <SDL.h>

#include <string>
#include <vector>

#include "platform/Images.h"
#include "platform/Utf16Units.h"
#include "platform/window/GraphicsDevice.h"

namespace PlatformWindow {

void* LoadImageTexture(const char* path, float* width, float* height) {
    if (!path || !SDL_GL_GetCurrentContext() || Utf16Units(path) > kMaxImagePathUnits) return nullptr;
    std::vector<uint8_t> pixels;
    int w = 0, h = 0;
    if (!DecodeImageFileRgba(path, &pixels, &w, &h)) return nullptr;
    void* texture = CreateTextureFromPixels(pixels.data(), w, h);
    if (!texture) return nullptr;
    if (width) *width = static_cast<float>(w);
    if (height) *height = static_cast<float>(h);
    return texture;
}

void ReleaseImageTexture(void* texture) { ReleaseTexture(texture); }

LogoTextures& GetLogoTextures() {
    static LogoTextures logos;
    return logos;
}

void LoadLogoTextures(const std::string& folder) {
    ReleaseLogoTextures();
    LogoTextures& logos = GetLogoTextures();
    std::vector<uint8_t> pixels;
    int w = 0, h = 0;
    if (DecodeImageFileRgba(folder + "/" + kLogoFileName, &pixels, &w, &h)) {
        logos.logo = CreateTextureFromPixels(pixels.data(), w, h);
        // The size is stored only along with a texture, so a failed decode or upload leaves the
        // zeros set by the release.
        if (logos.logo) logos.logoWidth = w, logos.logoHeight = h;
    }
    std::string asio = folder + "/" + kAsioLogoFileName;
    logos.asioLogo = LoadImageTexture(asio.c_str(), &logos.asioWidth, &logos.asioHeight);
}

void ReleaseLogoTextures() {
    LogoTextures& logos = GetLogoTextures();
    ReleaseTexture(logos.logo);
    ReleaseTexture(logos.asioLogo);
    logos = LogoTextures{};
}

}  // namespace PlatformWindow
