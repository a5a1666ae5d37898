/*
 * Decides which speaker each channel of a file feeds and derives layout codes and loudness weights
 * from that. ChannelFromName starts from ReadChannelMap, which tries forced modes, the file's
 * channel map and then the channel count; track names may replace that answer, and lone rear pairs
 * are finally turned into side pairs. ChannelLayoutForCount reduces the result to one code. The
 * speaker table is the shared source for names, positions and weights, while the order preference
 * is a process-wide atomic that callers pass in themselves.
 */
#include "library/ChannelRoles.h"

#include <algorithm>
#include <atomic>
#include <cmath>
#include <iterator>
#include <utility>

#include "library/Metadata.h"

namespace {

std::atomic<int> g_channelOrderFallback{0};

// Ear-level speakers at 30, 110 and 150 degrees, the overhead ring at 45 and
// 135 degrees lifted 36 degrees; the mask bits are WAVEFORMATEXTENSIBLE's.
constexpr SpeakerRecord kSpeakers[] = {
    {kRoleL, "L", 30.0f, 0.0f, 0x1},          {kRoleR, "R", -30.0f, 0.0f, 0x2},
    {kRoleC, "C", 0.0f, 0.0f, 0x4},           {kRoleLFE, "LFE", 0.0f, 0.0f, 0x8},
    {kRoleLs, "Ls", 110.0f, 0.0f, 0x200},     {kRoleRs, "Rs", -110.0f, 0.0f, 0x400},
    {kRoleLrs, "Lrs", 150.0f, 0.0f, 0x10},    {kRoleRrs, "Rrs", -150.0f, 0.0f, 0x20},
    {kRoleLtf, "Ltf", 45.0f, 36.0f, 0x1000},  {kRoleRtf, "Rtf", -45.0f, 36.0f, 0x4000},
    {kRoleLtr, "Ltr", 135.0f, 36.0f, 0x8000}, {kRoleRtr, "Rtr", -135.0f, 36.0f, 0x20000},
};
// SpeakerOfRole uses the role as the index, so the rows must stay in enum order. This check
// catches a missing row but not two swapped ones.
static_assert(std::size(kSpeakers) == kRoleNone);

constexpr double kSideWeight = 1.41;
constexpr double kSideFromDegrees = 60.0;
constexpr double kSideToDegrees = 120.0;
constexpr double kEarLevelBelowDegrees = 30.0;

struct RoleWord {
    std::string_view word;
    int32_t role;
};

// Tried in this order after lower-casing and dropping everything but letters and digits.
constexpr RoleWord kRoleWords[] = {
    {"l", kRoleL}, {"left", kRoleL}, {"fl", kRoleL}, {"frontleft", kRoleL}, {"lf", kRoleL},
    {"r", kRoleR}, {"right", kRoleR}, {"fr", kRoleR}, {"frontright", kRoleR}, {"rf", kRoleR},
    {"c", kRoleC}, {"center", kRoleC}, {"centre", kRoleC}, {"fc", kRoleC}, {"frontcenter", kRoleC},
    {"lfe", kRoleLFE}, {"lfe1", kRoleLFE}, {"sub", kRoleLFE}, {"subwoofer", kRoleLFE},
    {"ls", kRoleLs}, {"lss", kRoleLs}, {"sl", kRoleLs}, {"leftsurround", kRoleLs}, {"sideleft", kRoleLs},
    {"lsd", kRoleLs},
    {"rs", kRoleRs}, {"rss", kRoleRs}, {"sr", kRoleRs}, {"rightsurround", kRoleRs}, {"sideright", kRoleRs},
    {"rsd", kRoleRs},
    {"lsr", kRoleLrs}, {"lrs", kRoleLrs}, {"lb", kRoleLrs}, {"bl", kRoleLrs}, {"rearleft", kRoleLrs},
    {"backleft", kRoleLrs}, {"leftrear", kRoleLrs}, {"leftback", kRoleLrs},
    {"rsr", kRoleRrs}, {"rrs", kRoleRrs}, {"rb", kRoleRrs}, {"br", kRoleRrs}, {"rearright", kRoleRrs},
    {"backright", kRoleRrs}, {"rightrear", kRoleRrs}, {"rightback", kRoleRrs},
    {"ltf", kRoleLtf}, {"tfl", kRoleLtf},
    {"rtf", kRoleRtf}, {"tfr", kRoleRtf},
    {"ltr", kRoleLtr}, {"tbl", kRoleLtr}, {"trl", kRoleLtr},
    {"rtr", kRoleRtr}, {"tbr", kRoleRtr}, {"trr", kRoleRtr},
};
static_assert(std::size(kRoleWords) == 57);

// Unlabelled files by channel count, in the two orders a user may choose.
constexpr int32_t kFilm3[] = {kRoleL, kRoleC, kRoleR};
constexpr int32_t kFilm5[] = {kRoleL, kRoleC, kRoleR, kRoleLs, kRoleRs};
constexpr int32_t kFilm6[] = {kRoleL, kRoleC, kRoleR, kRoleLs, kRoleRs, kRoleLFE};
constexpr int32_t kFilm8[] = {kRoleL, kRoleC, kRoleR, kRoleLs, kRoleRs, kRoleLrs, kRoleRrs, kRoleLFE};
constexpr int32_t kWave12[] = {kRoleL,  kRoleR,   kRoleC,   kRoleLFE, kRoleLs,  kRoleRs,
                               kRoleLrs, kRoleRrs, kRoleLtf, kRoleRtf, kRoleLtr, kRoleRtr};
constexpr int32_t kWave3[] = {kRoleL, kRoleR, kRoleC};
constexpr int32_t kWave5[] = {kRoleL, kRoleR, kRoleC, kRoleLs, kRoleRs};
constexpr int32_t kQuad[] = {kRoleL, kRoleR, kRoleLs, kRoleRs};

void Assign(ChannelRoles& r, const int32_t* roles, int n) {
    r.roles.assign(roles, roles + n);
    r.known = true;
}

// Sets ambisonic but never clears it, so the caller can pass one flag through all channels and
// learn whether any of them was a B-format component.
int32_t RoleOfMapEntry(int entry, bool& ambisonic) {
    switch (entry) {
    case SF_CHANNEL_MAP_LEFT:
    case SF_CHANNEL_MAP_FRONT_LEFT: return kRoleL;
    case SF_CHANNEL_MAP_RIGHT:
    case SF_CHANNEL_MAP_FRONT_RIGHT: return kRoleR;
    case SF_CHANNEL_MAP_CENTER:
    case SF_CHANNEL_MAP_FRONT_CENTER: return kRoleC;
    case SF_CHANNEL_MAP_LFE: return kRoleLFE;
    case SF_CHANNEL_MAP_SIDE_LEFT: return kRoleLs;
    case SF_CHANNEL_MAP_SIDE_RIGHT: return kRoleRs;
    case SF_CHANNEL_MAP_REAR_LEFT: return kRoleLrs;
    case SF_CHANNEL_MAP_REAR_RIGHT: return kRoleRrs;
    case SF_CHANNEL_MAP_TOP_FRONT_LEFT: return kRoleLtf;
    case SF_CHANNEL_MAP_TOP_FRONT_RIGHT: return kRoleRtf;
    case SF_CHANNEL_MAP_TOP_REAR_LEFT: return kRoleLtr;
    case SF_CHANNEL_MAP_TOP_REAR_RIGHT: return kRoleRtr;
    case SF_CHANNEL_MAP_AMBISONIC_B_W:
    case SF_CHANNEL_MAP_AMBISONIC_B_X:
    case SF_CHANNEL_MAP_AMBISONIC_B_Y:
    case SF_CHANNEL_MAP_AMBISONIC_B_Z: ambisonic = true; return kRoleNone;
    default: return kRoleNone;
    }
}

bool IsBFormatLetter(const std::string& name) {
    if (name.size() != 1) return false;
    // Setting bit 0x20 lower-cases an ASCII letter: 'W' is 0x57 and becomes 0x77, 'w'.
    const char c = char(name[0] | 0x20);
    return c == 'w' || c == 'x' || c == 'y' || c == 'z';
}

}  // namespace

