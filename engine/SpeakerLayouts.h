#pragma once
// The output layouts the monitor and the deliveries use, by layout code:
// 0 Stereo, 1 5.1, 2 7.1.4, 3 AmbiX, 4 7.1; any other code is Stereo.
#include <cstdint>
#include <vector>

struct SpeakerLayout {
    const char* name = "Stereo";
    uint32_t channelMask = 0;      // WAVE channel mask for files of the layout; 0: none
    std::vector<int32_t> roles;    // one channel role per channel, in channel order
    bool ambisonic = false;        // AmbiX components (W, Y, Z, X), not speakers
    bool extensible = false;       // files carry an extensible header with the mask
};

inline constexpr int32_t kLayoutCodeStereo = 0;
inline constexpr int32_t kLayoutCode51 = 1;
inline constexpr int32_t kLayoutCode714 = 2;
inline constexpr int32_t kLayoutCodeAmbiX = 3;
inline constexpr int32_t kLayoutCode71 = 4;

// The process-wide row of a layout code.
const SpeakerLayout& LayoutChannelList(int32_t code);
