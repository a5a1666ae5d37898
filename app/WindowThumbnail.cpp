/*
 * Reads the window's pixels, turns the rows the right way up, scales them to a fixed width and
 * writes a PNG. SaveWindowThumbnail runs the whole path, while ReduceToThumbnail works on a plain
 * pixel buffer and needs no window. The flip has to come before the scaling, which takes its rows
 * top to bottom.
 */
#include "app/WindowThumbnail.h"

#include <algorithm>
#include <cmath>
#include <cstring>

#include "platform/Images.h"
#include "platform/window/MainWindow.h"

std::vector<uint8_t> ReduceToThumbnail(const uint8_t* rgba, int width, int height, int* outWidth, int* outHeight) {
    *outWidth = *outHeight = 0;
    if (!rgba || width <= 0 || height <= 0) return {};
    const int ow = kThumbnailWidth;
    // Multiplied in 64 bits before dividing: 1920 x 1080 gives 1080 * 400 / 1920 = 225 rows. The
    // minimum of 1 keeps a very wide, flat picture from losing its only row.
    const int oh = std::max(1, static_cast<int>(static_cast<int64_t>(height) * kThumbnailWidth / width));
    std::vector<uint8_t> out(static_cast<size_t>(ow) * oh * 4);
    const double stepX = static_cast<double>(width) / ow, stepY = static_cast<double>(height) / oh;
    auto at = [&](int x, int y, int c) { return static_cast<double>(rgba[(static_cast<size_t>(y) * width + x) * 4 + c]); };
    for (int y = 0; y < oh; ++y) {
        // Maps an output pixel's centre into the source: with a step of 4.8, row 0 samples at 0.5
        // * 4.8 - 0.5 = 1.9, which is row 1 blended with 0.9 of row 2. When enlarging, the first
        // centre would fall below 0, hence the clamp.
        const double sy = std::clamp((y + 0.5) * stepY - 0.5, 0.0, static_cast<double>(height - 1));
        // On the last row both neighbours are the same row, so the read stays inside the image.
        const int y0 = static_cast<int>(sy), y1 = std::min(y0 + 1, height - 1);
        const double fy = sy - y0;
        for (int x = 0; x < ow; ++x) {
            const double sx = std::clamp((x + 0.5) * stepX - 0.5, 0.0, static_cast<double>(width - 1));
            const int x0 = static_cast<int>(sx), x1 = std::min(x0 + 1, width - 1);
            const double fx = sx - x0;
            uint8_t* o = &out[(static_cast<size_t>(y) * ow + x) * 4];
            for (int c = 0; c < 3; ++c) {
                double top = at(x0, y0, c) + (at(x1, y0, c) - at(x0, y0, c)) * fx;
                double bottom = at(x0, y1, c) + (at(x1, y1, c) - at(x0, y1, c)) * fx;
                o[c] = static_cast<uint8_t>(std::lround(top + (bottom - top) * fy));
            }
            // The source alpha is dropped, so see-through parts of the frame do not show in the
            // file.
            o[3] = 255;
        }
    }
    *outWidth = ow;
    *outHeight = oh;
    return out;
}

bool SaveWindowThumbnail(PlatformWindow::MainWindow& window, const std::string& path) {
    int width = 0, height = 0;
    PlatformWindow::DrawableSizeOf(window, &width, &height);
    // A window without a drawable area has nothing to read.
    if (width <= 0 || height <= 0) return false;
    const size_t row = static_cast<size_t>(width) * 4;
    std::vector<uint8_t> frame(row * height);
    if (!PlatformWindow::ReadPixels(window, 0, 0, width, height, frame.data())) return false;
    // OpenGL gives the rows bottom to top.
    std::vector<uint8_t> flipped(frame.size());
    for (int y = 0; y < height; ++y) std::memcpy(&flipped[y * row], &frame[(height - 1 - y) * row], row);
    int tw = 0, th = 0;
    std::vector<uint8_t> thumbnail = ReduceToThumbnail(flipped.data(), width, height, &tw, &th);
    return SavePngRgba(path, thumbnail.data(), tw, th);
}
