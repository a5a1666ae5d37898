#pragma once
// One sounding region of an audio file, as the source envelope finds it.
#include <cstdint>

struct SoundRegion {
    float start = 0.0f;     // seconds from the start of the file
    float end = 0.0f;       // seconds
    float peak = 0.0f;      // largest windowed mean square, peak-normalised (at most 1)
    uint8_t transient = 0;  // 1 when the region starts with a hit
};
