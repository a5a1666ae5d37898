#pragma once
// What the picture toggle keeps between frames: whether the output runs, on
// which display, when to try again and the missed-frame count its dropped
// figure starts from. The app's upkeep writes it; the pinned mixer reads the
// baseline. Interface thread only.
#include <cstdint>

#include "video/PictureOutput.h"

struct PictureOutputControl {
    bool active = false;
    uint64_t runningDisplayId = 0;
    bool lost = false;  // stopped with a message: the next start says where the picture is back
    double nextAttempt = 0.0;       // interface seconds
    double nextMonitorCheck = 0.0;  // interface seconds
    uint64_t droppedBaseline = 0;
    PictureDisplay displays[kMaxPictureDisplays];
    int displayCount = 0;
    double nextEnumeration = 0.0;  // interface seconds
    bool wasPlaying = false;
};

PictureOutputControl& GetPictureOutputControl();
