#pragma once
// Speaker layouts of delivered files, as records the writers can keep and change.
#include <cstdint>

#include "engine/SpeakerLayouts.h"

// A new record holding the row of the layout code (any unknown code: Stereo).
SpeakerLayout MakeSpeakerLayout(int32_t code);

// The multichannel layout code for a channel count: below 8 channels 5.1,
// 8 to 11 7.1, 12 or more 7.1.4.
int32_t LayoutCodeForChannels(int channels);
