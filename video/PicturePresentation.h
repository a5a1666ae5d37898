#pragma once
// What the output window draws each refresh, worked out apart from the
// drawing itself: the YUV to RGB rows, the picture's box and filter, the
// display time of the next frame and the video time that belongs to it.
#include <cstdint>

#include "video/AudioClockFollower.h"

struct PictureFormat;

// The interface's snapshot of the transport, handed to the output each frame.
struct PictureClock {
    uint64_t generation = 0;  // changes whenever the picture must be found again rather than followed
    bool playing = false;
    double position = 0.0;      // timeline seconds
    double publishTime = 0.0;   // monotonic seconds of the snapshot
    double pictureStart = 0.0;  // timeline seconds where the video begins
    double avOffset = 0.0;      // seconds: the picture-to-sound offset plus the output latency
    double outputOffset = 0.0;  // seconds of extra delay of the output picture
    int32_t sampleRate = 48000;
    int32_t quality = 0;  // 0 native, 1 draft
};

struct YuvToRgbRows {
    float r[4] = {}, g[4] = {}, b[4] = {};  // colour = row.xyz . (Y, Cb, Cr) + row.w
};
YuvToRgbRows ComputeYuvToRgbRows(const PictureFormat& format);

inline constexpr int kFilterPoint = 0;
inline constexpr int kFilterBilinear = 1;
inline constexpr int kFilterBicubic = 2;
inline constexpr int kFilterBoxDown = 3;

// The drawing's constants, in the order the shader reads them.
struct PictureDrawBlock {
    float rowR[4] = {}, rowG[4] = {}, rowB[4] = {};
    float crop[4] = {};        // texture scale x, y and offset x, y of the visible picture
    float view[4] = {};        // the picture's rectangle in window pixels: x, y, width, height
    float lumaSize[4] = {};    // width, height, 1/width, 1/height
    float chromaSize[4] = {};
    float params[4] = {0, 0, 0, 1};  // sample scale, planar, filter, black
};
static_assert(sizeof(PictureDrawBlock) == 128, "the shader reads eight vec4");

// The block for a frame of format on a window of width x height (black when
// the window has no size).
PictureDrawBlock ComputePictureBlock(const PictureFormat& format, int windowWidth, int windowHeight, int quality);

// When the swap about to be made will show: one refresh after the last
// counted one, never before now + one refresh when no swap has been seen.
struct PresentTiming {
    bool available = false;  // a swap has been timed
    double syncTime = 0.0;   // monotonic seconds of the last timed swap
    uint64_t presents = 0;   // swaps so far, the timed one included
    uint64_t syncPresents = 0;
    uint64_t refreshes = 0;  // refreshes counted up to the timed swap
    uint64_t syncRefreshes = 0;
};
double PredictDisplayTime(const PresentTiming& timing, double now, double period);

// The video time for display time r and whether it moves; false when no
// clock is known yet.
bool PictureMediaTime(const PictureClock& clock, bool clockPresent, const AudioClockEstimate& estimate, double r,
                      double* mediaTime, bool* moving);

// The display's refresh period: 1/60 s when its rate is 1 Hz or less.
double RefreshPeriod(double refreshRate);
