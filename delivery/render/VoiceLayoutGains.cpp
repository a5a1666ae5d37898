/*
 * Works out how strongly a voice's source channels feed the outputs. Gain tables have one row per
 * source channel and one column per output speaker; a role-based table is filled first, and
 * panning then overwrites the rows of mono and stereo sources. Separate functions give first-order
 * ambisonic gains and the reverb send level.
 */
#include "delivery/render/VoiceLayoutGains.h"

#include <algorithm>
#include <numbers>

#include "library/ChannelRoles.h"

namespace {

constexpr float kLayoutPanBlend = 1.0f;
constexpr float kPairAngle = 30.0f * std::numbers::pi_v<float> / 180.0f;
constexpr float kRoomSendScale = 0.72f;
constexpr float kScatterSendFloor = 0.7f;
constexpr float kWeightSendFloor = 0.68f;
constexpr float kMaxRoomSend = 0.67f;

}  // namespace

void RoleGainMatrix(GainRows& rows, const std::vector<int32_t>& roles, const SpeakerLayout& layout) {
    rows.resize(roles.size());
    for (size_t i = 0; i < roles.size(); ++i) SpeakerGainsForChannel(roles[i], layout.roles, rows[i]);
}

void PanVoiceOverLayout(GainRows& rows, const CachedAudio& voice, int32_t sourceChannels, int32_t outputChannels,
                        const SpeakerLayout& layout, float blend, float elevation, bool pannable) {
    // Other sources keep the rows they came with, so a table from RoleGainMatrix stands unchanged.
    if (!pannable || (sourceChannels != 1 && sourceChannels != 2)) return;
    const bool stereo = sourceChannels == 2;
    if (rows.size() < static_cast<size_t>(sourceChannels)) rows.resize(static_cast<size_t>(sourceChannels));
    std::vector<float> unused;
    // A mono voice has no second row, but both panning calls take one, so it gets a throwaway.
    std::vector<float>& right = stereo ? rows[1] : unused;
    if (!voice.isScatterMix) {
        voice.SpeakerGains(stereo, layout.roles, rows[0], right);
    } else {
        SpreadScratch scratch;
        SpreadVoiceRows(voice, stereo, layout.roles, blend, elevation, rows[0], right, scratch);
    }
    const size_t width = static_cast<size_t>(std::max(outputChannels, 0));
    // Brings each row to the output width, with zeros for outputs the panning didn't reach.
    for (size_t r = 0; r < static_cast<size_t>(sourceChannels); ++r) rows[r].resize(width, 0.0f);
}

GainRows VoiceOutputChannels(const CachedAudio& voice, bool stereo, const SpeakerLayout& layout, int32_t /*spatial*/,
                             float lfeSend) {
    GainRows rows;
    RoleGainMatrix(rows, stereo ? std::vector<int32_t>{kRoleL, kRoleR} : std::vector<int32_t>{kRoleC}, layout);
    const int32_t outputs = static_cast<int32_t>(layout.roles.size());
    PanVoiceOverLayout(rows, voice, stereo ? 2 : 1, outputs, layout, kLayoutPanBlend, voice.panElevation, true);
    if (lfeSend > 0.0f) {
        const auto lfe = std::find(layout.roles.begin(), layout.roles.end(), kRoleLFE);
        if (lfe != layout.roles.end()) {
            const size_t c = static_cast<size_t>(lfe - layout.roles.begin());
            // Split over the source rows: a send of 0.5 adds 0.25 to each row of a stereo voice.
            const float share = lfeSend / static_cast<float>(rows.size());
            for (std::vector<float>& row : rows) {
                if (row.size() <= c) row.resize(c + 1, 0.0f);
                row[c] += share;
            }
        }
    }
    return rows;
}

std::vector<AmbisonicGains> EncodeRolesFOA(int32_t sourceChannels, bool pannable, const std::vector<int32_t>& roles) {
    const size_t n = static_cast<size_t>(std::max(sourceChannels, 0));
    // The starting value is omnidirectional, and channels with a height role, no known azimuth or
    // no role keep it.
    std::vector<AmbisonicGains> rows(n, AmbisonicGains{1.0f, 0.0f, 0.0f, 0.0f});
    if (n == 1) {
        rows[0] = AmbisonicGainsFOA(0.0f, 0.0f);
    } else if (n == 2 && pannable) {
        rows[0] = AmbisonicGainsFOA(kPairAngle, 0.0f);
        rows[1] = AmbisonicGainsFOA(-kPairAngle, 0.0f);
    } else {
        for (size_t i = 0; i < n && i < roles.size(); ++i) {
            float azimuth = 0.0f;
            if (!IsHeightRole(roles[i]) && SpeakerRoleAzimuth(roles[i], azimuth))
                rows[i] = AmbisonicGainsFOA(azimuth, 0.0f);
        }
    }
    return rows;
}

float ReverbSendAmount(float roomAmount, float weight, float scatter) {
    // The negated test also turns a NaN amount into no send.
    if (!(roomAmount > 0.0f)) return 0.0f;
    const float r = std::min(roomAmount, 1.0f);
    // Scatter and weight scale the send down to their floors: room 1 with both at 0 gives 0.72 ×
    // 0.7 × 0.68, about 0.343. With both at 1 it reaches 0.72 and is capped at 0.67.
    const float level = r * kRoomSendScale * (kScatterSendFloor + (1.0f - kScatterSendFloor) * std::clamp(scatter, 0.0f, 1.0f)) *
                        (kWeightSendFloor + (1.0f - kWeightSendFloor) * std::clamp(weight, 0.0f, 1.0f));
    return std::min(level, kMaxRoomSend);
}
