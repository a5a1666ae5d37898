/*
 * Finds speaker layouts by code or channel count and names the channels of a file from a layout's
 * roles. Names come out in role order, which has to match the order of the channels in the file.
 */
#include "delivery/SpeakerLayout.h"

#include <iterator>

#include "library/ChannelRoles.h"

namespace {
constexpr int kFirst71Channels = 8;
constexpr int kFirst714Channels = 12;
constexpr const char* kAmbixComponentNames[] = {"W", "Y", "Z", "X"};
}  // namespace

SpeakerLayout MakeSpeakerLayout(int32_t code) { return LayoutChannelList(code); }

int32_t LayoutCodeForChannels(int channels) {
    if (channels >= kFirst714Channels) return kLayoutCode714;
    if (channels >= kFirst71Channels) return kLayoutCode71;
    return kLayoutCode51;
}

std::vector<std::string> LayoutTrackNames(const SpeakerLayout& layout) {
    std::vector<std::string> names;
    // Only four ambisonic components have names here, so a fifth channel or later would read "?".
    for (size_t c = 0; c < layout.roles.size(); ++c)
        names.push_back(layout.ambisonic ? (c < std::size(kAmbixComponentNames) ? kAmbixComponentNames[c] : "?")
                                         : ChannelRoleName(layout.roles[c]));
    return names;
}

std::vector<std::string> TrackNamesForChannels(int channels, bool ambisonic) {
    const int32_t code = ambisonic       ? kLayoutCodeAmbiX
                         : channels == 2 ? kLayoutCodeStereo
                                         : LayoutCodeForChannels(channels);
    const SpeakerLayout& layout = LayoutChannelList(code);
    // A count the chosen row does not match gives no names: 10 channels pick the 7.1 row, which
    // has 8.
    if (int(layout.roles.size()) != channels) return {};
    return LayoutTrackNames(layout);
}
