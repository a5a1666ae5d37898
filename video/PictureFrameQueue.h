#pragma once
// The picture output's queue of decoded frames between its decoder and its
// window, and the choice of the frame each display refresh shows. Only the
// bookkeeping lives here: the textures are made by the window layer.
#include <cstdint>
#include <vector>

struct PictureFormat;

inline constexpr int32_t kSlotFree = 0;
inline constexpr int32_t kSlotFilling = 1;
inline constexpr int32_t kSlotReady = 2;

struct PictureFrameSlot {
    int32_t state = kSlotFree;
    double time = -1.0;               // video seconds; -1 when none
    uint32_t textures[3] = {0, 0, 0};  // one per plane
};

// How many slots a queue of this format gets: 384 MiB of frames, 12 to 96 slots.
int OutputFrameSlotCount(const PictureFormat& format);

// The slot the decoder fills next: a free one, else the ready one farthest
// from target that is not on screen; -1 when there is none.
int ChooseFillSlot(const std::vector<PictureFrameSlot>& slots, double lastShown, double target);

// The time up to which ready frames cover the video from target without a
// gap; -1 when no ready frame covers target.
double ContiguousReadyEnd(const std::vector<PictureFrameSlot>& slots, double target, double frameDuration);

// Chooses the frame index for a refresh; locks onto whole-number refresh
// cadences so every frame stays up for the same number of refreshes.
struct PictureFrameChooser {
    bool cadenceLocked = false;
    double phase = 0.0;  // frames
    int64_t lastIndex = -1;

    void Reset() { *this = PictureFrameChooser{}; }
    // -1 when the time is before the video or at or past count frames (count 0: unknown).
    int64_t Choose(double t, double period, int64_t rateNum, int64_t rateDen, int64_t count, bool still);
};

// The window thread's choice of slot for a refresh: the chosen index's own
// frame, else (while moving) the newest earlier one, else the frame shown
// before; -1 for black. Under the queue mutex.
struct PictureFramePick {
    PictureFrameChooser chooser;
    int64_t lastMissedIndex = -1;
    bool missed = false;  // this pick counted a missed frame

    void Reset() { chooser.Reset(); }
    int Pick(std::vector<PictureFrameSlot>& slots, bool framesReady, const PictureFormat& format, double t,
             double period, bool moving, double& lastShown);
};
