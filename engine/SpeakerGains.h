// Placement to loudspeaker gains: pan positions over the room's square or
// directions with a width become per-speaker gains for any layout given by
// its channel roles, or first-order ambisonic gains (W, Y, Z, X; AmbiX).
// Azimuths are radians, positive to the left; elevations radians upward.
#pragma once

#include <array>
#include <cstdint>
#include <span>
#include <vector>

using SpeakerRoles = std::span<const int32_t>;
using AmbisonicGains = std::array<float, 4>;  // W, Y, Z, X

enum SpeakerRing : int32_t {
    kRingEarLevel = 0,
    kRingElevated = 1,
};

// Maps a pan position to the azimuth of the square's edge point it lies
// towards and its radius (0 centre, 1 on the edge). sideAngle is where the
// side edges end at the back.
void PanPositionToAngle(float x, float y, float sideAngle, float& azimuth, float& radius);

// Adds `gain` split by equal power between the two speakers of the ring that
// enclose the azimuth.
void PanBetweenSpeakers(float azimuth, SpeakerRoles roles, int32_t ring, float gain, std::vector<float>& gains);

// Blends the gains toward the elevated ring at the same power.
void SpeakerGainForDirection(std::vector<float>& gains, float azimuth, float elevation, SpeakerRoles roles);

// Gains that carry a channel of the given role into the layout: its own
// speaker, else the centre's or an ambisonic channel's pair of fronts at
// -3 dB, else the nearest fallback speaker at -3 dB; LFE only to an LFE.
void SpeakerGainsForChannel(int32_t role, SpeakerRoles roles, std::vector<float>& out);
void SpeakerGainsForPosition(float x, float y, float elevation, SpeakerRoles roles, std::vector<float>& out);
void SpeakerGainsForAngle(float azimuth, float elevation, SpeakerRoles roles, std::vector<float>& out);

// Scales `vector` to the power of `reference`.
void MatchVectorPower(const std::vector<float>& reference, std::vector<float>& vector);

AmbisonicGains SurroundPanGains(float x, float y, float elevation);
AmbisonicGains AmbisonicGainsFOA(float azimuth, float elevation);
void ApplyAmbisonicElevation(AmbisonicGains& gains, float elevation);

struct AudioMixerState;
struct CachedAudio;
struct SyncEvent;

constexpr float kNarrowestScatterSpread = 0.30543262f;  // radians: a Scatter event panned to the edge
constexpr float kWidestScatterSpread = 1.4f;            // radians: a centred one

// A Scatter event's spread either side of its direction for its pan
// position's distance from the centre: widest at the centre.
float ScatterSpread(float widthTerm, float radius);

// Sets a voice's pan fields from its event (none: centre front). A Scatter
// event also places the voice's direction and its stereo spread.
void ComputeVoicePan(CachedAudio& voice, const SyncEvent* event);

using SpreadScratch = std::array<std::vector<float>, 4>;

// Moves a Scatter mix's rows (the image it starts from, one row per channel)
// toward its direction, or the two sides of its width, by `blend` at each
// row's own power; an event's own pan instead lifts the rows afterwards by
// `elevation`. Blend 0 leaves the rows as they are unless they are lifted.
void SpreadVoiceRows(const CachedAudio& voice, bool stereo, SpeakerRoles roles, float blend, float elevation,
                     std::vector<float>& left, std::vector<float>& right, SpreadScratch& scratch);

// A voice's speaker gains: its pan position, or for a Scatter mix its
// direction and width blended by `blend` with a plain front image of the same
// power. The right channel's gains go to `rightGains` for a stereo voice.
void VoiceSpeakerGains(AudioMixerState& engine, const CachedAudio& voice, bool stereo, SpeakerRoles roles,
                       float blend, std::vector<float>& gains, std::vector<float>& rightGains);

// The stereo monitor's equal-power pan of a voice: (a, b) to the left and
// right outputs for its left (or only) channel, (c, d) for its right channel
// (0 for a one-channel voice). A two-channel voice's sides sit one pan width
// apart, so a centred stereo voice stays as it is. A voice whose channels are
// already placed is centred: the live mix counts any native channels, offline
// renders only plain layout stems (not ambisonic, not Scatter grid stems).
enum class PanCentring { kNativeChannels, kPlainStems };
void PanGains(const CachedAudio& voice, bool twoChannel, float& a, float& b, float& c, float& d,
              PanCentring centring = PanCentring::kNativeChannels);

// Four first-order decode weights (W, Y, Z, X) per speaker.
void LayoutSpeakerAngles(SpeakerRoles roles, std::vector<float>& out);

// The azimuth of a loudspeaker role; false for roles without a direction
// ("LFE", ambisonic channels, unknown values).
bool SpeakerRoleAzimuth(int32_t role, float& azimuth);