const SpeakerRecord* SpeakerOfRole(int32_t role) {
    // kRoleNone is 12, one past the last row, so it yields null here like any other value out of
    // range.
    if (role < 0 || role >= static_cast<int32_t>(std::size(kSpeakers))) return nullptr;
    return &kSpeakers[role];
}

double LoudnessWeightAt(double azimuthDegrees, double elevationDegrees) {
    const double away = std::fabs(azimuthDegrees);
    // Both borders belong to the side zone. Ls at 110 degrees gets 1.41, Lrs at 150 gets 1.0, and
    // the sign is dropped so that left and right weigh the same.
    const bool side = away >= kSideFromDegrees && away <= kSideToDegrees;
    return side && std::fabs(elevationDegrees) < kEarLevelBelowDegrees ? kSideWeight : 1.0;
}

double LoudnessWeightOfRole(int32_t role) {
    // Must come before the table lookup: the LFE row has the same position as the centre and would
    // otherwise weigh 1.0.
    if (role == kRoleLFE) return 0.0;
    const SpeakerRecord* speaker = SpeakerOfRole(role);
    if (speaker == nullptr) return 1.0;
    return LoudnessWeightAt(speaker->azimuthDegrees, speaker->elevationDegrees);
}

const char* ChannelRoleName(int32_t role) {
    const SpeakerRecord* speaker = SpeakerOfRole(role);
    return speaker != nullptr ? speaker->name : "?";
}

