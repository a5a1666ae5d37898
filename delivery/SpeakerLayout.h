#pragma once
// Speaker layouts of delivered files, as records the writers can keep and change.
#include <cstdint>
#include <string>
#include <vector>

#include "engine/SpeakerLayouts.h"

// A new record holding the row of the layout code (any unknown code: Stereo).
SpeakerLayout MakeSpeakerLayout(int32_t code);

// The multichannel layout code for a channel count: below 8 channels 5.1,
// 8 to 11 7.1, 12 or more 7.1.4.
int32_t LayoutCodeForChannels(int channels);

// The name of each channel of the layout, in order, for a file's track list:
// the speaker names, or W, Y, Z, X for AmbiX.
std::vector<std::string> LayoutTrackNames(const SpeakerLayout& layout);
// The names of a multichannel file of channels channels: those of its
// layout (AmbiX when ambisonic), or none when no layout has that many.
std::vector<std::string> TrackNamesForChannels(int channels, bool ambisonic);
