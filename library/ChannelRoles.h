#pragma once
// Which loudspeaker each channel of a sound file feeds, from the file's channel
// map, its iXML track names or its channel count, and the layout code that sums
// it up.
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include <sndfile.h>

enum ChannelRole : int32_t {
    kRoleL = 0,
    kRoleR = 1,
    kRoleC = 2,
    kRoleLFE = 3,
    kRoleLs = 4,
    kRoleRs = 5,
    kRoleLrs = 6,
    kRoleRrs = 7,
    kRoleLtf = 8,
    kRoleRtf = 9,
    kRoleLtr = 10,
    kRoleRtr = 11,
    kRoleNone = 12,
};

// One loudspeaker of a role: its name, where it stands and the WAVE channel
// mask bit that files give it. The mask, the track names, the panner and
// the loudness weights all read it, so they cannot disagree.
struct SpeakerRecord {
    int32_t role = kRoleNone;
    const char* name = "?";
    float azimuthDegrees = 0.0f;  // 0 ahead, positive to the left, 180 behind
    float elevationDegrees = 0.0f;
    uint32_t maskBit = 0;  // WAVEFORMATEXTENSIBLE speaker position
};

// The record of channel roles 0..11; null for any other role.
const SpeakerRecord* SpeakerOfRole(int32_t role);

// "L", "R", "C", "LFE", "Ls", "Rs", "Lrs", "Rrs", "Ltf", "Rtf", "Ltr", "Rtr" for channel roles 0..11; "?" otherwise.
const char* ChannelRoleName(int32_t role);

// A channel's weight in a BS.1770-4 loudness measurement, by where its
// speaker stands: 1.41 within 60 to 120 degrees either side below 30
// degrees of elevation, 0 for the LFE (left out), 1 everywhere else.
double LoudnessWeightOfRole(int32_t role);
double LoudnessWeightAt(double azimuthDegrees, double elevationDegrees);

// The four overhead speakers.
inline bool IsHeightRole(int32_t role) { return role >= kRoleLtf && role <= kRoleRtr; }

// Per-file choice of how its channels are read.
enum ChannelInterpretation : int {
    kInterpretAuto = 0,
    kInterpretSurround = 1,
    kInterpretDiscrete = 2,
    kInterpretAmbisonic = 3,
};

// Layout codes stored per library file.
enum LayoutCode : int32_t {
    kLayoutUndetermined = -1,  // shown like kLayoutChannels
    kLayoutChannels = 0,       // a channel count without a layout
    kLayoutMono = 1,
    kLayoutStereo = 2,
    kLayoutLCR = 3,
    kLayoutQuad = 4,
    kLayout50 = 5,
    kLayout51 = 6,
    kLayout71 = 7,
    kLayout712 = 8,
    kLayout714 = 9,
    kLayoutAmbisonic = 10,
};

// Channel order for files without a channel map (the "channelOrderFallback" preference).
constexpr int kChannelOrderFilm = 1;  // L C R Ls Rs LFE; every other value means WAVE order

struct ChannelRoles {
    std::vector<int32_t> roles;  // one per channel
    bool ambisonic = false;
    bool known = false;
    bool fromFile = false;
    bool discrete = false;
};

// The process-wide channel order preference, clamped to 0..2; 0 until the
// preferences set it.
int ChannelOrderFallback();
void SetChannelOrderFallback(int value);

// file may be null: only the fallbacks by channel count apply then.
ChannelRoles ReadChannelMap(SNDFILE* file, int channels, int orderPreference, int mode);
// ReadChannelMap, then the iXML track names of the file at path, then the
// rear-to-side rule. names (optional) receives the track names.
ChannelRoles ChannelFromName(SNDFILE* file, const std::string& path, int channels, int orderPreference,
                             int mode, std::vector<std::string>* names);
int32_t ChannelRoleFromWord(std::string_view name);
int ChannelLayoutForCount(int channels, const ChannelRoles& roles);