// Relaxed order is enough because the value stands alone and publishes no other data.
int ChannelOrderFallback() { return g_channelOrderFallback.load(std::memory_order_relaxed); }

void SetChannelOrderFallback(int value) {
    g_channelOrderFallback.store(std::clamp(value, 0, 2), std::memory_order_relaxed);
}

// The first rule that applies wins, so the order of the tests matters. A result with known false
// keeps kRoleNone for every channel, and roles has n entries whenever n is positive.
ChannelRoles ReadChannelMap(SNDFILE* file, int n, int orderPreference, int mode) {
    ChannelRoles r;
    if (n <= 0) return r;
    r.roles.assign(size_t(n), kRoleNone);
    if (n == 1) {
        r.roles[0] = kRoleC;
        r.known = true;
        return r;
    }
    // The forced modes come before the stereo case, so a two-channel file read as discrete gets no
    // L and R roles.
    if (mode == kInterpretDiscrete) {
        r.discrete = true;
        return r;
    }
    if (mode == kInterpretAmbisonic) {
        r.ambisonic = true;
        return r;
    }
    if (n == 2) {
        r.roles = {kRoleL, kRoleR};
        r.known = true;
        return r;
    }

    if (file) {
        std::vector<int> map(size_t(n), 0);
        // The command succeeds only when the file carries a channel map; otherwise the rules by
        // channel count below decide.
        if (sf_command(file, SFC_GET_CHANNEL_MAP_INFO, map.data(), int(map.size() * sizeof(int))) == SF_TRUE) {
            bool ambisonic = false;
            bool anyRole = false;
            std::vector<int32_t> roles(size_t(n), kRoleNone);
            for (int i = 0; i < n; ++i) {
                roles[i] = RoleOfMapEntry(map[i], ambisonic);
                anyRole = anyRole || roles[i] != kRoleNone;
            }
            // When surround is forced, B-format entries count as channels without a role, and the
            // remaining entries can still supply a layout.
            if (ambisonic && mode != kInterpretSurround) {
                r.ambisonic = true;
                r.fromFile = true;
                return r;
            }
            // One recognised entry is enough to accept the map. Channels it doesn't identify stay
            // kRoleNone although known is true.
            if (anyRole) {
                r.roles = std::move(roles);
                r.known = true;
                r.fromFile = true;
                return r;
            }
        }
    }

    // Full-sphere ambisonics of order N has (N+1) squared channels, giving 9 for the second order
    // and 16 for the third. First order would give 4, but that count is taken as quad below.
    if (mode != kInterpretSurround && (n == 9 || n == 16)) {
        r.ambisonic = true;
        return r;
    }
    // Quad is the same in both channel orders, so it is settled before the preference is looked
    // at.
    if (n == 4) {
        Assign(r, kQuad, 4);
        return r;
    }
    if (orderPreference == kChannelOrderFilm) {
        switch (n) {
        case 3: Assign(r, kFilm3, 3); break;
        case 5: Assign(r, kFilm5, 5); break;
        case 6: Assign(r, kFilm6, 6); break;
        case 8: Assign(r, kFilm8, 8); break;
        default: break;
        }
    } else if (n == 3) {
        Assign(r, kWave3, 3);
    } else if (n == 5) {
        Assign(r, kWave5, 5);
    } else if (n == 6 || n == 8 || n == 10 || n == 12) {
        Assign(r, kWave12, n);  // these WAVE orders are prefixes of the 12-channel one
    }
    return r;
}

