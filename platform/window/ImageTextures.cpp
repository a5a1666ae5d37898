#include "platform/window/ImageTextures.h"

#include <SDL.h>
#include <SDL_opengl.h>

#include <string>
#include <vector>

#include "platform/Images.h"
#include "platform/Utf16Units.h"

namespace PlatformWindow {

void* CreateTextureRgba(const uint8_t* pixels, int width, int height) {
    if (!SDL_GL_GetCurrentContext() || !pixels || width <= 0 || height <= 0) return nullptr;
    while (glGetError() != GL_NO_ERROR) {
    }
    GLuint id = 0;
    glGenTextures(1, &id);
    if (id == 0) return nullptr;
    GLint previous = 0;
    glGetIntegerv(GL_TEXTURE_BINDING_2D, &previous);
    glBindTexture(GL_TEXTURE_2D, id);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, GL_LINEAR);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAG_FILTER, GL_LINEAR);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_S, GL_CLAMP_TO_EDGE);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_T, GL_CLAMP_TO_EDGE);
    glPixelStorei(GL_UNPACK_ALIGNMENT, 1);
    glTexImage2D(GL_TEXTURE_2D, 0, GL_RGBA, width, height, 0, GL_RGBA, GL_UNSIGNED_BYTE, pixels);
    bool ok = glGetError() == GL_NO_ERROR;
    glBindTexture(GL_TEXTURE_2D, static_cast<GLuint>(previous));
    if (!ok) {
        glDeleteTextures(1, &id);
        return nullptr;
    }
    return reinterpret_cast<void*>(static_cast<intptr_t>(id));
}

void ReleaseTexture(void* texture) {
    if (!texture || !SDL_GL_GetCurrentContext()) return;
    GLuint id = static_cast<GLuint>(reinterpret_cast<intptr_t>(texture));
    glDeleteTextures(1, &id);
}

void* LoadImageTexture(const char* path, float* width, float* height) {
    if (!path || !SDL_GL_GetCurrentContext() || Utf16Units(path) > kMaxImagePathUnits) return nullptr;
    std::vector<uint8_t> pixels;
    int w = 0, h = 0;
    if (!DecodeImageFileRgba(path, &pixels, &w, &h)) return nullptr;
    void* texture = CreateTextureRgba(pixels.data(), w, h);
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
        logos.logo = CreateTextureRgba(pixels.data(), w, h);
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
