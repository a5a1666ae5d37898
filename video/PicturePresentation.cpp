/*
 * Pure calculations behind each refresh, with no shared state, so any thread may call them. One
 * part turns a frame format and window size into the shader's constants: colour rows, picture
 * rectangle, crop and filter. The other predicts when a swap will show and converts that display
 * time into video time, using the engine's counter when its estimate can be used.
 */
#include "video/PicturePresentation.h"

#include <algorithm>
#include <cmath>

#include "video/PictureOutputDecoder.h"

namespace {

constexpr double kEstimateMaxAge = 0.3;  // seconds a stalled counter is still followed
constexpr double kFallbackPeriod = 1.0 / 60.0;
constexpr double kSamePixelScale = 0.001;
constexpr double kBoxDownBelow = 0.75;

void Set(float out[4], double a, double b, double c, double d) {
    out[0] = static_cast<float>(a);
    out[1] = static_cast<float>(b);
    out[2] = static_cast<float>(c);
    out[3] = static_cast<float>(d);
}

// An empty size gets reciprocals of 0 instead of a division by zero.
void SetSize(float out[4], int width, int height) {
    Set(out, width, height, width > 0 ? 1.0 / width : 0.0, height > 0 ? 1.0 / height : 0.0);
}

}  // namespace

// The rows work on samples scaled to 0..1 of the code range, so sampleScale must be applied first.
// For limited 8-bit video, white at 235/255 becomes 235/219 - 16/219 = 1. A matrix other than 601
// or 2020 is treated as 709.
YuvToRgbRows ComputeYuvToRgbRows(const PictureFormat& format) {
    double kr = 0.2126, kb = 0.0722;
    if (format.matrix == 601) {
        kr = 0.299;
        kb = 0.114;
    } else if (format.matrix == 2020) {
        kr = 0.2627;
        kb = 0.0593;
    }
    const int n = std::clamp(format.bitDepth, 8, 16);
    const double max = std::ldexp(1.0, n) - 1.0;
    double h = std::ldexp(1.0, n - 1), o = 1.0, m = 0.0, l = 1.0;
    if (!format.fullRange) {
        // Limited-range levels are defined for 8 bits and grow with depth: at 10 bits k is 4, so
        // black is 64 and the chroma midpoint 512.
        const double k = std::ldexp(1.0, n - 8);
        h = 128.0 * k;
        o = 224.0 * k / max;
        m = 16.0 * k / max;
        l = 219.0 * k / max;
    }
    // Green is what remains of luma after red and blue, hence the division by its own weight. For
    // 709 the factors are about 0.187 for Cb and 0.468 for Cr.
    const double gb = 2.0 * kb * (1.0 - kb) / (1.0 - kr - kb);
    const double gr = 2.0 * kr * (1.0 - kr) / (1.0 - kr - kb);
    const double chroma = h / max;
    YuvToRgbRows rows;
    // The last column takes out the black level and the chroma midpoint in advance, so the shader
    // needs only a dot product and an addition.
    Set(rows.r, 1.0 / l, 0.0, 2.0 * (1.0 - kr) / o, -m / l - 2.0 * (1.0 - kr) * chroma / o);
    Set(rows.g, 1.0 / l, -gb / o, -gr / o, (gb + gr) * chroma / o - m / l);
    Set(rows.b, 1.0 / l, 2.0 * (1.0 - kb) / o, 0.0, -m / l - 2.0 * (1.0 - kb) * chroma / o);
    return rows;
}