ChannelRoles ChannelFromName(SNDFILE* file, const std::string& path, int n, int orderPreference, int mode,
                             std::vector<std::string>* names) {
    if (names) names->clear();
    ChannelRoles r = ReadChannelMap(file, n, orderPreference, mode);
    // Mono and stereo already have fixed roles, and a forced discrete or ambisonic reading must
    // not be undone by names, so the file's iXML is not read in those cases.
    if (n > 2 && mode != kInterpretDiscrete && mode != kInterpretAmbisonic) {
        std::vector<std::string> trackNames = ReadIxmlTrackNames(path, n);
        if (!trackNames.empty()) {
            std::vector<int32_t> roles(size_t(n), kRoleNone);
            bool usable = true;
            for (int i = 0; i < n && usable; ++i) {
                roles[i] = ChannelRoleFromWord(trackNames[i]);
                // Every name must give a role, and none may occur twice. The search covers only
                // the channels before i, so for "L", "R", "Left" the third finds L at index 0 and
                // the whole set is rejected.
                usable = roles[i] != kRoleNone &&
                         std::find(roles.begin(), roles.begin() + i, roles[i]) == roles.begin() + i;
            }
            // A complete set of names outranks the channel map and the count, and also clears an
            // ambisonic guess made from 9 or 16 channels.
            if (usable) {
                r.roles = std::move(roles);
                r.known = true;
                r.fromFile = true;
                r.ambisonic = false;
                r.discrete = false;
            } else if (mode == kInterpretAuto && !r.fromFile) {
                r.ambisonic = n == 4 && std::all_of(trackNames.begin(), trackNames.end(), IsBFormatLetter);
                r.discrete = !r.ambisonic;
                r.known = false;
                r.roles.assign(size_t(n), kRoleNone);
            }
            if (names) *names = std::move(trackNames);
        }
    }
    if (!r.ambisonic && !r.discrete) {
        const auto has = [&](int32_t role) { return std::find(r.roles.begin(), r.roles.end(), role) != r.roles.end(); };
        // A file with rear but no side speakers has its surround pair labelled as rears. L R C LFE
        // Lrs Rrs becomes L R C LFE Ls Rs, which raises the pair's loudness weight from 1.0 to
        // 1.41. If either side role is present, as in a 7.1 file, nothing changes.
        if (!has(kRoleLs) && !has(kRoleRs) && (has(kRoleLrs) || has(kRoleRrs))) {
            for (int32_t& role : r.roles) {
                if (role == kRoleLrs) role = kRoleLs;
                else if (role == kRoleRrs) role = kRoleRs;
            }
        }
    }
    return r;
}

// The cleaned name must equal a table word as a whole: "Front-Left" becomes "frontleft" and
// matches, while "Left 1" becomes "left1" and gives kRoleNone.
int32_t ChannelRoleFromWord(std::string_view name) {
    std::string key;
    for (char c : name) {
        const char lower = (c >= 'A' && c <= 'Z') ? char(c - 'A' + 'a') : c;
        if ((lower >= 'a' && lower <= 'z') || (lower >= '0' && lower <= '9')) key += lower;
    }
    for (const RoleWord& w : kRoleWords)
        if (w.word == key) return w.role;
    return kRoleNone;
}

// Goes by the number of channels and the flags, not by which roles were found. Ambisonic is tested
// first because a four-channel B-format file would otherwise depend on the count.
int ChannelLayoutForCount(int n, const ChannelRoles& roles) {
    if (roles.ambisonic) return kLayoutAmbisonic;
    if (n <= 0) return kLayoutChannels;
    if (n == 1) return kLayoutMono;
    if (n == 2) return kLayoutStereo;
    // From three channels up, a count names a layout only if the roles are known; six discrete
    // channels give kLayoutChannels, not kLayout51.
    if (!roles.known) return kLayoutChannels;
    switch (n) {
    case 3: return kLayoutLCR;
    case 4: return kLayoutQuad;
    case 5: return kLayout50;
    case 6: return kLayout51;
    case 8: return kLayout71;
    case 10: return kLayout712;
    case 12: return kLayout714;
    default: return kLayoutChannels;
    }
}
