#include "engine/SpeakerLayouts.h"

#include <cassert>
#include <utility>

#include "library/ChannelRoles.h"

namespace {

constexpr int32_t kAmbisonicChannel = kRoleNone;  // ambisonic components carry no speaker direction

bool HasRole(const std::vector<int32_t>& roles, int32_t role) {
    for (int32_t r : roles)
        if (r == role) return true;
    return false;
}

// A row whose channel order and mask both come from its speakers' records.
// A file lists its channels in ascending mask bit, so the roles are given in
// that order. Surrounds without rears are filed under the back bits, as 5.1
// files are (0x3F).
SpeakerLayout SpeakerRow(const char* name, std::vector<int32_t> roles) {
    const bool surroundsOnBackBits = !HasRole(roles, kRoleLrs) && !HasRole(roles, kRoleRrs);
    uint32_t mask = 0;
    [[maybe_unused]] uint32_t previous = 0;
    for (int32_t role : roles) {
        uint32_t bit = SpeakerOfRole(role)->maskBit;
        if (surroundsOnBackBits && role == kRoleLs) bit = SpeakerOfRole(kRoleLrs)->maskBit;
        if (surroundsOnBackBits && role == kRoleRs) bit = SpeakerOfRole(kRoleRrs)->maskBit;
        assert(bit > previous);
        previous = bit;
        mask |= bit;
    }
    return SpeakerLayout{name, mask, std::move(roles), false, true};
}

}  // namespace

const SpeakerLayout& LayoutChannelList(int32_t code) {
    static const SpeakerLayout kStereo = SpeakerRow("Stereo", {kRoleL, kRoleR});
    static const SpeakerLayout k51 = SpeakerRow("5.1", {kRoleL, kRoleR, kRoleC, kRoleLFE, kRoleLs, kRoleRs});
    // The rears (back bits) come before the sides (side bits) in a file.
    static const SpeakerLayout k71 =
        SpeakerRow("7.1", {kRoleL, kRoleR, kRoleC, kRoleLFE, kRoleLrs, kRoleRrs, kRoleLs, kRoleRs});
    static const SpeakerLayout k714 = SpeakerRow("7.1.4", {kRoleL, kRoleR, kRoleC, kRoleLFE, kRoleLrs, kRoleRrs, kRoleLs,
                                                           kRoleRs, kRoleLtf, kRoleRtf, kRoleLtr, kRoleRtr});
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
