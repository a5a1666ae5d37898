#pragma once
// A small picture of the window as a PNG file, taken from the frame drawn
// but not yet presented when a path is waiting for one.
#include <cstdint>
#include <string>
#include <vector>

namespace PlatformWindow {
struct MainWindow;
}

inline constexpr int kThumbnailWidth = 400;

// RGBA pixels (rows top to bottom) scaled to 400 wide and
// max(1, height * 400 / width) high by bilinear sampling at pixel centres,
// opaque. Empty for an empty image.
std::vector<uint8_t> ReduceToThumbnail(const uint8_t* rgba, int width, int height, int* outWidth, int* outHeight);

// Writes the current frame's thumbnail to the path; false when the frame
// could not be read or the file not written.
bool SaveWindowThumbnail(PlatformWindow::MainWindow& window, const std::string& path);
