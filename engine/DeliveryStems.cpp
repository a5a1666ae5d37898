/*
 * Renders a Scatter layer as one channel per delivery speaker. RenderBlockStems first renders the
 * stereo mix, whose key leads to the stems key, and returns cached stems when that key is known.
 * Otherwise LoadAudioScatterStems renders the layer onto a grid of positions, and each grid stem
 * is added to the speakers with gains taken from the placement. The finished channels are then
 * cached.
 */
#include "engine/DeliveryStems.h"

#include <algorithm>
#include <cmath>

#include "core/Hash.h"
#include "engine/AudioMixerState.h"
#include "engine/ScatterAudioCache.h"
#include "engine/ScatterRegions.h"
#include "engine/ScatterHitRender.h"
#include "engine/ScatterStemPlacement.h"
#include "engine/VoiceFill.h"
#include "library/ChannelRoles.h"

namespace {

constexpr uint64_t kStemsKeySalt = 0x5CA77E85A11ull;

// Rounds to steps of 0.0001, so 0.5 and 0.50001 both mix in 5000 and share a key. Multiplying
// after each XOR makes the order of the values count.
uint64_t MixIn(uint64_t key, double value) {
    return (key ^ static_cast<uint64_t>(std::llround(value * 10000.0))) * kFnv1aPrime;
}

bool HasHeightSpeaker(SpeakerRoles roles) {
    return std::any_of(roles.begin(), roles.end(), IsHeightRole);
}

}  // namespace

bool AudioMixerState::LoadAudioScatterStems(const ResultBlock& block, int rate, bool spatial, int32_t scaleType,
                                            int32_t scaleRoot, std::vector<std::vector<float>>& stems) {
    stems.clear();
    // Truncates to whole frames; a duration too short for one frame fails with stems left empty.
    const int32_t frames = static_cast<int32_t>(static_cast<double>(rate) * block.duration);
    if (frames < 1 || block.scatterSources.empty()) return false;
    // The stereo mix warms the mix cache the live voice reads, and gives the gain the stems share.
    CachedAudio mix;
    if (!RenderScatterVoice(block, rate, block.fmt != 0, mix, scaleType, scaleRoot)) return false;
    ScatterRegionMap regions;
    std::vector<ScatterHitRender> hits;
    BuildScatterRegions(block, rate, scaleType, scaleRoot, regions, hits);
    ScatterStemOptions options;
    // The same spatial flag picks the stem count and the placement rule, so the gains written per
    // hit fit the stems rendered.
    options.stemCount = spatial ? kScatterHeightStems : kScatterGridStems;
    options.positionGains = [spatial](float x, float depth, float elevation, float* gains) {
        PlaceScatterMember(x, depth, elevation, spatial, gains);
    };
    RenderScatterHitsMultichannel(hits, frames, rate, regions, options, stems, mix.scatterMixGain);
    return true;
}

// The layer's content enters only through mixKey; the rest describes the placement and speaker
// layout. Roles are mixed in order, because the same speakers in another order need their channels
// arranged differently.
uint64_t ScatterStemsKey(uint64_t mixKey, const ScatterPlacement& placement, SpeakerRoles roles, bool bFormat) {
    uint64_t key = mixKey ^ kStemsKeySalt;
    for (const double v : {double(placement.centreX), double(placement.centreY), double(placement.extentX),
                           double(placement.extentY), double(placement.elevation), double(roles.size()),
                           bFormat ? 1.0 : 0.0})
        key = MixIn(key, v);
    for (const int32_t role : roles) key = MixIn(key, role);
    return key;
}

bool RenderBlockStems(const ResultBlock& block, int rate, SpeakerRoles roles, bool bFormat,
                      const ScatterPlacement& placement, int32_t scaleType, int32_t scaleRoot,
                      std::vector<std::vector<float>>& stems, bool& outBFormat) {
    stems.clear();
    // Set before any return, so the caller gets it on failure too.
    outBFormat = bFormat;
    const int32_t frames = static_cast<int32_t>(static_cast<double>(rate) * block.duration);
    const int32_t channels = static_cast<int32_t>(roles.size());
    if (frames < 1 || block.scatterSources.empty() || channels < 1 || channels > kMaxDeliveryChannels) return false;
    CachedAudio mix;
    // Needed even when the stems are cached, since the lookup key is built from the mix's own key.
    if (!RenderScatterVoice(block, rate, block.fmt != 0, mix, scaleType, scaleRoot)) return false;
    const uint64_t key = ScatterStemsKey(mix.scatterMixKey, placement, roles, bFormat);
    ScatterAudioCache& cache = GetScatterAudioCache();
    if (cache.FindStems(key, stems)) return true;

    std::vector<std::vector<float>> grid;
    // Height stems are rendered only when the output can carry elevation: B-format, or a layout
    // with at least one height speaker.
    const bool spatial = bFormat || HasHeightSpeaker(roles);
    if (!AudioMixerState::LoadAudioScatterStems(block, rate, spatial, scaleType, scaleRoot, grid) || grid.empty())
        return false;
    // A temporary voice without samples, there only to pass the placement to StemSpeakerGains in
    // the fields of a voice.
    CachedAudio placed;
    placed.scatterX = placement.centreX;
    placed.scatterY = placement.centreY;
    placed.scatterZ = std::clamp(placement.extentX, 0.0f, 1.0f);
    placed.scatterW = std::clamp(placement.extentY, 0.0f, 1.0f);
    placed.panElevation = placement.elevation;
    const int32_t count = std::min<int32_t>(static_cast<int32_t>(grid.size()), kScatterHeightStems);
    // One row per stem, one column per channel: with 6 channels, stem 2 into channel 3 is entry
    // 15.
    std::vector<float> gains(static_cast<size_t>(count * channels), 0.0f), scratch;
    StemSpeakerGains(placed, roles, bFormat, count, gains.data(), channels, scratch);

    stems.assign(static_cast<size_t>(channels), std::vector<float>(static_cast<size_t>(frames), 0.0f));
    for (int32_t j = 0; j < count; ++j) {
        const std::vector<float>& stem = grid[static_cast<size_t>(j)];
        // A stem shorter than the layer adds nothing past its end, and a longer one is cut at the
        // channel length.
        const size_t n = std::min(stem.size(), static_cast<size_t>(frames));
        for (int32_t c = 0; c < channels; ++c) {
            const float g = gains[static_cast<size_t>(j * channels + c)];
            if (g == 0.0f) continue;
            float* out = stems[static_cast<size_t>(c)].data();
            for (size_t i = 0; i < n; ++i) out[i] += g * stem[i];
        }
    }
    // Reached only after the whole sum is done, so a failed render leaves nothing in the cache
    // under this key.
    cache.PutStems(key, stems);
    return true;
}

void RenderBlockForAAF(AudioMixerState& engine, CachedAudio& voice, const ResultBlock& block, int rate) {
    AttachNativeChannels(engine, voice, block, rate);
}
