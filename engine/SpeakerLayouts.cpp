#include "engine/SpeakerLayouts.h"

#include <iterator>

#include "library/ChannelRoles.h"

namespace {
constexpr int32_t kAmbisonicChannel = kRoleNone;  // ambisonic components carry no speaker direction
}  // namespace

const SpeakerLayout& LayoutChannelList(int32_t code) {
    static const SpeakerLayout kStereo{"Stereo", 0x3, {kRoleL, kRoleR}, false, true};
    static const SpeakerLayout k51{"5.1", 0x3F, {kRoleL, kRoleR, kRoleC, kRoleLFE, kRoleLs, kRoleRs}, false, true};
    static const SpeakerLayout k71{
        "7.1", 0x63F, {kRoleL, kRoleR, kRoleC, kRoleLFE, kRoleLs, kRoleRs, kRoleLrs, kRoleRrs}, false, true};
    // FL FR FC LFE BL BR SL SR TFL TFR TBL TBR, as 5.1 and 7.1 name their surrounds.
    static const SpeakerLayout k714{"7.1.4",
                                    0x2D63F,
                                    {kRoleL, kRoleR, kRoleC, kRoleLFE, kRoleLs, kRoleRs, kRoleLrs, kRoleRrs, kRoleLtf,
                                     kRoleRtf, kRoleLtr, kRoleRtr},
                                    false,
                                    true};
    static const SpeakerLayout kAmbiX{
        "AmbiX", 0, {kAmbisonicChannel, kAmbisonicChannel, kAmbisonicChannel, kAmbisonicChannel}, true, true};
    switch (code) {
    case kLayoutCode51: return k51;
    case kLayoutCode714: return k714;
    case kLayoutCodeAmbiX: return kAmbiX;
    case kLayoutCode71: return k71;
    default: return kStereo;
    }
}