PictureDrawBlock ComputePictureBlock(const PictureFormat& format, int windowWidth, int windowHeight, int quality) {
    PictureDrawBlock block;
    if (windowWidth <= 0 || windowHeight <= 0 || format.lumaWidth <= 0 || format.lumaHeight <= 0 ||
        format.pictureWidth <= 0 || format.pictureHeight <= 0)
        return block;
    const YuvToRgbRows rows = ComputeYuvToRgbRows(format);
    std::copy(rows.r, rows.r + 4, block.rowR);
    std::copy(rows.g, rows.g + 4, block.rowG);
    std::copy(rows.b, rows.b + 4, block.rowB);
    const double w = windowWidth, hgt = windowHeight;
    // Non-square pixels widen the picture: 720x576 with a pixel aspect of 16/15 is shown as
    // 768:576, or 4:3.
    const double aspect = format.pictureWidth * format.pixelAspect /
                          (format.pictureHeight < 2 ? 1.0 : static_cast<double>(format.pictureHeight));
    double shownW = 0.0, shownH = 0.0;
    // Fits the whole picture and centres it. On a 1920x1200 window, 16:9 is wider than 1.6, so it
    // fills the width at 1920x1080 and starts at y = 60.
    if (aspect <= w / hgt) {
        shownW = std::round(aspect * hgt);
        shownH = std::round(hgt);
    } else {
        shownW = std::round(w);
        shownH = std::round(w / aspect);
    }
    Set(block.view, std::round((w - shownW) / 2), std::round((hgt - shownH) / 2), shownW, shownH);
    // Given as fractions of the stored luma size: 1080 visible rows out of 1088 give 0.9926.
    Set(block.crop, static_cast<double>(format.pictureWidth) / format.lumaWidth,
        static_cast<double>(format.pictureHeight) / format.lumaHeight,
        static_cast<double>(format.cropX) / format.lumaWidth, static_cast<double>(format.cropY) / format.lumaHeight);
    SetSize(block.lumaSize, format.lumaWidth, format.lumaHeight);
    const bool planar = format.layout == kPictureLayoutPlanar;
    if (planar)
        SetSize(block.chromaSize, format.chromaWidth, format.chromaHeight);
    else
        SetSize(block.chromaSize, (format.lumaWidth + 1) / 2, (format.lumaHeight + 1) / 2);
    // Only the horizontal scale picks the filter, except that point sampling also needs the height
    // to match. 3840 shown at 1920 gives 0.5 and the box filter; 1280 shown at 1920 gives 1.5 and
    // bicubic, or bilinear in draft.
    const double scale = shownW / format.pictureWidth;
    int filter = kFilterBicubic;
    if (std::fabs(scale - 1.0) < kSamePixelScale && std::fabs(shownH - format.pictureHeight) < 0.5)
        filter = kFilterPoint;
    else if (scale < kBoxDownBelow)
        filter = kFilterBoxDown;
    else if (quality == 1)
        filter = kFilterBilinear;
    Set(block.params, format.sampleScale, planar ? 1.0 : 0.0, filter, 0.0);
    return block;
}

double PredictDisplayTime(const PresentTiming& timing, double now, double period) {
    if (!timing.available) return now + period;
    const double refreshes = static_cast<double>(timing.presents) - static_cast<double>(timing.syncPresents) + 1.0 +
                             static_cast<double>(timing.refreshes) - static_cast<double>(timing.syncRefreshes);
    const double r = timing.syncTime + refreshes * period;
    // A prediction already in the past, after a late loop, is replaced by one period from now.
    return r < now ? now + period : r;
}

bool PictureMediaTime(const PictureClock& clock, bool clockPresent, const AudioClockEstimate& estimate, double r,
                      double* mediaTime, bool* moving) {
    if (!clockPresent) return false;
    // The snapshot's position relative to where the video begins: position 12 with a start of 10
    // gives 2 s.
    const double paused = clock.position - clock.pictureStart;
    if (!clock.playing) {
        *mediaTime = paused;
        *moving = false;
        return true;
    }
    // The generation must match so that an estimate from before a jump is not applied to the new
    // position.
    const bool usable = estimate.valid && estimate.generation == static_cast<int64_t>(clock.generation) &&
                        estimate.age < kEstimateMaxAge;
    // Until the follower locks, the picture holds at the snapshot's position.
    if (usable && !estimate.locked) {
        *mediaTime = paused;
        *moving = false;
    } else if (usable) {
        // Carries the counter forward to the display time, then converts it to seconds. With
        // position 480000 at time 100, rate 48000 and r = 100.02, it gives 10.02 s before the
        // offsets are subtracted.
        const double rate = clock.sampleRate > 0 ? clock.sampleRate : kClockNominalRate;
        *mediaTime = ((r + clock.outputOffset - estimate.time) * estimate.rate + estimate.position) / rate -
                     clock.avOffset - clock.pictureStart;
        *moving = true;
    } else {
        *mediaTime = r - clock.publishTime + clock.position - clock.pictureStart;
        *moving = true;
    }
    return true;
}

// NaN fails the comparison as well and gets the fallback.
double RefreshPeriod(double refreshRate) { return refreshRate > 1.0 ? 1.0 / refreshRate : kFallbackPeriod; }
