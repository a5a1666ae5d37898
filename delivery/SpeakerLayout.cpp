#include "delivery/SpeakerLayout.h"

namespace {
constexpr int kFirst71Channels = 8;
constexpr int kFirst714Channels = 12;
}  // namespace

SpeakerLayout MakeSpeakerLayout(int32_t code) { return LayoutChannelList(code); }

int32_t LayoutCodeForChannels(int channels) {
    if (channels >= kFirst714Channels) return kLayoutCode714;
    if (channels >= kFirst71Channels) return kLayoutCode71;
    return kLayoutCode51;
}
