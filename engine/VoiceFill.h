#pragma once
// Putting a layer's audio into a voice: the plain and sync-transient reads,
// the Scatter mix, the native channels of multichannel sources, and turning a
// long rendered voice into one that streams from its source.
#include <cstdint>
#include <string>
#include <vector>

// Shorter voices are not worth re-pitching.
constexpr int32_t kMinPitchedFrames = 64;

struct AudioMixerState;
struct CachedAudio;
struct ResultBlock;
struct SourceWindowReader;

// seconds of path from offset into the voice's buffers; true when at least one frame came.
bool ReadPlainSpan(const std::string& path, float offset, float seconds, int rate, bool stereo, CachedAudio& voice);
// The same, true whenever the read itself succeeded.
bool ReadSyncTransientSpan(const std::string& path, float offset, float seconds, int rate, bool stereo,
                           CachedAudio& voice);

// The Scatter layer's stereo mix into the voice, through the Scatter cache.
// False when the layer is shorter than a frame or has no sources.
bool RenderScatterVoice(const ResultBlock& block, int rate, bool stereo, CachedAudio& voice, int32_t scaleType,
                        int32_t scaleRoot);

// The native channels of a multichannel source, brought to the voice's length.
void AttachNativeChannels(AudioMixerState& engine, CachedAudio& voice, const ResultBlock& block, int rate);
// The native channels of a fill, laid along the voice's segments.
bool RenderFillNative(AudioMixerState& engine, const ResultBlock& block, const CachedAudio& voice, int rate,
                      std::vector<std::vector<float>>& channels, std::vector<int32_t>& layout);

namespace detail {
// Brings a native channel to length frames: one as long, or shorter than two
// frames, is cut or padded with zeros; any other is read linearly.
void FitNativeChannel(std::vector<float>& channel, int64_t length);
}  // namespace detail
